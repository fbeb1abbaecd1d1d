// The conversion of a bound column chosen once from its SQL type, its C type
// and the application record (buffer length, SQL_C_NUMERIC precision), then
// run for every row straight from the decoded value into the application's
// buffer.  A run only finishes values the general conversion would finish
// without a diagnostic; for anything else it writes nothing and says so, and
// the caller converts the value the general way (which posts what applies).
#pragma once

#include <cstdint>

#include <sql.h>
#include <sqlext.h>

#include "odbc/convert/convcto.h"

class KoConvertContext;

// A value of the current row as a driver holds it: the bytes, their length
// (SQL_NULL_DATA for NULL), their internal type and the column description
// the driver converts it with.
struct KoCellValue {
    const void* data = nullptr;
    std::int64_t length = SQL_NULL_DATA;
    int internalType = 0;
    const KoColumnDesc* desc = nullptr;
};

enum KoBoundKind : int {
    KO_BOUND_GENERAL = 0,  // only the general conversion
    KO_BOUND_NUMBER,       // integers and floating point into a numeric C type
    KO_BOUND_NUMBER_TEXT,  // an integer or a decimal as text
    KO_BOUND_NUMERIC,      // a decimal into SQL_NUMERIC_STRUCT
    KO_BOUND_DATETIME,     // a date, time or timestamp into its own structure
    KO_BOUND_TEXT,         // character data as SQL_C_CHAR or SQL_C_WCHAR text
    KO_BOUND_BYTES,        // character or binary data as SQL_C_BINARY
};

struct KoBoundPlan {
    int kind = KO_BOUND_GENERAL;
    // What it was chosen from.
    int cType = 0;
    std::int64_t bufferSize = -1;
    KoColumnDesc col;
    KoAppPrecision app;
    bool hasApp = false;
    int nullWidth = 0;
    // How it runs.
    int target = 0;             // the internal type of a numeric C type, or of a date/time structure
    int width = 1;              // text: bytes of a character (1, or 2 for UTF-16LE)
    std::int64_t capacity = 0;  // text: characters before the terminator
    bool same = false;          // text: the value's code page is the target's (no ASCII check)
    bool usePositiveScale = true;
    bool padScale = true;
};

// Chooses the conversion of a bound column.  app: the application's
// precisions as the general conversion would get them (null for none);
// nullWidth: the bytes a NULL clears.
void koChooseBoundConversion(KoConvertContext* ctx, const KoColumnDesc& col, int cType, std::int64_t bufferSize,
                             const KoAppPrecision* app, int nullWidth, KoBoundPlan* plan);

// Whether a plan was chosen from these inputs.  Asked for every bound cell
// of every row, so it stays inline.
inline bool koSameColumnDesc(const KoColumnDesc& a, const KoColumnDesc& b)
{
    return a.sqlType == b.sqlType && a.columnSize == b.columnSize && a.octetLength == b.octetLength &&
           a.scale == b.scale && a.unsignedFlag == b.unsignedFlag && a.codePage == b.codePage;
}

inline bool koSameAppPrecision(const KoAppPrecision& a, const KoAppPrecision& b)
{
    return a.precision == b.precision && a.scale == b.scale && a.precisionSet == b.precisionSet &&
           a.scaleSet == b.scaleSet && a.leading == b.leading && a.seconds == b.seconds;
}

inline bool koBoundPlanFits(const KoBoundPlan& plan, const KoColumnDesc& col, int cType, std::int64_t bufferSize,
                            const KoAppPrecision* app)
{
    if (plan.cType != cType || plan.bufferSize != bufferSize || !koSameColumnDesc(plan.col, col) ||
        plan.hasApp != (app != nullptr))
        return false;
    return app == nullptr || koSameAppPrecision(plan.app, *app);
}

// Runs a plan on one value: 0 when the value is in the buffer with its
// length (and null flag), 1 when nothing was written and the value needs the
// general conversion.  Posts nothing.
int koRunBoundConversion(const KoBoundPlan& plan, const KoCellValue& value, unsigned char* buffer, SQLLEN* length,
                         SQLLEN* indicator);
