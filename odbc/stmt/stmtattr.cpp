// Statement attributes: SQLSetStmtAttrW and SQLGetStmtAttrW over the
// options record and the header fields of the statement's descriptors.
#include <cstring>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// The warning for a value that was replaced or not taken. It does not fail the call: the setters
// post it and go on, or return 0.
void optionChanged() { addOdbcWarning(ODBC_01S02); }

// Attributes that fix the cursor: an open or prepared statement keeps them.
bool choosesCursor(std::int32_t attribute)
{
    return attribute == SQL_ATTR_CURSOR_TYPE || attribute == SQL_ATTR_CONCURRENCY ||
           attribute == SQL_ATTR_USE_BOOKMARKS || attribute == SQL_ATTR_CURSOR_SCROLLABLE ||
           attribute == SQL_ATTR_CURSOR_SENSITIVITY || attribute == SQL_ATTR_SIMULATE_CURSOR;
}

// One connection default into a statement.  The connection checked and
// substituted the value already and reported that: what the statement adds
// on the way is dropped, unless the statement refuses it.
int takeDefault(BaseStatement* s, std::int32_t attribute, std::uint64_t value)
{
    // The mark is the number of records before the call, so trimming back to it removes only what
    // this call added. With 2 records present and one 01S02 added, the list goes from 3 back to 2.
    // After a refusal nothing is trimmed, so the error stays beside the non-zero rc.
    const KoSize mark = KoErrorKeeper::currentCount();
    const int rc = s->hooks->setStmtOption(attribute, static_cast<SQLULEN>(value), 0);
    if (rc == 0)
        KoErrorKeeper::trimCurrentList(mark);
    return rc;
}

} // namespace

// The connection layer hands a default set on it to each of its statements.
int statementTakesDefault(KoNode* node, std::int32_t attribute, std::uint64_t value)
{
    // The cast is unchecked: the node handed in must be a BaseStatement.
    auto* s = static_cast<BaseStatement*>(node);
    // Answering 0 makes the skipped default look like a success to the connection, and no record
    // is posted. The statement goes on with the cursor it was prepared or opened with.
    if (choosesCursor(attribute) && s->state != KO_STMT_ALLOCATED)
        return 0;
    return takeDefault(s, attribute, value);
}

void BaseStatement::takeConnectionDefaults()
{
    takesConnectionDefaults = true;
    // The cursor type first, then the concurrency it offers, then the rest:
    // whether bookmarks are kept depends on the type.  Without a concurrency
    // set on the connection, the one its connect chose for the application's
    // ODBC version, as the cursor type offers it.
    std::uint64_t unused = 0;
    // Only whether a concurrency was set matters here; its value is dropped, as the loop below
    // reads it again from stmtDefaults.
    const bool concurrencySet = connection->getStmtDefault(SQL_ATTR_CONCURRENCY, &unused);
    // Each pass walks the whole list but applies only the attributes of its own rank, so the order
    // in which the connection stored them has no influence. A bookmark default stored before the
    // cursor type still comes after it; applied first, it could meet a type without bookmarks and
    // be turned to SQL_UB_OFF by baseSetStmtOption.
    for (int pass = 0; pass < 3; ++pass) {
        // This stands in for a missing concurrency default and so runs at the start of pass 1,
        // when the cursor type is settled and before the remaining attributes. It needs a
        // connected connection, because connect chooses the profile's value, and is skipped when
        // the statement already has that concurrency.
        if (pass == 1 && !concurrencySet && connection->isConnected() &&
            connection->profile().defaultConcurrency != options.concurrency) {
            const KoSize mark = KoErrorKeeper::currentCount();
            (void)hooks->setStmtOption(SQL_ATTR_CONCURRENCY,
                                       static_cast<SQLULEN>(connection->profile().defaultConcurrency), 0);
            // Trimmed without asking the result, unlike takeDefault: a refusal leaves no record
            // either.
            KoErrorKeeper::trimCurrentList(mark);
        }
        for (unsigned i = 0; i < connection->sessionState().stmtDefaultCount; ++i) {
            const BaseConnection::StmtDefault& d = connection->sessionState().stmtDefaults[i];
            // Rank 0 is the cursor type, 1 the concurrency, 2 everything else; the ranks are
            // disjoint, so each default is applied exactly once over the three passes.
            const int order = d.attribute == SQL_ATTR_CURSOR_TYPE ? 0 : d.attribute == SQL_ATTR_CONCURRENCY ? 1 : 2;
            if (order == pass) {
                const KoSize mark = KoErrorKeeper::currentCount();
                // A default the statement cannot take leaves its own value.
                (void)hooks->setStmtOption(d.attribute, static_cast<SQLULEN>(d.value), 0);
                KoErrorKeeper::trimCurrentList(mark);
            }
        }
    }
}

SQLRETURN BaseStatement::odbcSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    // The checks run from left to right and stop at the first that fails, so at most one of them
    // refuses the call. Both the refusal and the normal path leave through standardExit, which
    // pairs with the entrance.
    if (standardEntrance(SQL_API_SQLSETSTMTATTR) != 0 || checkStateFor(SQL_API_SQLSETSTMTATTR) != 0 ||
        checkAttributeState(attribute) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(setStmtAttrOp(attribute, value, length));
}

