// Browse connect on a connection whose hooks log on from memory and whose
// setup table is the test's: what each step asks, when it connects, what the
// complete answer holds, and how failures end the browse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/odbc/conn/conn_access.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "platform/kovaluep.h"
#include "tests/odbc/conn/double_connection.h"

namespace {

// Pastes the u prefix onto its argument, so it takes a string literal itself and not a name or
// macro that stands for one.
#define W(text) reinterpret_cast<const KoWChar*>(u##text)

// The last two numbers of a row are the step that asks for the key and whether it is optional.
// LogonID with 1, 0 is asked as "UID:LogonID=?", Server with 1, 1 as "*SRV:Server=?". Mode brings
// its own choices, "a,b". Description, ExtendedOptions and Port are in none of the expected
// answers.
const KoSetupInfoW kTable[] = {
    {W("Description"), 1, 0, nullptr, nullptr, 80, nullptr, 0, 1},
    {W("LogonID"), 2, 0, nullptr, nullptr, 128, W("UID"), 1, 0},
    {W("Mode"), 3, 4, W("a,b"), nullptr, 0, W("MD"), 1, 1},
    {W("Server"), 4, 0, nullptr, nullptr, 0, W("SRV"), 1, 1},
    {W("ExtendedOptions"), 5, 0, nullptr, nullptr, 0, W("XO"), 1, 1},
    {W("Port"), 6, 0, nullptr, nullptr, 0, W("PRT"), 2, 0},
};

const BaseInfoRecord kInfoRecords[] = {
    {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32},
    {SQL_TXN_CAPABLE, SQL_TC_ALL, nullptr, KO_INFO_U16},
    {SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32},
};
// The 3 is the number of records above and is not derived from the array, so the two have to
// change together.
const BaseInfoType kInfo = {3, &BASE_DEFAULT_INFO, kInfoRecords};

// Records what the browse asks of a driver and what the logon received. The flags at the end steer
// the hooks and are read at each call, so a test may change them between two steps.
class BrowseConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    explicit BrowseConnection(BaseEnv* environment) : BaseConnection(environment)
    {
        declare().wideHooks = true;
        declare().protectedKeyTest = koIsSecretConnectionKey;
        declare().setupInfo = kTable;
        // Counted from the array, so rows can be added to the table without touching this line.
        declare().setupInfoCount = sizeof kTable / sizeof kTable[0];
        // The password has no row in kTable and is declared here instead; the answers list it
        // last, as "PWD:Password=?". With browsePasswordMandatory at 0 it is marked with a star
        // and no longer holds up the connect.
        declare().browsePasswordStep = 1;
        declare().browsePasswordLevel = 1;
        declare().browsePasswordMandatory = 1;
        // What the default table leaves to a service.
        useInfoTable(&kInfo);
    }
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        // No statements on this connection; the output is null as well, so no stale pointer is
        // left to a caller.
        return 1;
    }
    int connectInitW(void*) override { return 0; }
    int connectLogon() override
    {
        ++logons;
        // What the logon saw: the credentials the browse gathered.
        KoMemoryBuffer user, pass;
        // The credentials are noted before the refusal below, so a refused logon shows them too.
        // They are read by length, not up to a terminator.
        getUserIDW(&user);
        modify(&pass);
        // Cleared first, so that a second logon on the same object does not append to the text of
        // the first.
        loggedUser.clear();
        for (KoSize i = 0; i < user.length(); ++i)
            loggedUser += static_cast<char>(user.text()[i]);
        loggedPassword.clear();
        for (KoSize i = 0; i < pass.length(); ++i)
            loggedPassword += static_cast<char>(pass.text()[i]);
        if (refuse) {
            addOdbcError(ODBC_08001);
            return 1;
        }
        return 0;
    }
    int endTransaction(short) override { return 0; }
    // Offers choices for a key the browse is about to ask. With serverChoices on, the key SRV gets
    // a buffer from ramAlloc, which passes to the browse; for other keys *choices is left as it
    // came.
    int modifyBrowse(const KoWChar* name, KoWChar** choices) override
    {
        if (serverChoices && name[0] == 'S' && name[1] == 'R' && name[2] == 'V') {
            *choices = static_cast<KoWChar*>(ramAlloc(8 * sizeof(KoWChar)));
            // Five characters and the terminator make the six units copied below, within the eight
            // allocated.
            const char16_t text[] = u"{x,y}";
            for (int i = 0; i < 6; ++i)
                (*choices)[i] = text[i];
        }
        // With choices on, the hook fails only after handing them over.
        if (failModify && (!serverChoices || *choices != nullptr)) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return 0;
    }

    // Notes each question and then gives the answer the test chose, or the framework's own when
    // satisfies is negative.
    int validateBrowseParameter(const KoSetupInfoW* table, KoValueParserW* input, const KoBrowseState* state,
                                unsigned index) override
    {
        // Records "?" when the hook is given another table than the declared one or no browse
        // state, which then fails the comparison with the expected names.
        asked.push_back(table == settings().declarations.setupInfo && state != nullptr ? narrowText(table[index].longName) : "?");
        // The first key of the call's input.
        const KoSubStringW* key = input != nullptr && input->getCount() > 0 ? input->getAttributeKey(0) : nullptr;
        // The key is compared by its length and units; a null or empty input counts as having no
        // user.
        inputHadUser.push_back(key != nullptr && key->length == 3 && key->data[0] == 'U' && key->data[1] == 'I' &&
                               key->data[2] == 'D');
        if (satisfies < 0)
            return BaseConnection::validateBrowseParameter(table, input, state, index);
        return satisfies;
    }
    static std::string narrowText(const KoWChar* text)
    {
        std::string s;
        for (; text != nullptr && *text != 0; ++text)
            s += static_cast<char>(*text);
        return s;
    }

    int logons = 0;
    int satisfies = -1;  // -1: the framework's answer
    // The long names put to validateBrowseParameter, in the order of the calls; inputHadUser has
    // one entry for each of them.
    std::vector<std::string> asked;
    std::vector<bool> inputHadUser;
    // Fails the logon with 08001; failModify fails the choices hook with HY000 in the same way.
    bool refuse = false;
    bool failModify = false;
    bool serverChoices = false;
    std::string loggedUser, loggedPassword;
};

