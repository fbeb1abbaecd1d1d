// Shared pieces of the statement tests: a connection object without a
// service behind it, and reading the first SQLSTATE of a list.
#pragma once

#include <string>

#include "odbc/stmt/basestmt.h"
#include "test_statement_hooks.h"
#include "tests/odbc/conn/double_connection.h"

// A connection without a service behind it that declares what a service
// streaming rows does, and makes plain statements of the framework; its
// scrolling records changed as a test says.
class MemoryConnection : public DoubleConnection {
public:
    explicit MemoryConnection(BaseEnv* environment = nullptr) : DoubleConnection(environment) { declareStreaming(); }
    int allocStatement(BaseStatement** out) override
    {
        *out = newPlainStatement(this);
        return *out == nullptr ? 1 : 0;
    }
    // SQL_SCROLL_OPTIONS and SQL_SCROLL_CONCURRENCY as the service answers them.
    void setScrolling(SQLUINTEGER scroll, SQLUINTEGER concurrency)
    {
        setRecord({SQL_SCROLL_OPTIONS, scroll, nullptr, KO_INFO_U32});
        setRecord({SQL_SCROLL_CONCURRENCY, concurrency, nullptr, KO_INFO_U32});
    }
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
