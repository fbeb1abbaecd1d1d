// The Kerberos service against a scripted GSSAPI library: the status map,
// the name-type retry, the token loop with mutual authentication, the
// security-layer answer, the session key and the process-wide lock.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <nl_types.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/kogss.h"
#include "fakes/fakegss.h"
#include "test_error_scope.h"

namespace {

// Widens each byte to one UTF-16 unit without decoding, so it is right for ASCII only: the byte
// 0xC3 would become U+00C3, not the start of a UTF-8 sequence. The cast through unsigned char
// keeps bytes from 0x80 up from being sign-extended to 0xFFxx.
std::u16string u16(const char* s)
{
    std::u16string out;
    for (; *s != 0; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

// Borrows the string's own buffer, so the pointer is good only while s lives. A temporary, as in
// w(u16("HTTP/x")), lasts until the end of the full expression and no longer.
const KoWChar* w(const std::u16string& s)
{
    return reinterpret_cast<const KoWChar*>(s.c_str());
}

const KoGssUint kAllFlags = KO_GSS_C_MUTUAL_FLAG | KO_GSS_C_CONF_FLAG | KO_GSS_C_INTEG_FLAG;

// Loads the fake library and finds its fake_gss record, through which a test scripts replies and
// reads back what was called. The services from make() name the same KO_FAKE_GSS path, so they run
// against the same loaded image and therefore the same record. The tests delete the services they
// get.
class GssFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle_ = dlopen(KO_FAKE_GSS, RTLD_NOW);
        // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs,
        // which is why it checks the handle for null.
        ASSERT_NE(handle_, nullptr) << dlerror();
        fake = static_cast<FakeGss*>(dlsym(handle_, "fake_gss"));
        ASSERT_NE(fake, nullptr);
        // dlclose only drops a reference, so the library can stay loaded with the counters and
        // script of an earlier test. After clearing, each scripted major status is 0, which means
        // complete.
        std::memset(fake, 0, sizeof *fake);
        // With zero flags a completed context would be refused for lack of mutual authentication,
        // so the default grants everything.
        fake->retFlags = kAllFlags;
    }
    void TearDown() override
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    // Safe from several threads: the name lives on the caller's stack.
    KoGSServices* make()
    {
        const std::u16string library = u16(KO_FAKE_GSS);
        return new KoGSServices(w(library));
    }
    // A service with its principal imported.
    KoGSServices* ready(const char* spn = "HTTP/db.example@EXAMPLE")
    {
        KoGSServices* s = make();
        const std::u16string name = u16(spn);
        // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. The
        // service is handed back even if the import failed, and the caller must delete it.
        EXPECT_EQ(s->setServicePrincipalName(w(name)), 0);
        return s;
    }
    FakeGss* fake = nullptr;

private:
    void* handle_ = nullptr;
};

// One status pair with the expected return value (0 for success, 1 for failure) and the exact list
// of error numbers it posts, in order.
struct StatusCase {
    KoGssUint major;
    KoGssUint minor;
    int result;
    std::vector<unsigned short> errors;
};

TEST(GssStatus, MapTable)
{
    // The top byte of the major status is the calling error and the next byte the routine error,
    // and each posts its own number. 0x01090000 has calling error 1 and routine error 9, giving
    // 2740 and then 2742 + 9 = 2751. Calling error 4 and routine error 0x13 = 19 lie outside the
    // known ranges and give 2761 and 2762. A minor status beside plain success is ignored, but
    // beside "continue needed" it is a failure.
    const StatusCase cases[] = {
        {0, 0, 0, {}},
        {0, 99, 0, {}},
        {KO_GSS_S_CONTINUE_NEEDED, 0, 0, {}},
        {KO_GSS_S_CONTINUE_NEEDED, 5, 1, {2764}},
        {0x000D0000u, 0, 1, {2755}},
        {0x01000000u, 0, 1, {2740}},
        {0x02000000u, 0, 1, {2741}},
        {0x03000000u, 0, 1, {2742}},
        {0x04000000u, 0, 1, {2761}},
        {0x01090000u, 0, 1, {2740, 2751}},
        {0x00130000u, 7, 1, {2762}},
        {0x05130000u, 7, 1, {2761, 2762}},
        {0x000D0000u, 0x96C73AF0u, 1, {2755, 2764}},
        {0x000D0000u, 0x96C73A00u, 1, {2755, 2764}},
        {0x000D0000u, 0x96C73A06u, 1, {2755, 2764}},  // no catalogue text: the number
    };
    for (const StatusCase& k : cases) {
        // A fresh scope for each case, so that the comparison sees only the numbers this case
        // posted.
        ErrorListScope scope;
        EXPECT_EQ(KoGSServices::mapGSSReturn(k.major, k.minor), k.result) << std::hex << k.major;
        EXPECT_EQ(scope.numbers(), k.errors) << std::hex << k.major << " " << k.minor;
    }
    // Routine errors run on from 2742 without gaps: 1 gives 2743 and 18 gives 2760, just below the
    // 2761 used for an unknown calling error.
    for (KoGssUint routine = 1; routine <= 18; ++routine) {
        ErrorListScope scope;
        EXPECT_EQ(KoGSServices::mapGSSReturn(routine << 16, 0), 1);
        EXPECT_EQ(scope.numbers(), std::vector<unsigned short>{static_cast<unsigned short>(2742 + routine)});
    }
}

// A small catalogue with three messages. It returns 1 when it has written a text and 0 when it has
// none for the id. The doubled percent signs leave a literal %s1 or %s2 in the buffer for the
// error code to fill in.
int kerberosText(unsigned short id, char* buf, unsigned long size)
{
    if (id == 7606) {
        std::snprintf(buf, size, "Client not found in Kerberos database");
        return 1;
    }
    if (id == 2763) {
        std::snprintf(buf, size, "Kerberos: %%s1");
        return 1;
    }
    if (id == 2762) {
        std::snprintf(buf, size, "routine %%s1 minor %%s2");
        return 1;
    }
    return 0;
}

TEST(GssStatus, KerberosMinorLooksUpItsText)
{
    koSetCatalogueLookup(kerberosText);
    {
        ErrorListScope scope;
        // The minor status is 6 above 0x96C73A00, so its text is looked up as 7600 + 6 = 7606 and
        // then put into message 2763. Without a text the same status posts 2764, as the map table
        // shows.
        EXPECT_EQ(KoGSServices::mapGSSReturn(0x000D0000u, 0x96C73A06u), 1);
        EXPECT_EQ(scope.numbers(), (std::vector<unsigned short>{2755, 2763}));
        EXPECT_EQ(scope.lastText(), "Kerberos: Client not found in Kerberos database");
    }
    {
        ErrorListScope scope;
        // Routine error 0x14 = 20 is past the last known one, so 2762 reports raw numbers. The
        // first is the whole major word in decimal, 20 * 65536 = 1310720, not the routine number
        // alone.
        EXPECT_EQ(KoGSServices::mapGSSReturn(0x00140000u, 12), 1);
        EXPECT_EQ(scope.lastText(), "routine 1310720 minor 12");
    }
    // The lookup is a global setting. Left installed, it would make the map table's 0x96C73A06
    // case post 2763 where 2764 is expected, if that test ran later.
    koSetCatalogueLookup(nullptr);
}

// The base class implements none of the operations: each call, in both the 16-bit and the 8-bit
// form, returns 1 and posts 2738.
TEST(GssBase, OperationsFailWithHY000)
{
    ErrorListScope scope;
    KoSecurityServices base;
    unsigned char out[4];
    unsigned long n = 0;
    const std::u16string spn = u16("x");
    EXPECT_EQ(base.setServicePrincipalName(w(spn)), 1);
    EXPECT_EQ(base.setServicePrincipalName(reinterpret_cast<const unsigned char*>("x")), 1);
    EXPECT_EQ(base.getSecurityToken(nullptr, 0, out, 4, &n, nullptr), 1);
    EXPECT_EQ(base.hiveFinalHandShake(nullptr, 0, out, 4, &n), 1);
    EXPECT_EQ(scope.numbers(), (std::vector<unsigned short>{2738, 2738, 2738, 2738}));
    // Five SQLSTATE characters and the terminating zero.
    char state[6];
    scope.list().getLastError()->getSqlState(state);
    EXPECT_STREQ(state, "HY000");
}

TEST(GssFactory, AnyTypeGivesKerberos)
{
    ErrorListScope scope;
    const KoSecurityServicesType types[] = {KO_SECURITY_KERBEROS, KO_SECURITY_NTLM};
    for (KoSecurityServicesType t : types) {
        // The cast picks the 16-bit overload, because a bare nullptr would fit the 8-bit one
        // equally well. A null name leaves clientLibrary null, so no library has been chosen at
        // this point.
        KoSecurityServices* a = KoSecurityServices::createSecurityService(static_cast<const KoWChar*>(nullptr), t);
        ASSERT_NE(dynamic_cast<KoGSServices*>(a), nullptr);
        EXPECT_EQ(static_cast<KoGSServices*>(a)->clientLibrary, nullptr);
        delete a;
        KoSecurityServices* b =
            KoSecurityServices::createSecurityService(reinterpret_cast<const unsigned char*>("libmygss.so.1"), t);
        ASSERT_NE(dynamic_cast<KoGSServices*>(b), nullptr);
        EXPECT_STREQ(static_cast<KoGSServices*>(b)->clientLibrary, "libmygss.so.1");
        delete b;
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(GssBinding, DefaultNameAndMissingLibrary)
{
    ErrorListScope scope;
    KoGSSCallMapper m;
    // Works out which default name the mapper should settle on: the unversioned one if it can be
    // opened on this machine, otherwise the one ending in .so.2. Both probes are closed again
    // before the mapper binds for itself.
    void* dev = koOpenBoundLibrary("libgssapi_krb5.so");
    const char* expected = dev != nullptr ? "libgssapi_krb5.so" : "libgssapi_krb5.so.2";
    if (dev != nullptr)
        dlclose(dev);
    void* runtime = koOpenBoundLibrary("libgssapi_krb5.so.2");
    if (runtime == nullptr)
        GTEST_SKIP() << "libgssapi_krb5.so.2 is not installed";
    dlclose(runtime);
    ASSERT_EQ(m.initialize(nullptr), 0) << scope.lastText();
    EXPECT_STREQ(m.libName, expected);

    // A second scope separates the errors of the missing library from those of the default
    // binding. Creating the service does not report the failure to the test; it shows when the
    // first operation returns 1, and 2733 must come first in the list.
    ErrorListScope second;
    KoGSServices s(w(u16("libkonosuchgss.so")));
    EXPECT_EQ(s.setServicePrincipalName(w(u16("HTTP/x"))), 1);
    EXPECT_EQ(second.numbers().front(), 2733);
}

TEST_F(GssFake, PrincipalGoesAsUtf8)
{
    ErrorListScope scope;
    KoGSServices* s = make();
    // Written as a UTF-16 literal because u16() cannot produce the accented letter from UTF-8.
    // U+00F6 must reach the library as the two bytes C3 B6.
    std::u16string spn = u"HTTP/h\u00f6st.example@EXAMPLE";
    ASSERT_EQ(s->setServicePrincipalName(w(spn)), 0) << scope.lastText();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fake->importedName), fake->importedLength),
              "HTTP/h\xc3\xb6st.example@EXAMPLE");
    EXPECT_EQ(fake->importWithoutType, 0);
    // The 8-bit form takes UTF-8.
    ASSERT_EQ(s->setServicePrincipalName(reinterpret_cast<const unsigned char*>("ldap/\xc3\xa9t\xc3\xa9")), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fake->importedName), fake->importedLength),
              "ldap/\xc3\xa9t\xc3\xa9");
    // Setting a second principal releases the name imported for the first. The second is still
    // held here, so the count is 1 and not 2.
    EXPECT_EQ(fake->releasedNames, 1);
    delete s;
}

