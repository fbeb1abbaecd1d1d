// Trace outputs: option strings, file names, rollover, flushing, memory and
// memory-file outputs, and the factory.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "platform/kotrace.h"
#include "test_file_util.h"
#include "test_case_name.h"

namespace {

// Runs the trace outputs against a real temporary directory and checks return codes, the outputs'
// fields, the posted records and the bytes on disk. A typical test expands the directory into an
// option string, opens an output, writes records, closes it and reads the files back. The close
// matters, because written text may stay buffered until then unless the flush mode says otherwise.
// Many tests are tables of option strings, with the settings or errors they must give. The fixture
// owns the directory and the error list and installs the message catalogue, which is global and
// therefore removed again afterwards.
int traceCatalogue(unsigned short id, char* buf, unsigned long size)
{
    const char* text = nullptr;
    switch (id) {
    case 30041: text = "Operating system error %d1."; break;
    case 2702: text = "The text is not a valid number: %s1"; break;
    // An id without a text here returns 0. Tests for such messages, 2701 and 2704 among them,
    // therefore compare numbers and not texts.
    default: return 0;
    }
    // The text is copied through "%s", so its own %d1 and %s1 marks are not taken as printf
    // formats and stay in place to be filled in later.
    std::snprintf(buf, size, "%s", text);
    return 1;
}

// The pointer refers to the string's own storage. With a temporary, as in u(expand(...)), it is
// valid only until the end of the full expression, so it must be passed straight to a call and not
// kept.
const unsigned char* u(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.c_str());
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test if no directory could be made, because expand would otherwise turn "%D/x"
        // into a path at the file system root.
        ASSERT_FALSE(dir.path().empty());
        koSetCatalogueLookup(traceCatalogue);
    }
    void TearDown() override { koSetCatalogueLookup(nullptr); }

    // "%D" stands for the test's directory.
    std::string expand(std::string text) const
    {
        // Each search starts again from the front, so the loop ends only because the directory
        // path does not itself contain "%D".
        for (size_t at; (at = text.find("%D")) != std::string::npos;)
            text.replace(at, 2, dir.path());
        return text;
    }
    // Gives the message numbers in list order, which lets a test compare the whole list and not
    // just look for one number.
    std::vector<unsigned short> numbers()
    {
        std::vector<unsigned short> out;
        for (KoSize i = 0; i < errors.list().getCount(); ++i)
            out.push_back(errors.list().getErrorAt(i)->getMessageNumber());
        return out;
    }
    bool posted(unsigned short n)
    {
        std::vector<unsigned short> all = numbers();
        return std::find(all.begin(), all.end(), n) != all.end();
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names = dir.entries();
        // Directory entries come in no fixed order. Sorting lets tests compare the result with a
        // plain list of names.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string read(const std::string& name) const { return TempDir::read(dir.file(name)); }

    TempDir dir;
    ErrorListScope errors;
};

// ---------------------------------------------------------------- options

struct FileOptionCase {
    const char* options;
    // Ten when the option is absent, and 0 when it is given without a value.
    KoSize maxNumFiles;
    // The number of characters the option's value was written with, not the digits the number
    // needs: "0007" gives 7 files and a width of 4, so the first is pkt0001.out. An empty value
    // gives width 0 and a name without a counter.
    KoSize counterWidth;
    // In bytes, while the option counts units of 1024: 1 becomes 1024, and 0 stays 0.
    KoSize maxFileSize;
    int flushMode;
    std::uint64_t appendMode;
    // The counter goes before the first dot of the file name, so a.b.c becomes a01.b.c. At most
    // four characters after that dot are kept (x.longer gives x01.long), and a missing or empty
    // extension becomes log.
    const char* firstFile;  // inside the test directory
};

class FileOptions : public TraceTest, public ::testing::WithParamInterface<FileOptionCase> {};

TEST_P(FileOptions, GiveTheSettings)
{
    const FileOptionCase& c = GetParam();
    KoFileTracing t;
    // Opening already creates the first file, before anything is written, which is why the
    // directory listing below has exactly one entry.
    ASSERT_EQ(0, t.open(u(expand(c.options)))) << c.options;
    EXPECT_EQ(c.maxNumFiles, t.maxNumFiles);
    EXPECT_EQ(c.counterWidth, t.counterWidth);
    EXPECT_EQ(c.maxFileSize, t.maxFileSize);
    EXPECT_EQ(c.flushMode, t.flushMode);
    EXPECT_EQ(c.appendMode, t.appendMode);
    ASSERT_NE(nullptr, t.fileName);
    EXPECT_EQ(dir.file(c.firstFile), t.fileName);
    EXPECT_EQ(1u, t.fileCounter);
    EXPECT_EQ(std::vector<std::string>{c.firstFile}, files());
    EXPECT_EQ(0u, errors.count());
}

const KoSize kTenMiB = 10485760;
// The largest KoSize, which replaces sizes too big to be turned into bytes. 18014398509481982
// units are still multiplied by 1024, and from 18014398509481983 on the result is this value.
const KoSize kAll = ~KoSize(0);

