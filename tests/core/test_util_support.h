// Shared helpers of the small-utility tests: an error list installed for the
// test's duration and byte/UTF-16 helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/koerror.h"
#include "core/kotypes.h"
#include "test_error_scope.h"

// Texts of the catalogue source, so records show their filled placeholders.
inline int utilCatalogue(unsigned short id, char* buf, unsigned long size)
{
    static const std::map<unsigned short, std::string> texts = [] {
        std::map<unsigned short, std::string> m;
        std::ifstream in(std::string(KO_TEST_SOURCE_DIR) + "/messages/tessa01.msg");
        std::string line;
        while (std::getline(in, line)) {
            const auto quote = line.find('"');
            if (line.empty() || line[0] < '0' || line[0] > '9' || quote == std::string::npos)
                continue;
            const auto last = line.rfind('"');
            m[static_cast<unsigned short>(std::atoi(line.c_str()))] = line.substr(quote + 1, last - quote - 1);
        }
        return m;
    }();
    const auto it = texts.find(id);
    if (it == texts.end())
        return 0;
    std::snprintf(buf, size, "%s", it->second.c_str());
    return 1;
}

// The shared list scope with the catalogue's texts installed.
class UtilListScope {
    ErrorListScope scope_;

public:
    KoErrorList& list = scope_.list();

    UtilListScope() { koSetCatalogueLookup(utilCatalogue); }
    ~UtilListScope() { koSetCatalogueLookup(nullptr); }
    UtilListScope(const UtilListScope&) = delete;
    UtilListScope& operator=(const UtilListScope&) = delete;

    // Message numbers of the records, in arrival order.
    std::vector<unsigned short> numbers()
    {
        std::vector<unsigned short> out;
        for (KoSize i = 0; i < list.getCount(); ++i)
            out.push_back(list.getErrorAt(i)->getMessageNumber());
        return out;
    }
    std::string text(KoSize i)
    {
        std::string out;
        const unsigned char* t = list.getErrorAt(i)->getErrorText();
        for (; t != nullptr && *t; ++t)
            out.push_back(static_cast<char>(*t));
        return out;
    }
};

inline std::vector<KoWChar> utf16(const std::u16string& s)
{
    std::vector<KoWChar> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

inline const unsigned char* ucs(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
