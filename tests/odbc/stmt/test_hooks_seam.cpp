// The replaceable steps of the statement reach a service's hooks object:
// each ODBC call below goes through the hook named beside it, on an object
// of its own (as the service's is), and the defaults that object inherits
// still do the framework's work.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "odbc/stmt/baserecord.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/stmt/catalogset.h"
#include "odbc/stmt/failover/connfailover.h"
#include "odbc/stmt/stmtfetch.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/stmt/odbc_calls.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "odbc/stmt/stmthooks.h"
#include "scenarios.h"
#include "stmt_access.h"

namespace {

// Casts the const away because the ODBC functions take non-const text. The result must be treated
// as read-only, since the callers pass literals or text they still own.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// Cuts each unit to one char, so it is right for ASCII text only. It reads up to the terminating
// zero and knows nothing of the ODBC length arguments, so the text must be terminated. A null
// pointer gives "(null)", which keeps a name left out apart from an empty one.
std::string narrow(const SQLWCHAR* text)
{
    if (text == nullptr)
        return "(null)";
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// ---- the framework's catalog work, recorded ----
// The catalog layer lies above this one: in its place the statement gets
// functions that note what the framework's catalog step was handed.  The
// procedure "nowhere" is one the catalog does not know.
std::string gFramework;

// Fills the first place of the table below and succeeds without leaving a note, so it cannot
// overwrite what a catalog function recorded.
int noPreamble(BaseStatement*) { return 0; }
int noteTables(BaseStatement*, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT, SQLWCHAR* t, SQLSMALLINT,
               SQLWCHAR* types, SQLSMALLINT, unsigned short allTypes)
{
    // The last number is the allTypes flag: the names c, s, t with type TABLE and the flag unset
    // give "tables c.s.t TABLE 0".
    gFramework = "tables " + narrow(c) + "." + narrow(s) + "." + narrow(t) + " " + narrow(types) + " " +
                 std::to_string(allTypes);
    return 0;
}
int noteColumns(BaseStatement*, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT, SQLWCHAR* t, SQLSMALLINT,
                SQLWCHAR* col, SQLSMALLINT)
{
    // With no catalog name, schema s, table t and column pattern a% this gives "columns (null).s.t
    // a%".
    gFramework = "columns " + narrow(c) + "." + narrow(s) + "." + narrow(t) + " " + narrow(col);
    return 0;
}
int noteColumnPrivileges(BaseStatement*, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT, SQLWCHAR* t,
                         SQLSMALLINT, SQLWCHAR* col, SQLSMALLINT)
{
    gFramework = "columnPrivileges " + narrow(c) + "." + narrow(s) + "." + narrow(t) + " " + narrow(col);
    return 0;
}
int noteTablePrivileges(BaseStatement*, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT, SQLWCHAR* t,
                        SQLSMALLINT)
{
    gFramework = "tablePrivileges " + narrow(c) + "." + narrow(s) + "." + narrow(t);
    return 0;
}
int notePrimaryKeys(BaseStatement*, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT, SQLWCHAR* t, SQLSMALLINT)
{
    gFramework = "primaryKeys " + narrow(c) + "." + narrow(s) + "." + narrow(t);
    return 0;
}
int noteForeignKeys(BaseStatement*, SQLWCHAR* pc, SQLSMALLINT, SQLWCHAR* ps, SQLSMALLINT, SQLWCHAR* pt,
                    SQLSMALLINT, SQLWCHAR* fc, SQLSMALLINT, SQLWCHAR* fs, SQLSMALLINT, SQLWCHAR* ft, SQLSMALLINT)
{
    // Primary-key names come first and foreign-key names second, so a mix-up of the two sides
    // would show in the text.
    gFramework = "foreignKeys " + narrow(pc) + "." + narrow(ps) + "." + narrow(pt) + " " + narrow(fc) + "." +
                 narrow(fs) + "." + narrow(ft);
    return 0;
}
int noteProcedures(BaseStatement*, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT, SQLWCHAR* p, SQLSMALLINT)
{
    gFramework = "procedures " + narrow(c) + "." + narrow(s) + "." + narrow(p);
    return 0;
}
int noteProcedureColumns(BaseStatement*, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT, SQLWCHAR* p,
                         SQLSMALLINT, SQLWCHAR* col, SQLSMALLINT)
{
    gFramework = "procedureColumns " + narrow(c) + "." + narrow(s) + "." + narrow(p) + " " + narrow(col);
    // The note is written before the refusal, so even a refused call leaves a trace in gFramework.
    // The error record is posted together with the failing return value.
    if (narrow(p) == "nowhere") {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    return 0;
}
int noteSpecialColumns(BaseStatement*, SQLUSMALLINT type, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT,
                       SQLWCHAR* t, SQLSMALLINT, SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    // The identifier type stands before the names, the scope and the nullable flag after them.
    // SQL_BEST_ROWID, SQL_SCOPE_TRANSACTION and SQL_NO_NULLS show as 1, 1 and 0.
    gFramework = "specialColumns " + std::to_string(type) + " " + narrow(c) + "." + narrow(s) + "." + narrow(t) +
                 " " + std::to_string(scope) + " " + std::to_string(nullable);
    return 0;
}
int noteStatistics(BaseStatement*, SQLWCHAR* c, SQLSMALLINT, SQLWCHAR* s, SQLSMALLINT, SQLWCHAR* t, SQLSMALLINT,
                   SQLUSMALLINT unique, SQLUSMALLINT reserved, int internal)
{
    // The three numbers are unique, reserved and internal, in that order. SQL_INDEX_ALL with
    // SQL_QUICK, asked by the application, ends in "1 0 0".
    gFramework = "statistics " + narrow(c) + "." + narrow(s) + "." + narrow(t) + " " + std::to_string(unique) + " " +
                 std::to_string(reserved) + " " + std::to_string(internal);
    return 0;
}
int noteTypeInfo(BaseStatement*, SQLSMALLINT dataType)
{
    // The type is written as its number, so SQL_VARCHAR gives "typeInfo 12".
    gFramework = "typeInfo " + std::to_string(dataType);
    return 0;
}

// The entries are matched to the members of KoCatalogFunctions by position alone. Several of these
// functions have the same signature, for example the ones for columns, column privileges and
// procedure columns, so swapping two of them would compile and record the wrong name.
const KoCatalogFunctions kNotingCatalog = {
    noPreamble,      noteTables,         noteColumns,          noteColumnPrivileges, noteTablePrivileges,
    notePrimaryKeys, noteForeignKeys,    noteProcedures,       noteProcedureColumns, noteSpecialColumns,
    noteStatistics,  noteTypeInfo,
};

// The noting catalog stands in for the test's length.
struct NotingCatalog {
    // Initialized before the constructor body runs, so it holds the table that was in place before
    // the replacement.
    const KoCatalogFunctions* saved = koCatalogFunctions;
    NotingCatalog()
    {
        // The pointer is global, so statements made elsewhere while this object lives would get
        // the noting functions too.
        koCatalogFunctions = &kNotingCatalog;
        // A note left by an earlier case could otherwise pass for the answer of the present one.
        gFramework.clear();
    }
    // Puts the earlier table back even when an ASSERT leaves the test early, because the
    // destructor still runs.
    ~NotingCatalog() { koCatalogFunctions = saved; }
};

// A driver field of SQLColAttribute no IRD field answers.
const SQLUSMALLINT kDriverField = 1950;

// Descriptors of the hooks' own classes, told apart from the framework's.
class OwnIRD : public BaseIRDWR {
public:
    using BaseIRDWR::BaseIRDWR;
};

// The service's part: one INTEGER column of three rows (10, 20, 30).  It
// replaces none of the framework's steps.
class ThreeRowHooks : public BaseStatementHooks {
public:
    // The record may be null, in which case nothing is noted; makeThreeRows uses it so. The object
    // does not own the record, which must live until the hooks are destroyed.
    ThreeRowHooks(BaseStatementSite* statement, std::vector<std::string>* record) : site(statement), seen(record) {}

    void note(const char* name)
    {
        if (seen != nullptr)
            seen->push_back(name);
    }

    int prepareCompileW(BaseSqlStringW*) override { return 0; }
    int executePreparedStmt(KoExecSets*) override
    {
        // Puts the position before the first row, so a second execution on the same statement
        // delivers 10, 20, 30 again.
        row = 0;
        BaseIRD* results = site->resultDescriptor();
        // A failed setCount ends the execution here, before record 1 is asked for.
        if (results->setCount(1) != 0)
            return 1;
        static_cast<BaseIRDRecord*>(results->getRecord(1))->setType(SQL_INTEGER);
        // Tells the framework that the one column is now described; calcNumResultCols therefore
        // has nothing left to do and just answers 0.
        site->resultDescribed(1);
        return 0;
    }
    int calcNumResultCols() override { return 0; }
    int bindParam(const KoParamValue&) override { return 0; }
    int doDescrParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) override
    {
        // Leaves all output arguments as they were. The cases that come here check that the step
        // was asked, not what it answered.
        note("doDescrParam");
        return 0;
    }
    BaseEscapeConnection* escapeConnection() override
    {
        // Yields null if the connection does not also implement BaseEscapeConnection.
        return dynamic_cast<BaseEscapeConnection*>(site->siteConnection());
    }
    // The first three calls move row to 1, 2 and 3 and report a row. The fourth finds row at 3,
    // sets endOfRows and does not move, so later calls go on reporting the end.
    int fetchRow(unsigned short* endOfRows) override
    {
        *endOfRows = row >= 3 ? 1 : 0;
        if (row < 3)
            ++row;
        return 0;
    }
    // Answers -1, ODBC's value for a row count that is not available. The SQLRowCount case looks
    // for exactly this value to know that the answer came from here.
    int rowCount(SQLLEN* count) override
    {
        *count = -1;
        return 0;
    }
    int getData(SQLUSMALLINT, SQLSMALLINT cType, BaseOutString* out, const KoCellRead&) override
    {
        // The cell is computed from the position, not stored: after the second fetch row is 2 and
        // the value is 20. Column number and read context play no part, as there is a single
        // column.
        const SQLINTEGER value = 10 * row;
        // Text when text is asked for (the export reads its cells so).
        const std::string digits = std::to_string(value);
        if (cType == SQL_C_CHAR)
            return out->setValue(digits.data(), digits.size(), 1, 1);
        if (cType == SQL_C_WCHAR) {
            // The digits are ASCII, so widening each char gives valid UTF-16. The length is passed
            // in bytes, two for each unit: "10" is 4 bytes.
            const std::u16string units(digits.begin(), digits.end());
            return out->setValue(units.data(), units.size() * 2, 1, 2);
        }
        // For the other C types the cell is handed over as a 4-byte integer.
        return out->setValue(&value, sizeof value, 0, 0);
    }

    // Set once by the constructor and used for the result descriptor and the connection; not owned
    // here.
    BaseStatementSite* site;
    std::vector<std::string>* seen;
    // Number of the current row, 0 before the first fetch and at most 3.
    int row = 0;
};

// Every replaceable step records its name and then runs the default it
// inherits.
class RecordingHooks : public ThreeRowHooks {
public:
    using ThreeRowHooks::ThreeRowHooks;

    // ---- the ODBC functions as a whole ----
#define KO_RECORDED(name, params, args)                                                                         \
    SQLRETURN name params override                                                                              \
    {                                                                                                           \
        note(#name);                                                                                            \
        return BaseStatementHooks::name args;                                                                   \
    }
    // Expands to one override for each ODBC function in the list. The name is noted as text, then
    // the inherited function is called by its qualified name. An unqualified call would come back
    // to the override itself and recurse without end.
    KO_STATEMENT_ODBC_CALLS(KO_RECORDED)
#undef KO_RECORDED

    // ---- the replaceable steps ----
    int initialize() override
    {
        // Noted before the default runs, so the record keeps the order of the calls: the
        // allocation steps that initialize causes come after it.
        note("initialize");
        return BaseStatementHooks::initialize();
    }
    int allocIRD(BaseIRD** out) override
    {
        note("allocIRD");
        // With nothrow a failed allocation gives null, which is answered with 1 like other
        // failures here, and out is then left unset. The statement is reached through framework(),
        // because this object is separate from it.
        auto* d = new (std::nothrow) OwnIRD(site->siteConnection(), framework());
        if (d == nullptr)
            return 1;
        *out = d;
        return 0;
    }
    int allocIPD(BaseIPD** out) override
    {
        note("allocIPD");
        // The framework's own descriptor is kept here, so that one test can see a replaced
        // descriptor and a default one side by side.
        return BaseStatementHooks::allocIPD(out);
    }
    int driverStandardEntrance() override
    {
        note("driverStandardEntrance");
        // Lets a test refuse calls at the entrance. The error is posted first, so that the caller
        // finds a diagnostic record beside the failure.
        if (refuseCalls) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return BaseStatementHooks::driverStandardEntrance();
    }
    int execute(SQLUSMALLINT startParam, unsigned short* needData, unsigned short* rowsAffected) override
    {
        note("execute");
        // Both SQLExecDirectW and SQLExecute end up here; their cases look for this name in the
        // record.
        return BaseStatementHooks::execute(startParam, needData, rowsAffected);
    }
    int getStmtOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                      SQLINTEGER* stringLength) override
    {
        note("getStmtOption");
        // Handles attribute reads: the timeout cases below come here and get the default value 0.
        return BaseStatementHooks::getStmtOption(attribute, value, bufferLength, stringLength);
    }
    int setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length) override
    {
        note("setStmtOption");
        // Reached by SQLSetStmtAttrW and also by the failover's replay, which does not use that
        // function. The last part of the replay test rests on this difference.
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
        // The steps for fetching take the orientation and offset unchanged, so the default moves
        // the cursor as it would without this override.
        return BaseStatementHooks::extendedFetch(orientation, offset);
    }
    int nonStdColAttributes(SQLSMALLINT column, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                            SQLINTEGER* stringLength) override
    {
        note("nonStdColAttributes");
        // Only the driver field is answered here, with success and length 0. For the other fields
        // the default decides.
        if (field != kDriverField)
            return BaseStatementHooks::nonStdColAttributes(column, field, value, bufferLength, stringLength);
        *stringLength = 0;
        return 0;
    }
    int verifyBindInfo(SQLUSMALLINT paramNumber, SQLSMALLINT ioType, SQLSMALLINT valueType, SQLSMALLINT parameterType,
                       SQLULEN columnSize, SQLSMALLINT decimalDigits, SQLLEN bufferLength) override
    {
        note("verifyBindInfo");
        // Parameter 9 is refused to show that this step can stop a binding. Other numbers, such as
        // 1 and 2 in the cases below, go on to the default.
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
        // The default reads the rows through this object's own fetchRow and data steps, so the
        // cached rows are again 10, 20 and 30.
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
        // Runs while a static cursor is being opened, as its case shows: opening the cursor is
        // enough to have it called.
        return BaseStatementHooks::getDataAsInternal(column, out, valueBuffer, valueBufferSize, valueLength,
                                                     internalType, truncated);
    }
    SQLSMALLINT StaticCursorMapSqlTypeToCType(SQLSMALLINT sqlType, SQLUSMALLINT column,
                                              const BaseIRDRecord* record) override
    {
        note("StaticCursorMapSqlTypeToCType");
        return BaseStatementHooks::StaticCursorMapSqlTypeToCType(sqlType, column, record);
    }

    // The export, the procedure-call steps and the catalog functions.
    int exportToFile(const unsigned char* file8, const KoWChar* file, long codePage, long errorTolerance,
                     long warningTolerance, const unsigned char* log8, const KoWChar* log) override
    {
        note("exportToFile");
        return BaseStatementHooks::exportToFile(file8, file, codePage, errorTolerance, warningTolerance, log8, log);
    }
    int getSchemaName(KoWChar** text, std::int32_t* type, std::uint32_t* length) override
    {
        note("getSchemaName");
        // The default has to run first, because text may be read only after it has succeeded. On
        // failure the answer becomes "(failed)" and the code is passed on unchanged.
        const int rc = BaseStatementHooks::getSchemaName(text, type, length);
        schemaAnswer = rc != 0 ? "(failed)" : narrow(reinterpret_cast<const SQLWCHAR*>(*text));
        return rc;
    }
    int NeedEmulateDescribeParamForProcs() override
    {
        note("NeedEmulateDescribeParamForProcs");
        // The flag forces the emulation for one case; otherwise the inherited answer stands.
        return emulateProcs ? 1 : BaseStatementHooks::NeedEmulateDescribeParamForProcs();
    }
    int SQLColumnsInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,
                            SQLWCHAR* col, SQLSMALLINT l4) override
    {
        note("SQLColumnsInternalW");
        // Like the other catalog overrides it hands on its arguments unchanged. The text in
        // gFramework then shows what the default made of them.
        return BaseStatementHooks::SQLColumnsInternalW(c, l1, s, l2, t, l3, col, l4);
    }
    int SQLSpecialColumnsInternalW(SQLUSMALLINT type, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2,
                                   SQLWCHAR* t, SQLSMALLINT l3, SQLUSMALLINT scope, SQLUSMALLINT nullable) override
    {
        note("SQLSpecialColumnsInternalW");
        // Type, scope and nullable are all small integers of the same type, so a swap among them
        // would compile; the noted text is what would reveal it.
        return BaseStatementHooks::SQLSpecialColumnsInternalW(type, c, l1, s, l2, t, l3, scope, nullable);
    }
    int SQLStatisticsInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,
                               SQLUSMALLINT unique, SQLUSMALLINT reserved, int internal) override
    {
        note("SQLStatisticsInternalW");
        // The internal flag tells a call of the framework from one of the application; for the
        // application's call the case expects 0.
        return BaseStatementHooks::SQLStatisticsInternalW(c, l1, s, l2, t, l3, unique, reserved, internal);
    }
    int SQLTablesInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,
                           SQLWCHAR* type, SQLSMALLINT l4, unsigned short allTypes) override
    {
        note("SQLTablesInternalW");
        return BaseStatementHooks::SQLTablesInternalW(c, l1, s, l2, t, l3, type, l4, allTypes);
    }
    int SQLColumnPrivilegesInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                     SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4) override
    {
        note("SQLColumnPrivilegesInternalW");
        return BaseStatementHooks::SQLColumnPrivilegesInternalW(c, l1, s, l2, t, l3, col, l4);
    }
    int SQLForeignKeysInternalW(SQLWCHAR* pc, SQLSMALLINT l1, SQLWCHAR* ps, SQLSMALLINT l2, SQLWCHAR* pt,
                                SQLSMALLINT l3, SQLWCHAR* fc, SQLSMALLINT l4, SQLWCHAR* fs, SQLSMALLINT l5,
                                SQLWCHAR* ft, SQLSMALLINT l6) override
    {
        note("SQLForeignKeysInternalW");
        // Twelve arguments in six pairs of name and length. The order of the pairs matters, since
        // they have the same types.
        return BaseStatementHooks::SQLForeignKeysInternalW(pc, l1, ps, l2, pt, l3, fc, l4, fs, l5, ft, l6);
    }
    int SQLPrimaryKeysInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                SQLSMALLINT l3) override
    {
        note("SQLPrimaryKeysInternalW");
        return BaseStatementHooks::SQLPrimaryKeysInternalW(c, l1, s, l2, t, l3);
    }
    int SQLProcedureColumnsInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* p,
                                     SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4) override
    {
        note("SQLProcedureColumnsInternalW");
        return BaseStatementHooks::SQLProcedureColumnsInternalW(c, l1, s, l2, p, l3, col, l4);
    }
    int SQLProceduresInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* p,
                               SQLSMALLINT l3) override
    {
        note("SQLProceduresInternalW");
        return BaseStatementHooks::SQLProceduresInternalW(c, l1, s, l2, p, l3);
    }
    int SQLTablePrivilegesInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                    SQLSMALLINT l3) override
    {
        note("SQLTablePrivilegesInternalW");
        return BaseStatementHooks::SQLTablePrivilegesInternalW(c, l1, s, l2, t, l3);
    }

    // Off while the statement is set up; a test switches it on after initialize.
    bool refuseCalls = false;
    // Set by describeCallByEmulation before it prepares the call.
    bool emulateProcs = false;
    // Empty until getSchemaName has run, so a test can tell "not asked" from "(failed)".
    std::string schemaAnswer;
};

