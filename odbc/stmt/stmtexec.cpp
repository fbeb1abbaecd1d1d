// SQLExecute, SQLExecDirectW and the engine behind both: every parameter set
// bound and run (one set at a time, collected by the service, or the whole
// array at once), statuses and row counts gathered, the result described.
#include <cstring>
#include <new>
#include <string>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/conn/conninfo.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/convert/valtypes.h"
#include "odbc/sqltext/escconn.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/boundrow.h"
#include "odbc/stmt/stmtexecengine.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtprobe.h"
#include "odbc/stmt/stmthooks.h"

namespace {

const std::int64_t kMaxRowCount = INT64_MAX;

bool isLongSqlType(SQLSMALLINT type)
{
    return type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY || type == SQL_WLONGVARCHAR;
}

bool isTextOrBinaryCType(SQLSMALLINT cType)
{
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// The three buffers of parameter record a for set `set` of the array.
struct ParamBuffers {
    char* data;
    SQLLEN* indicator;
    SQLLEN* length;
};

ParamBuffers buffersOfSet(const BaseAXD* apd, const BaseAXDRecord* a, SQLSMALLINT cType, SQLULEN set)
{
    // Column-wise arrays of fixed-size values step by the value's size,
    // whatever buffer length the application gave.
    const SQLLEN fixed = koFixedCTypeSize(cType);
    const KoBoundRow at = koBoundRow(apd, a, set, fixed != 0 ? fixed : a->octetLength);
    return {at.data, at.indicator, at.length};
}

// A length or indicator cell: row-wise arrays of packed structures leave
// them at any address.
SQLLEN loadLength(const SQLLEN* cell)
{
    SQLLEN value = 0;
    std::memcpy(&value, cell, sizeof value);
    return value;
}

// What one set holds for a parameter.
enum ParamValue { VALUE_PRESENT, VALUE_AT_EXEC };

bool isDataAtExec(SQLLEN length) { return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// The length of parameter p's value in one set: SQL_NULL_DATA,
// SQL_DEFAULT_PARAM, a data-at-execution length (*kind VALUE_AT_EXEC), or
// its bytes with SQL_NTS measured.  The checks both binding paths make:
// 0, or 1 with the error posted.
int readParamValue(const BaseStatement* s, unsigned short p, SQLSMALLINT cType, const ParamBuffers& b, bool output,
                   SQLLEN* lengthOut, ParamValue* kind)
{
    SQLLEN length = SQL_NTS;
    if (b.indicator != nullptr && loadLength(b.indicator) == SQL_NULL_DATA)
        length = SQL_NULL_DATA;
    else if (b.length != nullptr)
        length = loadLength(b.length);
    *kind = VALUE_PRESENT;
    *lengthOut = length;
    if (length == SQL_DEFAULT_PARAM && s->execCaps.acceptsDefaultParams == 0) {
        *addOdbcError(ODBC_07S01, KO_MSG_DEFAULT_PARAM) << static_cast<unsigned long>(p);
        return 1;
    }
    if (output || length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM)
        return 0;
    if (isDataAtExec(length)) {
        *kind = VALUE_AT_EXEC;
        return 0;
    }
    if (b.data == nullptr) {
        *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
        return 1;
    }
    if (length < 0 && length != SQL_NTS && isTextOrBinaryCType(cType)) {
        *addOdbcError(ODBC_HY090, KO_MSG_PARAM_BAD_LENGTH) << static_cast<unsigned long>(p);
        return 1;
    }
    if (length == SQL_NTS && !isTextOrBinaryCType(cType)) {
        // A fixed-size C type has no terminator to look for.
        if (const SQLLEN fixed = koFixedCTypeSize(cType))
            *lengthOut = fixed;
    } else if (length == SQL_NTS) {
        *lengthOut = koTerminatedLength(cType, b.data, s->widePage());
    }
    return 0;
}

// The byte length the service is told to expect for a long parameter.
SQLLEN execValueLengthOf(const BaseIPDRecord* r, const BaseAXDRecord* a, SQLSMALLINT cType, SQLLEN length)
{
    if (!isLongSqlType(r->type))
        return 0;
    if (r->paramTypeInEffect == SQL_PARAM_OUTPUT)
        return a->octetLength;
    if (r->paramTypeInEffect == SQL_PARAM_INPUT_OUTPUT)
        return a->octetLength < length ? a->octetLength : length;
    return isTextOrBinaryCType(cType) ? length : 100;
}

// One set's value of parameter p with the checks both binding paths make:
// the C type (SQL_C_DEFAULT resolved), the buffers of the set, the length
// and whether the value waits for data at execution.  An input parameter
// not validated since its binding is validated first.  0, or 1 posted.
int readSetValue(BaseStatement* s, unsigned short p, BaseAXDRecord* a, BaseIPDRecord* r, SQLULEN set,
                 SQLSMALLINT* cType, ParamBuffers* b, SQLLEN* length, ParamValue* kind)
{
    if (r->paramTypeInEffect == SQL_PARAM_INPUT && r->validated == 0) {
        // Validation settles SQL_C_DEFAULT and fixed buffer sizes, which the
        // buffers of the set depend on; a default parameter skips it.
        const ParamBuffers peek = buffersOfSet(s->apd, a, a->type, set);
        const bool isNull = peek.indicator != nullptr && loadLength(peek.indicator) == SQL_NULL_DATA;
        const bool isDefault = !isNull && peek.length != nullptr && loadLength(peek.length) == SQL_DEFAULT_PARAM;
        if (!isDefault && s->validateParam(p, a, r, 1) != 0)
            return 1;
    }
    const bool output = r->paramTypeInEffect == SQL_PARAM_OUTPUT;
    *cType = koResolvedCTypeFor(a->type, r->type, *s->connection);
    *b = buffersOfSet(s->apd, a, *cType, set);
    return readParamValue(s, p, *cType, *b, output, length, kind);
}

void releaseDataAtExecBuffers(BaseIPD* ipd)
{
    for (SQLSMALLINT i = 0; ipd != nullptr && i <= ipd->getCount(); ++i) {
        auto* rec = static_cast<BaseIPDRecord*>(ipd->getRecord(i));
        ramFreeC(rec->putDataBuffer);
        rec->putDataBuffer = nullptr;
        rec->putDataLength = 0;
        rec->putDataCapacity = 0;
    }
}

bool isOdbc2(const BaseConnection* connection) { return connection->env != nullptr && connection->env->isOdbc2(); }

}  // namespace

int BaseStatement::dataAtExecParamsExist()
{
    const SQLULEN sets = apd->arraySize == 0 ? 1 : apd->arraySize;
    for (std::uint16_t p = 1; p <= prep_.numParams; ++p) {
        auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(p));
        auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(p));
        if (a == nullptr || r == nullptr || r->paramTypeInEffect == SQL_PARAM_OUTPUT)
            continue;
        const SQLSMALLINT cType = koResolvedCTypeFor(a->type, r->type, *connection);
        for (SQLULEN set = 0; set < sets; ++set) {
            if (apd->arrayStatusPtr != nullptr && apd->arrayStatusPtr[set] == SQL_PARAM_IGNORE)
                continue;
            const ParamBuffers b = buffersOfSet(apd, a, cType, set);
            if (b.indicator != nullptr && loadLength(b.indicator) == SQL_NULL_DATA)
                continue;
            if (b.length != nullptr && isDataAtExec(loadLength(b.length)))
                return 1;
        }
    }
    return 0;
}

