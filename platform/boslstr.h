// Text conversions used by the file layer, the INI reader and the catalogue:
// UTF-16 to and from ISO-8859-1 and UTF-8 (through ICU), and a bounded copy.
// Lengths are in bytes for 8-bit text and in units for UTF-16; -1 after an
// ICU failure has been posted.
#pragma once

#include "core/kotypes.h"

long koGetANSIStrFromUTF16Str(const KoWChar* text, char* buffer, unsigned long size = 1024);
long koGetUTF16StrFromANSIStr(const char* text, long length, KoWChar* buffer, unsigned long size);
long koGetUTF16StrFromANSIStr(const char* text, KoWChar* buffer, unsigned long size = 1024);
long koGetUTF8StrFromUTF16Str(const KoWChar* text, char* buffer, unsigned long size = 1024);
long koGetUTF16StrFromUTF8Str(const char* text, long length, KoWChar* buffer, unsigned long size);
// Process default converter (the locale's code page).
long koGetUTF16StrFromDefaultStr(const char* text, long length, KoWChar* buffer, unsigned long size);
long koGetDefaultStrFromUTF16Str(const KoWChar* text, char* buffer, unsigned long size);

// Copies at most size-1 bytes and always terminates (nothing is written for
// size 0).  Returns the source length when it fits, else size-1 (0 for size 0).
unsigned long kostrlcpy(char* destination, const char* source, unsigned long size);

KoSize koWideLength(const KoWChar* text);