TEST_F(GssFake, NoPrincipal)
{
    ErrorListScope scope;
    KoGSServices* s = make();
    unsigned char out[16];
    unsigned long n = 0;
    EXPECT_EQ(s->getSecurityToken(nullptr, 0, out, sizeof out, &n, nullptr), 1);
    EXPECT_EQ(s->setServicePrincipalName(static_cast<const KoWChar*>(nullptr)), 1);
    EXPECT_EQ(s->setServicePrincipalName(static_cast<const unsigned char*>(nullptr)), 1);
    EXPECT_EQ(scope.numbers(), (std::vector<unsigned short>{2767, 2767, 2767}));
    // The missing principal is noticed before the library is asked for a token.
    EXPECT_EQ(fake->initCalls, 0);
    delete s;
}

TEST_F(GssFake, TokenLoopRequestsMutualIntegrityConfidentiality)
{
    ErrorListScope scope;
    // The script has two steps: the first call wants another round and yields a 5-byte token, the
    // second completes with an empty one. The caller should thus see more go from 1 to 0 and n
    // from 5 to 0.
    fake->initMajor[0] = KO_GSS_S_CONTINUE_NEEDED;
    fake->initTokenLength[0] = 5;
    fake->initMajor[1] = 0;
    fake->initTokenLength[1] = 0;
    KoGSServices* s = ready();
    unsigned char out[16] = {};
    unsigned long n = 0;
    int more = -1;
    ASSERT_EQ(s->getSecurityToken(nullptr, 0, out, sizeof out, &n, &more), 0) << scope.lastText();
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[4], 5);
    EXPECT_EQ(fake->lastReqFlags, kAllFlags);
    EXPECT_EQ(fake->lastInputLength, 0u);
    const unsigned char server[3] = {9, 8, 7};
    ASSERT_EQ(s->getSecurityToken(server, sizeof server, out, sizeof out, &n, &more), 0) << scope.lastText();
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(more, 0);
    // The server's three bytes must arrive unchanged in length as the input token of the second
    // call, where the first call had none.
    EXPECT_EQ(fake->lastInputLength, 3u);
    EXPECT_EQ(fake->initCalls, 2);
    EXPECT_EQ(scope.count(), 0u);
    delete s;
    // The security context belongs to the service and goes away with it. After that no buffer or
    // name from the library may be left allocated.
    EXPECT_EQ(fake->deletedContexts, 1);
    EXPECT_EQ(fake->liveAllocations, 0);
}

