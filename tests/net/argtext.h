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

struct ArgumentTexts {
    ArgumentTexts() { koSetCatalogueLookup(koArgumentText); }
    ~ArgumentTexts() { koSetCatalogueLookup(nullptr); }
};
