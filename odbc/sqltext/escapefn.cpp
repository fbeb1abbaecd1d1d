/*
 * Maps the name of an ODBC scalar function to its numeric code through a constant table, without
 * allocating or changing shared state. The first letter selects a slice of the table from a second
 * table, and a binary search runs inside that slice. The name table's order, the slice bounds and
 * the comparison must therefore agree.
 */
#include "odbc/sqltext/escapefn.h"

#include "core/koreplace.h"

// The length is in UTF-16 units without the terminator: u"ABS" takes 8 bytes, so 8 / 2 - 1 = 3.
#define KO_FN(code, name) {code, reinterpret_cast<const KoWChar*>(u##name), sizeof(u##name) / 2 - 1}

// clang-format off
const KoEscapeFunction kEscapeFunctions[] = {
    KO_FN(19, "ABS"),
    KO_FN(20, "ACOS"),
    KO_FN(1, "ASCII"),
    KO_FN(21, "ASIN"),
    KO_FN(22, "ATAN"),
    KO_FN(23, "ATAN2"),
    KO_FN(68, "BIT_LENGTH"),
    KO_FN(76, "CAST_TO_NATIVE"),
    KO_FN(24, "CEILING"),
    KO_FN(2, "CHAR"),
    KO_FN(70, "CHARACTER_LENGTH"),
    KO_FN(69, "CHAR_LENGTH"),
    KO_FN(3, "CONCAT"),
    KO_FN(64, "CONVERT"),
    KO_FN(25, "COS"),
    KO_FN(26, "COT"),
    KO_FN(43, "CURDATE"),
    KO_FN(73, "CURRENT_DATE"),
    KO_FN(74, "CURRENT_TIME"),
    KO_FN(75, "CURRENT_TIMESTAMP"),
    KO_FN(44, "CURTIME"),
    KO_FN(62, "DATABASE"),
    KO_FN(45, "DAYNAME"),
    KO_FN(46, "DAYOFMONTH"),
    KO_FN(47, "DAYOFWEEK"),
    KO_FN(48, "DAYOFYEAR"),
    KO_FN(27, "DEGREES"),
    KO_FN(4, "DIFFERENCE"),
    KO_FN(28, "EXP"),
    KO_FN(60, "EXTRACT"),
    KO_FN(29, "FLOOR"),
    KO_FN(49, "HOUR"),
    KO_FN(63, "IFNULL"),
    KO_FN(5, "INSERT"),
    KO_FN(66, "JULIAN_DAY"),
    KO_FN(6, "LCASE"),
    KO_FN(7, "LEFT"),
    KO_FN(9, "LENGTH"),
    KO_FN(10, "LOCATE"),
    KO_FN(67, "LOCATE"),
    KO_FN(30, "LOG"),
    KO_FN(31, "LOG10"),
    KO_FN(8, "LTRIM"),
    KO_FN(50, "MINUTE"),
    KO_FN(32, "MOD"),
    KO_FN(51, "MONTH"),
    KO_FN(52, "MONTHNAME"),
    KO_FN(53, "NOW"),
    KO_FN(71, "OCTET_LENGTH"),
    KO_FN(33, "PI"),
    KO_FN(72, "POSITION"),
    KO_FN(34, "POWER"),
    KO_FN(54, "QUARTER"),
    KO_FN(35, "RADIANS"),
    KO_FN(36, "RAND"),
    KO_FN(11, "REPEAT"),
    KO_FN(12, "REPLACE"),
    KO_FN(13, "RIGHT"),
    KO_FN(37, "ROUND"),
    KO_FN(14, "RTRIM"),
    KO_FN(55, "SECOND"),
    KO_FN(65, "SECONDS_SINCE_MIDNIGHT"),
    KO_FN(38, "SIGN"),
    KO_FN(39, "SIN"),
    KO_FN(15, "SOUNDEX"),
    KO_FN(16, "SPACE"),
    KO_FN(40, "SQRT"),
    KO_FN(17, "SUBSTRING"),
    KO_FN(41, "TAN"),
    KO_FN(56, "TIMESTAMPADD"),
    KO_FN(57, "TIMESTAMPDIFF"),
    KO_FN(42, "TRUNCATE"),
    KO_FN(18, "UCASE"),
    KO_FN(61, "USER"),
    KO_FN(58, "WEEK"),
    KO_FN(59, "YEAR"),
};
// clang-format on

const unsigned kEscapeFunctionCount = sizeof(kEscapeFunctions) / sizeof(kEscapeFunctions[0]);

// Both bounds are inclusive positions in kEscapeFunctions, so adding a name shifts the bounds of
// all later non-empty letters. A second name under B would make B {6, 7} and C {8, 21}.
const KoEscapeFunctionRange kEscapeFunctionRanges[25] = {
    {0, 5},  // A
    {6, 6},  // B
    {7, 20},  // C
    {21, 27},  // D
    {28, 29},  // E
    {30, 30},  // F
    {1, 0},  // G
    {31, 31},  // H
    {32, 33},  // I
    {34, 34},  // J
    {1, 0},  // K
    {35, 42},  // L
    {43, 46},  // M
    {47, 47},  // N
    {48, 48},  // O
    {49, 51},  // P
    {52, 52},  // Q
    {53, 59},  // R
    {60, 67},  // S
    {68, 71},  // T
    {72, 73},  // U
    {1, 0},  // V
    {74, 74},  // W
    {1, 0},  // X
    {75, 75},  // Y
};

// For "log" the slice is L, 35 to 42: the probe at 38 (LOCATE) sorts lower, the next at 40
// matches, and the result is 30.
std::int32_t koEscapeFunctionCode(const KoWChar* name, KoSize length)
{
    if (name == nullptr || length == 0 || length > kEscapeFunctionMaxName)
        return 0;
    KoWChar first = name[0];
    if (first >= 'a' && first <= 'z')
        first = static_cast<KoWChar>(first - 'a' + 'A');
    // Z has no entry in the 25-element range table, so it must be turned away here, before the
    // subtraction forms an index.
    if (first < 'A' || first > 'Y')
        return 0;
    const KoEscapeFunctionRange& r = kEscapeFunctionRanges[first - 'A'];
    if (r.first > r.last)
        return 0;
    KoSubStringW view(name, length);
    // Sorting follows upper-case text: '_' comes after 'A' there, which puts CHARACTER_LENGTH
    // before CHAR_LENGTH.
    KoSubStringUpperW upper(&view);
    // Signed on purpose of the search: a name below ABS drives hi to -1, which ends the loop,
    // where an unsigned value would wrap.
    int lo = r.first;
    int hi = r.last;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = upper.compareUpper(kEscapeFunctions[mid].name, kEscapeFunctions[mid].length);
        if (c == 0) {
            // The first of equal names (LOCATE stands twice).
            while (mid > r.first && upper.compareUpper(kEscapeFunctions[mid - 1].name, kEscapeFunctions[mid - 1].length) == 0)
                --mid;
            // LOCATE thus gives KO_FN_LOCATE (10), not KO_FN_LOCATE_2 (67), wherever the probe
            // lands.
            return kEscapeFunctions[mid].code;
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 0;
}
