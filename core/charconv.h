// CharacterConverter: converts text between code pages for a connection, a
// statement or a bulk/XML job, keeps the converters it opens, and turns the
// outcome of the conversion primitives into diagnostics on the calling
// thread's error list. One object is used by one thread at a time.
//
// Results of the operations: 0 done (a warning may have been posted), 1
// failed with the error posted. Length arguments and the swapped flag mean
// what they mean for the primitive called (core/cpconv.h).
#pragma once

#include <cstdint>

#include <unicode/ucnv.h>

#include "core/cpconv.h"
#include "core/icucache.h"

// Substitution modes (ReportCodepageConversionErrors): 0 substitute silently,
// 1 fail at the character, any other value substitute and warn.
struct ICUSubstitutionErrorInfo {
    std::int32_t mode;
    std::int32_t happened;
    UConverterFromUCallback previous;
    const void* previousContext;
    // 1 for the record of one converter: once the flag is up, the handler
    // leaves that converter (aside) to ICU's own substitution, which is all
    // it would still add, until the flag is taken.  0 for a record shared by
    // several converters.
    std::int32_t stepAside;
    UConverter* aside;
};

// Whether a substitution happened since the flag was last taken; clears it
// and puts the handler back on the converter it left (info may be null).
bool koTakeSubstitution(ICUSubstitutionErrorInfo* info);

int checkICUreturn(UErrorCode code);
int checkNYreturn(KoConvertReturn result);
// Posts the missing-converter error with the identifier or name appended.
void postConverterNotFound(std::int64_t id);
void postConverterNotFound(const char* name);
void handleCharacterSubstitution(const void* context, UConverterFromUnicodeArgs* args,
                                 const UChar* codeUnits, int32_t length, UChar32 codePoint,
                                 UConverterCallbackReason reason, UErrorCode* err);

class CharacterConverter {
public:
    CharacterConverter();
    ~CharacterConverter() = default;
    CharacterConverter(const CharacterConverter&) = delete;
    CharacterConverter& operator=(const CharacterConverter&) = delete;

    int initialize(unsigned long room);
    void setSubstitutionMode(int mode) { substitution.mode = mode; }
    void setEnableFallbackMapping(unsigned on);

    int getHandle(std::int64_t id, UConverter** out);
    int getHandle(const unsigned char* name, unsigned long len, UConverter** out);
    long nyMaxCharSize(std::int64_t id);
    long nyMinCharSize(std::int64_t id);
    int getPossibleLeadByteMap(std::int64_t id, const unsigned char** out);
    int isPossibleLeadByte(std::int64_t id, unsigned char byte, int* out);

    int nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src, long srcLen,
                   long* outLen, long* srcUsed, std::int64_t fromId, std::int64_t toId);
    int nyCpgToCpg2(unsigned char* dst, long dstSize, const unsigned char* src, long srcLen,
                    long* outLen, long* srcUsed, std::int64_t fromId, std::int64_t toId);
    int nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src, long srcLen,
                   long* outLen, std::int64_t fromId, std::int64_t toId);
    int nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src, long srcLen,
                   long* outLen, long* srcUsed, const unsigned char* fromName,
                   const unsigned char* toName);
    int nyUCS2ToAnsi(char* dst, long dstSize, const unsigned short* src, long srcUnits,
                     long* outLen, long* srcUsed, std::int64_t toId, int swapped);
    int nyUCS2ToAnsi(char* dst, long dstSize, const unsigned short* src, long srcUnits,
                     long* outLen, std::int64_t toId, int swapped);
    int nyAnsiToUCS2(unsigned short* dst, long dstUnits, const char* src, long srcLen,
                     long* outUnits, long* srcUsed, std::int64_t fromId, int swapped);
    int nyAnsiToUCS2(unsigned short* dst, long dstUnits, const char* src, long srcLen,
                     long* outUnits, std::int64_t fromId, int swapped);
    int nyAnsiToUTF8(unsigned char* dst, long dstSize, const unsigned char* src, long srcLen,
                     long* outLen, long* srcUsed, std::int64_t fromId);
    int nyAnsiToUTF8(unsigned char* dst, long dstSize, const unsigned char* src, long srcLen,
                     long* outLen, std::int64_t fromId);
    int nyUTF8ToAnsi(unsigned char* dst, long dstSize, const unsigned char* src, long srcLen,
                     long* outLen, long* srcUsed, std::int64_t toId);
    int nyUTF8ToAnsi(unsigned char* dst, long dstSize, const unsigned char* src, long srcLen,
                     long* outLen, std::int64_t toId);

    static const std::int64_t kNoIdentifier = 0xfedcba89LL;

    KoIntHandleCache idCache;
    std::int64_t lastId = kNoIdentifier;
    UConverter* lastConverter = nullptr;
    KoPCU8Cache mapCache;
    std::int64_t lastMapId = kNoIdentifier;
    const unsigned char* lastMap = nullptr;
    KoStrHandleCache nameCache;
    const unsigned char* lastName = nullptr;
    unsigned long lastNameLength = 0;
    UConverter* lastNameConverter = nullptr;
    UConverter* utf8Converter = nullptr;
    ICUSubstitutionErrorInfo substitution;
    std::int32_t fallback = 0;

private:
    int prepare(UConverter* conv);
    int getUtf8(UConverter** out);
    int finish(KoConvertReturn result, bool substitutionCounts);
};
