#include "platform/kovaluep.h"

#include <cstring>
#include <new>

#include <unicode/uchar.h>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"

namespace {

const KoWChar* w(const char16_t* s)
{
    return reinterpret_cast<const KoWChar*>(s);
}

const KoWChar* const kProtectedKeys[] = {
    w(u"PWD"), w(u"PASSWORD"), w(u"UID"), w(u"LOGONID"), w(u"CWPWD"), w(u"CREDENTIALSWALLETPASSWORD"),
    w(u"EAT"), w(u"EntraAccessToken"), w(u"USER")};

KoSize unitLength(const KoWChar* s)
{
    KoSize n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

KoSize byteLength(const unsigned char* s)
{
    return s == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(s));
}

bool keyIs(const KoSubStringW& key, const char16_t* name)
{
    return strEqualCi(key.data, key.length, w(name)) != 0;
}

bool keyIs(const KoSubString& key, const char* name)
{
    return strEqualCi(key.data, key.length, reinterpret_cast<const unsigned char*>(name), std::strlen(name)) != 0;
}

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
        KoSize keep = marks->getBitCount() < bits ? marks->getBitCount() : bits;
        for (KoSize i = 0; i < keep; ++i)
            if (marks->testBit(i))
                fresh->setBit(i);
        delete marks;
    }
    marks = fresh;
    return 0;
}

bool testMark(const KoBitArray* marks, KoSize i)
{
    return marks != nullptr && i < marks->getBitCount() && marks->testBit(i);
}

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
    if (cursor > i)
        --cursor;
}

void postParseError(const KoSize position, const KoWChar* context)
{
    KoError* e = addError(context == nullptr ? KO_MSG_PARSE_ERROR : KO_MSG_PARSE_ERROR_CONTEXT);
    if (e == nullptr)
        return;
    *e << static_cast<unsigned long long>(position);
    if (context != nullptr)
        *e << context;
}

void postParseError(const KoSize position, const unsigned char* context)
{
    KoError* e = addError(context == nullptr ? KO_MSG_PARSE_ERROR : KO_MSG_PARSE_ERROR_CONTEXT);
    if (e == nullptr)
        return;
    *e << static_cast<unsigned long long>(position);
    if (context != nullptr)
        *e << context;
}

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

void clearString(KoStringW* out)
{
    if (out->data == nullptr)
        out->initialize(static_cast<KoSize>(0));
    out->length = 0;
}

void clearString(KoString* out)
{
    if (out->data == nullptr)
        out->initialize(static_cast<KoSize>(0));
    out->length = 0;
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
    if ((getCount() + 1) * 2 > slotCount_) {
        dropIndex();  // rebuilt larger on the next lookup
        return;
    }
    KoSize h = foldHash(*keyOf(at(i)));
    KoSize s = h & (slotCount_ - 1);
    while (slots_[s] != 0)
        s = (s + 1) & (slotCount_ - 1);
    slots_[s] = i + 1;
    hashes_[s] = h;
}

template <class Key, class Assoc>
bool KoPairList<Key, Assoc>::buildIndex() const
{
    dropIndex();
    KoSize n = 64;
    while (n < getCount() * 4)
        n *= 2;
    slots_ = static_cast<KoSize*>(ramAlloc(n * sizeof(KoSize)));
    hashes_ = static_cast<KoSize*>(ramAlloc(n * sizeof(KoSize)));
    if (slots_ == nullptr || hashes_ == nullptr) {
        dropIndex();
        return false;
    }
    std::memset(slots_, 0, n * sizeof(KoSize));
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
        for (KoSize i = 0; i < count; ++i)
            if (at(i)->isEqualCi(&key))
                return i;
        return count;
    }
    KoSize h = foldHash(key);
    KoSize best = count;
    for (KoSize s = h & (slotCount_ - 1); slots_[s] != 0; s = (s + 1) & (slotCount_ - 1)) {
        KoSize i = slots_[s] - 1;
        if (hashes_[s] == h && i < best && at(i)->isEqualCi(&key))
            best = i;
    }
    return best;
}

