// The defaults file reader: separators, escapes, continued lines, comments,
// duplicates, and the errors with their line numbers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/koerror.h"
#include "service/clouddefaults.h"

namespace {

// Holds a temporary file for the lifetime of the object. It must outlive the reads, since the
// destructor deletes the file.
class PropertiesFile {
public:
    explicit PropertiesFile(const std::string& content)
    {
        char pattern[] = "/tmp/ko_props_XXXXXX";
        // mkstemp creates the file and returns it open. Only the name is needed here, so the
        // descriptor is closed and the stream opens the file again by its path.
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        path = pattern;
        // Binary mode keeps the line ends as given. The stream closes at the end of the
        // constructor, so the content is on file before a reader opens it.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    ~PropertiesFile() { std::remove(path.c_str()); }
    std::string path;
};

struct Parsed {
    const char* name;
    std::string content;
    // The first one must be the smallest key by byte value, because the test starts its walk
    // through the reader's list there. \"Key\" therefore comes before \"key\".
    std::vector<std::pair<std::string, std::string>> entries;  // in key order
};

class PropertiesParse : public ::testing::TestWithParam<Parsed> {};

TEST_P(PropertiesParse, GivesTheEntries)
{
    const Parsed& c = GetParam();
    PropertiesFile file(c.content);
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(file.path.c_str()));
    ASSERT_EQ(0, reader.read()) << reader.getErrorMessage();
    for (const auto& e : c.entries) {
        const char* v = reader.getValue(e.first.c_str());
        ASSERT_NE(nullptr, v) << e.first;
        EXPECT_EQ(e.second, v) << e.first;
    }
    // Nothing else was read: the first entry is the smallest key, and walking
    // past every expected key finds nothing more.
    KeyValue* at = nullptr;
    if (!c.entries.empty()) {
        // locateEntry returns 1 for a key it finds and hands out its node. From there the next
        // pointers lead through the larger keys, so the count shows an entry too many as well as
        // one too few.
        ASSERT_EQ(1, reader.locateEntry(c.entries.front().first.c_str(), &at));
        KoSize n = 0;
        for (KeyValue* e = at; e != nullptr; e = e->next)
            ++n;
        EXPECT_EQ(c.entries.size(), n);
    } else {
        // With nothing read, the lookup reports 0 and leaves no node to start from.
        EXPECT_EQ(0, reader.locateEntry("", &at));
        EXPECT_EQ(nullptr, at);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesParse,
    ::testing::Values(Parsed{"Equals", "a=1\n", {{"a", "1"}}},
                      Parsed{"SpacesAroundEquals", "a = 1\n", {{"a", "1"}}},
                      Parsed{"TabsAroundEquals", "a\t=\t1\n", {{"a", "1"}}},
                      Parsed{"Colon", "a:1\n", {{"a", "1"}}},
                      Parsed{"WhiteSpaceOnly", "a 1\n", {{"a", "1"}}},
                      Parsed{"TwoEquals", "a==1\n", {{"a", "=1"}}},
                      Parsed{"KeyAlone", "a\nb=2\n", {{"a", ""}, {"b", "2"}}},
                      Parsed{"LastLineWithoutEnd", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
                      Parsed{"ContinuedLineKeepsItsBlanks", "a=x \\\n  w\n", {{"a", "x   w"}}},
                      Parsed{"ContinuedAfterCrLf", "a=x\\\r\ny\r\nb=2\r\n", {{"a", "xy"}, {"b", "2"}}},
                      Parsed{"UnicodeEscapes", "a=\\u0041\\u00E9\n", {{"a", "A\xe9"}}},
                      Parsed{"EscapedLetterIsTheLetter", "a=\\n\\t\n", {{"a", "nt"}}},
                      Parsed{"EscapedSeparatorInKey", "a\\=b=c\n", {{"a=b", "c"}}},
                      Parsed{"UnicodeEqualsEndsTheKey", "a\\u003db\n", {{"a", "b"}}},
                      Parsed{"Comments", "# one\n! two\n  a=1\n", {{"a", "1"}}},
                      Parsed{"CaseMatters", "Key=1\nkey=2\n", {{"Key", "1"}, {"key", "2"}}},
                      Parsed{"LaterDuplicateWins", "a=1\na=2\n", {{"a", "2"}}},
                      Parsed{"EmptyFile", "", {}},
                      Parsed{"BlankLinesAndComment", "\n\r\n# only\n", {}}),
    [](const ::testing::TestParamInfo<Parsed>& p) { return std::string(p.param.name); });

struct Failure {
    const char* name;
    std::string content;
    // Compared in full, so the wording and the line number are both fixed by the test.
    std::string error;
};

class PropertiesErrors : public ::testing::TestWithParam<Failure> {};

TEST_P(PropertiesErrors, NameTheLine)
{
    const Failure& c = GetParam();
    PropertiesFile file(c.content);
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(file.path.c_str()));
    EXPECT_EQ(1, reader.read());
    EXPECT_EQ(c.error, reader.getErrorMessage());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesErrors,
    ::testing::Values(Failure{"KeyAtEndOfFile", "a=1\nlonely", "Error on line 2"},
                      Failure{"SeparatorAtEndOfFile", "a=1\r\nb=2\r\nc=", "Error on line 3"},
                      Failure{"KeyTooLong", "a=1\n" + std::string(5000, 'k') + "=1\n", "Key on line 2 is too long"},
                      Failure{"ValueTooLong", "\n\na=" + std::string(5000, 'v') + "\n", "Value on line 3 is too long"}),
    [](const ::testing::TestParamInfo<Failure>& p) { return std::string(p.param.name); });

TEST(PropertiesFileErrors, AMissingFileIsNamed)
{
    FileMgr reader(nullptr, 1);
    // The folder is missing as well, and the message must give the path exactly as it was set.
    ASSERT_EQ(0, reader.setFileName("/nonexistent/dir/tessaDefaults.properties"));
    EXPECT_EQ(1, reader.read());
    EXPECT_STREQ("Unable to open /nonexistent/dir/tessaDefaults.properties", reader.getErrorMessage());
}

TEST(PropertiesFileErrors, ALongestItemIsAccepted)
{
    // kMaxItem is the last length that is accepted, for key and value alike. The line holds both
    // at full length, so the limit applies to each item and not to the line.
    PropertiesFile file(std::string(FileMgr::kMaxItem, 'k') + "=" + std::string(FileMgr::kMaxItem, 'v') + "\n");
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(file.path.c_str()));
    ASSERT_EQ(0, reader.read()) << reader.getErrorMessage();
    const char* v = reader.getValue(std::string(FileMgr::kMaxItem, 'k').c_str());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(std::string(FileMgr::kMaxItem, 'v'), v);
}

// A second read() does not empty the reader first: a stays from the first file, b takes the newer
// value 3, and c is added. A caller that wants only the second file needs a new reader.
TEST(PropertiesFileErrors, ReadingAgainMergesTheEntries)
{
    PropertiesFile first("a=1\nb=2\n");
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(first.path.c_str()));
    ASSERT_EQ(0, reader.read());
    PropertiesFile second("b=3\nc=4\n");
    ASSERT_EQ(0, reader.setFileName(second.path.c_str()));
    ASSERT_EQ(0, reader.read());
    EXPECT_STREQ("1", reader.getValue("a"));
    EXPECT_STREQ("3", reader.getValue("b"));
    EXPECT_STREQ("4", reader.getValue("c"));
}

} // namespace

