// Conversion primitives over ICU.
#include "core/cpconv.h"

#include <climits>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "core/koswap.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"

namespace {

// UTF-16 units held in pivotConvert's stack buffer. It is no limit on the text: a source that
// decodes to more units goes round the loop again with the buffer refilled.
const int kPivotUnits = 2000;

// ICU string calls take int32_t lengths while long can be 64 bits wide. Without the cap a large
// length would wrap, perhaps to a negative value, which ICU reads as "terminated" or rejects.
// Negative values pass through unchanged.
int32_t clampLength(long n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

// A byte-swapped copy of count units (terminated); null on memory failure.
unsigned short* swappedCopy(const unsigned short* src, long count) {
    // One unit more than count is allocated for the terminator. The caller owns the copy and
    // releases it with ramFreeC.
    unsigned short* copy =
        static_cast<unsigned short*>(ramAlloc((static_cast<KoSize>(count) + 1) * sizeof(unsigned short)));
    if (copy) {
        nyUCS2Swap(copy, src, count);
        copy[count] = 0;
    }
    return copy;
}

// Shared body of the two nyUCS2ToAnsi forms.  Without reserve the text may
// fill the whole buffer (terminated when room is left) and an unterminated
// result counts as truncated; with reserve the last byte stays free for the
// terminator, the bytes a last character could take are cleared first, and
// the converter is left reset.
KoConvertReturn ucs2ToAnsi(char* dst, long dstSize, const unsigned short* src, long srcUnits, long* outLen,
                           long* srcUsed, UConverter* to, int swapped, bool reserve) {
    // The outputs are zeroed before the argument check, so a caller that ignores the result still
    // reads 0 and not a stale count.
    if (outLen) {
        *outLen = 0;
    }
    if (srcUsed) {
        *srcUsed = 0;
    }
    if (dstSize <= 0 || !src || !dst || !to) {
        return KO_CONVERT_FAILED;
    }
    // Counting before the swap works because a zero unit is zero in either byte order.
    long units = srcUnits < 0 ? static_cast<long>(nyUCS2Len(src)) : srcUnits;
    unsigned short* copy = nullptr;
    const unsigned short* from = src;
    if (swapped) {
        copy = swappedCopy(src, units);
        if (!copy) {
            return KO_CONVERT_FAILED;
        }
        from = copy;
    }
    long capacity = dstSize;
    if (reserve) {
        // With a dstSize of 10 and a converter whose largest character takes 4 bytes, bytes 6 to 9
        // are cleared and the converter may fill bytes 0 to 8. The tail is cut to dstSize so that
        // the memset cannot start before dst in a tiny buffer.
        long tail = ucnv_getMaxCharSize(to);
        if (tail > dstSize) {
            tail = dstSize;
        }
        std::memset(dst + dstSize - tail, 0, static_cast<std::size_t>(tail));
        capacity = dstSize - 1;
    }
    // The converter belongs to the caller and may carry shift state or a pending surrogate from
    // earlier use, which would otherwise leak into this text.
    ucnv_resetFromUnicode(to);
    UErrorCode err = U_ZERO_ERROR;
    char* d = dst;
    const UChar* s = reinterpret_cast<const UChar*>(from);
    // Flush is true because the source is the whole text: a stateful code page can then write its
    // closing sequence, and a lone lead surrogate at the end is dealt with instead of being held
    // back for a next call.
    ucnv_fromUnicode(to, &d, dst + capacity, &s, reinterpret_cast<const UChar*>(from) + units,
                     nullptr, true, &err);
    // This must be worked out before the copy is freed, since both pointers may point into it. The
    // count holds for src as well, because swapping keeps the number of units.
    long consumed = static_cast<long>(s - reinterpret_cast<const UChar*>(from));
    ramFreeC(copy);
    KoConvertReturn result = KO_CONVERT_OK;
    if (err > U_ZERO_ERROR) {
        result = mapICUreturn(err);
    } else if (!reserve && err == U_STRING_NOT_TERMINATED_WARNING) {
        result = KO_CONVERT_TRUNCATED;
    }
    if (reserve) {
        ucnv_resetFromUnicode(to);
    }
    long written = static_cast<long>(d - dst);
    // This relies on the numeric order of the KO_CONVERT values. With reserve, written is at most
    // dstSize - 1, so the index needs no check; without it the text may fill dst completely, and
    // then no terminator is stored.
    if (reserve ? result <= KO_CONVERT_SUBSTITUTED : written < dstSize) {
        dst[written] = 0;
    }
    if (outLen) {
        *outLen = written;
    }
    if (srcUsed) {
        *srcUsed = consumed;
    }
    return result;
}

// Any negative length means terminated text here, unlike the UTF-8/UTF-16 pair, which accepts only
// KO_TERMINATED_UTF as a negative length.
long sourceBytes(const unsigned char* src, long srcLen) {
    return srcLen < 0 ? static_cast<long>(std::strlen(reinterpret_cast<const char*>(src))) : srcLen;
}

// Shared body of nyUTF16ToUTF8 and its ReqLen form.
KoConvertReturn utf16ToUtf8(unsigned char* dst, long dstSize, const unsigned short* src,
                            long srcUnits, long* outLen, int swapped, bool reserve) {
    // KO_TERMINATED_UTF is the one negative length accepted. A rejected call returns before outLen
    // is written, so the caller's variable keeps its old value.
    if (dstSize <= 0 || !src || !dst || (srcUnits < 0 && srcUnits != KO_TERMINATED_UTF)) {
        return KO_CONVERT_FAILED;
    }
    long units = srcUnits == KO_TERMINATED_UTF ? static_cast<long>(nyUCS2Len(src)) : srcUnits;
    unsigned short* copy = nullptr;
    if (swapped) {
        copy = swappedCopy(src, units);
        if (!copy) {
            return KO_CONVERT_FAILED;
        }
        src = copy;
    }
    long capacity = dstSize;
    // ICU is told of one byte less, and that last byte is zeroed beforehand. It therefore ends the
    // text even when ICU fills all of its room and adds no terminator itself.
    if (reserve) {
        capacity = dstSize - 1;
        dst[dstSize - 1] = 0;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    // ICU sets len to the length the whole text needs, even when it runs out of room. On
    // truncation outLen can thus exceed dstSize and tells the caller how much to allocate, not how
    // much was stored.
    u_strToUTF8(reinterpret_cast<char*>(dst), clampLength(capacity), &len,
                reinterpret_cast<const UChar*>(src), clampLength(units), &err);
    ramFreeC(copy);
    if (outLen) {
        *outLen = len;
    }
    if (err > U_ZERO_ERROR) {
        return mapICUreturn(err);
    }
    // ICU gives this warning when the text exactly fills the capacity it was told. With reserve
    // the zero stored earlier already ends the text, so the result is complete; without it there
    // is no terminator and the caller is told so.
    if (err == U_STRING_NOT_TERMINATED_WARNING) {
        return reserve ? KO_CONVERT_OK : KO_CONVERT_TRUNCATED;
    }
    if (len < dstSize) {
        dst[len] = 0;
    }
    return KO_CONVERT_OK;
}

// Mirrors utf16ToUtf8, with lengths of dst counted in units, but here the swap comes after the
// conversion and works in place, so no copy and no allocation are needed.
KoConvertReturn utf8ToUtf16(unsigned short* dst, long dstUnits, const unsigned char* src,
                            long srcLen, long* outUnits, int swapped, bool reserve) {
    if (dstUnits <= 0 || !src || !dst || (srcLen < 0 && srcLen != KO_TERMINATED_UTF)) {
        return KO_CONVERT_FAILED;
    }
    long capacity = dstUnits;
    if (reserve) {
        capacity = dstUnits - 1;
        dst[dstUnits - 1] = 0;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(dst), clampLength(capacity), &len,
                  reinterpret_cast<const char*>(src), srcLen == KO_TERMINATED_UTF ? -1 : clampLength(srcLen),
                  &err);
    if (outUnits) {
        *outUnits = len;
    }
    KoConvertReturn result = KO_CONVERT_OK;
    if (err > U_ZERO_ERROR) {
        result = mapICUreturn(err);
    } else if (err == U_STRING_NOT_TERMINATED_WARNING && !reserve) {
        // With reserve, an exact fill skips this branch and goes to the next one: len is then
        // dstUnits - 1, so the terminator lands in the spare unit.
        result = KO_CONVERT_TRUNCATED;
    } else if (len < dstUnits) {
        dst[len] = 0;
    }
    if (swapped && (result == KO_CONVERT_OK || result == KO_CONVERT_TRUNCATED)) {
        // After an overflow len is the full length needed and may lie beyond the buffer, so the
        // swap is held to the units ICU was allowed to write. The terminator is left out of the
        // swap, as zero reads the same both ways.
        long written = len < capacity ? len : capacity;
        nyUCS2Swap(dst, dst, written);
    }
    return result;
}

// Two-output code-page conversion through a UTF-16 pivot. The ASCII prefix
// is copied directly only where asciiSide says both sides agree on ASCII.
KoConvertReturn pivotConvert(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, long* srcUsed, UConverter* from,
                             UConverter* to, int terminatorBytes, bool asciiShortcut,
                             UConverter* asciiSide, bool clearPivot) {
    if (outLen) {
        *outLen = 0;
    }
    if (srcUsed) {
        *srcUsed = 0;
    }
    if (dstSize <= 0 || !src || !dst || !from || !to) {
        return KO_CONVERT_FAILED;
    }
    long total = sourceBytes(src, srcLen);
    const char* s = reinterpret_cast<const char*>(src);
    const char* sEnd = s + total;
    char* d = reinterpret_cast<char*>(dst);
    char* dEnd = d + dstSize;
    KoConvertReturn result = KO_CONVERT_OK;
    bool done = false;

    // The order of the tests matters for cost: nyIsAsciiCompatible converts 128 bytes on each
    // call, so it is asked only when the first byte is ASCII and there is a prefix to copy. It
    // also uses the converter, so it has to run before the conversion below begins.
    if (asciiShortcut && s < sEnd && static_cast<unsigned char>(*s) < 0x80 &&
        nyIsAsciiCompatible(asciiSide)) {
        while (s < sEnd && d < dEnd && static_cast<unsigned char>(*s) < 0x80) {
            *d++ = *s++;
        }
        // "abc" into 3 bytes ends here with KO_CONVERT_OK, a length of 3 and no terminator; into 2
        // bytes it takes the next branch and returns KO_CONVERT_TRUNCATED with 2 bytes used and
        // written. Otherwise a non-ASCII byte stopped the copy, and the loop below goes on from
        // the same s and d.
        if (s == sEnd) {
            if (d < dEnd) {
                *d = 0;
            }
            done = true;
        } else if (d == dEnd) {
            result = KO_CONVERT_TRUNCATED;
            done = true;
        }
    }

    if (!done) {
        // The converters are reset once, before the loop and not inside it. Between rounds they
        // hold characters cut by the end of the pivot, which a reset would drop.
        ucnv_resetToUnicode(from);
        ucnv_resetFromUnicode(to);
        UChar pivot[kPivotUnits];
        UChar* pivotHigh = pivot;
        for (;;) {
            UErrorCode err = U_ZERO_ERROR;
            UChar* pt = pivot;
            ucnv_toUnicode(from, &pt, pivot + kPivotUnits, &s, sEnd, nullptr, true, &err);
            // A full pivot is not an error but the sign that another round is needed; s already
            // stands where the next round resumes.
            bool more = err == U_BUFFER_OVERFLOW_ERROR;
            // The last round can be shorter than those before it, so the mark keeps the furthest
            // end reached: rounds of 2000 and 300 units leave it at 2000, and clearPivot then
            // covers both.
            if (pt > pivotHigh) {
                pivotHigh = pt;
            }
            if (!more && err > U_ZERO_ERROR) {
                result = mapICUreturn(err);
                break;
            }
            if (err == U_STRING_NOT_TERMINATED_WARNING) {
                result = KO_CONVERT_TRUNCATED;
                break;
            }
            err = U_ZERO_ERROR;
            const UChar* ps = pivot;
            // Only the last round flushes. A surrogate pair split between two pivot loads would be
            // treated as a lone surrogate if an earlier round flushed; instead the converter keeps
            // the lead until its trail arrives.
            ucnv_fromUnicode(to, &d, dEnd, &ps, pt, nullptr, !more, &err);
            if (err > U_ZERO_ERROR) {
                result = mapICUreturn(err);
                break;
            }
            if (err == U_STRING_NOT_TERMINATED_WARNING) {
                result = KO_CONVERT_TRUNCATED;
                break;
            }
            if (!more) {
                // As many terminator bytes are stored as still fit, possibly none. d does not
                // move, so they are not counted in outLen.
                for (int i = 0; i < terminatorBytes && d + i < dEnd; ++i) {
                    d[i] = 0;
                }
                break;
            }
        }
        if (clearPivot) {
            std::memset(pivot, 0, static_cast<std::size_t>(pivotHigh - pivot) * sizeof(UChar));
        }
    }
    if (outLen) {
        *outLen = static_cast<long>(d - reinterpret_cast<char*>(dst));
    }
    if (srcUsed) {
        *srcUsed = static_cast<long>(s - reinterpret_cast<const char*>(src));
    }
    return result;
}

// One-output conversion one character at a time; overflow measures the rest.
KoConvertReturn charwiseConvert(unsigned char* dst, long dstSize, const unsigned char* src,
                                long srcLen, long* outLen, UConverter* from, UConverter* to,
                                long reserve) {
    if (outLen) {
        *outLen = 0;
    }
    // Requiring dstSize >= reserve keeps room from going negative. With written never above room,
    // the reserve bytes cleared at the end stay inside dst.
    if (dstSize <= 0 || !src || !dst || !from || !to || reserve < 1 || dstSize < reserve) {
        return KO_CONVERT_FAILED;
    }
    long total = sourceBytes(src, srcLen);
    const char* s = reinterpret_cast<const char*>(src);
    const char* sEnd = s + total;
    long room = dstSize - reserve;
    long written = 0;
    // written counts the bytes stored, needed the bytes the whole text would take. They part at
    // the first character that does not fit.
    long needed = 0;
    bool overflow = false;
    ucnv_resetToUnicode(from);
    ucnv_resetFromUnicode(to);
    char scratch[32];
    bool last = false;
    while (!last) {
        UChar units[2];
        int32_t n = 0;
        // One extra pass runs after the source is used up, with no units but with flush set, so
        // that a stateful target can write its closing sequence. Those bytes are checked against
        // room like any others.
        last = s >= sEnd;
        if (!last) {
            UErrorCode err = U_ZERO_ERROR;
            UChar32 c = ucnv_getNextUChar(from, &s, sEnd, &err);
            // ICU reports this when the bytes left hold no further character, for instance only a
            // shift sequence. It counts as a normal end, and the same pass then does the flush.
            if (err == U_INDEX_OUTOFBOUNDS_ERROR) {
                last = true;
            } else if (U_FAILURE(err)) {
                if (outLen) {
                    *outLen = written;
                }
                dst[written] = 0;
                return mapICUreturn(err);
            } else {
                // Stores one unit, or a surrogate pair above U+FFFF, and sets n to match; units
                // therefore needs two elements.
                U16_APPEND_UNSAFE(units, n, c);
            }
        }
        UErrorCode err = U_ZERO_ERROR;
        char* t = scratch;
        const UChar* us = units;
        ucnv_fromUnicode(to, &t, scratch + sizeof(scratch), &us, units + n, nullptr, last, &err);
        if (U_FAILURE(err)) {
            if (outLen) {
                *outLen = written;
            }
            std::memset(dst + written, 0, static_cast<std::size_t>(reserve));
            return mapICUreturn(err);
        }
        long bytes = static_cast<long>(t - scratch);
        needed += bytes;
        // Whole characters are copied or none, so truncation never leaves half a character. With
        // dstSize 5 and reserve 1, room is 4: a 3-byte character is stored, a following 2-byte one
        // is not, and outLen becomes 5.
        if (!overflow && written + bytes <= room) {
            std::memcpy(dst + written, scratch, static_cast<std::size_t>(bytes));
            written += bytes;
        } else {
            // Once set, this stays set. A later, shorter character that would still fit is not
            // stored, so dst remains an unbroken prefix of the text.
            overflow = true;
        }
    }
    std::memset(dst + written, 0, static_cast<std::size_t>(reserve));
    // On overflow this is the length without terminator, so a retry needs this many bytes plus
    // reserve.
    if (outLen) {
        *outLen = overflow ? needed : written;
    }
    return overflow ? KO_CONVERT_TRUNCATED : KO_CONVERT_OK;
}

}  // namespace

// Callers here pass only errors, having tested err > U_ZERO_ERROR first; harmless ICU warnings are
// negative and would otherwise reach the default and turn into failures. Invalid and cut-off
// characters also take the default, so only U_ILLEGAL_CHAR_FOUND is reported as substituted.
KoConvertReturn mapICUreturn(UErrorCode err) {
    switch (err) {
    case U_ZERO_ERROR:
        return KO_CONVERT_OK;
    case U_FILE_ACCESS_ERROR:
        return KO_CONVERT_NOT_FOUND;
    case U_ILLEGAL_CHAR_FOUND:
        return KO_CONVERT_SUBSTITUTED;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
        return KO_CONVERT_ILLEGAL;
    case U_BUFFER_OVERFLOW_ERROR:
    case U_STRING_NOT_TERMINATED_WARNING:
        return KO_CONVERT_TRUNCATED;
    default:
        return KO_CONVERT_FAILED;
    }
}

// Uses all of dst for text. Five ASCII units into 5 bytes store all five but return
// KO_CONVERT_TRUNCATED, since no terminator fits; 6 bytes give KO_CONVERT_OK.
KoConvertReturn nyUTF16ToUTF8(unsigned char* dst, long dstSize, const unsigned short* src,
                              long srcUnits, long* outLen, int swapped) {
    return utf16ToUtf8(dst, dstSize, src, srcUnits, outLen, swapped, false);
}

// As in the opposite direction, a text that fills dst to the last unit is reported as truncated
// because it has no terminator.
KoConvertReturn nyUTF8ToUTF16(unsigned short* dst, long dstUnits, const unsigned char* src,
                              long srcLen, long* outUnits, int swapped) {
    return utf8ToUtf16(dst, dstUnits, src, srcLen, outUnits, swapped, false);
}

// Keeps the last byte for the terminator, so even a truncated text is terminated, while outLen
// gives the full length needed. A retry must allow outLen + 1 bytes.
KoConvertReturn nyUTF16ToUTF8ReqLen(unsigned char* dst, long dstSize, const unsigned short* src,
                                    long srcUnits, long* outLen, int swapped) {
    return utf16ToUtf8(dst, dstSize, src, srcUnits, outLen, swapped, true);
}

// The last unit is kept for the terminator; after truncation outUnits + 1 units are enough for a
// retry.
KoConvertReturn nyUTF8ToUTF16ReqLen(unsigned short* dst, long dstUnits, const unsigned char* src,
                                    long srcLen, long* outUnits, int swapped) {
    return utf8ToUtf16(dst, dstUnits, src, srcLen, outUnits, swapped, true);
}

// Reports how much source was used and may fill dst completely: four ASCII bytes into 4 units
// return KO_CONVERT_OK without a terminator, so callers must go by outUnits and not look for a
// zero.
KoConvertReturn nyAnsiToUCS2(unsigned short* dst, long dstUnits, const char* src, long srcLen,
                             long* outUnits, long* srcUsed, UConverter* from, int swapped) {
    if (outUnits) {
        *outUnits = 0;
    }
    if (srcUsed) {
        *srcUsed = 0;
    }
    if (dstUnits <= 0 || !src || !dst || !from) {
        return KO_CONVERT_FAILED;
    }
    long total = sourceBytes(reinterpret_cast<const unsigned char*>(src), srcLen);
    ucnv_resetToUnicode(from);
    UErrorCode err = U_ZERO_ERROR;
    UChar* d = reinterpret_cast<UChar*>(dst);
    const char* s = src;
    UChar* dEnd = reinterpret_cast<UChar*>(dst) + dstUnits;
    // ICU's default callback would substitute a character cut off by the end
    // of the source; such a source is a failure here.
    ucnv_toUnicode(from, &d, dEnd, &s, src + total, nullptr, false, &err);
    // After the call without flush, bytes still pending in the converter are the start of an
    // unfinished character. The error set here maps to KO_CONVERT_FAILED and also skips the flush
    // that would have replaced them.
    if (!U_FAILURE(err) && ucnv_toUCountPending(from, &err) > 0) {
        err = U_TRUNCATED_CHAR_FOUND;
    }
    if (!U_FAILURE(err)) {
        ucnv_toUnicode(from, &d, dEnd, &s, src + total, nullptr, true, &err);
    }
    // Pending bytes or undelivered units may remain after an error, and they must not reach the
    // converter's next use.
    ucnv_resetToUnicode(from);
    KoConvertReturn result = KO_CONVERT_OK;
    if (err > U_ZERO_ERROR) {
        result = mapICUreturn(err);
    } else if (err == U_STRING_NOT_TERMINATED_WARNING) {
        result = KO_CONVERT_TRUNCATED;
    }
    long written = static_cast<long>(d - reinterpret_cast<UChar*>(dst));
    if (result <= KO_CONVERT_SUBSTITUTED) {
        if (written < dstUnits) {
            dst[written] = 0;
        }
        if (swapped) {
            nyUCS2Swap(dst, dst, written);
        }
    }
    if (outUnits) {
        *outUnits = written;
    }
    if (srcUsed) {
        *srcUsed = static_cast<long>(s - src);
    }
    return result;
}

// Keeps one unit for the terminator, so four ASCII bytes need 5 units here; with 4 the result is
// KO_CONVERT_TRUNCATED and outUnits is 3, the units stored and not the length needed.
KoConvertReturn nyAnsiToUCS2(unsigned short* dst, long dstUnits, const char* src, long srcLen,
                             long* outUnits, UConverter* from, int swapped) {
    if (outUnits) {
        *outUnits = 0;
    }
    if (dstUnits <= 0 || !src || !dst || !from) {
        return KO_CONVERT_FAILED;
    }
    dst[dstUnits - 1] = 0;
    if (dstUnits > 1) {
        dst[dstUnits - 2] = 0;
    }
    long capacity = dstUnits - 1;
    UErrorCode err = U_ZERO_ERROR;
    // ucnv_toUChars resets the decoding side itself, so no explicit reset is needed. It returns
    // the full length even on overflow, which is why written is capped below.
    int32_t len = ucnv_toUChars(from, reinterpret_cast<UChar*>(dst), clampLength(capacity), src,
                                srcLen < 0 ? -1 : clampLength(srcLen), &err);
    KoConvertReturn result = KO_CONVERT_OK;
    if (err > U_ZERO_ERROR) {
        result = mapICUreturn(err);
    }
    // A result that exactly fills the room still has its terminator slot.
    long written = len < capacity ? len : capacity;
    if (result <= KO_CONVERT_SUBSTITUTED) {
        dst[written] = 0;
        if (swapped) {
            nyUCS2Swap(dst, dst, written);
        }
    }
    if (outUnits) {
        *outUnits = written;
    }
    return result;
}

// Passes reserve as false: text may take every byte of dst, so a terminator is present only when
// outLen is below dstSize.
KoConvertReturn nyUCS2ToAnsi(char* dst, long dstSize, const unsigned short* src, long srcUnits,
                             long* outLen, long* srcUsed, UConverter* to, int swapped) {
    return ucs2ToAnsi(dst, dstSize, src, srcUnits, outLen, srcUsed, to, swapped, false);
}

// Passes reserve as true, giving up one byte of dst for the terminator and leaving the converter
// reset afterwards.
KoConvertReturn nyUCS2ToAnsi(char* dst, long dstSize, const unsigned short* src, long srcUnits,
                             long* outLen, UConverter* to, int swapped) {
    return ucs2ToAnsi(dst, dstSize, src, srcUnits, outLen, nullptr, to, swapped, true);
}

// Goes through the pivot and asks for a two-byte terminator, so that a target with 16-bit units is
// ended properly too. No ASCII shortcut is taken, as neither side is known to keep ASCII bytes.
KoConvertReturn nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src,
                           long srcLen, long* outLen, long* srcUsed, UConverter* from,
                           UConverter* to) {
    return pivotConvert(dst, dstSize, src, srcLen, outLen, srcUsed, from, to, 2, false, nullptr,
                        false);
}

// Gives the same result as the eight-argument nyCpgToCpg, but has the used part of the pivot
// zeroed before returning.
KoConvertReturn nyCpgToCpg2(unsigned char* dst, long dstSize, const unsigned char* src,
                            long srcLen, long* outLen, long* srcUsed, UConverter* from,
                            UConverter* to) {
    return pivotConvert(dst, dstSize, src, srcLen, outLen, srcUsed, from, to, 2, false, nullptr,
                        true);
}

KoConvertReturn nyCpgToCpg(unsigned char* dst, long dstSize, const unsigned char* src,
                           long srcLen, long* outLen, UConverter* from, UConverter* to) {
    // The terminator is as wide as the target's smallest character, for example 2 bytes for
    // UTF-16. The fallback of 1 only keeps ICU from being called with a null converter;
    // charwiseConvert then rejects it.
    long reserve = to ? ucnv_getMinCharSize(to) : 1;
    return charwiseConvert(dst, dstSize, src, srcLen, outLen, from, to, reserve);
}

// UTF-8 keeps ASCII bytes as they are, so only the source converter has to be probed before the
// prefix is copied directly.
KoConvertReturn nyAnsiToUTF8(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, long* srcUsed, UConverter* from,
                             UConverter* utf8) {
    return pivotConvert(dst, dstSize, src, srcLen, outLen, srcUsed, from, utf8, 1, true, from,
                        false);
}

// Without srcUsed there is no resuming after truncation; instead outLen reports the full length,
// so the caller can retry with outLen + 1 bytes.
KoConvertReturn nyAnsiToUTF8(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, UConverter* from, UConverter* utf8) {
    return charwiseConvert(dst, dstSize, src, srcLen, outLen, from, utf8, 1);
}

// Here the target is the side in doubt, so it is the one probed: an EBCDIC target, for instance,
// must not receive raw ASCII bytes.
KoConvertReturn nyUTF8ToAnsi(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, long* srcUsed, UConverter* utf8,
                             UConverter* to) {
    return pivotConvert(dst, dstSize, src, srcLen, outLen, srcUsed, utf8, to, 1, true, to, false);
}

// The counterpart for callers that retry with a larger buffer: truncation gives the full length in
// outLen, and one byte is kept for the terminator.
KoConvertReturn nyUTF8ToAnsi(unsigned char* dst, long dstSize, const unsigned char* src,
                             long srcLen, long* outLen, UConverter* utf8, UConverter* to) {
    return charwiseConvert(dst, dstSize, src, srcLen, outLen, utf8, to, 1);
}

// Decodes the 128 ASCII bytes and requires each to come back as itself. This resets the decoding
// side of conv, so it must not be called in the middle of a decode.
bool nyIsAsciiCompatible(UConverter* conv) {
    if (!conv) {
        return false;
    }
    char ascii[128];
    for (int i = 0; i < 128; ++i) {
        ascii[i] = static_cast<char>(i);
    }
    UChar decoded[130];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, decoded, 130, ascii, 128, &err);
    // The count check catches encodings with wider units: UTF-16 would turn the 128 bytes into 64
    // units.
    if (U_FAILURE(err) || n != 128) {
        return false;
    }
    for (int i = 0; i < 128; ++i) {
        if (decoded[i] != i) {
            return false;
        }
    }
    return true;
}