// Apart from the values, the rows fix the syntax: order and letter case of the keys do not matter,
// blanks around keys and values are dropped, braces protect a semicolon, a trailing semicolon is
// allowed, and unknown keys are skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, FileOptions,
    ::testing::Values(
        FileOptionCase{"TraceFile=%D/pkt.out", 10, 2, kTenMiB, 0, 0, "pkt01.out"},
        FileOptionCase{"TraceFile=%D/pkt", 10, 2, kTenMiB, 0, 0, "pkt01.log"},
        FileOptionCase{"TraceFile=%D/pkt.", 10, 2, kTenMiB, 0, 0, "pkt01.log"},
        FileOptionCase{"TraceFile=%D/pkt.out;ODBCTraceMaxNumFiles=100", 100, 3, kTenMiB, 0, 0, "pkt001.out"},
        FileOptionCase{"ODBCTraceMaxNumFiles=5;TraceFile=%D/pkt.out", 5, 1, kTenMiB, 0, 0, "pkt1.out"},
        FileOptionCase{"TraceFile=%D/pkt.out;ODBCTraceMaxNumFiles=0007", 7, 4, kTenMiB, 0, 0, "pkt0001.out"},
        FileOptionCase{"TraceFile=%D/pkt.out;ODBCTraceMaxFileSize=1", 10, 2, 1024, 0, 0, "pkt01.out"},
        FileOptionCase{"TraceFile=%D/pkt.out;ODBCTraceMaxFileSize=0", 10, 2, 0, 0, 0, "pkt01.out"},
        FileOptionCase{"TraceFile=%D/p.out;ODBCTraceMaxFileSize=18014398509481982", 10, 2,
                       18014398509481982ull * 1024, 0, 0, "p01.out"},
        FileOptionCase{"TraceFile=%D/p.out;ODBCTraceMaxFileSize=18014398509481983", 10, 2, kAll, 0, 0, "p01.out"},
        FileOptionCase{"TraceFile=%D/p.out;ODBCTraceMaxFileSize=18446744073709551615", 10, 2, kAll, 0, 0, "p01.out"},
        FileOptionCase{"tracefile=%D/p.out;odbctraceflush=2;TRACEFILEOPENAPPENDMODE=1", 10, 2, kTenMiB, 2, 1,
                       "p01.out"},
        FileOptionCase{" TraceFile = %D/p.out ; ODBCTraceFlush = 1 ;", 10, 2, kTenMiB, 1, 0, "p01.out"},
        FileOptionCase{"TraceFile={%D/a;b.out}", 10, 2, kTenMiB, 0, 0, "a;b01.out"},
        FileOptionCase{"TraceFile=%D/x.longer", 10, 2, kTenMiB, 0, 0, "x01.long"},
        FileOptionCase{"TraceFile=%D/a.b.c", 10, 2, kTenMiB, 0, 0, "a01.b.c"},
        FileOptionCase{"TraceFile=%D/", 10, 2, kTenMiB, 0, 0, "01.log"},
        FileOptionCase{"TraceFile=%D/p.out;ODBCTraceMaxNumFiles=", 0, 0, kTenMiB, 0, 0, "p.out"},
        FileOptionCase{"ODBCTraceMode=7;Other=x;TraceFile=%D/p.out", 10, 2, kTenMiB, 0, 0, "p01.out"}),
                         [](const auto& p) {
                             // GoogleTest requires names that are unique within a suite. No two
                             // rows here share an option string, so the string alone is enough.
                             const auto& c = p.param;
                             return kotest::caseName(kotest::spelled(c.options));
                         });

struct BadOptionCase {
    const char* options;
    unsigned short error;  // among the records posted
    const char* text;      // last record's text, "" not checked
};

class BadFileOptions : public TraceTest, public ::testing::WithParamInterface<BadOptionCase> {};

TEST_P(BadFileOptions, FailTheOpenWithTheError)
{
    const BadOptionCase& c = GetParam();
    KoFileTracing t;
    // An open that fails over its options must leave nothing behind: no file handle, no name and
    // no file in the directory.
    EXPECT_EQ(1, t.open(u(expand(c.options)))) << c.options;
    EXPECT_TRUE(posted(c.error)) << c.options;
    if (c.text[0] != 0) {
        EXPECT_EQ(expand(c.text), errors.lastText());
    }
    EXPECT_EQ(nullptr, t.file);
    EXPECT_EQ(nullptr, t.fileName);
    EXPECT_TRUE(files().empty());
    // Writes to an output without a file are dropped.
    EXPECT_EQ(0, t.write(u("dropped"), 7));
    EXPECT_TRUE(files().empty());
}

const std::string kLongBase(128, 'b');
const std::string kLongPath = "TraceFile=/" + std::string(1022, 'p') + ".o";

// The numbers tell the causes apart: 2702 for text that is not an unsigned number, including a
// sign or a trailing letter, 2701 for a number beyond 64 bits, and 2704 for a malformed string or
// a repeated key. 18446744073709551616 is one more than the largest size the settings table
// accepts.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFileOptions,
    ::testing::Values(BadOptionCase{"ODBCTraceFlush=1", 30041, "Operating system error 0. No trace file"},
                      BadOptionCase{"", 30041, "Operating system error 0. No trace file"},
                      BadOptionCase{"TraceFile=%D/p.out;ODBCTraceMaxNumFiles=ten", 2702,
                                    "The text is not a valid number: ten"},
                      BadOptionCase{"TraceFile=%D/p.out;ODBCTraceFlush=-1", 2702, ""},
                      BadOptionCase{"TraceFile=%D/p.out;ODBCTraceMaxFileSize=1K", 2702, ""},
                      BadOptionCase{"TraceFile=%D/p.out;ODBCTraceMaxFileSize=18446744073709551616", 2701, ""},
                      BadOptionCase{"TraceFile=%D/p.out;TraceFileOpenAppendMode=yes", 2702, ""},
                      BadOptionCase{"TraceFile=%D/p.out;tracefile=%D/q.out", 2704, ""},
                      BadOptionCase{"TraceFile", 2704, ""},
                      BadOptionCase{"TraceFile={%D/p.out} x", 2704, ""},
                      BadOptionCase{"=1;TraceFile=%D/p.out", 2704, ""}),
                         [](const auto& p) {
                             // Here too the option string is different in each row and can serve
                             // as the name.
                             const auto& c = p.param;
                             return kotest::caseName(kotest::spelled(c.options));
                         });

