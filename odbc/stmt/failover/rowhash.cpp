// The row-hash store of a result set and the hash of a row's values: the
// rows a failover reads again are held to the rows the application had.
#include "odbc/stmt/failover/rowhash.h"

#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "net/koscramble.h"
#include "odbc/diag/baseerr.h"
#include "odbc/stmt/stmtmsgno.h"
#include "platform/kotmpfile.h"

namespace {

// updateCRC32 takes 32-bit lengths; a value may be longer.
std::uint32_t crcOf(std::uint32_t crc, const void* bytes, KoSize length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        // Each piece is at most 0x40000000 bytes, and the running crc carries over: a length of
        // 0x90000000 goes in as 0x40000000, 0x40000000 and 0x10000000.
        const std::uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(length);
        crc = updateCRC32(crc, p, piece);
        p += piece;
        length -= piece;
    }
    return crc;
}

} // namespace

std::uint32_t koRowHashColumn(std::uint32_t crc, std::int64_t length, const void* value)
{
    // The cast gives the largest KoSize, so the limit cuts no value.
    return koRowHashColumnLimited(crc, length, value, static_cast<KoSize>(-1));
}

BaseResultHash::~BaseResultHash() { clearAndClose(); }

void BaseResultHash::clearAndClose()
{
    // Pointers and counters are reset together, so a second call, such as the destructor's, finds
    // nothing to free twice; disk_ and capacity_ stay for another initialize.
    delete file_;
    file_ = nullptr;
    ramFreeC(entries_);
    entries_ = nullptr;
    count_ = 0;
    overflow_ = false;
}

int BaseResultHash::initialize()
{
    clearAndClose();
    if (disk_) {
        file_ = new (std::nothrow) KoTmpFile(4096, 1);
        if (file_ == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        return 0;
    }
    // A capacity of 0 still asks for one entry; addHash checks capacity_ and never fills it.
    entries_ = static_cast<std::int64_t*>(ramAlloc((capacity_ > 0 ? capacity_ : 1) * sizeof(std::int64_t)));
    if (entries_ == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    return 0;
}

int BaseResultHash::addHash(std::int64_t hash, KoSize fromEnd)
{
    if (file_ != nullptr) {
        if (fromEnd > 0) {
            // A replacement that reaches before the first hash is ignored and still counts as
            // success.
            if (fromEnd > count_)
                return 0;
            return file_->tmpWrite((count_ - fromEnd) * sizeof hash, &hash, sizeof hash) != 0 ? 1 : 0;
        }
        if (file_->tmpWrite(count_ * sizeof hash, &hash, sizeof hash) != 0)
            return 1;
        // Counted only after the write succeeded, so a failed append leaves the next one the same
        // offset.
        ++count_;
        return 0;
    }
    if (entries_ == nullptr)
        return 1;
    if (fromEnd > 0) {
        if (fromEnd <= count_ && count_ - fromEnd < capacity_)
            entries_[count_ - fromEnd] = hash;
        return 0;
    }
    if (count_ < capacity_)
        entries_[count_] = hash;
    else
        overflow_ = true;
    // Counts rows that were not stored too, so that fromEnd keeps its meaning: with capacity 100
    // and 101 rows, fromEnd 2 replaces index 99, while fromEnd 1 means index 100 and is dropped.
    ++count_;
    return 0;
}

int BaseResultHash::getHash(KoSize position, std::int64_t* hash)
{
    *hash = 0;
    if (position == 0 || position > count_) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    if (file_ != nullptr)
        return file_->tmpRead((position - 1) * sizeof *hash, hash, sizeof *hash) != 0 ? 1 : 0;
    if (entries_ == nullptr || position > capacity_) {
        addOdbcError(ODBC_08S01, KO_MSG_HASH_STORE_FULL);
        return 1;
    }
    *hash = entries_[position - 1];
    return 0;
}

std::uint32_t koRowHashColumnLimited(std::uint32_t crc, std::int64_t length, const void* value, KoSize limit)
{
    unsigned char le[8];
    const auto bits = static_cast<std::uint64_t>(length);
    for (int i = 0; i < 8; ++i)
        le[i] = static_cast<unsigned char>(bits >> (8 * i));
    // The full length goes in first, even when limit cuts the bytes: NULL (-1, eight 0xFF bytes)
    // differs from an empty value (eight zero bytes), and "ab","c" from "a","bc".
    crc = crcOf(crc, le, sizeof le);
    if (length > 0 && value != nullptr) {
        const KoSize n = static_cast<std::uint64_t>(length) < limit ? static_cast<KoSize>(length) : limit;
        crc = crcOf(crc, value, n);
    }
    return crc;
}
