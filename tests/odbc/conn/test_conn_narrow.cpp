// The 8-bit hook path on a connection object without UTF-16 hooks: the
// 8-bit copy of the parsed string, its lookups, what the hooks used or
// changed going back into the UTF-16 parser, and the connect calls taking
// the 8-bit hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "platform/kovaluep.h"
#include "tests/odbc/conn/double_connection.h"

namespace {

// Option numbers with their keyword and alias, for the lookups by number: asked for 7, the
// connection looks for Host or HS, and for 8 only for Port, which has no alias. A number without a
// row is refused.
const KoDriverOptionName kOptionNames[] = {{7, "Host", "HS"}, {8, "Port", nullptr}};

// A connection double whose 8-bit hooks count their calls and note whether they were handed a
// parser. The tests set its plain fields (cancel, addKey, initOverridden) before a connect and
// read the counters after it, so a hook that is skipped or called twice shows up as a wrong
// number.
class NarrowConnection : public DoubleConnection {
public:
    explicit NarrowConnection(BaseEnv* environment) : DoubleConnection(environment)
    {
        // Without UTF-16 hooks the connect calls go through the overrides below that take a
        // KoValueParser, which is the path under test.
        declare().wideHooks = false;
        declare().protectedKeyTest = koIsSecretConnectionKey;
        declare().driverOptionNames = kOptionNames;
        // Has to equal the number of rows in kOptionNames, since the table is handed over as a
        // bare pointer with no end mark.
        declare().driverOptionNameCount = 2;
        setRecord({SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32});
        setRecord({SQL_TXN_CAPABLE, SQL_TC_ALL, nullptr, KO_INFO_U16});
        // 106 is UTF-8 in the IANA numbering, hence the two-byte sequences the tests expect or
        // supply for letters outside ASCII.
        ConnAccess::settings(*this).IANAAppCodePage = 106;
    }
    // The double owns the driver parser made by setExtra; getDriverValueParser only lends it out.
    ~NarrowConnection() override { delete extra; }
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    int connectLogon() override
    {
        ++logons;
        return 0;
    }
    // Reads Port through the 8-bit lookup, which also marks it as used, so that a later report of
    // unused keywords leaves it out. With addKey set it then adds a keyword to the copy, which
    // must travel back into the UTF-16 parser and the output string.
    int connectInit(void* parser) override
    {
        // Counted before the branch, so a call passed on to the base class counts as well.
        ++inits;
        initParser = parser != nullptr;
        if (!initOverridden)
            return BaseConnection::connectInit(parser);
        auto* p = static_cast<KoValueParser*>(parser);
        char* value = nullptr;
        // The parser may be null here, as it is under SQLConnectW. The lookup must still succeed
        // then, because a non-zero return from this hook fails the connect.
        if (getConnectionValue(p, nullptr, "Port", nullptr, &value, nullptr, 0) != 0)
            return 1;
        // The value is a buffer this hook has to free, so it is copied into port first; a null
        // value leaves port empty.
        port = value != nullptr ? value : "";
        ramFreeC(value);
        // Only a connect with a connection string has a parser to add to. The result of
        // addAttribute becomes the hook's own, so a failed add fails the connect.
        if (p != nullptr && addKey != nullptr)
            return p->addAttribute(reinterpret_cast<const unsigned char*>(addKey),
                                   reinterpret_cast<const unsigned char*>("added"), nullptr);
        return 0;
    }
    // Stands in for the driver's dialog. SQLDriverConnectW passes a place for the cancel answer
    // and SQLConnectW passes null, so the pointer is tested before it is written. Answering 1
    // there while returning 0 is a cancel, not an error: the connect ends with SQL_NO_DATA.
    int initDriverValueParser(void*, unsigned short completion, int* cancelled, KoValueParser* parser) override
    {
        ++dialogs;
        dialogCompletion = completion;
        dialogParser = parser != nullptr;
        dialogCancelOutput = cancelled != nullptr;
        if (cancelled != nullptr)
            *cancelled = cancel ? 1 : 0;
        return 0;
    }
    // Counts the start before deciding, so a refused prompt still shows one start. Every other
    // completion goes on to finishConnect, through which the logon is reached.
    int connectLogonDialogStart(void*, unsigned short completion, void* parser) override
    {
        ++starts;
        startParser = parser != nullptr;
        if (completion == SQL_DRIVER_PROMPT) {
            // The refusal puts its own record on the handle; the test expects an SQL_ERROR to come
            // with at least one diagnostic.
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return finishConnect();
    }
    // Lends the parser made by setExtra, or gives null when there is none; a lookup then goes on
    // from the string straight to the default.
    int getDriverValueParser(KoValueParser** out) override
    {
        *out = extra;
        return 0;
    }
    int endTransaction(short) override { return 0; }

    // Gives the double a driver parser over text, read as UTF-8. Call it at most once for a
    // connection: the pointer is overwritten without freeing an earlier parser.
    void setExtra(const char* text)
    {
        // The text is copied into the member first because the view points into that buffer; a
        // view over a temporary string would dangle once this call returned.
        extraText = text;
        KoSubString view(reinterpret_cast<const unsigned char*>(extraText.c_str()), extraText.size(), KO_CP_UTF8);
        extra = new KoValueParser(&view, ';', nullptr, 0);
        ASSERT_EQ(0, extra->initialize());
    }

    bool initOverridden = true;
    const char* addKey = nullptr;
    bool cancel = false;
    int logons = 0, inits = 0, dialogs = 0, starts = 0;
    bool initParser = false, dialogParser = false, dialogCancelOutput = false, startParser = false;
    // Starts at a value no test passes, so the 0 expected after SQLConnectW proves that the hook
    // was called and wrote it.
    unsigned short dialogCompletion = 99;
    std::string port;
    std::string extraText;
    KoValueParser* extra = nullptr;
};

// Widens byte by byte without decoding, so it is right for ASCII only; a UTF-8 sequence would come
// out as one unit for each byte.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The fixture under all tests here: a stub with the double attached, an error list of its own and,
// after parse, a UTF-16 parser. Tests that use no wide parser leave wide null, which TearDown may
// delete all the same.
class NarrowPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(attachDouble(&env, stub, conn), 0);
    }
    void TearDown() override
    {
        // The list is a member of this fixture, so it is given up before the fixture goes and can
        // no longer receive errors. This runs too for tests that never set it.
        KoErrorKeeper::giveUpErrorList();
        delete wide;
        delete stub;
    }
    // A UTF-16 parser over text, as the connect makes it.
    void parse(const std::u16string& text)
    {
        KoErrorKeeper::setErrorList(&list);
        // Text and view are members because the parser is built over the view and the view over
        // the text; both have to last as long as wide does. One call for each test, since wide is
        // overwritten without a delete.
        wideText = text;
        view = KoSubStringW(reinterpret_cast<const KoWChar*>(wideText.c_str()), wideText.size());
        wide = new KoValueParserW(&view, ';', nullptr, 0);
        static const KoWChar valid[] = {'_', '.', '(', ')', 0};
        ASSERT_EQ(0, wide->setValidChars(valid));
        // The connection's key is renewed before the parser's key is derived from it, so that both
        // sides work with the same one when convertValueParser and the lookups read this parser.
        // The predicate given to initialize decides which keywords are protected.
        ASSERT_EQ(0, conn->renewScrambleKey());
        unsigned char key[8];
        conn->deriveScrambleKey(key);
        ASSERT_EQ(0, wide->initialize(key, koIsSecretConnectionKey));
    }
    // Collects the names of the keywords not yet asked for, in string order. The loop ends because
    // each call moves on to the next unused keyword, so the parser's position is used up
    // afterwards. Names are narrowed unit by unit, which suits ASCII names only.
    std::vector<std::string> unused()
    {
        std::vector<std::string> out;
        while (KoSubStringW* k = wide->getUnusedAttribute())
            out.push_back(std::string(k->data, k->data + k->length));
        return out;
    }
    // Runs SQLDriverConnectW on ASCII text and returns its code, with the output string narrowed
    // into out when asked for.
    SQLRETURN driverConnect(const std::string& text, SQLUSMALLINT completion, std::string* out = nullptr)
    {
        // A modifiable copy, because the ODBC call takes a pointer to non-const text.
        std::u16string in = u16(text);
        SQLWCHAR buffer[512] = {};
        // ODBC reports the full length even when the buffer cuts the text short, and the copy
        // below trusts it, so output strings in these tests have to stay under 512 characters. The
        // zero start makes out empty when the call writes no length.
        SQLSMALLINT length = 0;
        const SQLRETURN rc = conn->SQLDriverConnectW(nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, buffer,
                                                     512, &length, completion);
        if (out != nullptr)
            *out = std::string(buffer, buffer + length);
        return rc;
    }
    // Joins the texts of the handle's diagnostics, one to a line, for searching and for failure
    // messages. A record without text adds an empty line.
    std::string records()
    {
        std::string all;
        BaseErrorList* l = stub->getDiagnostics();
        for (KoSize i = 0; i < l->getCount(); ++i) {
            const KoWChar* t = l->getErrorAt(i)->getErrorTextW();
            for (KoSize j = 0; t != nullptr && t[j] != 0; ++j)
                all += static_cast<char>(t[j]);
            all += "\n";
        }
        return all;
    }