TEST_F(GssFake, WithoutMutualAuthenticationTheContextIsRefused)
{
    // The library reports a complete context in both cases, so the refusal with 6601 comes from
    // checking the returned flags. Confidentiality and integrity together do not make up for the
    // missing mutual flag.
    const KoGssUint flags[] = {0, KO_GSS_C_CONF_FLAG | KO_GSS_C_INTEG_FLAG};
    for (KoGssUint f : flags) {
        ErrorListScope scope;
        fake->retFlags = f;
        fake->initCalls = 0;
        KoGSServices* s = ready();
        unsigned char out[16];
        unsigned long n = 0;
        int more = -1;
        EXPECT_EQ(s->getSecurityToken(nullptr, 0, out, sizeof out, &n, &more), 1);
        EXPECT_EQ(scope.lastNumber(), 6601);
        delete s;
    }
}

TEST_F(GssFake, BadNameTypeRetriedOnce)
{
    struct Case {
        KoGssUint second;
        int result;
        std::vector<unsigned short> errors;
    };
    // Each case gives the status of the second attempt. The first bad name type posts nothing if
    // the retry works; if the retry fails, only its own error is posted, such as 2742 + 13 = 2755
    // for 0x000D0000.
    const Case cases[] = {{0, 0, {}}, {KO_GSS_S_BAD_NAMETYPE, 1, {2745}}, {0x000D0000u, 1, {2755}}};
    for (const Case& k : cases) {
        ErrorListScope scope;
        std::memset(fake, 0, sizeof *fake);
        fake->retFlags = kAllFlags;
        fake->initMajor[0] = KO_GSS_S_BAD_NAMETYPE;
        fake->initMajor[1] = k.second;
        // A third attempt would succeed. A result of 1 with two calls therefore shows that the
        // retry happens once only.
        fake->initMajor[2] = 0;
        KoGSServices* s = ready();
        unsigned char out[16];
        unsigned long n = 0;
        EXPECT_EQ(s->getSecurityToken(nullptr, 0, out, sizeof out, &n, nullptr), k.result);
        EXPECT_EQ(scope.numbers(), k.errors);
        EXPECT_EQ(fake->initCalls, 2);
        EXPECT_EQ(fake->importCalls, 2);
        // Of the two imports, the first carries a name type and the retry goes without one.
        EXPECT_EQ(fake->importWithoutType, 1);
        delete s;
        EXPECT_EQ(fake->liveAllocations, 0);
    }
}

