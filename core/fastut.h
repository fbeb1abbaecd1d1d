// Byte primitives used in the inner loops of containers, strings and the sorter.
#pragma once

#include "core/kotypes.h"

void fastMemCopy(void* dst, KoSize dstSize, const void* src, KoSize len);
void memCopyAligned(void* dst, KoSize dstSize, const void* src, KoSize srcLen);
void memZero(void* p, KoSize len);
void memZero4Byte(void* p, KoSize words);
int memEqual(const void* a, const void* b, KoSize len);
int memEqualCi(const void* data, const void* upper, const void* lower, KoSize len);
void memSwap(void* a, KoSize aLen, void* b, KoSize bLen);
void butswap(void* base, unsigned short i, unsigned short j, unsigned short size);

void BUTMEMCP(void* dst, const void* src, KoSize len);
void BUTMMCPD(void* dst, const void* src, KoSize len);
int BUTMMCMP(const void* a, const void* b, KoSize len);
void BUTU8FIL(void* p, unsigned char byte, KoSize len);
unsigned char* BUTSTCPY(unsigned char* dst, const unsigned char* src);
unsigned char* BUTSTCAT(unsigned char* dst, const unsigned char* src);
int BUTSTCMP(const unsigned char* a, const unsigned char* b);

// Stores v in *p and returns the old value, serialised on ExchangeThreadLock
// (not locked while that section is disabled) or on the ExchangeTaskLock semaphore.
unsigned long atomicThreadExchange(unsigned long* p, unsigned long v);
unsigned long atomicTaskExchange(unsigned long* p, unsigned long v);
