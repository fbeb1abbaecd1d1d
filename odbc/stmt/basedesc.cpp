/*
 * Implements ODBC descriptor handles: a growable array of column or parameter records, record 0 in
 * front, with the calls that read, write, copy and free them. Each SQL entry point takes the call
 * lock and directs error posting to this descriptor in standardEntrance, then leaves through
 * standardExit on every path, which settles the return code and lets the lock go. One class serves
 * application descriptors, the IRD and the other implementation descriptors, so the kind decides
 * both which fields are allowed and which downcasts are valid. An IRD is filled from its
 * statement's result before it is read, and changed application bindings clear the bound state.
 */
#include "odbc/stmt/basedesc.h"

#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/conn/workarounds.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// Kinds a field is allowed on.
enum : unsigned {
    KIND_A = 0x1,  // application descriptors
    KIND_R = 0x2,  // the IRD
    KIND_P = 0x4,  // other implementation descriptors
    KIND_I = KIND_R | KIND_P,
    KIND_ALL = KIND_A | KIND_I
};

// Yields exactly one kind bit, so callers can test it against a mask of allowed kinds with a
// single AND. The flag rowDescriptor counts only once implementation is set.
unsigned kindOf(const BaseDescriptor* d)
{
    if (!d->implementation)
        return KIND_A;
    return d->rowDescriptor ? KIND_R : KIND_P;
}

bool isCharacterOrBinaryForLength(SQLSMALLINT t)
{
    switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY:
    case SQL_LONGVARBINARY: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: case -150:
        return true;
    default:
        return false;
    }
}

