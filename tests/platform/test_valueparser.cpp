// Connection-string parser: a table of strings against the parsed pairs and
// the rebuilt strings, then lookups, used-key marks and changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "platform/kovaluep.h"
#include "test_error_scope.h"

namespace {

// The same bytes encipher the secrets while parsing and decipher them in the checks, so a test
// that reads a protected value back must use this key in both places.
const unsigned char kKey[8] = {'k', 'e', 'y', '-', 'b', 'y', 't', 'e'};

// Each char becomes one 16-bit unit with no decoding, so the text given here has to be plain
// ASCII; a UTF-8 sequence would turn into several unrelated units.
std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Literals live for the whole run; strings only as long as the caller keeps them.
const KoWChar* units(const char16_t* literal)
{
    return reinterpret_cast<const KoWChar*>(literal);
}

// The pointer comes from c_str, so the text ends in a zero unit, but it goes stale once the string
// is changed or destroyed. Keep the string in a named variable for as long as the result is used.
const KoWChar* units(const std::u16string& s)
{
    return reinterpret_cast<const KoWChar*>(s.c_str());
}

// Units from 128 up become '?', so two different texts beyond ASCII can compare equal here. With n
// at 0 the pointer is not read, and the result is empty.
std::string narrow(const KoWChar* p, KoSize n)
{
    std::string out;
    for (KoSize i = 0; i < n; ++i)
        out += p[i] < 128 ? static_cast<char>(p[i]) : '?';
    return out;
}

// A null result turns into a visible text, so a lookup that finds nothing fails its comparison
// instead of crashing the test, and stays distinct from an empty value, which gives "".
std::string narrow(const KoSubStringW* s)
{
    return s == nullptr ? "<null>" : narrow(s->data, s->length);
}

// Catalogue texts with the placeholders the parser fills.
int testCatalogue(unsigned short id, char* buf, unsigned long size)
{
    const char* text = nullptr;
    switch (id) {
    case KO_MSG_PARSE_ERROR: text = "pos %d1"; break;
    case KO_MSG_PARSE_ERROR_CONTEXT: text = "pos %d1 in %s2"; break;
    // The leading blank matters because this text is joined onto the position text: the two
    // together read "pos 5 repeated a". The text for a key and its alias begins with a blank for
    // the same reason.
    case KO_MSG_REPEATED_KEY: text = " repeated %s1"; break;
    case KO_MSG_KEY_AND_ALIAS: text = " both %s1 and %s2"; break;
    case KO_MSG_PROTECTED_IN_CLEAR: text = "%s1 not protected"; break;
    // An id outside the table reports 0 and leaves buf untouched.
    default: return 0;
    }
    // The text goes through "%s" because it holds marks such as %d1 itself, which snprintf would
    // otherwise take as conversions. The size argument cuts off a text that does not fit and keeps
    // the closing zero.
    std::snprintf(buf, size, "%s", text);
    return 1;
}

// Fixture for both parser widths: it installs the fixed texts above, so tests can compare whole
// error messages, and supplies the error list into which the parser posts its failures.
class ValueParserTest : public ::testing::Test {
protected:
    void SetUp() override { koSetCatalogueLookup(testCatalogue); }
    void TearDown() override { koSetCatalogueLookup(nullptr); }

    // Gives "" both when no error is held and when the last one has no text, so it can be streamed
    // into a failure message at any time.
    std::string lastText()
    {
        KoError* e = errors.getLastError();
        if (e == nullptr || e->getErrorTextW() == nullptr)
            return "";
        const KoWChar* t = e->getErrorTextW();
        KoSize n = 0;
        while (t[n] != 0)
            ++n;
        return narrow(t, n);
    }

    // "KEY=value" pairs joined by '|'; a protected value shows as KEY=*clear*.
    static std::string pairs(KoValueParserW& p)
    {
        std::string out;
        for (KoSize i = 0; i < p.getCount(); ++i) {
            if (i)
                out += '|';
            out += narrow(p.getAttributeKey(i)) + "=";
            // Entries are read straight from the list by index and not through a value lookup,
            // because a lookup would mark the key as used and disturb the tests that count unused
            // keys afterwards.
            AttributeObject* a = static_cast<AttributeObject*>(p.attributes.getPtrDataAtIndex(i));
            if (a->protectedValue == nullptr) {
                out += narrow(a->value);
                continue;
            }
            // An entry holds either a clear value or a protected one; a secret whose clear pointer
            // is also set would be a leak.
            EXPECT_EQ(nullptr, a->value);
            KoMemoryBuffer clear;
            EXPECT_EQ(0, clear.init(*a->protectedValue, kKey));
            // The stars set a deciphered secret apart from a clear value with the same text. An
            // empty secret therefore shows as "**", as in PWD=** for the string "PWD=".
            out += "*" + narrow(clear.text(), clear.length()) + "*";
        }
        return out;
    }

