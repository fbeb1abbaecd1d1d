// The answer area of an exchange: the service's answer as it arrives, and
// the one rule that keeps values pointing into it valid.
//
// Rows of a result are not copied out of the answer: a row store borrows
// the area (lend) and its rows point into the bytes.  Before anything
// empties the area (the next request on the exchange, the exchange going
// back to the pool or being freed), the area is taken back: the borrower
// keeps the memory its rows point into, and the exchange goes on with
// another block (a spare of the borrower or of the connection, else a new
// one).  A reader that keeps the bytes for itself takes them over
// (handOver).  Nothing else changes who holds the bytes, and nothing else
// empties the area.
//
// Below the transport (service/cloudhttp.h) and the rows
// (service/cloudrow.h), which both include this header and not each other.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/kolock.h"
#include "core/kotypes.h"

// One block of answer memory.
struct CloudAnswerBlock {
    unsigned char* data;
    KoSize capacity;
};

// The idle answer areas of one connection, which the exchanges whose areas
// were taken draw on: bounded in count and bytes, an area beyond the bounds
// is freed.  Any thread of the connection may use it.
class CloudAnswerSpares {
public:
    static constexpr unsigned kMaxAreas = 4;
    static constexpr KoSize kMaxBytes = 8u * 1024u * 1024u;

    CloudAnswerSpares() = default;
    ~CloudAnswerSpares();
    CloudAnswerSpares(const CloudAnswerSpares&) = delete;
    CloudAnswerSpares& operator=(const CloudAnswerSpares&) = delete;

    // An idle area of at least capacity bytes (the smallest that fits), else
    // a block with no data.
    CloudAnswerBlock take(KoSize capacity);
    // Keeps block while the bounds allow, else frees it (null data: nothing).
    void give(CloudAnswerBlock block);
    // Frees every idle area.
    void clear();
    // What the pool holds now.
    KoSize heldBytes() const;
    unsigned heldAreas() const;

private:
    mutable KoCriticalSection lock_;
    CloudAnswerBlock idle_[kMaxAreas] = {};
    unsigned count_ = 0;
    KoSize bytes_ = 0;
};

class CloudAnswerArea;

// The borrower's side: the areas taken from exchanges for rows that point
// into them, and spares that served rows no longer kept.
class CloudAnswerKeeper {
public:
    CloudAnswerKeeper() = default;
    ~CloudAnswerKeeper();
    CloudAnswerKeeper(const CloudAnswerKeeper&) = delete;
    CloudAnswerKeeper& operator=(const CloudAnswerKeeper&) = delete;

    // Rows point into area's bytes from now on: the area lent before is
    // taken back first.  1 after the memory error (nothing lent).  Asked
    // for every row kept: the area already lent costs a compare.
    int borrow(CloudAnswerArea* area) { return lender_ == area ? 0 : borrowAnother(area); }
    // Whether area is the one lent to this keeper.
    bool borrows(const CloudAnswerArea* area) const { return lender_ == area; }
    // No row points into any area any more: the claim on the lender goes,
    // the areas taken become spares for the next areas taken.
    void recycle();
    // The keeper holds nothing after it: every area goes to pool (bounded),
    // or is freed when pool is null or full.
    void giveBack(CloudAnswerSpares* pool);
    // Bytes of the areas taken and of the spares.
    KoSize heldBytes() const;

private:
    friend class CloudAnswerArea;
    int borrowAnother(CloudAnswerArea* area);
    static int push(CloudAnswerBlock** list, KoSize* count, KoSize* capacity, CloudAnswerBlock block);
    // A spare of at least capacity bytes, else a block with no data.
    CloudAnswerBlock spare(KoSize capacity);

    CloudAnswerArea* lender_ = nullptr;
    CloudAnswerBlock* taken_ = nullptr;  // areas rows point into
    KoSize takenCount_ = 0;
    KoSize takenCapacity_ = 0;
    CloudAnswerBlock* spares_ = nullptr;
    KoSize spareCount_ = 0;
    KoSize spareCapacity_ = 0;
};

class CloudAnswerArea {
public:
    CloudAnswerArea() = default;
    // Takes the area back, then frees it.
    ~CloudAnswerArea();
    CloudAnswerArea(const CloudAnswerArea&) = delete;
    CloudAnswerArea& operator=(const CloudAnswerArea&) = delete;

    // ---- reading ----
    const unsigned char* data() const { return data_; }
    KoSize length() const { return length_; }
    KoSize capacity() const { return capacity_; }
    KoSize maximum() const { return maximum_; }

    // ---- receiving ----
    // The growth step and the largest answer taken; pool: the connection's
    // idle areas, which a replacement block comes from (may be null).
    void setGrowth(KoSize increment) { increment_ = increment != 0 ? increment : 4096; }
    void setMaximum(KoSize maximum) { maximum_ = maximum; }
    void usePool(CloudAnswerSpares* pool) { pool_ = pool; }
    // An empty area of at least capacity bytes; 1 after the memory error.
    int reserve(KoSize capacity);
    // An empty area of capacity bytes to at most slack more: a block that is
    // too small or too large is replaced.  1 after the memory error.
    int fit(KoSize capacity, KoSize slack);
    // Appends n bytes: 0; 1 the memory failed; 2 the answer would pass the maximum.
    int append(const void* bytes, KoSize n)
    {
        if (data_ == nullptr || n > capacity_ - length_ || n > maximum_ || length_ > maximum_ - n)
            return appendGrowing(bytes, n);
        if (n != 0)
            std::memcpy(data_ + length_, bytes, n);
        length_ += n;
        return 0;
    }

    // ---- who holds the bytes ----
    // keeper's rows point into the bytes until it is taken back.
    bool lentTo(const CloudAnswerKeeper* keeper) const { return keeper_ == keeper && keeper != nullptr; }
    // Empties the area before reuse: a borrower keeps the memory and the
    // area goes on with a block of the same size where one can be had.
    void takeBack();
    // Takes the area back, then exchanges its bytes with the caller's block:
    // *data, *capacity and *length get the answer, the area keeps the
    // caller's block (empty).  Bytes rows still point into are copied
    // instead; 1 after the memory error.
    int handOver(unsigned char** data, KoSize* capacity, KoSize* length);

private:
    friend class CloudAnswerKeeper;
    int appendGrowing(const void* bytes, KoSize n);

    unsigned char* data_ = nullptr;
    KoSize capacity_ = 0;
    KoSize length_ = 0;
    KoSize increment_ = 4096;
    KoSize maximum_ = 256u * 1024u * 1024u;
    CloudAnswerKeeper* keeper_ = nullptr;
    CloudAnswerSpares* pool_ = nullptr;
};
