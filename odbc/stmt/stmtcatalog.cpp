// The roads of the catalog functions: entrance, the preamble, the
// overridable implementation, and on failure the reset to allocated.  The
// implementations live in the catalog layer above, which installs them.
#include "core/ramgbvar.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/catalogset.h"
#include "odbc/stmt/stmthooks.h"

// Packs a catalog call's arguments into one NameArgs and hands it, with a lambda that unpacks it,
// to catalogRoad, which runs the work between standardEntrance and standardExit. Work that stops
// part-way leaves a resume pending: the arguments named by keptArgs go on the statement's resume
// stack, the call answers SQL_STILL_EXECUTING, and the next call takes them back in reverse order
// before the work goes on. The base methods at the end reach the implementations through
// koCatalogFunctions. That pointer starts null, and while it is null a call ends in notAvailable
// or HYC00 and nothing is called through it.
const KoCatalogFunctions* koCatalogFunctions = nullptr;

namespace {

// Returns 1 because the base methods answer like the implementations: non-zero is a failure whose
// record is already posted. catalogRoad tests the pointer before any work, so this serves callers
// that reach a base method another way.
int notInstalled()
{
    addOdbcError(ODBC_HYC00);
    return 1;
}

} // namespace

// Empties both lists and leaves their heads null, so a second call finds nothing to do.
void BaseStatement::dropCatalogResults()
{
    while (run_.catalogLink != nullptr) {
        BaseCatalogInfo* top = run_.catalogLink;
        // The head moves on and the node loses its successor before the delete: the statement
        // never points at a freed node, and the node's destructor sees no rest of the list.
        run_.catalogLink = top->next;
        top->next = nullptr;
        delete top;
    }
    while (run_.catalogArgs != nullptr) {
        BaseCatalogInfoW* top = run_.catalogArgs;
        run_.catalogArgs = top->next;
        top->next = nullptr;
        delete top;
    }
}

namespace {

// One shape for the arguments of all the catalog functions, so that catalogRoad can save and
// restore them without knowing which function runs. Six texts because SQLForeignKeys has six
// names; a function with fewer leaves the other entries null with length 0. What a, b and c hold
// depends on the function: for SQLSpecialColumns the identifier type, the scope and the nullable
// argument, for SQLStatistics unique and reserved in a and b.
struct NameArgs {
    SQLWCHAR* t[6];
    SQLSMALLINT l[6];
    SQLUSMALLINT a, b, c;
};

// The arguments a function keeps across the steps of a resume: the texts
// (indexes into t) and, for SQLSpecialColumns, the identifier type before
// them and the nullable argument after them.
struct KeptArgs {
    // At most four entries: catalogRoad has a restored array of the same size, indexed by the
    // position in this list. A longer list needs both enlarged.
    unsigned char texts[4];
    unsigned char count;
    bool identifierAndNullable;
};

KeptArgs keptArgs(unsigned short functionId)
{
    switch (functionId) {
    // Only the table types (t[3]) are kept. The catalog, schema and table names of a resumed
    // SQLTables are those the repeated call passes.
    case SQL_API_SQLTABLES: return {{3}, 1, false};
    case SQL_API_SQLCOLUMNS: return {{0, 1, 2, 3}, 4, false};
    case SQL_API_SQLSPECIALCOLUMNS: return {{0, 1, 2}, 3, true};
    // Nothing is kept for the other functions: a resumed call works with the arguments it was
    // given itself.
    default: return {{}, 0, false};
    }
}

// Puts the kept arguments on the resume stack; 0, or 1 posted.
int saveKept(BaseStatement* s, const KeptArgs& k, const NameArgs* a)
{
    // The order here is the reverse of restoreKept's and the two must change together. For
    // SQLSpecialColumns the pushes are a, t[0], t[1], t[2], c. A push that fails leaves the
    // earlier ones on the stack; catalogRoad then drops them with clearResume.
    if (k.identifierAndNullable && s->pushResume(a->a) != 0)
        return 1;
    for (unsigned i = 0; i < k.count; ++i) {
        const unsigned n = k.texts[i];
        if (s->asyncSaveInfoStrW(reinterpret_cast<const KoWChar*>(a->t[n]), a->l[n]) != 0)
            return 1;
    }
    if (k.identifierAndNullable && s->pushResume(a->c) != 0)
        return 1;
    return 0;
}

// Takes the kept arguments back into a (texts owned by restored, freed by
// the caller); 0, or 1 posted when one cannot be restored.
int restoreKept(BaseStatement* s, const KeptArgs& k, NameArgs* a, KoWChar** restored)
{
    KoSize value = 0;
    // Last pushed, first popped: c comes off before the texts and a after them. The value was
    // pushed from an SQLUSMALLINT, so the cast back loses nothing.
    if (k.identifierAndNullable) {
        if (s->popResume(&value) != 0)
            return 1;
        a->c = static_cast<SQLUSMALLINT>(value);
    }
    // Counts down without the unsigned index passing below zero: with count 3 the body sees 2, 1,
    // 0.
    for (unsigned i = k.count; i-- > 0;) {
        const unsigned n = k.texts[i];
        // Starts negative, so that a null text whose length was not set reads as an argument that
        // was null, not as a failed allocation.
        std::int64_t length = -1;
        // A null text alone does not tell a failure from a null argument; a record count that has
        // grown since this mark does.
        const KoSize mark = s->errorList->getCount();
        KoWChar* text = s->asyncRestoreInfoStrW(&length, sizeof length);
        // A saved text that did not come back: the stack ran short (posted) or memory did.
        if (text == nullptr && s->errorList->getCount() != mark)
            return 1;
        if (text == nullptr && length >= 0) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        // Stored by list position, not by argument index: for SQLTables restored[0] owns the text
        // that t[3] points to. Recorded at once, so that the caller frees it even when a later pop
        // fails.
        restored[i] = text;
        a->t[n] = reinterpret_cast<SQLWCHAR*>(text);
        a->l[n] = text == nullptr ? 0 : static_cast<SQLSMALLINT>(length);
    }
    if (k.identifierAndNullable) {
        if (s->popResume(&value) != 0)
            return 1;
        a->a = static_cast<SQLUSMALLINT>(value);
    }
    return 0;
}

} // namespace

