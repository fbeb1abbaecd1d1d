// SQLBindParameter, SQLNumParams and SQLDescribeParam: a parameter's buffer
// in the APD record and its SQL description in the IPD record, the sizes the
// application left open filled in, output parameters checked at once.
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/valtypes.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// The types whose open size takes the default length: the text and binary
// types but the long ones.
bool takesDefaultLength(SQLSMALLINT t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_WCHAR ||
           t == SQL_WVARCHAR;
}

// The C types of variable size, for which the application's buffer length means something; for
// fixed-size types ODBC ignores it.
bool bufferedCType(SQLSMALLINT c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY; }

// Characters after the leading field of an interval literal of type t with
// digits fractional digits: what the column size holds beside the leading
// precision.
SQLULEN intervalTail(SQLSMALLINT t, SQLSMALLINT digits)
{
    // For day to second, a blank and hh:mm:ss make 9 characters; with 3 fractional digits the
    // point and digits bring it to 13, which is digits + 10. Types of a single field other than
    // seconds have no tail.
    switch (t) {
    case SQL_INTERVAL_SECOND: return digits > 0 ? static_cast<SQLULEN>(digits + 1) : 0;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE: return 3;
    case SQL_INTERVAL_DAY_TO_MINUTE: return 6;
    case SQL_INTERVAL_DAY_TO_SECOND: return digits > 0 ? static_cast<SQLULEN>(digits + 10) : 9;
    case SQL_INTERVAL_HOUR_TO_SECOND: return digits > 0 ? static_cast<SQLULEN>(digits + 7) : 6;
    case SQL_INTERVAL_MINUTE_TO_SECOND: return digits > 0 ? static_cast<SQLULEN>(digits + 4) : 3;
    default: return 0;
    }
}

}  // namespace

// Settles the size in a fixed order: -1, then a size the application gave, then the connection
// option, then the workaround default. For SQL_VARCHAR with size 0, an option of 4000 gives 4000;
// without the option the workaround gives 2000, and without either the size stays 0.
SQLULEN BaseStatement::effectiveColumnSize(SQLSMALLINT t, SQLULEN size) const
{
    const std::int64_t forChars = connection->optionNumber(OPT_ColumnSizeForCharacterColumns);
    const std::uint64_t w = connection->settings().workarounds;
    // For types without a default length this is the size passed in, so the workarounds leave
    // those types unchanged.
    const SQLULEN typeDefault = takesDefaultLength(t) ? 2000 : size;
    // Must come before the test for 0: in the unsigned type -1 is a huge size that would pass as
    // one the application gave.
    if (size == static_cast<SQLULEN>(-1))
        return (w & KO_WA1_DEFAULT_SIZE_FOR_MINUS_ONE) != 0 ? typeDefault : size;
    if (size != 0)
        return size;
    // A positive option decides alone: long and non-character types get 0 here, and the workaround
    // default is not consulted.
    if (forChars > 0)
        return takesDefaultLength(t) ? static_cast<SQLULEN>(forChars) : 0;
    return (w & KO_WA1_DEFAULT_PARAMETER_SIZES) != 0 ? typeDefault : 0;
}

