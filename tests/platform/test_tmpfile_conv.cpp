// Character converters over temporary stores: text read from memory, a memory
// file or a store region, converted into buffers of many sizes without
// cutting a character, or converted whole into a store.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "core/charconv.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/memfile.h"
#include "core/ucnvconv.h"
#include "platform/blktmpfile.h"
#include "platform/kotmpfile.h"
#include "platform/tmpsink.h"
#include "test_error_scope.h"

namespace {

// Streams text through the store converters and compares the bytes with what ICU gives for the
// whole text at once. A test builds text in one encoding, InputRig places it in memory, a memory
// file or a temporary store and opens a converter over it, and pieces() drains that converter
// through a buffer of a chosen size. decode and encode supply the expected results. The fixture
// points KO_TMPDIR at a fresh directory for each test and gathers posted errors in one list that
// is not cleared between steps, so message counts add up within a test.
typedef std::basic_string<unsigned char> Bytes;

Bytes B(const char* s) { return Bytes(reinterpret_cast<const unsigned char*>(s), std::strlen(s)); }

// Mixed text in UTF-8: ASCII, Latin-1, Greek, CJK (in Shift_JIS too) and an emoji.
Bytes mixedText(size_t copies)
{
    // One copy is 44 bytes of UTF-8 but 31 UTF-16 units, with characters of one to four bytes. So
    // 900 copies make 39600 bytes of input and 55800 bytes of UTF-16 output.
    const Bytes unit = B("plain ascii text \xC3\xA9\xC3\xBC\xC3\x9F \xCE\xB1\xCE\xB2 "
                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 ");
    Bytes out;
    for (size_t i = 0; i < copies; ++i)
        out += unit;
    return out;
}

std::u16string decode(const Bytes& b, std::int64_t id)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnvOpenForId(id, &err);
    EXPECT_NE(nullptr, c);
    // UTF-8 never gives more UTF-16 units than it has bytes (the emoji's four bytes give two
    // units), so the byte count plus a little slack holds the result. The real length comes back
    // in n and trims the string.
    std::u16string out(b.size() + 4, u'\0');
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, &out[0], static_cast<int32_t>(out.size()), reinterpret_cast<const char*>(b.data()),
                              static_cast<int32_t>(b.size()), &err);
    EXPECT_FALSE(U_FAILURE(err));
    ucnv_close(c);
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes encode(const std::u16string& u, std::int64_t id)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnvOpenForId(id, &err);
    EXPECT_NE(nullptr, c);
    // Four bytes per unit is more than UTF-8 needs: a unit outside a surrogate pair takes at most
    // three bytes, and a pair takes four for its two units.
    Bytes out(u.size() * 4 + 16, 0);
    err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(c, reinterpret_cast<char*>(&out[0]), static_cast<int32_t>(out.size()), u.data(),
                                static_cast<int32_t>(u.size()), &err);
    EXPECT_FALSE(U_FAILURE(err));
    ucnv_close(c);
    out.resize(static_cast<size_t>(n));
    return out;
}

class StoreConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kotmpconvXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        const char* old = std::getenv("KO_TMPDIR");
        // Tells an unset variable from one set to an empty value, because TearDown must unset the
        // first and restore the second. The value is copied before setenv, which may invalidate
        // the pointer that getenv returned.
        hadOld = old != nullptr;
        if (hadOld)
            oldValue = old;
        setenv("KO_TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        // Counted before the directory is removed, since afterwards a leftover file could no
        // longer be seen. Stores local to a test body have been destroyed by now, so a file still
        // present has outlived its store.
        EXPECT_EQ(0u, fileCount()) << "temporary file left behind";
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(0, std::system(cmd.c_str()));
        if (hadOld)
            setenv("KO_TMPDIR", oldValue.c_str(), 1);
        else
            unsetenv("KO_TMPDIR");
    }
    unsigned fileCount() const
    {
        unsigned n = 0;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            return 0;
        while (dirent* e = readdir(d))
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        closedir(d);
        return n;
    }
    // Counts the records with one message number and ignores the rest, so a test can ask for its
    // message even when others are posted beside it.
    unsigned count(unsigned short msg)
    {
        unsigned n = 0;
        for (KoSize i = 0; i < list->getCount(); ++i)
            n += list->getErrorAt(i)->getMessageNumber() == msg;
        return n;
    }
    // Converts everything in pieces of size bytes; each piece is checked to
    // hold whole characters and, when terminated, to end in the terminator.
    Bytes pieces(KoStoreCharConverter& c, size_t size, int term, std::int64_t to)
    {
        Bytes all;
        std::u16string joined;
        UErrorCode err = U_ZERO_ERROR;
        UConverter* dec = ucnvOpenForId(to, &err);
        std::vector<UChar> units(size + 8);
        // The eight spare bytes lie beyond the size passed to convert. They are filled with 0xEE
        // before each call, so an overrun shows up at buf[size].
        std::vector<unsigned char> buf(size + 8);
        int more = 1;
        // The bound ends the loop if a converter keeps asking to be called again without
        // advancing. The check of more after the loop then reports it.
        for (int guard = 0; guard < 200000; ++guard) {
            std::fill(buf.begin(), buf.end(), 0xEE);
            KoSize got = 0;
            if (c.convert(buf.data(), size, term, &got, &more) != 0) {
                ADD_FAILURE() << "convert failed";
                break;
            }
            const Bytes piece(buf.data(), got);
            // Each piece decoded by itself: a cut character would decode differently.
            err = U_ZERO_ERROR;
            // ucnv_toUChars resets the converter before it starts, so no half character is carried
            // over from the previous piece. That is what makes this decoding independent for each
            // piece.
            int32_t n = ucnv_toUChars(dec, units.data(), static_cast<int32_t>(units.size()),
                                      reinterpret_cast<const char*>(piece.data()), static_cast<int32_t>(got), &err);
            EXPECT_FALSE(U_FAILURE(err));
            joined.append(reinterpret_cast<const char16_t*>(units.data()), static_cast<size_t>(n));
            if (term) {
                // The terminator is targetMin zero bytes directly behind the data and is not part
                // of got. Data and terminator together must stay within size.
                for (unsigned i = 0; i < c.targetMin; ++i)
                    EXPECT_EQ(0, buf[got + i]);
                EXPECT_LE(got + c.targetMin, size);
            }
            EXPECT_EQ(0xEE, buf[size]) << "written past the buffer";
            all += piece;
            if (!more)
                break;
        }
        EXPECT_EQ(0, more) << "no end";
        // If a three-byte character were split over two pieces, each part would decode to
        // replacement characters, while the joined bytes would still decode correctly. Comparing
        // the joined bytes alone would miss that.
        EXPECT_TRUE(joined == decode(all, to)) << "a piece ends inside a character";
        ucnv_close(dec);
        return all;
    }
    std::string dir;
    bool hadOld = false;
    std::string oldValue;
    ErrorListScope errors;
    KoErrorList* const list = &errors.list();
};

enum InputKind { FROM_MEMORY, FROM_MEMFILE, FROM_PAGED_STORE, FROM_BLOCK_STORE };

// Holds whichever input the case needs and the converter reading it.
struct InputRig {
    std::unique_ptr<MemFile> memFile;
    std::unique_ptr<KoTmpFile> paged;
    std::unique_ptr<BlkTmpFile> blocks;
    // Declared last, so it is destroyed first, while the stores it reads from still exist.
    std::unique_ptr<KoStoreCharConverter> conv;

