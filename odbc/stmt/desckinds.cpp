// The descriptor classes by kind: application descriptors with their
// bound-statement list, implementation descriptors, and the IRD's
// internal row-status array.
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/basestmt.h"

// ---- application descriptors ----

BaseAXD::~BaseAXD() { clearStmtBound(); }

int BaseAXD::allocRecord(std::uint16_t, BaseRecord** out)
{
    auto* rec = new BaseAXDRecord(this);
    if (rec == nullptr)
        return 1;
    *out = rec;
    return 0;
}

// The base copies the common part first, and a failure there leaves this class's own fields as
// they were. arraySize, bindOffsetPtr and bindType are read only from an application descriptor;
// with an implementation descriptor as the source they keep their values. The bound-statement list
// is not taken from the source: it ends up empty.
int BaseAXD::copy(const BaseDescriptor* source)
{
    if (BaseDescriptor::copy(source) != 0)
        return 1;
    if (!source->implementation) {
        const auto* s = static_cast<const BaseAXD*>(source);
        arraySize = s->arraySize;
        bindOffsetPtr = s->bindOffsetPtr;
        bindType = s->bindType;
    }
    clearStmtBound();
    return 0;
}

// Appends without looking for the statement first, so adding one twice makes two entries, and
// dropStmtBound then takes out one of them. The array ends in a null entry after each add. A
// failed allocation returns 1 before the list has changed.
int BaseAXD::addStmtBound(BaseStatement* statement)
{
    // The room is a multiple of 8 and one slot goes to the closing null, so a count of 7 means 8
    // full slots: 7 + 9 gives 16, and at 15 the next size is 24.
    if (boundStatements == nullptr || boundStatementCount % 8 == 7) {
        const size_t entries = boundStatements == nullptr ? 8 : static_cast<size_t>(boundStatementCount) + 9;
        auto* grown = static_cast<BaseStatement**>(ramAlloc(entries * sizeof(BaseStatement*)));
        if (grown == nullptr)
            return 1;
        if (boundStatements != nullptr) {
            // The closing null is not copied; it is written again after the new entry below.
            std::memcpy(grown, boundStatements, boundStatementCount * sizeof(BaseStatement*));
            ramFreeC(boundStatements);
        }
        boundStatements = grown;
    }
    boundStatements[boundStatementCount++] = statement;
    boundStatements[boundStatementCount] = nullptr;
    return 0;
}

void BaseAXD::dropStmtBound(const BaseStatement* statement)
{
    for (std::uint16_t i = 0; i < boundStatementCount; ++i)
        if (boundStatements[i] == statement) {
            // The last entry fills the gap, so the order of the list is not kept. When the match
            // is itself the last entry it is copied onto itself and then cleared.
            boundStatements[i] = boundStatements[--boundStatementCount];
            boundStatements[boundStatementCount] = nullptr;
            return;
        }
}

void BaseAXD::clearStmtBound()
{
    // Frees the array alone; the statements in it are not touched. With the pointer null, the next
    // addStmtBound starts again at 8 slots.
    ramFreeC(boundStatements);
    boundStatements = nullptr;
    boundStatementCount = 0;
}

BaseAXDWR::BaseAXDWR(BaseConnection* owner, BaseDescriptorKind kind) : BaseAXD(owner, kind), record0(this)
{
    records[0] = &record0;
    recordCount = 1;
}

BaseAXDWR::~BaseAXDWR()
{
    // record0 is a member, not a heap record: its slot is emptied before the base destructor
    // deletes what records holds.
    records[0] = nullptr;
}

// ---- implementation descriptors ----

BaseIXD::BaseIXD(BaseConnection* owner, BaseStatement* owningStatement)
    : BaseDescriptor(owner, KO_DESC_IMPLICIT), statement(owningStatement)
{
    implementation = 1;
}

int BaseIXD::copy(const BaseDescriptor* source)
{
    if (BaseDescriptor::copy(source) != 0)
        return 1;
    if (source->implementation)
        rowsProcessedPtr = static_cast<const BaseIXD*>(source)->rowsProcessedPtr;
    return 0;
}

BaseIRD::BaseIRD(BaseConnection* owner, BaseStatement* owningStatement) : BaseIXD(owner, owningStatement)
{
    rowDescriptor = 1;
    // Each new text empties the descriptor and the answer fills it again.
    keepSpares();
}

