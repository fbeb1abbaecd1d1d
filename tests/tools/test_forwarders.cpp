// The HTTP client library's forwarders reach the OpenSSL that its libcurl uses.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <set>
#include <string>

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/safestack.h>
#include <openssl/ssl.h>

namespace {

// The function-local static opens the library once for all tests here, and the handle is never
// closed, so function pointers taken from it stay valid. RTLD_NOW makes an unresolved symbol fail
// at the load, and RTLD_LOCAL keeps the library's symbols out of the global scope, which is why
// lookups go through the handle.
void* curlLib()
{
    static void* handle = dlopen(KO_CURL_LIB, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class F>
F bind(const char* name)
{
    // Nothing checks F against the real signature, so a wrong type would compile and misbehave at
    // the call. A name that isn't found gives null, which the tests assert against before calling.
    return reinterpret_cast<F>(dlsym(curlLib(), name));
}

std::string objectOf(const void* address)
{
    Dl_info info{};
    return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

} // namespace

TEST(HttpShim, ForwardersReachTheSameOpenSslAsLibcurl)
{
    ASSERT_NE(curlLib(), nullptr) << dlerror();
    auto fileMethod = bind<const BIO_METHOD* (*)()>("KO_BIO_s_file");
    ASSERT_NE(fileMethod, nullptr);
    auto direct = reinterpret_cast<const BIO_METHOD* (*)()>(dlsym(curlLib(), "BIO_s_file"));
    ASSERT_NE(direct, nullptr);
    // BIO_s_file returns the address of a static table inside libcrypto, so equal pointers mean
    // that both routes end in the same loaded copy.
    EXPECT_EQ(fileMethod(), direct());

    // libcurl's own TLS back end lives in the libssl our forwarders call.
    auto sslNew = dlsym(curlLib(), "SSL_CTX_new");
    ASSERT_NE(sslNew, nullptr);
    auto ourSsl = objectOf(sslNew);
    EXPECT_NE(ourSsl.find("libssl.so.3"), std::string::npos) << ourSsl;
    auto versionInfo = reinterpret_cast<curl_version_info_data* (*)(CURLversion)>(
        dlsym(curlLib(), "curl_version_info"));
    ASSERT_NE(versionInfo, nullptr);
    EXPECT_EQ(std::string(versionInfo(CURLVERSION_NOW)->ssl_version).rfind("OpenSSL/3", 0), 0u);
}

TEST(HttpShim, StackForwardersCountAndIndex)
{
    auto num = bind<int (*)(const OPENSSL_STACK*)>("KO_sk_X509_num");
    auto value = bind<void* (*)(const OPENSSL_STACK*, int)>("KO_sk_X509_value");
    ASSERT_NE(num, nullptr);
    ASSERT_NE(value, nullptr);
    OPENSSL_STACK* st = OPENSSL_sk_new_null();
    int a = 1, b = 2;
    // The stack stores only the pointers, so a and b must outlive it, and OPENSSL_sk_free leaves
    // them alone.
    OPENSSL_sk_push(st, &a);
    OPENSSL_sk_push(st, &b);
    EXPECT_EQ(num(st), OPENSSL_sk_num(st));
    EXPECT_EQ(value(st, 1), &b);
    OPENSSL_sk_free(st);
}

TEST(HttpShim, LoadErrorStringsAndVersion)
{
    auto load = bind<int (*)()>("KO_SSL_load_error_strings");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load(), 1);
    auto version = bind<const char* (*)()>("getFileVersionString");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version(), "08.02.1975");
    EXPECT_EQ(version(), version()); // one constant text
}

TEST(HttpShim, MemoryBioRoundTripThroughForwarders)
{
    auto memBuf = bind<BIO* (*)(const void*, int)>("KO_BIO_new_mem_buf");
    auto ctrl = bind<long (*)(BIO*, int, long, void*)>("KO_BIO_ctrl");
    auto freeBio = bind<int (*)(BIO*)>("KO_BIO_free");
    ASSERT_TRUE(memBuf && ctrl && freeBio);
    static const char data[] = "hello";
    // The BIO reads data in place without copying it, and the length 5 leaves out the terminator,
    // hence the 5 pending bytes.
    BIO* bio = memBuf(data, 5);
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(ctrl(bio, BIO_CTRL_PENDING, 0, nullptr), 5);
    EXPECT_EQ(freeBio(bio), 1);
}