TEST_F(TraceTest, NameLengthLimits)
{
    // The part before the extension, counter included, must stay below 130 characters. The same
    // 128-character name is refused with a two-digit counter and accepted with one digit, so the
    // width of the file count enters the check.
    struct Case {
        std::string path;
        const char* numFiles;
        bool accepted;
    } cases[] = {
        {dir.file(std::string(127, 'b') + ".o"), "10", true},   // 127 + 2 digits = 129
        {dir.file(std::string(128, 'b') + ".o"), "10", false},  // 128 + 2 reaches 130
        {dir.file(std::string(128, 'b') + ".o"), "9", true},    // one digit
        {"/" + std::string(1021, 'p') + ".o", "10", false},     // 1024 + 2 digits
    };
    for (const Case& c : cases) {
        KoFileTracing t;
        std::string options = "ODBCTraceMaxNumFiles=" + std::string(c.numFiles) + ";TraceFile=" + c.path;
        int rc = t.open(u(options));
        if (c.accepted) {
            EXPECT_EQ(0, rc) << c.path;
        } else {
            EXPECT_EQ(1, rc) << c.path;
            // The message carries the path as the caller gave it, without the counter. lastText
            // looks at the newest record, so records from earlier cases do not disturb it.
            EXPECT_EQ("Operating system error 0. Trace file too long: " + c.path, errors.lastText());
        }
    }
    // Without an extension ".log" needs four more characters (1020 + 2 + 4).
    std::string bare = "/" + std::string(1017, 'd') + "/q";
    KoFileTracing t;
    EXPECT_EQ(1, t.open(u("TraceFile=" + bare)));
    EXPECT_EQ("Operating system error 0. Trace file too long: " + bare, errors.lastText());
    // The same length with an extension passes the check (and fails to open).
    std::string withExt = "/" + std::string(1015, 'd') + "/q.x";
    EXPECT_EQ(1, t.open(u("TraceFile=" + withExt)));
    // The path is 1020 characters long and 1022 with its counter, so the length check lets it
    // through. The system then refuses it, because a single directory name of 1015 characters is
    // too long, and this message names the numbered file.
    EXPECT_EQ("Operating system error " + std::to_string(ENAMETOOLONG) + ". /" + std::string(1015, 'd') + "/q01.x",
              errors.lastText());
}

// ---------------------------------------------------------------- rollover

std::string record(int n, size_t size)
{
    // Builds a line of exactly size bytes: record(1, 1024) is "#1:", 1020 times b and a newline.
    // The letter repeats after 26 records, but the number keeps each record distinct. The size
    // must leave room for the prefix.
    std::string r = "#" + std::to_string(n) + ":";
    r.resize(size - 1, static_cast<char>('a' + n % 26));
    return r + "\n";
}

struct RolloverCase {
    const char* options;
    int records;  // each 1024 bytes, one file each with a 1 KB limit
    // Listed in the order in which the output uses them. The first name is used again after the
    // last one.
    std::vector<std::string> names;  // the cycle, in order
};

class Rollover : public TraceTest, public ::testing::WithParamInterface<RolloverCase> {};

std::vector<std::string> numbered(const char* prefix, int count, int width, const char* ext)
{
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        char digits[32];
        // The star takes the width from the argument, so a width of 2 gives 01 to 10 and a width
        // of 3 gives 001 to 100.
        std::snprintf(digits, sizeof digits, "%0*d", width, i);
        out.push_back(std::string(prefix) + digits + ext);
    }
    return out;
}

TEST_P(Rollover, CyclesThroughTheNumberedFiles)
{
    const RolloverCase& c = GetParam();
    KoFileTracing t;
    ASSERT_EQ(0, t.open(u(expand(c.options))));
    // Each record fills the 1024-byte limit exactly, so the next one no longer fits and moves the
    // output to the next name.
    for (int i = 1; i <= c.records; ++i)
        ASSERT_EQ(0, t.write(u(record(i, 1024)), 1024));
    ASSERT_EQ(0, t.close());

    const size_t cycle = c.names.size();
    std::vector<std::string> expectedNames = c.names;
    // files() returns sorted names, so the expected ones are sorted in a copy while c.names keeps
    // its cycle order for the loop below.
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(expectedNames, files());
    // Record i went to name (i - 1) % cycle; later turns truncate.
    for (size_t k = 0; k < cycle; ++k) {
        // Finds the last record that went to this name, the only one it should still hold. With 25
        // records and 10 names, the first name ends with record 21, the fifth with 25 and the
        // sixth with 16.
        int last = 0;
        for (int i = 1; i <= c.records; ++i)
            if ((static_cast<size_t>(i) - 1) % cycle == k)
                last = i;
        EXPECT_EQ(record(last, 1024), read(c.names[k])) << c.names[k];
    }
}

// Every row writes at least as many records as it has names, so each name is used. A file count of
// 0 gives a single numbered file that is emptied at each turn, unlike an empty value, which drops
// the number.
INSTANTIATE_TEST_SUITE_P(
    Table, Rollover,
    ::testing::Values(
        RolloverCase{"TraceFile=%D/pkt.out;ODBCTraceMaxFileSize=1", 11, numbered("pkt", 10, 2, ".out")},
        RolloverCase{"TraceFile=%D/pkt.out;ODBCTraceMaxFileSize=1", 25, numbered("pkt", 10, 2, ".out")},
        RolloverCase{"TraceFile=%D/pkt.out;ODBCTraceMaxFileSize=1;ODBCTraceMaxNumFiles=100", 101,
                     numbered("pkt", 100, 3, ".out")},
        RolloverCase{"TraceFile=%D/pkt.out;ODBCTraceMaxFileSize=1;ODBCTraceMaxNumFiles=5", 7,
                     numbered("pkt", 5, 1, ".out")},
        RolloverCase{"TraceFile=%D/pkt;ODBCTraceMaxFileSize=1;ODBCTraceMaxNumFiles=3", 4,
                     numbered("pkt", 3, 1, ".log")},
        RolloverCase{"TraceFile=%D/pkt;ODBCTraceMaxFileSize=1;ODBCTraceMaxNumFiles=0", 3, {"pkt1.log"}},
        // Made new the first time round, its own files again after the wrap.
        RolloverCase{"TraceFile=%D/pkt.out;ODBCTraceMaxFileSize=1;ODBCTraceMaxNumFiles=3;TraceFileExclusive=1", 7,
                     numbered("pkt", 3, 1, ".out")}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             // The first two rows have the same options and differ only in the
                             // record count, so the count has to be part of the name.
                             return kotest::caseName(kotest::spelled(c.options), c.records, "Records");
                         });

