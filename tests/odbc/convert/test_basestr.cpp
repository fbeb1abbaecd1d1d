// Input texts and output buffers of the API.
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "conv_support.h"
#include "core/ramgbvar.h"
#include "odbc/convert/basestr.h"

namespace {

// Checks BaseOutString writes and the BaseInString and BaseInStringW inputs against memory owned
// by the caller. The matrix test works out each result independently in expectedBytes(), writes
// through writeWith() into a GuardedBuffer, and compares bytes, guards, length and diagnostics.
// The other tests pin down single behaviours such as piecewise reads, nulls, stepping over rows
// and copying of counted input. A DiagScope has to exist before a write whose diagnostics are
// checked.
const size_t kGuard = 16;

// A caller's buffer with guard bytes on both sides, all 0xFF.
struct GuardedBuffer {
    // A size of 4 allocates 36 bytes, with the usable part at index 16 and the rear guard at index
    // 20.
    explicit GuardedBuffer(size_t n) : bytes(n + 2 * kGuard, 0xFF), size(n) {}
    // Even for size 0 this is a non-null address, so a buffer without room stays distinct from no
    // buffer at all.
    unsigned char* data() { return bytes.data() + kGuard; }
    bool guardsIntact() const
    {
        // An overrun shows because the sample values and terminators never contain 0xFF.
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes[i] != 0xFF || bytes[kGuard + size + i] != 0xFF)
                return false;
        return true;
    }
    std::vector<unsigned char> inside() const
    {
        return std::vector<unsigned char>(bytes.begin() + kGuard, bytes.begin() + kGuard + size);
    }
    std::vector<unsigned char> bytes;
    size_t size;
};

enum class LenKind { None, Bits16, Bits32, Bits64 };

// What the buffer must hold after a write, computed without the class.
std::vector<unsigned char> expectedBytes(const std::vector<unsigned char>& value, size_t size, size_t t, bool unitCut,
                                         bool* warned)
{
    std::vector<unsigned char> out(size, 0xFF);
    *warned = false;
    // Without room, an empty value still warns if it needs a terminator; with t = 0 nothing is
    // lost and nothing is posted.
    if (size == 0) {
        *warned = value.size() + t != 0;
        return out;
    }
    // Value and terminator both fit, and the bytes behind them must stay 0xFF: "abc" with t = 1 in
    // size 6 leaves two bytes untouched.
    if (value.size() + t <= size) {
        std::copy(value.begin(), value.end(), out.begin());
        for (size_t i = 0; i < t; ++i)
            out[value.size() + i] = 0;
        return out;
    }
    *warned = true;
    // Not even the terminator fits, so the buffer holds only zeros. Leaving here also keeps size -
    // t below from wrapping around.
    if (size < t) {
        for (size_t i = 0; i < size; ++i)
            out[i] = 0;
        return out;
    }
    // For size 5, t = 2 and a 4-byte value, n is 3. Cutting at whole units lowers it to 2, giving
    // two value bytes, two zeros and one untouched byte.
    size_t n = size - t;
    if (unitCut)
        n -= n % 2;
    std::copy(value.begin(), value.begin() + static_cast<long>(n), out.begin());
    for (size_t i = 0; i < t; ++i)
        out[n + i] = 0;
    return out;
}

// Lower-case letters only, so a value byte can't be mistaken for a terminator or for an untouched
// 0xFF.
std::vector<unsigned char> sampleValue(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>('a' + i % 26);
    return v;
}

// Writes through a BaseOutString with the given length variable; returns the
// value that the length variable received (-999 when there is none).
template <typename Write>
long long writeWith(LenKind kind, unsigned char* buf, long long size, Write write)
{
    // The non-zero start values make a missing length write visible.
    SQLSMALLINT l16 = 0x5A5A;
    SQLINTEGER l32 = 0x5A5A5A5A;
    SQLLEN l64 = 0x5A5A5A5A;
    // The type of the length variable selects the constructor. In the 32-bit and 64-bit cases one
    // variable serves as both length and null flag, so the length must survive the handling of the
    // flag.
    switch (kind) {
    case LenKind::Bits16: {
        BaseOutString out(buf, static_cast<SQLSMALLINT>(size), &l16);
        EXPECT_EQ(0, write(out));
        return l16;
    }
    case LenKind::Bits32: {
        BaseOutString out(buf, size, &l32, &l32);
        EXPECT_EQ(0, write(out));
        return l32;
    }
    case LenKind::Bits64: {
        BaseOutString out(buf, size, &l64, &l64);
        EXPECT_EQ(0, write(out));
        return l64;
    }
    default: {
        // The casts pick the SQLLEN overload; a bare nullptr would fit the SQLINTEGER one as well.
        BaseOutString out(buf, size, static_cast<SQLLEN*>(nullptr), static_cast<SQLLEN*>(nullptr));
        EXPECT_EQ(0, write(out));
        return -999;
    }
    }
}

