// SQLExecute, SQLExecDirectW and the engine behind both: every parameter set
// bound and run (one set at a time, collected by the service, or the whole
// array at once), statuses and row counts gathered, the result described.
#include <cstring>
#include <new>

#include "core/ramgbvar.h"
#include "odbc/conn/conninfo.h"
#include "odbc/convert/valtypes.h"
#include "odbc/sqltext/escconn.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"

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

// Bytes of one value of a fixed-size C type, 0 for the variable ones.
SQLLEN fixedCTypeSize(SQLSMALLINT cType)
{
    switch (cType) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return sizeof(SQLSMALLINT);
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
        return sizeof(SQLINTEGER);
    case SQL_C_FLOAT:
        return sizeof(SQLREAL);
    case SQL_C_DOUBLE:
        return sizeof(SQLDOUBLE);
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return 1;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
        return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
        return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_NUMERIC:
        return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_GUID:
        return sizeof(SQLGUID);
    default:
        if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
            return sizeof(SQL_INTERVAL_STRUCT);
        return 0;
    }
}

// The three buffers of parameter record a for set `set` of the array.
struct ParamBuffers {
    char* data;
    SQLLEN* indicator;
    SQLLEN* length;
};

ParamBuffers buffersOfSet(const BaseAXD* apd, const BaseAXDRecord* a, SQLSMALLINT cType, SQLULEN set)
{
    const SQLLEN offset = apd->bindOffsetPtr != nullptr ? *apd->bindOffsetPtr : 0;
    SQLLEN dataStep = 0;
    SQLLEN lengthStep = 0;
    if (apd->bindType != SQL_BIND_BY_COLUMN) {
        dataStep = static_cast<SQLLEN>(apd->bindType);
        lengthStep = dataStep;
    } else {
        // Column-wise arrays of fixed-size values step by the value's size,
        // whatever buffer length the application gave.
        const SQLLEN fixed = fixedCTypeSize(cType);
        dataStep = fixed != 0 ? fixed : a->octetLength;
        lengthStep = static_cast<SQLLEN>(sizeof(SQLLEN));
    }
    const SQLLEN s = static_cast<SQLLEN>(set);
    ParamBuffers out;
    out.data = a->dataPtr != nullptr ? static_cast<char*>(a->dataPtr) + offset + s * dataStep : nullptr;
    out.indicator = a->indicatorPtr != nullptr
                        ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(a->indicatorPtr) + offset + s * lengthStep)
                        : nullptr;
    out.length = a->octetLengthPtr != nullptr
                     ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(a->octetLengthPtr) + offset + s * lengthStep)
                     : nullptr;
    return out;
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

// ---- hook defaults ----

int BaseStatement::getConnectionInfo(SQLUSMALLINT infoType, SQLULEN* value)
{
    KoInfoAnswer answer;
    if (connection->getInfo(infoType, &answer) != 0)
        return 1;
    *value = static_cast<SQLULEN>(answer.number);
    return 0;
}

BaseEscapeConnection* BaseStatement::escapeConnection() { return dynamic_cast<BaseEscapeConnection*>(connection); }

// ---- engine ----

void BaseStatement::executeFinalize()
{
    describeFlags &= static_cast<std::uint32_t>(~KO_DESCR_FRESHLY_PREPARED);
    state = KO_STMT_EXECUTED;
    if (numResultCols == 0)
        return;
    state = KO_STMT_CURSOR_OPEN;
}

