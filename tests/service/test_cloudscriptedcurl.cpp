// A transfer of the transport on a scripted libcurl: the perform reports
// the request's bytes through the start callback and the request size the
// send-once guard reads, then fails with a transport code or answers after
// some time.  The table reads what sendRequest makes of it: the record's
// state and whether it says the request left, a refused retry, the call's
// memory of a server it could not reach, a time-out.
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <cstdarg>
#include <cstring>
#include <ostream>
#include <string>

#include "core/koerror.h"
#include "net/kocurllib.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "service/cloudhttp.h"
#include "service_env.h"

namespace {

// What one transfer does.
struct Script {
    long sentOnFirst;   // bytes of the request written on the first connection
    bool secondStart;   // libcurl starts the request again on a new connection
    CURLcode code;      // how the transfer ends when it does not answer
    long answerAfterMs; // > 0: an answer that takes this long
};

typedef CURLcode (*SetoptFn)(CURL*, CURLoption, ...);
typedef CURLcode (*GetinfoFn)(CURL*, CURLINFO, ...);
typedef CURLcode (*PerformFn)(CURL*);

// The scripted library's state: one test thread uses it.
struct Scripted {
    Script script{};
    SetoptFn realSetopt = nullptr;
    GetinfoFn realGetinfo = nullptr;
    void* realPerform = nullptr;
    curl_prereq_callback prereq = nullptr;
    void* prereqData = nullptr;
    curl_write_callback write = nullptr;
    void* writeData = nullptr;
    long timeoutSeconds = 0;
    long sent = 0;
    int performs = 0;
    bool answered = false;
};
Scripted scripted;

CURLcode scriptedSetopt(CURL* handle, CURLoption option, ...)
{
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(args, long);
        if (option == CURLOPT_TIMEOUT)
            scripted.timeoutSeconds = value;
        rc = scripted.realSetopt(handle, option, value);
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        void* value = va_arg(args, void*);
        if (option == CURLOPT_PREREQDATA)
            scripted.prereqData = value;
        else if (option == CURLOPT_WRITEDATA)
            scripted.writeData = value;
        rc = scripted.realSetopt(handle, option, value);
    } else if (option < CURLOPTTYPE_OFF_T) {
        void (*value)() = va_arg(args, void (*)());
        if (option == CURLOPT_PREREQFUNCTION)
            scripted.prereq = reinterpret_cast<curl_prereq_callback>(value);
        else if (option == CURLOPT_WRITEFUNCTION)
            scripted.write = reinterpret_cast<curl_write_callback>(value);
        rc = scripted.realSetopt(handle, option, value);
    } else {
        rc = scripted.realSetopt(handle, option, va_arg(args, curl_off_t));
    }
    va_end(args);
    return rc;
}

CURLcode scriptedGetinfo(CURL* handle, CURLINFO info, ...)
{
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    switch (info) {
    case CURLINFO_REQUEST_SIZE:
        *static_cast<long*>(out) = scripted.sent;
        return CURLE_OK;
    case CURLINFO_ACTIVESOCKET:
        *static_cast<curl_socket_t*>(out) = CURL_SOCKET_BAD;
        return CURLE_OK;
    case CURLINFO_RESPONSE_CODE:
        *static_cast<long*>(out) = scripted.answered ? 200 : 0;
        return CURLE_OK;
    case CURLINFO_CONTENT_TYPE:
        *static_cast<const char**>(out) = scripted.answered ? "application/octet-stream" : nullptr;
        return CURLE_OK;
    default:
        return scripted.realGetinfo(handle, info, out);
    }
}

CURLcode scriptedPerform(CURL*)
{
    const Script& s = scripted.script;
    ++scripted.performs;
    scripted.answered = false;
    // libcurl counts a transfer's request bytes afresh.
    scripted.sent = 0;
    if (scripted.prereq == nullptr || scripted.prereq(scripted.prereqData, nullptr, nullptr, 0, 0) != CURL_PREREQFUNC_OK)
        return CURLE_ABORTED_BY_CALLBACK;
    scripted.sent += s.sentOnFirst;
    if (s.secondStart && scripted.prereq(scripted.prereqData, nullptr, nullptr, 0, 0) != CURL_PREREQFUNC_OK)
        return CURLE_ABORTED_BY_CALLBACK;
    if (s.answerAfterMs <= 0)
        return s.code;
    // Time is the script's: an answer later than the limit is the time-out.
    if (scripted.timeoutSeconds > 0 && s.answerAfterMs >= scripted.timeoutSeconds * 1000)
        return CURLE_OPERATION_TIMEDOUT;
    char body[] = "\x01tokens";
    if (scripted.write(body, 1, sizeof body - 1, scripted.writeData) != sizeof body - 1)
        return CURLE_WRITE_ERROR;
    scripted.answered = true;
    return CURLE_OK;
}

