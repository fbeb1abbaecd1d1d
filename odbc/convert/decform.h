// The decimal form of a value (InternalDecimal): normalising, reading it
// from number text and from a double's digits.
#pragma once

#include <cstdint>

#include "odbc/convert/valtypes.h"

class KoConvertContext;

// Leading and trailing zero digits removed; no digits left is the digit 0.
void normaliseDecimal(InternalDecimal* d);
bool isZeroDecimal(const InternalDecimal& d);
// Digits of a double: count significant digits, or with fixed count digits
// after the point; marked approximate.
void doubleDigitsToDecimal(double value, bool fixed, int count, InternalDecimal* d);
// Normalised decimal form of number text in a code page; 1 after 22018.
int parseDecimalText(KoConvertContext* ctx, std::int64_t codePage, const unsigned char* text, std::uint64_t length,
                     InternalDecimal* out);