// Read once, at the moment a hooks object is made. That object keeps the pointer it got, so
// setting this to another list later does not move objects already made.
std::vector<std::string>* gSeen = nullptr;

// A failed allocation reaches koNewStatement as a null pointer instead of an exception.
BaseStatementHooks* makeRecording(BaseStatementSite* site) { return new (std::nothrow) RecordingHooks(site, gSeen); }
// Passes no record, so note does nothing and gSeen is neither read nor needed.
BaseStatementHooks* makeThreeRows(BaseStatementSite* site) { return new (std::nothrow) ThreeRowHooks(site, nullptr); }

// Owns what one test needs: a connection, the list of recorded names and a statement. The
// destructor body drops the statement before the members are destroyed. This is needed because the
// drop still uses the connection and still notes names in seen.
struct Made {
    ExecConnection connection;
    std::vector<std::string> seen;
    BaseStatement* s = nullptr;
    explicit Made(BaseStatementHooks* (*make)(BaseStatementSite*) = makeRecording)
    {
        // Has to come before koNewStatement, which calls the factory that reads the pointer.
        gSeen = &seen;
        s = koNewStatement(&connection, make);
    }
    // Dropped as SQLFreeStmt and SQLFreeHandle drop it: through the hooks,
    // whose default destroys them under itself.
    ~Made()
    {
        // The statement is missing when its creation failed, and then there is nothing to drop. A
        // test using this struct must not drop s itself, as the destructor would do so a second
        // time.
        if (s != nullptr)
            s->hooks->SQLFreeStmt(SQL_DROP);
    }
    // The cast is unchecked, so this may be used only when the statement was made by
    // makeRecording, not with makeThreeRows.
    RecordingHooks* hooks() const { return static_cast<RecordingHooks*>(s->hooks); }
    // Tells whether the name was noted since the list was last cleared, whatever its place or
    // number of times.
    bool saw(const std::string& name) const { return std::find(seen.begin(), seen.end(), name) != seen.end(); }
};

