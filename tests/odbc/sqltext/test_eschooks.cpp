// The framework's native-escape hooks: a connection that supplies no writer
// gets NATIVE written, REFRESH refused and every other escape refused with a
// general error, in both widths; a driver that supplies only the UTF-16
// writer gets the kinds NATIVE and REFRESH leave over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/odbc/sqltext/sqltext_support.h"

namespace {

// Overrides none of the native-escape hooks.
class BareConnection : public BaseEscapeConnection {
public:
    BareConnection()
    {
        ctx.appCodePage = 106;
        ctx.appMax = 4;
    }
    KoConvertContext* escapeConvertContext() override { return &ctx; }
    TestContext ctx;
};

// Supplies the UTF-16 writer only: "<kind:argument>".
class WriterConnection : public BareConnection {
public:
    int expandNativeEscapeW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                            EscapeFunctionType) override
    {
        kinds.push_back(kind);
        std::u16string text = u16("<" + std::to_string(kind) + ":" + u8(output.data, argumentLength) + ">");
        output.drop(argumentLength);
        return output.concat(reinterpret_cast<const KoWChar*>(text.data()), text.size());
    }
    std::vector<int> kinds;
};

struct HookCase {
    const char* name;
    bool writer;       // WriterConnection, else BareConnection
    int utf16Hooks;
    std::string text;
    int rc;
    std::string expected;  // the text after a successful expansion
    std::vector<int> states;
    std::vector<unsigned short> messages;
    std::vector<int> writerKinds;  // what the writer was given
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class FrameworkEscapeHooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(FrameworkEscapeHooks, DefaultsWhereTheDriverSuppliesNone)
{
    const HookCase& c = GetParam();
    DiagScope diag;
    BareConnection bare;
    WriterConnection writer;
    BaseEscapeConnection& conn = c.writer ? static_cast<BaseEscapeConnection&>(writer) : bare;
    conn.utf16Hooks = c.utf16Hooks;
    std::u16string source = u16(c.text);
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(c.rc, conn.expandEscapesW(text, 1, nullptr, nullptr, 0, nullptr));
    if (c.rc == 0) {
        EXPECT_EQ(c.expected, u8(text.data, text.length));
    }
    EXPECT_EQ(c.states, diag.states());
    EXPECT_EQ(c.messages, diag.messages());
    EXPECT_EQ(c.writerKinds, writer.kinds);
}

const HookCase kHooks[] = {
    // NATIVE: the parentheses become blanks, the text inside stays.
    {"NativeWritten", false, 1, "SELECT {native (a + b)} FROM t", 0, "SELECT   a + b  FROM t", {}, {}, {}},
    {"NativeQuotedParenthesis", false, 1, "{native (x = ')')}", 0, "  x = ')' ", {}, {}, {}},
    {"NativeWithoutParentheses", false, 1, "{native a + b}", 1, "", {51}, {6005}, {}},
    {"NativeParenthesisBeforeItsEnd", false, 1, "{native (a) + (b)}", 1, "", {51}, {6005}, {}},
    {"RefreshRefused", false, 1, "SELECT 1 {refresh}", 1, "", {51}, {6006}, {}},
    // Every other kind needs a writer of the driver's.
    {"FunctionWithoutWriter", false, 1, "SELECT {fn ucase(a)} FROM t", 1, "", {60}, {0}, {}},
    {"DateWithoutWriter", false, 1, "SELECT {d '2024-01-31'}", 1, "", {60}, {0}, {}},
    {"CallWithoutWriter", false, 1, "{call p(?)}", 1, "", {60}, {0}, {}},
    {"EightBitFunctionWithoutWriter", false, 0, "SELECT {fn ucase(a)} FROM t", 1, "", {60}, {0}, {}},
    {"EightBitNativeWithoutWriter", false, 0, "{native (a)}", 1, "", {60}, {0}, {}},
    {"NoEscapeNeedsNoWriter", false, 0, "SELECT '{fn x}' FROM t  ", 0, "SELECT '{fn x}' FROM t", {}, {}, {}},
    // A driver with the UTF-16 writer only: NATIVE and REFRESH stay the framework's.
    {"WriterGetsTheFunction", true, 1, "SELECT {fn ucase(a)}", 0, "SELECT  <4:(a)>", {}, {}, {KO_ESC_FUNCTION}},
    {"WriterGetsDateAndCall", true, 1, "{call p({d '2024-01-31'})}", 0, " <7:p( <1:2024-01-31>)>", {}, {},
     {KO_ESC_CALL, KO_ESC_DATE}},
    {"WriterNotAskedForNative", true, 1, "{native (a)} {fn ucase(b)}", 0, "  a   <4:(b)>", {}, {},
     {KO_ESC_FUNCTION}},
    {"WriterNotAskedForRefresh", true, 1, "{refresh}", 1, "", {51}, {6006}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrameworkEscapeHooks, ::testing::ValuesIn(kHooks),
                         [](const ::testing::TestParamInfo<HookCase>& i) { return std::string(i.param.name); });

} // namespace
