// libFuzzer target for the escape expander and the SQL scanner: the first
// byte picks the connection's settings, the second the scan flags; the rest
// is the text (bytes widened one to one, or UTF-16 units from byte pairs).
// The scanned text is also made 8-bit (UTF-8) and UTF-16 again, and the raw
// bytes are scanned as 8-bit UTF-8 text.
// The hook copies each escape's argument through, copies single arguments
// or keeps the escape, so that nested escapes are rescanned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/charconv.h"
#include "core/icucache.h"
#include "core/koerror.h"
#include "odbc/convert/convctx.h"
#include "odbc/sqltext/escape.h"
#include "odbc/sqltext/mrinsert.h"
#include "odbc/sqltext/sqlstr.h"

namespace {

// Plays the driver's side of escape expansion. The argument arrives at the front of output, and
// the hook replaces it there or asks to keep the escape.
class FuzzConnection : public BaseEscapeConnection {
public:
    int expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                               EscapeFunctionType function) override
    {
        if (argumentLength > output.length)
            std::abort();
        if (function < 0 || function > 76)
            std::abort();
        ++calls;
        // Two of the four remainders share the default branch. For kind 0, call 1 copies one
        // argument, calls 2 and 3 wrap the whole text and call 4 keeps the escape.
        switch ((calls + static_cast<unsigned>(kind)) % 4) {
        case 0:
            return KO_ESC_KEEP;
        case 1: {
            KoSize remaining = argumentLength;
            // The argument number runs from 1 to 3, and the flags vary over seven bits: call 1
            // gives 7, call 5 gives 35.
            std::uint32_t flags = (calls * 7u) & 0x7F;
            if (copyEscapeArgument(output, &remaining, 1 + calls % 3, flags) != 0)
                return 1;
            // What remains of the argument may only shrink; the rest is then dropped so that only
            // the copied part stays.
            if (remaining > argumentLength)
                std::abort();
            output.drop(remaining);
            return 0;
        }
        default: {
            static const KoWChar open[] = {'[', 'x', ':'};
            // The argument is appended behind itself and the original then dropped: "ab" becomes
            // "ab[x:ab", then "[x:ab" and finally "[x:ab]". The source lies in output's own
            // buffer, so concat must cope with that buffer growing.
            if (output.concat(open, 3) != 0 || output.concat(output.data, argumentLength) != 0)
                return 1;
            output.drop(argumentLength);
            static const KoWChar close = ']';
            return output.concat(&close, 1);
        }
        }
    }
    // Only the wide expansion is run by this target, so the narrow hook just reports failure.
    int expandNativeEscape(KoReplaceString&, KoSize, EscapeType, EscapeFunctionType) override { return 1; }
    KoConvertContext* escapeConvertContext() override { return nullptr; }

    // Counts from 0 in each run, since the connection is local to it, so the same input takes the
    // same branches again.
    unsigned calls = 0;
};

class FuzzStatement : public BaseMultiRowStatement {
public:
    // Accepts every batch without reading it; a null text is allowed only with length 0.
    int executeMultiRow(const unsigned char* text, KoSize length) override
    {
        if (text == nullptr && length != 0)
            std::abort();
        return 0;
    }
};

class FuzzInsert : public BaseMultiRowInsert {
public:
    // Starts each output buffer afresh and empty. Values reach 700 bytes, so two of them nearly
    // use up the 1500 asked for here.
    int prepareOutput() override
    {
        output.unInitialize();
        if (output.initialize(static_cast<KoSize>(1500), KO_CP_UTF8) != 0)
            return 1;
        output.length = 0;
        return 0;
    }
    int copyFirstSegment() override { return copySegment(0); }
};

// Writes a colon and the digits, lowest first, so 12 gives ":21"; number 0 gives the colon alone.
// Each write is bounded by room, and the count written is returned.
KoSize formatMarker(KoSize number, KoWChar* buffer, KoSize room)
{
    KoSize n = 0;
    if (n < room)
        buffer[n++] = ':';
    for (KoSize v = number; v != 0 && n < room; v /= 10)
        buffer[n++] = static_cast<KoWChar>('0' + v % 10);
    return n;
}

// A view with null data counts as not found and passes; any other must lie wholly inside the text
// of s.
template <class View, class Sql>
void checkView(const View& view, const Sql& s)
{
    if (view.data == nullptr)
        return;
    if (view.data < s.data || view.data + view.length > s.data + s.length)
        std::abort();
}

// The same test as checkView, but as a result instead of an abort, so that scanHolds can also be
// used as a condition.
template <class View, class Sql>
bool viewHolds(const View& view, const Sql& s)
{
    return view.data == nullptr || (view.data >= s.data && view.data + view.length <= s.data + s.length);
}