// Spare records lie in records straight after the live ones, so the loop runs past recordCount to
// reach their sinks too.
BaseIRD::~BaseIRD()
{
    // The column sinks go back to the statement's pools while this is still
    // an IRD: the base destructor deletes the records.
    for (std::uint32_t i = 1; i < recordCount + spareCount_; ++i)
        if (records[i] != nullptr)
            static_cast<BaseIRDRecord*>(records[i])->releaseDataSink();
    ramFreeC(rowStatusArray);
}

int BaseIRD::allocRecord(std::uint16_t, BaseRecord** out)
{
    auto* rec = new BaseIRDRecord(this);
    if (rec == nullptr)
        return 1;
    *out = rec;
    return 0;
}

namespace {

// Hands an owned text from one record's field to another's.
void handOver(KoWChar*& from, unsigned char& fromBorrowed, KoWChar*& to, unsigned char& toBorrowed)
{
    // A borrowed text belongs to someone else and stays where it is, and a text the target already
    // has is not overwritten. Clearing the source afterwards leaves one owner, so deleting the
    // spare cannot free the moved text.
    if (from == nullptr || fromBorrowed != 0 || to != nullptr)
        return;
    to = from;
    toBorrowed = 0;
    from = nullptr;
}

} // namespace

// Each spare slot gets a new record that takes over only the spare's owned texts. With recordCount
// 3, two spares and n = 5, want is 6 (record 0 counts): slots 3 and 4 are refilled here and
// setCount does the rest. If an allocation fails, the current spare and both counts are still
// intact.
int BaseIRD::setCountReusing(std::uint16_t n)
{
    const std::uint32_t want = static_cast<std::uint32_t>(n) + 1;
    // Only growth into spare slots differs from setCount.
    while (recordCount < want && spareCount_ != 0) {
        BaseRecord* rec = nullptr;
        if (allocRecord(static_cast<std::uint16_t>(recordCount), &rec) != 0)
            return 1;
        auto* spare = static_cast<BaseIRDRecord*>(records[recordCount]);
        auto* fresh = static_cast<BaseIRDRecord*>(rec);
        // The name borrows one of the texts that move.
        spare->dropName();
        handOver(spare->catalogName, spare->catalogNameBorrowed, fresh->catalogName, fresh->catalogNameBorrowed);
        handOver(spare->schemaName, spare->schemaNameBorrowed, fresh->schemaName, fresh->schemaNameBorrowed);
        handOver(spare->tableName, spare->tableNameBorrowed, fresh->tableName, fresh->tableNameBorrowed);
        handOver(spare->baseColumnName, spare->baseColumnNameBorrowed, fresh->baseColumnName,
                 fresh->baseColumnNameBorrowed);
        handOver(spare->label, spare->labelBorrowed, fresh->label, fresh->labelBorrowed);
        delete spare;
        --spareCount_;
        records[recordCount++] = rec;
    }
    return setCount(n);
}

// Makes the array count entries long and marks those not kept as SQL_ROW_NOROW. With keep set,
// growing from 10 to 25 preserves entries 0 to 9 and marks 10 to 24; without it, all 25 are
// marked. A smaller count reuses the array and leaves its capacity alone.
int BaseIRD::resizeInternalArrayStatusPtr(SQLULEN count, int keep)
{
    SQLULEN first = 0;
    if (rowStatusArray != nullptr && rowStatusCapacity >= count) {
        first = keep ? (rowStatusCount < count ? rowStatusCount : count) : 0;
    } else {
        auto* grown = static_cast<SQLUSMALLINT*>(ramAlloc(static_cast<KoSize>(count ? count : 1) * sizeof(SQLUSMALLINT)));
        if (grown == nullptr) {
            // The old statuses are given up even when keep was asked for, and both counters go to
            // 0 to match the null pointer.
            ramFreeC(rowStatusArray);
            rowStatusArray = nullptr;
            rowStatusCapacity = 0;
            rowStatusCount = 0;
            return 1;
        }
        if (rowStatusArray != nullptr) {
            if (keep) {
                first = rowStatusCount < count ? rowStatusCount : count;
                std::memcpy(grown, rowStatusArray, static_cast<size_t>(first) * sizeof(SQLUSMALLINT));
            }
            ramFreeC(rowStatusArray);
        }
        rowStatusArray = grown;
        rowStatusCapacity = count;
    }
    for (SQLULEN i = first; i < count; ++i)
        rowStatusArray[i] = SQL_ROW_NOROW;
    rowStatusCount = count;
    return 0;
}