// ---- hook defaults ----

int BaseStatement::baseGetConnectionInfo(SQLUSMALLINT infoType, SQLULEN* value)
{
    KoInfoAnswer answer;
    if (connection->getInfo(infoType, &answer) != 0)
        return 1;
    *value = static_cast<SQLULEN>(answer.number);
    return 0;
}

BaseEscapeConnection* BaseStatement::baseEscapeConnection()
{
    return connection != nullptr ? connection->escapeWriter() : nullptr;
}

// ---- parameter validation ----

namespace {


void setSizes(BaseIPDRecord* r, SQLSMALLINT precision, SQLLEN length)
{
    r->precision = precision;
    r->length = length;
    r->scale = 0;
}

}  // namespace

int BaseStatement::validateParam(SQLUSMALLINT p, BaseAXDRecord* a, BaseIPDRecord* r, SQLUSMALLINT checkNull)
{
    r->validated = 1;
    if (a->type == SQL_C_DEFAULT)
        a->setType(koResolvedCTypeFor(a->type, r->type, *connection));
    else if (BaseIsCToSqlValid(p, a->type, r->type) != 0)
        return 1;
    // A NULL has no precision: the size and scale checks wait for a set
    // that carries a value, so the binding stays unvalidated.
    bool nullValue = false;
    if (checkNull != 0) {
        const ParamBuffers b = buffersOfSet(apd, a, a->type, static_cast<SQLULEN>(run_.currentParamRow()));
        nullValue = (b.indicator != nullptr && loadLength(b.indicator) == SQL_NULL_DATA) ||
                    (b.length != nullptr && loadLength(b.length) == SQL_NULL_DATA);
        if (nullValue)
            r->validated = 0;
    }
    const bool binaryPrecision = connection->optionSource(OPT_REPORTBINARYPRECISION) == KO_SRC_NONE ||
                                 connection->optionNumber(OPT_REPORTBINARYPRECISION) != 0;
    switch (r->type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (nullValue)
            break;
        if (r->scale < 0 && execCaps.negativeScale == 0) {
            *addOdbcError(ODBC_HY021, KO_MSG_PARAM_NEGATIVE_SCALE) << static_cast<unsigned long>(p);
            return 1;
        }
        if (r->precision == 0) {
            *addOdbcError(ODBC_HY104, KO_MSG_PARAM_NO_SIZE) << static_cast<unsigned long>(p);
            return 1;
        }
        break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY: {
        if (!nullValue && r->length == 0) {
            *addOdbcError(ODBC_HY104, KO_MSG_PARAM_NO_SIZE) << static_cast<unsigned long>(p);
            return 1;
        }
        break;
    }
    case SQL_BIT: setSizes(r, 1, 1); break;
    case SQL_TINYINT: setSizes(r, 3, 1); break;
    case SQL_SMALLINT: setSizes(r, 5, 2); break;
    case SQL_INTEGER: setSizes(r, 10, 8); break;
    case SQL_BIGINT: setSizes(r, 20, 8); break;
    case SQL_REAL: setSizes(r, binaryPrecision ? 24 : 7, 4); break;
    case SQL_FLOAT:
    case SQL_DOUBLE: setSizes(r, binaryPrecision ? 53 : 15, 8); break;
    case SQL_GUID: setSizes(r, 36, 16); break;
    case SQL_TYPE_TIMESTAMP:
    case 131:
        if (nullValue)
            break;
        if (r->scale < 0) {
            *addOdbcError(ODBC_HY021, KO_MSG_PARAM_NEGATIVE_SCALE) << static_cast<unsigned long>(p);
            return 1;
        }
        if (r->scale == 0 && r->type == SQL_TYPE_TIMESTAMP) {
            // Precision is the characters of the value: 13 and 16 stop at
            // the hour and the minute, 21 to 29 carry fractions.
            if (r->precision == 13) {
                r->scale = -4;
            } else if (r->precision == 16) {
                r->scale = -2;
            } else if (r->precision >= 21 && r->precision <= 29) {
                r->scale = static_cast<SQLSMALLINT>(r->precision - 20);
            } else if (r->precision != 19) {
                *addOdbcError(ODBC_HY104, KO_MSG_PARAM_TIMESTAMP_PRECISION)
                    << static_cast<unsigned long>(p) << static_cast<long>(r->precision);
                return 1;
            }
        } else if (r->scale > 9 || (r->type == SQL_TYPE_TIMESTAMP && r->precision != r->scale + 20)) {
            *addOdbcError(ODBC_HY021, KO_MSG_PARAM_TIMESTAMP_SCALE)
                << static_cast<unsigned long>(p) << static_cast<long>(r->precision) << static_cast<long>(r->scale);
            return 1;
        }
        break;
    default:
        break;
    }
    const SQLLEN fixed = koFixedCTypeSize(a->type);
    if (fixed != 0)
        a->octetLength = fixed;
    return 0;
}

int BaseStatement::validateParam(SQLUSMALLINT p, SQLUSMALLINT checkNull)
{
    auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(static_cast<std::uint32_t>(p)));
    auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<std::uint32_t>(p)));
    if (a == nullptr || r == nullptr) {
        *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
        return 1;
    }
    if (r->validated != 0)
        return 0;
    return validateParam(p, a, r, checkNull);
}

// ---- engine ----

void BaseStatement::executeFinalize()
{
    describeFlags &= static_cast<std::uint32_t>(~KO_DESCR_FRESHLY_PREPARED);
    moveState(KO_STMT_EXECUTED);
    if (prep_.numResultCols == 0)
        return;
    moveState(KO_STMT_CURSOR_OPEN);
}

ExecuteEngine::ExecuteEngine(BaseStatement* stmt, SQLUSMALLINT startParam, unsigned short* needData,
                             unsigned short* rowsAffected)
    : s_(stmt), exec_(stmt->writeExecRun()), startParam_(startParam), needData_(needData),
      rowsAffected_(rowsAffected)
{
}

ExecuteEngine::~ExecuteEngine() { ramFreeC(ignored_); }