    bool make(InputKind kind, const Bytes& text, std::int64_t from, std::int64_t to)
    {
        switch (kind) {
        case FROM_MEMORY: {
            auto* c = new KoTmpFileConverter(from, to);
            c->setInput(text.data(), text.size());
            conv.reset(c);
            break;
        }
        case FROM_MEMFILE: {
            memFile.reset(new MemFile(7));
            // Three bytes go ahead of the text and the region starts at offset 3. A converter that
            // ignored the offset would put xyz into the output.
            memFile->append("xyz", 3);
            memFile->append(text.data(), static_cast<unsigned long>(text.size()));
            auto* c = new KoBlkTmpFileConverter(from, to);
            c->setInput(memFile.get(), 3, text.size());
            conv.reset(c);
            break;
        }
        case FROM_PAGED_STORE: {
            paged.reset(new KoTmpFile(32768, 1));
            KoSize at = 0;
            // The space reserved is 1000 bytes longer than the text, and the text is written
            // behind that lead. The region therefore starts inside the allocation and not at its
            // beginning.
            if (paged->tmpFindSpace(text.size() + 1000, &at) != 0)
                return false;
            if (paged->writeHuge(at + 1000, text.data(), text.size()) != 0)
                return false;
            auto* c = new KoTmpFileConverter(from, to);
            c->setInput(paged.get(), at + 1000, text.size());
            conv.reset(c);
            break;
        }
        case FROM_BLOCK_STORE: {
            blocks.reset(new BlkTmpFile(300));
            // The two leading bytes serve the same purpose as in the memory file. The || chain
            // stops at the first call that fails, so nothing is appended to a store that did not
            // initialize.
            if (blocks->initialize(1) != 0 || blocks->append("ab", 2) != 0 ||
                blocks->append(text.data(), text.size()) != 0)
                return false;
            auto* c = new KoBlkTmpFileConverter(from, to);
            c->setInput(blocks.get(), 2, text.size());
            conv.reset(c);
            break;
        }
        }
        return conv->initialize() == 0;
    }
};

TEST_F(StoreConverterTest, PiecesOfEverySizeHoldWholeCharactersAndJoinToTheWholeText)
{
    const Bytes text = mixedText(900);  // about 37 KB: past the paged store's cache
    const std::u16string unicode = decode(text, 106);
    struct Target { std::int64_t id; };
    for (InputKind kind : {FROM_MEMORY, FROM_MEMFILE, FROM_PAGED_STORE, FROM_BLOCK_STORE}) {
        for (std::int64_t to : {1014LL, 1013LL, 2252LL, 17LL, 106LL}) {
            // The text holds characters that some targets lack, such as the emoji in Shift_JIS.
            // Taking the expected bytes from encode means the converter must replace them just as
            // ICU does here.
            const Bytes want = encode(unicode, to);
            // Six bytes with a two-byte terminator leave four, just enough for a surrogate pair.
            // Nine is odd, so UTF-16 units cannot fill the buffer, and 70000 exceeds the 55800
            // bytes of the whole UTF-16 result.
            for (size_t size : {6, 9, 64, 4099, 70000}) {
                for (int term : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "input " << kind << " to " << to << " size " << size
                                                    << " term " << term);
                    InputRig s;
                    ASSERT_TRUE(s.make(kind, text, 106, to));
                    EXPECT_EQ(want, pieces(*s.conv, size, term, to));
                    if (size != 4099)
                        continue;
                    // Starting over reads the input again from its start.
                    ASSERT_EQ(0, s.conv->reset(text.size()));
                    EXPECT_EQ(want, pieces(*s.conv, size, term, to));
                }
            }
        }
    }
    // Checked once for the whole matrix: no combination may post even a warning, although most of
    // them need many calls.
    EXPECT_EQ(0u, list->getErrorCount());
}