    // Must stay declared before errors: members are initialised in declaration order, and errors
    // is bound to the list that scope_ owns.
    ErrorListScope scope_;
    KoErrorList& errors = scope_.list();
};

// As the connection layer sets the parser up.
void connectionSetup(KoValueParserW& p)
{
    // With quoting off, an apostrophe is an ordinary character. In A='x;y' the value ends at the
    // semicolon, y starts a new key, and the second apostrophe at position 6 is refused.
    p.setQuotingChars(0, 0, 0);
    // These characters are accepted inside keys in addition to the usual ones, so Host.Name(1)_x
    // is one key. Both settings have to be made before initialize, since that call does the
    // parsing.
    p.setValidChars(units(u"_.()"));
}

// One row of the connection-string table. A row whose pairs text starts with '!' expects
// initialize to fail, and its two rebuilt columns are then not looked at.
struct ConnCase {
    const char* name;
    std::string text;
    // With 1 a later repeat is dropped and the first value stays; with 0 a repeat makes the parse
    // fail. Repeated DRIVER keys are dropped even with 0.
    unsigned allowRepeated;
    std::string pairs;        // parsed pairs, or "!" + error text
    std::string rebuilt;      // buildString without key, or "!2807"
    std::string rebuiltKeyed; // buildString with the key
};

class ConnTable : public ValueParserTest, public ::testing::WithParamInterface<ConnCase> {};

TEST_P(ConnTable, ParsesAndRebuilds)
{
    const ConnCase& c = GetParam();
    // Holds the units that view points at, so it is declared first and outlives both the view and
    // the parser.
    std::u16string text = u16(c.text);
    KoSubStringW view(units(text), text.size());
    KoValueParserW p(&view, ';', nullptr, c.allowRepeated);
    connectionSetup(p);
    int rc = p.initialize(kKey, nullptr);
    // An empty pairs text is fine here: indexing a std::string at its size gives a zero character,
    // so the rows that expect no pairs take the success path.
    if (c.pairs[0] == '!') {
        ASSERT_EQ(1, rc);
        EXPECT_EQ(c.pairs.substr(1), lastText());
        return;
    }
    ASSERT_EQ(0, rc) << lastText();
    EXPECT_EQ(0u, errors.getCount());
    EXPECT_EQ(c.pairs, pairs(p));

    KoStringW out;
    // The text is only a marker for the row; the number actually compared is the message constant.
    if (c.rebuilt == "!2807") {
        EXPECT_EQ(1, p.buildString(&out, ';'));
        EXPECT_EQ(KO_MSG_PROTECTED_REBUILD, KoErrorKeeper::getLastErrorNumber());
        // Takes the expected error off the list, so that lastText in the messages below does not
        // show it in place of a later one.
        errors.clearLastError();
    } else {
        // Braces come back only where the value needs them: x;y}z is written as {x;y}}z} with its
        // inner closer doubled, while Tessa ODBC loses its braces and x{y stays bare.
        ASSERT_EQ(0, p.buildString(&out, ';'));
        EXPECT_EQ(c.rebuilt, narrow(&out));
    }
    KoStringWEx keyed;
    // With the key the secrets are deciphered into the output, so this string holds them in clear:
    // UID=me;PWD={p;w}}d};Host=h.
    ASSERT_EQ(0, p.buildString(&keyed, kKey, ';'));
    EXPECT_EQ(c.rebuiltKeyed, narrow(&keyed));

    // The keyed rebuild parses back to the same pairs.
    KoValueParserW again(&keyed, ';', nullptr, c.allowRepeated);
    connectionSetup(again);
    ASSERT_EQ(0, again.initialize(kKey, nullptr)) << lastText();
    // Proves that the braces written were enough. The unterminated value {abc;B=1 is rebuilt as
    // {{abc;B=1}, which must parse to the same single pair and not to two.
    EXPECT_EQ(c.pairs, pairs(again));
}

// Error positions count units from 0. In "A=1;a=2" the repeat is reported at 5, the equals sign
// after the second key; in "A={abc}x;B=1" the stray x is at 7; a lone "A" fails at 1, the end of
// the text. Of DSN and DRIVER the one that comes first is kept and the other is dropped.
const ConnCase kConn[] = {
    {"Simple", "A=1;B=2", 0, "A=1|B=2", "A=1;B=2", "A=1;B=2"},
    {"Empty", "", 0, "", "", ""},
    {"OnlyDelimiters", ";;;", 0, "", "", ""},
    {"RunsOfDelimiters", ";;A=1;;;B=2;", 0, "A=1|B=2", "A=1;B=2", "A=1;B=2"},
    {"TrailingDelimiter", "A=1;", 0, "A=1", "A=1", "A=1"},
    {"BlanksAroundKeyAndValue", "  Key  =  some value  ; B =2", 0, "Key=some value|B=2", "Key=some value;B=2",
     "Key=some value;B=2"},
    {"TwoWordKey", "My   Key=v", 0, "My   Key=v", "My   Key=v", "My   Key=v"},
    {"EmptyValues", "A=;B= ;C={}", 0, "A=|B=|C=", "A=;B=;C=", "A=;B=;C="},
    {"BracesWithDelimiterAndDoubledCloser", "A={x;y}}z};B=2", 0, "A=x;y}z|B=2", "A={x;y}}z};B=2",
     "A={x;y}}z};B=2"},
    {"BracesAroundPlainValue", "Driver={Tessa ODBC}", 0, "Driver=Tessa ODBC", "Driver=Tessa ODBC",
     "Driver=Tessa ODBC"},
    {"BracesThenBlanks", "A={v} ;B=1", 0, "A=v|B=1", "A=v;B=1", "A=v;B=1"},
    {"UnterminatedBraceKeptAsItStands", "A={abc;B=1", 0, "A={abc;B=1", "A={{abc;B=1}", "A={{abc;B=1}"},
    {"BraceInsideValue", "A=x{y", 0, "A=x{y", "A=x{y", "A=x{y"},
    {"DsnBeforeDriver", "DSN=d;DRIVER=v;X=1", 0, "DSN=d|X=1", "DSN=d;X=1", "DSN=d;X=1"},
    {"DriverBeforeDsn", "DRIVER=v;DSN=d;X=1", 0, "DRIVER=v|X=1", "DRIVER=v;X=1", "DRIVER=v;X=1"},
    {"DsnWithoutDriver", "dsn=d;Y=2", 0, "dsn=d|Y=2", "dsn=d;Y=2", "dsn=d;Y=2"},
    {"DriverWithoutDsn", "Driver={D 1};Y=2", 0, "Driver=D 1|Y=2", "Driver=D 1;Y=2", "Driver=D 1;Y=2"},
    {"DriverTwiceNeverFails", "DRIVER=a;driver=b", 0, "DRIVER=a", "DRIVER=a", "DRIVER=a"},
    {"RepeatedKeyAllowedKeepsFirst", "A=1;a=2;B=3", 1, "A=1|B=3", "A=1;B=3", "A=1;B=3"},
    {"RepeatedKeyRefused", "A=1;a=2", 0, "!pos 5 repeated a", "", ""},
    {"OdbcKeyIgnored", "ODBC;A=1", 0, "A=1", "A=1", "A=1"},
    {"OdbcKeyWithValueFails", "A=1;ODBC=2", 0, "!pos 8", "", ""},
    {"DoubleEqualsStartsValue", "A==x;B=1", 0, "A==x|B=1", "A==x;B=1", "A==x;B=1"},
    {"ArrowStartsValue", "A=>y", 0, "A=>y", "A=>y", "A=>y"},
    {"KeyWithValidChars", "Host.Name(1)_x=h", 0, "Host.Name(1)_x=h", "Host.Name(1)_x=h", "Host.Name(1)_x=h"},
    {"KeyStartingWithDigit", "1A=x", 0, "!pos 0", "", ""},
    {"KeyWithoutValue", "A", 0, "!pos 1", "", ""},
    {"ValueWithoutKey", "=x", 0, "!pos 0", "", ""},
    {"TextAfterBracedValue", "A={abc}x;B=1", 0, "!pos 7", "", ""},
    {"QuoteIsNoQuoteHere", "A='x;y'", 0, "!pos 6", "", ""},
    {"ProtectedValues", "UID=me;PWD={p;w}}d};Host=h", 0, "UID=*me*|PWD=*p;w}d*|Host=h", "!2807",
     "UID=me;PWD={p;w}}d};Host=h"},
    {"EveryFixedProtectedKey",
     "pwd=1;Password=2;uid=3;LogonID=4;CWPWD=5;CredentialsWalletPassword=6;EAT=7;EntraAccessToken=8;User=9", 0,
     "pwd=*1*|Password=*2*|uid=*3*|LogonID=*4*|CWPWD=*5*|CredentialsWalletPassword=*6*|EAT=*7*|"
     "EntraAccessToken=*8*|User=*9*",
     "!2807", "pwd=1;Password=2;uid=3;LogonID=4;CWPWD=5;CredentialsWalletPassword=6;EAT=7;EntraAccessToken=8;User=9"},
    {"ProtectedEmpty", "PWD=", 0, "PWD=**", "!2807", "PWD="},
};

// The row names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Strings, ConnTable, ::testing::ValuesIn(kConn),
                         [](const ::testing::TestParamInfo<ConnCase>& i) { return std::string(i.param.name); });

