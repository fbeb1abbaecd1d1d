// Character converter and the diagnostics of conversions.
#include "core/charconv.h"

#include <cstdio>
#include <cstring>

#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"

namespace {

// The flag decides whether the record is added as a warning or as an error; the state and the ODBC
// number are then set on that same record.
void post(unsigned short msgNo, bool warning, const char* state, unsigned short odbcNo) {
    KoError* e = warning ? addWarning(msgNo) : addError(msgNo);
    e->setSqlState(state);
    e->setOdbcErrorNumber(odbcNo);
}

void postError(unsigned short msgNo) { post(msgNo, false, "HY000", 60); }

// Identifiers whose UTF-8 form goes through a UTF-16 pivot of two converters.
bool pivotsToUtf8(std::int64_t id) {
    // The numbers have gaps, so they are listed one by one: 2000005044, for example, is not among
    // them.
    switch (id) {
    case 2000005039LL: case 2000005040LL: case 2000005041LL: case 2000005042LL:
    case 2000005043LL: case 2000005045LL: case 2000005046LL: case 2000005049LL:
    case 2000005053LL: case 2000005056LL:
        return true;
    default:
        return false;
    }
}

// UTF-16 bytes behind the whole UTF-8 characters among the first limit bytes.
long utf16BytesOfUtf8(const unsigned char* text, long limit) {
    // Works out the source length from the output: the lead byte gives the length of a character,
    // and a four-byte character stands for a surrogate pair (4 bytes), a shorter one for a single
    // unit (2 bytes). For characters of 1, 2, 3 and 4 bytes and a limit of 8, the last one does
    // not fit and the result is 6. The text must begin at a character boundary; a zero byte ends
    // the count.
    long used = 0;
    long i = 0;
    while (i < limit && text[i]) {
        unsigned char b = text[i];
        long n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + n > limit) {
            break;
        }
        used += n == 4 ? 4 : 2;
        i += n;
    }
    return used;
}

}  // namespace

int checkICUreturn(UErrorCode code) {
    // ICU warnings (negative codes) are success.
    if (code <= U_ZERO_ERROR) {
        return 0;
    }
    switch (code) {
    case U_FILE_ACCESS_ERROR:
        postError(KO_MSG_CONVERTER_NOT_FOUND);
        return 1;
    // A replaced character and a full buffer still leave usable output, so both cases post a
    // warning and return 0.
    case U_ILLEGAL_CHAR_FOUND:
        post(KO_MSG_CONVERSION_SUBSTITUTED, true, "01000", 2);
        return 0;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
        postError(KO_MSG_CONVERSION_TABLE);
        return 1;
    case U_BUFFER_OVERFLOW_ERROR:
        post(KO_MSG_CONVERSION_TRUNCATED, true, "01004", 4);
        return 0;
    default:
        postError(KO_MSG_CONVERSION_FAILED);
        return 1;
    }
}

// The counterpart of checkICUreturn for results of the conversion primitives. Truncation and
// substitution are warnings with return value 0, so a caller that sees 0 may hold shortened text.
// A value without a case of its own ends as the general failure.
int checkNYreturn(KoConvertReturn result) {
    switch (result) {
    case KO_CONVERT_OK:
        return 0;
    case KO_CONVERT_TRUNCATED:
        post(KO_MSG_CONVERSION_TRUNCATED, true, "01004", 4);
        return 0;
    case KO_CONVERT_SUBSTITUTED:
        post(KO_MSG_CONVERSION_SUBSTITUTED, true, "01000", 2);
        return 0;
    case KO_CONVERT_ILLEGAL:
        postError(KO_MSG_CONVERSION_TABLE);
        return 1;
    case KO_CONVERT_NOT_FOUND:
        postError(KO_MSG_CONVERTER_NOT_FOUND);
        return 1;
    default:
        postError(KO_MSG_CONVERSION_FAILED);
        return 1;
    }
}

