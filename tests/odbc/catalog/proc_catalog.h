// A connection whose statements serve procedure columns from a table the
// test fills, as a service answers SQLProcedureColumns: raw rows in their
// arrival order, which the catalog layer filters and sorts.  Its statements
// mark the calls they compile as described from the catalog (and, when
// asked, as calls whose literal arguments are parameters).  Test-only.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "odbc/catalog/catalog.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "test_statement_hooks.h"

// One procedure column as the service sends it; an absent value is NULL.
struct ProcColumnRow {
    const char* schema;
    const char* procedure;
    const char* column;
    int columnType;  // SQL_PARAM_INPUT, SQL_RETURN_VALUE, ...
    int dataType;
    std::optional<int> size;
    std::optional<int> length;
    std::optional<int> digits;
    std::optional<int> nullable;
    int ordinal;
};

class ProcCatalogStatement : public ExecStatement {
public:
    explicit ProcCatalogStatement(const std::vector<ProcColumnRow>* table) : rows(table)
    {
    }

    int prepareCompileW(BaseSqlStringW* sql) override
    {
        const int rc = ExecStatement::prepareCompileW(sql);
        Marks fromCatalog;
        fromCatalog.execOn = KO_EXEC_PROC_FROM_CATALOG;
        if (literalArguments)
            fromCatalog.execOn |= KO_EXEC_LITERAL_PROC_PARAMS;
        StmtScenario::marked(this, fromCatalog);
        return rc;
    }
    // No default schema: every schema's procedures of the name come.
    int getSchemaName(KoWChar** text, std::int32_t*, std::uint32_t* length) override
    {
        *text = nullptr;
        *length = 0;
        return 0;
    }
    int sortCatalogRows(BaseCatalogInfoW* set) override
    {
        ++sorts;
        return BaseStatementHooks::sortCatalogRows(set);
    }
    int executeProcCols() override
    {
        if (queries != nullptr)
            ++*queries;
        current = -1;
        framework()->setResultColumnCount(19);
        return 0;
    }
    int fetchRow(unsigned short* endOfRows) override
    {
        if (stmtAccess(this).execKind() != KO_EXEC_CATALOG)
            return ExecStatement::fetchRow(endOfRows);
        ++current;
        *endOfRows = current >= static_cast<int>(rows->size()) ? 1 : 0;
        return 0;
    }
    int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read) override
    {
        if (stmtAccess(this).execKind() != KO_EXEC_CATALOG)
            return ExecStatement::getData(column, cType, out, read);
        const ProcColumnRow& r = (*rows)[static_cast<size_t>(current)];
        const char* text = column == 2 ? r.schema : column == 3 ? r.procedure : column == 4 ? r.column
                                                     : column == 7 ? "TYPE" : nullptr;
        std::optional<int> number;
        switch (column) {
        case 5: number = r.columnType; break;
        case 6: case 15: number = r.dataType; break;
        case 8: number = r.size; break;
        case 9: number = r.length; break;
        case 10: number = r.digits; break;
        case 12: number = r.nullable; break;
        case 18: number = r.ordinal; break;
        default: break;
        }
        const int width = cType == SQL_C_WCHAR ? 2 : 1;
        if (text == nullptr && !number)
            return out->setNull(width);
        std::string value = text != nullptr ? std::string(text) : std::to_string(*number);
        if (cType == SQL_C_SLONG || cType == SQL_C_LONG) {
            const std::int32_t v = text != nullptr ? std::atoi(text) : *number;
            return out->setValue(&v, sizeof v, 0, 0);
        }
        if (cType == SQL_C_WCHAR) {
            std::u16string units(value.begin(), value.end());
            return out->setValue(units.data(), units.size() * 2, 1, 2);
        }
        return out->setValue(value.data(), value.size(), 1, 1);
    }

    const std::vector<ProcColumnRow>* rows;
    bool literalArguments = false;
    int current = -1;
    int* queries = nullptr;  // the connection's count of catalog queries
    int sorts = 0;
};

// Its statements (the auxiliary ones of a description among them) share
// the test's table and count the catalog queries on it.
class ProcCatalogConnection : public ExecConnection {
public:
    ProcCatalogConnection() { koInstallCatalogFunctions(); }
    int allocStatement(BaseStatement** out) override
    {
        auto* s = newTestStatement<ProcCatalogStatement>(this, &table);
        s->queries = &catalogQueries;
        *out = s->framework();
        return 0;
    }

    std::vector<ProcColumnRow> table;
    int catalogQueries = 0;
};
