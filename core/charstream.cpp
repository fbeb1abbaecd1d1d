// Streaming character converters.
#include "core/charstream.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/memsrc.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"

namespace {

const unsigned kScratchSize = 16384;
// The pivot of ucnv_convert: a target whose encoder looks at the unit after
// a character is handed its text in pieces of this many units, as there.
const unsigned long kOneShotPieceUnits = 1024;
// Below this many source bytes a window is not worth an ICU call: the
// pivot path fills the rest of the buffer.
const KoSize kDirectMinWindow = 16;
// Source bytes the pivot path takes at a time while it fills the end of a
// last buffer for the direct path, so that little waits in the pivot.
const KoSize kFineWindow = 64;

bool isHigh(KoWChar u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(KoWChar u) { return u >= 0xDC00 && u <= 0xDFFF; }

KoWChar readUnit(const unsigned char* p, bool bigEndian)
{
    return bigEndian ? static_cast<KoWChar>(p[0] << 8 | p[1]) : static_cast<KoWChar>(p[1] << 8 | p[0]);
}

// Pages without shift states, whose every character is written whole by
// itself: ICU may write their text in any pieces.
bool statelessTarget(const UConverter* conv)
{
    switch (ucnv_getType(conv)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
    case UCNV_UTF8:
    case UCNV_CESU8:
    case UCNV_UTF32_BigEndian:
    case UCNV_UTF32_LittleEndian:
        return true;
    default:
        return false;
    }
}

// Pages whose ICU decoder writes well-formed UTF-16 only: no lone surrogate
// can reach the pivot from them.
bool wellFormedSource(const UConverter* conv)
{
    switch (ucnv_getType(conv)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
    case UCNV_UTF8:
        return true;
    default:
        return false;
    }
}

// Well-formed UTF-8 into UTF-16, the units ICU's decoder writes for it.
// Stops at the first byte it does not take (an ill-formed sequence, or a
// character cut by the end of the source) and before a character that does
// not fit; ICU then takes over from there.
void decodeUtf8(const unsigned char** src, const unsigned char* end, KoWChar** dst, KoWChar* dstEnd)
{
    const unsigned char* s = *src;
    KoWChar* t = *dst;
    while (s < end && t < dstEnd) {
#if defined(__SSE2__)
        // ASCII sixteen bytes at a time; the units past the run are
        // written over by what follows.
        while (end - s >= 16 && dstEnd - t >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 8), _mm_unpackhi_epi8(v, zero));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
            if (mask != 0) {
                const int ascii = __builtin_ctz(mask);
                s += ascii;
                t += ascii;
                break;
            }
            s += 16;
            t += 16;
        }
#endif
        if (s == end || t == dstEnd)
            break;
        const unsigned c = *s;
        if (c < 0x80) {
            *t++ = static_cast<KoWChar>(c);
            ++s;
            continue;
        }
        if (c < 0xC2)
            break;
        if (c < 0xE0) {
            if (end - s < 2 || (s[1] & 0xC0) != 0x80)
                break;
            *t++ = static_cast<KoWChar>((c & 0x1F) << 6 | (s[1] & 0x3F));
            s += 2;
            continue;
        }
        if (c < 0xF0) {
            if (end - s < 3)
                break;
            const unsigned b1 = s[1];
            if (b1 < (c == 0xE0 ? 0xA0u : 0x80u) || b1 > (c == 0xED ? 0x9Fu : 0xBFu) || (s[2] & 0xC0) != 0x80)
                break;
            *t++ = static_cast<KoWChar>((c & 0x0F) << 12 | (b1 & 0x3F) << 6 | (s[2] & 0x3F));
            s += 3;
            continue;
        }
        if (c > 0xF4 || end - s < 4 || dstEnd - t < 2)
            break;
        const unsigned b1 = s[1];
        if (b1 < (c == 0xF0 ? 0x90u : 0x80u) || b1 > (c == 0xF4 ? 0x8Fu : 0xBFu) || (s[2] & 0xC0) != 0x80 ||
            (s[3] & 0xC0) != 0x80)
            break;
        const unsigned cp = (c & 0x07) << 18 | (b1 & 0x3F) << 12 | (s[2] & 0x3F) << 6 | (s[3] & 0x3F);
        t[0] = static_cast<KoWChar>(0xD7C0 + (cp >> 10));
        t[1] = static_cast<KoWChar>(0xDC00 | (cp & 0x3FF));
        t += 2;
        s += 4;
    }
    *src = s;
    *dst = t;
}

// Length of the UTF-8 character a lead byte starts (1 for a stray byte).
unsigned utf8Length(unsigned char lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    return 1;
}

}  // namespace

KoCharConverter::KoCharConverter(KoDataSource* src, KoDataSink* snk, long sourceCp, long targetCp, int term, int mode)
    : KoDataConverter(KO_CONVERT_CHAR)
{
    ownSubstitution.mode = mode;
    reset(src, snk, sourceCp, targetCp, term);
}

KoCharConverter::~KoCharConverter()
{
    prepareToCache();
    ramFreeC(pivot);
    ramFreeC(ownBuffer);
    ramFreeC(scratch);
    ramFreeC(stage);
    ramFreeC(stageOffsets);
}

bool KoCharConverter::samePage() const
{
    if (sourceCodePage == targetCodePage)
        return true;
    return (sourceCodePage == KO_PAGE_UTF16LE || sourceCodePage == KO_PAGE_UTF16) &&
           (targetCodePage == KO_PAGE_UTF16LE || targetCodePage == KO_PAGE_UTF16);
}

// A source with nothing to give may lend no pointer at all; ICU refuses a
// null source even when it is empty, so an empty chunk points at a byte.
void KoCharConverter::setChunk(const void* p, unsigned long len)
{
    static const unsigned char none = 0;
    chunkPos = p != nullptr ? static_cast<const unsigned char*>(p) : &none;
    chunkEnd = chunkPos + (p != nullptr ? len : 0);
}

