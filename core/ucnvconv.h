// Code-page identifiers: tables between identifiers and ICU converter names,
// the older numberings, the application code page of a connection, and two
// UTF-16/UTF-8 transcoders that need no ICU converter.
//
// An identifier is the IANA MIBenum where IANA has one, else a private number
// from 2000000000 upwards.
#pragma once

#include <cstdint>

#include <unicode/ucnv.h>

#include "core/kotypes.h"

// Unidentified code page; also what a failed lookup by name gives.
const std::int64_t KO_CODEPAGE_UNIDENTIFIED = 2000000000LL;
// What the number maps and the connection-string scanners give when they find nothing.
const std::int64_t KO_CODEPAGE_ABSENT = INT64_MIN;
// The default application code page (ISO-8859-1).
const std::int64_t KO_CODEPAGE_DEFAULT = 4;

struct KoCodePageName {
    std::int64_t id;
    const char* name;
};

struct KoCodePageNumber {
    std::int64_t number;
    std::int64_t id;
};

// Constant tables, each sorted for its lookup.
extern const KoCodePageName IANAtoICUTable[];
extern const unsigned long IANAtoICUTableCount;
extern const KoCodePageName DocumentedICUtoIANATable[];
extern const unsigned long DocumentedICUtoIANATableCount;
extern const KoCodePageName IANAtoICUTableExport[];
extern const unsigned long IANAtoICUTableExportCount;
extern const KoCodePageNumber UnilibToIANATable[];
extern const unsigned long UnilibToIANATableCount;
extern const KoCodePageNumber WindowsToIANATable[];
extern const unsigned long WindowsToIANATableCount;

// Name-to-identifier table built once from IANAtoICUTable and sorted by
// ucnvCompareName; count receives its number of rows.
const KoCodePageName* ICUtoIANATable(unsigned long* count);

// Byte comparison folding only ASCII capitals; differences as signed bytes.
int ucnvCompareName(const char* name, const char* other);

const char* ucnvMapToName(std::int64_t id, const KoCodePageName* table, unsigned long count);
std::int64_t ucnvMapToID(const char* name, const KoCodePageName* table, unsigned long count);
std::int64_t ucnvMapToIANAID(std::int64_t number, const KoCodePageNumber* table, unsigned long count);

const char* ucnvIANAidToICUname(std::int64_t id);
std::int64_t ucnvICUnameToIANAid(const char* name);
const char* ucnvIANAidToICUnameExport(std::int64_t id);
std::int64_t ucnvUnilibToIANA(std::int64_t number);
std::int64_t ucnvWindowsToIANA(std::int64_t number);

// ICU's standard converter name for an identifier whose table name Debian's
// ICU data lacks; null when there is none.
const char* ucnvStandardNameForId(std::int64_t id);

// Opens the converter of an identifier: the table's name, then the standard
// name when ICU lacks the table's converter. 0 opens ICU's default
// converter; any other identifier without a row opens nothing and gives
// U_FILE_ACCESS_ERROR (no such converter). *err
// keeps the first failure when both fail; ICU warnings count as success.
UConverter* ucnvOpenForId(std::int64_t id, UErrorCode* err);
// The same by converter name; the standard fallback applies to table names.
UConverter* ucnvOpenForName(const char* name, UErrorCode* err);

// Application code page named in a connection string (platform/ucnvappini.h
// adds the INI lookups).
std::int64_t ucnvUnicodeIANAAppCodePage(const unsigned short* p, unsigned long lenUnits,
                                        const unsigned short** dsnOut);
std::int64_t ucnvAnsiIANAAppCodePage(char* p, unsigned long lenBytes, char** dsnOut);
std::int64_t ucnvGetNumericValue(const unsigned short** pos, const unsigned short* end);
bool ucnvEquals(const unsigned short* p, const unsigned short* end, const char* upper,
                const char* lower);
void ucnv_free(const void* p);
// UTF-16 text to 8-bit text in ICU's default code page (ramAlloc); null on memory failure.
char* ucnvNarrowCopy(const unsigned short* text);

// UTF transcoders; errorCode takes ICU's UErrorCode values.
char* ConvUTF16ToUTF8(char** dest, int destCapacity, int* pDestLength,
                      const unsigned short** src, int srcLength, int* errorCode);
unsigned short* ConvUTF8ToUTF16(unsigned short** dest, int destCapacity, int* pDestLength,
                                const char** src, int srcLength, int* errorCode);
char* Append_UTF8(char* buf, int codePoint);