TEST_F(StoreConverterTest, IntoTheOtherDirection)
{
    // Shift_JIS and UTF-16BE sources, short pieces: partial input characters
    // at span ends are held by the decoder.
    const std::u16string unicode = decode(B("\xE6\x97\xA5\xE6\x9C\xAC abc \xEF\xBD\xB1"), 106) + u"\x00e9";
    struct Case { std::int64_t from, to; };
    for (const Case& k : {Case{17, 106}, Case{1013, 106}, Case{1014, 17}, Case{106, 1015}}) {
        std::u16string u = unicode;
        if (k.from == 17 || k.to == 17)
            u.pop_back();  // no é in Shift_JIS
        Bytes text;
        for (int i = 0; i < 500; ++i)
            text += encode(u, k.from);
        std::u16string whole;
        for (int i = 0; i < 500; ++i)
            whole += u;
        for (InputKind kind : {FROM_MEMFILE, FROM_BLOCK_STORE}) {
            SCOPED_TRACE(testing::Message() << k.from << " to " << k.to << " input " << kind);
            InputRig s;
            ASSERT_TRUE(s.make(kind, text, k.from, k.to));
            // Five bytes hold one three-byte UTF-8 character but not two, so a piece starting with
            // the two CJK characters must stop after three bytes and leave the second for the next
            // call.
            EXPECT_EQ(encode(whole, k.to), pieces(*s.conv, 5, 0, k.to));
        }
    }
}

TEST_F(StoreConverterTest, BufferSmallerThanTheTerminatorWarnsAndGivesNothing)
{
    const Bytes text = B("abc");
    InputRig s;
    ASSERT_TRUE(s.make(FROM_MEMORY, text, 106, 1014));
    unsigned char buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // got and more start with values that convert must change, so the checks below show that it
    // sets them even when it delivers nothing.
    KoSize got = 9;
    int more = 0;
    // The target's terminator takes two bytes and the buffer has one. The call still returns 0,
    // posts a warning, leaves the buffer alone and keeps more at 1 so that the caller can come
    // back with more room.
    ASSERT_EQ(0, s.conv->convert(buf, 1, 1, &got, &more));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(1, more);
    EXPECT_EQ(0xEE, buf[0]);
    ASSERT_EQ(1u, count(KO_MSG_CONVERSION_TRUNCATED));
    char state[6];
    list->getErrorAt(0)->getSqlState(state);
    EXPECT_STREQ("01004", state);
    EXPECT_TRUE(list->getErrorAt(0)->isWarning());
    // The room for the terminator alone: nothing converted, still terminated.
    ASSERT_EQ(0, s.conv->convert(buf, 2, 1, &got, &more));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(1, more);
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(0, buf[1]);
    // The form without terminator uses every byte.
    ASSERT_EQ(0, s.conv->convert(buf, 4, &got));
    EXPECT_EQ(4u, got);
    EXPECT_EQ(0, std::memcmp(buf, "a\0b\0", 4));
}

TEST_F(StoreConverterTest, ConvertingIntoAStoreAndStartingOverEmptiesIt)
{
    const Bytes text = mixedText(1000);
    const Bytes want = encode(decode(text, 106), 1014);  // past a store's cache and blocks
    {
        // Declared before the converter that writes to it, so the converter is destroyed first.
        KoTmpFile out(32768, 0);
        KoTmpFileConverter c(106, 1014);
        ASSERT_EQ(0, c.initialize());
        c.setInput(text.data(), text.size());
        // Output starts at offset 17 of the store, so the text must be read back from there.
        c.setOutput(&out, 17);
        KoSize produced = 0;
        ASSERT_EQ(0, c.convertToStore(&produced));
        ASSERT_EQ(want.size(), produced);
        Bytes back(want.size(), 0);
        ASSERT_EQ(0, out.readHuge(17, &back[0], back.size()));
        EXPECT_EQ(want, back);
        // The store's file is open and nameless.
        EXPECT_NE(0, out.fileHandle);
        EXPECT_EQ(0u, fileCount());
        // Starting over empties the store (its file goes) and converts again.
        ASSERT_EQ(0, c.reset(text.size()));
        EXPECT_EQ(0, out.fileHandle);
        EXPECT_EQ(1u, out.allocationEnd);
        ASSERT_EQ(0, c.convertToStore(&produced));
        EXPECT_EQ(want.size(), produced);
        ASSERT_EQ(0, out.readHuge(17, &back[0], back.size()));
        EXPECT_EQ(want, back);
    }
    {
        BlkTmpFile out(4096);
        ASSERT_EQ(0, out.initialize(1));
        KoBlkTmpFileConverter c(106, 1014);
        ASSERT_EQ(0, c.initialize());
        c.setInput(text.data(), text.size());
        c.setOutput(&out);
        KoSize produced = 0;
        ASSERT_EQ(0, c.convertToStore(&produced));
        // This store is written from offset 0, so its size alone gives the length of the result:
        // 1000 copies of 62 bytes are 62000.
        ASSERT_EQ(want.size(), out.size);
        Bytes back(want.size(), 0);
        ASSERT_EQ(0, out.read(0, &back[0], back.size()));
        EXPECT_EQ(want, back);
        ASSERT_EQ(0, c.reset(text.size()));
        EXPECT_EQ(0u, out.size);
        ASSERT_EQ(0, c.convertToStore(&produced));
        EXPECT_EQ(want.size(), out.size);
    }
    EXPECT_EQ(0u, fileCount());
    // Without an output store there is nothing to write into.
    KoTmpFileConverter none(106, 1014);
    ASSERT_EQ(0, none.initialize());
    none.setInput(text.data(), 3);
    KoSize produced = 0;
    EXPECT_EQ(1, none.convertToStore(&produced));
    EXPECT_EQ(1u, count(KO_MSG_CONVERSION_FAILED));
}

