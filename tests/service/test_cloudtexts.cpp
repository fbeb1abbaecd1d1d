// The built message catalogue holds the codec's texts with the argument each takes.
#include <gtest/gtest.h>

#include <nl_types.h>

#include <cstdio>
#include <string>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"
#include "wire_support.h"

namespace {

// Neighbouring string literals are joined when compiled, so the prefix macro has to expand to a
// literal.
const std::string kBuiltCatalogue = std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo";

// The lookup is a plain function without a context argument, so it finds the open catalogue here.
// The value -1 is what catopen returns on failure.
nl_catd gCat = reinterpret_cast<nl_catd>(-1);

// Reads the built catalogue file itself, whatever lookup the platform layer installs.
int builtCatalogue(unsigned short id, char* buf, unsigned long size)
{
    // With a null default, a missing message comes back as null and is reported as 0 instead of
    // passing for a text.
    const char* text = catgets(gCat, 1, id, nullptr);
    if (text == nullptr)
        return 0;
    std::snprintf(buf, size, "%s", text);
    return 1;
}

class CatalogueTexts : public ::testing::Test {
protected:
    // The catalogue is opened before the lookup is installed, so the lookup has a valid descriptor
    // from its first call.
    void SetUp() override
    {
        cat = catopen(kBuiltCatalogue.c_str(), 0);
        ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
        gCat = cat;
        koSetCatalogueLookup(builtCatalogue);
        KoErrorKeeper::setErrorList(&list);
    }
    void TearDown() override
    {
        // The lookup is taken out before the catalogue is closed, so that no text is read through
        // a closed descriptor.
        KoErrorKeeper::giveUpErrorList();
        koSetCatalogueLookup(nullptr);
        if (cat != reinterpret_cast<nl_catd>(-1))
            catclose(cat);
    }
    static std::string text(KoError* e)
    {
        const unsigned char* t = e->getErrorText();
        return t != nullptr ? reinterpret_cast<const char*>(t) : "";
    }
    nl_catd cat = reinterpret_cast<nl_catd>(-1);
    // The list takes the owner's address, so the owner must be declared first: it is built before
    // the list and destroyed after it.
    wiretest::CatalogueOwner owner;
    BaseErrorList list{&owner};
};

TEST_F(CatalogueTexts, ArgumentsFillTheirPlaces)
{
    EXPECT_EQ("Service data error: String truncated", text(&(*addOdbcError(60, 1204) << "String truncated")));
    EXPECT_EQ("A text could not be converted to UTF-8 for the service (code 4).",
              text(&(*addOdbcError(60, 1200) << 4)));
    EXPECT_EQ("A text from the service could not be converted from UTF-8 (code 4).",
              text(&(*addOdbcError(60, 1201) << 4)));
    EXPECT_EQ("A text from the service was cut to fit its buffer of 4096 characters.",
              text(&(*addOdbcWarning(2, 1205) << 4096)));
    EXPECT_EQ("The service's response holds an unknown token (99).", text(&(*addOdbcWarning(2, 1206) << 99)));
    // Five characters of state and the terminating zero.
    char state[6];
    list.getErrorAt(0)->getSqlState(state);
    EXPECT_STREQ("HY000", state);
}

} // namespace