TEST_F(ValueParserTest, VeryLongValuesSurvive)
{
    // Both this length and the 70000 of the secret are beyond 65535, so a length squeezed into 16
    // bits anywhere would show. The delimiter and the closer inside the value force braces and a
    // doubled closer.
    std::u16string value(100000, u'v');
    value[500] = u';';
    value[600] = u'}';
    // The closer at index 600 is written twice, so the braced text is one unit longer than the
    // value; the parser has to fold the pair back and arrive at exactly 100000 units.
    std::u16string text = u"Long={" + value.substr(0, 600) + u"}}" + value.substr(601) + u"};PWD=" +
                          std::u16string(70000, u's');
    KoSubStringW view(units(text), text.size());
    KoValueParserW p(&view, ';', nullptr, 0);
    ASSERT_EQ(0, p.initialize(kKey, nullptr));
    KoSubStringW* got = p.getAttributeValue(units(u"long"));
    ASSERT_NE(nullptr, got);
    ASSERT_EQ(value.size(), got->length);
    // memcmp counts bytes, hence two for each unit.
    EXPECT_EQ(0, std::memcmp(value.data(), got->data, value.size() * 2));

    KoStringWEx keyed;
    ASSERT_EQ(0, p.buildString(&keyed, kKey, ';'));
    KoValueParserW again(&keyed, ';', nullptr, 0);
    ASSERT_EQ(0, again.initialize(kKey, nullptr));
    got = again.getAttributeValue(units(u"Long"));
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(value.size(), got->length);
    int isProtected = 0;
    KoMemoryBuffer secret;
    KoSubStringW pwd(units(u"PWD"), 3);
    // This lookup fills the buffer with the value still enciphered; only the init call below,
    // given the key, yields the clear text.
    ASSERT_EQ(0, again.getAttributeValue(&pwd, &isProtected, secret));
    EXPECT_EQ(1, isProtected);
    KoMemoryBuffer clear;
    ASSERT_EQ(0, clear.init(secret, kKey));
    EXPECT_EQ(70000u, clear.length());
}

TEST_F(ValueParserTest, ManyKeysKeepFirstMatchAndCaseRules)
{
    // Enough keys for the lookups to go through the index.
    std::u16string text;
    for (int i = 0; i < 3000; ++i) {
        std::string pair = "Key" + std::to_string(i) + "=v" + std::to_string(i) + ";";
        text += u16(pair);
    }
    // The extra key differs from Key1234 in case alone, so it has to count as a repeat of an entry
    // deep inside the list.
    std::u16string repeated = text + u"kEY1234=again";
    KoSubStringW view(units(repeated), repeated.size());
    KoValueParserW refuse(&view, ';', nullptr, 0);
    EXPECT_EQ(1, refuse.initialize(kKey, nullptr));
    EXPECT_EQ(KO_MSG_PARSE_ERROR, KoErrorKeeper::getLastErrorNumber());
    errors.clearLastError();

    KoValueParserW keep(&view, ';', nullptr, 1);
    ASSERT_EQ(0, keep.initialize(kKey, nullptr));
    EXPECT_EQ(3000u, keep.getCount());
    // The value is v1234 and not "again": with repeats allowed the first one wins.
    EXPECT_EQ("v1234", narrow(keep.getAttributeValue(units(u"KEY1234"))));
    EXPECT_EQ("v2999", narrow(keep.getAttributeValue(units(u"key2999"))));
    EXPECT_EQ(nullptr, keep.getAttributeValue(units(u"Key3000")));
    // Two of the three lookups found an entry and marked it; the miss marks nothing, so 3000 - 2 =
    // 2998 remain.
    EXPECT_EQ(2998u, keep.getUnusedCount());

    // Removal moves later entries down; lookups still find them.
    keep.removeAttribute(units(u"key0"));
    // This overload takes a length and answers with the entry's index. Key1234 stood at 1234 and
    // moved down by one when key0 went; a stale index would still say 1234.
    EXPECT_EQ(1233, keep.getAttributeValue(units(u"KEY1234"), 7ul));
    ASSERT_EQ(0, keep.addAttribute(units(u"Fresh"), units(u"f"), nullptr));
    ASSERT_EQ(0, keep.addAttribute(units(u"FRESH"), units(u"g"), nullptr));
    // 2999 entries were left after the removal. Fresh adds one, and FRESH matches it regardless of
    // case and replaces its value, so the count ends at 3000.
    EXPECT_EQ(3000u, keep.getCount());
    EXPECT_EQ("g", narrow(keep.getAttributeValue(units(u"fresh"))));
}