// One handle for each test, with helpers that make a browse call and read back its answer and its
// diagnostic records.
class Browse : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(attachDouble(&env, stub, conn), 0);
    }
    void TearDown() override { delete stub; }
    // Makes one step of a browse; the state between steps lives in conn, so repeated calls
    // continue the same browse until it connects or fails.
    SQLRETURN browse(const std::string& text, SQLSMALLINT size = 512)
    {
        std::u16string in(text.begin(), text.end());
        // The filling marks units that the call did not write. With 600 units against a size of at
        // most 512, a write past the stated size stays inside the string and can be seen.
        out.assign(600, 0xffff);
        // Tells a length that was never written from a real one, which is not negative.
        length = -1;
        return conn->SQLBrowseConnectW(reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS,
                                       reinterpret_cast<SQLWCHAR*>(&out[0]), size, &length);
    }
    // Reads up to the first terminator, or to the end of the buffer if there is none.
    std::string answer() const
    {
        std::string s;
        for (std::size_t i = 0; i < out.size() && out[i] != 0; ++i)
            s += static_cast<char>(out[i]);
        return s;
    }
    // State and text of each record, for the messages of failed checks. Positions in the list
    // start at 1, not 0.
    std::vector<std::string> records()
    {
        std::vector<std::string> r;
        BaseErrorList* list = stub->getDiagnostics();
        for (long i = 1; i <= static_cast<long>(list->getRecordCount()); ++i) {
            KoError* e = list->getErrorAtPos(i);
            char state[6];
            e->getSqlState(state);
            std::string text;
            for (const KoWChar* p = e->getErrorTextW(); p != nullptr && *p != 0; ++p)
                text += static_cast<char>(*p);
            r.push_back(std::string(state) + " " + text);
        }
        return r;
    }
    // The SQLSTATEs alone, in order, so that a comparison also proves that no further record was
    // added.
    std::vector<std::string> states()
    {
        std::vector<std::string> r;
        BaseErrorList* list = stub->getDiagnostics();
        for (long i = 1; i <= static_cast<long>(list->getRecordCount()); ++i) {
            // Five characters of the state and the terminator.
            char state[6];
            list->getErrorAtPos(i)->getSqlState(state);
            r.push_back(state);
        }
        return r;
    }

    NoConnectionEnv env;
    BaseStubConnection* stub = nullptr;
    BrowseConnection* conn = nullptr;
    std::u16string out;
    SQLSMALLINT length = 0;
};