BaseIRDWR::BaseIRDWR(BaseConnection* owner, BaseStatement* owningStatement)
    : BaseIRD(owner, owningStatement), record0(this)
{
    records[0] = &record0;
    recordCount = 1;
}

// As in BaseAXDWR, the member record must be out of the array before the base destructor runs.
BaseIRDWR::~BaseIRDWR() { records[0] = nullptr; }

int BaseIPD::allocRecord(std::uint16_t index, BaseRecord** out)
{
    auto* rec = new BaseIPDRecord(this, index);
    if (rec == nullptr)
        return 1;
    *out = rec;
    return 0;
}

BaseIPDWR::BaseIPDWR(BaseConnection* owner, BaseStatement* owningStatement)
    : BaseIPD(owner, owningStatement), record0(this, 0)
{
    records[0] = &record0;
    recordCount = 1;
}

BaseIPDWR::~BaseIPDWR() { records[0] = nullptr; }

// ---- current-of-cursor ----

BaseCofC::BaseCofC(BaseConnection* owner, BaseStatement* owningStatement)
    : BaseDescriptor(owner, KO_DESC_IMPLICIT), statement(owningStatement)
{
    implementation = 1;
}

int BaseCofC::allocRecord(std::uint16_t index, BaseRecord** out)
{
    auto* rec = new BaseCofCRecord(this, index);
    if (rec == nullptr)
        return 1;
    *out = rec;
    return 0;
}

int BaseCofC::copy(const BaseDescriptor* source)
{
    // The total includes record 0: a source with a count of 3 gives 4, and one without a record 0
    // gives 0.
    const std::uint32_t total = source->getRecord(0) != nullptr ? static_cast<std::uint32_t>(source->getCount()) + 1 : 0;
    if (setTrueCount(static_cast<std::uint16_t>(total)) != 0)
        return 1;
    for (std::uint32_t i = 0; i < total; ++i) {
        BaseRecord* rec = getRecord(static_cast<std::uint32_t>(i));
        if (rec == nullptr || rec->copy(source->getRecord(static_cast<std::uint32_t>(i))) != 0)
            return 1;
    }
    return 0;
}

BaseCofC::~BaseCofC()
{
    // Borrowed records belong elsewhere, so their slots are emptied before the base destructor can
    // delete them.
    releaseBorrowed();
    ramFreeC(borrowedMarks_);
}

// Puts a record owned elsewhere into slot index and marks it. An index at or past recordCount
// changes nothing and still returns 0.
int BaseCofC::borrow(std::uint32_t index, BaseRecord* record)
{
    if (index >= recordCount)
        return 0;
    if (index >= borrowedRoom_) {
        // The marks grow to one per record. With room for 2 and recordCount 5, marks 0 and 1 are
        // carried over and 2 to 4 start at 0, meaning owned.
        const std::uint32_t room = recordCount;
        auto* grown = static_cast<unsigned char*>(ramAlloc(room));
        if (grown == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        std::memset(grown, 0, room);
        if (borrowedRoom_ != 0)
            std::memcpy(grown, borrowedMarks_, borrowedRoom_);
        ramFreeC(borrowedMarks_);
        borrowedMarks_ = grown;
        borrowedRoom_ = room;
    }
    // Only a record this descriptor owns is deleted; a borrowed one is simply replaced.
    if (records[index] != nullptr && borrowedMarks_[index] == 0)
        delete records[index];
    records[index] = record;
    borrowedMarks_[index] = 1;
    return 0;
}

bool BaseCofC::isBorrowed(std::uint32_t index) const { return index < borrowedRoom_ && borrowedMarks_[index] != 0; }

void BaseCofC::releaseBorrowed()
{
    // The marks can be fewer or more than the records, so both bounds apply. recordCount stays as
    // it is, leaving null slots where the borrowed records were.
    for (std::uint32_t i = 0; i < borrowedRoom_ && i < recordCount; ++i)
        if (borrowedMarks_[i] != 0) {
            records[i] = nullptr;
            borrowedMarks_[i] = 0;
        }
}