// The driver's own attributes are handled in the switch and the others go to the setStmtOption
// hook. The helpers answer 0 or 1, so each result is mapped to an SQLRETURN; passed on as it is, a
// failure of 1 would read as SQL_SUCCESS_WITH_INFO. Apart from the XML persistence, an attribute
// is recorded for failover only after it was accepted, so a refused value is never replayed.
SQLRETURN BaseStatement::setStmtAttrOp(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    // Transaction-bound: the transaction is begun before the attribute is
    // asked of the standard path.
    if (koIsTransactionBoundAttribute(attribute) && startTransactionStep() != 0)
        return SQL_ERROR;
    switch (attribute) {
    case KO_STMT_ATTR_ROW_COUNT_OUT: {
        // A set call that returns data: value is the address the row count is written to, and it
        // must have room for an SQLULEN.
        if (value == nullptr) {
            addOdbcError(ODBC_HY009);
            return SQL_ERROR;
        }
        SQLULEN rows = 0;
        if (getNumRowsCached(&rows) != 0)
            return SQL_ERROR;
        std::memcpy(value, &rows, sizeof rows);
        return recordAttributeEvent(attribute, value, length) == 0 ? SQL_SUCCESS : SQL_ERROR;
    }
    // Nothing is recorded while a rebuild makes the statement's own calls, as the replayed call
    // would otherwise add itself to the history again.
    case KO_STMT_ATTR_PERSIST_XML:
        // Recorded before its checks, with a copy of the name: a failover
        // writes the document again (and a replay that fails is only noted).
        if (connection->sessionState().failoverMode != 0 && failoverState().failoverReplaying == 0 &&
            recordPersistEvent(value, length) != 0)
            return SQL_ERROR;
        // No recordAttributeEvent follows here, since the persist event made above already stands
        // for this call.
        return setPersistAttribute(attribute, value, length) == 0 ? SQL_SUCCESS : SQL_ERROR;
    case KO_STMT_ATTR_XML_SCHEMA_MODE:
    case KO_STMT_ATTR_EXPORT:
    case KO_STMT_ATTR_EXPORT_OPTIONS:
        if (setPersistAttribute(attribute, value, length) != 0)
            return SQL_ERROR;
        return recordAttributeEvent(attribute, value, length) == 0 ? SQL_SUCCESS : SQL_ERROR;
    case KO_STMT_ATTR_APP_WCHAR_TYPE:
    case KO_STMT_ATTR_BULK_LOAD:
    case KO_STMT_ATTR_KEPT_WORD:
    case KO_STMT_ATTR_CHAR_CODE_PAGE: {
        // The pointer argument carries the number itself and is not followed. No value is refused:
        // for the first attribute -7 is kept as -1 and 5 as 5, for the bulk load one any non-zero
        // value becomes 1, and the other two are kept unchanged.
        const SQLLEN v = reinterpret_cast<SQLLEN>(value);
        if (attribute == KO_STMT_ATTR_APP_WCHAR_TYPE)
            names_.attr1061 = v < 0 ? -1 : v;
        else if (attribute == KO_STMT_ATTR_BULK_LOAD)
            names_.attr1062 = value != nullptr ? 1 : 0;
        else if (attribute == KO_STMT_ATTR_KEPT_WORD)
            names_.attr1063 = v;
        else
            names_.attr1064 = v;
        return recordAttributeEvent(attribute, value, length) == 0 ? SQL_SUCCESS : SQL_ERROR;
    }
    default:
        break;
    }
    // The pointer's bits are the option's value, whether that is a number or an address;
    // baseSetStmtOption casts it back for the pointer attributes.
    if (hooks->setStmtOption(attribute, reinterpret_cast<SQLULEN>(value), length) != 0)
        return SQL_ERROR;
    return recordAttributeEvent(attribute, value, length) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

int BaseStatement::recordAttributeEvent(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    // The last setting of each attribute is kept, in the order of the last
    // settings, for a failover to set again, with the length it needs then.
    if (connection->sessionState().failoverMode == 0)
        return 0;
    // The drop and the new event in one step of the connection's history.
    KoHistoryGuard guard(connection->stub);
    // An earlier event is found by its kind (2), the attribute and this statement, so the same
    // attribute on another statement is untouched. After time-out 10, max rows 5 and time-out 20,
    // the history holds max rows 5 and then time-out 20.
    connection->dropEarlierEvent(2, attribute, this);
    // The value is recorded as an integer, so for a pointer attribute the event carries the
    // address and not the data behind it.
    BaseBufferedEvent* event =
        connection->addEventEntry(2, attribute, reinterpret_cast<std::uintptr_t>(value), length, nullptr, this);
    if (event == nullptr)
        return 1;
    event->length = length;
    return 0;
}

// What the connection lets a statement set (getStmtCanDo), and its limit.
static bool statementCanDo(BaseConnection* connection, SQLINTEGER attribute, SQLULEN* maximum)
{
    // The limit starts at 0, which baseSetStmtOption reads as no limit.
    std::uint64_t limit = 0;
    const bool supported = connection->getStmtCanDo(attribute, &limit) != 0;
    *maximum = static_cast<SQLULEN>(limit);
    return supported;
}

int BaseStatement::baseSetStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER)
{
    // Tested before the connection is asked what it offers, so the answer is HY092 in either case.
    // Reading both is handled in odbcGetStmtAttrW.
    if (attribute == 13 || attribute == SQL_ATTR_ROW_NUMBER) {
        // SQL_GET_BOOKMARK and the row number are read-only.
        addOdbcError(ODBC_HY092);
        return 1;
    }
    SQLULEN maximum = 0;
    if (!statementCanDo(connection, attribute, &maximum)) {
        // The transaction-bound driver attributes are known, only not offered.
        addOdbcError(koIsTransactionBoundAttribute(attribute) ? static_cast<unsigned short>(ODBC_HYC00)
                                                       : unofferedAttributeState(attribute, true));
        return 1;
    }
    // The limit check below only lowers values, so a zero has to be refused here.
    if ((attribute == SQL_ATTR_ROW_ARRAY_SIZE || attribute == SQL_ATTR_PARAMSET_SIZE) && value == 0) {
        // A rowset holds at least one row, a parameter array one set.
        addOdbcError(ODBC_HY024);
        return 1;
    }
    // A value over the limit is lowered and not refused: with a limit of 1000, asking for 5000
    // sets 1000 and posts 01S02. Only this function's copy changes, so setStmtAttrOp still records
    // the value the application asked for.
    if (maximum != 0 && value > maximum) {
        optionChanged();
        value = maximum;
    }
    // Only the cursor attributes ask the connection's scroll answers.
    std::uint64_t scrollBits = 0;
    const bool cursor = attribute == SQL_ATTR_CURSOR_SCROLLABLE || attribute == SQL_ATTR_CURSOR_SENSITIVITY;
    if (cursor && connection->getScrollOptions(&scrollBits) != 0)
        return 1;
    const SQLUINTEGER scroll = static_cast<SQLUINTEGER>(scrollBits);
    switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE:
        // A concurrency the new type does not offer goes down with it.
        return grantCursor(value, options.concurrency);
    case SQL_ATTR_CONCURRENCY:
        // The pair is asked for again with the present cursor type, since the connection grants a
        // type and a concurrency only together.
        return grantCursor(options.cursorType, value);
    case SQL_ATTR_USE_BOOKMARKS:
        // A value above 2 (SQL_UB_VARIABLE) leaves the present setting alone: the call succeeds
        // with 01S02 and nothing is stored.
        if (value > SQL_UB_VARIABLE) {
            optionChanged();
            return 0;
        }
        // The cursor type decides: bookmarks of its own or its row numbers.
        if (value != SQL_UB_OFF && (getCursorCapabilities(options.cursorType) &
                                    (CURSOR_CAP_BOOKMARK | CURSOR_CAP_ROW_NUMBER_BOOKMARK)) == 0) {
            optionChanged();
            value = SQL_UB_OFF;
        }
        options.useBookmarks = value;
        return 0;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: {
        const bool row = attribute == SQL_ATTR_APP_ROW_DESC;
        BaseAXD* implicit = row ? implicitArd : implicitApd;
        auto* handle = reinterpret_cast<BaseDescriptor*>(value);
        BaseAXD* chosen = implicit;
        // A null handle gives the statement its own descriptor back.
        if (handle != nullptr) {
            // The tag comes first because the handle is any value the application passed; the
            // descriptor's fields are read only once it matched. An implementation descriptor or
            // one of another connection gets HY024 as well.
            if (!koHandleHasTag(handle, KO_TAG_DESC) || handle->implementation ||
                handle->getConnection() != connection) {
                addOdbcError(ODBC_HY024);
                return 1;
            }
            // A descriptor allocated along with a statement stays with that statement. It may be
            // named again by its own statement, which is the same as passing null; another
            // statement's gives HY017.
            if (handle->autoAllocated && handle != implicit) {
                addOdbcError(ODBC_HY017);
                return 1;
            }
            // The downcast holds because implementation descriptors were turned away above.
            chosen = static_cast<BaseAXD*>(handle);
        }
        if (row) {
            // The old descriptor lets go of this statement before the pointer moves. Naming the
            // current descriptor again skips that, but still marks the row bindings as changed;
            // the parameter side has no such mark.
            if (ard != chosen)
                ard->dropStmtBound(this);
            ard = chosen;
            bindFlags |= KO_BIND_BINDINGS_CHANGED;
        } else {
            if (apd != chosen)
                apd->dropStmtBound(this);
            apd = chosen;
        }
        return 0;
    }
    // The implementation descriptors can be read through baseGetStmtOption but not replaced.
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
        addOdbcError(ODBC_HY017);
        return 1;
    case SQL_ATTR_CURSOR_SCROLLABLE:
        // Only a forward-only cursor has to change; a type that already scrolls is left alone. The
        // types are tried as dynamic, keyset-driven, then static, so a connection that offers only
        // forward-only and static gives SQL_CURSOR_STATIC. With none offered the cursor stays
        // forward-only and 01S02 is posted.
        if (value != SQL_NONSCROLLABLE && options.cursorType == SQL_CURSOR_FORWARD_ONLY) {
            if (scroll & (SQL_SO_DYNAMIC | SQL_SO_MIXED))
                return grantCursor(SQL_CURSOR_DYNAMIC, options.concurrency);
            if (scroll & SQL_SO_KEYSET_DRIVEN)
                return grantCursor(SQL_CURSOR_KEYSET_DRIVEN, options.concurrency);
            if (scroll & SQL_SO_STATIC)
                return grantCursor(SQL_CURSOR_STATIC, options.concurrency);
            optionChanged();
        } else if (value == SQL_NONSCROLLABLE) {
            return grantCursor(SQL_CURSOR_FORWARD_ONLY, options.concurrency);
        }
        return 0;
    case SQL_ATTR_CURSOR_SENSITIVITY:
        if (value == SQL_INSENSITIVE) {
            if (scroll & SQL_SO_STATIC) {
                // An insensitive cursor fixes both halves of the pair, so they are written
                // directly and grantCursor is not asked.
                options.cursorType = SQL_CURSOR_STATIC;
                options.concurrency = SQL_CONCUR_READ_ONLY;
            } else {
                optionChanged();
            }
        } else if ((value == SQL_SENSITIVE || value == SQL_UNSPECIFIED) &&
                   sensitiveCursor(value == SQL_SENSITIVE, scroll) != 0) {
            return 1;
        }
        // sensitiveCursor has run by now, so when it fails the stored sensitivity is still the old
        // one.
        options.cursorSensitivity = value;
        return 0;
    // An ignored time-out is still answered with success and without a warning; reading it back
    // gives the value kept before.
    case SQL_ATTR_QUERY_TIMEOUT:
        // QueryTimeout=-1 on the connection: the application's time-outs are ignored.
        if (connection->settings().queryTimeoutWasMinusOne == 0)
            options.queryTimeout = value;
        return 0;
    case SQL_ATTR_MAX_ROWS: options.maxRows = value; return 0;
    case SQL_ATTR_NOSCAN:
        // Any value other than SQL_NOSCAN_ON clears the bit, so no value is refused. The two other
        // flag attributes below work the same way.
        options.flags = value == SQL_NOSCAN_ON ? options.flags | KO_OPT_NOSCAN : options.flags & ~KO_OPT_NOSCAN;
        return 0;
    case SQL_ATTR_MAX_LENGTH: options.maxLength = value; return 0;
    // Fields set through ard or apd land in whichever descriptor is current. When that is one the
    // application allocated and gave to several statements, the change applies to all of them.
    case SQL_ATTR_ROW_BIND_TYPE: ard->bindType = value; ard->clearStmtBound(); return 0;
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
        // Kept only through SQLSetScrollOptions; other values change nothing.
        if (value != 0)
            optionChanged();
        return 0;
    // This size is the one of SQLExtendedFetch and is separate from SQL_ATTR_ROW_ARRAY_SIZE, which
    // lives in the row descriptor for SQLFetch and SQLFetchScroll. Setting one does not change the
    // other; baseSetScrollOptions sets both.
    case SQL_ROWSET_SIZE: options.rowsetSize = value; return 0;
    case SQL_ATTR_RETRIEVE_DATA:
        options.flags = value == SQL_RD_ON ? options.flags | KO_OPT_RETRIEVE_DATA
                                           : options.flags & ~KO_OPT_RETRIEVE_DATA;
        return 0;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: options.fetchBookmarkPtr = reinterpret_cast<SQLPOINTER>(value); return 0;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: apd->bindOffsetPtr = reinterpret_cast<SQLLEN*>(value); return 0;
    case SQL_ATTR_PARAM_BIND_TYPE: apd->bindType = value; return 0;
    // What the application tells the driver per row or set (the operation arrays) belongs to the
    // application descriptors, and what the driver reports back (statuses, counts) to the
    // implementation descriptors. The row attributes below are split the same way between ard and
    // ird.
    case SQL_ATTR_PARAM_OPERATION_PTR: apd->arrayStatusPtr = reinterpret_cast<SQLUSMALLINT*>(value); return 0;
    case SQL_ATTR_PARAM_STATUS_PTR: ipd->arrayStatusPtr = reinterpret_cast<SQLUSMALLINT*>(value); return 0;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: ipd->rowsProcessedPtr = reinterpret_cast<SQLULEN*>(value); return 0;
    case SQL_ATTR_PARAMSET_SIZE: apd->arraySize = value; return 0;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: ard->bindOffsetPtr = reinterpret_cast<SQLLEN*>(value); return 0;
    case SQL_ATTR_ROW_OPERATION_PTR: ard->arrayStatusPtr = reinterpret_cast<SQLUSMALLINT*>(value); return 0;
    case SQL_ATTR_ROW_STATUS_PTR: ird->arrayStatusPtr = reinterpret_cast<SQLUSMALLINT*>(value); return 0;
    case SQL_ATTR_ROWS_FETCHED_PTR: ird->rowsProcessedPtr = reinterpret_cast<SQLULEN*>(value); return 0;
    case SQL_ATTR_ROW_ARRAY_SIZE: ard->arraySize = value; return 0;
    case SQL_ATTR_METADATA_ID:
        options.flags = value == SQL_TRUE ? options.flags | KO_OPT_METADATA_ID : options.flags & ~KO_OPT_METADATA_ID;
        return 0;
    default:
        // Known to the connection but not kept here.
        return 0;
    }
}

