// The parameters of a procedure call described from the catalog: the
// procedure named by the call text, its procedure columns read on an
// auxiliary statement, the rows of the one procedure whose parameters fit
// the call, and describeIpd filled by argument position.  The statement is
// left as it was: nothing is prepared again.
#include <cstdlib>
#include <cstring>

#include "core/mbchar.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/conninfo.h"
#include "odbc/convert/basestr.h"
#include "odbc/convert/convctx.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/hiddenstmt.h"
#include "odbc/stmt/catalogset.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtparam.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// Result columns of the catalog's procedure columns.
enum : std::uint16_t {
    // Column numbers of the ODBC SQLProcedureColumns result, counted from 1 and passed to getData
    // as they stand.
    PC_PROCEDURE_NAME = 3,
    PC_DATA_TYPE = 6,
    PC_COLUMN_SIZE = 8,
    PC_BUFFER_LENGTH = 9,
    PC_DECIMAL_DIGITS = 10,
    PC_NULLABLE = 12,
    PC_ORDINAL_POSITION = 18
};

// One cell of row `row` (1-based) of a catalog result as an integer.
int readRowInteger(BaseCatalogInfoW* set, std::uint32_t row, std::uint16_t column, std::int64_t* value,
                   bool* isNull)
{
    // Fetches the row by its number, reads the cell as text and converts that with strtoll. A
    // non-zero fetch status, a NULL length or a set flag all count as NULL, which leaves 0 in
    // *value, so a caller that must tell NULL from a real 0 has to look at *isNull.
    std::uint16_t status = 0;
    if (set->fetchRandom(row, &status) != 0)
        return 1;
    char cell[64] = {};
    SQLINTEGER length = 0;
    SQLINTEGER flag = 0;
    BaseOutString out(cell, static_cast<std::int64_t>(sizeof cell), &length, &flag, KO_CP_LOCALE);
    if (set->getData(column, SQL_C_CHAR, &out) != 0)
        return 1;
    *isNull = status != 0 || length == SQL_NULL_DATA || flag != 0;
    *value = *isNull ? 0 : std::strtoll(cell, nullptr, 10);
    return 0;
}

// A name part as the catalog knows it: a quoted part without its quotes
// (a doubled quote inside is one), folded by the connection's case.
void foldPart(KoWChar* part, bool quoted, std::uint64_t identifierCase, std::uint64_t quotedCase)
{
    // A null part is one that neither the call nor the connection supplied; it stays null.
    if (part == nullptr)
        return;
    if (quoted) {
        KoSize n = 0;
        KoSize units = 0;
        while (part[units] != 0)
            ++units;
        // The closing quote is left out of the copy; units > 1 keeps a lone quote from being taken
        // as its own closing one. The copy runs in place because n stays behind i. For "a""b" (6
        // units) end is 5, the second of the doubled quotes is skipped, and a"b remains.
        const KoSize end = units > 1 && part[units - 1] == '"' ? units - 1 : units;
        for (KoSize i = 1; i < end; ++i) {
            part[n++] = part[i];
            if (part[i] == '"' && i + 1 < end && part[i + 1] == '"')
                ++i;
        }
        part[n] = 0;
        // A quoted name changes case only under SQL_IC_UPPER; under the other answers it keeps its
        // spelling.
        if (quotedCase == SQL_IC_UPPER)
            strUpper(part);
        return;
    }
    // Any other value, including the 0 that infoNumber gives after a failure, leaves the name as
    // it was written.
    if (identifierCase == SQL_IC_UPPER)
        strUpper(part);
    else if (identifierCase == SQL_IC_LOWER)
        strLower(part);
}

// A failed getInfo reads as 0, which equals none of the SQL_IC_ values, so foldPart then changes
// no letter case.
std::uint64_t infoNumber(BaseConnection* connection, SQLUSMALLINT type)
{
    KoInfoAnswer answer;
    return connection->getInfo(type, &answer) == 0 ? answer.number : 0;
}

bool supportsCatalogs(BaseConnection* connection)
{
    // Exactly "N" means that catalogs are not supported, and a failed query is taken the same way.
    // The call then goes to the catalog without a default catalog name.
    KoInfoAnswer answer;
    if (connection->getInfo(SQL_CATALOG_NAME, &answer) != 0)
        return false;
    const KoWChar* text = answer.wide();
    return !(text[0] == 'N' && text[1] == 0);
}

}  // namespace

int BaseStatementHooks::sortCatalogRows(BaseCatalogInfoW* rows)
{
    if (rows != nullptr && rows->rowTotal() > 1)
        rows->resort();
    return 0;
}