template class KoPairList<KoSubStringW, KoSubPtrKeyW>;
template class KoPairList<KoSubString, KoSubPtrKey>;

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
    scanner.braceValueMode = 1;
    attributes.setIgnoreCase(1);
}

KoValueParserW::~KoValueParserW()
{
    attributes.deleteKeyAndData();
    delete currentKey;
    delete usedMarks;
}

void KoValueParserW::setQuotingChars(unsigned short q1, unsigned short q2, unsigned short q3)
{
    scanner.quoteChars[0] = q1;
    scanner.quoteChars[1] = q2;
    scanner.quoteChars[2] = q3;
}

int KoValueParserW::setValidChars(const unsigned short* chars)
{
    KoSize n = unitLength(chars);
    if (n == 0)
        return 0;
    return scanner.wordStartChars.concat(chars, n) != 0 || scanner.wordMiddleChars.concat(chars, n) != 0;
}

void KoValueParserW::resetValidChars()
{
    scanner.wordStartChars.unInitialize();
    scanner.wordMiddleChars.unInitialize();
}

int KoValueParserW::initialize(const unsigned char* scrambleKey, KoProtectedKeyCallback callback)
{
    dsnDriverState = 1;
    protectedKeyCallback = callback;
    if (parsePairs(scrambleKey) != 0)
        return 1;
    return resetUnused();
}

void KoValueParserW::raiseParseError()
{
    postParseError(currentToken.position, errorContext);
}

int KoValueParserW::parsePairs(const unsigned char* scrambleKey)
{
    for (;;) {
        scanner.getToken(currentToken, KO_SEARCH_ORDINARY);
        if (currentToken.kind == KO_TOKEN_END)
            return 0;
        if (isDelimiterToken(currentToken, delimiter))
            continue;  // empty pair

        if (currentToken.kind != KO_TOKEN_WORD) {
            raiseParseError();
            return 1;
        }
        // Consecutive words form one key, blanks between them included.
        const KoWChar* keyData = currentToken.data;
        KoSize keyLength = currentToken.length;
        while (scanner.getToken(currentToken, KO_SEARCH_ORDINARY) == KO_TOKEN_WORD)
            keyLength = static_cast<KoSize>(currentToken.data - keyData) + currentToken.length;
        KoSubStringW key(keyData, keyLength);

        KoSize count = attributes.getCount();
        bool present = indexOf(key) < count;
        bool isDriver = keyIs(key, u"DRIVER");
        bool isDsn = keyIs(key, u"DSN");
        if (present && allowRepeatedKeys == 0 && !isDriver) {
            raiseParseError();
            appendToLastError(KO_MSG_REPEATED_KEY, static_cast<const KoSubStringW&>(currentToken));
            return 1;
        }

        if (!keyIs(key, u"ODBC")) {
            if (currentToken.kind != '=') {
                if (currentToken.kind == KO_TOKEN_END || currentToken.length == 0 || currentToken.data[0] != '=') {
                    raiseParseError();
                    return 1;
                }
                // "==", "=>" and the like: the value begins after the first '='.
                const KoWChar* rest = currentToken.data + 1;
                scanner.setScanString(rest, static_cast<KoSize>(scanner.text + scanner.textLength - rest));
            }
            KoTokenW value;
            scanner.getDelimitedToken(value, delimiter);
            if (value.kind == KO_TOKEN_END || value.kind == KO_TOKEN_FRESH)
                value.length = 0;
            if (dsnDriverState == 1)
                dsnDriverState = isDsn ? 2 : isDriver ? 3 : 1;
            bool dropped = present || (dsnDriverState == 3 && isDsn) || (dsnDriverState == 2 && isDriver);
            if (!dropped) {
                currentKey = new KoSubStringW(keyData, keyLength);
                if (currentKey == nullptr || storeValue(value, scrambleKey) != 0)
                    return 1;
            }
            scanner.getToken(currentToken, KO_SEARCH_ORDINARY);
        }

        if (currentToken.kind == KO_TOKEN_END)
            return 0;
        if (!isDelimiterToken(currentToken, delimiter)) {
            raiseParseError();
            return 1;
        }
    }
}

