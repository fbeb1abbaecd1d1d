// The application code page of a connection: from the connection string,
// else from the data source's and the [ODBC] sections of the INI snapshot.
#include "platform/ucnvappini.h"

#include <initializer_list>

#include "core/ucnvconv.h"
#include "platform/ucnv_ini.h"

namespace {

// Settles which code page number a connection uses; the first place that names one ends the
// search. In each INI section IANAAppCodePage is returned as written, and only without it is
// AppCodePage tried and mapped through ucnvUnilibToIANA. ucnvAppCodePageText walks the same
// sections and keys, so a change of order must be made in both. The constant here is the default
// passed to the integer lookups to mark a missing entry.
const std::int64_t kIniAbsent = -666666;

// Here -1 counts as absent and the search moves on, whereas a -1 under IANAAppCodePage is
// returned.
std::int64_t unilibFromIni(std::int64_t value) {
    if (value == kIniAbsent || value == -1) {
        return KO_CODEPAGE_ABSENT;
    }
    return ucnvUnilibToIANA(value);
}

// A number written in the file is given, whatever it is: -1 is refused as
// the connection string refuses it, not passed over.
bool present(std::int64_t value) { return value != kIniAbsent; }

}  // namespace

std::int64_t ucnvGetAppCodePageFromDSN(const char* dsn, bool* given) {
    if (given) {
        *given = true;
    }
    // Both keys of the data source come before [ODBC], so its AppCodePage wins over an
    // IANAAppCodePage there.
    if (dsn) {
        std::int64_t v = ucnvGetProfileInt(dsn, "IANAAppCodePage", kIniAbsent);
        if (present(v)) {
            return v;
        }
        v = unilibFromIni(ucnvGetProfileInt(dsn, "AppCodePage", kIniAbsent));
        if (v != KO_CODEPAGE_ABSENT) {
            return v;
        }
    }
    std::int64_t v = ucnvGetProfileInt("ODBC", "IANAAppCodePage", kIniAbsent);
    if (present(v)) {
        return v;
    }
    v = unilibFromIni(ucnvGetProfileInt("ODBC", "AppCodePage", kIniAbsent));
    if (v != KO_CODEPAGE_ABSENT) {
        return v;
    }
    v = ucnvGetProfileIntInst("ODBC", "IANAAppCodePage", kIniAbsent);
    if (present(v)) {
        return v;
    }
    v = unilibFromIni(ucnvGetProfileIntInst("ODBC", "AppCodePage", kIniAbsent));
    if (v != KO_CODEPAGE_ABSENT) {
        return v;
    }
    if (given) {
        *given = false;
    }
    return KO_CODEPAGE_DEFAULT;
}

std::int64_t ucnvGetAppCodePageW(const unsigned short* connStr, unsigned long lenUnits,
                                 const unsigned short** dsnOut, bool* given) {
    const unsigned short* dsn = nullptr;
    std::int64_t id = ucnvUnicodeIANAAppCodePage(connStr, lenUnits, &dsn);
    if (given) {
        *given = true;
    }
    if (id == KO_CODEPAGE_ABSENT) {
        if (dsn) {
            // The INI reader takes char strings, so the wide name is copied for the lookup and the
            // copy freed here. The lookup also overwrites given.
            char* narrow = ucnvNarrowCopy(dsn);
            id = ucnvGetAppCodePageFromDSN(narrow, given);
            ucnv_free(narrow);
        } else {
            id = ucnvGetAppCodePageFromDSN(nullptr, given);
        }
    }
    if (dsnOut) {
        *dsnOut = dsn;
    } else {
        // With dsnOut the name passes to the caller; otherwise it is released here.
        ucnv_free(dsn);
    }
    return id;
}

std::int64_t ucnvGetAppCodePage(char* connStr, unsigned long lenBytes, char** dsnOut) {
    char* dsn = nullptr;
    std::int64_t id = ucnvAnsiIANAAppCodePage(connStr, lenBytes, &dsn);
    if (id == KO_CODEPAGE_ABSENT) {
        // A null dsn is accepted and just leaves out the data source's section.
        id = ucnvGetAppCodePageFromDSN(dsn);
    }
    if (dsnOut) {
        *dsnOut = dsn;
    } else {
        ucnv_free(dsn);
    }
    return id;
}

bool ucnvAppCodePageText(const char* dsn, char* out, long size) {
    struct Place {
        const char* section;
        bool inst;
    };
    const Place places[] = {{dsn, false}, {"ODBC", false}, {"ODBC", true}};
    for (const Place& p : places) {
        if (!p.section) {
            continue;
        }
        for (const char* key : {"IANAAppCodePage", "AppCodePage"}) {
            long n = p.inst ? ucnvGetProfileStringInst(p.section, key, "", out, size)
                            : ucnvGetProfileString(p.section, key, "", out, size);
            // The default is empty, so a count of 0 means a missing or empty entry and the next
            // key is tried.
            if (n > 0) {
                return true;
            }
        }
    }
    return false;
}
