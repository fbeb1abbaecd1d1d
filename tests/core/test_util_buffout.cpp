// Buffered file output.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/komsgno.h"
#include "platform/buffout.h"
#include "test_util_support.h"

namespace {

// Gives each test a new directory, a path in it that does not exist yet, and a list collecting the
// posted errors. The framework builds a new fixture object per test, so neither files nor errors
// carry over.
class BuffOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty TMPDIR counts as unset; otherwise the directory would be made in the root.
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/buffoutXXXXXX";
        // mkdtemp replaces the six X characters in the buffer itself, so dir_ can be set only
        // after the call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        path_ = dir_ + "/out.txt";
    }
    void TearDown() override
    {
        // The file may not exist, so the result is ignored. rmdir removes only an empty directory,
        // so tests that create other files must unlink them first.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Reads what has reached the file, so writers must flush or close first. A missing file also
    // gives an empty string.
    std::string contents() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
    std::string path_;
    UtilListScope errors_;
};

TEST_F(BuffOut, NoStreamPostsEvenForNothing)
{
    const KoWChar text[] = {'a', 0};
    // The stream is checked before the size: even a count of 0 posts. The four calls must post
    // exactly four messages.
    EXPECT_EQ(buffwrite(nullptr, "x", 1, 0), 1);
    EXPECT_EQ(buffwrite(nullptr, text, 2, 1, 0), 1);
    EXPECT_EQ(buffwrite(nullptr, text, 1, 1, 1), 1);
    EXPECT_EQ(bufflush(nullptr), 1);
    EXPECT_EQ(errors_.numbers(), std::vector<unsigned short>(4, KO_MSG_NO_FILE_TO_WRITE));
}

TEST_F(BuffOut, WritesFlushesAndCloses)
{
    std::FILE* f = nullptr;
    ASSERT_EQ(buffopen(&f, path_.c_str(), "wb"), 0);
    ASSERT_NE(f, nullptr);
    // Size times count gives the bytes: 2 * 2 writes "abcd" and leaves "ef" out.
    EXPECT_EQ(buffwrite(f, "abcdef", 2, 2), 0);  // four bytes
    EXPECT_EQ(buffwrite(f, "zzz", 1, 0), 0);     // nothing
    EXPECT_EQ(buffwrite(f, "zzz", 0, 3), 0);     // nothing
    // Four units, since the last character is a surrogate pair. As UTF-8 they become 1 + 2 + 4 = 7
    // bytes.
    const auto wide = utf16(u"h\u00e9\U0001F600");
    EXPECT_EQ(buffwrite(f, wide.data(), 1, 4, 1), 0);             // as UTF-8
    EXPECT_EQ(buffwrite(f, wide.data(), sizeof(KoWChar), 1, 0), 0);  // one raw unit
    EXPECT_EQ(bufflush(f), 0);
    EXPECT_EQ(buffclose(f), 0);
    // The raw unit arrives as 'h' and a zero byte, low byte first. The explicit length 2 keeps
    // that zero in the expected string.
    EXPECT_EQ(contents(), std::string("abcd") + "h\xC3\xA9\xF0\x9F\x98\x80" + std::string("h\0", 2));
    EXPECT_TRUE(errors_.numbers().empty());
}

TEST_F(BuffOut, Utf8WriteStopsAtCountOrTerminator)
{
    std::FILE* f = nullptr;
    ASSERT_EQ(buffopen(&f, path_.c_str(), "wb"), 0);
    const auto wide = utf16(u"abcdef");
    EXPECT_EQ(buffwrite(f, wide.data(), 1, 3, 1), 0);    // count limits
    EXPECT_EQ(buffwrite(f, wide.data(), 1, 100, 1), 0);  // terminator limits
    EXPECT_EQ(buffclose(f), 0);
    EXPECT_EQ(contents(), "abcabcdef");
}

TEST_F(BuffOut, UnconvertibleTextPosts2737)
{
    std::FILE* f = nullptr;
    ASSERT_EQ(buffopen(&f, path_.c_str(), "wb"), 0);
    // A low surrogate without a high one before it. The 'a' in front is not written either: the
    // whole text has to convert before any byte goes out.
    const KoWChar lone[] = {'a', 0xDC00, 0};
    // Text that is empty at once is reported as a failed conversion too, unlike a count of 0 in
    // the byte version.
    const KoWChar empty[] = {0, 'x', 0};
    EXPECT_EQ(buffwrite(f, lone, 1, 2, 1), 1);
    EXPECT_EQ(buffwrite(f, empty, 1, 2, 1), 1);
    EXPECT_EQ(buffclose(f), 0);
    EXPECT_EQ(errors_.numbers(), (std::vector<unsigned short>{KO_MSG_CONVERSION_FAILED, KO_MSG_CONVERSION_FAILED}));
    EXPECT_EQ(contents(), "");
}