// One call of a browse and what it must answer.
struct StepCase {
    const char* name;
    std::vector<const char*> inputs;  // the calls in order; the last one is checked
    SQLRETURN rc;
    const char* answer;  // the whole answer (99), or a part of it (0)
    int logons;
};

class BrowseSteps : public Browse, public ::testing::WithParamInterface<StepCase> {};

TEST_P(BrowseSteps, AnswerAsExpected)
{
    const StepCase& k = GetParam();
    SQLRETURN rc = SQL_ERROR;
    for (std::size_t i = 0; i < k.inputs.size(); ++i) {
        rc = browse(k.inputs[i]);
        // Every call before the last has to ask for more; a browse that connected early would make
        // the last call start from a different state.
        if (i + 1 < k.inputs.size()) {
            ASSERT_EQ(SQL_NEED_DATA, rc) << "call " << i << ": " << answer();
        }
    }
    EXPECT_EQ(k.rc, rc) << answer() << ::testing::PrintToString(records());
    // A request for more is compared whole, as the order and the stars matter. A completed answer
    // is searched for a part, because it may hold more, such as the data source that was used.
    if (k.rc == SQL_NEED_DATA) {
        EXPECT_EQ(k.answer, answer());
        EXPECT_FALSE(conn->isConnected());
    } else {
        EXPECT_NE(std::string::npos, answer().find(k.answer)) << answer();
        EXPECT_TRUE(conn->isConnected());
        EXPECT_EQ(nullptr, conn->browseState);
    }
    // The length counts the characters without the terminator.
    EXPECT_EQ(static_cast<SQLSMALLINT>(answer().size()), length);
    EXPECT_EQ(k.logons, conn->logons);
}

// In two_steps, SRV=s leaves UID and PWD open, and the final answer joins the keys of both calls
// in the order given. In complete_at_once the optional MD and SRV are not waited for. In
// driver_then_the_rest PASSWORD comes back as PWD, and Other=1 is kept although no table row knows
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowseSteps,
    ::testing::Values(
        StepCase{"only_the_driver_asks", {"DRIVER={TessaTest}"}, SQL_NEED_DATA,
                 "UID:LogonID=?;*MD:Mode={a,b};*SRV:Server=?;PWD:Password=?", 0},
        StepCase{"given_keys_are_not_asked", {"SRV=s;MD=a"}, SQL_NEED_DATA, "UID:LogonID=?;PWD:Password=?", 0},
        StepCase{"long_names_count_as_given", {"Server=s;LogonID=u"}, SQL_NEED_DATA, "*MD:Mode={a,b};PWD:Password=?",
                 0},
        StepCase{"complete_at_once", {"UID=u;PWD=p"}, SQL_SUCCESS, "UID=u;PWD=p", 1},
        StepCase{"two_steps", {"SRV=s", "UID=u;PWD=p"}, SQL_SUCCESS, "SRV=s;UID=u;PWD=p", 1},
        StepCase{"driver_then_the_rest", {"DRIVER={TessaTest}", "UID=u;PASSWORD=p;Other=1"}, SQL_SUCCESS,
                 "DRIVER=TessaTest;UID=u;PWD=p;Other=1", 1},
        StepCase{"keys_no_step_asks_are_kept", {"Description=d", "UID=u;PWD=p"}, SQL_SUCCESS, "Description=d;UID=u", 1},
        StepCase{"value_with_separator_in_braces", {"SRV={a;b};UID=u;PWD=p"}, SQL_SUCCESS, "SRV={a;b};UID=u", 1}),
    [](const ::testing::TestParamInfo<StepCase>& i) { return std::string(i.param.name); });

// The user comes in one call and the password in the next, so the logon can have both only if the
// browse kept the first.
TEST_F(Browse, TheLogonGetsTheGatheredCredentials)
{
    ASSERT_EQ(SQL_NEED_DATA, browse("UID=alice"));
    ASSERT_EQ(SQL_SUCCESS, browse("PWD=s3cret"));
    EXPECT_EQ("alice", conn->loggedUser);
    EXPECT_EQ("s3cret", conn->loggedPassword);
}