// Mode of a write: bytes with a terminator of 0..3 bytes, or UTF-16 units.
struct WriteMode {
    const char* name;
    int terminate;
    // Bytes in the terminator, which is written only when terminate is set.
    int width;
    bool wide;  // setValueW: data in units, 2-byte terminator
};

const WriteMode kModes[] = {
    {"bytes", 0, 1, false},   {"char", 1, 1, false},   {"wchar-bytes", 1, 2, false},
    {"three", 1, 3, false},   {"wide", 1, 2, true},
};

class OutBufferMatrix : public ::testing::TestWithParam<std::tuple<int, LenKind>> {};

// Every data size against every small buffer size: bytes inside, guards, the
// length variable and the truncation warning.
TEST_P(OutBufferMatrix, FillsWithinTheCallersLength)
{
    const WriteMode& mode = kModes[std::get<0>(GetParam())];
    const LenKind kind = std::get<1>(GetParam());
    for (size_t dataLen = 0; dataLen <= 9; ++dataLen) {
        const std::vector<unsigned char> value = sampleValue(mode.wide ? 2 * dataLen : dataLen);
        const size_t t = mode.terminate ? static_cast<size_t>(mode.width) : 0;
        // Runs from no room to two bytes more than needed: for "char" with 3 bytes that is 0 to 6,
        // with 4 the exact fit.
        for (size_t size = 0; size <= value.size() + t + 2; ++size) {
            SCOPED_TRACE(std::string(mode.name) + " data " + std::to_string(dataLen) + " size " +
                         std::to_string(size));
            // A new scope for each size keeps one write's warning out of the next comparison.
            DiagScope diag;
            GuardedBuffer buf(size);
            // dataLen counts UTF-16 units for setValueW and bytes for setValue, which is why the
            // wide sample is twice as long.
            const long long len = writeWith(kind, buf.data(), static_cast<long long>(size), [&](BaseOutString& o) {
                return mode.wide ? o.setValueW(reinterpret_cast<const KoWChar*>(value.data()), dataLen)
                                 : o.setValue(value.data(), dataLen, mode.terminate, mode.width);
            });
            bool warned = false;
            const std::vector<unsigned char> expect =
                expectedBytes(value, size, t, mode.wide || (mode.width == 2 && mode.terminate), &warned);
            if (mode.wide && size == 1)
                warned = true;  // a 1-byte buffer never holds the 2-byte terminator
            EXPECT_TRUE(buf.guardsIntact());
            EXPECT_EQ(expect, buf.inside());
            // The length is that of the full value even when it was cut: 9 bytes into a buffer of
            // 4 still report 9. For setValueW it counts units.
            if (kind != LenKind::None) {
                EXPECT_EQ(static_cast<long long>(dataLen), len);
            }
            EXPECT_EQ(warned ? std::vector<int>{-4} : noDiag(), diag.states());
        }
    }
}

// The range 0 to 4 indexes kModes and has to follow its number of entries. Five modes with four
// length kinds make 20 instances.
INSTANTIATE_TEST_SUITE_P(AllModes, OutBufferMatrix,
                         ::testing::Combine(::testing::Range(0, 5),
                                            ::testing::Values(LenKind::None, LenKind::Bits16, LenKind::Bits32,
                                                              LenKind::Bits64)));

// A null buffer is a pure length query, so no truncation is posted, unlike a real buffer of size
// 0. The wide form reports 2 units, not 4 bytes.
TEST(BaseOutString, NullBufferWritesOnlyTheLength)
{
    DiagScope diag;
    SQLLEN len = 0;
    BaseOutString out(nullptr, 0, &len, &len);
    EXPECT_EQ(0, out.setValue("abc", 3, 1, 1));
    EXPECT_EQ(3, len);
    EXPECT_EQ(0, out.setValueW(reinterpret_cast<const KoWChar*>(u"xy"), 2));
    EXPECT_EQ(2, len);
    EXPECT_TRUE(diag.states().empty());
}