TEST_F(ValueParserTest, SecretsNeverLieInClear)
{
    std::u16string text = u"DSN=x;PWD={Sekr3t;}}};EAT=Tok3n;Extra=1";
    KoSubStringW view(units(text), text.size());
    KoValueParserW p(&view, ';', nullptr, 0);
    ASSERT_EQ(0, p.initialize(kKey, nullptr));

    // The held bytes are enciphered.
    for (const char16_t* key : {u"PWD", u"EAT"}) {
        // The lookup by length gives the index of a protected entry too, which is how the test
        // reaches the enciphered bytes.
        long i = p.getAttributeValue(units(key), std::char_traits<char16_t>::length(key));
        ASSERT_GE(i, 0);
        AttributeObject* a = static_cast<AttributeObject*>(p.attributes.getPtrDataAtIndex(i));
        ASSERT_NE(nullptr, a->protectedValue);
        std::string held(reinterpret_cast<const char*>(a->protectedValue->bytes()),
                         a->protectedValue->encipheredSize());
        // Looks for the first three letters as little-endian 16-bit units. The count of 5 is
        // needed because the pattern holds zero bytes, at which a search without a count would
        // stop.
        EXPECT_EQ(std::string::npos, held.find("S\0e\0k", 0, 5));
        EXPECT_EQ(std::string::npos, held.find("T\0o\0k", 0, 5));
    }
    // A clear lookup does not hand them out.
    EXPECT_EQ(nullptr, p.getAttributeValue(units(u"PWD")));

    // The rebuild without key stops at the first secret and shows none.
    KoStringW out;
    // The output may keep what was written before the failure, so the checks below ask only that
    // neither secret appears in it and leave the rest of its content open.
    EXPECT_EQ(1, p.buildString(&out, ';'));
    EXPECT_EQ(KO_MSG_PROTECTED_REBUILD, KoErrorKeeper::getLastErrorNumber());
    std::string partial = narrow(&out);
    EXPECT_EQ(std::string::npos, partial.find("Sekr3t"));
    EXPECT_EQ(std::string::npos, partial.find("Tok3n"));
}

TEST_F(ValueParserTest, CallbackProtectsMoreKeys)
{
    std::u16string text = u"ApiSecret=abc;Plain=def";
    KoSubStringW view(units(text), text.size());
    KoValueParserW p(&view, ';', nullptr, 0);
    // A result other than 0 protects the key. The length is tested first, so data[0] is not read
    // for an empty key. ApiSecret passes both tests; Plain fails on its first letter and stays
    // clear.
    ASSERT_EQ(0, p.initialize(kKey, [](const KoSubStringW* key) {
        return static_cast<int>(key->length > 3 && key->data[0] == 'A');
    }));
    EXPECT_EQ("ApiSecret=*abc*|Plain=def", pairs(p));
    EXPECT_EQ(1, p.isProtectedAt(0));
    EXPECT_EQ(0, p.isProtectedAt(1));
}

TEST_F(ValueParserTest, ErrorContextIsAppended)
{
    std::u16string text = u"A=1;=2";
    KoSubStringW view(units(text), text.size());
    // The third argument names where the string came from. When it is given, a failure uses the
    // message with context, and the name fills its second placeholder. The position 4 is the
    // equals sign that has no key before it.
    KoValueParserW p(&view, ';', units(u"AlternateServers"), 0);
    EXPECT_EQ(1, p.initialize(kKey, nullptr));
    EXPECT_EQ(KO_MSG_PARSE_ERROR_CONTEXT, KoErrorKeeper::getLastErrorNumber());
    EXPECT_EQ("pos 4 in AlternateServers", lastText());
}

TEST_F(ValueParserTest, RepeatedKeysWithoutListNeverCrash)
{
    // No current error list: failures post nothing and still fail.
    KoErrorKeeper::giveUpErrorList();
    std::u16string text = u"A=1;A=2";
    KoSubStringW view(units(text), text.size());
    KoValueParserW p(&view, ';', nullptr, 0);
    // An EXPECT and not an ASSERT, so that the list is put back below even when this check fails.
    EXPECT_EQ(1, p.initialize(kKey, nullptr));
    KoErrorKeeper::setErrorList(&errors);
}

// Fixture for tests that work on a string already parsed. It keeps the text, the view and the
// parser together, so they live until the end of the test.
class ParsedTest : public ValueParserTest {
protected:
    // Call this once in a test: a second call would overwrite the parser pointer without deleting
    // the first object. A failed ASSERT in here leaves only this helper, not the test that called
    // it.
    void parse(const char16_t* s, unsigned allowRepeated = 0)
    {
        text = s;
        view.initialize(units(text), text.size());
        parser = new KoValueParserW(&view, ';', nullptr, allowRepeated);
        ASSERT_NE(nullptr, parser);
        connectionSetup(*parser);
        ASSERT_EQ(0, parser->initialize(kKey, nullptr)) << lastText();
    }
    void TearDown() override
    {
        // The parser goes before the base class takes the catalogue away. The pointer starts as
        // null, so a test that never parsed is fine here too.
        delete parser;
        ValueParserTest::TearDown();
    }
    // Collects the keys still unmarked, in entry order. The walk moves on with each call and does
    // not mark what it returns, so getUnusedCount stays the same; resetUnused starts it again and
    // also clears the marks.
    std::vector<std::string> unused()
    {
        std::vector<std::string> out;
        while (KoSubStringW* k = parser->getUnusedAttribute()) {
            // The test strings hold only a few keys, so reaching 1000 means the walk repeats
            // itself; without this stop the test would hang.
            if (out.size() == 1000) {
                ADD_FAILURE() << "the walk over unused keys does not end";
                break;
            }
            out.push_back(narrow(k));
        }
        return out;
    }
    std::u16string text;
    KoSubStringW view;
    KoValueParserW* parser = nullptr;
};

TEST_F(ParsedTest, LookupsMarkAndPresenceDoesNot)
{
    parse(u"DSN=d;Host=h;Port=1;UID=u");
    EXPECT_EQ(4u, parser->getUnusedCount());
    EXPECT_TRUE(parser->isAttributeValue(units(u"HOST")));
    // The length argument selects the overload that returns an index, here 2 for the third entry,
    // or -1 when there is none. Neither it nor isAttributeValue marks, so the count below is still
    // 4.
    EXPECT_EQ(2, parser->getAttributeValue(units(u"port"), 4ul));
    EXPECT_EQ(-1, parser->getAttributeValue(units(u"nope"), 4ul));
    EXPECT_EQ(4u, parser->getUnusedCount());

    EXPECT_EQ("h", narrow(parser->getAttributeValue(units(u"host"))));
    EXPECT_EQ(nullptr, parser->getAttributeValue(units(u"UID")));  // protected: no clear value
    EXPECT_EQ(nullptr, parser->getAttributeValue(units(u"Missing")));
    // host and UID were marked, and UID counts even though its lookup returned null; Missing has
    // no entry to mark. That leaves 4 - 2 = 2.
    EXPECT_EQ(2u, parser->getUnusedCount());
    EXPECT_EQ((std::vector<std::string>{"DSN", "Port"}), unused());
    // A finished walk stays finished until the marks are reset.
    EXPECT_EQ(nullptr, parser->getUnusedAttribute());

    ASSERT_EQ(0, parser->resetUnused());
    EXPECT_EQ(4u, parser->getUnusedCount());
    EXPECT_EQ((std::vector<std::string>{"DSN", "Host", "Port", "UID"}), unused());
}