int KoCharConverter::openConverter(std::int64_t id, UConverter** conv, ICUSubstitutionErrorInfo** info, bool target)
{
    *info = nullptr;
    if (handleCache != nullptr) {
        *conv = handleCache->getHandleForKey(id, info);
        return *conv != nullptr ? 0 : 1;
    }
    UErrorCode err = U_ZERO_ERROR;
    *conv = ucnvOpenForId(id, &err);
    if (*conv == nullptr) {
        if (err == U_FILE_ACCESS_ERROR)
            postConverterNotFound(id);
        else
            checkICUreturn(err);
        return 1;
    }
    if (target && ownSubstitution.mode != 0) {
        err = U_ZERO_ERROR;
        ucnv_setFromUCallBack(*conv, handleCharacterSubstitution, &ownSubstitution, &ownSubstitution.previous,
                              &ownSubstitution.previousContext, &err);
        if (U_FAILURE(err)) {
            ucnv_close(*conv);
            *conv = nullptr;
            checkICUreturn(err);
            return 1;
        }
        *info = &ownSubstitution;
    }
    return 0;
}

void KoCharConverter::releaseConverter(std::int64_t id, UConverter** conv, ICUSubstitutionErrorInfo** info)
{
    if (*conv == nullptr)
        return;
    // The handler back on its converter, which outlives no flag of it.
    if (*info != nullptr && (*info)->aside == *conv)
        koTakeSubstitution(*info);
    ucnv_reset(*conv);
    if (handleCache != nullptr)
        handleCache->addAssoc(id, *conv, *info);
    else
        ucnv_close(*conv);
    *conv = nullptr;
    *info = nullptr;
}