// A negative size counts as no room: the buffer is untouched, but the full length and the warning
// still arrive.
TEST(BaseOutString, NegativeSizeWritesNothingAndWarns)
{
    DiagScope diag;
    GuardedBuffer buf(4);
    SQLLEN len = 0;
    BaseOutString out(buf.data(), -5, &len, &len);
    EXPECT_EQ(0, out.setValue("abc", 3, 1, 1));
    EXPECT_EQ(3, len);
    EXPECT_EQ(std::vector<unsigned char>(4, 0xFF), buf.inside());
    EXPECT_EQ(std::vector<int>{-4}, diag.states());
}

// 70000 is 65536 + 4464, so the 16-bit variable receives 4464.
TEST(BaseOutString, SixteenBitLengthKeepsTheLowBits)
{
    DiagScope diag;
    SQLSMALLINT len = 0;
    BaseOutString out(nullptr, 0, &len);
    std::vector<unsigned char> big(70000, 'x');
    out.setValue(big.data(), big.size(), 1, 1);
    EXPECT_EQ(static_cast<SQLSMALLINT>(70000 & 0xFFFF), len);
}

TEST(BaseOutString, SwapExchangesTheBytesOfEachUnit)
{
    DiagScope diag;
    unsigned char buf[8];
    std::memset(buf, 0xFF, sizeof buf);
    SQLLEN len = 0;
    BaseOutString out(buf, 8, &len, &len);
    const unsigned char value[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(0, out.setValue(value, 5, 0, 1, 1));
    // The fifth byte has no partner and stays where it is; the three bytes after it are not
    // written.
    const unsigned char expect[8] = {2, 1, 4, 3, 5, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(expect, buf, 8));
    EXPECT_EQ(5, len);
}

TEST(BaseOutString, DistinctFlagGetsZeroForAValue)
{
    DiagScope diag;
    // Both start at 7, so the 0 in flag shows that the write really stored it.
    SQLLEN len = 7, flag = 7;
    unsigned char buf[4];
    BaseOutString out(buf, 4, &len, &flag);
    out.setValue("ab", 2, 1, 1);
    EXPECT_EQ(2, len);
    EXPECT_EQ(0, flag);
}

// Piecewise reads reassemble the value whatever the buffer size; the length
// variable reports what was left before each piece.
TEST(BaseOutString, PiecesReassembleTheValue)
{
    for (int width : {1, 2}) {
        const std::vector<unsigned char> value = sampleValue(21 * static_cast<size_t>(width));
        // The smallest buffer holds one unit and its terminator. Anything smaller has no room for
        // data, and the offset could not advance.
        for (size_t size = 2 * static_cast<size_t>(width); size <= value.size() + 4; ++size) {
            SCOPED_TRACE("width " + std::to_string(width) + " size " + std::to_string(size));
            DiagScope diag;
            std::vector<unsigned char> got;
            std::uint64_t offset = 0;
            int pieces = 0;
            // The smallest buffers need 21 pieces, so the limit of 100 only ends a read that goes
            // wrong.
            while (offset < value.size() && pieces < 100) {
                GuardedBuffer buf(size);
                SQLLEN len = 0;
                BaseOutString out(buf.data(), static_cast<std::int64_t>(size), &len, &len);
                const std::uint64_t before = offset;
                ASSERT_EQ(0, out.setValuePart(value.data(), value.size(), &offset, 1, width));
                // With 21 bytes, width 1 and size 8, three pieces of 7 bytes report 21, 14 and 7.
                EXPECT_EQ(static_cast<SQLLEN>(value.size() - before), len);
                EXPECT_TRUE(buf.guardsIntact());
                // Stops the test if no progress was made; the unsigned differences below rely on
                // offset being larger.
                ASSERT_GT(offset, before);
                got.insert(got.end(), buf.data(), buf.data() + (offset - before));
                // Every piece carries its own terminator, which offset does not count and got
                // therefore leaves out.
                for (int i = 0; i < width; ++i)
                    EXPECT_EQ(0, buf.data()[offset - before + static_cast<size_t>(i)]);
                ++pieces;
            }
            EXPECT_EQ(value, got);
        }
    }
}

// setNull: length variable, null flag and cleared bytes.
struct NullCase {
    const char* name;
    bool hasLength;
    bool distinctFlag;
    int width;
    // A negative size stands for a null buffer, which is passed with size 0.
    long long size;
    int expectRc;
    // 99 is the starting value, so expecting it means that the variable was not written.
    long long expectLen;
    long long expectFlag;
    size_t cleared;
};

class SetNull : public ::testing::TestWithParam<NullCase> {};

TEST_P(SetNull, MarksNullAsSqlNullData)
{
    const NullCase& c = GetParam();
    DiagScope diag;
    GuardedBuffer buf(8);
    SQLLEN len = 99, flag = 99;
    // Without a distinct flag the length variable serves as the flag too; when neither is wanted
    // both pointers are null.
    BaseOutString out(c.size < 0 ? nullptr : buf.data(), c.size < 0 ? 0 : c.size, c.hasLength ? &len : nullptr,
                      c.distinctFlag ? &flag : (c.hasLength ? &len : nullptr));
    EXPECT_EQ(c.expectRc, out.setNull(c.width));
    EXPECT_EQ(c.expectLen, len);
    EXPECT_EQ(c.expectFlag, flag);
    std::vector<unsigned char> expect(8, 0xFF);
    for (size_t i = 0; i < c.cleared; ++i)
        expect[i] = 0;
    EXPECT_EQ(expect, buf.inside());
    EXPECT_TRUE(buf.guardsIntact());
    // With no variable to carry the null mark, setNull fails and posts 33 as an error, hence the
    // positive number.
    EXPECT_EQ(c.expectRc ? std::vector<int>{33} : noDiag(), diag.states());
}

// The cleared bytes are the width, capped by the buffer size: width 4 in size 2 clears 2. Width 0
// clears one byte, and the failing case clears none.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetNull,
    ::testing::Values(NullCase{"same", true, false, 1, 8, 0, SQL_NULL_DATA, 99, 1},
                      NullCase{"distinct", true, true, 1, 8, 0, SQL_NULL_DATA, SQL_NULL_DATA, 1},
                      NullCase{"flagOnly", false, true, 2, 8, 0, 99, SQL_NULL_DATA, 2},
                      NullCase{"none", false, false, 1, 8, 1, 99, 99, 0},
                      NullCase{"width4size2", true, false, 4, 2, 0, SQL_NULL_DATA, 99, 2},
                      NullCase{"width8", true, false, 8, 8, 0, SQL_NULL_DATA, 99, 8},
                      NullCase{"width0", true, false, 0, 8, 0, SQL_NULL_DATA, 99, 1},
                      NullCase{"size0", true, false, 4, 0, 0, SQL_NULL_DATA, 99, 0},
                      NullCase{"nullBuffer", true, false, 4, -1, 0, SQL_NULL_DATA, 99, 0}),
    [](const ::testing::TestParamInfo<NullCase>& i) { return std::string(i.param.name); });

