// A connection that expands escapes and a statement that plays the service
// from a script: compiled texts and bound values are recorded, results and
// row counts come from the script.  Test-only: never part of the driver.
#pragma once

#include <string>
#include <vector>

#include "odbc/sqltext/escconn.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"
#include "stmt_test_util.h"

// Writes "CALL args" for call escapes and copies other escapes' arguments.
class ExecConnection : public MemoryConnection {
public:
    explicit ExecConnection(BaseEnv* environment = nullptr) : MemoryConnection(environment) { noBlankBeforeEscape = 1; }
    int expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                               EscapeFunctionType) override
    {
        // Counted before anything is written, so an expansion that fails partway is still counted.
        ++escapes;
        if (kind == KO_ESC_CALL || kind == KO_ESC_CALL_RETURN) {
            static const KoWChar call[] = {'C', 'A', 'L', 'L', ' '};
            if (output.concat(call, 5) != 0)
                return 1;
        }
        // The arguments sit at the front of output and are copied to its end before the originals
        // are dropped. For a call with argumentLength 4, "f(1)" grows to "f(1)CALL f(1)" and ends
        // as "CALL f(1)"; dropping first would lose the source of the copy.
        if (output.concat(output.data, argumentLength) != 0)
            return 1;
        output.drop(argumentLength);
        return 0;
    }
    // Only the UTF-16 expansion works on this connection; the 8-bit one always fails.
    int expandNativeEscape(KoReplaceString&, KoSize, EscapeType, EscapeFunctionType) override { return 1; }
    KoConvertContext* escapeConvertContext() override { return nullptr; }
    int endTransaction(short completionType) override
    {
        // Recorded before the failure check, so refused endings are listed too. Entry i of
        // autocommitAtEnd belongs to entry i of endings.
        endings.push_back(completionType);
        autocommitAtEnd.push_back(static_cast<int>(sessionState().autocommit));
        // Counts down: with 2, the next two endings fail and the third succeeds.
        if (failEndings > 0) {
            --failEndings;
            addOdbcError(ODBC_40001);
            return 1;
        }
        return 0;
    }
    // The driver's hook: each autocommit value it is told, in order.
    int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) override
    {
        // Noted before the base class sees the value, so it is kept whatever the base returns.
        if (attribute == SQL_ATTR_AUTOCOMMIT)
            autocommitTold.push_back(static_cast<int>(value));
        return BaseConnection::setConnectOption(attribute, value, length);
    }

    int escapes = 0;
    int failEndings = 0;  // the next endings that fail (1, a refused commit)
    std::vector<short> endings;
    std::vector<int> autocommitAtEnd;
    std::vector<int> autocommitTold;
};

struct ScriptColumn {
    const char* name;
    SQLSMALLINT type;
    SQLLEN length;
    SQLSMALLINT precision;
    SQLSMALLINT scale;
};

// One result of an execution: columns (none: a row count).
struct ScriptResult {
    std::vector<ScriptColumn> columns;
    SQLLEN rows = 0;
};

// One bindParam call as received; length stays the bound length even where bytes holds less.
struct BoundValue {
    unsigned short number;
    SQLLEN length;
    int chunk;
    std::string bytes;  // the value's bytes (at most 64)
};

class ExecStatement : public BaseStatementHooks {
public:
    ExecStatement() = default;

