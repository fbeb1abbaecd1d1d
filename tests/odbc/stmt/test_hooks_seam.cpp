// The replaceable steps of the statement reach a service's hooks object:
// each ODBC call below goes through the hook named beside it, on an object
// of its own (as the service's is), and the defaults that object inherits
// still do the framework's work.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "odbc/stmt/baserecord.h"
#include "odbc/stmt/stmtfetch.h"
#include "tests/odbc/stmt/exec_statement.h"

namespace {

SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// A driver field of SQLColAttribute no IRD field answers.
const SQLUSMALLINT kDriverField = 1950;

// Descriptors of the hooks' own classes, told apart from the framework's.
class OwnIRD : public BaseIRDWR {
public:
    using BaseIRDWR::BaseIRDWR;
};

// One INTEGER column of three rows (10, 20, 30); every replaceable step
// records its name and then runs the default it inherits.
class RecordingHooks : public BaseStatementHooks {
public:
    RecordingHooks(BaseStatementSite* statement, std::vector<std::string>* record) : site(statement), seen(record) {}

    void note(const char* name) { seen->push_back(name); }

    // ---- the service's part: a result of three rows ----
    int prepareCompileW(BaseSqlStringW*) override { return 0; }
    int executePreparedStmt(KoExecSets*) override
    {
        row = 0;
        BaseIRD* results = site->resultDescriptor();
        if (results->setCount(1) != 0)
            return 1;
        static_cast<BaseIRDRecord*>(results->getRecord(1))->setType(SQL_INTEGER);
        site->resultDescribed(1);
        return 0;
    }
    int calcNumResultCols() override { return 0; }
    int bindParam(const KoParamValue&) override { return 0; }
    int doDescrParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) override { return 0; }
    BaseEscapeConnection* escapeConnection() override
    {
        return dynamic_cast<BaseEscapeConnection*>(site->siteConnection());
    }
    int fetchRow(unsigned short* endOfRows) override
    {
        *endOfRows = row >= 3 ? 1 : 0;
        if (row < 3)
            ++row;
        return 0;
    }
    int rowCount(SQLLEN* count) override
    {
        *count = -1;
        return 0;
    }
    int getData(SQLUSMALLINT, SQLSMALLINT, BaseOutString* out, const KoCellRead&) override
    {
        const SQLINTEGER value = 10 * row;
        return out->setValue(&value, sizeof value, 0, 0);
    }

