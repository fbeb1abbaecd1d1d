/*
 * Exercises the platform file layer against real files, directories, devices and environment
 * variables instead of mocks. The table-driven suites pair a struct of inputs and expected
 * outcomes with one shared test body, while the plain tests walk through a sequence of calls in
 * which later steps depend on the file position, name buffer or file left by earlier ones. Calls
 * are judged by their return code, by what they store through their output pointers, by the
 * numbers recorded in an ErrorListScope and by the bytes found on disk. Process-wide settings such
 * as the umask, the file size limit and the working directory are put back before their results
 * are checked.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "test_file_util.h"
#include "test_case_name.h"

namespace {

// One row pairs an errno value with the message number that bosMapError must post for it.
struct ErrnoCase {
    unsigned err;
    unsigned short msg;
};

class FileErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(FileErrnoMapping, PostsTheNumberedError)
{
    ErrorListScope errors;
    bosMapError(GetParam().err, "some/file");
    // Exactly one record must exist, otherwise the last number could hide an extra message posted
    // before it.
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.lastNumber(), GetParam().msg);
}

// The last three rows share KO_MSG_OS_ERROR, while each earlier errno has a message of its own. A
// new specific message needs its own row here.
INSTANTIATE_TEST_SUITE_P(Table, FileErrnoMapping,
                         ::testing::Values(ErrnoCase{EPERM, KO_MSG_FILE_NOT_PERMITTED},
                                           ErrnoCase{ENOENT, KO_MSG_FILE_NOT_FOUND},
                                           ErrnoCase{EBADF, KO_MSG_BAD_FILE_HANDLE},
                                           ErrnoCase{EAGAIN, KO_MSG_FILE_LOCKED},
                                           ErrnoCase{ENOMEM, KO_MSG_FILE_NO_MEMORY},
                                           ErrnoCase{EACCES, KO_MSG_FILE_ACCESS_DENIED},
                                           ErrnoCase{EEXIST, KO_MSG_FILE_EXISTS},
                                           ErrnoCase{EMFILE, KO_MSG_TOO_MANY_OPEN_FILES},
                                           ErrnoCase{ENOSPC, KO_MSG_NOTHING_WRITTEN},
                                           ErrnoCase{EROFS, KO_MSG_READ_ONLY_FILE_SYSTEM},
                                           ErrnoCase{EDEADLK, KO_MSG_FILE_LOCK_DEADLOCK},
                                           ErrnoCase{ENOLCK, KO_MSG_NO_FILE_LOCKS},
                                           ErrnoCase{EIO, KO_MSG_OS_ERROR},
                                           ErrnoCase{ENOTDIR, KO_MSG_OS_ERROR},
                                           ErrnoCase{EISDIR, KO_MSG_OS_ERROR}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             // The errno symbol becomes the test name, for example ENOENT.
                             // strerrorname_np is a GNU extension that returns null for an unknown
                             // number, and gtest wants unique names, so each row needs a known
                             // errno that no other row uses.
                             return kotest::caseName(strerrorname_np(static_cast<int>(c.err)));
                         });

TEST(FileErrors, NullNameIsRefusedWithItsText)
{
    ErrorListScope errors;
    // Starts at a value other than 0, so the check below proves that the failing call itself
    // stored 0.
    int fd = 7;
    EXPECT_EQ(bosFileOpen(static_cast<char*>(nullptr), 0, 0, &fd), 1);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(errors.lastNumber(), KO_MSG_NULL_FILE_NAME);
    EXPECT_EQ(errors.lastText(), "The file name is null");
}

// Runs without an ErrorListScope, so the return code and the zeroed descriptor are the only signs
// of failure and must hold without a place to post to.
TEST(FileErrors, NoErrorListMeansNothingPostedButStillFails)
{
    TempDir dir;
    std::string missing = dir.file("absent");
    // The name travels in a writable buffer with its size, because bosFileOpen may replace it with
    // the name it resolved.
    char name[1024];
    std::snprintf(name, sizeof name, "%s", missing.c_str());
    int fd = 5;
    EXPECT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_RDWR, &fd), 1);
    EXPECT_EQ(fd, 0);
}

// Opening with each flag combination against an existing or absent file.
struct OpenCase {
    const char* label;
    unsigned flags;
    // When true the file starts out holding "abcdef", so the text found afterwards shows whether
    // it was kept, overwritten, extended or cut.
    bool exists;
    int result;
    unsigned short error;  // 0: none
    const char* contentAfter;  // after writing "XY" at offset 0 (null: no write)
};

class FileOpenFlags : public ::testing::TestWithParam<OpenCase> {};

// Opens with the row's flags, then splits: an expected failure is checked for a zero descriptor
// and the right message, an expected success is proved by writing and reading the file back.
TEST_P(FileOpenFlags, OpensAsTheFlagsSay)
{
    const OpenCase& c = GetParam();
    TempDir dir;
    std::string p = dir.file("f.dat");
    if (c.exists)
        dir.write("f.dat", "abcdef");
    // Opened after the setup, so the counts below cover only the calls under test.
    ErrorListScope errors;
    char name[1024];
    std::snprintf(name, sizeof name, "%s", p.c_str());
    int fd = -1;
    EXPECT_EQ(bosFileOpen(name, sizeof name, c.flags, &fd), c.result) << c.label;
    if (c.result != 0) {
        EXPECT_EQ(fd, 0);
        EXPECT_EQ(errors.lastNumber(), c.error) << c.label;
        return;
    }
    EXPECT_EQ(errors.count(), 0u) << c.label;
    // A successful open must give a descriptor above 0, since 0 is what a failed open stores.
    ASSERT_GT(fd, 0);
    if (c.contentAfter != nullptr) {
        // The write asks for offset 0 in the append rows too, yet their text must land at the end:
        // "abcdef" becomes "abcdefXY" and not "XYcdef".
        EXPECT_EQ(bosFileWrite(fd, 0, "XY", 2), 0) << c.label;
        EXPECT_EQ(bosFileClose(fd), 0);
        EXPECT_EQ(TempDir::read(p), c.contentAfter) << c.label;
    } else {
        EXPECT_EQ(bosFileClose(fd), 0);
    }
}

// The flags combine as bits. 0x4006 is 0x4002 from the append row plus 0x4, which allows creation,
// and 0x2001 is the create flag 0x1 plus 0x2000, which cuts the file. Writing "XY" over a kept
// "abcdef" gives "XYcdef", over a cut one just "XY".
INSTANTIATE_TEST_SUITE_P(
    Table, FileOpenFlags,
    ::testing::Values(OpenCase{"read-only existing", 0x0, true, 0, 0, nullptr},
                      OpenCase{"read-only absent", 0x0, false, 1, KO_MSG_FILE_NOT_FOUND, nullptr},
                      OpenCase{"read-write existing", 0x2, true, 0, 0, "XYcdef"},
                      OpenCase{"read-write absent", 0x2, false, 1, KO_MSG_FILE_NOT_FOUND, nullptr},
                      OpenCase{"create if absent", 0x6, false, 0, 0, "XY"},
                      OpenCase{"create if absent keeps text", 0x6, true, 0, 0, "XYcdef"},
                      OpenCase{"append", 0x4002, true, 0, 0, "abcdefXY"},
                      OpenCase{"append creating", 0x4006, false, 0, 0, "XY"},
                      OpenCase{"create", 0x1, false, 0, 0, "XY"},
                      OpenCase{"create keeps text", 0x1, true, 0, 0, "XYcdef"},
                      OpenCase{"create truncating", 0x2001, true, 0, 0, "XY"},
                      OpenCase{"exclusive create absent", 0x21, false, 0, 0, "XY"},
                      OpenCase{"exclusive create existing", 0x21, true, 1, KO_MSG_FILE_EXISTS, nullptr},
                      OpenCase{"shared lock", 0x800, true, 0, 0, nullptr},
                      OpenCase{"write lock", 0x1002, true, 0, 0, "XYcdef"}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             return kotest::caseName(c.label);
                         });

// What may already sit at the name of a private file.
enum class Planted { Nothing, OpenFile, SymbolicLink, HardLink, Fifo, Directory, OtherOwner };

// One row says what is planted at the name, which flags are used and what must come out. These
// flags are the O_ values of open(2), unlike the numeric flags in OpenCase.
struct PrivateCase {
    const char* label;
    Planted planted;
    int flags;
    int result;
    unsigned short error;      // 0: none
    const char* contentAfter;  // after writing "XY" (null: the open fails)
};

class PrivateOpen : public ::testing::TestWithParam<PrivateCase> {};

// Plants an object at the name, opens it, and checks first that the link target is untouched and
// then either the refusal or the resulting file.
TEST_P(PrivateOpen, TakesOnlyAPrivateRegularFile)
{
    const PrivateCase& c = GetParam();
    // Only root can give a file away with chown, so this row is skipped for other users instead of
    // failing in its setup.
    if (c.planted == Planted::OtherOwner && geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    const std::string p = dir.file("p.out");
    // Created for every row, even those where nothing links to it, so the checks on it after the
    // open need no special cases.
    const std::string target = dir.write("target", "keep");
    // Sets the mode explicitly because the umask may have narrowed it at creation. An open that
    // followed a link and tightened the mode would then show up as something other than 0666.
    ASSERT_EQ(0, chmod(target.c_str(), 0666));
    switch (c.planted) {
    case Planted::Nothing: break;
    case Planted::OpenFile:
        dir.write("p.out", "abcdef");
        // Starts wide open, so finding 0600 later proves that the open narrowed an existing file
        // and not just a new one.
        ASSERT_EQ(0, chmod(p.c_str(), 0666));
        break;
    case Planted::SymbolicLink: ASSERT_EQ(0, symlink(target.c_str(), p.c_str())); break;
    // A hard link is a regular file with the same owner, so neither its type nor its owner tells
    // it apart; its link count of 2 does.
    case Planted::HardLink: ASSERT_EQ(0, link(target.c_str(), p.c_str())); break;
    // Nobody reads this fifo, so a blocking write-only open would hang the test instead of
    // returning an error.
    case Planted::Fifo: ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); break;
    case Planted::Directory: ASSERT_EQ(0, mkdir(p.c_str(), 0700)); break;
    case Planted::OtherOwner:
        dir.write("p.out", "abcdef");
        ASSERT_EQ(0, chown(p.c_str(), 65534, 65534));
        break;
    }
    ErrorListScope errors;
    // With the mask cleared, a final mode of 0600 must come from bosOpenPrivate and cannot be a
    // side effect of the process umask.
    const mode_t oldMask = umask(0);
    int fd = 5;
    const int rc = bosOpenPrivate(p.c_str(), c.flags, &fd);
    // Restored before the first assertion that could leave the test, so the cleared mask does not
    // leak into later tests.
    umask(oldMask);
    ASSERT_EQ(c.result, rc) << c.label;
    // Whatever the outcome, what the name led to keeps its text and mode.
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 07777) << c.label;
    EXPECT_EQ("keep", TempDir::read(target)) << c.label;
    if (rc != 0) {
        // A refusal stores -1 here, whereas bosFileOpen stores 0, so callers cannot share one
        // check for both.
        EXPECT_EQ(-1, fd);
        EXPECT_EQ(c.error, errors.lastNumber()) << c.label;
        // The row with another owner passes O_TRUNC, so its text survives only if nothing is cut
        // before the file has been accepted.
        if (c.planted == Planted::OpenFile || c.planted == Planted::OtherOwner) {
            EXPECT_EQ("abcdef", TempDir::read(p)) << c.label;
        }
        return;
    }
    EXPECT_EQ(0u, errors.count()) << c.label;
    ASSERT_GT(fd, 0);
    EXPECT_EQ(2, write(fd, "XY", 2));
    EXPECT_EQ(0, close(fd));
    // Uses lstat so that a symbolic link at the name would be seen as a link and not as the file
    // behind it.
    ASSERT_EQ(0, lstat(p.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.label;
    EXPECT_EQ(0600u, st.st_mode & 07777) << c.label;
    EXPECT_EQ(c.contentAfter, TempDir::read(p)) << c.label;
}

// The two fifo rows differ because Linux lets a fifo be opened read-write without a peer: that
// open gets through and the object must be refused afterwards, while the write-only one ends in an
// operating system error. Both link types are tried with O_TRUNC and O_APPEND, since either could
// alter the target.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateOpen,
    ::testing::Values(PrivateCase{"new file", Planted::Nothing, O_WRONLY | O_TRUNC, 0, 0, "XY"},
                      PrivateCase{"own 0666 file cut", Planted::OpenFile, O_WRONLY | O_TRUNC, 0, 0, "XY"},
                      PrivateCase{"own 0666 file appended", Planted::OpenFile, O_WRONLY | O_APPEND, 0, 0,
                                  "abcdefXY"},
                      PrivateCase{"own 0666 file rewritten", Planted::OpenFile, O_RDWR, 0, 0, "XYcdef"},
                      PrivateCase{"exclusive over a file", Planted::OpenFile, O_WRONLY | O_EXCL,
                                  1, KO_MSG_FILE_EXISTS, nullptr},
                      PrivateCase{"symbolic link", Planted::SymbolicLink, O_WRONLY | O_TRUNC,
                                  1, KO_MSG_OS_ERROR, nullptr},
                      PrivateCase{"symbolic link appended", Planted::SymbolicLink, O_WRONLY | O_APPEND,
                                  1, KO_MSG_OS_ERROR, nullptr},
                      PrivateCase{"hard link", Planted::HardLink, O_WRONLY | O_TRUNC,
                                  1, KO_MSG_FILE_NOT_PERMITTED, nullptr},
                      PrivateCase{"hard link appended", Planted::HardLink, O_WRONLY | O_APPEND,
                                  1, KO_MSG_FILE_NOT_PERMITTED, nullptr},
                      PrivateCase{"fifo", Planted::Fifo, O_WRONLY | O_TRUNC, 1, KO_MSG_OS_ERROR, nullptr},
                      PrivateCase{"fifo read-write", Planted::Fifo, O_RDWR | O_TRUNC,
                                  1, KO_MSG_FILE_NOT_PERMITTED, nullptr},
                      PrivateCase{"directory", Planted::Directory, O_WRONLY | O_TRUNC, 1, KO_MSG_OS_ERROR, nullptr},
                      PrivateCase{"another user's file", Planted::OtherOwner, O_WRONLY | O_TRUNC,
                                  1, KO_MSG_FILE_NOT_PERMITTED, nullptr}),
    [](const ::testing::TestParamInfo<PrivateCase>& c) {
        // gtest accepts only letters, digits and underscores in a name, so "another user's file"
        // becomes "another_user_s_file". Labels that differ only in punctuation would collide.
        std::string name = c.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(PrivateOpenErrors, NullNameIsRefusedWithItsText)
{
    ErrorListScope errors;
    int fd = 5;
    EXPECT_EQ(1, bosOpenPrivate(nullptr, O_WRONLY, &fd));
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(KO_MSG_NULL_FILE_NAME, errors.lastNumber());
}

// A return of 0 does not imply an open descriptor: with this flag the call succeeds and stores 0,
// so there is nothing to close.
TEST(FileOpen, ResolveOnlyOpensNothing)
{
    TempDir dir;
    std::string p = dir.write("f", "x");
    char name[1024];
    std::snprintf(name, sizeof name, "%s", p.c_str());
    int fd = -1;
    EXPECT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_RESOLVE_ONLY, &fd), 0);
    EXPECT_EQ(fd, 0);
}

TEST(FileOpen, HomeRelativeNameIsWrittenBack)
{
    TempDir dir;
    dir.write("in-home", "x");
    // HOME is tried with and without a trailing slash, and both must produce the same name,
    // without a doubled separator.
    for (const char* home : {"", "/"}) {
        ScopedEnv env;
        std::string h = dir.path() + home;
        env.set("HOME", h.c_str());
        // A relative name goes in and the full path must come back in the same buffer.
        char name[1024] = "in-home";
        int fd = 0;
        ASSERT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_HOME, &fd), 0);
        bosFileClose(fd);
        EXPECT_EQ(std::string(name), dir.file("in-home")) << "HOME=" << h;
    }
}

TEST(FileOpen, SearchAlongPathWhenTheOpenFails)
{
    TempDir dir;
    dir.write("onpath.txt", "hello");
    ScopedEnv env;
    // The first entry does not exist, so the search has to carry on past a failing directory to
    // reach the second.
    env.set("PATH", ("/nonexistent:" + dir.path()).c_str());
    ErrorListScope errors;
    char name[1024] = "onpath.txt";
    int fd = 0;
    ASSERT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_SEARCH, &fd), 0);
    char buf[16] = {0};
    unsigned long n = 0;
    EXPECT_EQ(bosFileRead(fd, 0, buf, sizeof buf, &n), 0);
    // The string is built from the returned count, 5 here, and not from the 16 bytes asked for.
    EXPECT_EQ(std::string(buf, n), "hello");
    bosFileClose(fd);
}

TEST(TempFile, CreatedExclusivelyPrivateInKoTmpdir)
{
    TempDir dir;
    ScopedEnv env;
    env.set("KO_TMPDIR", dir.path().c_str());
    // The text passed in plays no part in the result; the buffer only receives the generated name.
    char name[1024] = "ignored";
    int fd = 0;
    ASSERT_EQ(bosFileOpen(name, sizeof name, 0x42, &fd), 0);
    ASSERT_GT(fd, 0);
    std::string created(name);
    std::string prefix = dir.path() + "/ko";
    ASSERT_EQ(created.compare(0, prefix.size(), prefix), 0) << created;
    // A generated name is the folder, "/ko" and exactly ten more characters.
    EXPECT_EQ(created.size(), prefix.size() + 10);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An offset of -1 writes at the current position, which is the start in a file just created.
    EXPECT_EQ(bosFileWrite(fd, -1, "data", 4), 0);
    bosFileClose(fd);
    EXPECT_EQ(TempDir::read(created), "data");

    // A second file never reuses the name.
    char second[1024] = "";
    ASSERT_EQ(bosFileOpen(second, sizeof second, 0x42, &fd), 0);
    bosFileClose(fd);
    EXPECT_NE(created, std::string(second));
    EXPECT_EQ(bosFileDelete(name), 0);
    EXPECT_EQ(bosFileDelete(second), 0);
    // An empty directory after two deletes shows that the opens left nothing behind beyond the two
    // named files.
    EXPECT_TRUE(dir.entries().empty());
}

// Checks the order of choice: KO_TMPDIR is unset so that TMPDIR decides, then TMPDIR is unset too
// and /tmp remains.
TEST(TempFile, FallsBackToTmpdirThenTmp)
{
    TempDir dir;
    ScopedEnv env;
    env.set("KO_TMPDIR", nullptr);
    env.set("TMPDIR", dir.path().c_str());
    char name[1024] = "";
    int fd = 0;
    ASSERT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_TEMP, &fd), 0);
    bosFileClose(fd);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(name).rfind(dir.path() + "/ko", 0), 0u);
    bosFileDelete(name);

    env.set("TMPDIR", nullptr);
    // The buffer still holds the first name, yet a new one is made under /tmp, so a leftover name
    // does not influence this flag.
    ASSERT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_TEMP, &fd), 0);
    bosFileClose(fd);
    EXPECT_EQ(std::string(name).rfind("/tmp/ko", 0), 0u);
    // This file lies outside the TempDir, so the test has to remove it itself.
    bosFileDelete(name);
}

TEST(TempFile, UnwritableDirectoryFailsWithoutAFallbackName)
{
    ScopedEnv env;
    // A folder that is configured but missing must be reported; the open must not quietly move on
    // to TMPDIR or /tmp.
    env.set("KO_TMPDIR", "/nonexistent-dir-for-ko-tests");
    ErrorListScope errors;
    char name[1024] = "";
    int fd = 0;
    EXPECT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_TEMP, &fd), 1);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(errors.lastNumber(), KO_MSG_TEMP_DIR_MISSING);
}

// A folder that exists but cannot be written is told apart from a missing
// one: both records name the folder and the variables that choose another.
TEST(TempFile, UnwritableDirectoryNamesTheFolderAndTheNextStep)
{
    TempDir dir;
    // Removes write permission from the folder, which stops ordinary users from creating files in
    // it but not root.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0555));
    struct Case {
        std::string folder;
        unsigned short message;
    };
    std::vector<Case> cases = {{dir.path() + "/missing", KO_MSG_TEMP_DIR_MISSING}};
    // sysfs refuses new files even to root; a folder without write permission
    // refuses everyone else.
    struct stat st {};
    if (stat("/sys/kernel", &st) == 0)
        cases.push_back({"/sys/kernel", KO_MSG_TEMP_DIR_UNWRITABLE});
    if (geteuid() != 0)
        cases.push_back({dir.path(), KO_MSG_TEMP_DIR_UNWRITABLE});
    // Ensures that at least one unwritable folder is tested beside the missing one. On Linux with
    // sysfs mounted, root gets two cases and other users three.
    ASSERT_GE(cases.size(), 2u);
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("KO_TMPDIR", c.folder.c_str());
        ErrorListScope errors;
        char name[1024] = "";
        int fd = 0;
        EXPECT_EQ(1, bosFileOpen(name, sizeof name, BOS_OPEN_TEMP, &fd)) << c.folder;
        EXPECT_EQ(0, fd);
        EXPECT_EQ(c.message, errors.lastNumber()) << c.folder;
    }
    // Gives the owner write permission again before the TempDir goes out of scope.
    chmod(dir.path().c_str(), 0700);
}

// The content of the name buffer selects the action: an empty name creates a file and fills the
// buffer, a name already held reopens that file.
TEST(TempStore, EmptyNameCreatesOtherNamesReopen)
{
    TempDir dir;
    ScopedEnv env;
    env.set("KO_TMPDIR", dir.path().c_str());
    char name[1024] = "";
    int fd = 0;
    ASSERT_EQ(0, bosOpenTempStore(name, sizeof name, &fd));
    ASSERT_GT(fd, 0);
    EXPECT_EQ(0u, std::string(name).rfind(dir.path() + "/ko", 0)) << name;
    EXPECT_EQ(0, bosFileWrite(fd, 0, "abc", 3));
    EXPECT_EQ(0, bosFileClose(fd));

    // The name now held opens the same file again, for reading and writing.
    fd = 0;
    ASSERT_EQ(0, bosOpenTempStore(name, sizeof name, &fd));
    // Writing at offset 3 extends the "abc" from the first open to "abcde", which works only if
    // reopening does not truncate.
    EXPECT_EQ(0, bosFileWrite(fd, 3, "de", 2));
    EXPECT_EQ(0, bosFileClose(fd));
    EXPECT_EQ("abcde", TempDir::read(name));
    EXPECT_EQ(1u, dir.entries().size());

    ErrorListScope errors;
    ASSERT_EQ(0, bosFileDelete(name));
    fd = 7;
    // The buffer still holds the deleted file's name, so this counts as a reopen and must fail
    // instead of creating a new file.
    EXPECT_EQ(1, bosOpenTempStore(name, sizeof name, &fd));
    EXPECT_EQ(0, fd);
    EXPECT_EQ(KO_MSG_FILE_NOT_FOUND, errors.lastNumber());
}

TEST(TempStore, AllocatedNameIsKeptOnlyWhenTheFileOpens)
{
    TempDir dir;
    ScopedEnv env;
    ErrorListScope errors;
    env.set("KO_TMPDIR", (dir.path() + "/missing").c_str());
    char* name = nullptr;
    int fd = 7;
    EXPECT_EQ(1, bosOpenTempStore(&name, 1025, &fd));
    // After a failure the pointer is still null, so the caller has no buffer to free and can
    // simply try again.
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(0, fd);
    EXPECT_EQ(KO_MSG_TEMP_DIR_MISSING, errors.lastNumber());

    env.set("KO_TMPDIR", dir.path().c_str());
    ASSERT_EQ(0, bosOpenTempStore(&name, 1025, &fd));
    ASSERT_NE(nullptr, name);
    // Remembers the address to prove that the second open uses the same buffer and does not
    // allocate another.
    char* const first = name;
    EXPECT_EQ(0, bosFileWrite(fd, 0, "x", 1));
    EXPECT_EQ(0, bosFileClose(fd));
    // A second open reuses the buffer and the file.
    ASSERT_EQ(0, bosOpenTempStore(&name, 1025, &fd));
    EXPECT_EQ(first, name);
    EXPECT_EQ(0, bosFileClose(fd));
    EXPECT_EQ("x", TempDir::read(name));
    EXPECT_EQ(1u, dir.entries().size());
    EXPECT_EQ(0, bosFileDelete(name));
    // The caller owns the allocated name and releases it with ramFreeC, after the delete that
    // still needs it.
    ramFreeC(name);
}

TEST(TempFile, NameBufferTooSmallLeavesNoFileBehind)
{
    TempDir dir;
    ScopedEnv env;
    env.set("KO_TMPDIR", dir.path().c_str());
    ErrorListScope errors;
    // Eight bytes cannot hold even the last part of a generated name, which is 12 characters, so
    // the open must fail and the folder must stay empty.
    char name[8] = "";
    int fd = 0;
    EXPECT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_TEMP, &fd), 1);
    EXPECT_EQ(fd, 0);
    EXPECT_TRUE(dir.entries().empty());
}

// Follows one file position through several calls: reads at an explicit offset move it, and a
// negative offset continues from wherever it stands.
TEST(FileIo, NegativeOffsetsUseTheCurrentPosition)
{
    TempDir dir;
    std::string p = dir.write("f", "0123456789");
    char name[1024];
    std::snprintf(name, sizeof name, "%s", p.c_str());
    int fd = 0;
    ASSERT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_RDWR, &fd), 0);
    char buf[4];
    unsigned long n = 0;
    // Reads bytes 2 to 4 and leaves the position at 5, so the next read with -1 returns "567" and
    // ends at 8.
    ASSERT_EQ(bosFileRead(fd, 2, buf, 3, &n), 0);
    EXPECT_EQ(std::string(buf, n), "234");
    ASSERT_EQ(bosFileRead(fd, -1, buf, 3, &n), 0);
    EXPECT_EQ(std::string(buf, n), "567");
    // A negative offset reports the position, 8, without moving it, even with SEEK_SET.
    EXPECT_EQ(bosFileSeek(fd, -5, SEEK_SET), 8);
    // Lands on bytes 8 and 9 and turns the file into "01234567AB", so the read of four bytes at
    // offset 9 finds only "B".
    EXPECT_EQ(bosFileWrite(fd, -1, "AB", 2), 0);
    ASSERT_EQ(bosFileRead(fd, 9, buf, 4, &n), 0);
    EXPECT_EQ(std::string(buf, n), "B");
    // Reading past the end succeeds with a count of 0, so callers must look at the count to notice
    // the end of the file.
    ASSERT_EQ(bosFileRead(fd, 20, buf, 4, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bosFileTruncate(fd, 4), 0);
    bosFileClose(fd);
    EXPECT_EQ(TempDir::read(p), "0123");
}

TEST(FileIo, Utf16WriteRawOrAsUtf8)
{
    TempDir dir;
    std::string p = dir.file("w");
    char name[1024];
    std::snprintf(name, sizeof name, "%s", p.c_str());
    int fd = 0;
    ASSERT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_CREATE, &fd), 0);
    const KoWChar text[] = {'a', 0xE9, 0x20AC, 0};
    // With a last argument of 1 the length counts UTF-16 units and the text is stored as UTF-8:
    // three units become 1 + 2 + 3 = 6 bytes.
    EXPECT_EQ(bosFileWrite(fd, 0, text, 3, 1), 0);
    // With 0 the length counts bytes and they are written as they are, so 2 bytes cover just the
    // first unit. The expected "a" followed by a zero byte assumes a little-endian host.
    EXPECT_EQ(bosFileWrite(fd, -1, text, 2, 0), 0);
    bosFileClose(fd);
    EXPECT_EQ(TempDir::read(p), std::string("a\xC3\xA9\xE2\x82\xAC") + std::string("a\0", 2));
}

TEST(FileIo, ShortWritePostsTheShortWriteError)
{
    TempDir dir;
    std::string p = dir.file("limited");
    char name[1024];
    std::snprintf(name, sizeof name, "%s", p.c_str());
    int fd = 0;
    ASSERT_EQ(bosFileOpen(name, sizeof name, BOS_OPEN_CREATE, &fd), 0);
    ErrorListScope errors;
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Ignoring it
    // makes the write return an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, because an unprivileged process may raise that again but not
    // a lowered hard limit.
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    // Only 10 of the 20 bytes fit under the limit, and a partly completed write must count as a
    // failure.
    int partial = bosFileWrite(fd, 0, "01234567890123456789", 20);
    // Saved at once, because the next failing write posts a record of its own.
    unsigned short partialError = errors.lastNumber();
    int none = bosFileWrite(fd, -1, "x", 1);
    // The limit holds for the whole process, so it is lifted before any check that could make the
    // test program write output to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    bosFileClose(fd);
    EXPECT_EQ(partial, 1);
    EXPECT_EQ(partialError, KO_MSG_OS_ERROR);
    EXPECT_EQ(none, 1);
    EXPECT_EQ(errors.count(), 2u);
}

TEST(FileIo, FullDeviceMapsToNoSpace)
{
    // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one. The
    // device is opened directly so that only bosFileWrite is under test.
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    ErrorListScope errors;
    EXPECT_EQ(bosFileWrite(fd, -1, "abc", 3), 1);
    EXPECT_EQ(errors.lastNumber(), KO_MSG_NOTHING_WRITTEN);
    close(fd);
}

TEST(FileNames, DeleteAndAttributes)
{
    TempDir dir;
    std::string rw = dir.write("rw", "x");
    std::string ro = dir.write("ro", "x");
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(bosfattr(rw.c_str()), BOS_ATTR_WRITABLE_FILE);
    EXPECT_EQ(bosfattr(ro.c_str()), BOS_ATTR_READONLY_FILE);
    EXPECT_EQ(bosfattr(dir.path().c_str()), BOS_ATTR_DIRECTORY);
    EXPECT_EQ(bosfattr(".."), BOS_ATTR_DIRECTORY);
    EXPECT_EQ(bosfattr(dir.file("none").c_str()), BOS_ATTR_MISSING);
    EXPECT_EQ(bosfattr("/dev/null"), BOS_ATTR_OTHER);
    // Only a file counts as existing: a read-only file gives 1, a directory 0.
    EXPECT_EQ(bosexist(ro.c_str()), 1);
    EXPECT_EQ(bosexist(dir.path().c_str()), 0);
    // Kept in a named variable so that the converted text outlives the pointer taken from it on
    // the next line.
    std::u16string w = wide(rw.c_str());
    EXPECT_EQ(bosexist(reinterpret_cast<const KoWChar*>(w.c_str())), 1);

    unsigned date = 0;
    KoSize size = 0;
    EXPECT_EQ(bosFileDateSize(rw.c_str(), &date, &size), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_NE(date, 0u);
    EXPECT_EQ(bosFileDateSize(dir.file("none").c_str(), &date, &size), 1);

    ErrorListScope errors;
    // Deleting a file that is already absent counts as success, while deleting a directory fails
    // and posts a message.
    EXPECT_EQ(bosFileDelete(dir.file("none").c_str()), 0);
    EXPECT_EQ(bosFileDelete(rw.c_str()), 0);
    EXPECT_EQ(bosexist(rw.c_str()), 0);
    EXPECT_EQ(bosFileDelete(dir.path().c_str()), 1);
    EXPECT_EQ(errors.lastNumber(), KO_MSG_FILE_CANNOT_DELETE);
    // The two names differ in having a directory part: 1 is expected with one and 0 without.
    EXPECT_EQ(bosftest((dir.path() + "/x").c_str()), 1);
    EXPECT_EQ(bosftest("nodirectory"), 0);
}

TEST(FileNames, ParseNameSplitsDirectoryNameAndExtension)
{
    char path[1024] = "/one/two/name.tar.gz";
    char name[130];
    char ext[64];
    // The split falls at the first dot after the last slash, so the extension is "tar.gz" and not
    // "gz". The path buffer itself is cut down to the directory with its slash, and becomes empty
    // for a bare name.
    EXPECT_EQ(bosParseName(path, name, sizeof name, ext, sizeof ext, 1), 0);
    EXPECT_STREQ(name, "name");
    EXPECT_STREQ(ext, "tar.gz");
    EXPECT_STREQ(path, "/one/two/");

    char bare[64] = "plain";
    EXPECT_EQ(bosParseName(bare, name, sizeof name, ext, sizeof ext, 1), 0);
    EXPECT_STREQ(name, "plain");
    EXPECT_STREQ(ext, "");
    EXPECT_STREQ(bare, "");

    std::string longName = "/d/" + std::string(200, 'n') + ".x";
    char big[1024];
    std::snprintf(big, sizeof big, "%s", longName.c_str());
    ErrorListScope errors;
    EXPECT_EQ(bosParseName(big, name, sizeof name, ext, sizeof ext, 1), 1);
    EXPECT_EQ(errors.lastNumber(), KO_MSG_FILE_NAME_TOO_LONG);
    // At most 128 characters of the 200 are kept, even when the call reports the name as too long.
    EXPECT_EQ(std::strlen(name), 128u);
    // The earlier call may have cut the buffer, so it is filled again before the same name is
    // tried with a last argument of 0, which accepts the shortening.
    std::snprintf(big, sizeof big, "%s", longName.c_str());
    EXPECT_EQ(bosParseName(big, name, sizeof name, ext, sizeof ext, 0), 0);
}

TEST(FileNames, PathBuilding)
{
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The rows fix the joining rules: "report." with "txt" gets no second dot, trailing blanks go
    // and an extension already present stays, a name with a directory part ignores the given
    // directory and is taken from the working directory, and an absolute name ending in dots is
    // left alone.
    struct Case {
        const char* dir;
        const char* name;
        const char* ext;
        std::string expected;
    } cases[] = {
        {nullptr, "report.", "txt", std::string(cwd) + "/report.txt"},
        {"/base", "file", "log", "/base/file.log"},
        {"/base/", "file.dat  ", "log", "/base/file.dat"},
        {"/base", "sub/file", nullptr, std::string(cwd) + "/sub/file"},
        {nullptr, "/abs/x..", "e", "/abs/x.."},
    };
    for (const Case& c : cases) {
        char out[1024];
        EXPECT_EQ(bospath(out, sizeof out, c.dir, c.name, c.ext), 0);
        EXPECT_EQ(std::string(out), c.expected) << c.name;
    }
}

TEST(FileSearch, LibraryPathAndItsParent)
{
    TempDir dir;
    mkdir(dir.file("lib").c_str(), 0700);
    mkdir(dir.file("lib/sub").c_str(), 0700);
    dir.write("lib/libinparent.so", "x");
    dir.write("lib/sub/libdirect.so", "x");
    ScopedEnv env;
    // The two related variables are cleared so that the environment running the tests cannot
    // supply a match of its own.
    env.set("LD_LIBRARY_PATH_64", nullptr);
    env.set("LD_RUN_PATH", nullptr);
    env.set("LD_LIBRARY_PATH", dir.file("lib/sub").c_str());
    char out[1024];
    ASSERT_EQ(bosLocateFile(out, sizeof out, "libdirect.so", BOS_LOCATE_LIBPATH), 0);
    EXPECT_EQ(std::string(out), dir.file("lib/sub/libdirect.so"));
    ASSERT_EQ(bosLocateFile(out, sizeof out, "libinparent.so", BOS_LOCATE_LIBPATH), 0);
    // The parent of a listed directory is searched as well, and the result keeps the unresolved
    // ".." from that step.
    EXPECT_EQ(std::string(out), dir.file("lib/sub/../libinparent.so"));
    // A null buffer of size 0 turns the call into a pure existence check.
    EXPECT_EQ(bosLocateFile(nullptr, 0, "libinparent.so", BOS_LOCATE_LIBPATH), 0);
    EXPECT_EQ(bosLocateFile(out, sizeof out, "libmissing.so", BOS_LOCATE_LIBPATH), 1);
    // A failed search empties the buffer, so the path found before cannot be mistaken for a
    // result.
    EXPECT_STREQ(out, "");

    env.set("LD_LIBRARY_PATH", nullptr);
    env.set("LD_LIBRARY_PATH_64", dir.file("lib/sub").c_str());
    ASSERT_EQ(bosLocateFile(out, sizeof out, "libinparent.so", BOS_LOCATE_LIBPATH), 0);
}

TEST(FileSearch, BareLibraryNameIsNeverTakenFromTheWorkingDirectory)
{
    TempDir dir;
    dir.write("libincwd.so", "x");
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ScopedEnv env;
    // Names the working directory twice, as "." and as the empty entry after the colon, so both
    // forms must be passed over for a bare library name.
    env.set("LD_LIBRARY_PATH", ".:");
    env.set("KO", ".");
    char out[1024];
    // The three results are stored first and checked only after the working directory has been
    // restored.
    int library = bosLocateFile(out, sizeof out, "libincwd.so", BOS_LOCATE_KO | BOS_LOCATE_LIBPATH);
    int plain = bosLocateFile(out, sizeof out, "libincwd.so", BOS_LOCATE_PATH);
    // An explicit "./" is a deliberate choice of directory and is accepted with the same flags
    // that refuse the bare name.
    int explicitPath = bosLocateFile(out, sizeof out, "./libincwd.so", BOS_LOCATE_KO | BOS_LOCATE_LIBPATH);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(library, 1);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(explicitPath, 0);
}

TEST(FileHost, MachineUserAndDate)
{
    char host[300];
    EXPECT_EQ(bosGetMachineName(host, sizeof host), 0);
    EXPECT_GT(std::strlen(host), 0u);
    char small[3];
    // A buffer that is too short still gives success, with the name cut to two characters and its
    // terminator.
    EXPECT_EQ(bosGetMachineName(small, sizeof small), 0);
    EXPECT_LE(std::strlen(small), 2u);
    EXPECT_EQ(bosGetMachineName(static_cast<char*>(nullptr), 10), 0);
    KoWChar whost[300];
    EXPECT_EQ(bosGetMachineName(whost, 300), 0);
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a different
    // wide character.
    EXPECT_EQ(whost[0], static_cast<KoWChar>(static_cast<unsigned char>(host[0])));

    char user[256];
    EXPECT_EQ(bosGetHostUser(user, sizeof user), 0);
    EXPECT_GT(std::strlen(user), 0u);

    os_time t;
    bosdate(&t);
    // Would catch a year counted from 1900, as in struct tm, where 2024 is 124.
    EXPECT_GE(t.year, 2024);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_LE(t.millisecond, 999);

    char cwd[1024];
    bosgtcwd(cwd, 1, sizeof cwd);
    EXPECT_EQ(cwd[std::strlen(cwd) - 1], '/');
}

TEST(FileHost, WideEnvironmentLookup)
{
    ScopedEnv env;
    env.set("KO_TEST_WIDE_VAR", "value1");
    std::u16string n = wide("KO_TEST_WIDE_VAR");
    KoWChar out[32];
    ASSERT_NE(bosGetEnv(reinterpret_cast<const KoWChar*>(n.c_str()), out, 32), nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), wide("value1"));
    EXPECT_EQ(bosGetEnv(reinterpret_cast<const KoWChar*>(wide("KO_TEST_UNSET_VAR").c_str()), out, 32), nullptr);
}

// Checks that a carriage return and newline end a line together, a comment line shrinks to its
// ";", a newline inside quotes belongs to the line, and the last line needs no newline.
TEST(FileLines, LogicalLinesHonourQuotes)
{
    const char* text = "first\r\n;comment = x\n\"a\nb\" c\nlast";
    unsigned long pos = 0;
    char buf[64];
    short len = 0;
    std::vector<std::string> lines;
    for (;;) {
        // Every line uses up at least one character, so more lines than characters means that the
        // reader has stopped advancing. Without this bound such a reader would loop forever.
        ASSERT_LE(lines.size(), std::strlen(text)) << "the reader never reported the end of the text";
        ASSERT_EQ(bosgetbl(text, &pos, buf, sizeof buf, &len), 0);
        // The end of the text is signalled by a negative length while the return code stays 0.
        if (len < 0)
            break;
        lines.emplace_back(buf, static_cast<size_t>(len));
    }
    std::vector<std::string> expected = {"first", ";", "\"a\nb\" c", "last"};
    EXPECT_EQ(lines, expected);
    pos = 0;
    char tiny[3];
    ASSERT_EQ(bosgetbl("abcdef\n", &pos, tiny, sizeof tiny, &len), 0);
    // Six characters do not fit into three bytes, and this too is reported through the length and
    // not the return code, so callers must check both.
    EXPECT_EQ(len, -2);
}

TEST(FilePathList, AppendPathBuildsAColonList)
{
    char* list = appendPath(nullptr, "/a");
    // The returned pointer replaces the old one, since the list may have moved while growing.
    list = appendPath(list, "/b");
    ASSERT_NE(list, nullptr);
    // Each entry, including the last, is followed by a colon.
    EXPECT_STREQ(list, "/a:/b:");
    EXPECT_EQ(appendPath(list, nullptr), list);
    // The caller owns the list and frees it once, through the pointer returned last.
    ramFreeC(list);
}

} // namespace
