// What a connect's records say, through unixODBC against the stand-in: a key
// and its alias given with one value are one warning of class 01 on a
// connect that succeeds; a key given twice is no error and leaves no record; a negative
// number for a key that takes none is out of range, not "not a number".
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <sstream>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

struct MessageCase {
    const char* name;
    const char* extra;     // after the stand-in's usual keys
    SQLRETURN rc;          // of SQLDriverConnect
    const char* states;    // the SQLSTATEs of every record, in order, joined by ' '
    const char* says;      // a text the records hold
    const char* never;     // a text no record holds ("" for none)
};

class ConnectMessagesDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<MessageCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override { allocateHandles(); }
};

TEST_P(ConnectMessagesDm, RecordsSayWhatHappened)
{
    const MessageCase& c = GetParam();
    EXPECT_EQ(c.rc, connectStandIn(c.extra));
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    std::istringstream lines(all);
    std::string states;
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        states += (states.empty() ? "" : " ") + line.substr(0, 5);
        for (const std::string& s : seen)
            EXPECT_NE(s, line) << "a record repeated in\n" << all;
        seen.push_back(line);
    }
    EXPECT_EQ(c.states, states) << all;
    EXPECT_NE(std::string::npos, all.find(c.says)) << all;
    if (*c.never != 0) {
        EXPECT_EQ(std::string::npos, all.find(c.never)) << all;
    }
    if (SQL_SUCCEEDED(c.rc)) {
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectMessagesDm,
    ::testing::Values(
        // A generic key and its alias, read by the options and again by the service.
        MessageCase{"KeyAndAliasEqual", ";QueryTimeout=30;QT=30", SQL_SUCCESS_WITH_INFO, "01000",
                    "The key QueryTimeout and its alias QT are both given", "HY000"},
        // A key of the service's own and its alias.
        MessageCase{"ServiceKeyAndAliasEqual", ";WSRetryCount=2;WSRC=2", SQL_SUCCESS_WITH_INFO, "01000",
                    "The key WSRetryCount and its alias WSRC are both given", "HY000"},
        MessageCase{"KeyAndAliasDiffer", ";QueryTimeout=30;QT=31", SQL_ERROR, "HY000",
                    "The key QueryTimeout and its alias QT are both given", ""},
        // A key given twice keeps its first value and posts nothing.
        MessageCase{"RepeatedKey", ";QueryTimeout=30;querytimeout=31", SQL_SUCCESS, "", "", "more than once"},
        MessageCase{"NegativeRetryCount", ";WSRetryCount=-1", SQL_ERROR, "HY000",
                    "The value -1 of the option WSRetryCount is outside 0 to 4294967295", "not a valid number"},
        MessageCase{"RetryCountWord", ";WSRetryCount=many", SQL_ERROR, "HY000", "not a valid number: many",
                    "outside"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

#endif