// Runs one catalog call; work returns 0, or non-zero for a failure. args must point to a NameArgs,
// as it is cast back to one here, and it is overwritten with the kept arguments when the call
// resumes.
SQLRETURN BaseStatement::catalogRoad(unsigned short functionId, int (*work)(BaseStatement*, void*), void* args)
{
    // Tested before the entrance, so this return has no exit to run and no lock to give back.
    if (koCatalogFunctions == nullptr)
        return notAvailable(functionId);
    // A refused entrance still goes through the exit: enterCall takes the statement's lock before
    // any of its checks can fail, and exitCall is what releases it.
    if (standardEntrance(functionId) != 0)
        return standardExit(SQL_ERROR);
    // Read under the entrance's lock and before the restore and the work, which both change what
    // is pending.
    const bool resuming = resumePending();
    // An open cursor is the preamble's to judge (a workaround may close it);
    // a call that goes on with its own earlier step is in sequence.
    if (!resuming && state != KO_STMT_CURSOR_OPEN && checkStateFor(functionId) != 0)
        return standardExit(SQL_ERROR);
    // A refusal by the preamble goes straight to the exit; the clean-up further down belongs to a
    // restore or work that was tried.
    if (koCatalogFunctions->preamble(this) != 0)
        return standardExit(SQL_ERROR);
    auto* a = static_cast<NameArgs*>(args);
    const KeptArgs kept = keptArgs(functionId);
    KoWChar* restored[4] = {nullptr, nullptr, nullptr, nullptr};
    int failed = 0;
    if (resuming)
        failed = restoreKept(this, kept, a, restored);
    if (failed == 0)
        failed = work(this, args);
    // The step left work to go on with: the arguments wait for the next call.
    const bool stepped = failed == 0 && resumePending();
    // Saved after the work, so the arguments lie above whatever the work pushed, and the next call
    // takes them off before the work looks for its own entries.
    if (stepped)
        failed = saveKept(this, kept, a);
    // Freed only after saveKept, because on a resumed call the texts in a are these very buffers.
    // Slots that were not filled are still null.
    for (KoWChar* p : restored)
        ramFreeC(p);
    // Also reached when saving failed after a good step, so failed is tested before stepped.
    // clearResume drops entries that a broken save or restore left half handled, which a later
    // call would take for its own.
    if (failed != 0) {
        clearResume();
        resetToAllocated(0, 0);
        return standardExit(SQL_ERROR);
    }
    return standardExit(stepped ? SQL_STILL_EXECUTING : SQL_SUCCESS);
}