void KoCharConverter::charSizes(std::int64_t id, unsigned long* maxSize, unsigned long* minSize)
{
    if (koIsUtf16Page(id)) {
        *maxSize = *minSize = 2;
        return;
    }
    UConverter* known = id == targetCodePage ? fromUnicode : (id == sourceCodePage ? toUnicode : nullptr);
    if (known != nullptr) {
        *maxSize = static_cast<unsigned long>(ucnv_getMaxCharSize(known));
        *minSize = static_cast<unsigned long>(ucnv_getMinCharSize(known));
        return;
    }
    if (handleCache != nullptr) {
        handleCache->getCharSizes(id, maxSize, minSize);
        return;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnvOpenForId(id, &err);
    if (c == nullptr) {
        *maxSize = 2;
        *minSize = 1;
        return;
    }
    *maxSize = static_cast<unsigned long>(ucnv_getMaxCharSize(c));
    *minSize = static_cast<unsigned long>(ucnv_getMinCharSize(c));
    ucnv_close(c);
}

int KoCharConverter::reset(KoDataSource* src, KoDataSink* snk, long sourceCp, long targetCp, int term)
{
    deferred = U_ZERO_ERROR;
    const std::int64_t oldSource = sourceCodePage;
    const std::int64_t oldTarget = targetCodePage;
    sourceCodePage = sourceCp;
    targetCodePage = targetCp;
    const bool same = samePage();

    // Source side: a to-Unicode converter unless the source is UTF-16 or passes through.
    const bool needTo = !koIsUtf16Page(sourceCp) && !same;
    if (toUnicode != nullptr && (!needTo || oldSource != sourceCp))
        releaseConverter(oldSource, &toUnicode, &sourceInfo);
    if (toUnicode != nullptr)
        ucnv_resetToUnicode(toUnicode);

    // Target side: a converter for a code page other than UTF-16; when the
    // text passes through, only a variable-width page other than UTF-8 keeps
    // one, to find where its characters end.
    if (fromUnicode != nullptr && oldTarget != targetCp)
        releaseConverter(oldTarget, &fromUnicode, &targetInfo);
    if (fromUnicode != nullptr)
        ucnv_reset(fromUnicode);
    if (needTo && toUnicode == nullptr && openConverter(sourceCp, &toUnicode, &sourceInfo, false) != 0) {
        sourceCodePage = 0;
        return 1;
    }
    if (koIsUtf16Page(targetCp)) {
        releaseConverter(oldTarget, &fromUnicode, &targetInfo);
        targetMax = targetMin = 2;
    } else if (same && targetCp == KO_PAGE_UTF8) {
        releaseConverter(oldTarget, &fromUnicode, &targetInfo);
        targetMax = 4;
        targetMin = 1;
    } else {
        if (fromUnicode == nullptr && openConverter(targetCp, &fromUnicode, &targetInfo, true) != 0) {
            targetCodePage = 0;
            return 1;
        }
        targetMax = static_cast<unsigned short>(ucnv_getMaxCharSize(fromUnicode));
        targetMin = static_cast<unsigned short>(ucnv_getMinCharSize(fromUnicode));
        if (same && targetMax == targetMin)
            releaseConverter(targetCp, &fromUnicode, &targetInfo);
    }
    koTakeSubstitution(targetInfo);
    directPath = toUnicode != nullptr && fromUnicode != nullptr && (targetMax == 1 || statelessTarget(fromUnicode));
    windowed = sourceCp == KO_PAGE_UTF8;
    ownUtf8 = !directPath && toUnicode != nullptr && sourceCp == KO_PAGE_UTF8;
    wellFormed = toUnicode != nullptr && wellFormedSource(toUnicode);
    toHolds = 0;
    pieces = fromUnicode != nullptr && ucnv_getType(fromUnicode) == UCNV_SCSU;
    spillNext = 0;
    pieceLeft = 0;
    stagePos = stageEnd = 0;

    replaceSource(src);
    replaceSink(snk);
    terminate = term;
    readIntoSink = 0;
    sourceBorrowed = 0;
    noTotal = 0;
    heldUnit = 0;
    carryCount = 0;
    pivotStart = pivotEnd = 0;
    chunkPos = chunkEnd = nullptr;
    sourceMore = 1;
    toPending = fromPending = 0;
    ended = toFlushed = fromFlushed = finished = 0;
    oddCount = 0;
    emptyBuffers = 0;
    direct = sink != nullptr ? sink->directAccess : 0;
    if (!same && pivot == nullptr) {
        pivot = static_cast<KoWChar*>(ramAlloc(KO_CHARSTREAM_PIVOT_UNITS * sizeof(KoWChar)));
        if (pivot == nullptr)
            return 1;
    }
    if (sink != nullptr && takeBuffer() != 0)
        return 1;
    // Read ahead: the first chunk is taken now, so a source that cannot
    // deliver fails the reset rather than a later convert.
    if (!same && source != nullptr) {
        const void* p = nullptr;
        unsigned long len = 0;
        int more = 0;
        if (source->getData(&p, &len, &more) != 0)
            return 1;
        sourceMore = more;
        setChunk(p, len);
    }
    return 0;
}

int KoCharConverter::init()
{
    koTakeSubstitution(targetInfo);
    return reset(source, sink, static_cast<long>(sourceCodePage), static_cast<long>(targetCodePage), terminate);
}

int KoCharConverter::reset()
{
    if (source != nullptr && source->reset() != 0)
        return 1;
    if (sink != nullptr && sink->reset() != 0)
        return 1;
    if (toUnicode != nullptr)
        ucnv_resetToUnicode(toUnicode);
    if (fromUnicode != nullptr)
        ucnv_resetFromUnicode(fromUnicode);
    koTakeSubstitution(targetInfo);
    deferred = U_ZERO_ERROR;
    pivotStart = pivotEnd = 0;
    chunkPos = chunkEnd = nullptr;
    carryCount = 0;
    readIntoSink = 0;
    sourceMore = 1;
    toPending = fromPending = 0;
    toHolds = 0;
    spillNext = 0;
    pieceLeft = 0;
    stagePos = stageEnd = 0;
    ended = toFlushed = fromFlushed = finished = 0;
    oddCount = 0;
    return resetSink();
}

int KoCharConverter::resetSink()
{
    emptyBuffers = 0;
    return takeBuffer();
}

int KoCharConverter::takeBuffer()
{
    if (!direct) {
        if (ownBuffer == nullptr) {
            ownBuffer = static_cast<unsigned char*>(ramAlloc(KO_CHARSTREAM_OWN_BUFFER));
            if (ownBuffer == nullptr)
                return 1;
        }
        outStart = outPos = ownBuffer;
        outSize = KO_CHARSTREAM_OWN_BUFFER;
        outLimit = outStart + outSize;
        sinkMore = 1;
        return 0;
    }
    void* buf = nullptr;
    unsigned long size = 0;
    int more = 0;
    if (sink->getData(&buf, &size, &more) != 0)
        return 1;
    sinkMore = more;
    static unsigned char noRoom = 0;
    if (buf == nullptr)
        size = 0;  // a length-only request lends no buffer; ICU refuses a null target
    outStart = outPos = buf != nullptr ? static_cast<unsigned char*>(buf) : &noRoom;
    outSize = size;
    KoSize usable = size;
    if (terminate && !sinkMore) {
        if (koIsUtf16Page(targetCodePage) && (usable & 1))
            --usable;  // whole units and a two-byte terminator
        usable = usable > targetMin ? usable - targetMin : 0;
    }
    outLimit = outStart + usable;
    return 0;
}

// The buffer is full and output remains: 0 with the next buffer taken, 2
// when the full one was the last (the piece is done), 1 on failure.  A lent
// buffer too small for the next character goes back empty and the next one
// is asked for, until the sink has lent too many in a row that took nothing.
int KoCharConverter::nextBuffer()
{
    const bool last = lastBuffer();
    const bool empty = !last && direct && outPos == outStart;
    emptyBuffers = empty ? emptyBuffers + 1 : 0;
    if (emptyBuffers >= KO_STREAM_MAX_EMPTY_BUFFERS)
        return postStreamConversionFailed();
    if (deliver(1) != 0)
        return 1;
    if (last)
        return 2;
    return takeBuffer() != 0 ? 1 : 0;
}

void KoCharConverter::writeTerminator()
{
    if (!terminate || sinkMore || !direct || outSize == 0)
        return;
    outPos[0] = 0;
    if (targetMin > 1 && outSize > 1 && outPos + 1 < outStart + outSize)
        outPos[1] = 0;
}

int KoCharConverter::deliver(int more)
{
    const KoSize bytes = static_cast<KoSize>(outPos - outStart);
    if (remainingOutput != -1)
        remainingOutput -= static_cast<std::int64_t>(bytes);
    if (!direct) {
        if (sink->writeData(outStart, static_cast<unsigned long>(bytes), more) != 0)
            return 1;
        outPos = outStart;
        return 0;
    }
    writeTerminator();
    return sink->dataWritten(static_cast<unsigned long>(bytes), more) != 0 ? 1 : 0;
}

// Writes the carried bytes first; false when a last buffer cannot take them whole.
bool KoCharConverter::writeCarry()
{
    const KoSize room = static_cast<KoSize>(outLimit - outPos);
    if (carryCount <= room) {
        std::memcpy(outPos, carry, carryCount);
        outPos += carryCount;
        carryCount = 0;
        return true;
    }
    if (lastBuffer())
        return false;
    // Buffers that follow one another may share a character.
    std::memcpy(outPos, carry, room);
    outPos += room;
    std::memmove(carry, carry + room, carryCount - room);
    carryCount -= static_cast<unsigned>(room);
    return false;
}

int KoCharConverter::icuFailure(UErrorCode err, UConverter* conv, bool toSide)
{
    if (toSide)
        ucnv_resetToUnicode(conv);
    else
        ucnv_resetFromUnicode(conv);
    deferred = err;
    checkICUreturn(err);
    return -1;
}

void KoCharConverter::reportSubstitution()
{
    if (koTakeSubstitution(targetInfo)) {
        KoError* e = addWarning(KO_MSG_CONVERSION_SUBSTITUTED);
        e->setSqlState("01000");
        e->setOdbcErrorNumber(2);
    }
}

int KoCharConverter::convert()
{
    if (deferred != U_ZERO_ERROR) {
        int rc = checkICUreturn(deferred);
        return rc != 0 ? rc : postStreamConversionFailed();
    }
    if (source == nullptr || sink == nullptr)
        return postStreamConversionFailed();
    if (finished) {
        // The value was delivered whole: an empty last piece.
        outPos = outStart;
        return deliver(0);
    }
    int rc = samePage() ? convertSame() : convertDifferent();
    reportSubstitution();
    return rc;
}

// ---------------------------------------------------------------- pass-through

void KoCharConverter::repairCut()
{
    unsigned char* start = outStart;
    KoSize bytes = static_cast<KoSize>(outPos - start);
    KoSize keep = bytes;
    if (koIsUtf16Page(targetCodePage)) {
        const bool big = targetCodePage == KO_PAGE_UTF16BE;
        keep = bytes & ~static_cast<KoSize>(1);
        if (keep >= 2 && isHigh(readUnit(start + keep - 2, big))) {
            // A high surrogate stays when the unit after it is known not to be its partner.
            unsigned char next[2];
            KoSize known = 0;
            if (keep < bytes)
                next[known++] = start[keep];
            if (oddCount)
                next[known++] = oddByte;
            for (const unsigned char* p = chunkPos; known < 2 && p < chunkEnd; ++p)
                next[known++] = *p;
            const bool partner = known < 2 || isLow(readUnit(next, big));
            if (partner)
                keep -= 2;
        }
    } else if (targetCodePage == KO_PAGE_UTF8) {
        KoSize i = bytes;
        while (i > 0 && bytes - i < 4 && (start[i - 1] & 0xC0) == 0x80)
            --i;
        if (i > 0 && bytes - i < 4 && (start[i - 1] & 0xC0) == 0xC0 && i - 1 + utf8Length(start[i - 1]) > bytes)
            keep = i - 1;
    } else if (targetMax == targetMin && targetMin > 0) {
        keep = bytes - bytes % targetMin;
    } else if (fromUnicode != nullptr) {
        // Decode again: the bytes ICU holds at the end are an unfinished character.
        if (scratch == nullptr) {
            scratch = static_cast<unsigned char*>(ramAlloc(kScratchSize));
            if (scratch == nullptr)
                return;
        }
        ucnv_resetToUnicode(fromUnicode);
        const char* s = reinterpret_cast<const char*>(start);
        const char* end = s + bytes;
        UErrorCode err = U_ZERO_ERROR;
        while (s < end) {
            UChar* t = reinterpret_cast<UChar*>(scratch);
            err = U_ZERO_ERROR;
            ucnv_toUnicode(fromUnicode, &t, t + kScratchSize / 2, &s, end, nullptr, false, &err);
            if (err == U_BUFFER_OVERFLOW_ERROR)
                continue;
            break;
        }
        if (!U_FAILURE(err)) {
            UErrorCode e2 = U_ZERO_ERROR;
            int32_t pending = ucnv_toUCountPending(fromUnicode, &e2);
            if (!U_FAILURE(e2) && pending > 0 && static_cast<KoSize>(pending) <= bytes)
                keep = bytes - static_cast<KoSize>(pending);
        }
        ucnv_resetToUnicode(fromUnicode);
    }
    const KoSize moved = bytes - keep;
    if (moved == 0 || moved + carryCount > sizeof carry)
        return;
    // Carried bytes go before anything already carried.
    std::memmove(carry + moved, carry, carryCount);
    std::memcpy(carry, start + keep, moved);
    carryCount += static_cast<unsigned>(moved);
    outPos = start + keep;
}

int KoCharConverter::convertSame()
{
    for (;;) {
        bool full = false;
        if (carryCount > 0 && !writeCarry())
            full = true;
        if (!full && oddCount) {
            // The byte kept back while looking at the next chunk.
            if (outPos < outLimit) {
                *outPos++ = oddByte;
                oddCount = 0;
            } else {
                full = true;
            }
        }
        if (!full && chunkPos == chunkEnd) {
            if (!sourceMore) {
                finished = 1;
                return deliver(0);
            }
            const void* p = nullptr;
            unsigned long len = 0;
            int more = 0;
            // The one buffer of the value may take the chunk in place.
            const bool aimed = readIntoSink && lastBuffer();
            if (aimed)
                source->aim(outPos, static_cast<unsigned long>(outLimit - outPos));
            const int rc = source->getData(&p, &len, &more);
            if (aimed)
                source->aim(nullptr, 0);
            if (rc != 0)
                return 1;
            sourceMore = more;
            setChunk(p, len);
            continue;
        }
        if (!full && !direct) {
            // Whole chunks go straight to a sink that takes pushed data.
            const KoSize len = static_cast<KoSize>(chunkEnd - chunkPos);
            if (outPos != outStart && deliver(1) != 0)
                return 1;
            if (remainingOutput != -1)
                remainingOutput -= static_cast<std::int64_t>(len);
            if (sink->writeData(chunkPos, static_cast<unsigned long>(len), sourceMore) != 0)
                return 1;
            chunkPos = chunkEnd;
            if (!sourceMore) {
                finished = 1;
                return 0;
            }
            continue;
        }
        if (!full) {
            const KoSize room = static_cast<KoSize>(outLimit - outPos);
            const KoSize left = static_cast<KoSize>(chunkEnd - chunkPos);
            const KoSize n = left < room ? left : room;
            if (outPos != chunkPos)
                std::memcpy(outPos, chunkPos, n);
            outPos += n;
            chunkPos += n;
            if (n == left)
                continue;
            full = true;
        }
        // The buffer is full and data remain.
        if (lastBuffer() && koIsUtf16Page(targetCodePage) && !oddCount && chunkEnd - chunkPos == 1 && sourceMore) {
            // Half a unit is left: look at the next chunk to see whether a
            // high surrogate at the buffer's end has its partner there.
            oddByte = *chunkPos++;
            oddCount = 1;
            const void* p = nullptr;
            unsigned long len = 0;
            int more = 0;
            if (source->getData(&p, &len, &more) != 0)
                return 1;
            sourceMore = more;
            setChunk(p, len);
        }
        if (lastBuffer())
            repairCut();
        if (const int next = nextBuffer(); next != 0)
            return next == 2 ? 0 : 1;
    }
}

// ---------------------------------------------------------------- through the pivot

// Fills the pivot: 1 when units came (or may still come), 0 at the end of
// the value, -1 on failure.
int KoCharConverter::refill()
{
    if (pivotStart > 0) {
        std::memmove(pivot, pivot + pivotStart, (pivotEnd - pivotStart) * sizeof(KoWChar));
        pivotEnd -= pivotStart;
        pivotStart = 0;
    }
    const unsigned long before = pivotEnd;
    for (;;) {
        if (pivotEnd == KO_CHARSTREAM_PIVOT_UNITS)
            return 1;
        if (chunkPos == chunkEnd && !toPending) {
            if (!sourceMore) {
                if (toUnicode != nullptr && !toFlushed) {
                    // Empty flushing call: ICU gives up what it holds.
                    UChar* t = reinterpret_cast<UChar*>(pivot + pivotEnd);
                    const char* s = reinterpret_cast<const char*>(chunkPos);
                    UErrorCode err = U_ZERO_ERROR;
                    ucnv_toUnicode(toUnicode, &t, reinterpret_cast<UChar*>(pivot + KO_CHARSTREAM_PIVOT_UNITS), &s, s,
                                   nullptr, true, &err);
                    pivotEnd = static_cast<unsigned long>(reinterpret_cast<KoWChar*>(t) - pivot);
                    if (err == U_BUFFER_OVERFLOW_ERROR)
                        return 1;
                    if (U_FAILURE(err))
                        return icuFailure(err, toUnicode, true);
                    toFlushed = 1;
                    continue;
                }
                if (oddCount) {
                    // A byte left of a UTF-16 unit: ICU would substitute it too.
                    pivot[pivotEnd++] = 0xFFFD;
                    oddCount = 0;
                    continue;
                }
                ended = 1;
                return pivotEnd > before ? 1 : 0;
            }
            const void* p = nullptr;
            unsigned long len = 0;
            int more = 0;
            if (source->getData(&p, &len, &more) != 0)
                return -1;
            sourceMore = more;
            setChunk(p, len);
            continue;
        }
        if (toUnicode == nullptr) {
            // UTF-16 source: whole units, swapped into host order for big-endian text.
            const bool big = sourceCodePage == KO_PAGE_UTF16BE;
            if (oddCount) {
                unsigned char u[2] = {oddByte, *chunkPos++};
                pivot[pivotEnd++] = readUnit(u, big);
                oddCount = 0;
                continue;
            }
            KoSize units = static_cast<KoSize>(chunkEnd - chunkPos) / 2;
            const KoSize room = KO_CHARSTREAM_PIVOT_UNITS - pivotEnd;
            if (units > room)
                units = room;
            if (!big) {
                std::memcpy(pivot + pivotEnd, chunkPos, units * 2);
            } else {
                for (KoSize i = 0; i < units; ++i)
                    pivot[pivotEnd + i] = readUnit(chunkPos + 2 * i, true);
            }
            pivotEnd += static_cast<unsigned long>(units);
            chunkPos += units * 2;
            if (chunkEnd - chunkPos == 1) {
                oddByte = *chunkPos++;
                oddCount = 1;
            }
            if (pivotEnd > before && (pivotEnd == KO_CHARSTREAM_PIVOT_UNITS || units > 0))
                return 1;
            continue;
        }
        const unsigned char* limit = chunkEnd;
        if (directPath && windowed && static_cast<KoSize>(chunkEnd - chunkPos) > kFineWindow)
            limit = chunkPos + kFineWindow;
        if (ownUtf8) {
            if (!toPending && !toHolds) {
                KoWChar* w = pivot + pivotEnd;
                decodeUtf8(&chunkPos, limit, &w, pivot + KO_CHARSTREAM_PIVOT_UNITS);
                pivotEnd = static_cast<unsigned long>(w - pivot);
                if (chunkPos == limit) {
                    if (pivotEnd > before && (limit != chunkEnd || pivotEnd == KO_CHARSTREAM_PIVOT_UNITS))
                        return 1;
                    continue;
                }
                if (pivotEnd + 1 >= KO_CHARSTREAM_PIVOT_UNITS && pivotEnd > before)
                    return 1;  // a pair waits for room
            }
            // ICU takes what the loop does not (an ill-formed or cut
            // character, the second half of a pair) a few bytes at a time,
            // until it holds no part of a character.
            if (static_cast<KoSize>(limit - chunkPos) > kDirectMinWindow)
                limit = chunkPos + kDirectMinWindow;
        }
        UChar* t = reinterpret_cast<UChar*>(pivot + pivotEnd);
        const char* s = reinterpret_cast<const char*>(chunkPos);
        UErrorCode err = U_ZERO_ERROR;
        const bool flush = !sourceMore && limit == chunkEnd;
        ucnv_toUnicode(toUnicode, &t, reinterpret_cast<UChar*>(pivot + KO_CHARSTREAM_PIVOT_UNITS), &s,
                       reinterpret_cast<const char*>(limit), nullptr, flush, &err);
        chunkPos = reinterpret_cast<const unsigned char*>(s);
        pivotEnd = static_cast<unsigned long>(reinterpret_cast<KoWChar*>(t) - pivot);
        toPending = err == U_BUFFER_OVERFLOW_ERROR ? 1 : 0;
        if (U_FAILURE(err) && !toPending)
            return icuFailure(err, toUnicode, true);
        if (flush && !toPending)
            toFlushed = 1;
        if (ownUtf8) {
            UErrorCode e = U_ZERO_ERROR;
            toHolds = ucnv_toUCountPending(toUnicode, &e) != 0 ? 1 : 0;
        }
        if (pivotEnd > before)
            return 1;
    }
}

// Pivot units into a UTF-16 target: 0 when the pivot is drained, 1 when the buffer is full.
int KoCharConverter::emitUtf16()
{
    const bool big = targetCodePage == KO_PAGE_UTF16BE;
    unsigned long units = pivotEnd - pivotStart;
    // A high surrogate at the pivot's end waits for its partner; at the end
    // of the value it is a lone one, which the next call reports.
    if (units > 0 && isHigh(pivot[pivotEnd - 1]))
        --units;
    const KoSize room = static_cast<KoSize>(outLimit - outPos) / 2;
    KoSize n = units < room ? units : room;
    if (n > 0 && n < units && isHigh(pivot[pivotStart + n - 1]) && isLow(pivot[pivotStart + n]))
        --n;  // never split a pair between two buffers
    const KoWChar* src = pivot + pivotStart;
    if (!big) {
        std::memcpy(outPos, src, n * 2);
    } else {
        for (KoSize i = 0; i < n; ++i) {
            outPos[2 * i] = static_cast<unsigned char>(src[i] >> 8);
            outPos[2 * i + 1] = static_cast<unsigned char>(src[i]);
        }
    }
    outPos += n * 2;
    pivotStart += static_cast<unsigned long>(n);
    if (n < units)
        return 1;
    return 0;
}

// Pivot units through the target converter: 0 drained, 1 buffer full, -1 failure.
int KoCharConverter::emitBytes()
{
    if (pieces)
        return emitPieces();
    const UChar* pv = reinterpret_cast<const UChar*>(pivot);
    if (!lastBuffer()) {
        const UChar* s = pv + pivotStart;
        char* t = reinterpret_cast<char*>(outPos);
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(fromUnicode, &t, reinterpret_cast<char*>(outLimit), &s, pv + pivotEnd, nullptr, false, &err);
        outPos = reinterpret_cast<unsigned char*>(t);
        pivotStart = static_cast<unsigned long>(s - pv);
        fromPending = err == U_BUFFER_OVERFLOW_ERROR ? 1 : 0;
        if (fromPending)
            return 1;
        if (U_FAILURE(err))
            return icuFailure(err, fromUnicode, false);
        return 0;
    }
    // The last buffer ends at a whole character.  Windows hold only
    // well-formed text, for which ICU writes everything at once; a lone
    // surrogate is converted by itself as if the text ended after it, since
    // ICU may otherwise hold its substitution back until a later call.
    // The end of a character begun in the buffer before goes first, by
    // itself, so that no window counts on its room.
    if (const int rc = emitHeldEnd())
        return rc;
    for (;;) {
        unsigned long units = pivotEnd - pivotStart;
        if (units > 0 && !ended && isHigh(pivot[pivotEnd - 1]))
            --units;
        if (units == 0)
            return 0;
        const KoWChar* u = pivot + pivotStart;
        const KoSize room = static_cast<KoSize>(outLimit - outPos);
        KoSize n = room / (targetMax ? targetMax : 1);
        if (n > units)
            n = units;
        // Cut the window before the first lone surrogate.
        KoSize lone = units;
        for (KoSize i = 0; !wellFormed && i < units && i <= n; ++i) {
            if (isHigh(u[i])) {
                if (i + 1 < pivotEnd - pivotStart && isLow(u[i + 1])) {
                    ++i;
                    continue;
                }
                lone = i;
                break;
            }
            if (isLow(u[i])) {
                lone = i;
                break;
            }
        }
        if (n > lone)
            n = lone;
        while (n > 0 && isHigh(u[n - 1]))
            --n;  // never split a pair
        if (n > 0) {
            // Room for every unit at the widest: nothing can overflow.
            const UChar* s = pv + pivotStart;
            char* t = reinterpret_cast<char*>(outPos);
            UErrorCode err = U_ZERO_ERROR;
            ucnv_fromUnicode(fromUnicode, &t, reinterpret_cast<char*>(outLimit), &s, s + n, nullptr, false, &err);
            outPos = reinterpret_cast<unsigned char*>(t);
            pivotStart = static_cast<unsigned long>(s - pv);
            if (err == U_BUFFER_OVERFLOW_ERROR) {
                fromPending = 1;
                return 1;
            }
            if (U_FAILURE(err))
                return icuFailure(err, fromUnicode, false);
            continue;
        }
        // One character at a time: a pair, a lone surrogate, or a unit wider than the room left.
        const KoSize c = (lone != 0 && isHigh(u[0])) ? 2 : 1;
        const UChar* s = pv + pivotStart;
        char bytes[sizeof carry];
        char* t = bytes;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(fromUnicode, &t, bytes + sizeof bytes, &s, s + c, nullptr, lone == 0, &err);
        if (U_FAILURE(err))
            return icuFailure(err, fromUnicode, false);
        pivotStart = static_cast<unsigned long>(s - pv);
        const KoSize made = static_cast<KoSize>(t - bytes);
        if (made <= room) {
            std::memcpy(outPos, bytes, made);
            outPos += made;
            continue;
        }
        std::memcpy(carry + carryCount, bytes, made);
        carryCount += static_cast<unsigned>(made);
        return 1;
    }
}

// Pivot units through a target converter that looks ahead, in the pieces
// ucnv_convert hands it: kOneShotPieceUnits units, and the second half of a
// pair cut by a piece's end as a piece of its own.  Each call ends at its
// piece's end, so the bytes are those of one whole conversion.  A piece that
// may not fit a last buffer is converted aside, with the unit of each byte,
// and goes out up to the last whole character that fits.  0 drained, 1
// buffer full, -1 failure.
// The end of a character that ICU holds from the buffer before this one:
// 0 written (or none held), 1 the buffer is full again, -1 failure.
int KoCharConverter::emitHeldEnd()
{
    if (!fromPending)
        return 0;
    const UChar* s = reinterpret_cast<const UChar*>(pivot) + pivotStart;
    char* t = reinterpret_cast<char*>(outPos);
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(fromUnicode, &t, reinterpret_cast<char*>(outLimit), &s, s, nullptr, false, &err);
    outPos = reinterpret_cast<unsigned char*>(t);
    if (err == U_BUFFER_OVERFLOW_ERROR)
        return 1;
    if (U_FAILURE(err))
        return icuFailure(err, fromUnicode, false);
    fromPending = 0;
    return 0;
}

int KoCharConverter::emitPieces()
{
    const UChar* pv = reinterpret_cast<const UChar*>(pivot);
    for (;;) {
        if (stagePos < stageEnd) {
            const KoSize room = static_cast<KoSize>(outLimit - outPos);
            KoSize n = stageEnd - stagePos;
            if (n > room) {
                n = room;
                if (lastBuffer()) {
                    while (n > 0 && stageOffsets[stagePos + n] == stageOffsets[stagePos + n - 1])
                        --n;
                }
            }
            std::memcpy(outPos, stage + stagePos, n);
            outPos += n;
            stagePos += static_cast<unsigned long>(n);
            if (stagePos < stageEnd)
                return 1;
        }
        if (const int rc = emitHeldEnd())
            return rc;
        const unsigned long avail = pivotEnd - pivotStart;
        if (avail == 0)
            return 0;
        if (pieceLeft == 0)
            pieceLeft = spillNext && isLow(pivot[pivotStart]) ? 1 : kOneShotPieceUnits;
        if (avail < pieceLeft && !ended)
            return 0;  // the piece is not whole yet
        const unsigned long units = avail < pieceLeft ? avail : pieceLeft;
        const UChar* s = pv + pivotStart;
        const UChar* const begin = s;
        UErrorCode err = U_ZERO_ERROR;
        // A held high surrogate may come out with the first unit.
        const KoSize widest = (static_cast<KoSize>(units) + 1) * targetMax;
        if (!lastBuffer() || static_cast<KoSize>(outLimit - outPos) >= widest) {
            char* t = reinterpret_cast<char*>(outPos);
            ucnv_fromUnicode(fromUnicode, &t, reinterpret_cast<char*>(outLimit), &s, s + units, nullptr, false, &err);
            outPos = reinterpret_cast<unsigned char*>(t);
        } else {
            const KoSize size = widest + 16;
            if (stage == nullptr) {
                const KoSize most = (kOneShotPieceUnits + 1) * targetMax + 16;
                stage = static_cast<unsigned char*>(ramAlloc(most));
                stageOffsets = static_cast<std::int32_t*>(ramAlloc(most * sizeof(std::int32_t)));
                if (stage == nullptr || stageOffsets == nullptr)
                    return icuFailure(U_MEMORY_ALLOCATION_ERROR, fromUnicode, false);
            }
            char* t = reinterpret_cast<char*>(stage);
            ucnv_fromUnicode(fromUnicode, &t, reinterpret_cast<char*>(stage) + size, &s, s + units, stageOffsets,
                             false, &err);
            stagePos = 0;
            stageEnd = static_cast<unsigned long>(t - reinterpret_cast<char*>(stage));
            stageOffsets[stageEnd] = -2;  // the end is a whole character's end
        }
        const unsigned long used = static_cast<unsigned long>(s - begin);
        pivotStart += used;
        pieceLeft -= used;
        if (used > 0 && pieceLeft == 0)
            spillNext = isHigh(pivot[pivotStart - 1]);
        fromPending = err == U_BUFFER_OVERFLOW_ERROR ? 1 : 0;
        if (fromPending)
            return 1;
        if (U_FAILURE(err))
            return icuFailure(err, fromUnicode, false);
    }
}

// The target converter's closing bytes after the last unit: 0 done, 1 buffer full, -1 failure.
int KoCharConverter::finalFlush()
{
    if (fromUnicode == nullptr || fromFlushed)
        return 0;
    fromFlushed = 1;
    char bytes[sizeof carry];
    char* t = bytes;
    const UChar* s = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(fromUnicode, &t, bytes + sizeof bytes, &s, s, nullptr, true, &err);
    if (U_FAILURE(err))
        return icuFailure(err, fromUnicode, false);
    const KoSize made = static_cast<KoSize>(t - bytes);
    std::memcpy(carry + carryCount, bytes, made);
    carryCount += static_cast<unsigned>(made);
    if (carryCount > 0 && !writeCarry())
        return 1;
    return 0;
}

// Source chunks go straight through ICU into the buffer, with its own fast
// paths (UTF-8 into single- and double-byte pages); the pivot only carries
// ICU's state between calls.  Buffers that the sink lends further ones after
// may share a character, ICU keeping the bytes that did not fit.  A last
// buffer of a multi-byte page must end at a whole character: the source goes
// in windows whose widest output still fits, and once the room left is too
// small for that, *handOver asks the pivot path to fill it a character at a
// time.  0 done or handed over, 1 failure.
int KoCharConverter::convertDirect(bool* handOver)
{
    *handOver = false;
    const UChar* const pivotBase = reinterpret_cast<UChar*>(pivot);
    for (;;) {
        if (carryCount > 0 && !writeCarry()) {
            if (const int next = nextBuffer(); next != 0)
                return next == 2 ? 0 : 1;
            continue;
        }
        if (chunkPos == chunkEnd && sourceMore) {
            const void* p = nullptr;
            unsigned long len = 0;
            int more = 0;
            if (source->getData(&p, &len, &more) != 0)
                return 1;
            sourceMore = more;
            setChunk(p, len);
        }
        const unsigned char* sourceLimit = chunkEnd;
        if (targetMax > 1 && lastBuffer()) {
            if (!windowed) {
                *handOver = true;
                return 0;
            }
            // Every unit, held or to come, at the widest: a UTF-8 source
            // gives at most one unit per byte.
            UErrorCode e1 = U_ZERO_ERROR, e2 = U_ZERO_ERROR;
            const std::int32_t toHeld = ucnv_toUCountPending(toUnicode, &e1);
            const std::int32_t fromHeld = ucnv_fromUCountPending(fromUnicode, &e2);
            const KoSize held = (pivotEnd - pivotStart) + static_cast<KoSize>(toHeld > 0 ? toHeld : 0) +
                                static_cast<KoSize>(fromHeld > 0 ? fromHeld : 0) + (fromPending ? 1 : 0);
            const KoSize fits = static_cast<KoSize>(outLimit - outPos) / targetMax;
            if (U_FAILURE(e1) || U_FAILURE(e2) || fits < held + kDirectMinWindow) {
                *handOver = true;
                return 0;
            }
            const KoSize window = fits - held;
            if (window < static_cast<KoSize>(chunkEnd - chunkPos)) {
                // Whole characters where it can, so that ICU holds none back.
                const unsigned char* aligned = chunkPos + window;
                while (aligned > chunkPos && (*aligned & 0xC0) == 0x80)
                    --aligned;
                sourceLimit = aligned > chunkPos ? aligned : chunkPos + window;
            }
        }
        const bool flush = !sourceMore && sourceLimit == chunkEnd;
        char* t = reinterpret_cast<char*>(outPos);
        const char* s = reinterpret_cast<const char*>(chunkPos);
        UChar* pivotSource = const_cast<UChar*>(pivotBase) + pivotStart;
        UChar* pivotTarget = const_cast<UChar*>(pivotBase) + pivotEnd;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_convertEx(fromUnicode, toUnicode, &t, reinterpret_cast<char*>(outLimit), &s,
                       reinterpret_cast<const char*>(sourceLimit), const_cast<UChar*>(pivotBase), &pivotSource,
                       &pivotTarget, const_cast<UChar*>(pivotBase) + KO_CHARSTREAM_PIVOT_UNITS, false, flush, &err);
        outPos = reinterpret_cast<unsigned char*>(t);
        chunkPos = reinterpret_cast<const unsigned char*>(s);
        pivotStart = static_cast<unsigned long>(pivotSource - pivotBase);
        pivotEnd = static_cast<unsigned long>(pivotTarget - pivotBase);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // The buffer is full and output remains, some of it perhaps held
            // by ICU.  A window never fills a last buffer; should a
            // character still be cut there, its head is carried.
            fromPending = 1;
            if (targetMax > 1 && lastBuffer())
                repairCut();
            if (const int next = nextBuffer(); next != 0)
                return next == 2 ? 0 : 1;
            continue;
        }
        fromPending = 0;
        if (U_FAILURE(err)) {
            ucnv_resetToUnicode(toUnicode);
            icuFailure(err, fromUnicode, false);
            return 1;
        }
        if (flush) {
            finished = 1;
            return deliver(0);
        }
    }
}

