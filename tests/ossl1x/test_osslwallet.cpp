// The auto-login wallet reader of the multi-version build on the 1.1.1
// bindings (Debian's OpenSSL 3.0 under the 1.1.1 name): both forms, the
// host-bound version, files that are no wallet, and the PEM and PKCS#12
// readers of the TLS set-up.
#include <gtest/gtest.h>

#include <openssl/pkcs12.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "net/tls_fixture.h"
#include "ossl1x/osslcrypto.h"
#include "test_error_scope.h"

namespace ossl1x {
namespace {

using tlstest::fixture;
using tlstest::p12Der;
using tlstest::walletOf;

class Wallet1x : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The version text has to be set before the initializer runs, since that call picks and
        // loads the library by it. If the load fails, the last posted error goes into the test's
        // message.
        api.setVersionText("1.1.1");
        ASSERT_EQ(api.CryptoCallMapperInitializer(), 0) << scope.lastText();
    }
    std::string file(const char* name, const std::string& bytes)
    {
        // The process number keeps test processes that run side by side in the same fixture
        // directory from overwriting each other's files.
        const std::string p = fixture().dir + "/ossl1x_" + name + std::to_string(getpid());
        tlstest::writeFile(p, bytes);
        return p;
    }
    // The wallet's password when its structure is read and opens with it;
    // "" when the reader gives no structure, "?" when it does not open.
    std::string open(const std::string& path)
    {
        char password[32];
        // Filled with a non-zero byte, so the zero that ends the password has to be written by the
        // reader and cannot be left over from the buffer.
        std::memset(password, 'x', sizeof password);
        auto* p12 = static_cast<PKCS12*>(api.get_p12_from_sso(path.c_str(), password));
        if (p12 == nullptr)
            return "";
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        // PKCS12_parse checks the password against the structure's MAC and returns 1 only if it
        // fits. On success the key and the certificate belong to this function; the frees below
        // accept null, so they also serve the case where the password is wrong.
        const bool opens = PKCS12_parse(p12, password, &key, &cert, nullptr) == 1 && cert != nullptr;
        X509_free(cert);
        EVP_PKEY_free(key);
        PKCS12_free(p12);
        return opens ? std::string(password) : "?";
    }
    // Declared before api, so it is constructed first and destroyed last, and covers the whole
    // life of the bindings.
    ErrorListScope scope;
    KoCryptoAPI api;
};

TEST_F(Wallet1x, BothFormsOpen)
{
    struct Case {
        const char* name;
        const char* password;
        char form;
        char version;
    };
    // The passwords are 10, 16, 16 and 1 characters long, which covers lengths that fill whole
    // cipher blocks as well as lengths that need padding within one.
    const Case cases[] = {
        {"aes6", "aespass123", '!', '6'},
        {"aes7", "sixteen-letters!", '!', '7'},
        {"des6", "despassword12345", 'A', '6'},
        {"des7", "d", 'A', '7'},
    };
    for (const Case& k : cases) {
        const std::string path =
            file(k.name, walletOf(p12Der(&fixture().client, {}, k.password), k.password, k.form, k.version));
        EXPECT_EQ(open(path), k.password) << k.name;
    }
}

// In version 8 the password stored in the wallet is not the one that opens the PKCS#12 part. The
// wallet carries the inner password, the structure is locked with one bound to host and user, and
// the reader must return the bound one, made.here.
TEST_F(Wallet1x, Version8BelongsToItsHostAndUser)
{
    const std::string inner = "aespass123";
    tlstest::BoundPasswords made;
    ASSERT_TRUE(tlstest::boundPasswords(inner, &made));
    EXPECT_EQ(open(file("v8_here", walletOf(p12Der(&fixture().client, {}, made.here.c_str()), inner, '!', '8'))),
              made.here);
    // Made on another host: read, but the password derived here does not open it.
    EXPECT_EQ(open(file("v8_host", walletOf(p12Der(&fixture().client, {}, made.otherHost.c_str()), inner, '!', '8'))),
              "?");
}

