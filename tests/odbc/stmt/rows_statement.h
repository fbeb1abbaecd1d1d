// A statement whose result is a table held in memory, for the fetch, bind
// and get-data tests: rows come forward through fetchRow or by number
// through fetchRandomRow, values are converted by the driver's getData from
// their internal form, and long values can be streamed through converters
// from the statement's pools.  Test-only: never part of the shipped driver.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtfetch.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"
#include "odbc/conn/conn_access.h"

struct MemColumn {
    SQLSMALLINT sqlType;
    SQLULEN size;
};

// A value in its internal form: text in UTF-8, integers in machine order, bytes as they are.
typedef std::optional<std::string> MemValue;

inline MemValue memInt(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

struct MemTable {
    std::vector<MemColumn> columns;
    std::vector<std::vector<MemValue>> rows;
};

class RowsStatement : public BaseStatementHooks {
public:
    RowsStatement() = default;
    // A static cursor spooled, as the connection declares it.
    void attached() { setSpoolStatic(true); }
    // The connection's capability masks as this driver declares them: a
    // static cursor spooled or read by row number, with row-number
    // bookmarks; nothing for a forward-only cursor.
    void setSpoolStatic(bool on)
    {
        BaseConnection* c = stmtAccess(this).connection();
        ConnAccess::profile(c).forwardOnlyMask = ConnAccess::profile(c).keysetMask =
            ConnAccess::profile(c).dynamicMask = 0;
        ConnAccess::profile(c).staticMask = CURSOR_CAP_ROW_NUMBER_BOOKMARK | CURSOR_CAP_BOOKMARK;
        if (on)
            ConnAccess::profile(c).staticMask |= CURSOR_CAP_STATIC_SPOOL;
    }

    // Opens the table as the result of an execution (of text, when given),
    // spooling it for a static cursor.
    int open(const MemTable& t, const char16_t* text = nullptr)
    {
        table = t;
        current = 0;
        if (stmtAccess(this).ird()->setCount(static_cast<std::uint16_t>(t.columns.size())) != 0)
            return 1;
        for (size_t c = 0; c < t.columns.size(); ++c) {
            auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(this).ird()->getRecord(static_cast<SQLSMALLINT>(c + 1)));
            rec->setType(t.columns[c].sqlType);
            rec->conciseType = t.columns[c].sqlType;
            rec->length = static_cast<SQLLEN>(t.columns[c].size);
            rec->octetLength = static_cast<SQLLEN>(t.columns[c].size);
            rec->precision = static_cast<SQLSMALLINT>(t.columns[c].size);
            rec->codePage = 106;
        }
        // A new result, as an execution's entrance leaves it.
        OpenCursor result;
        result.columns = static_cast<std::uint16_t>(t.columns.size());
        result.text = text;
        StmtScenario::openCursor(this, result);
        Marks fresh;
        fresh.bindOff = KO_BIND_END_OF_ROWS;
        fresh.stmtOff = KO_STMT_EXTENDED_FETCH_MODE;
        StmtScenario::marked(this, fresh);
        if (stmtAccess(this).options().cursorType == SQL_CURSOR_STATIC &&
            (framework()->getCursorCapabilities(SQL_CURSOR_STATIC) & CURSOR_CAP_STATIC_SPOOL))
            return cacheStaticRows();
        return 0;
    }

    int fetchRow(unsigned short* endOfRows) override
    {
        ++fetchRowCalls;
        if (current >= table.rows.size()) {
            *endOfRows = 1;
            return 0;
        }
        ++current;
        *endOfRows = 0;
        return 0;
    }

    int fetchRandomRow(SQLLEN row, unsigned short* status, int) override
    {
        ++randomCalls;
        if (row < 1 || static_cast<size_t>(row) > table.rows.size()) {
            *status = SQL_ROW_NOROW;
            return 0;
        }
        current = static_cast<size_t>(row);
        *status = SQL_ROW_SUCCESS;
        return 0;
    }

    int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead&) override
    {
        ++getDataCalls;
        if (current == 0 || current > table.rows.size() || column == 0 || column > table.columns.size()) {
            *addOdbcError(ODBC_HY000) << ": no current row";
            return 1;
        }
        const MemValue& v = table.rows[current - 1][column - 1];
        if (!v)
            return out->setNull(terminatorSize(cType));
        KoFetchExtras* x = fetchExtras(framework());
        KoColumnDesc desc;
        desc.sqlType = table.columns[column - 1].sqlType;
        desc.columnSize = static_cast<std::int64_t>(table.columns[column - 1].size);
        desc.octetLength = desc.columnSize;
        desc.codePage = 106;
        return ::convertInternalToC(&x->context, &x->getData, column, desc, cType, out, v->data(), v->size(),
                                  getInternalType(desc.sqlType, 0), nullptr);
    }

    // Long values through a converter over the value, as a service streams them.
    int getBinaryCharacterData(SQLUSMALLINT column, SQLSMALLINT cType, KoDataSink* sink, int* isNull,
                               BaseIRDRecord*, KoDataConverter** converter, const KoCellRead&) override
    {
        ++streamCalls;
        *isNull = 0;
        const MemValue& v = table.rows[current - 1][column - 1];
        if (!v) {
            *isNull = 1;
            return 0;
        }
        KoFetchExtras* x = fetchExtras(framework());
        KoMemorySource* src = x->pools.getMemorySource(v->data(), v->size());
        if (src == nullptr)
            return 1;
        const SQLSMALLINT sqlType = table.columns[column - 1].sqlType;
        const bool binary = sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
        KoDataConverter* c = nullptr;
        if (binary) {
            const BinaryType form = cType == SQL_C_BINARY ? KO_BINARY_RAW
                                                          : (cType == SQL_C_WCHAR ? KO_BINARY_WIDE_HEX : KO_BINARY_HEX);
            c = x->pools.getBinaryConverter(src, sink, form, cType != SQL_C_BINARY);
        } else {
            c = x->pools.getCharConverter(src, sink, 106, cType == SQL_C_WCHAR ? 1014 : 106, cType != SQL_C_BINARY);
        }
        if (c == nullptr) {
            x->pools.freeSource(src, KO_SOURCE_MEMORY);
            return 1;
        }
        if (streamKnowsLength)
            c->calculateSinkBytes(static_cast<unsigned long>(v->size()), static_cast<unsigned long>(-1));
        *converter = c;
        return 0;
    }

    MemTable table;
    size_t current = 0;
    // Streams tell their converter the value's length (else it is unknown).
    bool streamKnowsLength = true;
    int fetchRowCalls = 0;
    int randomCalls = 0;
    int getDataCalls = 0;
    int streamCalls = 0;
};
