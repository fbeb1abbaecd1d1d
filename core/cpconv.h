// Conversion primitives: one buffer of text between UTF-16, UTF-8 and code
// pages, through ICU string functions or converters the caller supplies.
// They post nothing; every outcome is a KoConvertReturn.
//
// Lengths: 8-bit buffers in bytes, UTF-16 buffers in units; -3 as the source
// length of nyUTF16ToUTF8/nyUTF8ToUTF16 means a terminated source, and a
// negative length of an 8-bit source elsewhere means a terminated source.
// "swapped" means the UTF-16 side is in the byte order opposite to the
// host's; the caller's source is never changed. A terminator is written after
// the output only where there is room for it.
#pragma once

#include <cstdint>

#include <unicode/ucnv.h>

enum KoConvertReturn {
    KO_CONVERT_OK = 0,
    KO_CONVERT_TRUNCATED = 1,
    KO_CONVERT_SUBSTITUTED = 2,
    KO_CONVERT_FAILED = 4,
    KO_CONVERT_ILLEGAL = 5,
    KO_CONVERT_NOT_FOUND = 6,
};

const long KO_TERMINATED_UTF = -3;

// The IANA numbers of the pages the driver names: the Unicode pages it
// handles itself (every other page goes through an ICU converter) and the
// 8-bit pages whose ASCII range passes through unchanged. UTF-16LE is the order of the
// machine's SQLWCHAR and the default wide page.
constexpr std::int64_t KO_PAGE_ASCII = 3;
constexpr std::int64_t KO_PAGE_LATIN1 = 4;  // ISO-8859-1
constexpr std::int64_t KO_PAGE_WINDOWS1252 = 2252;
constexpr std::int64_t KO_PAGE_UTF8 = 106;
constexpr std::int64_t KO_PAGE_UTF16BE = 1013;
constexpr std::int64_t KO_PAGE_UTF16LE = 1014;
constexpr std::int64_t KO_PAGE_UTF16 = 1015;  // with a byte-order mark
constexpr std::int64_t KO_PAGE_UTF32 = 1017;  // with a byte-order mark
constexpr std::int64_t KO_PAGE_UTF32BE = 1018;
constexpr std::int64_t KO_PAGE_UTF32LE = 1019;

constexpr bool koIsUtf16Page(std::int64_t page)
{
    return page == KO_PAGE_UTF16BE || page == KO_PAGE_UTF16LE || page == KO_PAGE_UTF16;
}

KoConvertReturn mapICUreturn(UErrorCode err);

KoConvertReturn nyUTF16ToUTF8(unsigned char* dst, long dstSize, const unsigned short* src,
                              long srcUnits, long* outLen, int swapped);
KoConvertReturn nyUTF8ToUTF16(unsigned short* dst, long dstUnits, const unsigned char* src,
                              long srcLen, long* outUnits, int swapped);
// As above, but the output keeps room for a terminator and outLen is always
// ICU's length (the length needed when the output is too small).
KoConvertReturn nyUTF16ToUTF8ReqLen(unsigned char* dst, long dstSize, const unsigned short* src,
                                    long srcUnits, long* outLen, int swapped);
KoConvertReturn nyUTF8ToUTF16ReqLen(unsigned short* dst, long dstUnits, const unsigned char* src,
                                    long srcLen, long* outUnits, int swapped);

KoConvertReturn nyAnsiToUCS2(unsigned short* dst, long dstUnits, const char* src, long srcLen,
                             long* outUnits, long* srcUsed, UConverter* from, int swapped);
KoConvertReturn nyAnsiToUCS2(unsigned short* dst, long dstUnits, const char* src, long srcLen,
                             long* outUnits, UConverter* from, int swapped);
KoConvertReturn nyUCS2ToAnsi(char* dst, long dstSize, const unsigned short* src, long srcUnits,
                             long* outLen, long* srcUsed, UConverter* to, int swapped);
KoConvertReturn nyUCS2ToAnsi(char* dst, long dstSize, const unsigned short* src, long srcUnits,
                             long* outLen, UConverter* to, int swapped);

// Code page to code page through a UTF-16 pivot (terminated with two zero bytes).
KoConvertReturn nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src,
                           long srcLen, long* outLen, long* srcUsed, UConverter* from,
                           UConverter* to);
// The same, clearing the pivot before it returns.
KoConvertReturn nyCpgToCpg2(unsigned char* dst, long dstSize, const unsigned char* src,
                            long srcLen, long* outLen, long* srcUsed, UConverter* from,
                            UConverter* to);
// One character at a time; on overflow outLen is the full length needed.
KoConvertReturn nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src,
                           long srcLen, long* outLen, UConverter* from, UConverter* to);
KoConvertReturn nyAnsiToUTF8(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, long* srcUsed, UConverter* from,
                             UConverter* utf8);
KoConvertReturn nyAnsiToUTF8(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, UConverter* from, UConverter* utf8);
KoConvertReturn nyUTF8ToAnsi(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, long* srcUsed, UConverter* utf8,
                             UConverter* to);
KoConvertReturn nyUTF8ToAnsi(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, UConverter* utf8, UConverter* to);

// True when bytes 0x00-0x7F of the converter's code page are ASCII.
bool nyIsAsciiCompatible(UConverter* conv);

unsigned long nyUCS2Len(const unsigned short* text, unsigned long ignored = 0);
void nyUCS2Swap(unsigned short* dst, const unsigned short* src, long units);

long nyMaxCharSize(std::int64_t id);
int VerifyCodePage(std::int64_t id);
unsigned long nyUnicodeLen(const char* text);
char* nyUnicodeDup(const char* text);
unsigned long nyAsciiLenOfUnicodeStr(const char* text);
unsigned long nyAsciiLenOfUnicodeStr(const unsigned char* text);
unsigned long nyAsciiLenOfUnicodeStr(const char* text, unsigned long len);
unsigned long nyAsciiLenOfUnicodeStr(const unsigned char* text, unsigned long len);
long setConversionReturnLength(KoConvertReturn result, long len);
std::uint32_t UTF16CharFromUTF8Char(std::uint32_t codePoint);
unsigned char* nyAppendUTF8(unsigned char* buf, std::uint32_t codePoint);
std::uint32_t UTF8CharFromUTF16Char(std::uint32_t codePoint);
void nyUTF8Upper(unsigned char* text, unsigned long len);
void nyUTF8Upper(unsigned char* text);
