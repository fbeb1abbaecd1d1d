// Changes made through a cursor (SQLSetPos, SQLBulkOperations and UPDATE or
// DELETE ... WHERE CURRENT OF): the service has no positioned operations,
// so the statement layer generates plain SQL against the cursor's single
// table and runs it on a hidden statement of its own.
//
// All int functions return 0, or 1 with the error posted.
#pragma once

#include <cstdint>

#include "core/kostring.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtmsgno.h"

// Why a query cannot be the source of generated changes (message 6541's
// case number).
enum KoTargetRefusal : int {
    KO_TARGET_OK = 0,
    KO_TARGET_NOT_SELECT = 1,
    KO_TARGET_NO_FROM = 2,
    KO_TARGET_JOIN = 3,
    KO_TARGET_SUBQUERY = 4,
    KO_TARGET_SET_OPERATION = 5,
    KO_TARGET_DERIVED_TABLE = 6
};

// The table a query reads when it reads exactly one: the table's text as
// the query wrote it (qualifiers and quotes kept) into *table.  Posts
// nothing; the refusal says why not.
KoTargetRefusal koQueryTarget(const KoWChar* text, KoSize units, KoStringW* table);
// The table an UPDATE or DELETE changes, as written; false when the text
// names none.  Posts nothing.
bool koChangeTarget(const KoWChar* text, KoSize units, KoStringW* table);
// Whether two table references name the same table: the last name of each,
// quotes removed, compared without regard to case.  Posts nothing.
bool koSameTable(const KoStringW& a, const KoStringW& b);

// The key of the cursor's current row: one BaseCofCRecord per usable
// result column (base column with a name and at most 4096 bytes) holding
// the value read from the row.  Replaces owner->cofcRecords.
int koReadCurrentKey(BaseStatement* owner, BaseStatement* cursor);
// Appends "(name = ?)", "(name IS NULL)" or "(name LIKE ? ESCAPE '\')"
// joined by " AND " for the key records of owner->cofcRecords.
int koAppendKeyPredicates(BaseStatement* owner, KoStringW* text, KoWChar quote);
// The identifier quote of the connection (a double quote when it has none).
int koIdentifierQuote(BaseStatement* s, KoWChar* quote);

// The values a generated statement takes before the key values: fill the
// child's APD and IPD records 1..n and set *count = n.
typedef int (*KoValueFiller)(BaseStatement* child, void* context, std::uint16_t* count);

// Runs a generated UPDATE or DELETE: text is head + the key predicates of
// owner->cofcRecords + tail.  A count over table with the same predicates
// runs first; unless it finds exactly one row nothing is changed and the
// call fails.  *affected gets the rows changed.  kept: null refuses values
// at execution; else a change that waits for one (or runs on
// asynchronously) leaves its hidden statement in *kept, still running.
int koRunKeyedChange(BaseStatement* owner, const KoStringW& table, const KoStringW& head, const KoStringW& tail,
                     KoValueFiller fill, void* context, SQLLEN* affected, BaseStatement** kept);
// Runs a generated statement without key (an INSERT).
int koRunGenerated(BaseStatement* owner, const KoStringW& text, KoValueFiller fill, void* context,
                   SQLLEN* affected, BaseStatement** kept);
// Goes on with a kept statement's execution (after its value arrived, or
// on the next call); *stopped as for kept.  The caller drops it when done.
int koContinueGenerated(BaseStatement* child, bool* stopped, SQLLEN* affected);
void koDropGenerated(BaseStatement* child);