// A key given again, in one call's string or in a later call, under its own
// name or its alias: the logon gets the first value, as a connect's does.
struct FirstValueCase {
    const char* name;
    std::vector<const char*> calls;  // every call but the last needs data
    const char* user;
    const char* password;
};

class BrowseFirstValue : public Browse, public ::testing::WithParamInterface<FirstValueCase> {};

TEST_P(BrowseFirstValue, TheLogonGetsTheFirst)
{
    const FirstValueCase& c = GetParam();
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        const SQLRETURN rc = browse(c.calls[i]);
        // Only the last call may connect; each one before it has to lack a mandatory value.
        ASSERT_EQ(i + 1 < c.calls.size() ? SQL_NEED_DATA : SQL_SUCCESS, rc)
            << "call " << i << ": " << answer() << ::testing::PrintToString(records());
    }
    // A key given twice must not lead to a second logon.
    EXPECT_EQ(1, conn->logons);
    EXPECT_EQ(c.user, conn->loggedUser);
    EXPECT_EQ(c.password, conn->loggedPassword);
}

// The two values always differ, so a wrong pick shows. In the last case UID=u1 waits from the
// first call and LogonID=u2 names the same key in the second: the logon gets u1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowseFirstValue,
    ::testing::Values(FirstValueCase{"PasswordTwiceInOneCall", {"UID=u;PWD=first;PWD=second"}, "u", "first"},
                      FirstValueCase{"UserTwiceInOneCall", {"UID=u1;PWD=p;UID=u2"}, "u1", "p"},
                      FirstValueCase{"PasswordAgainInTheNextCall", {"SRV=s;PWD=first", "UID=u;PWD=second"}, "u",
                                     "first"},
                      FirstValueCase{"PasswordThenItsAliasInTheNextCall", {"SRV=s;PWD=first", "UID=u;PASSWORD=second"},
                                     "u", "first"},
                      FirstValueCase{"AliasThenPasswordInTheNextCall", {"SRV=s;PASSWORD=first", "UID=u;PWD=second"},
                                     "u", "first"},
                      FirstValueCase{"UserThenItsLongNameInTheNextCall", {"SRV=s;UID=u1", "LogonID=u2;PWD=p"}, "u1",
                                     "p"}),
    [](const ::testing::TestParamInfo<FirstValueCase>& i) { return std::string(i.param.name); });

TEST_F(Browse, WhatWaitsBetweenCallsIsEnciphered)
{
    ASSERT_EQ(SQL_NEED_DATA, browse("SRV=visible-host;XO=plain-marker"));
    ASSERT_NE(nullptr, conn->browseState);
    const KoBrowseState& s = *conn->browseState;
    // One attribute for each key given, SRV and XO; both are checked, a key with a short value
    // just as one that is free text.
    ASSERT_EQ(2u, s.count);
    for (unsigned i = 0; i < s.count; ++i) {
        EXPECT_EQ(KoMemoryBuffer::ENCIPHERED, s.attributes[i].value.state());
        const std::string bytes(reinterpret_cast<const char*>(s.attributes[i].value.bytes()),
                                s.attributes[i].value.encipheredSize());
        // The bytes are searched for UTF-16 text, where a zero follows each letter. The count of 5
        // is needed: without it the search would stop at the first zero and look for the single
        // letter "v".
        EXPECT_EQ(std::string::npos, bytes.find("v\0i\0s", 0, 5));
        EXPECT_EQ(std::string::npos, bytes.find("p\0l\0a", 0, 5));
    }
}