void postConverterNotFound(std::int64_t id) {
    // The longest 64-bit number has 20 characters with its sign; with the leading space and the
    // terminator that makes 22, which fits. The space separates the number from the message text.
    char text[32];
    std::snprintf(text, sizeof(text), " %lld", static_cast<long long>(id));
    KoError* e = addError(KO_MSG_CONVERTER_NOT_FOUND);
    e->setSqlState("HY000");
    e->setOdbcErrorNumber(60);
    e->appendText(reinterpret_cast<const unsigned char*>(text));
}

void postConverterNotFound(const char* name) {
    KoError* e = addError(KO_MSG_CONVERTER_NOT_FOUND);
    e->setSqlState("HY000");
    e->setOdbcErrorNumber(60);
    e->appendText(reinterpret_cast<const unsigned char*>(" "));
    e->appendText(reinterpret_cast<const unsigned char*>(name ? name : ""));
}

// ICU calls this while converting from Unicode, when a character has no place in the target page.
// It records the event as the mode demands and then hands over to the callback it replaced, which
// does the actual substituting.
void handleCharacterSubstitution(const void* context, UConverterFromUnicodeArgs* args,
                                 const UChar* codeUnits, int32_t length, UChar32 codePoint,
                                 UConverterCallbackReason reason, UErrorCode* err) {
    auto* info = static_cast<ICUSubstitutionErrorInfo*>(const_cast<void*>(context));
    if (!info) {
        return;
    }
    // Reset and close are notices about the converter, not about a character, so they go straight
    // to the previous callback in every mode.
    if (reason != UCNV_RESET && reason != UCNV_CLOSE) {
        if (info->mode == 1) {
            return;  // ICU's error stays and the conversion stops here
        }
        // A clone notice concerns no character either and must not raise the flag.
        if (info->mode != 0 && reason != UCNV_CLONE) {
            info->happened = 1;
            // The record can remember one converter only, so nothing is swapped while aside is
            // taken.
            if (info->stepAside && info->aside == nullptr && args != nullptr && args->converter != nullptr) {
                UErrorCode e = U_ZERO_ERROR;
                UConverterFromUCallback mine = nullptr;
                const void* mineContext = nullptr;
                // The callback and context handed back here are dropped on purpose: writing them
                // to info->previous would make the handler call itself.
                ucnv_setFromUCallBack(args->converter, info->previous, info->previousContext, &mine, &mineContext,
                                      &e);
                if (U_SUCCESS(e)) {
                    info->aside = args->converter;
                }
            }
        }
    }
    // Needed even after the swap above, because the swap takes effect from the next character on
    // and the current one still has to be substituted.
    if (info->previous) {
        info->previous(info->previousContext, args, codeUnits, length, codePoint, reason, err);
    }
}

bool koTakeSubstitution(ICUSubstitutionErrorInfo* info) {
    if (!info) {
        return false;
    }
    const bool happened = info->happened != 0;
    info->happened = 0;
    // The handler goes back with the same info as its context, ready for the next conversion.
    // aside is a plain pointer, so the converter must stay open until the flag has been taken.
    if (info->aside) {
        UConverter* conv = info->aside;
        info->aside = nullptr;
        UErrorCode e = U_ZERO_ERROR;
        UConverterFromUCallback icu = nullptr;
        const void* icuContext = nullptr;
        ucnv_setFromUCallBack(conv, handleCharacterSubstitution, info, &icu, &icuContext, &e);
    }
    return happened;
}

CharacterConverter::CharacterConverter() {
    // Handlers read the mode through this record at each call, so setSubstitutionMode also takes
    // effect for converters that are already open.
    substitution.mode = 0;
    substitution.happened = 0;
    substitution.previous = nullptr;
    substitution.previousContext = nullptr;
    substitution.stepAside = 0;  // shared by every converter of the caches
    substitution.aside = nullptr;
}

int CharacterConverter::initialize(unsigned long room) {
    if (idCache.initialize(room) != 0 || nameCache.initialize(room) != 0) {
        return 1;
    }
    return 0;
}

