// Certificate, key, PKCS#12 and wallet readers, and the secret bags of a key
// store.  Golden wallets pin the built-in initialisation vectors.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "net/kocipher.h"
#include "net/kocryptobind.h"
#include "net/kotls.h"
#include "own_library.h"
#include "test_error_scope.h"
#include "tls_fixture.h"

using namespace tlstest;

namespace {

std::string unhex(const char* h)
{
    // Takes two digits per byte, so "4b6f" gives 0x4b, 0x6f. The loop tests both characters of a
    // pair, which drops an odd last digit; a pair that does not start as a hex number makes
    // std::stoi throw.
    std::string out;
    for (size_t i = 0; h[i] != 0 && h[i + 1] != 0; i += 2)
        out += static_cast<char>(std::stoi(std::string(h + i, 2), nullptr, 16));
    return out;
}

// Binds the crypto functions before each test, since the readers are called through api_. A failed
// binding stops the test in SetUp.
class Readers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, api_.CryptoCallMapperInitializer()); }
    std::string file(const char* name, const std::string& bytes)
    {
        // The process id in the name keeps test processes that run side by side from overwriting
        // each other's files. Within one process the same name is simply written again.
        const std::string p = fixture().dir + "/" + name + std::to_string(getpid());
        writeFile(p, bytes);
        return p;
    }
    // Runs the wallet reader for its status alone. The three outputs start as null, so releasing
    // them is harmless when the reader fails and leaves them unset.
    int sso(const std::string& path)
    {
        X509* cert = nullptr;
        EVP_PKEY* key = nullptr;
        STACK_OF(X509)* chain = nullptr;
        const int rc = api_.handle_sso(path.c_str(), &cert, &key, &chain);
        X509_free(cert);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
        return rc;
    }
    ErrorListScope scope_;
    KoCryptoAPI api_;
};

TEST(WalletVectors, PinnedValues)
{
    // The vectors are one cipher block each, 8 bytes for DES and 16 for AES. Wallets already
    // written depend on them, so a changed constant must fail here even if writing and reading
    // still agree with each other.
    EXPECT_EQ(unhex("4b6f576c74446573"), std::string(reinterpret_cast<const char*>(kKoWalletDesIV), 8));
    EXPECT_EQ(unhex("4b6f576c744165733132384342434956"), std::string(reinterpret_cast<const char*>(kKoWalletAesIV), 16));
}

TEST_F(Readers, GoldenAesWallet)
{
    const std::string p12 = p12Der(&fixture().client, {}, "golden-password!");
    // The literal is split before the 7 because a hex escape takes every hex digit that follows:
    // "\x4E7" would be one character, not two. The explicit length 4 goes with the four bytes of
    // signature and version.
    std::string w = std::string("\xA1\xF8\x4E" "7", 4) + std::string(3, '\0') + "\x05xyz!";
    w += '\0';
    w += unhex("000102030405060708090a0b0c0d0e0f");
    // The header is 12 bytes, then come a zero byte and two fields of 16, so the key store starts
    // at offset 12 + 1 + 16 + 16 = 45. The bytes are literals and not made by walletOf, so an
    // error shared by writer and reader cannot hide.
    w += unhex("719dac3c0462a97b6bb0e0de06721be2");
    const std::string path = file("golden_aes", w + p12);
    char password[32];
    PKCS12* got = api_.get_p12_from_sso(path.c_str(), password);
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ("golden-password!", password);
    PKCS12_free(got);
    // The first call only recovers the password; this one shows that it also opens the store and
    // yields the certificate and key.
    EXPECT_EQ(1, sso(path));
}

TEST_F(Readers, GoldenDesWallet)
{
    const std::string p12 = p12Der(&fixture().client, {}, "golden-pass");
    std::string w = std::string("\xA1\xF8\x4E" "6", 4) + std::string(3, '\0') + "\x06xyzA";
    w += "5";  // the unused first digit
    // In this form the digits stay as text instead of going through unhex. One unused digit, 16
    // digits and 48 digits make 65, so the key store starts at offset 12 + 65 = 77.
    w += "0123456789abcdef";
    w += "6b08b91312f8e7852ead8615922c5a8c83ac0641ba77d01e";
    const std::string path = file("golden_des", w + p12);
    char password[32];
    PKCS12* got = api_.get_p12_from_sso(path.c_str(), password);
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ("golden-pass", password);
    PKCS12_free(got);
    EXPECT_EQ(1, sso(path));
}