    int prepareCompileW(BaseSqlStringW* sql) override
    {
        // Failed compiles count as well, and their text replaces the previous one.
        ++compiles;
        compiled.assign(reinterpret_cast<const char16_t*>(sql->data), sql->length);
        if (failCompiles > 0) {
            --failCompiles;
            addOdbcError(ODBC_42000);
            return 1;
        }
        // Without describeAtPrepare, the columns become known only at execution.
        if (describeAtPrepare && !results.empty())
            describe(results.front());
        return 0;
    }
    int executePreparedStmt(KoExecSets* sets) override
    {
        // Incremented first, so failExecution and warnExecution are 1-based: 2 picks the second
        // execution, and 0 matches none.
        ++executions;
        // The collecting modes tell the service how many sets it was sent;
        // one by one, each execution has the application's array around it.
        arraySizeSeen.push_back(paramMode == KO_PARAMS_PER_SET ? stmtAccess(this).apd()->arraySize : sets->count);
        // Every execution starts again at the first result, wherever moreResults had got to.
        current = 0;
        if (failExecution == executions) {
            addOdbcError(ODBC_22018);
            return 1;
        }
        if (warnExecution == executions)
            addOdbcWarning(ODBC_01004);
        // The collecting modes report one status per set they were given.
        if (packedStatuses != nullptr) {
            // packedStatuses must hold at least sets->count entries. When it is null, statuses and
            // reported are left as the caller set them.
            for (SQLULEN s = 0; s < sets->count; ++s)
                sets->statuses[s] = packedStatuses[s];
            sets->reported = sets->count;
        }
        sets->processed = processedAnswer;
        if (results.empty()) {
            framework()->resultDescribed(0);
            return 0;
        }
        describe(results.front());
        return 0;
    }
    int moreResults(unsigned short* noMore) override
    {
        ++moreCalls;
        // Adding to current, not subtracting from size(), keeps an empty script from wrapping
        // around. With two results the first call moves to index 1; the next sets noMore and stays
        // there, so rowCount still answers for the last result.
        if (current + 1 >= results.size()) {
            *noMore = 1;
            return 0;
        }
        ++current;
        describe(results[current]);
        *noMore = 0;
        return 0;
    }
    int rowCount(SQLLEN* count) override
    {
        // Takes precedence over the results' own rows and repeats in a cycle: {3, 5} answers 3, 5,
        // 3 for executions 1 to 3.
        if (!rowsPerExecution.empty()) {
            *count = rowsPerExecution[(executions - 1) % rowsPerExecution.size()];
            return 0;
        }
        *count = results.empty() ? 0 : results[current].rows;
        return 0;
    }
    int bindParam(const KoParamValue& value) override
    {
        const unsigned short number = value.number;
        const void* data = value.data;
        const std::int64_t length = value.length;
        const int chunk = value.kind;
        BoundValue v{number, static_cast<SQLLEN>(length), chunk, {}};
        // The 64-byte cap applies to explicit lengths; an SQL_NTS value is copied up to its
        // terminator. Null data, zero and other negative lengths leave bytes empty.
        if (data != nullptr && length > 0)
            v.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length > 64 ? 64 : length));
        else if (data != nullptr && length == SQL_NTS)
            v.bytes = static_cast<const char*>(data);
        bound.push_back(v);
        // Counts bindings over all executions, not within one: with two parameters per execution,
        // 3 fails the first parameter of the second. The failing value is already recorded.
        if (failBind == static_cast<int>(bound.size())) {
            addOdbcError(ODBC_22003);
            return 1;
        }
        return 0;
    }
    int determineParamArray() override { return paramMode; }
    int getConnectionInfo(SQLUSMALLINT infoType, SQLULEN* value) override
    {
        if (infoType == SQL_CURSOR_COMMIT_BEHAVIOR) {
            *value = commitBehaviour;
            return 0;
        }
        if (infoType == SQL_PARAM_ARRAY_SELECTS) {
            *value = arraySelects;
            return 0;
        }
        if (infoType == SQL_MAX_CURSOR_NAME_LEN) {
            *value = maxCursorName;
            return 0;
        }
        return BaseStatementHooks::getConnectionInfo(infoType, value);
    }
    int setToAllocatedState(int) override
    {
        // Only counts the call; the base hook is not run.
        ++allocatedResets;
        return 0;
    }

    // Loads one scripted result into the implementation row descriptor, then reports its column
    // count. A result with no columns reports 0, which marks it as a row count.
    void describe(const ScriptResult& r)
    {
        stmtAccess(this).ird()->setCount(static_cast<std::uint16_t>(r.columns.size()));
        for (size_t i = 0; i < r.columns.size(); ++i) {
            // Descriptor records are numbered from 1, so column i goes to record i + 1.
            auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(this).ird()->getRecord(static_cast<SQLSMALLINT>(i + 1)));
            const ScriptColumn& c = r.columns[i];
            rec->setType(c.type);
            rec->length = c.length;
            rec->octetLength = c.length;
            rec->precision = c.precision;
            rec->scale = c.scale;
            rec->nullable = SQL_NULLABLE;
            // Widens char by char without conversion, so script names have to be ASCII.
            std::u16string n;
            for (const char* p = c.name; p != nullptr && *p != 0; ++p)
                n += static_cast<char16_t>(*p);
            // Records are reused between results; dropping first keeps a column with a null name
            // from showing the previous result's name.
            rec->dropName();
            if (c.name != nullptr)
                rec->setName(reinterpret_cast<const KoWChar*>(n.c_str()), -3);
        }
        framework()->resultDescribed(static_cast<std::uint16_t>(r.columns.size()));
    }

    std::vector<ScriptResult> results;
    size_t current = 0;
    std::vector<SQLLEN> rowsPerExecution;
    std::u16string compiled;
    int compiles = 0;
    int failCompiles = 0;
    bool describeAtPrepare = false;
    int executions = 0;
    int failExecution = 0;
    int warnExecution = 0;
    int failBind = 0;
    int moreCalls = 0;
    int allocatedResets = 0;
    int paramMode = KO_PARAMS_PER_SET;
    // Borrowed: the test's array must outlive the executions that read it.
    const SQLUSMALLINT* packedStatuses = nullptr;
    SQLULEN processedAnswer = 0;  // the processed count the service answers (0: none)
    SQLULEN commitBehaviour = SQL_CB_CLOSE;
    SQLULEN arraySelects = SQL_PAS_BATCH;
    SQLULEN maxCursorName = 128;
    std::vector<BoundValue> bound;
    std::vector<SQLULEN> arraySizeSeen;
};
