// The white space of the scanners' ASCII, which every reader of key=value
// text trims with: the blank, tab, line feed, vertical tab, form feed,
// carriage return and 0x1C-0x1F, as ICU counts them.
#pragma once

inline bool koIsAsciiSpace(unsigned long c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}