TEST_F(ParsedTest, KeyAndAlias)
{
    parse(u"ConnectionTimeout=5;CT=5;LoginTimeout=3;LT=4;Only=1");
    const KoSubStringW* out = nullptr;
    // Both with equal values: a warning, the key's value.
    EXPECT_EQ(0, parser->getAttributeValue(units(u"ConnectionTimeout"), units(u"CT"), out));
    EXPECT_EQ("5", narrow(out));
    ASSERT_EQ(1u, errors.getCount());
    EXPECT_TRUE(errors.getErrorAt(0)->isWarning());
    // Position 51 is the length of the whole string: the pair is judged after parsing, so the
    // message carries the place where parsing ended and not the place of either key.
    EXPECT_EQ("pos 51 both ConnectionTimeout and CT", lastText());
    // A warning carries a warning's SQLSTATE.
    char state[6] = "";
    errors.getErrorAt(0)->getSqlState(state);
    EXPECT_STREQ("01000", state);
    // The pair read again (the service reads some generic keys a second
    // time): the same value, no second record.
    EXPECT_EQ(0, parser->getAttributeValue(units(u"CT"), units(u"ConnectionTimeout"), out));
    EXPECT_EQ("5", narrow(out));
    EXPECT_EQ(1u, errors.getCount());
    // Both with different values: an error.
    EXPECT_EQ(1, parser->getAttributeValue(units(u"LoginTimeout"), units(u"LT"), out));
    EXPECT_TRUE(errors.isExistingError());
    // One of the two.
    errors.clearLastError();
    // Two calls for two records: the warning from the first pair and the error from the second.
    errors.clearLastError();
    EXPECT_EQ(0, parser->getAttributeValue(units(u"Absent"), units(u"only"), out));
    EXPECT_EQ("1", narrow(out));
    EXPECT_EQ(0, parser->getAttributeValue(units(u"Absent"), units(u"Gone"), out));
    // out still pointed at "1" from the lookup before, so this shows that a miss writes null and
    // still returns 0.
    EXPECT_EQ(nullptr, out);
    // Both sides of a pair are marked, even when the lookup failed as it did for LoginTimeout and
    // LT; otherwise they would be reported as unknown keys as well.
    EXPECT_EQ(0u, parser->getUnusedCount());
}

TEST_F(ParsedTest, ProtectedLookups)
{
    parse(u"PWD=secret;Host=h;Password=other");
    // Starts at a value that is neither 0 nor 1, so the checks prove that the lookup writes it.
    int isProtected = 7;
    KoMemoryBuffer buf;
    KoSubStringW host(units(u"host"), 4), absent(units(u"x"), 1), pwd(units(u"pwd"), 3);
    EXPECT_EQ(0, parser->getAttributeValue(&absent, &isProtected, buf));
    EXPECT_EQ(0, isProtected);
    // An absent key is no error, but one present with a clear value is. The message names the key
    // as it was asked for, host, and not as it stands in the string, Host.
    EXPECT_EQ(1, parser->getAttributeValue(&host, &isProtected, buf));
    EXPECT_EQ(KO_MSG_PROTECTED_IN_CLEAR, KoErrorKeeper::getLastErrorNumber());
    EXPECT_EQ("host not protected", lastText());
    errors.clearLastError();
    ASSERT_EQ(0, parser->getAttributeValue(&pwd, &isProtected, buf));
    EXPECT_EQ(1, isProtected);
    KoMemoryBuffer clear;
    ASSERT_EQ(0, clear.init(buf, kKey));
    EXPECT_EQ("secret", narrow(clear.text(), clear.length()));

    // Key and alias both protected and present: refused.
    EXPECT_EQ(1, parser->getAttributeValue(units(u"PWD"), units(u"Password"), &isProtected, buf));
    EXPECT_EQ(KO_MSG_PARSE_ERROR, KoErrorKeeper::getLastErrorNumber());
    errors.clearLastError();
    // Key absent: the alias.
    ASSERT_EQ(0, parser->getAttributeValue(units(u"PassX"), units(u"Password"), &isProtected, buf));
    ASSERT_EQ(0, clear.init(buf, kKey));
    EXPECT_EQ("other", narrow(clear.text(), clear.length()));
}

TEST_F(ParsedTest, AddReplaceAndRemove)
{
    parse(u"A=1;B=2");
    EXPECT_EQ("1", narrow(parser->getAttributeValue(units(u"A"))));
    // Replace by key, then through the alias, then append.
    ASSERT_EQ(0, parser->addAttribute(units(u"a"), units(u"x;y"), nullptr));
    // Long has no entry but its alias B has, so B gets the new value and keeps its own name. The
    // inner apostrophe is doubled: it's becomes 'it''s'.
    ASSERT_EQ(0, parser->addAttribute(units(u"Long"), units(u"it's"), units(u"B")));
    ASSERT_EQ(0, parser->addAttribute(units(u"C"), units(u"say \"hi\""), units(u"Z")));
    EXPECT_EQ("A='x;y'|B='it''s'|C='say \"hi\"'", pairs(*parser));
    KoStringW out;
    ASSERT_EQ(0, parser->buildString(&out, ';'));
    // The apostrophes do not shield a delimiter when the string is parsed again, so the first
    // value gets braces around them as well.
    EXPECT_EQ("A={'x;y'};B='it''s';C='say \"hi\"'", narrow(&out));

    // The new entry counts as unused; A stays marked.
    EXPECT_EQ((std::vector<std::string>{"B", "C"}), unused());

    KoMemoryBuffer secret;
    ASSERT_EQ(0, secret.set(units(u"pw"), -3, kKey));
    ASSERT_EQ(0, parser->addAttribute(units(u"PWD"), &secret, units(u"Password")));
    EXPECT_EQ("A='x;y'|B='it''s'|C='say \"hi\"'|PWD=*pw*", pairs(*parser));

    parser->removeAttribute(units(u"b"));
    // The cast picks the overload by index; a bare 0 could also be taken as a null key pointer.
    // Index 0 is A, and index 9 is past the end and must do nothing.
    parser->removeAttribute(static_cast<KoSize>(0));
    parser->removeAttribute(static_cast<KoSize>(9));
    EXPECT_EQ("C='say \"hi\"'|PWD=*pw*", pairs(*parser));
    ASSERT_EQ(0, parser->resetUnused());
    EXPECT_EQ("C", narrow(parser->getUnusedAttribute()));
    // Still 2 although the walk has just returned C: being listed does not count as being used.
    EXPECT_EQ(2u, parser->getUnusedCount());
}