void CharacterConverter::setEnableFallbackMapping(unsigned on) {
    // This flag is read by prepare and so affects converters opened later. The two caches receive
    // the setting as well.
    fallback = on ? 1 : 0;
    idCache.setEnableFallbackMapping(on);
    nameCache.setEnableFallbackMapping(on);
}

int CharacterConverter::prepare(UConverter* conv) {
    UErrorCode err = U_ZERO_ERROR;
    // To be run once for each converter: on a second run the saved callback would be the handler
    // itself, which would then call itself without end. The saved callback goes to the one shared
    // record and replaces what the previous converter left there, so converters must arrive here
    // with the same callback installed.
    ucnv_setFromUCallBack(conv, handleCharacterSubstitution, &substitution, &substitution.previous,
                          &substitution.previousContext, &err);
    if (U_FAILURE(err)) {
        KoError* e = addError(KO_MSG_CONVERTER_CALLBACK);
        e->appendText(reinterpret_cast<const unsigned char*>(" Unable to set callback"));
        return 1;
    }
    if (fallback) {
        ucnv_setFallback(conv, true);
    }
    return 0;
}

// Looks in three places, cheapest first: the converter used last, the cache, then a fresh open. A
// new converter is closed here on failure until addAssoc has accepted it; from then on the cache
// holds it. A failure leaves the last-used pair as it was.
int CharacterConverter::getHandle(std::int64_t id, UConverter** out) {
    // The pointer is tested too, because lastId starts as kNoIdentifier and a caller could pass
    // that very number.
    if (id == lastId && lastConverter) {
        *out = lastConverter;
        return 0;
    }
    UConverter* conv = idCache.getHandleForKey(id);
    if (!conv) {
        UErrorCode err = U_ZERO_ERROR;
        conv = ucnvOpenForId(id, &err);
        if (!conv) {
            if (err == U_FILE_ACCESS_ERROR) {
                postConverterNotFound(id);
                return 1;
            }
            // The return value is ignored: without a converter the call has failed, even where the
            // code maps to a mere warning.
            checkICUreturn(err);
            return 1;
        }
        if (prepare(conv) != 0) {
            ucnv_close(conv);
            return 1;
        }
        if (idCache.addAssoc(id, conv) != 0) {
            ucnv_close(conv);
            return 1;
        }
    }
    lastId = id;
    lastConverter = conv;
    *out = conv;
    return 0;
}

// The same three steps as for identifiers, keyed by name. The name must be terminated although len
// is given, since the open call receives no length.
int CharacterConverter::getHandle(const unsigned char* name, unsigned long len, UConverter** out) {
    if (lastNameConverter && lastNameLength == len && std::memcmp(lastName, name, len) == 0) {
        *out = lastNameConverter;
        return 0;
    }
    const unsigned char* key = name;
    UConverter* conv = nameCache.getHandleForKey(&key, len);
    if (!conv) {
        UErrorCode err = U_ZERO_ERROR;
        conv = ucnvOpenForName(reinterpret_cast<const char*>(name), &err);
        if (!conv) {
            if (err == U_FILE_ACCESS_ERROR) {
                postConverterNotFound(reinterpret_cast<const char*>(name));
                return 1;
            }
            checkICUreturn(err);
            return 1;
        }
        if (prepare(conv) != 0) {
            ucnv_close(conv);
            return 1;
        }
        // The cache entry and lastName outlast this call, so they need a copy of their own instead
        // of the caller's bytes. Until addAssoc succeeds, the copy and the converter are both
        // released here.
        unsigned char* copy = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(len) + 1));
        if (!copy) {
            ucnv_close(conv);
            return 1;
        }
        std::memcpy(copy, name, len);
        copy[len] = 0;
        if (nameCache.addAssoc(copy, len, conv) != 0) {
            ucnv_close(conv);
            ramFreeC(copy);
            return 1;
        }
        key = copy;
    }
    // The pointer is stored, not the text, so key must refer to bytes that live as long as the
    // shortcut; after a fresh open that is the copy.
    lastName = key;
    lastNameLength = len;
    lastNameConverter = conv;
    *out = conv;
    return 0;
}