// Folds a concise type into its verbose family: 91 to 93 become SQL_DATETIME and 101 to 113 become
// SQL_INTERVAL. Other types are their own verbose form and pass through, so a type that is already
// verbose stays as it is.
SQLSMALLINT verboseType(SQLSMALLINT t)
{
    if (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
        return SQL_DATETIME;
    if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return SQL_INTERVAL;
    return t;
}

// The concise type from a verbose type and the interval code.
SQLSMALLINT conciseFromCode(SQLSMALLINT verbose, SQLSMALLINT code)
{
    // A datetime code other than date or time, 0 included, falls to timestamp.
    if (verbose == SQL_DATETIME)
        return code == SQL_CODE_DATE ? SQL_TYPE_DATE : code == SQL_CODE_TIME ? SQL_TYPE_TIME : SQL_TYPE_TIMESTAMP;
    // Interval codes 1 to 13 map onto the concise types 101 to 113, so code 3 gives 103. A code
    // outside that range falls back to 101, which keeps the result a valid interval type.
    return static_cast<SQLSMALLINT>(code >= 1 && code <= 13 ? 100 + code : 101);
}

// Type setting shared by SQLSetDescField (type fields) and SQLSetDescRec.
void applyType(BaseRecord* rec, SQLSMALLINT value)
{
    // The raw value goes in first. A verbose value is then replaced by the concise type worked out
    // from the interval code already in the record, so a caller that has a new code must store it
    // before calling. A concise value works the other way and sets the code: 91 gives 1, and 103
    // gives 3.
    rec->setType(value);
    if (value == SQL_DATETIME || value == SQL_INTERVAL)
        rec->setType(conciseFromCode(value, rec->intervalCode));
    else if (value >= SQL_TYPE_DATE && value <= SQL_TYPE_TIMESTAMP)
        rec->intervalCode = static_cast<SQLSMALLINT>(value - 90);
    else if (value >= SQL_INTERVAL_YEAR && value <= SQL_INTERVAL_MINUTE_TO_SECOND)
        rec->intervalCode = static_cast<SQLSMALLINT>(value - 100);
}

// UTF-16 text into a byte-counted buffer; truncation posts 01004.
SQLRETURN putTextBytes(const KoWChar* text, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength)
{
    const long units = koTextLengthW(text);
    // Reports the whole text's size in bytes without the terminator, even when the copy below is
    // cut short or there is no buffer, so the caller can size a second call from it.
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLINTEGER>(units * 2);
    // Without a usable buffer only the length is answered. A non-null buffer of size 0 still warns
    // when there is text to lose. The results 0 and 1 used here are SQL_SUCCESS and
    // SQL_SUCCESS_WITH_INFO.
    if (value == nullptr || bufferLength <= 0)
        return value != nullptr && bufferLength == 0 && units > 0 ? (addOdbcWarning(ODBC_01004), 1) : 0;
    // Whole units that fit beside the terminator: 10 bytes leave room for 4, and an odd byte at
    // the end goes unused. A 1-byte buffer gives -1, as not even the terminator fits, so nothing
    // is written.
    long room = bufferLength / 2 - 1;
    if (room < 0) {
        addOdbcWarning(ODBC_01004);
        return 1;
    }
    long n = units <= room ? units : room;
    // Never end in half a surrogate pair.
    if (n < units && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    auto* out = static_cast<KoWChar*>(value);
    if (n > 0)
        std::memcpy(out, text, static_cast<size_t>(n) * sizeof(KoWChar));
    out[n] = 0;
    if (n < units) {
        addOdbcWarning(ODBC_01004);
        return 1;
    }
    return 0;
}

// The explicit template argument at each call fixes how many bytes are written, so it has to match
// the type the application expects for that field. Copying bytes puts no alignment demand on the
// pointer, and a null pointer skips the write.
template <typename T> void put(SQLPOINTER value, T v)
{
    if (value != nullptr)
        std::memcpy(value, &v, sizeof v);
}

} // namespace

// ---- construction ----

BaseDescriptor::BaseDescriptor(BaseConnection* owner, BaseDescriptorKind kind)
    : connection(owner), diagnostics(owner), allocationKind(kind),
      autoAllocated(kind == KO_DESC_IMPLICIT ? 1 : 0)
{
    // Small descriptors live in the inline slots. Code that frees or replaces the array must
    // compare against inlineSlots_ first, because that storage is part of the object.
    records = inlineSlots_;
    // Only explicit descriptors are listed on the connection, and the destructor undoes this under
    // the same condition.
    if (kind == KO_DESC_EXPLICIT)
        connection->joinDescriptor(this);
}

BaseDescriptor::~BaseDescriptor()
{
    koClearHandleTag(&handleTag);
    // Spares are found through records and recordCount, so they have to go before the array is
    // released.
    dropSpares();
    for (std::uint32_t i = 0; i < recordCount; ++i)
        delete records[i];
    if (records != inlineSlots_)
        ramFreeC(records);
    // Statements may still use an explicit descriptor, so each one on the connection is told
    // before this object leaves the connection's list and disappears.
    if (allocationKind == KO_DESC_EXPLICIT) {
        // The list is a ring: walk it by count.
        KoNode* n = connection->statementList().first();
        for (KoSize i = 0; i < connection->statementList().count(); ++i, n = n->next)
            static_cast<BaseStatement*>(n)->descriptorFreed(this);
        connection->leaveDescriptor(this);
    }
}

// The new record belongs to the caller, which stores it in the array. A nonzero result means no
// record was made and *out was left alone.
int BaseDescriptor::allocRecord(std::uint16_t, BaseRecord** out)
{
    auto* rec = new BaseRecord(this);
    if (rec == nullptr)
        return 1;
    *out = rec;
    return 0;
}

// Sets the number of records after record 0, so setCount(3) leaves four slots in use. Returns 0 on
// success. If an allocation fails on the way up it returns 1 and keeps the records made so far,
// with recordCount matching them.
int BaseDescriptor::setCount(std::uint16_t n)
{
    const std::uint32_t want = static_cast<std::uint32_t>(n) + 1;
    if (recordCount == want)
        return 0;
    if (recordCount > want) {
        // Spares are live records parked directly behind the used ones, in slots recordCount to
        // recordCount + spareCount_ - 1. Shrinking from 6 slots to 4 adds 2 spares in slots 4 and
        // 5. They still belong to this object and must be deleted exactly once.
        if (keepsSpares_ != 0) {
            spareCount_ += recordCount - want;
            recordCount = want;
            return 0;
        }
        for (std::uint32_t i = want; i < recordCount; ++i)
            delete records[i];
        recordCount = want;
        return 0;
    }
    if (want > recordCapacity) {
        // Leaves headroom so that adding records one at a time seldom reallocates: n = 100 needs
        // 101 slots and gets 164.
        const std::uint32_t capacity = static_cast<std::uint32_t>(n) + 64;
        auto* grown = static_cast<BaseRecord**>(ramAlloc(capacity * sizeof(BaseRecord*)));
        if (grown == nullptr)
            return 1;
        // Spares sit below the old capacity, which the new one passes.
        std::memcpy(grown, records, (recordCount + spareCount_) * sizeof(BaseRecord*));
        // The old array is released only after its pointers are copied, and a failed allocation
        // above leaves it in place and valid.
        if (records != inlineSlots_)
            ramFreeC(records);
        records = grown;
        recordCapacity = capacity;
    }
    while (recordCount < want) {
        // The new record is made before the spare is deleted, so a failure here leaves the slot
        // and both counters consistent.
        BaseRecord* rec = nullptr;
        if (allocRecord(static_cast<std::uint16_t>(recordCount), &rec) != 0)
            return 1;
        if (spareCount_ != 0) {
            // A fresh record replaces the spare in its slot.
            delete records[recordCount];
            // Lowering the spare count while recordCount rises keeps the end of the spare range
            // fixed: with 2 used and 3 spare, slots 2 to 4, one step gives 3 used and 2 spare,
            // slots 3 and 4.
            --spareCount_;
        }
        records[recordCount++] = rec;
    }
    return 0;
}

void BaseDescriptor::dropSpares()
{
    for (std::uint32_t i = recordCount; i < recordCount + spareCount_; ++i)
        delete records[i];
    spareCount_ = 0;
}

int BaseDescriptor::setTrueCount(std::uint16_t n)
{
    // A true count keeps no spares behind it.
    if (n > 0) {
        // Here n counts record 0 as well, unlike in setCount, so 4 becomes setCount(3). Spares are
        // dropped afterwards because the shrink itself may have just created some.
        const int rc = setCount(static_cast<std::uint16_t>(n - 1));
        dropSpares();
        return rc;
    }
    // A count of 0 removes even record 0, after which no slot may be indexed until the count is
    // raised again. Spares go first, since their position is measured from recordCount, which is
    // about to become 0.
    dropSpares();
    for (std::uint32_t i = 0; i < recordCount; ++i)
        delete records[i];
    recordCount = 0;
    return 0;
}

// ---- entrance and exit ----

int BaseDescriptor::standardEntrance(unsigned short function)
{
    // The lock comes first because the diagnostics and functionId below belong to the descriptor
    // as a whole. Moving it into entranceHold_ keeps it held after this function returns, so each
    // entrance needs a matching standardExit.
    KoHandleHold lock(koCallLock(connection, KoCallOf::Descriptor, &descriptorLock));
    entranceHold_ = std::move(lock);
    diagnostics.clearForCall(function);
    // Posting functions such as addOdbcError take no descriptor argument; from here until
    // standardExit they write to this one's diagnostics.
    KoErrorKeeper::setErrorList(&diagnostics);
    functionId = function;
    return 0;
}

// Must be the last step of an entry point. The diagnostics may change the return code, and they
// are sorted while the lock is still held; the lock is released last, so nothing of the descriptor
// may be touched afterwards.
SQLRETURN BaseDescriptor::standardExit(SQLRETURN rc)
{
    rc = diagnostics.exitResult(rc);
    KoErrorKeeper::giveUpErrorList();
    diagnostics.sortForReading();
    entranceHold_.release();
    return rc;
}

// Does nothing on implementation descriptors, where the downcast to BaseAXD would be wrong, so
// callers need not check the kind.
void BaseDescriptor::forgetBindings()
{
    if (!implementation)
        static_cast<BaseAXD*>(this)->clearStmtBound();
}

// The IRD describes its statement's result first.
int BaseDescriptor::prepareRead()
{
    // Other kinds hold what the application set and need no preparation. The same goes for an IRD
    // that has no statement.
    if (!rowDescriptor)
        return 0;
    BaseStatement* statement = static_cast<BaseIXD*>(this)->statement;
    if (statement == nullptr)
        return 0;
    if (statement->state == KO_STMT_ALLOCATED) {
        addOdbcError(ODBC_HY007);
        return 1;
    }
    SQLSMALLINT columns = 0;
    // The column count itself is discarded. The call is made so that the result is described, and
    // its nonzero return on failure is passed on.
    return statement->getNumResultCols(&columns);
}

// ---- SQLFreeDesc, SQLCopyDesc ----

SQLRETURN BaseDescriptor::SQLFreeDesc()
{
    // Only decides whether the handle may be freed; the object is not destroyed here, and on
    // success that is left to the caller.
    standardEntrance(SQL_API_SQLFREEHANDLE);
    // A failure always carries a record: an implicit descriptor gets HY017.
    if (autoAllocated) {
        addOdbcError(ODBC_HY017);
        return standardExit(SQL_ERROR);
    }
    return standardExit(SQL_SUCCESS);
}

// Errors are posted on this descriptor, the target, even when the source is what fails. An IRD can
// be a source but not a target, and as a source it must first have its result described, so that
// there are records to copy.
SQLRETURN BaseDescriptor::SQLCopyDesc(BaseDescriptor* source)
{
    standardEntrance(SQL_API_SQLCOPYDESC);
    if (rowDescriptor) {
        addOdbcError(ODBC_HY016);
        return standardExit(SQL_ERROR);
    }
    if (source->rowDescriptor) {
        BaseStatement* statement = static_cast<BaseIXD*>(source)->statement;
        if (statement != nullptr && statement->state == KO_STMT_ALLOCATED) {
            addOdbcError(ODBC_HY007);
            return standardExit(SQL_ERROR);
        }
        SQLSMALLINT columns = 0;
        if (statement != nullptr && statement->getNumResultCols(&columns) != 0)
            return standardExit(SQL_ERROR);
    }
    // Copying onto itself succeeds without work, but only after the checks above.
    if (source == this)
        return standardExit(SQL_SUCCESS);
    return standardExit(copy(source) == 0 ? SQL_SUCCESS : SQL_ERROR);
}

// Of the header only the status array pointer and the count are copied here. Records are then
// copied one by one from record 0. The first failure stops the copy, leaving the earlier records
// already changed.
int BaseDescriptor::copy(const BaseDescriptor* source)
{
    arrayStatusPtr = source->arrayStatusPtr;
    if (setCount(static_cast<std::uint16_t>(source->getCount())) != 0)
        return 1;
    for (std::uint32_t i = 0; i < recordCount && i < source->recordCount; ++i)
        if (records[i]->copy(source->records[i]) != 0)
            return 1;
    return 0;
}

// ---- SQLGetDescFieldW ----

SQLRETURN BaseDescriptor::SQLGetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                           SQLINTEGER bufferLength, SQLINTEGER* stringLength)
{
    standardEntrance(SQL_API_SQLGETDESCFIELD);
    // This has to come before the range checks, because the count of an IRD is known only once the
    // result has been described.
    if (prepareRead() != 0)
        return standardExit(SQL_ERROR);
    if (recNumber < 0) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    // Past the end is not an error but SQL_NO_DATA, and this comes before the field is looked at.
    // With 3 records, asking for any field of record 5 ends here.
    if (recNumber > getCount())
        return standardExit(SQL_NO_DATA);
    return standardExit(getField(recNumber, field, value, bufferLength, stringLength));
}