TEST_F(ParsedTest, MarksFollowRemovals)
{
    parse(u"A=1;B=2;C=3");
    parser->getAttributeValue(units(u"C"));
    parser->removeAttribute(static_cast<KoSize>(0));
    // C was marked at index 2 and slid to 1 when A was removed. If the marks stayed where they
    // were, C would show up here as unused.
    EXPECT_EQ((std::vector<std::string>{"B"}), unused());
    // Making room for more marks must keep the ones already set, so C stays used and only B is
    // counted.
    ASSERT_EQ(0, parser->resizeUnused(64));
    EXPECT_EQ(1u, parser->getUnusedCount());
}

// The kept lookup answers as the plain one whatever changed in between: the
// same entry, the same marks, nothing after the key's entry is removed.
TEST_F(ParsedTest, KeptLookupFollowsChanges)
{
    parse(u"Driver=d1;Host=h;PWD=p");
    const KoWChar* driver = units(u"DRIVER");
    EXPECT_EQ("d1", narrow(parser->getKeptAttributeValue(driver)));
    // Compares pointers and not texts: both lookups have to hand out the value of the same entry.
    EXPECT_EQ(parser->getAttributeValue(driver), parser->getKeptAttributeValue(driver));
    EXPECT_EQ((std::vector<std::string>{"Host", "PWD"}), unused());

    // Marks cleared: asking again marks again.
    ASSERT_EQ(0, parser->resetUnused());
    // A remembered answer that skipped the marking would leave Driver in the unused list after the
    // reset.
    EXPECT_EQ("d1", narrow(parser->getKeptAttributeValue(units(u"driver"))));
    EXPECT_EQ((std::vector<std::string>{"Host", "PWD"}), unused());

    // Another key between two asks; the same key text in another buffer.
    EXPECT_EQ("h", narrow(parser->getKeptAttributeValue(units(u"host"))));
    const std::u16string copy = u"Driver";
    EXPECT_EQ("d1", narrow(parser->getKeptAttributeValue(units(copy))));

    // A new value for the entry is the one answered.
    ASSERT_EQ(0, parser->addAttribute(units(u"DRIVER"), units(u"d2"), nullptr));
    EXPECT_EQ("d2", narrow(parser->getKeptAttributeValue(driver)));

    // Its entry removed: absent, though another entry now has its place.
    parser->removeAttribute(static_cast<KoSize>(0));
    // Host has moved to index 0, where Driver was. A lookup that trusted its remembered index
    // without checking the key would answer "h" here.
    EXPECT_EQ(nullptr, parser->getKeptAttributeValue(driver));
    EXPECT_EQ(nullptr, parser->getAttributeValue(driver));

    // Added again at the end: found there, and marked.
    ASSERT_EQ(0, parser->addAttribute(units(u"driver"), units(u"d3"), nullptr));
    ASSERT_EQ(0, parser->resetUnused());
    EXPECT_EQ("d3", narrow(parser->getKeptAttributeValue(driver)));
    EXPECT_EQ((std::vector<std::string>{"Host", "PWD"}), unused());

    // A protected value has no clear text but is marked; a key longer than
    // the remembered room answers as the plain lookup.
    ASSERT_EQ(0, parser->resetUnused());
    EXPECT_EQ(nullptr, parser->getKeptAttributeValue(units(u"pwd")));
    // PWD is missing from the list because it was asked for, although the answer was null.
    EXPECT_EQ((std::vector<std::string>{"Host", "driver"}), unused());
    ASSERT_EQ(0, parser->addAttribute(units(u"AVeryLongKeyNameIndeed"), units(u"v"), nullptr));
    EXPECT_EQ("v", narrow(parser->getKeptAttributeValue(units(u"averylongkeynameindeed"))));
    // One letter longer than the stored key: a comparison cut off at the remembered room would
    // wrongly match it.
    EXPECT_EQ(nullptr, parser->getKeptAttributeValue(units(u"AVeryLongKeyNameIndeeds")));

    // Every entry gone.
    parser->attributes.deleteKeyAndData();
    EXPECT_EQ(nullptr, parser->getKeptAttributeValue(units(u"host")));
}