TEST_F(GssFake, TokenLargerThanTheBufferCopiesNothing)
{
    ErrorListScope scope;
    fake->initMajor[0] = KO_GSS_S_CONTINUE_NEEDED;
    fake->initTokenLength[0] = 9;
    KoGSServices* s = ready();
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    // A value that cannot come from the call, to show that n is set to 0 on failure and not merely
    // left alone. The 0xEE filling does the same for the buffer, where even the 8 bytes that would
    // fit must not be written.
    unsigned long n = 77;
    EXPECT_EQ(s->getSecurityToken(nullptr, 0, out, 8, &n, nullptr), 1);
    EXPECT_EQ(scope.lastNumber(), 2766);
    for (unsigned char b : out)
        EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(n, 0u);
    unsigned char fits[9];
    // Starts the fake's script again from its first entry, so the same 9-byte token comes back. A
    // buffer of exactly that size is enough.
    fake->initCalls = 0;
    EXPECT_EQ(s->getSecurityToken(nullptr, 0, fits, 9, &n, nullptr), 0);
    EXPECT_EQ(n, 9u);
    delete s;
}

// The server's unwrapped offer and the expected answer. The first byte of an offer is a set of
// layer bits and the other three are a size, which the answer repeats.
struct LayerCase {
    std::vector<unsigned char> unwrapped;
    unsigned char layer;
    std::vector<unsigned char> size;
};