struct ListScope {
    ListScope() { KoErrorKeeper::setErrorList(&list); }
    ~ListScope() { KoErrorKeeper::giveUpErrorList(); }
    BaseErrorList list;
};

struct Transfer {
    const char* name;
    Script script;
    const char* state;     // of the record; "" when answered
    long native;           // the record's code
    bool left;             // the record says the request left
    bool refused;          // the transport saw the service refuse it before sending
    bool linkLost;
    bool answerTimedOut;
    bool remembered;       // the call's next request fails at once, with the same record
    const char* asWrite;   // the record's state once a write marks its outcome unknown; "" when not marked
};

const Transfer kTransfers[] = {
    {"ConnectRefused", {0, false, CURLE_COULDNT_CONNECT, 0}, "08S01", 7, false, true, true, false, true, ""},
    {"HandshakeFailed", {0, false, CURLE_SSL_CONNECT_ERROR, 0}, "08S01", 35, false, true, true, false, true, ""},
    {"ResetBeforeAByteLeft", {0, false, CURLE_RECV_ERROR, 0}, "08S01", 56, false, false, false, false, false, ""},
    {"ResetAfterSending", {180, false, CURLE_RECV_ERROR, 0}, "08S01", 56, true, false, false, false, false, "08S01"},
    {"NothingBeforeAByteLeft", {0, false, CURLE_GOT_NOTHING, 0}, "08S01", 52, false, false, false, false, false, ""},
    {"NothingAfterSending", {180, false, CURLE_GOT_NOTHING, 0}, "08S01", 52, true, false, false, false, false, "08S01"},
    // libcurl's retry of a request that left is refused: the broken
    // connection is the reason, and the request is not sent twice.
    {"RetryRefusedAfterSending", {180, true, CURLE_OK, 0}, "08S01", 56, true, false, false, false, false, "08S01"},
    {"RetriedBeforeAByteLeftThenRefused", {0, true, CURLE_COULDNT_CONNECT, 0}, "08S01", 7, false, true, true, false,
     true, ""},
    {"ConnectTimedOut", {0, false, CURLE_OPERATION_TIMEDOUT, 0}, "HYT00", 28, false, false, true, false, true, ""},
    {"AnswerLaterThanTheLimit", {180, false, CURLE_OK, 1500}, "HYT00", 28, true, false, false, true, true, "HYT00"},
    {"AnsweredWithinTheLimit", {180, false, CURLE_OK, 10}, "", 0, false, false, false, false, false, ""},
};

void PrintTo(const Transfer& t, std::ostream* out) { *out << t.name; }

class ScriptedTransfers : public ::testing::TestWithParam<Transfer> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(svctest::ensureInstall());
        scripted = Scripted();
        scripted.realSetopt = reinterpret_cast<SetoptFn>(
            koCurlLib.replaceForTest(CURLLIB_curl_easy_setopt, reinterpret_cast<void*>(scriptedSetopt)));
        ASSERT_NE(nullptr, scripted.realSetopt);
        scripted.realGetinfo = reinterpret_cast<GetinfoFn>(
            koCurlLib.replaceForTest(CURLLIB_curl_easy_getinfo, reinterpret_cast<void*>(scriptedGetinfo)));
        scripted.realPerform =
            koCurlLib.replaceForTest(CURLLIB_curl_easy_perform, reinterpret_cast<void*>(scriptedPerform));
    }
    // transport's handle, its start callback set through the binding, and
    // a buffer holding a request of action with body; the row's script.
    void prepare(const char* action, const char* body)
    {
        transport.settings.wsTimeout = 1;
        ASSERT_EQ(0, transport.openHandle("127.0.0.1", 9)) << svctest::describe(scope.list);
        ASSERT_NE(nullptr, scripted.prereq) << "the handle's start callback was set through the binding";
        buffer = transport.getHttpBuffer();
        ASSERT_NE(nullptr, buffer);
        ASSERT_EQ(0, transport.setAction(buffer, action));
        ASSERT_EQ(0, buffer->request.writeBytes(body, std::strlen(body)));
        scripted.script = GetParam().script;
    }
    void TearDown() override
    {
        if (buffer != nullptr)
            transport.releaseHttpBuffer(buffer);
        cloudForgetHeldCallFailure();
        if (scripted.realSetopt != nullptr)
            koCurlLib.replaceForTest(CURLLIB_curl_easy_setopt, reinterpret_cast<void*>(scripted.realSetopt));
        if (scripted.realGetinfo != nullptr)
            koCurlLib.replaceForTest(CURLLIB_curl_easy_getinfo, reinterpret_cast<void*>(scripted.realGetinfo));
        if (scripted.realPerform != nullptr)
            koCurlLib.replaceForTest(CURLLIB_curl_easy_perform, scripted.realPerform);
    }

    ListScope scope;
    CloudTransport transport;
    HttpData* buffer = nullptr;
};

