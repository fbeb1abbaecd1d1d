/*
 * Moves blocks of answer memory between an exchange, the rows pointing into its bytes and a pool
 * of idle blocks, so that the bytes are seldom copied. An area fills through appendGrowing; once a
 * keeper has borrowed it, takeBack parks the filled block in the keeper's taken list and the area
 * goes on with another. Keeper and area point at each other through lender_ and keeper_, which are
 * set and cleared as a pair. A block has one holder at a time: area, taken list, spares or pool.
 * The pool takes a lock; keeper and area have none, so their callers must not overlap.
 */
#include "service/cloudanswer.h"

#include <cstring>

#include "core/ramgbvar.h"

// ---------------------------------------------------------------- the connection's idle areas

CloudAnswerSpares::~CloudAnswerSpares() { clear(); }

// Best fit, with best == count_ standing for nothing found. With idle blocks of 4096, 65536 and
// 8192 bytes, a request for 5000 gets the 8192 one, and bytes_ falls by 8192, not by 5000.
CloudAnswerBlock CloudAnswerSpares::take(KoSize capacity)
{
    KoSectionGuard guard(lock_);
    unsigned best = count_;
    for (unsigned i = 0; i < count_; ++i)
        if (idle_[i].capacity >= capacity && (best == count_ || idle_[i].capacity < idle_[best].capacity))
            best = i;
    if (best == count_)
        return CloudAnswerBlock{nullptr, 0};
    const CloudAnswerBlock found = idle_[best];
    // The last block fills the gap; the order of idle_ carries no meaning.
    idle_[best] = idle_[--count_];
    bytes_ -= found.capacity;
    return found;
}

void CloudAnswerSpares::give(CloudAnswerBlock block)
{
    if (block.data == nullptr)
        return;
    {
        KoSectionGuard guard(lock_);
        // Written as a subtraction because bytes_ plus a huge capacity could wrap. The difference
        // itself cannot, since this test keeps bytes_ within kMaxBytes.
        if (count_ < kMaxAreas && block.capacity <= kMaxBytes - bytes_) {
            idle_[count_++] = block;
            bytes_ += block.capacity;
            return;
        }
    }
    // Reached with the lock released, so other threads do not wait while the memory is freed.
    ramFreeC(block.data);
}

void CloudAnswerSpares::clear()
{
    KoSectionGuard guard(lock_);
    for (unsigned i = 0; i < count_; ++i)
        ramFreeC(idle_[i].data);
    count_ = 0;
    bytes_ = 0;
}

KoSize CloudAnswerSpares::heldBytes() const
{
    KoSectionGuard guard(lock_);
    return bytes_;
}

unsigned CloudAnswerSpares::heldAreas() const
{
    KoSectionGuard guard(lock_);
    return count_;
}

// ---------------------------------------------------------------- the borrower's side

CloudAnswerKeeper::~CloudAnswerKeeper()
{
    // Also cuts the link in the lender, which would otherwise point at a dead keeper. The two
    // arrays go last because giveBack still reads them.
    giveBack(nullptr);
    ramFreeC(taken_);
    ramFreeC(spares_);
}

// The capacity runs 4, 8, 16 and so on. On failure the list is unchanged and block still belongs
// to the caller.
int CloudAnswerKeeper::push(CloudAnswerBlock** list, KoSize* count, KoSize* capacity, CloudAnswerBlock block)
{
    if (*count == *capacity) {
        const KoSize n = *capacity != 0 ? *capacity * 2 : 4;
        auto* grown = static_cast<CloudAnswerBlock*>(ramAlloc(n * sizeof(CloudAnswerBlock)));
        if (grown == nullptr)
            return 1;
        if (*count != 0)
            std::memcpy(grown, *list, *count * sizeof(CloudAnswerBlock));
        ramFreeC(*list);
        *list = grown;
        *capacity = n;
    }
    (*list)[(*count)++] = block;
    return 0;
}

