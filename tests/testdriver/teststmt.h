// A statement that serves its results from memory, for the test copy of the
// driver.  The SQL text picks a table of testdata.h:
//   SELECT * FROM <table>           its rows
//   INSERT INTO <table> ...         1 row affected
//   UPDATE <table> ... / DELETE FROM <table> ...   as many rows as it has
//   CREATE ... / DROP ...           no count
//   SELECT 0                        one row of one zero (the keep-alive's
//                                   idle query; the connection counts them)
// Parameter values are taken one by one; a negative integer is refused.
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
    // Parameter values (teststmtexec.cpp): accepted and counted; a negative
    // integer value is refused with 22003, so arrays can fail a set.
    int bindParam(SQLUSMALLINT param, const void* data, std::int64_t length, ParamBindChunkType kind) override;


    // Compiles a UTF-16 text; 0, or 1 with 42000 posted.
    int compileText(const KoWChar* text, long length);

    const TestTable* table = nullptr;  // what the text names
    std::int32_t verb = 0;             // KoSqlVerb of the text
    int currentRow = -1;               // -1 before the first row
    SQLLEN executedCount = -1;
    int piecesDone = 0;                // the current column has been delivered whole
    int valuesBound = 0;               // parameter values taken since the statement was made
};