// The writer half: what it writes, the reader reads back.
namespace {

// Gives the raw bytes of a file. One that cannot be opened gives an empty string, which the
// leftover tests use to say that no file is at the path.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private folder for one test, with file() as the path the writer is given. The writer's two
// helper names lie beside it with .new and .old appended.
struct Folder {
    Folder()
    {
        char pattern[] = "/tmp/ko_propdir_XXXXXX";
        // A failed mkdtemp leaves the path empty, for a test to assert on.
        path = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~Folder()
    {
        // Only these three names are removed, and rmdir works only on an empty folder. A test that
        // puts anything else inside has to remove it before this destructor runs.
        for (const char* name : {"/p.properties", "/p.properties.new", "/p.properties.old"})
            std::remove((path + name).c_str());
        chmod(path.c_str(), 0700);
        rmdir(path.c_str());
    }
    std::string file() const { return path + "/p.properties"; }
    std::string path;
};

} // namespace

TEST(PropertiesWriter, WritesWhatTheReaderReadsBack)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
    // Keys with separators and blanks, non-Latin bytes, a colon and a backslash in a value.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"Service", "tessaline.example.com"},
        {"a key=with:separators", "value: with \\ backslash"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "\xE6\x9D\xB1\xE4\xBA\xAC \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        {"empty", ""},
    };
    // The last argument 0 means that an entry already there under the same key would be replaced.
    for (const auto& e : entries)
        ASSERT_EQ(0, writer.addEntry(e.first.c_str(), e.second.c_str(), 0));
    ASSERT_EQ(0, writer.flushChanges()) << writer.getErrorMessage();

