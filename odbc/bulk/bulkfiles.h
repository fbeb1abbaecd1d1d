// The files the bulk export writes and the load reads: data-type keywords
// of the description, the names of the description and LOB files, and the
// description writer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/kostring.h"
#include "core/kotypes.h"

// The description's keyword of a mapped type ("UNKNOWN" for others); with
// showSign the integer keywords read "SIGNED ..." or "UNSIGNED ...".
const char* getTypeName(int type, int showSign);
// The type of a keyword read from a description (any case, whole text);
// 0 when it is not one.
int bulkTypeFromKeyword(const KoWChar* text, KoSize length, int* type);

// Units of name before its extension: the last "." after the last "/"
// (none when there is no such dot or it is the first character).
KoSize bulkBaseNameLength(const KoWChar* name, KoSize length);
// "_000007.lob" for counter 7; seven or more digits follow "_0".  out holds
// at least 32 bytes; the length is returned.
KoSize bulkLobSuffix(std::uint64_t counter, char* out);
// The description name a reader derives from a data file name: a final
// ".csv" (any case) is replaced, anything else gets ".xml" appended.  A new
// terminated text (ramFreeC), null on memory failure (posted).
KoWChar* bulkDescriptionNameFor(const KoWChar* dataName);
char* bulkDescriptionNameFor(const char* dataName);
// Whether a LOB reference names a plain file inside the data file's folder:
// not empty, no "/" or "\", not "." or "..".
bool bulkLobNameIsPlain(const KoWChar* name, KoSize length);

// One column element of a description.
struct BulkDescColumn {
    const char* name = nullptr;  // UTF-8
    KoSize nameLength = 0;
    int type = 0;                // mapped type
    std::uint64_t length = 0;
    std::uint64_t precision = 0;
    std::int64_t scale = 0;
    std::int64_t sourceCodePage = 0;
    std::int64_t externalCodePage = 0;  // written when it differs from the source
    int nullable = 2;                   // 0 no NULLs, 1 nullable, 2 unknown
};

// Writes a whole description file (byte-order mark, declaration, table,
// row and column elements) to stream; names and values are escaped.
// 0, or 1 with the write error posted.
int writeBulkDescription(std::FILE* stream, const char* codePageName, const BulkDescColumn* columns,
                         KoSize count);
// "&", "<", ">" and the double quote of text as references, into stream.
int bulkWriteXmlEscaped(std::FILE* stream, const char* text, KoSize length);

// A new terminated UTF-16 copy of a UTF-8 text (ramFreeC); null with the
// error posted when it cannot be converted or memory runs out.
KoWChar* bulkWidenUtf8(const char* text);
// The text of a UTF-16 argument slot that holds UTF-8 text (the UTF-8
// export and validation), as UTF-16 in out; a null slot leaves out null.
// 0, or 1 posted.
int bulkUtf8Slot(const KoWChar* slot, KoStringW& out);
