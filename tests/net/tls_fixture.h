// Certificates, keys, PKCS#12 files and wallets for the TLS tests, made once
// per program through the OpenSSL API in a private folder; and a TLS server
// on a thread at an ephemeral loopback port.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/kowalletiv.h"
#include "test_loopback.h"

namespace tlstest {

// Builds the certificate world of the TLS tests and a server that presents it. Keys and
// certificates are issued in memory, then encoded as PEM, PKCS#12 or wallet bytes and written to a
// temporary folder; fixture() makes the whole set on first use and hands out the same object
// afterwards. Server takes certificates straight from that set and serves one connection on its
// own thread, while returnsWithin puts a time bound on a client call. Issuers have to be made
// before what they sign, and the fixture owns the keys and certificates until the program ends.
struct Issued {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

// The context names both issuer and subject because some values are computed from them: "hash"
// reads the subject's public key, and "keyid" the issuer's key identifier. X509_add_ext stores a
// copy, so the extension is freed here. A value OpenSSL can't parse leaves the certificate without
// that extension.
inline void addExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext != nullptr) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// issuer null: self-signed.  keyUsage and san may be null.
inline Issued issue(const char* cn, const Issued* issuer, bool ca, const char* keyUsage, const char* san, long serial)
{
    Issued out;
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
    // Validity starts an hour in the past, so a small clock difference can't make a fresh
    // certificate "not yet valid"; it ends 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600L * 24 * 365);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509* signerCert = issuer != nullptr ? issuer->cert : out.cert;
    EVP_PKEY* signerKey = issuer != nullptr ? issuer->key : out.key;
    // The subject must be filled in before this. For a self-signed certificate signerCert is
    // out.cert itself, and its own subject is copied as the issuer name.
    X509_set_issuer_name(out.cert, X509_get_subject_name(signerCert));
    addExt(out.cert, signerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (keyUsage != nullptr)
        addExt(out.cert, signerCert, NID_key_usage, keyUsage);
    // Needs the public key set above. It is added to issuers too, since the authority identifier
    // of whatever they sign is taken from it.
    addExt(out.cert, signerCert, NID_subject_key_identifier, "hash");
    if (issuer != nullptr)
        addExt(out.cert, signerCert, NID_authority_key_identifier, "keyid:always");
    if (san != nullptr)
        addExt(out.cert, signerCert, NID_subject_alt_name, san);
    // Signing comes last because the signature covers names, dates and extensions; a change made
    // after it would break verification.
    X509_sign(out.cert, signerKey, EVP_sha256());
    return out;
}

inline std::string pemOf(X509* cert)
{
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data = nullptr;
    // The data pointer leads into the BIO's own memory, so the bytes are copied into the string
    // before the BIO is freed. The length comes from the return value, as the memory has no
    // terminator to rely on.
    const long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Some of these files hold private keys, so only the owner may read them.
    chmod(path.c_str(), 0600);
}

// A file that can't be opened gives an empty string, the same answer as for an empty file.
inline std::string readFile(const std::string& path)
{
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// With no cipher and no password given, the key is written unencrypted.
inline std::string keyPem(EVP_PKEY* key)
{
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

// A null leaf makes a structure with certificates only, the shape of a trust store; otherwise the
// leaf's key and certificate go in as well. The trailing zeros leave algorithms and iteration
// counts to the library's defaults.
inline std::string p12Der(const Issued* leaf, const std::vector<X509*>& others, const char* password)
{
    STACK_OF(X509)* ca = sk_X509_new_null();
    for (X509* c : others)
        sk_X509_push(ca, c);
    PKCS12* p12 = PKCS12_create(password, "entry", leaf != nullptr ? leaf->key : nullptr,
                                leaf != nullptr ? leaf->cert : nullptr, ca, 0, 0, 0, 0, 0);
    // Frees the stack but not the certificates in it, which still belong to the caller.
    sk_X509_free(ca);
    // Starting from null makes i2d_PKCS12 allocate the buffer, which is why OPENSSL_free releases
    // it.
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    std::string s(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    PKCS12_free(p12);
    return s;
}

// The password of a version-8 wallet made for keyText (host name, then user
// name): an HMAC-SHA1 of its key block, folded to 16 printable bytes.
inline std::string boundPassword(const std::string& keyText, const unsigned char* block, size_t n)
{
    unsigned char digest[20];
    unsigned int len = 0;
    HMAC(EVP_sha1(), keyText.data(), static_cast<int>(keyText.size()), block, n, digest, &len);
    std::string out;
    // Only the first 16 of the 20 digest bytes are used. Each is folded into 1..127: 0x00 gives 1,
    // 0x7E gives 127, and 0xFF becomes 127, then 0, then 1. No byte is ever 0, so the password
    // can't be cut short when handled as a C string.
    for (int i = 0; i < 16; ++i)
        out += static_cast<char>((digest[i] & 0x7F) % 127 + 1);
    return out;
}

// The passwords of version-8 wallets of the AES form around inner (16 bytes
// at most): made here by this user, made on another host, made here for
// another user.  False when this host's or user's name is unknown.
struct BoundPasswords {
    std::string here;
    std::string otherHost;
    std::string otherUser;
};

inline bool boundPasswords(const std::string& inner, BoundPasswords* out)
{
    char host[600];
    if (gethostname(host, 512) != 0)
        return false;
    // gethostname need not terminate a name it had to cut. It was given 512 bytes of the 600, so
    // index 512 is inside the array and past whatever it wrote.
    host[512] = 0;
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr)
        return false;
    // Zero-filled and cut at 16 bytes exactly as walletOf fills the plaintext of its AES form, so
    // the HMAC runs over the same block that the wallet encrypts.
    unsigned char block[16] = {};
    std::memcpy(block, inner.data(), inner.size() < sizeof block ? inner.size() : sizeof block);
    out->here = boundPassword(std::string(host) + pw->pw_name, block, sizeof block);
    out->otherHost = boundPassword(std::string("otherhost") + pw->pw_name, block, sizeof block);
    out->otherUser = boundPassword(std::string(host) + "someoneelse", block, sizeof block);
    return true;
}

// An auto-login wallet around a PKCS#12 structure: form 'A' (DES) or '!'
// (AES); padCount is the DES form's last decrypted byte.
inline std::string walletOf(const std::string& p12, const std::string& password, char form, char version = '6',
                            int padCount = -1)
{
    // Twelve bytes come before the key material in both forms. The explicit length and the
    // std::string(3, '\0') matter because zero bytes are part of the content and a C string would
    // stop at them.
    std::string out("\xA1\xF8\x4E", 3);
    out += version;
    out += std::string(3, '\0');
    out += '\x06';
    out += "abc";
    out += form;
    if (form == 'A') {
        unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
        unsigned char plain[24];
        std::memset(plain, 0, sizeof plain);
        std::memcpy(plain, password.data(), password.size());
        // The password may have at most 23 bytes, as byte 23 is taken by the count. For 16 bytes
        // the count is 24 - 16 = 8, and bytes 16 to 22 stay zero. A padCount of 0 or more replaces
        // the computed value, which lets a test write a count that doesn't match.
        const int pad = padCount >= 0 ? padCount : 24 - static_cast<int>(password.size());
        plain[23] = static_cast<unsigned char>(pad);
        unsigned char cipher[24];
        unsigned char k3[24];
        // The same 8 bytes fill all three key slots, which makes triple DES give the same result
        // as single DES.
        for (int i = 0; i < 3; ++i)
            std::memcpy(k3 + 8 * i, key, 8);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, k3, kKoWalletDesIV);
        // The 24 bytes are already three whole blocks. With padding off, the one update call
        // yields all the ciphertext, so no final call follows.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, cipher, &n, plain, 24);
        EVP_CIPHER_CTX_free(ctx);
        unsigned char block[33];
        block[0] = 7;
        std::memcpy(block + 1, key, 8);
        std::memcpy(block + 9, cipher, 24);
        static const char hexDigits[] = "0123456789abcdef";
        // The first byte is written as one hex digit, its low half, and the other 32 as two digits
        // each, so this part is 1 + 64 = 65 characters long.
        out += hexDigits[block[0] & 0x0F];
        for (int i = 1; i <= 32; ++i) {
            out += hexDigits[block[i] >> 4];
            out += hexDigits[block[i] & 0x0F];
        }
    } else {
        unsigned char key[16];
        // Gives 16 different byte values, from 0x21 up to 0x21 + 105 = 0x8A, so a reader that
        // mixes up key positions gets a wrong key.
        for (int i = 0; i < 16; ++i)
            key[i] = static_cast<unsigned char>(0x21 + 7 * i);
        unsigned char plain[16];
        std::memset(plain, 0, sizeof plain);
        // A shorter password is followed by zeros and a longer one is cut at 16. "aespass123"
        // fills 10 bytes and leaves 6 zeros.
        std::memcpy(plain, password.data(), password.size() < 16 ? password.size() : 16);
        unsigned char cipher[16];
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, kKoWalletAesIV);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, cipher, &n, plain, 16);
        EVP_CIPHER_CTX_free(ctx);
        // Unlike the DES form, this one is raw binary: a zero byte, 16 key bytes and 16 cipher
        // bytes, 33 in all.
        out += '\x00';
        out.append(reinterpret_cast<char*>(key), 16);
        out.append(reinterpret_cast<char*>(cipher), 16);
    }
    return out + p12;
}

// Everything the TLS tests read, made once.
struct Fixture {
    std::string dir;
    Issued ca, otherCa, intermediate, good, other, wild, topWild, partial, viaIntermediate, untrusted, client;
    std::string caPem, caP12, caWallet, goodPem, goodKey, otherPem, wildPem, partialPem, interPem, interChainPem,
        untrustedPem, clientPem, clientKey, clientP12, clientWalletAes, clientWalletDes, badFile, twoCaPem;

