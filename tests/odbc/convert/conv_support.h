// Shared helpers of the conversion tests: an error list installed for the
// test's duration, with the ODBC error numbers of what was posted.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/koerror.h"
#include "core/kotypes.h"

// DiagScope hands its own KoErrorList to KoErrorKeeper for as long as it lives, so a test can read
// back what was posted meanwhile. TestContext answers the KoConvertContext queries from public
// fields that a test may set. noDiag() is the empty list to compare with states().
class DiagScope {
public:
    DiagScope() : list(nullptr, 1) { KoErrorKeeper::setErrorList(&list); }
    ~DiagScope() { KoErrorKeeper::giveUpErrorList(); }
    // The keeper holds the address of this object's list. A copy would install nothing, yet its
    // destructor would give up the list.
    DiagScope(const DiagScope&) = delete;
    DiagScope& operator=(const DiagScope&) = delete;

    KoSize count() const { return list.getCount(); }
    // ODBC error numbers in arrival order, warnings negated.
    std::vector<int> states() const
    {
        std::vector<int> out;
        for (KoSize i = 0; i < list.getCount(); ++i) {
            const KoError* e = list.getErrorAt(i);
            // A warning numbered 4 is returned as -4, an error numbered 33 as 33.
            out.push_back(e->isWarning() ? -static_cast<int>(e->getOdbcErrorNumber()) : e->getOdbcErrorNumber());
        }
        return out;
    }
    std::vector<unsigned short> messages() const
    {
        std::vector<unsigned short> out;
        for (KoSize i = 0; i < list.getCount(); ++i)
            out.push_back(list.getErrorAt(i)->getMessageNumber());
        return out;
    }
    void clear()
    {
        while (list.getCount() != 0)
            list.clearLastError();
    }
    KoErrorList list;
};

// Usable as an operand of ?:, where a bare {} is not allowed.
inline std::vector<int> noDiag() { return {}; }

#include "odbc/convert/convctx.h"

// A connection's conversion settings as the tests choose them.
class TestContext : public KoConvertContext {
public:
    TestContext() { converter.initialize(8); }
    std::int64_t getAppCodePage() const override { return appCodePage; }
    unsigned long getAppMaxCharSize() const override { return appMax; }
    unsigned long getAppCharWidth() const override { return appWidth; }
    int getCodePageKind() const override { return kind; }
    KoICUHandleCache* getICUHandleCache() override { return &cache; }
    CharacterConverter* getCharacterConverter() override { return &converter; }
    // The converter's own map is used once it has entries; until then the separate maps member
    // stands in.
    KoPCU8Cache* getLeadByteCache() override { return converter.mapCache.count ? &converter.mapCache : &maps; }
    int isAnsiApplication() const override { return ansi; }

    // The getters read these fields at each call, so a change takes effect with the next query.
    std::int64_t appCodePage = 4;
    unsigned long appMax = 1;
    unsigned long appWidth = 1;
    int kind = 1;
    int ansi = 0;
    KoICUHandleCache cache;
    CharacterConverter converter;
    KoPCU8Cache maps;
};
