/*
 * Splits connection-style text of "key=value" pairs into a dictionary, answers lookups by key or
 * alias, and writes the dictionary back out as text. A UTF-16 and an 8-bit parser share the
 * template bodies below; ParserTraits supplies what differs between them. Construction sets up the
 * scanner, quoting and valid characters have to be set before initialize to affect parsing, and
 * initialize parses the text and then sizes the used-key marks. Lookups for a value mark the entry
 * they find, so the entries nobody asked for can be listed afterwards. The UTF-16 side keeps the
 * values of certain keys enciphered in AttributeObject::protectedValue, while the 8-bit side holds
 * plain strings only. Functions returning int for an outcome give 0 on success and nonzero on
 * failure.
 */
#include "platform/kovaluep.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include <unicode/uchar.h>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"

namespace {

// Lets u"" literals go where KoWChar text is expected. The tables keep char16_t because a
// reinterpret_cast is not allowed in a constant expression, so the conversion happens at each use.
const KoWChar* w(const char16_t* s)
{
    return reinterpret_cast<const KoWChar*>(s);
}

// Keys whose values are held enciphered.  ASCII names: a key of another
// length is none of them (a unit beyond ASCII folds to one letter at most).
struct ProtectedKey {
    const char16_t* name;
    KoSize length;
};
// N counts the terminating zero of the literal, so the length is one less: u"PWD" has N = 4 and
// length 3.
template <KoSize N>
constexpr ProtectedKey protectedKey(const char16_t (&name)[N])
{
    return {name, N - 1};
}
// Matched without regard to case in storeValue. A key not listed here can still be treated as
// secret through the callback given to initialize.
constexpr ProtectedKey kProtectedKeys[] = {
    protectedKey(u"PWD"), protectedKey(u"PASSWORD"), protectedKey(u"UID"), protectedKey(u"LOGONID"),
    protectedKey(u"CWPWD"), protectedKey(u"CREDENTIALSWALLETPASSWORD"), protectedKey(u"EAT"),
    protectedKey(u"EntraAccessToken"), protectedKey(u"USER")};

bool keyIs(const KoSubStringW& key, const char16_t* name)
{
    return strEqualCi(key.data, key.length, w(name)) != 0;
}

// The name is a zero-terminated ASCII literal, so strlen gives its length in units; the key
// carries its own length and needs no terminator.
bool keyIs(const KoSubString& key, const char* name)
{
    return strEqualCi(key.data, key.length, reinterpret_cast<const unsigned char*>(name), std::strlen(name)) != 0;
}

// Compares the token's text and not its kind, since the delimiter is chosen by the caller and may
// be scanned as various kinds. The end kind is ruled out first, before the token's data is read.
template <class Token, class Unit>
bool isDelimiterToken(const Token& t, Unit delimiter)
{
    return t.kind != KO_TOKEN_END && t.length == 1 && t.data[0] == delimiter;
}

// Used-key marks kept in step with the dictionary: a bit per entry.
int resizeMarks(KoBitArray*& marks, KoSize bits)
{
    KoBitArray* fresh = new KoBitArray();
    if (fresh == nullptr)
        return 1;
    if (fresh->initialize(bits) != 0) {
        delete fresh;
        return 1;
    }
    if (marks != nullptr) {
        // The smaller of both sizes bounds the copy, so shrinking from 5 bits to 3 keeps marks 0
        // to 2 and growing from 3 to 5 copies the same three.
        KoSize keep = marks->getBitCount() < bits ? marks->getBitCount() : bits;
        for (KoSize i = 0; i < keep; ++i)
            if (marks->testBit(i))
                fresh->setBit(i);
        delete marks;
    }
    marks = fresh;
    return 0;
}

// An index beyond the array counts as unmarked. Entries added after the last resize are therefore
// unused until someone looks them up, with no need to grow the array on every addition.
bool testMark(const KoBitArray* marks, KoSize i)
{
    return marks != nullptr && i < marks->getBitCount() && marks->testBit(i);
}

// Grows the array to the dictionary's current count when the index lies beyond it. If growing
// fails the mark is lost without a return code, and the entry is later reported as unused.
void setMark(KoBitArray*& marks, KoSize count, KoSize i)
{
    if (marks == nullptr || i >= marks->getBitCount())
        if (resizeMarks(marks, count) != 0 || i >= marks->getBitCount())
            return;
    marks->setBit(i);
}

// An entry went away: later marks move down by one.
void removeMark(KoBitArray* marks, KoSize i, KoSize& cursor)
{
    if (marks != nullptr && i < marks->getBitCount()) {
        KoSize n = marks->getBitCount();
        for (KoSize j = i; j + 1 < n; ++j) {
            if (marks->testBit(j + 1))
                marks->setBit(j);
            else
                marks->clearBit(j);
        }
        marks->clearBit(n - 1);
    }
    // The cursor names the next entry to examine. When an entry before it goes away, that next
    // entry moves down by one, and an unchanged cursor would skip it.
    if (cursor > i)
        --cursor;
}

// The two messages differ in what they expect: the position alone, or the position followed by the
// context. The inserts below have to keep that order.
template <class Unit>
void postParseError(const KoSize position, const Unit* context)
{
    KoError* e = addError(context == nullptr ? KO_MSG_PARSE_ERROR : KO_MSG_PARSE_ERROR_CONTEXT);
    if (e == nullptr)
        return;
    *e << static_cast<unsigned long long>(position);
    if (context != nullptr)
        *e << context;
}

// Extends the record posted last, so it has to follow directly on the call that posted the error;
// a record added in between would receive the text instead.
template <class Arg>
void appendToLastError(unsigned short msgNo, const Arg& a)
{
    appendTextToLastError(msgNo);
    KoError* e = KoErrorKeeper::getLastError();
    if (e != nullptr)
        *e << a;
}

template <class Arg1, class Arg2>
void appendToLastError(unsigned short msgNo, const Arg1& a, const Arg2& b)
{
    appendTextToLastError(msgNo);
    KoError* e = KoErrorKeeper::getLastError();
    if (e != nullptr)
        *e << a << b;
}

// Value in braces with every '}' inside doubled, when it needs them.  The
// caller has reserved room (reserveRebuild), so nothing grows piece by piece.
template <class Str, class Sub, class Unit>
int appendBraced(Str* out, const Sub& value, bool braceAlways)
{
    bool brace = value.hasSpecialChars() && (braceAlways || !value.isEnclosedInBraces());
    if (!brace)
        return value.length == 0 ? 0 : out->concat(value.data, value.length);
    if (out->concat(static_cast<Unit>('{')) != 0)
        return 1;
    KoSize from = 0;
    for (KoSize i = 0; i < value.length; ++i) {
        if (value.data[i] != '}')
            continue;
        // Up to and with this '}', then the '}' once more.
        if (out->concat(value.data + from, i + 1 - from) != 0 || out->concat(static_cast<Unit>('}')) != 0)
            return 1;
        from = i + 1;
    }
    // The rest after the last '}' is copied here; a value ending in '}' has from equal to its
    // length and leaves nothing to copy.
    if (from < value.length && out->concat(value.data + from, value.length - from) != 0)
        return 1;
    return out->concat(static_cast<Unit>('}'));
}

// Room for the whole rebuilt string: each value at most doubled and braced.
template <class Str>
int reserveRebuild(Str* out, KoSize needed)
{
    if (out->capacity >= needed + 1)
        return 0;
    return out->resize(needed + 1);
}

// A value holding a quote or the delimiter goes in single quotes.
template <class Str, class Unit>
bool needsQuotes(const Str* value, Unit delimiter)
{
    for (KoSize i = 0; i < value->length; ++i) {
        Unit c = value->data[i];
        if (c == '\'' || c == '"' || c == delimiter)
            return true;
    }
    return false;
}

// Empties the string but keeps its buffer, so a caller that rebuilds into the same string again
// can reuse the room. A string without a buffer is initialized first.
template <class Str>
void clearString(Str* out)
{
    if (out->data == nullptr)
        out->initialize(static_cast<KoSize>(0));
    out->length = 0;
}

// "key=" of one rebuilt pair, after the delimiter unless it is the first.
template <class Str, class Sub, class Unit>
int appendKey(Str* out, bool first, Unit delimiter, const Sub* key)
{
    return (!first && out->concat(delimiter) != 0) || (key->length != 0 && out->concat(key->data, key->length) != 0)
           || out->concat(static_cast<Unit>('=')) != 0;
}

// What the UTF-16 and the 8-bit parser do differently; the bodies below are
// shared.  The 8-bit side carries its code page into every view and copy.
template <class Parser>
struct ParserTraits;

template <>
struct ParserTraits<KoValueParserW> {
    using P = KoValueParserW;
    using Unit = KoWChar;
    using Sub = KoSubStringW;
    using Str = KoStringW;
    using Value = AttributeObject;
    static constexpr const char16_t* kDriver = u"DRIVER";
    static constexpr const char16_t* kDsn = u"DSN";
    static constexpr const char16_t* kOdbc = u"ODBC";