TEST_F(BuffOut, ShortWrites)
{
    // Unbuffered, so the device's refusal shows in fwrite itself.
    std::FILE* full = nullptr;
    ASSERT_EQ(buffopen(&full, "/dev/full", "wb"), 0);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(buffwrite(full, "abcd", 1, 4), 1);
    // Nothing is left in a buffer, so the close succeeds despite the failed write.
    EXPECT_EQ(buffclose(full), 0);

    char memory[10];
    std::FILE* small = fmemopen(memory, sizeof memory, "wb");
    ASSERT_NE(small, nullptr);
    std::setvbuf(small, nullptr, _IONBF, 0);
    // Ten bytes hold two whole items of four, so fwrite reports some items but not all. That posts
    // KO_MSG_OS_ERROR, while no items at all post KO_MSG_NOTHING_WRITTEN.
    EXPECT_EQ(buffwrite(small, "0123456789abcdef", 4, 4), 1);  // some items fit
    std::fclose(small);

    std::FILE* buffered = nullptr;
    ASSERT_EQ(buffopen(&buffered, "/dev/full", "wb"), 0);
    // Four bytes fit in the stream's buffer, so the write succeeds and the device's refusal
    // appears only at the flush.
    EXPECT_EQ(buffwrite(buffered, "abcd", 1, 4), 0);
    EXPECT_EQ(bufflush(buffered), 1);
    // Closed directly, so that a second failure on the pending bytes adds no message to the list.
    std::fclose(buffered);
    EXPECT_EQ(errors_.numbers(),
              (std::vector<unsigned short>{KO_MSG_NOTHING_WRITTEN, KO_MSG_OS_ERROR, KO_MSG_OS_ERROR}));
}

TEST_F(BuffOut, OpenFailuresAreMapped)
{
    // Starts as a non-null value, so the later null check proves that buffopen cleared it.
    std::FILE* f = reinterpret_cast<std::FILE*>(1);
    const std::string missing = dir_ + "/no/such/dir/x";
    EXPECT_EQ(buffopen(&f, missing.c_str(), "rb"), 1);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(errors_.list.getCount(), 1u);
    EXPECT_NE(errors_.text(0).find(missing), std::string::npos) << errors_.text(0);
}

// What already sits at the name when a file is opened for writing.
struct PlantedOutCase {
    const char* label;
    const char* mode;
    int planted;  // 0: the user's own 0666 file "old;", 1: symbolic link, 2: hard link
    int result;
    const char* contentAfter;  // of the name, after writing "new"
};

class BuffOutPlanted : public BuffOut, public ::testing::WithParamInterface<PlantedOutCase> {};

