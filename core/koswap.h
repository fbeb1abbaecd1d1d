// Byte order of UTF-16 units: byte-swapped text holds each unit with its two bytes exchanged.
#pragma once

#include "core/kotypes.h"

inline KoWChar koSwapUnit(KoWChar u) { return static_cast<KoWChar>((u >> 8) | (u << 8)); }