int ExecuteEngine::checkRedefinition(unsigned short p, BaseIPDRecord* r)
{
    if ((s_->connection->settings().workarounds & KO_WA1_NO_PARAMETER_REDEFINITION_CHECK) != 0)
        return 0;
    if ((s_->describeFlags & KO_DESCR_FRESHLY_PREPARED) != 0 || r->previousParamType == 0) {
        r->previousParamType = r->paramTypeInEffect;
        r->describeInfo[0] = r->type;
        r->describeInfo[1] = r->precision;
        r->describeInfo[2] = r->scale;
        return 0;
    }
    bool differs = r->previousParamType != r->paramTypeInEffect || r->describeInfo[0] != r->type;
    if (!differs) {
        const SQLSMALLINT t = r->type;
        const bool sizeOnly = t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_BINARY || t == SQL_VARBINARY ||
                              t == SQL_DATE || t == SQL_TYPE_DATE ||
                              (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE) ||
                              (t >= SQL_INTERVAL_YEAR_TO_MONTH && t <= SQL_INTERVAL_DAY_TO_MINUTE) ||
                              t == SQL_INTERVAL_HOUR_TO_MINUTE;
        // The interval types with seconds carry a fraction: a scale.
        const bool sizeAndScale = t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TIME || t == SQL_TIMESTAMP ||
                                  t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_INTERVAL_SECOND ||
                                  t == SQL_INTERVAL_DAY_TO_SECOND || t == SQL_INTERVAL_HOUR_TO_SECOND ||
                                  t == SQL_INTERVAL_MINUTE_TO_SECOND;
        if (sizeOnly || sizeAndScale)
            differs = r->describeInfo[1] != r->precision;
        if (!differs && sizeAndScale)
            differs = r->describeInfo[2] != r->scale;
    }
    if (differs) {
        *addOdbcError(ODBC_HY000, KO_MSG_PARAM_REDEFINED) << static_cast<unsigned long>(p);
        return 1;
    }
    return 0;
}

// Binds the parameters after startParam_ of set setIndex; 0 with
// *needData_ 1 when a value waits for data at execution.
int ExecuteEngine::bindOneSet(SQLULEN setIndex)
{
    BaseStatement* s = s_;
    if ((s->execFlags & KO_EXEC_LITERAL_PROC_PARAMS) != 0) {
        // Every argument of the call is a parameter: literals included.
        // The markers' records are borrowed from the IPD anew at every
        // execution: the application may have replaced them since.
        if (!literalsBorrowed_) {
            if (s->replaceLiteralForStoredProcs() != 0)
                return 1;
            literalsBorrowed_ = true;
        }
        return s->bindLiteralStoredProcParams(setIndex);
    }
    const bool emulated = (s->bindFlags & KO_BIND_EMULATED_RETURN) != 0;
    for (unsigned short p = static_cast<unsigned short>(startParam_ + 1); p <= s->prepFindings().numParams; ++p) {
        auto* a = static_cast<BaseAXDRecord*>(s->apd->getRecord(static_cast<std::uint32_t>(p)));
        auto* r = static_cast<BaseIPDRecord*>(s->ipd->getRecord(static_cast<std::uint32_t>(p)));
        if (a == nullptr || r == nullptr) {
            *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
            return 1;
        }
        SQLSMALLINT cType = 0;
        ParamBuffers b{};
        SQLLEN length = 0;
        ParamValue kind = VALUE_PRESENT;
        if (readSetValue(s, p, a, r, setIndex, &cType, &b, &length, &kind) != 0)
            return 1;
        if (kind == VALUE_AT_EXEC) {
            if (isLongSqlType(r->type)) {
                // The announced length is the value's size where the
                // connection asks for it.
                if (s->connection->profile().needLongDataLength != 0 && length <= SQL_LEN_DATA_AT_EXEC_OFFSET &&
                    a->octetLength != -1)
                    r->length = SQL_LEN_DATA_AT_EXEC_OFFSET - length;
                r->execValueLength = r->length;
                const SQLLEN cap = s->connection->optionNumber(OPT_DEFAULTLONGDATABUFFLEN);  // bytes
                if (s->execCaps.uncappedLongData == 0 && cap > 0 && r->execValueLength > cap)
                    r->execValueLength = cap;
            }
            s->moveState(KO_STMT_NEED_DATA);
            exec_.awaitDataAtExec(p);
            s->execFlags |= KO_EXEC_DATA_AT_EXEC;
            *needData_ = 1;
            return 0;
        }
        r->execValueLength = execValueLengthOf(r, a, cType, length);
        if (!(emulated && p == 1) &&
            s->handParamToService(p, static_cast<SQLUSMALLINT>(emulated ? p - 1 : p), a, r, cType, b.data, length,
                                  KO_CHUNK_VALUE, requestSets_) != 0)
            return 1;
        if (checkRedefinition(p, r) != 0)
            return 1;
    }
    return 0;
}

// Mode 2: every parameter handed over once for all sets.  *fellBack 1 when
// a value waits for data at execution: the caller goes on set by set.
int ExecuteEngine::bindWholeArray(int* fellBack)
{
    BaseStatement* s = s_;
    *fellBack = 0;
    for (unsigned short p = 1; p <= s->prepFindings().numParams; ++p) {
        auto* a = static_cast<BaseAXDRecord*>(s->apd->getRecord(static_cast<std::uint32_t>(p)));
        auto* r = static_cast<BaseIPDRecord*>(s->ipd->getRecord(static_cast<std::uint32_t>(p)));
        for (SQLULEN set = 0; set < sets_; ++set) {
            KoExecRun::showSetsProcessed(s->ipd, set + 1);
            if (s->apd->arrayStatusPtr != nullptr && s->apd->arrayStatusPtr[set] == SQL_PARAM_IGNORE)
                continue;
            SQLSMALLINT cType = 0;
            ParamBuffers b{};
            SQLLEN length = 0;
            ParamValue kind = VALUE_PRESENT;
            if (readSetValue(s, p, a, r, set, &cType, &b, &length, &kind) != 0)
                return 1;
            if (kind == VALUE_AT_EXEC) {
                exec_.startSets();
                s->execFlags |= KO_EXEC_DATA_AT_EXEC;
                s->hooks->unbindParams(0);
                *fellBack = 1;
                return 0;
            }
        }
        // The service sizes the whole array by the buffer length; a single
        // set of a bulk-load candidate goes over by its own length.
        if (a->dataPtr != nullptr && a->octetLength == -1 && !(bulkCandidate_ && sets_ == 1)) {
            *addOdbcError(ODBC_07002, KO_MSG_PARAM_NO_MAX_LENGTH) << static_cast<unsigned long>(p);
            return 1;
        }
        if (checkRedefinition(p, r) != 0)
            return 1;
        const SQLSMALLINT cType = koResolvedCTypeFor(a->type, r->type, *s_->connection);
        if (s->handParamToService(p, p, a, r, cType, nullptr, 0, KO_CHUNK_ALL_SETS, requestSets_) != 0)
            return 1;
    }
    return 0;
}