int KoValueParserW::storeValue(const KoTokenW& value, const unsigned char* scrambleKey)
{
    bool secret = false;
    for (const KoWChar* name : kProtectedKeys)
        if (strEqualCi(currentKey->data, currentKey->length, name) != 0)
            secret = true;
    if (!secret && protectedKeyCallback != nullptr)
        secret = protectedKeyCallback(currentKey) != 0;

    KoSubStringW view(value.data, value.length);
    KoStringW* clear = secret ? new KoStringWEx() : new KoStringW();
    if (clear == nullptr)
        return 1;
    int failed;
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
    return static_cast<AttributeObject*>(attributes.getPtrDataAtIndex(index));
}

void KoValueParserW::mark(KoSize index)
{
    setMark(usedMarks, attributes.getCount(), index);
}

bool KoValueParserW::isMarked(KoSize index) const
{
    return testMark(usedMarks, index);
}

int KoValueParserW::isProtectedAt(KoSize index) const
{
    return index < attributes.getCount() && valueAt(index)->protectedValue != nullptr;
}

KoSubStringW* KoValueParserW::getAttributeValue(const KoSubStringW* key)
{
    if (key == nullptr)
        return nullptr;
    KoSize i = indexOf(*key);
    if (i >= attributes.getCount())
        return nullptr;
    mark(i);
    return valueAt(i)->value;
}

KoSubStringW* KoValueParserW::getAttributeValue(const unsigned short* key)
{
    KoSubStringW view(key, unitLength(key));
    return getAttributeValue(&view);
}

int KoValueParserW::getAttributeValue(const unsigned short* key, const unsigned short* alias,
                                      const KoSubStringW*& out)
{
    KoSubStringW keyView(key, unitLength(key));
    KoSubStringW aliasView(alias, unitLength(alias));
    KoSize count = attributes.getCount();
    KoSize ik = key == nullptr ? count : indexOf(keyView);
    KoSize ia = alias == nullptr ? count : indexOf(aliasView);
    out = nullptr;
    if (ik < count)
        mark(ik);
    if (ia < count)
        mark(ia);
    if (ik < count && ia < count) {
        raiseParseError();
        appendToLastError(KO_MSG_KEY_AND_ALIAS, keyView, aliasView);
        const KoStringW* a = valueAt(ik)->value;
        const KoStringW* b = valueAt(ia)->value;
        if (a != nullptr && b != nullptr && a->length == b->length && (a->length == 0 || std::memcmp(a->data, b->data, a->length * sizeof(KoWChar)) == 0)) {
            KoErrorKeeper::setLastErrorType(KO_WARNING);
            out = a;
            return 0;
        }
        return 1;
    }
    if (ik < count)
        out = valueAt(ik)->value;
    else if (ia < count)
        out = valueAt(ia)->value;
    return 0;
}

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
        addError(KO_MSG_PROTECTED_IN_CLEAR);
        return 1;
    }
    *isProtected = 1;
    return out.init(*a->protectedValue);
}

int KoValueParserW::getAttributeValue(const unsigned short* key, const unsigned short* alias, int* isProtected,
                                      KoMemoryBuffer& out)
{
    KoSubStringW keyView(key, unitLength(key));
    KoSubStringW aliasView(alias, unitLength(alias));
    KoSize count = attributes.getCount();
    KoSize ik = key == nullptr ? count : indexOf(keyView);
    if (ik >= count)
        return getAttributeValue(alias == nullptr ? nullptr : &aliasView, isProtected, out);
    int result = getAttributeValue(&keyView, isProtected, out);
    if (result == 0 && *isProtected && alias != nullptr && indexOf(aliasView) < count) {
        mark(indexOf(aliasView));
        raiseParseError();
        appendToLastError(KO_MSG_KEY_AND_ALIAS, keyView, aliasView);
        return 1;
    }
    return result;
}

