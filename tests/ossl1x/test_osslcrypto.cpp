// The crypto binding's version classes: the factory by version; 1.0.2 BIO
// method records, BIO fields and callbacks against a recording stand-in;
// the 1.1.1 class on Debian's OpenSSL 3.0 under the 1.1.1 name with BIOs
// through the callback registry; and the 1.0.2 host-name check driven by
// OpenSSL 3.0's functions over certificates made here.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ossl1x/osslcrypto.h"
#include "test_error_scope.h"

namespace ossl1x {
namespace {

// Checks which class makeCryptoCallMapper picks for a library version and how that class wires
// callbacks into BIOs. Tests get a binding either from load and the factory, after which the
// loader can be deleted because the binding has taken over its functions, or through KoCryptoAPI,
// which does both steps and seeds. The results are then read from raw record memory by offset,
// from the recording library's log, or from real OpenSSL BIOs and certificates. RecordingSocket
// and RecordingTransport are the two ends that the callback data points to, and ErrorListScope
// gathers the errors reported meanwhile.
const std::string kFakes = KO_OSSL_FAKES;
const std::string kFake102 = kFakes + "/libkofakeossl102.so";
// The 1.0.2 class exists only with 8-byte pointers, so this decides whether a test expects that
// class or a refusal with error 2845.
const bool k64 = sizeof(void*) == 8;

// Returns null when no library could be bound. With a null name the version text alone selects the
// library. The caller deletes the loader.
KoOpenSSLCallMapperLoader* load(const char* text, const char* name)
{
    KoOpenSSLCallMapperLoader* loader = nullptr;
    KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, text, name, cryptoFunctionLists);
    return loader;
}

// Copying the bytes reads a field of untyped memory without breaking the aliasing or alignment
// rules; T must be trivially copyable.
template <class T>
T at(const void* base, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof value);
    return value;
}

// What the TLS socket hands the callbacks, recording what reaches it.
struct RecordingSocket : KoBioSocket {
    // The wait callback hands this value back as its own result: 1 lets a BIO_read go on, while 0
    // or -1 ends it with that value.
    long timeoutResult = 1;
    int calls = 0;
    long handle_read_timeout() override
    {
        ++calls;
        return timeoutResult;
    }
};

// Everything written piles up in written, but toRead is not used up: each read starts again at its
// first character.
struct RecordingTransport : KoBioTransport {
    std::string written;
    std::string toRead = "world";
    BIO* lastBio = nullptr;
    int reads = 0;
    int write(BIO* bio, const char* buffer, int length) override
    {
        lastBio = bio;
        written.append(buffer, static_cast<size_t>(length));
        return length;
    }
    int read(BIO* bio, char* buffer, int length) override
    {
        lastBio = bio;
        ++reads;
        // At most the caller's length is copied, and no terminator: a 16-byte buffer receives the
        // 5 bytes of "world". Tests that compare the buffer as a string therefore zero it first.
        const int n = std::min(length, static_cast<int>(toRead.size()));
        std::memcpy(buffer, toRead.data(), static_cast<size_t>(n));
        return n;
    }
};