TEST_F(GssFake, SecurityLayerAnswer)
{
    // The answer takes the highest layer bit offered: 0x06 gives 4, 0x03 gives 2 and 0x07 gives 4.
    // With no bit set the answer is 1, and an empty offer is answered with layer 1 and size 0.
    const LayerCase cases[] = {
        {{0x06, 0x00, 0x10, 0x00}, 4, {0x00, 0x10, 0x00}}, {{0x03, 0x01, 0x02, 0x03}, 2, {1, 2, 3}},
        {{0x01, 0xff, 0xff, 0xff}, 1, {0xff, 0xff, 0xff}}, {{0x00, 0, 0, 4}, 1, {0, 0, 4}},
        {{0x07, 9, 9, 9}, 4, {9, 9, 9}},                   {{}, 1, {0, 0, 0}},
    };
    for (const LayerCase& k : cases) {
        ErrorListScope scope;
        fake->initTokenLength[0] = 0;
        fake->unwrapLength = k.unwrapped.size();
        // An empty vector may return a null pointer from data(), which memcpy must not be given
        // even for zero bytes.
        if (!k.unwrapped.empty())
            std::memcpy(fake->unwrapData, k.unwrapped.data(), k.unwrapped.size());
        // The protection settings reported by unwrap must be used again for wrap, which the checks
        // on wrapConf and wrapQop below confirm.
        fake->unwrapConf = 1;
        fake->unwrapQop = 3;
        KoGSServices* s = ready();
        unsigned char out[16];
        unsigned long n = 0;
        ASSERT_EQ(s->getSecurityToken(nullptr, 0, out, sizeof out, &n, nullptr), 0) << scope.lastText();
        const unsigned char server[4] = {1, 2, 3, 4};
        ASSERT_EQ(s->hiveFinalHandShake(server, 4, out, sizeof out, &n), 0) << scope.lastText();
        ASSERT_EQ(fake->wrappedLength, 4u);
        EXPECT_EQ(fake->wrapped[0], k.layer);
        EXPECT_EQ(std::vector<unsigned char>(fake->wrapped + 1, fake->wrapped + 4), k.size);
        EXPECT_EQ(fake->wrapConf, 1);
        EXPECT_EQ(fake->wrapQop, 3u);
        // The fake's wrapped token is one leading 0xAB byte followed by the four plain bytes. That
        // makes 5, and a 4-byte buffer is one too short.
        ASSERT_EQ(n, 5u);
        EXPECT_EQ(out[0], 0xAB);
        EXPECT_EQ(out[1], k.layer);
        unsigned char small[4];
        EXPECT_EQ(s->hiveFinalHandShake(server, 4, small, sizeof small, &n), 1);
        EXPECT_EQ(scope.lastNumber(), 2766);
        delete s;
        EXPECT_EQ(fake->liveAllocations, 0);
    }
}