TEST_F(StoreConverterTest, CodePageWithoutAConverterIsNamed)
{
    struct Case { std::int64_t from, to; };
    unsigned expected = 0;
    for (const Case& k : {Case{999999, 106}, Case{106, 999999}}) {
        KoTmpFileConverter c(k.from, k.to);
        EXPECT_EQ(1, c.initialize());
        // The list keeps earlier records, so the expected count rises by one for each failed
        // attempt and reaches 4 after both cases.
        ASSERT_EQ(++expected, count(KO_MSG_CONVERTER_NOT_FOUND));
        for (KoSize i = 0; i < list->getCount(); ++i) {
            const unsigned char* t = list->getErrorAt(i)->getErrorText();
            // The text must name the id that has no converter, whether it was given as source or
            // as target.
            EXPECT_NE(nullptr, std::strstr(reinterpret_cast<const char*>(t), "999999")) << t;
        }
        // convert opens on first use and fails the same way.
        unsigned char buf[8];
        KoSize got = 0;
        int more = 0;
        EXPECT_EQ(1, c.convert(buf, sizeof buf, 0, &got, &more));
        ASSERT_EQ(++expected, count(KO_MSG_CONVERTER_NOT_FOUND));
    }
}

TEST_F(StoreConverterTest, RegionBeyondTheInputFails)
{
    MemFile mf(16);
    mf.append("abcdef", 6);
    KoBlkTmpFileConverter c(106, 1014);
    ASSERT_EQ(0, c.initialize());
    // Setting the region is not where the error shows: the first convert call returns 1, because
    // offset 2 plus length 10 passes the six bytes stored.
    c.setInput(&mf, 2, 10);  // only 4 bytes there
    unsigned char buf[64];
    KoSize got = 0;
    int more = 0;
    EXPECT_EQ(1, c.convert(buf, sizeof buf, 0, &got, &more));
    EXPECT_EQ(1u, count(KO_MSG_CONVERSION_FAILED));
    BlkTmpFile blocks(64);
    ASSERT_EQ(0, blocks.initialize(1));
    ASSERT_EQ(0, blocks.append("abcdef", 6));
    KoBlkTmpFileConverter d(106, 1014);
    ASSERT_EQ(0, d.initialize());
    // The region ends at 4 + 3 = 7, a single byte past the six stored, which must fail just as a
    // large overshoot does.
    d.setInput(&blocks, 4, 3);
    EXPECT_EQ(1, d.convert(buf, sizeof buf, 0, &got, &more));
    EXPECT_EQ(2u, count(KO_MSG_CONVERSION_FAILED));
}

}  // namespace