    NoConnectionEnv env;
    BaseStubConnection* stub = nullptr;
    NarrowConnection* conn = nullptr;
    KoErrorList list{nullptr, 0};
    std::u16string wideText;
    KoSubStringW view;
    KoValueParserW* wide = nullptr;
};

// ---- the 8-bit copy ----

struct CopyCase {
    const char* label;
    const char16_t* text;
    const char* key;
    const char* value;  // null: the copy has no such key
};

// Taking both the fixture and the parameter interface gives a parameterized test the parse helper
// and the connection of NarrowPath.
class EightBitCopy : public NarrowPath, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(EightBitCopy, HoldsTheClearKeysInTheApplicationCodePage)
{
    const CopyCase& c = GetParam();
    parse(c.text);
    char* text = nullptr;
    // Hands back two things the caller owns, the copy and the 8-bit text it reads. The copy is
    // deleted first and the text freed after it, since the parser must not outlive its text.
    KoValueParser* copy = conn->convertValueParser(wide, &text);
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(nullptr, text);
    // Read as the 8-bit hooks read it.
    char* v = nullptr;
    unsigned short source = 99;
    ASSERT_EQ(0, conn->getConnectionValue(copy, nullptr, c.key, nullptr, &v, &source, 0));
    // A case without a value claims that the keyword is kept out altogether. It has to spell its
    // secret as s3cret, because that is what the text is searched for; another spelling would pass
    // without proving anything.
    if (c.value == nullptr) {
        EXPECT_EQ(nullptr, v);
        EXPECT_EQ(0, copy->isAttributeValue(reinterpret_cast<const unsigned char*>(c.key)));
        // The secret is nowhere in the 8-bit text.
        EXPECT_EQ(nullptr, std::strstr(text, "s3cret"));
    } else {
        ASSERT_NE(nullptr, v);
        EXPECT_STREQ(c.value, v);
        EXPECT_EQ(KO_SRC_STRING, source);
    }
    ramFreeC(v);
    delete copy;
    ramFreeC(text);
    EXPECT_EQ(0u, list.getCount());
}

