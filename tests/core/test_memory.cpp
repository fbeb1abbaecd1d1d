/*
 * Exercises the allocator, its injected failures, the string copies built on it, and the byte
 * copy, compare and swap primitives. Allocated blocks go back through ramFreeC in the test that
 * obtained them, whichever allocating call made them. The hook armed by ramFailAllocationAfter
 * counts down over later allocations and fires once, so each arming has to be used up by the
 * allocation meant for it, or it would hit a later test. The closing test joins the allocator to
 * the current error list, which must be detached again before the test returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/fastut.h"
#include "core/koerror.h"
#include "core/koobject.h"
#include "core/ramgbvar.h"

TEST(Memory, ZeroSizeGivesOneUsableByte)
{
    // Writing to the byte matters as much as the null check: a zero request must give real
    // storage, not a marker pointer.
    for (void* p : {ramAllocC(0), ramAlloc(0)}) {
        ASSERT_NE(p, nullptr);
        *static_cast<unsigned char*>(p) = 0xAB;
        ramFreeC(p);
    }
    auto* o = new KoObject;
    ASSERT_NE(o, nullptr);
    delete o;
}

TEST(Memory, HugeAndNegativeSizesFailWithNull)
{
    // Adding any header or rounding to UINT64_MAX wraps to a small number, so the size has to be
    // refused before such arithmetic.
    EXPECT_EQ(ramAlloc(UINT64_MAX), nullptr);
    EXPECT_EQ(ramAllocC(-1), nullptr);
}

namespace {
struct Counted : KoObject {
    Counted() { ++built; }
    static inline int built = 0;
};
} // namespace

TEST(Memory, InjectedFailureGivesNullAndSkipsConstructor)
{
    ramFailAllocationAfter(1);
    // The language checks for null and skips the constructor only if the operator new in use is
    // declared non-throwing, so this covers that declaration as well as the hook.
    Counted* c = new Counted;
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(Counted::built, 0);
    // The count starts at 1 for the next allocation: with 2, the first call succeeds, the second
    // fails and the third succeeds again.
    ramFailAllocationAfter(2);
    void* first = ramAllocC(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(ramAllocC(8), nullptr);
    void* third = ramAllocC(8); // the hook fires once
    EXPECT_NE(third, nullptr);
    ramFreeC(first);
    ramFreeC(third);
}

TEST(Memory, NarrowingCopiesKeepLowBytes)
{
    const KoWChar src[] = {0x00E9, 0x20AC, 0x0041, 0};
    unsigned char* s = ramAllocStr(src);
    ASSERT_NE(s, nullptr);
    // 0x20AC keeps only 0xAC. Four bytes take in the terminator, and the literal is split because
    // "\xACA" would read the A as a further hex digit.
    EXPECT_EQ(0, std::memcmp(s, "\xE9\xAC" "A", 4));
    ramFreeC(s);

    // A negative length counts as zero, yet still gives an allocated, terminated string that must
    // be freed.
    s = ramAllocStr(src, -5L);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 0);
    ramFreeC(s);

    s = ramAllocStr(src, 2UL);
    EXPECT_EQ(0, std::memcmp(s, "\xE9\xAC", 3));
    ramFreeC(s);
}

TEST(Memory, WideningAndWideCopiesAreExact)
{
    const unsigned char bytes[] = {'a', 0xFF, 'c'};
    // The source has no terminator, so the length alone ends the copy. 0xFF must become 0x00FF;
    // sign extension would give 0xFFFF.
    KoWChar* w = ramAllocStrW(bytes, 3UL);
    ASSERT_NE(w, nullptr);
    const KoWChar want[] = {'a', 0xFF, 'c', 0};
    EXPECT_EQ(0, std::memcmp(w, want, sizeof want));
    ramFreeC(w);

    const KoWChar text[] = {0xD83D, 0xDE00, 'x', 0};
    w = ramAllocStrW(text);
    EXPECT_EQ(0, std::memcmp(w, text, sizeof text));
    ramFreeC(w);

    // The length counts 16-bit units, not characters, so 1 cuts the surrogate pair and keeps its
    // first half.
    w = ramAllocStrW(text, 1L);
    EXPECT_EQ(w[0], 0xD83D);
    EXPECT_EQ(w[1], 0);
    ramFreeC(w);

    w = ramAllocStrW(text, -1L);
    EXPECT_EQ(w[0], 0);
    ramFreeC(w);
}

TEST(Memory, ModuleNameGetsSoOnlyWhenItFits)
{
    unsigned char buf[32];
    char name[] = "BKOHINSTX"; // 9 characters
    // The size includes the terminator: the name with ".so" needs 9 + 3 + 1 = 13 bytes, 10 holds
    // the bare name, and 5 cuts it to four characters.
    koGetModName(name, buf, 10);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "BKOHINSTX");
    koGetModName(name, buf, 13);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "BKOHINSTX.so");
    koGetModName(name, buf, 5);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "BKOH");
    unsigned char exe[4096];
    koGetModName(nullptr, exe, sizeof exe);
    EXPECT_NE(std::strstr(reinterpret_cast<char*>(exe), "test_core"), nullptr);
}

TEST(Memory, SubAllocationBlockHeader)
{
    auto* block = static_cast<unsigned char*>(ramNewBlk(10));
    ASSERT_NE(block, nullptr);
    std::uint64_t words[3];
    // Although 10 bytes were asked for, the first word holds 65536 + 52. The next two both hold
    // the address just behind the 52-byte header, and are equal while the block is fresh.
    std::memcpy(words, block, sizeof words);
    EXPECT_EQ(words[0], 65536u + 52u);
    EXPECT_EQ(words[1], reinterpret_cast<std::uintptr_t>(block + 52));
    EXPECT_EQ(words[2], words[1]);
    std::uint64_t owner = reinterpret_cast<std::uintptr_t>(block);
    // A sub-allocation finds its block through the 8 bytes in front of it: for address 108 the
    // owner is read at 100. That offset is not 8-byte aligned, hence memcpy.
    std::memcpy(block + 100, &owner, 8);
    EXPECT_EQ(ramAddrToBlockPtr(block + 108), block);
    ramFreeC(block);
}

TEST(BytePrimitives, CopyZeroCompare)
{
    unsigned char a[16], b[16];
    for (int i = 0; i < 16; ++i)
        a[i] = static_cast<unsigned char>(i + 1);
    std::memset(b, 0xEE, sizeof b);
    fastMemCopy(b, 5, a, 11); // bounded by the destination size
    EXPECT_EQ(b[4], 5);
    EXPECT_EQ(b[5], 0xEE);
    memZero(b + 1, 3);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 0);
    EXPECT_EQ(memEqual(a, a, 0), 1);
    EXPECT_EQ(memEqual(a + 1, b + 1, 3), 0);
    const unsigned char x7f = 0x7F, x80 = 0x80;
    // Bytes compare as unsigned; as signed values 0x80 would be -128 and the sign would flip.
    EXPECT_EQ(BUTMMCMP(&x80, &x7f, 1), 1);
    EXPECT_EQ(BUTMMCMP(&x7f, &x80, 1), -1);
    EXPECT_EQ(BUTSTCMP(reinterpret_cast<const unsigned char*>("\x80"),
                       reinterpret_cast<const unsigned char*>("\x7f")), 1);
    // The pattern is passed in both spellings, and a byte matches if it equals either one at its
    // position; 'd' equals neither 'C' nor 'c'.
    EXPECT_EQ(memEqualCi("aBc", "ABC", "abc", 3), 1);
    EXPECT_EQ(memEqualCi("aBd", "ABC", "abc", 3), 0);
}

TEST(BytePrimitives, OverlappingCopiesKeepTheirDirection)
{
    unsigned char s[8] = {'a', 'b', 'c', 'd', 'e', 0, 0, 0};
    BUTMMCPD(s + 2, s, 5); // back to front: a safe move upwards
    EXPECT_EQ(0, std::memcmp(s, "ababcde", 7));
    unsigned char f[6] = {'x', 'y', 0, 0, 0, 0};
    BUTMEMCP(f + 1, f, 5); // front to back replicates the first byte
    EXPECT_EQ(0, std::memcmp(f, "xxxxxx", 6));
}

TEST(BytePrimitives, SwapExchangesTheShorterLength)
{
    std::vector<unsigned char> a(1000, 'a'), b(600, 'b');
    memSwap(a.data(), a.size(), b.data(), b.size());
    EXPECT_EQ(std::count(a.begin(), a.end(), 'b'), 600);
    EXPECT_EQ(a[600], 'a');
    EXPECT_EQ(std::count(b.begin(), b.end(), 'a'), 600);

    unsigned short arr[] = {1, 2, 3};
    // The indices count elements of the given size, so bytes 0 to 1 change places with bytes 4 to
    // 5.
    butswap(arr, 0, 2, sizeof(unsigned short));
    EXPECT_EQ(arr[0], 3);
    EXPECT_EQ(arr[2], 1);
}

TEST(BytePrimitives, StringCopyAndAppendReturnTheTerminator)
{
    unsigned char buf[16];
    unsigned char* end = BUTSTCPY(buf, reinterpret_cast<const unsigned char*>("abc"));
    EXPECT_EQ(end, buf + 3);
    end = BUTSTCAT(buf, reinterpret_cast<const unsigned char*>("de"));
    EXPECT_EQ(end, buf + 5);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "abcde");
    BUTU8FIL(buf, 'z', 2);
    EXPECT_EQ(buf[1], 'z');
}

TEST(Memory, InjectedFailureMarksTheCurrentListOnce)
{
    KoErrorList list(nullptr, 1);
    KoErrorKeeper::setErrorList(&list);
    ramFailAllocationAfter(1);
    EXPECT_EQ(ramAlloc(16), nullptr);
    ramFailAllocationAfter(1);
    EXPECT_EQ(ramAllocStrW(reinterpret_cast<const unsigned char*>("abc"), 3UL), nullptr);
    KoError* last = KoErrorKeeper::getLastError();
    // Both failures leave the one shared MemoryError object, compared here by address. It marks
    // the list instead of being added, so the error count is 1 rather than 2 and getCount stays 0.
    EXPECT_EQ(last, &MemoryError);
    char state[6];
    last->getSqlState(state);
    EXPECT_STREQ(state, "HY001");
    EXPECT_EQ(list.getErrorCount(), 1u);
    EXPECT_EQ(list.getCount(), 0u);
    // Detaches the list, which lives on this stack frame; otherwise the keeper would go on
    // pointing at it after the test.
    EXPECT_EQ(KoErrorKeeper::giveUpErrorList(), &list);
}
