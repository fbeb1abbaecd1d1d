// Type tags of the handle objects.  Every handle object carries its tag in
// the 64-bit word two pointers from its start (after the vtable pointer and
// the list link); the entry points check it before anything else is read and
// destructors clear it, so a handle of the wrong kind, or a freed one whose
// memory was not reused, is refused.
#pragma once

#include <cstdint>

enum : std::uint64_t {
    KO_TAG_ENV = 0x4b1e2c7a91d05f31ULL,
    KO_TAG_DBC = 0x4b1e2c7a91d05f36ULL,  // also checked by the bulk exports
    KO_TAG_STMT = 0x4b1e2c7a91d05f33ULL,
    KO_TAG_DESC = 0x4b1e2c7a91d05f34ULL,
    KO_TAG_FREED = 0
};

constexpr std::size_t kHandleTagOffset = 2 * sizeof(void*);

// Read and cleared atomically: a call's entry may read the tag of a handle
// whose destructor runs on another thread (a statement the disconnect frees
// beside the statement's own free), and finds it cleared.
inline bool koHandleHasTag(const void* handle, std::uint64_t tag)
{
    if (handle == nullptr)
        return false;
    const auto* word = reinterpret_cast<const std::uint64_t*>(static_cast<const char*>(handle) + kHandleTagOffset);
    return __atomic_load_n(word, __ATOMIC_ACQUIRE) == tag;
}

// The destructors' clear of their tag.
inline void koClearHandleTag(std::uint64_t* tag) { __atomic_store_n(tag, KO_TAG_FREED, __ATOMIC_RELEASE); }
