// Catalog name patterns: '%', '_' (one UTF-8 character), '\' escapes, ASCII case folding.
#include <gtest/gtest.h>

#include <string>

#include "service.h"
#include "test_case_name.h"

namespace standin {
namespace {

// One row: a pattern, a text and the answer likeMatch must give for them. Characters outside ASCII
// are spelled as hex bytes, so a row fixes the exact UTF-8 sequence being matched.
struct LikeCase {
  const char* pattern;
  const char* text;
  bool match;
};

// A hex escape takes in every hex digit after it, so "\xa5" "c" is split in two literals; joined,
// the c would become part of the escape. Example of backtracking: "%r%s" fits "orders" with the
// first % taking "o" and the second "der", while "%s%s" fails because there is one s.
const LikeCase kLikeCases[] = {
    {"%", "", true},
    {"%", "orders", true},
    {"ORD%", "orders", true},
    {"ord_rs", "orders", true},
    {"ord_rs", "ordrs", false},
    {"%lines", "order_lines", true},
    {"%r%s", "orders", true},
    {"%s%s", "orders", false},
    {"order\\_lines", "order_lines", true},
    {"order\\_lines", "orderXlines", false},
    {"", "", true},
    {"", "x", false},
    {"_", "", false},
    // '_' takes one character whatever its byte length.
    {"caf_", "caf\xc3\xa9", true},                 // é, two bytes
    {"_", "\xe6\x97\xa5", true},                   // 日, three bytes
    {"__", "\xe6\x97\xa5", false},
    {"_", "\xf0\x9f\x98\x80", true},               // emoji, four bytes
    {"a_c", "a\xe6\x97\xa5" "c", true},
    {"a__c", "a\xe6\x97\xa5" "c", false},
    {"%_", "\xc3\xa9\xc3\xa9", true},
    {"%\xc3\xa9_", "x\xc3\xa9\xe6\x97\xa5", true},  // literal é then one more character
    {"%_\xc3\xa9", "\xe6\x97\xa5\xc3\xa9", true},
    {"%_x", "\xe6\x97\xa5" "x", true},
    {"%__x", "\xe6\x97\xa5" "x", false},
};

class LikeMatch : public ::testing::TestWithParam<LikeCase> {};

TEST_P(LikeMatch, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(likeMatch(c.pattern, c.text), c.match) << "'" << c.pattern << "' ~ '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, LikeMatch, ::testing::ValuesIn(kLikeCases),
                         [](const auto& p) {
                           // GoogleTest wants distinct test names without characters such as '%',
                           // so the name is built from the spelled-out strings and the row's
                           // index.
                           return kotest::uniqueName(kLikeCases, p.index, [](const auto& c) {
                             return kotest::caseName(kotest::spelled(c.pattern), "Text", kotest::spelled(c.text));
                           });
                         });

}  // namespace
}  // namespace standin
