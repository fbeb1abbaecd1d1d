// The row-hash store of a result set and the hash of a row's values.
#include "odbc/stmt/stmtfailover.h"

#include <cstring>
#include <new>

#include "core/ramgbvar.h"
#include "odbc/diag/baseerr.h"
#include "platform/kotmpfile.h"

namespace {

// Keeps one 64-bit hash per result row, in a temporary file or a fixed-size memory array, and
// computes the CRC-32 values of column data. A successful initialize must come first, since
// addHash fails while neither store exists. addHash then appends or rewrites entries, and getHash
// reads them back by 1-based position, both bounded by the shared count_.
struct CrcTable {
    std::uint32_t entries[256];
    CrcTable()
    {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};

const CrcTable crcTable;

} // namespace

// No inversion is applied at either end, so feeding a result back in as crc continues the checksum
// over further bytes.
std::uint32_t koUpdateCRC32(std::uint32_t crc, const void* bytes, KoSize length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (KoSize i = 0; i < length; ++i)
        crc = crcTable.entries[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::uint32_t koRowHashColumn(std::uint32_t crc, std::int64_t length, const void* value)
{
    // Hashing the length first keeps "ab","c" distinct from "a","bc"; a length of zero or less
    // contributes only itself.
    crc = koUpdateCRC32(crc, &length, sizeof length);
    if (length > 0 && value != nullptr)
        crc = koUpdateCRC32(crc, value, static_cast<KoSize>(length));
    return crc;
}

BaseResultHash::~BaseResultHash() { clearAndClose(); }

void BaseResultHash::clearAndClose()
{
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
            // fromEnd counts back from the newest entry: with count_ 5, fromEnd 2 rewrites index
            // 3. Reaching before the first entry is silently ignored.
            if (fromEnd > count_)
                return 0;
            return file_->tmpWrite((count_ - fromEnd) * sizeof hash, &hash, sizeof hash) != 0 ? 1 : 0;
        }
        if (file_->tmpWrite(count_ * sizeof hash, &hash, sizeof hash) != 0)
            return 1;
        // Counted only once written, so a failed append leaves the count unchanged.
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
    // A full array drops the hash and still reports success, but count_ keeps growing so that
    // fromEnd offsets stay aligned with the rows.
    if (count_ < capacity_)
        entries_[count_] = hash;
    else
        overflow_ = true;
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
    // After an overflow every position is refused, even those stored before the array filled.
    if (overflow_ || entries_ == nullptr) {
        addOdbcError(ODBC_08S01, KO_MSG_HASH_STORE_FULL);
        return 1;
    }
    *hash = entries_[position - 1];
    return 0;
}
