// The multi-version OpenSSL build: version texts, library names, and the
// version a configured library proves by what it exports (stand-ins with the
// 1.0.2 and 1.1.1 names, and Debian's OpenSSL 3.0).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ossl1x/osslversion.h"
#include "test_error_scope.h"

namespace ossl1x {
namespace {

const std::string kFakes = KO_OSSL_FAKES;
// Expected results depend on the pointer width. Without 64-bit pointers the tables below expect
// 1.0.2 to be refused with error 2845, and composed library names to begin with "libny" instead of
// "libnx".
const bool k64 = sizeof(void*) == 8;

// A version is major * 10000 + minor * 100 + patch: "1.0.2" gives 10002 and "1.1.1" gives 10101.
// "2.0" gives 200, a number getBaseName has no name for. Of a list only the first entry decides,
// so "1.1.1,1.0.2" is 10101. Null and empty text give -1 silently, while text that cannot be read
// gives -1 and posts 2845.
TEST(OsslVersion, Texts)
{
    struct Case {
        const char* text;
        long version;
        bool posts;
    };
    const Case cases[] = {
        {"1.0.2", 10002, false}, {"1.1.1", 10101, false},       {"3.0", 30000, false},
        {"2.0", 200, false},     {"latest", 30000, false},      {"latest,1.0.2", 30000, false},
        {"3.0,1.0.2", 30000, false}, {"1.1.1,1.0.2", 10101, false}, {"", -1, false},
        {nullptr, -1, false},    {"abc", -1, true},             {"latestx", -1, true},
        {"1.x", -1, true},
    };
    for (const Case& k : cases) {
        // A new scope for each case keeps the count to what this one call posts.
        ErrorListScope scope;
        EXPECT_EQ(getSSLversion(k.text), k.version) << (k.text ? k.text : "(null)");
        EXPECT_EQ(scope.count(), k.posts ? 1u : 0u) << (k.text ? k.text : "(null)");
        if (k.posts) {
            EXPECT_EQ(scope.lastNumber(), 2845);
        }
    }
    ErrorListScope scope;
    // The length bounds the reading: with 5 only "1.0.2" is seen, and the "xyz" behind it neither
    // spoils the number nor posts an error.
    EXPECT_EQ(KoOpenSSLCallMapperLoader::convertAOVString("1.0.2xyz", 5), 10002);
    EXPECT_EQ(scope.count(), 0u);
}

// Unlike getSSLversion, the membership check looks past the first entry: 10002 is found in
// "1.1.1,1.0.2". An entry that cannot be read is passed over without an error, so "junk,3.0" still
// holds 30000, and a trailing comma does no harm.
TEST(OsslVersion, ListMembership)
{
    struct Case {
        const char* list;
        long version;
        int found;
    };
    const Case cases[] = {{"1.1.1,1.0.2", 10101, 1}, {"1.1.1,1.0.2", 10002, 1}, {"1.1.1,1.0.2", 30000, 0},
                          {"latest", 30000, 1},      {"junk,3.0", 30000, 1},     {"", 30000, 0},
                          {nullptr, 10002, 0},       {"1.0.2,", 10002, 1}};
    for (const Case& k : cases) {
        ErrorListScope scope;
        EXPECT_EQ(KoOpenSSLCallMapperLoader::hasSSLversion(k.list, k.version), k.found)
            << (k.list ? k.list : "(null)") << " " << k.version;
        EXPECT_EQ(scope.count(), 0u);
    }
}

TEST(OsslVersion, BaseAndLibraryNames)
{
    EXPECT_STREQ(getBaseName(10002), "ssl");
    EXPECT_STREQ(getBaseName(10101), "tls");
    EXPECT_STREQ(getBaseName(30000), "openssl30");
    // A number can come out of the version text and still have no library: 200 is what "2.0" reads
    // as, and null is the answer here.
    EXPECT_EQ(getBaseName(200), nullptr);
    struct Case {
        const char* module;
        const char* base;
        int result;
        const char* dir;
        const char* name;
    };
    // For ssl and tls the name is "lib", the module's two-letter prefix, the base, the module's
    // digits and ".so"; an R or r after the digits is dropped. The openssl30 base takes neither
    // "lib" nor digits. It is recognised in either case, but the caller's spelling goes into the
    // name. The directory, with its slash, is returned apart from the name, and a module such as
    // "x.so", too short to hold these parts, gives -1.
    const Case cases[] = {
        {"nxtessa01.so", "ssl", 0, "", "libnxssl01.so"},
        {"nxtessa01.so", "tls", 0, "", "libnxtls01.so"},
        {"nxtessa01.so", "openssl30", 0, "", "nxopenssl30.so"},
        {"nxtessa01.so", "OpenSSL30", 0, "", "nxOpenSSL30.so"},
        {"/opt/t/lib/nytessa01R.so", "tls", 0, "/opt/t/lib/", "libnytls01.so"},
        {"nxtessa01r.so", "ssl", 0, "", "libnxssl01.so"},
        {"x.so", "tls", -1, "", ""},
    };
    for (const Case& k : cases) {
        char dir[128] = {};
        char name[128] = {};
        EXPECT_EQ(composeOpenSSLLibName(k.module, k.base, dir, name, sizeof name), k.result) << k.module;
        if (k.result == 0) {
            EXPECT_STREQ(dir, k.dir);
            EXPECT_STREQ(name, k.name);
        }
    }
    char tiny[10];
    // "libnxtls01.so" needs 14 bytes with its ending zero, so 10 are refused with -1 rather than
    // filled with a cut name. The directory output may be null.
    EXPECT_EQ(composeOpenSSLLibName("nxtessa01.so", "tls", nullptr, tiny, sizeof tiny), -1);
    char own[64];
    // No module is passed here, so the prefix and digits must come from the library's own module
    // name; that is why the expected prefix follows the pointer width.
    ASSERT_EQ(KoOpenSSLCallMapperLoader::getOpenSSLLibName("tls", nullptr, own, sizeof own, 0), 0);
    EXPECT_STREQ(own, k64 ? "libnxtls01.so" : "libnytls01.so");
}

struct ConfiguredCase {
    const char* name;
    std::string library;
    // The function tables the library's exports are matched against. A loader that succeeds is
    // expected to carry the first of them, whichever version it found.
    const KoFunctionList* const* lists;
    long version;  // 0: the load fails
    // Compared as a whole list, so the order in which the errors are posted counts as well.
    std::vector<unsigned short> errors;
};

TEST(OsslLoader, ConfiguredLibraryProvesItsVersion)
{
    const std::string f102 = kFakes + "/libkofakeossl102.so";
    const std::string f111 = kFakes + "/libkofakeossl111.so";
    const std::string none = kFakes + "/libkofakeosslnone.so";
    // The rows with a bare libcrypto.so.3 or libssl.so.3 carry no directory, so they need OpenSSL
    // 3 installed where the loader looks. A library that opens but matches no version posts 2846
    // alone, whereas one that cannot be opened posts 2733 and then 7530.
    const ConfiguredCase cases[] = {
        {"102crypto", f102, cryptoFunctionLists, k64 ? 10002 : 0, k64 ? std::vector<unsigned short>{}
                                                                       : std::vector<unsigned short>{2845}},
        {"102ssl", f102, sslFunctionLists, k64 ? 10002 : 0, k64 ? std::vector<unsigned short>{}
                                                                 : std::vector<unsigned short>{2845}},
        {"111crypto", f111, cryptoFunctionLists, 10101, {}},
        {"111ssl", f111, sslFunctionLists, 10101, {}},
        // The cipher rows hold no 3.0-only name: 1.1.1 exports pass as 3.0.
        {"111cipher", f111, cipherFunctionLists, 30000, {}},
        {"30crypto", "libcrypto.so.3", cryptoFunctionLists, 30000, {}},
        {"30cipher", "libcrypto.so.3", cipherFunctionLists, 30000, {}},
        {"30ssl", "libssl.so.3", sslFunctionLists, 30000, {}},
        {"none", none, cryptoFunctionLists, 0, {2846}},
        {"missing", kFakes + "/libkonosuch.so", cryptoFunctionLists, 0, {2733, 7530}},
    };
    for (const ConfiguredCase& k : cases) {
        ErrorListScope scope;
        // Starts as null so that the check after a failed load shows that no half-built loader was
        // handed out.
        KoOpenSSLCallMapperLoader* loader = nullptr;
        const int rc =
            KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, "1.0.2", k.library.c_str(), k.lists);
        EXPECT_EQ(rc, k.version != 0 ? 0 : -1) << k.name;
        EXPECT_EQ(scope.numbers(), k.errors) << k.name;
        if (k.version != 0) {
            ASSERT_NE(loader, nullptr) << k.name;
            EXPECT_EQ(loader->version, k.version) << k.name;
            EXPECT_EQ(loader->functionList, k.lists[0]);
            // The loader belongs to the caller after a successful call, so each round has to
            // delete it.
            delete loader;
        } else {
            EXPECT_EQ(loader, nullptr);
        }
    }
}

// With no library configured, the name is composed from the version text. "2.0" reads as 200 but
// has no base name, so it ends with 2845 like unreadable text. "latest" does get a name, and fails
// later with the errors of a library that cannot be opened.
TEST(OsslLoader, VersionTextPicksTheLibraryName)
{
    struct Case {
        const char* text;
        long version;
        const char* file;
        std::vector<unsigned short> errors;
    };
    const Case cases[] = {
        {"1.1.1,1.0.2", 10101, k64 ? "libnxtls01.so" : "libnytls01.so", {}},
        {"1.0.2", k64 ? 10002 : 0, k64 ? "libnxssl01.so" : nullptr,
         k64 ? std::vector<unsigned short>{} : std::vector<unsigned short>{2845}},
        {"2.0", 0, nullptr, {2845}},
        {"", 0, nullptr, {2845}},
        {"x.y", 0, nullptr, {2845}},
        // No openssl30 library of that name beside the tests.
        {"latest", 0, nullptr, {2733, 7530}},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        KoOpenSSLCallMapperLoader* loader = nullptr;
        const int rc = KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, k.text, nullptr, cryptoFunctionLists);
        EXPECT_EQ(rc, k.version != 0 ? 0 : -1) << k.text;
        EXPECT_EQ(scope.numbers(), k.errors) << k.text;
        // Rows that fail may have a null file name, so they must leave before the name comparison
        // below.
        if (k.version == 0) {
            EXPECT_EQ(loader, nullptr);
            continue;
        }
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader->version, k.version);
        const std::string name = loader->libName;
        // libName may carry a directory. Without a slash rfind gives npos, and npos + 1 wraps to
        // 0, so a bare name is compared whole.
        EXPECT_EQ(name.substr(name.rfind('/') + 1), k.file);
        delete loader;
    }
}

