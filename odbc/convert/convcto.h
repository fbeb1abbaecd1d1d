// Conversion of internal values into the C types applications bind: result
// columns, output parameters and catalog rows, with the piecewise retrieval
// of long character and binary values by SQLGetData.
#pragma once

#include <cstdint>

#include <sql.h>
#include <sqlext.h>

#include "odbc/convert/basestr.h"

class KoConvertContext;

// Implementation-record attributes of a column.
struct KoColumnDesc {
    SQLSMALLINT sqlType = SQL_VARCHAR;
    std::int64_t columnSize = 0;
    std::int64_t octetLength = 0;
    SQLSMALLINT scale = 0;
    int unsignedFlag = 0;
    std::int64_t codePage = 4;  // code page of character values
};

// Application-record precision and scale of a column or parameter, with
// whether the application set them (SQL_C_NUMERIC, intervals).
struct KoAppPrecision {
    int precision = 0;
    int scale = 0;
    int precisionSet = 0;
    int scaleSet = 0;
    // Interval targets: the leading field's digits (SQL_DESC_DATETIME_INTERVAL_PRECISION,
    // -1 when not given) and the seconds' fraction digits (SQL_DESC_PRECISION).
    int leading = -1;
    int seconds = 6;
};

// The statement's state for the column being read.
class KoGetDataState {
public:
    KoGetDataState() = default;
    ~KoGetDataState() { delete[] cache; }
    KoGetDataState(const KoGetDataState&) = delete;
    KoGetDataState& operator=(const KoGetDataState&) = delete;

    // SQLGetData starting on a new column or row.
    void startColumn()
    {
        offset = 0;
        cachedLength = -1;
        pending = 0;
        delivered = 0;
    }
    // After a piece: move on by what it delivered.
    void advance() { offset += delivered; }

    std::uint64_t offset = 0;     // bytes of the value (or of its converted text) already returned
    unsigned char* cache = nullptr;
    std::uint64_t cacheCapacity = 0;
    std::int64_t cachedLength = -1;
    int pending = 0;
    std::uint64_t delivered = 0;  // bytes the last conversion took from the value or its converted text
};

// The internal type the general conversion converts to for a numeric C type
// (-1: cType is not one).
int internalOfCType(int cType, int unsignedFlag);

// The general conversion: 0, or 1 after posting an error (warnings do not
// fail it). precision is the application record, or null.
int BaseConvertInternalToC(KoConvertContext* ctx, KoGetDataState* state, const KoColumnDesc& col, int cType,
                           BaseOutString* out, const void* value, std::uint64_t length, int internalType,
                           std::int64_t valueCodePage, const KoAppPrecision* precision);

// A value of result column `column`: character data in the application's own
// code page is passed as it is; every diagnostic posted gets the column.
int convertInternalToC(KoConvertContext* ctx, KoGetDataState* state, std::int64_t column, const KoColumnDesc& col,
                       int cType, BaseOutString* out, const void* value, std::uint64_t length, int internalType,
                       const KoAppPrecision* precision);

// The same conversion under the name callers of the huge-value path use.
int convertInternalToCHuge(KoConvertContext* ctx, KoGetDataState* state, std::int64_t column,
                           const KoColumnDesc& col, int cType, BaseOutString* out, const void* value,
                           std::uint64_t length, int internalType, const KoAppPrecision* precision);