    std::string path(const char* name) const { return dir + "/" + name; }

    Fixture()
    {
        // mkdtemp writes the final name into this array, so it can't be a string literal. The
        // folder it makes is open to its owner only.
        char tmpl[] = "/tmp/kotls_XXXXXX";
        dir = mkdtemp(tmpl);
        const char* caUsage = "critical,keyCertSign,cRLSign";
        const char* leafUsage = "critical,digitalSignature";
        ca = issue("Test Root", nullptr, true, caUsage, nullptr, 1);
        otherCa = issue("Other Root", nullptr, true, caUsage, nullptr, 2);
        // Marked as a CA, but its key usage lacks keyCertSign. viaIntermediate is signed with it,
        // so that chain has a correct signature from an issuer whose key usage doesn't cover
        // signing certificates.
        intermediate = issue("No Signing Intermediate", &ca, true, "critical,digitalSignature", nullptr, 3);
        good = issue("server", &ca, false, leafUsage, "DNS:localhost,DNS:server.test", 10);
        other = issue("other", &ca, false, leafUsage, "DNS:other.test", 11);
        wild = issue("wild", &ca, false, leafUsage, "DNS:*.srv.test", 12);
        topWild = issue("top wild", &ca, false, leafUsage, "DNS:*.test", 17);
        partial = issue("partial", &ca, false, leafUsage, "DNS:f*.srv.test", 13);
        viaIntermediate = issue("inter", &intermediate, false, leafUsage, "DNS:localhost", 14);
        untrusted = issue("untrusted", &otherCa, false, leafUsage, "DNS:localhost", 15);
        client = issue("client", &ca, false, leafUsage, nullptr, 16);

        caPem = path("ca.pem");
        writeFile(caPem, pemOf(ca.cert));
        twoCaPem = path("twoca.crt");
        // The root that signed most of the leaves comes second, so a reader that stops after the
        // first certificate would miss it.
        writeFile(twoCaPem, pemOf(otherCa.cert) + pemOf(ca.cert));
        caP12 = path("trust.p12");
        writeFile(caP12, p12Der(nullptr, {ca.cert}, "trustpw"));
        caWallet = path("trust.sso");
        // The same password is given twice: it protects the inner PKCS#12 and is also what the
        // wallet stores for opening it. The two must match.
        writeFile(caWallet, walletOf(p12Der(nullptr, {ca.cert}, "walletpw1"), "walletpw1", '!'));
        auto keep = [this](const char* name, const Issued& i) {
            const std::string p = path(name);
            writeFile(p, pemOf(i.cert));
            return p;
        };
        goodPem = keep("good.pem", good);
        goodKey = path("good.key");
        writeFile(goodKey, keyPem(good.key));
        otherPem = keep("other.pem", other);
        wildPem = keep("wild.pem", wild);
        partialPem = keep("partial.pem", partial);
        interPem = keep("inter.pem", viaIntermediate);
        interChainPem = path("interchain.pem");
        // The leaf comes first and its issuer follows, the usual order for a chain file.
        writeFile(interChainPem, pemOf(viaIntermediate.cert) + pemOf(intermediate.cert));
        untrustedPem = keep("untrusted.pem", untrusted);
        clientPem = keep("client.pem", client);
        clientKey = path("client.key");
        writeFile(clientKey, keyPem(client.key));
        const std::string clientDer = p12Der(&client, {}, "clientpw");
        clientP12 = path("client.p12");
        writeFile(clientP12, clientDer);
        clientWalletAes = path("client_aes.sso");
        writeFile(clientWalletAes, walletOf(p12Der(&client, {}, "aespass123"), "aespass123", '!'));
        clientWalletDes = path("client_des.sso");
        writeFile(clientWalletDes, walletOf(p12Der(&client, {}, "despassword12345"), "despassword12345", 'A'));
        badFile = path("not_a_store.bin");
        writeFile(badFile, "this is neither PEM nor DER");
    }
    // Removes the folder with everything in it, then frees the certificates and keys. A new Issued
    // member has to be added to the list below as well, or it is never freed.
    ~Fixture()
    {
        const std::string rm = "rm -rf '" + dir + "'";
        if (std::system(rm.c_str()) != 0)
            std::perror("rm");
        for (Issued* i : {&ca, &otherCa, &intermediate, &good, &other, &wild, &topWild, &partial, &viaIntermediate, &untrusted,
                          &client}) {
            X509_free(i->cert);
            EVP_PKEY_free(i->key);
        }
    }
};

// The static is built on the first call, once even if threads race for it, and lives until the
// program exits, so references to it can be kept by any test.
inline const Fixture& fixture()
{
    static Fixture f;
    return f;
}

// A TLS server for one connection on 127.0.0.1.
struct ServerOptions {
    const Issued* leaf = nullptr;
    const Issued* chainExtra = nullptr;
    bool requireClient = false;
    int minVersion = 0;
    int maxVersion = 0;
};

// The constructor prepares the context and starts the thread; run() takes one connection, does the
// handshake, calls after_ on the server thread if that succeeded, and closes. stop_ is read only
// while waiting for a connection, so a callback has to return by itself or join() and the
// destructor will wait on it.
class Server {
public:
    explicit Server(const ServerOptions& o, std::function<void(SSL*, int fd)> after = nullptr)
        : after_(std::move(after))
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, o.leaf->cert);
        SSL_CTX_use_PrivateKey(ctx_, o.leaf->key);
        if (o.chainExtra != nullptr) {
            // The context takes over the reference it is given here. The extra one keeps the
            // fixture's certificate alive when SSL_CTX_free drops its own.
            X509_up_ref(o.chainExtra->cert);
            SSL_CTX_add_extra_chain_cert(ctx_, o.chainExtra->cert);
        }
        if (o.minVersion != 0)
            SSL_CTX_set_min_proto_version(ctx_, o.minVersion);
        if (o.maxVersion != 0)
            SSL_CTX_set_max_proto_version(ctx_, o.maxVersion);
        if (o.requireClient) {
            // The test root becomes the only trust anchor added for client certificates, and the
            // flags below make a client without a certificate fail the handshake.
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), fixture().ca.cert);
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        // Started last, since run() uses ctx_ and the other members from its first steps on.
        thread_ = std::thread([this] { run(); });
    }
    ~Server()
    {
        // Set before the join so that a server nobody connected to leaves its accept loop early.
        // The context is freed only after the join, as the thread may still be using it.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        SSL_CTX_free(ctx_);
    }
    unsigned short port() const { return listener_.port(); }
    // accepted_ is 0 until the handshake has ended, then 1 for success or 2 for failure. A false
    // answer is final only after join().
    bool handshakeOk() const { return accepted_.load() == 1; }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run()
    {
        // The server's own writes to a departed client must not stop the
        // program; the client under test gets no such shelter.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = -1;
        for (int i = 0; i < 100 && fd < 0 && !stop_; ++i)
            fd = listener_.accept(100);
        if (fd < 0)
            return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        accepted_ = SSL_accept(ssl) == 1 ? 1 : 2;
        if (accepted_ == 1 && after_)
            after_(ssl, fd);
        // Sends the closing alert once and doesn't wait for the peer's. After a failed handshake
        // there is no session to close, so it is skipped.
        if (accepted_ == 1)
            SSL_shutdown(ssl);
        // SSL_set_fd leaves the descriptor with the caller, so it needs its own close after this.
        SSL_free(ssl);
        ::close(fd);
        ERR_clear_error();
    }

    kotest::Listener listener_;
    SSL_CTX* ctx_ = nullptr;
    std::function<void(SSL*, int)> after_;
    std::thread thread_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
};

// Runs call on a thread of its own and waits for it up to boundMs.  A call
// still running then is released with unblock (which must make it return)
// and the answer is false.  elapsedMs: how long the call took, or the bound.
inline bool returnsWithin(const std::function<int()>& call, const std::function<void()>& unblock, int* rc,
                          long* elapsedMs, long boundMs = 30000)
{
    std::packaged_task<int()> task(call);
    // The future has to be taken before the task is moved into the thread.
    std::future<int> result = task.get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread runner(std::move(task));
    const bool done = result.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready;
    *elapsedMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (!done)
        unblock();
    // The wait here has no bound, which is why unblock must really end the call. After a timeout
    // rc still receives what the released call returned, so the return value is what tells the two
    // outcomes apart.
    runner.join();
    *rc = result.get();
    return done;
}

} // namespace tlstest