    // A UTF-16 key has to begin with a word token; the 8-bit parser also accepts keys that begin
    // with a number.
    static bool startsKey(int kind) { return kind == KO_TOKEN_WORD; }
    static Sub view(const P&, const Unit* d, KoSize n) { return Sub(d, n); }
    static Sub* newKey(const P&, const Unit* d, KoSize n) { return new Sub(d, n); }
    static void rescan(P& p, const Unit* rest, KoSize n) { p.scanner.setScanString(rest, n); }
    static Str* newString(const P&) { return new Str(); }
    static int initString(const P&, Str* s, const Unit* d, KoSize n) { return s->initialize(d, n); }
    static const Unit* empty() { return w(u""); }
    // Null for an entry held enciphered, so the plain lookups hand out no value for it even though
    // the key is present.
    static Sub* clearOf(Value* v) { return v->value; }
    // Takes the copy; null (copy gone) when out of memory.
    static Value* wrap(Str* copy)
    {
        AttributeObject* attribute = new AttributeObject();
        if (attribute == nullptr) {
            delete copy;
            return nullptr;
        }
        attribute->value = copy;
        return attribute;
    }
    // Key and alias both present: the error stands unless their values agree.
    static int keyAndAlias(Value* a, Value* b, const Sub*& out)
    {
        const KoStringW* x = a->value;
        const KoStringW* y = b->value;
        if (x != nullptr && y != nullptr && x->length == y->length
            && (x->length == 0 || std::memcmp(x->data, y->data, x->length * sizeof(KoWChar)) == 0)) {
            // A warning: its SQLSTATE is a warning's too.
            KoErrorKeeper::setLastErrorType(KO_WARNING);
            if (KoError* e = KoErrorKeeper::getLastError())
                e->setSqlState("01000");
            out = x;
            return 0;
        }
        return 1;
    }
};

template <>
struct ParserTraits<KoValueParser> {
    using P = KoValueParser;
    using Unit = unsigned char;
    using Sub = KoSubString;
    using Str = KoString;
    using Value = KoString;
    static constexpr const char* kDriver = "DRIVER";
    static constexpr const char* kDsn = "DSN";
    static constexpr const char* kOdbc = "ODBC";