    // ---- the replaceable steps ----
    int initialize() override
    {
        note("initialize");
        return BaseStatementHooks::initialize();
    }
    int allocIRD(BaseIRD** out) override
    {
        note("allocIRD");
        auto* d = new (std::nothrow) OwnIRD(site->siteConnection(), framework());
        if (d == nullptr)
            return 1;
        *out = d;
        return 0;
    }
    int allocIPD(BaseIPD** out) override
    {
        note("allocIPD");
        return BaseStatementHooks::allocIPD(out);
    }
    int driverStandardEntrance() override
    {
        note("driverStandardEntrance");
        if (refuseCalls) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return BaseStatementHooks::driverStandardEntrance();
    }
    SQLRETURN SQLCancel() override
    {
        note("SQLCancel");
        return BaseStatementHooks::SQLCancel();
    }
    int execute(SQLUSMALLINT startParam, unsigned short* needData, unsigned short* rowsAffected) override
    {
        note("execute");
        return BaseStatementHooks::execute(startParam, needData, rowsAffected);
    }
    int getStmtOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                      SQLINTEGER* stringLength) override
    {
        note("getStmtOption");
        return BaseStatementHooks::getStmtOption(attribute, value, bufferLength, stringLength);
    }
    int setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length) override
    {
        note("setStmtOption");
        return BaseStatementHooks::setStmtOption(attribute, value, length);
    }
    int setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize) override
    {
        note("setScrollOptions");
        return BaseStatementHooks::setScrollOptions(concurrency, keysetSize, rowsetSize);
    }
    int getNumRows(SQLULEN* count) override
    {
        note("getNumRows");
        return BaseStatementHooks::getNumRows(count);
    }
    int extendedFetch(SQLUSMALLINT orientation, SQLLEN offset) override
    {
        note("extendedFetch");
        return BaseStatementHooks::extendedFetch(orientation, offset);
    }
    int nonStdColAttributes(SQLSMALLINT column, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                            SQLINTEGER* stringLength) override
    {
        note("nonStdColAttributes");
        if (field != kDriverField)
            return BaseStatementHooks::nonStdColAttributes(column, field, value, bufferLength, stringLength);
        *stringLength = 0;
        return 0;
    }
    int verifyBindInfo(SQLUSMALLINT paramNumber, SQLSMALLINT ioType, SQLSMALLINT valueType, SQLSMALLINT parameterType,
                       SQLULEN columnSize, SQLSMALLINT decimalDigits, SQLLEN bufferLength) override
    {
        note("verifyBindInfo");
        if (paramNumber == 9) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return BaseStatementHooks::verifyBindInfo(paramNumber, ioType, valueType, parameterType, columnSize,
                                                  decimalDigits, bufferLength);
    }
    int cacheStaticRows() override
    {
        note("cacheStaticRows");
        return BaseStatementHooks::cacheStaticRows();
    }
    int fetchStaticRow(SQLLEN r, unsigned short* status, int lock) override
    {
        note("fetchStaticRow");
        return BaseStatementHooks::fetchStaticRow(r, status, lock);
    }
    int getStaticData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out) override
    {
        note("getStaticData");
        return BaseStatementHooks::getStaticData(column, cType, out);
    }
    int getDataAsInternal(SQLUSMALLINT column, BaseOutString* out, void* valueBuffer, std::int64_t valueBufferSize,
                          std::int64_t* valueLength, std::int32_t* internalType, int* truncated) override
    {
        note("getDataAsInternal");
        return BaseStatementHooks::getDataAsInternal(column, out, valueBuffer, valueBufferSize, valueLength,
                                                     internalType, truncated);
    }
    SQLSMALLINT StaticCursorMapSqlTypeToCType(SQLSMALLINT sqlType, SQLUSMALLINT column,
                                              const BaseIRDRecord* record) override
    {
        note("StaticCursorMapSqlTypeToCType");
        return BaseStatementHooks::StaticCursorMapSqlTypeToCType(sqlType, column, record);
    }

    BaseStatementSite* site;
    std::vector<std::string>* seen;
    int row = 0;
    bool refuseCalls = false;
};

std::vector<std::string>* gSeen = nullptr;

BaseStatementHooks* makeRecording(BaseStatementSite* site) { return new (std::nothrow) RecordingHooks(site, gSeen); }

struct Made {
    ExecConnection connection;
    std::vector<std::string> seen;
    BaseStatement* s = nullptr;
    Made()
    {
        gSeen = &seen;
        s = koNewStatement(&connection, makeRecording);
    }
    ~Made()
    {
        if (s != nullptr)
            s->SQLFreeStmt(SQL_DROP);
    }
    RecordingHooks* hooks() const { return static_cast<RecordingHooks*>(s->hooks); }
    bool saw(const std::string& name) const { return std::find(seen.begin(), seen.end(), name) != seen.end(); }
};

// Completing the statement goes through the hooks' initialize, and the
// descriptors come from their allocation hooks: the IRD is of the hooks'
// class, the IPD the framework's default, made for a separate object.
TEST(HooksSeam, InitializeTakesTheHooksDescriptors)
{
    Made m;
    ASSERT_NE(m.s, nullptr);
    ASSERT_EQ(m.s->hooks->initialize(), 0);
    EXPECT_EQ(m.seen, (std::vector<std::string>{"initialize", "allocIPD", "allocIRD", "allocIPD"}));
    EXPECT_NE(dynamic_cast<OwnIRD*>(m.s->ird), nullptr);
    ASSERT_NE(m.s->ipd, nullptr);
    EXPECT_EQ(static_cast<BaseIXD*>(m.s->ipd)->statement, m.s);
    EXPECT_NE(m.s->describeIpd, nullptr);
}

// Hook -> the ODBC call that reaches it -> what the call answers with the
// inherited default (or the override's own answer where it gives one).
struct SeamCase {
    const char* hook;
    std::function<SQLRETURN(BaseStatement*)> call;
    SQLRETURN expected;
};