TEST(OsslCryptoFactory, ClassByVersion)
{
    struct Case {
        const char* text;
        std::string name;
        long version;
        int expected;  // 10, 11; 0: refused with 2845
    };
    // The library that was really loaded decides, not the version asked for: the second row asks
    // for 1.0.2, but its library exports the 1.1.1 names, so the version is 10101 and the class is
    // the 1.1.1 one.
    const Case cases[] = {
        {"1.0.2", kFake102, 10002, k64 ? 10 : 0},
        {"1.0.2", kFakes + "/libkofakeossl111.so", 10101, 11},
        {"1.0.2", "libcrypto.so.3", 30000, 11},
        {"1.1.1", "", 10101, 11},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        KoOpenSSLCallMapperLoader* loader = load(k.text, k.name.empty() ? nullptr : k.name.c_str());
        if (k.expected == 0) {
            // The 32-bit loader already refuses the 1.0.2 library; so does the factory.
            EXPECT_EQ(loader, nullptr);
            EXPECT_EQ(scope.lastNumber(), 2845);
            // This loader has a version but no library, so the refusal can only come from the
            // factory itself.
            KoOpenSSLCallMapperLoader odd(KO_OPENSSL_102);
            EXPECT_EQ(KoCryptoCallMapper::makeCryptoCallMapper(&odd), nullptr);
            EXPECT_EQ(scope.lastNumber(), 2845);
            continue;
        }
        ASSERT_NE(loader, nullptr) << k.name << " " << scope.lastText();
        EXPECT_EQ(loader->version, k.version);
        KoCryptoCallMapper* m = KoCryptoCallMapper::makeCryptoCallMapper(loader);
        ASSERT_NE(m, nullptr) << k.name;
        // The factory moves the bound functions out of the loader. Were they still there, deleting
        // the loader would put the binding's functions at risk, and the other tests delete it
        // right away.
        EXPECT_EQ(loader->callMapper, nullptr);
        EXPECT_NE(m->callMapper, nullptr);
        EXPECT_EQ(m->version, k.version);
        EXPECT_EQ(m->seedFile, nullptr);
        EXPECT_EQ(m->seedBytes, 0);
        EXPECT_EQ(m->seedSource, 0);
        // The casts tell the classes apart by their dynamic type; 0 would mean that the binding is
        // neither of them.
        auto* ten = dynamic_cast<KoCryptoCallMapper10*>(m);
        auto* eleven = dynamic_cast<KoCryptoCallMapper11*>(m);
        EXPECT_EQ(ten != nullptr ? 10 : eleven != nullptr ? 11 : 0, k.expected) << k.name;
        EXPECT_EQ(m->functionList, k.expected == 10 ? &cryptoFunctionList_1_0 : &cryptoFunctionList_1_1);
        if (eleven != nullptr) {
            // A fresh 1.1.1 binding has no BIO data registered yet, and own is still null.
            EXPECT_EQ(eleven->own, nullptr);
        }
        delete m;
        delete loader;
    }
    // The version goes into the text as decimal.
    koSetCatalogueLookup([](unsigned short id, char* buf, unsigned long size) {
        // The comma expression drops snprintf's length and yields 1 for "text found"; other
        // numbers get 0. The doubled percent sign keeps %s1 in the text for the error's argument.
        return id == 2845 ? (std::snprintf(buf, size, "version %%s1"), 1) : 0;
    });
    // 32768 does not fit a signed 16-bit number, so a narrowed version would show up as a wrong
    // text here. 10100 lies just below the accepted 10101.
    for (long version : {200L, 32768L, 10100L}) {
        ErrorListScope scope;
        KoOpenSSLCallMapperLoader odd(version);
        EXPECT_EQ(KoCryptoCallMapper::makeCryptoCallMapper(&odd), nullptr);
        EXPECT_EQ(scope.lastNumber(), 2845);
        EXPECT_EQ(scope.lastText(), "version " + std::to_string(version));
    }
    // The lookup is global to the process, so it has to be removed or later tests would get this
    // text for 2845.
    koSetCatalogueLookup(nullptr);
}

// Turns a function pointer into the void* form in which the records and the log hold it. The bytes
// are copied because C++ does not promise a direct conversion everywhere.
template <class F>
void* address(F f)
{
    void* p;
    std::memcpy(&p, &f, sizeof p);
    return p;
}

#if __SIZEOF_POINTER__ == 8
// The 1.0.2 class over the recording stand-in (64-bit only: the 32-bit set
// refuses 1.0.2, checked by OsslCryptoFactory.ClassByVersion).
class Ossl102Crypto : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same path is opened here and by the loader, and the dynamic loader maps a library
        // once per process. So log is the very buffer that the binding's calls write to.
        handle = dlopen(kFake102.c_str(), RTLD_NOW);
        ASSERT_NE(handle, nullptr);
        log = static_cast<char*>(dlsym(handle, "fake_ossl_log"));
        ASSERT_NE(log, nullptr);
        KoOpenSSLCallMapperLoader* loader = load("1.0.2", kFake102.c_str());
        ASSERT_NE(loader, nullptr) << scope.lastText();
        m = KoCryptoCallMapper::makeCryptoCallMapper(loader);
        delete loader;
        ten = dynamic_cast<KoCryptoCallMapper10*>(m);
        ASSERT_NE(ten, nullptr);
        // Cleared last, so that a test sees only the calls it makes itself and none from loading.
        log[0] = 0;
    }
    // Runs even when SetUp stopped at a failed assertion, hence the check of handle; deleting a
    // null m does nothing. The binding goes before the test's own hold on the library is released.
    void TearDown() override
    {
        delete m;
        if (handle != nullptr)
            dlclose(handle);
    }
    // Builds a line with the same format as the recording library, so pointers, null included,
    // print alike on both sides.
    std::string line(const char* what, const void* p, long value)
    {
        char text[128];
        std::snprintf(text, sizeof text, "%s %p %ld\n", what, p, value);
        return text;
    }
    ErrorListScope scope;
    void* handle = nullptr;
    char* log = nullptr;
    KoCryptoCallMapper* m = nullptr;
    KoCryptoCallMapper10* ten = nullptr;
};