    // Only the first token of a key may be one of the number kinds; the loop that joins further
    // tokens in parsePairsOf accepts words alone.
    static bool startsKey(int kind)
    {
        return kind == KO_TOKEN_WORD || kind == KO_TOKEN_NUMBER || kind == KO_TOKEN_DECIMAL_END;
    }
    static Sub view(const P& p, const Unit* d, KoSize n) { return Sub(d, n, p.codePageKind); }
    static Sub* newKey(const P& p, const Unit* d, KoSize n) { return new Sub(d, n, p.codePageKind); }
    static void rescan(P& p, const Unit* rest, KoSize n) { p.scanner.setScanString(rest, n, p.codePageKind); }
    static Str* newString(const P& p) { return new Str(p.codePageKind); }
    static int initString(const P& p, Str* s, const Unit* d, KoSize n) { return s->initialize(d, n, p.codePageKind); }
    static const Unit* empty()
    {
        static const unsigned char kEmpty[1] = {0};
        return kEmpty;
    }
    static Sub* clearOf(Value* v) { return v; }
    static Value* wrap(Str* copy) { return copy; }
    // No comparison on the 8-bit side: a key and its alias both present is an error there even
    // when their values agree.
    static int keyAndAlias(Value*, Value*, const Sub*&) { return 1; }
};

// Does no range check, so callers compare the index with the count first. The cast holds because
// each parser stores just its own Value type: AttributeObject for UTF-16, KoString for 8-bit.
template <class P>
typename ParserTraits<P>::Value* valueOf(const P& p, KoSize index)
{
    return static_cast<typename ParserTraits<P>::Value*>(p.attributes.getPtrDataAtIndex(index));
}

template <class P>
void raiseOf(const P& p)
{
    postParseError(p.currentToken.position, p.errorContext);
}

template <class P>
void markOf(P& p, KoSize index)
{
    setMark(p.usedMarks, p.attributes.getCount(), index);
}

// currentKey is non-null here only when a store failed before the key was handed to the
// dictionary; otherwise it was reset to null and the key is released with the entries.
template <class P>
void endParser(P& p)
{
    p.attributes.deleteKeyAndData();
    delete p.currentKey;
    delete p.usedMarks;
}

template <class P, class Unit>
void setQuotingOf(P& p, Unit q1, Unit q2, Unit q3)
{
    p.scanner.quoteChars[0] = q1;
    p.scanner.quoteChars[1] = q2;
    p.scanner.quoteChars[2] = q3;
}

// Adds the characters both to those that may begin a word and to those that may continue one.
// Repeated calls accumulate until resetValidChars, and null or empty input changes nothing and
// counts as success.
template <class P, class Unit>
int setValidOf(P& p, const Unit* chars)
{
    KoSize n = strLenOrZero(chars);
    if (n == 0)
        return 0;
    return p.scanner.wordStartChars.concat(chars, n) != 0 || p.scanner.wordMiddleChars.concat(chars, n) != 0;
}

// store(value) keeps the value under p.currentKey; it is the one private step.
template <class P, class Store>
int parsePairsOf(P& p, Store store)
{
    using Tr = ParserTraits<P>;
    using Unit = typename Tr::Unit;
    using Sub = typename Tr::Sub;
    for (;;) {
        p.scanner.getToken(p.currentToken, KO_SEARCH_ORDINARY);
        if (p.currentToken.kind == KO_TOKEN_END)
            return 0;
        if (isDelimiterToken(p.currentToken, p.delimiter))
            continue;  // empty pair

        if (!Tr::startsKey(p.currentToken.kind)) {
            raiseOf(p);
            return 1;
        }
        // Consecutive words form one key, blanks between them included.
        const Unit* keyData = p.currentToken.data;
        // Both pointers lie in the same scanned text, so their difference is the offset of the
        // later word. For "My Key=1" the second word starts at offset 3 with length 3, which makes
        // the key 6 units long.
        KoSize keyLength = p.currentToken.length;
        while (p.scanner.getToken(p.currentToken, KO_SEARCH_ORDINARY) == KO_TOKEN_WORD)
            keyLength = static_cast<KoSize>(p.currentToken.data - keyData) + p.currentToken.length;
        Sub key = Tr::view(p, keyData, keyLength);

        KoSize count = p.attributes.getCount();
        bool present = p.attributes.getIndexForKey(key) < count;
        bool isDriver = keyIs(key, Tr::kDriver);
        bool isDsn = keyIs(key, Tr::kDsn);
        // Tested before the value is read. DRIVER may be repeated even where other keys may not;
        // the repeat is then dropped below and the first value stays.
        if (present && p.allowRepeatedKeys == 0 && !isDriver) {
            raiseOf(p);
            appendToLastError(KO_MSG_REPEATED_KEY, key);
            return 1;
        }

        // This key takes no value and is not stored. The token after it must already be the
        // delimiter or the end, so "ODBC=x" fails at the delimiter check below.
        if (!keyIs(key, Tr::kOdbc)) {
            if (p.currentToken.kind != '=') {
                // The scanner may join '=' with the characters after it into one token. Anything
                // that does not begin with '=' is an error, because a key other than the one
                // excluded above needs a value.
                if (p.currentToken.kind == KO_TOKEN_END || p.currentToken.length == 0
                    || p.currentToken.data[0] != '=') {
                    raiseOf(p);
                    return 1;
                }
                // "==", "=>" and the like: the value begins after the first '='.
                const Unit* rest = p.currentToken.data + 1;
                // Scanning restarts just behind the first '=', over what remains up to the end of
                // the text. In "A==b" the value is therefore "=b".
                Tr::rescan(p, rest, static_cast<KoSize>(p.scanner.text + p.scanner.textLength - rest));
            }
            decltype(p.currentToken) value;
            // Reads up to the delimiter by its own rules, since a value may hold characters that
            // would be separate tokens in ordinary scanning.
            p.scanner.getDelimitedToken(value, p.delimiter);
            // Nothing before the delimiter or the end means an empty value: "A=;" stores A with
            // length 0 instead of failing.
            if (value.kind == KO_TOKEN_END || value.kind == KO_TOKEN_FRESH)
                value.length = 0;
            // State 1 means neither DSN nor DRIVER has been seen, 2 that DSN came first, 3 that
            // DRIVER came first. It leaves 1 once and then stays, so whichever comes first decides
            // for the whole string.
            if (p.dsnDriverState == 1)
                p.dsnDriverState = isDsn ? 2 : isDriver ? 3 : 1;
            // The first occurrence wins, both for a repeated key and between DSN and DRIVER:
            // "DSN=a;DRIVER=b" keeps just DSN. The dropped value has already been scanned, so
            // parsing goes on behind it.
            bool dropped = present || (p.dsnDriverState == 3 && isDsn) || (p.dsnDriverState == 2 && isDriver);
            if (!dropped) {
                // The key waits in the parser while store works on the value. If store fails early
                // the key stays there, and endParser deletes it.
                p.currentKey = Tr::newKey(p, keyData, keyLength);
                if (p.currentKey == nullptr || store(value) != 0)
                    return 1;
            }
            p.scanner.getToken(p.currentToken, KO_SEARCH_ORDINARY);
        }

        if (p.currentToken.kind == KO_TOKEN_END)
            return 0;
        if (!isDelimiterToken(p.currentToken, p.delimiter)) {
            raiseOf(p);
            return 1;
        }
    }
}

// The entry is marked as used even when the result is null because its value is enciphered. A null
// result therefore does not prove that the key is absent.
template <class P, class Sub>
Sub* valueForKeyOf(P& p, const Sub* key)
{
    if (key == nullptr)
        return nullptr;
    KoSize i = p.attributes.getIndexForKey(*key);
    if (i >= p.attributes.getCount())
        return nullptr;
    markOf(p, i);
    return ParserTraits<P>::clearOf(valueOf(p, i));
}

// With neither name present it returns 0 and a null out. With both present it posts an error and
// leaves it to keyAndAlias whether that stands; with one present it hands out that entry's clear
// value.
template <class P, class Unit, class Sub>
int valueForKeyOrAliasOf(P& p, const Unit* key, const Unit* alias, const Sub*& out)
{
    using Tr = ParserTraits<P>;
    Sub keyView = Tr::view(p, key, strLenOrZero(key));
    Sub aliasView = Tr::view(p, alias, strLenOrZero(alias));
    KoSize count = p.attributes.getCount();
    KoSize ik = key == nullptr ? count : p.attributes.getIndexForKey(keyView);
    KoSize ia = alias == nullptr ? count : p.attributes.getIndexForKey(aliasView);
    out = nullptr;
    // Both marked already: an earlier lookup of the pair (the service reads
    // some generic keys again) has reported it, and one record is enough.
    const bool reported = ik < count && ia < count && testMark(p.usedMarks, ik) && testMark(p.usedMarks, ia);
    if (ik < count)
        markOf(p, ik);
    if (ia < count)
        markOf(p, ia);
    if (ik < count && ia < count) {
        // Remembers how many records existed, so that a repeated warning can be taken back without
        // touching earlier records.
        const KoSize before = KoErrorKeeper::currentCount();
        raiseOf(p);
        appendToLastError(KO_MSG_KEY_AND_ALIAS, keyView, aliasView);
        const int rc = Tr::keyAndAlias(valueOf(p, ik), valueOf(p, ia), out);
        if (rc == 0 && reported) {
            while (KoErrorKeeper::currentCount() > before)
                KoErrorKeeper::clearLastError();
        }
        return rc;
    }
    if (ik < count)
        out = Tr::clearOf(valueOf(p, ik));
    else if (ia < count)
        out = Tr::clearOf(valueOf(p, ia));
    return 0;
}

// Gives the position of the key, or -1 when it is absent, and does not mark the entry as used.
template <class P, class Unit>
long indexForKeyOf(const P& p, const Unit* key, unsigned long length)
{
    KoSize i = p.attributes.getIndexForKey(ParserTraits<P>::view(p, key, key == nullptr ? 0 : length));
    return i < p.attributes.getCount() ? static_cast<long>(i) : -1;
}

template <class P>
KoSize unusedCountOf(const P& p)
{
    KoSize n = 0;
    for (KoSize i = 0; i < p.attributes.getCount(); ++i)
        if (!testMark(p.usedMarks, i))
            ++n;
    return n;
}

// Walks forward from unusedCursor, so repeated calls return each unused key once and then null. It
// does not mark what it returns; only resetUnusedOf starts the walk again from the beginning.
template <class P>
auto nextUnusedOf(P& p) -> decltype(p.attributes.getSubKeyAtIndex(0))
{
    KoSize count = p.attributes.getCount();
    for (KoSize i = p.unusedCursor; i < count; ++i) {
        if (!testMark(p.usedMarks, i)) {
            p.unusedCursor = i + 1;
            return p.attributes.getSubKeyAtIndex(i);
        }
    }
    p.unusedCursor = count;
    return nullptr;
}

template <class P>
int resetUnusedOf(P& p)
{
    // Dropped before resizing, because resizeMarks would carry the old marks over. If the new
    // array cannot be made, the null pointer makes testMark treat every entry as unused.
    delete p.usedMarks;
    p.usedMarks = nullptr;
    p.unusedCursor = 0;
    return resizeMarks(p.usedMarks, p.attributes.getCount());
}

// Takes ownership of value. The alias is tried only when the key itself is absent, and a hit
// changes the value under the name already stored, so position, spelling and used mark stay.
// Otherwise the entry is added under key, not under the alias.
template <class P, class Sub, class Value>
int replaceOrAppendOf(P& p, const Sub& key, const Sub* alias, Value* value)
{
    using Tr = ParserTraits<P>;
    KoSize count = p.attributes.getCount();
    KoSize i = p.attributes.getIndexForKey(key);
    if (i >= count && alias != nullptr && alias->data != nullptr)
        i = p.attributes.getIndexForKey(*alias);
    if (i < count) {
        p.attributes.changeDataAtIndex(i, value);
        return 0;
    }
    // A new entry gets a key string of its own. If that fails, value is deleted too, since the
    // caller has already given it up.
    typename Tr::Str* keyCopy = Tr::newString(p);
    if (keyCopy == nullptr || Tr::initString(p, keyCopy, key.data, key.length) != 0) {
        delete keyCopy;
        delete value;
        return 1;
    }
    return p.attributes.addAssoc(keyCopy, value) != 0;
}

// The value is kept as given, in single quotes when it holds a quote or the
// delimiter.  replace(key, alias, value) is the private step.
template <class P, class Unit, class Replace>
int addAttributeOf(P& p, const Unit* key, KoSize keyLength, const Unit* value, KoSize valueLength,
                   const Unit* alias, KoSize aliasLength, Replace replace)
{
    using Tr = ParserTraits<P>;
    using Sub = typename Tr::Sub;
    if (key == nullptr)
        return 1;
    typename Tr::Str* copy = Tr::newString(p);
    if (copy == nullptr)
        return 1;
    if (Tr::initString(p, copy, value == nullptr ? Tr::empty() : value, value == nullptr ? 0 : valueLength) != 0
        || (needsQuotes(copy, p.delimiter) && copy->addQuotes('\'') != 0)) {
        delete copy;
        return 1;
    }
    // From here on copy belongs to wrap and then to the replace step, so neither return below
    // deletes it.
    typename Tr::Value* stored = Tr::wrap(copy);
    if (stored == nullptr)
        return 1;
    Sub aliasView = Tr::view(p, alias, alias == nullptr ? 0 : aliasLength);
    return replace(Tr::view(p, key, keyLength), alias == nullptr ? nullptr : &aliasView, stored);
}

template <class P, class Unit>
void removeKeyOf(P& p, const Unit* key)
{
    KoSize i = p.attributes.getIndexForKey(ParserTraits<P>::view(p, key, strLenOrZero(key)));
    if (i < p.attributes.getCount())
        p.removeAttribute(i);
}

// Removing the entry and moving the marks belong together: the marks go by position, and without
// the shift each later entry would take over its neighbour's mark.
template <class P>
void removeIndexOf(P& p, KoSize index)
{
    if (index >= p.attributes.getCount())
        return;
    p.attributes.deleteKeyAndDataAtIndex(index);
    removeMark(p.usedMarks, index, p.unusedCursor);
}

} // namespace