// Every marker a '?' of the text, in order; spans and views inside the text.
template <class Sql>
bool scanHolds(const Sql& s)
{
    for (KoSize i = 0; i < s.markers.getCount(); ++i) {
        KoSize at = s.markers.getAt(i);
        // The bound is tested before the character is read, so a bad marker position cannot itself
        // read outside the text.
        if (at >= s.length || s.data[at] != '?')
            return false;
        if (i > 0 && at <= s.markers.getAt(i - 1))
            return false;
    }
    return s.forUpdatePosition <= s.length && s.currentOfPosition + s.currentOfLength <= s.length
           && viewHolds(s.verbWord, s) && viewHolds(s.objectWord, s) && viewHolds(s.cursorName, s);
}

template <class Sql>
void checkScan(const Sql& s)
{
    if (!scanHolds(s))
        std::abort();
}

// UTF-8 as the 8-bit side.
class Utf8Context : public KoConvertContext {
public:
    Utf8Context() { converter.initialize(8); }
    std::int64_t getAppCodePage() const override { return 106; }
    unsigned long getAppMaxCharSize() const override { return 4; }
    unsigned long getAppCharWidth() const override { return 1; }
    int getCodePageKind() const override { return KO_CPKIND_UTF8; }
    KoICUHandleCache* getICUHandleCache() override { return &cache; }
    CharacterConverter* getCharacterConverter() override { return &converter; }
    KoPCU8Cache* getLeadByteCache() override { return &leads; }
    int isAnsiApplication() const override { return 0; }

    // The getters hand out pointers to these members, so the context must outlive the strings
    // converted with it.
    KoICUHandleCache cache;
    CharacterConverter converter;
    KoPCU8Cache leads;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two bytes are used up as switches; an input of exactly two runs everything on empty text.
    if (size < 2)
        return 0;
    const uint8_t settings = data[0];
    const uint8_t scan = data[1];
    data += 2;
    size -= 2;

    KoErrorList errors(nullptr, 1);
    KoErrorKeeper::setErrorList(&errors);

    std::vector<KoWChar> wide;
    // The top bit selects byte pairs, low byte first; an odd last byte is left out.
    if (settings & 0x80) {
        for (size_t i = 0; i + 1 < size; i += 2)
            wide.push_back(static_cast<KoWChar>(data[i] | (data[i + 1] << 8)));
    } else {
        wide.assign(data, data + size);
    }
    const std::vector<KoWChar> original = wide;

    FuzzConnection conn;
    conn.nestedComments = settings & 0x01;
    conn.noBlankBeforeEscape = (settings >> 1) & 0x01;
    conn.keepsReturnValue = (settings >> 2) & 0x01;
    conn.fractionalTime = (settings >> 3) & 0x01;
    // The same bit clears this entry in the connection and in both SQL strings, so that they work
    // with matching quote settings.
    if (settings & 0x10)
        conn.quoteChars[2] = 0;
    // Gives 20 to 27. The top bit also selects byte pairs, so those inputs get only 24 to 27.
    conn.maxTimestampLength = 20 + (settings >> 5);