TEST_F(TraceTest, SmallRecordsShareAFileUpToTheLimit)
{
    KoFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/s.out;ODBCTraceMaxFileSize=1"))));
    // 1000 + 24 is exactly the limit of 1024. The single byte after that would make 1025, so it
    // opens the second file.
    std::string a(1000, 'a'), b(24, 'b'), c(1, 'c');
    EXPECT_EQ(0, t.write(u(a), a.size()));
    EXPECT_EQ(0, t.write(u(b), b.size()));  // exactly 1024: still fits
    EXPECT_EQ(0, t.write(u(c), c.size()));
    ASSERT_EQ(0, t.close());
    EXPECT_EQ(a + b, read("s01.out"));
    EXPECT_EQ(c, read("s02.out"));
}

TEST_F(TraceTest, OversizedRecordLandsWholeInANewFile)
{
    KoFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/big.out;ODBCTraceMaxFileSize=1"))));
    std::string big = record(1, 5000);
    // The limit is checked before a write, and a record is never split. 5000 bytes do not fit even
    // in the empty first file, so the output moves on, writes them whole, and moves on again for
    // the next four bytes.
    ASSERT_EQ(0, t.write(u(big), big.size()));
    ASSERT_EQ(0, t.write(u("tail"), 4));
    ASSERT_EQ(0, t.close());
    EXPECT_EQ(std::vector<std::string>({"big01.out", "big02.out", "big03.out"}), files());
    EXPECT_EQ("", read("big01.out"));
    EXPECT_EQ(big, read("big02.out"));
    EXPECT_EQ("tail", read("big03.out"));
}

TEST_F(TraceTest, AppendModeKeepsEarlierContents)
{
    for (int round = 0; round < 2; ++round) {
        KoFileTracing t;
        // The second round opens ap1.out when it already holds 2048 bytes, yet record 11 still
        // goes into it. The limit therefore counts what this output has written since it opened
        // the file, not the size found there.
        ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/ap.out;TraceFileOpenAppendMode=1;ODBCTraceMaxFileSize=1;"
                                     "ODBCTraceMaxNumFiles=2"))));
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(0, t.write(u(record(10 * round + i, 1024)), 1024));
    }
    // Each turn of the cycle appends to the file it reuses.
    EXPECT_EQ(record(1, 1024) + record(3, 1024) + record(11, 1024) + record(13, 1024), read("ap1.out"));
    EXPECT_EQ(record(2, 1024) + record(12, 1024), read("ap2.out"));
}

// ---------------------------------------------------------------- files