// Fixes the layout of the tables: row counts, the position of version tables within their lists,
// shared slots and flag values. Adding, removing or moving a row means changing the numbers here
// too.
TEST(OsslTables, RowsAndFlags)
{
    EXPECT_EQ(cipherFunctionList.count, 51u);
    EXPECT_EQ(cryptoFunctionList.count, 98u);
    EXPECT_EQ(sslFunctionList.count, 46u);
    EXPECT_EQ(cipherFunctionLists[3], &cipherFunctionList_1_1);
    EXPECT_EQ(cryptoFunctionLists[3], &cryptoFunctionList_3_0);
    EXPECT_EQ(sslFunctionLists[2], &sslFunctionList_1_1);
    // The stack functions share a slot: the older name first, the newer one keeps it.
    int pairs = 0;
    // Stopping at i + 1 keeps the second row of the pair inside the table.
    for (std::uint64_t i = 0; i + 1 < cryptoFunctionList.count; ++i) {
        const KoDLLFunctions& a = cryptoFunctions[i];
        const KoDLLFunctions& b = cryptoFunctions[i + 1];
        if (std::strncmp(b.name, "OPENSSL_sk_", 11) == 0) {
            // Skipping the 8 characters of "OPENSSL_" leaves the old name, so the row directly
            // before must be the same function under its "sk_" name.
            EXPECT_STREQ(a.name, b.name + 8);
            EXPECT_EQ(a.slot, b.slot);
            EXPECT_EQ(a.flags, 0x1u);
            EXPECT_EQ(b.flags, 0x46u);
            ++pairs;
        }
    }
    // Without this count the loop would also pass if no row matched the prefix.
    EXPECT_EQ(pairs, 4);
    // A name that is not in the table gives 0. Every flag value expected below is non-zero, so a
    // lost or renamed row fails its check.
    auto flagsOf = [](const KoDLLFunctions* rows, std::uint64_t n, const char* name) -> std::uint64_t {
        for (std::uint64_t i = 0; i < n; ++i)
            if (std::strcmp(rows[i].name, name) == 0)
                return rows[i].flags;
        return 0;
    };
    EXPECT_EQ(flagsOf(cipherFunctions, 51, "HMAC_CTX_init"), 0x1u);
    EXPECT_EQ(flagsOf(cipherFunctions, 51, "HMAC_CTX_new"), 0x6u);
    EXPECT_EQ(flagsOf(cryptoFunctions, 98, "ASN1_STRING_get0_data"), 0x4u);
    EXPECT_EQ(flagsOf(cryptoFunctions, 98, "ASN1_STRING_data"), 0x3u);
    EXPECT_EQ(flagsOf(cryptoFunctions, 98, "CRYPTO_mem_ctrl"), 0x107u);
    EXPECT_EQ(flagsOf(sslFunctions, 46, "SSL_get1_peer_certificate"), 0x4u);
    EXPECT_EQ(flagsOf(sslFunctions, 46, "SSLv2_client_method"), 0x1u);
    // With 46 rows and each of the 46 slots counted exactly once, the slots are a permutation of 0
    // to 45: no two TLS functions share a slot and no slot stays empty.
    std::vector<int> seen(46, 0);
    for (const KoDLLFunctions& r : sslFunctions)
        seen[r.slot]++;
    EXPECT_EQ(seen, std::vector<int>(46, 1));
    EXPECT_EQ(flagsOf(sslFunctions, 46, "SSL_CTX_use_certificate_chain_file"), 0x7u);
    // Row order is not slot order: row 16 fills slot 19 and row 17 fills slot 18. An index into
    // the rows therefore cannot stand in for the slot.
    EXPECT_EQ(sslFunctions[16].slot, 19u);
    EXPECT_EQ(sslFunctions[17].slot, 18u);
}

} // namespace
} // namespace ossl1x
