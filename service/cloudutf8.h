// The UTF-8 check of character values: a run of well-formed text is found
// many bytes at a time and goes through whole; only a byte that starts no
// valid sequence takes the slow way, where it becomes U+FFFD.
#pragma once

#include "core/kotypes.h"

// Length of the valid UTF-8 sequence at p (at most n bytes, n > 0), 0 when
// the byte at p starts none: an overlong form, a surrogate, a code point
// above U+10FFFF, a stray continuation byte, or a sequence cut by the end.
KoSize utf8Sequence(const unsigned char* p, KoSize n);

// Bytes at the start of p..p+n made of whole valid sequences: the first n
// bytes when all are valid, else the offset of the first byte at which
// utf8Sequence gives 0.
KoSize utf8ValidPrefix(const unsigned char* p, KoSize n);

// Bytes of p..p+n that start no valid sequence.
KoSize utf8InvalidCount(const unsigned char* p, KoSize n);

// Copies p..p+n to out (room for n + 2 * the invalid count) with the three
// bytes of U+FFFD for each byte that starts no valid sequence; returns the
// bytes written and adds the replaced bytes to *bad.
KoSize utf8CopyReplacing(const unsigned char* p, KoSize n, unsigned char* out, KoSize* bad);

// Bytes at the end of p..p+n that begin a sequence the next bytes may
// complete (0 when the end holds none).
KoSize utf8CutTail(const unsigned char* p, KoSize n);
