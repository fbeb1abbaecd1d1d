// What a character is in 8-bit and UTF-16 text, character classes and case mapping.
//
// 8-bit text is classified under the process locale (LC_CTYPE as the application
// set it) with the restartable multibyte functions; UTF-16 text through ICU.
#pragma once

#include "core/kotypes.h"

// Code-page kind of an 8-bit text.
enum koCPType : std::int32_t {
    KO_CP_LOCALE = 1,   // locale multibyte text (the default everywhere)
    KO_CP_UCS2 = 2,     // UCS-2 units kept in an 8-bit buffer
    KO_CP_UTF8 = 3,     // UTF-8
    KO_CP_SINGLE = 4    // single byte (stepping treats it like KO_CP_LOCALE)
};

// ---- 8-bit character stepping ----
unsigned short koIsLeadByte(const unsigned char* pos);
unsigned short koIsLeadByte(const unsigned char* text, KoSize off);
KoSize koCharSize(const unsigned char* pos, koCPType cp);
const unsigned char* koCharNext(const unsigned char* pos, koCPType cp);
KoSize koCharNext(const unsigned char* text, KoSize off, koCPType cp);
const unsigned char* koCharPrev(const unsigned char* text, const unsigned char* pos, koCPType cp);
KoSize koCharPrev(const unsigned char* text, KoSize off, koCPType cp);
const unsigned char* koCharLast(const unsigned char* text, koCPType cp);
KoSize koCharLast(const unsigned char* text, KoSize len, koCPType cp);
KoSize koCharLen(const unsigned char* text, koCPType cp, long limit);
KoSize koCharLen(const unsigned char* text, KoSize len, koCPType cp);
unsigned short koCharEqual(const unsigned char* pos1, const unsigned char* pos2, koCPType cp);
unsigned short koCharEqual(const unsigned char* text1, KoSize off1, const unsigned char* text2,
                           KoSize off2, koCPType cp);
unsigned short koIs2ndByte(const unsigned char* text, const unsigned char* pos);
unsigned short koStrSBCSChar(const unsigned char* text, const unsigned char* pos, unsigned char byte);
KoSize koUTF8CharLen(const unsigned char* text, KoSize len);

inline unsigned char* koCharNext(unsigned char* pos, koCPType cp)
{
    return const_cast<unsigned char*>(koCharNext(static_cast<const unsigned char*>(pos), cp));
}
inline unsigned char* koCharPrev(unsigned char* text, unsigned char* pos, koCPType cp)
{
    return const_cast<unsigned char*>(
        koCharPrev(static_cast<const unsigned char*>(text), static_cast<const unsigned char*>(pos), cp));
}

// ---- 8-bit classification (the koCPType of koIsAlpha/koIsAlphaNumeric is not used) ----
unsigned short koIsWhiteSpace(const unsigned char* pos);
unsigned short koIsWhiteSpace(const unsigned char* text, KoSize off);
unsigned short koIsAlpha(const unsigned char* pos, koCPType cp);
unsigned short koIsAlpha(const unsigned char* text, KoSize off, koCPType cp);
unsigned short koIsAlphaNumeric(const unsigned char* pos, koCPType cp);
unsigned short koIsAlphaNumeric(const unsigned char* text, KoSize off, koCPType cp);
const unsigned char* koSkipBlanks(const unsigned char* text, koCPType cp);

// ---- UTF-16 stepping and classification ----
const KoWChar* koCharNext(const KoWChar* pos);
KoSize koCharNext(const KoWChar* text, KoSize i);
KoSize koCharPrev(const KoWChar* text, KoSize i);
const KoWChar* koCharPrev(const KoWChar* text, const KoWChar* pos);
KoSize koCharLast(const KoWChar* text, KoSize n);
KoSize koCharLen(const KoWChar* text);
unsigned short koIsWhiteSpace(const KoWChar* pos);
unsigned short koIsWhiteSpaceUTF16Swap(const KoWChar* pos);
unsigned short koIsAlpha(const KoWChar* pos);
unsigned short koIsAlphaNumeric(const KoWChar* pos);
const KoWChar* koSkipBlanks(const KoWChar* text);

inline KoWChar* koCharNext(KoWChar* pos)
{
    return const_cast<KoWChar*>(koCharNext(static_cast<const KoWChar*>(pos)));
}

// ---- Case mapping ----
std::int32_t javaToUpper(std::int32_t c);
std::int32_t javaToLower(std::int32_t c);
void strUpper(unsigned char* text);
void strUpper(unsigned char* text, KoSize len);
void strLower(unsigned char* text);
void strLower(unsigned char* text, KoSize len);
void strUpper(KoWChar* text);
void strUpper(KoWChar* text, KoSize n);
void strLower(KoWChar* text);
