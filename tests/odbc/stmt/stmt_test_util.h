// Shared pieces of the statement tests: a connection object without a
// service behind it, and reading the first SQLSTATE of a list.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "odbc/conn/baseconn.h"
#include "odbc/conn/conninfo.h"
#include "odbc/stmt/basestmt.h"
#include "test_statement_hooks.h"

// An information table in front of the framework's default, changed record
// by record.
class TestInfoTable {
public:
    // Adds or replaces one record; the connection answers from the table.
    void set(BaseConnection* c, const BaseInfoRecord& r)
    {
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const BaseInfoRecord& x) { return x.infoType == r.infoType; }),
                      records.end());
        records.push_back(r);
        std::sort(records.begin(), records.end(),
                  [](const BaseInfoRecord& a, const BaseInfoRecord& b) { return a.infoType < b.infoType; });
        table = {static_cast<std::uint16_t>(records.size()), &BASE_DEFAULT_INFO, records.data()};
        c->infoChain = &table;
    }

private:
    std::vector<BaseInfoRecord> records;
    BaseInfoType table{};
};

// What a service that streams rows forward declares on its connection:
// forward-only and static cursors, read-only or by values; the static
// cursor is the spool, its changes generated SQL; a forward-only block
// positions; query time-outs and cursor sensitivity may be set.
inline void declareStreamingService(BaseConnection* c, TestInfoTable* info)
{
    c->declarations.queryTimeoutSupport = true;
    c->declarations.cursorSensitivity = true;
    info->set(c, {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, nullptr, KO_INFO_U32});
    info->set(c, {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, nullptr, KO_INFO_U32});
    c->staticMask = CURSOR_CAP_STATIC_SPOOL | CURSOR_CAP_ROW_NUMBER_BOOKMARK | CURSOR_CAP_ROW_COUNT |
                    CURSOR_CAP_EMUL_POSITIONED | CURSOR_CAP_EMUL_BULK_ADD | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
    c->forwardOnlyMask = CURSOR_CAP_EMUL_POSITION | CURSOR_CAP_EMUL_BULK_ADD | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
}

class MemoryConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    MemoryConnection() : BaseConnection(nullptr) { declareStreamingService(this, &info); }
    int allocStatement(BaseStatement** out) override
    {
        *out = newPlainStatement(this);
        return *out == nullptr ? 1 : 0;
    }
    void setRecord(const BaseInfoRecord& r) { info.set(this, r); }
    // SQL_SCROLL_OPTIONS and SQL_SCROLL_CONCURRENCY as the service answers them.
    void setScrolling(SQLUINTEGER scroll, SQLUINTEGER concurrency)
    {
        setRecord({SQL_SCROLL_OPTIONS, scroll, nullptr, KO_INFO_U32});
        setRecord({SQL_SCROLL_CONCURRENCY, concurrency, nullptr, KO_INFO_U32});
    }

private:
    TestInfoTable info;
};

// First SQLSTATE on the list, "" when it is empty.
inline std::string firstState(BaseErrorList* list)
{
    KoError* record = list->getErrorAtPos(1);
    if (record == nullptr)
        return "";
    KoWChar state[6] = {};
    BaseErrorList::getSqlStateW(record, state);
    std::string out;
    for (int i = 0; i < 5 && state[i] != 0; ++i)
        out += static_cast<char>(state[i]);
    return out;
}

inline std::u16string wide(const char* s)
{
    std::u16string out;
    while (*s)
        out += static_cast<char16_t>(*s++);
    return out;
}