int BaseStatement::sensitiveCursor(bool sensitive, SQLUINTEGER scroll)
{
    // The first cursor type offered, in the order that least needs the
    // server, with the concurrencies its attributes 2 offer.
    SQLULEN type = SQL_CURSOR_DYNAMIC;
    // Dynamic is the starting choice and is kept when none of the three bits below is set; its own
    // bit is not tested. With static and keyset-driven both offered, static wins, as it is tested
    // first. type and info must change together, because info selects the attributes asked for
    // next.
    SQLUSMALLINT info = SQL_DYNAMIC_CURSOR_ATTRIBUTES2;
    if (scroll & SQL_SO_FORWARD_ONLY) {
        type = SQL_CURSOR_FORWARD_ONLY;
        info = SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2;
    } else if (scroll & SQL_SO_STATIC) {
        type = SQL_CURSOR_STATIC;
        info = SQL_STATIC_CURSOR_ATTRIBUTES2;
    } else if (scroll & SQL_SO_KEYSET_DRIVEN) {
        type = SQL_CURSOR_KEYSET_DRIVEN;
        info = SQL_KEYSET_CURSOR_ATTRIBUTES2;
    }
    SQLULEN attributes = 0;
    // Asked before any option is written, so a failure leaves the cursor type as it was.
    if (hooks->getConnectionInfo(info, &attributes) != 0)
        return 1;
    options.cursorType = type;
    // A sensitive cursor sees changes only under a concurrency that locks or
    // compares; an unspecified one takes the cheapest offered.
    const SQLULEN ladder[] = {SQL_CA2_READ_ONLY_CONCURRENCY, SQL_CA2_LOCK_CONCURRENCY,
                              SQL_CA2_OPT_ROWVER_CONCURRENCY, SQL_CA2_OPT_VALUES_CONCURRENCY};
    const SQLULEN concurrency[] = {SQL_CONCUR_READ_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER, SQL_CONCUR_VALUES};
    // A sensitive request skips entry 0, the read-only one. If the type offers read-only and row
    // versions, a sensitive request takes SQL_CONCUR_ROWVER from entry 2 and an unspecified one
    // SQL_CONCUR_READ_ONLY from entry 0. ladder and concurrency are matched by index, so their
    // orders must agree.
    for (unsigned i = sensitive ? 1 : 0; i < 4; ++i)
        if ((attributes & ladder[i]) != 0) {
            options.concurrency = concurrency[i];
            return 0;
        }
    // Reached when no entry matched. Only a sensitive request is warned, since an unspecified one
    // demanded nothing that was not given.
    if (sensitive)
        optionChanged();
    // The concurrency kept must be one the new type offers.
    std::uint64_t kept = type;
    std::uint64_t granted = options.concurrency;
    bool changed = false;
    if (connection->grantCursor(&kept, &granted, &changed) != 0)
        return 1;
    options.concurrency = static_cast<SQLULEN>(granted);
    return 0;
}