SQLRETURN BaseStatement::odbcColumnPrivilegesW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                               SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4)
{
    NameArgs a{{c, s, t, col}, {l1, l2, l3, l4}, 0, 0, 0};
    // The lambda captures nothing, as catalogRoad takes a plain function pointer. It reads
    // everything through p, not from the outer parameters, so it sees the arguments a resume has
    // put back.
    return catalogRoad(SQL_API_SQLCOLUMNPRIVILEGES, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLColumnPrivilegesInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2], x->t[3], x->l[3]);
    }, &a);
}

SQLRETURN BaseStatement::odbcColumnsW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                      SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4)
{
    NameArgs a{{c, s, t, col}, {l1, l2, l3, l4}, 0, 0, 0};
    return catalogRoad(SQL_API_SQLCOLUMNS, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLColumnsInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2], x->t[3], x->l[3]);
    }, &a);
}

SQLRETURN BaseStatement::odbcForeignKeysW(SQLWCHAR* pc, SQLSMALLINT l1, SQLWCHAR* ps, SQLSMALLINT l2, SQLWCHAR* pt,
                                          SQLSMALLINT l3, SQLWCHAR* fc, SQLSMALLINT l4, SQLWCHAR* fs, SQLSMALLINT l5,
                                          SQLWCHAR* ft, SQLSMALLINT l6)
{
    NameArgs a{{pc, ps, pt, fc, fs, ft}, {l1, l2, l3, l4, l5, l6}, 0, 0, 0};
    return catalogRoad(SQL_API_SQLFOREIGNKEYS, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLForeignKeysInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2], x->t[3], x->l[3],
                                           x->t[4], x->l[4], x->t[5], x->l[5]);
    }, &a);
}

SQLRETURN BaseStatement::odbcGetTypeInfo(SQLSMALLINT dataType)
{
    // The signed type travels in an unsigned field and is cast back in the lambda: SQL_WVARCHAR,
    // -9, is held as 65527 and arrives as -9 again.
    NameArgs a{{}, {}, static_cast<SQLUSMALLINT>(dataType), 0, 0};
    return catalogRoad(SQL_API_SQLGETTYPEINFO, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        // Calls the installed table directly, with no hook between; catalogRoad has already found
        // the pointer set.
        return koCatalogFunctions->typeInfo(st, static_cast<SQLSMALLINT>(x->a));
    }, &a);
}

SQLRETURN BaseStatement::odbcPrimaryKeysW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                          SQLSMALLINT l3)
{
    NameArgs a{{c, s, t}, {l1, l2, l3}, 0, 0, 0};
    return catalogRoad(SQL_API_SQLPRIMARYKEYS, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLPrimaryKeysInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2]);
    }, &a);
}

SQLRETURN BaseStatement::odbcProcedureColumnsW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2,
                                               SQLWCHAR* pr, SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4)
{
    NameArgs a{{c, s, pr, col}, {l1, l2, l3, l4}, 0, 0, 0};
    return catalogRoad(SQL_API_SQLPROCEDURECOLUMNS, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLProcedureColumnsInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2], x->t[3],
                                                x->l[3]);
    }, &a);
}

SQLRETURN BaseStatement::odbcProceduresW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* pr,
                                         SQLSMALLINT l3)
{
    NameArgs a{{c, s, pr}, {l1, l2, l3}, 0, 0, 0};
    return catalogRoad(SQL_API_SQLPROCEDURES, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLProceduresInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2]);
    }, &a);
}

SQLRETURN BaseStatement::odbcSpecialColumnsW(SQLUSMALLINT type, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s,
                                             SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3, SQLUSMALLINT scope,
                                             SQLUSMALLINT nullable)
{
    // saveKept and restoreKept rely on the type being in a and the nullable argument in c. The
    // scope in b is not kept: a resumed call uses the one it is passed.
    NameArgs a{{c, s, t}, {l1, l2, l3}, type, scope, nullable};
    return catalogRoad(SQL_API_SQLSPECIALCOLUMNS, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLSpecialColumnsInternalW(x->a, x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2], x->b,
                                              x->c);
    }, &a);
}

SQLRETURN BaseStatement::odbcStatisticsW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                         SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT reserved)
{
    NameArgs a{{c, s, t}, {l1, l2, l3}, unique, reserved, 0};
    return catalogRoad(SQL_API_SQLSTATISTICS, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        // The closing 0 is not from the application: SQLStatistics has no such argument.
        return st->hooks->SQLStatisticsInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2], x->a, x->b, 0);
    }, &a);
}