// Header fields, record 0 only: true with the call's result in *rc when
// field is one of them.
bool BaseDescriptor::getHeaderField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value, SQLRETURN* rc)
{
    switch (field) {
    case SQL_DESC_COUNT:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR: {
        const unsigned kinds = field == SQL_DESC_COUNT || field == SQL_DESC_ARRAY_STATUS_PTR ? KIND_ALL
                               : field == SQL_DESC_ROWS_PROCESSED_PTR                       ? KIND_I
                                                                                            : KIND_A;
        // The kind is checked before the record number, so a field the descriptor does not have
        // gives HY091 whatever the record. A field it does have gives 07009 on a record other than
        // 0.
        const unsigned short refused = (kinds & kindOf(this)) == 0 ? ODBC_HY091 : recNumber != 0 ? ODBC_07009 : 0;
        if (refused != 0) {
            addOdbcError(refused);
            *rc = SQL_ERROR;
            return true;
        }
        // The downcasts below rely on the check above: the fields read through axd passed only for
        // application descriptors, and the rows-processed pointer passed only for implementation
        // ones.
        auto axd = [this] { return static_cast<const BaseAXD*>(this); };
        switch (field) {
        case SQL_DESC_COUNT:
            // A result wider than the field reads as its largest value, as SQLNumResultCols answers.
            put<SQLSMALLINT>(value, static_cast<SQLSMALLINT>(getCount() > 32767 ? 32767 : getCount()));
            break;
        case SQL_DESC_ARRAY_SIZE: put<SQLULEN>(value, axd()->arraySize); break;
        case SQL_DESC_ARRAY_STATUS_PTR: put<SQLPOINTER>(value, arrayStatusPtr); break;
        case SQL_DESC_BIND_OFFSET_PTR: put<SQLPOINTER>(value, axd()->bindOffsetPtr); break;
        case SQL_DESC_BIND_TYPE: put<SQLINTEGER>(value, static_cast<SQLINTEGER>(axd()->bindType)); break;
        default: put<SQLPOINTER>(value, static_cast<const BaseIXD*>(this)->rowsProcessedPtr); break;
        }
        return true;
    }
    // Needs no kind check, since every descriptor was allocated one way or the other.
    case SQL_DESC_ALLOC_TYPE:
        put<SQLSMALLINT>(value, autoAllocated ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
        return true;
    default:
        return false;
    }
}

// The fields only an IRD has (and the statement's driver-defined ones).
SQLRETURN BaseDescriptor::getIrdField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                      SQLINTEGER bufferLength, SQLINTEGER* stringLength)
{
    // Reached from getField only for an IRD, which is what makes the record cast valid, and only
    // for fields that getField did not answer itself.
    BaseRecord* rec = records[recNumber];
    auto ird = [rec] { return static_cast<BaseIRDRecord*>(rec); };
    auto flag = [&](std::uint16_t bit) { return (rec->attributeFlags & bit) != 0 ? 1 : 0; };
    switch (field) {
    case SQL_DESC_DISPLAY_SIZE: put<SQLLEN>(value, ird()->getDisplaySize()); return SQL_SUCCESS;
    case SQL_DESC_UPDATABLE: put<SQLSMALLINT>(value, ird()->updatable); return SQL_SUCCESS;
    case SQL_DESC_AUTO_UNIQUE_VALUE: put<SQLINTEGER>(value, flag(KO_REC_AUTO_UNIQUE)); return SQL_SUCCESS;
    case SQL_DESC_SEARCHABLE: put<SQLSMALLINT>(value, ird()->searchable); return SQL_SUCCESS;
    // Both names are answered from the same stored table name.
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
        return putTextBytes(ird()->tableName, value, bufferLength, stringLength);
    case SQL_DESC_SCHEMA_NAME: return putTextBytes(ird()->schemaName, value, bufferLength, stringLength);
    case SQL_DESC_CATALOG_NAME: return putTextBytes(ird()->catalogName, value, bufferLength, stringLength);
    // A column without a label of its own shows its name.
    case SQL_DESC_LABEL:
        return putTextBytes(ird()->label != nullptr ? ird()->label : rec->name, value, bufferLength, stringLength);
    case SQL_DESC_BASE_COLUMN_NAME:
        return putTextBytes(ird()->baseColumnName, value, bufferLength, stringLength);
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX: {
        // A column may have no type information; then the prefix and suffix read as empty text,
        // and the scales below read as 0.
        const BaseTypeInfoW* info = ird()->typeInfo;
        const KoWChar* text = info == nullptr ? nullptr
                              : field == SQL_DESC_LITERAL_PREFIX ? info->literalPrefix
                                                                 : info->literalSuffix;
        return putTextBytes(text, value, bufferLength, stringLength);
    }
    case SQL_DESC_MAXIMUM_SCALE:
    case SQL_DESC_MINIMUM_SCALE: {
        const BaseTypeInfoW* info = ird()->typeInfo;
        put<SQLSMALLINT>(value, info == nullptr ? 0
                                : field == SQL_DESC_MAXIMUM_SCALE ? info->maximumScale
                                                                  : info->minimumScale);
        return SQL_SUCCESS;
    }
    case 1902: put<SQLSMALLINT>(value, ird()->isBaseColumn); return SQL_SUCCESS;
    default: {
        SQLSMALLINT columns = 0;
        (void)columns;
        // Remaining field numbers go to the statement's hook with the arguments unchanged, where 0
        // means it answered. Without a statement there is no hook to ask, and the call fails.
        return static_cast<BaseIXD*>(this)->statement != nullptr &&
                       static_cast<BaseIXD*>(this)->statement->hooks->nonStdColAttributes(recNumber, field, value,
                                                                                  bufferLength, stringLength) == 0
                   ? SQL_SUCCESS
                   : SQL_ERROR;
    }
    }
}