// Completing the statement goes through the hooks' initialize, and the
// descriptors come from their allocation hooks: the IRD is of the hooks'
// class, the IPD the framework's default, made for a separate object.
TEST(HooksSeam, InitializeTakesTheHooksDescriptors)
{
    // The constructor only makes the statement. Completing it is left to the test, so that the
    // calls it causes can be seen.
    Made m;
    ASSERT_NE(m.s, nullptr);
    ASSERT_EQ(m.s->hooks->initialize(), 0);
    // The exact order is compared. allocIPD comes twice, around allocIRD, and the checks below
    // find both ipd and describeIpd filled.
    EXPECT_EQ(m.seen, (std::vector<std::string>{"initialize", "allocIPD", "allocIRD", "allocIPD"}));
    // The cast succeeds only if the descriptor really is the one made by the override of allocIRD.
    EXPECT_NE(dynamic_cast<OwnIRD*>(m.s->ird), nullptr);
    ASSERT_NE(m.s->ipd, nullptr);
    // The default ran on a separate hooks object, yet the descriptor has to point back to the
    // statement itself.
    EXPECT_EQ(static_cast<BaseIXD*>(m.s->ipd)->statement, m.s);
    EXPECT_NE(m.s->describeIpd, nullptr);
}

// Hook -> the ODBC call that reaches it -> what the call answers with the
// inherited default (or the override's own answer where it gives one).
// For the catalog functions also what the framework's catalog step was
// handed (the default runs it with the call's arguments).
struct SeamCase {
    // Also used as the name of the generated test. Each value must therefore be unique in the
    // table and made of letters, digits or underscores, as GoogleTest demands.
    const char* hook;
    // Gets a completed statement and must leave it alive, because the test reads its errors
    // afterwards and Made drops it.
    std::function<SQLRETURN(BaseStatement*)> call;
    SQLRETURN expected;
    // Null means that the text of the catalog step is not compared.
    const char* framework = nullptr;
};

// Declared here because exportResult uses it ahead of its definition.
SQLRETURN executeSelect(BaseStatement* s);

// For the cases, which are handed just the statement. The unchecked cast holds because the
// parameterized test makes its statements with makeRecording.
RecordingHooks* recording(BaseStatement* s) { return static_cast<RecordingHooks*>(s->hooks); }

// Lets a case ask for a further hook besides the one in its row, for instance whether SQLExecute
// also led to execute.
bool sawIn(BaseStatement* s, const char* name)
{
    const std::vector<std::string>& seen = *recording(s)->seen;
    return std::find(seen.begin(), seen.end(), name) != seen.end();
}

