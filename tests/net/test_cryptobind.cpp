// The crypto binding: one-time seeding against a recording stand-in of
// libcrypto, the BIO callback registry and the BIO callbacks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/kocryptobind.h"
#include "test_error_scope.h"

namespace {

// The shapes must match the two exported C functions, because dlsym returns an untyped pointer and
// the compiler cannot check the casts in the constructor.
typedef void (*RecordSet)(int, int, const char*);
typedef void (*RecordGet)(char*, size_t, long*, int*, int*, int*);

// A private copy of the recording library, so every case starts with a
// library that was never seeded.
class RecordingCopy {
public:
    RecordingCopy()
    {
        // Process id and serial number together give each object its own file. dlopen hands back
        // the library already loaded when the same file is opened again, so a shared file would
        // carry the seeded state of one case into the next.
        static int serial = 0;
        path_ = "/tmp/korecording_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".so";
        // KO_FAKE_RECORDING has to be a string literal, since it is joined to its neighbours at
        // compile time. The single quotes keep a path with spaces in one piece.
        const std::string copy = "cp '" KO_FAKE_RECORDING "' '" + path_ + "'";
        EXPECT_EQ(std::system(copy.c_str()), 0);
        handle_ = dlopen(path_.c_str(), RTLD_NOW);
        // GoogleTest does not allow its ASSERT macros in a constructor, so a failure here does not
        // end the case. The tests check set for null before they use the copy.
        EXPECT_NE(handle_, nullptr);
        set = reinterpret_cast<RecordSet>(dlsym(handle_, "ko_record_set"));
        get = reinterpret_cast<RecordGet>(dlsym(handle_, "ko_record_get"));
    }
    // Only the file goes away. The handle stays open, so the code behind set and get remains
    // mapped.
    ~RecordingCopy() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