// The fields of a parameter value the service needs, read from the
// records once here.
int BaseStatement::handParamToService(unsigned short p, SQLUSMALLINT number, const BaseAXDRecord* a,
                                      const BaseIPDRecord* r, SQLSMALLINT cType, const void* data,
                                      std::int64_t length, ParamBindChunkType kind, SQLULEN sets)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    KoAppPrecision app;
    if (a != nullptr) {
        app.precision = a->precision;
        app.scale = a->scale;
        app.precisionSet = a->precisionSet;
        app.scaleSet = a->scaleSet;
    }
    KoParamValue v;
    v.number = number;
    v.set = static_cast<SQLULEN>(run_.paramRowsProcessed());
    v.sets = sets;
    v.kind = kind;
    v.data = data;
    v.length = length;
    v.ioType = r->paramTypeInEffect;
    v.sqlType = r->type;
    const bool sized = isSqlCharacterOrBinary(r->type);
    v.columnSize = sized ? static_cast<std::int64_t>(r->length) : r->precision;
    v.octetLength = sized ? static_cast<std::int64_t>(r->length) : static_cast<std::int64_t>(r->octetLength);
    v.scale = r->scale;
    v.isUnsigned = (r->attributeFlags & KO_REC_UNSIGNED) != 0;
    v.cType = koResolvedCTypeFor(cType, r->type, *connection);
    v.app = &app;
    v.context = &x->context;
    const KoSize before = errorList->getCount();
    const int rc = hooks->bindParam(v);
    addParameterNumber2(before, errorList, p);
    return rc;
}

SQLULEN BaseStatement::setsPerRequest()
{
    const int mode = hooks->determineParamArray();
    if (mode != KO_PARAMS_COLLECTED && mode != KO_PARAMS_WHOLE_ARRAY)
        return 1;
    const SQLULEN sets = apd->arraySize == 0 ? 1 : apd->arraySize;
    if (apd->arrayStatusPtr == nullptr)
        return sets;
    SQLULEN kept = 0;
    for (SQLULEN set = 0; set < sets; ++set)
        if (apd->arrayStatusPtr[set] != SQL_PARAM_IGNORE)
            ++kept;
    return kept;
}

int BaseStatement::putOutputValue(SQLUSMALLINT number, const KoColumnDesc& desc, const void* data,
                                  std::int64_t length, int internalType, bool* stored)
{
    *stored = false;
    const bool emulated = (bindFlags & KO_BIND_EMULATED_RETURN) != 0;
    const auto p = static_cast<std::uint32_t>(emulated ? number + 1 : number);
    auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(p));
    auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(p));
    if (a == nullptr || r == nullptr ||
        (a->dataPtr == nullptr && a->octetLengthPtr == nullptr && a->indicatorPtr == nullptr))
        return 0;
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    *stored = true;
    const SQLSMALLINT cType = koResolvedCTypeFor(a->type, r->type, *connection);
    // The values land in the buffers of the set that ran: each set when the
    // sets run one by one, else the first (the answer carries one set).
    const SQLULEN set = run_.currentParamRow() > 0 ? static_cast<SQLULEN>(run_.currentParamRow()) : 0;
    ParamBuffers b = buffersOfSet(apd, a, cType, set);
    if (b.indicator == b.length)
        b.indicator = nullptr;
    std::int64_t size = static_cast<std::int64_t>(a->octetLength);
    if (r->type == SQL_GUID && size <= 0)
        size = 36;
    BaseOutString out(b.data, size, b.length, b.indicator,
                      cType == SQL_C_WCHAR ? static_cast<koCPType>(KO_CPKIND_UTF16) : KO_CP_LOCALE);
    if (length == SQL_NULL_DATA)
        return out.setNull(terminatorSize(cType)) != 0 ? 1 : 0;
    KoAppPrecision app;
    app.precision = a->precision;
    app.scale = a->scale;
    app.precisionSet = a->precisionSet;
    app.scaleSet = a->scaleSet;
    KoGetDataState position;
    static const unsigned char empty = 0;
    return BaseConvertInternalToC(&x->context, &position, desc, cType, &out, data != nullptr ? data : &empty,
                                  static_cast<std::uint64_t>(length), internalType, KO_PAGE_UTF8, &app) != 0
               ? 1
               : 0;
}

namespace {

bool isHexDigit(unsigned c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Hexadecimal text of a binary value written as X'0AFF': what precedes the
// digits and the closing apostrophe are not part of the value.
void trimHexText(SQLSMALLINT cType, const void** data, SQLLEN* length)
{
    if (*data == nullptr || *length <= 0)
        return;
    if (cType == SQL_C_WCHAR) {
        const auto* units = static_cast<const KoWChar*>(*data);
        KoSize n = static_cast<KoSize>(*length) / sizeof(KoWChar);
        KoSize first = 0;
        while (first < n && !isHexDigit(units[first]))
            ++first;
        if (n > first && units[n - 1] == '\'')
            --n;
        *data = units + first;
        *length = static_cast<SQLLEN>((n - first) * sizeof(KoWChar));
    } else if (cType == SQL_C_CHAR) {
        const auto* bytes = static_cast<const unsigned char*>(*data);
        KoSize n = static_cast<KoSize>(*length);
        KoSize first = 0;
        while (first < n && !isHexDigit(bytes[first]))
            ++first;
        if (n > first && bytes[n - 1] == '\'')
            --n;
        *data = bytes + first;
        *length = static_cast<SQLLEN>(n - first);
    }
}

} // namespace

int BaseStatement::bindLiteralStoredProcParams(SQLULEN set)
{
    if (literalProcIPD == nullptr)
        return 0;
    const bool emulated = (bindFlags & KO_BIND_EMULATED_RETURN) != 0;
    const std::int32_t count = literalProcIPD->getCount();
    for (std::int32_t i = emulated ? 2 : 1; i <= count; ++i) {
        auto* r = static_cast<BaseIPDRecord*>(literalProcIPD->getRecord(static_cast<std::uint32_t>(i)));
        const void* data = nullptr;
        SQLLEN length = SQL_NTS;
        SQLSMALLINT cType = SQL_C_WCHAR;
        const bool literalArgument = !literalProcIPD->isBorrowed(static_cast<std::uint32_t>(i));
        if (literalArgument) {
            auto* literal = static_cast<BaseCofCRecord*>(r);
            data = literal->getParamBuf();
            length = literal->indicatorPtr != nullptr ? *literal->indicatorPtr : SQL_NTS;
            if (length == SQL_NTS && data != nullptr) {
                KoSize n = 0;
                while (static_cast<const KoWChar*>(data)[n] != 0)
                    ++n;
                length = static_cast<SQLLEN>(n * sizeof(KoWChar));
            }
        } else {
            // A marker: the application's value bound to it.
            const std::uint16_t p = r->paramNumber;
            auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(p));
            if (a == nullptr) {
                *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(i);
                return 1;
            }
            ParamBuffers b{};
            ParamValue kind = VALUE_PRESENT;
            if (readSetValue(this, p, a, r, set, &cType, &b, &length, &kind) != 0)
                return 1;
            if (kind == VALUE_AT_EXEC) {
                // The arguments go over in one piece each.
                addOdbcError(ODBC_HYC00);
                return 1;
            }
            data = b.data;
        }
        if (r->type == SQL_BINARY || r->type == SQL_VARBINARY)
            trimHexText(cType, &data, &length);
        // A literal argument is UTF-16 text of the statement's own; a
        // marker's value is in the application's wide page.
        const StatementWidePage page(this, literalArgument ? KO_PAGE_UTF16LE : ownWidePage());
        const BaseAXDRecord* bound =
            literalArgument ? nullptr : static_cast<BaseAXDRecord*>(apd->getRecord(r->paramNumber));
        const int rc = handParamToService(static_cast<unsigned short>(i), static_cast<SQLUSMALLINT>(emulated ? i - 1 : i),
                                          bound, r, cType, data, length, KO_CHUNK_VALUE, setsPerRequest());
        if (rc != 0) {
            if (run_.sqlText != nullptr)
                run_.sqlText->length = 0;
            return 1;
        }
    }
    return 0;
}