int KoCharConverter::convertDifferent()
{
    if (directPath) {
        bool handOver = false;
        const int rc = convertDirect(&handOver);
        if (!handOver)
            return rc;
    }
    const bool utf16Target = koIsUtf16Page(targetCodePage);
    for (;;) {
        int state = 0;
        if (carryCount > 0 && !writeCarry()) {
            state = 1;
        } else if (fromPending && !lastBuffer()) {
            state = emitBytes();
        } else {
            state = utf16Target ? emitUtf16() : emitBytes();
        }
        if (state < 0)
            return 1;
        if (state == 0) {
            if (!ended) {
                const int r = refill();
                if (r < 0)
                    return 1;
                continue;
            }
            if (utf16Target && pivotStart < pivotEnd) {
                // Only a lone high surrogate is left at the end of the value.
                pivotStart = pivotEnd;
                deferred = U_TRUNCATED_CHAR_FOUND;
                return deliver(1);
            }
            if (!utf16Target)
                state = finalFlush();
            if (state < 0)
                return 1;
            if (state == 0) {
                finished = 1;
                return deliver(0);
            }
        }
        // The buffer is full and output remains.
        if (const int next = nextBuffer(); next != 0)
            return next == 2 ? 0 : 1;
    }
}

// ---------------------------------------------------------------- lengths