// ================================================================ key list

template <class Key, class Assoc>
KoSize KoPairList<Key, Assoc>::foldHash(const KoSubStringW& key)
{
    // Consistent with strEqualCi: equal lengths and u_toupper per character.
    // Surrogate units are left out, so a pair never needs decoding here.
    KoSize h = 1469598103934665603ull ^ key.length;
    for (KoSize i = 0; i < key.length; ++i) {
        KoWChar u = key.data[i];
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        h = (h ^ static_cast<KoSize>(u_toupper(u))) * 1099511628211ull;
    }
    return h;
}

template <class Key, class Assoc>
KoSize KoPairList<Key, Assoc>::foldHash(const KoSubString&)
{
    // Locale case rules: no index for 8-bit keys (one chain, a linear search).
    return 0;
}

// Can run from const lookups because the index is only a cache derived from the entries. A slot
// count of 0 goes with the null pointers and keeps indexEntry from probing.
template <class Key, class Assoc>
void KoPairList<Key, Assoc>::dropIndex() const
{
    ramFreeC(slots_);
    ramFreeC(hashes_);
    slots_ = nullptr;
    hashes_ = nullptr;
    slotCount_ = 0;
}

template <class Key, class Assoc>
void KoPairList<Key, Assoc>::indexEntry(KoSize i) const
{
    // Keeps at least half the slots empty, which guarantees that probing meets an empty slot and
    // ends. With 64 slots, 31 entries pass since 32 * 2 is 64, and 32 entries give 66 and drop the
    // index.
    if ((getCount() + 1) * 2 > slotCount_) {
        dropIndex();  // rebuilt larger on the next lookup
        return;
    }
    KoSize h = foldHash(*keyOf(at(i)));
    // The slot count is a power of two, so the mask equals a modulo and the step at the end wraps
    // round to slot 0.
    KoSize s = h & (slotCount_ - 1);
    while (slots_[s] != 0)
        s = (s + 1) & (slotCount_ - 1);
    // Stored as index plus one, because 0 marks an empty slot; entry 0 is held as 1.
    slots_[s] = i + 1;
    hashes_[s] = h;
}

