// Fixed-capacity signed big integers (9600 bits, two's complement for
// negative values) and small random byte generators.
#pragma once

#include <cstdint>

#include "core/koobject.h"

class RandomNumberGenerator;
class KoCipherCallMapper;

class HugeInteger : public KoObject {
public:
    static constexpr int kWords = 300;

    HugeInteger();
    HugeInteger(const HugeInteger& other);
    HugeInteger& operator=(const HugeInteger& other);
    HugeInteger(int value);
    HugeInteger(long value);
    // Big-endian bytes.
    HugeInteger(const std::uint8_t* bytes, int n);
    // Words, most significant first.
    HugeInteger(const std::uint32_t* words, int n);

    void InitUsingSignedValue(long value);
    void Decode(const std::uint8_t* bytes, int n);
    // Significant bytes big-endian, right-aligned in size bytes; when size is
    // smaller only the low-order size bytes are written.
    void Encode(std::uint8_t* out, int size) const;
    void SetToMaxPositive(int bytes);
    static const HugeInteger& One();

    std::int32_t AsS32() const { return static_cast<std::int32_t>(words[0]); }
    int bitCount() const;
    bool isNegative() const { return count == kWords && (words[kWords - 1] & 0x80000000u) != 0; }
    bool isZero() const { return count == 1 && words[0] == 0; }

    HugeInteger Plus(const HugeInteger& other) const;
    HugeInteger Minus(const HugeInteger& other) const;
    HugeInteger Times(const HugeInteger& other) const;
    void Negate();
    HugeInteger operator-() const;
    bool Equals(const HugeInteger& other) const;
    bool IsLessThan(const HugeInteger& other) const;
    bool IsGreaterThan(const HugeInteger& other) const;
    // Truncating division; a zero divisor gives zero and posts a general error.
    HugeInteger Modulo(const HugeInteger& m) const;
    HugeInteger DividedBy(const HugeInteger& m) const;
    int Modulo(int m) const;
    HugeInteger& operator<<=(int bits);
    HugeInteger& operator>>=(int bits);

    // x mod m for 0 <= x < b^(2k), b = 2^32, k = m's word count, mu = floor(b^(2k) / m).
    static HugeInteger BarrettReduction(const HugeInteger& x, const HugeInteger& m, const HugeInteger& mu);
    // this^exponent mod |modulus|; a negative base with an odd exponent gives
    // the negated residue.  A zero modulus or negative exponent gives zero and
    // posts a general error.
    HugeInteger modPow(const HugeInteger& exponent, const HugeInteger& modulus) const;
    void Randomize(RandomNumberGenerator& g, int bits);
    void Randomize(RandomNumberGenerator& g, const HugeInteger& min, const HugeInteger& max);

    static unsigned Parity(std::uint32_t v);
    static unsigned BytePrecision(std::uint32_t v);
    static unsigned BitPrecision(std::uint32_t v);
    static std::uint32_t Crop(std::uint32_t v, std::uint32_t bits);
    // Shift word arrays of count words in place; return the trimmed count.
    static int shiftLeft(std::uint32_t* w, int count, int bits);
    static int shiftRight(std::uint32_t* w, int count, int bits);

    std::uint32_t words[kWords];
    std::int32_t count;

private:
    void trim();
    HugeInteger magnitude() const;
    static void divide(const HugeInteger& x, const HugeInteger& m, HugeInteger* quotient, HugeInteger* remainder);
};

// Park-Miller minimal-standard generator stepped with Schrage's method.
class RandomNumberGenerator : public KoObject {
public:
    // Seeded from getrandom.
    RandomNumberGenerator();
    explicit RandomNumberGenerator(std::uint32_t seedValue);

    virtual std::uint8_t GenerateByte();
    virtual unsigned GenerateBit();
    virtual void GenerateBlock(std::uint8_t* out, unsigned n);
    virtual std::uint32_t GenerateU32(std::uint32_t min, std::uint32_t max);
    virtual void DiscardBytes(unsigned n);

    std::uint32_t seed;
    std::uint32_t m = 2147483647u;
    std::uint32_t q = 44488u;
    std::uint32_t a = 48271u;
    std::uint32_t r = 3399u;

protected:
    void setSeed(std::uint32_t value);
};

// Bytes from OpenSSL's RAND_bytes; getrandom when that fails.
class SecureRandomNumberGenerator : public RandomNumberGenerator {
public:
    explicit SecureRandomNumberGenerator(KoCipherCallMapper* mapper) : RandomNumberGenerator(1u), cipher(mapper) {}
    std::uint8_t GenerateByte() override;

    KoCipherCallMapper* cipher;
};