// The literal for the umlaut case is split before its last letter because a hex escape takes every
// hex digit after it: written together, \x9fe would be read as one escape and not as the byte 9f
// and an e. UID is left out like PWD, so the predicate counts the user name as protected too.
INSTANTIATE_TEST_SUITE_P(
    Texts, EightBitCopy,
    ::testing::Values(CopyCase{"Plain", u"DSN=Sales;Host=h1", "Host", "h1"},
                      CopyCase{"BracedDelimiter", u"DSN=Sales;Init={a;b}", "Init", "a;b"},
                      CopyCase{"Utf8", u"DSN=Sales;Name=Gr\u00fc\u00dfe", "Name", "Gr\xc3\xbc\xc3\x9f" "e"},
                      CopyCase{"PasswordLeftOut", u"DSN=Sales;PWD=s3cret;Host=h", "PWD", nullptr},
                      CopyCase{"UserLeftOut", u"UID=s3cret;Host=h", "UID", nullptr},
                      CopyCase{"KeysAroundASecret", u"UID=u;PWD=s3cret;Host=h", "Host", "h"}),
    [](const ::testing::TestParamInfo<CopyCase>& p) { return std::string(p.param.label); });

// What the 8-bit hooks asked for counts as used in the UTF-16 parser.
TEST_F(NarrowPath, UsedMarksGoBack)
{
    parse(u"A=1;B=2;PWD=s3cret;C=3");
    char* text = nullptr;
    KoValueParser* copy = conn->convertValueParser(wide, &text);
    ASSERT_NE(nullptr, copy);
    // Asking for the value is what marks B as used in the copy; the result itself matters only in
    // being there.
    ASSERT_NE(nullptr, copy->getAttributeValue(reinterpret_cast<const unsigned char*>("B")));
    conn->updateAttributesUsed(copy, wide);
    // B is gone from the unused ones. PWD is still among them: it was never in the copy, so
    // nothing could mark it, and its absence there must not count as use.
    EXPECT_EQ((std::vector<std::string>{"A", "PWD", "C"}), unused());
    delete copy;
    ramFreeC(text);
}

