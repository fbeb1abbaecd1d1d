/*
 * Turns a double into decimal text that reads back as the same double, using only integer
 * arithmetic on multi-word numbers once the decimal exponent has been estimated.
 * getBinaryToASCIIConverter splits off NaN, infinities and zeros, then dtoa produces digits and a
 * decimal exponent and getChars lays them out as plain or E notation. Powers of five come from a
 * table that initDoubleToStr builds and cleanupPow5Cache frees; without it they are multiplied up
 * from small powers, with the same result. Overflow of a big number is a sticky flag that dtoa
 * checks as it goes and reports as -1.
 */
#include "core/dblToStr.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

const int EXP_SHIFT = 52;
const std::uint64_t FRACT_HOB = 0x10000000000000ULL;
const std::uint64_t EXP_ONE = 0x3FF0000000000000ULL;
const FDBigInteger FDBigInteger_ZERO;

namespace {

constexpr int kSmall5PowCount = 14;
constexpr int kLong5PowCount = 27;
// Above the largest power dtoa asks for: the smallest subnormal is estimated at decimal exponent
// -323 and so needs 5^323, while the largest doubles need 5^309.
constexpr int kPow5CacheSize = 340;
constexpr std::uint64_t kFractMask = 0xFFFFFFFFFFFFFULL;
// Sign, 17 digits, point, "E", exponent sign, three exponent digits, terminator.
constexpr KoSize kLongestText = 25;

constexpr std::array<std::uint32_t, kSmall5PowCount> makeSmall5Pow()
{
    std::array<std::uint32_t, kSmall5PowCount> t{};
    std::uint32_t v = 1;
    // The last v *= 5 wraps, but only after t[13] is stored: 5^13 = 1220703125 is the largest
    // power of five that fits 32 bits.
    for (int i = 0; i < kSmall5PowCount; ++i, v *= 5)
        t[i] = v;
    return t;
}

constexpr std::array<std::uint64_t, kLong5PowCount> makeLong5Pow()
{
    std::array<std::uint64_t, kLong5PowCount> t{};
    std::uint64_t v = 1;
    for (int i = 0; i < kLong5PowCount; ++i, v *= 5)
        t[i] = v;
    return t;
}

constexpr std::array<std::uint32_t, kSmall5PowCount> FDBigInteger_SMALL_5_POW = makeSmall5Pow();
constexpr std::array<std::uint64_t, kLong5PowCount> FDBigInteger_LONG_5_POW = makeLong5Pow();
static_assert(FDBigInteger_SMALL_5_POW[13] == 1220703125u, "5^13");
static_assert(FDBigInteger_LONG_5_POW[26] == 1490116119384765625ULL, "5^26");

// Entry i holds 5^i and is owned by this table. Readers may follow the pointers only after seeing
// pow5CacheBuilt true.
FDBigInteger* POW_5_CACHE[kPow5CacheSize];
std::atomic<bool> pow5CacheBuilt{false};

// Position of the highest set bit counted from 1, so 5 gives 3 and 0 gives 0.
int bitLength(std::uint64_t v)
{
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

} // namespace

// ---------------------------------------------------------------- FDBigInteger

FDBigInteger::FDBigInteger(const std::uint32_t* words, int count)
{
    // Words run from least to most significant, so an oversized input keeps its low words and is
    // marked as overflowed.
    if (count > kMaxWords) {
        overflow_ = true;
        count = kMaxWords;
    }
    for (int i = 0; i < count; ++i)
        data_[i] = words[i];
    nWords_ = count;
    trimLeadingZeros();
}

FDBigInteger::FDBigInteger(std::uint64_t value)
{
    assign(value);
}

// Replaces the whole state, so an earlier overflow mark is cleared as well.
void FDBigInteger::assign(std::uint64_t value)
{
    data_[0] = static_cast<std::uint32_t>(value);
    data_[1] = static_cast<std::uint32_t>(value >> 32);
    nWords_ = 2;
    overflow_ = false;
    trimLeadingZeros();
}

// Keeps the top word non-zero, with zero held as no words at all. cmp and addAndCmp depend on
// this, because they judge by word count before looking at any word.
void FDBigInteger::trimLeadingZeros()
{
    while (nWords_ > 0 && data_[nWords_ - 1] == 0)
        --nWords_;
}

void FDBigInteger::multBy(std::uint32_t m)
{
    std::uint64_t carry = 0;
    for (int i = 0; i < nWords_; ++i) {
        carry += static_cast<std::uint64_t>(data_[i]) * m;
        data_[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    if (carry) {
        // The carry has no word to go to, so the number is now wrong and only the flag tells;
        // callers have to test overflowed() before using the value.
        if (nWords_ == kMaxWords) {
            overflow_ = true;
            return;
        }
        data_[nWords_++] = static_cast<std::uint32_t>(carry);
    }
    trimLeadingZeros();
}

void FDBigInteger::multBy(const FDBigInteger& other)
{
    if (nWords_ == 0 || other.nWords_ == 0) {
        nWords_ = 0;
        return;
    }
    int n = nWords_ + other.nWords_;
    // The product has n or n - 1 words. The larger count is assumed, so a product that would just
    // fit can still be marked as overflow.
    if (n > kMaxWords) {
        overflow_ = true;
        return;
    }
    // Built aside because every word of data_ is read again on each pass of the outer loop.
    std::uint32_t product[kMaxWords];
    for (int i = 0; i < n; ++i)
        product[i] = 0;
    for (int i = 0; i < nWords_; ++i) {
        std::uint64_t carry = 0;
        std::uint64_t a = data_[i];
        for (int j = 0; j < other.nWords_; ++j) {
            // Cannot exceed 64 bits: with all three parts at their maximum, (2^32 - 1)^2 + 2 x
            // (2^32 - 1) = 2^64 - 1.
            carry += a * other.data_[j] + product[i + j];
            product[i + j] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        product[i + other.nWords_] = static_cast<std::uint32_t>(carry);
    }
    for (int i = 0; i < n; ++i)
        data_[i] = product[i];
    nWords_ = n;
    overflow_ = overflow_ || other.overflow_;
    trimLeadingZeros();
}

void FDBigInteger::leftShift(int bits)
{
    if (nWords_ == 0 || bits <= 0)
        return;
    int wordShift = bits / 32;
    int bitShift = bits % 32;
    int n = nWords_ + wordShift + (bitShift ? 1 : 0);
    if (n > kMaxWords) {
        overflow_ = true;
        return;
    }
    // A whole-word shift needs its own branch, since a right shift of a 32-bit word by 32 - 0 is
    // undefined.
    if (bitShift == 0) {
        for (int i = nWords_ - 1; i >= 0; --i)
            data_[i + wordShift] = data_[i];
    } else {
        // Moves from the top word down so that no source word is overwritten before it is read.
        // For 1 shifted by 33, word 2 gets 0, word 1 gets 2 and word 0 is cleared below; trimming
        // then leaves two words.
        data_[nWords_ + wordShift] = data_[nWords_ - 1] >> (32 - bitShift);
        for (int i = nWords_ - 1; i > 0; --i)
            data_[i + wordShift] = (data_[i] << bitShift) | (data_[i - 1] >> (32 - bitShift));
        data_[wordShift] = data_[0] << bitShift;
    }
    for (int i = 0; i < wordShift; ++i)
        data_[i] = 0;
    nWords_ = n;
    trimLeadingZeros();
}

void FDBigInteger::add(const FDBigInteger& other)
{
    int n = nWords_ > other.nWords_ ? nWords_ : other.nWords_;
    std::uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        carry += static_cast<std::uint64_t>(word(i)) + other.word(i);
        data_[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    nWords_ = n;
    if (carry) {
        if (n == kMaxWords) {
            overflow_ = true;
            return;
        }
        // Two words plus a carry stay below 2^33, so a carry left over here is exactly 1.
        data_[nWords_++] = 1;
    }
    overflow_ = overflow_ || other.overflow_;
}

// Needs *this >= other: a borrow left after the top word is dropped, and words of other beyond
// this number's length are not looked at.
void FDBigInteger::subtract(const FDBigInteger& other)
{
    std::int64_t borrow = 0;
    int on = other.nWords_;
    for (int i = 0; i < nWords_; ++i) {
        std::int64_t d = static_cast<std::int64_t>(data_[i]) - (i < on ? other.data_[i] : 0) - borrow;
        borrow = d < 0 ? 1 : 0;
        // A negative d is brought back into 32 bits by adding 2^32, which the next word repays
        // through borrow: 0 - 1 stores 0xFFFFFFFF and borrows 1.
        data_[i] = static_cast<std::uint32_t>(d + (borrow << 32));
    }
    trimLeadingZeros();
}

void FDBigInteger::multByPow5(int p)
{
    if (p <= 0)
        return;
    // The acquire load pairs with the release store in initDoubleToStr, so a thread that sees true
    // also sees the filled table.
    if (p < kPow5CacheSize && pow5CacheBuilt.load(std::memory_order_acquire)) {
        multBy(*POW_5_CACHE[p]);
        return;
    }
    // Without the table, the power is taken in steps of 5^13: p = 30 becomes 5^13 x 5^13 x 5^4.
    while (p >= kSmall5PowCount - 1) {
        multBy(FDBigInteger_SMALL_5_POW[kSmall5PowCount - 1]);
        p -= kSmall5PowCount - 1;
    }
    if (p > 0)
        multBy(FDBigInteger_SMALL_5_POW[p]);
}

int FDBigInteger::cmp(const FDBigInteger& a, const FDBigInteger& b)
{
    if (a.nWords_ != b.nWords_)
        return a.nWords_ > b.nWords_ ? 1 : -1;
    for (int i = a.nWords_ - 1; i >= 0; --i) {
        if (a.data_[i] != b.data_[i])
            return a.data_[i] > b.data_[i] ? 1 : -1;
    }
    return 0;
}

// Sign of a + b - c, found without changing or copying the operands; dtoa uses it to ask whether r
// + mPlus reaches s.
int FDBigInteger::addAndCmp(const FDBigInteger& a, const FDBigInteger& b, const FDBigInteger& c)
{
    const FDBigInteger& big = a.nWords_ >= b.nWords_ ? a : b;
    const FDBigInteger& small = a.nWords_ >= b.nWords_ ? b : a;
    int n = big.nWords_;
    // The sum has n or n + 1 words, so these two tests settle clear cases before any addition.
    if (n + 1 < c.nWords_)
        return -1;
    if (n > c.nWords_)
        return 1;
    std::uint32_t sum[kMaxWords + 1];
    std::uint64_t carry = 0;
    int i = 0;
    for (; i < small.nWords_; ++i) {
        carry += static_cast<std::uint64_t>(big.data_[i]) + small.data_[i];
        sum[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    for (; i < n; ++i) {
        carry += big.data_[i];
        sum[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    sum[n] = static_cast<std::uint32_t>(carry);
    int sumWords = carry ? n + 1 : n;
    if (sumWords != c.nWords_)
        return sumWords > c.nWords_ ? 1 : -1;
    for (i = sumWords - 1; i >= 0; --i) {
        if (sum[i] != c.data_[i])
            return sum[i] > c.data_[i] ? 1 : -1;
    }
    return 0;
}

// One step of long division: multiplies by 10, returns the quotient by s as the next digit and
// keeps the remainder. The value must be below s on entry, which holds the quotient to 9 at most.
// With 3 over s = 7, 30 gives digit 4 and leaves 2; the next call turns 20 into digit 2 and leaves
// 6.
int FDBigInteger::quoRemIteration(const FDBigInteger& s)
{
    multBy10();
    if (s.nWords_ == 0 || cmp(*this, s) < 0)
        return 0;
    // Estimate from the leading words; the estimate is off by one at most.
    int base = s.nWords_ >= 2 ? s.nWords_ - 2 : 0;
    // Both sums stop at the same word, base, so the scale they leave out cancels in the ratio.
    double num = 0;
    double den = 0;
    for (int i = nWords_ - 1; i >= base; --i)
        num = num * 4294967296.0 + data_[i];
    for (int i = s.nWords_ - 1; i >= base; --i)
        den = den * 4294967296.0 + s.data_[i];
    double ratio = num / den;
    int q = ratio >= 9.0 ? 9 : static_cast<int>(ratio);
    if (q > 0) {
        // this -= q x s in one pass; a borrow out means q was one too big.
        std::uint64_t mulCarry = 0;
        std::int64_t borrow = 0;
        const std::uint32_t* sw = s.data_;
        int sn = s.nWords_;
        for (int i = 0; i < nWords_; ++i) {
            if (i < sn)
                mulCarry += static_cast<std::uint64_t>(sw[i]) * static_cast<std::uint32_t>(q);
            std::int64_t d = static_cast<std::int64_t>(data_[i]) -
                             static_cast<std::uint32_t>(mulCarry) - borrow;
            mulCarry >>= 32;
            borrow = d < 0 ? 1 : 0;
            data_[i] = static_cast<std::uint32_t>(d + (borrow << 32));
        }
        if (borrow || mulCarry) {
            // Negative: add s back (the wrap-around cancels the borrow).
            --q;
            std::uint64_t carry = 0;
            for (int i = 0; i < nWords_; ++i) {
                carry += static_cast<std::uint64_t>(data_[i]) + (i < sn ? sw[i] : 0);
                data_[i] = static_cast<std::uint32_t>(carry);
                carry >>= 32;
            }
        }
        trimLeadingZeros();
    }
    // Catches an estimate that was too small, including a ratio rounded to just under 1 although
    // cmp found *this >= s.
    while (cmp(*this, s) >= 0) {
        subtract(s);
        ++q;
    }
    return q;
}

FDBigInteger FDBigInteger::valueOfPow52(int p5, int p2)
{
    return valueOfMulPow52(1, p5, p2);
}

FDBigInteger FDBigInteger::valueOfMulPow52(std::uint64_t value, int p5, int p2)
{
    FDBigInteger r(value);
    r.multByPow5(p5);
    // Shifting last keeps the multiplication on fewer words. A zero or negative exponent leaves
    // the value unchanged in either step.
    r.leftShift(p2);
    return r;
}

int initDoubleToStr()
{
    if (pow5CacheBuilt.load(std::memory_order_acquire))
        return 0;
    for (int i = 0; i < kPow5CacheSize; ++i) {
        FDBigInteger* p;
        if (i < kSmall5PowCount)
            p = new FDBigInteger(FDBigInteger_SMALL_5_POW[i]);
        else if (POW_5_CACHE[i - 1])
            p = new FDBigInteger(*POW_5_CACHE[i - 1]);
        else
            p = nullptr;
        if (!p) {
            for (int j = 0; j < i; ++j) {
                delete POW_5_CACHE[j];
                POW_5_CACHE[j] = nullptr;
            }
            return 1;
        }
        // Each entry past the small table is a copy of the one before it times 5, so the table
        // must be filled in ascending order.
        if (i >= kSmall5PowCount)
            p->multBy(5);
        POW_5_CACHE[i] = p;
    }
    // Set only after the last entry is in place; until then multByPow5 uses the small powers.
    pow5CacheBuilt.store(true, std::memory_order_release);
    return 0;
}

// Must not overlap a conversion: clearing the flag turns later callers to the small powers, but
// one that has already read it as true still follows a table pointer. The entries are reset to
// null, so the table can be built again.
void cleanupPow5Cache()
{
    pow5CacheBuilt.store(false, std::memory_order_release);
    for (auto& p : POW_5_CACHE) {
        delete p;
        p = nullptr;
    }
}

// ---------------------------------------------------------- digit generation

namespace {

// Holds the digits of one finite, non-zero value. dtoa must succeed before getChars is called, and
// the sign is set separately by the caller because dtoa ignores the sign bit.
class BinaryToASCIIBuffer {
public:
    // 0 on success, -1 when an intermediate value outgrows the big integers.
    int dtoa(std::uint64_t bits, bool compatibleFormat);
    int getChars(unsigned char* out) const;

    bool isNegative = false;

private:
    void developLongDigits(std::uint64_t value);
    void store(int digit) { digits_[firstDigitIndex_ + nDigits_++] = static_cast<char>('0' + digit); }
    void roundup();

    char digits_[20] = {};
    int decExponent_ = 0;    // the value is 0.digits x 10^decExponent_
    // Zero for generated digits; above zero for exact integers, whose digits are written from the
    // end of the array backwards.
    int firstDigitIndex_ = 0;
    int nDigits_ = 0;
    bool decimalDigitsRoundedUp_ = false;
    bool exactDecimalConversion_ = false;
};

// An exact integer: its digits less the trailing zeros, which go into the exponent.
void BinaryToASCIIBuffer::developLongDigits(std::uint64_t value)
{
    int zeros = 0;
    // Needs a non-zero value, since 0 would never leave this loop. 1200 becomes 12 with zeros = 2,
    // which gives two digits and decExponent_ 4.
    while (value % 10 == 0) {
        value /= 10;
        ++zeros;
    }
    int i = static_cast<int>(sizeof digits_);
    while (value) {
        digits_[--i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    firstDigitIndex_ = i;
    nDigits_ = static_cast<int>(sizeof digits_) - i;
    decExponent_ = nDigits_ + zeros;
    exactDecimalConversion_ = true;
}

// Adds one unit to the last digit and carries through nines. 0.1299 becomes 0.1300; when all
// digits are nines, 99 becomes 10 and the exponent goes up by one, so 0.99 turns into 1.0.
void BinaryToASCIIBuffer::roundup()
{
    int i = firstDigitIndex_ + nDigits_ - 1;
    while (i > firstDigitIndex_ && digits_[i] == '9')
        digits_[i--] = '0';
    if (digits_[i] == '9') {
        digits_[i] = '1';
        ++decExponent_;
    } else {
        ++digits_[i];
    }
    decimalDigitsRoundedUp_ = true;
}

// Generates digits from the top and stops at the first one where the digits so far, or those
// digits plus one in the last place, lie within the interval that reads back as this double.
int BinaryToASCIIBuffer::dtoa(std::uint64_t bits, bool compatibleFormat)
{
    int biased = static_cast<int>((bits >> EXP_SHIFT) & 0x7FF);
    std::uint64_t fraction = bits & kFractMask;
    std::uint64_t f;
    int e2;      // value = f x 2^e2
    int binExp;  // value = (1.x) x 2^binExp
    if (biased == 0) {
        f = fraction;
        e2 = -1074;
        binExp = bitLength(f) - 1 - 1074;
    } else {
        f = fraction | FRACT_HOB;
        e2 = biased - 1075;
        binExp = biased - 1023;
    }

    // Integers below 2^53 need no big numbers. For 12.0, f is 12 x 2^49 and e2 is -49, so the low
    // 49 bits are zero and the shift gives 12. The range tests come first because they keep the
    // shift count between 0 and 52.
    if (e2 <= 0 && e2 >= -EXP_SHIFT && (f & ((std::uint64_t(1) << -e2) - 1)) == 0) {
        developLongDigits(f >> -e2);
        return 0;
    }

    // Scaled so that value = r / s and the rounding interval is
    // [value - mMinus / s, value + mPlus / s], its ends included when f is
    // even (reading back rounds half to even).
    bool even = (f & 1) == 0;
    // At a power of two the neighbour below is half as far away as the one above. The lowest
    // normal exponent is excluded because the subnormals beneath it have the same spacing.
    bool narrowBelow = fraction == 0 && biased > 1;
    int shift = narrowBelow ? 2 : 1;
    int fBits = bitLength(f);
    double fScaled = std::ldexp(static_cast<double>(f), 1 - fBits);
    // Estimates log10 of the value: the tangent to log10 at 1.5 for fScaled, which lies in [1, 2),
    // plus binExp x log10(2). For 0.3, fScaled is 1.2 and binExp is -2, giving about -0.51, floor
    // -1 and decExp 0. The two loops further down correct a wrong estimate.
    int decExp = static_cast<int>(std::floor((fScaled - 1.5) * 0.289529654 + 0.176091259 +
                                             binExp * 0.301029995663981)) + 1;

    int p2r = shift + (e2 > 0 ? e2 : 0);
    int p2s = shift - (e2 < 0 ? e2 : 0);
    int p2m = e2 > 0 ? e2 : 0;
    int p5r = decExp < 0 ? -decExp : 0;
    int p5s = decExp > 0 ? decExp : 0;
    // 10^n = 5^n x 2^n; drop the common power of two.
    p2r += p5r;
    p2m += p5r;
    p2s += p5s;
    // p2r is never below p2m, so the smaller of p2m and p2s can be taken from all three without
    // any going negative.
    int common = p2m < p2s ? p2m : p2s;
    p2r -= common;
    p2s -= common;
    p2m -= common;

    FDBigInteger r = FDBigInteger::valueOfMulPow52(f, p5r, p2r);
    FDBigInteger s = FDBigInteger::valueOfPow52(p5s, p2s);
    // Below a power of two the gap is half as wide; otherwise one value
    // serves both sides.
    FDBigInteger mPlus = FDBigInteger::valueOfPow52(p5r, p2m);
    FDBigInteger mMinus;
    if (narrowBelow) {
        mMinus = mPlus;
        mPlus.leftShift(1);
    }
    // Names whichever value serves the lower side, so the shared one is not multiplied by 10 twice
    // per digit.
    FDBigInteger& mLow = narrowBelow ? mMinus : mPlus;

    // Turns the parity rule into a threshold for the comparisons: reaching s exactly counts when f
    // is even, while an odd f has to pass it.
    int highLimit = even ? 0 : 1;
    // Estimate too low: raises decExp until the upper end of the interval is under 1, which also
    // puts r below s as quoRemIteration requires.
    while (FDBigInteger::addAndCmp(r, mPlus, s) >= highLimit) {
        s.multBy10();
        ++decExp;
        if (s.overflowed())
            return -1;
    }
    // Estimate too high: scales up until one more factor of 10 would bring the upper end to s, so
    // that the first digit is not a needless zero.
    for (;;) {
        FDBigInteger high = r;
        high.add(mPlus);
        high.multBy10();
        if (FDBigInteger::cmp(high, s) >= highLimit)
            break;
        r.multBy10();
        mPlus.multBy10();
        if (narrowBelow)
            mMinus.multBy10();
        --decExp;
        if (r.overflowed() || mPlus.overflowed())
            return -1;
    }

    decExponent_ = decExp;
    firstDigitIndex_ = 0;
    nDigits_ = 0;
    for (;;) {
        int q = r.quoRemIteration(s);
        // The margins grow with the remainder, so all of them stay in units of the current digit.
        mPlus.multBy10();
        if (narrowBelow)
            mMinus.multBy10();
        if (r.overflowed() || mPlus.overflowed() || mLow.overflowed())
            return -1;
        int c = FDBigInteger::cmp(r, mLow);
        bool low = even ? c <= 0 : c < 0;
        bool high = FDBigInteger::addAndCmp(r, mPlus, s) >= highLimit;
        // The first digit may be the last only in compatible format and within this exponent
        // range; otherwise a second one is produced. The smallest subnormal therefore gives
        // 4.9E-324, although one digit would identify it.
        bool mayStop = nDigits_ > 0 ||
                       (compatibleFormat && decExponent_ >= -2 && decExponent_ <= 8);
        if ((!low && !high) || !mayStop) {
            // A leading zero is not stored; lowering the exponent accounts for it.
            if (nDigits_ == 0 && q == 0) {
                --decExponent_;
                continue;
            }
            store(q);
            // store() checks no bounds, so this keeps the count inside digits_. Seventeen digits
            // are enough to identify a double, so nineteen without a stop is reported as failure.
            if (nDigits_ >= static_cast<int>(sizeof digits_) - 1)
                return -1;
            continue;
        }
        bool up;
        if (high && !low) {
            up = true;
        } else if (low && !high) {
            up = false;
        } else {
            // Either neighbour reads back correctly, so the closer one is chosen by comparing
            // twice the remainder with s; an exact half goes to the even digit.
            FDBigInteger twice = r;
            twice.leftShift(1);
            int t = FDBigInteger::cmp(twice, s);
            up = t > 0 || (t == 0 && (q & 1));
        }
        exactDecimalConversion_ = r.isZero();
        store(q);
        if (up)
            roundup();
        return 0;
    }
}

// Writes the text and its terminator without checking space, relying on the caller's kLongestText
// test. Returns the length without the terminator.
int BinaryToASCIIBuffer::getChars(unsigned char* out) const
{
    unsigned char* p = out;
    const char* d = digits_ + firstDigitIndex_;
    int n = nDigits_;
    int e = decExponent_;
    if (isNegative)
        *p++ = '-';
    // Plain notation for values from 1 to below 10^7. Digits 125 with e = 1 give 1.25; digits 12
    // with e = 4 are padded to 1200.0.
    if (e > 0 && e < 8) {
        int whole = n < e ? n : e;
        std::memcpy(p, d, whole);
        p += whole;
        for (int i = whole; i < e; ++i)
            *p++ = '0';
        *p++ = '.';
        if (n > e) {
            std::memcpy(p, d + e, n - e);
            p += n - e;
        } else {
            *p++ = '0';
        }
    } else if (e <= 0 && e > -3) {
        *p++ = '0';
        *p++ = '.';
        // One zero for each step of e below 0: digit 1 with e = -2 gives 0.001.
        for (int i = e; i < 0; ++i)
            *p++ = '0';
        std::memcpy(p, d, n);
        p += n;
    } else {
        *p++ = d[0];
        *p++ = '.';
        if (n > 1) {
            std::memcpy(p, d + 1, n - 1);
            p += n - 1;
        } else {
            *p++ = '0';
        }
        *p++ = 'E';
        // The stored exponent puts the point before the first digit and this form puts it after,
        // hence one less: digit 1 with e = 8 gives 1.0E7.
        int x = e - 1;
        if (x < 0) {
            *p++ = '-';
            x = -x;
        }
        if (x >= 100)
            *p++ = static_cast<unsigned char>('0' + x / 100);
        // Tests the whole exponent, so the middle zero of 105 is kept.
        if (x >= 10)
            *p++ = static_cast<unsigned char>('0' + x / 10 % 10);
        *p++ = static_cast<unsigned char>('0' + x % 10);
    }
    *p = 0;
    return static_cast<int>(p - out);
}

// Cuts the text to fit and returns the length actually written: "-Inf" with size 3 gives "-I" and
// 2. Size 0 writes nothing.
int boundedCopy(unsigned char* out, KoSize size, const char* text)
{
    if (size == 0)
        return 0;
    KoSize n = std::strlen(text);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
    return static_cast<int>(n);
}

} // namespace

int getBinaryToASCIIConverter(double value, int compatibleFormat, unsigned char* out, KoSize size)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Read from the bit pattern because a comparison with 0 would not tell -0 from 0.
    bool negative = (bits >> 63) != 0;
    int biased = static_cast<int>((bits >> EXP_SHIFT) & 0x7FF);
    std::uint64_t fraction = bits & kFractMask;
    if (biased == 0x7FF) {
        if (fraction)
            return boundedCopy(out, size, "NaN");
        return boundedCopy(out, size, negative ? "-Inf" : "Inf");
    }
    // Zero has to be handled before dtoa, whose digit loops expect a non-zero value.
    if (biased == 0 && fraction == 0)
        return boundedCopy(out, size, negative ? "-0" : "0");
    // Asks for room for the longest text whatever the value, so even 0.5 fails with -1 in a buffer
    // under 25 bytes, while the special values above are cut to fit instead.
    if (!out || size < kLongestText)
        return -1;

    BinaryToASCIIBuffer buf;
    buf.isNegative = negative;
    if (buf.dtoa(bits, compatibleFormat != 0) != 0)
        return -1;
    return buf.getChars(out);
}