// These functions are only stored and compared by address in the layout test; their results play
// no part.
int putsFn(void*, const char*) { return 0; }
int getsFn(void*, char*, int) { return 0; }
long ctrlFn(void*, int, long, void*) { return 0; }
int createFn(void*) { return 0; }
int destroyFn(void*) { return 0; }
long callbackCtrlFn(void*, int, void (*)()) { return 0; }

TEST_F(Ossl102Crypto, BioMethodRecordLayout)
{
    static const char name[] = "ko transport";
    void* method = m->bio_meth_new(0x0400 | 0x42, name);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(sizeof(KoBioMethod102), 80u);
    // The type is stored as the plain combination of both parts: 0x0400 | 0x42 is 0x0442.
    EXPECT_EQ(at<int>(method, 0), 0x0442);
    // These four bytes are the padding between the int and the first pointer; zero here shows that
    // the record was cleared.
    EXPECT_EQ(at<int>(method, 4), 0);
    // The record keeps the caller's pointer and not a copy, so the name must outlive the record.
    // That is why it is static.
    EXPECT_EQ(at<const char*>(method, 8), name);
    // Eight function pointers follow, at offsets 16 to 72, which gives 4 + 4 + 8 + 8 * 8 = 80
    // bytes. They must be null until set.
    for (size_t offset = 16; offset < 80; offset += 8)
        EXPECT_EQ(at<void*>(method, offset), nullptr) << offset;
    // The write and read setters take no function: they install the class's own static bioWrite
    // and bioRead, which find the transport through the BIO.
    EXPECT_EQ(m->bio_meth_set_write(method), 1);
    EXPECT_EQ(m->bio_meth_set_read(method), 1);
    EXPECT_EQ(m->bio_meth_set_puts(method, putsFn), 1);
    EXPECT_EQ(m->bio_meth_set_gets(method, getsFn), 1);
    EXPECT_EQ(m->bio_meth_set_ctrl(method, ctrlFn), 1);
    EXPECT_EQ(m->bio_meth_set_create(method, createFn), 1);
    EXPECT_EQ(m->bio_meth_set_destroy(method, destroyFn), 1);
    EXPECT_EQ(m->bio_meth_set_callback_ctrl(method, callbackCtrlFn), 1);
    // The order is that of the fields in the record, not a free choice: entry i sits at offset 16
    // + 8 * i, so the read function, i = 1, is at 24.
    const void* expected[] = {address(&KoCryptoCallMapper10::bioWrite),
                              address(&KoCryptoCallMapper10::bioRead),
                              address(putsFn),
                              address(getsFn),
                              address(ctrlFn),
                              address(createFn),
                              address(destroyFn),
                              address(callbackCtrlFn)};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(at<void*>(method, 16 + 8 * i), expected[i]) << "field " << i;
    // Records are the binding's own: OpenSSL is never asked for one.
    EXPECT_STREQ(log, "");
    m->bio_meth_free(method);
    // No record, no BIO: nothing is written anywhere.
    EXPECT_EQ(m->bio_meth_set_write(nullptr), 0);
    EXPECT_EQ(m->bio_meth_set_read(nullptr), 0);
    EXPECT_EQ(m->bio_meth_set_ctrl(nullptr, ctrlFn), 0);
    // Success and failure are coded the other way round from the setters: here 1 is failure and 0
    // success.
    EXPECT_EQ(m->setBioCallbackInfo(nullptr, method), 1);
    m->clearBioCallbackInfo(nullptr, nullptr);
    m->bio_set_init(nullptr, 1);
}