// What they changed or added replaces the UTF-16 parser's; the secret stays.
TEST_F(NarrowPath, ValuesGoBack)
{
    parse(u"A=1;B=2;PWD=s3cret");
    char* text = nullptr;
    KoValueParser* copy = conn->convertValueParser(wide, &text);
    ASSERT_NE(nullptr, copy);
    // A exists already, so this replaces its value 1 by 7 instead of adding a second A; Z below is
    // new.
    ASSERT_EQ(0, copy->addAttribute(reinterpret_cast<const unsigned char*>("A"),
                                    reinterpret_cast<const unsigned char*>("7"), nullptr));
    ASSERT_EQ(0, copy->addAttribute(reinterpret_cast<const unsigned char*>("Z"),
                                    reinterpret_cast<const unsigned char*>("\xc3\xa9t\xc3\xa9"), nullptr));
    // Carries the copy back: A becomes 7, B keeps 2, and the five UTF-8 bytes of Z become three
    // UTF-16 units. PWD is not in the copy, and that must not remove it here.
    ASSERT_EQ(0, conn->updateValueParser(copy, wide));
    // The copy's marks are reset.
    EXPECT_EQ(copy->getCount(), copy->getUnusedCount());
    const KoSubStringW* a = wide->getAttributeValue(reinterpret_cast<const KoWChar*>(u"A"));
    const KoSubStringW* b = wide->getAttributeValue(reinterpret_cast<const KoWChar*>(u"B"));
    const KoSubStringW* z = wide->getAttributeValue(reinterpret_cast<const KoWChar*>(u"Z"));
    ASSERT_TRUE(a != nullptr && b != nullptr && z != nullptr);
    EXPECT_EQ(u"7", std::u16string(reinterpret_cast<const char16_t*>(a->data), a->length));
    EXPECT_EQ(u"2", std::u16string(reinterpret_cast<const char16_t*>(b->data), b->length));
    EXPECT_EQ(u"\u00e9t\u00e9", std::u16string(reinterpret_cast<const char16_t*>(z->data), z->length));
    // This overload, given a length, returns the position of the keyword or a negative number,
    // which is what isProtectedAt needs. The check shows that PWD kept its protection as well as
    // its place.
    const long pwd = wide->getAttributeValue(reinterpret_cast<const KoWChar*>(u"PWD"), 3);
    ASSERT_GE(pwd, 0);
    EXPECT_EQ(1, wide->isProtectedAt(static_cast<KoSize>(pwd)));
    delete copy;
    ramFreeC(text);
}

