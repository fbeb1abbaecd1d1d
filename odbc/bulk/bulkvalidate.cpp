/*
 * Judges whether a file column can be loaded into a table column, from types and declared sizes
 * alone, and returns the message numbers that apply. The entry function gathers both columns into
 * one pair, checks nullability, and picks one rule function by the table's type; that function
 * then branches on the file's type. The rules report through a small collector that writes into
 * the caller's array and raises the unsupported flag. Some rules add 0 to mean no message, and
 * these are removed at the end.
 */
#include "odbc/bulk/bulkvalidate.h"

#include <cstdio>
#include <cstring>

#include "core/cpconv.h"
#include "odbc/bulk/bulkfiles.h"
#include "odbc/bulk/bulkmsgno.h"
#include "odbc/bulk/loadfile.h"

namespace {

bool isChar(int t) { return t == 1 || t == 12 || t == -1; }
bool isWide(int t) { return t == -8 || t == -9 || t == -10; }
bool isBinary(int t) { return t == -2 || t == -3 || t == -4; }
bool isInteger(int t) { return t == -26 || t == -28 || t == -15 || t == -17 || t == -16 || t == -18 || t == -25 || t == -27; }
bool isFloat(int t) { return t == 7 || t == 8 || t == 129 || t == 130; }
bool isDateTime(int t) { return t == 9 || t == 10 || t == 11 || t == 131; }
// This group and the next split the integer types in two, since narrow integers and those of 32
// bits or more follow different rules for floating and date columns.
bool isSmallInteger(int t) { return t == -26 || t == -28 || t == -15 || t == -17; }
bool isWideInteger(int t) { return t == -16 || t == -18 || t == -25 || t == -27; }

// Digits an integer file type (or BIT) needs.
int digitsOf(int t)
{
    // The digits of the widest value: 2147483647 has 10, and the largest unsigned 64-bit number
    // has 20.
    switch (t) {
    case -26:
    case -28: return 3;
    case -15:
    case -17: return 5;
    case -16:
    case -18: return 10;
    case -25: return 19;
    case -27: return 20;
    default: return 1;  // BIT
    }
}

// File types an integer or BIT table column takes without a message.
bool integerFits(int table, int file)
{
    if (file == -7)
        return true;
    // A column takes its own type and narrower ones of the same signedness. Signs do not mix, so
    // an UNSIGNED_SMALLINT file (-17) for an INTEGER column (-16) counts as not fitting.
    switch (table) {
    case -26: return file == -26;
    case -28: return file == -28;
    case -15: return file == -26 || file == -15;
    case -17: return file == -28 || file == -17;
    case -16: return file == -26 || file == -15 || file == -16;
    case -18: return file == -28 || file == -17 || file == -18;
    case -25: return file == -26 || file == -15 || file == -16 || file == -25;
    case -27: return file == -28 || file == -17 || file == -18 || file == -27;
    default: return false;  // BIT takes BIT only
    }
}

// Borrows the caller's array of four messages and its flag; it owns neither.
struct Out {
    unsigned short* messages;
    int count = 0;
    int* unsupported;
    void add(unsigned short m)
    {
        // Further messages are dropped once four are stored, but the flag below is still set, so a
        // full array does not hide an unsupported column.
        if (count < 4)
            messages[count++] = m;
        if (m == KO_MSG_BULK_CANNOT_LOAD)
            *unsupported = 1;
    }
};

// DECIMAL file into a floating column: too wide, fits, or loses precision.
void decimalIntoFloat(Out& out, std::uint64_t P, std::int64_t S, std::uint64_t widest, std::uint64_t exact)
{
    // The digits before the decimal point. For a REAL column (limits 37 and 7) DECIMAL (10,2) has
    // a span of 8, which fits, but 10 digits exceed 7 and precision may be lost; DECIMAL (40,2)
    // has a span of 38 and may not fit.
    const std::uint64_t span = P - static_cast<std::uint64_t>(S);
    if (span > widest)
        out.add(KO_MSG_BULK_MAY_NOT_FIT);
    else if (P > exact)
        out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
}

} // namespace

// Compares keywords, not codes: 9 and 91 match as "DATE", and -16 and -18 match because the sign
// is left out. Any two unknown types match as well.
bool dataTypeNamesMatch(int a, int b) { return std::strcmp(getTypeName(a, 0), getTypeName(b, 0)) == 0; }