// The one place where a requested pair is checked, reported and stored. The connection may change
// either half, so changing the type can also change the concurrency, and the other way round.
int BaseStatement::grantCursor(SQLULEN cursorType, SQLULEN concurrency)
{
    std::uint64_t type = cursorType;
    std::uint64_t granted = concurrency;
    bool changed = false;
    // The connection answers into local copies and the options are written only after success, so
    // a refusal leaves the old pair whole. If a keyset-driven request comes back as static,
    // changed is set, 01S02 is posted and static is stored.
    if (connection->grantCursor(&type, &granted, &changed) != 0)
        return 1;
    if (changed)
        optionChanged();
    options.cursorType = static_cast<SQLULEN>(type);
    options.concurrency = static_cast<SQLULEN>(granted);
    return 0;
}

SQLRETURN BaseStatement::odbcGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                          SQLINTEGER* stringLength)
{
    // Unlike the set call, no checkAttributeState is made: reading an attribute is not held back
    // by the cursor attributes' state rules.
    if (standardEntrance(SQL_API_SQLGETSTMTATTR) != 0 || checkStateFor(SQL_API_SQLGETSTMTATTR) != 0)
        return standardExit(SQL_ERROR);
    switch (attribute) {
    case SQL_ATTR_ROW_NUMBER:
    case 13: {  // SQL_GET_BOOKMARK
        // Both name the current row: there must be one, and one that exists.
        if (state != KO_STMT_CURSOR_OPEN || cursor_.rowsetStart() == 0 || cursor_.rowsetStart() == -1) {
            addOdbcError(ODBC_24000);
            return standardExit(SQL_ERROR);
        }
        // A missing status array, or a row outside it, counts as SQL_ROW_SUCCESS, so the row is
        // refused only when a status says so.
        const SQLUSMALLINT status = ird->rowStatusArray != nullptr && cursor_.rowInRowset() >= 0 &&
                                            static_cast<SQLULEN>(cursor_.rowInRowset()) < ird->rowStatusCount
                                        ? ird->rowStatusArray[cursor_.rowInRowset()]
                                        : static_cast<SQLUSMALLINT>(SQL_ROW_SUCCESS);
        // Updated and added rows pass, as they still exist; only deleted, absent and failed rows
        // have no number or bookmark.
        if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW || status == SQL_ROW_ERROR) {
            addOdbcError(ODBC_HY109);
            return standardExit(SQL_ERROR);
        }
        // The rowset start counts from 1 and the row within it from 0, so the third row of a
        // rowset that starts at 11 is 11 + 2 = 13.
        const std::int64_t row = cursor_.rowsetStart() + cursor_.rowInRowset();
        if (attribute == SQL_ATTR_ROW_NUMBER) {
            // 0 is ODBC's answer for a row number that is not known, given when the statement does
            // not count its rows.
            const SQLULEN number = (describeFlags & KO_DESCR_COUNT_ROWS) ? static_cast<SQLULEN>(row) : 0;
            if (value != nullptr)
                std::memcpy(value, &number, sizeof number);
            return standardExit(SQL_SUCCESS);
        }
        // Tested only after the row number was answered, so that one works with bookmarks off too.
        if (options.useBookmarks == SQL_UB_OFF) {
            addOdbcError(ODBC_HY011);
            return standardExit(SQL_ERROR);
        }
        // A cursor type with bookmarks of its own answers through the standard path.
        if ((getCursorCapabilities(options.cursorType) & CURSOR_CAP_ROW_NUMBER_BOOKMARK) == 0)
            break;
        // An ODBC 2 bookmark is 32 bits wide.
        const SQLUINTEGER bookmark = static_cast<SQLUINTEGER>(row);
        if (value != nullptr)
            std::memcpy(value, &bookmark, sizeof bookmark);
        return standardExit(SQL_SUCCESS);
    }
    case KO_STMT_ATTR_APP_WCHAR_TYPE:
    case KO_STMT_ATTR_BULK_LOAD:
    case KO_STMT_ATTR_KEPT_WORD:
    case KO_STMT_ATTR_CHAR_CODE_PAGE: {
        // These are read back as 64-bit numbers whatever bufferLength says, so the buffer must
        // have room for 8 bytes. The length is reported even when value is null.
        const std::int64_t v = attribute == KO_STMT_ATTR_APP_WCHAR_TYPE ? names_.attr1061
                               : attribute == KO_STMT_ATTR_BULK_LOAD   ? names_.attr1062
                               : attribute == KO_STMT_ATTR_KEPT_WORD   ? names_.attr1063
                                                                       : names_.attr1064;
        if (value != nullptr)
            std::memcpy(value, &v, sizeof v);
        if (stringLength != nullptr)
            *stringLength = 8;
        return standardExit(SQL_SUCCESS);
    }
    default:
        break;
    }
    return standardExit(hooks->getStmtOption(attribute, value, bufferLength, stringLength) == 0 ? SQL_SUCCESS : SQL_ERROR);
}

