#include "service/cloudwire.h"

namespace {

// Base of each multi-byte form: lead k (0..7) adds its value bytes to
// kPositiveBase[k]; lead 8 + k subtracts kNegativeBase[k] plus them from 0.
// Each base is the previous one plus the range of the previous form.
const std::uint64_t kPositiveBase[8] = {
    237ULL, 493ULL, 66029ULL, 16843245ULL, 4311810541ULL, 1103823438317ULL, 282578800148973ULL,
    72340172838076909ULL};
const std::uint64_t kNegativeBase[8] = {
    4ULL, 260ULL, 65796ULL, 16843012ULL, 4311810308ULL, 1103823438084ULL, 282578800148740ULL,
    72340172838076676ULL};

const std::uint64_t kInt64Max = 0x7fffffffffffffffULL;
const std::uint64_t kInt64MinMagnitude = 0x8000000000000000ULL;

unsigned storeForm(unsigned char lead, unsigned bytes, std::uint64_t x, unsigned char* out)
{
    out[0] = lead;
    for (unsigned i = bytes; i > 0; --i) {
        out[i] = static_cast<unsigned char>(x & 0xff);
        x >>= 8;
    }
    return bytes + 1;
}

// Picks the first form whose range, above its base, holds v - base.
unsigned storeMagnitude(std::uint64_t magnitude, const std::uint64_t* base, unsigned char firstLead,
                        unsigned char* out)
{
    for (unsigned k = 0; k < 7; ++k) {
        std::uint64_t x = magnitude - base[k];
        if (x < (1ULL << (8 * (k + 1))))
            return storeForm(static_cast<unsigned char>(firstLead + k), k + 1, x, out);
    }
    return storeForm(static_cast<unsigned char>(firstLead + 7), 8, magnitude - base[7], out);
}

std::uint64_t valueBytes(const unsigned char* in, unsigned count)
{
    std::uint64_t x = 0;
    for (unsigned i = 0; i < count; ++i)
        x = (x << 8) | in[i];
    return x;
}

// Negation in unsigned arithmetic: 2^63 gives the most negative value, and
// larger magnitudes (unchecked reads only) wrap instead of overflowing.
std::int64_t negate(std::uint64_t magnitude)
{
    return static_cast<std::int64_t>(0ULL - magnitude);
}

} // namespace

unsigned writeCompressedInteger64(std::int64_t value, unsigned char* out)
{
    if (value >= -3 && value <= 236) {
        out[0] = static_cast<unsigned char>(value + 19);
        return 1;
    }
    if (value > 236)
        return storeMagnitude(static_cast<std::uint64_t>(value), kPositiveBase, 0, out);
    // -(value + 1) cannot overflow; adding 1 back gives 2^63 for INT64_MIN.
    std::uint64_t magnitude = static_cast<std::uint64_t>(-(value + 1)) + 1;
    return storeMagnitude(magnitude, kNegativeBase, 8, out);
}

unsigned writeCompressedInteger32(std::int32_t value, unsigned char* out)
{
    return writeCompressedInteger64(value, out);
}

std::int64_t readCompressedInteger64(const unsigned char* in)
{
    unsigned char lead = in[0];
    if (lead >= 16)
        return static_cast<std::int64_t>(lead) - 19;
    unsigned form = lead & 7u;
    std::uint64_t x = valueBytes(in + 1, form + 1);
    if (lead < 8)
        return static_cast<std::int64_t>(kPositiveBase[form] + x);
    return negate(kNegativeBase[form] + x);
}

std::int32_t readCompressedInteger32(const unsigned char* in)
{
    return static_cast<std::int32_t>(readCompressedInteger64(in));
}

int decodeCompressedInteger(const unsigned char* in, unsigned size, std::int64_t* value)
{
    unsigned char lead = in[0];
    if (lead >= 16) {
        *value = static_cast<std::int64_t>(lead) - 19;
        return 0;
    }
    unsigned form = lead & 7u;
    if (size != form + 2)
        return 1;
    std::uint64_t x = valueBytes(in + 1, form + 1);
    if (lead < 8) {
        if (x > kInt64Max - kPositiveBase[form])
            return 1;
        *value = static_cast<std::int64_t>(kPositiveBase[form] + x);
        return 0;
    }
    if (x > kInt64MinMagnitude - kNegativeBase[form])
        return 1;
    *value = negate(kNegativeBase[form] + x);
    return 0;
}