// The second parameter is ignored and sets no bound, so the text must be terminated. Null counts
// as empty.
unsigned long nyUCS2Len(const unsigned short* text, unsigned long) {
    if (!text) {
        return 0;
    }
    unsigned long n = 0;
    while (text[n]) {
        ++n;
    }
    return n;
}

// dst and src may be the same buffer, as each unit is read before it is overwritten; the
// conversions above rely on this. A count of zero or less does nothing.
void nyUCS2Swap(unsigned short* dst, const unsigned short* src, long units) {
    for (long i = 0; i < units; ++i) {
        dst[i] = koSwapUnit(src[i]);
    }
}

// Opens a converter just for the question and closes it again. 0 means that none could be opened
// for id.
long nyMaxCharSize(std::int64_t id) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnvOpenForId(id, &err);
    if (!conv) {
        return 0;
    }
    long size = ucnv_getMaxCharSize(conv);
    ucnv_close(conv);
    return size;
}

// A code page is valid when a converter can be opened for it, so each call costs an open and a
// close.
int VerifyCodePage(std::int64_t id) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnvOpenForId(id, &err);
    if (!conv) {
        return 0;
    }
    ucnv_close(conv);
    return 1;
}

// Counts bytes up to the first zero byte, with null as 0.
unsigned long nyUnicodeLen(const char* text) { return text ? std::strlen(text) : 0; }

