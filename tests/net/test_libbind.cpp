// Libraries bound by name: the tables, the cache, the one-time hook, and the
// OpenSSL loader, against small stand-in libraries and the system's own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/kolibbind.h"
#include "net/kosslload.h"
#include "argtext.h"
#include "own_library.h"
#include "test_error_scope.h"

namespace {

// The file name part of a path.
std::string fileOf(const char* path)
{
    // Cuts after the last slash, so "/a/b.so" gives "b.so", and a path without a slash comes back
    // whole.
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

using nettest::OwnLibraryCopy;

// Pairs a table's compiled row count with a number written out here, so adding or dropping a row
// fails the test until expected is changed too.
struct TableCase {
    const char* name;
    const KoDLLFunctions* rows;
    unsigned long count;
    unsigned long expected;
};

const TableCase kTables[] = {
    {"cipher", cipherFunctions, CIPHER_COUNT, 86}, {"crypto", cryptoFunctions, CRYPTO_COUNT, 98},
    {"ssl", sslFunctions, SSL_COUNT, 46},          {"curl", curlFunctions, CURL_COUNT, 62},
    {"gss", gssFunctions, GSS_COUNT, 11},          {"ldap", LDAPFuncArr, LDAP_COUNT, 16},
};

TEST(FunctionTables, CountsAndUniqueSlots)
{
    for (const TableCase& t : kTables) {
        EXPECT_EQ(t.count, t.expected) << t.name;
        // With count rows, every slot below count and no slot repeated, the slots fill 0 to count
        // - 1 exactly: no gap, and no two rows writing to one place.
        std::set<std::uint64_t> slots;
        for (unsigned long i = 0; i < t.count; ++i) {
            EXPECT_LT(t.rows[i].slot, t.count) << t.name << " row " << i;
            EXPECT_TRUE(slots.insert(t.rows[i].slot).second) << t.name << " slot " << t.rows[i].slot;
            EXPECT_NE(t.rows[i].name, nullptr);
        }
    }
    // The last of the 62 rows, index 61, has slot 57. Row order and slot order differ in this
    // table, so a row's position must not be used as its slot.
    EXPECT_EQ(curlFunctions[CURL_COUNT - 1].slot, 57u);
    EXPECT_STREQ(curlFunctions[CURL_COUNT - 1].name, "KO_BIO_new_mem_buf");
    // Two rows may carry the same symbol name as long as their slots differ, which is why the loop
    // above checks slots and not names for duplicates.
    EXPECT_STREQ(cryptoFunctions[CRYPTO_OPENSSL_sk_pop_free].name, cryptoFunctions[CRYPTO_OPENSSL_sk_pop_free_2].name);
    // 0x104 is 0x4 together with 0x100. The BindingMask cases below show the effect of 0x100: a
    // row with it may be missing from the library without failing the bind.
    EXPECT_EQ(cipherFunctions[CIPHER_MD4].flags, 0x104u);
    EXPECT_EQ(cipherFunctions[CIPHER_EVP_MAC_fetch].flags, 0x4u);
    EXPECT_EQ(cryptoFunctions[CRYPTO_CRYPTO_mem_ctrl].flags, 0x104u);
    EXPECT_EQ(curlFunctions[CURL_curl_easy_init].flags, 0x10u);
    EXPECT_EQ(curlFunctionsList.mask, 0x10u);
    EXPECT_EQ(cipherFunctionLists[0]->mask, 0x80u);
    EXPECT_EQ(cipherFunctionLists[1]->mask, 0x4u);
}

// One table checked against one installed library, opened by its versioned file name.
struct ResolveCase {
    const char* library;
    const KoDLLFunctions* rows;
    unsigned long count;
    bool onlyRequired30;  // only the rows flagged 0x4 without 0x100
};

class FunctionTableResolves : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(FunctionTableResolves, RequiredRowsExistInTheSystemLibrary)
{
    const ResolveCase& c = GetParam();
    // Asserted before the loop, because looking up rows through a null handle would search the
    // program's global scope instead of this library.
    void* handle = dlopen(c.library, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << c.library << ": " << dlerror();
    for (unsigned long i = 0; i < c.count; ++i) {
        const KoDLLFunctions& row = c.rows[i];
        // With onlyRequired30 set, a row flagged 0x4 is checked, while 0x104 and 0x10 are skipped.
        // Without it every row must be found, as for the gss and ldap tables.
        if (c.onlyRequired30 && (!(row.flags & 0x4) || (row.flags & 0x100)))
            continue;
        EXPECT_NE(dlsym(handle, row.name), nullptr) << row.name << " in " << c.library;
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, FunctionTableResolves,
                         ::testing::Values(ResolveCase{"libcrypto.so.3", cipherFunctions, CIPHER_COUNT, true},
                                           ResolveCase{"libcrypto.so.3", cryptoFunctions, CRYPTO_COUNT, true},
                                           ResolveCase{"libssl.so.3", sslFunctions, SSL_COUNT, true},
                                           ResolveCase{"libgssapi_krb5.so.2", gssFunctions, GSS_COUNT, false},
                                           ResolveCase{"libldap-2.5.so.0", LDAPFuncArr, LDAP_COUNT, false}));

// A binding over one list of the stand-in library.
struct Binding : UtlLibCallMapper {
    // Only records the name and the list. No library is bound until initialize() is called, and
    // tests below rely on that to get an unbound object.
    Binding(const char* name, const KoFunctionList* list)
    {
        setLibName(name);
        functionList = list;
    }
    // What the hook returns: 0 for success, anything else for failure. A test changes it after
    // construction to make the hook fail.
    int initExResult = 0;
    int initExRuns = 0;
    // Stands in for the one-time hook that initSharedLib() runs. The count tells a hook that ran
    // from one that was skipped because the call mapper was already initialised.
    int initEx() override
    {
        ++initExRuns;
        return initExResult;
    }
};

// Describes the one row whose symbol the library lacks, and the outcome expected from binding a
// list that contains it.
struct MaskCase {
    std::uint64_t mask;
    std::uint64_t absentFlags;
    std::uint64_t absentSlot;
    int result;
    unsigned short error;  // 0: none
};

class BindingMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BindingMask, SlotsAndErrors)
{
    const MaskCase& c = GetParam();
    // Fresh rows and list per case: the cache keys on the list object.
    static KoDLLFunctions table[16][3];
    // Static storage keeps each list at an address of its own for the whole run. A local list
    // could reuse the address of an earlier case's list and be taken for it in the cache.
    static KoFunctionList lists[16];
    static int next = 0;
    // Each case uses up one of the 16 places. A case beyond them stops here instead of writing
    // past the arrays.
    ASSERT_LT(next, 16);
    KoDLLFunctions* rows = table[next];
    KoFunctionList& list = lists[next++];
    // The fields are name, slot and flags. Rows 0 and 2 exist in the library, so the missing row 1
    // alone decides the result.
    rows[0] = {"ko_fake_present", 0, 0x4};
    rows[1] = {"ko_fake_absent", c.absentSlot, c.absentFlags};
    rows[2] = {"ko_fake_other", 2, 0x4};
    list = {rows, 3, c.mask};
    ErrorListScope scope;
    Binding b(KO_FAKE_PARTIAL, &list);
    EXPECT_EQ(b.initialize(), c.result);
    if (c.error == 0) {
        // A tolerated missing symbol is silent: the bind succeeds, posts no error and leaves that
        // slot null. Callers must therefore check getFunction() for null before calling an
        // optional function.
        EXPECT_EQ(scope.count(), 0u);
        ASSERT_NE(b.callMapper, nullptr);
        // Slots 0 and 2 are filled even under mask 0x80, which shares no bit with their 0x4 flag.
        // The mask decides which missing symbols are errors, not which present ones are bound.
        EXPECT_NE(b.getFunction(0), nullptr);
        EXPECT_EQ(b.getFunction(1), nullptr);
        EXPECT_NE(b.getFunction(2), nullptr);
        // Slot 3 is one past the end of a three-row table and gives null.
        EXPECT_EQ(b.getFunction(3), nullptr);
        // Calling through the pointer shows that the slot holds the library's own function and not
        // merely some non-null value.
        EXPECT_EQ(reinterpret_cast<int (*)()>(b.getFunction(0))(), 7);
    } else {
        EXPECT_EQ(scope.lastNumber(), c.error);
        // A failed bind leaves no call mapper behind, and getFunction() on such an object still
        // answers null.
        EXPECT_EQ(b.callMapper, nullptr);
        EXPECT_EQ(b.getFunction(0), nullptr);
    }
}

// Mask 0 requires every row; another mask requires rows that share a bit with it; 0x100 lifts the
// requirement in both cases. So mask 0x4 with flags 0x44 fails with 2734, while 0x140 passes. A
// slot outside the table, such as 3 or 7 with three rows, gives 2847 even where the missing symbol
// would be tolerated.
INSTANTIATE_TEST_SUITE_P(
    Masks, BindingMask,
    ::testing::Values(MaskCase{0, 0, 1, 1, 2734}, MaskCase{0, 0x100, 1, 0, 0}, MaskCase{0x80, 0x4, 1, 0, 0},
                      MaskCase{0x80, 0x40, 1, 0, 0}, MaskCase{0x4, 0x4, 1, 1, 2734}, MaskCase{0x4, 0x104, 1, 0, 0},
                      MaskCase{0x4, 0x44, 1, 1, 2734}, MaskCase{0x4, 0x140, 1, 0, 0}, MaskCase{0x80, 0x4, 3, 1, 2847},
                      MaskCase{0, 0x100, 7, 1, 2847}));

TEST(CallMapperRows, KeepFlagLeavesTheSlotAndPlainRowClearsIt)
{
    ErrorListScope scope;
    // Neither symbol exists, but mask 0x80 matches neither row's flags, so initialize() succeeds
    // and the slots can then be tested by hand.
    KoDLLFunctions rows[2] = {{"ko_fake_absent", 0, 0x40}, {"ko_fake_absent", 1, 0}};
    KoFunctionList list = {rows, 2, 0x80};
    CallMapper m;
    // The name has to be set before initialize(), because it is fixed once the library is open.
    ASSERT_EQ(m.setDLLName(KO_FAKE_PARTIAL), 0);
    m.functionList = &list;
    ASSERT_EQ(m.initialize(), 0);
    int marker = 0;
    // Plants a known pointer in both slots, so that a slot left alone can be told from one
    // overwritten with null. After the second lookup the row flagged 0x40 still has the marker and
    // the plain row does not.
    m.slots[0] = &marker;
    m.slots[1] = &marker;
    EXPECT_EQ(m.setDLLEntryPoint(&rows[0], 0x80), 0);
    EXPECT_EQ(m.setDLLEntryPoint(&rows[1], 0x80), 0);
    EXPECT_EQ(m.slots[0], &marker);
    EXPECT_EQ(m.slots[1], nullptr);
    EXPECT_EQ(m.setDLLName("other"), 1) << "a name cannot change once the library is open";
    EXPECT_EQ(scope.count(), 0u);
}

TEST(CallMapperRows, NoLibraryAndOverlongName)
{
    ErrorListScope scope;
    KoDLLFunctions row = {"x", 0, 0};
    KoFunctionList list = {&row, 1, 0};
    CallMapper m;
    m.functionList = &list;
    // Without an open library a row cannot be resolved: the call returns 1 and posts error 209
    // with a readable text.
    EXPECT_EQ(m.setDLLEntryPoint(&row, 0), 1);
    EXPECT_EQ(scope.lastNumber(), 209);
    EXPECT_NE(scope.lastText().find("No client DLL is loaded."), std::string::npos) << scope.lastText();
    // The limit is 1024 characters: 1025 is refused and 1024 is accepted.
    std::string longName(1025, 'a');
    EXPECT_EQ(m.setDLLName(longName.c_str()), 1);
    EXPECT_EQ(m.setDLLName(std::string(1024, 'a').c_str()), 0);
    // This mapper has neither a name nor a function list, and initialize() reports failure.
    CallMapper noList;
    EXPECT_EQ(noList.initialize(), 1);
}

TEST(BindingCache, SharesByFileNameAndRunsTheConstructorOnce)
{
    ErrorListScope scope;
    // The rows and lists are static because cached call mappers outlive this test and the cache is
    // keyed on the list object.
    static KoDLLFunctions rowsA[1] = {{"ko_fake_constructor_runs", 0, 0}};
    static KoDLLFunctions rowsB[1] = {{"ko_fake_present", 0, 0}};
    static KoFunctionList listA = {rowsA, 1, 0};
    static KoFunctionList listB = {rowsB, 1, 0};
    // This test opens the library first: a copy no other test binds.
    const OwnLibraryCopy own(KO_FAKE_PARTIAL, "libko_sharing_case.so");
    ASSERT_FALSE(own.path.empty()) << "no copy of " << KO_FAKE_PARTIAL;
    // Other tests in the same process may already have filled the cache, so the checks compare
    // with this count and not with fixed totals.
    const unsigned long before = koCallMapperCacheCount();
    Binding byPath(own.path.c_str(), &listA);
    ASSERT_EQ(byPath.initialize(), 0);
    // The same file through another directory spelling: the part after the last '/'.
    std::string other = own.dir + "/./" + fileOf(own.path.c_str());
    Binding sameFile(other.c_str(), &listA);
    ASSERT_EQ(sameFile.initialize(), 0);
    // The same list and the same file name give the same call mapper, although the two paths are
    // spelled differently, and the cache grows by one entry only.
    EXPECT_EQ(sameFile.callMapper, byPath.callMapper);
    EXPECT_EQ(koCallMapperCacheCount(), before + 1);
    // A second list on the open library borrows the handle and keeps none.
    Binding secondList(own.path.c_str(), &listB);
    ASSERT_EQ(secondList.initialize(), 0);
    // Another list needs its own slots and so its own call mapper, hence the second new cache
    // entry.
    EXPECT_NE(secondList.callMapper, byPath.callMapper);
    EXPECT_EQ(secondList.callMapper->handle, nullptr);
    EXPECT_NE(byPath.callMapper->handle, nullptr);
    EXPECT_EQ(koCallMapperCacheCount(), before + 2);
    auto runs = reinterpret_cast<int (*)()>(byPath.getFunction(0));
    ASSERT_NE(runs, nullptr);
    // The library counts its constructor runs. A value of 1 after three binds shows that it was
    // loaded once.
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(scope.count(), 0u);
}

// A symbol the table does not list is looked up in the library's handle,
// which a binding that borrowed it does not keep: the owner's serves it.
TEST(BindingCache, UnlistedSymbolsOfABorrowingBinding)
{
    ErrorListScope scope;
    static KoDLLFunctions ownerRows[1] = {{"ko_fake_present", 0, 0}};
    static KoDLLFunctions borrowerRows[1] = {{"ko_fake_other", 0, 0}};
    static KoFunctionList ownerList = {ownerRows, 1, 0};
    static KoFunctionList borrowerList = {borrowerRows, 1, 0};
    const OwnLibraryCopy own(KO_FAKE_PARTIAL, "libko_borrowed_symbols.so");
    ASSERT_FALSE(own.path.empty()) << "no copy of " << KO_FAKE_PARTIAL;
    Binding owner(own.path.c_str(), &ownerList);
    ASSERT_EQ(owner.initialize(), 0);
    Binding borrower(own.path.c_str(), &borrowerList);
    ASSERT_EQ(borrower.initialize(), 0);
    ASSERT_EQ(borrower.callMapper->handle, nullptr) << "the second list must borrow";
    // The owner and the borrower must give the same answers, so both go through the same checks as
    // pointers to their common base.
    for (const UtlLibCallMapper* b : {static_cast<const UtlLibCallMapper*>(&owner),
                                      static_cast<const UtlLibCallMapper*>(&borrower)}) {
        auto runs = reinterpret_cast<int (*)()>(koBoundSymbol(b, "ko_fake_constructor_runs"));
        ASSERT_NE(runs, nullptr);
        EXPECT_EQ(runs(), 1) << "the library opened once";
        // An unknown symbol is an ordinary null answer; the error count at the end of the test
        // confirms that nothing was posted for it.
        EXPECT_EQ(koBoundSymbol(b, "ko_fake_missing"), nullptr);
    }
    // Never initialised, so it has no call mapper to search, even though the library is already
    // open for the two bindings above.
    Binding unbound(own.path.c_str(), &borrowerList);
    EXPECT_EQ(koBoundSymbol(&unbound, "ko_fake_present"), nullptr) << "nothing bound, nothing found";
    EXPECT_EQ(scope.count(), 0u) << scope.lastText();
}

TEST(BindingCache, CaseMattersAndAFailedOpenLeavesNothing)
{
    ErrorListScope scope;
    static KoDLLFunctions rows[1] = {{"ko_fake_present", 0, 0}};
    static KoFunctionList list = {rows, 1, 0};
    std::string upper = KO_FAKE_PARTIAL;
    // Searches from the end, so that the file name is changed and not a directory of the same
    // name. The 13 below is the length of "kofakepartial".
    const size_t at = upper.rfind("kofakepartial");
    ASSERT_NE(at, std::string::npos);
    upper.replace(at, 13, "KOFAKEPARTIAL");
    const unsigned long before = koCallMapperCacheCount();
    Binding first(upper.c_str(), &list);
    EXPECT_EQ(first.initialize(), 1);
    EXPECT_EQ(scope.lastNumber(), 2733);
    EXPECT_EQ(koCallMapperCacheCount(), before);
    // The second attempt fails like the first and the count stays the same, so a failed open is
    // not remembered as a cache entry.
    Binding again(upper.c_str(), &list);
    EXPECT_EQ(again.initialize(), 1);
    EXPECT_EQ(koCallMapperCacheCount(), before);
    // The correctly spelled name still binds after the failures, and only now does the cache grow.
    Binding right(KO_FAKE_PARTIAL, &list);
    EXPECT_EQ(right.initialize(), 0);
    EXPECT_EQ(koCallMapperCacheCount(), before + 1);
    // A null library name is reported as a failure.
    Binding none(nullptr, &list);
    EXPECT_EQ(none.initialize(), 1);
}

TEST(BindingCache, FailedInitExRunsAgainAndSuccessRunsOnce)
{
    ErrorListScope scope;
    static KoDLLFunctions rows[1] = {{"ko_fake_other", 0, 0}};
    static KoFunctionList list = {rows, 1, 0};
    Binding first(KO_FAKE_PARTIAL, &list);
    ASSERT_EQ(first.initialize(), 0);
    // The hook fails, so initialised stays 0 and the call mapper remains open to another try by
    // any binding that shares it.
    first.initExResult = 1;
    EXPECT_EQ(first.initSharedLib(), 1);
    EXPECT_EQ(first.callMapper->initialised, 0);
    Binding second(KO_FAKE_PARTIAL, &list);
    ASSERT_EQ(second.initialize(), 0);
    // The second binding shares the call mapper, finds the flag still 0 and runs its own hook,
    // which succeeds and sets the flag for both.
    EXPECT_EQ(second.initSharedLib(), 0);
    EXPECT_EQ(second.initExRuns, 1);
    // Although first would still return 1 from its hook, it now gets 0, because the shared flag is
    // checked before the hook runs.
    EXPECT_EQ(first.initSharedLib(), 0);
    EXPECT_EQ(first.initExRuns, 1) << "the shared flag is set: no second run";
    // Without initialize() there is no call mapper to prepare: initSharedLib() returns 0 and does
    // not run the hook.
    Binding unbound(KO_FAKE_PARTIAL, &list);
    EXPECT_EQ(unbound.initSharedLib(), 0);
    EXPECT_EQ(unbound.initExRuns, 0);
}

TEST(BindingCacheThreads, EightThreadsBindOneCallMapper)
{
    static KoDLLFunctions rows[2] = {{"ko_fake_present", 0, 0}, {"ko_fake_other", 1, 0}};
    static KoFunctionList list = {rows, 2, 0};
    const unsigned long before = koCallMapperCacheCount();
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The elements are read after every thread has been joined.
    std::vector<CallMapper*> got(8, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Each thread opens its own error scope before binding.
            ErrorListScope scope;
            Binding b(KO_FAKE_PARTIAL, &list);
            if (b.initialize() != 0 || b.initSharedLib() != 0)
                ++failures;
            got[i] = b.callMapper;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Eight binds of one list and one file must add a single entry, whichever thread comes first.
    EXPECT_EQ(koCallMapperCacheCount(), before + 1);
    for (CallMapper* m : got)
        EXPECT_EQ(m, got[0]);
}

// Runs in a scratch working directory holding a copy of the stand-in.
class WorkingDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char tmpl[] = "/tmp/kocwdXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The old directory is saved before chdir(), since TearDown() has to return to it.
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        // The copy gets a name that exists nowhere else, so a successful load by bare name could
        // only come from the working directory.
        std::string copy = "cp '" KO_FAKE_PARTIAL "' '" + dir_ + "/libkocwdfake.so'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        const char* path = std::getenv("LD_LIBRARY_PATH");
        // Unset and empty are different states for this variable, so the flag is kept apart from
        // the text and TearDown() can restore either one.
        hadPath_ = path != nullptr;
        if (hadPath_)
            oldPath_ = path;
    }
    void TearDown() override
    {
        if (hadPath_)
            setenv("LD_LIBRARY_PATH", oldPath_.c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
        // Leaves the scratch directory before it is removed.
        EXPECT_EQ(chdir(old_), 0);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_;
    char old_[4096] = {};
    bool hadPath_ = false;
    std::string oldPath_;
};

TEST_F(WorkingDirectory, BareNameIsNeverLoadedFromIt)
{
    static KoDLLFunctions rows[1] = {{"ko_fake_present", 0, 0}};
    static KoFunctionList list = {rows, 1, 0};
    // An empty entry in this variable conventionally means the current directory. The list covers
    // it alone, on both sides of a colon and between two real entries, then the relative entries
    // "." and "lib", and last the unset variable.
    const char* const paths[] = {"", ":", ".", "/nonexistent::/usr/lib", "lib", nullptr};
    for (const char* path : paths) {
        ErrorListScope scope;
        if (path != nullptr)
            setenv("LD_LIBRARY_PATH", path, 1);
        else
            unsetenv("LD_LIBRARY_PATH");
        Binding b("libkocwdfake.so", &list);
        EXPECT_EQ(b.initialize(), 1) << "LD_LIBRARY_PATH=" << (path ? path : "(unset)");
        // Each refusal must look like a library that was not found, error 2733.
        EXPECT_EQ(scope.lastNumber(), 2733);
    }
    // A name with a directory is the caller's choice and is opened as given.
    ErrorListScope scope;
    Binding explicitPath("./libkocwdfake.so", &list);
    EXPECT_EQ(explicitPath.initialize(), 0);
}

TEST_F(WorkingDirectory, SystemLibraryStillFoundWithAnUnsafePath)
{
    // Holds an empty entry and a relative one. A system library must still be found by its bare
    // name, while the copy in the working directory must not.
    setenv("LD_LIBRARY_PATH", ":relative", 1);
    EXPECT_NE(koOpenBoundLibrary("libcrypto.so.3"), nullptr);
    EXPECT_EQ(koOpenBoundLibrary("libkocwdfake.so"), nullptr);
}

// The loader.
class Loader : public ::testing::Test {
protected:
    ArgumentTexts texts;
    // Clears the base names that some tests set, so that they do not carry over into tests that
    // use the built-in ones. It runs even when a test stops at a failed assertion.
    void TearDown() override { KoOpenSSLCallMapperLoader::setBaseNamesForTest(nullptr, nullptr); }
};

TEST_F(Loader, DefaultNamesBindOpenSsl30)
{
    // Covers both halves of OpenSSL: 1 selects the crypto library with the cipher lists, 0 the ssl
    // library with the ssl lists.
    for (int crypto : {1, 0}) {
        ErrorListScope scope;
        KoOpenSSLCallMapperLoader* loader = nullptr;
        const KoFunctionList* const* lists = crypto ? cipherFunctionLists : sslFunctionLists;
        ASSERT_EQ(KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, nullptr, lists, crypto), 0);
        ASSERT_NE(loader, nullptr);
        // OpenSSL 3.0 is written as 30000, and for it the first list of the array is chosen.
        EXPECT_EQ(loader->version, 30000u);
        EXPECT_EQ(loader->functionList, lists[0]);
        EXPECT_NE(loader->getFunction(crypto ? static_cast<unsigned>(CIPHER_EVP_aes_128_cbc) : static_cast<unsigned>(SSL_SSL_new)), nullptr);
        EXPECT_EQ(scope.count(), 0u);
        // On success the loader belongs to the caller, who has to delete it.
        delete loader;
    }
}

TEST_F(Loader, ConfiguredVersionedName)
{
    ErrorListScope scope;
    KoOpenSSLCallMapperLoader* loader = nullptr;
    ASSERT_EQ(KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, "libcrypto.so.3", cryptoFunctionLists, 1), 0);
    EXPECT_STREQ(loader->libName, "libcrypto.so.3");
    EXPECT_NE(loader->getFunction(CRYPTO_RAND_poll), nullptr);
    // This row is flagged 0x104, so its absence leaves a null slot instead of failing the bind.
    EXPECT_EQ(loader->getFunction(CRYPTO_CRYPTO_mem_ctrl), nullptr) << "gone in OpenSSL 3.0";
    delete loader;
}

TEST_F(Loader, MissingConfiguredNameLeaves2733And7530)
{
    ErrorListScope scope;
    // Starts from a non-null dummy value, so the null check below proves that the initializer
    // clears the pointer on failure.
    KoOpenSSLCallMapperLoader* loader = reinterpret_cast<KoOpenSSLCallMapperLoader*>(1);
    EXPECT_EQ(KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, "libkonosuch.so", cipherFunctionLists, 1), -1);
    EXPECT_EQ(loader, nullptr);
    EXPECT_EQ(scope.numbers(), (std::vector<unsigned short>{2733, 7530}));
}

TEST_F(Loader, MissingBuiltInNameKeepsOnlyTheLastAttempt)
{
    ErrorListScope scope;
    KoOpenSSLCallMapperLoader::setBaseNamesForTest("konosuch", "konosuch");
    KoOpenSSLCallMapperLoader* loader = nullptr;
    EXPECT_EQ(KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, nullptr, cipherFunctionLists, 1), -1);
    // A single 2733 is left, followed by 7530, and its text names the versioned file. Messages of
    // earlier attempts do not reach the caller.
    EXPECT_EQ(scope.numbers(), (std::vector<unsigned short>{2733, 7530}));
    EXPECT_NE(scope.list().getErrorAt(0)->getErrorText(), nullptr);
    std::string first = reinterpret_cast<const char*>(scope.list().getErrorAt(0)->getErrorText());
    EXPECT_NE(first.find("libkonosuch.so.3"), std::string::npos) << first;
}

