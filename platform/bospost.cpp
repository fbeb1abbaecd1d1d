/*
 * Passes the platform layer's messages on to the core's error keeper. The posting calls create a
 * record with addError and stream arguments into it, while the appending calls extend the newest
 * record and so must follow a post. Counting and dropping work as a pair around a step that may
 * recover.
 */
#include "platform/bospost.h"

#include "core/koerror.h"
#include "core/kolock.h"

bool bosDebugOn(std::uint64_t bit)
{
    return BOS_RUNTIME_DEBUG.isOn(bit);
}

void bosPost(unsigned short msg)
{
    addError(msg);
}

void bosPostText(unsigned short msg, const char* templateText)
{
    addError(msg, reinterpret_cast<const unsigned char*>(templateText));
}

void bosPostArg(unsigned short msg, const char* arg)
{
    *addError(msg) << (arg != nullptr ? arg : "");
}

void bosPostArg(unsigned short msg, const KoWChar* arg)
{
    // The replacement for null must have the same character type as arg, so a plain "" will not
    // do.
    static const KoWChar empty[1] = {0};
    *addError(msg) << (arg != nullptr ? arg : empty);
}

void bosPostNum(unsigned short msg, long n)
{
    *addError(msg) << n;
}

void bosPostArgs(unsigned short msg, const char* a1, const char* a2)
{
    *addError(msg) << (a1 != nullptr ? a1 : "") << (a2 != nullptr ? a2 : "");
}

void bosAppendMsg(unsigned short msg, const char* a1, const char* a2)
{
    appendTextToLastError(msg);
    KoError* last = KoErrorKeeper::getLastError();
    if (last != nullptr)
        *last << (a1 != nullptr ? a1 : "") << (a2 != nullptr ? a2 : "");
}

void bosAppendMsgW(unsigned short msg, const char* a1, const KoWChar* a2)
{
    static const KoWChar empty[1] = {0};
    appendTextToLastError(msg);
    KoError* last = KoErrorKeeper::getLastError();
    if (last != nullptr)
        *last << (a1 != nullptr ? a1 : "") << (a2 != nullptr ? a2 : empty);
}

void bosAppendText(const char* text)
{
    KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(text != nullptr ? text : ""));
}

bool bosHasErrorList()
{
    return KoErrorKeeper::getCurrentList() != nullptr;
}

unsigned short bosLastErrorNumber()
{
    return KoErrorKeeper::getLastErrorNumber();
}


KoSize bosErrorCount()
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    // A memory failure counts as one more: two records and the mark give 3.
    return list == nullptr ? 0 : list->getCount() + (list->isOutOfMemory() ? 1 : 0);
}

void bosDropErrorsSince(KoSize mark)
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr || list->isOutOfMemory())
        return;
    // Records go from the newest backwards. With a mark of 2 and five records, three are removed
    // and the older two stay.
    while (list->getCount() > mark)
        list->clearLastError();
}

void bosClearLastError()
{
    KoErrorKeeper::clearLastError();
}

void bosLastErrorToWarning()
{
    KoErrorKeeper::setLastErrorType(KO_WARNING);
}