// Follows one BIO's data from setting to clearing. The 1.0.2 class stores the callback and its
// argument in the BIO's own fields, so the global registry's count must stay the same throughout.
TEST_F(Ossl102Crypto, CallbackDataLivesInTheBio)
{
    void* method = m->bio_meth_new(0x0442, "ko");
    ASSERT_NE(method, nullptr);
    m->bio_meth_set_write(method);
    m->bio_meth_set_read(method);
    const auto* record = static_cast<const KoBioMethod102*>(method);
    // A 1.0.2 BIO: method, callback, callback argument, init, then the rest.
    alignas(8) unsigned char bio[112] = {};
    // The method pointer is the first field; the test sets it by hand because no library call
    // creates this BIO.
    std::memcpy(bio, &method, sizeof method);
    const unsigned long registered = KoCallMapperCb::globalCount();

    m->bio_set_init(bio, 1);
    EXPECT_EQ(at<int>(bio, 24), 1);
    RecordingSocket socket;
    RecordingTransport transport;
    // The BIO will hold a bare pointer to this local object, so it must stay alive until the
    // argument is replaced or cleared.
    KoBioCallbackData data{&socket, &transport};
    EXPECT_EQ(m->setBioCallbackInfo(bio, &data), 0);
    EXPECT_EQ(at<void*>(bio, 8), address(&KoCryptoCallMapper10::bioCallback));
    EXPECT_EQ(at<void*>(bio, 16), static_cast<void*>(&data));
    EXPECT_EQ(KoCallMapperCb::globalCount(), registered);

    // As 1.0.2's BIO_write and BIO_read call through the method.
    EXPECT_EQ(record->write(bio, "hello", 5), 5);
    EXPECT_EQ(transport.written, "hello");
    // The transport gets the BIO that the call was made on, not the method or the data.
    EXPECT_EQ(transport.lastBio, reinterpret_cast<BIO*>(bio));
    char got[16] = {};
    EXPECT_EQ(record->read(bio, got, sizeof got), 5);
    EXPECT_STREQ(got, "world");

    const KoBioCallbackFn callback = at<KoBioCallbackFn>(bio, 8);
    // Fetched from the BIO as the library would do it, and kept for a call after the field has
    // been cleared.
    socket.timeoutResult = 7;
    // Before a read, the callback asks the socket to wait and returns the socket's answer, here 7,
    // in place of the 1 passed in.
    EXPECT_EQ(callback(bio, BIO_CB_READ, nullptr, 0, 0, 1), 7);
    EXPECT_EQ(socket.calls, 1);
    // For a write, or once a read has finished (BIO_CB_RETURN), the value passed in comes back
    // unchanged and the socket is not asked, so calls stays at 1.
    EXPECT_EQ(callback(bio, BIO_CB_WRITE, nullptr, 0, 0, 42), 42);
    EXPECT_EQ(callback(bio, BIO_CB_READ | BIO_CB_RETURN, nullptr, 0, 0, 5), 5);
    EXPECT_EQ(socket.calls, 1);
    KoBioCallbackData noSocket{nullptr, &transport};
    m->bio_set_callback_arg(bio, &noSocket);
    EXPECT_EQ(at<void*>(bio, 16), static_cast<void*>(&noSocket));
    // Callback data without a socket gives -2 and leaves the passed 1 aside.
    EXPECT_EQ(callback(bio, BIO_CB_READ, nullptr, 0, 0, 1), -2);

    m->clearBioCallbackInfo(bio, nullptr);
    EXPECT_EQ(at<void*>(bio, 8), nullptr);
    EXPECT_EQ(at<void*>(bio, 16), nullptr);
    // The saved pointer can still be called after clearing. With a null argument it must return -2
    // and not follow the pointer.
    EXPECT_EQ(callback(bio, BIO_CB_READ, nullptr, 0, 0, 1), -2);
    // Without callback data, write and read fail with -1 before reaching a transport, which the
    // unchanged text and the single counted read confirm.
    EXPECT_EQ(record->write(bio, "x", 1), -1);
    EXPECT_EQ(record->read(bio, got, 1), -1);
    EXPECT_EQ(transport.written, "hello");
    EXPECT_EQ(transport.reads, 1);
    EXPECT_EQ(KoCallMapperCb::globalCount(), registered);
    m->bio_meth_free(method);
}

unsigned long threadId() { return 1; }
void locking(int, int, const char*, int) {}

TEST_F(Ossl102Crypto, OldLibraryCallsReachTheLibrary)
{
    // Plain ints serve as addresses: the recording library logs the pointers or tests them for
    // null, but never follows them.
    int bio = 0;
    int method = 0;
    EXPECT_EQ(m->bio_set(&bio, &method), 1);
    m->evp_cleanup();
    // The library's function returns nothing, so the 1 is the binding's own answer.
    EXPECT_EQ(m->openssl_add_all_algorithms_conf(), 1);
    m->crypto_set_id_callback(threadId);
    m->crypto_set_locking_callback(locking);
    m->bio_free(&bio);
    const std::string expected = line("BIO_set", &bio, 1) + line("EVP_cleanup", nullptr, 0) +
                                 line("OPENSSL_add_all_algorithms_conf", nullptr, 0) +
                                 line("CRYPTO_set_id_callback", address(threadId), 0) +
                                 line("CRYPTO_set_locking_callback", address(locking), 0) +
                                 line("BIO_free", &bio, 0);
    EXPECT_EQ(std::string(log), expected);
}