void addParameterNumber2(KoSize first, KoErrorList* list, unsigned short p)
{
    if (list == nullptr || first >= list->getCount())
        return;
    unsigned char note[256];
    winGetString(note, sizeof note, KO_MSG_PARAMETER_NOTE);
    // The fixed part of the note, up to its placeholder: a record that
    // already carries it is not marked twice.
    std::size_t fixed = 0;
    while (note[fixed] != 0 && note[fixed] != '%')
        ++fixed;
    for (KoSize i = first; i < list->getCount(); ++i) {
        KoError* e = list->getErrorAt(i);
        // A record whose own text begins with the parameter is not marked again.
        if (e == nullptr || e->isMemoryError() || e->getMessageNumber() == KO_MSG_UNREADABLE_PARAMETER)
            continue;
        const unsigned char* text = e->getErrorText();
        if (fixed != 0 && text != nullptr &&
            std::strstr(reinterpret_cast<const char*>(text),
                        std::string(reinterpret_cast<const char*>(note), fixed).c_str()) != nullptr)
            continue;
        e->appendText(note);
        e->restartParams();
        *e << static_cast<unsigned long>(p);
    }
}

// The service's answer for each set it was sent, written at the set's own
// place in the application's status array (ignored sets were not sent).
// Per set, the answer is the current set's.
void ExecuteEngine::placeStatuses(const KoExecSets& answer, SQLULEN lastSet)
{
    if (answer.processed != 0)
        KoExecRun::showSetsProcessed(s_->ipd, answer.processed);
    if (status_ == nullptr || answer.reported == 0 || answer.statuses == nullptr)
        return;
    if (mode_ == KO_PARAMS_PER_SET) {
        KoExecRun::setParamStatus(s_->ipd, lastSet, answer.statuses[0]);
        return;
    }
    SQLULEN k = 0;
    for (SQLULEN set = 0; set < sets_ && k < answer.reported && k < answer.count; ++set)
        if (!ignoredSet(set))
            KoExecRun::setParamStatus(s_->ipd, set, answer.statuses[k++]);
}

// The collecting modes' statuses once the sets the application ignored are
// known: those read SQL_PARAM_UNUSED; a single set that ran had no array
// answer, so its status is the execution's.
void ExecuteEngine::settleStatuses()
{
    if (status_ == nullptr || ignored_ == nullptr)
        return;
    bool lastRun = false;
    for (SQLULEN set = sets_; set-- > 0;) {
        if (ignored_[set] != 0) {
            KoExecRun::setParamStatus(s_->ipd, set, SQL_PARAM_UNUSED);
            continue;
        }
        if (lastRun || executedSets_ != 1)
            continue;
        lastRun = true;
        if (executionFailed_)
            KoExecRun::setParamStatus(s_->ipd, set, SQL_PARAM_ERROR);
        else
            KoExecRun::setParamStatus(s_->ipd, set,
                                      s_->errorList->getCount() > 0 ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS);
    }
}