int BaseStatement::baseGetStmtOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*)
{
    SQLULEN maximum = 0;
    // Checked before the null test, so an attribute that is not offered is an error even without a
    // buffer. An offered one with a null buffer succeeds and writes nothing.
    if (!statementCanDo(connection, attribute, &maximum)) {
        addOdbcError(unofferedAttributeState(attribute, true));
        return 1;
    }
    if (value == nullptr)
        return 0;
    SQLPOINTER pointer = nullptr;
    bool isPointer = true;
    SQLULEN number = 0;
    switch (attribute) {
    case SQL_ATTR_APP_ROW_DESC: pointer = ard; break;
    case SQL_ATTR_APP_PARAM_DESC: pointer = apd; break;
    case SQL_ATTR_IMP_ROW_DESC: pointer = ird; break;
    case SQL_ATTR_IMP_PARAM_DESC: pointer = ipd; break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: pointer = options.fetchBookmarkPtr; break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: pointer = apd->bindOffsetPtr; break;
    case SQL_ATTR_PARAM_OPERATION_PTR: pointer = apd->arrayStatusPtr; break;
    case SQL_ATTR_PARAM_STATUS_PTR: pointer = ipd->arrayStatusPtr; break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: pointer = ipd->rowsProcessedPtr; break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: pointer = ard->bindOffsetPtr; break;
    // While SQLExtendedFetch's array stands in for the rowset's statuses,
    // both row arrays answer it.
    case SQL_ATTR_ROW_OPERATION_PTR:
        pointer = (stmtFlags & KO_STMT_EXTENDED_FETCH_MODE) != 0 ? cursor_.internalRowStatus() : ard->arrayStatusPtr;
        break;
    case SQL_ATTR_ROW_STATUS_PTR:
        pointer = (stmtFlags & KO_STMT_EXTENDED_FETCH_MODE) != 0 ? cursor_.internalRowStatus() : ird->arrayStatusPtr;
        break;
    case SQL_ATTR_ROWS_FETCHED_PTR: pointer = ird->rowsProcessedPtr; break;
    default:
        // The pointer cases above leave isPointer true; the numeric ones are picked by a second
        // switch, so the copy at the end knows which of the two locals holds the answer.
        isPointer = false;
        switch (attribute) {
        case SQL_ATTR_QUERY_TIMEOUT: number = options.queryTimeout; break;
        case SQL_ATTR_MAX_ROWS: number = options.maxRows; break;
        case SQL_ATTR_NOSCAN: number = (options.flags & KO_OPT_NOSCAN) ? SQL_NOSCAN_ON : SQL_NOSCAN_OFF; break;
        case SQL_ATTR_MAX_LENGTH: number = options.maxLength; break;
        case SQL_ATTR_ROW_BIND_TYPE: number = ard->bindType; break;
        case SQL_ATTR_CURSOR_TYPE: number = options.cursorType; break;
        case SQL_ATTR_CONCURRENCY: number = options.concurrency; break;
        // Only baseSetScrollOptions stores a size here, and it is 0 unless that call gave a mixed
        // cursor's keyset.
        case SQL_ATTR_KEYSET_SIZE: number = options.keysetSize; break;
        case SQL_ROWSET_SIZE: number = options.rowsetSize; break;
        case SQL_ATTR_RETRIEVE_DATA:
            number = (options.flags & KO_OPT_RETRIEVE_DATA) ? SQL_RD_ON : SQL_RD_OFF;
            break;
        case SQL_ATTR_USE_BOOKMARKS: number = options.useBookmarks; break;
        case SQL_ATTR_PARAM_BIND_TYPE: number = apd->bindType; break;
        case SQL_ATTR_PARAMSET_SIZE: number = apd->arraySize; break;
        case SQL_ATTR_ROW_ARRAY_SIZE: number = ard->arraySize; break;
        case SQL_ATTR_CURSOR_SENSITIVITY: number = options.cursorSensitivity; break;
        case SQL_ATTR_CURSOR_SCROLLABLE:
            // Scrollability is not stored but worked out from the cursor type, so it follows each
            // change of the type.
            number = options.cursorType != SQL_CURSOR_FORWARD_ONLY ? SQL_SCROLLABLE : SQL_NONSCROLLABLE;
            break;
        case SQL_ATTR_METADATA_ID: number = (options.flags & KO_OPT_METADATA_ID) ? SQL_TRUE : SQL_FALSE; break;
        // An attribute the connection offers but the statement does not keep, such as
        // SQL_ATTR_SIMULATE_CURSOR, reads as 0.
        default: number = 0; break;
        }
    }
    // Every attribute is read back in its ODBC width: SQLULEN or a pointer.
    if (isPointer)
        std::memcpy(value, &pointer, sizeof pointer);
    else
        std::memcpy(value, &number, sizeof number);
    return 0;
}

