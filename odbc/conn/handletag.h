// Type tags of the handle objects.  Every handle object carries its tag in
// the 64-bit word two pointers from its start (after the vtable pointer and
// the list link); the entry points check it before anything else is read and
// destructors clear it, so a handle of the wrong kind, or a freed one whose
// memory was not reused, is refused.
#pragma once

#include <cstdint>
#include <cstring>

enum : std::uint64_t {
    KO_TAG_ENV = 0x4b1e2c7a91d05f31ULL,
    KO_TAG_DBC = 0x4b1e2c7a91d05f36ULL,  // also checked by the bulk exports
    KO_TAG_STMT = 0x4b1e2c7a91d05f33ULL,
    KO_TAG_DESC = 0x4b1e2c7a91d05f34ULL,
    KO_TAG_FREED = 0
};

constexpr std::size_t kHandleTagOffset = 2 * sizeof(void*);

inline bool koHandleHasTag(const void* handle, std::uint64_t tag)
{
    if (handle == nullptr)
        return false;
    std::uint64_t word;
    std::memcpy(&word, static_cast<const char*>(handle) + kHandleTagOffset, sizeof word);
    return word == tag;
}
