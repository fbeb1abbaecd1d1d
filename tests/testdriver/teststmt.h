// A statement that serves its results from memory, for the test copy of the
// driver.  The SQL text picks a table of testdata.h:
//   SELECT * FROM <table>           its rows
//   INSERT INTO <table> ...         1 row affected
//   UPDATE <table> ... / DELETE FROM <table> ...   as many rows as it has
//   CREATE ... / DROP ...           no count
// Anything else fails at prepare with 42000.
#pragma once

#include "odbc/stmt/basestmt.h"
#include "testdriver/testdata.h"

class TestConnection;

class TestStatement : public BaseStatement {
public:
    explicit TestStatement(TestConnection* connection);
    ~TestStatement() override = default;

    // The service seam, served from the catalogue.
    int prepareCompileW(BaseSqlStringW* sql) override;
    int executePreparedStmt() override;
    int calcNumResultCols() override;
    int fetchRow(unsigned short* endOfRows) override;
    int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out) override;
    int rowCount(SQLLEN* count) override;
    int setToPreparedState() override;
    int setToAllocatedState(int dropping) override;

    // Simple public operations over the seam until the framework's own
    // prepare, execute, fetch and get data exist (teststmtops.cpp); remove
    // each one when its framework operation lands.
    SQLRETURN SQLPrepareW(SQLWCHAR* text, SQLINTEGER length) override;
    SQLRETURN SQLExecute() override;
    SQLRETURN SQLExecDirectW(SQLWCHAR* text, SQLINTEGER length) override;
    SQLRETURN SQLNumResultCols(SQLSMALLINT* count) override;
    SQLRETURN SQLFetch() override;
    SQLRETURN SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                         SQLLEN* indicator) override;
    SQLRETURN SQLRowCount(SQLLEN* count) override;

    // Compiles a UTF-16 text; 0, or 1 with 42000 posted.
    int compileText(const KoWChar* text, long length);

    const TestTable* table = nullptr;  // what the text names
    std::int32_t verb = 0;             // KoSqlVerb of the text
    int currentRow = -1;               // -1 before the first row
    SQLLEN executedCount = -1;
    int piecesDone = 0;                // the current column has been delivered whole

private:
    // Runs an executed statement into state 5 or 6; 0 or 1.
    int finishExecute();
};
