// The system libcurl bound by name: its table against the library, a
// library of the least version the README names, a name that cannot be
// bound (the connect failure it posts, and a later bind that succeeds), and
// calls through the bound functions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/komsgno.h"
#include "net/kocurllib.h"
#include "test_catalogue.h"
#include "test_error_scope.h"

namespace {

TEST(CurlLibrary, EveryRowResolvesInTheSystemLibrary)
{
    void* handle = dlopen(KoCurlLibrary::kDefaultName, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (unsigned i = 0; i < CURLLIB_COUNT; ++i) {
        EXPECT_EQ(curlLibFunctions[i].slot, i) << curlLibFunctions[i].name;
        EXPECT_NE(dlsym(handle, curlLibFunctions[i].name), nullptr) << curlLibFunctions[i].name;
    }
    EXPECT_EQ(curlLibFunctionList.count, static_cast<std::uint64_t>(CURLLIB_COUNT));
    dlclose(handle);
}

// The catalogue's own texts, read from its source (no catalogue is open in
// unit tests).
int catalogueText(unsigned short id, char* buf, unsigned long size)
{
    static const std::map<unsigned, std::string> texts = catalogueTexts();
    const auto it = texts.find(id);
    if (it == texts.end())
        return 0;
    std::snprintf(buf, size, "%s", it->second.c_str());
    return 1;
}

struct RefusedName {
    const char* name;
    const char* reason;  // why it could not be bound, in the record
};

class CurlLibraryRefuses : public ::testing::TestWithParam<RefusedName> {};

// One record: the library, why it did not bind and the package it comes
// with; nothing the binding layer said on the way is left beside it.
TEST_P(CurlLibraryRefuses, PostsOneConnectFailureAndStaysUnbound)
{
    const KoCatalogueLookup previous = koGetCatalogueLookup();
    koSetCatalogueLookup(catalogueText);
    KoCurlLibrary library;
    ErrorListScope errors;
    EXPECT_EQ(library.bind(GetParam().name), 1);
    koSetCatalogueLookup(previous);
    EXPECT_FALSE(library.bound());
    const std::vector<unsigned short> numbers = errors.numbers();
    ASSERT_EQ(numbers.size(), 1u) << errors.lastText();
    EXPECT_EQ(numbers[0], KO_MSG_SYSTEM_CURL_MISSING);
    KoError* e = errors.list().getLastError();
    char state[6] = {};
    e->getSqlState(state);
    EXPECT_STREQ(state, "08001");
    // No native code of its own: a record without an ODBC error number
    // reports its message number.
    EXPECT_EQ(e->getNativeError(), 0);
    EXPECT_EQ(e->getOdbcErrorNumber(), 0);
    const std::string text = errors.lastText();
    // One full stop after the reason, whatever the reason ended with.
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("libcurl ") + GetParam().name + " cannot be loaded: "), std::string::npos)
        << text;
    EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Debian package ") + KoCurlLibrary::kPackage + "."), std::string::npos)
        << text;
    // Unbound, every call fails without reaching anything.
    EXPECT_EQ(library.curl_easy_setopt(nullptr, CURLOPT_URL, "http://127.0.0.1/"), CURLE_FAILED_INIT);
    EXPECT_EQ(library.curl_easy_perform(nullptr), CURLE_FAILED_INIT);
    EXPECT_EQ(library.curl_slist_append(nullptr, "a: b"), nullptr);
    // The system's library binds afterwards: a failed name is not kept.
    EXPECT_EQ(library.bind(), 0);
    EXPECT_TRUE(library.bound());
}

INSTANTIATE_TEST_SUITE_P(
    Names, CurlLibraryRefuses,
    ::testing::Values(RefusedName{"libko-no-such-curl.so.4",
                                  "libko-no-such-curl.so.4: cannot open shared object file: No such file or directory"},
                      RefusedName{KO_FAKE_PARTIAL, "is missing from the library"}));

// The least libcurl the README names binds: nothing the driver calls came later.
TEST(CurlLibrary, ALibcurlOfTheLeastVersionBinds)
{
    KoCurlLibrary library;
    ErrorListScope errors;
    EXPECT_EQ(library.bind(KO_FAKE_CURL780), 0) << errors.lastText();
    EXPECT_TRUE(library.bound());
    EXPECT_EQ(errors.count(), 0u) << errors.lastText();
    // Its functions are the ones called.
    EXPECT_STREQ(library.curl_easy_strerror(CURLE_OK), "fake libcurl 7.80");
}

TEST(CurlLibrary, TheFirstHandleBindsAndCallsReachLibcurl)
{
    KoCurlLibrary library;
    ErrorListScope errors;
    CURL* handle = library.curl_easy_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(library.bound());
    EXPECT_EQ(errors.count(), 0u);
    EXPECT_EQ(library.curl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
    EXPECT_EQ(library.curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 2000L), CURLE_OK);
    // No one listens on port 1: libcurl's own failure comes back.
    const CURLcode rc = library.curl_easy_perform(handle);
    EXPECT_EQ(rc, CURLE_COULDNT_CONNECT);
    EXPECT_STREQ(library.curl_easy_strerror(rc), "Couldn't connect to server");
    long code = -1;
    EXPECT_EQ(library.curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    EXPECT_EQ(code, 0);
    curl_slist* list = library.curl_slist_append(nullptr, "X-One: 1");
    ASSERT_NE(list, nullptr);
    list = library.curl_slist_append(list, "X-Two: 2");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->next->data, "X-Two: 2");
    library.curl_slist_free_all(list);
    library.curl_easy_cleanup(handle);
}

} // namespace