int BaseStatement::checkRedefinition(unsigned short p, BaseIPDRecord* r)
{
    if ((connection->workarounds & 0x20000000ULL) != 0)
        return 0;
    if ((describeFlags & KO_DESCR_FRESHLY_PREPARED) != 0 || r->previousParamType == 0) {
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
                              t == SQL_DATE || t == SQL_TYPE_DATE || (t >= 101 && t <= 105) ||
                              (t >= 107 && t <= 109) || t == 111;
        const bool sizeAndScale = t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TIME || t == SQL_TIMESTAMP ||
                                  t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == 106 || t == 110 ||
                                  t == 112 || t == 113;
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

// Binds parameters after startParam of set setIndex; 0 with *needData 1
// when a value waits for data at execution.
int BaseStatement::bindOneSet(unsigned short startParam, SQLULEN setIndex, unsigned short* needData)
{
    const bool emulated = (bindFlags & KO_BIND_EMULATED_RETURN) != 0;
    for (unsigned short p = static_cast<unsigned short>(startParam + 1); p <= numParams; ++p) {
        auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(static_cast<SQLSMALLINT>(p)));
        auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<SQLSMALLINT>(p)));
        if (a == nullptr || r == nullptr) {
            *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
            return 1;
        }
        SQLSMALLINT cType = a->type;
        if (cType == SQL_C_DEFAULT)
            cType = BaseMapSqlTypeToCType(r->type, 0);
        const ParamBuffers b = buffersOfSet(apd, a, cType, setIndex);
        const bool output = r->paramTypeInEffect == SQL_PARAM_OUTPUT;
        SQLLEN length = SQL_NTS;
        if (b.indicator != nullptr && *b.indicator == SQL_NULL_DATA)
            length = SQL_NULL_DATA;
        else if (b.length != nullptr)
            length = *b.length;
        if (length == SQL_DEFAULT_PARAM && execCaps.acceptsDefaultParams == 0) {
            addOdbcError(ODBC_07S01, KO_MSG_DEFAULT_PARAM);
            return 1;
        }
        if (!output && (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
            if (isLongSqlType(r->type)) {
                r->execValueLength = r->length;
                const SQLLEN cap = connection->optionNumber(OPT_DEFAULTLONGDATABUFFLEN) * 1024;
                if (execCaps.uncappedLongData == 0 && cap > 0 && r->execValueLength > cap)
                    r->execValueLength = cap;
            }
            state = KO_STMT_NEED_DATA;
            dataAtExecParam = p;
            execFlags |= 0x2;
            *needData = 1;
            return 0;
        }
        char* data = b.data;
        if (!output && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM) {
            if (data == nullptr) {
                *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
                return 1;
            }
            if (length < 0 && length != SQL_NTS && isTextOrBinaryCType(cType)) {
                *addOdbcError(ODBC_HY090, KO_MSG_PARAM_BAD_LENGTH) << static_cast<unsigned long>(p);
                return 1;
            }
            if (length == SQL_NTS) {
                SQLLEN n = 0;
                if (cType == SQL_C_WCHAR) {
                    const auto* w = reinterpret_cast<const SQLWCHAR*>(data);
                    while (w[n] != 0)
                        ++n;
                    n *= static_cast<SQLLEN>(sizeof(SQLWCHAR));
                } else {
                    n = static_cast<SQLLEN>(std::strlen(data));
                }
                length = n;
            }
        }
        if (isLongSqlType(r->type)) {
            if (output)
                r->execValueLength = a->octetLength;
            else if (r->paramTypeInEffect == SQL_PARAM_INPUT_OUTPUT)
                r->execValueLength = a->octetLength < length ? a->octetLength : length;
            else
                r->execValueLength = isTextOrBinaryCType(cType) ? length : 100;
        } else {
            r->execValueLength = 0;
        }
        if (!(emulated && p == 1)) {
            if (bindParam(static_cast<SQLUSMALLINT>(emulated ? p - 1 : p), data, length, KO_CHUNK_VALUE) != 0)
                return 1;
        }
        if (checkRedefinition(p, r) != 0)
            return 1;
    }
    return 0;
}

