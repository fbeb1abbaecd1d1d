// Values the application sends, converted into the internal type of their
// parameter or result column: the C type and precisions from the
// application record, the SQL type and sizes from the implementation record.
#include "core/cpconv.h"
#include "odbc/convert/convfromc.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtfetch.h"

namespace {

// Builds the conversion's view of the target from an implementation record; both overloads below
// use it, one for a parameter and one for a result column.
KoColumnDesc implementationOf(const BaseIXDRecord* rec)
{
    KoColumnDesc d;
    d.sqlType = rec->type;
    const bool sized = isSqlCharacterOrBinary(rec->type);
    // Character and binary types take both sizes from length, so a length of 20 gives columnSize
    // 20 and octetLength 20, whatever the record's octetLength says. Other types take columnSize
    // from precision.
    d.columnSize = sized ? static_cast<std::int64_t>(rec->length) : rec->precision;
    d.octetLength = sized ? static_cast<std::int64_t>(rec->length) : static_cast<std::int64_t>(rec->octetLength);
    d.scale = rec->scale;
    d.unsignedFlag = (rec->attributeFlags & KO_REC_UNSIGNED) != 0;
    // A record with code page 0 counts as UTF-8; both callers pass this page on as the target's.
    d.codePage = rec->codePage != 0 ? rec->codePage : KO_PAGE_UTF8;
    return d;
}

}  // namespace

// Parameter form: the caller picks targetType, while the C type and precisions come from the APD
// record. The leading :: on the final call is needed, since the member's name hides the free
// function.
int BaseStatement::convertCToInternal(SQLUSMALLINT parameter, const void* value, std::int64_t length,
                                      int targetType, void* target, std::int64_t* resultLength,
                                      std::int64_t capacity)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    const BaseIPDRecord* imp = getParam(parameter);
    const auto* app = static_cast<const BaseAXDRecord*>(apd->getRecord(static_cast<std::uint32_t>(parameter)));
    if (imp == nullptr || app == nullptr) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    const KoColumnDesc col = implementationOf(imp);
    const int cType = koResolvedCTypeFor(app->type, imp->type, *connection);
    KoAppPrecision precision;
    precision.precision = app->precision;
    precision.scale = app->scale;
    // The set flags travel with the values, so a precision or scale of 0 can be told from one
    // never set.
    precision.precisionSet = app->precisionSet;
    precision.scaleSet = app->scaleSet;
    return ::convertCToInternal(&x->context, cType, col, value, length, targetType, col.codePage, target,
                                resultLength, capacity, parameter, &precision);
}

// Result column form: cType is passed on as given, without koResolvedCTypeFor, and the internal
// type is chosen here and reported through internalType.
int BaseStatement::convertCToInternal(SQLUSMALLINT column, SQLSMALLINT cType, const void* value,
                                      std::int64_t length, void* target, std::int32_t* internalType,
                                      std::int64_t* resultLength, std::int64_t capacity)
{
    KoFetchExtras* x = fetchExtras(this);
    if (x == nullptr)
        return 1;
    // With 3 result columns, 0 and 4 both give a null record and end in 07009, leaving
    // *internalType unwritten.
    const auto* rec = column >= 1 && column <= prep_.numResultCols
                          ? static_cast<const BaseIRDRecord*>(ird->getRecord(static_cast<std::uint32_t>(column)))
                          : nullptr;
    if (rec == nullptr) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    const KoColumnDesc col = implementationOf(rec);
    *internalType = getInternalType(col.sqlType, col.unsignedFlag);
    // No parameter number or application precision applies to a column, hence 0 and null.
    return ::convertCToInternal(&x->context, cType, col, value, length, *internalType, col.codePage, target,
                                resultLength, capacity, 0, nullptr);
}