// Checks the concurrency, then the scroll type, then the two together, and only then writes the
// options. A refusal at any of the steps leaves the previous cursor and rowset sizes in force.
int BaseStatement::baseSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize)
{
    std::uint64_t concurrencyBits = 0;
    std::uint64_t scroll = 0;
    if (connection->getScrollConcurrency(&concurrencyBits) != 0 || connection->getScrollOptions(&scroll) != 0)
        return 1;
    std::uint64_t needed = 0;
    switch (concurrency) {
    case SQL_CONCUR_READ_ONLY: needed = SQL_SCCO_READ_ONLY; break;
    case SQL_CONCUR_LOCK: needed = SQL_SCCO_LOCK; break;
    case SQL_CONCUR_ROWVER: needed = SQL_SCCO_OPT_ROWVER; break;
    case SQL_CONCUR_VALUES: needed = SQL_SCCO_OPT_VALUES; break;
    default: break;
    }
    // An unknown concurrency left needed at 0 and is refused just like one the connection does not
    // offer.
    if (needed == 0 || (concurrencyBits & needed) == 0) {
        addOdbcError(ODBC_HYC00);
        return 1;
    }
    // Saved because needed is used again for the scroll type, while the last check still has to
    // compare this bit.
    const std::uint64_t concurrencyBit = needed;
    SQLULEN cursorType = 0;
    SQLULEN keyset = 0;
    switch (keysetSize) {
    case SQL_SCROLL_FORWARD_ONLY: needed = SQL_SO_FORWARD_ONLY; cursorType = SQL_CURSOR_FORWARD_ONLY; break;
    case SQL_SCROLL_KEYSET_DRIVEN: needed = SQL_SO_KEYSET_DRIVEN; cursorType = SQL_CURSOR_KEYSET_DRIVEN; break;
    case SQL_SCROLL_DYNAMIC: needed = SQL_SO_DYNAMIC; cursorType = SQL_CURSOR_DYNAMIC; break;
    case SQL_SCROLL_STATIC: needed = SQL_SO_STATIC; cursorType = SQL_CURSOR_STATIC; break;
    default:
        // A keyset of its own size: a mixed cursor.
        needed = keysetSize >= 2 ? SQL_SO_MIXED : 0;
        // keysetSize is either one of the constants, which are 0 or negative, or a row count. A
        // size of 100 needs mixed cursors and becomes a keyset-driven cursor with a keyset of 100;
        // 1, or a negative number that is no constant, leaves needed at 0 and is refused below.
        cursorType = SQL_CURSOR_KEYSET_DRIVEN;
        keyset = static_cast<SQLULEN>(keysetSize);
        break;
    }
    if (needed == 0 || (scroll & needed) == 0) {
        addOdbcError(ODBC_HYC00);
        return 1;
    }
    // The concurrency must be one that this cursor type offers.
    std::uint64_t typeBits = 0;
    // The first check covered the connection as a whole. Row versions may be offered in general
    // and yet not for a static cursor, and that pair is refused here.
    if (connection->getTypeConcurrency(cursorType, &typeBits) != 0)
        return 1;
    if ((typeBits & concurrencyBit) == 0) {
        addOdbcError(ODBC_HYC00);
        return 1;
    }
    options.cursorType = cursorType;
    options.concurrency = concurrency;
    options.keysetSize = keyset;
    // The rowset size goes to both places, so SQLExtendedFetch and SQLFetchScroll use the same one
    // afterwards.
    options.rowsetSize = rowsetSize;
    ard->arraySize = rowsetSize;
    return 0;
}