    RecordSet set = nullptr;
    RecordGet get = nullptr;

private:
    std::string path_;
    void* handle_ = nullptr;
};

struct SeedCase {
    const char* label;
    const char* seedFile;  // "@" stands for an existing file
    std::int64_t bytes;
    short source;
    int loadResult;
    int pollResult;
    const char* defaultFile;  // "@": an existing file, "": none, else a missing one
    int rc;
    const char* loadedName;  // null: RAND_load_file not called
    long loadedCount;
    int polls;
    // Zero demands an empty error list, so a row with rc 1 and error 0 describes a failure that
    // posts nothing.
    unsigned short error;
};

class Seeding : public ::testing::TestWithParam<SeedCase> {};

TEST_P(Seeding, FileCountFallbackAndErrors)
{
    const SeedCase& c = GetParam();
    RecordingCopy lib;
    ASSERT_NE(lib.set, nullptr);
    // mkstemp writes the unique suffix into this array, so it must be writable. The file stays
    // empty: the number of bytes read is scripted through loadResult and does not depend on the
    // contents.
    char existing[] = "/tmp/koseedXXXXXX";
    const int fd = mkstemp(existing);
    ASSERT_GE(fd, 0);
    close(fd);
    auto resolve = [&](const char* name) -> const char* {
        return name != nullptr && std::string(name) == "@" ? existing : name;
    };
    // The script has to be in place before the initializer runs, because seeding happens inside
    // that call.
    lib.set(c.loadResult, c.pollResult, resolve(c.defaultFile));
    ErrorListScope scope;
    KoCryptoAPI api;
    api.setCryptoLibName(lib.path());
    api.seedFile = resolve(c.seedFile);
    api.seedBytes = c.bytes;
    api.seedSource = c.source;
    EXPECT_EQ(api.CryptoCallMapperInitializer(), c.rc);
    EXPECT_EQ(api.binding != nullptr, c.rc == 0);
    char name[1024];
    long count = 0;
    int loads = 0;
    int polls = 0;
    int inits = 0;
    lib.get(name, sizeof name, &count, &loads, &polls, &inits);
    if (c.loadedName == nullptr) {
        EXPECT_EQ(loads, 0);
    } else {
        EXPECT_EQ(loads, 1);
        EXPECT_STREQ(name, resolve(c.loadedName));
        EXPECT_EQ(count, c.loadedCount);
    }
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(inits, c.rc == 0 ? 1 : 0) << "the algorithms are added after a seeding only";
    if (c.error != 0)
        EXPECT_EQ(scope.lastNumber(), c.error);
    else
        EXPECT_EQ(scope.count(), 0u);
    unlink(existing);
}

// The requested count is passed on when positive, so 100 gives 100. Zero and -5 both become 32,
// while -1 goes through unchanged. A load result of 0 or -1 leads to one poll, and only a poll
// result of 0 then fails the call. The RANDFILE rows without a usable file fail with 7571 before
// any load or poll.
INSTANTIATE_TEST_SUITE_P(
    Settings, Seeding,
    ::testing::Values(SeedCase{"Default", nullptr, 0, 0, 32, 1, "", 0, "/dev/random", 32, 0, 0},
                      SeedCase{"EmptyName", "", 5, 0, 5, 1, "", 0, "/dev/random", 5, 0, 0},
                      SeedCase{"Zero", "@", 0, 0, 32, 1, "", 0, "@", 32, 0, 0},
                      SeedCase{"MinusFive", "@", -5, 0, 32, 1, "", 0, "@", 32, 0, 0},
                      SeedCase{"WholeFile", "@", -1, 0, 900, 1, "", 0, "@", -1, 0, 0},
                      SeedCase{"Given", "@", 100, 0, 100, 1, "", 0, "@", 100, 0, 0},
                      SeedCase{"FailedReadPolls", "@", 32, 0, -1, 1, "", 0, "@", 32, 1, 0},
                      SeedCase{"NothingReadPolls", "@", 32, 0, 0, 1, "", 0, "@", 32, 1, 0},
                      SeedCase{"PollFails", "@", 32, 0, -1, 0, "", 1, "@", 32, 1, 0},
                      SeedCase{"SourcePolls", "@", 32, 1, 32, 1, "", 0, nullptr, 0, 1, 0},
                      SeedCase{"RandFile", "RANDFILE", 0, 0, 32, 1, "@", 0, "@", 32, 0, 0},
                      SeedCase{"RandFileAnyCase", "randFile", 7, 0, 7, 1, "@", 0, "@", 7, 0, 0},
                      SeedCase{"RandFileMissing", "RANDFILE", 0, 0, 32, 1, "/tmp/ko-no-such-seed", 1, nullptr, 0, 0,
                               7571},
                      SeedCase{"RandFileNoName", "RANDFILE", 0, 0, 32, 1, "", 1, nullptr, 0, 0, 7571}),
    [](const ::testing::TestParamInfo<SeedCase>& i) { return std::string(i.param.label); });

TEST(SeedingOnce, SecondBindingDoesNotSeedAgain)
{
    RecordingCopy lib;
    ASSERT_NE(lib.set, nullptr);
    lib.set(32, 1, "");
    ErrorListScope scope;
    {
        // The block destroys the first binding before the second is made, so the knowledge that
        // seeding is done must outlive the object.
        KoCryptoAPI first;
        first.setCryptoLibName(lib.path());
        ASSERT_EQ(first.CryptoCallMapperInitializer(), 0);
    }
    KoCryptoAPI second;
    second.setCryptoLibName(lib.path());
    // Source 1 would poll if seeding ran again. The expected poll count of 0 therefore shows that
    // the second call skipped seeding, and did not just avoid the file.
    second.seedSource = 1;
    ASSERT_EQ(second.CryptoCallMapperInitializer(), 0);
    char name[1024];
    long count = 0;
    int loads = 0;
    int polls = 0;
    int inits = 0;
    lib.get(name, sizeof name, &count, &loads, &polls, &inits);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(inits, 1);
}

TEST(SeedingOnce, FailedSeedingIsTriedAgain)
{
    RecordingCopy lib;
    ASSERT_NE(lib.set, nullptr);
    // The read fails and so does the poll that follows it, which leaves the library unseeded.
    lib.set(-1, 0, "");
    ErrorListScope scope;
    KoCryptoAPI first;
    first.setCryptoLibName(lib.path());
    EXPECT_EQ(first.CryptoCallMapperInitializer(), 1);
    lib.set(-1, 1, "");
    KoCryptoAPI second;
    second.setCryptoLibName(lib.path());
    EXPECT_EQ(second.CryptoCallMapperInitializer(), 0);
    char name[1024];
    long count = 0;
    int loads = 0;
    int polls = 0;
    int inits = 0;
    lib.get(name, sizeof name, &count, &loads, &polls, &inits);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(polls, 2);
}

TEST(SeedingOnce, LeakDetectionUnavailableDoesNotStopSeeding)
{
    RecordingCopy lib;
    ASSERT_NE(lib.set, nullptr);
    lib.set(32, 1, "");
    ErrorListScope scope;
    KoOpenSSLCallMapperLoader::TryToEnableMemoryLeakDetection = 1;
    KoCryptoAPI api;
    api.setCryptoLibName(lib.path());
    const int rc = api.CryptoCallMapperInitializer();
    // The flag is shared by the whole process, so it is reset before the first check. An ASSERT
    // that returned early would otherwise leave it on for later tests.
    KoOpenSSLCallMapperLoader::TryToEnableMemoryLeakDetection = 0;
    EXPECT_EQ(rc, 0);
    // The stand-in's CRYPTO_set_mem_debug returns 0.
    EXPECT_EQ(scope.lastNumber(), 2851);
    ASSERT_NE(api.binding, nullptr);
    EXPECT_TRUE(api.binding->requiredMemoryLeakDetectionFunctionsExist());
    EXPECT_EQ(api.binding->callMapper->leakDetection, 0);
    char name[1024];
    long count = 0;
    int loads = 0;
    int polls = 0;
    int inits = 0;
    lib.get(name, sizeof name, &count, &loads, &polls, &inits);
    EXPECT_EQ(loads, 1);
}

TEST(CryptoBinding, RealLibraryAndVersionCheck)
{
    ErrorListScope scope;
    KoCryptoAPI api;
    // Source 1 polls the generator and reads no seed file, as the SourcePolls row shows, so this
    // test does not depend on /dev/random.
    api.seedSource = 1;
    ASSERT_EQ(api.CryptoCallMapperInitializer(), 0);
    ASSERT_NE(api.binding, nullptr);
    EXPECT_EQ(api.binding->functionList, &cryptoFunctionList_3_0);
    EXPECT_EQ(api.binding->version, 30000u);
    // The linked libcrypto creates the string and the binding reads it through its own pointers,
    // so wrongly bound accessors would show up here.
    ASN1_STRING* str = ASN1_STRING_type_new(V_ASN1_OCTET_STRING);
    ASSERT_EQ(ASN1_STRING_set(str, "ab", 2), 1);
    ASSERT_NE(api.binding->asn1_string_data(str), nullptr);
    EXPECT_EQ(std::memcmp(api.binding->asn1_string_data(str), "ab", 2), 0);
    EXPECT_EQ(api.binding->asn1_string_length(str), 2);
    ASN1_STRING_free(str);
    EXPECT_FALSE(api.binding->requiredMemoryLeakDetectionFunctionsExist());
    // With a size of 0 OpenSSL takes the length from the terminating null. The cast is needed
    // because the parameter is a plain char pointer.
    OSSL_PARAM p = api.binding->ossl_param_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0);
    EXPECT_STREQ(p.key, "digest");
    EXPECT_NE(api.binding->evp_get_digestbyname("SHA256"), nullptr);
    api.closeCryptoCallMapper();
    EXPECT_EQ(api.binding, nullptr);