// Gives texts such as "VARCHAR (20)", "DECIMAL (10,2)" and "DATETIME (3)"; types with neither
// length nor scale, and the long ones, get the bare name. A text longer than size is cut.
void bulkTypeText(int type, std::uint64_t length, std::int64_t scale, int showSign, char* out, KoSize size)
{
    const char* name = getTypeName(type, showSign);
    switch (type) {
    case 1:
    case 12:
    case -8:
    case -9:
    case -2:
    case -3:
        std::snprintf(out, size, "%s (%llu)", name, static_cast<unsigned long long>(length));
        break;
    case 2:
    case 3:
        std::snprintf(out, size, "%s (%llu,%lld)", name, static_cast<unsigned long long>(length),
                      static_cast<long long>(scale));
        break;
    case 11:
    case 93:
    case 131:
        std::snprintf(out, size, "%s (%lld)", name, static_cast<long long>(scale));
        break;
    default:
        std::snprintf(out, size, "%s", name);
    }
}

namespace {

// The two columns' types and sizes as the rules read them.
struct ColumnPair {
    int T;            // the table column's type
    int F;            // the file column's type
    std::uint64_t L;  // table length
    std::int64_t p;   // table precision
    std::int64_t s;   // table scale
    // Filled from the file column's length, which the DECIMAL rules read as precision. It is
    // unsigned while the scale is signed, so each subtraction casts one side.
    std::uint64_t P;  // file length (precision)
    std::int64_t S;   // file scale
};

// A file value may not fit a table column that is not a long type.
void lengthRule(Out& out, const ColumnPair& c, bool longTable)
{
    if (longTable)
        return;
    // A long file type is reported whatever its length, as it has no bound to compare. Otherwise
    // the declared lengths decide: a table length of 20 is less than a file length of 50, so the
    // value may be truncated.
    if (c.F == -1 || c.F == -10 || c.L < c.P)
        out.add(KO_MSG_BULK_MAY_TRUNCATE);
}

// The character-like tables refuse these file groups with 6155.
bool convertible(int F) { return isInteger(F) || F == -7 || isFloat(F) || isDateTime(F) || isBinary(F); }

void intoChar(Out& out, const ColumnPair& c, const BulkTableColumn& table, const BulkLoadColumn& file)
{
    if (isChar(c.F) || isWide(c.F)) {
        // A wide file column has no page equal to the table's, so only a Unicode table page spares
        // it the message. The length is checked separately: VARCHAR (20) into VARCHAR (10) on
        // another, non-Unicode page gives both messages.
        const bool samePage = isChar(c.F) && file.sourceCodePage == table.codePage;
        if (!samePage && table.codePage != KO_PAGE_UTF8 && table.codePage != KO_PAGE_UTF16BE &&
            table.codePage != KO_PAGE_UTF16LE)
            out.add(KO_MSG_BULK_MAY_LOSE_CHARACTERS);
        lengthRule(out, c, c.T == -1);
    } else if (convertible(c.F)) {
        out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
    } else {
        out.add(KO_MSG_BULK_CANNOT_LOAD);
    }
}

void intoWide(Out& out, const ColumnPair& c)
{
    // Unlike the 8-bit columns no code pages are compared, so character files can raise only the
    // length message, and a -10 column raises none.
    if (isChar(c.F) || isWide(c.F))
        lengthRule(out, c, c.T == -10);
    else if (convertible(c.F))
        out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
    else
        out.add(KO_MSG_BULK_CANNOT_LOAD);
}

void intoBinary(Out& out, const ColumnPair& c)
{
    if (isBinary(c.F)) {
        // A -4 column takes any binary length. For the others a long file type is reported at
        // once, and VARBINARY (8) into BINARY (4) because 4 is less than 8.
        if (c.T != -4 && (c.F == -4 || c.L < c.P))
            out.add(KO_MSG_BULK_MAY_TRUNCATE);
    } else if (isChar(c.F) || isWide(c.F)) {
        out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
    } else {
        out.add(KO_MSG_BULK_CANNOT_LOAD);
    }
}

void intoDecimal(Out& out, const ColumnPair& c)
{
    const int F = c.F;
    if (F == 3) {
        // Digits before the point are compared first, and only one message results. A (10,2)
        // column and a (12,4) file both have 8, so just the scale counts: 4 exceeds 2 and
        // precision may be lost.
        if (c.p - c.s < static_cast<std::int64_t>(c.P) - c.S)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        else if (c.S > c.s)
            out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
    } else if (F == 7) {
        out.add(c.p - c.s > 38 ? KO_MSG_BULK_MAY_LOSE_PRECISION : KO_MSG_BULK_MAY_NOT_FIT);
    } else if (F == 8 || F == 129 || F == 130) {
        out.add(KO_MSG_BULK_MAY_NOT_FIT);
    } else if (isInteger(F) || F == -7) {
        // An INTEGER file needs 10 digits before the point: a (10,2) column offers 8 and is
        // reported, a (12,2) column offers 10 and is not.
        if (c.p - c.s < digitsOf(F))
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
    } else {
        out.add(KO_MSG_BULK_CANNOT_LOAD);
    }
}

// Integer and BIT columns.
void intoInteger(Out& out, const ColumnPair& c)
{
    const int T = c.T;
    const int F = c.F;
    if (F == 3) {
        // The most digits that fit whatever their value: 99 fits a signed TINYINT, 999 does not.
        // It stays 0 for the unsigned types and BIT, so for them no precision counts as fitting.
        std::uint64_t limit = 0;
        switch (T) {
        case -26: limit = 2; break;
        case -15: limit = 4; break;
        case -16: limit = 9; break;
        case -25: limit = 18; break;
        default: break;
        }
        // For a SMALLINT column DECIMAL (4,1) can lose only its fraction, while DECIMAL (5,0) may
        // not fit, since 99999 is above 32767.
        if (limit != 0 && c.P <= limit) {
            if (c.S != 0)
                out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
        } else if (c.S > 0) {
            out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        } else {
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        }
    } else if (isFloat(F)) {
        out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
        out.add(KO_MSG_BULK_MAY_NOT_FIT);
    } else if (isInteger(F) || F == -7) {
        if (!integerFits(T, F))
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
    } else {
        out.add(KO_MSG_BULK_CANNOT_LOAD);
    }
}

// FLOAT and DOUBLE (6, 8) and REAL (7) columns.
void intoFloat(Out& out, const ColumnPair& c)
{
    const int F = c.F;
    // REAL is settled here and returns. An empty branch means that the type loads without a
    // message and must stay, or the type would fall through to the later conditions. Wide integers
    // may lose precision, as a 32-bit float cannot hold 16777217.
    if (c.T == 7) {
        if (F == 3)
            decimalIntoFloat(out, c.P, c.S, 37, 7);
        else if (F == 7 || F == -7 || isSmallInteger(F))
            ;
        else if (F == 8 || F == 129 || F == 130)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        else if (isWideInteger(F))
            out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
        else
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        return;
    }
    // A double holds every 32-bit integer exactly, so -16 and -18 pass here; of the integers only
    // the 64-bit ones may lose precision.
    if (F == 3)
        decimalIntoFloat(out, c.P, c.S, 307, 16);
    else if (F == 7 || F == 8 || F == -7 || isSmallInteger(F) || F == -16 || F == -18)
        ;
    else if (F == 129 || F == 130)
        out.add(KO_MSG_BULK_MAY_NOT_FIT);
    else if (F == -25 || F == -27)
        out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
    else
        out.add(KO_MSG_BULK_CANNOT_LOAD);
}

// DECFLOAT columns (129: 16 digits, 130: 34).
void intoDecfloat(Out& out, const ColumnPair& c)
{
    const int T = c.T;
    const int F = c.F;
    // The limits follow the column's digits. A BIGINT file needs 19 digits, more than the 16 of
    // type 129, so precision may be lost there, while type 130 adds 0, which bulkCompareColumn
    // removes.
    if (F == 3)
        decimalIntoFloat(out, c.P, c.S, T == 129 ? 384 : 6144, T == 129 ? 16 : 34);
    else if (F == 7 || F == 129 || F == -7 || isInteger(F))
        out.add(T == 129 && (F == -25 || F == -27) ? KO_MSG_BULK_MAY_LOSE_PRECISION : 0);
    else if (F == 8)
        out.add(KO_MSG_BULK_MAY_LOSE_DIGITS);
    else if (F == 130)
        out.add(KO_MSG_BULK_MAY_NOT_FIT);  // for a DECFLOAT_34 column the DATE rule of the float types
    else if (isChar(F))
        out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);  // the DATE rules where no other rule is given
    else if (F == 9)
        ;
    else if (F == 11 || F == 131)
        out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
    else
        out.add(KO_MSG_BULK_CANNOT_LOAD);
}

