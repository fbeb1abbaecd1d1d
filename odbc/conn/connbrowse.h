// Browse connect: the setup table a driver describes its keys with, and what
// a connection keeps between the steps of one browse.
#pragma once

#include <cstdint>

#include "core/kostring.h"
#include "core/kotypes.h"
#include "core/membuf.h"

// One key a browse can ask for.
struct KoSetupInfoW {
    const KoWChar* longName;      // written in the browse result, matched in input (any case)
    std::uint32_t textNumber;     // label text in the catalogue (not used by browse)
    std::uint32_t kind;           // 0 text, 2 on/off, 4 one of a list, 6 hidden text
    const KoWChar* choices;       // kind 4: written between braces
    const KoWChar* defaultValue;  // not used by browse
    std::uint64_t maxLength;      // not used by browse
    const KoWChar* shortName;     // alias; the key under which a value is kept (null: none)
    std::int16_t level;           // browse step that asks for it; 0 never asks
    std::uint32_t optional;       // non-zero: written with a leading "*"
};

// The attributes a browse has gathered, each value enciphered under the
// connection's key while it waits for the next call.
struct KoBrowseAttribute {
    KoStringW key;
    KoMemoryBuffer value;
};

struct KoBrowseState {
    static const unsigned kMaxAttributes = 96;
    std::int16_t level = 0;
    unsigned count = 0;
    KoBrowseAttribute attributes[kMaxAttributes];
};