long KoValueParserW::getAttributeValue(const unsigned short* key, unsigned long length)
{
    KoSubStringW view(key, key == nullptr ? 0 : length);
    KoSize i = indexOf(view);
    return i < attributes.getCount() ? static_cast<long>(i) : -1;
}

int KoValueParserW::isAttributeValue(const KoSubStringW* key)
{
    return key != nullptr && indexOf(*key) < attributes.getCount();
}

int KoValueParserW::isAttributeValue(const unsigned short* key)
{
    KoSubStringW view(key, unitLength(key));
    return isAttributeValue(&view);
}

KoSubStringW* KoValueParserW::getAttributeKey(KoSize index)
{
    return index < attributes.getCount() ? attributes.getSubKeyAtIndex(index) : nullptr;
}

KoSize KoValueParserW::getUnusedCount()
{
    KoSize n = 0;
    for (KoSize i = 0; i < attributes.getCount(); ++i)
        if (!isMarked(i))
            ++n;
    return n;
}

KoSubStringW* KoValueParserW::getUnusedAttribute()
{
    KoSize count = attributes.getCount();
    for (KoSize i = unusedCursor; i < count; ++i) {
        if (!isMarked(i)) {
            unusedCursor = i + 1;
            return attributes.getSubKeyAtIndex(i);
        }
    }
    unusedCursor = count;
    return nullptr;
}

int KoValueParserW::resetUnused()
{
    delete usedMarks;
    usedMarks = nullptr;
    unusedCursor = 0;
    return resizeMarks(usedMarks, attributes.getCount());
}

int KoValueParserW::resizeUnused(KoSize bits)
{
    return resizeMarks(usedMarks, bits);
}

int KoValueParserW::replaceOrAppend(const KoSubStringW& key, const KoSubStringW* alias, AttributeObject* value)
{
    KoSize count = attributes.getCount();
    KoSize i = indexOf(key);
    if (i >= count && alias != nullptr && alias->data != nullptr)
        i = indexOf(*alias);
    if (i < count) {
        attributes.changeDataAtIndex(i, value);
        return 0;
    }
    KoStringW* keyCopy = new KoStringW();
    if (keyCopy == nullptr || keyCopy->initialize(key.data, key.length) != 0) {
        delete keyCopy;
        delete value;
        return 1;
    }
    return attributes.addAssoc(keyCopy, value) != 0;
}

int KoValueParserW::addAttribute(const unsigned short* key, KoSize keyLength, const unsigned short* value,
                                 KoSize valueLength, const unsigned short* alias, KoSize aliasLength)
{
    if (key == nullptr)
        return 1;
    KoStringW* copy = new KoStringW();
    if (copy == nullptr)
        return 1;
    if (copy->initialize(value == nullptr ? w(u"") : value, value == nullptr ? 0 : valueLength) != 0
        || (needsQuotes(copy, delimiter) && copy->addQuotes('\'') != 0)) {
        delete copy;
        return 1;
    }
    AttributeObject* attribute = new AttributeObject();
    if (attribute == nullptr) {
        delete copy;
        return 1;
    }
    attribute->value = copy;
    KoSubStringW aliasView(alias, alias == nullptr ? 0 : aliasLength);
    return replaceOrAppend(KoSubStringW(key, keyLength), alias == nullptr ? nullptr : &aliasView, attribute);
}

int KoValueParserW::addAttribute(const unsigned short* key, const unsigned short* value, const unsigned short* alias)
{
    return addAttribute(key, unitLength(key), value, unitLength(value), alias, unitLength(alias));
}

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
    KoSubStringW aliasView(alias, unitLength(alias));
    return replaceOrAppend(KoSubStringW(key, unitLength(key)), alias == nullptr ? nullptr : &aliasView, attribute);
}