// One damaged header byte: the value is written at the offset. The label also becomes the test's
// name, so it must be unique and made of letters, digits or underscores.
struct HeaderCase {
    const char* label;
    size_t offset;
    char value;
};

class WalletHeader : public Readers, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(WalletHeader, MutationMeansNotAWallet)
{
    const HeaderCase& c = GetParam();
    std::string w = walletOf(p12Der(&fixture().client, {}, "aespass123"), "aespass123", '!');
    char password[32];
    {
        // The untouched wallet must open first. Otherwise the refusal below could come from a
        // badly built wallet and not from the changed byte.
        const std::string good = file("hdr_good", w);
        PKCS12* p = api_.get_p12_from_sso(good.c_str(), password);
        ASSERT_NE(nullptr, p);
        PKCS12_free(p);
    }
    w[c.offset] = c.value;
    const std::string path = file("hdr_bad", w);
    EXPECT_EQ(nullptr, api_.get_p12_from_sso(path.c_str(), password)) << c.label;
    // The certificate reader must give 0, not a partial result, for the same damaged file.
    EXPECT_EQ(0, sso(path)) << c.label;
}

// Offsets 0 to 2 hold the signature, 3 the version, 4 to 6 zeros and 11 the form character. Byte 7
// is 5 or 6 in the golden wallets, and 4 is refused. Bytes 8 to 10 are not covered by any case.
INSTANTIATE_TEST_SUITE_P(Tls, WalletHeader,
                         ::testing::Values(HeaderCase{"Signature0", 0, '\x00'}, HeaderCase{"Signature2", 2, 'M'},
                                           HeaderCase{"Version9", 3, '9'}, HeaderCase{"Byte4", 4, '\x01'},
                                           HeaderCase{"Byte5", 5, '\x01'}, HeaderCase{"Byte6", 6, '\x01'},
                                           HeaderCase{"Byte7Is4", 7, '\x04'}, HeaderCase{"FormChar", 11, 'B'}),
                         [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.label); });

TEST_F(Readers, ShortWalletsAreNotWallets)
{
    const std::string w = walletOf(p12Der(&fixture().client, {}, "aespass123"), "aespass123", '!');
    char password[32];
    // The cuts are an empty file, one inside the header, one right after its 12 bytes and one
    // inside the password fields. Each must be refused without reading past the end.
    for (size_t n : {size_t{0}, size_t{5}, size_t{12}, size_t{30}}) {
        const std::string path = file("short", w.substr(0, n));
        EXPECT_EQ(nullptr, api_.get_p12_from_sso(path.c_str(), password)) << n;
    }
    const std::string des = walletOf(p12Der(&fixture().client, {}, "despassword12345"), "despassword12345", 'A');
    // The 65 digits run from offset 12 to 76, so 40 bytes end in the middle of them.
    const std::string path = file("short_des", des.substr(0, 40));
    EXPECT_EQ(nullptr, api_.get_p12_from_sso(path.c_str(), password));
    EXPECT_EQ(nullptr, api_.get_p12_from_sso((fixture().dir + "/none.sso").c_str(), password));
}

// A pad count put into a DES wallet, and whether the reader should still return its key store.
struct PadCase {
    int pad;
    bool wallet;
};

class DesPad : public Readers, public ::testing::WithParamInterface<PadCase> {};

TEST_P(DesPad, PadCountDecides)
{
    const PadCase& c = GetParam();
    // Sixteen characters leave 8 of the 24 decrypted bytes for padding, so 8 is the natural count
    // and the other cases depart from it.
    const std::string password(16, 'q');
    const std::string path = file("pad", walletOf(p12Der(&fixture().client, {}, password.c_str()), password, 'A', '6', c.pad));
    char out[32];
    PKCS12* p = api_.get_p12_from_sso(path.c_str(), out);
    EXPECT_EQ(c.wallet, p != nullptr) << c.pad;
    if (p != nullptr) {
        // The password ends at 24 - pad; the 16 characters end it sooner.
        EXPECT_EQ(std::min<size_t>(static_cast<size_t>(24 - c.pad), 16), std::strlen(out));
        PKCS12_free(p);
    }
}