    const std::string text = slurp(folder.file());
    // The header line starts every written file. It is also how a later flush recognises a .new
    // file as one left by a writer.
    EXPECT_EQ(0u, text.find("# Updated ")) << text;
    EXPECT_NE(std::string::npos, text.find("Gr\\u00C3\\u00BC")) << text;
    EXPECT_EQ(std::string::npos, text.find('\xC3')) << "bytes above 127 are written escaped";
    struct stat status {};
    ASSERT_EQ(0, stat(folder.file().c_str(), &status));
    // The path held no file before, so the new one is readable and writable by its owner only.
    EXPECT_EQ(0600u, status.st_mode & 0777u);

    // A separate object reads the file, so the values come from the disk and not from what the
    // writer still holds.
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, reader.read()) << reader.getErrorMessage();
    for (const auto& e : entries) {
        const char* v = reader.getValue(e.first.c_str());
        ASSERT_NE(nullptr, v) << e.first;
        EXPECT_EQ(e.second, v) << e.first;
    }
}

TEST(PropertiesWriter, AddEntryKeepsOrReplaces)
{
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.addEntry("k", "1", 0));
    // With 1 as last argument an existing entry wins: the call returns 1 and the value stays 1.
    // With 0 the new value replaces it and the call returns 0.
    EXPECT_EQ(1, writer.addEntry("k", "2", 1));
    EXPECT_STREQ("1", writer.getValue("k"));
    EXPECT_EQ(0, writer.addEntry("k", "3", 0));
    EXPECT_STREQ("3", writer.getValue("k"));
    // For this entry, a 0 as second argument makes deleteEntry return 1 and leave the value in
    // place.
    EXPECT_EQ(1, writer.deleteEntry("k", 0));
    EXPECT_STREQ("3", writer.getValue("k"));
}

TEST(PropertiesWriter, ReplacesAnExistingFileAndLeavesNoBackup)
{
    Folder folder;
    {
        // The stream has its own block so that it is closed, and its text written out, before the
        // writer reads the file.
        std::ofstream out(folder.file());
        out << "old=1\n";
    }
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
    // The existing entries have to be read first: a flush writes what the object holds, so without
    // this call old=1 would not be in the new file.
    ASSERT_EQ(0, writer.read());
    ASSERT_EQ(0, writer.addEntry("new", "2", 0));
    ASSERT_EQ(0, writer.flushChanges()) << writer.getErrorMessage();
    const std::string text = slurp(folder.file());
    EXPECT_NE(std::string::npos, text.find("old=1\n"));
    EXPECT_NE(std::string::npos, text.find("new=2\n"));
    // Both helper names must be gone after a flush that succeeded; access returning nonzero means
    // that nothing is there.
    EXPECT_NE(0, access((folder.file() + ".old").c_str(), F_OK));
    EXPECT_NE(0, access((folder.file() + ".new").c_str(), F_OK));
}

TEST(PropertiesWriter, RefusesAForeignNewFile)
{
    Folder folder;
    {
        std::ofstream out(folder.file() + ".new");
        // This text lacks the header that a writer puts first, so the file cannot be taken for a
        // writer's leftover. The flush stops and does not overwrite it.
        out << "x=1\n";
    }
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, writer.addEntry("k", "v", 0));
    EXPECT_EQ(1, writer.flushChanges());
    EXPECT_EQ(folder.file() + ".new already exists", writer.getErrorMessage());
    EXPECT_NE(0, access(folder.file().c_str(), F_OK)) << "nothing was swapped in";
}

