// The hooks the driver manager calls before each ODBC call, generated from
// the rows of trchooks.def.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "trace/nxtrace.h"
#include "trace/trchooks.h"

namespace {

// Turns each row of trchooks.def into a TraceSQL function that packs its call into a TRACESTR,
// passes it to DoTrace and returns what SetNextHandle gives for the record. The macros at the end
// expand the rows, traceCall fills the record, and traceArgKind turns type names into the codes of
// kArgTypes. Arguments are stored as 64-bit values beside kind and type name, so for a pointer the
// record holds the address and no copy of the data. Arguments with sensitive text are flagged
// before DoTrace sees the record.
struct ArgType {
    const char* name;
    std::uint32_t code;
};

// Type names and the argument kinds they stand for.
const ArgType kArgTypes[] = {
    {"HENV", 1},          {"HDBC *", 2},         {"HENV *", 3},         {"HDBC", 4},
    {"HSTMT *", 5},       {"HSTMT", 6},          {"UWORD", 7},          {"SWORD", 8},
    {"PTR", 9},           {"SDWORD", 10},        {"SDWORD *", 11},      {"SWORD *", 12},
    {"UCHAR *", 13},      {"UDWORD *", 14},      {"UDWORD", 15},        {"HWND", 16},
    {"UWORD *", 17},      {"PTR *", 18},         {"BOOL", 19},          {"SQLSMALLINT", 20},
    {"SQLHANDLE", 21},    {"SQLHANDLE *", 22},   {"SQLHSTMT", 23},      {"SQLINTEGER", 24},
    {"SQLPOINTER", 25},   {"SQLINTEGER *", 26},  {"SQLSMALLINT *", 27}, {"SQLHDESC", 28},
    {"SQLHDBC", 29},      {"SQLCHAR *", 30},     {"SQLHENV", 31},       {"WCHAR *", 34},
    {"SQLWCHAR *", 35},   {"SQLLEN", 36},        {"SQLULEN", 37},       {"SQLLEN *", 38},
    {"SQLULEN *", 39},
};

// Brings an argument to 64 bits. A signed 16-bit -3 stays -3 and an unsigned 65533 stays 65533;
// the readers in trcnames.cpp narrow the value again to the width they need.
template <typename T>
std::int64_t widen(T v)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(v));
    else if constexpr (std::is_signed_v<T>)
        return static_cast<std::int64_t>(v);
    else
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(v));
}

// Texts never written as passed: the authentication of SQLConnect, and the
// secret values inside the connection strings of the other two connects.
void markSecrets(TRACESTR* r)
{
    switch (r->functionId) {
    case 7:  // SQLConnect
        // Bit i of these masks stands for argument i counted from 0, so 1u << 5 marks the sixth
        // argument.
        r->secretArgs = 1u << 5;
        break;
    case 41:  // SQLDriverConnect
        // Argument 2 is the connection string going in, argument 4 the completed one coming back.
        r->connectStringArgs = (1u << 2) | (1u << 4);
        break;
    case 55:  // SQLBrowseConnect
        r->connectStringArgs = (1u << 1) | (1u << 3);
        break;
    default:
        break;
    }
}

// N is deduced from the type names and T from the arguments, so a row of trchooks.def whose two
// lists differ in length does not compile.
template <std::size_t N, typename... T>
unsigned short traceCall(std::uint32_t id, const char* name, std::uint32_t wide, const char* const (&types)[N],
                         T... args)
{
    static_assert(N == sizeof...(T), "one type name per argument");
    static_assert(N <= TRACE_MAX_ARGS, "at most 20 arguments");
    // Zeroed memory leaves both masks at 0 for functions markSecrets does not know. Without memory
    // the hook returns 0 and nothing is traced.
    auto* r = static_cast<TRACESTR*>(std::calloc(1, sizeof(TRACESTR)));
    if (r == nullptr)
        return 0;
    r->functionId = id;
    r->functionName = name;
    r->wide = wide;
    const std::int64_t values[] = {widen(args)...};
    for (std::size_t i = 0; i < N; ++i) {
        r->argValues[i] = values[i];
        r->argKinds[i] = traceArgKind(types[i]);
        r->argTypeNames[i] = types[i];
    }
    r->argCount = static_cast<std::uint32_t>(N);
    markSecrets(r);
    DoTrace(r);
    // The record is not freed here; it goes on to SetNextHandle after DoTrace has had it.
    return SetNextHandle(r);
}

} // namespace

// The match is exact, spaces included: "SDWORD *" gives 11, while "SDWORD*" gives 0 like any
// unknown type.
std::uint32_t traceArgKind(const char* typeName)
{
    for (const ArgType& t : kArgTypes) {
        if (std::strcmp(t.name, typeName) == 0)
            return t.code;
    }
    return 0;
}

// A row passes args as one parenthesised group, which keeps its commas inside a single macro
// parameter; TRACE_ARGS args takes the parentheses off again.
#define TRACE_ARGS(...) __VA_ARGS__
// With f = Connect this defines TraceSQLConnect and records the name SQLConnect.
#define TRACE_HOOK(f, id, params, args, ...)                                                   \
    extern "C" __attribute__((visibility("default"))) unsigned short TraceSQL##f params       \
    {                                                                                          \
        static const char* const types[] = {__VA_ARGS__};                                      \
        return traceCall(id, "SQL" #f, 0, types, TRACE_ARGS args);                             \
    }
// Differs from TRACE_HOOK in the 1 passed as wide.
#define TRACE_HOOK_W(f, id, params, args, ...)                                                 \
    extern "C" __attribute__((visibility("default"))) unsigned short TraceSQL##f params       \
    {                                                                                          \
        static const char* const types[] = {__VA_ARGS__};                                      \
        return traceCall(id, "SQL" #f, 1, types, TRACE_ARGS args);                             \
    }
// Built like the others; nothing calls them and they are not exported.
#define TRACE_HOOK_INTERNAL(f, id, params, args, ...)                                          \
    unsigned short TraceSQL##f params                                                          \
    {                                                                                          \
        static const char* const types[] = {__VA_ARGS__};                                      \
        return traceCall(id, "SQL" #f, 0, types, TRACE_ARGS args);                             \
    }
#define TRACE_HOOK_W_INTERNAL(f, id, params, args, ...)                                        \
    unsigned short TraceSQL##f params                                                          \
    {                                                                                          \
        static const char* const types[] = {__VA_ARGS__};                                      \
        return traceCall(id, "SQL" #f, 1, types, TRACE_ARGS args);                             \
    }

#include "trace/trchooks.def"