// ---- the 8-bit lookups ----

struct LookupCase {
    const char* label;
    const char* text;      // the 8-bit string
    const char* extra;     // the driver's 8-bit parser; null: none
    const char* alias;
    const char* name;
    // Taken when no source has the keyword, and also when the string has it with an empty value.
    const char* fallback;
    int rc;
    const char* value;     // null: none
    unsigned short source;
};

class EightBitLookup : public NarrowPath, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(EightBitLookup, StringThenDriverParserThenDefault)
{
    const LookupCase& c = GetParam();
    KoErrorKeeper::setErrorList(&list);
    if (c.extra != nullptr)
        conn->setExtra(c.extra);
    KoSubString narrowView(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text), KO_CP_UTF8);
    KoValueParser parser(&narrowView, ';', nullptr, 0);
    ASSERT_EQ(0, parser.initialize());
    char* value = nullptr;
    unsigned short source = 99;
    EXPECT_EQ(c.rc, conn->getConnectionValue(&parser, c.alias, c.name, c.fallback, &value, &source, 0));
    // A refused lookup must leave an error on the list. The value and source columns of such a
    // case are not compared.
    if (c.rc != 0) {
        EXPECT_GT(list.getCount(), 0u);
        return;
    }
    if (c.value == nullptr)
        EXPECT_EQ(nullptr, value);
    else
        EXPECT_STREQ(c.value, value);
    EXPECT_EQ(c.source, source);
    ramFreeC(value);
}

// In Quoted, the doubled quote inside quotes stands for one, so 'a''b' reads as a'b.
// EmptyTakesDefault returns d but still names the string as source, because the keyword was found
// there. BothNamesRefused fails although both names carry the same value z: giving both is the
// error, not a conflict between them.
INSTANTIATE_TEST_SUITE_P(
    Sources, EightBitLookup,
    ::testing::Values(LookupCase{"Plain", "Host=h1", nullptr, nullptr, "Host", nullptr, 0, "h1", KO_SRC_STRING},
                      LookupCase{"Quoted", "Host='a''b'", nullptr, nullptr, "Host", nullptr, 0, "a'b", KO_SRC_STRING},
                      LookupCase{"Braced", "Host={x;y}", nullptr, nullptr, "Host", nullptr, 0, "x;y", KO_SRC_STRING},
                      LookupCase{"EmptyTakesDefault", "Host=", nullptr, nullptr, "Host", "d", 0, "d", KO_SRC_STRING},
                      LookupCase{"Alias", "HS=z", nullptr, "HS", "Host", nullptr, 0, "z", KO_SRC_STRING},
                      LookupCase{"BothNamesRefused", "HS=z;Host=z", nullptr, "HS", "Host", nullptr, 1, nullptr, 0},
                      LookupCase{"DriverParser", "Other=1", "Host=p", nullptr, "Host", "d", 0, "p", KO_SRC_PARSER},
                      LookupCase{"StringBeforeParser", "Host=s", "Host=p", nullptr, "Host", nullptr, 0, "s",
                                 KO_SRC_STRING},
                      LookupCase{"Default", "Other=1", nullptr, nullptr, "Host", "d", 0, "d", KO_SRC_DEFAULT},
                      LookupCase{"Nothing", "Other=1", nullptr, nullptr, "Host", nullptr, 0, nullptr, KO_SRC_NONE}),
    [](const ::testing::TestParamInfo<LookupCase>& p) { return std::string(p.param.label); });

