// Whether a text is one whole decimal number, decided once for every reader
// of numbers: by the parsers' own rules (core/convbin.h) without their
// limits.  A text that does not convert but is a whole number is out of
// range ("-1" for a key that takes none below 0, twenty digits); any other
// ("4x", "4 4", "", "abc") is no number at all.
#pragma once

#include "core/kotypes.h"

// UTF-16: white space, a minus sign, a plus sign, white space, at least one
// digit, white space (white space as ICU counts it).
bool koIsWholeNumber(const KoWChar* text, KoSize length);
// 8-bit, in the locale's page: the same, with plus signs among the leading
// blanks as the 8-bit parsers read them.
bool koIsWholeNumber(const unsigned char* text, KoSize length);