void KoCharConverter::calculateSinkBytes(unsigned long srcLen, unsigned long srcChars)
{
    const unsigned long unknown = static_cast<unsigned long>(-1);
    remainingOutput = -1;
    unsigned long sMax = 0, sMin = 0, tMax = 0, tMin = 0;
    charSizes(sourceCodePage, &sMax, &sMin);
    if (samePage()) {
        if (srcLen != unknown)
            remainingOutput = static_cast<std::int64_t>(srcLen);
        else if (srcChars != unknown && sMax == sMin)
            remainingOutput = static_cast<std::int64_t>(srcChars) * static_cast<std::int64_t>(sMax);
        return;
    }
    std::int64_t chars = srcChars != unknown ? static_cast<std::int64_t>(srcChars) : -1;
    if (chars < 0 && srcLen != unknown) {
        if (koIsUtf16Page(sourceCodePage))
            chars = static_cast<std::int64_t>(srcLen / 2);
        else if (sMax == sMin && sMax > 0)
            chars = static_cast<std::int64_t>(srcLen / sMax);
    }
    if (chars < 0)
        return;
    charSizes(targetCodePage, &tMax, &tMin);
    if (koIsUtf16Page(targetCodePage))
        remainingOutput = 2 * chars;
    else if (tMax == tMin && tMax > 0)
        remainingOutput = chars * static_cast<std::int64_t>(tMax);
}