// Works through the groups in order: header fields, fields open to every kind, application-only
// ones, implementation ones, and last the IRD's own. A field no group takes is refused with HY091.
// The caller has already checked that recNumber lies within the count.
SQLRETURN BaseDescriptor::getField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength, SQLINTEGER* stringLength)
{
    const unsigned kind = kindOf(this);
    auto refuse = [](unsigned short state) {
        addOdbcError(state);
        return SQL_ERROR;
    };
    auto allowed = [&](unsigned kinds) { return (kinds & kind) != 0; };

    SQLRETURN headerRc = SQL_SUCCESS;
    if (getHeaderField(recNumber, field, value, &headerRc))
        return headerRc;

    BaseRecord* rec = records[recNumber];
    // Application records keep the type the application bound in conciseType, and setField and
    // SQLSetDescRec refresh it on each type change. Implementation records are read from type
    // directly.
    const SQLSMALLINT t = kind == KIND_A ? rec->conciseType : rec->type;
    // Cast only where the kind is known.
    auto ird = [rec] { return static_cast<BaseIRDRecord*>(rec); };
    auto ipd = [rec] { return static_cast<BaseIPDRecord*>(rec); };
    auto flag = [&](std::uint16_t bit) { return (rec->attributeFlags & bit) != 0 ? 1 : 0; };

    switch (field) {
    case SQL_DESC_CONCISE_TYPE: put<SQLSMALLINT>(value, t); return SQL_SUCCESS;
    case SQL_DESC_TYPE: put<SQLSMALLINT>(value, verboseType(t)); return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: put<SQLINTEGER>(value, rec->intervalPrecision); return SQL_SUCCESS;
    case SQL_DESC_NUM_PREC_RADIX: put<SQLINTEGER>(value, rec->getPrecRadix()); return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_CODE: put<SQLSMALLINT>(value, rec->intervalCode); return SQL_SUCCESS;
    case SQL_DESC_NULLABLE: put<SQLSMALLINT>(value, rec->nullable); return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH: put<SQLLEN>(value, rec->octetLength); return SQL_SUCCESS;
    // Parameter records report the bound values, which setField and SQLSetDescRec write together
    // with the plain ones.
    case SQL_DESC_PRECISION:
        put<SQLSMALLINT>(value, kind == KIND_P ? ipd()->boundPrecision : rec->precision);
        return SQL_SUCCESS;
    case SQL_DESC_SCALE:
        put<SQLSMALLINT>(value, kind == KIND_P ? ipd()->boundScale : rec->scale);
        return SQL_SUCCESS;
    // Binary types and type 0 give the stored length. Character, bit, GUID, datetime and interval
    // types give the display size, and the rest, such as SQL_INTEGER, give 0.
    case SQL_DESC_LENGTH: {
        SQLLEN result = 0;
        switch (t) {
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: case 0:
            result = rec->length;
            break;
        default:
            if (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_BIT || t == SQL_WCHAR ||
                t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_GUID ||
                (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP) ||
                (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND))
                result = rec->getDisplaySize();
        }
        put<SQLLEN>(value, result);
        return SQL_SUCCESS;
    }
    case SQL_DESC_NAME: {
        const KoWChar* text = rec->name;
        KoWChar generated[16];
        // Only an IRD looks further than the stored name: first to the base column name, then, if
        // the connection has that workaround on, to an invented one.
        if (kind == KIND_R && koTextLengthW(text) == 0) {
            text = ird()->baseColumnName;
            if (koTextLengthW(text) == 0 && (connection->settings().workarounds & KO_WA1_INVENT_COLUMN_NAMES) != 0) {
                char digits[12];
                int n = 0;
                // Digits come out lowest first and are then read backwards: column 12 stores '2',
                // '1' and becomes "C12". The n == 0 test makes record 0 yield "C0" instead of a
                // bare "C".
                for (unsigned v = static_cast<unsigned>(recNumber); n == 0 || v != 0; v /= 10)
                    digits[n++] = static_cast<char>('0' + v % 10);
                int k = 0;
                generated[k++] = 'C';
                while (n > 0)
                    generated[k++] = static_cast<KoWChar>(digits[--n]);
                generated[k] = 0;
                text = generated;
            }
        }
        return putTextBytes(text, value, bufferLength, stringLength);
    }
    default:
        break;
    }

    // Application-only record fields.
    if (field == SQL_DESC_OCTET_LENGTH_PTR || field == SQL_DESC_INDICATOR_PTR || field == SQL_DESC_DATA_PTR) {
        if (!allowed(KIND_A))
            return refuse(ODBC_HY091);
        put<SQLPOINTER>(value, field == SQL_DESC_OCTET_LENGTH_PTR ? static_cast<SQLPOINTER>(rec->octetLengthPtr)
                               : field == SQL_DESC_INDICATOR_PTR  ? static_cast<SQLPOINTER>(rec->indicatorPtr)
                                                                  : rec->dataPtr);
        return SQL_SUCCESS;
    }

    // Implementation fields.
    switch (field) {
    case SQL_DESC_UNSIGNED:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_ROWVER:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
        if (!allowed(KIND_I))
            return refuse(ODBC_HY091);
        switch (field) {
        case SQL_DESC_UNSIGNED: {
            // Types that are not numeric report 1, meaning unsigned; the record's flag counts only
            // for numeric ones.
            const bool numeric = (t >= SQL_NUMERIC && t <= SQL_DOUBLE) || t == SQL_BIGINT || t == SQL_TINYINT;
            put<SQLSMALLINT>(value, static_cast<SQLSMALLINT>(numeric ? flag(KO_REC_UNSIGNED) : 1));
            return SQL_SUCCESS;
        }
        case SQL_DESC_FIXED_PREC_SCALE: put<SQLSMALLINT>(value, flag(KO_REC_FIXED_PREC_SCALE)); return SQL_SUCCESS;
        case SQL_DESC_CASE_SENSITIVE: put<SQLINTEGER>(value, flag(KO_REC_CASE_SENSITIVE)); return SQL_SUCCESS;
        case SQL_DESC_ROWVER: put<SQLSMALLINT>(value, flag(KO_REC_ROW_VERSION)); return SQL_SUCCESS;
        case SQL_DESC_UNNAMED: {
            // An IRD column counts as named if it has either name, judged from the texts
            // themselves. A parameter has only the flag that setting SQL_DESC_UNNAMED maintains.
            bool named = kind == KIND_R ? koTextLengthW(rec->name) > 0 || koTextLengthW(ird()->baseColumnName) > 0
                                        : flag(KO_REC_NAMED) != 0;
            put<SQLSMALLINT>(value, named ? SQL_NAMED : SQL_UNNAMED);
            return SQL_SUCCESS;
        }
        default: {
            // From the record's type information; empty without.
            const BaseTypeInfoW* info = static_cast<BaseIXDRecord*>(rec)->typeInfo;
            if (field == SQL_DESC_TYPE_NAME)
                return putTextBytes(info != nullptr ? info->typeName : nullptr, value, bufferLength, stringLength);
            // The local buffer outlives its use, because putTextBytes copies the text out before
            // this block ends.
            KoWChar local[64];
            return putTextBytes(koLocalTypeName(info, connection, local, 63), value, bufferLength, stringLength);
        }
        }
    case SQL_DESC_PARAMETER_TYPE:
        if (kind != KIND_P)
            return refuse(ODBC_HY091);
        put<SQLSMALLINT>(value, ipd()->parameterType);
        return SQL_SUCCESS;
    default:
        break;
    }

    if (kind == KIND_R)
        return getIrdField(recNumber, field, value, bufferLength, stringLength);
    return refuse(ODBC_HY091);
}