TEST_F(GssFake, SessionKeyCopied)
{
    ErrorListScope scope;
    fake->sessionKeyLength = 16;
    for (int i = 0; i < 16; ++i)
        fake->sessionKey[i] = static_cast<unsigned char>(0xA0 + i);
    KoGSServices* s = ready();
    unsigned long n = 0;
    unsigned char* key = nullptr;
    // There is no context yet, so the key cannot be asked for.
    EXPECT_EQ(s->getSessionKey(&n, &key), 1);
    EXPECT_EQ(scope.lastNumber(), 2750);
    unsigned char out[16];
    ASSERT_EQ(s->getSecurityToken(nullptr, 0, out, sizeof out, &n, nullptr), 0);
    ASSERT_EQ(s->getSessionKey(&n, &key), 0);
    ASSERT_EQ(n, 16u);
    EXPECT_EQ(key[0], 0xA0);
    EXPECT_EQ(key[15], 0xAF);
    // The key is a copy owned by the caller. The set it came from has already been released to the
    // library once, as the next check shows.
    delete[] key;
    EXPECT_EQ(fake->releasedSets, 1);
    EXPECT_EQ(fake->inquiries, 1);
    EXPECT_EQ(fake->inquiredOidLast[0], 19);
    // A library without the newer name is asked by the older one.
    fake->noNewKeyOid = 1;
    ASSERT_EQ(s->getSessionKey(&n, &key), 0) << scope.lastText();
    EXPECT_EQ(n, 16u);
    delete[] key;
    // One inquiry from the first key and two from this one: the name ending in 19 is refused, then
    // the name ending in 5 works. The refusal must not leave an error in the list.
    EXPECT_EQ(fake->inquiries, 3);
    EXPECT_EQ(fake->inquiredOidLast[1], 19);
    EXPECT_EQ(fake->inquiredOidLast[2], 5);
    EXPECT_EQ(scope.count(), 1u);  // only the 2750 from before the context
    delete s;
    EXPECT_EQ(fake->liveAllocations, 0);
}

