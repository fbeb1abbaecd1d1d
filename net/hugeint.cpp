// Big-integer arithmetic over 300 words and the byte generators.
#include "net/hugeint.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "net/kocipher.h"

namespace {

// Word 0 is the least significant. Loops run to W where a sign or carry may reach the top word,
// and to count where only the significant words matter.
const int W = HugeInteger::kWords;

// divide and modPow report bad arguments through this and then return zero themselves, so the
// posted error is what tells such a zero from a real result.
void postGeneralError(const char* what)
{
    KoError* e = addError(KO_MSG_GENERAL_ERROR);
    e->setOdbcErrorNumber(60);
    e->appendText(reinterpret_cast<const unsigned char*>(what));
}

// Knuth's algorithm D: u of m words by v of n >= 2 words (top word non-zero),
// m >= n; q gets m - n + 1 words, r gets n words.
void divideWords(std::uint32_t* q, std::uint32_t* r, const std::uint32_t* u, const std::uint32_t* v, int m, int n)
{
    const std::uint64_t b = 1ull << 32;
    // Shifting both operands left by s sets the divisor's top bit, which keeps a quotient digit
    // estimated from the top words at most two too large. The quotient does not change, and the
    // remainder is shifted back at the end. The builtin is undefined for 0, hence the non-zero top
    // word.
    const int s = __builtin_clz(v[n - 1]);
    std::uint32_t vn[W];
    // One word longer than u can be, because normalizing may push up to 31 bits out of the top
    // word.
    std::uint32_t un[W + 1];
    for (int i = n - 1; i > 0; --i)
        vn[i] = (v[i] << s) | (s != 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(v[i - 1]) >> (32 - s)) : 0);
    vn[0] = v[0] << s;
    un[m] = s != 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(u[m - 1]) >> (32 - s)) : 0;
    for (int i = m - 1; i > 0; --i)
        un[i] = (u[i] << s) | (s != 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(u[i - 1]) >> (32 - s)) : 0);
    un[0] = u[0] << s;
    // Quotient digits are found from the highest down. Each round subtracts qhat * v, aligned at
    // word j, from un, so un shrinks to the remainder.
    for (int j = m - n; j >= 0; --j) {
        const std::uint64_t top = (static_cast<std::uint64_t>(un[j + n]) << 32) | un[j + n - 1];
        std::uint64_t qhat = top / vn[n - 1];
        std::uint64_t rhat = top - qhat * vn[n - 1];
        // The second divisor word corrects the estimate. Once rhat reaches 2^32 the inequality can
        // no longer hold and rhat << 32 would lose bits, so the loop stops there. Afterwards qhat
        // is exact or one too large.
        while (qhat >= b || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= b)
                break;
        }
        // k carries the high half of each product plus any borrow into the next word. t is signed
        // so that its upper half shows the borrow.
        std::int64_t k = 0;
        std::int64_t t = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t p = qhat * vn[i];
            t = static_cast<std::int64_t>(static_cast<std::uint64_t>(un[i + j]) - static_cast<std::uint64_t>(k) -
                                          (p & 0xFFFFFFFFull));
            un[i + j] = static_cast<std::uint32_t>(t);
            k = static_cast<std::int64_t>(p >> 32) - (t >> 32);
        }
        t = static_cast<std::int64_t>(un[j + n]) - k;
        un[j + n] = static_cast<std::uint32_t>(t);
        q[j] = static_cast<std::uint32_t>(qhat);
        // A negative top word means qhat was still one too large, so the digit is lowered and the
        // divisor added back once. The last carry cancels the borrow in un[j + n].
        if (t < 0) {
            --q[j];
            std::uint64_t carry = 0;
            for (int i = 0; i < n; ++i) {
                const std::uint64_t sum = static_cast<std::uint64_t>(un[i + j]) + vn[i] + carry;
                un[i + j] = static_cast<std::uint32_t>(sum);
                carry = sum >> 32;
            }
            un[j + n] += static_cast<std::uint32_t>(carry);
        }
    }
    // The low n words of un now hold the remainder times 2^s, so the normalizing shift is undone
    // here.
    for (int i = 0; i < n - 1; ++i)
        r[i] = (un[i] >> s) | (s != 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(un[i + 1]) << (32 - s)) : 0);
    r[n - 1] = un[n - 1] >> s;
}

