// Protected secret buffer: round trips, stored form, states, wiping, keys.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <random>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/membuf.h"
#include "core/ramgbvar.h"
#include "test_error_scope.h"

namespace {

// Checks that KoMemoryBuffer stores UTF-16 text enciphered, gives it back under the same key, and
// hands zeroed bytes to the allocator. The usual path is set, which enciphers into one buffer,
// then init with the key into a second buffer, whose plain text is compared with the original. The
// fixture gives each test its own error list and a small message catalogue, so refused calls can
// be checked by number, state and text. Allocation failure and the release observer are
// process-wide switches, which the fixture turns off again after each test. The last two tests
// need no fixture, as they cover the static key functions.
typedef std::vector<unsigned short> Units;

// These are the bytes that deriveKey gives for the letters ABCDEFGHIJKLMNOP in the key derivation
// test below.
const unsigned char kKey[8] = {0x92, 0x34, 0xD6, 0xF8, 0x9A, 0x3C, 0xDE, 0xF0};
const unsigned char kOtherKey[8] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};

// The catalogue texts the checks below read.
int catalogue(unsigned short id, char* buf, unsigned long size)
{
    // The doubled percent sign leaves "buffer state %d1" in the buffer; the %d1 is where the
    // message argument goes, so argument 1 reads "buffer state 1". The return value tells the
    // caller whether the number was found.
    if (id == 60)
        std::snprintf(buf, size, "HY000");
    else if (id == KO_MSG_BUFFER_STATE)
        std::snprintf(buf, size, "buffer state %%d1");
    else
        return 0;
    return 1;
}

// Installs a private error list for each test and checks what was posted.
class SecretBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        koSetCatalogueLookup(catalogue);
    }
    void TearDown() override
    {
        // Runs even when an ASSERT ends a test early, so an armed allocation failure or an
        // observer pointing at a dead local cannot reach the next test.
        koSetCatalogueLookup(nullptr);
        ramFailAllocationAfter(0);
        KoMemoryBuffer::setReleaseObserver(nullptr);
    }
    // Looks at the newest error, so call it straight after the refused operation. An ASSERT that
    // fails in here leaves this helper but not the calling test.
    void expectStateError(long argument)
    {
        KoError* e = KoErrorKeeper::getLastError();
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(KO_MSG_BUFFER_STATE, e->getMessageNumber());
        EXPECT_EQ(60, e->getOdbcErrorNumber());
        // Five characters of SQLSTATE and the terminating zero.
        char state[6];
        e->getSqlState(state);
        EXPECT_STREQ("HY000", state);
        const KoWChar* text = e->getErrorTextW();
        ASSERT_NE(nullptr, text);
        // Dropping the high byte is harmless here, because the catalogue texts are plain ASCII.
        std::string narrow;
        for (const KoWChar* p = text; *p; ++p)
            narrow += static_cast<char>(*p);
        EXPECT_EQ("buffer state " + std::to_string(argument), narrow);
    }
    ErrorListScope errors;
    KoErrorList* const list = &errors.list();
};

// Needs a plain buffer. The cast is there because text() cannot be called on a const buffer;
// nothing is changed through it.
Units plainOf(const KoMemoryBuffer& b)
{
    const unsigned short* t = const_cast<KoMemoryBuffer&>(b).text();
    return Units(t, t + b.length());
}

// True when a stored block equals the clear block at the same place: the
// value, or part of it, would be held in clear.
bool showsClearText(const unsigned char* stored, KoSize storedLen, const Units& clear)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(clear.data());
    const size_t n = 2 * clear.size();
    // Only whole blocks are compared. Ten clear bytes give one comparison at offset 0, and the
    // last two bytes are not looked at; a text under four units gives none.
    for (size_t off = 0; off + 8 <= n && off + 8 <= storedLen; off += 8)
        if (std::memcmp(stored + off, bytes + off, 8) == 0)
            return true;
    return false;
}