// A path.old left by a writer that died between its renames: every later
// flush replaces it, unless a live writer is mid-swap or it is a folder.
namespace {

// What lies at path.old before the flush: a plain file, a symbolic link to one, or a folder.
enum OldKind { OLD_FILE, OLD_LINK, OLD_DIRECTORY };

struct LeftOld {
    const char* name;
    OldKind kind;
    bool fileAtPath;  // the path holds a file beside it
    bool liveWriter;  // a live writer holds path.new locked
    // The expected outcome: true when the flush goes through and clears the leftover, false when
    // it must stop and change nothing.
    bool flushed;
};

class LeftoverOld : public ::testing::TestWithParam<LeftOld> {};

} // namespace

TEST_P(LeftoverOld, IsReplacedUnlessAWriterOrAFolderHoldsIt)
{
    const LeftOld& c = GetParam();
    Folder folder;
    const std::string old = folder.file() + ".old";
    const std::string fresh = folder.file() + ".new";
    // The link's target is a name that Folder does not know, so the test removes it itself at the
    // end.
    const std::string target = folder.path + "/target";
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // the next step.
    if (c.fileAtPath)
        std::ofstream(folder.file()) << "a=1\n";
    if (c.kind == OLD_FILE)
        std::ofstream(old) << "x=1\n";
    if (c.kind == OLD_LINK) {
        std::ofstream(target) << "y=1\n";
        ASSERT_EQ(0, symlink(target.c_str(), old.c_str()));
    }
    if (c.kind == OLD_DIRECTORY) {
        ASSERT_EQ(0, mkdir(old.c_str(), 0700));
    }
    int holder = -1;
    if (c.liveWriter) {
        // The content looks like a writer's own file. The lock taken below is the only thing that
        // tells this live writer from a dead one.
        std::ofstream(fresh) << "# Updated 2026-01-01T00:00:00Z\n";
        holder = open(fresh.c_str(), O_RDONLY);
        ASSERT_GE(holder, 0);
        // An flock belongs to the opened file, not to the process. The writer under test opens the
        // file again, so it meets this lock as it would meet that of another process.
        ASSERT_EQ(0, flock(holder, LOCK_EX));
    }
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, writer.addEntry("k", "v", 0));
    const int first = writer.flushChanges();
    // The message is copied now because the object is used for a second flush further down.
    const std::string firstError = first != 0 ? writer.getErrorMessage() : "";
    if (c.flushed) {
        EXPECT_EQ(0, first) << firstError;
        // Every later flush goes through too.
        ASSERT_EQ(0, writer.addEntry("k2", "w", 0));
        // The second flush shows that the first one left nothing behind that would block the next.
        EXPECT_EQ(0, writer.flushChanges()) << writer.getErrorMessage();
        struct stat left {};
        // lstat looks at the name itself, so even a link whose target is gone would be noticed.
        EXPECT_NE(0, lstat(old.c_str(), &left)) << "the leftover is gone";
        EXPECT_NE(0, access(fresh.c_str(), F_OK));
        FileMgr reader(nullptr, 1);
        ASSERT_EQ(0, reader.setFileName(folder.file().c_str()));
        ASSERT_EQ(0, reader.read()) << reader.getErrorMessage();
        EXPECT_STREQ("v", reader.getValue("k"));
        EXPECT_STREQ("w", reader.getValue("k2"));
        if (c.kind == OLD_LINK) {
            EXPECT_EQ("y=1\n", slurp(target)) << "a link's target is never touched";
        }
    } else {
        EXPECT_EQ(1, first);
        // The message names what stood in the way: path.new when a live writer holds it, path.old
        // when it is a folder.
        EXPECT_EQ((c.liveWriter ? fresh : old) + " already exists", firstError);
        // Where no file was at the path, the empty text says that none was put there either.
        EXPECT_EQ(c.fileAtPath ? "a=1\n" : "", slurp(folder.file())) << "nothing was swapped in";
        if (c.kind == OLD_FILE) {
            EXPECT_EQ("x=1\n", slurp(old)) << "a live writer's swap is left alone";
        }
        // In the folder case the writer's own path.new has to be cleared away when it gives up.
        // With a live writer that file belongs to the other one and stays.
        if (!c.liveWriter) {
            EXPECT_NE(0, access(fresh.c_str(), F_OK));
        }
    }
    // Closing the descriptor gives up the lock.
    if (holder >= 0)
        close(holder);
    std::remove(target.c_str());
    std::remove(fresh.c_str());
    // Takes away the folder case. For the other kinds the call fails without effect, and Folder's
    // destructor removes what is left of the helper files.
    rmdir(old.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverOld,
    ::testing::Values(LeftOld{"BesideTheFile", OLD_FILE, true, false, true},
                      LeftOld{"WithoutAFile", OLD_FILE, false, false, true},
                      LeftOld{"ALink", OLD_LINK, true, false, true},
                      LeftOld{"AFolder", OLD_DIRECTORY, true, false, false},
                      LeftOld{"LiveWriterMidSwap", OLD_FILE, false, true, false}),
    [](const ::testing::TestParamInfo<LeftOld>& p) { return std::string(p.param.name); });