// Writes one binding into both records: the SQL side into the IPD record, the application's buffer
// into the APD record. It checks nothing, so odbcBindParameter has to refuse bad arguments first
// and pass date and time types as their ODBC 3 codes.
void BaseStatement::bindParamInit(int, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT t, SQLULEN size,
                                  SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator,
                                  BaseAXDRecord* a, BaseIPDRecord* r)
{
    const std::uint64_t w = connection->settings().workarounds;
    r->setType(t);
    r->conciseType = t;
    // Precision is a 16-bit field, so a large column size survives whole only in length and
    // boundColumnSize.
    auto sizes = [r, digits](SQLULEN s) {
        r->length = static_cast<SQLLEN>(s);
        r->boundColumnSize = s;
        r->precision = static_cast<SQLSMALLINT>(s);
        r->boundPrecision = r->precision;
        r->scale = digits;
        r->boundScale = digits;
    };
    if (t == SQL_TYPE_DATE) {
        r->intervalCode = SQL_CODE_DATE;
        sizes(effectiveColumnSize(t, size));
    } else if (t == SQL_TYPE_TIME) {
        r->intervalCode = SQL_CODE_TIME;
        r->length = 0;
        r->precision = static_cast<SQLSMALLINT>(size);
        r->boundPrecision = r->precision;
        r->scale = digits;
        r->boundScale = digits;
    } else if (t == SQL_TYPE_TIMESTAMP) {
        r->intervalCode = SQL_CODE_TIMESTAMP;
        r->length = 0;
        // A timestamp's column size is kept as precision while length stays 0: size 23 with 3
        // digits gives precision 23 and scale 3.
        SQLSMALLINT precision = static_cast<SQLSMALLINT>(size);
        SQLSMALLINT scale = digits;
        if ((static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_TIMESTAMP_PARAMETER_FROM_TYPE_INFO) != 0) {
            // The connection keeps no type table of its own here: the
            // plain timestamp of seconds.
            precision = 19;
            scale = 0;
        }
        r->precision = precision;
        r->boundPrecision = precision;
        r->scale = scale;
        r->boundScale = scale;
    } else if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND) {
        // The concise interval codes lie 100 above their subcodes: SQL_INTERVAL_YEAR, 101, becomes
        // 1 and SQL_INTERVAL_MINUTE_TO_SECOND, 113, becomes 13.
        r->intervalCode = static_cast<SQLSMALLINT>(t - 100);
        // The column size covers the whole literal, so the leading field is what remains without
        // the tail: day to second of size 15 with 3 digits leaves 15 - 13 = 2.
        r->intervalPrecision = static_cast<SQLINTEGER>(size - intervalTail(t, digits));
        sizes(effectiveColumnSize(t, size));
    } else if (t == SQL_NUMERIC || t == SQL_DECIMAL) {
        r->length = 0;
        SQLSMALLINT precision = static_cast<SQLSMALLINT>(size);
        SQLSMALLINT scale = digits;
        // This workaround overrides even a size the application gave, whereas the default of 15
        // and 0 below applies to an open size only.
        if ((w & KO_WA1_NUMERIC_PARAMETER_40_20) != 0) {
            precision = 40;
            scale = 20;
        } else if (size == 0 && (w & KO_WA1_DEFAULT_PARAMETER_SIZES) != 0) {
            precision = 15;
            scale = 0;
        }
        r->precision = precision;
        r->boundPrecision = precision;
        r->scale = scale;
        r->boundScale = scale;
    } else {
        sizes(effectiveColumnSize(t, size));
    }
    r->parameterType = ioType;
    r->paramTypeInEffect = ioType;
    r->outputDowngraded = 0;
    // The marks left by an earlier binding of this record are cleared, since they say nothing
    // about the new one.
    r->validated = 0;

    a->setType(cType);
    if (cType == SQL_C_TYPE_DATE)
        a->intervalCode = SQL_CODE_DATE;
    else if (cType == SQL_C_TYPE_TIME)
        a->intervalCode = SQL_CODE_TIME;
    else if (cType == SQL_C_TYPE_TIMESTAMP)
        a->intervalCode = SQL_CODE_TIMESTAMP;
    else if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
        a->intervalCode = static_cast<SQLSMALLINT>(cType - 100);
    else
        a->intervalCode = 0;
    a->conciseType = cType;
    a->dataPtr = value;
    // SQLBindParameter has one pointer for both the length and the NULL indicator, so both
    // descriptor fields get it.
    a->octetLengthPtr = indicator;
    a->indicatorPtr = indicator;
    a->octetLength = bufferLength;
    a->precision = static_cast<SQLSMALLINT>(bufferLength);
    a->scale = digits;
    a->bindingChanged = 1;
}