int CharacterConverter::getUtf8(UConverter** out) {
    if (!utf8Converter) {
        static const unsigned char kName[] = "UTF8";
        // The length leaves out the terminator: the array has 5 bytes, the name 4. The lookup goes
        // through the name cache and so also replaces the last-used name.
        if (getHandle(kName, sizeof(kName) - 1, &utf8Converter) != 0) {
            utf8Converter = nullptr;
            return 1;
        }
    }
    *out = utf8Converter;
    return 0;
}

// A recorded substitution takes the place of the primitive's own result, so a call posts one
// diagnostic at most. The flag rises only in the warning modes; in mode 0 the result passes
// unchanged. With substitutionCounts false the flag is neither read nor cleared.
int CharacterConverter::finish(KoConvertReturn result, bool substitutionCounts) {
    if (substitutionCounts && koTakeSubstitution(&substitution)) {
        result = KO_CONVERT_SUBSTITUTED;
    }
    return checkNYreturn(result);
}

long CharacterConverter::nyMaxCharSize(std::int64_t id) {
    UConverter* conv = nullptr;
    // 0 means that no converter could be had, and getHandle has then posted the error; a real
    // character size is at least 1.
    return getHandle(id, &conv) == 0 ? ucnv_getMaxCharSize(conv) : 0;
}

long CharacterConverter::nyMinCharSize(std::int64_t id) {
    UConverter* conv = nullptr;
    return getHandle(id, &conv) == 0 ? ucnv_getMinCharSize(conv) : 0;
}

// Follows the steps of getHandle, with a map built from the converter in place of the open. The
// map is freed here only if the cache refuses it; otherwise it belongs to the cache and callers
// must not free it.
int CharacterConverter::getPossibleLeadByteMap(std::int64_t id, const unsigned char** out) {
    if (id == lastMapId && lastMap) {
        *out = lastMap;
        return 0;
    }
    const unsigned char* map = mapCache.getHandleForKey(id);
    if (!map) {
        UConverter* conv = nullptr;
        if (getHandle(id, &conv) != 0) {
            return 1;
        }
        if (generateLeadByteMap(conv, &map) != 0) {
            return 1;
        }
        if (mapCache.addAssoc(id, map) != 0) {
            ramFreeC(map);
            return 1;
        }
    }
    lastMapId = id;
    lastMap = map;
    *out = map;
    return 0;
}

int CharacterConverter::isPossibleLeadByte(std::int64_t id, unsigned char byte, int* out) {
    const unsigned char* map = nullptr;
    if (getPossibleLeadByteMap(id, &map) != 0) {
        return 1;
    }
    *out = map[byte];
    return 0;
}

int CharacterConverter::nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src,
                                   long srcLen, long* outLen, long* srcUsed, std::int64_t fromId,
                                   std::int64_t toId) {
    UConverter* from = nullptr;
    UConverter* to = nullptr;
    if (getHandle(fromId, &from) != 0 || getHandle(toId, &to) != 0) {
        return 1;
    }
    // The leading :: is needed to reach the primitive; inside the class the plain name would find
    // the member functions instead.
    return finish(::nyCpgToCpg(dst, dstSize, src, srcLen, outLen, srcUsed, from, to), true);
}

int CharacterConverter::nyCpgToCpg2(unsigned char* dst, long dstSize, const unsigned char* src,
                                    long srcLen, long* outLen, long* srcUsed, std::int64_t fromId,
                                    std::int64_t toId) {
    UConverter* from = nullptr;
    UConverter* to = nullptr;
    if (getHandle(fromId, &from) != 0 || getHandle(toId, &to) != 0) {
        return 1;
    }
    return finish(::nyCpgToCpg2(dst, dstSize, src, srcLen, outLen, srcUsed, from, to), true);
}