TEST_F(Browse, AFailedLogonEndsTheBrowseWithItsRecords)
{
    conn->refuse = true;
    // The refusal is already switched on but has no effect yet, because this step does not reach
    // the logon.
    ASSERT_EQ(SQL_NEED_DATA, browse("SRV=s"));
    EXPECT_EQ(SQL_ERROR, browse("UID=u;PWD=p"));
    // The logon's record is the call's error, as a connect's is; the call
    // adds no record of its own in front of it.
    EXPECT_EQ(std::vector<std::string>{"08001"}, states());
    BaseErrorList* list = stub->getDiagnostics();
    // Has to hold before the record at position 1 is read below.
    ASSERT_EQ(1, static_cast<long>(list->getRecordCount()));
    EXPECT_FALSE(list->getErrorAtPos(1)->isWarning());
    EXPECT_EQ(1u, list->getErrorCount());
    EXPECT_FALSE(conn->isConnected());
    EXPECT_EQ(nullptr, conn->browseState);
    // A new browse starts: the server given before is asked again.
    conn->refuse = false;
    ASSERT_EQ(SQL_NEED_DATA, browse("MD=b"));
    // Mode is left out because this call gave it; Server is back because nothing of the failed
    // browse was kept.
    EXPECT_EQ("UID:LogonID=?;*SRV:Server=?;PWD:Password=?", answer());
}

TEST_F(Browse, ChoicesComeFromTheDriverHook)
{
    conn->serverChoices = true;
    ASSERT_EQ(SQL_NEED_DATA, browse("UID=u"));
    // The choices of Mode come from the table, those of Server from the hook, in place of the "?"
    // it has otherwise. UID was given and is left out.
    EXPECT_EQ("*MD:Mode={a,b};*SRV:Server={x,y};PWD:Password=?", answer());
}

TEST_F(Browse, AFailingHookFailsTheCall)
{
    // The second round: the hook fails after handing over its choices, which
    // the browse still frees (the leak check of the sanitizer set sees it).
    for (const bool handedOver : {false, true}) {
        SCOPED_TRACE(handedOver);
        conn->failModify = true;
        // In the first round the hook fails at the first key it is asked about; in the second only
        // once *choices is set.
        conn->serverChoices = handedOver;
        EXPECT_EQ(SQL_ERROR, browse("UID=u"));
        EXPECT_EQ(std::vector<std::string>{"HY000"}, states());
        // The failed call leaves no browse open, so each round starts a new one with the same
        // input.
        EXPECT_EQ(nullptr, conn->browseState);
    }
}

TEST_F(Browse, AnOptionalPasswordIsMarkedAndNotWaitedFor)
{
    // Changed on the attached connection, before the first browse call.
    ConnAccess::settings(*conn).declarations.browsePasswordMandatory = 0;
    ASSERT_EQ(SQL_NEED_DATA, browse("DRIVER={TessaTest}"));
    EXPECT_EQ("UID:LogonID=?;*MD:Mode={a,b};*SRV:Server=?;*PWD:Password=?", answer());
    // Completes with a user alone. With the password mandatory the same input asks for more, as
    // ChoicesComeFromTheDriverHook shows.
    ASSERT_EQ(SQL_SUCCESS, browse("UID=u"));
    EXPECT_EQ(1, conn->logons);
}

TEST_F(Browse, ASmallBufferTruncatesWithTheFullLength)
{
    // Six units hold five characters and the terminator, hence "UID:L". The cut adds the record
    // 01004, yet the return stays SQL_NEED_DATA, since the browse goes on.
    EXPECT_EQ(SQL_NEED_DATA, browse("DRIVER={TessaTest}", 6));
    EXPECT_EQ("UID:L", answer());
    // The length is that of the whole answer, 57 characters, and not of the part that fitted, so a
    // caller can size a larger buffer.
    EXPECT_EQ(static_cast<SQLSMALLINT>(std::string("UID:LogonID=?;*MD:Mode={a,b};*SRV:Server=?;PWD:Password=?").size()),
              length);
    EXPECT_EQ(std::vector<std::string>{"01004"}, states());
    // Nothing past the buffer.
    EXPECT_EQ(0xffff, out[6]);
}

TEST_F(Browse, BadLengthsAreRefused)
{
    std::u16string in = u"UID=u";
    SQLWCHAR buffer[16];
    SQLSMALLINT n = 0;
    // A negative length other than SQL_NTS, which is -3, is no length; the second call below tries
    // a negative size for the output instead.
    EXPECT_EQ(SQL_ERROR, conn->SQLBrowseConnectW(reinterpret_cast<SQLWCHAR*>(&in[0]), -7, buffer, 16, &n));
    EXPECT_EQ(std::vector<std::string>{"HY090"}, states());
    EXPECT_EQ(SQL_ERROR, conn->SQLBrowseConnectW(reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, buffer, -1, &n));
    // Refused before a browse begins, so nothing is left to continue.
    EXPECT_EQ(nullptr, conn->browseState);
}