// Compares the words as unsigned numbers from the top down. For two values of equal sign this is
// also their signed order: -1 is all ones, and -2 is one less.
int compareMagnitude(const HugeInteger& x, const HugeInteger& y)
{
    for (int i = W - 1; i >= 0; --i)
        if (x.words[i] != y.words[i])
            return x.words[i] < y.words[i] ? -1 : 1;
    return 0;
}

} // namespace

HugeInteger::HugeInteger()
{
    std::memset(words, 0, sizeof words);
    // Zero has a count of 1, not 0; isZero tests for exactly that.
    count = 1;
}

HugeInteger::HugeInteger(const HugeInteger& other) : KoObject()
{
    std::memcpy(words, other.words, sizeof words);
    count = other.count;
}

HugeInteger& HugeInteger::operator=(const HugeInteger& other)
{
    if (this != &other) {
        std::memcpy(words, other.words, sizeof words);
        count = other.count;
    }
    return *this;
}

HugeInteger::HugeInteger(int value) { InitUsingSignedValue(value); }
HugeInteger::HugeInteger(long value) { InitUsingSignedValue(value); }

HugeInteger::HugeInteger(const std::uint8_t* bytes, int n) { Decode(bytes, n); }

HugeInteger::HugeInteger(const std::uint32_t* w, int n)
{
    std::memset(words, 0, sizeof words);
    // Too long an array loses its leading, most significant words. The words {1, 2} end up as
    // words[0] = 2 and words[1] = 1, which is 2^32 + 2.
    if (n > W) {
        w += n - W;
        n = W;
    }
    for (int i = 0; i < n; ++i)
        words[i] = w[n - 1 - i];
    trim();
}

void HugeInteger::InitUsingSignedValue(long value)
{
    std::memset(words, 0, sizeof words);
    // Going through long long extends the sign even where long has 32 bits, so v >> 32 is the
    // correct second word.
    unsigned long long v = static_cast<unsigned long long>(static_cast<long long>(value));
    if (value < 0) {
        // A negative value needs ones in all the higher words: -1 becomes 300 words of 0xFFFFFFFF.
        for (int i = 0; i < W; ++i)
            words[i] = 0xFFFFFFFFu;
        words[0] = static_cast<std::uint32_t>(v);
        words[1] = static_cast<std::uint32_t>(v >> 32);
        count = W;
        return;
    }
    words[0] = static_cast<std::uint32_t>(v);
    words[1] = static_cast<std::uint32_t>(v >> 32);
    trim();
}

// Restores the rule for count: 300 when the sign bit is set, otherwise the position of the highest
// non-zero word plus one, and at least 1. Code that writes to words directly must call this
// afterwards, because isNegative, isZero and Equals rely on count.
void HugeInteger::trim()
{
    if (words[W - 1] & 0x80000000u) {
        count = W;
        return;
    }
    int c = W;
    while (c > 1 && words[c - 1] == 0)
        --c;
    count = c;
}

void HugeInteger::Decode(const std::uint8_t* bytes, int n)
{
    std::memset(words, 0, sizeof words);
    if (bytes == nullptr || n <= 0) {
        count = 1;
        return;
    }
    // Only the low-order 1,200 bytes fit.
    if (n > W * 4) {
        bytes += n - W * 4;
        n = W * 4;
    }
    for (int i = 0; i < n; ++i) {
        // For the bytes 01 02 03 04 05, the first has fromEnd 4 and lands in words[1], while the
        // other four make words[0] = 0x02030405.
        const int fromEnd = n - 1 - i;
        words[fromEnd / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (fromEnd % 4));
    }
    trim();
}

void HugeInteger::Encode(std::uint8_t* out, int size) const
{
    if (out == nullptr || size <= 0)
        return;
    for (int i = 0; i < size; ++i) {
        // Walks the same positions as Decode, so 0x0102 written with size 4 gives 00 00 01 02.
        const int fromEnd = size - 1 - i;
        out[i] = fromEnd < W * 4 ? static_cast<std::uint8_t>(words[fromEnd / 4] >> (8 * (fromEnd % 4))) : 0;
    }
}

// Builds 2^(8 * bytes - 1) - 1, the largest positive two's complement number of that length. For 5
// bytes count is 2, words[0] is all ones and the top word is tops[1] = 0x7F.
void HugeInteger::SetToMaxPositive(int bytes)
{
    std::memset(words, 0, sizeof words);
    if (bytes <= 0) {
        count = 1;
        return;
    }
    if (bytes > W * 4)
        bytes = W * 4;
    count = (bytes + 3) / 4;
    for (int i = 0; i < count; ++i)
        words[i] = 0xFFFFFFFFu;
    static const std::uint32_t tops[4] = {0x7FFFFFFFu, 0x7Fu, 0x7FFFu, 0x7FFFFFu};
    words[count - 1] = tops[bytes % 4];
}

