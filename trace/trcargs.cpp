// The value text of each argument of a call record.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace/nxtrace.h"
#include "trace/trcnames.h"

namespace {

// "%016p" exactly as the C library prints it (zero flag and all).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
int printPointer(char* out, std::size_t size, const char* format, const void* p)
{
    return std::snprintf(out, size, format, p);
}
int printPointerText(char* out, std::size_t size, const char* format, const void* p, const char* text)
{
    return std::snprintf(out, size, format, p, text);
}
#pragma GCC diagnostic pop

const void* asPointer(std::int64_t v)
{
    return reinterpret_cast<const void*>(static_cast<std::intptr_t>(v));
}

// Appends formatted text, cut at the line's end.
void append(TraceLine& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(TraceLine& line, const char* format, ...)
{
    const std::size_t room = TRACE_LINE_SIZE - line.length;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line.buffer + line.length, room, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a cut text counts as room -
    // 1. With room 10 and a text of 25 characters, length grows by 9. Length thus stays at or
    // below TRACE_LINE_SIZE - 1, and the next call still has room for a terminator.
    if (n > 0)
        line.length += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

void appendPointer(TraceLine& line, const char* format, std::int64_t value)
{
    const std::size_t room = TRACE_LINE_SIZE - line.length;
    const int n = printPointer(line.buffer + line.length, room, format, asPointer(value));
    if (n > 0)
        line.length += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

// The format must take the pointer first and the text second, because both are passed on
// unchecked.
void appendPointerText(TraceLine& line, const char* format, std::int64_t value, const char* text)
{
    const std::size_t room = TRACE_LINE_SIZE - line.length;
    const int n = printPointerText(line.buffer + line.length, room, format, asPointer(value), text);
    if (n > 0)
        line.length += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

// Bytes before a terminator, looking at no more than limit bytes.
long boundedLength(const unsigned char* text, long limit)
{
    long n = 0;
    // The limit is tested before the byte is read, so the byte at limit is not touched. A result
    // equal to limit means that no terminator was found, which DisplayStringPtr relies on.
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

// Counts 16-bit units, and limit is in units too, so a caller holding a byte length must halve it
// first.
long boundedUnits(const unsigned short* text, long limit)
{
    long n = 0;
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

// Where a terminator search may look: the buffer length the call gave, else 512 bytes.
long scanLimit(long bufferLength)
{
    // Zero and negative lengths, the -3 marker among them, take the fixed limit.
    return bufferLength > 0 ? bufferLength : TRACE_TEXT_SCAN_LIMIT;
}

// Quoted 8-bit text; long texts go out in pieces of at most a line.
void DisplayString(TraceLine& line, const unsigned char* bytes, long count)
{
    append(line, "\"");
    for (long i = 0; i < count; ++i) {
        // Four bytes is the longest form of one byte (\x0a for a line feed), and one more is kept
        // for the terminator of snprintf. When they no longer fit, the buffer goes out, including
        // the type name and pointer at its start, and filling begins again at 0. The caller writes
        // whatever is left in the buffer at the end.
        if (line.length + 4 > TRACE_LINE_SIZE - 1) {
            line.output->write(reinterpret_cast<const unsigned char*>(line.buffer),
                               static_cast<unsigned long>(line.length));
            line.output->flush();
            line.length = 0;
        }
        const unsigned char c = bytes[i];
        if (c < 128 && std::isprint(c))
            line.buffer[line.length++] = static_cast<char>(c);
        else
            line.length += static_cast<std::size_t>(std::snprintf(line.buffer + line.length, 5, "\\x%02x", c));
    }
    append(line, "\"\n");
}

// Turns bytes into 16-bit units; an odd last byte is dropped, so 7 gives 3. Negative values pass
// unchanged because -1 / 2 is 0 in C++, which would turn an invalid length into a valid empty one.
long halve(long v)
{
    return v < 0 ? v : v / 2;
}

// Wide UTF-16 text as L"...", units above 127 escaped, cut where the line ends.
void DisplayUnits(TraceLine& line, const unsigned short* units, long n)
{
    for (long i = 0; i < n; ++i) {
        const unsigned short u = units[i];
        // An escaped unit takes six characters, 0x00E9 becoming \x00E9. The 2 in the next test
        // keeps room for the closing quote and the newline that DisplayStringPtr adds. Unlike
        // DisplayString, this loop does not write out full pieces; the remaining units are
        // dropped.
        const std::size_t need = u < 128 ? 1 : 6;
        if (line.length + need + 2 >= TRACE_LINE_SIZE)
            break;
        if (u < 128)
            line.buffer[line.length++] = static_cast<char>(u);
        else
            append(line, "\\x%04X", u);
    }
}

// secrecy: 0 the text as it is, 1 a secret shown as *****, 2 a connection
// string whose secret values are shown as *****.
void DisplayStringPtr(TraceLine& line, const void* text, long t, long b, bool wide, int unicodeType, int secrecy)
{
    if (text == nullptr) {
        append(line, "<null string pointer>\n");
        return;
    }
    if (t == 0) {
        append(line, "<zero length>\n");
        return;
    }
    const bool utf16 = wide && unicodeType == SQL_NX_CP_UTF16;
    // A length of -3 means that the text ends at its terminator, so the length is found here by a
    // search that scanLimit bounds.
    if (t == -3) {
        const long limit = scanLimit(b);
        if (utf16) {
            // The limit is in bytes, so half of it is the number of units that may be searched:
            // 512 bytes give 256 units.
            t = boundedUnits(static_cast<const unsigned short*>(text), limit / 2);
        } else {
            const long n = boundedLength(static_cast<const unsigned char*>(text), limit);
            t = n < limit ? n + 1 : n;  // the terminator shows when it was found
        }
        b = (b == -3) ? t : halve(b);
    } else if (utf16) {
        t = halve(t);
        b = halve(b);
    }
    // Negative values other than the -3 handled above, such as -1, end here. This must come before
    // n is used, since n becomes a copy and allocation size.
    if (t < 0 || b < 0) {
        append(line, "<Invalid string length!>\n");
        return;
    }
    // The smaller of text length and buffer length. A result of 40 bytes reported for a buffer of
    // 16 is read up to 16. From here on n counts units for UTF-16 and bytes otherwise.
    const long n = t < b ? t : b;
    // The number of stars is fixed and does not follow n. Null, empty and invalid texts have been
    // reported above and do not reach this point.
    if (secrecy == 1) {
        append(line, utf16 ? "L\"*****\"\n" : "\"*****\"\n");
        return;
    }
    if (utf16) {
        const auto* units = static_cast<const unsigned short*>(text);
        const auto* raw = static_cast<const unsigned char*>(text);
        append(line, "L\"");
        if (secrecy == 2) {
            // The masking function asks for room for 4 * n + 16 units, as a short value can grow
            // to five stars. The factor 2 converts units to bytes: n = 10 gives 56 units or 112
            // bytes.
            auto* masked = static_cast<unsigned short*>(std::malloc((4 * static_cast<std::size_t>(n) + 16) * 2));
            if (masked == nullptr) {
                append(line, "Out of memory! \n");
                return;
            }
            const std::size_t m = traceMaskConnectionString(units, static_cast<std::size_t>(n), masked);
            DisplayUnits(line, masked, static_cast<long>(m));
            // The comparison is by bytes: six stars fill three 16-bit units. DisplayUnits would
            // show each such unit as \x2A2A. With n above 3, raw[6] lies inside the text.
            std::free(masked);
        } else if (n >= 3 && std::memcmp(raw, "******", 6) == 0 && (n == 3 || raw[6] == 0)) {
            // A masked secret stays masked.
            append(line, "******");
        } else {
            DisplayUnits(line, units, n);
        }
        append(line, "\"\n");
        return;
    }
    // Plain 8-bit text needs no copy. Wide text that is not UTF-16 and 8-bit connection strings go
    // through one, sized for the growth that masking can cause.
    if (!wide && secrecy == 0) {
        DisplayString(line, static_cast<const unsigned char*>(text), n);
        return;
    }
    auto* copy = static_cast<unsigned char*>(std::malloc(4 * static_cast<std::size_t>(n) + 16));
    if (copy == nullptr) {
        append(line, "Out of memory! \n");
        return;
    }
    long shown = n;
    if (secrecy == 2)
        shown = static_cast<long>(
            traceMaskConnectionString(static_cast<const unsigned char*>(text), static_cast<std::size_t>(n), copy));
    else
        std::memcpy(copy, text, static_cast<std::size_t>(n));
    DisplayString(line, copy, shown);
    std::free(copy);
}

// Finds the handle whose Unicode type applies to the call. Functions 1001 and 1011 have it in the
// second argument. For others it is the first argument, or the second when the first is null. A
// result of 0 means no handle, and HandleCharData then assumes UTF-8.
std::uint64_t handleForUnicodeType(const TRACESTR* r)
{
    if (r->functionId == 1011 || r->functionId == 1001)
        return r->argCount >= 2 ? static_cast<std::uint64_t>(r->argValues[1]) : 0;
    if (r->argCount >= 1 && r->argValues[0] != 0)
        return static_cast<std::uint64_t>(r->argValues[0]);
    return r->argCount >= 2 ? static_cast<std::uint64_t>(r->argValues[1]) : 0;
}

// A length the text can be shown with: a positive count or -3. Zero, -1 and the -9999 marker fail.
bool valid(long v)
{
    return v == -3 || v > 0;
}

// Shows a text argument as pointer, length in brackets and quoted text. The lengths come from its
// neighbours: argument i + 1 gives the buffer length b if its kind is 8 or 10, and argument i + 2
// may then point to the real length rl. Reordering the arguments of a record therefore changes how
// its texts are read.
void HandleCharData(TraceLine& line, const TRACESTR* r, int i, int noDeref, bool wide, std::uint32_t kind)
{
    const std::int64_t pointer = r->argValues[i];
    const void* text = asPointer(pointer);
    // When both bits are set, the secret bit wins and the whole text is hidden.
    const int secrecy = ((r->secretArgs >> i) & 1u) ? 1 : ((r->connectStringArgs >> i) & 1u) ? 2 : 0;
    appendPointer(line, " %016p ", pointer);

    const bool hasB = i + 1 < static_cast<int>(r->argCount) && (r->argKinds[i + 1] == 8 || r->argKinds[i + 1] == 10);
    // The cast to 32 bits restores the sign, so a stored 4294967293 becomes -3. Without a length
    // argument, b is -3 as well.
    long b = hasB ? static_cast<std::int32_t>(r->argValues[i + 1]) : -3;
    const bool hasLengthPointer =
        hasB && i + 2 < static_cast<int>(r->argCount) &&
        (r->argKinds[i + 2] == 12 || r->argKinds[i + 2] == 11 || r->argKinds[i + 2] == 26);
    long rl = b;
    // The length pointer is read only when outputs may be read; until then rl equals b.
    if (hasLengthPointer && !noDeref) {
        const void* lengthPointer = asPointer(r->argValues[i + 2]);
        // -9999 stands for a null length pointer. It fails valid() and is tested again for wide
        // text below.
        if (lengthPointer == nullptr)
            rl = -9999;
        else if (r->argKinds[i + 2] == 12)
            rl = *static_cast<const std::int16_t*>(lengthPointer);
        else
            rl = *static_cast<const std::int32_t*>(lengthPointer);
    }

    int unicodeType = 0;
    if (wide) {
        const std::uint64_t handle = handleForUnicodeType(r);
        unicodeType = handle == 0 ? SQL_NX_CP_UTF8 : traceUnicodeTypeOf(handle);
        // Lengths of kind 34 count UTF-16 units, while DisplayStringPtr expects bytes and halves
        // them, so 5 becomes 10 here. From 1073741824 on, doubling would exceed a signed 32-bit
        // value, and 2147483646 is used. Kind 35 is not doubled.
        if (unicodeType == SQL_NX_CP_UTF16 && kind == 34 && rl > 0) {
            const auto doubled = [](long v) { return v >= 1073741824L ? 2147483646L : 2 * v; };
            rl = doubled(rl);
            b = hasLengthPointer ? doubled(b) : rl;
        }
    }

    bool full = false;
    if (noDeref) {
        if (!hasB) {
            append(line, "(NYI)\n");
            return;
        }
        // A length pointer marks the text as output. Its buffer may hold nothing meaningful yet,
        // so the line ends after the pointer.
        if (hasLengthPointer) {
            append(line, "\n");
            return;
        }
        full = true;
    } else if (!hasB) {
        if (text == nullptr) {
            append(line, "(NYI)\n");
            return;
        }
    } else {
        // A null text also takes this path, which keeps the measuring code below from reading
        // through it.
        full = (valid(rl) && valid(b)) || text == nullptr;
    }

    if (full) {
        if (valid(rl) && valid(b)) {
            append(line, "[%8ld] ", rl < b ? rl : b);
            DisplayStringPtr(line, text, rl, b, wide, unicodeType, secrecy);
        } else {
            append(line, "\n");
        }
        return;
    }

    // Measured rule: the text is read up to what its lengths allow.
    if (!wide && rl < 0)
        rl = boundedLength(static_cast<const unsigned char*>(text), scanLimit(b));
    // The reported length is zero or absent, so -3 lets DisplayStringPtr look for the terminator,
    // within b bytes or the fixed limit.
    if (wide && (rl == 0 || rl == -9999)) {
        append(line, "[%3ld] ", -3 < b ? -3L : b);
        DisplayStringPtr(line, text, -3, b, wide, unicodeType, secrecy);
        return;
    }
    // Caps what is shown when b gives no bound. The 8-bit text abc without a length argument has
    // rl = 3 from the scan, so e and b become 3 and the line shows [  3] "abc".
    const long e = rl < TRACE_TEXT_SCAN_LIMIT ? rl : TRACE_TEXT_SCAN_LIMIT;
    if (b < 0 && rl > 0)
        b = e;
    if (rl != 0) {
        append(line, "[%3ld] ", e < b ? e : b);
        DisplayStringPtr(line, text, e, b, wide, unicodeType, secrecy);
    } else {
        append(line, hasB ? "\n" : "(NYI)\n");
    }
}

// The constant name after a small integer.
void appendExtraInfo(TraceLine& line, const TRACESTR* record, int index)
{
    const std::size_t room = TRACE_LINE_SIZE - line.length;
    line.length += static_cast<std::size_t>(ExtraInfo(line.buffer + line.length, room, record, index));
}

// Declared early because HandlePtr and formatArgument call each other; nested ends that recursion
// after one step.
void formatArgument(TRACESTR* record, int index, int noDeref, TraceLine& line, std::uint32_t kind, bool nested);

// A pointer argument whose target the attribute or info type decides.
void HandlePtr(TRACESTR* record, int index, int noDeref, TraceLine& line)
{
    PointerRule rule{};
    if (!tracePointerRule(record, index, &rule)) {
        appendPointer(line, "%016p\n", record->argValues[index]);
        return;
    }
    // The value's type was given in the call itself, so its kind is used directly and no table row
    // is looked up.
    if (rule.byCType) {
        formatArgument(record, index, noDeref, line, rule.cTypeKind, true);
        return;
    }
    const tagDFTARRAY* row = traceFindRow(rule.key, rule.table, rule.rowCount);
    if (row == nullptr) {
        // The cast through 32 unsigned bits shows a negative key as a large number: -1 prints as
        // 4294967295 where long has 64 bits.
        append(line, " [Unknown attribute %ld]\n", static_cast<long>(static_cast<std::uint32_t>(rule.key)));
        return;
    }
    // The same row can mean narrow or wide text, depending on whether the record is of a wide
    // call.
    formatArgument(record, index, noDeref, line, GatorToAType(row->valueKind, record->wide != 0), true);
}

// Writes the value in the form that kind asks for. When HandlePtr calls this with a decided kind,
// index is still that of the original argument, so HandleCharData finds the length arguments
// beside it.
void formatArgument(TRACESTR* record, int index, int noDeref, TraceLine& line, std::uint32_t kind, bool nested)
{
    const std::int64_t v = record->argValues[index];
    const void* p = asPointer(v);
    // Targets are read only if the caller allows it and the pointer is not null; otherwise the
    // address alone is shown.
    const bool deref = !noDeref && p != nullptr;
    switch (kind) {
    case 0:
        append(line, " <unknown type>\n");
        break;
    case 1:
    case 4:
    case 6:
    case 16:
    case 21:
    case 23:
    case 28:
    case 29:
    case 31:
    case 32:
        appendPointer(line, " %016p\n", v);
        break;
    case 2:
    case 3:
    case 5:
    case 22:
        // These point to another pointer, so a successful EXIT shows the address and, in
        // parentheses, the pointer stored there.
        if (deref) {
            char side[100];
            printPointer(side, sizeof side, " %016p", *static_cast<void* const*>(p));
            appendPointerText(line, " %016p (%s)\n", v, side);
        } else {
            appendPointer(line, " %016p\n", v);
        }
        break;
    case 7:
    case 33:
        // The constant name follows the number; without one the line ends here.
        append(line, "   %8hu ", static_cast<unsigned short>(v));
        appendExtraInfo(line, record, index);
        break;
    case 8:
    case 19:
    case 20:
    case 24:
        // Keeps the low 16 bits and their sign: 65533 prints as -3.
        append(line, "   %8hd ", static_cast<short>(static_cast<std::uint16_t>(v)));
        appendExtraInfo(line, record, index);
        break;
    case 9:
    case 18:
    case 25:
        if (nested)
            appendPointer(line, "%016p\n", v);  // a value kind never leads back here
        else
            HandlePtr(record, index, noDeref, line);
        break;
    case 10:
        append(line, " %8ld\n", static_cast<long>(static_cast<std::int32_t>(v)));
        break;
    case 15:
        append(line, " %8lu\n", static_cast<unsigned long>(static_cast<std::uint32_t>(v)));
        break;
    // The kind fixes how many bytes are read behind the pointer: 32 bits here, 16 for kinds 12, 17
    // and 27. Moving a kind to a wider group would read past the application's variable.
    case 11:
    case 26:
        if (deref) {
            appendPointer(line, " %016p ", v);
            append(line, "(%ld)\n", static_cast<long>(*static_cast<const std::int32_t*>(p)));
        } else {
            appendPointer(line, " %016p\n", v);
        }
        break;
    case 12:
    case 27:
        if (deref) {
            appendPointer(line, " %016p ", v);
            append(line, "(%d)\n", static_cast<int>(*static_cast<const std::int16_t*>(p)));
        } else {
            appendPointer(line, " %016p\n", v);
        }
        break;
    case 14:
        if (deref) {
            appendPointer(line, " %016p ", v);
            append(line, "(%lu)\n", static_cast<unsigned long>(*static_cast<const std::uint32_t*>(p)));
        } else {
            appendPointer(line, " %016p\n", v);
        }
        break;
    case 17:
        if (deref) {
            appendPointer(line, " %016p ", v);
            append(line, "(%u)\n", static_cast<unsigned>(*static_cast<const std::uint16_t*>(p)));
        } else {
            appendPointer(line, " %016p\n", v);
        }
        break;
    case 13:
    case 30:
        HandleCharData(line, record, index, noDeref, false, kind);
        break;
    case 34:
    case 35:
        HandleCharData(line, record, index, noDeref, true, kind);
        break;
    // Twenty columns hold the longest 64-bit value, signed or unsigned.
    case 36:
        append(line, " %20lld\n", static_cast<long long>(static_cast<SQLLEN>(v)));
        break;
    case 37:
        append(line, " %20llu\n", static_cast<unsigned long long>(static_cast<SQLULEN>(v)));
        break;
    case 38:
        if (deref) {
            appendPointer(line, " %016p ", v);
            append(line, "(%lld)\n", static_cast<long long>(*static_cast<const SQLLEN*>(p)));
        } else {
            appendPointer(line, " %016p\n", v);
        }
        break;
    case 39:
        if (deref) {
            appendPointer(line, " %016p ", v);
            append(line, "(%llu)\n", static_cast<unsigned long long>(*static_cast<const SQLULEN*>(p)));
        } else {
            appendPointer(line, " %016p\n", v);
        }
        break;
    default:
        break;  // 40 and above: no text
    }
}

} // namespace

// Starts from the recorded kind with nested false, which permits the one detour through HandlePtr.
// The index must be below TRACE_MAX_ARGS.
void HandleArgument(TRACESTR* record, int index, int noDeref, TraceLine& line)
{
    formatArgument(record, index, noDeref, line, record->argKinds[index], false);
}
