// The documents of the XML persistence: the record-set document with its
// schema embedded (mode 1), or the record-set document and a separate
// schema document (mode 2); the schema element of every column kind, the
// records, and the text form of every value kind.
#pragma once

#include <cstdint>

#include "odbc/bulk/xpstpersist.h"
#include "core/kostring.h"

// The floating form of a REAL (isFloat, 7 significant digits) or of a
// FLOAT or DOUBLE (15): fixed ("123.456", ".5", "100") while it stays within
// N + 2 characters, else scientific ("1.5E21", "1E-300"); "INF", "-INF" and
// "NaN" for values that are not finite.  Writes at most size bytes, no
// terminator; the result is the text's length (at most 24).
int convertFloat(char* buffer, int size, double value, int isFloat);

class XPstOrvanePersist : public XPstPersist {
public:
    XPstOrvanePersist() = default;
    ~XPstOrvanePersist() override = default;

    // The base's temporary files, then the mode's texts; a mode other than
    // 1 or 2: 1021 (the caller destroys the writer).
    int initialize(const KoWChar* target, int documentMode) override;

    int startSchema(int file) override;
    int endSchema(int file) override;
    int addSchemaColumn(int file, std::uint64_t column) override;
    int startTable(int file) override;
    int endTable(int file) override;
    int startRow(int file) override;
    int endRow(int file) override;
    int addColumn(int file, std::uint64_t column, const unsigned char* bytes, std::int64_t length) override;

    // The value text of a stored value into out (escaped and padded as the
    // column's type wants); 0, or 1 posted.
    int convertDataToString(std::uint64_t column, const unsigned char* bytes, std::int64_t length, KoString* out);

    KoString schemaLocation;  // the head lines built at initialisation
    int schemaIndent = 12;
    int recordIndent = 8;
    int columnIndent = 12;

private:
    int addColumnSchemaStart(int file, std::uint64_t column, const char* base);
    int addFacet(int file, const char* facet, const char* value);
    int addColumnSchemaEnd(int file);
    int addSimpleColumnSchema(int file, std::uint64_t column, const char* type);
    int addStringColumnSchema(int file, std::uint64_t column);
    int addNumericColumnSchema(int file, std::uint64_t column);
    int addIntColumnSchema(int file, std::uint64_t column);
    int addRealColumnSchema(int file, std::uint64_t column);
    int addDateTimeColumnSchema(int file, std::uint64_t column);
    int addBinaryColumnSchema(int file, std::uint64_t column);
    int buildSchemaLocationText();
    int writeText(int file, const char* text);
};