TEST(PropertiesWriter, AnUnwritableFolderFailsAndKeepsTheFile)
{
    // A folder nobody may create files in, root included (CI runs as root):
    // the process's own /proc folder, with a file that is there.
    const std::string file = "/proc/self/comm";
    // The content is compared again after the flush. The attempt already ends when path.new is to
    // be created, so the file itself is never touched.
    const std::string before = slurp(file);
    ASSERT_FALSE(before.empty());
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(file.c_str()));
    ASSERT_EQ(0, writer.addEntry("k", "v", 0));
    EXPECT_EQ(1, writer.flushChanges());
    EXPECT_EQ("Unable to open " + file + ".new", writer.getErrorMessage());
    EXPECT_EQ(before, slurp(file));
}

TEST(PropertiesWriter, AWriteThatFailsPartWayKeepsTheFile)
{
    // A file-size limit makes the write of the new file fail part-way, as a
    // full disk would.
    Folder folder;
    {
        std::ofstream out(folder.file());
        out << "kept=1\n";
    }
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, writer.read());
    // 4000 characters against a limit of 100 bytes make sure that the write ends in the middle of
    // the new file.
    ASSERT_EQ(0, writer.addEntry("long", std::string(4000, 'x').c_str(), 0));
    struct rlimit before {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    // Crossing the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write returns an error that the writer can report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process is allowed to
    // raise the soft one again.
    struct rlimit small = before;
    small.rlim_cur = 100;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const int rc = writer.flushChanges();
    // Limit and signal handler are put back before anything is asserted, since a failing ASSERT
    // would leave the test with both still changed for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(1, rc);
    EXPECT_EQ("Unable to write to " + folder.file() + ".new", writer.getErrorMessage());
    EXPECT_EQ("kept=1\n", slurp(folder.file()));
    // The half-written file goes with the failure: the next flush is free.
    EXPECT_NE(0, access((folder.file() + ".new").c_str(), F_OK));
    // The entries are still in the writer after the failure, so a second call writes them without
    // adding them again.
    ASSERT_EQ(0, writer.flushChanges()) << writer.getErrorMessage();
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, reader.read()) << reader.getErrorMessage();
    EXPECT_STREQ("1", reader.getValue("kept"));
    // The null check is needed because a std::string cannot be made from a null pointer.
    EXPECT_EQ(std::string(4000, 'x'), std::string(reader.getValue("long") != nullptr ? reader.getValue("long") : ""));
}

