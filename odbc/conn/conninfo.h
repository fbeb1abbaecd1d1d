// Information records answered by SQLGetInfoW: sorted tables chained from the
// service's own table to the framework's defaults.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

enum BaseInfoValType : std::uint32_t {
    KO_INFO_U16 = 0,       // 16-bit number
    KO_INFO_U32 = 1,       // 32-bit mask or count
    KO_INFO_LEN32 = 2,     // 32-bit length limit
    KO_INFO_TEXT = 3,      // ASCII text, answered in UTF-16
    KO_INFO_RESOURCE = 4,  // driver resource number
    KO_INFO_ASK = 5,       // answered at run time by getAskedForInfo
    KO_INFO_NONE = 6,      // not found (set by the lookup only)
    KO_INFO_LIST = 7       // null-terminated list of texts, concatenated
};

struct BaseInfoRecord {
    std::uint16_t infoType;
    std::uint64_t number;  // numbers and resource numbers
    const char* text;      // KO_INFO_TEXT
    BaseInfoValType type;
    const char* const* list = nullptr;  // KO_INFO_LIST: texts up to a null
};

struct BaseInfoType {
    std::uint16_t count;
    const BaseInfoType* next;
    const BaseInfoRecord* records;
};

// The framework's default table (sorted by information type).
extern const BaseInfoType BASE_DEFAULT_INFO;

// One table and the tables chained after it; false when no table holds it.
bool findInfoFromArray(const BaseInfoType* table, std::uint16_t infoType, const BaseInfoRecord** out);
// As above, then the default table when the chain did not start there;
// *type is KO_INFO_NONE when nothing holds the number.
bool findInfo(const BaseInfoType* table, std::uint16_t infoType, const BaseInfoRecord** out,
              BaseInfoValType* type);

// An answer of BaseConnection::getInfo.  A text is UTF-16; when owned it was
// allocated for the caller (ramFreeC).
struct KoInfoAnswer {
    BaseInfoValType type = KO_INFO_NONE;
    std::uint64_t number = 0;
    KoWChar* text = nullptr;
    bool owned = false;

    KoInfoAnswer() = default;
    KoInfoAnswer(const KoInfoAnswer&) = delete;
    KoInfoAnswer& operator=(const KoInfoAnswer&) = delete;
    ~KoInfoAnswer() { release(); }
    void release();
    // Takes a new UTF-16 copy of an ASCII text; 0, or 1 with the memory error.
    int setText(const char* ascii);
    int setText(const KoWChar* wide, KoSize units);
    // Empty when there is no text.
    const KoWChar* wide() const;
};