void KoValueParserW::removeAttribute(const unsigned short* key)
{
    KoSubStringW view(key, unitLength(key));
    KoSize i = indexOf(view);
    if (i < attributes.getCount())
        removeAttribute(i);
}

void KoValueParserW::removeAttribute(KoSize index)
{
    if (index >= attributes.getCount())
        return;
    attributes.deleteKeyAndDataAtIndex(index);
    removeMark(usedMarks, index, unusedCursor);
}

int KoValueParserW::appendValue(KoStringW* out, const KoSubStringW& value, bool braceAlways)
{
    return appendBraced<KoStringW, KoSubStringW, KoWChar>(out, value, braceAlways);
}

int KoValueParserW::buildString(KoStringW* out, unsigned short delimiterOut)
{
    return buildString(out, nullptr, delimiterOut);
}

int KoValueParserW::buildString(KoStringW* out, const unsigned char* scrambleKey, unsigned short delimiterOut)
{
    if (out == nullptr)
        return 1;
    clearString(out);
    KoSize needed = 0;
    for (KoSize i = 0; i < attributes.getCount(); ++i) {
        const AttributeObject* a = valueAt(i);
        KoSize valueLength = a->value != nullptr ? a->value->length : a->protectedValue->length();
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
        if ((i != 0 && out->concat(static_cast<KoWChar>(delimiterOut)) != 0)
            || (key->length != 0 && out->concat(key->data, key->length) != 0)
            || out->concat(static_cast<KoWChar>('=')) != 0)
            return 1;
        if (a->protectedValue == nullptr) {
            if (appendValue(out, *a->value, scrambleKey != nullptr) != 0)
                return 1;
            continue;
        }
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
    attributes.deleteKeyAndData();
    delete currentKey;
    delete usedMarks;
}

void KoValueParser::setQuotingChars(unsigned char q1, unsigned char q2, unsigned char q3)
{
    scanner.quoteChars[0] = q1;
    scanner.quoteChars[1] = q2;
    scanner.quoteChars[2] = q3;
}

int KoValueParser::setValidChars(const unsigned char* chars)
{
    KoSize n = byteLength(chars);
    if (n == 0)
        return 0;
    return scanner.wordStartChars.concat(chars, n) != 0 || scanner.wordMiddleChars.concat(chars, n) != 0;
}

void KoValueParser::resetValidChars()
{
    scanner.wordStartChars.unInitialize();
    scanner.wordMiddleChars.unInitialize();
}

int KoValueParser::initialize()
{
    dsnDriverState = 1;
    if (parsePairs() != 0)
        return 1;
    return resetUnused();
}

void KoValueParser::raiseParseError()
{
    postParseError(currentToken.position, errorContext);
}

int KoValueParser::parsePairs()
{
    for (;;) {
        scanner.getToken(currentToken, KO_SEARCH_ORDINARY);
        if (currentToken.kind == KO_TOKEN_END)
            return 0;
        if (isDelimiterToken(currentToken, delimiter))
            continue;

        if (currentToken.kind != KO_TOKEN_WORD && currentToken.kind != KO_TOKEN_NUMBER
            && currentToken.kind != KO_TOKEN_DECIMAL_END) {
            raiseParseError();
            return 1;
        }
        const unsigned char* keyData = currentToken.data;
        KoSize keyLength = currentToken.length;
        while (scanner.getToken(currentToken, KO_SEARCH_ORDINARY) == KO_TOKEN_WORD)
            keyLength = static_cast<KoSize>(currentToken.data - keyData) + currentToken.length;
        KoSubString key(keyData, keyLength, codePageKind);

        KoSize count = attributes.getCount();
        bool present = indexOf(key) < count;
        bool isDriver = keyIs(key, "DRIVER");
        bool isDsn = keyIs(key, "DSN");
        if (present && allowRepeatedKeys == 0 && !isDriver) {
            raiseParseError();
            appendToLastError(KO_MSG_REPEATED_KEY, static_cast<const KoSubString&>(currentToken));
            return 1;
        }

        if (!keyIs(key, "ODBC")) {
            if (currentToken.kind != '=') {
                if (currentToken.kind == KO_TOKEN_END || currentToken.length == 0 || currentToken.data[0] != '=') {
                    raiseParseError();
                    return 1;
                }
                const unsigned char* rest = currentToken.data + 1;
                scanner.setScanString(rest, static_cast<KoSize>(scanner.text + scanner.textLength - rest),
                                      codePageKind);
            }
            KoToken value;
            scanner.getDelimitedToken(value, delimiter);
            if (value.kind == KO_TOKEN_END || value.kind == KO_TOKEN_FRESH)
                value.length = 0;
            if (dsnDriverState == 1)
                dsnDriverState = isDsn ? 2 : isDriver ? 3 : 1;
            bool dropped = present || (dsnDriverState == 3 && isDsn) || (dsnDriverState == 2 && isDriver);
            if (!dropped) {
                currentKey = new KoSubString(keyData, keyLength, codePageKind);
                if (currentKey == nullptr || storeValue(value) != 0)
                    return 1;
            }
            scanner.getToken(currentToken, KO_SEARCH_ORDINARY);
        }

        if (currentToken.kind == KO_TOKEN_END)
            return 0;
        if (!isDelimiterToken(currentToken, delimiter)) {
            raiseParseError();
            return 1;
        }
    }
}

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
    currentKey = nullptr;
    return attributes.addAssoc(key, copy) != 0;
}