// The execution hook for count sets, set lastSet the last of them, then the
// description of its result when the hook left it to calcNumResultCols.
int ExecuteEngine::runPrepared(SQLULEN count, SQLULEN lastSet)
{
    BaseStatement* s = s_;
    // The server would cut an oversized literal silently: refuse it first.
    if (s->execCaps.columnSizeProbe != 0 && (s->options.flags & KO_OPT_ASYNC) == 0 &&
        s->notTruncateOversizedColumnValuesW() != 0)
        return 1;
    // The answer per set: one set's on the stack, an array's in one block.
    SQLUSMALLINT oneStatus = SQL_PARAM_UNUSED;
    SQLLEN oneCount = -1;
    KoExecSets answer;
    answer.count = count == 0 ? 1 : count;
    void* block = nullptr;
    if (answer.count == 1) {
        answer.statuses = &oneStatus;
        answer.rowCounts = &oneCount;
    } else {
        block = ramAlloc(answer.count * (sizeof(SQLLEN) + sizeof(SQLUSMALLINT)));
        if (block == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        answer.rowCounts = static_cast<SQLLEN*>(block);
        answer.statuses = reinterpret_cast<SQLUSMALLINT*>(answer.rowCounts + answer.count);
    }
    const int rc = s->hooks->executePreparedStmt(&answer);
    if (rc == 0)
        placeStatuses(answer, lastSet);
    ramFreeC(block);
    if (rc != 0)
        return 1;
    if (s->resumePending())
        return 0;
    if ((s->describeFlags & KO_DESCR_DESCRIBED) == 0 && s->hooks->calcNumResultCols() != 0)
        return 1;
    return 0;
}

// After a successful execution: the description settled, the state moved,
// then a cursor name for a result (*resultSet true: no later set runs) or
// the row count added to the execute's.  0, or 1 posted.
int ExecuteEngine::afterExecution(bool* resultSet)
{
    BaseStatement* s = s_;
    s->calcPrecisionAndScale();
    s->executeFinalize();
    *resultSet = s->prepFindings().numResultCols != 0;
    if (*resultSet)
        return s->stmtNames().cursorName == nullptr ? s->genDfltCursorName() : 0;
    SQLLEN n = 0;
    if (s->hooks->rowCount(&n) != 0)
        return 1;
    if (n == -1 || exec_.affectedRowCount() == -1 || (n > 0 && exec_.affectedRowCount() > kMaxRowCount - n))
        exec_.setRowCount(-1);
    else
        exec_.addRowCount(n);
    if (n != 0 && rowsAffected_ != nullptr)
        *rowsAffected_ = 1;
    const bool positioned = (s->bindFlags & KO_BIND_COFC_PARAMS) != 0;
    if (positioned && n > 1)
        addOdbcWarning(isOdbc2(s->connection) ? ODBC_01S04 : ODBC_01001, KO_MSG_POSITIONED_MANY);
    else if (positioned && n == 0)
        addOdbcWarning(isOdbc2(s->connection) ? ODBC_01S03 : ODBC_01001, KO_MSG_POSITIONED_NONE);
    return 0;
}

// The presence check of both entry points: markers need parameter records,
// and the first may not be output only.  0, or 1 posted.
int BaseStatement::checkParamPresence()
{
    if (prep_.numParams == 0 || (bindFlags & KO_BIND_EMULATED_RETURN) != 0 || execCaps.checksParams != 0)
        return 0;
    if (ipd->getCount() == 0) {
        *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << 1UL;
        return 1;
    }
    if (static_cast<BaseIPDRecord*>(ipd->getRecord(1))->paramTypeInEffect == SQL_PARAM_OUTPUT) {
        addOdbcError(ODBC_HY105);
        return 1;
    }
    return 0;
}

// The bookkeeping of a suspended execution taken back from its record.
int ExecuteEngine::takeResume()
{
    KoExecResume& kept = exec_.resume;
    if (!kept.held) {
        // A resume without saved state would continue from garbage.
        addOdbcError(ODBC_HY000);
        return 1;
    }
    resumeCode_ = static_cast<ResumeCode>(kept.resumeAt);
    savedArraySize_ = kept.arraySize;
    skipped_ = kept.skipped;
    executedSets_ = kept.executedSets;
    anySucceeded_ = kept.anySucceeded;
    autocommitSwitched_ = kept.autocommitSwitched;
    kept = KoExecResume();
    return 0;
}

// The execution runs on asynchronously: what the next call needs kept,
// the statement left as between calls.
void ExecuteEngine::suspend(ResumeCode code)
{
    s_->errorList->rowIndexSource = nullptr;
    ramFreeC(ignored_);
    ignored_ = nullptr;
    KoExecResume& kept = exec_.resume;
    kept.held = true;
    kept.resumeAt = static_cast<int>(code);
    kept.arraySize = savedArraySize_;
    kept.skipped = skipped_;
    kept.executedSets = executedSets_;
    kept.anySucceeded = anySucceeded_;
    kept.autocommitSwitched = autocommitSwitched_;
}

// A parameter array of a SELECT only where the connection takes one.
int ExecuteEngine::checkArraySelect()
{
    if (s_->prepFindings().numParams == 0 || sets_ <= 1 || s_->prepFindings().sqlVerb != KO_VERB_SELECT)
        return 0;
    SQLULEN answer = 0;
    if (s_->hooks->getConnectionInfo(SQL_PARAM_ARRAY_SELECTS, &answer) != 0)
        return 1;
    if (answer == SQL_PAS_NO_SELECT) {
        addOdbcError(ODBC_HY000, KO_MSG_NO_ARRAY_SELECT);
        return 1;
    }
    return 0;
}

// A new execution (not one going on from a parameter or an interrupted
// call): every parameter's records checked, the transaction started and the
// counts reset.  0, or 1 posted.
int ExecuteEngine::beginExecution()
{
    BaseStatement* s = s_;
    int bad = 0;
    for (unsigned short p = 1; p <= s->prepFindings().numParams; ++p) {
        auto* a = static_cast<BaseAXDRecord*>(s->apd->getRecord(static_cast<std::uint32_t>(p)));
        auto* r = static_cast<BaseIPDRecord*>(s->ipd->getRecord(static_cast<std::uint32_t>(p)));
        if (a == nullptr || r == nullptr) {
            *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
            bad = 1;
            continue;
        }
        if (r->isConsistent() == 0) {
            addOdbcError(ODBC_HY021);
            bad = 1;
        } else if (a->dataPtr == nullptr && a->octetLengthPtr == nullptr && r->paramTypeInEffect != SQL_PARAM_OUTPUT) {
            *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
            bad = 1;
        }
    }
    if (bad)
        return 1;
    KoConnectionStep step(s);
    if (s->connection->startTransactionIfNecessary() != 0)
        return 1;
    // The text's verb is known now: a statement not known only to read marks
    // the open transaction written before it is sent, whatever the call's
    // end (the service may have run it), until the commit or rollback.
    // Failover alone reads either mark, so the text is read only for it or
    // for an open transaction.
    const bool trackWrites = s->connection->sessionState().autocommit == 0 && s->connection->stub != nullptr;
    if (s->connection->sessionState().failoverMode.load(std::memory_order_relaxed) != 0 || trackWrites) {
        const bool reads = s->preparedReadsOnly();
        // More than one parameter set is never run again: a failover can
        // reposition only one result.  Without markers the array size sets
        // nothing apart: one text, one result.
        s->noteReplayable(reads && (sets_ <= 1 || s->prepFindings().numParams == 0));
        if (!reads && trackWrites)
            s->connection->stub->failover.transactionWrote = 1;
    }
    exec_.setRowCount(0);
    exec_.setRowCountValid(0);
    s->execFlags &= ~static_cast<std::uint32_t>(KO_EXEC_DATA_AT_EXEC);
    return 0;
}

// Which sets the application left out, for the modes that pack them.
int ExecuteEngine::collectIgnored()
{
    const SQLUSMALLINT* operations = s_->apd->arrayStatusPtr;
    if (operations == nullptr)
        return 0;
    ignored_ = static_cast<unsigned char*>(ramAllocC(sets_));
    if (ignored_ == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    for (SQLULEN set = 0; set < sets_; ++set)
        ignored_[set] = operations[set] == SQL_PARAM_IGNORE ? 1 : 0;
    return 0;
}

// One transaction around the whole array where a commit would drop the
// preparation between sets.
int ExecuteEngine::switchAutocommit()
{
    BaseConnection* connection = s_->connection;
    if (s_->prepFindings().numResultCols != 0 || sets_ <= 1 || mode_ != KO_PARAMS_PER_SET)
        return 0;
    KoConnectionStep step(s_);
    if (connection->sessionState().autocommit == 0)
        return 0;
    SQLULEN behaviour = 0;
    if (s_->hooks->getConnectionInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) != 0)
        return 1;
    // Inside a distributed transaction the transaction is not the driver's
    // to open or end.
    if (behaviour != SQL_CB_DELETE || connection->sessionState().xaState == 1 ||
        connection->sessionState().xaState == 2)
        return 0;
    // Through the driver below: its sets must run in the transaction the
    // framework counts them in, not in its own autocommit.
    if (connection->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 4) != 0)
        return 1;
    autocommitSwitched_ = true;
    if (connection->startTransactionIfNecessary() != 0) {
        switchAutocommitOn();
        return 1;
    }
    return 0;
}