// Checks the arguments, grows the descriptors, brings older type codes up to date and lets the
// hook refuse, and only then writes the records. A refused call may therefore leave larger
// descriptor counts, but not a half-written binding. Each return passes through standardExit, even
// after a failed standardEntrance.
SQLRETURN BaseStatement::odbcBindParameter(SQLUSMALLINT p, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                           SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                                           SQLLEN bufferLength, SQLLEN* indicator)
{
    if (standardEntrance(SQL_API_SQLBINDPARAMETER) != 0)
        return standardExit(SQL_ERROR);
    if (p == 0) {
        // Record 0 is the bookmark, never a parameter.
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    bool validateNow = false;
    if (ioType == SQL_PARAM_INPUT_OUTPUT || ioType == SQL_PARAM_OUTPUT) {
        // Resolved for the buffer check alone; the record keeps the C type the application passed.
        const SQLSMALLINT effective = koResolvedCTypeFor(cType, sqlType, *connection);
        if (bufferLength > 0 && value == nullptr && bufferedCType(effective)) {
            addOdbcError(ODBC_HY009);
            return standardExit(SQL_ERROR);
        }
        // An output parameter with buffer length -1 is bound as plain input and skips the check at
        // bind time.
        if (bufferLength == -1)
            ioType = SQL_PARAM_INPUT;
        else
            validateNow = true;
    } else if (ioType != SQL_PARAM_INPUT) {
        addOdbcError(ODBC_HY105);
        return standardExit(SQL_ERROR);
    }
    if (!isKnownSqlType(sqlType)) {
        addOdbcError(ODBC_HY004);
        return standardExit(SQL_ERROR);
    }
    // The counts grow but never shrink here: binding parameter 5 first makes room for 1 to 4 as
    // well, and binding 2 afterwards leaves the count at 5.
    if (p > apd->getCount() && apd->setCount(p) != 0)
        return standardExit(SQL_ERROR);
    if (p > ipd->getCount() && ipd->setCount(p) != 0)
        return standardExit(SQL_ERROR);
    // The ODBC 2 codes 9, 10 and 11 become 91, 92 and 93. This has to precede bindParamInit, whose
    // date and time branches compare with the newer codes and would treat 9 as a type of plain
    // size.
    if (connection->env != nullptr && connection->env->isOdbc2()) {
        if (cType == SQL_C_DATE || cType == SQL_C_TIME || cType == SQL_C_TIMESTAMP)
            cType = static_cast<SQLSMALLINT>(cType + 82);
        if (sqlType == SQL_DATE || sqlType == SQL_TIME || sqlType == SQL_TIMESTAMP)
            sqlType = static_cast<SQLSMALLINT>(sqlType + 82);
    }
    if (hooks->verifyBindInfo(p, ioType, cType, sqlType, columnSize, digits, bufferLength) != 0)
        return standardExit(SQL_ERROR);
    auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(static_cast<std::uint32_t>(p)));
    auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<std::uint32_t>(p)));
    if (a == nullptr || r == nullptr) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    bindParamInit(0, ioType, cType, sqlType, columnSize, digits, value, bufferLength, indicator, a, r);
    // Validation works on the records, so it follows bindParamInit, which also resets the
    // validated mark.
    if (validateNow && validateParam(p, a, r, 0) != 0)
        return standardExit(SQL_ERROR);
    // Right after a prepare there is no unbinding. If unbindParams fails, the call reports an
    // error although the records already hold the new binding.
    if ((connection->settings().workarounds & KO_WA1_NO_PARAMETER_REDEFINITION_CHECK) != 0 && (describeFlags & KO_DESCR_FRESHLY_PREPARED) == 0 &&
        hooks->unbindParams(0) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseStatement::odbcNumParams(SQLSMALLINT* count)
{
    if (standardEntrance(SQL_API_SQLNUMPARAMS) != 0)
        return standardExit(SQL_ERROR);
    // The markers of the prepared text, with an emulated return value's marker counted, unlike
    // getNumParams. A null pointer is accepted and nothing is stored.
    if (count != nullptr)
        *count = static_cast<SQLSMALLINT>(prep_.numParams);
    return standardExit(SQL_SUCCESS);
}

// ---- parameter numbering ----

BaseIPDRecord* BaseStatement::getParam(SQLUSMALLINT n)
{
    if (n == 0)
        return nullptr;
    // A zero-based place among the markers. With an emulated return value, record 1 belongs to
    // that value, so n = 1 gives k = 1 and thus record 2.
    const int k = (bindFlags & KO_BIND_EMULATED_RETURN) != 0 ? n : n - 1;
    // In this mode literalProcIPD holds markers and literal arguments together in the order of the
    // call, so it replaces ipd entirely.
    if ((execFlags & KO_EXEC_LITERAL_PROC_PARAMS) != 0)
        return literalProcIPD != nullptr && k + 1 <= literalProcIPD->getCount()
                   ? static_cast<BaseIPDRecord*>(literalProcIPD->getRecord(static_cast<std::uint32_t>(k + 1)))
                   : nullptr;
    if (k < prep_.numParams)
        return k + 1 <= ipd->getCount() ? static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<std::uint32_t>(k + 1)))
                                        : nullptr;
    if (positioned_.cofcDescriptor == nullptr || k - prep_.numParams > positioned_.cofcDescriptor->getCount())
        return nullptr;
    // Numbers past the markers reach the key values, whose records start at 0: with 3 markers and
    // no emulated return, n = 4 gives k = 3 and record 0.
    return static_cast<BaseIPDRecord*>(positioned_.cofcDescriptor->getRecord(static_cast<std::uint32_t>(k - prep_.numParams)));
}

