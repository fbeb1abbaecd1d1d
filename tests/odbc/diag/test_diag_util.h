// Shared pieces of the diagnostics tests: the built catalogue, a stand-in
// owner connection, and UTF-16 helpers.
#pragma once

#include <nl_types.h>

#include <string>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"

// Each byte becomes one UTF-16 unit with no decoding, so this suits ASCII text; a two-byte UTF-8
// character would come out as two units.
inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A negative n reads up to the zero unit; otherwise exactly n units are taken, zeros among them.
// Units are cut to a char, so ASCII survives.
inline std::string narrow(const SQLWCHAR* s, long n = -1)
{
    std::string out;
    for (long i = 0; (n < 0 ? s[i] != 0 : i < n); ++i)
        out += static_cast<char>(s[i]);
    return out;
}

// Reads texts from the catalogue the build compiled.
class BuiltCatalogue {
public:
    BuiltCatalogue()
    {
        const std::string path = std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo";
        catd_ = catopen(path.c_str(), 0);
        koSetCatalogueLookup(nullptr);
        // catopen reports failure as -1 cast to the descriptor type, not as null, so that value is
        // turned into null before it is handed on.
        koSetCatalogueDescriptor(catd_ == reinterpret_cast<nl_catd>(-1) ? nullptr : catd_);
    }
    ~BuiltCatalogue()
    {
        // The descriptor is withdrawn before catclose, so no lookup can reach a closed catalogue.
        koSetCatalogueDescriptor(nullptr);
        if (catd_ != reinterpret_cast<nl_catd>(-1))
            catclose(catd_);
    }
    bool isOpen() const { return catd_ != reinterpret_cast<nl_catd>(-1); }

private:
    nl_catd catd_;
};

class FakeOwner : public BaseDiagOwner {
public:
    void diagResourceTextW(unsigned short n, KoWChar* buffer, unsigned long size) override
    {
        std::string text;
        if (n == KO_RES_DRIVER_NAME)
            text = "Tessaline";
        else if (n == KO_RES_DRIVER_NAME_LONG)
            text = longName;
        else
            text = "resource " + std::to_string(n);
        unsigned long i = 0;
        // One place is kept for the zero: with size 4 the driver name is cut to "Tes". Size 0
        // writes nothing.
        for (; i < text.size() && i + 1 < size; ++i)
            buffer[i] = static_cast<unsigned char>(text[i]);
        if (size > 0)
            buffer[i] = 0;
    }
    const KoWChar* diagServerComponentW() const override
    {
        // The pointer leads into the string member and holds until a test changes it.
        return component.empty() ? nullptr : reinterpret_cast<const KoWChar*>(component.c_str());
    }
    const KoWChar* diagDataSourceNameW() const override
    {
        return dsn.empty() ? nullptr : reinterpret_cast<const KoWChar*>(dsn.c_str());
    }
    bool diagSuppressTruncation() const override { return suppress; }
    bool diagOdbc2Environment() const override { return odbc2; }

    std::string longName = "20112";  // a missing text reads as its number
    std::u16string component;
    std::u16string dsn;
    bool suppress = false;
    bool odbc2 = false;
};

// Makes a list the thread's current list for the scope.
class CurrentList {
public:
    explicit CurrentList(KoErrorList* list) { KoErrorKeeper::setErrorList(list); }
    ~CurrentList() { KoErrorKeeper::giveUpErrorList(); }
};