// A mandatory key of the next step that has no value anywhere is left to
// the driver's hook: by default it is asked for; a hook that accepts its
// absence lets the step connect.  The user id has its own lookup and keys
// with a value or marked optional are never put to the hook.
const KoSetupInfoW kRegionTable[] = {
    {W("LogonID"), 2, 0, nullptr, nullptr, 128, W("UID"), 1, 0},
    {W("Region"), 7, 0, nullptr, nullptr, 0, W("RGN"), 1, 0},
    {W("Zone"), 8, 0, nullptr, nullptr, 0, W("ZN"), 1, 1},
    {W("Later"), 9, 0, nullptr, nullptr, 0, W("LT"), 2, 0},
};

struct HookCase {
    const char* name;
    int satisfies;  // -1: the framework's default
    const char* input;
    SQLRETURN rc;
    const char* answer;  // the browse result (99)
    // The long names the hook must be asked about, in order; empty when it must not be called.
    std::vector<std::string> asked;
};

class BrowseHook : public Browse, public ::testing::WithParamInterface<HookCase> {};

TEST_P(BrowseHook, DecidesAMissingMandatoryKey)
{
    const HookCase& k = GetParam();
    // The table and its count are replaced together, before the first call, since the count of one
    // table would not fit the other.
    ConnAccess::settings(*conn).declarations.setupInfo = kRegionTable;
    ConnAccess::settings(*conn).declarations.setupInfoCount = sizeof kRegionTable / sizeof kRegionTable[0];
    conn->satisfies = k.satisfies;
    EXPECT_EQ(k.rc, browse(k.input)) << answer() << ::testing::PrintToString(records());
    // Compares the whole list, so it fails as well when the user id, an optional key or a key of a
    // later step reaches the hook.
    EXPECT_EQ(k.asked, conn->asked);
    // The hook sees the call's own input.
    for (bool user : conn->inputHadUser)
        EXPECT_TRUE(user);
    if (k.rc == SQL_NEED_DATA) {
        EXPECT_EQ(k.answer, answer());
        EXPECT_EQ(0, conn->logons);
        EXPECT_FALSE(conn->isConnected());
    } else {
        EXPECT_EQ(1, conn->logons);
        EXPECT_TRUE(conn->isConnected());
    }
}

// UID and PWD are given each time, so Region decides. DefaultAsksForIt and HookRefuses ask for it,
// and the optional Zone is listed with it though never put to the hook. HookAccepts connects
// without either. In GivenIsNotAsked the hook would refuse, but RGN has a value and it is not
// called.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowseHook,
    ::testing::Values(HookCase{"DefaultAsksForIt", -1, "UID=u;PWD=p", SQL_NEED_DATA, "RGN:Region=?;*ZN:Zone=?",
                               {"Region"}},
                      HookCase{"HookRefuses", 0, "UID=u;PWD=p", SQL_NEED_DATA, "RGN:Region=?;*ZN:Zone=?", {"Region"}},
                      HookCase{"HookAccepts", 1, "UID=u;PWD=p", SQL_SUCCESS, "", {"Region"}},
                      HookCase{"GivenIsNotAsked", 0, "UID=u;PWD=p;RGN=north", SQL_SUCCESS, "", {}}),
    [](const ::testing::TestParamInfo<HookCase>& i) { return std::string(i.param.name); });

// With neither rows nor a password step there is nothing to ask for, so the first call connects
// with what it was given, including a key that nothing declares.
TEST_F(Browse, WithoutATableEverythingIsOneStep)
{
    ConnAccess::settings(*conn).declarations.setupInfo = nullptr;
    ConnAccess::settings(*conn).declarations.setupInfoCount = 0;
    ConnAccess::settings(*conn).declarations.browsePasswordStep = 0;
    ASSERT_EQ(SQL_SUCCESS, browse("UID=u;PWD=p;Anything=1")) << ::testing::PrintToString(records());
    // No data source and no driver named: the connect read the default
    // source, and the answer names it, as a driver connect's does.
    EXPECT_EQ("UID=u;PWD=p;Anything=1;DSN=Default", answer());
}

} // namespace