// SQL_NULL_DATA has to arrive as the same negative value in 16 and 32 bits. The 16-bit constructor
// takes no separate flag, so its length variable carries the mark.
TEST(BaseOutString, SetNullThroughNarrowLengths)
{
    DiagScope diag;
    SQLSMALLINT l16 = 0;
    SQLINTEGER l32 = 0, f32 = 0;
    BaseOutString a(nullptr, 0, &l16);
    BaseOutString b(nullptr, 0, &l32, &f32);
    EXPECT_EQ(0, a.setNull(1));
    EXPECT_EQ(0, b.setNull(1));
    EXPECT_EQ(SQL_NULL_DATA, l16);
    EXPECT_EQ(SQL_NULL_DATA, l32);
    EXPECT_EQ(SQL_NULL_DATA, f32);
}

TEST(BaseOutString, ReturnLenAndBumpOverRows)
{
    SQLLEN lens[4] = {5, -1, 7, 9};
    SQLINTEGER lens32[4] = {1, 2, 3, 4};
    SQLSMALLINT lens16[2] = {11, -1};
    unsigned char rows[4][6] = {};
    BaseOutString none(rows, 6, static_cast<SQLLEN*>(nullptr), static_cast<SQLLEN*>(nullptr));
    // Without a length variable the answer is -1, the same value a null row gives.
    EXPECT_EQ(-1, none.getOdbcReturnLen(0));
    BaseOutString w16(rows, 6, lens16);
    EXPECT_EQ(-1, w16.getOdbcReturnLen(1));
    BaseOutString w32(rows, 6, lens32, lens32);
    // The index steps by the variable's own width, so element 2 of the 32-bit array is 3.
    EXPECT_EQ(3, w32.getOdbcReturnLen(2));
    BaseOutString col(rows, 6, lens, lens);
    EXPECT_EQ(-1, col.getOdbcReturnLen(1));
    col.bumpUp(0, 2);  // column-wise: buffer by 2 x size, lengths by 2 elements
    EXPECT_EQ(&rows[2][0], col.buffer);
    EXPECT_EQ(7, col.getOdbcReturnLen(0));
    col.bumpBack(0, 2);
    // bumpBack undoes bumpUp with the same arguments, for the buffer and the lengths alike.
    EXPECT_EQ(&rows[0][0], col.buffer);
    EXPECT_EQ(5, col.getOdbcReturnLen(0));

    // Value and length lie side by side, so both pointers must move by sizeof(Row) bytes, padding
    // included, to stay in the same row.
    struct Row {
        unsigned char value[6];
        SQLLEN len;
    } bound[3] = {{{0}, 10}, {{0}, 11}, {{0}, 12}};
    BaseOutString row(bound[0].value, 6, &bound[0].len, &bound[0].len);
    row.bumpUp(sizeof(Row), 2);  // row-wise: everything by the row size
    EXPECT_EQ(bound[2].value, row.buffer);
    EXPECT_EQ(12, row.getOdbcReturnLen(0));
    row.bumpBack(sizeof(Row), 1);
    EXPECT_EQ(11, row.getOdbcReturnLen(0));
    SQLINTEGER lens32b[3] = {20, 21, 22};
    BaseOutString narrow(rows, 6, lens32b, lens32b);
    // Column-wise, a 32-bit length must advance by 4 bytes to reach 21; a step of 8 would give 22.
    narrow.bumpUp(0, 1);
    EXPECT_EQ(21, narrow.getOdbcReturnLen(0));
}