// The recording RAND_load_file reports 0 bytes, which forces the fallback to RAND_poll. Adding the
// algorithms comes last in each row.
TEST_F(Ossl102Crypto, SeedingFallsBackToPollThenAddsAlgorithms)
{
    struct Case {
        const char* file;
        std::int64_t bytes;
        short source;
        std::string expected;
    };
    // In the first row a byte count of 0 reaches the library as 32, while the -1 of the second
    // goes through as it is. A source of 1 skips the file, so the 64 of the third row is never
    // passed on.
    const Case cases[] = {
        {"/nonexistent/seed", 0, 0,
         line("RAND_load_file", nullptr, 32) + line("RAND_poll", nullptr, 0) +
             line("OPENSSL_add_all_algorithms_conf", nullptr, 0)},
        {nullptr, -1, 0,
         line("RAND_load_file", nullptr, -1) + line("RAND_poll", nullptr, 0) +
             line("OPENSSL_add_all_algorithms_conf", nullptr, 0)},
        {nullptr, 64, 1, line("RAND_poll", nullptr, 0) + line("OPENSSL_add_all_algorithms_conf", nullptr, 0)},
    };
    for (const Case& k : cases) {
        // The binding is shared by the rows, so only the log has to start afresh.
        log[0] = 0;
        m->seedFile = k.file;
        m->seedBytes = k.bytes;
        m->seedSource = k.source;
        EXPECT_EQ(m->initEx(), 0);
        EXPECT_EQ(std::string(log), k.expected);
    }
}

TEST_F(Ossl102Crypto, OwnerBindsAndSeedsThroughTheOldCalls)
{
    KoCryptoAPI api;
    api.setCryptoLibName(kFake102.c_str());
    // Must be set before the initialiser runs, since that call copies it to the new binding and
    // seeds at once. With 1, no RAND_load_file line may appear.
    api.seedSource = 1;
    ASSERT_EQ(api.CryptoCallMapperInitializer(), 0) << scope.lastText();
    ASSERT_NE(dynamic_cast<KoCryptoCallMapper10*>(api.binding), nullptr);
    EXPECT_EQ(api.binding->version, 10002);
    EXPECT_EQ(api.binding->seedSource, 1);
    // The fixture emptied the log after its own loading, so these two lines come from the owner's
    // initialisation alone.
    EXPECT_EQ(std::string(log), line("RAND_poll", nullptr, 0) + line("OPENSSL_add_all_algorithms_conf", nullptr, 0));
}

#endif

TEST(OsslCryptoApi, BindingByVersionTextOrName)
{
    struct Case {
        const char* text;
        const char* name;
        int result;
        int expected;  // 11: that class; else the last error
    };
    // The text may list several choices: "latest,1.1.1" is accepted. An unknown or empty version
    // ends in 2845, while a known one whose library cannot be loaded ends in 7530.
    const Case cases[] = {
        {"1.1.1", nullptr, 0, 11},
        {"latest,1.1.1", "libcrypto.so.3", 0, 11},
        {"2.0", nullptr, 1, 2845},
        {"", nullptr, 1, 2845},
        // No library of the 3.0 name beside the tests.
        {"3.0", nullptr, 1, 7530},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        KoCryptoAPI api;
        api.setVersionText(k.text);
        api.setCryptoLibName(k.name);
        // A null or empty name must be ignored and leave an earlier name in place: nameSet stays 1
        // for the row that gave one and 0 for the others.
        api.setCryptoLibName(nullptr);
        api.setCryptoLibName("");
        EXPECT_EQ(api.nameSet, k.name != nullptr ? 1 : 0);
        api.seedSource = 1;
        EXPECT_EQ(api.CryptoCallMapperInitializer(), k.result) << k.text;
        if (k.result != 0) {
            EXPECT_EQ(api.binding, nullptr);
            EXPECT_EQ(scope.lastNumber(), k.expected) << k.text;
            continue;
        }
        KoCryptoCallMapper* first = api.binding;
        ASSERT_NE(dynamic_cast<KoCryptoCallMapper11*>(first), nullptr) << k.text;
        EXPECT_EQ(first->seedSource, 1);
        // Initialising twice is harmless: the second call succeeds and keeps the same binding, so
        // pointers to it remain valid until closeCryptoCallMapper.
        EXPECT_EQ(api.CryptoCallMapperInitializer(), 0);
        EXPECT_EQ(api.binding, first);
        api.closeCryptoCallMapper();
        EXPECT_EQ(api.binding, nullptr);
    }
    // A loader of no known version: the version, then the owner's failure.
    ErrorListScope scope;
    KoCryptoAPI api;
    KoOpenSSLCallMapperLoader odd(200);
    EXPECT_EQ(api.createCryptoCallMapper(&odd), 1);
    // Errors are listed in the order they were reported: the factory's refusal first, then the
    // message its caller adds.
    ASSERT_EQ(scope.count(), 2u);
    EXPECT_EQ(scope.list().getErrorAt(0)->getMessageNumber(), 2845);
    EXPECT_EQ(scope.list().getErrorAt(1)->getMessageNumber(), 7575);
}