// The filter that spares lookups is never false for a name the parser
// finds: case, aliases, letters beyond ASCII that fold onto ASCII ones,
// surrogates, and after entries are added and removed.
TEST_F(ParsedTest, MayNameNeverHidesAKeyThatIsFound)
{
    parse(u"Host=h;PORT=1;ConnectionTimeout=5;x=1");
    // U+017F folds onto S and U+212A onto K, so they can match ASCII names. The list also mixes
    // names that are present, names that are added later, near misses by one letter, and the empty
    // name.
    const char16_t* const kAsked[] = {
        u"host", u"HOST", u"hosT", u"Port", u"port", u"connectiontimeout", u"CONNECTIONTIMEOUT",
        u"SERVICE", u"service", u"\u017FERVICE", u"k\U0001F600", u"K\U0001F600", u"X", u"x",
        u"Hosts", u"Hos", u"Server", u"LT", u"", u"Q", u"\u212A", u"Portx"};
    // Tests one direction only: a name that is found must pass the filter. A name that passes and
    // is then not found is allowed, since it costs only a lookup.
    auto check = [&](const char* when) {
        for (const char16_t* key : kAsked) {
            const bool found = parser->isAttributeValue(units(key));
            const std::string shown = narrow(units(key), std::char_traits<char16_t>::length(key));
            EXPECT_TRUE(!found || parser->mayName(units(key), nullptr)) << when << ": " << shown;
            // Either side of the pair may name the entry.
            EXPECT_TRUE(!found || parser->mayName(units(u"Absent"), units(key))) << when << ": " << shown;
            EXPECT_TRUE(!found || parser->mayName(units(key), units(u"Absent"))) << when << ": " << shown;
        }
    };
    check("parsed");
    // ASCII texts of another length, first or last letter are spared.
    EXPECT_FALSE(parser->mayName(units(u"Q"), nullptr));
    // The held names have 4, 4, 17 and 1 letters, so neither of these five-letter names can be one
    // of them.
    EXPECT_FALSE(parser->mayName(units(u"Hosts"), units(u"Portx")));
    EXPECT_FALSE(parser->mayName(nullptr, nullptr));
    EXPECT_TRUE(parser->mayName(units(u"Q"), units(u"hOsT")));

    ASSERT_EQ(0, parser->addAttribute(units(u"hosts"), units(u"2"), nullptr));
    ASSERT_EQ(0, parser->addAttribute(units(u"q"), units(u"3"), nullptr));
    // The same name was refused a few lines above, so adding an entry has to bring the filter up
    // to date.
    EXPECT_TRUE(parser->mayName(units(u"HOSTS"), nullptr));
    EXPECT_TRUE(parser->mayName(nullptr, units(u"Q")));
    check("added");
    // Keys beyond ASCII: one that folds onto an ASCII name, one of surrogates.
    ASSERT_EQ(0, parser->addAttribute(units(u"\u017Fervice"), units(u"s"), nullptr));
    ASSERT_EQ(0, parser->addAttribute(units(u"K\U0001F600"), units(u"e"), nullptr));
    EXPECT_TRUE(parser->isAttributeValue(units(u"k\U0001F600")));
    check("beyond ASCII");
    parser->removeAttribute(units(u"host"));
    parser->removeAttribute(units(u"\u017Fervice"));
    check("removed");

    // A key beyond ASCII in the string may fold onto any ASCII name.
    parser->attributes.deleteKeyAndData();
    // With the entries gone the filter refuses again, although keys beyond ASCII were held before.
    EXPECT_FALSE(parser->mayName(units(u"SERVICE"), nullptr));
    ASSERT_EQ(0, parser->addAttribute(units(u"\u017Fervice"), units(u"s"), nullptr));
    EXPECT_TRUE(parser->isAttributeValue(units(u"SERVICE")));
    EXPECT_TRUE(parser->mayName(units(u"SERVICE"), nullptr));
    // No entry is called Zzz. The one key beyond ASCII makes the filter let any name through, as
    // it cannot tell which ASCII names that key may match.
    EXPECT_TRUE(parser->mayName(units(u"Zzz"), nullptr));
}

// A constant key is known again by its place: the answer still follows
// the entries, and another key asked between two asks is not mistaken
// for it.
TEST_F(ParsedTest, ConstantKeyFollowsChanges)
{
    // Static arrays keep one address and one content for the whole run, which a key recognised by
    // its address needs. A reused buffer must not be passed to getConstantKeyValue.
    static const char16_t kDriver[] = u"DRIVER";
    static const char16_t kHost[] = u"HOST";
    parse(u"Driver=d1;Host=h");
    EXPECT_EQ("d1", narrow(parser->getConstantKeyValue(units(kDriver))));
    // The second ask can be answered from memory. The lines after it switch between two constants
    // and the kept lookup, so that what is remembered for one is replaced before the other is
    // asked.
    EXPECT_EQ("d1", narrow(parser->getConstantKeyValue(units(kDriver))));
    EXPECT_EQ("h", narrow(parser->getConstantKeyValue(units(kHost))));
    EXPECT_EQ("h", narrow(parser->getKeptAttributeValue(units(u"host"))));
    EXPECT_EQ("d1", narrow(parser->getConstantKeyValue(units(kDriver))));
    EXPECT_EQ("d1", narrow(parser->getKeptAttributeValue(units(u"driver"))));
    EXPECT_EQ("d1", narrow(parser->getConstantKeyValue(units(kDriver))));

    // Marks: asking by place marks as the plain lookup does.
    ASSERT_EQ(0, parser->resetUnused());
    EXPECT_EQ("d1", narrow(parser->getConstantKeyValue(units(kDriver))));
    EXPECT_EQ(1u, parser->getUnusedCount());

    ASSERT_EQ(0, parser->addAttribute(units(u"driver"), units(u"d2"), nullptr));
    EXPECT_EQ("d2", narrow(parser->getConstantKeyValue(units(kDriver))));
    parser->removeAttribute(units(u"DRIVER"));
    EXPECT_EQ(nullptr, parser->getConstantKeyValue(units(kDriver)));
    // Host moved down to index 0 with the removal, so it has to be found at its new place.
    EXPECT_EQ("h", narrow(parser->getConstantKeyValue(units(kHost))));
    ASSERT_EQ(0, parser->addAttribute(units(u"Driver"), units(u"d3"), nullptr));
    EXPECT_EQ("d3", narrow(parser->getConstantKeyValue(units(kDriver))));

    // A constant longer than the kept room answers as the plain lookup.
    static const char16_t kLong[] = u"AVeryLongKeyNameIndeed";
    ASSERT_EQ(0, parser->addAttribute(units(u"averylongkeynameindeed"), units(u"v"), nullptr));
    EXPECT_EQ("v", narrow(parser->getConstantKeyValue(units(kLong))));
    EXPECT_EQ("d3", narrow(parser->getConstantKeyValue(units(kDriver))));
    EXPECT_EQ("v", narrow(parser->getConstantKeyValue(units(kLong))));
    EXPECT_EQ(nullptr, parser->getConstantKeyValue(nullptr));
}

TEST_F(ParsedTest, RebuildWithOtherDelimiter)
{
    parse(u"A=1;B={x;y}");
    KoStringW out;
    ASSERT_EQ(0, parser->buildString(&out, ','));
    // The delimiter is now a comma, yet the value with the semicolon keeps its braces, and A=1
    // still has none.
    EXPECT_EQ("A=1,B={x;y}", narrow(&out));
}

TEST_F(ValueParserTest, ValidCharsCanBeReset)
{
    std::u16string text = u"a.b=1";
    KoSubStringW view(units(text), text.size());
    KoValueParserW p(&view, ';', nullptr, 0);
    connectionSetup(p);
    p.resetValidChars();
    EXPECT_EQ(1, p.initialize(kKey, nullptr));
    // Position 1 is the dot: with the extra characters taken away again it may no longer stand in
    // a key.
    EXPECT_EQ("pos 1", lastText());
}