TEST(BaseOutString, StrValueFormsTerminateByKind)
{
    DiagScope diag;
    unsigned char buf[8];
    SQLLEN len = 0;
    BaseOutString out(buf, 8, &len, &len);
    std::memset(buf, 0xFF, 8);
    // A null text is written as an empty one, with length 0 and a two-byte terminator.
    out.setStrValueCL(nullptr);
    EXPECT_EQ(0, len);
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(0, buf[1]);
    out.setStrValueCL(reinterpret_cast<const KoWChar*>(u"hé"));
    // Counted in units: two characters give 2, while the comparison covers 6 bytes including the
    // terminator.
    EXPECT_EQ(2, len);
    EXPECT_EQ(0, std::memcmp(u"hé", buf, 6));
    std::memset(buf, 0xFF, 8);
    out.setStrValue(reinterpret_cast<const unsigned char*>("abc"));
    EXPECT_EQ(3, len);
    EXPECT_EQ(0, std::memcmp("abc", buf, 4));
    // The byte text gets a single zero, so the byte behind it stays untouched.
    EXPECT_EQ(0xFF, buf[4]);
    const unsigned char ucs2[] = {'a', 0, 'b', 0, 0, 0};
    std::memset(buf, 0xFF, 8);
    out.setStrValue(ucs2, KO_CP_UCS2);
    // Here the length is in bytes: two UCS-2 units give 4, where setStrValueCL reported 2 for two
    // units.
    EXPECT_EQ(4, len);
    EXPECT_EQ(0, std::memcmp(ucs2, buf, 6));
    // The count of 2 limits the input, so 'z' must not reach the buffer.
    BaseInString in(reinterpret_cast<const SQLCHAR*>("xyz"), 2);
    out.setStrValue(in);
    EXPECT_EQ(2, len);
    EXPECT_EQ(0, std::memcmp("xy", buf, 3));
}