// Picks the rows of one procedure out of a result that may hold several. The answer is the
// half-open range first..last, counted from 0, while fetchRandom counts rows from 1. `markers`
// must already include the return value's marker when hasReturnMarker is 1, because closeGroup
// subtracts it again.
int BaseStatement::baseSearchForParameterRows(BaseStatement* procStmt, int hasReturnMarker, short markers,
                                          short literals, std::uint32_t& first, std::uint32_t& last)
{
    BaseCatalogInfoW* set = procStmt->execRun().catalogArgs;
    const std::uint32_t total = set != nullptr ? set->rowTotal() : 0;
    const std::int64_t n = static_cast<std::int64_t>(markers) + literals;
    first = 0;
    last = total;
    // With no more rows than arguments the whole result is taken without grouping. This also
    // covers a null set, whose total is 0, so `set` is not touched below without being there. A
    // shortage is left for the caller to notice when it counts the filled positions.
    if (static_cast<std::int64_t>(total) <= n)
        return 0;
    // Reading the positions moves the set's current row, so every exit from here on puts it back.
    const std::uint32_t saved = set->position();
    std::uint16_t status = 0;
    auto restore = [&]() { set->fetchRandom(saved, &status); };

    // Groups of rows, one procedure each: a new one starts at a return
    // value (position 0) or where the positions stop rising.
    bool matched = false;
    std::uint32_t groupStart = 0;
    bool groupHasReturn = false;
    std::int64_t previous = 0;
    std::int64_t lastNeeded = 0;
    // Compares one finished group with the size the call asks for. For "? = call p(?, 5)" n is 3
    // and hasReturnMarker is 1, so a group without a position 0 row needs 2 rows and a group with
    // one needs 3. A call without the return marker still has to allow for that extra row.
    auto closeGroup = [&](std::uint32_t end) {
        const std::int64_t needed = n - hasReturnMarker + (groupHasReturn ? 1 : 0);
        lastNeeded = needed;
        if (static_cast<std::int64_t>(end - groupStart) != needed)
            return 0;
        // The first fit is only noted; the scan goes on, since a second fit makes the call
        // ambiguous.
        if (!matched) {
            matched = true;
            first = groupStart;
            last = end;
            return 0;
        }
        // A second procedure of the same size: which one is called is unknown.
        KoWChar name[130] = {};
        SQLINTEGER length = 0;
        SQLINTEGER flag = 0;
        BaseOutString out(name, static_cast<std::int64_t>(sizeof name), &length, &flag,
                          static_cast<koCPType>(KO_CPKIND_UTF16));
        // The name for the message comes from the group's first row; if it cannot be read, the
        // message goes out with an empty name.
        if (set->fetchRandom(groupStart + 1, &status) != 0 || set->getData(PC_PROCEDURE_NAME, SQL_C_WCHAR, &out) != 0)
            name[0] = 0;
        *addOdbcError(ODBC_HY000, KO_MSG_PROC_AMBIGUOUS) << name;
        return 1;
    };
    for (std::uint32_t i = 0; i < total; ++i) {
        std::int64_t ordinal = 0;
        bool isNull = false;
        if (readRowInteger(set, i + 1, PC_ORDINAL_POSITION, &ordinal, &isNull) != 0) {
            restore();
            return 1;
        }
        // Positions 1, 2, 1, 2, 3 split into rows 0..2 and 2..5. The test needs a previous row,
        // hence i > 0: a return value in the very first row opens no second group.
        if (i > 0 && (ordinal == 0 || ordinal <= previous)) {
            if (closeGroup(i) != 0) {
                restore();
                return 1;
            }
            groupStart = i;
            groupHasReturn = false;
        }
        if (ordinal == 0)
            groupHasReturn = true;
        previous = ordinal;
    }
    // No later row closes the last group, so it is closed here. This also leaves lastNeeded
    // holding that group's size for the test below.
    if (closeGroup(total) != 0) {
        restore();
        return 1;
    }
    if (!matched) {
        // None fits exactly: the last procedure, when it has enough.
        first = groupStart;
        last = total;
        // A group with more rows than needed passes here; the caller skips the positions beyond
        // the call's own.
        if (static_cast<std::int64_t>(last - first) < lastNeeded) {
            *addOdbcError(ODBC_HY000, KO_MSG_PROC_TOO_FEW_PARAMETERS) << static_cast<long>(lastNeeded)
                                                                      << static_cast<long>(last - first);
            restore();
            return 1;
        }
    }
    restore();
    return 0;
}

void BaseStatement::procCallSource(const KoWChar** text, KoSize* units) const
{
    // The application's own text: the final one may have lost the return
    // value's marker (emulated), which would shift every argument.
    *text = prep_.savedSql1;
    *units = *text != nullptr ? static_cast<KoSize>(prep_.savedSql2) : 0;
}