void intoDate(Out& out, const ColumnPair& c)
{
    const int F = c.F;
    if (isChar(F) || isSmallInteger(F) || F == -7)
        out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
    else if (F == 3) {
        // At most 8 digits may stand before the point: DECIMAL (8,0) passes, (9,0) may not fit,
        // and (10,2) has 8 but may lose precision through its scale.
        if (c.P - static_cast<std::uint64_t>(c.S) > 8)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        else if (c.S >= 1)
            out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
    } else if (isFloat(F) || isWideInteger(F))
        out.add(KO_MSG_BULK_MAY_NOT_FIT);
    else if (F == 9)
        ;
    else if (F == 11 || F == 131)
        out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
    else
        out.add(KO_MSG_BULK_CANNOT_LOAD);
}

void intoTime(Out& out, const ColumnPair& c)
{
    const int F = c.F;
    if (isChar(F))
        out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
    else if (F == 3) {
        // Scale equal to precision means no digits before the point: DECIMAL (6,6) passes, DECIMAL
        // (8,6) may not fit.
        if (static_cast<std::uint64_t>(c.S) != c.P)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
    } else if (isFloat(F) || isInteger(F) || F == -7)
        out.add(KO_MSG_BULK_MAY_NOT_FIT);
    else if (F == 10)
        ;
    else if (F == 11 || F == 131)
        out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
    else
        out.add(KO_MSG_BULK_CANNOT_LOAD);
}