    KoOpenSSLCallMapperLoader other(10101);
    EXPECT_EQ(makeCryptoCallMapper(&other), nullptr);
    EXPECT_EQ(scope.lastNumber(), 2845);
    KoCryptoAPI named;
    // An empty name counts as no name at all.
    named.setCryptoLibName("");
    EXPECT_EQ(named.nameSet, 0);
}

TEST(CallbackRegistry, ReplaceLookupAndRemoveOnlyOwnEntries)
{
    int k1 = 0, k2 = 0, k3 = 0;
    int d1 = 0, d2 = 0, d3 = 0;
    // The registry is shared by all KoCallMapperCb objects, so counts are compared with this
    // starting value and not with zero.
    const unsigned long before = KoCallMapperCb::globalCount();
    KoCallMapperCb keep;
    {
        KoCallMapperCb gone;
        ASSERT_EQ(gone.putCbData(&k1, &d1), 0);
        ASSERT_EQ(keep.putCbData(&k2, &d2), 0);
        ASSERT_EQ(gone.putCbData(&k3, &d3), 0);
        ASSERT_EQ(gone.putCbData(&k1, &d3), 0) << "replaces, adds nothing";
        EXPECT_EQ(KoCallMapperCb::globalCount(), before + 3);
        EXPECT_EQ(KoCallMapperCb::getCbData(&k1), &d3);
        EXPECT_EQ(KoCallMapperCb::getCbData(&k2), &d2);
        gone.removeCbData(&k3);
        EXPECT_EQ(KoCallMapperCb::getCbData(&k3), nullptr);
        // Removing a key that is already gone must do no harm.
        gone.removeCbData(&k3);
    }
    // The destructor of gone dropped k1, the one entry it still held. Three were added, k3 was
    // removed by hand and k1 here, which leaves k2 of keep and a count of before + 1.
    EXPECT_EQ(KoCallMapperCb::getCbData(&k1), nullptr);
    EXPECT_EQ(KoCallMapperCb::getCbData(&k2), &d2);
    EXPECT_EQ(KoCallMapperCb::globalCount(), before + 1);
}

