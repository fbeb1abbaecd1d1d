// The test statement as a driver that scrolls and changes rows itself
// (TestOwnRows=1): the framework's row-change hooks, each call written to
// the connection's journal so a test sees what the framework handed over.
#include <cstdio>
#include <cstring>

#include "odbc/convert/valtypes.h"
#include "odbc/stmt/stmt_access.h"
#include "odbc/stmt/stmtfetch.h"
#include "testdriver/testconn.h"
#include "testdriver/teststmt.h"

namespace {

TestConnection* owner(TestStatement* s) { return static_cast<TestConnection*>(stmtAccess(s).connection()); }

}  // namespace

// Asks the connection on each call and keeps no copy in the statement.
bool TestStatement::ownRows() const
{
    return static_cast<const TestConnection*>(const_cast<TestStatement*>(this)->framework()->getConnection())->ownRows != 0;
}

// Takes a 1-based row and stores it 0-based. A row outside the table is reported through the
// status and not as an error, and currentRow keeps its old value: with 3 rows, row 3 sets
// currentRow to 2 and row 4 gives SQL_ROW_NOROW. The own-rows path does not look at the lock
// argument.
int TestStatement::fetchRandomRow(SQLLEN row, unsigned short* status, int lock)
{
    if (!ownRows())
        return BaseStatementHooks::fetchRandomRow(row, status, lock);
    if (table == nullptr || noRows || row < 1 || row > table->rowCount) {
        *status = SQL_ROW_NOROW;
        return 0;
    }
    currentRow = static_cast<int>(row - 1);
    *status = SQL_ROW_SUCCESS;
    return 0;
}

// Starts a change of the current row. It has to run before the updateColumn calls, because it
// clears the conflict mark that a previous row change may have left and that would make updateRow
// refuse this one.
int TestStatement::prepareForUpdate()
{
    char line[64];
    std::snprintf(line, sizeof line, "prepareForUpdate row %d", currentRow + 1);
    owner(this)->noteLine(line);
    rowConflict = false;
    return 0;
}

// Clears the conflict mark for the same reason as prepareForUpdate; the line carries no row number
// because a new row has none yet.
int TestStatement::prepareForInsert()
{
    owner(this)->noteLine("prepareForInsert");
    rowConflict = false;
    return 0;
}

// Turns the value into readable text by the column's internal type, writes it to the journal and
// only then refuses it, so a refused value shows up there too. The text "conflict" is accepted
// here and merely marked; updateRow or insertRow fails on it later.
int TestStatement::updateColumn(SQLUSMALLINT column, const KoRowValue& value)
{
    // Columns count from 1, and this check has to come before the index column - 1 is used below.
    if (table == nullptr || column < 1 || column > table->columnCount) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    char shown[160] = "NULL";
    bool refused = false;
    if (value.isNull == 0) {
        const SQLSMALLINT sqlType = table->columns[column - 1].sqlType;
        const int internal = getInternalType(sqlType, 0);
        const auto* bytes = static_cast<const unsigned char*>(value.data);
        if (internal == KO_IT_CHAR) {
            // The bytes are printed by length and need no terminator. The cut at 150 leaves room
            // in shown for both quotes and the final zero.
            const int n = value.length < 150 ? static_cast<int>(value.length) : 150;
            std::snprintf(shown, sizeof shown, "'%.*s'", n, reinterpret_cast<const char*>(bytes));
            // The length is compared first, so only the exact six bytes match; "refused" passes.
            refused = value.length == 6 && std::memcmp(bytes, "refuse", 6) == 0;
            if (value.length == 8 && std::memcmp(bytes, "conflict", 8) == 0)
                rowConflict = true;
        } else if (internal == KO_IT_INTEGER && value.length == 4) {
            std::int32_t v = 0;
            // Copied out because the bytes may not be aligned for an integer.
            std::memcpy(&v, bytes, sizeof v);
            std::snprintf(shown, sizeof shown, "%d", v);
            refused = v < 0;
        } else if (internal == KO_IT_DOUBLE && value.length == 8) {
            double v = 0;
            std::memcpy(&v, bytes, sizeof v);
            std::snprintf(shown, sizeof shown, "%g", v);
        } else {
            int at = std::snprintf(shown, sizeof shown, "x");
            // Each byte takes two digits, and the limit keeps space for them and the terminator.
            // It stops at 157 characters, the x and 78 bytes; a longer value is cut without a
            // mark.
            for (std::int64_t i = 0; i < value.length && at + 3 < static_cast<int>(sizeof shown); ++i)
                at += std::snprintf(shown + at, sizeof shown - static_cast<size_t>(at), "%02x", bytes[i]);
        }
    }
    char line[200];
    std::snprintf(line, sizeof line, "updateColumn %u %s", static_cast<unsigned>(column), shown);
    owner(this)->noteLine(line);
    if (refused) {
        addOdbcError(ODBC_22018);
        return 1;
    }
    return 0;
}

int TestStatement::updateRow()
{
    char line[64];
    std::snprintf(line, sizeof line, "updateRow row %d", currentRow + 1);
    owner(this)->noteLine(line);
    // The mark was set by updateColumn, so the error belongs to the row as a whole and comes after
    // its columns were accepted.
    if (rowConflict) {
        *addOdbcError(ODBC_HY000) << ": the row conflicts with another";
        return 1;
    }
    return 0;
}

int TestStatement::insertRow()
{
    owner(this)->noteLine("insertRow");
    if (rowConflict) {
        *addOdbcError(ODBC_HY000) << ": the row conflicts with another";
        return 1;
    }
    return 0;
}

int TestStatement::deleteRow()
{
    char line[64];
    std::snprintf(line, sizeof line, "deleteRow row %d", currentRow + 1);
    owner(this)->noteLine(line);
    // currentRow is 0-based: in a table of 3 rows, currentRow 2 is the one refused. A delete that
    // succeeds leaves the table as it was.
    if (table != nullptr && currentRow + 1 == table->rowCount) {
        *addOdbcError(ODBC_HY000) << ": the last row is kept";
        return 1;
    }
    return 0;
}

// Leaves rowConflict alone; the next prepareForUpdate or prepareForInsert clears it.
int TestStatement::abortRowModification()
{
    owner(this)->noteLine("abortRowModification");
    return 0;
}

int TestStatement::unlockRandomRow(SQLLEN row)
{
    char line[64];
    std::snprintf(line, sizeof line, "unlockRandomRow row %ld", static_cast<long>(row));
    owner(this)->noteLine(line);
    return 0;
}

// Builds the name in a member buffer, so the returned pointer is good until the next call
// overwrites it or the statement goes. A null name stays null.
const KoWChar* TestStatement::getDriverCursorName(const KoWChar* cursorName)
{
    if (cursorName == nullptr)
        return nullptr;
    const char prefix[] = "srv_";
    std::size_t n = 0;
    for (; prefix[n] != 0; ++n)
        driverCursorName[n] = static_cast<KoWChar>(prefix[n]);
    // The buffer holds 72 units: 4 of prefix, at most 67 of the name and the final zero. A longer
    // name is cut.
    for (std::size_t i = 0; cursorName[i] != 0 && n + 1 < sizeof driverCursorName / sizeof driverCursorName[0]; ++i)
        driverCursorName[n++] = cursorName[i];
    driverCursorName[n] = 0;
    return driverCursorName;
}
