/*
 * Fills numbered placeholders such as %s1 and %d2 in UTF-16 and 8-bit templates and expects the
 * same text from both. Each << takes the next argument number and replaces the placeholders with
 * that number and the argument's kind, s for text and d for numbers. A table feeds one argument
 * list to both classes. Further tests cover the search strings, quoted arguments and failure,
 * after which << changes nothing until initialize is called again.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/koerror.h"
#include "core/koparam.h"
#include "core/ramgbvar.h"
#include "test_error_scope.h"

namespace {

using Arg = std::variant<std::string, long long, unsigned long long>;

std::u16string w(const std::string& s)
{
    std::u16string out;
    for (unsigned char c : s)
        out.push_back(c);
    return out;
}

// Keeps only the low byte of each unit, which is enough because the templates and arguments are
// ASCII.
std::string narrow(const KoStringW& s)
{
    std::string out;
    for (KoSize i = 0; i < s.length; ++i)
        out.push_back(static_cast<char>(s.data[i]));
    return out;
}

} // namespace

struct TemplateCase {
    const char* name;
    const char* text;
    // The alternative an Arg holds decides which << is called, so the LL and ULL suffixes in the
    // table matter.
    std::vector<Arg> args;
    const char* expected;
};

class Templates : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(Templates, FillsUtf16AndEightBitAlike)
{
    const TemplateCase& c = GetParam();
    KoParamStringW wide;
    const std::u16string wt = w(c.text);
    ASSERT_EQ(wide.initialize(reinterpret_cast<const KoWChar*>(wt.c_str())), 0);
    KoParamString bytes;
    ASSERT_EQ(bytes.initialize(reinterpret_cast<const unsigned char*>(c.text)), 0);
    for (const Arg& a : c.args) {
        if (const auto* s = std::get_if<std::string>(&a)) {
            // ws ends with this branch, so << has to use the text at once and must not keep the
            // pointer.
            const std::u16string ws = w(*s);
            wide << reinterpret_cast<const KoWChar*>(ws.c_str());
            bytes << s->c_str();
        } else if (const auto* n = std::get_if<long long>(&a)) {
            wide << *n;
            bytes << *n;
        } else {
            wide << std::get<unsigned long long>(a);
            bytes << std::get<unsigned long long>(a);
        }
    }
    EXPECT_EQ(narrow(wide), c.expected);
    EXPECT_EQ(std::string(bytes.c_str()), c.expected);
    // Arguments are counted even when no placeholder took them.
    EXPECT_EQ(wide.getCounter(), c.args.size());
}

// An argument uses up its number even without a match: 5 is argument 1 but finds no %d1, so %s1
// stays and "b" fills %s2. Inserted text is not searched again, so "<%s1>" survives as an
// argument. Argument 1 must not match the start of %s10 or %d12: that would turn %s10 into "a0"
// and %d12 into "12". The signed minimum is written as a subtraction because its magnitude does
// not fit in a long long.
INSTANTIATE_TEST_SUITE_P(
    Cases, Templates,
    ::testing::Values(
        TemplateCase{"textAndNumber", "%s1 has %d2 rows", {Arg{std::string("T1")}, Arg{5LL}}, "T1 has 5 rows"},
        TemplateCase{"repeated", "%s1 and %s1", {Arg{std::string("x")}}, "x and x"},
        TemplateCase{"negative", "%d1", {Arg{-42LL}}, "-42"},
        TemplateCase{"unsignedMax", "[%d1]", {Arg{18446744073709551615ULL}}, "[18446744073709551615]"},
        TemplateCase{"signedMin", "[%d1]", {Arg{static_cast<long long>(-9223372036854775807LL - 1)}},
                     "[-9223372036854775808]"},
        TemplateCase{"zero", "%d1%d2", {Arg{0LL}, Arg{0ULL}}, "00"},
        TemplateCase{"kindMismatchConsumesNumber", "%s1/%s2", {Arg{5LL}, Arg{std::string("b")}}, "%s1/b"},
        TemplateCase{"argumentHoldingItsOwnPlaceholder", "%s1-%s1", {Arg{std::string("<%s1>")}}, "<%s1>-<%s1>"},
        TemplateCase{"emptyArgument", "<%s1>", {Arg{std::string("")}}, "<>"},
        TemplateCase{"missingPlaceholderKeepsPosition", "%s2", {Arg{std::string("a")}, Arg{std::string("b")}}, "b"},
        TemplateCase{"tenArgumentsBothForms",
                     "%s1%s2%s3%s4%s5%s6%s7%s8%s9|%sx10|%s10|%s1",
                     {Arg{std::string("a")}, Arg{std::string("b")}, Arg{std::string("c")}, Arg{std::string("d")},
                      Arg{std::string("e")}, Arg{std::string("f")}, Arg{std::string("g")}, Arg{std::string("h")},
                      Arg{std::string("i")}, Arg{std::string("J")}},
                     "abcdefghi|J|J|a"},
        TemplateCase{"elevenLeavesTwelve", "%dx11 %d11 %d12", {Arg{1LL}, Arg{2LL}, Arg{3LL}, Arg{4LL}, Arg{5LL},
                     Arg{6LL}, Arg{7LL}, Arg{8LL}, Arg{9LL}, Arg{10LL}, Arg{11LL}}, "11 11 %d12"}),
    [](const ::testing::TestParamInfo<TemplateCase>& p) { return std::string(p.param.name); });

TEST(TemplateParts, MatchStringsAndQuotedParam)
{
    KoParamStringW t;
    KoWChar out[16];
    // Each call moves on to the next number and overwrites out, so the tenth result is left. From
    // there the number is written with an x before it.
    for (int i = 1; i <= 10; ++i)
        t.buildMatchString(out, 's');
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"%sx10");

    KoParamString q;
    q.initialize(reinterpret_cast<const unsigned char*>("name = %s1"));
    // The argument is quoted, and its inner quote doubled, before it goes into the template. The
    // caller passes bare text.
    ASSERT_EQ(q.setQuotedParam(reinterpret_cast<const unsigned char*>("O'Brien"), '\''), 0);
    EXPECT_STREQ(q.c_str(), "name = 'O''Brien'");

    KoParamStringW qw;
    const std::u16string text = u"%s1";
    qw.initialize(reinterpret_cast<const KoWChar*>(text.c_str()));
    const std::u16string arg = u"a\"b";
    ASSERT_EQ(qw.setQuotedParam(reinterpret_cast<const KoWChar*>(arg.c_str()), '"'), 0);
    EXPECT_EQ(narrow(qw), "\"a\"\"b\"");
}

TEST(TemplateParts, FailedFillStopsTheChain)
{
    ErrorListScope scope;
    KoParamStringW t;
    const std::u16string text = u"%s1 %s2";
    ASSERT_EQ(t.initialize(reinterpret_cast<const KoWChar*>(text.c_str())), 0);
    // The argument is longer than its placeholder, so the text must grow and the armed failure
    // hits that allocation.
    ramFailAllocationAfter(1);
    const std::u16string arg = u"a long argument that needs growth";
    t << reinterpret_cast<const KoWChar*>(arg.c_str());
    EXPECT_TRUE(t.hasFailed());
    EXPECT_TRUE(scope.list().isOutOfMemory());
    // The failed state makes this call do nothing, so a half-filled message cannot arise: %s2
    // stays as well as %s1.
    t << reinterpret_cast<const KoWChar*>(u"b");
    EXPECT_EQ(narrow(t), "%s1 %s2");  // text kept as it was
    // Initializing again clears the failed state, so the object can be reused.
    EXPECT_EQ(t.initialize(reinterpret_cast<const KoWChar*>(text.c_str())), 0);
    EXPECT_FALSE(t.hasFailed());
}