// Mode 2: every parameter handed over once for all sets.  *fellBack 1 when
// a value waits for data at execution: the caller goes on set by set.
int BaseStatement::bindWholeArray(SQLULEN sets, int* fellBack)
{
    *fellBack = 0;
    for (unsigned short p = 1; p <= numParams; ++p) {
        auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(static_cast<SQLSMALLINT>(p)));
        auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<SQLSMALLINT>(p)));
        SQLSMALLINT cType = a->type == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(r->type, 0) : a->type;
        const bool output = r->paramTypeInEffect == SQL_PARAM_OUTPUT;
        for (SQLULEN s = 0; s < sets; ++s) {
            if (ipd->rowsProcessedPtr != nullptr)
                *ipd->rowsProcessedPtr = s + 1;
            if (apd->arrayStatusPtr != nullptr && apd->arrayStatusPtr[s] == SQL_PARAM_IGNORE)
                continue;
            const ParamBuffers b = buffersOfSet(apd, a, cType, s);
            SQLLEN length = SQL_NTS;
            if (b.indicator != nullptr && *b.indicator == SQL_NULL_DATA)
                length = SQL_NULL_DATA;
            else if (b.length != nullptr)
                length = *b.length;
            if (length == SQL_DEFAULT_PARAM && execCaps.acceptsDefaultParams == 0) {
                *addOdbcError(ODBC_07S01, KO_MSG_DEFAULT_PARAM) << static_cast<unsigned long>(p);
                return 1;
            }
            if (!output && (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
                paramRowsProcessed = 0;
                currentParamRow = 0;
                execFlags |= 0x2;
                unbindParams(0);
                *fellBack = 1;
                return 0;
            }
            if (!output && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM) {
                if (b.data == nullptr) {
                    *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
                    return 1;
                }
                if (length < 0 && length != SQL_NTS && isTextOrBinaryCType(cType)) {
                    *addOdbcError(ODBC_HY090, KO_MSG_PARAM_BAD_LENGTH) << static_cast<unsigned long>(p);
                    return 1;
                }
            }
        }
        if (checkRedefinition(p, r) != 0)
            return 1;
        if (bindParam(p, nullptr, 0, KO_CHUNK_ALL_SETS) != 0)
            return 1;
    }
    return 0;
}

// The statuses the service wrote for the executed sets, packed at the front,
// moved back to their sets; ignored sets read SQL_PARAM_UNUSED.
void BaseStatement::spreadStatuses(SQLULEN sets, const unsigned char* ignored, SQLULEN executed, int failed)
{
    SQLUSMALLINT* status = ipd->arrayStatusPtr;
    if (status == nullptr || ignored == nullptr)
        return;
    SQLULEN from = executed;
    for (SQLULEN s = sets; s-- > 0;) {
        if (ignored[s] != 0) {
            status[s] = SQL_PARAM_UNUSED;
            continue;
        }
        if (from == 0)
            break;
        --from;
        SQLUSMALLINT value = status[from];
        if (executed == 1)
            value = failed ? SQL_PARAM_ERROR : (errorList->getCount() > 0 ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS);
        status[s] = value;
    }
}

// The execution hook, then the description of its result when the hook
// left it to calcNumResultCols.
int BaseStatement::runPrepared()
{
    if (executePreparedStmt() != 0)
        return 1;
    if ((describeFlags & KO_DESCR_DESCRIBED) == 0 && calcNumResultCols() != 0)
        return 1;
    return 0;
}

