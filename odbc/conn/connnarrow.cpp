// The 8-bit hook path of a connect: the 8-bit copy of the parsed string that
// a driver without UTF-16 hooks reads, and what its hooks used or changed
// going back into the UTF-16 parser.
#include <cstring>

#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "platform/kovaluep.h"

namespace {

// Stands in for a null data pointer wherever an empty text is passed on, always with length 0.
const KoWChar kNoText[1] = {0};
const unsigned char kValidChars8[] = {'_', '.', '(', ')', 0};

} // namespace

void BaseConnection::dropNarrowParser()
{
    // The parser views the text: it goes first.
    delete narrowParser;
    // Clearing both pointers makes a second call harmless, and logonAttempt reads a null
    // narrowParser as no 8-bit copy.
    narrowParser = nullptr;
    ramFreeC(narrowText);
    narrowText = nullptr;
}

// Returns the 8-bit parser and, through text, the buffer it views. The caller owns both and must
// delete the parser before freeing the buffer. On failure the result and *text are null and
// nothing is left to free.
KoValueParser* BaseConnection::convertValueParser(KoValueParserW* parser, char** text)
{
    *text = nullptr;
    if (parser == nullptr) {
        addOdbcError(ODBC_HY000);
        return nullptr;
    }
    // The clear entries rebuilt through a parser of their own: a secret
    // never reaches 8-bit text, which nothing enciphers.
    KoSubStringW none(kNoText, 0);
    KoValueParserW clear(&none, parser->delimiter, nullptr, 0);
    int rc = clear.initialize(nullptr, nullptr);
    // The loop stops at the first failed add. An entry with no clear value is left out of the copy
    // altogether, so the 8-bit hooks do not find its keyword.
    for (KoSize i = 0; rc == 0 && i < parser->getCount(); ++i) {
        const KoStringW* value = parser->clearValueAt(i);
        if (value == nullptr)
            continue;
        const KoSubStringW* key = parser->getAttributeKey(i);
        rc = clear.addAttribute(key->data, key->length, value->data != nullptr ? value->data : kNoText,
                                value->length, nullptr, 0);
    }
    KoStringW rebuilt;
    if (rc == 0)
        rc = clear.buildString(&rebuilt, parser->delimiter);
    if (rc != 0)
        return nullptr;
    unsigned char* bytes = toAppCodePage(rebuilt.data != nullptr ? rebuilt.data : kNoText, rebuilt.length);
    if (bytes == nullptr) {
        addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
        return nullptr;
    }
    // UTF-8 is tested first, as it would otherwise fall under the multi-byte case and be read by
    // the locale's rules.
    const koCPType kind = settings_.IANAAppCodePage == KO_PAGE_UTF8 ? KO_CP_UTF8
                          : settings_.appMaxCharSize > 1            ? KO_CP_LOCALE
                                                          : KO_CP_SINGLE;
    // The length is measured again in bytes, since it can differ from the UTF-16 count: é is one
    // unit but two bytes in UTF-8.
    KoSubString view(bytes, std::strlen(reinterpret_cast<char*>(bytes)), kind);
    auto* narrow = new (std::nothrow) KoValueParser(&view, ';', nullptr, 0);
    if (narrow == nullptr) {
        ramAddMemoryError();
        ramFreeC(bytes);
        return nullptr;
    }
    if (narrow->setValidChars(kValidChars8) != 0 || narrow->initialize() != 0) {
        delete narrow;
        ramFreeC(bytes);
        return nullptr;
    }
    *text = reinterpret_cast<char*>(bytes);
    return narrow;
}

void BaseConnection::updateAttributesUsed(KoValueParser* from, KoValueParserW* to)
{
    if (from == nullptr || to == nullptr)
        return;
    // Marking is best effort: a key that cannot be widened is passed over and the loop goes on.
    for (KoSize i = 0; i < from->getCount(); ++i) {
        if (from->isUsedAt(i) == 0)
            continue;
        const KoSubString* key = from->getAttributeKey(i);
        KoWChar* wide = nullptr;
        std::int32_t bytes = 0;
        if (key == nullptr || widenAppText(reinterpret_cast<const char*>(key->data), static_cast<std::int32_t>(key->length),
                                           &wide, &bytes) != 0)
            continue;
        // Looking the keyword up marks it.
        KoSubStringW view(wide, static_cast<KoSize>(bytes) / sizeof(KoWChar));
        to->getAttributeValue(&view);
        ramFreeC(wide);
    }
}

// Returns 0, also when either parser is null, or 1 on failure. A failure part way leaves the
// entries already added in the UTF-16 parser.
int BaseConnection::updateValueParser(KoValueParser* from, KoValueParserW* to)
{
    if (from == nullptr || to == nullptr)
        return 0;
    if (from->resetUnused() != 0)
        return 1;
    for (KoSize i = 0; i < from->getCount(); ++i) {
        const KoSubString* key = from->getAttributeKey(i);
        const KoString* value = from->clearValueAt(i);
        KoWChar* wideKey = nullptr;
        KoWChar* wideValue = nullptr;
        std::int32_t keyBytes = 0, valueBytes = 0;
        KoErrorList* list = KoErrorKeeper::getCurrentList();
        // The error count before converting shows afterwards whether the converter posted its own
        // record, so that a failure is reported once and never silently.
        const KoSize before = list != nullptr ? list->getCount() : 0;
        int rc = widenAppText(reinterpret_cast<const char*>(key->data), static_cast<std::int32_t>(key->length),
                              &wideKey, &keyBytes);
        // An empty value skips conversion, leaving wideValue null and valueBytes 0, and is then
        // added as an empty text.
        if (rc == 0 && value != nullptr && value->length > 0)
            rc = widenAppText(reinterpret_cast<const char*>(value->data), static_cast<std::int32_t>(value->length),
                              &wideValue, &valueBytes);
        if (rc != 0) {
            ramFreeC(wideKey);
            // The converter posts what it refused; a missing converter posts nothing.
            if (list == nullptr || list->getCount() == before)
                addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
            return 1;
        }
        rc = to->addAttribute(wideKey, static_cast<KoSize>(keyBytes) / sizeof(KoWChar),
                              wideValue != nullptr ? wideValue : kNoText, static_cast<KoSize>(valueBytes) / sizeof(KoWChar),
                              nullptr, 0);
        ramFreeC(wideKey);
        ramFreeC(wideValue);
        if (rc != 0)
            return 1;
    }
    return 0;
}

int BaseConnection::connectInitFor(KoValueParserW* parser)
{
    if (settings_.declarations.wideHooks)
        return connectInitW(parser);
    if (parser == nullptr)
        return connectInit(nullptr);
    char* text = nullptr;
    KoValueParser* narrow = convertValueParser(parser, &text);
    if (narrow == nullptr)
        return 1;
    // The old pair is dropped only once the new one exists, so a failed conversion leaves it in
    // place.
    dropNarrowParser();
    narrowParser = narrow;
    narrowText = text;
    return connectInit(narrowParser);
}

// Relies on connectInitFor having run first, since that builds the 8-bit parser chosen here. With
// no parser at all there is nothing to ask for, and the connect is finished directly.
int BaseConnection::logonAttempt(void* window, unsigned short completion, KoValueParserW* parser)
{
    if (parser == nullptr)
        return finishConnect();
    // The same parser that connectInit received goes to the dialog hook, so both see one set of
    // entries.
    if (!settings_.declarations.wideHooks && narrowParser != nullptr)
        return connectLogonDialogStart(window, completion, narrowParser);
    return connectLogonDialogStartW(window, completion, parser);
}
