// Shared pieces of the statement tests: a connection object without a
// service behind it, and reading the first SQLSTATE of a list.
#pragma once

#include <string>

#include "odbc/conn/baseconn.h"
#include "odbc/stmt/basestmt.h"

class MemoryConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    MemoryConnection() : BaseConnection(nullptr) {}
    int allocStatement(BaseStatement** out) override
    {
        *out = new BaseStatement(this);
        return *out == nullptr ? 1 : 0;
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
