// Data at execution: SQLParamData names the parameter the execution waits
// for, SQLPutData collects its value piece by piece in the IPD record, and
// the next SQLParamData hands the value to bindParam and lets the execution
// go on.
#include <cstring>
#include <limits>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/convfromc.h"
#include "odbc/convert/valtypes.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/boundrow.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// The note that names the parameter whose data was refused.

bool collectedCType(SQLSMALLINT c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY; }

// The records of the parameter being served; false when it has none.
bool servedRecords(BaseStatement* s, BaseAXDRecord** a, BaseIPDRecord** r)
{
    const auto n = static_cast<SQLSMALLINT>(s->execRun().dataAtExecParam());
    *a = static_cast<BaseAXDRecord*>(s->apd->getRecord(n));
    *r = static_cast<BaseIPDRecord*>(s->ipd->getRecord(n));
    return n > 0 && *a != nullptr && *r != nullptr;
}

bool isSizedCharacter(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR; }

// Most bytes one character takes as C type c: two UTF-16 units, one byte of
// a single-byte page, else up to four.
SQLLEN bytesPerCharacter(SQLSMALLINT c, unsigned long appMaxCharSize)
{
    if (c == SQL_C_WCHAR)
        return 4;
    return c == SQL_C_CHAR && appMaxCharSize > 1 ? 4 : 1;
}

// The last diagnostic names the parameter whose data it refused.
void markDataAtExecFailure(BaseErrorList* list, unsigned short p)
{
    if (list == nullptr || list->getCount() == 0)
        return;
    KoError* e = list->getErrorAt(list->getCount() - 1);
    if (e == nullptr || e->isMemoryError())
        return;
    // A blank sets the note off from the text it follows.
    unsigned char note[256] = {' '};
    winGetString(note + 1, sizeof note - 1, KO_MSG_DATA_AT_EXEC_NOTE);
    e->appendText(note);
    e->restartParams();
    *e << static_cast<unsigned long>(p);
}

}  // namespace

int BaseStatement::handOverPutData()
{
    BaseAXDRecord* a = nullptr;
    BaseIPDRecord* r = nullptr;
    if (!servedRecords(this, &a, &r)) {
        addOdbcError(ODBC_HY010);
        return 1;
    }
    const bool emulated = (bindFlags & KO_BIND_EMULATED_RETURN) != 0;
    const auto q = static_cast<SQLUSMALLINT>(emulated ? run_.dataAtExecParam() - 1 : run_.dataAtExecParam());
    const bool isNull = r->putDataLength < 0;
    // An empty value still needs a place to point at.
    static const char kEmpty[1] = {0};
    const void* data = isNull ? nullptr : (r->putDataBuffer != nullptr ? r->putDataBuffer : kEmpty);
    const std::int64_t length = isNull ? SQL_NULL_DATA : r->putDataLength;
    const int rc = handParamToService(run_.dataAtExecParam(), q, a, r, a->type, data, length, KO_CHUNK_VALUE,
                                      setsPerRequest());
    if (rc != 0) {
        markDataAtExecFailure(errorList, run_.dataAtExecParam());
        return 1;
    }
    return 0;
}