TEST_F(NarrowPath, LookupByNumberUsesTheDeclaredNames)
{
    KoErrorKeeper::setErrorList(&list);
    const char text[] = "HS=short;Port=5000";
    KoSubString narrowView(reinterpret_cast<const unsigned char*>(text), std::strlen(text), KO_CP_UTF8);
    KoValueParser parser(&narrowView, ';', nullptr, 0);
    ASSERT_EQ(0, parser.initialize());
    char* value = nullptr;
    unsigned short source = 99;
    // Number 7 means Host, and the text has only its alias HS, so the answer short shows that the
    // alias column is searched as well.
    ASSERT_EQ(0, conn->getConnectionValue(&parser, 7, nullptr, &value, &source, 0));
    EXPECT_STREQ("short", value);
    ramFreeC(value);
    ASSERT_EQ(0, conn->getConnectionValue(&parser, 8, nullptr, &value, &source, 0));
    EXPECT_STREQ("5000", value);
    ramFreeC(value);
    EXPECT_EQ(0u, list.getCount());
    // 99 has no row in kOptionNames, so the call fails with one error and the default d is not
    // used. The pointer still held the freed 5000 before this call; null afterwards shows that a
    // refusal clears the output.
    EXPECT_EQ(1, conn->getConnectionValue(&parser, 99, "d", &value, &source, 0));
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(1u, list.getCount());
}

// The UTF-16 lookup asks the 8-bit driver parser when the hooks are 8-bit.
TEST_F(NarrowPath, WideLookupAsksTheEightBitDriverParser)
{
    // The keyword is only in the driver's parser, as UTF-8 bytes, so the lookup has to go past the
    // string and convert the value to UTF-16 on the way out.
    conn->setExtra("Zone=\xc3\xa9st");
    parse(u"DRIVER={TessaTest};Other=1");
    KoWChar* value = nullptr;
    unsigned short source = 99;
    ASSERT_EQ(0, conn->getConnectionValue(wide, nullptr, reinterpret_cast<const KoWChar*>(u"Zone"), nullptr, &value,
                                          &source, 0));
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(u"\u00e9st", std::u16string(reinterpret_cast<const char16_t*>(value)));
    EXPECT_EQ(KO_SRC_PARSER, source);
    ramFreeC(value);
}

struct AliasesCase {
    const char* label;
    const char16_t* text;
    const char* extra;
    const char* value;
    unsigned short source;
};

class ValueWithAliases : public NarrowPath, public ::testing::WithParamInterface<AliasesCase> {};

// Sources rank before names: a value in the string under any name wins, then one in the driver's
// parser, then the default.
TEST_P(ValueWithAliases, BestSourceWins)
{
    const AliasesCase& c = GetParam();
    if (c.extra != nullptr)
        conn->setExtra(c.extra);
    parse(c.text);
    static const char16_t older[] = u"OldName";
    static const char16_t oldest[] = u"Oldest";
    // Tried in this order; the null ends the list and has to stay last.
    const KoWChar* const aliases[] = {reinterpret_cast<const KoWChar*>(older), reinterpret_cast<const KoWChar*>(oldest),
                                      nullptr};
    KoWChar* value = nullptr;
    unsigned short source = 99;
    ASSERT_EQ(0, conn->getConnectionValueWithAliases(wide, nullptr, reinterpret_cast<const KoWChar*>(u"NewName"),
                                                     reinterpret_cast<const KoWChar*>(u"dflt"), &value, aliases,
                                                     &source, 0));
    ASSERT_NE(nullptr, value);
    std::string got;
    for (KoSize i = 0; value[i] != 0; ++i)
        got += static_cast<char>(value[i]);
    EXPECT_EQ(c.value, got);
    EXPECT_EQ(c.source, source);
    ramFreeC(value);
}

// StringAliasBeforeParser shows the ranking: Oldest=x in the string beats NewName=p in the
// driver's parser, though NewName is the name asked for first.
INSTANTIATE_TEST_SUITE_P(
    Names, ValueWithAliases,
    ::testing::Values(AliasesCase{"NewName", u"DRIVER={T};NewName=n;OldName=o", nullptr, "n", KO_SRC_STRING},
                      AliasesCase{"FirstAlias", u"DRIVER={T};OldName=o", nullptr, "o", KO_SRC_STRING},
                      AliasesCase{"LaterAlias", u"DRIVER={T};Oldest=x", nullptr, "x", KO_SRC_STRING},
                      // A value the driver's parser holds beats the default of another name.
                      AliasesCase{"ParserBeforeDefault", u"DRIVER={T}", "NewName=p", "p", KO_SRC_PARSER},
                      AliasesCase{"StringAliasBeforeParser", u"DRIVER={T};Oldest=x", "NewName=p", "x",
                                  KO_SRC_STRING},
                      AliasesCase{"Default", u"DRIVER={T}", nullptr, "dflt", KO_SRC_DEFAULT}),
    [](const ::testing::TestParamInfo<AliasesCase>& p) { return std::string(p.param.label); });