struct FakeSocket : KoBioSocket {
    long handle_read_timeout() override { return 77; }
};
struct FakeTransport : KoBioTransport {
    int written = 0;
    // Returns the running total, which equals the length of the call for the first write only.
    int write(BIO*, const char*, int length) override { return written += length; }
    int read(BIO*, char* buffer, int length) override
    {
        buffer[0] = 'r';
        return length > 0 ? 1 : 0;
    }
};

TEST(BioCallbacks, ReadTimeoutDataAndPassThrough)
{
    ErrorListScope scope;
    KoCryptoAPI api;
    api.seedSource = 1;
    ASSERT_EQ(api.CryptoCallMapperInitializer(), 0);
    KoCryptoCallMapper* b = api.binding;
    BIO* bio = b->bio_new_mem_buf("data", 4);
    ASSERT_NE(bio, nullptr);
    // The last argument is the result of the read or write itself. A write hands it back
    // unchanged, while a read with nothing registered gives -2.
    EXPECT_EQ(bio_callback(bio, BIO_CB_READ, nullptr, 0, 0, 5), -2) << "no data";
    EXPECT_EQ(bio_callback(bio, BIO_CB_WRITE, nullptr, 0, 0, 5), 5);
    FakeSocket socket;
    FakeTransport transport;
    // The BIO keeps the address of this object, as the check on its callback argument shows, so it
    // has to outlive the registration.
    KoBioCallbackData data = {&socket, &transport};
    ASSERT_EQ(b->setBioCallbackInfo(bio, &data), 0);
    EXPECT_EQ(b->BIO_get_callback_arg(bio), reinterpret_cast<char*>(&data));
    EXPECT_EQ(bio_callback(bio, BIO_CB_READ, nullptr, 0, 0, 5), 77);
    EXPECT_EQ(koBioWriteCallback(bio, "abc", 3), 3);
    char c = 0;
    EXPECT_EQ(koBioReadCallback(bio, &c, 1), 1);
    EXPECT_EQ(c, 'r');
    KoBioCallbackData noSocket = {nullptr, &transport};
    // A non-null second argument replaces the registered data instead of removing it. The read
    // callback then finds an entry without a socket and gives -2 again.
    b->clearBioCallbackInfo(bio, &noSocket);
    EXPECT_EQ(bio_callback(bio, BIO_CB_READ, nullptr, 0, 0, 5), -2) << "no socket";
    // Null removes the entry, after which the write callback has no transport to use and returns
    // -1.
    b->clearBioCallbackInfo(bio, nullptr);
    EXPECT_EQ(KoCallMapperCb::getCbData(bio), nullptr);
    EXPECT_EQ(koBioWriteCallback(bio, "abc", 3), -1);
    b->bio_free(bio);
    EXPECT_EQ(b->bio_set(nullptr, nullptr), 1);
}

} // namespace