int CharacterConverter::nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src,
                                   long srcLen, long* outLen, std::int64_t fromId,
                                   std::int64_t toId) {
    UConverter* from = nullptr;
    UConverter* to = nullptr;
    if (getHandle(fromId, &from) != 0 || getHandle(toId, &to) != 0) {
        return 1;
    }
    return finish(::nyCpgToCpg(dst, dstSize, src, srcLen, outLen, from, to), true);
}

int CharacterConverter::nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src,
                                   long srcLen, long* outLen, long* srcUsed,
                                   const unsigned char* fromName, const unsigned char* toName) {
    // Checked before strlen, which cannot take a null pointer.
    if (!fromName || !toName) {
        return checkNYreturn(KO_CONVERT_FAILED);
    }
    UConverter* from = nullptr;
    UConverter* to = nullptr;
    if (getHandle(fromName, std::strlen(reinterpret_cast<const char*>(fromName)), &from) != 0) {
        return 1;
    }
    // The shortcut holds one name; the second lookup must not disturb the first converter.
    if (getHandle(toName, std::strlen(reinterpret_cast<const char*>(toName)), &to) != 0) {
        return 1;
    }
    return finish(::nyCpgToCpg(dst, dstSize, src, srcLen, outLen, srcUsed, from, to), true);
}

int CharacterConverter::nyUCS2ToAnsi(char* dst, long dstSize, const unsigned short* src,
                                     long srcUnits, long* outLen, long* srcUsed, std::int64_t toId,
                                     int swapped) {
    UConverter* to = nullptr;
    if (getHandle(toId, &to) != 0) {
        return 1;
    }
    return finish(::nyUCS2ToAnsi(dst, dstSize, src, srcUnits, outLen, srcUsed, to, swapped), true);
}

int CharacterConverter::nyUCS2ToAnsi(char* dst, long dstSize, const unsigned short* src,
                                     long srcUnits, long* outLen, std::int64_t toId, int swapped) {
    UConverter* to = nullptr;
    if (getHandle(toId, &to) != 0) {
        return 1;
    }
    return finish(::nyUCS2ToAnsi(dst, dstSize, src, srcUnits, outLen, to, swapped), true);
}

int CharacterConverter::nyAnsiToUCS2(unsigned short* dst, long dstUnits, const char* src,
                                     long srcLen, long* outUnits, long* srcUsed,
                                     std::int64_t fromId, int swapped) {
    UConverter* from = nullptr;
    if (getHandle(fromId, &from) != 0) {
        return 1;
    }
    // Substitutions are recorded by the from-Unicode callback only, and this direction produces
    // Unicode, so the flag is not consulted.
    return finish(::nyAnsiToUCS2(dst, dstUnits, src, srcLen, outUnits, srcUsed, from, swapped), false);
}

int CharacterConverter::nyAnsiToUCS2(unsigned short* dst, long dstUnits, const char* src,
                                     long srcLen, long* outUnits, std::int64_t fromId, int swapped) {
    UConverter* from = nullptr;
    if (getHandle(fromId, &from) != 0) {
        return 1;
    }
    return finish(::nyAnsiToUCS2(dst, dstUnits, src, srcLen, outUnits, from, swapped), false);
}