SQLRETURN executeSelect(BaseStatement* s) { return s->SQLExecDirectW(w(u"SELECT a FROM t"), SQL_NTS); }

SQLRETURN staticCursorOpen(BaseStatement* s)
{
    const SQLRETURN rc = s->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    return rc != SQL_SUCCESS ? rc : executeSelect(s);
}

const SeamCase kSeamCases[] = {
    {"driverStandardEntrance", [](BaseStatement* s) { SQLSMALLINT n = 0; return s->SQLNumParams(&n); }, SQL_SUCCESS},
    {"execute", executeSelect, SQL_SUCCESS},
    {"getStmtOption",
     [](BaseStatement* s) {
         SQLULEN timeout = 99;
         const SQLRETURN rc = s->SQLGetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr);
         return timeout == 0 ? rc : SQL_ERROR;
     },
     SQL_SUCCESS},
    {"setStmtOption",
     [](BaseStatement* s) {
         const SQLRETURN rc = s->SQLSetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0);
         return s->options.queryTimeout == 7 ? rc : SQL_ERROR;
     },
     SQL_SUCCESS},
    {"setScrollOptions", [](BaseStatement* s) { return s->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1); },
     SQL_SUCCESS},
    {"verifyBindInfo",
     [](BaseStatement* s) {
         static SQLINTEGER value = 1;
         return s->SQLBindParameter(9, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr);
     },
     SQL_ERROR},
    {"extendedFetch",
     [](BaseStatement* s) {
         SQLULEN rows = 0;
         SQLUSMALLINT status[1] = {};
         const SQLRETURN rc = executeSelect(s);
         return rc != SQL_SUCCESS ? rc : s->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &rows, status);
     },
     SQL_SUCCESS},
    {"nonStdColAttributes",
     [](BaseStatement* s) {
         SQLLEN number = 0;
         const SQLRETURN rc = executeSelect(s);
         return rc != SQL_SUCCESS ? rc : s->SQLColAttributeW(1, kDriverField, nullptr, 0, nullptr, &number);
     },
     SQL_SUCCESS},
    {"cacheStaticRows", staticCursorOpen, SQL_SUCCESS},
    {"getDataAsInternal", staticCursorOpen, SQL_SUCCESS},
    {"StaticCursorMapSqlTypeToCType", staticCursorOpen, SQL_SUCCESS},
    {"fetchStaticRow",
     [](BaseStatement* s) {
         const SQLRETURN rc = staticCursorOpen(s);
         return rc != SQL_SUCCESS ? rc : s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 3);
     },
     SQL_SUCCESS},
    {"getStaticData",
     [](BaseStatement* s) {
         SQLRETURN rc = staticCursorOpen(s);
         if (rc == SQL_SUCCESS)
             rc = s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2);
         SQLINTEGER value = 0;
         SQLLEN indicator = 0;
         if (rc == SQL_SUCCESS)
             rc = s->SQLGetData(1, SQL_C_SLONG, &value, sizeof value, &indicator);
         return rc == SQL_SUCCESS && value != 20 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"getNumRows",
     [](BaseStatement* s) {
         SQLULEN rows = 0;
         SQLRETURN rc = staticCursorOpen(s);
         if (rc == SQL_SUCCESS)
             rc = s->SQLSetStmtAttrW(1047, &rows, 0);  // answers the row count into value
         return rc == SQL_SUCCESS && rows != 3 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // What the entry point SQLCancel calls: the framework's cancel of an
    // idle statement, run from the separate object.
    {"SQLCancel", [](BaseStatement* s) { return s->hooks->SQLCancel(); }, SQL_SUCCESS},
};

class HooksSeamCalls : public ::testing::TestWithParam<SeamCase> {};

TEST_P(HooksSeamCalls, TheCallReachesTheHookAndTheDefaultDoesTheWork)
{
    const SeamCase& c = GetParam();
    Made m;
    ASSERT_NE(m.s, nullptr);
    ASSERT_EQ(m.s->hooks->initialize(), 0);
    m.seen.clear();
    EXPECT_EQ(c.call(m.s), c.expected) << c.hook;
    EXPECT_TRUE(m.saw(c.hook)) << c.hook << " was not called";
}

INSTANTIATE_TEST_SUITE_P(Hooks, HooksSeamCalls, ::testing::ValuesIn(kSeamCases),
                         [](const ::testing::TestParamInfo<SeamCase>& param) { return std::string(param.param.hook); });

// A refusing driverStandardEntrance refuses every call before its work.
TEST(HooksSeam, ARefusingEntranceRefusesTheCall)
{
    Made m;
    ASSERT_NE(m.s, nullptr);
    ASSERT_EQ(m.s->hooks->initialize(), 0);
    m.hooks()->refuseCalls = true;
    m.seen.clear();
    EXPECT_EQ(executeSelect(m.s), SQL_ERROR);
    EXPECT_FALSE(m.saw("execute"));
    m.hooks()->refuseCalls = false;
    EXPECT_EQ(executeSelect(m.s), SQL_SUCCESS);
    EXPECT_TRUE(m.saw("execute"));
}

// A parameter record answers the application's binding at its position:
// SQL_C_DEFAULT becomes the SQL type's C type; a current-of-cursor record
// answers its own value.
TEST(HooksSeam, ParameterRecordsAnswerTheirBoundValue)
{
    ExecConnection connection;
    BaseStatement* s = nullptr;
    ASSERT_EQ(connection.allocStatement(&s), 0);
    ASSERT_EQ(s->hooks->initialize(), 0);
    char text[12] = "abc";
    SQLLEN length = 3;
    ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_VARCHAR, 10, 0, text, sizeof text, &length),
              SQL_SUCCESS);
    auto* r = static_cast<BaseIPDRecord*>(s->ipd->getRecord(1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getCType(), SQL_C_CHAR);
    EXPECT_EQ(r->getParamBuf(), static_cast<SQLPOINTER>(text));
    EXPECT_EQ(r->getParamIndicator(), &length);
    EXPECT_EQ(r->getParamLen(), &length);
    EXPECT_EQ(r->getParamMaxLen(), static_cast<SQLLEN>(sizeof text));
    EXPECT_EQ(r->getDriverInfo(), nullptr);
    // Beyond the bindings there is nothing to answer.
    ASSERT_EQ(s->ipd->setCount(2), 0);
    auto* unbound = static_cast<BaseIPDRecord*>(s->ipd->getRecord(2));
    EXPECT_EQ(unbound->getParamBuf(), nullptr);
    EXPECT_EQ(unbound->getParamMaxLen(), 0);

    BaseCofC* keys = nullptr;
    ASSERT_EQ(s->hooks->allocCofC(&keys), 0);
    ASSERT_EQ(keys->setCount(1), 0);
    auto* key = static_cast<BaseCofCRecord*>(keys->getRecord(1));
    key->cType = SQL_C_WCHAR;
    key->paramMaxLen = 8;
    key->paramLen = 6;
    EXPECT_EQ(key->getCType(), SQL_C_WCHAR);
    EXPECT_EQ(key->getParamIndicator(), nullptr);
    ASSERT_NE(key->getParamLen(), nullptr);
    EXPECT_EQ(*key->getParamLen(), 6);
    EXPECT_EQ(key->getParamMaxLen(), 8);
    delete keys;
    s->SQLFreeStmt(SQL_DROP);
}

// A result column's long-data sink goes back to the statement's pool with
// its record.
TEST(HooksSeam, AColumnsSinkReturnsToThePool)
{
    ExecConnection connection;
    // The statement's own pools: outside threading mode 0 they are the connection's.
    connection.threadingMode = THREADSAFE;
    BaseStatement* s = nullptr;
    ASSERT_EQ(connection.allocStatement(&s), 0);
    ASSERT_EQ(s->hooks->initialize(), 0);
    KoFetchExtras* x = fetchExtras(s);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(s->ird->setCount(1), 0);
    auto* rec = static_cast<BaseIRDRecord*>(s->ird->getRecord(1));
    rec->dataSink = x->pools.getSink(1);
    ASSERT_NE(rec->dataSink, nullptr);
    const int kind = rec->dataSink->sinkType;
    const unsigned before = x->pools.sinkCount(kind);
    ASSERT_EQ(s->ird->setTrueCount(1), 0);
    EXPECT_EQ(x->pools.sinkCount(kind), before + 1);
    s->SQLFreeStmt(SQL_DROP);
}

}  // namespace