SQLUSMALLINT BaseStatement::serviceParamCount() const
{
    const bool emulated = (bindFlags & KO_BIND_EMULATED_RETURN) != 0;
    // The test for a positive count keeps 0 parameters from becoming 65535 in the unsigned result.
    return static_cast<SQLUSMALLINT>(prep_.numParams > 0 && emulated ? prep_.numParams - 1 : prep_.numParams);
}

const BaseIPDRecord* BaseStatement::serviceParam(SQLUSMALLINT n) const
{
    const bool emulated = (bindFlags & KO_BIND_EMULATED_RETURN) != 0;
    // Number 1 is the first parameter after an emulated return value, hence record 2 in that case.
    // Unlike getParam, this looks at ipd alone, without literal arguments or key values.
    const std::uint32_t index = emulated ? n + 1U : n;
    if (n == 0 || ipd == nullptr || index > static_cast<std::uint32_t>(ipd->getCount()))
        return nullptr;
    return static_cast<const BaseIPDRecord*>(ipd->getRecord(index));
}

// Counts what getParam numbers, without an emulated return value. The key descriptor's count is
// its highest record number and its records start at 0, hence the 1 added: 3 markers, one of them
// the return value, and a key count of 1 make 2 + 2 = 4.
int BaseStatement::getNumParams() const
{
    int n = prep_.numParams - ((bindFlags & KO_BIND_EMULATED_RETURN) != 0 ? 1 : 0);
    if (positioned_.cofcDescriptor != nullptr)
        n += positioned_.cofcDescriptor->getCount() + 1;
    else if ((execFlags & KO_EXEC_LITERAL_PROC_PARAMS) != 0)
        n += numLiteralParams;
    return n;
}

// Shifts past the emulated return value as getParam does, but in describeIpd. Null means that no
// description reaches that far.
BaseIPDRecord* BaseStatement::getDescribeParam(SQLUSMALLINT n)
{
    const int index = (bindFlags & KO_BIND_EMULATED_RETURN) != 0 ? n + 1 : n;
    if (describeIpd == nullptr || index > describeIpd->getCount())
        return nullptr;
    return static_cast<BaseIPDRecord*>(describeIpd->getRecord(static_cast<std::uint32_t>(index)));
}

// ---- description ----

