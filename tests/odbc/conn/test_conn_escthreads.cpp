// Statements of one connection expand escapes side by side; with 8-bit
// hooks every expansion converts its text to the application's code page and
// back, and none may use another's converters meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <unicode/ustring.h>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/baseconn.h"
#include "odbc/diag/baseerr.h"

namespace {

std::u16string wide(const std::string& utf8)
{
    // UTF-8 text never needs more UTF-16 units than it has bytes (three bytes give one unit, four
    // give two), so size() units hold the text and the extra one leaves room for ICU's terminator.
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t n = 0;
    UErrorCode st = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(&out[0]), static_cast<int32_t>(out.size()), &n, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &st);
    // A failed conversion gives an empty string rather than a partial one, so it shows up as a
    // mismatch in whatever comparison uses it.
    out.resize(U_SUCCESS(st) ? static_cast<size_t>(n) : 0);
    return out;
}

std::string narrow(const KoWChar* p, KoSize n)
{
    // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair four for its two
    // units, so n * 3 + 1 covers the worst case and a terminator.
    std::string out(n * 3 + 1, '\0');
    int32_t len = 0;
    UErrorCode st = U_ZERO_ERROR;
    u_strToUTF8(&out[0], static_cast<int32_t>(out.size()), &len, reinterpret_cast<const UChar*>(p),
                static_cast<int32_t>(n), &st);
    out.resize(U_SUCCESS(st) ? static_cast<size_t>(len) : 0);
    return out;
}