TEST(PropertiesWriter, NoticesAChangedFile)
{
    Folder folder;
    {
        std::ofstream out(folder.file());
        out << "a=1\n";
    }
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, reader.read());
    EXPECT_EQ(0, reader.haveValuesChanged());
    {
        std::ofstream out(folder.file());
        out << "a=2\n";
    }
    // Both contents are four bytes long and may be written within the same clock tick, so neither
    // size nor time would have to differ. The modification time is therefore moved ten seconds
    // ahead, and the access time is left alone.
    struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
    later[1].tv_sec = std::time(nullptr) + 10;
    ASSERT_EQ(0, utimensat(AT_FDCWD, folder.file().c_str(), later, 0));
    EXPECT_EQ(1, reader.haveValuesChanged());
    // No read() stands in between: haveValuesChanged has already loaded the new value when it
    // returns 1.
    EXPECT_STREQ("2", reader.getValue("a"));
    std::remove(folder.file().c_str());
    // A file that has gone also counts as a change, with the reason in the error message.
    EXPECT_EQ(1, reader.haveValuesChanged());
    EXPECT_EQ("Unable to open " + folder.file(), reader.getErrorMessage());
}

TEST(PropertiesWriter, DefaultFileNameLiesTwoFoldersAboveTheProgram)
{
    // With 1 as second argument the given path is the file itself. With 0 it is the path of a
    // program, and the file name is derived from its folder.
    FileMgr given("/opt/x/settings.properties", 1);
    ASSERT_EQ(0, given.setDefaultFileName());
    ASSERT_EQ(0, given.addEntry("k", "v", 0));
    // The path is not readable back directly; flushing names it in its error.
    EXPECT_EQ(1, given.flushChanges());
    EXPECT_STREQ("Unable to open /opt/x/settings.properties.new", given.getErrorMessage());

    FileMgr derived("/opt/tessa/bin/tool", 0);
    ASSERT_EQ(0, derived.setDefaultFileName());
    ASSERT_EQ(0, derived.addEntry("k", "v", 0));
    EXPECT_EQ(1, derived.flushChanges());
    // The program's own name is cut off and two steps up are added as text, without resolving
    // them. The open fails because /opt/tessa/bin is not there to step up from, even where /opt
    // exists.
    EXPECT_STREQ("Unable to open /opt/tessa/bin/../../DeDazezud.properties.new", derived.getErrorMessage());
}

// Round trips: every entry the writer takes, the reader gives back byte for
// byte; what the reader could not give back is refused when it is added.
namespace {

struct RoundTrip {
    const char* name;
    std::string key;
    std::string value;
    // False means that addEntry itself must refuse the pair, so that no file is written which
    // would read back differently.
    bool taken;
};

class PropertiesRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

} // namespace

TEST_P(PropertiesRoundTrip, ReadBackAsWrittenOrRefused)
{
    const RoundTrip& c = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
    // Neighbours that sort first and last.
    ASSERT_EQ(0, writer.addEntry("0before", "1", 0));
    if (!c.taken) {
        EXPECT_EQ(1, writer.addEntry(c.key.c_str(), c.value.c_str(), 0));
        EXPECT_STRNE("", writer.getErrorMessage());
        // A refused entry must leave no trace in the writer, and the error text must not be empty.
        EXPECT_EQ(nullptr, writer.getValue(c.key.c_str()));
        return;
    }
    ASSERT_EQ(0, writer.addEntry(c.key.c_str(), c.value.c_str(), 0)) << writer.getErrorMessage();
    ASSERT_EQ(0, writer.addEntry("~after", "2", 0));
    ASSERT_EQ(0, writer.flushChanges()) << writer.getErrorMessage();
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, reader.read()) << reader.getErrorMessage() << "\n" << slurp(folder.file());
    const char* v = reader.getValue(c.key.c_str());
    ASSERT_NE(nullptr, v) << slurp(folder.file());
    EXPECT_EQ(c.value, v);
    // Nothing more and nothing less: the neighbours are intact.
    EXPECT_STREQ("1", reader.getValue("0before"));
    EXPECT_STREQ("2", reader.getValue("~after"));
    KeyValue* at = nullptr;
    ASSERT_EQ(1, reader.locateEntry("0before", &at));
    KoSize n = 0;
    for (KeyValue* e = at; e != nullptr; e = e->next)
        ++n;
    // Two neighbours and the tested entry. A separator or line end written without its escape
    // could split the entry and change this count.
    EXPECT_EQ(3u, n);
}

