// A statement that serves its results from memory, for the test copy of the
// driver.  The SQL text picks a table of testdata.h:
//   SELECT * FROM <table>           its rows
//   INSERT INTO <table> ...         1 row affected
//   UPDATE <table> ... / DELETE FROM <table> ...   as many rows as it has
//   CREATE ... / DROP ...           no count
//   SELECT 0                        one row of one zero (the keep-alive's
//                                   idle query; the connection counts them)
//   SELECT * FROM <table> WHERE 0=1 its columns, no rows
//   SELECT <list> FROM <table> ...  the listed columns, no rows (an item
//                                   that names no column is VARCHAR(40),
//                                   named by its alias)
// On a connection with ProbeColumnSizes=1 the statement takes
// SQL_ATTR_ASYNC_ENABLE (and still runs every call at once).
// Parameter values are taken one by one; a negative integer is refused.
// Anything else fails at prepare with 42000.
#pragma once

#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"
#include "testdriver/testdata.h"

class TestConnection;

class TestStatement : public BaseStatementHooks {
public:
    // The connection's test switches, once the statement is made.
    void takeSettings(TestConnection* connection);

    // The service seam, served from the catalogue.
    int prepareCompileW(BaseSqlStringW* sql) override;
    int executePreparedStmt(KoExecSets* sets) override;
    int calcNumResultCols() override;
    int fetchRow(unsigned short* endOfRows) override;
    int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read) override;
    int rowCount(SQLLEN* count) override;
    int setToPreparedState() override;
    int setToAllocatedState(int dropping) override;
    // Parameter values (teststmtexec.cpp): accepted and counted; a negative
    // integer value is refused with 22003, so arrays can fail a set.
    int bindParam(const KoParamValue& value) override;
    // With TestProcCatalog=1 or TestEightBitEscapes=1 the connection
    // expands escapes.  With TestProcCatalog=1: procedure
    // columns come from the table procedure_columns, and no schema is
    // assumed for an unqualified procedure.
    BaseEscapeConnection* escapeConnection() override;
    int executeProcCols() override;
    int getSchemaName(KoWChar** text, std::int32_t* type, std::uint32_t* length) override;
    int setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length) override;
    // With TestOwnRows=1 (teststmtrows.cpp): the hooks of a driver that
    // scrolls and changes rows itself (its connection declares the cursor
    // capabilities).  A row
    // change is refused by updateRow or insertRow when a column got the
    // text "conflict" (HY000); updateColumn refuses the text "refuse" and a
    // negative integer (22018); deleteRow refuses the table's last row (HY000).
    int fetchRandomRow(SQLLEN row, unsigned short* status, int lock) override;
    int prepareForUpdate() override;
    int prepareForInsert() override;
    int updateColumn(SQLUSMALLINT column, const KoRowValue& value) override;
    int updateRow() override;
    int insertRow() override;
    int deleteRow() override;
    int abortRowModification() override;
    // With TestOwnRows=1 the driver also locks the rows it reads under
    // SQL_CONCUR_LOCK (its connection offers it); letting one go is a
    // journal line.
    int unlockRandomRow(SQLLEN row) override;
    const KoWChar* getDriverCursorName(const KoWChar* cursorName) override;
    bool ownRows() const;


    // A cell converted by the framework from its text (binary columns: from
    // hexadecimal) into cType; 0, or 1 posted.
    int convertCell(SQLUSMALLINT column, SQLSMALLINT cType, const char* cell, BaseOutString* out);

    // Compiles a UTF-16 text; 0, or 1 with 42000 posted.
    int compileText(const KoWChar* text, long length);

    const TestTable* table = nullptr;  // what the text names
    std::int32_t verb = 0;             // KoSqlVerb of the text
    int currentRow = -1;               // -1 before the first row
    SQLLEN executedCount = -1;
    int piecesDone = 0;                // the current column has been delivered whole
    int valuesBound = 0;               // parameter values taken since the statement was made

    // A select list other than "*": what each result column shows.
    struct Projected {
        int column;     // index into the table's columns, -1 for another item
        char name[41];  // the alias of another item
    };
    Projected projected[16] = {};
    int projectedCount = 0;
    bool noRows = false;  // WHERE 0=1 or a select list
    bool positionedText = false;  // ... WHERE CURRENT OF name
    bool rowConflict = false;     // the row change took the text "conflict"
    KoWChar driverCursorName[72] = {};
};