int BaseStatement::execute(SQLUSMALLINT startParam, unsigned short* needData, unsigned short* rowsAffected)
{
    *needData = 0;
    if (rowsAffected != nullptr)
        *rowsAffected = 0;
    const SQLULEN savedArraySize = apd->arraySize;
    const SQLULEN sets = savedArraySize == 0 ? 1 : savedArraySize;
    const std::uint64_t threshold = static_cast<std::uint64_t>(connection->optionNumber(OPT_BulkLoadThreshold));
    const std::int64_t protocol = connection->optionNumber(OPT_BulkLoadProtocol);
    const bool bulkCandidate = sqlVerb == KO_VERB_INSERT && attr1062 != 0 && (protocol == 0 || protocol == 1) &&
                               sets >= threshold;

    if (numParams != 0 && sets > 1 && sqlVerb == KO_VERB_SELECT) {
        SQLULEN answer = 0;
        if (getConnectionInfo(SQL_PARAM_ARRAY_SELECTS, &answer) != 0)
            return 1;
        if (answer == SQL_PAS_NO_SELECT) {
            addOdbcError(ODBC_HY000, KO_MSG_NO_ARRAY_SELECT);
            return 1;
        }
    }

    if (startParam == 0 && currentParamRow == 0) {
        int bad = 0;
        for (unsigned short p = 1; p <= numParams; ++p) {
            auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(static_cast<SQLSMALLINT>(p)));
            auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<SQLSMALLINT>(p)));
            if (a == nullptr || r == nullptr) {
                *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
                bad = 1;
                continue;
            }
            if (r->isConsistent() == 0) {
                addOdbcError(ODBC_HY021);
                bad = 1;
            } else if (a->dataPtr == nullptr && a->octetLengthPtr == nullptr &&
                       r->paramTypeInEffect != SQL_PARAM_OUTPUT) {
                *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(p);
                bad = 1;
            }
        }
        if (bad)
            return 1;
        if (connection->startTransactionIfNecessary() != 0)
            return 1;
        affectedRowCount = 0;
        rowCountValid = 0;
        execFlags &= static_cast<std::uint32_t>(~0x2);
    }

    const int mode = determineParamArray();
    if (mode == KO_PARAMS_FAILED)
        return 1;
    const bool cofc = (bindFlags & KO_BIND_COFC_PARAMS) != 0;
    SQLUSMALLINT* status = ipd->arrayStatusPtr;
    if (status != nullptr && startParam == 0 && currentParamRow == 0)
        for (SQLULEN s = 0; s < sets; ++s)
            status[s] = SQL_PARAM_UNUSED;

    // Which sets the application left out, for the modes that pack them.
    unsigned char* ignored = nullptr;
    if (apd->arrayStatusPtr != nullptr) {
        ignored = static_cast<unsigned char*>(ramAllocC(sets));
        if (ignored == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        for (SQLULEN s = 0; s < sets; ++s)
            ignored[s] = apd->arrayStatusPtr[s] == SQL_PARAM_IGNORE ? 1 : 0;
    }

    // One transaction around the whole array where a commit would drop the
    // preparation between sets.
    bool autocommitSwitched = false;
    if (numResultCols == 0 && sets > 1 && connection->autocommit != 0 && mode == KO_PARAMS_PER_SET) {
        SQLULEN behaviour = 0;
        if (getConnectionInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) != 0) {
            ramFreeC(ignored);
            return 1;
        }
        if (behaviour == SQL_CB_DELETE) {
            connection->autocommit = 0;
            autocommitSwitched = true;
            if (connection->startTransactionIfNecessary() != 0) {
                connection->autocommit = 1;
                ramFreeC(ignored);
                return 1;
            }
        }
    }

    errorList->rowIndexSource = &currentParamRow;
    int failed = 0;
    bool anySucceeded = false;
    bool wholeArrayDone = false;
    SQLULEN skipped = 0;
    SQLULEN executedSets = 0;
    int executionFailed = 0;

    if ((sets > 1 || bulkCandidate) && (execFlags & 0x2) == 0 && (execFlags & 0x1) == 0 &&
        mode == KO_PARAMS_WHOLE_ARRAY && !cofc && sqlCall == 0) {
        int fellBack = 0;
        if (bindWholeArray(sets, &fellBack) != 0) {
            failed = 1;
        } else if (fellBack == 0) {
            wholeArrayDone = true;
            for (SQLULEN s = 0; s < sets; ++s)
                if (ignored != nullptr && ignored[s] != 0)
                    ++skipped;
            if (skipped != 0) {
                apd->arraySize = sets - skipped;
                if (setParameterArraySize(sets - skipped) != 0)
                    failed = 1;
            }
            executedSets = sets - skipped;
            if (!failed) {
                const int rc = runPrepared();
                releaseDataAtExecBuffers(ipd);
                if (rc != 0) {
                    failed = 1;
                    executionFailed = 1;
                }
            }
            if (!failed) {
                calcPrecisionAndScale();
                executeFinalize();
                if (numResultCols != 0) {
                    if (cursorName == nullptr && genDfltCursorName() != 0)
                        failed = 1;
                } else {
                    SQLLEN n = 0;
                    if (rowCount(&n) != 0) {
                        failed = 1;
                    } else {
                        affectedRowCount = n;
                        if (n != 0 && rowsAffected != nullptr)
                            *rowsAffected = 1;
                    }
                }
                paramRowsProcessed = static_cast<std::int64_t>(executedSets);
            }
        }
    }

    if (!wholeArrayDone && !failed) {
        bool anyBound = false;
        for (; static_cast<SQLULEN>(currentParamRow) < sets;) {
            const SQLULEN set = static_cast<SQLULEN>(currentParamRow);
            if (ipd->rowsProcessedPtr != nullptr)
                *ipd->rowsProcessedPtr = set + 1;
            const bool last = set + 1 == sets;
            bool runNow = mode == KO_PARAMS_PER_SET || last;
            if (ignored != nullptr && ignored[set] != 0) {
                ++skipped;
                if (mode == KO_PARAMS_PER_SET || !last) {
                    ++currentParamRow;
                    startParam = 0;
                    continue;
                }
                if (!anyBound)
                    break;
            } else {
                if (bindOneSet(startParam, set, needData) != 0) {
                    // Per set: the set's own position, whatever sets were
                    // ignored before it; collected: packed like the service's.
                    if (status != nullptr)
                        status[mode == KO_PARAMS_PER_SET ? set : static_cast<SQLULEN>(paramRowsProcessed)] =
                            SQL_PARAM_ERROR;
                    failed = 1;
                    break;
                }
                if (*needData != 0) {
                    errorList->rowIndexSource = nullptr;
                    ramFreeC(ignored);
                    return 0;
                }
                anyBound = true;
            }
            if (!runNow) {
                releaseDataAtExecBuffers(ipd);
                ++paramRowsProcessed;
                ++currentParamRow;
                startParam = 0;
                continue;
            }
            if (mode != KO_PARAMS_PER_SET && sets > 1 && skipped != 0) {
                apd->arraySize = sets - skipped;
                if (setParameterArraySize(sets - skipped) != 0) {
                    failed = 1;
                    break;
                }
            }
            const KoSize diagnosticsBefore = errorList->getCount();
            const int rc = runPrepared();
            releaseDataAtExecBuffers(ipd);
            executedSets = mode == KO_PARAMS_PER_SET ? executedSets + 1 : sets - skipped;
            if (mode == KO_PARAMS_PER_SET && status != nullptr) {
                if (rc != 0)
                    status[set] = SQL_PARAM_ERROR;
                else
                    status[set] = errorList->getCount() > diagnosticsBefore ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                         : SQL_PARAM_SUCCESS;
            }
            if (rc != 0) {
                failed = 1;
                executionFailed = 1;
                break;
            }
            if (mode == KO_PARAMS_PER_SET)
                anySucceeded = true;
            calcPrecisionAndScale();
            executeFinalize();
            if (numResultCols != 0) {
                if (cursorName == nullptr && genDfltCursorName() != 0) {
                    failed = 1;
                    break;
                }
                if (!(ignored != nullptr && ignored[set] != 0))
                    ++paramRowsProcessed;
                ++currentParamRow;
                break;
            }
            SQLLEN n = 0;
            if (rowCount(&n) != 0) {
                failed = 1;
                break;
            }
            if (n == -1 || affectedRowCount == -1 || (n > 0 && affectedRowCount > kMaxRowCount - n))
                affectedRowCount = -1;
            else
                affectedRowCount += n;
            if (n != 0 && rowsAffected != nullptr)
                *rowsAffected = 1;
            if (cofc && n > 1)
                addOdbcWarning(isOdbc2(connection) ? ODBC_01S04 : ODBC_01001, KO_MSG_POSITIONED_MANY);
            else if (cofc && n == 0)
                addOdbcWarning(isOdbc2(connection) ? ODBC_01S03 : ODBC_01001, KO_MSG_POSITIONED_NONE);
            if (!(ignored != nullptr && ignored[set] != 0))
                ++paramRowsProcessed;
            ++currentParamRow;
            startParam = 0;
        }
    }

    errorList->rowIndexSource = nullptr;
    apd->arraySize = savedArraySize;
    if (mode != KO_PARAMS_PER_SET && skipped != 0)
        spreadStatuses(sets, ignored, executedSets, executionFailed);
    ramFreeC(ignored);

    if (autocommitSwitched) {
        int endFailed = 0;
        if (!failed || anySucceeded)
            endFailed = connection->endTran(SQL_COMMIT);
        else
            endFailed = connection->endTran(SQL_ROLLBACK);
        connection->autocommit = 1;
        if (endFailed != 0)
            return 1;
    }

    if (failed) {
        if (cofc && errorList->getCount() > 0) {
            KoError* first = errorList->getErrorAt(0);
            if (first != nullptr) {
                KoWChar extra[256];
                winGetString(extra, 256, KO_MSG_POSITIONED_FAILED);
                first->appendText(extra);
            }
        }
        if (mode == KO_PARAMS_PER_SET && anySucceeded) {
            *needData = 0;
            errorList->changeErrorsToWarnings();
            return 0;
        }
        return 1;
    }

    // Every set ignored: nothing ran, but the call succeeded and its count
    // (none) must be readable.
    if (executedSets == 0 && !wholeArrayDone && numResultCols == 0 && state == KO_STMT_PREPARED)
        executeFinalize();
    if ((connection->workarounds & 0x1) != 0 && numResultCols == 0 && connection->autocommit != 0) {
        SQLULEN behaviour = 0;
        if (getConnectionInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) == 0 && behaviour == SQL_CB_DELETE) {
            KoNode* node = connection->statements.first();
            for (KoSize i = 0; i < connection->statements.count(); ++i, node = node->next) {
                auto* other = static_cast<BaseStatement*>(node);
                if (other->execKind == 1)
                    other->bindFlags |= KO_BIND_REPREPARE;
            }
        }
    }
    *needData = 0;
    if ((describeFlags & KO_DESCR_DESCRIBED) != 0 && numResultCols != 0 &&
        options.cursorType == SQL_CURSOR_STATIC && connection->staticCursorEmulation != 0 &&
        cacheStaticRows() != 0)
        return 1;
    if (mode != KO_PARAMS_PER_SET)
        errorList->changeErrorsToWarnings();
    return 0;
}