int CloudAnswerKeeper::borrowAnother(CloudAnswerArea* area)
{
    // This puts the former lender's block into taken_ and may use the last slot, so the check for
    // room has to follow it.
    if (lender_ != nullptr)
        lender_->takeBack();
    // Room to note the area now, so that taking it back cannot fail.
    if (takenCount_ == takenCapacity_) {
        const KoSize n = takenCapacity_ != 0 ? takenCapacity_ * 2 : 4;
        auto* grown = static_cast<CloudAnswerBlock*>(ramAlloc(n * sizeof(CloudAnswerBlock)));
        if (grown == nullptr)
            return 1;
        if (takenCount_ != 0)
            std::memcpy(grown, taken_, takenCount_ * sizeof(CloudAnswerBlock));
        ramFreeC(taken_);
        taken_ = grown;
        takenCapacity_ = n;
    }
    // Another keeper's rows may point into this area; that keeper gets the block before the link
    // changes hands.
    if (area->keeper_ != nullptr)
        area->takeBack();
    lender_ = area;
    area->keeper_ = this;
    return 0;
}

void CloudAnswerKeeper::recycle()
{
    // No takeBack here: with no rows left to protect, the area simply keeps its block and its
    // bytes.
    if (lender_ != nullptr) {
        lender_->keeper_ = nullptr;
        lender_ = nullptr;
    }
    for (; takenCount_ > 0; --takenCount_)
        if (push(&spares_, &spareCount_, &spareCapacity_, taken_[takenCount_ - 1]) != 0)
            ramFreeC(taken_[takenCount_ - 1].data);
}

void CloudAnswerKeeper::giveBack(CloudAnswerSpares* pool)
{
    if (lender_ != nullptr) {
        lender_->keeper_ = nullptr;
        lender_ = nullptr;
    }
    for (KoSize i = 0; i < takenCount_; ++i) {
        if (pool != nullptr)
            pool->give(taken_[i]);
        else
            ramFreeC(taken_[i].data);
    }
    for (KoSize i = 0; i < spareCount_; ++i) {
        if (pool != nullptr)
            pool->give(spares_[i]);
        else
            ramFreeC(spares_[i].data);
    }
    // The arrays stay allocated for reuse. Zero counts keep a second call, such as the
    // destructor's, from freeing the blocks again.
    takenCount_ = spareCount_ = 0;
}

KoSize CloudAnswerKeeper::heldBytes() const
{
    KoSize n = 0;
    for (KoSize i = 0; i < takenCount_; ++i)
        n += taken_[i].capacity;
    for (KoSize i = 0; i < spareCount_; ++i)
        n += spares_[i].capacity;
    return n;
}

CloudAnswerBlock CloudAnswerKeeper::spare(KoSize capacity)
{
    // Searches from the end and frees what is too small. With spares of 4096, 16384 and 1024 bytes
    // and a request for 8192, the 1024 block is freed, the 16384 one returned and the 4096 one
    // kept.
    while (spareCount_ > 0) {
        const CloudAnswerBlock s = spares_[--spareCount_];
        if (s.capacity >= capacity)
            return s;
        ramFreeC(s.data);
    }
    return CloudAnswerBlock{nullptr, 0};
}

// ---------------------------------------------------------------- the exchange's side

CloudAnswerArea::~CloudAnswerArea()
{
    takeBack();
    ramFreeC(data_);
}

int CloudAnswerArea::reserve(KoSize capacity)
{
    // Must precede the size test, because it can replace data_ and capacity_.
    takeBack();
    if (capacity == 0)
        capacity = 1;
    if (data_ != nullptr && capacity_ >= capacity)
        return 0;
    auto* fresh = static_cast<unsigned char*>(ramAlloc(capacity));
    if (fresh == nullptr)
        return 1;
    ramFreeC(data_);
    data_ = fresh;
    capacity_ = capacity;
    return 0;
}