// Counts from 1 to 24 are accepted. The cases sit on both edges, with 0 and 25 just outside, and
// 255 is the largest value a byte can hold.
INSTANTIATE_TEST_SUITE_P(Tls, DesPad,
                         ::testing::Values(PadCase{0, false}, PadCase{8, true}, PadCase{1, true}, PadCase{24, true},
                                           PadCase{25, false}, PadCase{255, false}));

TEST_F(Readers, DesPadEightOpensTheStore)
{
    const std::string password(16, 'q');
    const std::string path = file("pad8", walletOf(p12Der(&fixture().client, {}, password.c_str()), password, 'A', '6', 8));
    // Goes through handle_sso, which needs the right password to open the store, so it proves more
    // than the non-null result of the pad cases.
    EXPECT_EQ(1, sso(path));
}

TEST_F(Readers, UpperCaseDigitsDoNotDecode)
{
    std::string w = walletOf(p12Der(&fixture().client, {}, "despassword12345"), "despassword12345", 'A');
    bool changed = false;
    // Starts at 13 because the digit at offset 12 is unused, and changing it would prove nothing.
    // The end, 77, is where the key store begins. One changed letter is enough.
    for (size_t i = 13; i < 12 + 65 && !changed; ++i)
        if (w[i] >= 'a' && w[i] <= 'f') {
            w[i] = static_cast<char>(w[i] - 'a' + 'A');
            changed = true;
        }
    // Digits made only of 0 to 9 would leave the wallet unchanged and still readable, so the test
    // needs to know that a letter was found.
    ASSERT_TRUE(changed);
    char out[32];
    EXPECT_EQ(nullptr, api_.get_p12_from_sso(file("upper", w).c_str(), out));
}

// All three wallets carry the same inner password; what differs is the password protecting the key
// store. Only the one bound to this host and user matches what the reader derives, so the other
// two give 0.
TEST_F(Readers, Version8WalletBelongsToItsHostAndUser)
{
    const std::string inner = "aespass123";
    BoundPasswords made;
    ASSERT_TRUE(boundPasswords(inner, &made));
    EXPECT_EQ(1, sso(file("v8_here", walletOf(p12Der(&fixture().client, {}, made.here.c_str()), inner, '!', '8'))));
    EXPECT_EQ(0,
              sso(file("v8_host", walletOf(p12Der(&fixture().client, {}, made.otherHost.c_str()), inner, '!', '8'))));
    EXPECT_EQ(0,
              sso(file("v8_user", walletOf(p12Der(&fixture().client, {}, made.otherUser.c_str()), inner, '!', '8'))));
}