int BaseStatement::completeOutputParams()
{
    if ((bindFlags & KO_BIND_EMULATED_RETURN) != 0) {
        auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(1));
        if (a == nullptr || (a->octetLengthPtr == nullptr && a->indicatorPtr == nullptr)) {
            addOdbcError(ODBC_22002);
            return 1;
        }
        // Indicator first, length last: when both share one cell it reads NULL.
        if (a->indicatorPtr != nullptr)
            *a->indicatorPtr = 1;
        if (a->octetLengthPtr != nullptr)
            *a->octetLengthPtr = SQL_NULL_DATA;
        else
            *a->indicatorPtr = SQL_NULL_DATA;
    }
    for (unsigned short p = 1; p <= numParams; ++p) {
        auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(static_cast<SQLSMALLINT>(p)));
        auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<SQLSMALLINT>(p)));
        if (a == nullptr || r == nullptr)
            continue;
        if ((r->paramTypeInEffect == SQL_PARAM_INPUT_OUTPUT || r->paramTypeInEffect == SQL_PARAM_OUTPUT) &&
            a->octetLengthPtr == nullptr && a->indicatorPtr == nullptr && a->dataPtr == nullptr) {
            addOdbcError(ODBC_22002);
            return 1;
        }
        if ((bindFlags & KO_BIND_OUTPUT_AS_INPUT) != 0) {
            if (a->indicatorPtr != nullptr)
                *a->indicatorPtr = 1;
            if (a->octetLengthPtr != nullptr)
                *a->octetLengthPtr = SQL_NULL_DATA;
        }
    }
    return 0;
}