// The open result exported through attribute 1055 (version 1, UTF-8, no
// log) into a new file of a folder of its own: the file holds the text and
// the three rows.
SQLRETURN exportResult(BaseStatement* s)
{
    const char* tmp = std::getenv("TMPDIR");
    // The trailing XXXXXX is the pattern mkdtemp needs. An unset or empty TMPDIR falls back to
    // /tmp.
    std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kohooksXXXXXX";
    // mkdtemp writes the real folder name into the string itself, so path may be built only after
    // this call.
    if (mkdtemp(&dir[0]) == nullptr)
        return SQL_ERROR;
    const std::string path = dir + "/out.csv";
    SQLRETURN rc = executeSelect(s);
    // Five 8-byte entries make up the 40 bytes passed as the length below. The options have to be
    // in place before attribute 1055 is set, since setting that one runs the export.
    std::int64_t options[5] = {1, 106, 0, 0, 0};
    if (rc == SQL_SUCCESS)
        rc = s->hooks->SQLSetStmtAttrW(1056, options, SQL_LEN_BINARY_ATTR(40));
    // Widening char by char is correct as long as the folder name is ASCII.
    std::u16string file(path.begin(), path.end());
    if (rc == SQL_SUCCESS)
        rc = s->hooks->SQLSetStmtAttrW(1055, w(file.c_str()), SQL_NTS);
    // If the export failed and left no file, the stream does not open and written stays empty; the
    // earlier error code is still the one returned.
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file goes first, because rmdir removes only an empty folder. Both are removed before the
    // result is judged, so a failed check leaves nothing behind.
    std::remove(path.c_str());
    rmdir(dir.c_str());
    // After the header comments, one line per row.
    const std::string tail = "// SELECT a FROM t\n10\n20\n30\n";
    // The size is compared first: with a file shorter than the 28 bytes of the tail, the unsigned
    // subtraction would wrap to a huge position.
    const bool rows =
        written.size() >= tail.size() && written.compare(written.size() - tail.size(), tail.size(), tail) == 0;
    // A call that succeeded but wrote the wrong text becomes SQL_ERROR; a code other than success
    // is passed on as it is.
    return rc == SQL_SUCCESS && !rows ? SQL_ERROR : rc;
}

// A procedure call described by emulation: the schema the call leaves out
// is the user name, which the default asks the connection for; this one
// cannot tell it (HY001), so the describe fails before any catalog call.
SQLRETURN describeCallByEmulation(BaseStatement* s)
{
    // Must be set before the describe, which asks NeedEmulateDescribeParamForProcs whether to
    // emulate.
    recording(s)->emulateProcs = true;
    SQLRETURN rc = s->hooks->SQLPrepareW(w(u"{call nowhere(?)}"), SQL_NTS);
    SQLSMALLINT type = 0;
    if (rc == SQL_SUCCESS)
        rc = s->hooks->SQLDescribeParam(1, &type, nullptr, nullptr, nullptr);
    // Checks the reason for the failure as well: the schema was asked for and not given, and the
    // first error record says so.
    const bool asked = recording(s)->schemaAnswer == "(failed)" && firstState(s->errorList) == "HY001";
    // The row expects SQL_ERROR. An error that came for another reason, or after a catalog
    // function had left its note, is turned into SQL_SUCCESS so that the row fails.
    return rc == SQL_ERROR && (!asked || !gFramework.empty()) ? SQL_SUCCESS : rc;
}

SQLRETURN executeSelect(BaseStatement* s) { return s->hooks->SQLExecDirectW(w(u"SELECT a FROM t"), SQL_NTS); }

SQLRETURN staticCursorOpen(BaseStatement* s)
{
    // The cursor type has to be chosen before the execution that opens the cursor. Being an
    // integer attribute, its value travels in the pointer argument itself.
    const SQLRETURN rc = s->hooks->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    return rc != SQL_SUCCESS ? rc : executeSelect(s);
}

// The application's SELECT as the export makes it: through the hooks.
SQLRETURN viaHooksSelect(BaseStatement* s) { return s->hooks->SQLExecDirectW(w(u"SELECT a FROM t"), SQL_NTS); }

// Column 1 of the current row read through the hooks' SQLGetData; -1 when
// it cannot be read.
SQLINTEGER cellOf(BaseStatement* s)
{
    // Starts at -1, which none of the rows 10, 20 and 30 can give.
    SQLINTEGER value = -1;
    SQLLEN indicator = 0;
    return s->hooks->SQLGetData(1, SQL_C_SLONG, &value, sizeof value, &indicator) == SQL_SUCCESS ? value : -1;
}

// A failed call's own record: rc when the first record is state, else success
// (which the row does not expect).
SQLRETURN expectState(BaseStatement* s, SQLRETURN rc, const char* state)
{
    // Used by cases that expect SQL_ERROR. A call that fails with a different state comes out as a
    // success and so does not match.
    return rc == SQL_ERROR && firstState(s->errorList) == state ? rc : SQL_SUCCESS;
}

