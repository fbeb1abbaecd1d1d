// A statement that serves its results from memory: the text "SELECT n"
// gives n result columns, anything else none.  It moves through the states
// as a service statement does, so the framework's state handling can be
// driven without a service.  Test-only: never part of the shipped driver.
#pragma once

#include "odbc/stmt/basestmt.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

// Turns a statement text into a column count and a state. SQLPrepareW parses the text and stores
// the count for SQLExecute, while SQLExecDirectW parses and runs in one call without touching the
// stored count. Both ways of running end in open, which sizes the IRD and then picks the new
// state. The reset and unbind hooks do no real work: they record that they were called, and two of
// them fail on request, so a test can see what the framework asked for. Each ODBC call here pairs
// standardEntrance with standardExit on its error paths too.
class MemoryStatement : public BaseStatementHooks {
public:
    MemoryStatement() = default;

    SQLRETURN SQLPrepareW(SQLWCHAR* text, SQLINTEGER) override
    {
        framework()->standardEntrance(SQL_API_SQLPREPARE);
        preparedColumns = columnsOf(text);
        Marks prepared;
        // Only the execution kind is set; the flag masks stay 0, so marked leaves the statement's
        // flags as they were.
        prepared.execKind = KO_EXEC_PREPARED;
        StmtScenario::marked(this, prepared);
        StmtScenario::inState(this, KO_STMT_PREPARED);
        return framework()->standardExit(SQL_SUCCESS);
    }
    SQLRETURN SQLExecute() override
    {
        framework()->standardEntrance(SQL_API_SQLEXECUTE);
        if (stmtAccess(this).state() != KO_STMT_PREPARED) {
            // An allocated statement has nothing prepared to run and gets HY010; any other state
            // but prepared gets 24000.
            addOdbcError(stmtAccess(this).state() == KO_STMT_ALLOCATED ? ODBC_HY010 : ODBC_24000);
            return framework()->standardExit(SQL_ERROR);
        }
        return framework()->standardExit(open(preparedColumns));
    }
    SQLRETURN SQLExecDirectW(SQLWCHAR* text, SQLINTEGER) override
    {
        framework()->standardEntrance(SQL_API_SQLEXECDIRECT);
        // Only an open cursor is refused; a prepared or executed statement goes on and is reset
        // below.
        if (stmtAccess(this).state() == KO_STMT_CURSOR_OPEN) {
            addOdbcError(ODBC_24000);
            return framework()->standardExit(SQL_ERROR);
        }
        framework()->resetToAllocated(0, 0);
        return framework()->standardExit(open(columnsOf(text)));
    }

    int setToPreparedState() override
    {
        ++preparedResets;
        return 0;
    }
    int setToAllocatedState(int dropping) override
    {
        // Counted before the failure switch is looked at, so a refused reset counts too.
        ++allocatedResets;
        if (failAllocatedReset) {
            // The diagnostic is added before the nonzero return, so a forced failure comes with an
            // error record.
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return 0;
    }
    int unbindParams(int flag) override
    {
        lastUnbindFlag = flag;
        return 0;
    }
    int unbindFlds() override
    {
        ++unbinds;
        if (failUnbind) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return 0;
    }

    SQLSMALLINT preparedColumns = 0;
    int preparedResets = 0;
    int allocatedResets = 0;
    // Starts at -1 so that a call with flag 0 can be told from no call.
    int lastUnbindFlag = -1;
    bool failAllocatedReset = false;
    int unbinds = 0;
    bool failUnbind = false;

private:
    // The length argument of the ODBC calls is not passed on, so the text must end in a
    // terminator. The match is case-sensitive, and null or other text gives 0.
    static SQLSMALLINT columnsOf(const SQLWCHAR* text)
    {
        const char select[] = "SELECT ";
        int i = 0;
        // A text shorter than the prefix stops at its terminator, which matches no prefix
        // character, so nothing past it is read.
        for (; select[i] != 0; ++i)
            if (text == nullptr || text[i] != static_cast<SQLWCHAR>(select[i]))
                return 0;
        SQLSMALLINT n = 0;
        // Goes on at index 7, just after the prefix, and stops at the first non-digit: "SELECT 12"
        // gives 1, then 1 * 10 + 2 = 12, and "SELECT 2x" gives 2.
        for (; text[i] >= '0' && text[i] <= '9'; ++i)
            n = static_cast<SQLSMALLINT>(n * 10 + (text[i] - '0'));
        return n;
    }
    SQLRETURN open(SQLSMALLINT columns)
    {
        // Done before the state moves, so a failure here leaves the statement in the state it had.
        // A count of 0 is set as well, replacing the count of an earlier result.
        if (stmtAccess(this).ird()->setCount(static_cast<std::uint16_t>(columns)) != 0)
            return SQL_ERROR;
        // "SELECT 3" opens a cursor over 3 columns; a text that gives 0 columns ends as executed,
        // with no cursor.
        StmtScenario::inState(this, columns > 0 ? KO_STMT_CURSOR_OPEN : KO_STMT_EXECUTED);
        return SQL_SUCCESS;
    }
};