// Autocommit back on through the driver below; 0, or 1 posted.
int ExecuteEngine::switchAutocommitOn()
{
    autocommitSwitched_ = false;
    return s_->connection->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 4) != 0 ? 1 : 0;
}

// Mode 2: the whole array bound and run at once, unless a value waits for
// data at execution.  *leave with the execute's result when the execution
// runs on asynchronously; failures set failed_.
int ExecuteEngine::runWholeArray(bool* leave)
{
    BaseStatement* s = s_;
    int fellBack = 0;
    if (!resuming() && bindWholeArray(&fellBack) != 0) {
        failed_ = 1;
        return 0;
    }
    if (fellBack != 0)
        return 0;
    wholeArrayDone_ = true;
    skipped_ = 0;
    for (SQLULEN set = 0; set < sets_; ++set)
        if (ignoredSet(set))
            ++skipped_;
    executedSets_ = sets_ - skipped_;
    const int rc = runPrepared(executedSets_, sets_ - 1);
    if (rc == 0 && s->resumePending()) {
        *leave = true;
        suspend(RESUME_WHOLE_ARRAY);
        return 0;
    }
    releaseDataAtExecBuffers(s->ipd);
    bool resultSet = false;
    if (rc != 0) {
        failed_ = 1;
        executionFailed_ = 1;
    } else if (afterExecution(&resultSet) != 0) {
        failed_ = 1;
    }
    if (!failed_)
        exec_.setProcessed(static_cast<std::int64_t>(executedSets_));
    return 0;
}

// The set loop from currentParamRow on: each set bound, and run alone (per
// set) or with the sets before it once the last is bound (collected).
// *leave with the execute's result when a value waits for data at execution
// or the execution runs on asynchronously; failures set failed_.
int ExecuteEngine::runSets(bool* leave)
{
    BaseStatement* s = s_;
    bool anyBound = resumeCode_ == RESUME_SET_LOOP;
    bool runResumed = resumeCode_ == RESUME_SET_LOOP;
    for (; static_cast<SQLULEN>(exec_.currentParamRow()) < sets_;) {
        const SQLULEN set = static_cast<SQLULEN>(exec_.currentParamRow());
        KoExecRun::showSetsProcessed(s->ipd, set + 1);
        const bool last = set + 1 == sets_;
        const bool runNow = mode_ == KO_PARAMS_PER_SET || last;
        if (runResumed) {
            // The set was bound by the call that started its execution.
        } else if (ignoredSet(set)) {
            ++skipped_;
            if (mode_ == KO_PARAMS_PER_SET || !last) {
                exec_.nextSet();
                startParam_ = 0;
                continue;
            }
            if (!anyBound)
                break;
        } else {
            if (bindOneSet(set) != 0) {
                // The set's own position, whatever sets were ignored before it.
                KoExecRun::setParamStatus(s->ipd, set, SQL_PARAM_ERROR);
                failed_ = 1;
                break;
            }
            if (*needData_ != 0) {
                s->errorList->rowIndexSource = nullptr;
                *leave = true;
                return 0;
            }
            anyBound = true;
        }
        if (!runNow && !runResumed) {
            releaseDataAtExecBuffers(s->ipd);
            exec_.countProcessed();
            exec_.nextSet();
            startParam_ = 0;
            continue;
        }
        if (!runResumed && mode_ != KO_PARAMS_PER_SET && sets_ > 1 && skipped_ != 0 && shrinkArray() != 0) {
            failed_ = 1;
            break;
        }
        runResumed = false;
        bool stop = false;
        const int rc = runSet(set, leave, &stop);
        if (*leave)
            return rc;
        if (stop)
            break;
        startParam_ = 0;
    }
    return 0;
}

// The collecting modes send only the sets not ignored: the APD's array
// size says how many while they run, and the service is told.  0, or 1
// when the hook failed.
int ExecuteEngine::shrinkArray()
{
    const SQLULEN sent = sets_ - skipped_;
    s_->apd->arraySize = sent;
    return s_->hooks->setParameterArraySize(sent);
}

// The run of the sets bound so far, set `set` the last of them: its status
// and counts.  *stop when no later set runs (a failure or a result set);
// *leave with the execute's result when the execution runs on
// asynchronously.
int ExecuteEngine::runSet(SQLULEN set, bool* leave, bool* stop)
{
    BaseStatement* s = s_;
    const KoSize diagnosticsBefore = s->errorList->getCount();
    const int rc = runPrepared(mode_ == KO_PARAMS_PER_SET ? 1 : sets_ - skipped_, set);
    if (rc == 0 && s->resumePending()) {
        *leave = true;
        suspend(RESUME_SET_LOOP);
        return 0;
    }
    releaseDataAtExecBuffers(s->ipd);
    executedSets_ = mode_ == KO_PARAMS_PER_SET ? executedSets_ + 1 : sets_ - skipped_;
    // Per set, and a single set that went to the service alone: no array
    // answer writes its status.
    if (status_ != nullptr && (mode_ == KO_PARAMS_PER_SET || (sets_ == 1 && status_[set] == SQL_PARAM_UNUSED))) {
        if (rc != 0)
            KoExecRun::setParamStatus(s->ipd, set, SQL_PARAM_ERROR);
        else
            KoExecRun::setParamStatus(s->ipd, set, s->errorList->getCount() > diagnosticsBefore
                                                       ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS);
    }
    if (rc != 0) {
        failed_ = 1;
        executionFailed_ = 1;
        *stop = true;
        return 0;
    }
    if (mode_ == KO_PARAMS_PER_SET)
        anySucceeded_ = true;
    bool resultSet = false;
    if (afterExecution(&resultSet) != 0) {
        failed_ = 1;
        *stop = true;
        return 0;
    }
    if (!ignoredSet(set))
        exec_.countProcessed();
    exec_.nextSet();
    *stop = resultSet;
    return 0;
}

// The transaction around the array ended: the driver's own commit, not the
// ODBC transaction end, which would treat the statements by the cursor
// behaviour, this one included.  0, or 1 posted.
int ExecuteEngine::endAutocommit()
{
    BaseConnection* connection = s_->connection;
    int endFailed = 0;
    KoConnectionStep step(s_);
    if (connection->transactionOpen()) {
        endFailed = connection->endTransaction((!failed_ || anySucceeded_) ? SQL_COMMIT : SQL_ROLLBACK);
        // 2: its outcome is not known, and the transaction is over all the same.
        if (endFailed == 0 || endFailed == 2)
            connection->transactionEnded();
        // A refused commit leaves the sets' work open: rolled back, so that
        // switching autocommit on does not commit it after all.
        if (endFailed == 1) {
            connection->endTransaction(SQL_ROLLBACK);
            connection->transactionEnded();
        }
    }
    // The application never switched it off, whatever the end gave.
    const int switchFailed = switchAutocommitOn();
    return endFailed != 0 || switchFailed != 0 ? 1 : 0;
}

