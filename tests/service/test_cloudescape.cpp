// Escape clauses in the service's native form: each kind through the real
// expander, the CONVERT rewrite and its failures, and, where the stand-in is
// built, the rewritten text run on SQLite against the plain SQL it stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/sqltext/sqlmsgno.h"
#include "service/cloudescape.h"
#include "service_env.h"
#include "test_case_name.h"
#include "wire_support.h"

#if KO_TEST_WITH_STANDIN
#include <sqlite3.h>

#include "service.h"
#endif

using namespace wiretest;

namespace {

// Encodes each 16-bit unit on its own as one to three bytes, for example 0x65E5 as E6 97 A5.
// Surrogate pairs are not joined, so test texts must stay below U+10000.
std::string utf8(const KoWChar* p, KoSize n)
{
    std::string out;
    for (KoSize i = 0; i < n; ++i) {
        const unsigned u = p[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The reverse of utf8, with the same limit of three bytes per character. It expects well-formed
// input: the first byte alone decides how many following bytes are taken.
std::u16string utf16(const std::string& s)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        // Converted to unsigned first, because where char is signed a byte such as 0xC3 would be
        // negative and pass the test for ASCII.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            ++i;
        } else if (c < 0xE0) {
            out += static_cast<char16_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else {
            out += static_cast<char16_t>(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        }
    }
    return out;
}

class NativeEscapes : public WireTest {
protected:
    // 0 and the rewritten text, or 1 with the error posted.
    int expand(const std::string& sql, std::string* out)
    {
        CloudEscapeConnection conn;
        conn.noBlankBeforeEscape = 1;
        std::u16string source = utf16(sql);
        // Both input and output: the expander replaces the content of this object, and the result
        // is read from it afterwards. The length is given in 16-bit units, not bytes.
        BaseInStringW text(reinterpret_cast<const SQLWCHAR*>(source.c_str()), static_cast<std::int64_t>(source.size()));
        std::uint32_t dropped = 0;
        const int rc = conn.expandEscapesW(text, 0, nullptr, &dropped, 0, nullptr);
        // On failure *out keeps its old content, so callers must check the return value before
        // using it.
        if (rc == 0)
            *out = utf8(text.data, text.length);
        return rc;
    }
};

struct EscapeCase {
    // Becomes part of the test's name through namePart, so it must be unique within its table;
    // GoogleTest refuses duplicate names.
    const char* name;
    const char* odbc;    // what the application writes
    const char* native;  // what the service is sent
};

// A known function gets its keyword and name in upper case while its arguments stay as written; an
// unknown one is left wholly alone. CONVERT loses the blank after its comma and the type's SQL_
// prefix in whatever case, but the rest keeps its case: sql_integer becomes integer. A type that
// is only SQL_ stays. Commas inside quotes or nested parentheses do not separate the type. For
// NATIVE each outer parenthesis turns into a blank, so "UNION {NATIVE (SELECT 2)} ORDER" ends up
// with two blanks on either side.
const EscapeCase kEscapes[] = {
    {"ucase", "SELECT {fn UCASE('a')}", "SELECT {FN UCASE('a')}"},
    {"lower_case_keyword_and_name", "SELECT {fn lcase('A')}", "SELECT {FN LCASE('A')}"},
    {"left", "SELECT {fn LEFT('abc', 2)}", "SELECT {FN LEFT('abc', 2)}"},
    {"no_arguments", "SELECT {fn CURDATE()}", "SELECT {FN CURDATE()}"},
    {"locate_two_arguments", "SELECT {fn LOCATE('b', 'abc')}", "SELECT {FN LOCATE('b', 'abc')}"},
    {"locate_three_arguments", "SELECT {fn LOCATE('b', 'abcb', 3)}", "SELECT {FN LOCATE('b', 'abcb', 3)}"},
    {"nested", "SELECT {fn UCASE({fn LEFT('xyz', 1)})}", "SELECT {FN UCASE({FN LEFT('xyz', 1)})}"},
    {"non_latin_content", "SELECT {fn UCASE('\xc3\xa9t\xc3\xa9 \xe6\x97\xa5')}",
     "SELECT {FN UCASE('\xc3\xa9t\xc3\xa9 \xe6\x97\xa5')}"},
    {"date", "SELECT {d '2024-02-29'}", "SELECT {d '2024-02-29'}"},
    {"time", "SELECT {t '23:59:58'}", "SELECT {t '23:59:58'}"},
    {"timestamp", "SELECT {ts '2024-02-29 23:59:58.25'}", "SELECT {ts '2024-02-29 23:59:58.25'}"},
    {"outer_join", "SELECT 1 FROM {oj a LEFT OUTER JOIN b ON a.k = b.k}",
     "SELECT 1 FROM {OJ a LEFT OUTER JOIN b ON a.k = b.k}"},
    {"like_escape", "SELECT 1 WHERE 'a_b' LIKE 'a\\_b' {escape '\\'}",
     "SELECT 1 WHERE 'a_b' LIKE 'a\\_b' {ESCAPE '\\'}"},
    {"call", "{call p(?, ?)}", "{CALL p(?, ?)}"},
    {"convert_drops_sql_prefix", "SELECT {fn CONVERT(c1, SQL_VARCHAR)}", "SELECT {FN CONVERT(c1,VARCHAR)}"},
    {"convert_prefix_any_case", "SELECT {fn CONVERT('7', sql_integer)}", "SELECT {FN CONVERT('7',integer)}"},
    {"convert_plain_type", "SELECT {fn CONVERT(1.5, DOUBLE)}", "SELECT {FN CONVERT(1.5,DOUBLE)}"},
    {"convert_type_just_sql_", "SELECT {fn CONVERT(x, SQL_)}", "SELECT {FN CONVERT(x,SQL_)}"},
    {"convert_nested_argument", "SELECT {fn CONVERT(f(a, b), SQL_CHAR)}", "SELECT {FN CONVERT(f(a, b),CHAR)}"},
    {"convert_quoted_comma", "SELECT {fn CONVERT('a,b', SQL_VARCHAR)}", "SELECT {FN CONVERT('a,b',VARCHAR)}"},
    {"unknown_function_left_as_written", "SELECT {fn FROBNICATE(1)}", "SELECT {fn FROBNICATE(1)}"},
    {"native_text_between_blanks", "SELECT 1 UNION {NATIVE (SELECT 2)} ORDER BY 1",
     "SELECT 1 UNION  SELECT 2  ORDER BY 1"},
    {"native_lower_case_keyword", "{native (DELETE FROM t)}", " DELETE FROM t "},
    {"native_quoted_parenthesis", "{NATIVE (SELECT ')' FROM t)}", " SELECT ')' FROM t "},
};

class EscapeTable : public NativeEscapes, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTable, WrittenInNativeForm)
{
    const EscapeCase& c = GetParam();
    std::string out;
    ASSERT_EQ(0, expand(c.odbc, &out)) << lastText();
    EXPECT_EQ(c.native, out);
    // A successful expansion must leave no record at all, not even a warning.
    EXPECT_EQ(nullptr, last());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EscapeTable, ::testing::ValuesIn(kEscapes),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

struct RefusedCase {
    const char* name;
    const char* odbc;
    // The error number of the posted record: 51 for clauses that cannot be expanded, 60 for a
    // CONVERT type that is too long.
    unsigned short state;
    unsigned short message;
};

// The type's length is measured with its SQL_ prefix: 4 + 26 letters + 2 digits make the 32 units
// that are refused, although only 28 would be sent. For NATIVE a nested pair of parentheses is
// refused even when balanced, while a parenthesis inside quotes is accepted in the table above.
const RefusedCase kRefused[] = {
    {"interval_literal", "SELECT {INTERVAL '1' DAY}", 51, KO_MSG_ESC_FULL_JOIN},
    {"timestamp_with_zone", "SELECT {ts '2024-02-29 10:00:00+01:00'}", 51, KO_MSG_ESC_FULL_JOIN},
    {"convert_without_type", "SELECT {fn CONVERT(c1)}", 51, kMsgCloudConvertNoType},
    {"convert_empty_type", "SELECT {fn CONVERT(c1, )}", 51, kMsgCloudConvertNoType},
    {"convert_extra_after_type", "SELECT {fn CONVERT(c1, SQL_CHAR 5)}", 51, kMsgCloudConvertNoType},
    {"convert_type_32_units", "SELECT {fn CONVERT(c1, SQL_ABCDEFGHIJKLMNOPQRSTUVWXYZ01)}", 60,
     kMsgCloudConvertTypeLong},
    {"convert_type_40_units", "SELECT {fn CONVERT(c1, SQL_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789)}", 60,
     kMsgCloudConvertTypeLong},
    {"native_without_parentheses", "SELECT {NATIVE SELECT 2}", 51, KO_MSG_ESC_UNKNOWN},
    {"native_without_closing_parenthesis", "SELECT {NATIVE (SELECT 2}", 51, KO_MSG_ESC_UNKNOWN},
    {"native_nested_parentheses", "SELECT {NATIVE (SELECT (2))}", 51, KO_MSG_ESC_UNKNOWN},
    {"native_text_after_parenthesis", "SELECT {NATIVE (SELECT 2) x}", 51, KO_MSG_ESC_UNKNOWN},
    {"native_empty", "SELECT {NATIVE}", 51, KO_MSG_ESC_UNKNOWN},
    {"refresh", "{REFRESH t}", 51, KO_MSG_ESC_REFRESH},
};

class RefusedTable : public NativeEscapes, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTable, FailWithTheirDiagnostic)
{
    const RefusedCase& c = GetParam();
    std::string out;
    // The rewritten text is not looked at, since expand leaves it untouched on failure.
    EXPECT_EQ(1, expand(c.odbc, &out));
    EXPECT_TRUE(lastIs(c.state, c.message, false)) << lastText();
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedTable, ::testing::ValuesIn(kRefused),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

// The upper edge of the accepted length: 4 for SQL_, 26 letters and 1 digit are 31 units. One more
// digit gives the refused 32-unit case, so the two tests together fix the limit from both sides.
TEST_F(NativeEscapes, ConvertTypeOf31UnitsIsAccepted)
{
    std::string out;
    ASSERT_EQ(0, expand("SELECT {fn CONVERT(c1, SQL_ABCDEFGHIJKLMNOPQRSTUVWXYZ0)}", &out)) << lastText();
    EXPECT_EQ("SELECT {FN CONVERT(c1,ABCDEFGHIJKLMNOPQRSTUVWXYZ0)}", out);
}

TEST_F(NativeEscapes, RefreshNamesTheClause)
{
    // The text is the catalogue's.
    svctest::ensureInstall();
    std::string out;
    EXPECT_EQ(1, expand("{REFRESH t}", &out));
    // Searches for the sentence instead of comparing the whole text, so whatever surrounds it in
    // the record does not matter.
    EXPECT_NE(std::string::npos, lastText().find("The escape clause {REFRESH} is not supported.")) << lastText();
}

TEST_F(NativeEscapes, EightBitHookIsRefused)
{
    CloudEscapeConnection conn;
    KoReplaceString output;
    // Calls the hook directly with a date clause. The same kind passes through expandEscapesW
    // unchanged, so the refusal comes from this hook and not from the clause.
    EXPECT_EQ(1, conn.expandNativeEscape(output, 0, KO_ESC_DATE, 0));
    EXPECT_TRUE(lastIs(51, KO_MSG_ESC_FULL_JOIN, false));
}

#if KO_TEST_WITH_STANDIN

// The first row of a query on an in-memory SQLite database with the
// stand-in's functions, each value as text ("<NULL>" for NULL).
std::vector<std::string> firstRow(const std::string& sql, std::string* error)
{
    // Stays empty when the query fails or gives no row. Only a failing prepare fills *error, so a
    // caller that needs a row has to test for emptiness as well.
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // Static because its address is handed to the registration, so the string outlives every call
    // of this function. The "user" case expects this name.
    static const std::string user = "alice";
    standin::registerOdbcFunctions(db, &user);
    // Row 2 of a has no partner in b. The outer join case sorts by k descending to bring that row
    // to the front, and its first row is "two" and "<NULL>".
    sqlite3_exec(db,
                 "CREATE TABLE a(k INTEGER, s TEXT); CREATE TABLE b(k INTEGER, v TEXT);"
                 "INSERT INTO a VALUES (1, 'one'), (2, 'two'); INSERT INTO b VALUES (1, 'uno');",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // If the text does not compile, st stays null, which sqlite3_finalize below accepts as a
    // no-op, so both paths share the same clean-up.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
    } else if (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            // The text belongs to SQLite and is gone once the statement is finalized, so it is
            // copied into a string at once.
            const unsigned char* t = sqlite3_column_text(st, i);
            out.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "<NULL>");
        }
    }
    // The statement has to go before the connection: sqlite3_close refuses to close a database
    // that still has open statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

struct SqliteCase {
    const char* name;
    const char* odbc;       // the application's text
    const char* reference;  // plain SQLite SQL for the same result
};

// Only first rows are compared, and as text, so a result's type can matter: 2.5 * 2 gives "5.0"
// and would not match "5". LOCATE starting at 4 in 'abcabc' gives 6, counted from the start of the
// string and not from the starting point. The LIKE case needs both columns: 'a_b' matches and
// 'axb' does not, which shows that the underscore really is escaped.
const SqliteCase kSqlite[] = {
    {"ucase", "SELECT {fn UCASE('a')}", "SELECT 'A'"},
    {"lcase", "SELECT {fn LCASE('AbC')}", "SELECT lower('AbC')"},
    {"left", "SELECT {fn LEFT('abcdef', 2)}", "SELECT substr('abcdef', 1, 2)"},
    {"right", "SELECT {fn RIGHT('abcdef', 2)}", "SELECT substr('abcdef', -2)"},
    {"left_non_latin", "SELECT {fn LEFT('\xc3\xa9t\xc3\xa9', 2)}", "SELECT substr('\xc3\xa9t\xc3\xa9', 1, 2)"},
    {"concat", "SELECT {fn CONCAT('ab', 'cd')}", "SELECT 'ab' || 'cd'"},
    {"length", "SELECT {fn LENGTH('abc')}", "SELECT length('abc')"},
    {"substring", "SELECT {fn SUBSTRING('abcdef', 2, 3)}", "SELECT substr('abcdef', 2, 3)"},
    {"locate", "SELECT {fn LOCATE('c', 'abcabc', 4)}", "SELECT 6"},
    {"abs_and_mod", "SELECT {fn ABS(-3)}, {fn MOD(7, 3)}", "SELECT abs(-3), 7 % 3"},
    {"ceiling", "SELECT {fn CEILING(1.2)}", "SELECT 2"},
    {"ifnull", "SELECT {fn IFNULL(NULL, 'x')}", "SELECT ifnull(NULL, 'x')"},
    {"user", "SELECT {fn USER()}", "SELECT 'alice'"},
    {"year_month_of_date", "SELECT {fn YEAR({d '2024-02-29'})}, {fn MONTH({d '2024-02-29'})}",
     "SELECT 2024, 2"},
    {"hour_of_timestamp", "SELECT {fn HOUR({ts '2024-02-29 23:59:58'})}", "SELECT 23"},
    {"date_literal", "SELECT {d '2024-02-29'}", "SELECT '2024-02-29'"},
    {"time_literal", "SELECT {t '23:59:58'}", "SELECT '23:59:58'"},
    {"timestamp_literal", "SELECT {ts '2024-02-29 23:59:58'}", "SELECT '2024-02-29 23:59:58'"},
    {"outer_join", "SELECT a.s, b.v FROM {oj a LEFT OUTER JOIN b ON a.k = b.k} ORDER BY a.k DESC",
     "SELECT a.s, b.v FROM a LEFT OUTER JOIN b ON a.k = b.k ORDER BY a.k DESC"},
    {"like_escape", "SELECT 'a_b' LIKE 'a\\_b' {escape '\\'}, 'axb' LIKE 'a\\_b' {escape '\\'}", "SELECT 1, 0"},
    {"convert_to_integer", "SELECT {fn CONVERT('42', SQL_INTEGER)} + 1", "SELECT 43"},
    {"convert_to_varchar", "SELECT {fn CONVERT(7, SQL_VARCHAR)} || 'x'", "SELECT '7x'"},
    {"convert_to_double", "SELECT {fn CONVERT('2.5', SQL_DOUBLE)} * 2", "SELECT 5.0"},
};

class AgainstSqlite : public NativeEscapes, public ::testing::WithParamInterface<SqliteCase> {};

TEST_P(AgainstSqlite, NativeTextGivesTheReferenceResult)
{
    const SqliteCase& c = GetParam();
    std::string native;
    // Follows the path of a statement: the driver's expander writes the native form,
    // translateEscapes turns that into SQL that SQLite can parse, and the result is compared with
    // the reference run directly. A failure at any stage stops the test with the text reached so
    // far.
    ASSERT_EQ(0, expand(c.odbc, &native)) << lastText();
    std::string translated;
    std::string error;
    ASSERT_TRUE(standin::translateEscapes(native, &translated, &error)) << native << ": " << error;
    std::string refError;
    const std::vector<std::string> expected = firstRow(c.reference, &refError);
    ASSERT_TRUE(refError.empty()) << refError;
    // Without this check a reference that gave no row would equal a translated query that failed,
    // as both return an empty vector.
    ASSERT_FALSE(expected.empty());
    // Each firstRow call builds its own database, so the reference query cannot affect the
    // translated one.
    EXPECT_EQ(expected, firstRow(translated, &error)) << native << " ran as " << translated << ": " << error;
}

INSTANTIATE_TEST_SUITE_P(Escapes, AgainstSqlite, ::testing::ValuesIn(kSqlite),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

#endif

} // namespace
