// SQLDescribeParam of a procedure call described from the catalog: the
// procedure named in the call text, its procedure columns read on the
// statement itself into describeIpd, the text prepared again.  Only a
// statement whose NeedEmulateDescribeParamForProcs answers non-zero gets
// here; the service statement describes its parameters itself.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/conninfo.h"
#include "odbc/convert/basestr.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtparam.h"
#include "platform/koscanne.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// More arguments than a call may have here: the positions are mapped in a
// table of this size.
const int kMaxProcArguments = 2000;

// Result columns of the catalog's procedure columns.
enum : SQLUSMALLINT {
    // Column numbers of the SQLProcedureColumns result, counted from 1 as readCatalogInteger
    // passes them to readCell.
    PC_DATA_TYPE = 6,
    PC_COLUMN_SIZE = 8,
    PC_BUFFER_LENGTH = 9,
    PC_DECIMAL_DIGITS = 10,
    PC_NULLABLE = 12,
    PC_ORDINAL_POSITION = 18
};

// Compares without regard to ASCII case, but folds only the token, so `word` has to be given in
// upper case. Quoted names are refused by their kind: a procedure called "CALL" in quotes is not
// the verb.
bool wordIs(const KoTokenW& t, const char* word)
{
    if (t.kind != KO_TOKEN_WORD && t.kind != KO_TOKEN_HASHWORD)
        return false;
    const std::size_t n = std::strlen(word);
    // Equal lengths are required first, so CALLED does not pass for CALL.
    if (t.length != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned short c = t.data[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned short>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

// For an operator the scanner gives the character itself as the token's kind.
bool isOperator(const KoTokenW& t, char c) { return t.kind == static_cast<unsigned char>(c); }

bool isNameToken(const KoTokenW& t)
{
    return t.kind == KO_TOKEN_WORD || t.kind == KO_TOKEN_HASHWORD || t.kind == KO_TOKEN_QUOTED;
}

}  // namespace

// Also frees a schema buffer that was put into parts[1] straight from getSchemaName.
ProcCallText::~ProcCallText()
{
    for (KoWChar*& part : parts) {
        ramFreeC(part);
        part = nullptr;
    }
    ramFreeC(map);
    map = nullptr;
}

namespace {

// Notes one argument position; 0, or 1 with the memory error posted.
int notePosition(ProcCallText* out, std::uint16_t marker)
{
    // The map is allocated with the first position and indexed from 1; its values are marker
    // numbers, or 0 for a literal.
    if (out->map == nullptr) {
        out->map = static_cast<std::uint16_t*>(ramAllocC((kMaxCallPositions + 1) * sizeof(std::uint16_t)));
        if (out->map == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
    }
    // The count goes on past the end of the map while nothing more is stored, which is how a
    // caller can tell that there were too many positions.
    ++out->positions;
    if (out->positions <= kMaxCallPositions)
        out->map[out->positions] = marker;
    return 0;
}

}  // namespace

// The old part is freed before the copy, so `text` must not point into it. Zero units give an
// empty string, not a null part, and after a failed allocation the part is left null.
int ProcCallText::setPart(int index, const KoWChar* text, KoSize units)
{
    ramFreeC(parts[index]);
    parts[index] = static_cast<KoWChar*>(ramAllocC((units + 1) * sizeof(KoWChar)));
    if (parts[index] == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    if (units != 0)
        std::memcpy(parts[index], text, units * sizeof(KoWChar));
    parts[index][units] = 0;
    return 0;
}

// Splits the call text into name parts, a position map and counts. `out` is expected fresh, since
// the counts are added to. A text without a verb or a name also returns 0, so callers must test
// `named`; 1 means that memory ran out.
int koScanProcedureCall(const KoWChar* text, KoSize units, ProcCallText* out)
{
    KoScannerW sc(text, static_cast<unsigned long>(units));
    KoTokenW t;
    // Up to the verb: CALL, or EXEC / EXECUTE.
    for (;;) {
        sc.getToken(t, KO_SEARCH_HASHWORD);
        if (t.kind == KO_TOKEN_END)
            return 0;
        // A marker before the verb is the one in "? = call p(...)". Other tokens ahead of the verb
        // are passed over.
        if (isOperator(t, '?') && out->arguments == 0)
            out->returnMarker = 1;
        if (wordIs(t, "CALL") || wordIs(t, "EXEC") || wordIs(t, "EXECUTE"))
            break;
    }
    // The name: parts separated by dots, the last one the procedure.
    const KoWChar* found[3] = {nullptr, nullptr, nullptr};
    // The found pointers refer to token data and are kept while the scanner moves on; they are
    // copied only once the whole name is known.
    KoSize lengths[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
        sc.getToken(t, KO_SEARCH_HASHWORD);
        if (!isNameToken(t))
            break;
        // A fourth part pushes out the leftmost: a.b.c.d ends as b, c, d, so the procedure stays
        // last.
        if (count == 3) {
            found[0] = found[1];
            lengths[0] = lengths[1];
            found[1] = found[2];
            lengths[1] = lengths[2];
            count = 2;
        }
        found[count] = t.data;
        lengths[count] = t.length;
        ++count;
        // When this token is not a dot it stays in t, where the test for the opening parenthesis
        // needs it after the loop.
        sc.getToken(t, KO_SEARCH_HASHWORD);
        if (!isOperator(t, '.'))
            break;
    }
    if (count == 0)
        return 0;
    // Procedure last, then schema, then catalog.
    for (int i = 0; i < count; ++i) {
        // Aligns the parts to the right: for "s.p" count is 2, so s goes to slot 1 and p to slot
        // 2, and slot 0 stays null for a default catalog.
        const int slot = 3 - count + i;
        if (out->setPart(slot, found[i], lengths[i]) != 0)
            return 1;
        // The part is stored with its quotes; this mark is what tells foldPart to strip them.
        out->quoted[slot] = lengths[i] > 0 && found[i][0] == '"' ? 1 : 0;
    }
    out->named = 1;
    std::uint16_t markerNumber = 0;
    // The return marker takes position 1 before any argument. "? = call p(5, ?)" gives the map 1,
    // 0, 2 at positions 1 to 3, with arguments 2, markers 1 and literals 1.
    if (out->returnMarker != 0 && notePosition(out, ++markerNumber) != 0)
        return 1;
    if (t.kind == KO_TOKEN_END || !isOperator(t, '('))
        return 0;
    // The argument list: markers and literals, counted by position.
    int depth = 0;
    bool inArgument = false;
    bool marker = false;
    for (;;) {
        sc.getToken(t, KO_SEARCH_HASHWORD);
        if (t.kind == KO_TOKEN_END || t.kind == KO_TOKEN_UNCLOSED)
            break;
        // Commas and parentheses end an argument only at depth 0, so f(1, 2) inside the list is a
        // single argument.
        if (depth == 0 && (isOperator(t, ',') || isOperator(t, ')'))) {
            // An empty pair of parentheses reaches this with inArgument still false and adds no
            // position.
            if (inArgument) {
                ++out->arguments;
                if (marker)
                    ++out->markers;
                else
                    ++out->literals;
                if (notePosition(out, marker ? ++markerNumber : 0) != 0)
                    return 1;
            }
            inArgument = false;
            marker = false;
            if (isOperator(t, ')'))
                break;
            continue;
        }
        if (isOperator(t, '('))
            ++depth;
        else if (isOperator(t, ')'))
            --depth;
        // An argument is a marker only when "?" is its sole token; a second token, as in "? + 1",
        // turns it into a literal.
        if (!inArgument)
            marker = isOperator(t, '?');
        else
            marker = false;
        inArgument = true;
    }
    return 0;
}

// Takes the connection's user name as the schema. The caller owns the buffer in *text; when there
// is no name the call succeeds with *text null and *length 0.
int BaseStatement::baseGetSchemaName(KoWChar** text, std::int32_t* type, std::uint32_t* length)
{
    *text = nullptr;
    *length = 0;
    KoInfoAnswer answer;
    if (connection->getInfo(SQL_USER_NAME, &answer) != 0)
        return 1;
    if (type != nullptr)
        *type = static_cast<std::int32_t>(answer.type);
    const KoWChar* name = answer.wide();
    KoSize units = 0;
    while (name[units] != 0)
        ++units;
    if (units == 0)
        return 0;
    *text = static_cast<KoWChar*>(ramAllocC((units + 1) * sizeof(KoWChar)));
    if (*text == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    // The extra unit copies the terminator along with the name.
    std::memcpy(*text, name, (units + 1) * sizeof(KoWChar));
    *length = static_cast<std::uint32_t>(units);
    return 0;
}

// One cell of the current catalog row as an integer; *isNull for NULL.
int BaseStatement::readCatalogInteger(SQLUSMALLINT column, std::int64_t* value, bool* isNull)
{
    // The cell is read as text and converted with strtoll. A NULL gives 0, so *isNull is what
    // tells it from a stored 0.
    char cell[64] = {};
    SQLINTEGER length = 0;
    SQLINTEGER flag = 0;
    BaseOutString out(cell, static_cast<std::int64_t>(sizeof cell), &length, &flag, KO_CP_LOCALE);
    if (readCell(column, SQL_C_CHAR, &out) != 0)
        return 1;
    *isNull = length == SQL_NULL_DATA || flag != 0;
    *value = *isNull ? 0 : std::strtoll(cell, nullptr, 10);
    return 0;
}

bool BaseStatement::isProcedureCallText() const
{
    // A non-zero sqlCall settles it. Otherwise the statement's own text is looked at, and only
    // when its verb was classed as KO_VERB_OTHER.
    if (prep_.sqlCall != 0)
        return true;
    if (prep_.sqlVerb != KO_VERB_OTHER || prep_.savedSql1 == nullptr)
        return false;
    std::int64_t i = 0;
    while (i < prep_.savedSql2 && (prep_.savedSql1[i] == ' ' || prep_.savedSql1[i] == '\t' || prep_.savedSql1[i] == '\r' ||
                             prep_.savedSql1[i] == '\n'))
        ++i;
    static const char kExec[] = "EXEC";
    // Only the first four letters are compared, in either case, so EXECUTE passes as well as EXEC.
    for (int k = 0; k < 4; ++k, ++i) {
        if (i >= prep_.savedSql2)
            return false;
        unsigned short c = prep_.savedSql1[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned short>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(kExec[k]))
            return false;
    }
    return true;
}

// Unlike describeProcParam, this runs the catalog query on the statement itself. That gives up the
// prepared state, so every exit after the query has to go through prepareAgain.
int BaseStatement::describeProcEmulated(SQLUSMALLINT p, SQLSMALLINT* dataType, SQLULEN* size, SQLSMALLINT* digits,
                                        SQLSMALLINT* nullable)
{
    // Anything but a procedure call goes to the statement's own description.
    if (!isProcedureCallText())
        return hooks->doDescrParam(p, dataType, size, digits, nullable);
    const bool returnCall = prep_.sqlCall == 3;
    // Here the record number is the catalog's position itself. For "? = call p(?, ?)" numParams is
    // 3, so last is 2: marker 1 reads record 0, the return value, and marker 3 reads record 2.
    const int wanted = returnCall ? p - 1 : p;
    // Records 0 .. last: position 0 is a return value.
    const int last = returnCall ? prep_.numParams - 1 : prep_.numParams;
    auto answer = [&]() {
        auto* r = describeIpd != nullptr && wanted <= describeIpd->getCount()
                      ? static_cast<BaseIPDRecord*>(describeIpd->getRecord(static_cast<std::uint32_t>(wanted)))
                      : nullptr;
        if (r == nullptr) {
            *addOdbcError(ODBC_HY000, KO_MSG_PARAM_NOT_DESCRIBED) << static_cast<unsigned long>(p);
            return 1;
        }
        return answerFromDescribeIpd(r, dataType, size, digits, nullable);
    };
    if ((stmtFlags & KO_STMT_PARAMS_DESCRIBED) != 0)
        return answer();

    // The text is prepared again afterwards: keep a copy of it.
    const KoSize units = static_cast<KoSize>(prep_.savedSql2);
    KoWChar* text = static_cast<KoWChar*>(ramAllocC((units + 1) * sizeof(KoWChar)));
    if (text == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    if (units != 0)
        std::memcpy(text, prep_.savedSql1, units * sizeof(KoWChar));
    text[units] = 0;
    // Frees the copy on every return. prepareAgain reads the copy, so it may not be released any
    // earlier.
    struct Freer {
        KoWChar* p;
        ~Freer() { ramFreeC(p); }
    } textOwner{text};

    ProcCallText call;
    if (koScanProcedureCall(text, units, &call) != 0)
        return 1;
    if (call.arguments > kMaxProcArguments) {
        *addOdbcError(ODBC_HY000, KO_MSG_PROC_TOO_MANY_ARGUMENTS) << call.parts[2];
        return 1;
    }
    if (call.named == 0) {
        addOdbcError(ODBC_HY000, KO_MSG_PROC_NO_PARAMETERS);
        return 1;
    }
    if (call.parts[0] == nullptr && connection->sessionState().currentCatalog.length != 0 &&
        call.setPart(0, connection->sessionState().currentCatalog.data,
                     connection->sessionState().currentCatalog.length) != 0)
        return 1;
    // Ownership of the schema buffer moves to `call`, whose destructor frees it.
    if (call.parts[1] == nullptr) {
        KoWChar* schema = nullptr;
        std::int32_t type = 0;
        std::uint32_t length = 0;
        if (hooks->getSchemaName(&schema, &type, &length) != 0)
            return 1;
        call.parts[1] = schema;
    }
    // For a call with only a return marker last is 0, and no count beyond 0 is set.
    if (describeIpd == nullptr || describeIpd->setCount(0) != 0 ||
        (last > 0 && describeIpd->setCount(static_cast<std::uint16_t>(last)) != 0))
        return 1;

    auto w = [](KoWChar* s) { return reinterpret_cast<SQLWCHAR*>(s); };
    // The catalog result ends in every case: the call text is prepared
    // again, keeping the descriptions read.
    auto prepareAgain = [&]() {
        // The reset comes first because the statement still holds the catalog result.
        // describeParamDone is 1 only while prepare runs and is cleared even when the reset or the
        // prepare failed; the prepared state is entered again only when both succeeded.
        int failed = resetToAllocated(0, 0);
        prep_.describeParamDone = 1;  // the reset forgot it
        if (failed == 0) {
            BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text), static_cast<std::int64_t>(units));
            failed = prepare(&sql);
        }
        prep_.describeParamDone = 0;
        if (failed != 0)
            return 1;
        execKind = KO_EXEC_PREPARED;
        moveState(KO_STMT_PREPARED);
        return 0;
    };
    if (hooks->SQLProcedureColumnsInternalW(w(call.parts[0]), call.parts[0] != nullptr ? SQL_NTS : 0, w(call.parts[1]),
                                     call.parts[1] != nullptr ? SQL_NTS : 0, w(call.parts[2]), SQL_NTS, nullptr,
                                     0) != 0) {
        // The result is ignored: the call fails either way, and this only tries to give the
        // application its prepared statement back.
        prepareAgain();
        return 1;
    }
    int rows = 0;
    int described = 0;
    for (;;) {
        unsigned short end = 0;
        if (hooks->fetchRow(&end) != 0) {
            prepareAgain();
            return 1;
        }
        if (end != 0)
            break;
        // Counts skipped rows too, so that "no rows at all" and "too few parameters" can be
        // reported apart.
        ++rows;
        std::int64_t ordinal = 0, type = 0, columnSize = 0, bufferLength = 0, scale = 0, isNullable = 0;
        bool nullOrdinal = false, nullType = false, nullSize = false, nullLength = false, nullScale = false,
             nullNullable = false;
        if (readCatalogInteger(PC_ORDINAL_POSITION, &ordinal, &nullOrdinal) != 0 ||
            readCatalogInteger(PC_DATA_TYPE, &type, &nullType) != 0 ||
            readCatalogInteger(PC_COLUMN_SIZE, &columnSize, &nullSize) != 0 ||
            readCatalogInteger(PC_BUFFER_LENGTH, &bufferLength, &nullLength) != 0 ||
            readCatalogInteger(PC_DECIMAL_DIGITS, &scale, &nullScale) != 0 ||
            readCatalogInteger(PC_NULLABLE, &isNullable, &nullNullable) != 0) {
            prepareAgain();
            return 1;
        }
        // Positions outside 0..last have no record to fill, and position 0 is wanted only when the
        // call takes the return value.
        if (nullOrdinal || ordinal < 0 || ordinal > last || (ordinal == 0 && !returnCall))
            continue;
        auto* r = static_cast<BaseIPDRecord*>(describeIpd->getRecord(static_cast<std::uint32_t>(ordinal)));
        if (r == nullptr)
            continue;
        // A NULL length is stored as the smallest SQLLEN, which keeps it apart from a real length
        // of 0.
        r->length = nullLength ? std::numeric_limits<SQLLEN>::min() : static_cast<SQLLEN>(bufferLength);
        r->precision = nullSize ? static_cast<SQLSMALLINT>(0x8000) : static_cast<SQLSMALLINT>(columnSize);
        r->scale = nullScale ? 0 : static_cast<SQLSMALLINT>(scale);
        r->setType(static_cast<SQLSMALLINT>(type));
        r->nullable = nullNullable ? static_cast<SQLSMALLINT>(SQL_NULLABLE_UNKNOWN) : static_cast<SQLSMALLINT>(isNullable);
        ++described;
    }
    // The catalog result is ended before the counts are judged, so an error about missing rows
    // still finds the statement prepared again.
    if (prepareAgain() != 0)
        return 1;
    if (rows == 0) {
        addOdbcError(ODBC_HY000, KO_MSG_PROC_NO_PARAMETERS);
        return 1;
    }
    if (described < prep_.numParams) {
        *addOdbcError(ODBC_HY000, KO_MSG_PROC_TOO_FEW_PARAMETERS) << static_cast<long>(prep_.numParams)
                                                                  << static_cast<long>(described);
        // With too few descriptions the statement does not stay prepared: the flag is dropped and
        // the statement goes back to allocated.
        stmtFlags &= ~static_cast<std::uint32_t>(KO_STMT_PARAMS_DESCRIBED);
        resetToAllocated(0, 0);
        return 1;
    }
    stmtFlags |= KO_STMT_PARAMS_DESCRIBED;
    return answer();
}