SQLRETURN BaseStatement::odbcParamData(SQLPOINTER* value)
{
    if (standardEntrance(SQL_API_SQLPARAMDATA) != 0)
        return standardExit(SQL_ERROR);
    // A value of a positioned operation's generated change.
    if ((stmtFlags & KO_STMT_SETPOS_NEED_DATA) != 0 || (resumePending() && positioned_.setPosStmt() != nullptr))
        return setPosParamData(value);
    // A value of a positioned UPDATE or DELETE's change.
    if (positioned_.cofcChild() != nullptr)
        return cofcParamData(value);
    bool runExecution = false;
    if (resumePending()) {
        // The service's execution went on asynchronously: go on with it.
        KoSize code = 0;
        if (popResume(&code) != 0)
            return standardExit(SQL_ERROR);
        runExecution = true;
    } else {
        if (checkStateFor(SQL_API_SQLPARAMDATA) != 0)
            return standardExit(SQL_ERROR);
        if (state != KO_STMT_NEED_DATA && state != KO_STMT_PUT_DATA) {
            addOdbcError(ODBC_HY010);
            return standardExit(SQL_ERROR);
        }
        if (state == KO_STMT_PUT_DATA) {
            BaseAXDRecord* a = nullptr;
            BaseIPDRecord* r = nullptr;
            if (!servedRecords(this, &a, &r)) {
                addOdbcError(ODBC_HY010);
                return standardExit(SQL_ERROR);
            }
            errorList->rowIndexSource = run_.paramRowIndex();
            if (collectedCType(koResolvedCTypeFor(a->type, r->type, *connection)) && handOverPutData() != 0) {
                errorList->rowIndexSource = nullptr;
                return failDataAtExec();
            }
            errorList->rowIndexSource = nullptr;
            if ((connection->settings().workarounds & KO_WA1_NO_PARAMETER_REDEFINITION_CHECK) == 0 &&
                ((describeFlags & KO_DESCR_FRESHLY_PREPARED) != 0 || r->previousParamType == 0)) {
                r->previousParamType = r->paramTypeInEffect;
                r->describeInfo[0] = r->type;
                r->describeInfo[1] = r->precision;
                r->describeInfo[2] = r->scale;
            }
            runExecution = true;
        }
    }
    if (runExecution) {
        // A cancel that came while the value went over ends the exchange
        // before anything runs (the exit drops what was sent).
        if (call_.cancelled.load() != 0) {
            addOdbcError(ODBC_HY008);
            return standardExit(SQL_ERROR);
        }
        unsigned short needData = 0;
        if (hooks->execute(run_.dataAtExecParam(), &needData, nullptr) != 0)
            return failDataAtExec();
        if (resumePending())
            return standardExit(pushResume(KO_RESUME_EXECUTING) != 0 ? SQL_ERROR : SQL_STILL_EXECUTING);
        if (needData == 0) {
            if (completeOutputParams() != 0)
                return standardExit(SQL_ERROR);
            changeCursorConcurrency();
            return standardExit(SQL_SUCCESS);
        }
    }
    // Name the parameter the execution waits for.
    BaseAXDRecord* a = nullptr;
    BaseIPDRecord* r = nullptr;
    if (!servedRecords(this, &a, &r)) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    r->putDataLength = 0;
    if (value != nullptr) {
        // The bound pointer itself for column-wise arrays.
        *value = apd->bindType != SQL_BIND_BY_COLUMN
                     ? koBoundRow(apd, a, static_cast<SQLULEN>(run_.currentParamRow()), 0).data
                     : static_cast<char*>(a->dataPtr);
    }
    moveState(KO_STMT_PARAM_DATA);
    return standardExit(SQL_NEED_DATA);
}

// An execution that SQLParamData continued, or a piece SQLPutData refused,
// ends the execution as the driver manager sees it: the collected values
// are dropped and the statement leaves the need-data states.
SQLRETURN BaseStatement::failDataAtExec()
{
    dropCofcChild();
    for (SQLSMALLINT i = 0; i <= ipd->getCount(); ++i) {
        auto* rec = static_cast<BaseIPDRecord*>(ipd->getRecord(i));
        if (rec == nullptr)
            continue;
        ramFreeC(rec->putDataBuffer);
        rec->putDataBuffer = nullptr;
        rec->putDataLength = 0;
        rec->putDataCapacity = 0;
    }
    if (state == KO_STMT_NEED_DATA || state == KO_STMT_PARAM_DATA || state == KO_STMT_PUT_DATA)
        moveState(execKind == KO_EXEC_DIRECT ? KO_STMT_EXECUTED : KO_STMT_PREPARED);
    execFlags &= ~static_cast<std::uint32_t>(KO_EXEC_DATA_AT_EXEC);
    run_.startSets();
    return standardExit(SQL_ERROR);
}