TEST_F(GssFake, CallsNeverOverlap)
{
    // Each library call is drawn out so that calls from different threads would overlap if the
    // lock did not keep them apart. Six threads with ten rounds make the 60 calls expected below.
    fake->delayMicros = 300;
    fake->initMajor[0] = KO_GSS_S_CONTINUE_NEEDED;
    fake->initTokenLength[0] = 4;
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([this, t, &failures] {
            ErrorListScope scope;
            for (int round = 0; round < 10; ++round) {
                KoGSServices* s = ready();
                unsigned char out[8];
                unsigned long n = 0;
                if (s->getSecurityToken(nullptr, 0, out, sizeof out, &n, nullptr) != 0)
                    failures[t]++;
                delete s;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(fake->overlaps, 0);
    EXPECT_EQ(fake->initCalls, 60);
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}


// The catalogue the build compiled holds the Kerberos library's own texts:
// every code of its table, compared with what libkrb5 reports here.
class GssBuiltCatalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo";
        // The path contains a slash, so catopen takes it as a file name and does not search
        // NLSPATH.
        catd = catopen(path.c_str(), 0);
        ASSERT_NE(catd, reinterpret_cast<nl_catd>(-1)) << path;
        koSetCatalogueLookup(nullptr);
        koSetCatalogueDescriptor(catd);
    }
    void TearDown() override
    {
        // Detached before it is closed, so that no later message lookup can use a closed
        // descriptor.
        koSetCatalogueDescriptor(nullptr);
        if (catd != reinterpret_cast<nl_catd>(-1))
            catclose(catd);
    }
    nl_catd catd = reinterpret_cast<nl_catd>(-1);
};

TEST_F(GssBuiltCatalogue, KerberosMinorStatusPostsTheLibraryText)
{
    struct Case {
        KoGssUint minor;
        std::vector<unsigned short> errors;
        const char* text;
    };
    // The low byte is the place in the Kerberos table: 0x25 = 37 belongs to message 7637 and 0xEF
    // = 239 to the last one, 7839. 0x00 and 0xF0 = 240 lie just outside on either side, so the
    // status is posted as a number with 2764.
    const Case cases[] = {
        {0x96C73A06u, {2755, 2763}, "Kerberos: Client not found in Kerberos database"},
        {0x96C73A01u, {2755, 2763}, "Kerberos: Client's entry in database has expired"},
        {0x96C73A25u, {2755, 2763}, "Kerberos: Clock skew too great"},
        {0x96C73AEFu, {2755, 2763}, "Kerberos: unknown getaddrinfo failure"},
        {0x96C73A00u, {2755, 2764}, nullptr},
        {0x96C73AF0u, {2755, 2764}, nullptr},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        EXPECT_EQ(KoGSServices::mapGSSReturn(0x000D0000u, k.minor), 1);
        EXPECT_EQ(scope.numbers(), k.errors) << std::hex << k.minor;
        if (k.text != nullptr) {
            EXPECT_EQ(scope.lastText(), k.text) << std::hex << k.minor;
        }
    }
}

TEST_F(GssBuiltCatalogue, TextsMatchTheKerberosLibrary)
{
    void* krb5 = dlopen("libkrb5.so.3", RTLD_NOW);
    ASSERT_NE(krb5, nullptr) << dlerror();
    typedef int (*InitFn)(void**);
    typedef void (*FreeFn)(void*);
    typedef const char* (*MessageFn)(long);
    auto init = reinterpret_cast<InitFn>(dlsym(krb5, "krb5_init_context"));
    auto fin = reinterpret_cast<FreeFn>(dlsym(krb5, "krb5_free_context"));
    // The library registers its table when a context is made.
    void* context = nullptr;
    ASSERT_TRUE(init != nullptr && fin != nullptr);
    ASSERT_EQ(init(&context), 0);
    // libkrb5 registers its messages with this library, so error_message can find them once the
    // context exists.
    void* comErr = dlopen("libcom_err.so.2", RTLD_NOW);
    ASSERT_NE(comErr, nullptr);
    auto message = reinterpret_cast<MessageFn>(dlsym(comErr, "error_message"));
    ASSERT_NE(message, nullptr);
    // Message 7600 + i must equal the library's text for code -1765328384 + i. That base is
    // 0x96C73A00 read as a signed 32-bit number.
    for (int i = 1; i <= 239; ++i) {
        unsigned char text[1024];
        winGetString(text, sizeof text, static_cast<unsigned short>(7600 + i));
        EXPECT_STREQ(reinterpret_cast<char*>(text), message(-1765328384L + i)) << 7600 + i;
    }
    // The context is freed while libkrb5 is still loaded, because fin points into it.
    fin(context);
    dlclose(comErr);
    dlclose(krb5);
}

} // namespace