// Fills describeIpd once and then answers from it. With describeOnly set the records are filled
// but no single marker is answered, so p and the output pointers are not used.
int BaseStatement::describeProcParam(SQLUSMALLINT p, SQLSMALLINT* dataType, SQLULEN* size, SQLSMALLINT* digits,
                                     SQLSMALLINT* nullable, int describeOnly)
{
    // The p-th marker among the described arguments.
    auto answerMarker = [&]() {
        // Literals have records too, with paramFlag 0, so p cannot serve as a record number. In
        // "call p(?, 5, ?)" the second marker is record 3.
        std::int32_t seen = 0;
        for (std::int32_t i = 1; describeIpd != nullptr && i <= describeIpd->getCount(); ++i) {
            auto* r = static_cast<BaseIPDRecord*>(describeIpd->getRecord(static_cast<std::uint32_t>(i)));
            if (r != nullptr && r->paramFlag != 0 && ++seen == p)
                return answerFromDescribeIpd(r, dataType, size, digits, nullable);
        }
        addOdbcError(ODBC_42000);
        return 1;
    };
    if ((stmtFlags & KO_STMT_PARAMS_DESCRIBED) != 0)
        return describeOnly != 0 ? 0 : answerMarker();

    const std::uint64_t identifierCase = infoNumber(connection, SQL_IDENTIFIER_CASE);
    const std::uint64_t quotedCase = infoNumber(connection, SQL_QUOTED_IDENTIFIER_CASE);

    const KoWChar* text = nullptr;
    KoSize units = 0;
    procCallSource(&text, &units);
    ProcCallText call;
    // `call` owns the parts and the map; its destructor frees them on every return below.
    if (koScanProcedureCall(text, units, &call) != 0)
        return 1;
    if (call.named == 0) {
        addOdbcError(ODBC_HY000, KO_MSG_PROC_NO_PARAMETERS);
        return 1;
    }
    // notePosition goes on counting after the map is full. The call has to be refused here, before
    // call.map[index] is read for a position that was not stored.
    if (call.positions > kMaxCallPositions) {
        *addOdbcError(ODBC_HY000, KO_MSG_PROC_TOO_MANY_ARGUMENTS) << call.parts[2];
        return 1;
    }
    if (call.positions == 0) {
        // Nothing to describe: a procedure without parameters has no rows
        // in the catalog, which must not fail its call.
        if (describeIpd->setCount(0) != 0)
            return 1;
        stmtFlags |= KO_STMT_PARAMS_DESCRIBED;
        // With no records answerMarker finds nothing and posts 42000 for whatever p was asked.
        return describeOnly != 0 ? 0 : answerMarker();
    }
    if (call.parts[0] == nullptr && connection->sessionState().currentCatalog.length != 0 &&
        supportsCatalogs(connection) &&
        call.setPart(0, connection->sessionState().currentCatalog.data,
                     connection->sessionState().currentCatalog.length) != 0)
        return 1;
    // The buffer passes to call.parts[1] and is released by ~ProcCallText, so getSchemaName must
    // return memory that ramFreeC can free. A null schema is passed on to the catalog as not
    // given.
    if (call.parts[1] == nullptr) {
        KoWChar* schema = nullptr;
        std::int32_t type = 0;
        std::uint32_t length = 0;
        if (hooks->getSchemaName(&schema, &type, &length) != 0)
            return 1;
        call.parts[1] = schema;
    }
    // Folding comes after the defaults are filled in, so a catalog or schema taken from the
    // connection goes through it as well.
    for (int i = 0; i < 3; ++i)
        foldPart(call.parts[i], call.quoted[i] != 0, identifierCase, quotedCase);

    // The procedure's columns, in the catalog's order.
    HiddenStatement aux;
    // The rows read below belong to the auxiliary statement's run, so `aux` has to stay in scope
    // until the last of them has been read.
    if (aux.make(this, true) != 0)
        return 1;
    BaseStatement* procStmt = aux.statement;
    auto w = [](KoWChar* s) { return reinterpret_cast<SQLWCHAR*>(s); };
    // Without the catalog layer only a statement that serves the rows
    // itself answers (the default posts HYC00).
    if ((koCatalogFunctions != nullptr && koCatalogFunctions->preamble(procStmt) != 0) ||
        procStmt->hooks->SQLProcedureColumnsInternalW(w(call.parts[0]), call.parts[0] != nullptr ? SQL_NTS : 0,
                                               w(call.parts[1]), call.parts[1] != nullptr ? SQL_NTS : 0,
                                               w(call.parts[2]), SQL_NTS, nullptr, 0) != 0)
        return 1;
    BaseCatalogInfoW* rows = procStmt->execRun().catalogArgs;
    if (rows == nullptr || rows->rowTotal() == 0) {
        addOdbcError(ODBC_HY000, KO_MSG_PROC_NO_PARAMETERS);
        return 1;
    }

    const int positions = call.positions;
    const int hasReturn = call.returnMarker;
    // There is one record for each position, not for each marker: literals and the return value's
    // marker count too.
    if (describeIpd->setCount(0) != 0 || (positions > 0 && describeIpd->setCount(static_cast<std::uint16_t>(positions)) != 0))
        return 1;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    // The scanner counts the markers of the argument list alone, so the return marker is added
    // here.
    if (hooks->searchForParameterRows(procStmt, hasReturn, static_cast<short>(call.markers + hasReturn),
                               static_cast<short>(call.literals), first, last) != 0)
        return 1;

    // Each row describes the argument at its position; a return value
    // (position 0) only a call that takes it.
    struct Filled {
        // One mark per position, freed on every way out. Index 0 is unused, hence positions + 1
        // bytes.
        unsigned char* marks;
        ~Filled() { ramFreeC(marks); }
    } filled{static_cast<unsigned char*>(ramAllocC(positions + 1))};
    if (filled.marks == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    std::memset(filled.marks, 0, static_cast<KoSize>(positions) + 1);
    int found = 0;
    // The range counted from 0 becomes row numbers counted from 1: first 2 and last 5 read rows 3,
    // 4 and 5.
    for (std::uint32_t row = first + 1; row <= last; ++row) {
        std::int64_t ordinal = 0, type = 0, columnSize = 0, bufferLength = 0, scale = 0, isNullable = 0;
        bool nullOrdinal = false, nullType = false, nullSize = false, nullLength = false, nullScale = false,
             nullNullable = false;
        if (readRowInteger(rows, row, PC_ORDINAL_POSITION, &ordinal, &nullOrdinal) != 0 ||
            readRowInteger(rows, row, PC_DATA_TYPE, &type, &nullType) != 0 ||
            readRowInteger(rows, row, PC_COLUMN_SIZE, &columnSize, &nullSize) != 0 ||
            readRowInteger(rows, row, PC_BUFFER_LENGTH, &bufferLength, &nullLength) != 0 ||
            readRowInteger(rows, row, PC_DECIMAL_DIGITS, &scale, &nullScale) != 0 ||
            readRowInteger(rows, row, PC_NULLABLE, &isNullable, &nullNullable) != 0)
            return 1;
        if (nullOrdinal || (ordinal == 0 && hasReturn == 0))
            continue;
        // A return marker takes record 1 and moves the arguments up by one: position 0 goes to
        // record 1 and position 1 to record 2. Without it, position and record number are the
        // same.
        const std::int64_t index = ordinal + hasReturn;
        if (index < 1 || index > positions)
            continue;
        auto* r = static_cast<BaseIPDRecord*>(describeIpd->getRecord(static_cast<std::uint32_t>(index)));
        if (r == nullptr)
            continue;
        r->length = nullLength ? 0 : static_cast<SQLLEN>(bufferLength);
        // A NULL size is stored as 0x8000, which is -32768 in an SQLSMALLINT. Large sizes are
        // capped, because 100000 would otherwise wrap to -31072.
        r->precision = nullSize ? static_cast<SQLSMALLINT>(0x8000)
                                : static_cast<SQLSMALLINT>(columnSize > 0x7FFF ? 0x7FFF : columnSize);
        r->scale = nullScale ? 0 : static_cast<SQLSMALLINT>(scale);
        r->setType(static_cast<SQLSMALLINT>(type));
        r->nullable = nullNullable ? static_cast<SQLSMALLINT>(SQL_NULLABLE_UNKNOWN)
                                   : static_cast<SQLSMALLINT>(isNullable);
        // The map holds 0 for a literal and the marker's number otherwise; answerMarker counts the
        // records flagged here.
        r->paramFlag = call.map[index] != 0 ? 1 : 0;
        // Two rows for the same position count once, so a repeated row cannot hide a missing one.
        if (filled.marks[index] == 0)
            ++found;
        filled.marks[index] = 1;
    }
    if (found < positions) {
        *addOdbcError(ODBC_HY000, KO_MSG_PROC_TOO_FEW_PARAMETERS) << static_cast<long>(positions)
                                                                  << static_cast<long>(found);
        return 1;
    }
    // Set only once every position has its row, so a failed attempt is read from the catalog again
    // on the next call.
    stmtFlags |= KO_STMT_PARAMS_DESCRIBED;
    return describeOnly != 0 ? 0 : answerMarker();
}