// The most bytes SQLPutData collects for a parameter of SQL type t sent as
// C type c: a character column's size counts characters.
SQLLEN BaseStatement::putDataLimit(const BaseIXDRecord* r, SQLSMALLINT c) const
{
    const bool hexText = c == SQL_C_CHAR || c == SQL_C_WCHAR;
    switch (r->type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: {
        const SQLLEN per = bytesPerCharacter(c, connection->settings().appMaxCharSize);
        const SQLLEN most = std::numeric_limits<SQLLEN>::max();
        return r->length > most / per ? most : r->length * per;
    }
    case SQL_BINARY:
    case SQL_VARBINARY: return hexText ? r->length * 2 : r->length;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARBINARY: {
        SQLLEN h = r->execValueLength;
        if (h <= 0) {
            // No column size: the long-data buffer setting is the limit,
            // not an empty value.
            h = static_cast<SQLLEN>(connection->optionNumber(OPT_DEFAULTLONGDATABUFFLEN));
        }
        return r->type == SQL_LONGVARBINARY && hexText ? h * 2 : h;
    }
    default: return 4096;
    }
}

SQLRETURN BaseStatement::odbcPutData(SQLPOINTER data, SQLLEN length)
{
    if (standardEntrance(SQL_API_SQLPUTDATA) != 0)
        return standardExit(SQL_ERROR);
    if (checkStateFor(SQL_API_SQLPUTDATA) != 0)
        return standardExit(SQL_ERROR);
    if (state != KO_STMT_PARAM_DATA && state != KO_STMT_PUT_DATA) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    if ((stmtFlags & KO_STMT_SETPOS_NEED_DATA) != 0)
        return setPosPutData(data, length);
    if (positioned_.cofcChild() != nullptr)
        return cofcPutData(data, length);
    BaseAXDRecord* a = nullptr;
    BaseIPDRecord* r = nullptr;
    if (!servedRecords(this, &a, &r)) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    errorList->rowIndexSource = run_.paramRowIndex();
    const SQLRETURN rc = putDataPiece(a, r, data, length);
    errorList->rowIndexSource = nullptr;
    // The driver manager leaves the need-data states on an error: so does
    // the statement, or its next execution would be refused.
    if (rc == SQL_ERROR)
        return failDataAtExec();
    return standardExit(rc);
}

SQLRETURN BaseStatement::putDataPiece(BaseAXDRecord* a, BaseIPDRecord* r, SQLPOINTER data, SQLLEN length)
{
    const SQLSMALLINT c = koResolvedCTypeFor(a->type, r->type, *connection);
    const unsigned short p = run_.dataAtExecParam();
    if (checkPutDataPiece(r, c, data, &length) != 0)
        return SQL_ERROR;
    if (!collectedCType(c)) {
        // A fixed-size value goes over whole, once.
        if (state == KO_STMT_PUT_DATA) {
            addOdbcError(ODBC_22003);
            return SQL_ERROR;
        }
        const bool emulated = (bindFlags & KO_BIND_EMULATED_RETURN) != 0;
        // The value's size is its C type's, whatever length came with it.
        if (length != SQL_NULL_DATA && a->octetLength > 0)
            length = a->octetLength;
        const int rc = handParamToService(p, static_cast<SQLUSMALLINT>(emulated ? p - 1 : p), a, r, a->type,
                                          length == SQL_NULL_DATA ? nullptr : data, length, KO_CHUNK_VALUE,
                                          setsPerRequest());
        if (rc != 0) {
            markDataAtExecFailure(errorList, p);
            return SQL_ERROR;
        }
        r->putDataLength = length == SQL_NULL_DATA ? SQL_NULL_DATA : length;
        moveState(KO_STMT_PUT_DATA);
        return SQL_SUCCESS;
    }
    const SQLLEN h = putDataLimit(r, c);
    if (length == SQL_NULL_DATA) {
        r->putDataLength += SQL_NULL_DATA;
        moveState(KO_STMT_PUT_DATA);
        return SQL_SUCCESS;
    }
    return appendPutData(r, c, p, data, length, h);
}

int BaseStatement::checkPutDataPiece(const BaseIXDRecord* r, SQLSMALLINT c, const void* data, SQLLEN* length)
{
    if (state == KO_STMT_PUT_DATA && (r->putDataLength == SQL_NULL_DATA || *length == SQL_NULL_DATA)) {
        addOdbcError(ODBC_HY020);
        return 1;
    }
    if (*length < SQL_NULL_DATA && collectedCType(c)) {
        if (*length != SQL_NTS || data == nullptr) {
            *addOdbcError(ODBC_HY090, KO_MSG_PARAM_BAD_LENGTH) << static_cast<unsigned long>(run_.dataAtExecParam());
            return 1;
        }
        *length = koTerminatedLength(c, data, widePage());
    }
    if (data == nullptr && *length > 0) {
        addOdbcError(ODBC_HY009);
        return 1;
    }
    return 0;
}