// The limit counts decoded bytes: the longest value of E9 bytes is accepted although each is
// written as a six-character escape. The refused pairs are those the reader would change: it skips
// blanks after the separator, takes a line starting with # or ! as a comment, and ends the entry
// at a line end. Trailing blanks and a final backslash are accepted and have to come back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesRoundTrip,
    ::testing::Values(
        RoundTrip{"Plain", "k", "v", true},
        RoundTrip{"SeparatorsAndBlanksInKey", "a b=c:d\te", "x", true},
        RoundTrip{"ValueStartingWithSeparators", "k", "=:= x", true},
        RoundTrip{"TrailingBlanks", "k", "v  \t ", true},
        RoundTrip{"InnerBlanks", "k", "a \t\f b", true},
        RoundTrip{"BackslashAtTheEnd", "k", "c:\\dir\\", true},
        RoundTrip{"CommentSignsInside", "a#b!c", "#not a comment", true},
        RoundTrip{"BytesAbove127", "k\xC3\xA9", "\xE6\x9D\xB1\xFF", true},
        RoundTrip{"EmptyValue", "k", "", true},
        RoundTrip{"LongestValue", "k", std::string(FileMgr::kMaxItem, 'v'), true},
        RoundTrip{"LongestKey", std::string(FileMgr::kMaxItem, 'k'), "v", true},
        RoundTrip{"LongestEscapedValue", "k", std::string(FileMgr::kMaxItem, '\xE9'), true},
        RoundTrip{"ValueTooLong", "k", std::string(FileMgr::kMaxItem + 1, 'v'), false},
        RoundTrip{"KeyTooLong", std::string(FileMgr::kMaxItem + 1, 'k'), "v", false},
        RoundTrip{"LeadingBlanksOfValue", "k", "  v", false},
        RoundTrip{"LeadingTabOfValue", "k", "\tv", false},
        RoundTrip{"KeyStartingWithHash", "#k", "v", false},
        RoundTrip{"KeyStartingWithBang", "!k", "v", false},
        RoundTrip{"KeyStartingWithBlank", " k", "v", false},
        RoundTrip{"EmptyKey", "", "v", false},
        RoundTrip{"LineFeedInValue", "k", "a\nb", false},
        RoundTrip{"CarriageReturnInKey", "a\rb", "v", false}),
    [](const ::testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.name); });

// The file keeps its mode; a new one is private.
TEST(PropertiesWriter, KeepsTheModeOfTheFile)
{
    // Mode 0 stands for no file at the path, for which the writer must create one with mode 0600.
    for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0600), mode_t(0)}) {
        // The trace prints the mode as a decimal number, so 0644 appears as 420 in a failure
        // message.
        SCOPED_TRACE(mode);
        Folder folder;
        if (mode != 0) {
            std::ofstream(folder.file()) << "old=1\n";
            // Set explicitly because the mode of a newly created file also depends on the umask of
            // the process.
            ASSERT_EQ(0, chmod(folder.file().c_str(), mode));
        }
        FileMgr writer(nullptr, 1);
        ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
        ASSERT_EQ(0, writer.addEntry("k", "v", 0));
        ASSERT_EQ(0, writer.flushChanges()) << writer.getErrorMessage();
        struct stat status {};
        ASSERT_EQ(0, stat(folder.file().c_str(), &status));
        // The mask 07777 takes in the set-id and sticky bits too, so the writer may not add any of
        // those.
        EXPECT_EQ(mode != 0 ? mode : mode_t(0600), status.st_mode & 07777);
    }
}

TEST(PropertiesWriter, ADirectoryAtThePathIsRefusedAndKept)
{
    Folder folder;
    ASSERT_EQ(0, mkdir(folder.file().c_str(), 0700));
    // A file inside shows that the folder was neither emptied nor moved aside.
    std::ofstream(folder.file() + "/inside") << "kept";
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, writer.addEntry("k", "v", 0));
    EXPECT_EQ(1, writer.flushChanges());
    EXPECT_EQ(folder.file() + " is a directory", writer.getErrorMessage());
    EXPECT_EQ("kept", slurp(folder.file() + "/inside"));
    // The refusal must leave neither helper file behind.
    EXPECT_NE(0, access((folder.file() + ".old").c_str(), F_OK));
    EXPECT_NE(0, access((folder.file() + ".new").c_str(), F_OK));
    // The folder stands under the name Folder would remove, but it can go only when empty, so its
    // content is deleted first.
    std::remove((folder.file() + "/inside").c_str());
    rmdir(folder.file().c_str());
}