// Null gives an empty copy; a null result means only that memory ran out. The caller owns the
// copy.
char* nyUnicodeDup(const char* text) {
    std::size_t n = text ? std::strlen(text) : 0;
    // Two zero bytes follow the text, so it is also terminated for a reader that works in 16-bit
    // units.
    char* copy = static_cast<char*>(ramAlloc(n + 2));
    if (copy) {
        if (n) {
            std::memcpy(copy, text, n);
        }
        copy[n] = 0;
        copy[n + 1] = 0;
    }
    return copy;
}

unsigned long nyAsciiLenOfUnicodeStr(const char* text) { return nyUnicodeLen(text); }
unsigned long nyAsciiLenOfUnicodeStr(const unsigned char* text) {
    return nyUnicodeLen(reinterpret_cast<const char*>(text));
}
// The counted forms trust len and never look at the text.
unsigned long nyAsciiLenOfUnicodeStr(const char*, unsigned long len) { return len; }
unsigned long nyAsciiLenOfUnicodeStr(const unsigned char*, unsigned long len) { return len; }

// Keeps len for results numbered below KO_CONVERT_FAILED, so a truncated length survives only if
// its code lies below that value.
long setConversionReturnLength(KoConvertReturn result, long len) {
    return result < KO_CONVERT_FAILED ? len : 0;
}