TEST_F(Wallet1x, NoWalletNoStructure)
{
    // The damaged rows are copies of this one wallet with a single byte changed, or cut to 20
    // bytes, so a refusal can only come from that one change.
    const std::string good = walletOf(p12Der(&fixture().client, {}, "aespass123"), "aespass123", '!');
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badMagic = good;
    badMagic[1] = 'x';
    std::string badVersion = good;
    badVersion[3] = '5';
    std::string badForm = good;
    badForm[11] = 'B';
    const Case cases[] = {
        {"magic", badMagic},
        {"version", badVersion},
        {"form", badForm},
        {"short", good.substr(0, 20)},
        {"empty", ""},
        {"desPad", walletOf(p12Der(&fixture().client, {}, "p"), "p", 'A', '6', 0)},
        {"desHex", [&] {
             std::string w = walletOf(p12Der(&fixture().client, {}, "p"), "p", 'A');
             // 'g' is no hex digit, and this single character is enough for the whole wallet to be
             // refused.
             w[14] = 'g';
             return w;
         }()},
    };
    for (const Case& k : cases)
        EXPECT_EQ(open(file(k.name, k.bytes)), "") << k.name;
    // A file that is not there ends like a damaged one: a null structure, and no failure of
    // another kind.
    EXPECT_EQ(open(fixture().dir + "/no-such-wallet"), "");
}

TEST_F(Wallet1x, TlsSetupReaders)
{
    const tlstest::Fixture& f = fixture();
    struct StoreCase {
        std::string file;
        int result;
        int count;
    };
    // loadCertificates returns 0 for success and 1 for failure, the reverse of the two certificate
    // readers further down. A file that is refused must leave the store empty.
    const StoreCase stores[] = {
        {f.caPem, 0, 1}, {f.twoCaPem, 0, 2}, {f.clientP12, 1, 0}, {f.dir + "/no-such.pem", 1, 0},
    };
    for (const StoreCase& k : stores) {
        X509_STORE* store = X509_STORE_new();
        EXPECT_EQ(api.loadCertificates(k.file.c_str(), nullptr, store), k.result) << k.file;
        // The object list is borrowed from the store and goes away with it, so it is counted
        // before the store is freed and is not freed itself.
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
        EXPECT_EQ(sk_X509_OBJECT_num(objects), k.count) << k.file;
        X509_STORE_free(store);
    }

    auto* key = static_cast<EVP_PKEY*>(api.load_key(f.clientKey.c_str(), nullptr));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(f.client.cert, key), 1);
    EVP_PKEY_free(key);
    // A PEM file that holds certificates but no private key gives null, not a key of some other
    // kind.
    EXPECT_EQ(api.load_key(f.caPem.c_str(), nullptr), nullptr);

    struct StoreFileCase {
        bool wallet;
        std::string file;
        const char* password;
        int result;
    };
    // These readers return 1 for success and 0 for failure. A wallet brings its own password, so
    // those rows have none, and a plain PKCS#12 file is not accepted in a wallet's place.
    const StoreFileCase files[] = {
        {false, f.clientP12, "clientpw", 1},      {false, f.clientP12, "wrong", 0},
        {false, f.caPem, "clientpw", 0},          {true, f.clientWalletAes, nullptr, 1},
        {true, f.clientWalletDes, nullptr, 1},    {true, f.clientP12, nullptr, 0},
    };
    for (const StoreFileCase& k : files) {
        // All three start as null because the frees at the end of the round also run for rows
        // where the reader fails.
        void* cert = nullptr;
        void* pkey = nullptr;
        void* chain = nullptr;
        const int rc = k.wallet ? api.handle_sso(k.file.c_str(), &cert, &pkey, &chain)
                                : api.handle_pkcs12(k.file.c_str(), k.password, &cert, &pkey, &chain);
        EXPECT_EQ(rc, k.result) << k.file;
        if (rc == 1) {
            ASSERT_NE(cert, nullptr);
            EXPECT_EQ(X509_cmp(static_cast<X509*>(cert), f.client.cert), 0) << k.file;
            EXPECT_EQ(X509_check_private_key(static_cast<X509*>(cert), static_cast<EVP_PKEY*>(pkey)), 1);
        }
        X509_free(static_cast<X509*>(cert));
        EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey));
        // The chain's certificates are owned along with the stack, so each is freed with it;
        // freeing the stack alone would leak them.
        sk_X509_pop_free(static_cast<STACK_OF(X509)*>(chain), X509_free);
    }
}

} // namespace
} // namespace ossl1x