void expectRecord(const Transfer& t, BaseErrorList& list, const char* when)
{
    if (t.state[0] == 0) {
        EXPECT_EQ(0u, list.getCount()) << when << "\n" << svctest::describe(list);
        return;
    }
    ASSERT_EQ(1u, list.getCount()) << when << "\n" << svctest::describe(list);
    KoError* record = list.getErrorAt(0);
    char state[6];
    record->getSqlState(state);
    EXPECT_STREQ(t.state, state) << when;
    EXPECT_EQ(t.native, static_cast<long>(record->getNativeError())) << when;
    EXPECT_EQ(t.left, record->requestLeft()) << when << ": " << svctest::errorText(record);
}

// After a marking: the state of the record (when there is one), and whether
// it says that the request may have run.
void expectMarked(BaseErrorList& list, const char* state, bool marked, const char* who)
{
    if (list.getCount() == 0)
        return;
    char got[6];
    list.getErrorAt(0)->getSqlState(got);
    EXPECT_STREQ(state, got) << who;
    const std::string text = svctest::errorText(list.getErrorAt(0));
    EXPECT_EQ(marked, text.find("may have run") != std::string::npos) << who << ": " << text;
}

TEST_P(ScriptedTransfers, TheRecordSaysWhetherTheRequestLeft)
{
    const Transfer& t = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare("query", "\x05select"));

    EXPECT_EQ(t.state[0] == 0 ? 0 : 1, transport.sendPost(buffer));
    EXPECT_EQ(1, scripted.performs);
    expectRecord(t, scope.list, "first request");
    EXPECT_EQ(t.refused, transport.serviceRefused());
    EXPECT_EQ(t.linkLost, transport.linkLost());
    EXPECT_EQ(t.answerTimedOut, buffer->answerTimedOut);

    // The same call's next request: a server found unreachable is not
    // waited for again, and the record repeats whether the first one left.
    scope.list.clear();
    EXPECT_EQ(t.state[0] == 0 ? 0 : 1, transport.sendPost(buffer));
    EXPECT_EQ(t.remembered ? 1 : 2, scripted.performs);
    expectRecord(t, scope.list, "next request of the call");
}

// A write (08S01) or a transaction end (08007) whose exchange failed so
// marks its outcome unknown only where the request left, and a write's late
// answer stays a time-out: a time-out is no lost link, and starts no
// failover.  The marking reads the record sendRequest left.
TEST_P(ScriptedTransfers, OnlyARequestThatLeftMayHaveRun)
{
    const Transfer& t = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare("execute", "\x06insert"));
    EXPECT_EQ(t.state[0] == 0 ? 0 : 1, transport.sendPost(buffer));
    ASSERT_EQ(t.state[0] == 0 ? 0u : 1u, scope.list.getCount()) << svctest::describe(scope.list);
    const bool marked = t.asWrite[0] != 0;
    {
        // The same record, met by a transaction end.
        ListScope end;
        ASSERT_EQ(0, end.list.copyErrorsFromList(&scope.list));
        EXPECT_EQ(marked, cloudMarkOutcomeUnknown(ODBC_08007)) << svctest::describe(end.list);
        expectMarked(end.list, marked ? "08007" : t.state, marked, "a transaction end");
    }
    EXPECT_EQ(marked, cloudMarkOutcomeUnknown(ODBC_08S01)) << svctest::describe(scope.list);
    expectMarked(scope.list, marked ? t.asWrite : t.state, marked, "a write");
}

INSTANTIATE_TEST_SUITE_P(Transfers, ScriptedTransfers, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<Transfer>& i) { return std::string(i.param.name); });

} // namespace
