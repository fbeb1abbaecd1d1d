// Streaming binary converters.
#include "core/binstream.h"

#include <cstring>

#include "core/hexify.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"

namespace {

// Used for the wide form only; the narrow form gets its digits from hexify.
const unsigned char kDigits[] = "0123456789ABCDEF";

// Marks the hexadecimal error just posted as a data error.
int notHexError()
{
    // The message number is checked so that another kind of error keeps its own state. The result
    // is 1 in either case, which lets callers return this call directly.
    KoError* e = KoErrorKeeper::getLastError();
    if (e != nullptr && e->getMessageNumber() == KO_MSG_NOT_HEX) {
        e->setSqlState("22018");
        e->setOdbcErrorNumber(41);
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- KoBinaryConverter

KoBinaryConverter::~KoBinaryConverter()
{
    // Only the converter's own buffer is released; a buffer lent by the sink is never stored in
    // ownBuffer.
    ramFreeC(ownBuffer);
}

int KoBinaryConverter::useOwnBuffer()
{
    // Allocated on first use and kept across resets, so a converter that writes straight into sink
    // buffers need not pay for it.
    if (ownBuffer == nullptr) {
        ownBuffer = static_cast<unsigned char*>(ramAlloc(KO_BINARY_OWN_BUFFER));
        if (ownBuffer == nullptr)
            return 1;
    }
    bufferStart = writePos = ownBuffer;
    room = KO_BINARY_OWN_BUFFER;
    // The own buffer can be emptied and refilled without end, so it never counts as the last one
    // and gets no terminator.
    sinkMore = 1;
    return 0;
}

int KoBinaryConverter::reset(KoDataSource* src, KoDataSink* snk, BinaryType binType, int term)
{
    emptyBuffers = 0;
    replaceSource(src);
    replaceSink(snk);
    chunk = nullptr;
    chunkLeft = 0;
    readIntoSink = 0;
    sourceBorrowed = 0;
    noTotal = 0;
    sourceMore = 1;
    type = binType;
    terminate = term;
    // Must follow replaceSink, since the new sink decides the mode. Without a sink the mode is
    // indirect, so resetSink takes the own buffer and never touches the null pointer; convert
    // reports the missing sink.
    direct = sink != nullptr ? sink->directAccess : 0;
    return resetSink();
}

int KoBinaryConverter::init()
{
    emptyBuffers = 0;
    chunk = nullptr;
    chunkLeft = 0;
    readIntoSink = 0;
    sourceMore = 1;
    direct = sink != nullptr ? sink->directAccess : 0;
    // In direct mode no buffer is borrowed here; resetSink does that.
    if (!direct) {
        terminate = 0;
        return useOwnBuffer();
    }
    return 0;
}

int KoBinaryConverter::reset()
{
    emptyBuffers = 0;
    // Both ends are rewound before resetSink asks for a buffer, so that the buffer comes from the
    // rewound sink. Type, terminator setting and mode are kept.
    if (source != nullptr && source->reset() != 0)
        return 1;
    if (sink != nullptr && sink->reset() != 0)
        return 1;
    sourceMore = 1;
    chunk = nullptr;
    chunkLeft = 0;
    readIntoSink = 0;
    return resetSink();
}

int KoBinaryConverter::resetSink()
{
    if (!direct)
        return useOwnBuffer();
    void* buf = nullptr;
    unsigned long size = 0;
    int more = 0;
    if (sink->getData(&buf, &size, &more) != 0)
        return 1;
    // Gives the pointers a valid address when the sink lends nothing. With room 0 the capacity is
    // 0 and writeTerminator returns early, so this byte is not written.
    static unsigned char noRoom = 0;
    if (buf == nullptr)
        size = 0;  // a length-only request lends no buffer
    bufferStart = writePos = buf != nullptr ? static_cast<unsigned char*>(buf) : &noRoom;
    room = size;
    sinkMore = more;
    return 0;
}

KoSize KoBinaryConverter::capacity() const
{
    // The result counts source bytes, not output bytes. In the last buffer space for the
    // terminator is held back: a room of 10 takes 5 bytes as hex, but 4 when terminated, and 2 in
    // the wide form either way. The tests on room keep the unsigned subtraction from wrapping.
    const bool lastTerminated = terminate && !sinkMore && direct;
    switch (type) {
    case KO_BINARY_HEX:
        return lastTerminated && room > 0 ? (room - 1) / 2 : room / 2;
    case KO_BINARY_WIDE_HEX:
        return lastTerminated && room >= 2 ? (room - 2) / 4 : room / 4;
    default:
        return room;
    }
}

void KoBinaryConverter::writeTerminator()
{
    if (!terminate || sinkMore || type == KO_BINARY_RAW || room == 0)
        return;
    // writePos does not move, so the terminator is not part of the byte count given to the sink.
    // The second zero completes a wide terminator and is skipped when just one byte is left.
    writePos[0] = 0;
    if (room > 1)
        writePos[1] = 0;
}

// Writes n source bytes in the output form; out may be bytes (expanded in place).
KoSize KoBinaryConverter::expand(unsigned char* out, const unsigned char* bytes, KoSize n) const
{
    switch (type) {
    case KO_BINARY_HEX:
        return hexify(out, bytes, n);
    case KO_BINARY_WIDE_HEX:
        // Byte-wise, so that a caller's buffer need not be aligned for UTF-16
        // units, and from the end, so that out may be bytes.
        for (KoSize i = n; i-- > 0;) {
            unsigned char b = bytes[i];
            out[4 * i] = kDigits[b >> 4];
            out[4 * i + 1] = 0;
            out[4 * i + 2] = kDigits[b & 15];
            out[4 * i + 3] = 0;
        }
        return 4 * n;
    default:
        if (out != bytes)
            std::memmove(out, bytes, n);
        return n;
    }
}

int KoBinaryConverter::finish()
{
    // Reached once the source is exhausted, also with 0 bytes pending, so that the sink learns of
    // the end through the final 0 flag.
    KoSize bytes = static_cast<KoSize>(writePos - bufferStart);
    if (direct) {
        writeTerminator();
        return sink->dataWritten(static_cast<unsigned long>(bytes), 0) != 0 ? 1 : 0;
    }
    return sink->writeData(ownBuffer, static_cast<unsigned long>(bytes), 0) != 0 ? 1 : 0;
}

int KoBinaryConverter::convert()
{
    if (sink == nullptr || source == nullptr)
        return postStreamConversionFailed();
    // Shortcut for a single last buffer: the source writes its raw bytes straight into it and they
    // are expanded where they lie. Asking for capacity() bytes and not room leaves space for the
    // growth. The resets and init clear readIntoSink, so it has to be set after them.
    if (direct && readIntoSink && !sinkMore) {
        KoSize cap = capacity();
        unsigned char* raw = writePos;  // expanded in place
        unsigned long got = 0;
        int more = 0;
        if (source->getData(raw, static_cast<unsigned long>(cap), &got, &more) != 0)
            return 1;
        sourceMore = more;
        KoSize out = expand(writePos, raw, got);
        writePos += out;
        room -= out;
        if (remainingOutput != -1)
            remainingOutput -= static_cast<std::int64_t>(out);
        writeTerminator();
        // sourceMore tells the sink whether the value was cut off at the end of its buffer.
        return sink->dataWritten(static_cast<unsigned long>(out), sourceMore) != 0 ? 1 : 0;
    }
    for (;;) {
        bool deliver = false;
        if (chunkLeft == 0) {
            if (!sourceMore)
                return finish();
            const void* p = nullptr;
            unsigned long len = 0;
            int more = 0;
            if (source->getData(&p, &len, &more) != 0)
                return 1;
            sourceMore = more;
            chunk = static_cast<const unsigned char*>(p);
            chunkLeft = len;
            // A chunk without bytes ends the source whatever its more flag said; otherwise the
            // loop could ask for data forever. What is already in the buffer is then delivered.
            if (len == 0) {
                sourceMore = 0;
                deliver = true;
            }
        }
        if (!deliver) {
            KoSize cap = capacity();
            // An exact fit counts as full. With a hex room of 8 and a chunk of 6 bytes, 4 are
            // expanded and delivered, and the other 2 go into the next buffer. An odd byte of room
            // gives capacity 0 on the next pass and so forces delivery too.
            bool full = chunkLeft >= cap;
            KoSize n = full ? cap : chunkLeft;
            KoSize out = expand(writePos, chunk, n);
            chunk += n;
            chunkLeft -= n;
            writePos += out;
            room -= out;
            if (remainingOutput != -1)
                remainingOutput -= static_cast<std::int64_t>(out);
            // Checked before delivery so that the last piece goes out with the final flag, not as
            // one that has more to follow.
            if (chunkLeft == 0 && !sourceMore)
                return finish();
            // Room is left, so the next chunk is appended to the same buffer.
            if (!full)
                continue;
        }
        KoSize bytes = static_cast<KoSize>(writePos - bufferStart);
        if (!direct) {
            if (sink->writeData(ownBuffer, static_cast<unsigned long>(bytes), 1) != 0)
                return 1;
            writePos = ownBuffer;
            room = KO_BINARY_OWN_BUFFER;
            continue;
        }
        // A lent buffer too small for one output character goes back empty
        // and the next one is asked for, until too many in a row took nothing.
        const bool empty = sinkMore && bytes == 0 && chunkLeft > 0;
        emptyBuffers = empty ? emptyBuffers + 1 : 0;
        if (emptyBuffers >= KO_STREAM_MAX_EMPTY_BUFFERS)
            return postStreamConversionFailed();
        writeTerminator();
        if (sink->dataWritten(static_cast<unsigned long>(bytes), chunkLeft > 0 ? 1 : sourceMore) != 0)
            return 1;
        // The sink has no further buffer. Bytes not yet converted stay in chunk, and the flag just
        // passed has told the sink about them.
        if (!sinkMore)
            return 0;
        if (resetSink() != 0)
            return 1;
    }
}

void KoBinaryConverter::calculateSinkBytes(unsigned long srcLen, unsigned long)
{
    // An all-ones length means the total is unknown; -1 then switches off the countdown in
    // convert. Otherwise 10 source bytes give 20 as hex, 40 in the wide form and 10 raw, with no
    // terminator counted.
    if (srcLen == static_cast<unsigned long>(-1)) {
        remainingOutput = -1;
        return;
    }
    const std::int64_t factor = type == KO_BINARY_HEX ? 2 : (type == KO_BINARY_WIDE_HEX ? 4 : 1);
    remainingOutput = static_cast<std::int64_t>(srcLen) * factor;
}

int KoBinaryConverter::beginSpool(KoDataSink* spool, KoSpoolState* saved)
{
    // Parks the real sink and output form in saved, so that the source can be copied unexpanded to
    // spool, which must not be null. The same record goes to endSpool or resumeFromSpool later.
    // Buffer position and room are not switched here.
    saved->sink = sink;
    saved->remainingOutput = remainingOutput;
    saved->direct = direct;
    saved->terminate = terminate;
    saved->type = type;
    terminate = 0;
    type = KO_BINARY_RAW;
    sink = spool;
    direct = spool->directAccess;
    remainingOutput = -1;
    return 0;
}

void KoBinaryConverter::endSpool(const KoSpoolState& saved)
{
    sink = saved.sink;
    remainingOutput = saved.remainingOutput;
    direct = saved.direct;
    terminate = saved.terminate;
    type = saved.type;
}

std::int64_t KoBinaryConverter::spooledOutputLength(KoSize spooledBytes, const KoSpoolState& saved) const
{
    // Uses the saved type, because the current one is raw while spooling: 1000 spooled bytes bound
    // for the wide form give 4000.
    const std::int64_t factor = saved.type == KO_BINARY_HEX ? 2 : (saved.type == KO_BINARY_WIDE_HEX ? 4 : 1);
    return static_cast<std::int64_t>(spooledBytes) * factor;
}

int KoBinaryConverter::resumeFromSpool(KoDataSource* spooled, const KoSpoolState& saved)
{
    // Starts over with the spooled copy as the source and the real sink and form back in place.
    // reset leaves remainingOutput alone; endSpool is what restores the saved count.
    return reset(spooled, saved.sink, static_cast<BinaryType>(saved.type), saved.terminate);
}

// ---------------------------------------------------------------- KoBinaryConverterInput

KoBinaryConverterInput::~KoBinaryConverterInput()
{
    ramFreeC(ownBuffer);
}

int KoBinaryConverterInput::useOwnBuffer()
{
    if (ownBuffer == nullptr) {
        ownBuffer = static_cast<unsigned char*>(ramAlloc(KO_BINARY_OWN_BUFFER));
        if (ownBuffer == nullptr)
            return 1;
    }
    bufferStart = writePos = ownBuffer;
    room = KO_BINARY_OWN_BUFFER;
    sinkMore = 1;
    return 0;
}

int KoBinaryConverterInput::reset(KoDataSource* src, KoDataSink* snk, BinaryType form)
{
    replaceSource(src);
    replaceSink(snk);
    // Any form but the wide one is read as narrow hex, so decode and convert have just two cases
    // to handle.
    type = form == KO_BINARY_WIDE_HEX ? KO_BINARY_WIDE_HEX : KO_BINARY_HEX;
    readIntoSink = 0;
    sourceBorrowed = 0;
    noTotal = 0;
    chunk = nullptr;
    chunkLeft = 0;
    carryCount = 0;
    sourceMore = 1;
    direct = sink != nullptr ? sink->directAccess : 0;
    return resetSink();
}

int KoBinaryConverterInput::init()
{
    chunk = nullptr;
    chunkLeft = 0;
    carryCount = 0;
    readIntoSink = 0;
    sourceMore = 1;
    direct = sink != nullptr ? sink->directAccess : 0;
    return direct ? 0 : useOwnBuffer();
}

int KoBinaryConverterInput::resetSource()
{
    chunk = nullptr;
    chunkLeft = 0;
    // Digits carried over from the earlier pass must go, or they would pair with the first digits
    // of the restarted text.
    carryCount = 0;
    sourceMore = 1;
    return source != nullptr ? source->reset() : 0;
}

int KoBinaryConverterInput::reset()
{
    if (resetSource() != 0)
        return 1;
    if (sink != nullptr && sink->reset() != 0)
        return 1;
    readIntoSink = 0;
    return resetSink();
}

int KoBinaryConverterInput::resetSink()
{
    if (!direct)
        return useOwnBuffer();
    void* buf = nullptr;
    unsigned long size = 0;
    int more = 0;
    if (sink->getData(&buf, &size, &more) != 0)
        return 1;
    bufferStart = writePos = static_cast<unsigned char*>(buf);
    room = size;
    sinkMore = more;
    return 0;
}

int KoBinaryConverterInput::flushSink(int more)
{
    // In direct mode the position is not rewound, so the caller must fetch the next buffer with
    // resetSink before writing again. The own buffer is ready for reuse at once.
    KoSize bytes = static_cast<KoSize>(writePos - bufferStart);
    if (direct)
        return sink->dataWritten(static_cast<unsigned long>(bytes), more) != 0 ? 1 : 0;
    if (sink->writeData(ownBuffer, static_cast<unsigned long>(bytes), more) != 0)
        return 1;
    writePos = ownBuffer;
    room = KO_BINARY_OWN_BUFFER;
    return 0;
}

// Decodes units digits (an odd count ends in a high half) into out.
int KoBinaryConverterInput::decode(const unsigned char* text, KoSize units, unsigned char* out)
{
    if (type == KO_BINARY_HEX)
        return dehexify(out, text, units) != 0 ? notHexError() : 0;
    KoWChar wide[256];
    while (units > 0) {
        // 256 is even, so no digit pair is split between passes and n / 2 is exact for all but a
        // last odd piece. 600 digits go as 256, 256 and 88, giving 128 + 128 + 44 = 300 bytes.
        KoSize n = units < 256 ? units : 256;
        std::memcpy(wide, text, 2 * n);  // the chunk need not be aligned for UTF-16 units
        if (wideDehexify(out, wide, n) != 0)
            return notHexError();
        out += n / 2;
        text += 2 * n;
        units -= n;
    }
    return 0;
}

int KoBinaryConverterInput::convert()
{
    if (sink == nullptr || source == nullptr)
        return postStreamConversionFailed();
    // Sizes in bytes of one digit and of the two digits that make an output byte: 1 and 2 for
    // narrow text, 2 and 4 for wide.
    const KoSize unit = type == KO_BINARY_WIDE_HEX ? 2 : 1;
    const KoSize pair = 2 * unit;
    for (;;) {
        if (chunkLeft == 0 && carryCount < pair) {
            if (!sourceMore) {
                // The text ends: an odd digit gives the high half of a last byte.
                if (carryCount % unit != 0) {
                    addError(KO_MSG_NOT_HEX);
                    return notHexError();
                }
                if (carryCount > 0) {
                    // The carried digit is still unwritten, so the full buffer is flushed with
                    // more set. The loop then comes back here with carry unchanged.
                    if (room == 0) {
                        if (flushSink(1) != 0)
                            return 1;
                        if (direct && !sinkMore)
                            return 0;
                        if (direct && resetSink() != 0)
                            return 1;
                        continue;
                    }
                    if (decode(carry, carryCount / unit, writePos) != 0)
                        return 1;
                    carryCount = 0;
                    ++writePos;
                    --room;
                }
                return flushSink(0);
            }
            const void* p = nullptr;
            unsigned long len = 0;
            int more = 0;
            if (source->getData(&p, &len, &more) != 0)
                return 1;
            sourceMore = more;
            chunk = static_cast<const unsigned char*>(p);
            chunkLeft = len;
            // Complete a digit pair cut by the previous chunk boundary.
            while (carryCount > 0 && carryCount < pair && chunkLeft > 0) {
                carry[carryCount++] = *chunk++;
                --chunkLeft;
            }
            continue;
        }
        // Here undecoded input is known to exist, either in chunk or as a full pair in carry, so
        // passing more = 1 is correct.
        if (room == 0) {
            if (flushSink(1) != 0)
                return 1;
            if (direct) {
                if (!sinkMore)
                    return 0;
                if (resetSink() != 0)
                    return 1;
            }
            continue;
        }
        // Must come before the chunk is decoded, since these digits precede it in the text.
        if (carryCount == pair) {
            if (decode(carry, 2, writePos) != 0)
                return 1;
            carryCount = 0;
            ++writePos;
            --room;
            continue;
        }
        // Whole pairs, limited by the room. Narrow text of 9 digits with room 3 decodes 6 digits,
        // flushes, decodes 2 more and leaves 1 for carry.
        KoSize n = chunkLeft / pair;
        if (n > room)
            n = room;
        if (n > 0) {
            if (decode(chunk, 2 * n, writePos) != 0)
                return 1;
            chunk += n * pair;
            chunkLeft -= n * pair;
            writePos += n;
            room -= n;
            continue;
        }
        // Fewer bytes than one digit pair: keep them for the next chunk.
        while (chunkLeft > 0) {
            // carry is empty at this point and less than a pair is left, so it cannot overfill.
            carry[carryCount++] = *chunk++;
            --chunkLeft;
        }
    }
}
