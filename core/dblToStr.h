// Shortest decimal text of an IEEE 754 double that reads back to the same bits.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"

extern const int EXP_SHIFT;            // 52 stored fraction bits
extern const std::uint64_t FRACT_HOB;  // the hidden leading bit
extern const std::uint64_t EXP_ONE;    // bits of 1.0

// Non-negative integer in 32-bit words, least significant first.  The capacity
// covers every intermediate value of a double conversion (about 2^1090).
class FDBigInteger : public KoObject {
public:
    static const int kMaxWords = 40;

    FDBigInteger() = default;
    FDBigInteger(const std::uint32_t* words, int count);
    explicit FDBigInteger(std::uint64_t value);

    int size() const { return nWords_; }
    std::uint32_t word(int i) const { return i < nWords_ ? data_[i] : 0; }
    bool overflowed() const { return overflow_; }
    bool isZero() const { return nWords_ == 0; }

    void assign(std::uint64_t value);
    void multBy(std::uint32_t m);
    void multBy10() { multBy(10); }
    void multBy(const FDBigInteger& other);
    void leftShift(int bits);
    void add(const FDBigInteger& other);
    void subtract(const FDBigInteger& other); // other must not exceed this
    void trimLeadingZeros();
    // this x 5^p (from the cache when it is built, else in 32-bit steps).
    void multByPow5(int p);

    // Sign of a - b.
    static int cmp(const FDBigInteger& a, const FDBigInteger& b);
    // Sign of (a + b) - c.
    static int addAndCmp(const FDBigInteger& a, const FDBigInteger& b, const FDBigInteger& c);

    // One digit step: this = this x 10, returns floor(this / s) (0..9 when
    // this < s on entry) and leaves the remainder in this.
    int quoRemIteration(const FDBigInteger& s);

    static FDBigInteger valueOfPow52(int p5, int p2);
    static FDBigInteger valueOfMulPow52(std::uint64_t value, int p5, int p2);

private:
    std::uint32_t data_[kMaxWords] = {};
    int nWords_ = 0;
    bool overflow_ = false;
};

extern const FDBigInteger FDBigInteger_ZERO;

// Builds the cache of 5^0 .. 5^339; 1 when memory runs out (the conversions
// then compute powers of five as they go).  Call before any conversion runs
// on another thread; cleanupPow5Cache likewise.
int initDoubleToStr();
void cleanupPow5Cache();

// Writes the terminated text of value into out (capacity size bytes) and
// returns its length.  NaN, Inf, -Inf, 0 and -0 are copied bounded by size;
// other values need 25 bytes, else -1 and nothing is written.  With
// compatibleFormat clear at least two digits are produced.
int getBinaryToASCIIConverter(double value, int compatibleFormat, unsigned char* out, KoSize size);
