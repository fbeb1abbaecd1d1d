// Basic types shared by the whole driver.
#pragma once

#include <cstddef>
#include <cstdint>

// Lengths, positions, counts and capacities: unsigned 64-bit in both builds.
typedef std::uint64_t KoSize;

// One UTF-16 code unit (UTF-16LE in memory); the same type as unixODBC's SQLWCHAR.
typedef std::uint16_t KoWChar;

#define KO_EXPORT __attribute__((visibility("default")))
