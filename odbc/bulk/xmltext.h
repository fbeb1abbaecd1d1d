// Text forms of the XML the persistence writes: escaped character data and
// attribute values, and element names made valid.
#pragma once

#include "core/kostring.h"
#include "core/kotypes.h"

// Appends one code point as UTF-8; 0 or 1.
int xmlAppendUtf8(KoString* out, unsigned long codePoint);
// Bytes among & < > " ' in a text; each becomes an entity.
KoSize xmlSpecialCount(const unsigned char* text, KoSize length);
// Appends the text with & < > " ' written as their five entities; 0 or 1.
int xmlAppendEscaped(KoString* out, const unsigned char* text, KoSize length);
// Appends a column name (terminated UTF-16) as an element name in UTF-8:
// a name that is a valid NCName stays as it is; in any other, every
// character not allowed at its place is written _xHHHH_ (its code point in
// upper-case hexadecimal, at least four digits).  An empty name gives "_".
int xmlAppendElementName(KoString* out, const KoWChar* name);

// UTF-16 (length -1: terminated) to UTF-8 into buffer; when it does not fit,
// into a new allocation handed back in *allocation (ramFreeC).  *out is the
// text, *outLength its length when outLength is given.  0, or 1 with 2737
// (HY000) or the memory error posted.
int convertToUTF8(const KoWChar* text, long length, const char** out, long* outLength, char* buffer,
                  long bufferSize, char** allocation);
