// Row hashes of a result set, kept so that rows read again after a failover
// can be compared with the rows the application already had.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

class KoTmpFile;

// A row's hash chains updateCRC32 (net/koscramble.h: reflected IEEE 802.3,
// no inversion) over each column's 8-byte length and then its bytes.
// Adds one column value (length -1: NULL, no bytes) to a row's hash.
std::uint32_t koRowHashColumn(std::uint32_t crc, std::int64_t length, const void* value);
// The same with at most limit bytes of the value: the length goes in as a
// little-endian 64-bit number, then min(length, limit) bytes (none for a
// negative length or null bytes).
std::uint32_t koRowHashColumnLimited(std::uint32_t crc, std::int64_t length, const void* value, KoSize limit);

class BaseResultHash {
public:
    // disk: a temporary file (created exclusively, mode 0600, in KO_TMPDIR,
    // TMPDIR or /tmp, deleted by the store); else capacity entries in memory.
    BaseResultHash(bool disk, KoSize capacity) : disk_(disk), capacity_(capacity) {}
    ~BaseResultHash();
    BaseResultHash(const BaseResultHash&) = delete;
    BaseResultHash& operator=(const BaseResultHash&) = delete;

    // Makes the storage anew, empty; 0, or 1 with the error posted.
    int initialize();
    // fromEnd 0 appends; n > 0 replaces the n-th hash from the end.  A memory
    // store past its capacity only counts (and overflows).  0, or 1.
    int addHash(std::int64_t hash, KoSize fromEnd);
    // Hash at position (from 1); an overflowed memory store posts ODBC
    // error 27 with 6189 and gives 1.
    int getHash(KoSize position, std::int64_t* hash);
    void clearAndClose();

    KoSize count() const { return count_; }
    bool overflowed() const { return overflow_; }
    // Whether the hashes of the first n rows are all kept.
    bool holds(KoSize n) const { return file_ != nullptr || !overflow_ || n <= capacity_; }
    bool onDisk() const { return file_ != nullptr; }
    // Storage made by initialize and not yet given up by clearAndClose.
    bool hasStorage() const { return file_ != nullptr || entries_ != nullptr; }

private:
    bool disk_;
    KoSize capacity_;
    KoSize count_ = 0;
    bool overflow_ = false;
    KoTmpFile* file_ = nullptr;
    std::int64_t* entries_ = nullptr;
};