template <class Key, class Assoc>
bool KoPairList<Key, Assoc>::buildIndex() const
{
    dropIndex();
    // Doubles from 64 until there are four slots for each entry: 20 entries need 80 and get 128.
    // That stays clear of the limit in indexEntry, so filling the table does not drop it halfway.
    KoSize n = 64;
    while (n < getCount() * 4)
        n *= 2;
    slots_ = static_cast<KoSize*>(ramAlloc(n * sizeof(KoSize)));
    hashes_ = static_cast<KoSize*>(ramAlloc(n * sizeof(KoSize)));
    if (slots_ == nullptr || hashes_ == nullptr) {
        dropIndex();
        return false;
    }
    // Only the slots need clearing, since a hash is read just where its slot is non-zero.
    std::memset(slots_, 0, n * sizeof(KoSize));
    // Has to be set before the loop: indexEntry takes its limit and its mask from it.
    slotCount_ = n;
    for (KoSize i = 0; i < getCount(); ++i)
        indexEntry(i);
    return true;
}

template <class Key, class Assoc>
KoSize KoPairList<Key, Assoc>::getIndexForKey(const Key& key) const
{
    KoSize count = getCount();
    bool indexed = count >= kIndexFrom && foldHash(key) != 0 && (slots_ != nullptr || buildIndex());
    if (!indexed) {
        // Keys of another length never match: spare those the comparison.
        for (KoSize i = 0; i < count; ++i) {
            const Key* mine = keyOf(at(i));
            if (mine != nullptr && mine->length == key.length && at(i)->isEqualCi(&key))
                return i;
        }
        return count;
    }
    KoSize h = foldHash(key);
    // Slots are met in probe order and not in entry order, so the smallest matching index is kept.
    // With duplicate keys this gives the first one, as the linear search does.
    KoSize best = count;
    for (KoSize s = h & (slotCount_ - 1); slots_[s] != 0; s = (s + 1) & (slotCount_ - 1)) {
        KoSize i = slots_[s] - 1;
        // The stored hash and the index are compared first, so the costlier key comparison runs
        // only for likely matches.
        if (hashes_[s] == h && i < best && at(i)->isEqualCi(&key))
            best = i;
    }
    return best;
}

// The member bodies above are in this source file and not in the header, so both key types are
// instantiated here for the code that links against them.
template class KoPairList<KoSubStringW, KoSubPtrKeyW>;
template class KoPairList<KoSubString, KoSubPtrKey>;

// An entry owns both pointers. The code here fills one of them: value for clear text,
// protectedValue for enciphered text.
AttributeObject::~AttributeObject()
{
    delete value;
    delete protectedValue;
}

// ================================================================ UTF-16

KoValueParserW::KoValueParserW(const KoSubStringW* text, unsigned short delimiterIn,
                               const unsigned short* errorContextIn, unsigned int allowRepeatedKeysIn)
    : scanner(text), delimiter(delimiterIn), errorContext(errorContextIn), allowRepeatedKeys(allowRepeatedKeysIn)
{
    // Makes the scanner treat braces around values; the text itself is not parsed until initialize
    // runs.
    scanner.braceValueMode = 1;
    attributes.setIgnoreCase(1);
}

KoValueParserW::~KoValueParserW()
{
    endParser(*this);
}

void KoValueParserW::setQuotingChars(unsigned short q1, unsigned short q2, unsigned short q3)
{
    setQuotingOf(*this, q1, q2, q3);
}

int KoValueParserW::setValidChars(const unsigned short* chars)
{
    return setValidOf(*this, chars);
}

void KoValueParserW::resetValidChars()
{
    scanner.wordStartChars.unInitialize();
    scanner.wordMiddleChars.unInitialize();
}

int KoValueParserW::initialize(const unsigned char* scrambleKey, KoProtectedKeyCallback callback)
{
    // The state and the callback are set before parsing, since parsePairsOf and storeValue read
    // them. The marks come last because their number depends on how many entries the parse stored.
    dsnDriverState = 1;
    protectedKeyCallback = callback;
    if (parsePairs(scrambleKey) != 0)
        return 1;
    return resetUnused();
}

void KoValueParserW::raiseParseError()
{
    raiseOf(*this);
}

int KoValueParserW::parsePairs(const unsigned char* scrambleKey)
{
    return parsePairsOf(*this, [&](const KoTokenW& value) { return storeValue(value, scrambleKey); });
}

// Turns the scanned value into an AttributeObject and files it under currentKey. On each failure
// before the key is handed over, currentKey stays set and is released with the parser.
int KoValueParserW::storeValue(const KoTokenW& value, const unsigned char* scrambleKey)
{
    bool secret = false;
    for (const ProtectedKey& k : kProtectedKeys)
        if (k.length == currentKey->length && strEqualCi(currentKey->data, currentKey->length, w(k.name)) != 0)
            secret = true;
    // The callback is asked only about keys the fixed list has not already made secret, so it can
    // add protected keys but cannot lift the protection of a listed one.
    if (!secret && protectedKeyCallback != nullptr)
        secret = protectedKeyCallback(currentKey) != 0;

    KoSubStringW view(value.data, value.length);
    KoStringW* clear = secret ? new KoStringWEx() : new KoStringW();
    if (clear == nullptr)
        return 1;
    int failed;
    // The enclosing form is undone through copySpecialStr, into a string sized by the whole view;
    // other values are taken as they stand, quotes included.
    if (view.isEnclosedInBraces()) {
        failed = clear->initialize(view.length) != 0 || view.copySpecialStr(clear, '}') != 0;
    } else {
        failed = clear->initialize(view.data, view.length);
    }
    AttributeObject* attribute = failed ? nullptr : new AttributeObject();
    if (attribute == nullptr) {
        delete clear;
        return 1;
    }
    // The clear copy is deleted whether or not enciphering succeeded, and attribute->value is left
    // unset. That null is how the lookups recognize a protected entry.
    if (secret) {
        attribute->protectedValue = new (std::nothrow) KoMemoryBuffer();
        if (attribute->protectedValue == nullptr)
            ramAddMemoryError();
        failed = attribute->protectedValue == nullptr
                 || attribute->protectedValue->set(clear->data, static_cast<long>(clear->length), scrambleKey) != 0;
        delete clear;
    } else {
        attribute->value = clear;
    }
    if (failed) {
        delete attribute;
        return 1;
    }
    KoSubStringW* key = currentKey;
    // Reset before the key goes to the dictionary; otherwise endParser would delete it a second
    // time.
    currentKey = nullptr;
    if (attributes.addAssoc(key, attribute) != 0)
        return 1;
    return 0;
}

