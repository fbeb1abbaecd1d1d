// Row r of an application's bound arrays (columns in the ARD, parameter
// sets in the APD): the one rule every reader and writer of a bound row
// uses, for the data buffer and for the indicator and length arrays.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/baserecord.h"

// Bytes from the bound pointers to row `row`.
struct KoRowDisplacement {
    SQLLEN data;
    SQLLEN lengths;  // indicator and length arrays
};

// The bind offset (none when offsetPtr is null), plus `row` row structures
// of bindType bytes for every buffer (row-wise), or, with
// SQL_BIND_BY_COLUMN, `row` elements of elementSize bytes for the data and
// of one SQLLEN for the indicator and length arrays.
inline KoRowDisplacement koRowDisplacement(SQLULEN bindType, const SQLLEN* offsetPtr, SQLULEN row,
                                           SQLLEN elementSize)
{
    const SQLLEN offset = offsetPtr != nullptr ? *offsetPtr : 0;
    const SQLLEN r = static_cast<SQLLEN>(row);
    if (bindType != SQL_BIND_BY_COLUMN) {
        const SQLLEN d = offset + r * static_cast<SQLLEN>(bindType);
        return {d, d};
    }
    return {offset + r * elementSize, offset + r * static_cast<SQLLEN>(sizeof(SQLLEN))};
}

// p moved by bytes; a null pointer stays null.
template <typename T> inline T* koMovedBy(T* p, SQLLEN bytes)
{
    return p != nullptr ? reinterpret_cast<T*>(reinterpret_cast<char*>(p) + bytes) : nullptr;
}

// The three buffers of record rec at row `row` of descriptor axd's binding;
// elementSize is the data element of a column-wise array.
struct KoBoundRow {
    char* data;
    SQLLEN* indicator;
    SQLLEN* length;
};

inline KoBoundRow koBoundRow(const BaseAXD* axd, const BaseRecord* rec, SQLULEN row, SQLLEN elementSize)
{
    const KoRowDisplacement d = koRowDisplacement(axd->bindType, axd->bindOffsetPtr, row, elementSize);
    return {koMovedBy(static_cast<char*>(rec->dataPtr), d.data), koMovedBy(rec->indicatorPtr, d.lengths),
            koMovedBy(rec->octetLengthPtr, d.lengths)};
}