TEST_F(ValueParserTest, MemoryFailuresFailCleanly)
{
    std::u16string text = u"A=1;PWD={x}}};B=c;Driver={d};DSN=n";
    int failures = 0;
    int successes = 0;
    // Lets the allocation fail at a later point in each round, so the failure wanders through the
    // parse until n is larger than the number of allocations made.
    for (unsigned long n = 1; n < 40; ++n) {
        KoSubStringW view(units(text), text.size());
        KoValueParserW p(&view, ';', nullptr, 0);
        // Armed only around initialize. The view and the parser are built before, and 0 switches
        // the failure off before the checks, which allocate memory themselves.
        ramFailAllocationAfter(n);
        int rc = p.initialize(kKey, nullptr);
        ramFailAllocationAfter(0);
        if (rc != 0) {
            ++failures;
            EXPECT_TRUE(errors.isExistingError()) << n;
        } else {
            ++successes;
            // A parse that reports success must be complete. DSN is missing because Driver came
            // before it, and {x}}} gives the value x}.
            EXPECT_EQ("A=1|PWD=*x}*|B=c|Driver=d", pairs(p)) << n;
        }
        // Both the records and the out-of-memory state have to be gone before the next round; a
        // leftover error would let the check for a posted error pass without a new one.
        for (int cleared = 0; errors.getCount() != 0 || errors.isOutOfMemory(); ++cleared) {
            ASSERT_LT(cleared, 1000) << "clearLastError does not empty the list";
            errors.clearLastError();
        }
    }
    // Guards the test itself: enough rounds must really have hit an allocation, and at least one
    // must have run past the last of them.
    EXPECT_GT(failures, 5);
    EXPECT_GT(successes, 0);
}

// ---- the 8-bit twin ----

struct Conn8Case {
    const char* name;
    std::string text;
    // Unlike the wide table, a failing row names the message number and not the text; "!2704" is
    // cut after the mark and turned into 2704.
    std::string pairs;  // or "!" + message number
    std::string rebuilt;
};

class Conn8Table : public ValueParserTest, public ::testing::WithParamInterface<Conn8Case> {};

TEST_P(Conn8Table, ParsesAndRebuilds)
{
    const Conn8Case& c = GetParam();
    KoSubString view(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), KO_CP_UTF8);
    KoValueParser p(&view, ';', nullptr, 0);
    // Takes no key and no callback, so nothing is enciphered here and PWD stays an ordinary pair.
    int rc = p.initialize();
    if (c.pairs[0] == '!') {
        EXPECT_EQ(1, rc);
        EXPECT_EQ(std::stoi(c.pairs.substr(1)), KoErrorKeeper::getLastErrorNumber());
        return;
    }
    ASSERT_EQ(0, rc);
    std::string got;
    for (KoSize i = 0; i < p.getCount(); ++i) {
        KoSubString* k = p.getAttributeKey(i);
        // Looking up each key by its own text also marks it, which is why no unused key is left
        // after the loop.
        KoSubString* v = p.getAttributeValue(k);
        ASSERT_NE(nullptr, v);
        // The code page given with the input view has to reach the values cut from it.
        EXPECT_EQ(KO_CP_UTF8, v->codePage);
        got += (i ? "|" : "") + std::string(reinterpret_cast<char*>(k->data), k->length) + "=" +
               std::string(reinterpret_cast<char*>(v->data), v->length);
    }
    EXPECT_EQ(c.pairs, got);
    EXPECT_EQ(0u, p.getUnusedCount());
    KoString out;
    ASSERT_EQ(0, p.buildString(&out, ';'));
    EXPECT_EQ(c.rebuilt, std::string(reinterpret_cast<char*>(out.data), out.length));
}

// Shows where the 8-bit parser differs: a key may start with a digit, and PWD is kept in clear.
// Bytes beyond ASCII pass through unchanged, and a repeated key fails with the same number as a
// malformed string.
const Conn8Case kConn8[] = {
    {"TraceOptions", "Level=3; File = /tmp/t.log ;", "Level=3|File=/tmp/t.log", "Level=3;File=/tmp/t.log"},
    {"KeyMayStartWithNumber", "1st=a;2=b", "1st=a|2=b", "1st=a;2=b"},
    {"Braces", "A={x;y}}z}", "A=x;y}z", "A={x;y}}z}"},
    {"Utf8Value", "N=caf\xC3\xA9", "N=caf\xC3\xA9", "N=caf\xC3\xA9"},
    {"PasswordIsNotProtected", "PWD=p", "PWD=p", "PWD=p"},
    {"Repeated", "A=1;A=2", "!2704", ""},
    {"Broken", "A=1;;=", "!2704", ""},
};

INSTANTIATE_TEST_SUITE_P(Bytes, Conn8Table, ::testing::ValuesIn(kConn8),
                         [](const ::testing::TestParamInfo<Conn8Case>& i) { return std::string(i.param.name); });

TEST_F(ValueParserTest, EightBitKeyAndAliasAlwaysFail)
{
    const std::string text = "Level=1;L=1";
    KoSubString view(reinterpret_cast<const unsigned char*>(text.data()), text.size(), KO_CP_LOCALE);
    KoValueParser p(&view, ';', nullptr, 0);
    ASSERT_EQ(0, p.initialize());
    const KoSubString* out = nullptr;
    // Both values are 1, which the wide parser accepts with a warning; this one refuses the pair
    // even when the values agree.
    EXPECT_EQ(1, p.getAttributeValue(reinterpret_cast<const unsigned char*>("level"),
                                     reinterpret_cast<const unsigned char*>("L"), out));
    ASSERT_EQ(0, p.addAttribute(reinterpret_cast<const unsigned char*>("New"),
                                reinterpret_cast<const unsigned char*>("a'b"), nullptr));
    // New is the first key the walk returns, so the failed lookup above did mark Level and L.
    EXPECT_EQ("New", std::string(reinterpret_cast<char*>(p.getUnusedAttribute()->data), 3));
    // The stored value has 6 bytes: the outer apostrophes, a, b, and the inner apostrophe written
    // twice.
    EXPECT_EQ("'a''b'", std::string(reinterpret_cast<char*>(p.getAttributeValue(
                                         reinterpret_cast<const unsigned char*>("NEW"))->data), 6));
}

} // namespace