int BaseStatement::answerFromDescribeIpd(BaseIPDRecord* r, SQLSMALLINT* dataType, SQLULEN* size,
                                         SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    if (dataType != nullptr)
        *dataType = r->type;
    // Character and binary types report their length, the others their precision. The precision is
    // read as unsigned, so 40000 kept in the 16-bit field comes back as 40000 and not as a huge
    // number.
    if (size != nullptr)
        *size = isSqlCharacterOrBinary(r->type) ? static_cast<SQLULEN>(r->length)
                                                : static_cast<SQLULEN>(static_cast<std::uint16_t>(r->precision));
    if (digits != nullptr)
        *digits = r->scale;
    if (nullable != nullptr)
        *nullable = r->nullable;
    return 0;
}

SQLRETURN BaseStatement::odbcDescribeParam(SQLUSMALLINT p, SQLSMALLINT* dataType, SQLULEN* size, SQLSMALLINT* digits,
                                           SQLSMALLINT* nullable)
{
    if (standardEntrance(SQL_API_SQLDESCRIBEPARAM) != 0)
        return standardExit(SQL_ERROR);
    if (state == KO_STMT_ALLOCATED) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    // getNumParams leaves the emulated return value out, and it is added back because the
    // application counts its marker too: with 3 markers, one for the return value, the limit is 2
    // + 1 = 3.
    const int limit = getNumParams() + ((bindFlags & KO_BIND_EMULATED_RETURN) != 0 ? 1 : 0);
    // Parameter 0 would be the bookmark record: no parameter either.
    if (p == 0 || p > limit) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    // A call whose arguments the driver leaves to the catalog.
    if ((execFlags & KO_EXEC_PROC_FROM_CATALOG) != 0 && prep_.sqlCall != 0)
        return standardExit(describeProcParam(p, dataType, size, digits, nullable, 0) == 0 ? SQL_SUCCESS : SQL_ERROR);
    int rc = 0;
    if (hooks->NeedEmulateDescribeParamForProcs() != 0)
        rc = describeProcEmulated(p, dataType, size, digits, nullable);
    else
        rc = hooks->doDescrParam(p, dataType, size, digits, nullable);
    if (rc != 0)
        return standardExit(SQL_ERROR);
    // Set only when the emulated description or the hook succeeded; a call described from the
    // catalog has returned above without it.
    stmtFlags |= KO_STMT_PARAMS_DESCRIBED;
    return standardExit(SQL_SUCCESS);
}

// Answers from describeIpd as it stands and asks the service nothing, so the descriptor has to be
// filled beforehand; a parameter without a record there is an error.
int BaseStatement::baseDoDescrParam(SQLUSMALLINT p, SQLSMALLINT* dataType, SQLULEN* size, SQLSMALLINT* digits,
                                SQLSMALLINT* nullable)
{
    BaseIPDRecord* r = getDescribeParam(p);
    if (r == nullptr) {
        *addOdbcError(ODBC_HY000, KO_MSG_PARAM_NOT_DESCRIBED) << static_cast<unsigned long>(p);
        return 1;
    }
    return answerFromDescribeIpd(r, dataType, size, digits, nullable);
}

// Numbers the records as they are stored, with no shift for an emulated return value, so 1 is that
// value's own record here while getParam(1) passes over it. Literal procedure arguments are not
// looked at.
BaseIPDRecord* BaseStatement::getActualParam(std::uint16_t n)
{
    const std::uint16_t own = prep_.numParams;
    if (n <= own)
        return ipd != nullptr ? static_cast<BaseIPDRecord*>(ipd->getRecord(n)) : nullptr;
    // The key values' records start at 0.
    BaseDescriptor* keys = positioned_.cofcDescriptor;
    // With 2 markers, n = 3 is 3 - 2 - 1 = 0, the first key value's record.
    if (keys == nullptr || n - own - 1 > keys->getCount())
        return nullptr;
    return static_cast<BaseIPDRecord*>(keys->getRecord(static_cast<std::uint32_t>(n - own - 1)));
}

// The highest number getActualParam can answer: 2 markers and a key count of 1, which is records 0
// and 1, make 4.
std::uint32_t BaseStatement::getActualNumParams() const
{
    const BaseDescriptor* keys = positioned_.cofcDescriptor;
    return prep_.numParams + (keys != nullptr ? static_cast<std::uint32_t>(keys->getCount()) + 1u : 0u);
}
