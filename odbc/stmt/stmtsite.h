// What a statement's hooks and its framework share: the values handed
// across the seam, and the site through which a service reads the framework's
// statement.  The framework's statement includes only this; the hooks
// themselves are in stmthooks.h.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/kotypes.h"
#include "odbc/convert/convcto.h"

class BaseCatalogInfo;
class BaseCatalogInfoW;
class BaseCofC;
class BaseConnection;
class BaseErrorList;
class BaseEscapeConnection;
class BaseIPD;
class BaseIPDRecord;
class BaseIRD;
class BaseStatement;
class KoNode;
struct BaseStmtOptions;
class BaseIRDRecord;
class BaseOutString;
class BaseSqlString;
class BaseSqlStringW;
class KoDataConverter;
class KoDataSink;
class KoStreamPools;
struct BaseTypeInfoW;
struct BulkLoadColumn;
struct KoCellValue;

// What a parameter value handed to bindParam is.
enum ParamBindChunkType : std::int32_t {
    KO_CHUNK_VALUE = 0,     // one complete value
    KO_CHUNK_ALL_SETS = 5   // the last call for a parameter array bound once for all sets
};

// How a parameter array reaches the service (determineParamArray).
enum : int {
    KO_PARAMS_PER_SET = 0,      // each set bound and executed alone
    KO_PARAMS_COLLECTED = 1,    // the sets bound one after another, then one execution for all
    KO_PARAMS_WHOLE_ARRAY = 2,  // each parameter handed over once for all sets (KO_CHUNK_ALL_SETS)
    KO_PARAMS_FAILED = 999      // the hook failed (posted)
};

// One parameter value handed to bindParam, every field resolved by the
// framework: the service reads nothing of the application's descriptors.
struct KoParamValue {
    // The parameter as the service numbers them: an emulated return value
    // ({?= call ...}) is the application's parameter 1 and no parameter of
    // the service, so the service's 1 is the application's 2.
    SQLUSMALLINT number = 0;
    // Sets of this request bound before this one (0: the request's first set),
    // and the sets the request carries.
    SQLULEN set = 0;
    SQLULEN sets = 1;
    ParamBindChunkType kind = KO_CHUNK_VALUE;
    // The value: length SQL_NULL_DATA, -3 for a terminated text, else bytes.
    const void* data = nullptr;
    std::int64_t length = 0;
    // From the IPD: direction, SQL type, column size (the length of a
    // character or binary type, else the precision), octet length, scale.
    SQLSMALLINT ioType = SQL_PARAM_INPUT;
    SQLSMALLINT sqlType = 0;
    std::int64_t columnSize = 0;
    std::int64_t octetLength = 0;
    SQLSMALLINT scale = 0;
    bool isUnsigned = false;
    // From the APD: the C type (SQL_C_DEFAULT resolved), its precision and scale.
    SQLSMALLINT cType = 0;
    const KoAppPrecision* app = nullptr;
    // The statement's conversion settings.
    KoConvertContext* context = nullptr;
};

// What one execution hands the service and what the service answers for
// each parameter set.  The arrays are the framework's: it alone writes the
// application's status array and processed count from them.
struct KoExecSets {
    SQLULEN count = 1;                 // sets the request carries (sets the application ignored left out)
    SQLUSMALLINT* statuses = nullptr;  // count entries: each set's SQL_PARAM_* in the order sent
    SQLLEN* rowCounts = nullptr;       // count entries: the rows each set changed, -1 unknown
    SQLULEN reported = 0;              // entries the service filled; 0 when it answered no set alone
    SQLULEN processed = 0;             // the sets the service says it processed; 0 when it does not say
};

// What reading one cell needs of the framework: the statement's conversion
// settings, where SQLGetData stands in the column, the stream pools, and the
// application's precision for numeric and interval targets (null otherwise).
struct KoCellRead {
    KoConvertContext* context = nullptr;
    KoGetDataState* position = nullptr;
    KoStreamPools* pools = nullptr;
    const KoAppPrecision* app = nullptr;
};