KoSize KoValueParserW::indexOf(const KoSubStringW& key) const
{
    return attributes.getIndexForKey(key);
}

AttributeObject* KoValueParserW::valueAt(KoSize index) const
{
    return valueOf(*this, index);
}

void KoValueParserW::mark(KoSize index)
{
    markOf(*this, index);
}

bool KoValueParserW::isMarked(KoSize index) const
{
    return testMark(usedMarks, index);
}

// Returns 0 for an index out of range as well as for a clear value.
int KoValueParserW::isProtectedAt(KoSize index) const
{
    return index < attributes.getCount() && valueAt(index)->protectedValue != nullptr;
}

// Reads without marking the entry as used. Null means either an index out of range or a value held
// enciphered.
const KoStringW* KoValueParserW::clearValueAt(KoSize index) const
{
    return index < attributes.getCount() ? valueAt(index)->value : nullptr;
}

KoSubStringW* KoValueParserW::getAttributeValue(const KoSubStringW* key)
{
    return valueForKeyOf(*this, key);
}

KoSubStringW* KoValueParserW::getAttributeValue(const unsigned short* key)
{
    KoSubStringW view(key, strLenOrZero(key));
    return getAttributeValue(&view);
}

// Remembers the last key and its index, so asking for the same key again needs no search. Keys
// longer than the kept buffer take the ordinary path and leave the kept entry alone. A hit still
// marks the entry, as an ordinary lookup does.
KoSubStringW* KoValueParserW::getKeptAttributeValue(const unsigned short* key)
{
    const KoSize n = strLenOrZero(key);
    if (key == nullptr || n > KeptLookup::kRoom)
        return getAttributeValue(key);
    KeptLookup& k = kept_;
    // The change counter guards the kept index: once the dictionary has changed, positions may
    // have moved. The key text is compared exactly, so "uid" after "UID" is searched again and
    // finds the same entry.
    if (!k.valid || k.changes != attributes.changes() || k.length != n ||
        std::memcmp(k.key, key, n * sizeof(unsigned short)) != 0) {
        k.valid = false;
        // The pointer kept by getConstantKeyValue belonged to the previous key and would otherwise
        // answer for the new one.
        k.constant = nullptr;
        k.index = attributes.getIndexForKey(KoSubStringW(key, n));
        std::memcpy(k.key, key, n * sizeof(unsigned short));
        k.length = n;
        k.changes = attributes.changes();
        k.valid = true;
    }
    // A failed search is kept too, as an index equal to the count, so asking repeatedly for an
    // absent key is just as quick.
    if (k.index >= attributes.getCount())
        return nullptr;
    mark(k.index);
    return valueAt(k.index)->value;
}

// Recognizes the key by its address without reading its text. The caller must therefore pass text
// that stays unchanged at that address, such as a literal; a reused buffer with new content would
// get the old key's value.
KoSubStringW* KoValueParserW::getConstantKeyValue(const unsigned short* constantKey)
{
    KeptLookup& k = kept_;
    if (k.valid && constantKey != nullptr && k.constant == constantKey && k.changes == attributes.changes()) {
        if (k.index >= attributes.getCount())
            return nullptr;
        mark(k.index);
        return valueAt(k.index)->value;
    }
    KoSubStringW* value = getKeptAttributeValue(constantKey);
    // Kept only when the lookup above kept its entry.
    if (constantKey != nullptr && strLenOrZero(constantKey) <= KeptLookup::kRoom)
        k.constant = constantKey;
    return value;
}

namespace {

// The filter bit of an ASCII name of n units; 64 for a name beyond ASCII,
// which may fold onto an ASCII one.
unsigned nameBit(const unsigned short* text, KoSize n)
{
    unsigned short any = 0;
    for (KoSize i = 0; i < n; ++i)
        any |= text[i];
    if (any >= 0x80)
        return 64;
    auto upper = [](unsigned short u) { return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u; };
    const KoSize first = n != 0 ? upper(text[0]) : 0;
    const KoSize last = n != 0 ? upper(text[n - 1]) : 0;
    return static_cast<unsigned>((n * 131 + first * 31 + last) & 63);
}

} // namespace

// A quick test before a real lookup. False proves that neither name is in the dictionary; true
// only says that one may be, as different names can share a bit. With UID as the sole key, bit 24
// is set and asking for PWD, bit 61, gives false. Nothing is marked as used.
bool KoValueParserW::mayName(const unsigned short* key, const unsigned short* alias)
{
    NameFilter& f = names_;
    // The bits are collected again whenever the dictionary's change counter has moved, so added
    // and removed keys are both taken into account.
    if (!f.valid || f.changes != attributes.changes()) {
        f.bits = 0;
        for (KoSize i = 0; i < attributes.getCount(); ++i) {
            const KoSubStringW* k = getAttributeKey(i);
            const unsigned bit = k != nullptr ? nameBit(k->data, k->length) : 64;
            // A stored key that has no bit of its own sets all of them, so the filter then rules
            // out no name.
            f.bits |= bit == 64 ? ~std::uint64_t{0} : std::uint64_t{1} << bit;
        }
        f.changes = attributes.changes();
        f.valid = true;
    }
    for (const unsigned short* name : {key, alias}) {
        if (name == nullptr)
            continue;
        const unsigned bit = nameBit(name, strLenOrZero(name));
        if (bit == 64 || (f.bits >> bit & 1) != 0)
            return true;
    }
    return false;
}

int KoValueParserW::getAttributeValue(const unsigned short* key, const unsigned short* alias,
                                      const KoSubStringW*& out)
{
    return valueForKeyOrAliasOf(*this, key, alias, out);
}

// An absent or null key returns 0 with *isProtected at 0, so callers have to look at the flag and
// not just at the result. A value stored in clear is an error here.
int KoValueParserW::getAttributeValue(const KoSubStringW* key, int* isProtected, KoMemoryBuffer& out)
{
    *isProtected = 0;
    if (key == nullptr)
        return 0;
    KoSize i = indexOf(*key);
    if (i >= attributes.getCount())
        return 0;
    mark(i);
    AttributeObject* a = valueAt(i);
    if (a->protectedValue == nullptr) {
        // Named, so that the one key at fault can be found in the string.
        KoError* e = addError(KO_MSG_PROTECTED_IN_CLEAR);
        if (e != nullptr)
            *e << *key;
        return 1;
    }
    *isProtected = 1;
    // No scramble key is passed, unlike in buildString, which passes one to get the clear text.
    return out.init(*a->protectedValue);
}

