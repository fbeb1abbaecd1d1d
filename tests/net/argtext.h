// Message texts that show a record's arguments, for tests that check what a
// posting site passed (the catalogue is not open in unit tests).
#pragma once

#include <cstdio>

#include "core/koerror.h"

inline int koArgumentText(unsigned short id, char* buf, unsigned long size)
{
    std::snprintf(buf, size, "%u [%%s1] [%%s2]", static_cast<unsigned>(id));
    return 1;
}

// Puts back the lookup it found: later tests of the same program read the
// real catalogue again.
struct ArgumentTexts {
    ArgumentTexts() : previous(koGetCatalogueLookup()) { koSetCatalogueLookup(koArgumentText); }
    ~ArgumentTexts() { koSetCatalogueLookup(previous); }
    ArgumentTexts(const ArgumentTexts&) = delete;
    ArgumentTexts& operator=(const ArgumentTexts&) = delete;
    KoCatalogueLookup previous;
};
