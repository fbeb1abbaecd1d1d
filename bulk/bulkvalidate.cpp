/*
 * Compares a table column with a file column of a bulk load and reports, as message numbers, what
 * may go wrong when values are converted. Control branches first on the table's type, then on the
 * file's type, with small predicates grouping the type codes. Findings pass through Out, which
 * fills the caller's array of four slots and raises the caller's flag for a pair that cannot be
 * loaded. The checks look at declared types, lengths, precisions and scales, not at data, so they
 * warn of what may happen. Two helpers beside them format a type for display and compare types by
 * name.
 */
#include "bulk/bulkvalidate.h"

#include <cstdio>
#include <cstring>

#include "bulk/bulkfiles.h"
#include "bulk/bulkmsgno.h"
#include "bulk/loadfile.h"

namespace {

// -1 is the long member of this group, as -10 and -4 are in the next two; bulkCompareColumn treats
// the long ones separately when it checks for truncation.
bool isChar(int t) { return t == 1 || t == 12 || t == -1; }
bool isWide(int t) { return t == -8 || t == -9 || t == -10; }
bool isBinary(int t) { return t == -2 || t == -3 || t == -4; }
bool isInteger(int t) { return t == -26 || t == -28 || t == -15 || t == -17 || t == -16 || t == -18 || t == -25 || t == -27; }
bool isFloat(int t) { return t == 7 || t == 8 || t == 129 || t == 130; }
bool isDateTime(int t) { return t == 9 || t == 10 || t == 11 || t == 131; }
// Together with isWideInteger this splits isInteger in two without overlap, so a chain that tests
// both has covered every integer code. A code added to isInteger must go into one of the halves
// too.
bool isSmallInteger(int t) { return t == -26 || t == -28 || t == -15 || t == -17; }
bool isWideInteger(int t) { return t == -16 || t == -18 || t == -25 || t == -27; }

// Digits an integer file type (or BIT) needs.
int digitsOf(int t)
{
    // The default also catches codes outside the list, so the caller tests isInteger(F) || F == -7
    // first.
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
    // Two chains widen separately: -26, -15, -16, -25 and -28, -17, -18, -27. A pair that crosses
    // them gives false even when the table type has more digits, for example table -25 with file
    // -28, and the caller then adds KO_MSG_BULK_MAY_NOT_FIT.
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

// Collects the messages of one column pair in the order found. The array and the flag belong to
// the caller and must outlive the object. Zero is accepted as a message and takes a slot until
// bulkCompareColumn squeezes it out.
struct Out {
    unsigned short* messages;
    int count = 0;
    int* unsupported;
    void add(unsigned short m)
    {
        // The paths of bulkCompareColumn add at most three entries, one for nulls and two for the
        // type pair; the bound protects the caller's array if rules are added.
        if (count < 4)
            messages[count++] = m;
        // Raised even when no slot was left, so the flag does not depend on count.
        if (m == KO_MSG_BULK_CANNOT_LOAD)
            *unsupported = 1;
    }
};

// DECIMAL file into a floating column: too wide, fits, or loses precision.
void decimalIntoFloat(Out& out, std::uint64_t P, std::int64_t S, std::uint64_t widest, std::uint64_t exact)
{
    // Digits before the decimal point. The subtraction is modulo 2^64, which also suits a negative
    // scale: P = 5, S = -2 gives 7. With widest 37 and exact 7, DECIMAL(40,2) has span 38 and may
    // not fit, while DECIMAL(10,2) has span 8 but 10 digits in all, so it may lose precision.
    const std::uint64_t span = P - static_cast<std::uint64_t>(S);
    if (span > widest)
        out.add(KO_MSG_BULK_MAY_NOT_FIT);
    else if (P > exact)
        out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
}

} // namespace

// Different codes match when they share a name. Both returned strings must stay valid at the same
// time: one shared buffer behind getTypeName would make every pair equal.
bool dataTypeNamesMatch(int a, int b) { return std::strcmp(getTypeName(a, 0), getTypeName(b, 0)) == 0; }

void bulkTypeText(int type, std::uint64_t length, std::int64_t scale, int showSign, char* out, KoSize size)
{
    const char* name = getTypeName(type, showSign);
    // The long types -1, -10 and -4 have no case here and show the bare name. snprintf cuts text
    // that does not fit and still terminates it, provided size is above 0.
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
        // For these two types length carries the precision, so 10 and 2 give "(10,2)" after the
        // name.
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

// Returns how many messages remain in the array, 0 when the pair raises none; slots past that
// count may hold leftovers.
int bulkCompareColumn(const BulkTableColumn& table, const BulkLoadColumn& file, unsigned short messages[4],
                      int* unsupported)
{
    Out out{messages, 0, unsupported};
    *unsupported = 0;
    const int T = table.mappedType;
    const int F = file.dataType;
    const std::uint64_t L = table.length;
    const std::int64_t p = table.precision;
    const std::int64_t s = table.scale;
    const std::uint64_t P = file.length;
    const std::int64_t S = file.scale;
    // A file column that does not state its nullability (2) counts as one that may hold nulls.
    if (table.nullable == 0 && file.nullable != 0)
        out.add(KO_MSG_BULK_NULLS_NOT_ACCEPTED);

    auto lengthRule = [&](bool longTable) {
        if (longTable)
            return;
        // A long file type is reported whatever its length says. Otherwise the lengths decide: a
        // file length of 20 into a column of 10 is reported, 10 into 10 is not.
        if (F == -1 || F == -10 || L < P)
            out.add(KO_MSG_BULK_MAY_TRUNCATE);
    };
    // The character-like tables refuse these file groups with 6155.
    auto convertible = [&]() { return isInteger(F) || F == -7 || isFloat(F) || isDateTime(F) || isBinary(F); };

    switch (T) {
    case 1:
    case 12:
    case -1:
        if (isChar(F) || isWide(F)) {
            // A wide file column never counts as the same page, so it gets the message unless the
            // table's code page is one of the three exempt ones.
            const bool samePage = isChar(F) && file.sourceCodePage == table.codePage;
            if (!samePage && table.codePage != 106 && table.codePage != 1013 && table.codePage != 1014)
                out.add(KO_MSG_BULK_MAY_LOSE_CHARACTERS);
            lengthRule(T == -1);
        } else if (convertible()) {
            out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
        } else {
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        }
        break;
    case -8:
    case -9:
    case -10:
        if (isChar(F) || isWide(F))
            lengthRule(T == -10);
        else if (convertible())
            out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
        else
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        break;
    case -2:
    case -3:
    case -4:
        if (isBinary(F)) {
            if (T != -4 && (F == -4 || L < P))
                out.add(KO_MSG_BULK_MAY_TRUNCATE);
        } else if (isChar(F) || isWide(F)) {
            out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
        } else {
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        }
        break;
    case 2:
    case 3:
        if (F == 3) {
            // Compares the digits before the point first. A (10,2) column has 8: a (12,2) file
            // column needs 10 and may not fit, while a (10,4) one needs 6 and merely loses
            // decimals, since 4 > 2.
            if (p - s < static_cast<std::int64_t>(P) - S)
                out.add(KO_MSG_BULK_MAY_NOT_FIT);
            else if (S > s)
                out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
        } else if (F == 7) {
            out.add(p - s > 38 ? KO_MSG_BULK_MAY_LOSE_PRECISION : KO_MSG_BULK_MAY_NOT_FIT);
        } else if (F == 8 || F == 129 || F == 130) {
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        } else if (isInteger(F) || F == -7) {
            // A (5,2) column has 3 digits before the point, enough for file type -26 (3) but not
            // for -15 (5).
            if (p - s < digitsOf(F))
                out.add(KO_MSG_BULK_MAY_NOT_FIT);
        } else {
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        }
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
        if (F == 3) {
            // Each limit is one below digitsOf for that type, the digit count at which every value
            // fits. For table -15, (4,1) gives just the fraction message, (5,0) just the range
            // message and (5,1) both. Table types without a limit here keep 0 and get the range
            // message for any DECIMAL.
            std::uint64_t limit = 0;
            switch (T) {
            case -26: limit = 2; break;
            case -15: limit = 4; break;
            case -16: limit = 9; break;
            case -25: limit = 18; break;
            default: break;
            }
            if (limit != 0 && P <= limit) {
                if (S != 0)
                    out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
            } else if (S > 0) {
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
        break;
    case 6:
    case 8:
        // The empty statement further down ends the chain for pairs that need no message; without
        // it they would reach KO_MSG_BULK_CANNOT_LOAD.
        if (F == 3)
            decimalIntoFloat(out, P, S, 307, 16);
        else if (F == 7 || F == 8 || F == -7 || isSmallInteger(F) || F == -16 || F == -18)
            ;
        else if (F == 129 || F == 130)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        else if (F == -25 || F == -27)
            out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
        else
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        break;
    case 7:
        if (F == 3)
            decimalIntoFloat(out, P, S, 37, 7);
        else if (F == 7 || F == -7 || isSmallInteger(F))
            ;
        else if (F == 8 || F == 129 || F == 130)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        else if (isWideInteger(F))
            out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
        else
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        break;
    case 129:
    case 130:
        if (F == 3)
            decimalIntoFloat(out, P, S, T == 129 ? 384 : 6144, T == 129 ? 16 : 34);
        else if (F == 7 || F == 129 || F == -7 || isInteger(F))
            out.add(T == 129 && (F == -25 || F == -27) ? KO_MSG_BULK_MAY_LOSE_PRECISION : 0);
        else if (F == 8)
            out.add(KO_MSG_BULK_MAY_LOSE_DIGITS);
        else if (F == 130)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);  // for a DECFLOAT_34 column the DATE rule: float types KO_MSG_BULK_MAY_NOT_FIT
        else if (isChar(F))
            out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);  // the DATE rules where no other rule is given
        else if (F == 9)
            ;
        else if (F == 11 || F == 131)
            out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
        else
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        break;
    case 9:
    case 91:
        if (isChar(F) || isSmallInteger(F) || F == -7)
            out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
        else if (F == 3) {
            // (8,0) passes without a message, (9,0) may not fit, and (10,2) has 8 digits before
            // the point but loses its decimals.
            if (P - static_cast<std::uint64_t>(S) > 8)
                out.add(KO_MSG_BULK_MAY_NOT_FIT);
            else if (S >= 1)
                out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
        } else if (isFloat(F) || isWideInteger(F))
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        else if (F == 9)
            ;
        else if (F == 11 || F == 131)
            out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
        else
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        break;
    case 10:
    case 92:
        if (isChar(F))
            out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
        else if (F == 3) {
            // Equal scale and precision mean no digits before the point; any other DECIMAL is
            // reported.
            if (static_cast<std::uint64_t>(S) != P)
                out.add(KO_MSG_BULK_MAY_NOT_FIT);
        } else if (isFloat(F) || isInteger(F) || F == -7)
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        else if (F == 10)
            ;
        else if (F == 11 || F == 131)
            out.add(KO_MSG_BULK_MAY_LOSE_FRACTION);
        else
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        break;
    case 11:
    case 93:
    case 131:
        // The order of the tests matters from here on: the branches for T != 131 and T == 131
        // split the date and time file types between them. Where scales are compared, s = 3 with S
        // = 6 is reported and s = 6 with S = 3 is not.
        if (isChar(F) || isSmallInteger(F) || F == -7)
            out.add(KO_MSG_BULK_CONVERSION_MAY_FAIL);
        else if (F == 3) {
            if (P - static_cast<std::uint64_t>(S) > 8)
                out.add(KO_MSG_BULK_MAY_NOT_FIT);
        } else if (isFloat(F) || isWideInteger(F))
            out.add(KO_MSG_BULK_MAY_NOT_FIT);
        else if (T != 131 && (F == 9 || F == 10))
            ;
        else if (T != 131 && F == 11)
            out.add(s >= S ? 0 : KO_MSG_BULK_MAY_LOSE_PRECISION);
        else if (T != 131 && F == 131)
            out.add(KO_MSG_BULK_MAY_LOSE_PRECISION);
        else if (T == 131 && (F == 9 || F == 10 || F == 11))
            out.add(s >= S ? 0 : KO_MSG_BULK_MAY_LOSE_PRECISION);
        else if (T == 131 && F == 131)
            ;
        else
            out.add(KO_MSG_BULK_CANNOT_LOAD);
        break;
    default:
        out.add(KO_MSG_BULK_CANNOT_LOAD);
    }
    // "0" stands for no message in the conditional forms above.
    int kept = 0;
    // Compacts in place and keeps the order; kept never passes i, so no unread entry is
    // overwritten. A non-null column of type 129 with a nullable file column of type 7 collects
    // the nulls message and a 0, and returns 1.
    for (int i = 0; i < out.count; ++i)
        if (messages[i] != 0)
            messages[kept++] = messages[i];
    return kept;
}