// The alias serves only when the key is absent. With both present and the key's value protected,
// the result is an error without comparing the values, where the clear lookup lets equal ones pass
// with a warning.
int KoValueParserW::getAttributeValue(const unsigned short* key, const unsigned short* alias, int* isProtected,
                                      KoMemoryBuffer& out)
{
    KoSubStringW keyView(key, strLenOrZero(key));
    KoSubStringW aliasView(alias, strLenOrZero(alias));
    KoSize count = attributes.getCount();
    KoSize ik = key == nullptr ? count : indexOf(keyView);
    if (ik >= count)
        return getAttributeValue(alias == nullptr ? nullptr : &aliasView, isProtected, out);
    int result = getAttributeValue(&keyView, isProtected, out);
    if (result == 0 && *isProtected && alias != nullptr && indexOf(aliasView) < count) {
        // The alias was named by the caller, so it is marked as well and does not show up among
        // the unused keys.
        mark(indexOf(aliasView));
        raiseParseError();
        appendToLastError(KO_MSG_KEY_AND_ALIAS, keyView, aliasView);
        return 1;
    }
    return result;
}

// Returns the position of the key or -1, not the value, and leaves the used marks alone.
long KoValueParserW::getAttributeValue(const unsigned short* key, unsigned long length)
{
    return indexForKeyOf(*this, key, length);
}

// Tests for presence only: protected entries count as well, and nothing is marked as used.
int KoValueParserW::isAttributeValue(const KoSubStringW* key)
{
    return key != nullptr && indexOf(*key) < attributes.getCount();
}

int KoValueParserW::isAttributeValue(const unsigned short* key)
{
    KoSubStringW view(key, strLenOrZero(key));
    return isAttributeValue(&view);
}

KoSubStringW* KoValueParserW::getAttributeKey(KoSize index)
{
    return index < attributes.getCount() ? attributes.getSubKeyAtIndex(index) : nullptr;
}

KoSize KoValueParserW::getUnusedCount()
{
    return unusedCountOf(*this);
}

// Gives the next key no lookup has marked, or null when the walk is done; resetUnused starts it
// again but also clears all marks.
KoSubStringW* KoValueParserW::getUnusedAttribute()
{
    return nextUnusedOf(*this);
}

int KoValueParserW::resetUnused()
{
    return resetUnusedOf(*this);
}

int KoValueParserW::resizeUnused(KoSize bits)
{
    return resizeMarks(usedMarks, bits);
}

int KoValueParserW::replaceOrAppend(const KoSubStringW& key, const KoSubStringW* alias, AttributeObject* value)
{
    return replaceOrAppendOf(*this, key, alias, value);
}

int KoValueParserW::addAttribute(const unsigned short* key, KoSize keyLength, const unsigned short* value,
                                 KoSize valueLength, const unsigned short* alias, KoSize aliasLength)
{
    return addAttributeOf(*this, key, keyLength, value, valueLength, alias, aliasLength,
                          [this](const KoSubStringW& k, const KoSubStringW* a, AttributeObject* v) {
                              return replaceOrAppend(k, a, v);
                          });
}

int KoValueParserW::addAttribute(const unsigned short* key, const unsigned short* value, const unsigned short* alias)
{
    return addAttribute(key, strLenOrZero(key), value, strLenOrZero(value), alias, strLenOrZero(alias));
}

// Stores a buffer that is already protected, so there is no quoting step as for clear values. The
// given buffer stays with the caller, and the entry gets one of its own.
int KoValueParserW::addAttribute(const unsigned short* key, const KoMemoryBuffer* secret, const unsigned short* alias)
{
    if (key == nullptr || secret == nullptr)
        return 1;
    AttributeObject* attribute = new AttributeObject();
    if (attribute == nullptr)
        return 1;
    attribute->protectedValue = new (std::nothrow) KoMemoryBuffer();
    if (attribute->protectedValue == nullptr) {
        ramAddMemoryError();
        delete attribute;
        return 1;
    }
    if (attribute->protectedValue->init(*secret) != 0) {
        delete attribute;
        return 1;
    }
    KoSubStringW aliasView(alias, strLenOrZero(alias));
    // attribute is handed over here, including the duty to delete it when the key cannot be
    // copied.
    return replaceOrAppend(KoSubStringW(key, strLenOrZero(key)), alias == nullptr ? nullptr : &aliasView, attribute);
}

void KoValueParserW::removeAttribute(const unsigned short* key)
{
    removeKeyOf(*this, key);
}

void KoValueParserW::removeAttribute(KoSize index)
{
    removeIndexOf(*this, index);
}

int KoValueParserW::appendValue(KoStringW* out, const KoSubStringW& value, bool braceAlways)
{
    return appendBraced<KoStringW, KoSubStringW, KoWChar>(out, value, braceAlways);
}

int KoValueParserW::buildString(KoStringW* out, unsigned short delimiterOut)
{
    return buildString(out, nullptr, delimiterOut);
}

// Without a scramble key the rebuild fails as soon as it meets a protected entry. On failure out
// may hold the pairs written so far, so its content counts only when 0 is returned.
int KoValueParserW::buildString(KoStringW* out, const unsigned char* scrambleKey, unsigned short delimiterOut)
{
    if (out == nullptr)
        return 1;
    clearString(out);
    KoSize needed = 0;
    for (KoSize i = 0; i < attributes.getCount(); ++i) {
        const AttributeObject* a = valueAt(i);
        KoSize valueLength = a->value != nullptr ? a->value->length : a->protectedValue->length();
        // The 4 covers the delimiter, '=' and two braces, and the doubled length covers a value
        // made of '}' alone. Key UID with value a} reserves 3 + 4 + 4 = 11, and ;UID={a}}} takes
        // 10.
        needed += attributes.getSubKeyAtIndex(i)->length + 2 * valueLength + 4;
    }
    if (reserveRebuild(out, needed) != 0)
        return 1;
    for (KoSize i = 0; i < attributes.getCount(); ++i) {
        const KoSubStringW* key = attributes.getSubKeyAtIndex(i);
        AttributeObject* a = valueAt(i);
        if (a->protectedValue != nullptr && scrambleKey == nullptr) {
            addError(KO_MSG_PROTECTED_REBUILD);
            return 1;
        }
        if (appendKey(out, i == 0, static_cast<KoWChar>(delimiterOut), key) != 0)
            return 1;
        if (a->protectedValue == nullptr) {
            // With a scramble key, a value that has special characters is braced even when it
            // already stands in braces; without one, such a value is written as it is.
            if (appendValue(out, *a->value, scrambleKey != nullptr) != 0)
                return 1;
            continue;
        }
        // Declared inside the loop, so each deciphered value lives only until its own pair has
        // been written.
        KoMemoryBuffer clear;
        if (clear.init(*a->protectedValue, scrambleKey) != 0) {
            KoError* e = addError(KO_MSG_PROTECTED_REBUILD);
            if (e != nullptr) {
                e->setSqlState("HY000");
                e->setOdbcErrorNumber(60);
            }
            return 1;
        }
        if (appendValue(out, KoSubStringW(clear.text(), clear.length()), true) != 0)
            return 1;
    }
    return 0;
}

// ================================================================ 8-bit