// The page in which the characters of text sent as C type c are counted as
// it arrives; 0 when bytes tell them (a single-byte page) or only its
// conversion can (the other multi-byte pages).
std::int64_t BaseStatement::putDataCountPage(SQLSMALLINT c) const
{
    if (c == SQL_C_WCHAR) {
        const std::int64_t wide = widePage();
        return koIsUtf16Page(wide) || koCountsCharacters(wide) ? wide : 0;
    }
    return c == SQL_C_CHAR && connection->settings().appMaxCharSize > 1 && koCountsCharacters(connection->settings().IANAAppCodePage)
               ? connection->settings().IANAAppCodePage
               : 0;
}

SQLRETURN BaseStatement::appendPutData(BaseIXDRecord* r, SQLSMALLINT c, SQLUSMALLINT p, const void* data,
                                       SQLLEN length, SQLLEN h)
{
    SQLRETURN result = SQL_SUCCESS;
    const bool odbc2 = connection->env != nullptr && connection->env->isOdbc2();
    const bool refuse = !odbc2 || connection->profile().needLongDataLength != 0;
    if (r->putDataLength + length > h) {
        if (refuse) {
            // The pieces sent so far stay; this one is refused.
            *addOdbcError(ODBC_22001, KO_MSG_PARAM_DATA_TOO_LONG) << static_cast<unsigned long>(p)
                                                                 << static_cast<long>(h);
            return SQL_ERROR;
        }
        addOdbcWarning(ODBC_01004);
        length = h - r->putDataLength;
        result = SQL_SUCCESS_WITH_INFO;
    }
    const SQLLEN need = r->putDataLength + length;
    if (r->putDataBuffer == nullptr || r->putDataCapacity < static_cast<SQLULEN>(need)) {
        // Doubled up to the limit, the pieces collected so far moving along:
        // a limit of four bytes a character costs only what the text takes.
        const auto held = static_cast<SQLLEN>(r->putDataCapacity);
        SQLLEN size = held > h / 2 ? h : held * 2;
        if (size < need)
            size = need;
        char* grown = static_cast<char*>(ramAllocC(static_cast<KoSize>(size > 0 ? size : 1)));
        if (grown == nullptr) {
            KoErrorKeeper::addMemoryError();
            return SQL_ERROR;
        }
        if (r->putDataBuffer != nullptr && r->putDataLength > 0)
            std::memcpy(grown, r->putDataBuffer, static_cast<std::size_t>(r->putDataLength));
        ramFreeC(r->putDataBuffer);
        r->putDataBuffer = grown;
        r->putDataCapacity = static_cast<SQLULEN>(size);
    }
    if (length > 0)
        std::memcpy(r->putDataBuffer + r->putDataLength, data, static_cast<std::size_t>(length));
    // Counted whole, as a piece may end inside a character. ODBC 2 lets the
    // text through: its conversion cuts it with a warning.
    const std::int64_t page = isSizedCharacter(r->type) && r->length > 0 && refuse ? putDataCountPage(c) : 0;
    std::uint64_t characters = 0;
    if (page != 0 && koCharacterPrefix(reinterpret_cast<const unsigned char*>(r->putDataBuffer),
                                       static_cast<std::uint64_t>(r->putDataLength + length), page,
                                       static_cast<std::uint64_t>(r->length),
                                       &characters) < static_cast<std::uint64_t>(r->putDataLength + length)) {
        // The pieces sent so far stay; this one is refused.
        *addOdbcError(ODBC_22001, KO_MSG_PARAM_TOO_MANY_CHARACTERS) << static_cast<unsigned long>(p)
                                                                   << static_cast<long>(r->length);
        return SQL_ERROR;
    }
    r->putDataLength += length;
    moveState(KO_STMT_PUT_DATA);
    return result;
}
