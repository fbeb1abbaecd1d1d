// Lookups over the code-page tables and converter opening by identifier.
#include "core/ucnvconv.h"

#include <algorithm>
#include <iterator>
#include <cstring>

#include "core/cpconv.h"
#include "core/ramgbvar.h"

namespace {

// The signed result puts bytes from 0x80 up before ASCII: 0xE9 becomes -23. Tables searched by
// name must be sorted in this order.
int foldByte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        c = static_cast<unsigned char>(c - 'A' + 'a');
    }
    return static_cast<signed char>(c);
}

// Identifiers whose table name has no converter in Debian's ICU data, with
// the standard ICU name of the same code page.
const KoCodePageName kStandardNames[] = {
    {17, "Shift_JIS"},
    {36, "KS_C_5601-1987"},
    {2101, "Big5-HKSCS"},
    {2000000874LL, "windows-874"},
    {2000000943LL, "ibm-943"},
    {2000000950LL, "windows-950"},
    {2000002024LL, "windows-31j"},
};

// Rows of IANAtoICUTable left out of the reverse table.
const std::int64_t kReverseExcluded[] = {KO_PAGE_UTF16, 2000000000LL, 2000000862LL,
                                         2000000941LL,  2000001025LL, 2000001388LL};

// Rows the reverse table has beyond IANAtoICUTable.
const KoCodePageName kReverseExtra[] = {
    {2091, "cpibm1140"}, {2092, "cpibm1141"}, {2093, "cpibm1142"}, {2094, "cpibm1143"},
    {2095, "cpibm1144"}, {2096, "cpibm1145"}, {2097, "cpibm1146"}, {2098, "cpibm1147"},
    {2099, "cpibm1148"}, {2100, "cpibm1149"}, {2000000862LL, "ibm-862"},
    {2000001025LL, "ibm-1025_P100-1995"},
};

// The constructor stops at this many rows without reporting it, so if IANAtoICUTable outgrows this
// room, rows go missing from the reverse table.
const unsigned long kReverseRoom = 345 + sizeof(kReverseExtra) / sizeof(kReverseExtra[0]);

// Copies the wanted rows, adds the extras and sorts by name, as the binary search in ucnvMapToID
// needs. Extras are not checked against names already there; a duplicate would leave it open which
// identifier a search returns.
struct ReverseTable {
    KoCodePageName rows[kReverseRoom];
    unsigned long count = 0;

    ReverseTable() {
        for (unsigned long i = 0; i < IANAtoICUTableCount && count < kReverseRoom; ++i) {
            const KoCodePageName& row = IANAtoICUTable[i];
            // 2000000862 and 2000001025 are dropped here and come back from kReverseExtra, so this
            // table knows them only by the names given there.
            if (std::find(std::begin(kReverseExcluded), std::end(kReverseExcluded), row.id) !=
                std::end(kReverseExcluded)) {
                continue;
            }
            // A name that stands twice keeps its first (lowest) identifier.
            bool seen = false;
            for (unsigned long j = 0; j < count && !seen; ++j) {
                seen = ucnvCompareName(rows[j].name, row.name) == 0;
            }
            if (!seen) {
                rows[count++] = row;
            }
        }
        for (const KoCodePageName& extra : kReverseExtra) {
            if (count < kReverseRoom) {
                rows[count++] = extra;
            }
        }
        std::sort(rows, rows + count, [](const KoCodePageName& a, const KoCodePageName& b) {
            return ucnvCompareName(a.name, b.name) < 0;
        });
    }
};

}  // namespace

// The static local is built on the first call, once even with several threads, and the returned
// rows last until the program ends.
const KoCodePageName* ICUtoIANATable(unsigned long* count) {
    static const ReverseTable table;
    if (count) {
        *count = table.count;
    }
    return table.rows;
}

// Only a zero byte folds to 0, so strings of different length differ at the shorter one's
// terminator at the latest, and the loop never reads past it.
int ucnvCompareName(const char* name, const char* other) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(name);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other);
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (*a == 0) {
                return 0;
            }
            continue;
        }
        int d = foldByte(*a) - foldByte(*b);
        if (d != 0) {
            return d;
        }
    }
}

// Binary search, so the table must ascend by id. The bounds are signed because high falls to -1
// for an empty table or an id below the first row.
const char* ucnvMapToName(std::int64_t id, const KoCodePageName* table, unsigned long count) {
    long low = 0;
    long high = static_cast<long>(count) - 1;
    while (high >= low) {
        long middle = low + (high - low) / 2;
        if (id < table[middle].id) {
            high = middle - 1;
        } else if (id > table[middle].id) {
            low = middle + 1;
        } else {
            return table[middle].name;
        }
    }
    return nullptr;
}