KoSize KoValueParser::indexOf(const KoSubString& key) const
{
    return attributes.getIndexForKey(key);
}

KoString* KoValueParser::valueAt(KoSize index) const
{
    return static_cast<KoString*>(attributes.getPtrDataAtIndex(index));
}

void KoValueParser::mark(KoSize index)
{
    setMark(usedMarks, attributes.getCount(), index);
}

bool KoValueParser::isMarked(KoSize index) const
{
    return testMark(usedMarks, index);
}

int KoValueParser::isUsedAt(KoSize index) const
{
    return isMarked(index) ? 1 : 0;
}

KoSubString* KoValueParser::getAttributeValue(const KoSubString* key)
{
    if (key == nullptr)
        return nullptr;
    KoSize i = indexOf(*key);
    if (i >= attributes.getCount())
        return nullptr;
    mark(i);
    return valueAt(i);
}

KoSubString* KoValueParser::getAttributeValue(const unsigned char* key)
{
    KoSubString view(key, byteLength(key), codePageKind);
    return getAttributeValue(&view);
}

int KoValueParser::getAttributeValue(const unsigned char* key, const unsigned char* alias, const KoSubString*& out)
{
    KoSubString keyView(key, byteLength(key), codePageKind);
    KoSubString aliasView(alias, byteLength(alias), codePageKind);
    KoSize count = attributes.getCount();
    KoSize ik = key == nullptr ? count : indexOf(keyView);
    KoSize ia = alias == nullptr ? count : indexOf(aliasView);
    out = nullptr;
    if (ik < count)
        mark(ik);
    if (ia < count)
        mark(ia);
    if (ik < count && ia < count) {
        raiseParseError();
        appendToLastError(KO_MSG_KEY_AND_ALIAS, keyView, aliasView);
        return 1;
    }
    if (ik < count)
        out = valueAt(ik);
    else if (ia < count)
        out = valueAt(ia);
    return 0;
}

long KoValueParser::getAttributeValue(const unsigned char* key, unsigned long length)
{
    KoSubString view(key, key == nullptr ? 0 : length, codePageKind);
    KoSize i = indexOf(view);
    return i < attributes.getCount() ? static_cast<long>(i) : -1;
}

int KoValueParser::isAttributeValue(const KoSubString* key)
{
    return key != nullptr && indexOf(*key) < attributes.getCount();
}