// The 1.1.1 class: libcrypto of the 1.1.1 name is Debian's OpenSSL 3.0.
class Ossl111Crypto : public ::testing::Test {
protected:
    void SetUp() override
    {
        KoOpenSSLCallMapperLoader* loader = load("1.1.1", nullptr);
        ASSERT_NE(loader, nullptr) << scope.lastText();
        ASSERT_EQ(loader->version, 10101);
        m = KoCryptoCallMapper::makeCryptoCallMapper(loader);
        // The binding already holds the functions, so the loader is no longer needed by the tests.
        delete loader;
        eleven = dynamic_cast<KoCryptoCallMapper11*>(m);
        ASSERT_NE(eleven, nullptr);
    }
    void TearDown() override { delete m; }
    ErrorListScope scope;
    KoCryptoCallMapper* m = nullptr;
    KoCryptoCallMapper11* eleven = nullptr;
};

// With a create function installed, BIO_new leaves the init flag to it. OpenSSL refuses to read or
// write a BIO without that flag, and a result of 0 would make BIO_new fail.
int createInit(void* bio)
{
    BIO_set_init(static_cast<BIO*>(bio), 1);
    return 1;
}

TEST_F(Ossl111Crypto, MethodBioThroughTheRegistry)
{
    void* method = m->bio_meth_new(BIO_TYPE_SOURCE_SINK | 0x70, "ko transport");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(m->bio_meth_set_write(method), 1);
    EXPECT_EQ(m->bio_meth_set_read(method), 1);
    EXPECT_EQ(m->bio_meth_set_create(method, createInit), 1);
    BIO* bio = BIO_new(static_cast<BIO_METHOD*>(method));
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(BIO_method_type(bio), BIO_TYPE_SOURCE_SINK | 0x70);
    // The count covers the whole process, so the test compares with this starting value and not
    // with fixed numbers.
    const unsigned long before = KoCallMapperCb::globalCount();

    RecordingSocket socket;
    RecordingTransport transport;
    KoBioCallbackData data{&socket, &transport};
    EXPECT_EQ(m->setBioCallbackInfo(bio, &data), 0);
    // Unlike the 1.0.2 class, this one also enters the data in the global registry under the BIO's
    // address.
    EXPECT_EQ(KoCallMapperCb::globalCount(), before + 1);
    EXPECT_EQ(KoCallMapperCb::getCbData(bio), &data);
    EXPECT_EQ(BIO_get_callback_arg(bio), reinterpret_cast<char*>(&data));

    EXPECT_EQ(BIO_write(bio, "hello", 5), 5);
    EXPECT_EQ(transport.written, "hello");
    EXPECT_EQ(transport.lastBio, bio);
    char got[16] = {};
    EXPECT_EQ(BIO_read(bio, got, sizeof got), 5);
    EXPECT_STREQ(got, "world");
    // One call for a write and a read together: only the read waited on the socket.
    EXPECT_EQ(socket.calls, 1);
    // A read whose wait fails never reaches the transport.
    socket.timeoutResult = 0;
    EXPECT_EQ(BIO_read(bio, got, sizeof got), 0);
    EXPECT_EQ(socket.calls, 2);
    EXPECT_EQ(transport.reads, 1);

    // Cleared: no wait callback, and the entry holds null.
    m->clearBioCallbackInfo(bio, nullptr);
    // Clearing keeps the entry and sets its data to null; only bio_free further down removes it
    // and brings the count back.
    EXPECT_EQ(KoCallMapperCb::globalCount(), before + 1);
    EXPECT_EQ(KoCallMapperCb::getCbData(bio), nullptr);
    EXPECT_EQ(BIO_write(bio, "x", 1), -1);
    EXPECT_EQ(socket.calls, 2);

    // Freed through the binding and not with BIO_free, so that the registry entry goes with the
    // BIO. The method follows afterwards because the BIO refers to it.
    m->bio_free(bio);
    EXPECT_EQ(KoCallMapperCb::globalCount(), before);
    m->bio_meth_free(method);
}

