// Shared helpers of the service client's codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/diagowner.h"
#include "service/cloudwire.h"

namespace wiretest {

typedef std::vector<unsigned char> Bytes;

// "0a ff 00" -> bytes.
inline Bytes hex(const char* text)
{
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            continue;
        value = value * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<unsigned char>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

inline std::string toHex(const unsigned char* data, std::size_t n)
{
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", data[i]);
        out += b;
    }
    return out;
}

inline std::u16string u16(const char* s)
{
    std::u16string out;
    for (; *s; ++s)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return out;
}

inline const KoWChar* wc(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

inline std::u16string fromW(const KoWChar* s)
{
    std::u16string out;
    for (; s != nullptr && *s; ++s)
        out.push_back(static_cast<char16_t>(*s));
    return out;
}

inline std::string narrow(const KoWChar* s)
{
    std::string out;
    for (; s != nullptr && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// Appends the compressed form of v.
inline void putInt(Bytes& out, std::int64_t v)
{
    unsigned char b[kCloudMaxIntegerSize];
    unsigned n = writeCompressedInteger64(v, b);
    out.insert(out.end(), b, b + n);
}

// Appends a string field (length and UTF-8 bytes) of 8-bit text.
inline void putString(Bytes& out, const std::string& s)
{
    putInt(out, static_cast<std::int64_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Catalogue texts that show the argument, so tests can read detail texts.
inline int argumentTexts(unsigned short id, char* buf, unsigned long size)
{
    switch (id) {
    case 1204:
        std::snprintf(buf, size, "%%s1");
        return 1;
    case 1200:
    case 1201:
    case 1205:
    case 1206:
        std::snprintf(buf, size, "%u:%%d1", static_cast<unsigned>(id));
        return 1;
    default:
        return 0;
    }
}

// Resource texts (1200..1499) come from the owner connection, which answers
// them from the catalogue as the service connection does.
struct CatalogueOwner : BaseDiagOwner {
    void diagResourceTextW(unsigned short n, KoWChar* buffer, unsigned long size) override
    {
        winGetString(buffer, size, n);
    }
    const KoWChar* diagServerComponentW() const override { return nullptr; }
    const KoWChar* diagDataSourceNameW() const override { return nullptr; }
    bool diagSuppressTruncation() const override { return false; }
    bool diagOdbc2Environment() const override { return false; }
};

// Installs an error list on the calling thread, and the catalogue texts above.
class WireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KoErrorKeeper::setErrorList(&list);
        koSetCatalogueLookup(argumentTexts);
    }
    void TearDown() override
    {
        koSetCatalogueLookup(nullptr);
        KoErrorKeeper::giveUpErrorList();
    }

    KoError* last() { return list.getLastError(); }
    std::string lastText()
    {
        KoError* e = last();
        if (e == nullptr)
            return "";
        // ODBC records keep their text in UTF-16; the texts checked here are ASCII.
        if (const KoWChar* w = e->getErrorTextW()) {
            std::string out;
            for (; *w != 0; ++w)
                out.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
            return out;
        }
        const unsigned char* t = e->getErrorText();
        return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : "";
    }
    // True when the newest record is (state, msg), error or warning as asked.
    bool lastIs(unsigned short state, unsigned short msg, bool warning)
    {
        KoError* e = last();
        return e != nullptr && e->getOdbcErrorNumber() == state && e->getMessageNumber() == msg &&
               e->isWarning() == warning;
    }
    void clear()
    {
        while (KoError* e = list.removeLastError())
            if (!e->isStatic())
                delete e;
        list.clearOutOfMemory();
    }

    CatalogueOwner owner;
    BaseErrorList list{&owner};
};

} // namespace wiretest