// A driver whose escape hooks are 8-bit: each escape becomes
// "<kind/function:bytes:argument>", the argument as the hook got it in the
// application's code page and its length in bytes there; a HEX function is
// kept as written.
class EightBitConnection : public BaseConnection {
public:
    EightBitConnection() : BaseConnection(nullptr)
    {
        utf16Hooks = 0;
        noBlankBeforeEscape = 1;
    }
    int setToAllocatedState() override { return 0; }
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    int expandNativeEscape(KoReplaceString& output, KoSize argumentLength, EscapeType kind,
                           EscapeFunctionType function) override
    {
        // The argument is copied out first because drop() below takes those bytes off output,
        // while the rewritten escape still has to quote them.
        const std::string arg(reinterpret_cast<const char*>(output.data), argumentLength);
        // Decided before output is touched, so a kept escape reaches the caller with its argument
        // unchanged.
        if (kind == KO_ESC_FUNCTION && function == hexFunction)
            return KO_ESC_KEEP;
        const std::string text = "<" + std::to_string(kind) + "/" + std::to_string(function) + ":" +
                                 std::to_string(argumentLength) + ":" + arg + ">";
        output.drop(argumentLength);
        return output.concat(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    // The initial -1 stands for no function, so the probe connection rewrites HEX and thereby
    // shows its number; conn gets that number before the threads start.
    EscapeFunctionType hexFunction = static_cast<EscapeFunctionType>(-1);
};

struct PageCase {
    const char* name;
    std::int64_t codePage;
    unsigned long maxCharSize;
    const char* first;   // UTF-8; one character of the page
    const char* second;  // UTF-8; another
    unsigned bytes;      // of each in the page
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class EscapeHookThreads : public ::testing::TestWithParam<PageCase> {};

// UCASE's number in the expander's table of functions.
constexpr int kUcase = 18;

TEST_P(EscapeHookThreads, EveryExpansionConvertsWithItsOwnConverters)
{
    const PageCase& c = GetParam();
    EightBitConnection conn;
    ConnAccess::settings(conn).IANAAppCodePage = c.codePage;
    ConnAccess::settings(conn).appMaxCharSize = c.maxCharSize;
    {
        // Which number the expander gives HEX: learnt from one expansion.
        BaseErrorList list;
        KoErrorKeeper::setErrorList(&list);
        EightBitConnection probe;
        std::u16string source = wide("{fn HEX(1)}");
        BaseInStringW text(reinterpret_cast<const SQLWCHAR*>(source.c_str()), static_cast<std::int64_t>(source.size()));
        ASSERT_EQ(0, probe.expandEscapesW(text, 1, nullptr, nullptr, 0, nullptr));
        const std::string out = narrow(text.data, text.length);
        ASSERT_EQ(0u, out.find("<" + std::to_string(KO_ESC_FUNCTION) + "/"));
        // With a one-digit kind the prefix "<kind/" is three characters long, so stoi starts at
        // the function number and stops by itself at the colon after it.
        conn.hexFunction = static_cast<EscapeFunctionType>(std::stoi(out.substr(3)));
        KoErrorKeeper::giveUpErrorList();
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::string> firstWrong(kThreads);
    auto work = [&](int n) {
        // Each thread registers a list on its own stack and gives it up before returning;
        // otherwise the keeper would be left with a pointer to a list that no longer exists.
        BaseErrorList list;
        KoErrorKeeper::setErrorList(&list);
        const std::string tag = std::to_string(n);
        const std::string text = "SELECT {fn UCASE('" + std::string(c.first) + tag + "')}, {d '2020-01-0" +
                                 std::to_string(n % 9 + 1) + "'}, {fn HEX('" + c.second + "')} FROM t" + tag;
        // The 4 counts the two parentheses and two quotes around the argument. Thread 3 has a
        // one-byte tag, so UCASE gets 1 + 1 + 4 = 6 bytes for Latin1 and 2 + 1 + 4 = 7 for
        // ShiftJis. A length counted in UTF-8 or UTF-16 would not match in both pages.
        const std::string expected = "SELECT <" + std::to_string(KO_ESC_FUNCTION) + "/" + std::to_string(kUcase) +
                                     ":" + std::to_string(c.bytes + tag.size() + 4) + ":('" + c.first + tag +
                                     "')>, <" + std::to_string(KO_ESC_DATE) + "/0:10:2020-01-0" +
                                     std::to_string(n % 9 + 1) + ">, {fn HEX('" + c.second + "')} FROM t" + tag;
        const std::u16string source = wide(text);
        // The threads wait here until all eight have built their strings, so that the expansions
        // really overlap instead of running one after another as threads are created.
        ++ready;
        while (ready.load() < kThreads) {
            std::this_thread::yield();
        }
        for (int round = 0; round < kRounds; ++round) {
            // A fresh string per round, because the expansion leaves its result in the object it
            // was given.
            BaseInStringW in(reinterpret_cast<const SQLWCHAR*>(source.c_str()), static_cast<std::int64_t>(source.size()));
            const int rc = conn.expandEscapesW(in, 1, nullptr, nullptr, 0, nullptr);
            const std::string got = rc == 0 ? narrow(in.data, in.length) : "rc " + std::to_string(rc);
            if (got != expected || list.getCount() != 0) {
                ++wrong;
                // No lock is needed: the vector has its full size before the threads start, thread
                // n writes slot n alone, and the main thread reads the slots after the joins.
                firstWrong[n] = "thread " + tag + " round " + std::to_string(round) + ": " + got + " (records " +
                                std::to_string(list.getCount()) + ")\n  expected " + expected;
                // Leaves the loop instead of returning, so that the error list is still given up
                // below.
                break;
            }
        }
        KoErrorKeeper::giveUpErrorList();
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back(work, n);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
    for (const std::string& s : firstWrong)
        EXPECT_TRUE(s.empty()) << s;
}

INSTANTIATE_TEST_SUITE_P(Pages, EscapeHookThreads,
                         ::testing::Values(PageCase{"Latin1", KO_PAGE_LATIN1, 1, "\xC3\xA9", "\xC3\xBC", 1},
                                           PageCase{"ShiftJis", 17, 2, "\xE6\x97\xA5", "\xE6\x9C\xAC", 2}),
                         [](const ::testing::TestParamInfo<PageCase>& p) { return std::string(p.param.name); });

}  // namespace