int KoValueParser::isAttributeValue(const unsigned char* key)
{
    KoSubString view(key, byteLength(key), codePageKind);
    return isAttributeValue(&view);
}

KoSubString* KoValueParser::getAttributeKey(KoSize index)
{
    return index < attributes.getCount() ? attributes.getSubKeyAtIndex(index) : nullptr;
}

KoSize KoValueParser::getUnusedCount()
{
    KoSize n = 0;
    for (KoSize i = 0; i < attributes.getCount(); ++i)
        if (!isMarked(i))
            ++n;
    return n;
}

KoSubString* KoValueParser::getUnusedAttribute()
{
    KoSize count = attributes.getCount();
    for (KoSize i = unusedCursor; i < count; ++i) {
        if (!isMarked(i)) {
            unusedCursor = i + 1;
            return attributes.getSubKeyAtIndex(i);
        }
    }
    unusedCursor = count;
    return nullptr;
}

int KoValueParser::resetUnused()
{
    delete usedMarks;
    usedMarks = nullptr;
    unusedCursor = 0;
    return resizeMarks(usedMarks, attributes.getCount());
}

int KoValueParser::resizeUnused(KoSize bits)
{
    return resizeMarks(usedMarks, bits);
}

int KoValueParser::replaceOrAppend(const KoSubString& key, const KoSubString* alias, KoString* value)
{
    KoSize count = attributes.getCount();
    KoSize i = indexOf(key);
    if (i >= count && alias != nullptr && alias->data != nullptr)
        i = indexOf(*alias);
    if (i < count) {
        attributes.changeDataAtIndex(i, value);
        return 0;
    }
    KoString* keyCopy = new KoString(codePageKind);
    if (keyCopy == nullptr || keyCopy->initialize(key.data, key.length, codePageKind) != 0) {
        delete keyCopy;
        delete value;
        return 1;
    }
    return attributes.addAssoc(keyCopy, value) != 0;
}

int KoValueParser::addAttribute(const unsigned char* key, KoSize keyLength, const unsigned char* value,
                                KoSize valueLength, const unsigned char* alias, KoSize aliasLength)
{
    if (key == nullptr)
        return 1;
    static const unsigned char kEmpty[1] = {0};
    KoString* copy = new KoString(codePageKind);
    if (copy == nullptr)
        return 1;
    if (copy->initialize(value == nullptr ? kEmpty : value, value == nullptr ? 0 : valueLength, codePageKind) != 0
        || (needsQuotes(copy, delimiter) && copy->addQuotes('\'') != 0)) {
        delete copy;
        return 1;
    }
    KoSubString aliasView(alias, alias == nullptr ? 0 : aliasLength, codePageKind);
    return replaceOrAppend(KoSubString(key, keyLength, codePageKind), alias == nullptr ? nullptr : &aliasView, copy);
}

int KoValueParser::addAttribute(const unsigned char* key, const unsigned char* value, const unsigned char* alias)
{
    return addAttribute(key, byteLength(key), value, byteLength(value), alias, byteLength(alias));
}

void KoValueParser::removeAttribute(const unsigned char* key)
{
    KoSubString view(key, byteLength(key), codePageKind);
    KoSize i = indexOf(view);
    if (i < attributes.getCount())
        removeAttribute(i);
}

void KoValueParser::removeAttribute(KoSize index)
{
    if (index >= attributes.getCount())
        return;
    attributes.deleteKeyAndDataAtIndex(index);
    removeMark(usedMarks, index, unusedCursor);
}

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
        const KoSubString* key = attributes.getSubKeyAtIndex(i);
        if ((i != 0 && out->concat(delimiterOut) != 0) || (key->length != 0 && out->concat(key->data, key->length) != 0)
            || out->concat(static_cast<unsigned char>('=')) != 0)
            return 1;
        if (appendBraced<KoString, KoSubString, unsigned char>(out, *valueAt(i), false) != 0)
            return 1;
    }
    return 0;
}