// Plants a file or link at path_, opens it, and checks the result, the mode and the contents. A
// separate target file shows whether anything went through a link.
TEST_P(BuffOutPlanted, OnlyAPrivateFileIsWritten)
{
    const PlantedOutCase& c = GetParam();
    const std::string target = dir_ + "/target";
    {
        std::ofstream(target, std::ios::binary) << "keep";
    }
    // Set explicitly, because the process mask may have removed bits when the file was created.
    ASSERT_EQ(0, chmod(target.c_str(), 0666));
    if (c.planted == 0) {
        std::ofstream(path_, std::ios::binary) << "old;";
        ASSERT_EQ(0, chmod(path_.c_str(), 0666));
    } else if (c.planted == 1) {
        ASSERT_EQ(0, symlink(target.c_str(), path_.c_str()));
    } else {
        ASSERT_EQ(0, link(target.c_str(), path_.c_str()));
    }
    std::FILE* f = reinterpret_cast<std::FILE*>(1);
    ASSERT_EQ(c.result, buffopen(&f, path_.c_str(), c.mode)) << c.label;
    if (c.result == 0) {
        EXPECT_EQ(0, buffwrite(f, "new", 1, 3));
        EXPECT_EQ(0, buffclose(f));
        struct stat st;
        // lstat looks at the name itself and does not follow a link. The planted file had mode
        // 0666, so 0600 shows that opening narrowed an existing file too.
        ASSERT_EQ(0, lstat(path_.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777) << c.label;
        EXPECT_TRUE(errors_.numbers().empty()) << c.label;
    } else {
        EXPECT_EQ(nullptr, f);
        EXPECT_EQ(1u, errors_.list.getCount()) << c.label;
        EXPECT_NE(std::string::npos, errors_.text(0).find(path_)) << errors_.text(0);
    }
    // Reading follows links, so for the link rows this is the target's text. "keep" proves that
    // the refused open did not truncate it first.
    EXPECT_EQ(c.contentAfter, contents()) << c.label;
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    // The target's mode must be untouched as well, so a refused open may not change permissions
    // through the link.
    EXPECT_EQ(0666u, st.st_mode & 07777) << c.label;
    // TearDown does not know this file, and its rmdir would fail while the file remains.
    unlink(target.c_str());
    unlink(path_.c_str());
}

// "ab" keeps "old;" and writes after it, while "wb" and "w+" empty the file. "wx" refuses any
// existing name, even the user's own ordinary file.
INSTANTIATE_TEST_SUITE_P(Table, BuffOutPlanted,
                         ::testing::Values(PlantedOutCase{"own 0666 file", "wb", 0, 0, "new"},
                                           PlantedOutCase{"own 0666 file appended", "ab", 0, 0, "old;new"},
                                           PlantedOutCase{"own 0666 file updated", "w+", 0, 0, "new"},
                                           PlantedOutCase{"symbolic link", "wb", 1, 1, "keep"},
                                           PlantedOutCase{"symbolic link appended", "ab", 1, 1, "keep"},
                                           PlantedOutCase{"hard link", "wb", 2, 1, "keep"},
                                           PlantedOutCase{"hard link appended", "a", 2, 1, "keep"},
                                           PlantedOutCase{"exclusive over a file", "wx", 0, 1, "old;"}),
                         [](const ::testing::TestParamInfo<PlantedOutCase>& c) {
                             std::string name = c.param.label;
                             // Test names may hold only letters, digits and underscores, so the
                             // blanks in the labels are replaced.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(BuffOut, NewFilesArePrivateWhateverTheMask)
{
    // With an empty mask, 0600 can come only from buffopen. The old mask is restored before the
    // first assertion, since a failing one leaves the function.
    const mode_t old = umask(0);
    std::FILE* f = nullptr;
    const int rc = buffopen(&f, path_.c_str(), "wb");
    umask(old);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, buffclose(f));
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

// The link refusal applies to writing; opening a link with "rb" must still reach its target.
TEST_F(BuffOut, ReadingStillFollowsALink)
{
    const std::string target = dir_ + "/target";
    {
        std::ofstream(target, std::ios::binary) << "text";
    }
    ASSERT_EQ(0, symlink(target.c_str(), path_.c_str()));
    std::FILE* f = nullptr;
    ASSERT_EQ(0, buffopen(&f, path_.c_str(), "rb"));
    char buf[8] = {};
    EXPECT_EQ(4u, std::fread(buf, 1, sizeof buf, f));
    EXPECT_STREQ("text", buf);
    EXPECT_EQ(0, buffclose(f));
    unlink(target.c_str());
}

TEST_F(BuffOut, Utf16Names)
{
    // Widens the path unit by unit, which is right for an ASCII path.
    std::u16string name(path_.begin(), path_.end());
    const auto wname = utf16(name);
    const auto wmode = utf16(u"wb");
    std::FILE* f = nullptr;
    ASSERT_EQ(buffopen(&f, wname.data(), wmode.data()), 0);
    EXPECT_EQ(buffwrite(f, "ok", 1, 2), 0);
    EXPECT_EQ(buffclose(f), 0);
    EXPECT_EQ(contents(), "ok");

    // A name that cannot be converted, or that would have to be cut, opens nothing.
    const KoWChar lone[] = {'/', 't', 0xD800, 0};
    // f still holds the closed stream's address here, so the null check below shows that a failed
    // open resets it.
    EXPECT_EQ(buffopen(&f, lone, wmode.data()), 1);
    std::u16string longName = u"/tmp/" + std::u16string(1100, u'a');
    EXPECT_EQ(buffopen(&f, utf16(longName).data(), wmode.data()), 1);
    EXPECT_EQ(f, nullptr);
    // The long name: the converter's truncation warning, then the failed open's error.
    EXPECT_EQ(errors_.numbers(), (std::vector<unsigned short>{KO_MSG_CONVERSION_FAILED, KO_MSG_CONVERSION_TRUNCATED,
                                                              KO_MSG_CONVERSION_FAILED}));
}

}  // namespace