int KoCharConverter::beginSpool(KoDataSink* spool, KoSpoolState* saved)
{
    saved->sink = sink;
    saved->remainingOutput = remainingOutput;
    saved->direct = direct;
    saved->terminate = terminate;
    sink = spool;
    terminate = 0;
    direct = spool->directAccess;
    remainingOutput = -1;
    return 0;
}

void KoCharConverter::endSpool(const KoSpoolState& saved)
{
    sink = saved.sink;
    remainingOutput = saved.remainingOutput;
    direct = saved.direct;
    terminate = saved.terminate;
}

int KoCharConverter::resumeFromSpool(KoDataSource* spooled, const KoSpoolState& saved)
{
    return reset(spooled, saved.sink, static_cast<long>(targetCodePage), static_cast<long>(targetCodePage),
                 saved.terminate);
}

int KoCharConverter::prepareToCache()
{
    releaseConverter(sourceCodePage, &toUnicode, &sourceInfo);
    releaseConverter(targetCodePage, &fromUnicode, &targetInfo);
    return 0;
}

// ---------------------------------------------------------------- input and simple converters

int KoCharConverterInput::resetSource()
{
    chunkPos = chunkEnd = nullptr;
    sourceMore = 1;
    pivotStart = pivotEnd = 0;
    toPending = 0;
    toHolds = 0;
    spillNext = 0;
    pieceLeft = 0;
    stagePos = stageEnd = 0;
    ended = toFlushed = fromFlushed = finished = 0;
    oddCount = 0;
    if (toUnicode != nullptr)
        ucnv_resetToUnicode(toUnicode);
    return source != nullptr ? source->reset() : 0;
}

int KoCharConverterInput::flushSink()
{
    return deliver(1);
}

int KoSimpleCharConverter::reset(const unsigned char* data, unsigned long len, KoDataSink* snk, long codePage,
                                 int term)
{
    KoMemorySource* block = new KoMemorySource(data, len);
    if (block == nullptr)
        return 1;
    return KoCharConverter::reset(block, snk, codePage, codePage, term);
}

int KoSimpleCharConverter::reset()
{
    return postStreamConversionFailed();
}

void KoSimpleCharConverter::calculateSinkBytes(unsigned long srcLen, unsigned long)
{
    remainingOutput = srcLen == static_cast<unsigned long>(-1) ? -1 : static_cast<std::int64_t>(srcLen);
}

int KoSimpleCharConverter::beginSpool(KoDataSink*, KoSpoolState*)
{
    return postStreamConversionFailed();
}
