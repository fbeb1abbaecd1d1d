// What the catalog functions share: the resume step of a call, the result
// set's start and end, the driver rows read through the hook.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "odbc/catalog/catalog.h"
#include "odbc/stmt/basestmt.h"

#define KO_W(s) reinterpret_cast<const KoWChar*>(u##s)

namespace catframe {

// Where a call goes on that an earlier step of it left: the step code on
// the resume stack.  Codes above kStepDriverFetch belong to one function.
constexpr KoSize kStepFresh = 0;        // a fresh call
constexpr KoSize kStepHook = 1;         // the hook again
constexpr KoSize kStepDriverFetch = 2;  // the next driver fetch
// SQLSpecialColumns from the unique indexes: its nested SQLStatistics and
// SQLColumns calls.
constexpr KoSize kStepNestedStatistics = 3;
constexpr KoSize kStepNestedColumns = 4;
// SQLColumns' fallback: its nested SQLTables call, then a table's compile
// and its column count (the quote character beneath the code).
constexpr KoSize kStepFallbackTables = 3;
constexpr KoSize kStepFallbackCompile = 5;
constexpr KoSize kStepFallbackCount = 6;

struct Step {
    explicit Step(BaseStatement* st) : s(st)
    {
        if (s->resumePending() && s->popResume(&code) != 0)
            code = kStepFresh;
    }
    // After a hook or a driver fetch that left its work to go on: the code
    // goes on the resume stack and the call returns (*rc its result).
    bool leave(KoSize next, int* rc)
    {
        if (!s->resumePending())
            return false;
        *rc = s->pushResume(next) != 0 ? 1 : 0;
        stepped = true;
        return true;
    }
    BaseStatement* s;
    KoSize code = kStepFresh;
    bool stepped = false;
};

// A name argument of a catalog function: its text and length, the
// information type of its longest value, and the set's fields it fills
// (no pattern field where the argument is no pattern).
struct NameArg {
    const SQLWCHAR* text;
    SQLSMALLINT length;
    std::uint16_t maxInfo;
    KoWChar* CatalogResultSet::*plain;
    KoWChar* CatalogResultSet::*pattern = nullptr;
};

// The result set a function starts, and the highest step code that goes
// on with it.
struct SetKind {
    DataDictionaryType kind;
    const BaseResultColInfo* table;
    std::uint16_t count;
    KoSize lastStep = kStepDriverFetch;
};

// The twin qualifier of a function that links its twin itself, or none.
const short kOwnTwin = -32768;

// Takes the name arguments into the set in order; 0, or 1 with the error posted.
int takeNames(BaseStatement* s, CatalogResultSet* set, std::initializer_list<NameArg> names);
// 0, or 1 with HY009 posted for a null argument the function needs.
int requireArg(const SQLWCHAR* p);

struct NoCheck {
    int operator()() const { return 0; }
    int operator()(CatalogResultSet*) const { return 0; }
};

// A driver row's cells: cell i from driver column map[i] (0: not read).
using RowCheck = int (*)(BaseStatement*, CatalogResultSet*, CatalogRow*);

CatalogResultSet* resumedSet(BaseStatement* s, DataDictionaryType kind);
CatalogResultSet* startSet(BaseStatement* s, DataDictionaryType kind, const BaseResultColInfo* table,
                           std::uint16_t count);
int linkTwin(BaseStatement* s, CatalogResultSet* set, short qualifier, CatalogTwinSet** twin = nullptr);
int describeSet(BaseStatement* s, CatalogResultSet* set, short qualifier);
int finishSet(BaseStatement* s, CatalogResultSet* set, const CatalogKey* keys, unsigned keyCount, bool dedupe,
              short qualifier);
int hookAndRows(BaseStatement* s, Step& step, CatalogResultSet* set, int (*hook)(BaseStatement*, void*),
                std::uint16_t cells, const std::uint16_t* map, std::uint16_t mapCount, RowCheck check);
const KoWChar* W(const SQLWCHAR* p);
bool startsWith(const KoWChar* text, const KoWChar* head);
bool isCharOrBinary(SQLSMALLINT t);
bool sameText(const KoWChar* a, const KoWChar* b);
void setDerivedTypeCells(CatalogRow* row, unsigned first, SQLSMALLINT type, SQLSMALLINT digits, SQLSMALLINT radix,
                         int rbp, std::int64_t octet);
int extraColumnTypes(BaseStatement* s, CatalogResultSet* set, DataDictionaryType kind, const std::uint16_t** extended);
int describeExtended(BaseStatement* s, CatalogResultSet* set, const std::uint16_t* extended);
int describeExtendedColumns(BaseStatement* s, CatalogResultSet* set);

// The preamble of every catalog function.  A call that an earlier step of
// it left (kStepHook up to kind.lastStep) goes on with its set; a fresh
// call (step code made kStepFresh) runs `before` (argument checks), starts the set,
// runs `after` on it (checks and kept arguments), takes the name arguments
// and links the twin with qualifier `twin`.  Null after an error.
template <typename Before = NoCheck, typename After = NoCheck>
CatalogResultSet* resumeOrStart(BaseStatement* s, Step& step, const SetKind& kind,
                                std::initializer_list<NameArg> names, short twin = 0, Before before = {},
                                After after = {})
{
    if (step.code >= kStepHook && step.code <= kind.lastStep)
        return resumedSet(s, kind.kind);
    step.code = kStepFresh;
    if (before() != 0)
        return nullptr;
    CatalogResultSet* set = startSet(s, kind.kind, kind.table, kind.count);
    if (set == nullptr || after(set) != 0 || takeNames(s, set, names) != 0 ||
        (twin != kOwnTwin && linkTwin(s, set, twin) != 0))
        return nullptr;
    return set;
}

// SQLProcedures, SQLProcedureColumns and SQLGetTypeInfo (catprocs.cpp).
int procedures(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* p,
               SQLSMALLINT l3);
int procedureColumns(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* p,
                     SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4);
int typeInfo(BaseStatement* s, SQLSMALLINT requested);

} // namespace catframe