TEST_F(TraceTest, FilesAreCreatedPrivate)
{
    // With a mask of 0 the permissions on disk are those the output asked for. The old mask is put
    // back before the first assertion, so a failure cannot leave the whole process with an open
    // mask.
    mode_t old = umask(0);
    KoFileTracing t;
    int rc = t.open(u(expand("TraceFile=%D/m.out")));
    umask(old);
    ASSERT_EQ(0, rc);
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("m01.out").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(TraceTest, SymbolicLinkAtTheNameIsRefused)
{
    // Both open modes must refuse the link: truncating through it would empty the target, and
    // appending would add trace text to it.
    for (const char* extra : {"", ";TraceFileOpenAppendMode=1"}) {
        std::string target = dir.write("target", "keep");
        ASSERT_EQ(0, symlink(target.c_str(), dir.file("l01.out").c_str()));
        KoFileTracing t;
        EXPECT_EQ(1, t.open(u(expand("TraceFile=%D/l.out") + extra)));
        EXPECT_TRUE(posted(30041));
        EXPECT_EQ("Operating system error " + std::to_string(ELOOP) + ". " + dir.file("l01.out"),
                  errors.lastText());
        EXPECT_EQ(nullptr, t.file);
        EXPECT_EQ(0, t.write(u("x"), 1));
        EXPECT_EQ("keep", TempDir::read(target));
        // The name has to be free again, or the symlink call of the next turn would fail.
        unlink(dir.file("l01.out").c_str());
    }
}

// A file already at the trace's name: reused when it is the user's own, refused when it is a second link.
struct PlantedTraceCase {
    const char* label;
    const char* options;  // after the file name
    bool hardLink;        // else a 0666 file of the user's own
    // What open must return: 0 when the file is taken over, 1 when it is refused.
    int result;
    const char* contentAfter;  // of the name, after writing "new"
};

class PlantedTraceFile : public TraceTest, public ::testing::WithParamInterface<PlantedTraceCase> {};

TEST_P(PlantedTraceFile, OnlyAPrivateFileIsReused)
{
    const PlantedTraceCase& c = GetParam();
    const std::string name = dir.file("h01.out");
    const std::string target = dir.write("target", "keep");
    // The mode belongs to the file and not to the name, so the hard link made below shows 0666 as
    // well.
    ASSERT_EQ(0, chmod(target.c_str(), 0666));
    if (c.hardLink) {
        ASSERT_EQ(0, link(target.c_str(), name.c_str()));
    } else {
        dir.write("h01.out", "old;");
        ASSERT_EQ(0, chmod(name.c_str(), 0666));
    }
    KoFileTracing t;
    ASSERT_EQ(c.result, t.open(u(expand("TraceFile=%D/h.out") + c.options))) << c.label;
    // Must return 0 in the refused cases too, since an output without a file drops what it is
    // given.
    EXPECT_EQ(0, t.write(u("new"), 3));
    EXPECT_EQ(0, t.close());
    struct stat st;
    ASSERT_EQ(0, stat(name.c_str(), &st));
    if (c.result != 0) {
        EXPECT_EQ(nullptr, t.file);
        EXPECT_TRUE(posted(1519)) << c.label;
        EXPECT_TRUE(posted(KO_MSG_TRACE_FILE)) << c.label;
        // The refusal has to come before any change to the file: the mode, the second link and the
        // content are all as they were.
        EXPECT_EQ(0666u, st.st_mode & 07777) << c.label;
        EXPECT_EQ(2u, st.st_nlink);
    } else {
        // A reused file is tightened from 0666 to 0600 and does not keep its old mode.
        EXPECT_EQ(0600u, st.st_mode & 07777) << c.label;
    }
    EXPECT_EQ(c.contentAfter, read("h01.out")) << c.label;
    EXPECT_EQ("keep", TempDir::read(target)) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedTraceFile,
    ::testing::Values(PlantedTraceCase{"own 0666 file", "", false, 0, "new"},
                      PlantedTraceCase{"own 0666 file appended", ";TraceFileOpenAppendMode=1", false, 0, "old;new"},
                      PlantedTraceCase{"hard link", "", true, 1, "keep"},
                      PlantedTraceCase{"hard link appended", ";TraceFileOpenAppendMode=1", true, 1, "keep"}),
    [](const ::testing::TestParamInfo<PlantedTraceCase>& c) {
        // GoogleTest accepts only letters, digits and underscores in these names, so the blanks of
        // the label are replaced.
        std::string name = c.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// An exclusive output never takes over a file already at one of its names,
// not even a private one of the same user: another writer's log stays whole.
TEST_F(TraceTest, ExclusiveOutputNeverReusesAFileThatWasThere)
{
    // The first name is met by open, the second only when the output rolls over, so the two turns
    // cover both places where a file is created.
    for (const char* planted : {"x1.out", "x2.out"}) {
        SCOPED_TRACE(planted);
        const std::string name = dir.write(planted, "other;");
        ASSERT_EQ(0, chmod(name.c_str(), 0600));
        KoFileTracing t;
        const int opened =
            t.open(u(expand("TraceFile=%D/x.out;ODBCTraceMaxNumFiles=3;ODBCTraceMaxFileSize=1;TraceFileExclusive=1")));
        if (std::string(planted) == "x1.out") {
            EXPECT_EQ(1, opened);
            EXPECT_EQ(nullptr, t.file);
        } else {
            // The first file is new; the roll onto the planted second fails.
            ASSERT_EQ(0, opened);
            EXPECT_EQ(0, t.write(u(record(1, 1024)), 1024));
            // Record 1 filled x1.out to its limit, so this write needs x2.out, finds it taken and
            // must report the failure.
            EXPECT_EQ(1, t.write(u(record(2, 1024)), 1024));
        }
        EXPECT_TRUE(posted(KO_MSG_TRACE_FILE));
        EXPECT_EQ("other;", read(planted));
        // Closed before the files are removed, so that the next turn starts with an empty
        // directory.
        t.close();
        for (const std::string& f : files())
            unlink(dir.file(f).c_str());
        // The list lives as long as the fixture. Without emptying it, posted() could be satisfied
        // in the second turn by a record of the first.
        while (errors.count() > 0)
            errors.list().clearLastError();
    }
}

TEST_F(TraceTest, SymbolicLinkMetAtRolloverFailsTheWrite)
{
    // The link sits at the second name, so open succeeds and the link is met only when the second
    // record needs a new file.
    std::string target = dir.write("target", "keep");
    ASSERT_EQ(0, symlink(target.c_str(), dir.file("r2.out").c_str()));
    KoFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/r.out;ODBCTraceMaxNumFiles=3;ODBCTraceMaxFileSize=1"))));
    std::string one = record(1, 1024);
    ASSERT_EQ(0, t.write(u(one), one.size()));
    EXPECT_EQ(1, t.write(u(one), one.size()));
    EXPECT_TRUE(posted(30041));
    EXPECT_EQ("keep", TempDir::read(target));
    // The first file can be read in full although the output was never closed, so moving on has
    // already written out its buffer.
    EXPECT_EQ(one, read("r1.out"));
    EXPECT_EQ(0, t.write(u(one), one.size()));  // no file any more: dropped
}

TEST_F(TraceTest, MissingDirectoryFailsTheOpen)
{
    KoFileTracing t;
    EXPECT_EQ(1, t.open(u(expand("TraceFile=%D/none/x.out"))));
    // The directory is not created on demand. The message names the numbered file that could not
    // be opened.
    EXPECT_EQ("Operating system error " + std::to_string(ENOENT) + ". " + dir.file("none/x01.out"),
              errors.lastText());
    EXPECT_GE(errors.count(), 2u);  // the mapped system error first
    EXPECT_EQ(0, t.write(u("x"), 1));
}

TEST_F(TraceTest, FlushModes)
{
    struct Case {
        const char* flush;
        // Bytes visible on disk after write and after flush. Mode 1 writes out when flush is
        // called, mode 2 after every write, and 0 and 3 leave the text buffered until close.
        size_t afterWrite, afterFlush;
    } cases[] = {{"0", 0, 0}, {"1", 0, 5}, {"2", 5, 5}, {"3", 0, 0}};
    for (const Case& c : cases) {
        KoFileTracing t;
        ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/f" + std::string(c.flush) + ";ODBCTraceFlush=" + c.flush))));
        std::string file = std::string("f") + c.flush + "01.log";
        ASSERT_EQ(0, t.write(u("hello"), 5));
        EXPECT_EQ(c.afterWrite, read(file).size()) << c.flush;
        ASSERT_EQ(0, t.flush());
        EXPECT_EQ(c.afterFlush, read(file).size()) << c.flush;
        ASSERT_EQ(0, t.close());
        EXPECT_EQ("hello", read(file)) << c.flush;
        EXPECT_EQ(nullptr, t.fileName);
        // A closed output accepts writes and drops them. It does not reopen its file.
        EXPECT_EQ(0, t.write(u("more"), 4));
        EXPECT_EQ("hello", read(file));
    }
}

TEST_F(TraceTest, DestructionClosesTheFile)
{
    KoFileTracing* t = new KoFileTracing();
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, t->open(u(expand("TraceFile=%D/d.out"))));
    ASSERT_EQ(0, t->write(u("pending"), 7));
    // No flush or close came before, so only the destructor can bring the seven bytes to disk.
    delete t;
    EXPECT_EQ("pending", read("d01.out"));
}

TEST_F(TraceTest, ReopenStartsANewCycle)
{
    KoFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/a.out"))));
    ASSERT_EQ(0, t.write(u("first"), 5));
    // Opening again closes the first file, text included, and takes all settings from the new
    // options: the counter starts at 1 again, and three files need one digit.
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/b.out;ODBCTraceMaxNumFiles=3"))));
    ASSERT_EQ(0, t.write(u("second"), 6));
    ASSERT_EQ(0, t.close());
    EXPECT_EQ("first", read("a01.out"));
    EXPECT_EQ("second", read("b1.out"));
}

TEST_F(TraceTest, RejectedReopenClosesTheOldFile)
{
    KoFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/a.out;ODBCTraceMaxFileSize=1"))));
    ASSERT_EQ(0, t.write(u("first"), 5));
    // Options that parse but are rejected: nothing is left half configured.
    EXPECT_EQ(1, t.open(u(expand("TraceFile=%D/b.out;ODBCTraceMaxNumFiles=x"))));
    EXPECT_EQ(nullptr, t.file);
    EXPECT_EQ(nullptr, t.fileName);
    EXPECT_EQ("first", read("a01.out"));
    std::string big = record(2, 2000);
    // 2000 bytes exceed the old limit of 1024. Had the old settings survived, this write would
    // have created a02.out, but it is dropped.
    EXPECT_EQ(0, t.write(u(big), big.size()));
    EXPECT_EQ(std::vector<std::string>{"a01.out"}, files());
}

TEST_F(TraceTest, UnparsableReopenKeepsTheOldFile)
{
    KoFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/a.out"))));
    // A key without an equals sign fails while the string is parsed, before the open file is
    // touched. That is the difference from a string that parses but holds a bad value.
    EXPECT_EQ(1, t.open(u("TraceFile")));
    EXPECT_TRUE(posted(2704));
    ASSERT_EQ(0, t.write(u("still"), 5));
    ASSERT_EQ(0, t.close());
    EXPECT_EQ("still", read("a01.out"));
}

// ---------------------------------------------------------------- UTF-16

TEST_F(TraceTest, Utf16TextIsWrittenAsUtf8)
{
    KoFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/w.out"))));
    // One character each of one, two, three and four UTF-8 bytes, the last as a surrogate pair,
    // followed by the terminator.
    const unsigned short text[] = {'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    // A length of -1 reads up to the terminator, 2 takes only the first two units, and 0 writes
    // nothing, as the expected file content shows.
    EXPECT_EQ(0, t.write(text, -1));
    EXPECT_EQ(0, t.write(text, 2));
    EXPECT_EQ(0, t.write(text, 0));
    const unsigned short lone[] = {'x', 0xD800, 'y'};
    // The high surrogate is followed by y and not by its second half. The call fails, and a fixed
    // line goes to the file in place of the text, not even the valid x before it.
    EXPECT_EQ(1, t.write(lone, 3));
    EXPECT_TRUE(posted(2737));
    ASSERT_EQ(0, t.close());
    EXPECT_EQ("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
              "A\xC3\xA9"
              "UTF16 to UTF8 Conversion failure (4)\n",
              read("w01.out"));
}

// ---------------------------------------------------------------- memory

TEST_F(TraceTest, MemoryOutputSettings)
{
    struct Case {
        const char* options;
        int rc;
        KoSize size;
    } cases[] = {
        {"", 0, 1048576},
        {"ODBCTraceMemBuffSize=1", 0, 1024},
        {"odbctracemembuffsize=4;TraceFile=x", 0, 4096},
        {"ODBCTraceMemBuffSize=0", 0, 0},
        {"ODBCTraceMemBuffSize=many", 1, 0},
        {"ODBCTraceMemBuffSize", 1, 0},
    };
    for (const Case& c : cases) {
        KoMemoryTracing t;
        EXPECT_EQ(nullptr, t.buffer);
        EXPECT_EQ(0u, t.bufferSize);
        EXPECT_EQ(c.rc, t.open(u(c.options))) << c.options;
        EXPECT_EQ(c.size, t.bufferSize) << c.options;
        // A size of 0 still gives a buffer pointer that is not null, so the pointer tells whether
        // the open succeeded and bufferSize tells whether text can be stored.
        EXPECT_EQ(c.rc == 0, t.buffer != nullptr) << c.options;
        EXPECT_EQ(0u, t.fillLevel);
        // Returns 0 in each case, also after a failed open or with a size of 0. Whether the text
        // was kept shows only in fillLevel.
        EXPECT_EQ(0, t.write(u("abc"), 3)) << c.options;
        EXPECT_EQ(c.size >= 3 ? 3u : 0u, t.fillLevel) << c.options;
        EXPECT_EQ(0, t.close());
    }
}

TEST_F(TraceTest, MemoryOutputRestartsAndKeepsTheTail)
{
    KoMemoryTracing t;
    ASSERT_EQ(0, t.open(u("ODBCTraceMemBuffSize=1")));
    std::string a(600, 'a'), b(424, 'b'), c(1, 'c');
    ASSERT_EQ(0, t.write(u(a), a.size()));
    // 600 + 424 fills the 1024 bytes exactly, and both records are still kept.
    ASSERT_EQ(0, t.write(u(b), b.size()));
    EXPECT_EQ(a + b, std::string(reinterpret_cast<char*>(t.buffer), t.fillLevel));
    ASSERT_EQ(0, t.write(u(c), 1));  // 1025 bytes: the buffer restarts
    EXPECT_EQ(1u, t.fillLevel);
    EXPECT_EQ('c', t.buffer[0]);

    std::string big = record(7, 3000);
    ASSERT_EQ(0, t.write(u(big), big.size()));
    EXPECT_EQ(1024u, t.fillLevel);
    // Of a record larger than the buffer only the end is kept: the last 1024 of 3000 bytes, from
    // offset 1976 on.
    EXPECT_EQ(big.substr(3000 - 1024), std::string(reinterpret_cast<char*>(t.buffer), t.fillLevel));

    // Re-opening replaces the buffer.
    ASSERT_EQ(0, t.open(u("ODBCTraceMemBuffSize=2")));
    EXPECT_EQ(2048u, t.bufferSize);
    EXPECT_EQ(0u, t.fillLevel);
    // A rejected size keeps the buffer as it was.
    ASSERT_EQ(0, t.write(u("z"), 1));
    // Unlike the file output, this one checks the new size before it gives up the old state, so
    // the buffer and the byte in it survive.
    EXPECT_EQ(1, t.open(u("ODBCTraceMemBuffSize=-2")));
    EXPECT_EQ(2048u, t.bufferSize);
    EXPECT_EQ(1u, t.fillLevel);
}

// ---------------------------------------------------------------- memory then file

TEST_F(TraceTest, MemFileRunsItsFilesWithFlushOnCall)
{
    struct Case {
        const char* options;
        // The flush mode given to the file part. If the option is present it becomes 1 whatever
        // its value, even 0 or empty. If it is absent it stays 0.
        int fileFlush;
    } cases[] = {
        {"TraceFile=%D/m.out;ODBCTraceFlush=2", 1},
        {"odbctraceflush=  22 ;TraceFile=%D/m.out", 1},
        {"ODBCTraceFlush=;TraceFile=%D/m.out", 1},
        {"TraceFile=%D/m.out;ODBCTraceFlush=0", 1},
        {"TraceFile=%D/m.out", 0},
    };
    for (const Case& c : cases) {
        KoMemFileTracing t;
        ASSERT_EQ(0, t.open(u(expand(c.options)))) << c.options;
        ASSERT_NE(nullptr, t.filePart);
        ASSERT_NE(nullptr, t.memoryPart);
        EXPECT_EQ(c.fileFlush, t.filePart->flushMode) << c.options;
        // memoryFill points at the memory part's own counter and is no copy, so it follows each
        // write. It is valid only while that part exists.
        EXPECT_EQ(&t.memoryPart->fillLevel, t.memoryFill);
        EXPECT_EQ(1048576u, t.memoryPart->bufferSize);
        EXPECT_EQ(0, t.close());
        // Closing gives up both parts, so later calls on this output must cope with null pointers.
        EXPECT_EQ(nullptr, t.filePart);
        EXPECT_EQ(nullptr, t.memoryPart);
    }
}

TEST_F(TraceTest, MemFileEmptiesTheBufferIntoTheFiles)
{
    KoMemFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/mf.out;ODBCTraceMemBuffSize=1;ODBCTraceFlush=2"))));
    std::string a = record(1, 600), b = record(2, 600), c = record(3, 3000);
    ASSERT_EQ(0, t.write(u(a), a.size()));
    EXPECT_EQ("", read("mf01.out"));  // still in memory
    // 600 + 600 does not fit into 1024 bytes. The first record is written out and flushed, and the
    // second then waits alone in the buffer.
    ASSERT_EQ(0, t.write(u(b), b.size()));
    EXPECT_EQ(a, read("mf01.out"));  // emptied and flushed
    ASSERT_EQ(0, t.write(u(c), c.size()));
    // b, then two buffer-size chunks of c went to the file; the rest waits.
    EXPECT_EQ(a + b + c.substr(0, 2048), read("mf01.out"));
    // Two chunks of 1024 bytes have gone to the file, so 952 bytes remain in memory until close.
    EXPECT_EQ(3000u - 2048u, *t.memoryFill);
    ASSERT_EQ(0, t.close());
    EXPECT_EQ(a + b + c, read("mf01.out"));
    EXPECT_EQ(0, t.write(u("after"), 5));
    EXPECT_EQ(a + b + c, read("mf01.out"));
}

TEST_F(TraceTest, MemFileWithoutBufferPassesRecordsThrough)
{
    KoMemFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/z.out;ODBCTraceMemBuffSize=0;ODBCTraceFlush=1"))));
    ASSERT_EQ(0u, t.memoryPart->bufferSize);
    std::string a = record(1, 100), b = record(2, 5000);
    ASSERT_EQ(0, t.write(u(a), a.size()));
    // With a buffer size of 0 there is nothing to collect in. Both records reach the file at once,
    // so they can be read before close, even the one of 5000 bytes.
    ASSERT_EQ(0, t.write(u(b), b.size()));
    EXPECT_EQ(a + b, read("z01.out"));
    ASSERT_EQ(0, t.close());
    EXPECT_EQ(a + b, read("z01.out"));
}

TEST_F(TraceTest, MemFileDestructionEmptiesTheBuffer)
{
    KoMemFileTracing* t = new KoMemFileTracing();
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, t->open(u(expand("TraceFile=%D/e.out"))));
    ASSERT_EQ(0, t->write(u("kept"), 4));
    // The buffer has its default size of 1 MiB, so four bytes stay in memory, and the file exists
    // but is empty until the output is destroyed.
    EXPECT_EQ("", read("e01.out"));
    delete t;
    EXPECT_EQ("kept", read("e01.out"));
}

TEST_F(TraceTest, MemFileOpenFailures)
{
    // The rows fail for different reasons: no file name, a bad buffer size, a missing directory
    // and a bad file count. A failure in one part must also discard the other, and the valid file
    // names must not leave a file behind.
    for (const char* options : {"ODBCTraceMemBuffSize=1", "TraceFile=%D/f.out;ODBCTraceMemBuffSize=x",
                                "TraceFile=%D/no/f.out", "TraceFile=%D/f.out;ODBCTraceMaxNumFiles=?"}) {
        KoMemFileTracing t;
        EXPECT_EQ(1, t.open(u(expand(options)))) << options;
        EXPECT_EQ(nullptr, t.memoryPart);
        EXPECT_EQ(nullptr, t.filePart);
        EXPECT_EQ(0, t.write(u("x"), 1));
        EXPECT_EQ(0, t.close());
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(TraceTest, MemFileReopenEmptiesTheOldBufferFirst)
{
    KoMemFileTracing t;
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/one.out"))));
    ASSERT_EQ(0, t.write(u("old"), 3));
    ASSERT_EQ(0, t.open(u(expand("TraceFile=%D/two.out"))));
    ASSERT_EQ(0, t.write(u("new"), 3));
    // Read while the second file is still open, which shows that the second open, not the final
    // close, wrote out the old buffer.
    EXPECT_EQ("old", read("one01.out"));
    ASSERT_EQ(0, t.close());
    EXPECT_EQ("new", read("two01.out"));
}

// Failing each allocation of an open in turn never leaves a part behind that
// a later write or close could trip over.
TEST_F(TraceTest, OpensSurviveEveryAllocationFailure)
{
    for (int kind = 0; kind < 3; ++kind) {
        bool opened = false;
        int failures = 0;
        // The failing point moves one step further with each turn until an open gets through, so
        // each step of the open gets its chance to fail.
        for (unsigned long n = 1; n < 200 && !opened; ++n) {
            KoTracing* t = kind == 0 ? static_cast<KoTracing*>(new KoFileTracing())
                           : kind == 1 ? static_cast<KoTracing*>(new KoMemoryTracing())
                                       : static_cast<KoTracing*>(new KoMemFileTracing());
            ASSERT_NE(nullptr, t);
            std::string options = expand("TraceFile=%D/oom.out;ODBCTraceMemBuffSize=1");
            // Switched on only around open and off again right after it, so the option string and
            // the later write and close work with normal allocations.
            ramFailAllocationAfter(n);
            int rc = t->open(u(options));
            ramFailAllocationAfter(0);
            opened = rc == 0;
            if (!opened) {
                ++failures;
                // A failed open must leave a trace: either a record, or the out-of-memory mark for
                // the case where no record could be made.
                EXPECT_TRUE(errors.count() > 0 || errors.list().isOutOfMemory()) << kind << " " << n;
            }
            if (KoMemoryTracing* m = dynamic_cast<KoMemoryTracing*>(t)) {
                // Only the memory output has these fields. After a failed open the buffer must be
                // null and the size 0 together, because a size left without a buffer would let the
                // next write store through a null pointer.
                EXPECT_EQ(m->buffer == nullptr, m->bufferSize == 0 && !opened) << n;
            }
            EXPECT_EQ(0, t->write(u("line\n"), 5));
            EXPECT_EQ(0, t->close());
            delete t;
            for (int cleared = 0; errors.list().getCount() > 0; ++cleared) {
                // Bounds the loop, so that a list that does not shrink fails the test and does not
                // hang it.
                ASSERT_LT(cleared, 1000) << "clearLastError does not empty the list";
                errors.list().clearLastError();
            }
            errors.list().clearOutOfMemory();
        }
        EXPECT_TRUE(opened) << kind;
        // Shows that the injected failures really reached the open. If they had no effect, the
        // first turn would succeed and the checks above would never see a failure.
        EXPECT_GT(failures, 2) << kind;
    }
}

// ---------------------------------------------------------------- factory

struct FactoryCase {
    const char* options;
    int kind;  // 0 file, 1 memory-file, 2 memory, -1 none
    unsigned short error;
};

class Factory : public TraceTest, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(Factory, GivesTheOutputOfTheMode)
{
    const FactoryCase& c = GetParam();
    // Reads only the mode and creates the matching output without opening it. The caller owns the
    // result and deletes it, and a null result is harmless to delete.
    KoTracing* t = KoTracingMgr::getTracing(u(c.options));
    if (c.kind == 0) {
        EXPECT_NE(nullptr, dynamic_cast<KoFileTracing*>(t));
    } else if (c.kind == 1) {
        EXPECT_NE(nullptr, dynamic_cast<KoMemFileTracing*>(t));
    } else if (c.kind == 2) {
        EXPECT_NE(nullptr, dynamic_cast<KoMemoryTracing*>(t));
    } else {
        EXPECT_EQ(nullptr, t);
    }
    if (c.error != 0) {
        // Compares the whole list, so a failure must post exactly this one record and no others.
        EXPECT_EQ(std::vector<unsigned short>{c.error}, numbers()) << c.options;
    } else {
        EXPECT_EQ(0u, errors.count()) << c.options;
    }
    delete t;
    EXPECT_TRUE(files().empty());  // not opened
}

// A missing mode is an error and does not fall back to a default. 18446744073709551615 still fits
// into 64 bits and is therefore an unknown mode, while -1 is not accepted as a number at all.
INSTANTIATE_TEST_SUITE_P(Table, Factory,
                         ::testing::Values(FactoryCase{"ODBCTraceMode=0", 0, 0},
                                           FactoryCase{"ODBCTraceMode=1", 1, 0},
                                           FactoryCase{"ODBCTraceMode=2", 2, 0},
                                           FactoryCase{"odbctracemode = 2 ;TraceFile=x", 2, 0},
                                           FactoryCase{"ODBCTraceMode={1}", 1, 0},
                                           FactoryCase{"ODBCTraceMode=3", -1, KO_MSG_TRACE_MODE_UNKNOWN},
                                           FactoryCase{"ODBCTraceMode=18446744073709551615", -1,
                                                       KO_MSG_TRACE_MODE_UNKNOWN},
                                           FactoryCase{"TraceFile=x", -1, KO_MSG_TRACE_MODE_UNKNOWN},
                                           FactoryCase{"", -1, KO_MSG_TRACE_MODE_UNKNOWN},
                                           FactoryCase{"ODBCTraceMode=one", -1, KO_MSG_NOT_A_NUMBER},
                                           FactoryCase{"ODBCTraceMode=-1", -1, KO_MSG_NOT_A_NUMBER},
                                           FactoryCase{"ODBCTraceMode=0;ODBCTraceMode=0", -1, 2704},
                                           FactoryCase{"ODBCTraceMode", -1, 2704}),
                         [](const auto& p) {
                             // The option strings differ from row to row, so they give unique
                             // names without a further suffix.
                             const auto& c = p.param;
                             return kotest::caseName(kotest::spelled(c.options));
                         });

}  // namespace