const HugeInteger& HugeInteger::One()
{
    static const HugeInteger one(1);
    return one;
}

int HugeInteger::bitCount() const
{
    if (isNegative())
        return W * 32;
    for (int i = count - 1; i >= 0; --i)
        if (words[i] != 0)
            return i * 32 + static_cast<int>(BitPrecision(words[i]));
    return 0;
}

// Two's complement lets one loop serve all signs, provided it covers all 300 words. The carry out
// of the top word is dropped, which is how 5 + (-3) comes to 2.
HugeInteger HugeInteger::Plus(const HugeInteger& other) const
{
    HugeInteger sum;
    std::uint64_t carry = 0;
    for (int i = 0; i < W; ++i) {
        const std::uint64_t s = static_cast<std::uint64_t>(words[i]) + other.words[i] + carry;
        sum.words[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
    sum.trim();
    return sum;
}

HugeInteger HugeInteger::Minus(const HugeInteger& other) const
{
    HugeInteger difference;
    std::uint64_t borrow = 0;
    for (int i = 0; i < W; ++i) {
        // When the 64-bit difference goes below zero it wraps and its upper half becomes all ones,
        // so bit 32 is the borrow.
        const std::uint64_t d = static_cast<std::uint64_t>(words[i]) - other.words[i] - borrow;
        difference.words[i] = static_cast<std::uint32_t>(d);
        borrow = (d >> 32) & 1;
    }
    difference.trim();
    return difference;
}

HugeInteger HugeInteger::magnitude() const
{
    HugeInteger m(*this);
    if (m.isNegative())
        m.Negate();
    return m;
}

// Multiplies the magnitudes word by word and sets the sign at the end. This keeps small negative
// factors short: -3 fills 300 words, its magnitude one. Product words from 300 up are dropped.
HugeInteger HugeInteger::Times(const HugeInteger& other) const
{
    const HugeInteger x = magnitude();
    const HugeInteger y = other.magnitude();
    HugeInteger product;
    const int limit = x.count + y.count < W ? x.count + y.count : W;
    for (int i = 0; i < x.count && i < limit; ++i) {
        std::uint64_t carry = 0;
        if (x.words[i] == 0)
            continue;
        int j = 0;
        for (; j < y.count && i + j < limit; ++j) {
            // The largest possible sum, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so t
            // cannot overflow.
            const std::uint64_t t =
                static_cast<std::uint64_t>(x.words[i]) * y.words[j] + product.words[i + j] + carry;
            product.words[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        for (int k = i + j; carry != 0 && k < limit; ++k) {
            const std::uint64_t t = static_cast<std::uint64_t>(product.words[k]) + carry;
            product.words[k] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    }
    product.trim();
    if (isNegative() != other.isNegative())
        product.Negate();
    return product;
}

// Inverts the words and adds 1 through the carry: 5 becomes 0xFFFFFFFB with 299 words of ones
// above it.
void HugeInteger::Negate()
{
    if (isZero())
        return;
    std::uint64_t carry = 1;
    for (int i = 0; i < W; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(static_cast<std::uint32_t>(~words[i])) + carry;
        words[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    trim();
}

HugeInteger HugeInteger::operator-() const
{
    HugeInteger n(*this);
    n.Negate();
    return n;
}

// Equal values have equal counts because of trim, so the words above count need no comparison.
bool HugeInteger::Equals(const HugeInteger& other) const
{
    return count == other.count && std::memcmp(words, other.words, sizeof(std::uint32_t) * count) == 0;
}

bool HugeInteger::IsLessThan(const HugeInteger& other) const
{
    // Signs are compared first, since the unsigned comparison would rank negative values above
    // positive ones.
    if (isNegative() != other.isNegative())
        return isNegative();
    return compareMagnitude(*this, other) < 0;
}

bool HugeInteger::IsGreaterThan(const HugeInteger& other) const
{
    return other.IsLessThan(*this);
}

// Works on magnitudes and sets the signs last: the remainder takes the sign of x, and the quotient
// is negative when the signs differ. Dividing -7 by 2 gives -3 and remainder -1.
void HugeInteger::divide(const HugeInteger& x, const HugeInteger& m, HugeInteger* quotient, HugeInteger* remainder)
{
    HugeInteger q;
    HugeInteger r;
    if (m.isZero()) {
        postGeneralError(" Division by zero.");
        *quotient = q;
        *remainder = r;
        return;
    }
    const HugeInteger ux = x.magnitude();
    const HugeInteger um = m.magnitude();
    // Besides being a shortcut, this ensures that the dividend has at least as many words as the
    // divisor, which divideWords requires.
    if (compareMagnitude(ux, um) < 0) {
        *quotient = q;
        *remainder = x;
        return;
    }
    // divideWords reads the divisor's second-highest word, so a one-word divisor needs this plain
    // long division. rest stays below the divisor, so each quotient digit fits 32 bits.
    if (um.count == 1) {
        std::uint64_t rest = 0;
        for (int i = ux.count - 1; i >= 0; --i) {
            const std::uint64_t cur = (rest << 32) | ux.words[i];
            q.words[i] = static_cast<std::uint32_t>(cur / um.words[0]);
            rest = cur % um.words[0];
        }
        r.words[0] = static_cast<std::uint32_t>(rest);
    } else {
        divideWords(q.words, r.words, ux.words, um.words, ux.count, um.count);
    }
    q.trim();
    r.trim();
    if (x.isNegative())
        r.Negate();
    if (x.isNegative() != m.isNegative())
        q.Negate();
    *quotient = q;
    *remainder = r;
}

HugeInteger HugeInteger::Modulo(const HugeInteger& m) const
{
    HugeInteger q;
    HugeInteger r;
    divide(*this, m, &q, &r);
    return r;
}

HugeInteger HugeInteger::DividedBy(const HugeInteger& m) const
{
    HugeInteger q;
    HugeInteger r;
    divide(*this, m, &q, &r);
    return q;
}

int HugeInteger::Modulo(int m) const
{
    // The remainder is smaller in magnitude than m, so the lowest word holds it completely, sign
    // included.
    return Modulo(HugeInteger(m)).AsS32();
}

int HugeInteger::shiftLeft(std::uint32_t* w, int n, int bits)
{
    if (n <= 0)
        return 1;
    // Shifting a 32-bit word by 32 is undefined in C++, so whole words are moved and only the rest
    // is shifted. 70 bits take two moves and a shift by 6.
    while (bits > 0) {
        const int step = bits > 32 ? 32 : bits;
        if (step == 32) {
            std::memmove(w + 1, w, sizeof(std::uint32_t) * (n - 1));
            w[0] = 0;
        } else {
            for (int i = n - 1; i > 0; --i)
                w[i] = (w[i] << step) | (w[i - 1] >> (32 - step));
            w[0] <<= step;
        }
        bits -= step;
    }
    while (n > 1 && w[n - 1] == 0)
        --n;
    return n;
}

int HugeInteger::shiftRight(std::uint32_t* w, int n, int bits)
{
    if (n <= 0)
        return 1;
    while (bits > 0) {
        const int step = bits > 32 ? 32 : bits;
        if (step == 32) {
            std::memmove(w, w + 1, sizeof(std::uint32_t) * (n - 1));
            w[n - 1] = 0;
        } else {
            // Goes upwards so that w[i + 1] is still unshifted when its low bits are taken;
            // shiftLeft goes downwards for the same reason.
            for (int i = 0; i < n - 1; ++i)
                w[i] = (w[i] >> step) | (w[i + 1] << (32 - step));
            w[n - 1] >>= step;
        }
        bits -= step;
    }
    while (n > 1 && w[n - 1] == 0)
        --n;
    return n;
}

HugeInteger& HugeInteger::operator<<=(int bits)
{
    if (bits > 0) {
        shiftLeft(words, count, bits);
        trim();
    }
    return *this;
}

HugeInteger& HugeInteger::operator>>=(int bits)
{
    if (bits > 0) {
        shiftRight(words, count, bits);
        trim();
    }
    return *this;
}

HugeInteger HugeInteger::BarrettReduction(const HugeInteger& x, const HugeInteger& m, const HugeInteger& mu)
{
    const int k = m.count;
    HugeInteger q1(x);
    // Estimates the quotient x / m by a multiplication with mu and two word shifts instead of a
    // division. With k = 2, one word of x is dropped before the multiplication and three words
    // after it. The estimate q3 is never too large and at most two too small.
    q1 >>= 32 * (k - 1);
    HugeInteger q3 = q1.Times(mu);
    q3 >>= 32 * (k + 1);
    HugeInteger r1(x);
    // x and q3 * m differ by less than 3 * m, which is below b^(k+1), so k + 1 words of each are
    // enough to recover the difference.
    for (int i = k + 1; i < W; ++i)
        r1.words[i] = 0;
    r1.trim();
    // Only the lowest k + 1 words of q3 * m matter.
    HugeInteger r2;
    for (int i = 0; i < q3.count && i <= k; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < m.count && i + j <= k; ++j) {
            const std::uint64_t t = static_cast<std::uint64_t>(q3.words[i]) * m.words[j] + r2.words[i + j] + carry;
            r2.words[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        for (int j = i + m.count; carry != 0 && j <= k; ++j) {
            const std::uint64_t t = static_cast<std::uint64_t>(r2.words[j]) + carry;
            r2.words[j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    }
    r2.trim();
    HugeInteger r = r1.Minus(r2);
    // Both operands were cut to k + 1 words, so r1 can be the smaller one; adding b^(k+1) makes up
    // for the cut.
    if (r.isNegative()) {
        HugeInteger bk1;
        bk1.words[k + 1] = 1;
        bk1.trim();
        r = r.Plus(bk1);
    }
    // Runs at most twice for x in the permitted range, because q3 is at most two too small.
    while (!r.IsLessThan(m))
        r = r.Minus(m);
    return r;
}

HugeInteger HugeInteger::modPow(const HugeInteger& exponent, const HugeInteger& modulus) const
{
    if (modulus.isZero()) {
        postGeneralError(" Modulus zero.");
        return HugeInteger();
    }
    if (exponent.isNegative()) {
        postGeneralError(" Negative exponent.");
        return HugeInteger();
    }
    const HugeInteger m = modulus.magnitude();
    const int k = m.count;
    // The dividend for mu needs word 2 * k, which must exist below index 300. The largest modulus
    // therefore has 149 words, or 4768 bits.
    if (2 * k >= W) {
        postGeneralError(" Modulus too large.");
        return HugeInteger();
    }
    const bool negative = isNegative();
    // Keeping base and result below m makes every product smaller than b^(2k), as BarrettReduction
    // demands.
    HugeInteger base = magnitude().Modulo(m);
    HugeInteger b2k;
    b2k.words[2 * k] = 1;
    b2k.trim();
    const HugeInteger mu = b2k.DividedBy(m);
    // The reduction matters for modulus 1, where the result must start at 0.
    HugeInteger result = One().Modulo(m);
    const int bits = exponent.bitCount();
    // Square and multiply from the lowest exponent bit. For 13, binary 1101, the factors taken are
    // base^1, base^4 and base^8.
    for (int i = 0; i < bits; ++i) {
        if ((exponent.words[i / 32] >> (i % 32)) & 1)
            result = BarrettReduction(result.Times(base), m, mu);
        base = BarrettReduction(base.Times(base), m, mu);
        // Squaring or multiplying by 1 changes nothing, so the remaining exponent bits cannot
        // affect the result.
        if (base.Equals(One()))
            break;
    }
    if (negative && (exponent.words[0] & 1))
        result.Negate();
    return result;
}

void HugeInteger::Randomize(RandomNumberGenerator& g, int bits)
{
    if (bits <= 0) {
        *this = HugeInteger();
        return;
    }
    // Leaves room for the extra leading byte in the 1,200-byte buffer and keeps the sign bit
    // clear.
    if (bits > W * 32 - 8)
        bits = W * 32 - 8;
    const int n = bits / 8 + 1;
    std::uint8_t buffer[W * 4];
    g.GenerateBlock(buffer, static_cast<unsigned>(n));
    // Cuts the value to below 2^bits: for 12 bits, two bytes are drawn and the first keeps 4 bits.
    // When bits is a multiple of 8 the first byte becomes 0.
    buffer[0] = static_cast<std::uint8_t>(Crop(buffer[0], static_cast<std::uint32_t>(bits % 8)));
    Decode(buffer, n);
}

void HugeInteger::Randomize(RandomNumberGenerator& g, const HugeInteger& min, const HugeInteger& max)
{
    const HugeInteger range = max.Minus(min);
    if (range.isNegative()) {
        *this = min;
        return;
    }
    const int bits = range.bitCount();
    // Values above range are drawn again, because taking a remainder would favour small results.
    // range uses the top one of its bits, so more than half of the possible values are accepted.
    do
        Randomize(g, bits);
    while (IsGreaterThan(range));
    *this = Plus(min);
}

// Each step folds the upper half onto the lower, so bit 0 ends as the XOR of all 32 bits: 7 has
// three bits set and gives 1.
unsigned HugeInteger::Parity(std::uint32_t v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

// Counts the bytes needed to hold v: 0 for 0, 1 for 255 and 2 for 256.
unsigned HugeInteger::BytePrecision(std::uint32_t v)
{
    unsigned n = 0;
    while (v != 0) {
        ++n;
        v >>= 8;
    }
    return n;
}

unsigned HugeInteger::BitPrecision(std::uint32_t v)
{
    if (v == 0)
        return 0;
    unsigned low = 0;
    unsigned high = 32;
    // Binary search in which v >> low stays non-zero and no bit of v lies at high or above. For 5
    // it ends with low = 2 and high = 3. mid never reaches 32, so the shift is defined.
    while (high - low > 1) {
        const unsigned mid = (low + high) / 2;
        if ((v >> mid) != 0)
            low = mid;
        else
            high = mid;
    }
    return high;
}

std::uint32_t HugeInteger::Crop(std::uint32_t v, std::uint32_t bits)
{
    // The test for 32 is needed because shifting 1u by 32 is undefined.
    return bits >= 32 ? v : v & ((1u << bits) - 1);
}

RandomNumberGenerator::RandomNumberGenerator()
{
    std::uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
        value = static_cast<std::uint32_t>(std::time(nullptr));
    setSeed(value);
}

RandomNumberGenerator::RandomNumberGenerator(std::uint32_t seedValue) { setSeed(seedValue); }

void RandomNumberGenerator::setSeed(std::uint32_t value)
{
    // 0 and multiples of m are fixed points of the generator.
    value %= m;
    // The state must lie between 1 and m - 1, or GenerateByte would no longer move on from it.
    seed = value == 0 ? 1 : value;
}

std::uint8_t RandomNumberGenerator::GenerateByte()
{
    const std::uint32_t hi = seed / q;
    const std::uint32_t lo = seed % q;
    // Since m = a * q + r, this equals a * seed modulo m; adding m to a non-positive result keeps
    // seed in range. Seed 1 becomes 48271, or 0xBC8F, and the byte returned is 0x8F ^ 0xBC = 0x33.
    const std::int64_t test = static_cast<std::int64_t>(a) * lo - static_cast<std::int64_t>(r) * hi;
    seed = static_cast<std::uint32_t>(test > 0 ? test : test + m);
    return static_cast<std::uint8_t>(seed ^ (seed >> 8) ^ (seed >> 16) ^ (seed >> 24));
}

unsigned RandomNumberGenerator::GenerateBit()
{
    return HugeInteger::Parity(GenerateByte());
}

// Goes through the virtual GenerateByte, so a subclass that replaces only that method also changes
// blocks, bits and ranged numbers.
void RandomNumberGenerator::GenerateBlock(std::uint8_t* out, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        out[i] = GenerateByte();
}

std::uint32_t RandomNumberGenerator::GenerateU32(std::uint32_t min, std::uint32_t max)
{
    if (max < min)
        return min;
    // A range of 1000 needs 2 bytes cropped to 10 bits, and values from 1001 to 1023 are drawn
    // again. When min equals max no byte is drawn and min is returned.
    const std::uint32_t range = max - min;
    const unsigned bytes = HugeInteger::BytePrecision(range);
    const unsigned bits = HugeInteger::BitPrecision(range);
    std::uint32_t value = 0;
    do {
        value = 0;
        for (unsigned i = 0; i < bytes; ++i)
            value = (value << 8) | GenerateByte();
        value = HugeInteger::Crop(value, bits);
    } while (value > range);
    return min + value;
}

void RandomNumberGenerator::DiscardBytes(unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        GenerateByte();
}

std::uint8_t SecureRandomNumberGenerator::GenerateByte()
{
    std::uint8_t b = 0;
    // RAND_bytes reports success with 1. A null mapper leads straight to getrandom.
    if (cipher != nullptr && cipher->RAND_bytes(&b, 1) == 1)
        return b;
    if (getrandom(&b, 1, 0) == 1)
        return b;
    return RandomNumberGenerator::GenerateByte();
}