// Takes a code point, despite the name, and puts the lead surrogate in the low half: 0x1F600 gives
// lead 0xD83D and trail 0xDE00, returned as 0xDE00D83D. Values above 0x10FFFF return 0, the same
// as code point 0.
std::uint32_t UTF16CharFromUTF8Char(std::uint32_t codePoint) {
    if (codePoint < 0x10000) {
        return codePoint;
    }
    if (codePoint > 0x10FFFF) {
        return 0;
    }
    std::uint32_t high = U16_LEAD(codePoint);
    std::uint32_t low = U16_TRAIL(codePoint);
    return high | (low << 16);
}

// Returns the position after the bytes stored, which callers use to chain appends or work out the
// length. The ASCII branch adds no terminator.
unsigned char* nyAppendUTF8(unsigned char* buf, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        *buf++ = static_cast<unsigned char>(codePoint);
        return buf;
    }
    return reinterpret_cast<unsigned char*>(Append_UTF8(reinterpret_cast<char*>(buf),
                                                        static_cast<int>(codePoint)));
}

std::uint32_t UTF8CharFromUTF16Char(std::uint32_t codePoint) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    unsigned char* end = nyAppendUTF8(bytes, codePoint);
    std::uint32_t packed = 0;
    // Walking back from the last byte leaves the first one lowest: code point 0xE9 is C3 A9 in
    // UTF-8 and comes out as 0xA9C3.
    for (unsigned char* p = end; p > bytes;) {
        --p;
        packed = (packed << 8) | *p;
    }
    return packed;
}

