// SQLBrowseConnectW: a connect in steps driven by the driver's setup table.
// Each call keeps the attributes given so far and answers with the ones still
// wanted (SQL_NEED_DATA), or connects and answers with the whole string.
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connwrite.h"
#include "odbc/convert/basestr.h"
#include "platform/koinifil.h"
#include "platform/kovaluep.h"

namespace {

const KoWChar kEmpty[1] = {0};
const KoWChar kValidChars[] = {'_', '.', '(', ')', 0};

KoWChar upper(KoWChar c) { return c >= 'a' && c <= 'z' ? static_cast<KoWChar>(c - 'a' + 'A') : c; }

// Key equality without regard to ASCII case.
bool sameKey(const KoWChar* a, KoSize aLength, const char* b)
{
    KoSize i = 0;
    for (; i < aLength && b[i] != 0; ++i)
        if (upper(a[i]) != upper(static_cast<unsigned char>(b[i])))
            return false;
    return i == aLength && b[i] == 0;
}

bool sameKey(const KoWChar* a, KoSize aLength, const KoWChar* b)
{
    if (b == nullptr)
        return false;
    KoSize i = 0;
    for (; i < aLength && b[i] != 0; ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return i == aLength && b[i] == 0;
}

bool entryNamed(const KoSetupInfoW& e, const KoWChar* key, KoSize length)
{
    return sameKey(key, length, e.longName) || sameKey(key, length, e.shortName);
}

// The key under which an entry's value is kept.
const KoWChar* keptName(const KoSetupInfoW& e) { return e.shortName != nullptr ? e.shortName : e.longName; }

int findKept(const KoBrowseState& s, const KoWChar* key, KoSize length)
{
    for (unsigned i = 0; i < s.count; ++i) {
        const KoStringW& kept = s.attributes[i].key;
        bool same = kept.length == length;
        for (KoSize j = 0; same && j < length; ++j)
            same = upper(kept.data[j]) == upper(key[j]);
        if (same)
            return static_cast<int>(i);
    }
    return -1;
}

int findKept(const KoBrowseState& s, const KoWChar* key) { return findKept(s, key, strLen(key)); }

// Keeps key = value, the value enciphered, unless the key is kept already:
// the first value given stays, in one call or over several, as in a
// connect.  0, or 1 posted.
int keep(KoBrowseState& s, const KoWChar* key, KoSize keyLength, const KoWChar* value, KoSize valueLength,
         const unsigned char cipherKey[8])
{
    if (findKept(s, key, keyLength) >= 0)
        return 0;
    if (s.count == KoBrowseState::kMaxAttributes) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    const unsigned at = s.count;
    if (s.attributes[at].key.initialize(key, keyLength) != 0)
        return 1;
    ++s.count;
    return s.attributes[at].value.set(value != nullptr ? value : kEmpty, static_cast<long>(valueLength), cipherKey);
}

// The clear value of input attribute i into plain (terminated).  0, or 1 posted.
int clearInputValue(KoValueParserW& input, KoSize i, const unsigned char cipherKey[8], KoMemoryBuffer& plain,
                    KoSubStringW* out)
{
    KoSubStringW* key = input.getAttributeKey(i);
    const KoSubStringW* found = input.getAttributeValue(key);
    if (found != nullptr) {
        *out = *found;
        return 0;
    }
    KoMemoryBuffer held;
    int isProtected = 0;
    if (input.getAttributeValue(key, &isProtected, held) != 0)
        return 1;
    if (!isProtected) {
        *out = KoSubStringW(kEmpty, 0);
        return 0;
    }
    if (plain.init(held, cipherKey) != 0)
        return 1;
    *out = KoSubStringW(plain.text() != nullptr ? plain.text() : kEmpty, plain.length());
    return 0;
}

// Appends key=value; with braces around a value that needs them.
int appendPair(KoStringW& out, const KoWChar* key, KoSize keyLength, const KoWChar* value, KoSize valueLength)
{
    bool braces = valueLength > 0 && (value[0] == '{' || value[0] == ' ' || value[valueLength - 1] == ' ');
    for (KoSize i = 0; i < valueLength && !braces; ++i)
        braces = value[i] == ';' || value[i] == '=';
    return out.concat(key, keyLength) != 0 || out.concat(KoWChar('=')) != 0 ||
                   (braces && out.concat(KoWChar('{')) != 0) || (valueLength > 0 && out.concat(value, valueLength) != 0) ||
                   (braces && out.concat(KoWChar('}')) != 0) || out.concat(KoWChar(';')) != 0
               ? 1
               : 0;
}

// Writes the kept attributes as a connection string in clear.  0, or 1 posted.
int buildKept(const KoBrowseState& s, const unsigned char cipherKey[8], KoStringW& out)
{
    for (unsigned i = 0; i < s.count; ++i) {
        KoMemoryBuffer plain;
        if (plain.init(s.attributes[i].value, cipherKey) != 0)
            return 1;
        const KoWChar* v = plain.text() != nullptr ? plain.text() : kEmpty;
        if (appendPair(out, s.attributes[i].key.data, s.attributes[i].key.length, v, plain.length()) != 0)
            return 1;
    }
    // No trailing separator: the output is a plain connection string.
    if (out.length > 0)
        --out.length;
    return out.terminate() != nullptr ? 0 : 1;
}

void wipe(KoStringW& text)
{
    if (text.data != nullptr && text.length > 0)
        std::memset(text.data, 0, text.length * sizeof(KoWChar));
}

const KoWChar kPwdKey[] = {'P', 'W', 'D', 0};
const KoWChar kPasswordKey[] = {'P', 'A', 'S', 'S', 'W', 'O', 'R', 'D', 0};

bool isUserKey(const KoWChar* name) { return sameKey(name, strLen(name), "UID") || sameKey(name, strLen(name), "USER"); }

// Whether a kept attribute goes by one of the names.
bool keptUnder(const KoBrowseState& s, std::initializer_list<const char*> names)
{
    for (unsigned i = 0; i < s.count; ++i)
        for (const char* name : names)
            if (sameKey(s.attributes[i].key.data, s.attributes[i].key.length, name))
                return true;
    return false;
}

// The completed string of a browse that connected: after the kept
// attributes the data source (unless a driver is named) and the user id and
// password the connect took from elsewhere, the data source's LogonID and
// Password among them; none that the kept ones name already.  0, or 1 posted.
int completeConnected(BaseConnection& c, const KoBrowseState& s, KoStringW& text)
{
    static const KoWChar dsnKey[] = {'D', 'S', 'N', 0};
    static const KoWChar uidKey[] = {'U', 'I', 'D', 0};
    KoStringW extra;
    int rc = 0;
    if (c.settings().dataSourceName.length > 0 && !keptUnder(s, {"DRIVER", "DSN"}))
        rc = appendPair(extra, dsnKey, 3, c.settings().dataSourceName.data, c.settings().dataSourceName.length);
    if (rc == 0 && c.hasUserId() && !keptUnder(s, {"UID", "USER", "LOGONID"})) {
        KoMemoryBuffer plain;
        rc = c.getUserIDW(&plain) != 0 ? 1
                                       : appendPair(extra, uidKey, 3, plain.text() != nullptr ? plain.text() : kEmpty,
                                                    plain.length());
    }
    if (rc == 0 && c.hasPassword() && !keptUnder(s, {"PWD", "PASSWORD"})) {
        KoMemoryBuffer plain;
        rc = c.modify(&plain) != 0 ? 1
                                   : appendPair(extra, kPwdKey, 3, plain.text() != nullptr ? plain.text() : kEmpty,
                                                plain.length());
    }
    if (rc == 0 && extra.length > 0) {
        --extra.length;  // no separator after the last key
        rc = (text.length > 0 && text.concat(KoWChar(';')) != 0) || text.concat(extra.data, extra.length) != 0 ||
                     text.terminate() == nullptr
                 ? 1
                 : 0;
    }
    wipe(extra);
    return rc;
}

enum BrowseOutcome { Failed, NeedData, Connected };

// One call's work on a running browse: the level reached before the call,
// the call's attributes and the key of the browse's secrets.
struct BrowseStep {
    BaseConnection& c;
    KoBrowseState& state;
    KoValueParserW& input;
    const unsigned char* key;
    std::int16_t level;
};

// Parses the call's string; a first call, or one that names a data source,
// sets the data source name (unless only a DRIVER is given).
int openInput(BaseConnection& c, KoValueParserW& input, const unsigned char key[8], bool starting)
{
    if (input.setValidChars(kValidChars) != 0 || input.initialize(key, c.settings().declarations.protectedKeyTest) != 0)
        return 1;
    static const KoWChar dsnKey[] = {'D', 'S', 'N', 0};
    static const KoWChar driverKey[] = {'D', 'R', 'I', 'V', 'E', 'R', 0};
    const KoSubStringW* dsn = input.getAttributeValue(dsnKey);
    if (starting || dsn != nullptr) {
        KoConnectWriter::settings(c).dataSourceName.length = 0;
        if (!(dsn == nullptr && input.isAttributeValue(driverKey)))
            return c.validateDataSourceName(dsn) != 0 ? 1 : 0;
    }
    return 0;
}

// An attribute given again for a step already passed must keep its value:
// *differs (with 01S00) when one does not.  *onlyDriver stays set while the
// keys seen name only the driver.
int checkGivenAgain(const BrowseStep& s, bool* differs, bool* onlyDriver)
{
    int rc = 0;
    for (KoSize i = 0; rc == 0 && i < s.input.getCount() && !*differs; ++i) {
        const KoSubStringW* k = s.input.getAttributeKey(i);
        if (!sameKey(k->data, k->length, "DRV") && !sameKey(k->data, k->length, "DRIVER"))
            *onlyDriver = false;
        for (unsigned e = 0; e < s.c.settings().declarations.setupInfoCount; ++e) {
            const KoSetupInfoW& entry = s.c.settings().declarations.setupInfo[e];
            if (s.level == 0 || entry.level > s.level || !entryNamed(entry, k->data, k->length))
                continue;
            const int at = findKept(s.state, keptName(entry));
            if (at < 0)
                continue;
            KoMemoryBuffer given, kept;
            KoSubStringW value;
            rc = clearInputValue(s.input, i, s.key, given, &value);
            if (rc == 0)
                rc = kept.init(s.state.attributes[at].value, s.key);
            if (rc == 0 &&
                (kept.length() != value.length ||
                 (value.length > 0 && std::memcmp(kept.text(), value.data, value.length * sizeof(KoWChar)) != 0))) {
                addOdbcWarning(ODBC_01S00);
                *differs = true;
            }
            break;
        }
    }
    return rc;
}

// A key and its alias in one call, by the connect's rule: one value warns,
// two values fail, and a secret key may not be given with its alias at all.
// The browse keeps both under one name, so the check is made here.  0, or 1
// with the parser's error posted.
int checkKeyAndAlias(BaseConnection& c, KoValueParserW& input)
{
    // A secret's value is held apart: the pair is refused whatever it holds.
    auto refused = [&input](const KoWChar* name, const KoWChar* alias) {
        const KoSubStringW* value = nullptr;
        return name != nullptr && alias != nullptr && input.getAttributeValue(name, alias, value) != 0;
    };
    for (unsigned e = 0; e < c.settings().declarations.setupInfoCount; ++e)
        if (refused(c.settings().declarations.setupInfo[e].longName, c.settings().declarations.setupInfo[e].shortName))
            return 1;
    return refused(kPasswordKey, kPwdKey) ? 1 : 0;
}

// Gathers values of entries above the level reached, the password at its
// step, and every other attribute as it is (the data source name included:
// the answer of a complete browse names it).
int gatherGiven(const BrowseStep& s)
{
    for (KoSize i = 0; i < s.input.getCount(); ++i) {
        const KoSubStringW* k = s.input.getAttributeKey(i);
        const KoSetupInfoW* entry = nullptr;
        for (unsigned e = 0; e < s.c.settings().declarations.setupInfoCount && entry == nullptr; ++e)
            if (entryNamed(s.c.settings().declarations.setupInfo[e], k->data, k->length))
                entry = &s.c.settings().declarations.setupInfo[e];
        KoMemoryBuffer plain;
        KoSubStringW value;
        const bool isPassword = sameKey(k->data, k->length, "PWD") || sameKey(k->data, k->length, "PASSWORD");
        int rc = 0;
        if (entry != nullptr) {
            // Keys no step asks for (level 0) still count when given.
            if ((entry->level > s.level || entry->level == 0) &&
                (rc = clearInputValue(s.input, i, s.key, plain, &value)) == 0)
                rc = keep(s.state, keptName(*entry), strLen(keptName(*entry)), value.data, value.length, s.key);
        } else if (isPassword && s.c.settings().declarations.browsePasswordStep) {
            if (s.c.settings().declarations.browsePasswordLevel == s.level + 1 &&
                (rc = clearInputValue(s.input, i, s.key, plain, &value)) == 0)
                rc = keep(s.state, kPwdKey, 3, value.data, value.length, s.key);
        } else if (isPassword) {
            // A driver without a password step: the password under one name,
            // whichever of the two names gave it.
            if ((rc = clearInputValue(s.input, i, s.key, plain, &value)) == 0)
                rc = keep(s.state, kPwdKey, 3, value.data, value.length, s.key);
        } else if (!sameKey(k->data, k->length, "DRV")) {
            // A key no entry names keeps the attribute as given.
            if ((rc = clearInputValue(s.input, i, s.key, plain, &value)) == 0)
                rc = keep(s.state, k->data, k->length, value.data, value.length, s.key);
        }
        if (rc != 0)
            return 1;
    }
    return 0;
}

// What the next step still needs; values found in the data source count as
// given.  *complete cleared when something is missing.
int findStillNeeded(const BrowseStep& s, bool* complete)
{
    BaseConnection& c = s.c;
    for (unsigned e = 0; e < c.settings().declarations.setupInfoCount; ++e) {
        const KoSetupInfoW& entry = c.settings().declarations.setupInfo[e];
        if (entry.optional || entry.level != s.level + 1 || findKept(s.state, keptName(entry)) >= 0)
            continue;
        const KoWChar* name = keptName(entry);
        unsigned short source = KO_SRC_NONE;
        if (isUserKey(name)) {
            if (c.getConnectionValue(&s.input, entry.shortName, entry.longName, nullptr, KoConnectWriter::userId(c), &source) != 0)
                return 1;
            *complete = *complete && c.hasUserId();
            continue;
        }
        KoWChar* found = nullptr;
        int rc = c.getConnectionValue(&s.input, entry.shortName, entry.longName, nullptr, &found, &source, 0);
        if (rc == 0 && found != nullptr && found[0] != 0)
            rc = keep(s.state, name, strLen(name), found, strLen(found), s.key);
        else if (rc == 0 && c.validateBrowseParameter(c.settings().declarations.setupInfo, &s.input, &s.state, e) == 0)
            *complete = false;
        ramFreeC(found);
        if (rc != 0)
            return 1;
    }
    const bool passwordAsked = c.settings().declarations.browsePasswordStep && c.settings().declarations.browsePasswordLevel == s.level + 1;
    if (passwordAsked && c.settings().declarations.browsePasswordMandatory && findKept(s.state, kPwdKey) < 0 &&
        findKept(s.state, kPasswordKey) < 0) {
        unsigned short source = KO_SRC_NONE;
        if (c.getConnectionValue(&s.input, kPwdKey, kPasswordKey, nullptr, KoConnectWriter::password(c), &source) != 0)
            return 1;
        *complete = *complete && c.hasPassword();
    }
    return 0;
}

// The step complete: connects with every attribute kept, whose string (in
// clear) goes into connectText.
int connectKept(const BrowseStep& s, KoStringW& connectText)
{
    s.state.level = static_cast<std::int16_t>(s.level + 1);
    if (buildKept(s.state, s.key, connectText) != 0)
        return 1;
    KoSubStringW view(connectText.data != nullptr ? connectText.data : kEmpty, connectText.length);
    KoValueParserW attributes(&view, ';', nullptr, 0);
    if (attributes.setValidChars(kValidChars) != 0 ||
        attributes.initialize(s.key, s.c.settings().declarations.protectedKeyTest) != 0)
        return 1;
    return s.c.processBrowseW(connectText.data != nullptr ? connectText.data : kEmpty, connectText.length,
                              &attributes);
}

// One wanted key of the browse result: "*" when optional, "short:", the long
// name, then its choices ("{a,b}" or the driver's list) or "?".
int appendWanted(KoStringW& result, const KoSetupInfoW& entry, const KoWChar* choices)
{
    if ((entry.optional && result.concat(KoWChar('*')) != 0) ||
        (entry.shortName != nullptr && (result.concat(entry.shortName) != 0 || result.concat(KoWChar(':')) != 0)) ||
        result.concat(entry.longName) != 0 || result.concat(KoWChar('=')) != 0)
        return 1;
    int rc = 0;
    if (choices != nullptr)
        rc = result.concat(choices);
    else if (entry.kind == 4 && entry.choices != nullptr)
        rc = result.concat(KoWChar('{')) != 0 || result.concat(entry.choices) != 0 || result.concat(KoWChar('}')) != 0
                 ? 1
                 : 0;
    else
        rc = result.concat(KoWChar('?'));
    return rc == 0 ? result.concat(KoWChar(';')) : rc;
}

// The browse result: the keys of the next step not known yet.
int listNextStep(BaseConnection& c, const KoBrowseState& state, KoStringW& result)
{
    const std::int16_t nextLevel = static_cast<std::int16_t>(state.level + 1);
    for (unsigned e = 0; e < c.settings().declarations.setupInfoCount; ++e) {
        const KoSetupInfoW& entry = c.settings().declarations.setupInfo[e];
        const KoWChar* name = keptName(entry);
        if (entry.level != nextLevel || findKept(state, name) >= 0 || sameKey(name, strLen(name), "XO"))
            continue;
        if (!entry.optional && isUserKey(name) && c.hasUserId())
            continue;
        KoWChar* choices = nullptr;
        // A hook that fails may still have handed over its choices.
        const int rc = c.modifyBrowse(name, &choices) != 0 ? 1 : appendWanted(result, entry, choices);
        ramFreeC(choices);
        if (rc != 0)
            return 1;
    }
    if (c.settings().declarations.browsePasswordStep && c.settings().declarations.browsePasswordLevel == nextLevel && findKept(state, kPwdKey) < 0 &&
        findKept(state, kPasswordKey) < 0 && !c.hasPassword()) {
        if (!c.settings().declarations.browsePasswordMandatory && result.concat(KoWChar('*')) != 0)
            return 1;
        if (result.concat("PWD:Password=?;") != 0)
            return 1;
    }
    if (result.length > 0)
        --result.length;  // no separator after the last key
    return 0;
}

// One call of the browse on its parsed input: connected, or the keys still
// wanted in result.
BrowseOutcome runBrowseStep(BaseConnection& c, KoValueParserW& input, const unsigned char key[8], bool starting,
                            KoStringW& result, KoStringW& connectText)
{
    if (openInput(c, input, key, starting) != 0 || checkKeyAndAlias(c, input) != 0)
        return Failed;
    const BrowseStep s{c, *c.browseState, input, key, c.browseState->level};
    bool differs = false;
    bool onlyDriver = true;
    bool complete = true;
    if (checkGivenAgain(s, &differs, &onlyDriver) != 0)
        return Failed;
    if (!differs && (gatherGiven(s) != 0 || findStillNeeded(s, &complete) != 0))
        return Failed;
    // The first call that names nothing but the driver only asks.
    const bool justAsking = starting && onlyDriver;
    if (!differs && complete && !justAsking) {
        if (connectKept(s, connectText) != 0)
            return Failed;
        if (c.isConnected())
            return completeConnected(c, s.state, connectText) == 0 ? Connected : Failed;
        // The logon failed: the browse is over, and the logon's records are
        // the call's errors, as a connect's are (a manager shows the first).
        return Failed;
    }
    return listNextStep(c, s.state, result) == 0 ? NeedData : Failed;
}

// Writes the answer of a browse call that did not fail; a connect whose
// answer could not be written is undone.
SQLRETURN answerBrowse(BaseConnection& c, BrowseOutcome outcome, const KoStringW& text, SQLWCHAR* outString,
                       SQLSMALLINT bufferLength, SQLSMALLINT* outLength)
{
    SQLINTEGER full = 0;
    BaseOutString out(outString, static_cast<std::int64_t>(bufferLength) * 2, &full, nullptr, KO_CP_UCS2);
    int rc = out.setValueW(text.data != nullptr ? text.data : kEmpty, text.length);
    if (outLength != nullptr)
        *outLength = static_cast<SQLSMALLINT>(full > 32767 ? 32767 : full);
    if (outcome == Connected) {
        if (rc == 0 && c.sessionState().failoverMode != 0 && c.stub != nullptr)
            rc = c.stub->setConnStr(text.data, static_cast<long>(text.length));
        c.endBrowse();
        if (rc != 0)
            c.resetToAllocated(0);
        return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
    }
    if (rc != 0) {
        c.endBrowse();
        c.resetToAllocated(0);
        return SQL_ERROR;
    }
    c.clearStateBits(BaseConnection::STATE_BROWSE_IDLE);  // a browse waits for its next step
    return SQL_NEED_DATA;
}

} // namespace

void BaseConnection::endBrowse()
{
    // The values are enciphered; their buffers wipe themselves.
    delete browseState;
    browseState = nullptr;
    session_.stateFlags |= STATE_BROWSE_IDLE;
}

int BaseConnection::processBrowseW(const KoWChar* text, KoSize length, KoValueParserW* attributes)
{
    if (processConnectionString(text, static_cast<std::int64_t>(length), attributes, 1, 0, nullptr) != 0 ||
        connectInitW(attributes) != 0)
        return 1;
    // The logon, keep-alive and what the framework asks after it; a failure
    // there leaves its records for the browse to judge.
    if (finishConnect() != 0)
        session_.stateFlags &= static_cast<unsigned char>(~STATE_CONNECTED);
    return 0;
}

SQLRETURN BaseConnection::SQLBrowseConnectW(SQLWCHAR* inString, SQLSMALLINT inLength, SQLWCHAR* outString,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* outLength)
{
    // An output nobody wrote reads as empty: a manager converts it back to
    // 8-bit text whatever the result, uninitialised buffers included.
    if (outString != nullptr && bufferLength > 0)
        outString[0] = 0;
    if (outLength != nullptr)
        *outLength = 0;
    if (standardEntrance(SQL_API_SQLBROWSECONNECT) != 0)
        return standardExit(SQL_ERROR);
    long length = 0;
    if (inString != nullptr)
        length = inLength == SQL_NTS ? static_cast<long>(strLen(inString)) : inLength;
    if (length < 0 || bufferLength < 0) {
        addOdbcError(ODBC_HY090);
        return standardExit(SQL_ERROR);
    }
    KoIniReadScope iniReads;  // each INI file read once per step
    const bool starting = browseState == nullptr;
    if (starting) {
        browseState = new (std::nothrow) KoBrowseState;
        if (browseState == nullptr) {
            ramAddMemoryError();
            return standardExit(SQL_ERROR);
        }
        // The key of this browse's secrets: letters from the kernel's generator.
        settings_.dataSourceName.length = 0;
        settings_.driverSection.length = 0;
        if (renewScrambleKey() != 0) {
            endBrowse();
            return standardExit(SQL_ERROR);
        }
    }
    unsigned char key[8];
    deriveScrambleKey(key);

    KoStringW result;
    KoStringW connectText;
    BrowseOutcome outcome = Failed;
    {
        KoSubStringW inView(inString != nullptr ? inString : kEmpty, static_cast<KoSize>(length));
        // A key given twice keeps its first value, as in a connect.
        KoValueParserW input(&inView, ';', nullptr, 1);
        outcome = runBrowseStep(*this, input, key, starting, result, connectText);
    }
    SQLRETURN ret = SQL_ERROR;
    if (outcome == Failed) {
        endBrowse();
        resetToAllocated(0);
    } else {
        ret = answerBrowse(*this, outcome, outcome == Connected ? connectText : result, outString, bufferLength,
                           outLength);
    }
    wipe(connectText);
    std::memset(key, 0, sizeof key);
    return standardExit(ret);
}
