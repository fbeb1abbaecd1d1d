/*
 * Turns column names and values into text that can stand in an XML document. Values are measured
 * with xmlSpecialCount and then copied with their special bytes replaced; names are decoded from
 * UTF-16 one code point at a time and written through xmlAppendUtf8 or as an escape. convertToUTF8
 * stands apart and converts whole strings with ICU. The appending functions add behind what the
 * KoString already holds, and after a result of 1 it may hold part of the new text.
 */
#include "odbc/bulk/xmltext.h"

#include <cstdio>

#include <unicode/ustring.h>

#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"

namespace {

// Looks at single bytes, which suits UTF-8: the bytes of a multi-byte character are 0x80 or above
// and match no case.
const char* entityOf(unsigned char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
    }
}

// The ranges leave out the colon, as an NCName does, and the surrogates 0xD800 to 0xDFFF, so an
// unpaired surrogate gets escaped.
bool isNameStart(unsigned long c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(unsigned long c)
{
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}


}  // namespace

KoSize xmlSpecialCount(const unsigned char* text, KoSize length)
{
    KoSize n = 0;
    for (KoSize i = 0; i < length; ++i)
        if (entityOf(text[i]) != nullptr)
            ++n;
    return n;
}

int xmlAppendEscaped(KoString* out, const unsigned char* text, KoSize length)
{
    // The longest entities take 6 bytes, so 6 per special byte is enough: "a<b" reserves 3 + 6 + 1
    // = 10 bytes beyond the present length and uses 6.
    if (out->ensure(out->length + length + 6 * xmlSpecialCount(text, length) + 1) != 0)
        return 1;
    // Start of the stretch not yet copied; plain bytes are copied in one piece when an entity or
    // the end is reached.
    KoSize run = 0;
    for (KoSize i = 0; i < length; ++i) {
        const char* entity = entityOf(text[i]);
        if (entity == nullptr)
            continue;
        if (out->concat(text + run, i - run) != 0 || out->concat(entity) != 0)
            return 1;
        run = i + 1;
    }
    return out->concat(text + run, length - run);
}

int xmlAppendElementName(KoString* out, const KoWChar* name)
{
    if (name == nullptr || name[0] == 0)
        return out->concat("_");
    bool first = true;
    for (const KoWChar* p = name; *p != 0; ++p) {
        unsigned long c = *p;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. At the
        // last character p[1] is the terminator, which fails the test, so the loop stays inside
        // the name.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        // The first place has the stricter rule: "1st" becomes "_x0031_st", while "a1" stays as it
        // is.
        const bool allowed = first ? isNameStart(c) : isNameChar(c);
        first = false;
        if (allowed) {
            if (xmlAppendUtf8(out, c) != 0)
                return 1;
            continue;
        }
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "_x%04lX_", c);
        if (out->concat(escaped) != 0)
            return 1;
    }
    return 0;
}

int convertToUTF8(const KoWChar* text, long length, const char** out, long* outLength, char* buffer,
                  long bufferSize, char** allocation)
{
    *allocation = nullptr;
    *out = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(buffer, static_cast<int32_t>(bufferSize), &needed, reinterpret_cast<const UChar*>(text),
                static_cast<int32_t>(length), &status);
    char* target = buffer;
    // The warning means the text filled the buffer exactly and left no room for the terminator. It
    // is handled like an overflow, so *out is terminated on success.
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
        target = static_cast<char*>(ramAlloc(static_cast<KoSize>(needed) + 1));
        if (target == nullptr)
            return 1;
        // ICU does nothing when handed a failed status, so it has to be cleared before the second
        // call.
        status = U_ZERO_ERROR;
        u_strToUTF8(target, needed + 1, &needed, reinterpret_cast<const UChar*>(text), static_cast<int32_t>(length),
                    &status);
        *allocation = target;
    }
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        ramFreeC(*allocation);
        *allocation = nullptr;
        addOdbcError(ODBC_HY000, KO_MSG_CONVERSION_FAILED);
        return 1;
    }
    *out = target;
    if (outLength != nullptr)
        *outLength = needed;
    return 0;
}

// Splits the code point into groups of six bits below a lead byte that tells the length: 0x20AC
// becomes E2 82 AC. The value is not checked, so the caller must pass a real code point and no
// surrogate.
int xmlAppendUtf8(KoString* out, unsigned long c)
{
    unsigned char b[4];
    KoSize n;
    if (c < 0x80) {
        b[0] = static_cast<unsigned char>(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    }
    return out->concat(b, n);
}