void nyUTF8Upper(unsigned char* text, unsigned long len) {
    unsigned long i = 0;
    while (i < len) {
        unsigned char lead = text[i];
        if (lead < 0x80) {
            text[i] = static_cast<unsigned char>(u_toupper(lead));
            ++i;
            continue;
        }
        // A stray trail byte or an impossible lead is left as it is and stepped over alone, so the
        // scan can pick up at the next character.
        if (lead < 0xC0 || lead > 0xF4) {
            ++i;
            continue;
        }
        unsigned long n = 1 + static_cast<unsigned long>(U8_COUNT_TRAIL_BYTES(lead));
        // The last character is cut off by len. It stays unchanged, and nothing beyond len is
        // read.
        if (i + n > len) {
            break;
        }
        int32_t at = static_cast<int32_t>(i);
        UChar32 c = 0;
        U8_NEXT(text, at, static_cast<int32_t>(i + n), c);
        if (c >= 0) {
            UChar32 upper = u_toupper(c);
            // Only a form of the same byte length fits in place.
            if (upper != c && U8_LENGTH(upper) == static_cast<int32_t>(n)) {
                nyAppendUTF8(text + i, static_cast<std::uint32_t>(upper));
            }
        }
        i += n;
    }
}

void nyUTF8Upper(unsigned char* text) {
    if (text) {
        nyUTF8Upper(text, std::strlen(reinterpret_cast<const char*>(text)));
    }
}
