/*
 * Puts a plain function interface over the C++ writer and value store, so that callers hold only
 * void pointers and result codes. The functions working on a handle share one pattern: empty the
 * error list, check the arguments, cast the handle and pass the call on. The handle's kind is not
 * checked, so a writer and a value store must not be mixed up. Objects are created without
 * exceptions, and each handle is given up by one of the functions that delete it.
 */
#include "odbc/bulk/xpst.h"

#include <new>

#include "odbc/bulk/bulkmsgno.h"
#include "odbc/bulk/xpstorvanepersist.h"
#include "odbc/bulk/xpsttemp.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"

namespace {

char gCatalogue[256] = "nxtessa01";
unsigned char gFallbackText[128];

}  // namespace

int XPstInit(const char* catalogue)
{
    if (catalogue != nullptr) {
        // Copies at most 255 characters, which leaves a byte for the terminator; a longer name is
        // cut. A null catalogue keeps the present name.
        KoSize i = 0;
        for (; catalogue[i] != 0 && i + 1 < sizeof gCatalogue; ++i)
            gCatalogue[i] = catalogue[i];
        gCatalogue[i] = 0;
    }
    // The list is handed to KoErrorKeeper and stays there until XPstTerminate takes it back and
    // deletes it, so the two calls belong in pairs.
    KoErrorList* list = new (std::nothrow) KoErrorList(nullptr, 1);
    if (list == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    KoErrorKeeper::setErrorList(list);
    return 0;
}

int XPstTerminate()
{
    delete KoErrorKeeper::giveUpErrorList();
    return 0;
}

const char* XPstGetErrorMessage()
{
    // The list is not emptied here, since that would remove the message being asked for. The text
    // comes from the record, so use or copy it before a call that empties the list.
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    KoError* last = list != nullptr ? list->getLastError() : nullptr;
    if (last != nullptr) {
        const unsigned char* text = last->getErrorText();
        if (text != nullptr)
            return reinterpret_cast<const char*>(text);
    }
    winGetString(gFallbackText, sizeof gFallbackText, XPST_MSG_NO_ERROR);
    return reinterpret_cast<const char*>(gFallbackText);
}

void XPstResetErrors()
{
    KoErrorKeeper::clearCurrentList();
}

int XPstCreate(const KoWChar* fileName, std::uint32_t mode, void** writer)
{
    // Done before the argument checks, so that the message of a failed check remains for
    // XPstGetErrorMessage.
    XPstResetErrors();
    if (fileName == nullptr || fileName[0] == 0 || writer == nullptr) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    *writer = nullptr;
    if (mode != 1 && mode != 2) {
        addError(XPST_MSG_CREATE_MODE);
        return 1;
    }
    XPstOrvanePersist* persist = new (std::nothrow) XPstOrvanePersist();
    if (persist == nullptr) {
        addError(XPST_MSG_NO_MEMORY);
        return 1;
    }
    // A writer that fails to initialize is deleted here and *writer stays null, so the caller has
    // nothing to close or cancel.
    const int rc = persist->initialize(fileName, static_cast<int>(mode));
    if (rc != 0) {
        delete persist;
        return rc;
    }
    *writer = persist;
    return 0;
}

int XPstDescribeColumns(void* writer, const XML_PERSIST_COL_DESC* columns, std::uint32_t count)
{
    XPstResetErrors();
    if (writer == nullptr || columns == nullptr || count == 0) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    // The handle was stored as an XPstOrvanePersist pointer and is read back as its base, so
    // XPstPersist must stay at the start of that object.
    return static_cast<XPstPersist*>(writer)->describeColumns(columns, count);
}

int XPstAppendRowData(void* writer, void* values, std::uint32_t rows)
{
    XPstResetErrors();
    if (writer == nullptr || values == nullptr) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    XPstTempData* store = static_cast<XPstTempData*>(values);
    // The store's three streams travel with their sizes; rows comes from the caller and is not
    // checked against the store here.
    return static_cast<XPstPersist*>(writer)->appendRowData(store->dataStream, store->offsetsStream,
                                                            store->lengthsStream, store->dataSize,
                                                            store->offsetsSize, store->lengthsSize, rows);
}

int XPstClose(void* writer)
{
    XPstResetErrors();
    if (writer == nullptr) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    XPstPersist* persist = static_cast<XPstPersist*>(writer);
    // The result is saved because the writer is deleted even when close fails. The handle is spent
    // either way, so XPstCancel must not follow.
    const int rc = persist->close();
    delete persist;
    return rc;
}

int XPstCancel(void* writer)
{
    XPstResetErrors();
    if (writer == nullptr) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    XPstPersist* persist = static_cast<XPstPersist*>(writer);
    persist->cancel();
    delete persist;
    return 0;
}

int XPstTmpDataCreate(void** values)
{
    XPstResetErrors();
    if (values == nullptr) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    *values = nullptr;
    XPstTempData* store = new (std::nothrow) XPstTempData();
    if (store == nullptr) {
        addError(XPST_MSG_NO_MEMORY);
        return 1;
    }
    // XPstTempData reports success as true, the reverse of the 0 and 1 returned here.
    if (!store->initialize(nullptr, nullptr, nullptr, 0, 0, 0)) {
        delete store;
        return 1;
    }
    *values = store;
    return 0;
}

int XPstTmpDataSetNextData(void* values, const void* bytes, std::int32_t length)
{
    XPstResetErrors();
    // Null bytes are accepted only with length -1. An empty value needs a non-null pointer and
    // length 0.
    if (values == nullptr || (bytes == nullptr && length != -1) || length < -1) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    return static_cast<XPstTempData*>(values)->setNextColumnData(bytes, length) ? 0 : 1;
}

int XPstTmpDataGetNextData(void* values, void** bytes, std::int32_t* length)
{
    XPstResetErrors();
    if (values == nullptr || bytes == nullptr || length == nullptr) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    *bytes = nullptr;
    *length = -1;
    // The outputs were preset to null and -1, and they change only after a successful read.
    unsigned char* copy = nullptr;
    std::int64_t size = -1;
    if (!static_cast<XPstTempData*>(values)->getNextColumnData(&copy, &size))
        return 1;
    *bytes = copy;
    *length = static_cast<std::int32_t>(size);
    return 0;
}

int XPstTmpDataDestroy(void* values)
{
    XPstResetErrors();
    if (values == nullptr) {
        addError(XPST_MSG_NULL_ARGUMENT);
        return 1;
    }
    delete static_cast<XPstTempData*>(values);
    return 0;
}

// Meant for the bytes from XPstTmpDataGetNextData; the two kinds of handle are C++ objects and go
// through their own functions.
void XPstFree(void* memory) { ramFreeC(memory); }