// The key schedule cannot be read out, so it is judged by its effect: two encryptors that turn the
// same block into the same result, with the same chaining input, are taken to hold the same
// schedule.
void expectKeyDropped(KoMemoryBuffer& b)
{
    static const unsigned char zero[8] = {};
    EXPECT_EQ(0, std::memcmp(b.cipher().initialVector(), zero, 8));
    EXPECT_EQ(0, std::memcmp(b.cipher().chainingVector(), zero, 8));
    // The schedule left behind is the all-zero key's.
    DESwCBCEncryptor zeroKey;
    zeroKey.SetKey(zero, CIPHER_ENCRYPT);
    unsigned char x[8] = {1, 2, 3, 4, 5, 6, 7, 8}, y[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    zeroKey.ProcessBlock(x, zero, CIPHER_ENCRYPT);
    b.cipher().ProcessBlock(y, zero, CIPHER_ENCRYPT);
    EXPECT_EQ(0, std::memcmp(x, y, 8));
}

enum class Range { Narrow, Wide };

// Units run from 1 to 255 or from 1 to 0xFFFF, so zero never occurs inside a text and cannot be
// mistaken for a terminator or padding. Wide texts may hold unpaired surrogates, which the buffer
// has to carry as ordinary units.
Units makeText(std::mt19937& gen, size_t n, Range range)
{
    Units t(n);
    for (auto& u : t) {
        if (range == Range::Narrow)
            u = static_cast<unsigned short>(1 + gen() % 255);
        else
            u = static_cast<unsigned short>(1 + gen() % 0xFFFF);
    }
    return t;
}

// Every length up to 520 units (all block residues many times over), then
// lengths spread up to 8 KB; 8-bit-range and full UTF-16 text.
TEST_F(SecretBuffer, RoundTripsTextsOfManyLengths)
{
    // The fixed seed makes a failing length reproducible.
    std::mt19937 gen(4242);
    for (Range range : {Range::Narrow, Range::Wide}) {
        for (size_t n = 0; n <= 4100; n += n < 520 ? 1 : 37) {
            const Units clear = makeText(gen, n, range);
            KoMemoryBuffer secret;
            ASSERT_EQ(0, secret.set(clear.data(), static_cast<long>(n), kKey));
            ASSERT_EQ(KoMemoryBuffer::ENCIPHERED, secret.state());
            ASSERT_EQ(n, secret.length());
            // Two bytes a unit, rounded up to whole eight-byte blocks: 5 units are 10 bytes, (10 +
            // 7) / 8 * 8 = 16. Zero units give size 0, and then no storage is expected at all.
            ASSERT_EQ((2 * n + 7) / 8 * 8, secret.encipheredSize());
            ASSERT_EQ(n == 0, secret.bytes() == nullptr);
            // Below four units there is no complete clear block to compare.
            if (n >= 4) {
                ASSERT_FALSE(showsClearText(secret.bytes(), secret.encipheredSize(), clear)) << n;
            }

            KoMemoryBuffer plain;
            ASSERT_EQ(0, plain.init(secret, kKey));
            ASSERT_EQ(KoMemoryBuffer::PLAIN, plain.state());
            ASSERT_EQ(n, plain.length());
            ASSERT_EQ(clear, plainOf(plain)) << n;
            // The terminator lies outside length(). When n is a multiple of four the blocks are
            // full and hold no zero padding, so it needs room of its own.
            ASSERT_EQ(0, plain.text()[n]);
        }
    }
    EXPECT_EQ(0u, list->getErrorCount());
}

// The stored form is DES-CBC of the zero-padded UTF-16 bytes, with the key
// as both key and initialisation vector.
TEST_F(SecretBuffer, StoredFormIsDesCbcUnderTheKey)
{
    const Units clear = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
    KoMemoryBuffer secret;
    ASSERT_EQ(0, secret.set(clear.data(), 9, kKey));
    // Nine units fill 18 bytes; the remaining 6 stay zero as padding up to the third block.
    std::vector<unsigned char> expected(24, 0);
    std::memcpy(expected.data(), clear.data(), 18);
    DESwCBCEncryptor des;
    des.SetIV(kKey);
    des.SetKey(kKey, CIPHER_ENCRYPT);
    des.EncryptData(expected.data(), expected.data(), 24);
    ASSERT_EQ(24u, secret.encipheredSize());
    EXPECT_EQ(0, std::memcmp(expected.data(), secret.bytes(), 24));
    // The encryptor inside the buffer must not keep the key once set has returned.
    expectKeyDropped(secret);
}

TEST_F(SecretBuffer, SizesRoundUpToWholeBlocks)
{
    struct Case {
        long units;
        KoSize size;
    };
    // Four units fill exactly one block, which shows that no terminator is enciphered with the
    // text; one more unit starts a second block.
    const Case cases[] = {{1, 8}, {3, 8}, {4, 8}, {5, 16}, {8, 16}, {9, 24}};
    const Units text(9, 'x');
    for (const Case& c : cases) {
        KoMemoryBuffer b;
        ASSERT_EQ(0, b.set(text.data(), c.units, kKey));
        EXPECT_EQ(c.size, b.encipheredSize()) << c.units;
    }
}

TEST_F(SecretBuffer, TerminatedAndNullTexts)
{
    // A length of -3 makes set count up to the zero unit, so the x behind it is not stored.
    const unsigned short terminated[] = {'t', 'o', 'k', 0, 'x'};
    KoMemoryBuffer b;
    ASSERT_EQ(0, b.set(terminated, -3, kKey));
    EXPECT_EQ(3u, b.length());

    // A null text is accepted as an empty one and replaces the earlier value, leaving no storage
    // behind.
    ASSERT_EQ(0, b.set(nullptr, -3, kKey));
    EXPECT_EQ(0u, b.length());
    EXPECT_EQ(0u, b.encipheredSize());
    EXPECT_EQ(nullptr, b.bytes());

    KoMemoryBuffer plain;
    ASSERT_EQ(0, plain.init(b, kKey));
    // Deciphering an empty value still yields a readable, terminated string, unlike setEmpty,
    // after which text() is null.
    ASSERT_NE(nullptr, plain.text());
    EXPECT_EQ(0, plain.text()[0]);
    EXPECT_EQ(0u, plain.length());
}

TEST_F(SecretBuffer, WrongKeyGivesWrongTextOfTheRightLength)
{
    const Units clear = {'s', 'e', 'c', 'r', 'e', 't'};
    KoMemoryBuffer b;
    ASSERT_EQ(0, b.set(clear.data(), 6, kKey));
    KoMemoryBuffer plain;
    // A wrong key is not reported: init succeeds, and the length is right because it does not come
    // from the deciphered bytes.
    ASSERT_EQ(0, plain.init(b, kOtherKey));
    EXPECT_EQ(6u, plain.length());
    EXPECT_NE(clear, plainOf(plain));
    // Unit 6 lies at bytes 12 and 13 of the 16 deciphered ones, where the wrong key turns the
    // padding into noise. The zero is therefore not a by-product of the padding.
    EXPECT_EQ(0, plain.text()[6]);
}

TEST_F(SecretBuffer, CopyKeepsTheEncipheredForm)
{
    const Units clear = {'u', 's', 'e', 'r', '1'};
    KoMemoryBuffer b;
    ASSERT_EQ(0, b.set(clear.data(), 5, kKey));
    KoMemoryBuffer copy;
    // Copying takes no key: the blocks are duplicated as they are into separate memory, and the
    // original key still opens the copy.
    ASSERT_EQ(0, copy.init(b));
    EXPECT_EQ(KoMemoryBuffer::ENCIPHERED, copy.state());
    EXPECT_EQ(b.length(), copy.length());
    ASSERT_EQ(b.encipheredSize(), copy.encipheredSize());
    EXPECT_NE(b.bytes(), copy.bytes());
    EXPECT_EQ(0, std::memcmp(b.bytes(), copy.bytes(), b.encipheredSize()));
    KoMemoryBuffer plain;
    ASSERT_EQ(0, plain.init(copy, kKey));
    EXPECT_EQ(clear, plainOf(plain));

    KoMemoryBuffer empty, emptyCopy;
    ASSERT_EQ(0, emptyCopy.init(empty));
    EXPECT_EQ(nullptr, emptyCopy.bytes());
}

// A buffer may decipher itself into its own plain form.
TEST_F(SecretBuffer, DeciphersItself)
{
    const Units clear = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    KoMemoryBuffer b;
    ASSERT_EQ(0, b.set(clear.data(), 10, kKey));
    // Source and target are the same object, so the enciphered bytes must not be released before
    // they have been deciphered.
    ASSERT_EQ(0, b.init(b, kKey));
    EXPECT_EQ(KoMemoryBuffer::PLAIN, b.state());
    EXPECT_EQ(clear, plainOf(b));
}

TEST_F(SecretBuffer, PlainBuffersRefuseEncipheredOperations)
{
    const Units clear = {'k', 'e', 'e', 'p'};
    KoMemoryBuffer secret;
    ASSERT_EQ(0, secret.set(clear.data(), 4, kKey));
    KoMemoryBuffer plain;
    ASSERT_EQ(0, plain.init(secret, kKey));

    // set on a plain buffer fails and leaves the text alone.
    const Units other = {'n', 'e', 'w'};
    EXPECT_EQ(1, plain.set(other.data(), 3, kKey));
    expectStateError(1);
    EXPECT_EQ(clear, plainOf(plain));

    KoMemoryBuffer target;
    // Both forms of init require an enciphered source; having the key makes no difference.
    EXPECT_EQ(1, target.init(plain));
    expectStateError(1);
    EXPECT_EQ(1, target.init(plain, kKey));
    expectStateError(1);

    KoMemoryBuffer room;
    // Calling len on a fresh buffer makes it plain, which is why the set that follows is refused.
    ASSERT_EQ(0, room.len(5));
    EXPECT_EQ(KoMemoryBuffer::PLAIN, room.state());
    EXPECT_EQ(5u, room.length());
    EXPECT_EQ(1, room.set(other.data(), 3, kKey));
    expectStateError(1);
}

TEST_F(SecretBuffer, LenGivesWritableRoom)
{
    KoMemoryBuffer b;
    ASSERT_EQ(0, b.len(4));
    const unsigned short text[] = {'w', 'r', 'i', 't'};
    // Writes the four units but no terminator; the zero checked at index 4 comes from len.
    std::memcpy(b.text(), text, sizeof text);
    EXPECT_EQ(Units(text, text + 4), plainOf(b));
    EXPECT_EQ(0, b.text()[4]);
}

TEST_F(SecretBuffer, SetEmptyKeepsTheState)
{
    const Units clear = {'x', 'y'};
    KoMemoryBuffer secret;
    ASSERT_EQ(0, secret.set(clear.data(), 2, kKey));
    // Releases the storage without resetting the state, so an emptied plain buffer still counts as
    // plain.
    secret.setEmpty();
    EXPECT_EQ(KoMemoryBuffer::ENCIPHERED, secret.state());
    EXPECT_EQ(0u, secret.length());
    EXPECT_EQ(nullptr, secret.bytes());

    KoMemoryBuffer plain;
    ASSERT_EQ(0, plain.len(3));
    plain.setEmpty();
    EXPECT_EQ(KoMemoryBuffer::PLAIN, plain.state());
    EXPECT_EQ(nullptr, plain.text());
}

// Every release hands zeros to the allocator.
struct Released {
    std::vector<KoSize> sizes;
    bool allZero = true;
};
// The observer is a plain function with no context argument, so its results go through this
// pointer. It must be set before the observer is installed and stay valid until the observer is
// removed.
Released* released = nullptr;

void observe(const unsigned char* bytes, KoSize n)
{
    released->sizes.push_back(n);
    for (KoSize i = 0; i < n; ++i)
        if (bytes[i] != 0)
            released->allZero = false;
}

TEST_F(SecretBuffer, EveryReleaseWipesTheBytes)
{
    Released seen;
    released = &seen;
    KoMemoryBuffer::setReleaseObserver(observe);
    const Units clear = {'S', 'e', 'c', 'r', 'e', 't', '-', 'v', 'a', 'l', 'u', 'e'};
    {
        KoMemoryBuffer secret;
        ASSERT_EQ(0, secret.set(clear.data(), 12, kKey));
        ASSERT_EQ(0, secret.set(clear.data(), 5, kKey));  // replaces: releases 24 bytes
        KoMemoryBuffer plain;
        ASSERT_EQ(0, plain.init(secret, kKey));
        ASSERT_EQ(0, plain.init(secret, kKey));  // replaces the plain copy
        plain.setEmpty();
        KoMemoryBuffer room;
        ASSERT_EQ(0, room.len(7));
        ASSERT_EQ(0, room.len(2));
        KoMemoryBuffer copy;
        ASSERT_EQ(0, copy.init(secret));
        ASSERT_EQ(0, copy.init(secret));
    }  // destructors release secret, room and copy
    KoMemoryBuffer::setReleaseObserver(nullptr);
    released = nullptr;
    EXPECT_TRUE(seen.allZero);
    // set 12 -> set 5, plain copy replaced, setEmpty, len 7 -> len 2, copy
    // replaced, then the destructors of copy, room and secret.
    const std::vector<KoSize> expected = {24, 16, 16, 16, 16, 16, 6, 16};
    EXPECT_EQ(expected, seen.sizes);
}

TEST_F(SecretBuffer, MemoryFailureLeavesNoData)
{
    const Units clear = {'m', 'e', 'm', 'o', 'r', 'y'};
    KoMemoryBuffer secret;
    ASSERT_EQ(0, secret.set(clear.data(), 6, kKey));

    KoMemoryBuffer failing;
    ASSERT_EQ(0, failing.set(clear.data(), 6, kKey));
    // An argument of 1 makes the very next allocation fail, and 0 switches the failure off. A
    // failed set does not bring back the earlier value: the buffer ends up empty.
    ramFailAllocationAfter(1);
    EXPECT_EQ(1, failing.set(clear.data(), 6, kKey));
    EXPECT_EQ(nullptr, failing.bytes());
    EXPECT_EQ(0u, failing.length());
    EXPECT_TRUE(list->isOutOfMemory());

    KoMemoryBuffer plain;
    ramFailAllocationAfter(1);
    EXPECT_EQ(1, plain.init(secret, kKey));
    EXPECT_EQ(nullptr, plain.text());
    EXPECT_EQ(0u, plain.length());

    KoMemoryBuffer copy;
    ramFailAllocationAfter(1);
    EXPECT_EQ(1, copy.init(secret));
    EXPECT_EQ(nullptr, copy.bytes());
    EXPECT_EQ(0u, copy.length());
    ramFailAllocationAfter(0);

    // The source is untouched and still deciphers.
    ASSERT_EQ(0, plain.init(secret, kKey));
    EXPECT_EQ(clear, plainOf(plain));
}

struct DeriveCase {
    const char* letters;
    unsigned char key[8];
};

// Each pair of letters gives one byte from their low four bits: A (0x41) and B (0x42) make 0x12.
// Bit seven is then replaced: in all three rows it ends up set where the packed byte had an even
// number of one bits and clear where it was odd. So 0x12, with two ones, becomes 0x92, 0x34 with
// three stays, and 0xBC with five becomes 0x3C.
TEST(SecretKey, DerivedKeyTakesNibblesAndFixesBitSeven)
{
    const DeriveCase cases[] = {
        {"ABCDEFGHIJKLMNOP", {0x92, 0x34, 0xD6, 0xF8, 0x9A, 0x3C, 0xDE, 0xF0}},
        {"zyxwvutsrqponmlk", {0xA9, 0x87, 0xE5, 0x43, 0xA1, 0x8F, 0xED, 0x4B}},
        {"AaBbCcDdEeFfGgHh", {0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x88}},
    };
    for (const DeriveCase& c : cases) {
        unsigned char key[8];
        KoMemoryBuffer::deriveKey(reinterpret_cast<const unsigned char*>(c.letters), key);
        EXPECT_EQ(0, std::memcmp(c.key, key, 8)) << c.letters;
    }
}

TEST(SecretKey, LettersAreRandomAndLeaveTheApplicationGeneratorAlone)
{
    // The first run records what the seed yields undisturbed. The second run draws key letters
    // between the two rand calls, so a key generator that used rand or srand would shift or
    // restart the sequence.
    std::srand(1234);
    const int expectedFirst = std::rand();
    const int expectedSecond = std::rand();

    std::srand(1234);
    const int first = std::rand();
    unsigned char a[16], b[16];
    ASSERT_EQ(0, KoMemoryBuffer::makeKeyLetters(a));
    ASSERT_EQ(0, KoMemoryBuffer::makeKeyLetters(b));
    EXPECT_EQ(expectedFirst, first);
    EXPECT_EQ(expectedSecond, std::rand());

    for (unsigned char c : a)
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << int(c);
    // Two equal draws of sixteen letters would point to a generator that restarts on each call.
    EXPECT_NE(0, std::memcmp(a, b, 16));

    // Over many draws every letter turns up.
    bool seen[256] = {};
    // 200 draws give 3200 letters, about 61 for each of the 52 if they are evenly spread, so a
    // letter missing by chance is practically impossible. Adding 32 turns an ASCII capital into
    // its small letter.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, KoMemoryBuffer::makeKeyLetters(a));
        for (unsigned char c : a)
            seen[c] = true;
    }
    for (int c = 'A'; c <= 'Z'; ++c)
        EXPECT_TRUE(seen[c] && seen[c + 32]) << char(c);
}

} // namespace