// A path.new met at a flush: removed only when it is provably a writer's
// own whose writer died; anything else still stops the flush.
namespace {

// One thing found at path.new before a flush. A dead writer's file is told by three signs
// together: it is a plain file, it begins with the writer's header, and nobody holds its lock.
struct LeftNew {
    const char* name;
    const char* content;
    bool locked;   // a live writer holds it
    bool link;     // a symbolic link to a file of that content
    // True when the flush must clear the leftover and succeed, false when it must stop and leave
    // it as it is.
    bool removed;
};

class LeftoverNew : public ::testing::TestWithParam<LeftNew> {};

} // namespace

TEST_P(LeftoverNew, OnlyADeadWritersFileIsTakenAway)
{
    const LeftNew& c = GetParam();
    Folder folder;
    const std::string fresh = folder.file() + ".new";
    const std::string target = folder.path + "/target";
    // For the link case the content goes to the target, and the name path.new is then made a link
    // to it.
    std::ofstream(c.link ? target : fresh) << c.content;
    if (c.link) {
        ASSERT_EQ(0, symlink(target.c_str(), fresh.c_str()));
    }
    int holder = -1;
    if (c.locked) {
        holder = open(fresh.c_str(), O_RDONLY);
        ASSERT_GE(holder, 0);
        // The lock is held through a descriptor of its own until the flush has returned, so the
        // writer meets it as that of a live owner.
        ASSERT_EQ(0, flock(holder, LOCK_EX));
    }
    FileMgr writer(nullptr, 1);
    ASSERT_EQ(0, writer.setFileName(folder.file().c_str()));
    ASSERT_EQ(0, writer.addEntry("k", "v", 0));
    const int rc = writer.flushChanges();
    // Released before the checks, because a failing ASSERT below would leave the function without
    // closing it.
    if (holder >= 0)
        close(holder);
    if (c.removed) {
        EXPECT_EQ(0, rc) << writer.getErrorMessage();
        EXPECT_NE(0, access(fresh.c_str(), F_OK));
        FileMgr reader(nullptr, 1);
        ASSERT_EQ(0, reader.setFileName(folder.file().c_str()));
        ASSERT_EQ(0, reader.read()) << reader.getErrorMessage();
        EXPECT_STREQ("v", reader.getValue("k"));
    } else {
        EXPECT_EQ(1, rc);
        EXPECT_EQ(fresh + " already exists", writer.getErrorMessage());
        // Reading goes through a link, so in that case this also shows that the target's text is
        // unchanged.
        EXPECT_EQ(c.content, slurp(fresh));
        EXPECT_NE(0, access(folder.file().c_str(), F_OK)) << "nothing was swapped in";
    }
    std::remove(target.c_str());
}

// \"# Updated \" alone is enough, as a writer may die before the time is written. An empty file
// proves nothing about its origin and stays. The locked file and the link both carry the right
// header and are still refused, so the header by itself does not decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverNew,
    ::testing::Values(LeftNew{"DeadWritersFile", "# Updated 2026-01-01T00:00:00Z\nk=1\n", false, false, true},
                      LeftNew{"DeadWritersHeaderOnly", "# Updated ", false, false, true},
                      LeftNew{"LiveWriterHoldsIt", "# Updated 2026-01-01T00:00:00Z\nk=1\n", true, false, false},
                      LeftNew{"SomeoneElsesFile", "x=1\n", false, false, false},
                      LeftNew{"EmptyFile", "", false, false, false},
                      LeftNew{"LinkToAWritersFile", "# Updated 2026-01-01T00:00:00Z\n", false, true, false}),
    [](const ::testing::TestParamInfo<LeftNew>& p) { return std::string(p.param.name); });