SQLRETURN BaseStatement::SQLExecDirectW(SQLWCHAR* text, SQLINTEGER length)
{
    if (standardEntrance(SQL_API_SQLEXECDIRECT) != 0)
        return standardExit(SQL_ERROR);
    // An open cursor is handled below: the workaround may close it.
    if (state != KO_STMT_CURSOR_OPEN && checkStateFor(SQL_API_SQLEXECDIRECT) != 0)
        return standardExit(SQL_ERROR);
    if (text == nullptr) {
        addOdbcError(ODBC_HY009);
        return standardExit(SQL_ERROR);
    }
    if (length < 0 && length != SQL_NTS) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    if (state == KO_STMT_CURSOR_OPEN &&
        (static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & 0x10000) == 0) {
        addOdbcError(ODBC_24000);
        return standardExit(SQL_ERROR);
    }
    if (state != KO_STMT_ALLOCATED && resetToAllocated(0, 0) != 0)
        return standardExit(SQL_ERROR);
    execKind = 2;
    std::int64_t units = length;
    if (units == SQL_NTS) {
        units = 0;
        while (text[units] != 0)
            ++units;
    }
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text), units);
    if (prepare(&sql) != 0) {
        resetToAllocated(0, 0);
        return standardExit(SQL_ERROR);
    }
    paramRowsProcessed = 0;
    currentParamRow = 0;
    if (numParams != 0 && (bindFlags & KO_BIND_EMULATED_RETURN) == 0 && execCaps.checksParams == 0) {
        if (ipd->getCount() == 0) {
            *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << 1UL;
            return standardExit(SQL_ERROR);
        }
        auto* first = static_cast<BaseIPDRecord*>(ipd->getRecord(1));
        if (first->paramTypeInEffect == SQL_PARAM_OUTPUT) {
            addOdbcError(ODBC_HY105);
            return standardExit(SQL_ERROR);
        }
    }
    unsigned short needData = 0;
    if (execute(0, &needData, nullptr) != 0) {
        if (connection->takenFromPool != 0)
            resetToAllocated(0, 0);
        else
            state = KO_STMT_EXECUTED;
        return standardExit(SQL_ERROR);
    }
    if (needData != 0)
        return standardExit(SQL_NEED_DATA);
    if (completeOutputParams() != 0)
        return standardExit(SQL_ERROR);
    changeCursorConcurrency();
    return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLExecute()
{
    if (standardEntrance(SQL_API_SQLEXECUTE) != 0)
        return standardExit(SQL_ERROR);
    // An open cursor is handled below: the workaround may close it.
    if (state != KO_STMT_CURSOR_OPEN && checkStateFor(SQL_API_SQLEXECUTE) != 0)
        return standardExit(SQL_ERROR);
    // An open cursor comes first: a direct execution's cursor is no
    // preparation to repeat, but the cursor is what stands in the way.
    if (state == KO_STMT_CURSOR_OPEN) {
        if ((static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & 0x10000) == 0 ||
            execKind != 1) {
            addOdbcError(ODBC_24000);
            return standardExit(SQL_ERROR);
        }
        if (resetToPrepared() != 0)
            return standardExit(SQL_ERROR);
    }
    if (execKind != 1) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    if ((bindFlags & KO_BIND_REPREPARE) != 0 && (connection->workarounds & 0x1) != 0) {
        // The commit dropped the preparation: prepare the kept text again.
        KoWChar* text = savedSql1;
        const std::int64_t units = savedSql2;
        savedSql1 = nullptr;
        savedSql2 = 0;
        const int resetFailed = resetToAllocated(0, 0);
        discardSavedSql();
        savedSql1 = text;
        savedSql2 = units;
        if (resetFailed != 0 || text == nullptr) {
            if (text == nullptr)
                addOdbcError(ODBC_HY010);
            return standardExit(SQL_ERROR);
        }
        execKind = 1;
        BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text), units);
        if (sql.makeCopy() != 0 || prepare(&sql) != 0)
            return standardExit(SQL_ERROR);
        bindFlags &= ~static_cast<std::uint32_t>(KO_BIND_REPREPARE);
    }
    paramRowsProcessed = 0;
    currentParamRow = 0;
    if (numParams != 0 && (bindFlags & KO_BIND_EMULATED_RETURN) == 0 && execCaps.checksParams == 0) {
        if (ipd->getCount() == 0) {
            *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << 1UL;
            return standardExit(SQL_ERROR);
        }
        auto* first = static_cast<BaseIPDRecord*>(ipd->getRecord(1));
        if (first->paramTypeInEffect == SQL_PARAM_OUTPUT) {
            addOdbcError(ODBC_HY105);
            return standardExit(SQL_ERROR);
        }
    }
    unsigned short needData = 0;
    if (execute(0, &needData, nullptr) != 0)
        return standardExit(SQL_ERROR);
    if (needData != 0)
        return standardExit(SQL_NEED_DATA);
    if (completeOutputParams() != 0)
        return standardExit(SQL_ERROR);
    changeCursorConcurrency();
    return standardExit(SQL_SUCCESS);
}
