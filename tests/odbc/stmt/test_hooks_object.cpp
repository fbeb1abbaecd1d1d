// A statement whose hooks are an object of their own, as a service's are:
// every call of the framework reaches that object, the object reads the
// statement only through its site, and it goes with the statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/odbc/stmt/exec_statement.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// ODBC takes its text arguments as non-const pointers, so the const is cast away. The texts passed
// here are literals, which must not be written to. The cast also relies on SQLWCHAR being a 16-bit
// unit.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// What the hooks object saw.
struct Seen {
    std::vector<std::string> calls;
    std::vector<unsigned> numbers;  // parameter numbers bindParam was given
    // Number of parameter sets of the latest execution; 0 means that none has run.
    SQLULEN sets = 0;
    // Set by the destructor of SiteHooks, so this record has to outlive the statement.
    bool destroyed = false;
};

class SiteHooks : public BaseStatementHooks {
public:
    SiteHooks(BaseStatementSite* statement, Seen* record) : site(statement), seen(record) {}
    ~SiteHooks() override { seen->destroyed = true; }

    int prepareCompileW(BaseSqlStringW*) override
    {
        seen->calls.push_back("compile");
        return 0;
    }
    // Describes the result while executing: one column, its type, then resultDescribed. That is
    // why the first test expects no "describe" among the calls.
    int executePreparedStmt(KoExecSets* sets) override
    {
        seen->calls.push_back("execute");
        seen->sets = sets->count;
        // A new execution starts again before the first row.
        rows = 0;
        BaseIRD* results = site->resultDescriptor();
        if (results->setCount(1) != 0)
            return 1;
        // Record 1 is fetched only after setCount(1) has succeeded.
        static_cast<BaseIRDRecord*>(results->getRecord(1))->setType(SQL_INTEGER);
        site->resultDescribed(1);
        return 0;
    }
    int calcNumResultCols() override
    {
        seen->calls.push_back("describe");
        return 0;
    }
    int bindParam(const KoParamValue& value) override
    {
        seen->numbers.push_back(value.number);
        return 0;
    }
    int doDescrParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) override { return 0; }
    BaseEscapeConnection* escapeConnection() override
    {
        // Gives null when the connection is not a BaseEscapeConnection.
        return dynamic_cast<BaseEscapeConnection*>(site->siteConnection());
    }
    // The first two calls move rows to 1 and 2; the third leaves it at 2 and reports the end.
    int fetchRow(unsigned short* endOfRows) override
    {
        *endOfRows = rows >= 2 ? 1 : 0;
        if (rows < 2)
            ++rows;
        return 0;
    }
    int getData(SQLUSMALLINT, SQLSMALLINT, BaseOutString* out, const KoCellRead& read) override
    {
        seen->calls.push_back(read.context != nullptr && read.position != nullptr ? "read" : "read without context");
        // The value follows the row count: 41 after the first fetch, 42 after the second.
        const SQLINTEGER value = 40 + rows;
        return out->setValue(&value, sizeof value, 0, 0);
    }

    BaseStatementSite* site;
    Seen* seen;
    int rows = 0;
};

// The factory is handed the site alone, so the record reaches it through this pointer. It must be
// set before koNewStatement.
Seen* gSeen = nullptr;

BaseStatementHooks* makeHooks(BaseStatementSite* site) { return new SiteHooks(site, gSeen); }

TEST(HooksObject, TheFrameworkCallsTheServicesObjectWhichGoesWithTheStatement)
{
    Seen seen;
    gSeen = &seen;
    ExecConnection connection;
    BaseStatement* s = koNewStatement(&connection, makeHooks);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->baseInitialize(), 0);

    ASSERT_EQ(s->hooks->SQLExecDirectW(w(u"SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    ASSERT_EQ(s->hooks->SQLNumResultCols(&columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 1);
    std::vector<SQLINTEGER> values;
    // An error ends the loop just as the end of the rows does; the comparison of the values below
    // then shows the missing rows.
    while (s->hooks->SQLFetch() == SQL_SUCCESS) {
        SQLINTEGER value = 0;
        SQLLEN indicator = 0;
        ASSERT_EQ(s->hooks->SQLGetData(1, SQL_C_SLONG, &value, sizeof value, &indicator), SQL_SUCCESS);
        values.push_back(value);
    }
    EXPECT_EQ(values, (std::vector<SQLINTEGER>{41, 42}));
    // The result was described by the execution: no separate describe.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"compile", "execute", "read", "read"}));
    // No parameter arrays are bound, so the execution runs as a single set.
    EXPECT_EQ(seen.sets, 1u);

    // The drop destroys the statement and its hooks. After it only the local record may be read,
    // not s.
    EXPECT_EQ(s->hooks->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
    EXPECT_TRUE(seen.destroyed);
}

// The emulated return value of a procedure call is no parameter of the
// service: the object is handed the call's argument as its parameter 1.
TEST(HooksObject, TheObjectGetsTheServicesParameterNumbers)
{
    Seen seen;
    gSeen = &seen;
    ExecConnection connection;
    BaseStatement* s = koNewStatement(&connection, makeHooks);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->baseInitialize(), 0);
    // The text has two markers: 1 is the return value, 2 the argument.
    ASSERT_EQ(s->hooks->SQLPrepareW(w(u"{?= call f(?)}"), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER result = 0;
    SQLLEN resultLength = 0;
    SQLINTEGER argument = 3;
    SQLLEN argumentLength = sizeof argument;
    ASSERT_EQ(s->hooks->SQLBindParameter(1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &result, 0, &resultLength),
              SQL_SUCCESS);
    ASSERT_EQ(s->hooks->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &argument, 0, &argumentLength),
              SQL_SUCCESS);
    ASSERT_EQ(s->hooks->SQLExecute(), SQL_SUCCESS);
    // The binding made as marker 2 arrives as number 1, and marker 1 does not arrive.
    EXPECT_EQ(seen.numbers, (std::vector<unsigned>{1}));
    EXPECT_EQ(s->hooks->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
    EXPECT_TRUE(seen.destroyed);
}

}  // namespace