SQLRETURN BaseStatement::odbcSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize)
{
    if (standardEntrance(SQL_API_SQLSETSCROLLOPTIONS) != 0 || checkStateFor(SQL_API_SQLSETSCROLLOPTIONS) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(hooks->setScrollOptions(concurrency, keysetSize, rowsetSize) == 0 ? SQL_SUCCESS : SQL_ERROR);
}

// The XML persistence and export attributes: checked here, the work done by
// the bulk operations.
int BaseStatement::setPersistAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    // Prepared is not enough: the statement must have been executed, with its cursor open or not.
    const bool haveResult = state == KO_STMT_EXECUTED || state == KO_STMT_CURSOR_OPEN;
    switch (attribute) {
    case KO_STMT_ATTR_PERSIST_XML:
    case KO_STMT_ATTR_XML_SCHEMA_MODE:
        // The cursor type is tested before the result, so a non-static statement that was never
        // executed gets HY000 and not 24000.
        if (options.cursorType != SQL_CURSOR_STATIC) {
            addOdbcError(ODBC_HY000, KO_MSG_XML_NEEDS_STATIC);
            return 1;
        }
        if (!haveResult) {
            addOdbcError(ODBC_24000);
            return 1;
        }
        if (attribute == KO_STMT_ATTR_XML_SCHEMA_MODE) {
            names_.xmlSchemaMode = static_cast<std::int64_t>(reinterpret_cast<SQLLEN>(value));
            return 0;
        }
        return persistAsXML(value, length);
    case KO_STMT_ATTR_EXPORT: {
        // The export options must have been set first through KO_STMT_ATTR_EXPORT_OPTIONS; without
        // them, or without a file name in value, the answer is HY009.
        if (value == nullptr || names_.exportOptions == nullptr) {
            addOdbcError(ODBC_HY009);
            return 1;
        }
        // A positive length is accepted but does not bound the name: the name is read up to its
        // zero character, so it must have one.
        if (length == 0 || (length < 0 && length != SQL_NTS)) {
            addOdbcError(ODBC_HY090);
            return 1;
        }
        // The options are the application's own memory and not a copy, so they must still be valid
        // now, and the version in word 0 is tested again. Word 1 is the file's code page, word 2
        // asks for the log, and words 3 and 4 go to exportToFile unchanged.
        const auto* words = static_cast<const std::int64_t*>(names_.exportOptions);
        if (words[0] != 1) {
            addOdbcError(ODBC_HY092);
            return 1;
        }
        SQLSMALLINT columns = 0;
        if (!haveResult || getNumResultCols(&columns) != 0 || columns == 0) {
            // getNumResultCols may have posted an error of its own, and then 24000 is not added to
            // it. A statement without a result, or with one of no columns, gets 24000.
            if (!errorList->isExistingError())
                addOdbcError(ODBC_24000);
            return 1;
        }
        const auto* file = static_cast<const KoWChar*>(value);
        // Word 2 asks for a log beside the file: its name without a final
        // ".csv" (any case), then ".log".
        KoWChar* log = nullptr;
        // "out.CSV" has 7 characters and a '.' at index 3, so the stem is 3 and the log is
        // "out.log". "data.txt" keeps its whole name and gives "data.txt.log". A name that is only
        // ".csv" fails n > 4 and gives ".csv.log", so the stem is not empty for it. OR-ing 0x20
        // turns an ASCII capital into its small letter.
        if (words[2] != 0) {
            KoSize n = 0;
            while (file[n] != 0)
                ++n;
            KoSize stem = n;
            if (n > 4 && file[n - 4] == '.' && (file[n - 3] | 0x20) == 'c' && (file[n - 2] | 0x20) == 's' &&
                (file[n - 1] | 0x20) == 'v')
                stem = n - 4;
            // Room for the stem, the four characters of ".log" and the closing zero.
            log = static_cast<KoWChar*>(ramAlloc((stem + 5) * sizeof(KoWChar)));
            if (log == nullptr)
                return 1;
            std::memcpy(log, file, stem * sizeof(KoWChar));
            const KoWChar suffix[] = {'.', 'l', 'o', 'g', 0};
            std::memcpy(log + stem, suffix, sizeof suffix);
        }
        // The export's wide text is in the file's code page while it runs:
        // the statement's own page, the connection's other statements keep theirs.
        const bool switchWide =
            (connection->env == nullptr || connection->env->_OdbcDriverNumber != 16) &&
            (words[1] == KO_PAGE_UTF8 || words[1] == KO_PAGE_UTF16BE || words[1] == KO_PAGE_UTF16LE);
        int rc;
        {
            // The inner block limits the page object's life to the export. Both UTF-16 orders use
            // the little-endian page for the text in memory, while exportToFile still gets the
            // order asked for in words[1]; without a switch the statement's own page is set again.
            const StatementWidePage page(this, !switchWide ? ownWidePage()
                                                           : (words[1] == KO_PAGE_UTF8 ? KO_PAGE_UTF8 : KO_PAGE_UTF16LE));
            rc = hooks->exportToFile(nullptr, file, static_cast<long>(words[1]), static_cast<long>(words[3]),
                                     static_cast<long>(words[4]), nullptr, log);
        }
        // Success and failure both pass here, and only after exportToFile is done with the name.
        ramFreeC(log);
        return rc;
    }
    default:  // KO_STMT_ATTR_EXPORT_OPTIONS: the application's export options, five 64-bit words
        if (value == nullptr) {
            addOdbcError(ODBC_HY009);
            return 1;
        }
        // ODBC gives the length of a binary attribute as a negative number: for 40 bytes, five
        // words of 8, the macro yields -140. A plain 40 is refused.
        if (length != SQL_LEN_BINARY_ATTR(40)) {
            addOdbcError(ODBC_HY090);
            return 1;
        }
        // Kept even when the version is refused, as the export reads it.
        names_.exportOptions = value;
        // The pointer was stored just before, so after this refusal an export meets the same
        // version test and answers HY092, not the HY009 for missing options.
        if (static_cast<const std::int64_t*>(value)[0] != 1) {
            addOdbcError(ODBC_HY092);
            return 1;
        }
        return 0;
    }
}