// Unlike setValue, the huge form leaves a distinct flag alone. Size 3 holds "ab" and the zero,
// while the length still reports all 4 bytes.
TEST(BaseOutString, HugeWritesEveryLengthButNotTheFlag)
{
    DiagScope diag;
    SQLLEN len = 0, flag = 42;
    unsigned char buf[3];
    BaseOutString out(buf, 3, &len, &flag);
    out.setValueHuge("abcd", 4, 1, 1);
    EXPECT_EQ(4, len);
    EXPECT_EQ(42, flag);
    EXPECT_EQ(0, std::memcmp("ab", buf, 3));
    EXPECT_EQ(std::vector<int>{-4}, diag.states());
}

// ---- input texts ----

TEST(BaseInStringW, MeasuresOnlyWithNts)
{
    const SQLWCHAR text[] = {'a', 'b', 'c', 0};
    // SQL_NTS searches for the terminator and finds 3 units, while an explicit count is taken as
    // given. Null text and other negative counts give length 0.
    EXPECT_EQ(3u, BaseInStringW(text, SQL_NTS).length);
    EXPECT_EQ(2u, BaseInStringW(text, 2).length);
    EXPECT_EQ(0u, BaseInStringW(nullptr, 5).length);
    EXPECT_EQ(0u, BaseInStringW(nullptr, SQL_NTS).length);
    EXPECT_EQ(0u, BaseInStringW(text, -7).length);
}

TEST(BaseInStringW, CopiesACountedTextToTerminateIt)
{
    DiagScope diag;
    // Exactly the counted units, no terminator: reading past them is an error
    // that the sanitizer reports.
    std::unique_ptr<SQLWCHAR[]> text(new SQLWCHAR[3]{'x', 'y', 'z'});
    BaseInStringW in(text.get(), 3);
    EXPECT_TRUE(in.isBorrowed());
    // A counted text has no terminator to rely on, so asCStr() makes a terminated copy and the
    // object stops borrowing.
    const KoWChar* c = in.asCStr();
    ASSERT_NE(nullptr, c);
    EXPECT_NE(reinterpret_cast<const KoWChar*>(text.get()), c);
    EXPECT_FALSE(in.isBorrowed());
    // Eight bytes are three units and the added terminator.
    EXPECT_EQ(0, std::memcmp(u"xyz", c, 8));
    // Later calls return pointers into the same copy. An offset beyond the text stops at its
    // terminator, so 9 gives c + 3.
    EXPECT_EQ(c + 1, in.asCStr(1));
    EXPECT_EQ(c + 3, in.asCStr(9));
    EXPECT_EQ('x', text[0]);  // the application's text is untouched
}

// SQL_NTS text already ends in a zero, so asCStr() points into the caller's memory and the caller
// must keep it alive. A null text yields null.
TEST(BaseInStringW, TerminatedTextStaysInPlace)
{
    const SQLWCHAR text[] = {'a', 'b', 0};
    BaseInStringW in(text, SQL_NTS);
    EXPECT_EQ(reinterpret_cast<const KoWChar*>(text) + 1, in.asCStr(1));
    EXPECT_TRUE(in.isBorrowed());
    BaseInStringW none(nullptr, SQL_NTS);
    EXPECT_EQ(nullptr, none.asCStr());
}

TEST(BaseInString, BorrowsAndMeasures)
{
    const SQLCHAR text[] = "hello";
    BaseInString a(text, SQL_NTS);
    EXPECT_EQ(5u, a.length);
    // Without a code page argument the text is taken to be in the locale's.
    EXPECT_EQ(KO_CP_LOCALE, a.codePage);
    BaseInString b(text, 4, KO_CP_UTF8);
    EXPECT_EQ(4u, b.length);
    EXPECT_EQ(KO_CP_UTF8, b.codePage);
    // The same address shows that the bytes are borrowed, so the text has to outlive the object.
    EXPECT_EQ(text, b.data);
    BaseInString c(nullptr, 3);
    EXPECT_EQ(0u, c.length);
}

} // namespace

namespace {

TEST(BaseInStringW, CopyFailureGivesNullWithTheMemoryError)
{
    DiagScope diag;
    const SQLWCHAR text[] = {'a', 'b'};
    // A counted text is needed here, because only its copy makes asCStr() allocate.
    BaseInStringW in(text, 2);
    ramFailAllocationAfter(1);
    EXPECT_EQ(nullptr, in.asCStr());
    // Switched off before the checks, so that later allocations are not affected.
    ramFailAllocationAfter(0);
    EXPECT_TRUE(diag.list.isOutOfMemory());
}

} // namespace