TEST_F(Loader, NoMacFetchGives2846OnBothPaths)
{
    {
        ErrorListScope scope;
        KoOpenSSLCallMapperLoader* loader = nullptr;
        EXPECT_EQ(KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, KO_FAKE_NOMAC, cipherFunctionLists, 1), -1);
        // The library opens but is refused, so 2846 stands alone, without the 2733 and 7530 of a
        // library that cannot be found.
        EXPECT_EQ(scope.numbers(), (std::vector<unsigned short>{2846}));
        EXPECT_NE(scope.lastText().find("konomac"), std::string::npos) << scope.lastText();
    }
    {
        // The built-in name is found in the directory of the running code.
        ErrorListScope scope;
        KoOpenSSLCallMapperLoader::setBaseNamesForTest("konomac", "konomac");
        KoOpenSSLCallMapperLoader* loader = nullptr;
        EXPECT_EQ(KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, nullptr, cipherFunctionLists, 1), -1);
        EXPECT_EQ(scope.numbers(), (std::vector<unsigned short>{2846}));
    }
}

TEST(LoaderNames, ComposedFromTheModuleName)
{
    char dir[64];
    char name[64];
    ASSERT_EQ(KoOpenSSLCallMapperLoader::getOpenSSLLibName("crypto", dir, name, sizeof name, 0), 0);
    EXPECT_STREQ(name, "libcrypto.so");
    EXPECT_STREQ(dir, "");
    // "libcrypto.so" is 12 characters and needs 13 bytes with its terminator, so a 12-byte buffer
    // is one short and the call fails instead of cutting the name.
    char tiny[12];
    EXPECT_EQ(KoOpenSSLCallMapperLoader::getOpenSSLLibName("crypto", nullptr, tiny, sizeof tiny, 0), -1);
    EXPECT_EQ(KoOpenSSLCallMapperLoader::getOpenSSLLibName(nullptr, nullptr, name, sizeof name, 0), -1);
    EXPECT_STREQ(getLibraryBaseName(30000, 1), "crypto");
    EXPECT_STREQ(getLibraryBaseName(30000, 0), "ssl");
    // A version without an entry gives null, so callers must check the result before using it as a
    // string.
    EXPECT_EQ(getLibraryBaseName(10101, 1), nullptr);
    EXPECT_STREQ(getBaseName(30000), "openssl30");
    EXPECT_EQ(getBaseName(0), nullptr);
    EXPECT_EQ(getSSLversion(), 30000u);
    // The version number settles both answers here: the text "x" passes with 30000, and "3.0"
    // fails with 10101.
    EXPECT_EQ(KoOpenSSLCallMapperLoader::hasSSLversion("x", 30000), 1);
    EXPECT_EQ(KoOpenSSLCallMapperLoader::hasSSLversion("3.0", 10101), 0);
}