// TIMESTAMP columns (11, 93) and those with a time zone (131).
void intoTimestamp(Out& out, const ColumnPair& c)
{
    // The type separates columns with a time zone (131) from those without. Where scales are
    // compared, a column scale of 3 against a file scale of 6 may lose precision, while an equal
    // or larger column scale adds 0.
    const int T = c.T;
    const int F = c.F;
    if (isChar(F) || isSmallInteger(F) || F == -7)
        out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
    else if (F == 3) {
        if (c.P - static_cast<std::uint64_t>(c.S) > 8)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
    } else if (isFloat(F) || isWideInteger(F))
        out.add(KO_MSG_BULK_MAY_NOT_FIT);
    else if (T != 131 && (F == 9 || F == 10))
        ;
    else if (T != 131 && F == 11)
        out.add(c.s >= c.S ? 0 : KO_MSG_BULK_MAY_LOSE_PRECISION);
    else if (T != 131 && F == 131)
        out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
    else if (T == 131 && (F == 9 || F == 10 || F == 11))
        out.add(c.s >= c.S ? 0 : KO_MSG_BULK_MAY_LOSE_PRECISION);
    else if (T == 131 && F == 131)
        ;
    else
        out.add(KO_MSG_BULK_CANNOT_LOAD);
}

} // namespace

// Returns how many entries of messages count; later ones may hold leftovers. The array must have
// room for four, and the flag is cleared on entry, so an earlier result does not carry over.
int bulkCompareColumn(const BulkTableColumn& table, const BulkLoadColumn& file, unsigned short messages[4],
                      int* unsupported)
{
    Out out{messages, 0, unsupported};
    *unsupported = 0;
    const ColumnPair c{table.mappedType, file.dataType, table.length, table.precision,
                       table.scale,      file.length,   file.scale};
    // Any file value but 0 is treated as possibly holding NULLs. This message comes first and does
    // not mark the column unsupported.
    if (table.nullable == 0 && file.nullable != 0)
        out.add(KO_MSG_BULK_NULLS_NOT_ACCEPTED);

    switch (c.T) {
    case 1:
    case 12:
    case -1:
        intoChar(out, c, table, file);
        break;
    case -8:
    case -9:
    case -10:
        intoWide(out, c);
        break;
    case -2:
    case -3:
    case -4:
        intoBinary(out, c);
        break;
    case 2:
    case 3:
        intoDecimal(out, c);
        break;
    case -26:
    case -28:
    case -15:
    case -17:
    case -16:
    case -18:
    case -25:
    case -27:
    case -7:
        intoInteger(out, c);
        break;
    case 6:
    case 7:
    case 8:
        intoFloat(out, c);
        break;
    case 129:
    case 130:
        intoDecfloat(out, c);
        break;
    case 9:
    case 91:
        intoDate(out, c);
        break;
    case 10:
    case 92:
        intoTime(out, c);
        break;
    case 11:
    case 93:
    case 131:
        intoTimestamp(out, c);
        break;
    default:
        out.add(KO_MSG_BULK_CANNOT_LOAD);
    }
    // "0" stands for no message in the conditional forms above.
    int kept = 0;
    // Closes the gaps in place, keeping the order. The write index never passes the read index, so
    // no entry is lost before it is read: 6163 followed by 0 returns 1.
    for (int i = 0; i < out.count; ++i)
        if (messages[i] != 0)
            messages[kept++] = messages[i];
    return kept;
}
