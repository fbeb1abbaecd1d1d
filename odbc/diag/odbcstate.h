// The ODBC error numbers: catalogue number, SQLSTATE (ODBC 3.x) and default
// text.  The catalogue holds the same facts (number n -> SQLSTATE, n + 149 ->
// default text); a test keeps the two in agreement.
#pragma once

// X(number, name, SQLSTATE, default text)
#define KO_ODBC_STATES(X)                                                         \
    X(2, 01000, "01000", "General warning")                                     \
    X(3, 01001, "01001", "Cursor operation conflict")                           \
    X(4, 01004, "01004", "String data, right truncated")                        \
    X(7, 01S00, "01S00", "Invalid connection string attribute")                 \
    X(8, 01S01, "01S01", "Error in row")                                        \
    X(9, 01S02, "01S02", "Option value changed")                                \
    X(10, 01S03, "01S03", "No rows updated or deleted")                         \
    X(11, 01S04, "01S04", "More than one row updated or deleted")               \
    X(12, 01S05, "01S05", "Cancel treated as FreeStmt/Close")                   \
    X(13, 01S06, "01S06", "Attempt to fetch before the result set returned the first rowset") \
    X(14, 01S07, "01S07", "Fractional truncation")                               \
    X(15, 07002, "07002", "COUNT field incorrect")                              \
    X(16, 07005, "07005", "Prepared statement not a cursor-specification")      \
    X(17, 07006, "07006", "Restricted data type attribute violation")            \
    X(19, 07009, "07009", "Invalid descriptor index")                           \
    X(20, 07S01, "07S01", "Invalid use of default parameter")                   \
    X(21, 08001, "08001", "Client unable to establish connection")              \
    X(23, 08003, "08003", "Connection not open")                                \
    X(26, 08007, "08007", "Connection failure during transaction")              \
    X(27, 08S01, "08S01", "Communication link failure")                         \
    X(31, 21S02, "21S02", "Degree of derived table does not match column list") \
    X(32, 22001, "22001", "String data, right truncated")                       \
    X(33, 22002, "22002", "Indicator variable required but not supplied")       \
    X(34, 22003, "22003", "Numeric value out of range")                         \
    X(36, 22007, "22007", "Invalid datetime format")                            \
    X(37, 22008, "22008", "Datetime field overflow")                            \
    X(40, 22015, "22015", "Interval field overflow")                             \
    X(41, 22018, "22018", "Invalid character value for cast specification")     \
    X(44, 24000, "24000", "Invalid cursor state")                               \
    X(45, 25000, "25000", "Invalid transaction state")                          \
    X(47, 34000, "34000", "Invalid cursor name")                                \
    X(50, 40001, "40001", "Serialization failure")                              \
    X(51, 42000, "42000", "Syntax error or access violation")                   \
    X(60, HY000, "HY000", "General error")                                      \
    X(61, HY001, "HY001", "Memory allocation error")                            \
    X(62, HY003, "HY003", "Invalid application buffer type")                    \
    X(63, HY004, "HY004", "Invalid SQL data type")                              \
    X(64, HY007, "HY007", "Associated statement is not prepared")               \
    X(65, HY008, "HY008", "Operation canceled")                                 \
    X(66, HY009, "HY009", "Invalid use of null pointer")                        \
    X(67, HY010, "HY010", "Function sequence error")                            \
    X(68, HY011, "HY011", "Attribute cannot be set now")                        \
    X(72, HY015, "HY015", "No cursor name available")                           \
    X(73, HY016, "HY016", "Cannot modify an implementation row descriptor")     \
    X(74, HY017, "HY017", "Invalid use of an automatically allocated descriptor handle") \
    X(77, HY020, "HY020", "Attempt to concatenate a null value")                \
    X(78, HY021, "HY021", "Inconsistent descriptor information")                \
    X(80, HY024, "HY024", "Invalid attribute value")                            \
    X(82, HY090, "HY090", "Invalid string or buffer length")                    \
    X(83, HY091, "HY091", "Invalid descriptor field identifier")                \
    X(84, HY092, "HY092", "Invalid attribute/option identifier")                \
    X(86, HY096, "HY096", "Information type out of range")                      \
    X(94, HY104, "HY104", "Invalid precision or scale value")                   \
    X(95, HY105, "HY105", "Invalid parameter type")                             \
    X(96, HY106, "HY106", "Fetch type out of range")                            \
    X(97, HY107, "HY107", "Row value out of range")                             \
    X(99, HY109, "HY109", "Invalid cursor position")                            \
    X(101, HY111, "HY111", "Invalid bookmark value")                            \
    X(102, HYC00, "HYC00", "Optional feature not implemented")                  \
    X(103, HYT00, "HYT00", "Timeout expired")                                   \
    X(105, IM001, "IM001", "Driver does not support this function")             \
    X(109, IM006, "IM006", "Driver's SQLSetConnectAttr failed")                 \
    X(112, IM009, "IM009", "Unable to load translation DLL")                    \
    X(120, 40003, "40003", "Statement completion unknown")

// One constant for each row of the list, its name pasted behind ODBC_: the row of 08003 gives
// ODBC_08003 = 23, the value handed to addOdbcError. That is why a row carries its state twice,
// bare for the paste and quoted for the table. A name used twice does not compile, but a number
// used twice does, and findOdbcState would then reach just the first of the two rows.
enum OdbcErrorNumber : unsigned short {
// Takes the number and the name and drops the other two columns, which KO_STATE_ROW uses. Both
// macros expand the same list, so a new row reaches the constants and the table together. It has
// to be put in at its place by number, not by state: 40003 stands last because its number is 120.
#define KO_STATE_ENUM(n, name, state, text) ODBC_##name = n,
    // Expands to ODBC_01000 = 2, ODBC_01001 = 3 and so on; the comma after the last one is allowed
    // in an enum.
    KO_ODBC_STATES(KO_STATE_ENUM)
#undef KO_STATE_ENUM
};

// The order of the members matters: KO_STATE_ROW fills them by position with number, state and
// text. The two pointers refer to string literals, so a row owns nothing and may be copied or kept
// without care for its lifetime.
struct OdbcStateInfo {
    // The search key of findOdbcState. The numbers have gaps (4 is followed by 7), so a number is
    // not an index into the table. The default text in the catalogue is found from it: 60, the
    // general error, has its text at 209.
    unsigned short number;
    // Five characters and a terminator, in the ODBC 3.x form. An application that asked for ODBC 2
    // behaviour gets its older state when the record is read, through
    // translate3SQLStateTo2SQLState, and not from this table.
    const char* sqlState;
    // Does not identify a row: 01004 and 22001 share the text "String data, right truncated".
    const char* defaultText;
};

// Default texts live at number + 149 in the catalogue.
enum : unsigned short { KO_ODBC_TEXT_OFFSET = 149, KO_ODBC_NUMBER_LIMIT = 150 };

// Every row of the table, in number order.
const OdbcStateInfo* odbcStateTable(unsigned* count);
// The row of an ODBC error number, or null.
const OdbcStateInfo* findOdbcState(unsigned short number);