TEST_F(Readers, LoadCertificatesStopsAtTheFirstFailure)
{
    X509_STORE* store = X509_STORE_new();
    const std::string bad = "-----BEGIN CERTIFICATE-----\nbroken!!\n-----END CERTIFICATE-----\n";
    const std::string three = file("three.pem", pemOf(fixture().ca.cert) + bad + pemOf(fixture().otherCa.cert));
    // The status is 0 although the second block is broken, because one certificate was loaded
    // before it. The count of 1 shows that the valid third certificate was not reached.
    EXPECT_EQ(0, api_.loadCertificates(three.c_str(), nullptr, store));
    EXPECT_EQ(1, sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
    // Status 1 means that nothing was loaded, whether the file is missing or has no usable
    // certificate.
    EXPECT_EQ(1, api_.loadCertificates((fixture().dir + "/none.pem").c_str(), nullptr, store));
    EXPECT_EQ(1, api_.loadCertificates(fixture().badFile.c_str(), nullptr, store));
    const std::string two = file("two.pem", pemOf(fixture().ca.cert) + pemOf(fixture().otherCa.cert));
    // A new store, so that the count of 2 does not include the certificate added above.
    X509_STORE* fresh = X509_STORE_new();
    EXPECT_EQ(0, api_.loadCertificates(two.c_str(), nullptr, fresh));
    EXPECT_EQ(2, sk_X509_OBJECT_num(X509_STORE_get0_objects(fresh)));
    X509_STORE_free(fresh);
    X509_STORE_free(store);
}

TEST_F(Readers, KeysAndPkcs12)
{
    EVP_PKEY* key = api_.load_key(fixture().clientKey.c_str(), nullptr);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(1, EVP_PKEY_eq(key, fixture().client.key));
    EVP_PKEY_free(key);
    EXPECT_EQ(nullptr, api_.load_key(fixture().badFile.c_str(), nullptr));
    EXPECT_EQ(nullptr, api_.load_key((fixture().dir + "/none.key").c_str(), nullptr));

    X509* cert = nullptr;
    EVP_PKEY* k = nullptr;
    STACK_OF(X509)* chain = nullptr;
    EXPECT_EQ(1, api_.handle_pkcs12(fixture().clientP12.c_str(), "clientpw", &cert, &k, &chain));
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(0, X509_cmp(cert, fixture().client.cert));
    X509_free(cert);
    EVP_PKEY_free(k);
    sk_X509_pop_free(chain, X509_free);
    // The pointers still hold freed addresses, so they are cleared before being handed to calls
    // that are expected to fail.
    cert = nullptr;
    k = nullptr;
    chain = nullptr;
    EXPECT_EQ(0, api_.handle_pkcs12(fixture().clientP12.c_str(), "wrong", &cert, &k, &chain));
    EXPECT_EQ(0, api_.handle_pkcs12(fixture().badFile.c_str(), "x", &cert, &k, &chain));
    EXPECT_EQ(0, api_.handle_sso(fixture().clientP12.c_str(), &cert, &k, &chain)) << "a key store is not a wallet";
}

// Secret bags.
std::string secretStore(const char* password, bool encrypted, int typeNid, const std::vector<std::string>& secrets)
{
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    // The first call creates the stack, as bags starts as null; later calls append to it in order,
    // which the tests rely on when they compare the values.
    for (const std::string& s : secrets)
        PKCS12_add_secret(&bags, typeNid, reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    STACK_OF(PKCS7)* safes = nullptr;
    // A cipher of -1 makes OpenSSL store the bags in a plain data safe, and then no password is
    // passed.
    PKCS12_add_safe(&safes, bags, encrypted ? NID_aes_256_cbc : -1, 2048, encrypted ? password : nullptr);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    // The MAC uses the password even when the safe is not encrypted, so a plain store still has a
    // password that a caller can get wrong.
    PKCS12_set_mac(p12, password, -1, nullptr, 0, 2048, nullptr);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    PKCS12_free(p12);
    // The store holds encoded copies of the safes and bags, so both stacks remain this function's
    // to free.
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    return out;
}

// Carries data both ways through the callback's user pointer: values receives the secrets, and
// answer is the status the callback gives back.
struct Collected {
    std::vector<std::string> values;
    int answer = 0;
};

int collect(KoArray* values, void* user)
{
    auto* c = static_cast<Collected*>(user);
    for (KoSize i = 0; i < values->getCount(); ++i) {
        auto* t = reinterpret_cast<const ASN1_TYPE*>(values->getSlot(i));
        // A slot that is empty or not an octet string adds "?" instead of being skipped, so the
        // count and order still match the array. The bytes are copied and nothing in the array is
        // freed here.
        if (t != nullptr && t->type == V_ASN1_OCTET_STRING)
            c->values.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t->value.octet_string)),
                                   static_cast<size_t>(ASN1_STRING_length(t->value.octet_string)));
        else
            c->values.emplace_back("?");
    }
    return c->answer;
}

