// DATE values over SQLite: CAST(x AS DATE), DATE literals and the date escape
// become SQLite's date function, and the SELECT items that are a whole date
// call are the columns described as DATE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service.h"

namespace standin {
namespace {

// Checks the two halves of DATE support as text, with no database opened. One table feeds
// translateEscapes and compares the rewritten SQL; the other feeds dateColumns and compares the
// flags it gives for the first SELECT list. The halves meet in SQLite's date call: the first
// produces it from casts, literals and escapes, and the second recognises it as a DATE column.
// Each row of a table runs as a test of its own.
struct RewriteCase {
  const char* name;
  const char* sql;
  const char* native;
};

// Rows whose sql and native are equal guard against rewriting too much, such as inside quotes and
// comments or in words that merely contain "date".
const RewriteCase kRewrites[] = {
    {"cast", "SELECT CAST(x AS DATE) FROM t", "SELECT date(x) FROM t"},
    {"cast_lower_case", "select cast( '2024-01-05 10:00' as date )", "select date('2024-01-05 10:00')"},
    {"cast_of_an_expression", "SELECT CAST(substr(s, 1, 10) AS DATE)", "SELECT date(substr(s, 1, 10))"},
    {"cast_in_a_cast", "SELECT CAST(CAST(x AS DATE) AS DATE)", "SELECT date(date(x))"},
    {"other_casts_stay", "SELECT CAST(x AS INTEGER), CAST(y AS DATETIME)",
     "SELECT CAST(x AS INTEGER), CAST(y AS DATETIME)"},
    {"literal", "SELECT DATE '2024-01-05'", "SELECT date('2024-01-05')"},
    {"literal_in_a_where", "SELECT 1 WHERE d >= DATE '2024-01-05'", "SELECT 1 WHERE d >= date('2024-01-05')"},
    {"escape", "SELECT {d '2024-01-05'}", "SELECT date('2024-01-05')"},
    {"quoted_text_stays", "SELECT 'CAST(x AS DATE)', \"DATE '1'\"", "SELECT 'CAST(x AS DATE)', \"DATE '1'\""},
    {"words_containing_date_stay", "SELECT updated '1', date_of", "SELECT updated '1', date_of"},
    {"a_column_named_date_stays", "SELECT date FROM t", "SELECT date FROM t"},
    {"comment_stays", "SELECT 1 -- DATE '2024-01-05'", "SELECT 1 -- DATE '2024-01-05'"},
};

class DateRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(DateRewrite, GivesSqlitesDateFunction) {
  std::string native, error;
  // A refused rewrite stops the test here with its error text, so the comparison below sees only
  // finished output.
  ASSERT_TRUE(translateEscapes(GetParam().sql, &native, &error)) << error;
  EXPECT_EQ(GetParam().native, native);
}

// The name field becomes part of the test name, so it must be unique within its table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DateRewrite, ::testing::ValuesIn(kRewrites),
                         [](const auto& p) { return std::string(p.param.name); });

struct ColumnsCase {
  const char* name;
  const char* sql;
  // One flag per select item, ending before a "*": "date(x), *, date(y)" expects a single true,
  // because the star's column count is unknown and y's position with it.
  std::vector<bool> dates;
};

// Commas inside parentheses do not separate items, so "commas_inside" expects three flags, not
// six. A statement without a SELECT expects an empty list.
const ColumnsCase kColumns[] = {
    {"one", "SELECT date('2024-01-05')", {true}},
    {"with_alias", "SELECT date(x) AS d, x FROM t", {true, false}},
    {"alias_without_as", "SELECT 1, date(x) d FROM t", {false, true}},
    {"distinct", "SELECT DISTINCT date(x) FROM t", {true}},
    {"part_of_an_expression", "SELECT date(x) || 'z', date(x) = y FROM t", {false, false}},
    {"other_function", "SELECT datetime(x), upper(x) FROM t", {false, false}},
    {"commas_inside", "SELECT date(x, '+1 day'), substr(s, 1, 2), date(y) FROM t", {true, false, true}},
    {"star_ends_what_is_known", "SELECT date(x), *, date(y) FROM t", {true}},
    {"after_a_with", "WITH w AS (SELECT 1 AS x) SELECT x, date('2024-01-05') FROM w", {false, true}},
    {"first_query_of_a_union", "SELECT date(x) FROM t UNION SELECT y FROM u", {true}},
    {"where_not_listed", "SELECT x FROM t WHERE date(x) = '2024-01-05'", {false}},
    {"no_select", "INSERT INTO t VALUES (date('now'))", {}},
};

class DateColumns : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(DateColumns, AreTheWholeDateCalls) { EXPECT_EQ(GetParam().dates, dateColumns(GetParam().sql)); }

INSTANTIATE_TEST_SUITE_P(Cases, DateColumns, ::testing::ValuesIn(kColumns),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace standin