int CloudAnswerArea::fit(KoSize capacity, KoSize slack)
{
    takeBack();
    if (capacity == 0)
        capacity = 1;
    // With capacity 1000 and slack 500, a block of 1400 stays and one of 2000 is replaced by
    // exactly 1000 bytes.
    if (data_ != nullptr && capacity_ >= capacity && capacity_ - capacity <= slack)
        return 0;
    auto* fresh = static_cast<unsigned char*>(ramAlloc(capacity));
    if (fresh == nullptr)
        return 1;
    ramFreeC(data_);
    data_ = fresh;
    capacity_ = capacity;
    return 0;
}

int CloudAnswerArea::appendGrowing(const void* bytes, KoSize n)
{
    if (n > maximum_ || length_ > maximum_ - n)
        return 2;
    const KoSize need = length_ + n;
    if (need > capacity_ || data_ == nullptr) {
        // Geometric growth: a large body costs a few copies, not one per step.
        KoSize capacity = capacity_ + increment_;
        // With an increment of 4096, a block of 16384 grows to 32768 rather than 20480. The shift
        // keeps the doubling from wrapping, and the cap below still leaves room for need, which
        // was checked against maximum_ above.
        if (capacity_ <= (KoSize(-1) >> 2) && capacity < capacity_ * 2)
            capacity = capacity_ * 2;
        if (capacity < need)
            capacity = need;
        if (capacity > maximum_)
            capacity = maximum_;
        auto* grown = static_cast<unsigned char*>(ramAlloc(capacity != 0 ? capacity : 1));
        if (grown == nullptr)
            return 1;
        if (length_ != 0)
            std::memcpy(grown, data_, length_);
        ramFreeC(data_);
        data_ = grown;
        capacity_ = capacity != 0 ? capacity : 1;
    }
    if (n != 0)
        std::memcpy(data_ + length_, bytes, n);
    length_ += n;
    return 0;
}

void CloudAnswerArea::takeBack()
{
    length_ = 0;
    CloudAnswerKeeper* keeper = keeper_;
    if (keeper == nullptr)
        return;
    keeper_ = nullptr;
    keeper->lender_ = nullptr;
    if (data_ == nullptr)
        return;
    // Room was made when the keeper borrowed the area.
    keeper->taken_[keeper->takenCount_++] = CloudAnswerBlock{data_, capacity_};
    // The exchange's next answer is likely as large: a block of that size
    // spares it the copies of growing.
    CloudAnswerBlock next = keeper->spare(capacity_);
    if (next.data == nullptr && pool_ != nullptr)
        next = pool_->take(capacity_);
    if (next.data == nullptr) {
        next.data = static_cast<unsigned char*>(ramAlloc(capacity_ != 0 ? capacity_ : 1));
        next.capacity = next.data != nullptr ? capacity_ : 0;
    }
    // Without a replacement the area is left with no data and capacity 0. That is not reported
    // here: the next append goes to appendGrowing, which allocates again.
    data_ = next.data;
    capacity_ = next.capacity;
}

int CloudAnswerArea::handOver(unsigned char** data, KoSize* capacity, KoSize* length)
{
    // Saved first, because takeBack and the swap below overwrite these members.
    const KoSize answered = length_;
    unsigned char* const bytes = data_;
    const KoSize size = capacity_;
    if (keeper_ != nullptr) {
        // Rows point into these bytes: the caller gets a copy.
        unsigned char* copy = *capacity >= answered && *data != nullptr
                                  ? *data
                                  : static_cast<unsigned char*>(ramAlloc(answered != 0 ? answered : 1));
        if (copy == nullptr) {
            *length = 0;
            takeBack();
            return 1;
        }
        if (answered != 0)
            std::memcpy(copy, bytes, answered);
        if (copy != *data) {
            ramFreeC(*data);
            *data = copy;
            *capacity = answered != 0 ? answered : 1;
        }
        *length = answered;
        takeBack();
        return 0;
    }
    // Nobody borrows the bytes, so the blocks are swapped without a copy.
    data_ = *data;
    capacity_ = *data != nullptr ? *capacity : 0;
    length_ = 0;
    *data = bytes;
    *capacity = bytes != nullptr ? size : 0;
    *length = bytes != nullptr ? answered : 0;
    return 0;
}