KoValueParser::KoValueParser(const KoSubString* text, unsigned char delimiterIn, const unsigned char* errorContextIn,
                             unsigned int allowRepeatedKeysIn)
    : scanner(text), delimiter(delimiterIn), errorContext(errorContextIn), allowRepeatedKeys(allowRepeatedKeysIn),
      codePageKind(text == nullptr ? KO_CP_LOCALE : text->codePage)
{
    scanner.braceValueMode = 1;
    attributes.setIgnoreCase(1);
}

KoValueParser::~KoValueParser()
{
    endParser(*this);
}

void KoValueParser::setQuotingChars(unsigned char q1, unsigned char q2, unsigned char q3)
{
    setQuotingOf(*this, q1, q2, q3);
}

int KoValueParser::setValidChars(const unsigned char* chars)
{
    return setValidOf(*this, chars);
}

void KoValueParser::resetValidChars()
{
    scanner.wordStartChars.unInitialize();
    scanner.wordMiddleChars.unInitialize();
}

int KoValueParser::initialize()
{
    // The state has to be back at 1 before parsing, and the marks can be sized only once the
    // number of entries is known.
    dsnDriverState = 1;
    if (parsePairs() != 0)
        return 1;
    return resetUnused();
}

void KoValueParser::raiseParseError()
{
    raiseOf(*this);
}

int KoValueParser::parsePairs()
{
    return parsePairsOf(*this, [this](const KoToken& value) { return storeValue(value); });
}

// Keeps every value in clear: unlike the UTF-16 parser, this one has neither a list of protected
// keys nor a callback.
int KoValueParser::storeValue(const KoToken& value)
{
    KoSubString view(value.data, value.length, codePageKind);
    KoString* copy = new KoString(codePageKind);
    if (copy == nullptr)
        return 1;
    int failed;
    if (view.isEnclosedInBraces())
        failed = copy->initialize(view.length, codePageKind) != 0 || view.copySpecialStr(copy, '}') != 0;
    else
        failed = copy->initialize(view.data, view.length, codePageKind);
    if (failed) {
        delete copy;
        return 1;
    }
    KoSubString* key = currentKey;
    // From here the dictionary has the key; a pointer left behind would be deleted again by the
    // destructor.
    currentKey = nullptr;
    return attributes.addAssoc(key, copy) != 0;
}

KoSize KoValueParser::indexOf(const KoSubString& key) const
{
    return attributes.getIndexForKey(key);
}

KoString* KoValueParser::valueAt(KoSize index) const
{
    return valueOf(*this, index);
}

void KoValueParser::mark(KoSize index)
{
    markOf(*this, index);
}

bool KoValueParser::isMarked(KoSize index) const
{
    return testMark(usedMarks, index);
}

int KoValueParser::isUsedAt(KoSize index) const
{
    return isMarked(index) ? 1 : 0;
}

// Looks at a value without marking it, for callers that must not affect the list of unused keys.
const KoString* KoValueParser::clearValueAt(KoSize index) const
{
    return index < attributes.getCount() ? valueAt(index) : nullptr;
}

KoSubString* KoValueParser::getAttributeValue(const KoSubString* key)
{
    return valueForKeyOf(*this, key);
}

KoSubString* KoValueParser::getAttributeValue(const unsigned char* key)
{
    KoSubString view(key, strLenOrZero(key), codePageKind);
    return getAttributeValue(&view);
}

// An error whenever both names are present, whatever their values, since the 8-bit traits do not
// compare them.
int KoValueParser::getAttributeValue(const unsigned char* key, const unsigned char* alias, const KoSubString*& out)
{
    return valueForKeyOrAliasOf(*this, key, alias, out);
}

// Like its UTF-16 counterpart it returns a position, or -1 for an absent key.
long KoValueParser::getAttributeValue(const unsigned char* key, unsigned long length)
{
    return indexForKeyOf(*this, key, length);
}

int KoValueParser::isAttributeValue(const KoSubString* key)
{
    return key != nullptr && indexOf(*key) < attributes.getCount();
}

int KoValueParser::isAttributeValue(const unsigned char* key)
{
    KoSubString view(key, strLenOrZero(key), codePageKind);
    return isAttributeValue(&view);
}

KoSubString* KoValueParser::getAttributeKey(KoSize index)
{
    return index < attributes.getCount() ? attributes.getSubKeyAtIndex(index) : nullptr;
}

KoSize KoValueParser::getUnusedCount()
{
    return unusedCountOf(*this);
}

KoSubString* KoValueParser::getUnusedAttribute()
{
    return nextUnusedOf(*this);
}

int KoValueParser::resetUnused()
{
    return resetUnusedOf(*this);
}

int KoValueParser::resizeUnused(KoSize bits)
{
    return resizeMarks(usedMarks, bits);
}

int KoValueParser::replaceOrAppend(const KoSubString& key, const KoSubString* alias, KoString* value)
{
    return replaceOrAppendOf(*this, key, alias, value);
}

// The lambda gives the shared body access to the private replaceOrAppend, which takes over the
// value it is passed.
int KoValueParser::addAttribute(const unsigned char* key, KoSize keyLength, const unsigned char* value,
                                KoSize valueLength, const unsigned char* alias, KoSize aliasLength)
{
    return addAttributeOf(*this, key, keyLength, value, valueLength, alias, aliasLength,
                          [this](const KoSubString& k, const KoSubString* a, KoString* v) {
                              return replaceOrAppend(k, a, v);
                          });
}

int KoValueParser::addAttribute(const unsigned char* key, const unsigned char* value, const unsigned char* alias)
{
    return addAttribute(key, strLenOrZero(key), value, strLenOrZero(value), alias, strLenOrZero(alias));
}

void KoValueParser::removeAttribute(const unsigned char* key)
{
    removeKeyOf(*this, key);
}

void KoValueParser::removeAttribute(KoSize index)
{
    removeIndexOf(*this, index);
}

// Needs no scramble key, as all values are clear. The room is reserved in one step by the same
// formula as on the UTF-16 side: key, twice the value and 4 for each pair.
int KoValueParser::buildString(KoString* out, unsigned char delimiterOut)
{
    if (out == nullptr)
        return 1;
    clearString(out);
    KoSize needed = 0;
    for (KoSize i = 0; i < attributes.getCount(); ++i)
        needed += attributes.getSubKeyAtIndex(i)->length + 2 * valueAt(i)->length + 4;
    if (reserveRebuild(out, needed) != 0)
        return 1;
    for (KoSize i = 0; i < attributes.getCount(); ++i) {
        if (appendKey(out, i == 0, delimiterOut, attributes.getSubKeyAtIndex(i)) != 0)
            return 1;
        // With braceAlways false, a value already enclosed in braces is written unchanged and not
        // wrapped a second time.
        if (appendBraced<KoString, KoSubString, unsigned char>(out, *valueAt(i), false) != 0)
            return 1;
    }
    return 0;
}
