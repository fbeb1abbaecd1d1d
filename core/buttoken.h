// Legacy token reader over 8-bit text, and the buffer growth it goes with.
#pragma once

#include "core/kotypes.h"
#include "core/mbchar.h"

// Flags of buttoken (a negative flags value lets an over-long token be cut).
enum : unsigned short {
    BUT_MODE_MASK = 0x0FFF,
    BUT_MODE_RUN = 1,          // any run up to white space, ",", "(", ")" or "|"
    BUT_KEEP_CASE = 0x2000,    // word tokens are not upper-cased
    BUT_GROW = 0x4000          // an over-long token goes to a heap buffer
};

// Skips white space and copies one token from *position into *buffer (size
// bytes, terminated), advancing *position past it.  Kinds: quoted token (the
// quotes kept, a doubled quote inside stands for one), number, word (upper-
// cased unless BUT_KEEP_CASE), brace clause, the two-character operators,
// "(+)", "?" with a name, a run in BUT_MODE_RUN, any other character alone.
// At the end of the text the token is empty.  A token that does not fit:
// with a negative flags value it is cut; with BUT_GROW *buffer is replaced by
// a new heap buffer holding it (the caller frees it with ramFreeC when
// *buffer changed); otherwise 2700 is posted and 1 returned with *position
// unchanged.  An unclosed quote or brace posts 2703 and returns 1.
int buttoken(unsigned char** buffer, const unsigned char** position, short flags, unsigned short size,
             koCPType cp);

// Makes room for needed more bytes after *end in *buffer (*size bytes in
// all), allocating the first buffer when *buffer is null.  Growth is by
// whole 512-byte steps; sizes stay within 16 bits.  Out of memory (or past
// 65535 bytes): the memory error and 1.
int butxpand(unsigned char** buffer, unsigned char** end, unsigned short* size, unsigned short needed);