// ---- SQLSetDescFieldW ----

SQLRETURN BaseDescriptor::SQLSetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                           SQLINTEGER bufferLength)
{
    standardEntrance(SQL_API_SQLSETDESCFIELD);
    if (recNumber < 0) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    // Writing past the end extends the descriptor: setting a field of record 5 when there are 2
    // creates records 3 to 5, so that setField can index the array directly.
    if (recNumber > getCount() && setCount(static_cast<std::uint16_t>(recNumber)) != 0)
        return standardExit(SQL_ERROR);
    // Only these two header fields of an IRD belong to the application. Refusing everything else
    // here means the record part of setField meets only application and parameter records.
    if (rowDescriptor && field != SQL_DESC_ARRAY_STATUS_PTR && field != SQL_DESC_ROWS_PROCESSED_PTR) {
        addOdbcError(ODBC_HY016);
        return standardExit(SQL_ERROR);
    }
    return standardExit(setField(recNumber, field, value, bufferLength));
}

// Returns plain result codes and leaves the entrance and exit to its caller. In the record switch,
// a case that breaks goes on to mark the application binding as changed, while a case that returns
// skips that step.
SQLRETURN BaseDescriptor::setField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength)
{
    const unsigned kind = kindOf(this);
    const bool app = kind == KIND_A;
    // For integer fields the pointer argument itself carries the number and is never dereferenced;
    // pointer fields use value as it is.
    const SQLLEN number = reinterpret_cast<SQLLEN>(value);
    auto refuse = [](unsigned short state) {
        addOdbcError(state);
        return SQL_ERROR;
    };

    // Header fields.
    switch (field) {
    case SQL_DESC_COUNT:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR: {
        const unsigned kinds = field == SQL_DESC_COUNT                ? (KIND_A | KIND_P)
                               : field == SQL_DESC_ARRAY_STATUS_PTR  ? KIND_ALL
                               : field == SQL_DESC_ROWS_PROCESSED_PTR ? KIND_I
                                                                      : KIND_A;
        if ((kinds & kind) == 0)
            return refuse(ODBC_HY091);
        if (recNumber != 0)
            return refuse(ODBC_07009);
        auto axd = [this] { return static_cast<BaseAXD*>(this); };
        switch (field) {
        case SQL_DESC_COUNT:
            // Checked before the cast to 16 bits, which would otherwise wrap: 65537 would turn
            // into 1. A count of 0 is valid and leaves record 0 in place.
            if (number < 0 || number > 32767)
                return refuse(ODBC_HY024);
            if (setCount(static_cast<std::uint16_t>(number)) != 0)
                return SQL_ERROR;
            // Records may have been added or deleted, so bound state built on the old set no
            // longer holds.
            forgetBindings();
            break;
        case SQL_DESC_ARRAY_SIZE:
            axd()->arraySize = static_cast<SQLULEN>(number);
            break;
        case SQL_DESC_ARRAY_STATUS_PTR: arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); break;
        case SQL_DESC_BIND_OFFSET_PTR: axd()->bindOffsetPtr = static_cast<SQLLEN*>(value); break;
        case SQL_DESC_BIND_TYPE: axd()->bindType = static_cast<SQLULEN>(number); break;
        default: static_cast<BaseIXD*>(this)->rowsProcessedPtr = static_cast<SQLULEN*>(value); break;
        }
        return SQL_SUCCESS;
    }
    default:
        break;
    }

    BaseRecord* rec = records[recNumber];
    auto ipd = [rec] { return static_cast<BaseIPDRecord*>(rec); };
    auto axdRec = [rec] { return static_cast<BaseAXDRecord*>(rec); };
    const auto small = static_cast<SQLSMALLINT>(number);
    // A changed parameter description is checked again at the next execute.
    if (implementation && !rowDescriptor)
        ipd()->validated = 0;

    // Fields on application and parameter records; the IRD was refused above.
    switch (field) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE:
        applyType(rec, small);
        // These character types start over with length 1 and precision 0, so a program that wants
        // other values must set them after the type.
        if (small == SQL_CHAR || small == SQL_VARCHAR || small == SQL_WCHAR || small == SQL_WVARCHAR) {
            rec->length = 1;
            rec->precision = 0;
        }
        // Taken from rec->type and not from the argument, because applyType may have turned a
        // verbose value into a concise one: SQL_DATETIME with code 2 is stored as 92.
        if (app)
            rec->conciseType = rec->type;
        break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        rec->intervalCode = small;
        // Changes the type only if it is already a datetime or interval, so type and code may be
        // set in either order. Type 93 followed by code 2 gives 92, and code 2 followed by
        // SQL_DATETIME gives 92 too.
        if (rec->type >= SQL_TYPE_DATE && rec->type <= SQL_TYPE_TIMESTAMP)
            rec->setType(conciseFromCode(SQL_DATETIME, small));
        else if (rec->type >= SQL_INTERVAL_YEAR && rec->type <= SQL_INTERVAL_MINUTE_TO_SECOND)
            rec->setType(conciseFromCode(SQL_INTERVAL, small));
        if (app)
            rec->conciseType = rec->type;
        break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: rec->intervalPrecision = static_cast<SQLINTEGER>(number); break;
    case SQL_DESC_LENGTH: rec->length = number; break;
    case SQL_DESC_OCTET_LENGTH: rec->octetLength = number; break;
    case SQL_DESC_NULLABLE: rec->nullable = small; return SQL_SUCCESS;
    case SQL_DESC_INDICATOR_PTR: rec->indicatorPtr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_PRECISION:
        rec->precision = small;
        // Application records note that the precision was set explicitly. Parameter records store
        // it a second time as the bound precision, the value that getField and SQLGetDescRecW read
        // back. Scale is handled alike.
        if (app)
            axdRec()->precisionSet = 1;
        else
            ipd()->boundPrecision = small;
        break;
    case SQL_DESC_SCALE:
        rec->scale = small;
        if (app)
            axdRec()->scaleSet = 1;
        else
            ipd()->boundScale = small;
        break;
    case SQL_DESC_OCTET_LENGTH_PTR:
        if (!app)
            return refuse(ODBC_HY091);
        rec->octetLengthPtr = static_cast<SQLLEN*>(value);
        break;
    case SQL_DESC_DATA_PTR:
        if (!app)
            // An implementation record owns its buffer: only the check runs.
            return ipd()->isConsistent() ? SQL_SUCCESS : refuse(ODBC_HY021);
        rec->dataPtr = value;
        break;
    case SQL_DESC_PARAMETER_TYPE:
        if (app)
            return refuse(ODBC_HY091);
        ipd()->parameterType = small;
        // Both fields have to move together; getField reports only parameterType.
        ipd()->paramTypeInEffect = small;
        return SQL_SUCCESS;
    case SQL_DESC_NAME:
        if (app)
            return refuse(ODBC_HY091);
        if (value == nullptr)
            return refuse(ODBC_07009);
        // SQL_NTS is itself negative and marks a null-terminated name, so it is the one negative
        // length let through.
        if (bufferLength < 0 && bufferLength != SQL_NTS)
            return refuse(ODBC_HY090);
        return rec->setName(static_cast<const KoWChar*>(value), bufferLength) == 0 ? SQL_SUCCESS : SQL_ERROR;
    case SQL_DESC_UNNAMED:
        if (app)
            return refuse(ODBC_HY091);
        // Any value other than SQL_NAMED clears the flag.
        if (number == SQL_NAMED)
            rec->attributeFlags |= KO_REC_NAMED;
        else
            rec->attributeFlags &= static_cast<std::uint16_t>(~KO_REC_NAMED);
        return SQL_SUCCESS;
    default:
        return refuse(ODBC_HY091);
    }
    if (app) {
        // The descriptor-wide bound state is cleared, and the record is marked so that it can be
        // told which one changed.
        forgetBindings();
        rec->bindingChanged = 1;
    }
    return SQL_SUCCESS;
}