// The directory of the running code: here the test program's own, the
// one its stand-in libraries lie in, however the program was started.
TEST(ModuleDirectory, IsTheProgramsOwn)
{
    // readlink() adds no terminator, so the buffer is zeroed and its last byte is held back.
    char self[1024] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The trailing slash is kept: "/a/b/test_net" becomes "/a/b/".
    const std::string expected = std::string(self).substr(0, std::string(self).rfind('/') + 1);
    char dir[1024];
    koModuleDirectory(dir, sizeof dir);
    EXPECT_EQ(std::string(dir), expected);
}

// Started by a name relative to its directory, from another working
// directory: the program's argv[0] names no file from there.
TEST(ModuleDirectory, IsTheProgramsOwnWhenStartedByARelativeName)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char program[] = "./test_net";
        // The filter has no wildcard, so the child runs only the test above. With a trailing * it
        // would match this test too and keep starting children.
        char filter[] = "--gtest_filter=ModuleDirectory.IsTheProgramsOwn";
        char* argv[] = {program, filter, nullptr};
        // If chdir() or execv() fails, the child falls through to _exit(), which ends it without
        // running the parent's exit handlers or the remaining tests.
        if (chdir("/") == 0)
            execv("/proc/self/exe", argv);
        // A kernel that cannot start this program's format itself (a 32-bit
        // program run by an emulator on a kernel without 32-bit support).
        _exit(errno == ENOEXEC ? 126 : 127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 126)
        GTEST_SKIP() << "this kernel cannot start the program by itself (it runs under an emulator)";
    // The test program exits with 0 only if its tests passed, so the child's result becomes this
    // test's result.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The length is passed apart from the text, so a case can make the two disagree.
struct AovCase {
    const char* text;
    unsigned long length;
    long expected;
};

class ConvertAov : public ::testing::TestWithParam<AovCase> {};

TEST_P(ConvertAov, OnlyExactThreeZero)
{
    const AovCase& c = GetParam();
    EXPECT_EQ(KoOpenSSLCallMapperLoader::convertAOVString(c.text, c.length), c.expected);
}

// Only "3.0" with length 3 gives 30000. The same text with length 0, a longer "3.0.2" and a null
// pointer with length 3 all give -1.
INSTANTIATE_TEST_SUITE_P(Texts, ConvertAov,
                         ::testing::Values(AovCase{"3.0", 3, 30000}, AovCase{"3.0.2", 5, -1}, AovCase{"latest", 6, -1},
                                           AovCase{"", 0, -1}, AovCase{nullptr, 3, -1}, AovCase{"3.0", 0, -1},
                                           AovCase{"3.1", 3, -1}));

} // namespace