// Shows that the wait callback works on a BIO whose method is OpenSSL's own. Reading does not go
// through bioRead here, so the data needs no transport.
TEST_F(Ossl111Crypto, MemoryBioReadWaitsThroughTheRegistry)
{
    BIO* bio = BIO_new_mem_buf("stored", 6);
    ASSERT_NE(bio, nullptr);
    RecordingSocket socket;
    KoBioCallbackData data{&socket, nullptr};
    ASSERT_EQ(m->setBioCallbackInfo(bio, &data), 0);
    char got[4] = {};
    EXPECT_EQ(BIO_read(bio, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "sto");
    socket.timeoutResult = -1;
    // The wait's failure stops the read and becomes its result, although three bytes are still
    // stored.
    EXPECT_EQ(BIO_read(bio, got, 3), -1);
    EXPECT_EQ(socket.calls, 2);
    // Without a socket the wait reports -2.
    KoBioCallbackData noSocket{nullptr, nullptr};
    // Replacing the argument must update the registry entry too, since the callback takes its data
    // from there.
    m->bio_set_callback_arg(bio, &noSocket);
    EXPECT_EQ(KoCallMapperCb::getCbData(bio), &noSocket);
    EXPECT_EQ(BIO_read(bio, got, 3), -2);
    const unsigned long registered = KoCallMapperCb::globalCount();
    // The binding's destruction removes exactly its own entries.
    BIO* other = BIO_new(BIO_s_mem());
    KoCallMapperCb foreign;
    ASSERT_EQ(foreign.putCbData(other, &data), 0);
    // Deleted early to watch the destructor at work; m is then nulled so that TearDown does not
    // delete it again.
    delete m;
    m = nullptr;
    // One entry was added by foreign and one removed with the binding, so the count equals the
    // earlier value.
    EXPECT_EQ(KoCallMapperCb::globalCount(), registered);
    EXPECT_EQ(KoCallMapperCb::getCbData(bio), nullptr);
    EXPECT_EQ(KoCallMapperCb::getCbData(other), &data);
    // Freeing passes through the wait callback, which needs no data for it.
    BIO_free(bio);
    // The entry is keyed by the BIO's address, so it is removed before that BIO is freed.
    foreign.removeCbData(other);
    BIO_free(other);
}

// A self-signed certificate for CN "db.example.com" with the given
// subjectAltName (none when empty) and a comment naming the host.
X509* makeCertificate(const char* altNames)
{
    // Made on the first call and shared by all certificates, as the tests depend only on the
    // names.
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The stored value is one less than the version: 2 means X.509 version 3, which extensions
    // require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    // Valid from a minute ago to an hour ahead, counted from the current time.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("db.example.com"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Puts the host's name, in the form of a DNS entry, into an extension that is no
    // subjectAltName. A check that looked at other extensions would wrongly match it.
    X509_EXTENSION* comment = X509V3_EXT_conf_nid(nullptr, &ctx, NID_netscape_comment, "DNS:db.example.com");
    X509_add_ext(cert, comment, -1);
    // X509_add_ext stores a copy, so the original is still the caller's to free.
    X509_EXTENSION_free(comment);
    if (*altNames != 0) {
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altNames);
        EXPECT_NE(san, nullptr) << altNames;
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
    }
    // Signing comes last because the signature covers all fields set above. The caller frees the
    // certificate.
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

// OpenSSL 3.0's extension methods name their item through a function;
// 1.0.2's hold the item itself.  This stands in for 1.0.2's lookup.
const X509V3_EXT_METHOD* extensionMethodAs102(X509_EXTENSION* e)
{
    // One static copy serves all calls, so a result holds only until the next call; OpenSSL's own
    // table stays untouched.
    static X509V3_EXT_METHOD copy;
    const X509V3_EXT_METHOD* method = X509V3_EXT_get(e);
    if (method == nullptr)
        return nullptr;
    copy = *method;
    const ASN1_ITEM* item = method->it != nullptr ? method->it() : nullptr;
    // Writes the item's address into the field that 3.0 declares as a function pointer. Code for
    // the 1.0.2 layout then reads it directly as the item.
    std::memcpy(&copy.it, &item, sizeof item);
    return &copy;
}

TEST(Ossl102HostCheck, SubjectAltNameDnsNamesOnOpenSSL30)
{
    ErrorListScope scope;
    KoOpenSSLCallMapperLoader* loader = load("3.0", "libcrypto.so.3");
    ASSERT_NE(loader, nullptr) << scope.lastText();
    ASSERT_EQ(loader->version, 30000);
    // Only functions 3.0 also has: the 1.0.2 check runs on them.
    loader->version = KO_OPENSSL_102;
    KoCryptoCallMapper* m = KoCryptoCallMapper::makeCryptoCallMapper(loader);
    delete loader;
    if (!k64) {
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(scope.lastNumber(), 2845);
        return;
    }
    ASSERT_NE(dynamic_cast<KoCryptoCallMapper10*>(m), nullptr);
    // Slots are found by the function's name in the table, so the test does not depend on its
    // position there.
    std::uint64_t slot = 0;
    for (const KoDLLFunctions& row : cryptoFunctions)
        if (std::strcmp(row.name, "X509V3_EXT_get") == 0)
            slot = row.slot;
    ASSERT_NE(m->getFunction(slot), nullptr);
    // Only this function's result differs in layout between the versions, as far as the check is
    // concerned, so only its slot is swapped. The old pointer is kept and put back before the
    // binding is deleted.
    void* saved = m->callMapper->slots[slot];
    m->callMapper->slots[slot] = reinterpret_cast<void*>(extensionMethodAs102);

    struct Case {
        const char* altNames;
        const char* host;
        int expected;
    };
    // Names match in full and without regard to case; a longer name that contains the host, a
    // parent domain or a wildcard does not. Any DNS entry in the list may match, but IP and email
    // entries never count, even with the same text.
    const Case cases[] = {
        {"DNS:db.example.com", "db.example.com", 1},
        {"DNS:db.example.com", "DB.Example.COM", 1},
        {"DNS:DB.EXAMPLE.COM", "db.example.com", 1},
        {"DNS:db.example.com.other.net", "db.example.com", 0},
        {"DNS:xdb.example.com", "db.example.com", 0},
        {"DNS:example.com", "db.example.com", 0},
        {"DNS:*.example.com", "db.example.com", 0},
        // No subjectAltName: neither the subject's name nor the comment counts.
        {"", "db.example.com", 0},
        {"DNS:a.test,DNS:db.example.com,DNS:c.test", "db.example.com", 1},
        {"DNS:a.test,DNS:db.example.com,DNS:c.test", "c.test", 1},
        {"DNS:a.test,DNS:db.example.com,DNS:c.test", "b.test", 0},
        {"IP:127.0.0.1,email:db.example.com", "127.0.0.1", 0},
        {"IP:127.0.0.1,email:db.example.com", "db.example.com", 0},
        {"email:x@y.test,DNS:db.example.com", "db.example.com", 1},
    };
    for (const Case& k : cases) {
        X509* cert = makeCertificate(k.altNames);
        EXPECT_EQ(m->x509_check_host(cert, k.host, 0, 0, nullptr), k.expected) << k.altNames << " / " << k.host;
        X509_free(cert);
    }
    m->callMapper->slots[slot] = saved;
    delete m;
}

// The 1.1.1 class leaves the check to the library, so its answer for a certificate without DNS
// names differs from the 1.0.2 class: 1 here, 0 in the test above.
TEST_F(Ossl111Crypto, HostCheckIsOpenSSLs)
{
    X509* cert = makeCertificate("DNS:db.example.com");
    EXPECT_EQ(m->x509_check_host(cert, "db.example.com", 0, 0, nullptr), 1);
    EXPECT_EQ(m->x509_check_host(cert, "other.example.com", 0, 0, nullptr), 0);
    X509_free(cert);
    // OpenSSL's own check falls back to the subject's name without DNS names.
    X509* bare = makeCertificate("");
    EXPECT_EQ(m->x509_check_host(bare, "db.example.com", 0, 0, nullptr), 1);
    X509_free(bare);
    EXPECT_EQ(m->openssl_add_all_algorithms_conf(), 1);
    int bio = 0;
    // The address is that of an int and the method is null, so success here must not depend on a
    // real BIO.
    EXPECT_EQ(m->bio_set(&bio, nullptr), 1);
}

} // namespace
} // namespace ossl1x