// ---- SQLGetDescRecW, SQLSetDescRec ----

SQLRETURN BaseDescriptor::SQLGetDescRecW(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                         SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                         SQLSMALLINT* nullable)
{
    standardEntrance(SQL_API_SQLGETDESCREC);
    if (prepareRead() != 0)
        return standardExit(SQL_ERROR);
    if (recNumber < 0 || recNumber > getCount()) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    const unsigned kind = kindOf(this);
    BaseRecord* rec = records[recNumber];
    const KoWChar* text = rec->name;
    // For an IRD the base column name wins over the stored name here, the reverse of SQL_DESC_NAME
    // in getField. No name is invented when both are empty.
    if (kind == KIND_R) {
        const KoWChar* base = static_cast<BaseIRDRecord*>(rec)->baseColumnName;
        if (koTextLengthW(base) > 0)
            text = base;
    }
    SQLRETURN rc = SQL_SUCCESS;
    const long units = koTextLengthW(text);
    if (nameLength != nullptr)
        *nameLength = static_cast<SQLSMALLINT>(units);
    if (name != nullptr && bufferLength > 0) {
        // Lengths count UTF-16 units here, not bytes as in putTextBytes. A 5-unit name in a 5-unit
        // buffer keeps 4 units plus the terminator and warns.
        long n = units < bufferLength ? units : bufferLength - 1;
        // Drops a leading surrogate whose partner would be cut off.
        if (n < units && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
            --n;
        if (n > 0)
            std::memcpy(name, text, static_cast<size_t>(n) * sizeof(SQLWCHAR));
        name[n] = 0;
        if (n < units) {
            addOdbcWarning(ODBC_01004);
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    const SQLSMALLINT t = kind == KIND_A ? rec->conciseType : rec->type;
    // Only character and binary types have a length to report; the others read as 0.
    if (length != nullptr)
        *length = isCharacterOrBinaryForLength(t) ? rec->octetLength : 0;
    // Type and subtype together carry the concise type: 93 comes back as SQL_DATETIME with the
    // interval code telling which datetime it is.
    if (type != nullptr)
        *type = verboseType(t);
    if (subType != nullptr)
        *subType = rec->intervalCode;
    const bool parameter = kind == KIND_P;
    if (precision != nullptr)
        *precision = parameter ? static_cast<BaseIPDRecord*>(rec)->boundPrecision : rec->precision;
    if (scale != nullptr)
        *scale = parameter ? static_cast<BaseIPDRecord*>(rec)->boundScale : rec->scale;
    if (nullable != nullptr)
        *nullable = rec->nullable;
    return standardExit(rc);
}

// Sets the main fields of one record in a single call, creating records up to recNumber if needed.
// The data pointer is used only on application descriptors, while the length and indicator
// pointers are stored on either kind.
SQLRETURN BaseDescriptor::SQLSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                        SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                        SQLLEN* stringLength, SQLLEN* indicator)
{
    standardEntrance(SQL_API_SQLSETDESCREC);
    if (recNumber < 0) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    if (recNumber > getCount() && setCount(static_cast<std::uint16_t>(recNumber)) != 0)
        return standardExit(SQL_ERROR);
    if (rowDescriptor) {
        addOdbcError(ODBC_HY016);
        return standardExit(SQL_ERROR);
    }
    // An implicit APD has parameters from 1 upwards, so record 0 cannot be bound there.
    if (isImplicitApd && recNumber == 0) {
        addOdbcError(ODBC_07009);
        return standardExit(SQL_ERROR);
    }
    const bool app = !implementation;
    BaseRecord* rec = records[recNumber];
    rec->setType(type);
    // Must be stored before applyType, which reads it for a verbose type: SQL_INTERVAL with
    // subtype 4 becomes 104. For a concise datetime or interval type applyType overwrites it, so
    // 91 ends with code 1 whatever was passed.
    rec->intervalCode = subType;
    // Precision and scale matter for these types, so the values passed here count as set
    // explicitly, just as if they had been set through setField.
    if (app && (type == SQL_NUMERIC || type == SQL_DECIMAL)) {
        static_cast<BaseAXDRecord*>(rec)->precisionSet = 1;
        static_cast<BaseAXDRecord*>(rec)->scaleSet = 1;
    }
    applyType(rec, type);
    rec->octetLength = length;
    rec->precision = precision;
    rec->scale = scale;
    if (!app) {
        static_cast<BaseIPDRecord*>(rec)->boundPrecision = precision;
        static_cast<BaseIPDRecord*>(rec)->boundScale = scale;
        // The parameter has to be checked again before it is next used, as after a change through
        // setField.
        static_cast<BaseIPDRecord*>(rec)->validated = 0;
    } else {
        rec->conciseType = rec->type;
        rec->dataPtr = data;
        rec->bindingChanged = 1;
        forgetBindings();
    }
    rec->octetLengthPtr = stringLength;
    rec->indicatorPtr = indicator;
    return standardExit(SQL_SUCCESS);
}
