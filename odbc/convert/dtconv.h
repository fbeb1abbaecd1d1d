// Conversion of one value between internal types when the target, or a text
// source, is a date or a time: which parser applies to text, what is kept or
// dropped between the kinds, and the text form of each kind.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "odbc/convert/numconv.h"

// Today's local date; the time-to-timestamp conversions take their date from
// here. A test may install its own clock; null restores the system's.
typedef void (*KoDateClock)(SQL_DATE_STRUCT* today);
void koConvertToday(SQL_DATE_STRUCT* today);
void setKoConvertClock(KoDateClock clock);

// target.scale is the seconds precision (the fraction digits a timestamp's
// text or copy keeps); 0 with the result, or 1 after posting an error.
int BaseConvertDateTime(KoConvertContext* ctx, const KoValueRef& source, const KoValueOut& target,
                        int truncationMode, int behaviour);