// ---- the connect calls ----

TEST_F(NarrowPath, DriverConnectTakesTheEightBitHooks)
{
    conn->addKey = "Region";
    std::string out;
    // One connect runs the whole 8-bit path: dialog hook, connectInit on the copy, dialog start,
    // logon. The counters below expect each of them once.
    ASSERT_EQ(SQL_SUCCESS, driverConnect("DRIVER={TessaTest};Port=5000", SQL_DRIVER_NOPROMPT, &out)) << records();
    EXPECT_EQ(1, conn->dialogs);
    EXPECT_TRUE(conn->dialogParser);
    EXPECT_TRUE(conn->dialogCancelOutput);
    EXPECT_EQ(1, conn->inits);
    EXPECT_TRUE(conn->initParser);
    EXPECT_EQ("5000", conn->port);
    EXPECT_EQ(1, conn->starts);
    EXPECT_TRUE(conn->startParser);
    EXPECT_EQ(1, conn->logons);
    EXPECT_TRUE(conn->isConnected());
    // What the hook added is in the output string; nothing of the copy is left.
    EXPECT_NE(std::string::npos, out.find("Region=added")) << out;
    EXPECT_NE(std::string::npos, out.find("Port=5000")) << out;
    EXPECT_EQ(nullptr, conn->narrowParser);
    EXPECT_EQ(nullptr, conn->narrowText);
}

TEST_F(NarrowPath, KeysTheHooksReadAreNotReported)
{
    // Stranger is read by no hook and costs one warning, which turns the result into
    // SQL_SUCCESS_WITH_INFO. Port was read from the copy only, so its mark must have reached the
    // UTF-16 parser.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, driverConnect("DRIVER={TessaTest};Port=5000;Stranger=1", SQL_DRIVER_NOPROMPT));
    const std::string all = records();
    EXPECT_NE(std::string::npos, all.find("Stranger")) << all;
    EXPECT_EQ(std::string::npos, all.find("Port")) << all;
    EXPECT_EQ(1u, stub->getDiagnostics()->getCount()) << all;
}

struct NarrowConnectCase {
    const char* label;
    bool cancel;
    bool initOverridden;
    SQLUSMALLINT completion;
    SQLRETURN rc;
    int starts;
};

class EightBitConnect : public NarrowPath, public ::testing::WithParamInterface<NarrowConnectCase> {};

// The copy must be gone after each outcome, failures and cancels included, and the handle counts
// as connected only after SQL_SUCCESS.
TEST_P(EightBitConnect, Outcomes)
{
    const NarrowConnectCase& c = GetParam();
    conn->cancel = c.cancel;
    conn->initOverridden = c.initOverridden;
    EXPECT_EQ(c.rc, driverConnect("DRIVER={TessaTest}", c.completion)) << records();
    EXPECT_EQ(c.starts, conn->starts);
    EXPECT_EQ(c.rc == SQL_SUCCESS, conn->isConnected());
    EXPECT_EQ(nullptr, conn->narrowParser);
    if (c.rc == SQL_ERROR) {
        EXPECT_GT(stub->getDiagnostics()->getCount(), 0u);
    }
}