SQLRETURN BaseStatement::odbcTablePrivilegesW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                              SQLSMALLINT l3)
{
    NameArgs a{{c, s, t}, {l1, l2, l3}, 0, 0, 0};
    return catalogRoad(SQL_API_SQLTABLEPRIVILEGES, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLTablePrivilegesInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2]);
    }, &a);
}

SQLRETURN BaseStatement::odbcTablesW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                     SQLSMALLINT l3, SQLWCHAR* types, SQLSMALLINT l4)
{
    // The types must stay at index 3, the entry keptArgs names for SQLTables.
    NameArgs a{{c, s, t, types}, {l1, l2, l3, l4}, 0, 0, 0};
    return catalogRoad(SQL_API_SQLTABLES, [](BaseStatement* st, void* p) {
        auto* x = static_cast<NameArgs*>(p);
        return st->hooks->SQLTablesInternalW(x->t[0], x->l[0], x->t[1], x->l[1], x->t[2], x->l[2], x->t[3], x->l[3], 0);
    }, &a);
}

int BaseStatement::baseColumnsInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                       SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4)
{
    return koCatalogFunctions == nullptr ? notInstalled() : koCatalogFunctions->columns(this, c, l1, s, l2, t, l3, col, l4);
}

int BaseStatement::baseSpecialColumnsInternalW(SQLUSMALLINT type, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s,
                                              SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3, SQLUSMALLINT scope,
                                              SQLUSMALLINT nullable)
{
    return koCatalogFunctions == nullptr
               ? notInstalled()
               : koCatalogFunctions->specialColumns(this, type, c, l1, s, l2, t, l3, scope, nullable);
}

// internal is handed on unchanged, as allTypes is in baseTablesInternalW; neither is looked at
// here.
int BaseStatement::baseStatisticsInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                          SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT reserved, int internal)
{
    return koCatalogFunctions == nullptr
               ? notInstalled()
               : koCatalogFunctions->statistics(this, c, l1, s, l2, t, l3, unique, reserved, internal);
}

int BaseStatement::baseTablesInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                      SQLSMALLINT l3, SQLWCHAR* types, SQLSMALLINT l4, unsigned short allTypes)
{
    return koCatalogFunctions == nullptr
               ? notInstalled()
               : koCatalogFunctions->tables(this, c, l1, s, l2, t, l3, types, l4, allTypes);
}

int BaseStatement::baseColumnPrivilegesInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2,
                                                SQLWCHAR* t, SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4)
{
    return koCatalogFunctions == nullptr
               ? notInstalled()
               : koCatalogFunctions->columnPrivileges(this, c, l1, s, l2, t, l3, col, l4);
}

// The primary key table's three names come before the foreign key table's, the order
// odbcForeignKeysW packs them in. All are plain text pointers, so the compiler would not notice a
// swap.
int BaseStatement::baseForeignKeysInternalW(SQLWCHAR* pc, SQLSMALLINT l1, SQLWCHAR* ps, SQLSMALLINT l2, SQLWCHAR* pt,
                                           SQLSMALLINT l3, SQLWCHAR* fc, SQLSMALLINT l4, SQLWCHAR* fs,
                                           SQLSMALLINT l5, SQLWCHAR* ft, SQLSMALLINT l6)
{
    return koCatalogFunctions == nullptr
               ? notInstalled()
               : koCatalogFunctions->foreignKeys(this, pc, l1, ps, l2, pt, l3, fc, l4, fs, l5, ft, l6);
}

int BaseStatement::basePrimaryKeysInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,
                                           SQLSMALLINT l3)
{
    return koCatalogFunctions == nullptr ? notInstalled()
                                         : koCatalogFunctions->primaryKeys(this, c, l1, s, l2, t, l3);
}

int BaseStatement::baseProcedureColumnsInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2,
                                                SQLWCHAR* pr, SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4)
{
    return koCatalogFunctions == nullptr
               ? notInstalled()
               : koCatalogFunctions->procedureColumns(this, c, l1, s, l2, pr, l3, col, l4);
}

int BaseStatement::baseProceduresInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* pr,
                                          SQLSMALLINT l3)
{
    return koCatalogFunctions == nullptr ? notInstalled()
                                         : koCatalogFunctions->procedures(this, c, l1, s, l2, pr, l3);
}

int BaseStatement::baseTablePrivilegesInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2,
                                               SQLWCHAR* t, SQLSMALLINT l3)
{
    return koCatalogFunctions == nullptr ? notInstalled()
                                         : koCatalogFunctions->tablePrivileges(this, c, l1, s, l2, t, l3);
}