// Each row becomes a test of its own, with a new connection and statement, so the rows do not
// depend on each other's order. Many rows fold their extra checks into the return code: when a
// check fails, they return a code the row does not expect.
const SeamCase kSeamCases[] = {
    {"driverStandardEntrance", [](BaseStatement* s) { SQLSMALLINT n = 0; return s->hooks->SQLNumParams(&n); }, SQL_SUCCESS},
    {"execute", executeSelect, SQL_SUCCESS},
    {"getStmtOption",
     [](BaseStatement* s) {
         // Starts at 99, so that the expected 0 can only come from the call.
         SQLULEN timeout = 99;
         const SQLRETURN rc = s->hooks->SQLGetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr);
         return timeout == 0 ? rc : SQL_ERROR;
     },
     SQL_SUCCESS},
    {"setStmtOption",
     [](BaseStatement* s) {
         // The number 7 is passed in the pointer argument and then read back from the statement's
         // options, which shows that the default stored it.
         const SQLRETURN rc = s->hooks->SQLSetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0);
         return s->options.queryTimeout == 7 ? rc : SQL_ERROR;
     },
     SQL_SUCCESS},
    {"setScrollOptions", [](BaseStatement* s) { return s->hooks->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1); },
     SQL_SUCCESS},
    {"verifyBindInfo",
     [](BaseStatement* s) {
         // Static, because a binding keeps the address of its buffer beyond the call, and this
         // lambda returns before the statement is dropped.
         static SQLINTEGER value = 1;
         return s->hooks->SQLBindParameter(9, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr);
     },
     SQL_ERROR},
    {"extendedFetch",
     [](BaseStatement* s) {
         SQLULEN rows = 0;
         // One entry is enough, since the rowset has its default size of one row.
         SQLUSMALLINT status[1] = {};
         const SQLRETURN rc = executeSelect(s);
         return rc != SQL_SUCCESS ? rc : s->hooks->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &rows, status);
     },
     SQL_SUCCESS},
    {"nonStdColAttributes",
     [](BaseStatement* s) {
         SQLLEN number = 0;
         // The result has to exist first, as the column asked about belongs to it.
         const SQLRETURN rc = executeSelect(s);
         return rc != SQL_SUCCESS ? rc : s->hooks->SQLColAttributeW(1, kDriverField, nullptr, 0, nullptr, &number);
     },
     SQL_SUCCESS},
    {"cacheStaticRows", staticCursorOpen, SQL_SUCCESS},
    {"getDataAsInternal", staticCursorOpen, SQL_SUCCESS},
    {"StaticCursorMapSqlTypeToCType", staticCursorOpen, SQL_SUCCESS},
    {"fetchStaticRow",
     [](BaseStatement* s) {
         const SQLRETURN rc = staticCursorOpen(s);
         // Row 3 is the last of the result. Going straight to it makes the framework fetch from
         // its stored rows instead of reading onward.
         return rc != SQL_SUCCESS ? rc : s->hooks->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 3);
     },
     SQL_SUCCESS},
    {"getStaticData",
     [](BaseStatement* s) {
         SQLRETURN rc = staticCursorOpen(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2);
         // Starts at 0, which is no cell of the result; the second row has to give 20.
         SQLINTEGER value = 0;
         SQLLEN indicator = 0;
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLGetData(1, SQL_C_SLONG, &value, sizeof value, &indicator);
         return rc == SQL_SUCCESS && value != 20 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"getNumRows",
     [](BaseStatement* s) {
         // The result has three rows, so 3 is expected once the static cursor has been opened.
         SQLULEN rows = 0;
         SQLRETURN rc = staticCursorOpen(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLSetStmtAttrW(1047, &rows, 0);  // answers the row count into value
         return rc == SQL_SUCCESS && rows != 3 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // What the entry point SQLCancel calls: the framework's cancel of an
    // idle statement, run from the separate object.
    {"SQLCancel", [](BaseStatement* s) { return s->hooks->SQLCancel(); }, SQL_SUCCESS},
    {"exportToFile", exportResult, SQL_SUCCESS},
    // Not emulated by default: the parameter is described by doDescrParam.
    {"NeedEmulateDescribeParamForProcs",
     [](BaseStatement* s) {
         // The text is a plain SELECT with one marker, not a procedure call, and emulateProcs
         // stays false.
         SQLRETURN rc = s->hooks->SQLPrepareW(w(u"SELECT a FROM t WHERE a = ?"), SQL_NTS);
         SQLSMALLINT type = 0;
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLDescribeParam(1, &type, nullptr, nullptr, nullptr);
         return rc == SQL_SUCCESS && !sawIn(s, "doDescrParam") ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // The catalog knows no such procedure: the describe fails.
    {"getSchemaName", describeCallByEmulation, SQL_ERROR},
    {"SQLTablesInternalW",
     [](BaseStatement* s) { return s->hooks->SQLTablesW(w(u"c"), SQL_NTS, w(u"s"), SQL_NTS, w(u"t"), SQL_NTS, w(u"TABLE"), SQL_NTS); },
     SQL_SUCCESS, "tables c.s.t TABLE 0"},
    {"SQLColumnsInternalW",
     [](BaseStatement* s) { return s->hooks->SQLColumnsW(nullptr, 0, w(u"s"), SQL_NTS, w(u"t"), SQL_NTS, w(u"a%"), SQL_NTS); },
     SQL_SUCCESS, "columns (null).s.t a%"},
    {"SQLColumnPrivilegesInternalW",
     [](BaseStatement* s) {
         // The schema is left out on purpose: the null must reach the catalog step as null and not
         // as an empty name.
         return s->hooks->SQLColumnPrivilegesW(w(u"c"), SQL_NTS, nullptr, 0, w(u"t"), SQL_NTS, w(u"a"), SQL_NTS);
     },
     SQL_SUCCESS, "columnPrivileges c.(null).t a"},
    {"SQLTablePrivilegesInternalW",
     [](BaseStatement* s) { return s->hooks->SQLTablePrivilegesW(nullptr, 0, w(u"s"), SQL_NTS, w(u"t%"), SQL_NTS); },
     SQL_SUCCESS, "tablePrivileges (null).s.t%"},
    {"SQLPrimaryKeysInternalW",
     [](BaseStatement* s) { return s->hooks->SQLPrimaryKeysW(w(u"c"), SQL_NTS, w(u"s"), SQL_NTS, w(u"t"), SQL_NTS); },
     SQL_SUCCESS, "primaryKeys c.s.t"},
    {"SQLForeignKeysInternalW",
     [](BaseStatement* s) {
         // Nulls stand at different places on the two sides, the catalog of the first and the
         // schema of the second. Names moved to the wrong side or shifted by one would give
         // another text.
         return s->hooks->SQLForeignKeysW(nullptr, 0, w(u"ps"), SQL_NTS, w(u"pt"), SQL_NTS, w(u"fc"), SQL_NTS, nullptr, 0,
                                   w(u"ft"), SQL_NTS);
     },
     SQL_SUCCESS, "foreignKeys (null).ps.pt fc.(null).ft"},
    {"SQLProceduresInternalW",
     [](BaseStatement* s) { return s->hooks->SQLProceduresW(nullptr, 0, w(u"s"), SQL_NTS, w(u"p%"), SQL_NTS); },
     SQL_SUCCESS, "procedures (null).s.p%"},
    {"SQLProcedureColumnsInternalW",
     [](BaseStatement* s) {
         return s->hooks->SQLProcedureColumnsW(nullptr, 0, w(u"s"), SQL_NTS, w(u"p"), SQL_NTS, w(u"x"), SQL_NTS);
     },
     SQL_SUCCESS, "procedureColumns (null).s.p x"},
    {"SQLSpecialColumnsInternalW",
     [](BaseStatement* s) {
         return s->hooks->SQLSpecialColumnsW(SQL_BEST_ROWID, nullptr, 0, w(u"s"), SQL_NTS, w(u"t"), SQL_NTS,
                                      SQL_SCOPE_TRANSACTION, SQL_NO_NULLS);
     },
     SQL_SUCCESS, "specialColumns 1 (null).s.t 1 0"},
    // Asked by the application: internal 0.
    {"SQLStatisticsInternalW",
     [](BaseStatement* s) {
         // Catalog and schema are both left out, and SQL_INDEX_ALL gives the 1 in the expected
         // text.
         return s->hooks->SQLStatisticsW(nullptr, 0, nullptr, 0, w(u"t"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
     },
     SQL_SUCCESS, "statistics (null).(null).t 1 0 0"},

    // The ODBC functions as a whole: each row makes the call the export
    // makes (through the hooks), and checks that the default the override
    // runs did the framework's work.
    {"SQLBindCol",
     [](BaseStatement* s) {
         SQLINTEGER value = 0;
         SQLLEN indicator = 0;
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLBindCol(1, SQL_C_SLONG, &value, sizeof value, &indicator);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLFetch();
         // Fetching the first row must put 10 into the bound variable and its size, 4, into the
         // indicator.
         rc = rc == SQL_SUCCESS && (value != 10 || indicator != sizeof value) ? SQL_ERROR : rc;
         // value and indicator end with this lambda while the statement lives on, so the binding
         // is taken away first. The result is already settled in rc and is not changed by this
         // call.
         s->hooks->SQLFreeStmt(SQL_UNBIND);
         return rc;
     },
     SQL_SUCCESS},
    {"SQLBindParameter",
     [](BaseStatement* s) {
         // Static for the same reason as in the verifyBindInfo row: the address stays bound after
         // the lambda has returned.
         static SQLINTEGER value = 1;
         const SQLRETURN rc =
             s->hooks->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr);
         // Binding parameter 2 alone makes the application descriptor two records long, although
         // parameter 1 was not bound.
         return rc == SQL_SUCCESS && (!sawIn(s, "verifyBindInfo") || s->apd->getCount() != 2) ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // No cursor: the framework's sequence error.
    {"SQLBulkOperations", [](BaseStatement* s) { return expectState(s, s->hooks->SQLBulkOperations(SQL_ADD), "HY010"); },
     SQL_ERROR},
    // Closed once; a second close finds no cursor.
    {"SQLCloseCursor",
     [](BaseStatement* s) {
         // The cursor has to be open for the first close to succeed. The second close is the call
         // whose error the row expects.
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLCloseCursor();
         return rc != SQL_SUCCESS ? rc : expectState(s, s->hooks->SQLCloseCursor(), "24000");
     },
     SQL_ERROR},
    {"SQLColAttributeW",
     [](BaseStatement* s) {
         // Starts at 0, so a call that succeeds without answering is noticed. The type is the one
         // executePreparedStmt set on the record.
         SQLLEN type = 0;
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLColAttributeW(1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type);
         return rc == SQL_SUCCESS && type != SQL_INTEGER ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLColumnPrivilegesW",
     [](BaseStatement* s) {
         // Makes the same call as the SQLColumnPrivilegesInternalW row. Here the name looked for
         // is the ODBC function itself, so the two rows cover the outer and the inner hook.
         return s->hooks->SQLColumnPrivilegesW(w(u"c"), SQL_NTS, nullptr, 0, w(u"t"), SQL_NTS, w(u"a"), SQL_NTS);
     },
     SQL_SUCCESS, "columnPrivileges c.(null).t a"},
    {"SQLColumnsW",
     [](BaseStatement* s) {
         return s->hooks->SQLColumnsW(nullptr, 0, w(u"s"), SQL_NTS, w(u"t"), SQL_NTS, w(u"a%"), SQL_NTS);
     },
     SQL_SUCCESS, "columns (null).s.t a%"},
    {"SQLDescribeColW",
     [](BaseStatement* s) {
         SQLWCHAR name[8] = {};
         SQLSMALLINT length = -1, type = 0, digits = -1, nullable = -1;
         SQLULEN size = 0;
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLDescribeColW(1, name, 8, &length, &type, &size, &digits, &nullable);
         // Only the type is compared, because it is the one property the hooks set on their
         // column.
         return rc == SQL_SUCCESS && type != SQL_INTEGER ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // Described by the service's doDescrParam.
    {"SQLDescribeParam",
     [](BaseStatement* s) {
         SQLSMALLINT type = 0, digits = 0, nullable = 0;
         SQLULEN size = 0;
         // Preparing is enough for a describe; nothing is executed in this case.
         SQLRETURN rc = s->hooks->SQLPrepareW(w(u"SELECT a FROM t WHERE a = ?"), SQL_NTS);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLDescribeParam(1, &type, &size, &digits, &nullable);
         return rc == SQL_SUCCESS && !sawIn(s, "doDescrParam") ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLExecDirectW",
     [](BaseStatement* s) {
         const SQLRETURN rc = viaHooksSelect(s);
         // Checks both ends of the work: the replaceable execute step ran, and the statement was
         // left with an open cursor.
         return rc == SQL_SUCCESS && (!sawIn(s, "execute") || s->state != KO_STMT_CURSOR_OPEN) ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLExecute",
     [](BaseStatement* s) {
         // Takes the way in two calls, prepare and then execute, and must end in the same state as
         // a direct execution.
         SQLRETURN rc = s->hooks->SQLPrepareW(w(u"SELECT a FROM t"), SQL_NTS);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLExecute();
         return rc == SQL_SUCCESS && (!sawIn(s, "execute") || s->state != KO_STMT_CURSOR_OPEN) ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLExtendedFetch",
     [](BaseStatement* s) {
         SQLULEN rows = 0;
         SQLUSMALLINT status[1] = {};
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &rows, status);
         // One row was fetched, so the row count must be 1 and the first status entry must report
         // success.
         return rc == SQL_SUCCESS && (rows != 1 || status[0] != SQL_ROW_SUCCESS) ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLFetchScroll",
     [](BaseStatement* s) {
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLFetchScroll(SQL_FETCH_NEXT, 0);
         // The first SQL_FETCH_NEXT after an execution lands on row 1, whose cell is 10.
         return rc == SQL_SUCCESS && cellOf(s) != 10 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // Three rows, then none.
    {"SQLFetch",
     [](BaseStatement* s) -> SQLRETURN {
         SQLRETURN rc = viaHooksSelect(s);
         // Reads 10, 20 and 30 in turn and stops at the first code other than success. A wrong
         // cell returns SQL_ERROR at once.
         for (SQLINTEGER expected = 10; rc == SQL_SUCCESS && expected <= 30; expected += 10) {
             if ((rc = s->hooks->SQLFetch()) == SQL_SUCCESS && cellOf(s) != expected)
                 return SQL_ERROR;
         }
         // The fourth fetch gives the value of the row: SQL_NO_DATA, after all three rows were
         // read.
         return rc != SQL_SUCCESS ? rc : s->hooks->SQLFetch();
     },
     SQL_NO_DATA},
    {"SQLForeignKeysW",
     [](BaseStatement* s) {
         return s->hooks->SQLForeignKeysW(nullptr, 0, w(u"ps"), SQL_NTS, w(u"pt"), SQL_NTS, w(u"fc"), SQL_NTS,
                                          nullptr, 0, w(u"ft"), SQL_NTS);
     },
     SQL_SUCCESS, "foreignKeys (null).ps.pt fc.(null).ft"},
    // SQL_CLOSE closes the cursor of a direct execution.
    {"SQLFreeStmt",
     [](BaseStatement* s) {
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLFreeStmt(SQL_CLOSE);
         // An open cursor after the call would mean that the close had no effect, so that counts
         // as an error.
         return rc == SQL_SUCCESS && s->state == KO_STMT_CURSOR_OPEN ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLGetData",
     [](BaseStatement* s) {
         SQLRETURN rc = viaHooksSelect(s);
         // Two fetches lead to the second row, so the cell must be 20; reading 10 would mean a
         // stale position.
         for (int i = 0; rc == SQL_SUCCESS && i < 2; ++i)
             rc = s->hooks->SQLFetch();
         return rc == SQL_SUCCESS && cellOf(s) != 20 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // No name set and none made up yet.
    {"SQLGetCursorNameW",
     [](BaseStatement* s) {
         SQLWCHAR name[32] = {};
         SQLSMALLINT length = 0;
         // HY015 is ODBC's state for a cursor name that is not available.
         return expectState(s, s->hooks->SQLGetCursorNameW(name, 32, &length), "HY015");
     },
     SQL_ERROR},
    {"SQLGetStmtAttrW",
     [](BaseStatement* s) {
         SQLULEN timeout = 99;
         const SQLRETURN rc = s->hooks->SQLGetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr);
         // Besides the value it asks for the getStmtOption step, so the outer call is shown to
         // pass through the inner hook.
         return rc == SQL_SUCCESS && (timeout != 0 || !sawIn(s, "getStmtOption")) ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLGetTypeInfo", [](BaseStatement* s) { return s->hooks->SQLGetTypeInfo(SQL_VARCHAR); }, SQL_SUCCESS,
     "typeInfo 12"},
    // The service has no further result.
    {"SQLMoreResults",
     [](BaseStatement* s) {
         // A result must be open first, so that the SQL_NO_DATA is about a further result and not
         // about a missing execution.
         const SQLRETURN rc = viaHooksSelect(s);
         return rc != SQL_SUCCESS ? rc : s->hooks->SQLMoreResults();
     },
     SQL_NO_DATA},
    {"SQLNumParams",
     [](BaseStatement* s) {
         SQLSMALLINT count = 0;
         SQLRETURN rc = s->hooks->SQLPrepareW(w(u"SELECT a FROM t WHERE a = ? OR a = ?"), SQL_NTS);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLNumParams(&count);
         // The text has two question marks, so 2 is expected; nothing needs to be bound for the
         // count.
         return rc == SQL_SUCCESS && count != 2 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLNumResultCols",
     [](BaseStatement* s) {
         SQLSMALLINT count = 0;
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLNumResultCols(&count);
         // The hooks described one column during the execution, and this is the count that must
         // come back.
         return rc == SQL_SUCCESS && count != 1 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // No execution waits for data: the framework's sequence error.
    {"SQLParamData",
     [](BaseStatement* s) {
         // HY010 is ODBC's function sequence error: the call is only allowed while an execution is
         // waiting for parameter data.
         SQLPOINTER token = nullptr;
         return expectState(s, s->hooks->SQLParamData(&token), "HY010");
     },
     SQL_ERROR},
    {"SQLPrepareW",
     [](BaseStatement* s) {
         const SQLRETURN rc = s->hooks->SQLPrepareW(w(u"SELECT a FROM t"), SQL_NTS);
         // The state must be "prepared" and nothing further, as a prepare must not open a cursor.
         return rc == SQL_SUCCESS && s->state != KO_STMT_PREPARED ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLPrimaryKeysW",
     [](BaseStatement* s) { return s->hooks->SQLPrimaryKeysW(w(u"c"), SQL_NTS, w(u"s"), SQL_NTS, w(u"t"), SQL_NTS); },
     SQL_SUCCESS, "primaryKeys c.s.t"},
    {"SQLProcedureColumnsW",
     [](BaseStatement* s) {
         return s->hooks->SQLProcedureColumnsW(nullptr, 0, w(u"s"), SQL_NTS, w(u"p"), SQL_NTS, w(u"x"), SQL_NTS);
     },
     SQL_SUCCESS, "procedureColumns (null).s.p x"},
    {"SQLProceduresW",
     [](BaseStatement* s) { return s->hooks->SQLProceduresW(nullptr, 0, w(u"s"), SQL_NTS, w(u"p%"), SQL_NTS); },
     SQL_SUCCESS, "procedures (null).s.p%"},
    {"SQLPutData",
     [](BaseStatement* s) {
         // One real byte is offered, so the refusal cannot be put down to a null pointer or an
         // empty value.
         char byte = 'x';
         return expectState(s, s->hooks->SQLPutData(&byte, 1), "HY010");
     },
     SQL_ERROR},
    // The service's count.
    {"SQLRowCount",
     [](BaseStatement* s) {
         // Starts at 0, so -1 has to come from the rowCount of the hooks.
         SQLLEN count = 0;
         SQLRETURN rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLRowCount(&count);
         return rc == SQL_SUCCESS && count != -1 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLSetCursorNameW",
     [](BaseStatement* s) {
         // 16 units leave room for the four letters and the terminating zero that narrow needs.
         SQLWCHAR name[16] = {};
         SQLSMALLINT length = 0;
         SQLRETURN rc = s->hooks->SQLSetCursorNameW(w(u"mine"), SQL_NTS);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLGetCursorNameW(name, 16, &length);
         return rc == SQL_SUCCESS && narrow(name) != "mine" ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    // Positioning on the second row of a two-row rowset.
    {"SQLSetPos",
     [](BaseStatement* s) {
         // The rowset size has to be set before the execution and fetch, so that one fetch brings
         // rows 10 and 20 together.
         SQLRETURN rc = s->hooks->SQLSetStmtAttrW(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
         if (rc == SQL_SUCCESS)
             rc = viaHooksSelect(s);
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLFetch();
         if (rc == SQL_SUCCESS)
             rc = s->hooks->SQLSetPos(2, SQL_POSITION, SQL_LOCK_NO_CHANGE);
         // After the fetch alone the cell would be read from the first row, 10. Positioning on row
         // 2 makes it 20.
         return rc == SQL_SUCCESS && cellOf(s) != 20 ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLSetScrollOptions",
     [](BaseStatement* s) {
         const SQLRETURN rc = s->hooks->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1);
         return rc == SQL_SUCCESS && !sawIn(s, "setScrollOptions") ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLSetStmtAttrW",
     [](BaseStatement* s) {
         const SQLRETURN rc = s->hooks->SQLSetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0);
         // Wants both the stored value and the setStmtOption step; one without the other fails the
         // row.
         return rc == SQL_SUCCESS && (s->options.queryTimeout != 7 || !sawIn(s, "setStmtOption")) ? SQL_ERROR : rc;
     },
     SQL_SUCCESS},
    {"SQLSpecialColumnsW",
     [](BaseStatement* s) {
         return s->hooks->SQLSpecialColumnsW(SQL_BEST_ROWID, nullptr, 0, w(u"s"), SQL_NTS, w(u"t"), SQL_NTS,
                                             SQL_SCOPE_TRANSACTION, SQL_NO_NULLS);
     },
     SQL_SUCCESS, "specialColumns 1 (null).s.t 1 0"},
    {"SQLStatisticsW",
     [](BaseStatement* s) {
         // Asks for SQL_INDEX_UNIQUE, whose number is 0, where the SQLStatisticsInternalW row has
         // SQL_INDEX_ALL, 1. The first of the three numbers thus follows the argument.
         return s->hooks->SQLStatisticsW(nullptr, 0, nullptr, 0, w(u"t"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK);
     },
     SQL_SUCCESS, "statistics (null).(null).t 0 0 0"},
    {"SQLTablePrivilegesW",
     [](BaseStatement* s) { return s->hooks->SQLTablePrivilegesW(nullptr, 0, w(u"s"), SQL_NTS, w(u"t%"), SQL_NTS); },
     SQL_SUCCESS, "tablePrivileges (null).s.t%"},
    {"SQLTablesW",
     [](BaseStatement* s) {
         return s->hooks->SQLTablesW(w(u"c"), SQL_NTS, w(u"s"), SQL_NTS, w(u"t"), SQL_NTS, w(u"VIEW"), SQL_NTS);
     },
     SQL_SUCCESS, "tables c.s.t VIEW 0"},
};

// Needs no members of its own; it only carries the SeamCase to the test body.
class HooksSeamCalls : public ::testing::TestWithParam<SeamCase> {};

TEST_P(HooksSeamCalls, TheCallReachesTheHookAndTheDefaultDoesTheWork)
{
    const SeamCase& c = GetParam();
    // Declared before m, so it is destroyed after it: the noting table is still in place while the
    // statement is dropped.
    NotingCatalog catalog;
    Made m;
    ASSERT_NE(m.s, nullptr);
    ASSERT_EQ(m.s->hooks->initialize(), 0);
    // Removes the names noted during setup, so that a hook counts only if the call under test
    // reached it.
    m.seen.clear();
    // On a mismatch the message gives the hook and the first state in the statement's error list.
    EXPECT_EQ(c.call(m.s), c.expected) << c.hook << ": " << firstState(m.s->errorList);
    EXPECT_TRUE(m.saw(c.hook)) << c.hook << " was not called";
    // Rows without an expected text make no catalog call that needs checking, or have checked the
    // text themselves.
    if (c.framework != nullptr) {
        EXPECT_EQ(gFramework, c.framework);
    }
}

// The generator names each test after its hook, so a failing row can be recognized and run by
// name.
INSTANTIATE_TEST_SUITE_P(Hooks, HooksSeamCalls, ::testing::ValuesIn(kSeamCases),
                         [](const ::testing::TestParamInfo<SeamCase>& param) { return std::string(param.param.hook); });

// A hooks object that replaces no ODBC function: every call through the
// hooks answers as the framework's entry method called directly does, on
// a statement of its own with the same service.
TEST(HooksSeam, TheDefaultsAnswerAsTheFrameworksCalls)
{
    const auto run = [](bool viaHooks) {
        Made m(makeThreeRows);
        // Two failed setups would give equal traces. This text differs from the literal expected
        // below, so such a failure is still noticed.
        if (m.s == nullptr || m.s->hooks->initialize() != 0)
            return std::string("(no statement)");
        BaseStatementHooks* h = m.s->hooks;
        BaseStatement* f = m.s;
        std::string trace;
        // Each call's answer and what it left, in the order of the calls.
        const auto step = [&](SQLRETURN rc, long long value) {
            // Writes the return code, a colon and the value, then a space: a successful fetch of
            // 10 gives "0:10 ".
            trace += std::to_string(rc) + ":" + std::to_string(value) + " ";
        };
        SQLINTEGER bound = 0, read = 0;
        SQLLEN indicator = 0, count = 0;
        SQLSMALLINT columns = 0;
        SQLWCHAR* text = w(u"SELECT a FROM t");
        SQLRETURN rc = viaHooks ? h->SQLExecDirectW(text, SQL_NTS) : f->BaseStatement::hooks->SQLExecDirectW(text, SQL_NTS);
        step(rc, 0);
        rc = viaHooks ? h->SQLNumResultCols(&columns) : f->BaseStatement::hooks->SQLNumResultCols(&columns);
        step(rc, columns);
        rc = viaHooks ? h->SQLBindCol(1, SQL_C_SLONG, &bound, sizeof bound, &indicator)
                      : f->BaseStatement::hooks->SQLBindCol(1, SQL_C_SLONG, &bound, sizeof bound, &indicator);
        step(rc, 0);
        rc = viaHooks ? h->SQLFetch() : f->BaseStatement::hooks->SQLFetch();
        step(rc, bound);
        // The indicator gets a step of its own and must hold 4, the size of the bound integer.
        step(rc, indicator);
        rc = viaHooks ? h->SQLFetchScroll(SQL_FETCH_NEXT, 0) : f->BaseStatement::hooks->SQLFetchScroll(SQL_FETCH_NEXT, 0);
        // The column is still bound, so the second row arrives in bound as 20.
        step(rc, bound);
        // From here on fetches no longer write to bound, which the next step shows.
        rc = viaHooks ? h->SQLFreeStmt(SQL_UNBIND) : f->BaseStatement::hooks->SQLFreeStmt(SQL_UNBIND);
        step(rc, 0);
        rc = viaHooks ? h->SQLFetch() : f->BaseStatement::hooks->SQLFetch();
        // The third row is fetched, but bound keeps its 20 because the column is unbound. The 30
        // is seen only by the SQLGetData that follows.
        step(rc, bound);
        rc = viaHooks ? h->SQLGetData(1, SQL_C_SLONG, &read, sizeof read, &indicator)
                      : f->BaseStatement::hooks->SQLGetData(1, SQL_C_SLONG, &read, sizeof read, &indicator);
        step(rc, read);
        rc = viaHooks ? h->SQLFetch() : f->BaseStatement::hooks->SQLFetch();
        // The rows are used up, so this step gives 100, which is SQL_NO_DATA.
        step(rc, 0);
        rc = viaHooks ? h->SQLRowCount(&count) : f->BaseStatement::hooks->SQLRowCount(&count);
        step(rc, count);
        rc = viaHooks ? h->SQLCloseCursor() : f->BaseStatement::hooks->SQLCloseCursor();
        // Reads the state left after the close; the expected trace has 0 here.
        step(rc, f->state);
        return trace;
    };
    const std::string framework = run(false);
    // Twelve steps in the order of the calls. Comparing with a literal first keeps two equally
    // wrong runs from passing as equal.
    EXPECT_EQ(framework, "0:0 0:1 0:0 0:10 0:4 0:20 0:0 0:20 0:30 100:0 0:-1 0:0 ");
    EXPECT_EQ(run(true), framework);
}

// A connection whose statements get the recording hooks, as the service's
// connection gives its statements the service's.
class RecordingConnection : public ExecConnection {
public:
    // The recording hooks take gSeen as it is at this moment, so it must be set before the
    // connection makes a statement. A failed creation is answered with 1 and a null pointer in
    // out.
    int allocStatement(BaseStatement** out) override
    {
        *out = koNewStatement(this, makeRecording);
        return *out == nullptr ? 1 : 0;
    }
};

// The keep-alive's idle query (executed, then dropped) goes through the
// hooks as the application's calls do; the failover's replay of a statement
// attribute runs under the locks the failover holds, so it calls the
// operation beneath the door (its steps' hooks still run), never the door.
TEST(HooksSeam, TheIdleQueryGoesThroughTheHooksTheReplayThroughTheOperation)
{
    // Declared outside the inner block, so it outlives the connection and the statements that note
    // names in it.
    std::vector<std::string> seen;
    gSeen = &seen;
    {
        RecordingConnection connection;
        ASSERT_NE(BaseConnection::statementLayer, nullptr);
        // Spelled out unit by unit because the element type is KoWChar; the closing 0 ends the
        // text.
        static const KoWChar text[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', 'a', ' ', 'F', 'R', 'O', 'M', ' ', 't', 0};
        EXPECT_EQ(BaseConnection::statementLayer->idleQuery(&connection, text), 0);
        // Later searches start from this position, so they prove the order: the execute step and
        // the drop come after the call itself.
        const auto executed = std::find(seen.begin(), seen.end(), "SQLExecDirectW");
        EXPECT_NE(executed, seen.end());
        EXPECT_NE(std::find(executed, seen.end(), "execute"), seen.end());
        EXPECT_NE(std::find(executed, seen.end(), "SQLFreeStmt"), seen.end());
        // The drop must also have taken the statement off the connection's list, or each idle
        // query would leave one behind.
        EXPECT_EQ(connection.statementList().count(), 0u);
    }

    // Its constructor points gSeen at its own list, so the second half records apart from the
    // first.
    Made m;
    ASSERT_NE(m.s, nullptr);
    ASSERT_EQ(m.s->hooks->initialize(), 0);
    m.seen.clear();
    ASSERT_NE(BaseConnection::statementLayer, nullptr);
    BaseBufferedEvent event;
    event.kind = 2;
    event.id = SQL_ATTR_QUERY_TIMEOUT;
    event.data = 7;
    // The event names the statement it belongs to; the replay finds its target here, with the
    // attribute in id and the value in data.
    event.owner = m.s;
    MidFailover rebuilding;
    rebuilding.step = KoFailoverStep::Rebuilding;
    // Puts the statement into the middle of a failover, the situation in which the replay is meant
    // to run.
    StmtScenario::midFailover(m.s, rebuilding);
    EXPECT_EQ(replayStmtAttrEvent(&m.connection, nullptr, &event), 0);
    MidFailover done;
    done.step = KoFailoverStep::None;
    // Ends the staged failover before m drops the statement, since that drop is an ordinary call
    // through the hooks.
    StmtScenario::midFailover(m.s, done);
    // The two checks belong together: the outer ODBC function was passed by, yet the replaceable
    // step beneath it ran and stored the 7.
    EXPECT_FALSE(m.saw("SQLSetStmtAttrW"));
    EXPECT_TRUE(m.saw("setStmtOption"));
    EXPECT_EQ(m.s->options.queryTimeout, 7u);
}

// A refusing driverStandardEntrance refuses every call before its work.
TEST(HooksSeam, ARefusingEntranceRefusesTheCall)
{
    Made m;
    ASSERT_NE(m.s, nullptr);
    ASSERT_EQ(m.s->hooks->initialize(), 0);
    // Switched on only after initialize, so that the setup cannot be refused.
    m.hooks()->refuseCalls = true;
    m.seen.clear();
    EXPECT_EQ(executeSelect(m.s), SQL_ERROR);
    // The refusal has to come before the execute step, not merely change the result afterwards.
    EXPECT_FALSE(m.saw("execute"));
    m.hooks()->refuseCalls = false;
    // The same statement is used again: a refused call must leave it fit for the next one.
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
    // The sizes differ on purpose: a buffer of 12 bytes, a column size of 10 and a data length of
    // 3. Each answer below can then be traced to its source.
    char text[12] = "abc";
    SQLLEN length = 3;
    ASSERT_EQ(s->hooks->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_VARCHAR, 10, 0, text, sizeof text, &length),
              SQL_SUCCESS);
    // The record is taken from the IPD, though the buffer and length belong to the application's
    // side of the binding.
    auto* r = static_cast<BaseIPDRecord*>(s->ipd->getRecord(1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getCType(), SQL_C_CHAR);
    // Addresses are compared, not contents: the record must answer the application's own buffer
    // and no copy.
    EXPECT_EQ(r->getParamBuf(), static_cast<SQLPOINTER>(text));
    // SQLBindParameter takes a single pointer for length and indicator, so this answer and the
    // next are the same address.
    EXPECT_EQ(r->getParamIndicator(), &length);
    EXPECT_EQ(r->getParamLen(), &length);
    // The buffer's 12 bytes, not the column size of 10.
    EXPECT_EQ(r->getParamMaxLen(), static_cast<SQLLEN>(sizeof text));
    EXPECT_EQ(r->getDriverInfo(), nullptr);
    // Beyond the bindings there is nothing to answer.
    ASSERT_EQ(s->ipd->setCount(2), 0);
    // The larger count creates record 2 without a binding, so it has to answer null and 0.
    auto* unbound = static_cast<BaseIPDRecord*>(s->ipd->getRecord(2));
    EXPECT_EQ(unbound->getParamBuf(), nullptr);
    EXPECT_EQ(unbound->getParamMaxLen(), 0);

    BaseCofC* keys = nullptr;
    // The hook allocates the object and the test deletes it itself further down, while the
    // statement is still there.
    ASSERT_EQ(s->hooks->allocCofC(&keys), 0);
    ASSERT_EQ(keys->setCount(1), 0);
    auto* key = static_cast<BaseCofCRecord*>(keys->getRecord(1));
    key->cType = SQL_C_WCHAR;
    key->paramMaxLen = 8;
    key->paramLen = 6;
    EXPECT_EQ(key->getCType(), SQL_C_WCHAR);
    // These records have no application indicator, so null is right here, while the length is
    // answered as a pointer to a value.
    EXPECT_EQ(key->getParamIndicator(), nullptr);
    ASSERT_NE(key->getParamLen(), nullptr);
    EXPECT_EQ(*key->getParamLen(), 6);
    EXPECT_EQ(key->getParamMaxLen(), 8);
    delete keys;
    s->hooks->SQLFreeStmt(SQL_DROP);
}

// A result column's long-data sink goes back to the statement's pool with
// its record.
TEST(HooksSeam, AColumnsSinkReturnsToThePool)
{
    ExecConnection connection;
    // The statement's own pools: outside threading mode 0 they are the connection's.
    ConnAccess::settings(connection).threadingMode = THREADSAFE;
    BaseStatement* s = nullptr;
    ASSERT_EQ(connection.allocStatement(&s), 0);
    ASSERT_EQ(s->hooks->initialize(), 0);
    KoFetchExtras* x = fetchExtras(s);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(s->ird->setCount(1), 0);
    auto* rec = static_cast<BaseIRDRecord*>(s->ird->getRecord(1));
    // The sink is now held by the record, which has to give it back; the test does not release it.
    rec->dataSink = x->pools.getSink(1);
    ASSERT_NE(rec->dataSink, nullptr);
    // Saved now, because the record and its sink pointer must not be read after the descriptor has
    // been cut down.
    const int kind = rec->dataSink->sinkType;
    // Counted after the sink was taken out, so its return must raise the number by exactly one.
    const unsigned before = x->pools.sinkCount(kind);
    // Takes the column's record away, which is the moment the sink has to return, ahead of the
    // drop of the statement.
    ASSERT_EQ(s->ird->setTrueCount(1), 0);
    EXPECT_EQ(x->pools.sinkCount(kind), before + 1);
    s->hooks->SQLFreeStmt(SQL_DROP);
}

}  // namespace