// A column value handed to updateColumn: in the internal form of the
// column's SQL type (getInternalType), its byte length, and whether it is
// NULL (data and length then mean nothing).
struct KoRowValue {
    const void* data = nullptr;
    std::int64_t length = 0;
    int isNull = 0;
};

// Terminator bytes of a C type's value (also the bytes setNull clears);
// wide text ends in one zero byte unless the application's wide page
// (widePage) is UTF-16.
int terminatorSize(SQLSMALLINT cType, std::int64_t widePage = KO_PAGE_UTF16LE);

// Which catalog function built a catalog result set.
enum DataDictionaryType : std::int32_t {
    DICT_TYPE_INFO = 0, DICT_COLUMN_PRIVILEGES, DICT_COLUMNS, DICT_FOREIGN_KEYS, DICT_PRIMARY_KEYS,
    DICT_PROCEDURE_COLUMNS, DICT_PROCEDURES, DICT_SPECIAL_COLUMNS, DICT_STATISTICS, DICT_TABLE_PRIVILEGES,
    DICT_TABLES
};

// What a service statement may read of the framework's statement, and the
// calls through which it hands results back; the framework's statement
// implements it.  None posts, except where it says.
class BaseStatementSite {
public:
    // The connection the statement works on (a failover may move it).
    virtual BaseConnection* siteConnection() const = 0;
    // The result's columns (IRD) and the parameters' descriptions (IPD),
    // which the service's descriptions fill.
    virtual BaseIRD* resultDescriptor() = 0;
    virtual BaseIPD* paramDescriptor() = 0;
    // The statement's attributes (query time-out, maximum rows ...).
    virtual const BaseStmtOptions& statementOptions() const = 0;
    // The verb of the prepared text (KoSqlVerb), whether that text is one
    // query through and through (only such a text may be sent again after
    // its answer was lost), and whether the statement runs as prepared (not
    // a direct execution).
    virtual std::int32_t preparedVerb() const = 0;
    virtual bool preparedReadsOnly() const = 0;
    virtual bool executesPrepared() const = 0;
    // The parameters as the service numbers them (an emulated return value
    // is none of them): their count, and the IPD record of number n (null
    // when none).
    virtual SQLUSMALLINT serviceParamCount() const = 0;
    virtual const BaseIPDRecord* serviceParam(SQLUSMALLINT n) const = 0;
    // The service's value of its output parameter number (length
    // SQL_NULL_DATA: NULL) converted into the application's buffers of the
    // set being run; *stored false when the application gave none.  0, or
    // 1 with the conversion's error posted.
    virtual int putOutputValue(SQLUSMALLINT number, const KoColumnDesc& desc, const void* data, std::int64_t length,
                               int internalType, bool* stored) = 0;
    // The result as described: whether it is, and its column count.
    virtual bool resultIsDescribed() const = 0;
    virtual std::uint16_t resultColumnCount() const = 0;
    // The service described the result: count columns, in the IRD.
    virtual void resultDescribed(std::uint16_t count) = 0;
    // The description no longer holds (the next result comes).
    virtual void resultForgotten() = 0;
    // The service streams long values: character and binary reads go
    // through getBinaryCharacterData's converter.  0, or 1 posted.
    virtual int valuesStream() = 0;
    // The statement's diagnostics (driverStandardExit may rewrite them).
    virtual BaseErrorList* statementDiagnostics() = 0;
    // SQLCancel from another thread met the running call: a request not yet
    // sent is not sent.
    virtual bool callCancelled() const = 0;
    // The arguments of the catalog function being run, null outside one.
    virtual BaseCatalogInfoW* catalogRequest() const = 0;
    // Its 8-bit twin on a connection whose catalog hooks take 8-bit text,
    // else null.
    virtual BaseCatalogInfo* catalogTwinRequest() const { return nullptr; }

protected:
    ~BaseStatementSite() = default;
};


class BaseStatementHooks;
// A new statement of connection whose hooks make builds from the
// statement's site; the statement owns them.  Null with the error posted.
BaseStatement* koNewStatement(BaseConnection* connection, BaseStatementHooks* (*make)(BaseStatementSite* site));