// A failed execution: a positioned statement's first record says so; per
// set, any set that succeeded makes the failures warnings.
int ExecuteEngine::finishFailed()
{
    BaseErrorList* list = s_->errorList;
    if (cofc_ && list->getCount() > 0) {
        KoError* first = list->getErrorAt(0);
        if (first != nullptr) {
            KoWChar extra[256];
            winGetString(extra, 256, KO_MSG_POSITIONED_FAILED);
            first->appendText(extra);
        }
    }
    if (mode_ == KO_PARAMS_PER_SET && anySucceeded_) {
        *needData_ = 0;
        list->changeErrorsToWarnings();
        return 0;
    }
    return 1;
}

// A successful execution: the state settled when no set ran, prepared
// statements marked for preparing again after the commit, the static
// cursor's spool built.  0, or 1 posted.
int ExecuteEngine::finishSucceeded()
{
    BaseStatement* s = s_;
    BaseConnection* connection = s->connection;
    // Every set ignored: nothing ran, but the call succeeded and its count
    // (none) must be readable.
    if (executedSets_ == 0 && !wholeArrayDone_ && s->prepFindings().numResultCols == 0 && s->state == KO_STMT_PREPARED)
        s->executeFinalize();
    if ((connection->settings().workarounds & KO_WA1_KEEP_PREPARED_AFTER_COMMIT) != 0 && s->prepFindings().numResultCols == 0) {
        KoConnectionStep step(s);
        SQLULEN behaviour = 0;
        if (connection->sessionState().autocommit != 0 &&
            s->hooks->getConnectionInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) == 0 && behaviour == SQL_CB_DELETE) {
            KoNode* node = connection->statementList().first();
            for (KoSize i = 0; i < connection->statementList().count(); ++i, node = node->next) {
                auto* other = static_cast<BaseStatement*>(node);
                if (other->execKind == KO_EXEC_PREPARED)
                    other->bindFlags |= KO_BIND_REPREPARE;
            }
        }
    }
    *needData_ = 0;
    if ((s->describeFlags & KO_DESCR_DESCRIBED) != 0 && s->prepFindings().numResultCols != 0 &&
        s->options.cursorType == SQL_CURSOR_STATIC && connection->settings().staticCursorEmulation != 0 &&
        s->hooks->cacheStaticRows() != 0)
        return 1;
    if (mode_ != KO_PARAMS_PER_SET)
        s->errorList->changeErrorsToWarnings();
    return 0;
}

int ExecuteEngine::run()
{
    BaseStatement* s = s_;
    if (s->resumePending() && takeResume() != 0)
        return 1;
    *needData_ = 0;
    if (rowsAffected_ != nullptr)
        *rowsAffected_ = 0;
    if (!resuming())
        savedArraySize_ = s->apd->arraySize;
    sets_ = savedArraySize_ == 0 ? 1 : savedArraySize_;
    const std::uint64_t threshold = static_cast<std::uint64_t>(s->connection->optionNumber(OPT_BulkLoadThreshold));
    const std::int64_t protocol = s->connection->optionNumber(OPT_BulkLoadProtocol);
    bulkCandidate_ = s->prepFindings().sqlVerb == KO_VERB_INSERT && s->stmtNames().attr1062 != 0 &&
                     (protocol == 0 || protocol == 1) && sets_ >= threshold;
    if (checkArraySelect() != 0)
        return 1;
    const bool firstCall = startParam_ == 0 && exec_.currentParamRow() == 0 && !resuming();
    if (firstCall && beginExecution() != 0)
        return 1;
    mode_ = s->hooks->determineParamArray();
    if (mode_ == KO_PARAMS_FAILED)
        return 1;
    cofc_ = (s->bindFlags & KO_BIND_COFC_PARAMS) != 0;
    status_ = s->ipd->arrayStatusPtr;
    if (firstCall)
        KoExecRun::fillParamStatus(s->ipd, 0, sets_, SQL_PARAM_UNUSED);
    if (collectIgnored() != 0)
        return 1;
    requestSets_ = mode_ == KO_PARAMS_PER_SET ? 1 : sets_;
    for (SQLULEN set = 0; ignored_ != nullptr && requestSets_ > 1 && set < sets_; ++set)
        if (ignored_[set] != 0)
            --requestSets_;
    if (!resuming() && switchAutocommit() != 0)
        return 1;

    s->errorList->rowIndexSource = exec_.paramRowIndex();
    bool leave = false;
    if (resumeCode_ == RESUME_WHOLE_ARRAY ||
        (!resuming() && (sets_ > 1 || bulkCandidate_) && (s->execFlags & (KO_EXEC_DATA_AT_EXEC | KO_EXEC_LITERAL_PROC_PARAMS)) == 0 &&
         mode_ == KO_PARAMS_WHOLE_ARRAY && !cofc_ && s->prepFindings().sqlCall == 0)) {
        const int rc = runWholeArray(&leave);
        if (leave)
            return rc;
    }
    if (!wholeArrayDone_ && !failed_) {
        const int rc = runSets(&leave);
        if (leave)
            return rc;
    }
    // The application's array size, whatever the run sent.
    s->apd->arraySize = savedArraySize_;

    s->errorList->rowIndexSource = nullptr;
    if (mode_ != KO_PARAMS_PER_SET && skipped_ != 0)
        settleStatuses();
    ramFreeC(ignored_);
    ignored_ = nullptr;
    if (autocommitSwitched_ && endAutocommit() != 0)
        return 1;
    return failed_ ? finishFailed() : finishSucceeded();
}

int BaseStatement::baseExecute(SQLUSMALLINT startParam, unsigned short* needData, unsigned short* rowsAffected)
{
    if (positioned_.cofcCursorName != nullptr && !resumePending()) {
        if ((bindFlags & KO_BIND_COFC_PARAMS) != 0) {
            *needData = 0;
            if (rowsAffected != nullptr)
                *rowsAffected = 0;
            return executeCurrentOf(needData, rowsAffected);
        }
        // Positioned by the driver: its cursor is tested as the emulation
        // tests it, once per execution (not again when a value at execution
        // is handed over).
        if (startParam == 0 && positionedCursorForExecution() == nullptr)
            return 1;
    }
    ExecuteEngine engine(this, startParam, needData, rowsAffected);
    return engine.run();
}
