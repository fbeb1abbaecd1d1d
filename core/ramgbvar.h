// Memory layer: every allocation failure is reported on the calling thread's
// current error list (HY001) and returns null; nothing throws.
#pragma once

#include "core/kotypes.h"

void* ramAllocC(int size);
void* ramAlloc(KoSize size);
void ramFreeC(const void* p);

// Narrowing copies (low byte of each unit) and widening copies; all terminated.
unsigned char* ramAllocStr(const KoWChar* src, unsigned long len);
unsigned char* ramAllocStr(const KoWChar* src, long len);
unsigned char* ramAllocStr(const KoWChar* src);
KoWChar* ramAllocStrW(const unsigned char* src, unsigned long len);
KoWChar* ramAllocStrW(const unsigned char* src, long len);
KoWChar* ramAllocStrW(const KoWChar* src);
KoWChar* ramAllocStrW(const KoWChar* src, long len);

// Marks the calling thread's current error list as out of memory.
void ramAddMemoryError();

// Sub-allocation block: a 52-byte header followed by one free chunk.
void* ramNewBlk(KoSize size);
void* ramAddrToBlockPtr(void* p);

// Module name with ".so" appended when it fits; a null module is the running program.
void koGetModName(void* module, unsigned char* buf, unsigned long size);

// Test hook: the countdown-th allocation from now on this thread fails (0 = off).
void ramFailAllocationAfter(unsigned long countdown);