// The table must be sorted by ucnvCompareName; names then match whatever the case of their ASCII
// letters.
std::int64_t ucnvMapToID(const char* name, const KoCodePageName* table, unsigned long count) {
    if (!name) {
        return KO_CODEPAGE_UNIDENTIFIED;
    }
    long low = 0;
    long high = static_cast<long>(count) - 1;
    while (high >= low) {
        long middle = low + (high - low) / 2;
        int d = ucnvCompareName(name, table[middle].name);
        if (d < 0) {
            high = middle - 1;
        } else if (d > 0) {
            low = middle + 1;
        } else {
            return table[middle].id;
        }
    }
    return KO_CODEPAGE_UNIDENTIFIED;
}

// The table must ascend by number, the search key here, not by id.
std::int64_t ucnvMapToIANAID(std::int64_t number, const KoCodePageNumber* table,
                             unsigned long count) {
    long low = 0;
    long high = static_cast<long>(count) - 1;
    while (high >= low) {
        long middle = low + (high - low) / 2;
        if (number < table[middle].number) {
            high = middle - 1;
        } else if (number > table[middle].number) {
            low = middle + 1;
        } else {
            return table[middle].id;
        }
    }
    return KO_CODEPAGE_ABSENT;
}

const char* ucnvIANAidToICUname(std::int64_t id) {
    return ucnvMapToName(id, IANAtoICUTable, IANAtoICUTableCount);
}

// The documented table has priority; the reverse table is searched only when that one has no
// answer.
std::int64_t ucnvICUnameToIANAid(const char* name) {
    std::int64_t id = ucnvMapToID(name, DocumentedICUtoIANATable, DocumentedICUtoIANATableCount);
    if (id == KO_CODEPAGE_UNIDENTIFIED) {
        unsigned long count = 0;
        const KoCodePageName* table = ICUtoIANATable(&count);
        id = ucnvMapToID(name, table, count);
    }
    return id;
}

const char* ucnvIANAidToICUnameExport(std::int64_t id) {
    const char* name = ucnvMapToName(id, IANAtoICUTableExport, IANAtoICUTableExportCount);
    return name ? name : ucnvIANAidToICUname(id);
}

// A number without a row gives KO_CODEPAGE_ABSENT, which ucnvUnicodeIANAAppCodePage passes on as
// its own result.
std::int64_t ucnvUnilibToIANA(std::int64_t number) {
    return ucnvMapToIANAID(number, UnilibToIANATable, UnilibToIANATableCount);
}

std::int64_t ucnvWindowsToIANA(std::int64_t number) {
    return ucnvMapToIANAID(number, WindowsToIANATable, WindowsToIANATableCount);
}

const char* ucnvStandardNameForId(std::int64_t id) {
    for (const KoCodePageName& row : kStandardNames) {
        if (row.id == id) {
            return row.name;
        }
    }
    return nullptr;
}

namespace {

// Tries the given name, then the standard one for id, but only when ICU reported the first
// converter as missing; other errors are final. For id 17 the second try is Shift_JIS. A null name
// asks ICU for its default converter and gets no second try. The caller closes the converter with
// ucnv_close.
UConverter* openWithFallback(const char* name, std::int64_t id, UErrorCode* err) {
    UErrorCode first = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &first);
    if (!U_FAILURE(first)) {
        *err = U_ZERO_ERROR;
        return conv;
    }
    const char* standard = name ? ucnvStandardNameForId(id) : nullptr;
    if (standard && first == U_FILE_ACCESS_ERROR) {
        UErrorCode second = U_ZERO_ERROR;
        conv = ucnv_open(standard, &second);
        if (!U_FAILURE(second)) {
            *err = U_ZERO_ERROR;
            return conv;
        }
    }
    *err = first;
    return nullptr;
}

}  // namespace

UConverter* ucnvOpenForId(std::int64_t id, UErrorCode* err) {
    const char* name = ucnvIANAidToICUname(id);
    if (!name && id != 0) {
        // ICU would open its default converter for a missing name and the
        // text would silently go through the wrong page; 0 alone asks for it.
        *err = U_FILE_ACCESS_ERROR;
        return nullptr;
    }
    return openWithFallback(name, id, err);
}

UConverter* ucnvOpenForName(const char* name, UErrorCode* err) {
    // The identifier serves only to find a standard name. A name in neither table gets
    // KO_CODEPAGE_UNIDENTIFIED, which has no row in kStandardNames, so its first failure stands.
    std::int64_t id = name ? ucnvICUnameToIANAid(name) : KO_CODEPAGE_UNIDENTIFIED;
    return openWithFallback(name, id, err);
}

// For memory from ramAlloc, such as the DSN copy. It is not an ICU function despite its prefix;
// converters go to ucnv_close instead.
void ucnv_free(const void* p) {
    if (p) {
        ramFreeC(p);
    }
}