// The last number tells how far the connect came. A cancel and a missing connectInit stop it
// before the dialog start, so it is 0; the refused prompt gives 1, since the hook is entered
// before it says no.
INSTANTIATE_TEST_SUITE_P(
    Cases, EightBitConnect,
    ::testing::Values(NarrowConnectCase{"Connects", false, true, SQL_DRIVER_NOPROMPT, SQL_SUCCESS, 1},
                      NarrowConnectCase{"CancelledIsNoData", true, true, SQL_DRIVER_COMPLETE, SQL_NO_DATA, 0},
                      NarrowConnectCase{"PromptRefusedByTheHook", false, true, SQL_DRIVER_PROMPT, SQL_ERROR, 1},
                      // The framework has no 8-bit connectInit of its own.
                      NarrowConnectCase{"NoDriverInit", false, false, SQL_DRIVER_NOPROMPT, SQL_ERROR, 0}),
    [](const ::testing::TestParamInfo<NarrowConnectCase>& p) { return std::string(p.param.label); });

TEST_F(NarrowPath, ConnectTakesTheEightBitHooksWithoutAParser)
{
    std::u16string dsn = u"Sales", user = u"u", password = u"p";
    ASSERT_EQ(SQL_SUCCESS, conn->SQLConnectW(reinterpret_cast<SQLWCHAR*>(&dsn[0]), SQL_NTS,
                                             reinterpret_cast<SQLWCHAR*>(&user[0]), SQL_NTS,
                                             reinterpret_cast<SQLWCHAR*>(&password[0]), SQL_NTS))
        << records();
    EXPECT_EQ(1, conn->dialogs);
    EXPECT_FALSE(conn->dialogParser);
    EXPECT_FALSE(conn->dialogCancelOutput);
    // SQLConnectW has no completion argument, so the hook is given 0, the value of
    // SQL_DRIVER_NOPROMPT.
    EXPECT_EQ(0, conn->dialogCompletion);
    EXPECT_EQ(1, conn->inits);
    EXPECT_FALSE(conn->initParser);
    // Without a parser the attempt logs on directly.
    EXPECT_EQ(0, conn->starts);
    EXPECT_EQ(1, conn->logons);
}

// The 8-bit twin of the unused-keyword report: one warning 6015 for each
// keyword no lookup asked for, its name read in the application code page,
// and none for the keywords read.
TEST_F(NarrowPath, UnusedEightBitKeywordsAreReported)
{
    KoErrorKeeper::setErrorList(&list);
    ConnAccess::settings(*conn).IANAAppCodePage = 106;
    const char text[] = "Host=h1;Colour=1;Zone=2";
    KoSubString narrowView(reinterpret_cast<const unsigned char*>(text), std::strlen(text), KO_CP_UTF8);
    KoValueParser parser(&narrowView, ';', nullptr, 0);
    ASSERT_EQ(0, parser.initialize());
    char* value = nullptr;
    unsigned short source = 99;
    ASSERT_EQ(0, conn->getConnectionValue(&parser, nullptr, "Host", nullptr, &value, &source, 0));
    ramFreeC(value);
    conn->reportUnusedKeywords(&parser);
    ASSERT_EQ(2u, list.getCount());
    // Warnings are expected in the order of the string; Host was looked up and is not among them.
    const char16_t* const names[] = {u"Colour", u"Zone"};
    for (unsigned i = 0; i < 2; ++i) {
        KoError* e = list.getErrorAt(i);
        EXPECT_EQ(KO_MSG_KEYWORD_NOT_HERE, e->getMessageNumber());
        EXPECT_TRUE(e->isWarning());
        std::u16string shown(reinterpret_cast<const char16_t*>(e->getErrorTextW()));
        EXPECT_NE(std::u16string::npos, shown.find(names[i])) << i;
    }
    // Reported again from the start by a second report.
    conn->reportUnusedKeywords(&parser);
    // Two more warnings for the same two keywords: a report does not mark them as used and does
    // not leave the parser at its end.
    EXPECT_EQ(4u, list.getCount());
    // The cast picks the overload for the 8-bit parser; a null parser reports nothing.
    conn->reportUnusedKeywords(static_cast<KoValueParser*>(nullptr));
    EXPECT_EQ(4u, list.getCount());
}

} // namespace