// Status 0 is success, 1 a missing file, 2 a file that is no key store, 3 a wrong password and 5 a
// nonzero answer from the callback. A type filter without a match is still a success.
TEST_F(Readers, SecretBagStatuses)
{
    const int nid = NID_pkcs9_emailAddress;       // 1.2.840.113549.1.9.1
    const int otherNid = NID_pkcs9_unstructuredName;  // 1.2.840.113549.1.9.2
    const std::string store = file("secrets.p12", secretStore("bagpw", true, nid, {"alpha", "beta"}));
    {
        Collected c;
        EXPECT_EQ(0, api_.get_p12_secretbags(store.c_str(), "bagpw", nullptr, collect, &c));
        EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), c.values);
    }
    {
        Collected c;
        EXPECT_EQ(0, api_.get_p12_secretbags(store.c_str(), "bagpw", "1.2.840.113549.1.9.1", collect, &c));
        EXPECT_EQ(2u, c.values.size());
    }
    {
        Collected c;
        EXPECT_EQ(0, api_.get_p12_secretbags(store.c_str(), "bagpw", "1.2.840.113549.1.9.3", collect, &c));
        EXPECT_TRUE(c.values.empty()) << "a type that matches nothing gives an empty array";
    }
    {
        Collected c;
        // The nonzero answer reaches the reader as a refusal by the callback; the reader reports
        // its own status 5, not the 1 returned here.
        c.answer = 1;
        EXPECT_EQ(5, api_.get_p12_secretbags(store.c_str(), "bagpw", nullptr, collect, &c));
    }
    Collected c;
    EXPECT_EQ(3, api_.get_p12_secretbags(store.c_str(), "wrong", nullptr, collect, &c));
    const std::string plain = file("plainsecrets.p12", secretStore("bagpw", false, nid, {"open"}));
    Collected d;
    // The MAC was made with "bagpw", so "anything" does not match it, and the secret is delivered
    // all the same.
    EXPECT_EQ(0, api_.get_p12_secretbags(plain.c_str(), "anything", nullptr, collect, &d)) << "a data safe needs no password";
    EXPECT_EQ((std::vector<std::string>{"open"}), d.values);
    EXPECT_EQ(1, api_.get_p12_secretbags((fixture().dir + "/none.p12").c_str(), "x", nullptr, collect, &c));
    EXPECT_EQ(2, api_.get_p12_secretbags(fixture().badFile.c_str(), "x", nullptr, collect, &c));
    // A wallet's own password replaces the caller's.
    const std::string inner = secretStore("walletbags", true, otherNid, {"gamma"});
    const std::string wallet = file("secrets.sso", walletOf(inner, "walletbags", '!'));
    Collected w;
    // "ignored" would fail on this encrypted store with status 3, so success shows that the
    // password came from the wallet.
    EXPECT_EQ(0, api_.get_p12_secretbags(wallet.c_str(), "ignored", "1.2.840.113549.1.9.2", collect, &w));
    EXPECT_EQ((std::vector<std::string>{"gamma"}), w.values);
}

// The file of the libcrypto this program links, which the bindings open by
// name too.
std::string linkedLibcrypto()
{
    Dl_info info{};
    // Looks up a libcrypto function in the running program and asks dladdr which file it lies in.
    // An empty string means that this failed, and the caller checks for it.
    void* symbol = dlsym(RTLD_DEFAULT, "ERR_get_error");
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

// The TLS socket's functions for the retry flags of its BIO.
struct RetryFlagsSock : KoSSLSock {
    bool bound() const { return bioSetFlags != nullptr && bioClearFlags != nullptr; }
};

// A cipher binding made first opens the library; the crypto binding then
// borrows its handle and keeps none, and still finds what its table does not
// list: the secret bags' accessors, and the socket's BIO flag functions.
TEST(BorrowedLibrary, SecretBagsAndRetryFlagsAfterACipherBinding)
{
    ErrorListScope scope;
    const std::string linked = linkedLibcrypto();
    ASSERT_FALSE(linked.empty());
    // A file name no other test binds: this test's cipher binding is its first.
    const nettest::OwnLibraryCopy own(linked.c_str(), "libko_cipher_first.so");
    ASSERT_FALSE(own.path.empty()) << "no copy of " << linked;
    AESwCBCEncryptor cipher;
    cipher.setCryptoLibName(own.path.c_str());
    // This must come before the crypto binding: whoever opens the library first keeps the handle,
    // and the test is about the one that comes second.
    ASSERT_EQ(0, cipher.initialize()) << scope.lastText();
    KoCryptoAPI api;
    api.setCryptoLibName(own.path.c_str());
    ASSERT_EQ(0, api.CryptoCallMapperInitializer()) << scope.lastText();
    ASSERT_NE(nullptr, api.binding->callMapper);
    // Without this check the test could pass while the crypto binding held a handle of its own,
    // and the lookup through a borrowed library would go untested.
    ASSERT_EQ(nullptr, api.binding->callMapper->handle) << "the crypto binding must borrow the library";

    const std::string store = fixture().dir + "/borrowed.p12" + std::to_string(getpid());
    writeFile(store, secretStore("bagpw", true, NID_pkcs9_emailAddress, {"alpha", "beta"}));
    Collected c;
    // Success here needs the secret bag accessors, which have to be found although this binding's
    // own handle is null.
    EXPECT_EQ(0, api.get_p12_secretbags(store.c_str(), "bagpw", nullptr, collect, &c));
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), c.values);

    RetryFlagsSock sock;
    // The socket is given the same path, so it too meets a library that is already open.
    sock.setCryptoLibName(own.path.c_str());
    ASSERT_EQ(0, sock.initializeCallMapper()) << scope.lastText();
    EXPECT_TRUE(sock.bound());
}

} // namespace