// Chooses among four routes: a plain copy for UTF-8, the direct primitive for UTF-16LE, the
// two-converter pivot for the listed identifiers, and the source converter paired with the UTF-8
// one for the rest.
int CharacterConverter::nyAnsiToUTF8(unsigned char* dst, long dstSize, const unsigned char* src,
                                     long srcLen, long* outLen, long* srcUsed, std::int64_t fromId) {
    if (fromId == KO_PAGE_UTF8) {
        if (!dst || !src || dstSize < 0) {
            return checkNYreturn(KO_CONVERT_FAILED);
        }
        // A negative length means terminated text.
        long len = srcLen < 0 ? static_cast<long>(std::strlen(reinterpret_cast<const char*>(src))) : srcLen;
        long copied = len;
        if (dstSize < len) {
            post(KO_MSG_CONVERSION_TRUNCATED, true, "01004", 4);
            copied = dstSize;
        }
        std::memcpy(dst, src, static_cast<std::size_t>(copied));
        // The terminator is written only if a byte is left over: 8 bytes into a room of 8 end
        // without one and without a warning, 10 bytes into 8 give the warning and 8 bytes copied.
        if (copied < dstSize) {
            dst[copied] = 0;
        }
        if (outLen) {
            *outLen = copied;
        }
        if (srcUsed) {
            *srcUsed = copied;
        }
        return 0;
    }
    if (fromId == KO_PAGE_UTF16LE) {
        const unsigned short* units = reinterpret_cast<const unsigned short*>(src);
        // Counts whole units; the odd byte of a 7-byte source is left out.
        long count = srcLen / 2;
        int swapped = 0;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        // The source is little-endian by definition, so a big-endian host would read each unit
        // with its bytes reversed.
        swapped = 1;
#endif
        if (!srcUsed) {
            return checkNYreturn(::nyUTF16ToUTF8(dst, dstSize, units, count, outLen, swapped));
        }
        // A local length is needed because outLen may be null, while the count of used source
        // bytes depends on it.
        long needed = 0;
        if (checkNYreturn(::nyUTF16ToUTF8(dst, dstSize, units, count, &needed, swapped)) != 0) {
            return 1;
        }
        // Truncation is only a warning and gets this far, so the length may exceed the room; the
        // limit keeps the scan inside dst. If 5 bytes are needed for characters of 1, 3 and 1
        // bytes and dstSize is 4, two characters count and *srcUsed becomes 4.
        long limit = needed < dstSize ? needed : dstSize;
        *srcUsed = utf16BytesOfUtf8(dst, limit);
        if (outLen) {
            *outLen = needed;
        }
        return 0;
    }
    if (pivotsToUtf8(fromId)) {
        return nyCpgToCpg(dst, dstSize, src, srcLen, outLen, srcUsed, fromId, KO_PAGE_UTF8);
    }
    UConverter* from = nullptr;
    UConverter* utf8 = nullptr;
    if (getHandle(fromId, &from) != 0 || getUtf8(&utf8) != 0) {
        return 1;
    }
    return checkNYreturn(::nyAnsiToUTF8(dst, dstSize, src, srcLen, outLen, srcUsed, from, utf8));
}

// Has none of the special routes of the longer overload: every identifier, UTF-8 included, goes
// through the converter pair.
int CharacterConverter::nyAnsiToUTF8(unsigned char* dst, long dstSize, const unsigned char* src,
                                     long srcLen, long* outLen, std::int64_t fromId) {
    UConverter* from = nullptr;
    UConverter* utf8 = nullptr;
    if (getHandle(fromId, &from) != 0 || getUtf8(&utf8) != 0) {
        return 1;
    }
    return checkNYreturn(::nyAnsiToUTF8(dst, dstSize, src, srcLen, outLen, from, utf8));
}

int CharacterConverter::nyUTF8ToAnsi(unsigned char* dst, long dstSize, const unsigned char* src,
                                     long srcLen, long* outLen, long* srcUsed, std::int64_t toId) {
    UConverter* utf8 = nullptr;
    UConverter* to = nullptr;
    if (getUtf8(&utf8) != 0 || getHandle(toId, &to) != 0) {
        return 1;
    }
    // The target page may lack characters that UTF-8 can hold, so substitutions count here, unlike
    // in the opposite direction.
    return finish(::nyUTF8ToAnsi(dst, dstSize, src, srcLen, outLen, srcUsed, utf8, to), true);
}

int CharacterConverter::nyUTF8ToAnsi(unsigned char* dst, long dstSize, const unsigned char* src,
                                     long srcLen, long* outLen, std::int64_t toId) {
    UConverter* utf8 = nullptr;
    UConverter* to = nullptr;
    if (getUtf8(&utf8) != 0 || getHandle(toId, &to) != 0) {
        return 1;
    }
    return finish(::nyUTF8ToAnsi(dst, dstSize, src, srcLen, outLen, utf8, to), true);
}