    {
        BaseInStringW text(reinterpret_cast<const SQLWCHAR*>(wide.data()), static_cast<std::int64_t>(wide.size()));
        std::uint16_t markers = 0;
        std::uint32_t dropped = 0;
        std::uint32_t callKind = 0;
        std::int32_t several = 0;
        int rc = conn.expandEscapesW(text, scan & 0x01, &markers, &dropped, 0, &callKind, &several);
        // Records alone are no fault on success, but an existing error is; a failure must in turn
        // have left one.
        if (rc == 0 && errors.getCount() != 0 && errors.isExistingError())
            std::abort();
        if (rc != 0 && !errors.isExistingError())
            std::abort();
        if (callKind != 0 && callKind != 1 && callKind != 3)
            std::abort();
        // The application's buffer is never written.
        if (wide != original)
            std::abort();

        // Built from whatever text holds now, so the scanner also runs after a failed expansion.
        BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text.data), static_cast<std::int64_t>(text.length));
        sql.bracketQuoting = (scan >> 1) & 0x01;
        if (settings & 0x10)
            sql.quoteChars[2] = 0;
        sql.getVerb();
        checkView(sql.verbWord, sql);
        checkView(sql.objectWord, sql);
        std::uint32_t flags = (scan & 0x04 ? KO_SCAN_MARKERS : 0) | (scan & 0x08 ? KO_SCAN_CURRENT_OF : 0)
                              | (scan & 0x10 ? KO_SCAN_ORDER_BY : 0);
        std::uint16_t added = 0;
        // A failed scan skips the checks and edits below, but the copies and the multi-row writer
        // still run.
        if (sql.scanSql(flags, &added) == 0) {
            for (KoSize i = 0; i < sql.markers.getCount(); ++i) {
                KoSize at = sql.markers.getAt(i);
                if (at >= sql.length || sql.data[at] != '?')
                    std::abort();
                if (i > 0 && at <= sql.markers.getAt(i - 1))
                    std::abort();
            }
            if (sql.forUpdatePosition > sql.length)
                std::abort();
            if (sql.currentOfPosition + sql.currentOfLength > sql.length)
                std::abort();
            checkView(sql.cursorName, sql);
            KoStringW out;
            // The top two bits of scan pass 0 to 3 as the last argument.
            sql.paramSubstFmtCnt(out, formatMarker, scan >> 6);
            KoStringW stripped;
            sql.stripParams(stripped);
            if (sql.cursorName.data != nullptr) {
                static const KoWChar name[] = {'C', 'U', 'R', '1', '2', '3'};
                // The new name has six characters and the old one any length, so later text may
                // move; the view and the span are checked again.
                if (sql.replaceSubString(sql.cursorName, name, 6) == 0) {
                    checkView(sql.cursorName, sql);
                    if (sql.currentOfPosition + sql.currentOfLength > sql.length)
                        std::abort();
                }
            }
            // Runs after the replacement, so it works with positions that the edit may have
            // shifted.
            sql.stripForUpdate();
            if (scan & 0x20)
                sql.addForUpdate();
        }
        BaseSqlStringW copy;
        copy.copyConstruct(sql);

        // Both ways across the widths: the findings stay on the markers and
        // inside the text.
        Utf8Context utf8;
        // Declared after utf8, so both converted strings are destroyed before the context they
        // were made with.
        BaseSqlString narrow;
        // The text may have been edited since its scan, or the scan may have failed, so findings
        // that no longer hold skip the conversion instead of aborting.
        if (scanHolds(copy) && narrow.copyConstruct(copy, &utf8) == 0) {
            checkScan(narrow);
            BaseSqlStringW back;
            if (back.copyConstruct(narrow, &utf8) == 0) {
                checkScan(back);
                // The round trip may change the text's length, but it must neither lose nor add a
                // marker.
                if (back.markers.getCount() != copy.markers.getCount())
                    std::abort();
            }
        }

        // The multi-row writer over the same text, with values taken from it.
        FuzzStatement stmt;
        // Declared after stmt, whose address it receives, so the statement outlives it.
        FuzzInsert ins;
        ins.init(&stmt);
        ins.parseSQL(sql);
        if (ins.state == BaseMultiRowInsert::STATE_PARSED) {
            // Segments are measured against the insert's own sql, not the string it was parsed
            // from.
            for (KoSize i = 0; i < ins.segmentStart.getCount(); ++i)
                if (ins.segmentStart.getAt(i) + ins.segmentLength.getAt(i) > ins.sql.length)
                    std::abort();
            // Values are the raw input bytes after the two switches, not the widened text.
            const unsigned char* value = data;
            for (unsigned row = 0; row < 3; ++row)
                for (unsigned p = 1; p <= ins.parameterCount(); ++p) {
                    KoSize n = size < 700 ? size : 700;
                    // The type depends on row and parameter together: type 4 falls on parameter 3
                    // in row 0 and on parameter 2 in row 1, so one column sees both types.
                    int type = (p + row) % 3 == 0 ? 4 : 12;
                    // A refused value ends only this row's parameters; the next row is still
                    // tried, and flush then runs on whatever was gathered.
                    if (ins.writeData(p, type, value, n, (p + row) % 5 == 0, scan & 0x40, 0) != 0)
                        break;
                }
            ins.flush();
        }
    }
    {
        // The raw bytes as 8-bit UTF-8 text.
        BaseSqlString narrow(reinterpret_cast<const SQLCHAR*>(data), static_cast<std::int64_t>(size), KO_CP_UTF8);
        if (settings & 0x10)
            narrow.quoteChars[2] = 0;
        narrow.getVerb();
        std::uint32_t flags = (scan & 0x04 ? KO_SCAN_MARKERS : 0) | (scan & 0x08 ? KO_SCAN_CURRENT_OF : 0)
                              | (scan & 0x10 ? KO_SCAN_ORDER_BY : 0);
        std::uint16_t added = 0;
        if (narrow.scanSql(flags, &added) == 0) {
            // Checked before the edits below, which may change the text and its positions.
            checkScan(narrow);
            KoString stripped;
            narrow.stripParams(stripped);
            narrow.stripForUpdate();
            if (scan & 0x20)
                narrow.addForUpdate();
        }
    }
    // The list is local to this call, so it is detached before returning; otherwise the keeper
    // would be left with a dead object.
    KoErrorKeeper::giveUpErrorList();
    return 0;
}
