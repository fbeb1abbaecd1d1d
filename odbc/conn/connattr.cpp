// Connection attributes: kept on the handle before a connection object
// exists, recorded before the connect and applied after it, checked and
// applied on a connected connection.
#include <cstring>
#include <new>

#include <unicode/ucnv.h>

#include "core/charconv.h"
#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "core/ucnvconv.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connattrs.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/connpool.h"
#include "odbc/convert/basestr.h"

namespace {

// Takes connection attributes from the application, keeps them, applies them and reads them back.
// On the handle a setting is copied into a list, where it replaces an earlier one for the same
// attribute; on the connection object it is applied at once if connected and then recorded in the
// event history. Replaying saved settings goes through the handle's list first and the history
// second, with the same checks as a live call. Statement attributes set on a connection become
// defaults, which are also passed to the statements already allocated.
bool isWideStringAttribute(std::int32_t a)
{
    // The recorded texts form a closed range: any attribute numbered inside it has its value read
    // as a pointer to text, so a numeric attribute placed there would be dereferenced.
    const bool recorded = a >= KO_ATTR_RECORDED_TEXT_FIRST && a <= KO_ATTR_RECORDED_TEXT_LAST;
    return a == SQL_ATTR_TRANSLATE_LIB || a == SQL_ATTR_CURRENT_CATALOG || recorded || a == KO_ATTR_TRACE_IDENTIFIER;
}

// A copy of a string value: UTF-16 (length -3 terminated, else bytes), or
// 8-bit for KO_ATTR_DATA_URL.  0, or 1 with the error (HY090 for a negative length).
int copyValue(std::int32_t attribute, SQLPOINTER value, SQLINTEGER length, KoWChar** out, std::int32_t* bytes)
{
    *out = nullptr;
    *bytes = 0;
    // A null value is no error: the text stays null and the caller goes on with the number, which
    // is then 0.
    if (value == nullptr)
        return 0;
    // This attribute carries 8-bit text although the result is typed KoWChar*, so whoever reads
    // the copy must go by the attribute. A value of 5 characters takes 7 bytes, the last two zero,
    // and the reported count is 5.
    if (attribute == KO_ATTR_DATA_URL) {
        const char* text = static_cast<const char*>(value);
        const KoSize n = length == SQL_NTS ? std::strlen(text) : static_cast<KoSize>(length < 0 ? 0 : length);
        if (length < 0 && length != SQL_NTS) {
            addOdbcError(ODBC_HY090);
            return 1;
        }
        char* copy = static_cast<char*>(ramAlloc(n + 2));
        if (copy == nullptr)
            return 1;
        std::memcpy(copy, text, n);
        copy[n] = 0;
        copy[n + 1] = 0;
        *out = reinterpret_cast<KoWChar*>(copy);
        *bytes = static_cast<std::int32_t>(n);
        return 0;
    }
    const KoWChar* text = static_cast<const KoWChar*>(value);
    // A counted length is in bytes: 10 gives 5 units, 12 bytes are allocated with the terminator,
    // and 10 is reported back. The copy is terminated even when the counted text is not, because
    // setConnectOption measures it with strLen.
    long units = length == SQL_NTS ? static_cast<long>(strLen(text)) : length / 2;
    if (units < 0) {
        addOdbcError(ODBC_HY090);
        return 1;
    }
    KoWChar* copy = static_cast<KoWChar*>(ramAlloc((static_cast<KoSize>(units) + 1) * sizeof(KoWChar)));
    if (copy == nullptr)
        return 1;
    if (units > 0)
        std::memcpy(copy, text, static_cast<size_t>(units) * sizeof(KoWChar));
    copy[units] = 0;
    *out = copy;
    *bytes = static_cast<std::int32_t>(units * 2);
    return 0;
}

// Decides whether value is a pointer to text that must be copied. An attribute not covered here is
// kept as a bare number, which for a pointer would be an address in the application's memory.
bool isStringAttribute(std::int32_t a) { return isWideStringAttribute(a) || a == KO_ATTR_DATA_URL; }

// A terminated 8-bit text kept as it came (the handle cannot convert it
// yet); *bytes its length without the terminator.  0, or 1 with the memory
// error.
int copyNarrowValue(SQLPOINTER value, KoWChar** out, std::int32_t* bytes)
{
    *out = nullptr;
    *bytes = 0;
    if (value == nullptr)
        return 0;
    const char* text = static_cast<const char*>(value);
    const KoSize n = std::strlen(text);
    // The bound keeps the later arithmetic in 32 bits: 0x3fffffff characters widened to one UTF-16
    // unit each take 2147483646 bytes, which still fits.
    if (n > 0x3fffffff) {
        addOdbcError(ODBC_HY090);
        return 1;
    }
    // Two terminating zeros, so the copy also ends as UTF-16 would.
    char* copy = static_cast<char*>(ramAlloc(n + 2));
    if (copy == nullptr)
        return 1;
    std::memcpy(copy, text, n);
    copy[n] = 0;
    copy[n + 1] = 0;
    *out = reinterpret_cast<KoWChar*>(copy);
    *bytes = static_cast<std::int32_t>(n);
    return 0;
}

// Posts the conversion failure; kinds the checker takes for a mere warning
// still leave an error, as the conversion did not happen.  Returns 1.
int conversionFailed(UErrorCode err)
{
    if (checkICUreturn(err) == 0)
        checkICUreturn(U_INVALID_CHAR_FOUND);
    return 1;
}

// bytes of 8-bit text through conv as a new terminated UTF-16 copy
// (ramFreeC); *outBytes its length in bytes.  0, or 1 with the error.
int widenWith(UConverter* conv, const char* text, std::int32_t bytes, KoWChar** out, std::int32_t* outBytes)
{
    *out = nullptr;
    *outBytes = 0;
    // The first call has no buffer and just measures: ICU answers U_BUFFER_OVERFLOW_ERROR together
    // with the needed length, which is expected here. For "abc" in a single-byte page it gives 3,
    // so 8 bytes are allocated and *outBytes ends as 6.
    UErrorCode err = U_ZERO_ERROR;
    const int32_t units = ucnv_toUChars(conv, nullptr, 0, text, bytes, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
        return conversionFailed(err);
    auto* copy = static_cast<KoWChar*>(ramAlloc((static_cast<KoSize>(units) + 1) * sizeof(KoWChar)));
    if (copy == nullptr)
        return 1;
    // ICU functions do nothing when handed a failed status, so the overflow left by the measuring
    // call must be reset before the real conversion.
    err = U_ZERO_ERROR;
    ucnv_toUChars(conv, reinterpret_cast<UChar*>(copy), units + 1, text, bytes, &err);
    if (U_FAILURE(err)) {
        ramFreeC(copy);
        return conversionFailed(err);
    }
    copy[units] = 0;
    *out = copy;
    *outBytes = units * static_cast<std::int32_t>(sizeof(KoWChar));
    return 0;
}

// Appends to list, dropping an earlier entry of the same attribute first when
// unique is set.  Takes text.  0, or 1 with the memory error.
int keep(KoList& list, std::int32_t attribute, std::uint64_t value, KoWChar* text, std::int32_t bytes, bool unique,
         bool narrow = false)
{
    // When entries are added with unique set, the list holds at most one per attribute, which is
    // why the search can stop at the first match. The loop ends at last() and does not rely on a
    // null next.
    if (unique) {
        for (KoNode* n = list.first(); n != nullptr; n = n == list.last() ? nullptr : n->next)
            if (static_cast<BaseBufferedAttr*>(n)->attribute == attribute) {
                list.unlink(n);
                delete n;
                break;
            }
    }
    auto* record = new (std::nothrow) BaseBufferedAttr;
    // text belongs to this function from the call on, so a failure frees it here and the caller
    // must not free it again.
    if (record == nullptr) {
        ramFreeC(text);
        return 1;
    }
    record->attribute = attribute;
    // For a text, the value is the address of the kept copy, so a replay can pass value on without
    // asking which kind it is. The number given along with it is the application's own pointer and
    // is dropped.
    record->value = text != nullptr ? reinterpret_cast<std::uintptr_t>(text) : value;
    record->text = text;
    record->length = bytes;
    record->narrow = narrow ? 1 : 0;
    list.append(record);
    return 0;
}

// Writes a UTF-16 text attribute value, length in bytes.
int writeText(const KoStringW& text, SQLPOINTER value, std::int32_t bufferLength, std::int32_t* stringLength)
{
    // A length of 0 does not mean that data starts with a terminator: clearing the trace
    // identifier, for one, just resets its length. Such texts are therefore written from a
    // constant empty one.
    static const KoWChar empty[1] = {0};
    SQLINTEGER length = 0;
    BaseOutString out(value, bufferLength, &length, nullptr, KO_CP_UCS2);
    // The string counts units while the output counts bytes, so 5 units are passed as 10.
    const int rc = out.setValue(text.length > 0 ? text.data : empty, text.length * sizeof(KoWChar), 1, 2);
    if (stringLength != nullptr)
        *stringLength = length;
    return rc;
}

// Answers with 4 bytes whatever the width of the stored value, dropping the bits above the low 32.
// Copying with memcpy puts no alignment demand on the application's buffer, and the length is
// reported even when there is no buffer.
void write32(SQLPOINTER value, std::uint64_t n, std::int32_t* stringLength)
{
    const SQLUINTEGER v = static_cast<SQLUINTEGER>(n);
    if (value != nullptr)
        std::memcpy(value, &v, sizeof v);
    if (stringLength != nullptr)
        *stringLength = sizeof v;
}

} // namespace

// Goes by ODBC's numbering, where these attributes lie in two runs with the cursor scrollable and
// sensitivity attributes outside both. A number inside a run counts as known whether or not it can
// be set as a default.
bool isOdbcStatementAttribute(std::int32_t a)
{
    return (a >= SQL_ATTR_QUERY_TIMEOUT && a <= SQL_ATTR_ROW_ARRAY_SIZE) || a == SQL_ATTR_CURSOR_SCROLLABLE ||
           a == SQL_ATTR_CURSOR_SENSITIVITY || (a >= SQL_ATTR_APP_ROW_DESC && a <= SQL_ATTR_METADATA_ID);
}

// The metadata identifier attribute is in this set and in the statement set, since ODBC lets it be
// set on either handle.
bool isOdbcConnectionAttribute(std::int32_t a)
{
    return (a >= SQL_ATTR_ACCESS_MODE && a <= SQL_ATTR_ANSI_APP) || a == SQL_ATTR_ENLIST_IN_DTC ||
           a == SQL_ATTR_ENLIST_IN_XA || a == SQL_ATTR_CONNECTION_DEAD || a == SQL_ATTR_AUTO_IPD ||
           a == SQL_ATTR_METADATA_ID;
}

// Separates a standard attribute that is not offered (HYC00) from a number that ODBC does not
// define here (HY092). On a connection the statement attributes count as known too, because it
// accepts them as defaults. SQL_ATTR_ENLIST_IN_DTC, for example, has no case in setConnectOption
// and ends as HYC00.
unsigned short unofferedAttributeState(std::int32_t attribute, bool statement)
{
    const bool known = statement ? isOdbcStatementAttribute(attribute)
                                 : isOdbcConnectionAttribute(attribute) || isOdbcStatementAttribute(attribute);
    return known ? ODBC_HYC00 : ODBC_HY092;
}

// ---- the handle before a connection object exists ----

SQLRETURN BaseStubConnection::sqlSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    // With no connection yet, little can be checked. Pool control and the current user act at
    // once; what falls through the switch is copied into bufferedAttrs for
    // applyStubSavedConnectOptions to try later, so a value the driver refuses shows up then and
    // not in this call.
    standardEntrance(SQL_API_SQLSETCONNECTATTR);
    const SQLLEN number = reinterpret_cast<SQLLEN>(value);
    if (attribute == SQL_ATTR_CURRENT_CATALOG && value == nullptr) {
        addOdbcError(ODBC_HY009);
        return standardExit(SQL_ERROR);
    }
    switch (attribute) {
    case SQL_ATTR_ANSI_APP:
        // The driver behaves the same for ANSI and Unicode applications.
        ansiApplication = number == SQL_AA_TRUE ? 1 : 0;
        addOdbcError(ODBC_HYC00);
        return standardExit(SQL_ERROR);
    case KO_ATTR_POOL_CONTROL:
        // The index -1 names no pool, as this handle has no connection that could belong to one.
        koPoolControl(-1, number);
        return standardExit(SQL_SUCCESS);
    // The user is set at once and not kept in the list. A terminated value is 8-bit text and is
    // widened first; a counted one is UTF-16 with its length in bytes, so 12 passes 6 units. The
    // length -3 marks UTF-16 text that runs to its terminator.
    case KO_ATTR_CURRENT_USER:
        if (length == SQL_NTS && value != nullptr)
            return standardExit(setCurrentUserNarrow(static_cast<const char*>(value)) == 0 ? SQL_SUCCESS
                                                                                            : SQL_ERROR);
        return standardExit(setCurrentUser(static_cast<const unsigned short*>(value),
                                           length == SQL_NTS ? -3 : length / 2) == 0
                                ? SQL_SUCCESS
                                : SQL_ERROR);
    default:
        break;
    }
    KoWChar* text = nullptr;
    std::int32_t bytes = 0;
    // Before a connection exists, unixODBC hands over the text it kept from
    // the application's call: a terminated value as 8-bit text whichever
    // call set it, a counted one as the bytes it was given.  Measured as
    // UTF-16, a terminated 8-bit text would be read past its end.
    const bool narrow = length == SQL_NTS && isWideStringAttribute(attribute);
    // Neither copy runs for a numeric attribute, which leaves text null and lets keep store the
    // number.
    if (narrow ? copyNarrowValue(value, &text, &bytes) != 0
               : isStringAttribute(attribute) && copyValue(attribute, value, length, &text, &bytes) != 0)
        return standardExit(SQL_ERROR);
    // The narrow mark needs a text to widen; a null value is kept as the number 0 and applied as
    // it is. keep has taken over text, so the failure path has nothing to free.
    if (keep(bufferedAttrs, attribute, static_cast<std::uint64_t>(number), text, bytes, true,
             narrow && text != nullptr) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(SQL_SUCCESS);
}

int BaseStubConnection::setCurrentUserNarrow(const char* text)
{
    // No connection yet: the code page the application starts with.
    UErrorCode err = U_ZERO_ERROR;
    // This converter is opened for one call and closed before the result is tested, so success and
    // failure both pass the ucnv_close. The cache used by widenAppText belongs to a connection,
    // which does not exist yet.
    UConverter* conv = ucnvOpenForId(BaseConnection::readInitialAppCodePage(), &err);
    if (conv == nullptr) {
        // If the status shows no failure although there is no converter, U_INVALID_CHAR_FOUND is
        // posted, so that SQL_ERROR does not go out without a diagnostic.
        conversionFailed(U_FAILURE(err) ? err : U_INVALID_CHAR_FOUND);
        return -1;
    }
    const KoSize n = std::strlen(text);
    KoWChar* wide = nullptr;
    std::int32_t bytes = 0;
    // The length is tested before the cast to 32 bits, which would otherwise cut it.
    const int failed = n > 0x3fffffff ? conversionFailed(U_INVALID_CHAR_FOUND)
                                      : widenWith(conv, text, static_cast<std::int32_t>(n), &wide, &bytes);
    ucnv_close(conv);
    if (failed != 0)
        return -1;
    const int rc = setCurrentUser(wide, -3);
    // The widened name is overwritten before its memory is released. As the buffer goes away here,
    // setCurrentUser must not hold on to the pointer.
    std::memset(wide, 0, static_cast<size_t>(bytes));
    ramFreeC(wide);
    return rc;
}

int BaseConnection::widenAppText(const char* text, std::int32_t bytes, KoWChar** out, std::int32_t* outBytes)
{
    ICUSubstitutionErrorInfo* info = nullptr;
    // The converter and its info are handed back through addAssoc after the conversion, whether or
    // not that failed, so no return may be placed between the two.
    UConverter* conv = icuHandleCache.getHandleForKey(settings_.IANAAppCodePage, &info);
    if (conv == nullptr) {
        *out = nullptr;
        *outBytes = 0;
        return 1;
    }
    const int rc = widenWith(conv, text, bytes, out, outBytes);
    icuHandleCache.addAssoc(settings_.IANAAppCodePage, conv, info);
    return rc;
}

// ---- the connection object ----

int BaseConnection::connectAttrCanBeSetNow(unsigned connected, std::int32_t attribute)
{
    // Serves live calls and replays alike. The login timeout and packet size matter to the connect
    // itself, so they fit before it; the four driver attributes fit at both times; the others wait
    // for a connection. A replay with connected 0 thus applies a saved login timeout and passes
    // over a saved isolation level, which a replay with connected 1 applies.
    switch (attribute) {
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_PACKET_SIZE:
        return connected ? 0 : 1;
    case KO_ATTR_APP_WCHAR_TYPE:
    case KO_ATTR_RESOURCE_CODE_PAGE_KIND:
    case KO_ATTR_DATA_URL:
    case KO_ATTR_TRACE_IDENTIFIER:
        return 1;
    default:
        return connected ? 1 : 0;
    }
}

SQLRETURN BaseConnection::SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    // The attributes handled first return early and are not recorded. The others take three steps:
    // whether the attribute fits the present state, whether a connected driver accepts the value,
    // and then the record for a later connect. A refused value returns before the recording, so
    // the history does not receive it.
    if (standardEntrance(SQL_API_SQLSETCONNECTATTR) != 0)
        return standardExit(SQL_ERROR);
    const std::uint64_t number = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
    if (attribute == SQL_ATTR_CURRENT_CATALOG && value == nullptr) {
        // A catalog is named; a null pointer names none.
        addOdbcError(ODBC_HY009);
        return standardExit(SQL_ERROR);
    }
    if (attribute == SQL_ATTR_ANSI_APP) {
        if (stub != nullptr)
            stub->ansiApplication = number == SQL_AA_TRUE ? 1 : 0;
        if (number == SQL_AA_TRUE)
            session_.stateFlags |= STATE_ANSI_APP;
        addOdbcError(ODBC_HYC00);
        return standardExit(SQL_ERROR);
    }
    // While connected, what counts is whether the connection is pooled; before that, whether the
    // driver declares support for a current user. Unlike the handle's form, this one reads a
    // terminated value as UTF-16.
    if (attribute == KO_ATTR_CURRENT_USER) {
        // A pooled connection serves the user its pool was made for.
        if ((isConnected() && session_.pooled != 0) || (!isConnected() && !settings_.declarations.currentUserSupport)) {
            addOdbcError(ODBC_HY000);
            return standardExit(SQL_ERROR);
        }
        const int rc = stub != nullptr
                           ? stub->setCurrentUser(static_cast<const unsigned short*>(value),
                                                  length == SQL_NTS ? -3 : length / 2)
                           : 0;
        return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
    }
    if (attribute == KO_ATTR_POOL_CONTROL) {
        // Pool control acts at once and is not kept for a later connect.
        koPoolControl(session_.pooled != 0 ? static_cast<long>(session_.poolIndex) : -1, number);
        return standardExit(SQL_SUCCESS);
    }
    const bool connected = isConnected();
    // Connected, an attribute that has to precede the connect is refused. Unconnected, the
    // translation library and option are refused, as they need a connection to act on, while the
    // other attributes go on to be recorded.
    if (connected ? connectAttrCanBeSetNow(1, attribute) == 0
                  : (attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_TRANSLATE_OPTION)) {
        addOdbcError(ODBC_HY011);
        return standardExit(SQL_ERROR);
    }
    KoWChar* text = nullptr;
    std::int32_t bytes = 0;
    if (isStringAttribute(attribute) && copyValue(attribute, value, length, &text, &bytes) != 0)
        return standardExit(SQL_ERROR);
    // For a text, the options get the address of the copy and its size in bytes, not the
    // application's pointer; a number goes through with the length as passed in.
    const std::uint64_t applied = text != nullptr ? reinterpret_cast<std::uintptr_t>(text) : number;
    if (connected && reallySetConnectOption(attribute, applied, text != nullptr ? bytes : length) != 0) {
        ramFreeC(text);
        return standardExit(SQL_ERROR);
    }
    // Recorded for the next connect (and for a failover), once per attribute:
    // the last setting replaces the earlier one and takes its place in the
    // order, so the history stays as long as the attributes are many.
    const BaseBufferedEvent* recorded = nullptr;
    {
        KoHistoryGuard guard(stub);
        dropEarlierEvent(0, attribute, nullptr);
        // The copy is wiped and freed just below, so the history must hold a text of its own.
        recorded = addEventEntry(0, attribute, number, text != nullptr ? bytes : length, text, nullptr);
    }
    if (text != nullptr) {
        std::memset(text, 0, static_cast<size_t>(bytes));
        ramFreeC(text);
    }
    if (recorded == nullptr)
        return standardExit(SQL_ERROR);
    return standardExit(SQL_SUCCESS);
}

// The widest character depends on the page, so both change together here. Setting wideCodePage
// alone would leave the size of the earlier page in force.
void BaseConnection::setWideCodePage(std::int64_t page)
{
    settings_.wideCodePage = page;
    icuHandleCache.getCharSizes(page, &settings_.wideMaxCharSize, nullptr);
}

// Makes the checks that depend on what the driver offers and on an open transaction, then lets
// setConnectOption store the value. Just the isolation level and autocommit need them; any other
// attribute goes straight on.
int BaseConnection::reallySetConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length)
{
    if (attribute == SQL_ATTR_TXN_ISOLATION) {
        KoInfoAnswer offered;
        if (getInfo(SQL_TXN_ISOLATION_OPTION, &offered) != 0)
            return 1;
        // A valid request is a single bit that the driver offers. value & (value - 1) clears the
        // lowest set bit: 2 & 1 is 0 and passes, while 6 & 5 leaves 4 and is refused. Zero needs
        // its own test, as it would slip through the other two.
        if (value == 0 || (value & ~offered.number) != 0 || (value & (value - 1)) != 0) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        if (transactionOpen()) {
            addOdbcError(ODBC_HY011);
            return 1;
        }
    } else if (attribute == SQL_ATTR_AUTOCOMMIT) {
        // Asking for the mode already in force returns before the transaction check, so a call
        // that changes nothing does not commit open work.
        if (value == session_.autocommit)
            return 0;
        KoInfoAnswer capable;
        if (getInfo(SQL_TXN_CAPABLE, &capable) != 0)
            return 1;
        if (capable.number == 0) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        // Switching autocommit on commits: not the work a failover lost.
        if (value != 0 && session_.autocommit == 0 && refuseLostCommit() != 0)
            return 1;
        if (transactionOpen()) {
            // An answer of 0 means committed and 2 that the outcome is unknown; after any other
            // value the transaction still counts as open. With 2 its end is noted, yet the call
            // fails and autocommit keeps its old value.
            const int ended = endTransaction(SQL_COMMIT);
            // A commit whose outcome is not known ended the transaction.
            if (ended == 2)
                transactionEnded();
            if (ended != 0)
                return 1;
            transactionEnded();
            addOdbcWarning(ODBC_01000, KO_MSG_AUTOCOMMIT_COMMITTED);
        }
    }
    return setConnectOption(attribute, value, length) != 0 ? 1 : 0;
}

// Stores a checked value or hands it to the part where it takes effect; 0 means accepted, 1
// refused or failed. The length is left unnamed because texts arrive terminated and are measured
// here.
int BaseConnection::setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t)
{
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
        // A configured timeout of -1 makes the application's setting succeed without storing
        // anything. The login timeout below works the same way.
        if (settings_.queryTimeoutWasMinusOne || optionNumber(OPT_QueryTimeout) == -1)
            return 0;
        return setStmtDefault(attribute, value);
    // These are refused by number because the path after the switch would accept some of them: 5
    // and 17, for instance, are statement attributes that getStmtCanDo allows.
    case 5:
    case 17 ... 27:
    case 10010:
    case 10011:
        addOdbcError(ODBC_HY092);
        return 1;
    case SQL_ATTR_ACCESS_MODE:
        session_.attrAccessMode = value & 0xFFFF;
        return 0;
    case SQL_ATTR_AUTOCOMMIT:
        session_.autocommit = value & 0xFFFF;
        return 0;
    case SQL_ATTR_LOGIN_TIMEOUT:
        if (!settings_.declarations.loginTimeoutSupport) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        if (settings_.loginTimeoutWasMinusOne || optionNumber(OPT_LoginTimeout) == -1)
            return 0;
        session_.attrLoginTimeout = value;
        // A request for a busy pool waits no longer than a login would.
        koPoolSetWaitLimit(this, value);
        return 0;
    case SQL_ATTR_TRANSLATE_LIB:
        return loadTranslationDll(reinterpret_cast<const KoWChar*>(static_cast<std::uintptr_t>(value)));
    case SQL_ATTR_TRANSLATE_OPTION:
        translationOption = value;
        return 0;
    case SQL_ATTR_TXN_ISOLATION:
        session_.attrTxnIsolation = value & 0xFFFF;
        return 0;
    case SQL_ATTR_QUIET_MODE:
        session_.attrQuietMode = value;
        if (value == 0)
            session_.stateFlags |= STATE_NO_QUIET_WINDOW;
        return 0;
    case SQL_ATTR_PACKET_SIZE:
        session_.attrPacketSize = value;
        return 0;
    case SQL_ATTR_CONNECTION_TIMEOUT:
        if (!settings_.declarations.connectionTimeoutSupport) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        session_.attrConnectionTimeout = value & 0xFFFF;
        return 0;
    case KO_ATTR_MODIFY_SQL:
        if (value != 0)
            session_.stateFlags |= STATE_MODIFY_SQL;
        else
            session_.stateFlags &= static_cast<unsigned char>(~STATE_MODIFY_SQL);
        return 0;
    case KO_ATTR_APP_WCHAR_TYPE:
        if (!settings_.declarations.wideTypeAttributes) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        // 1 selects UTF-16LE, 2 selects UTF-8 and anything else the application code page. A value
        // such as 7 is stored as kind 0, so reading the attribute back shows what took effect.
        session_.wideCharKind = value == 1 ? 1 : (value == 2 ? 2 : 0);
        setWideCodePage(value == 1 ? KO_PAGE_UTF16LE : (value == 2 ? KO_PAGE_UTF8 : settings_.IANAAppCodePage));
        return 0;
    case KO_ATTR_RESOURCE_CODE_PAGE_KIND:
        if (!settings_.declarations.wideTypeAttributes) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        // Values above 5 fall back to 1 without a warning: 5 is kept, 6 becomes 1.
        session_.resourceCodePage = value > 5 ? 1 : value;
        return 0;
    case KO_ATTR_POOL_CONTROL:  // handled by SQLSetConnectAttrW
    case KO_ATTR_CURRENT_USER:
        return 0;
    case KO_ATTR_POOL_FIGURES:
        addOdbcError(ODBC_HY011);
        return 1;
    case KO_ATTR_DATA_URL: {
        const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(value));
        const KoSize n = text != nullptr ? std::strlen(text) : 0;
        // Room for 7 bytes of prefix, the text and a terminator: a text of 4 characters takes 12
        // bytes with the zero at index 11. The old URL is freed after the new one is complete, so
        // a failed allocation leaves it in place.
        char* url = static_cast<char*>(ramAlloc(n + 8));
        if (url == nullptr)
            return 1;
        std::memcpy(url, "data://", 7);
        if (n > 0)
            std::memcpy(url + 7, text, n);
        url[n + 7] = 0;
        ramFreeC(session_.dataUrl);
        session_.dataUrl = url;
        return 0;
    }
    case KO_ATTR_TRACE_IDENTIFIER: {
        const KoWChar* text = reinterpret_cast<const KoWChar*>(static_cast<std::uintptr_t>(value));
        // A null text clears the identifier. One above 64 units is cut and still accepted with a
        // warning, so 70 units keep their first 64.
        if (text == nullptr) {
            session_.traceIdentifier.length = 0;
            return 0;
        }
        KoSize n = strLen(text);
        if (n > 64) {
            addOdbcWarning(ODBC_01004);
            n = 64;
        }
        return session_.traceIdentifier.initialize(text, n) != 0 ? 1 : 0;
    }
    // The two entry points refuse a null name with HY009; should one arrive here all the same, it
    // is kept as an empty catalog.
    case SQL_ATTR_CURRENT_CATALOG: {
        // The service sends it to the server; the framework keeps it.
        const KoWChar* text = reinterpret_cast<const KoWChar*>(static_cast<std::uintptr_t>(value));
        return session_.currentCatalog.initialize(text != nullptr ? text : reinterpret_cast<const KoWChar*>(u""),
                                         text != nullptr ? strLen(text) : 0) != 0
                   ? 1
                   : 0;
    }
    case KO_ATTR_DRIVER_INFO_SWITCH:
        session_.driverInfoSwitch = value != 0 ? 1 : 0;
        return 0;
    case SQL_ATTR_ENLIST_IN_XA:  // enlist in a distributed transaction
        if (!settings_.declarations.xaSupport) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        // A new enlistment first ends the one in force. State 2 marks an enlisted connection, and
        // getConnectOption answers from it.
        if (value != 0) {
            if (session_.xaState == 2 && unEnlistInXa() != 0)
                return 1;
            if (enlistInXa() != 0)
                return 1;
            // Held for the time of the enlistment, which may end on
            // another thread: a semaphore, not a mutex.
            if (settings_.declarations.xaHoldsConnectionMutex && !session_.xaMutexHeld) {
                // xaMutexHeld prevents a second wait: a connection that enlists again already
                // holds the semaphore and would block on itself.
                xaConnectionMutex.wait();
                session_.xaMutexHeld = true;
            }
            session_.xaState = 2;
        } else {
            if (unEnlistInXa() != 0)
                return 1;
            if (session_.xaMutexHeld) {
                // The flag is cleared while the semaphore is still held, because after the post a
                // waiting thread may already be running.
                session_.xaMutexHeld = false;
                xaConnectionMutex.post();
            }
            session_.xaState = 0;
        }
        return 0;
    default:
        break;
    }
    // This test follows the switch, so an attribute with a case of its own is not treated as a
    // plain statement default.
    if (isOdbcStatementAttribute(attribute))
        return setStmtDefault(attribute, value);
    addOdbcError(unofferedAttributeState(attribute, false));
    return 1;
}

// Says whether an attribute can be a statement default and, through limit, the largest value
// allowed. A limit of 0 means no ceiling, since setStmtDefault compares against positive limits
// alone.
int BaseConnection::getStmtCanDo(std::int32_t attribute, std::uint64_t* limit)
{
    *limit = 0;
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
        *limit = settings_.declarations.queryTimeoutLimit;
        return settings_.declarations.queryTimeoutSupport ? 1 : 0;
    case SQL_ATTR_MAX_ROWS:
        *limit = settings_.declarations.maxRowsLimit;
        return 1;
    case SQL_ATTR_MAX_LENGTH:
        *limit = settings_.declarations.maxLengthLimit;
        return 1;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
        *limit = settings_.declarations.rowArrayLimit;
        return 1;
    case SQL_ATTR_PARAMSET_SIZE:
        *limit = settings_.declarations.paramsetLimit;
        return 1;
    case SQL_ATTR_ASYNC_ENABLE:
        return settings_.declarations.asyncSupport ? 1 : 0;
    case SQL_ATTR_SIMULATE_CURSOR:
        return settings_.declarations.simulateCursorUnsupported ? 0 : 1;
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_GET_BOOKMARK:
    case 16:
    case SQL_ATTR_CURSOR_SCROLLABLE:
        // Bookmarks and scrolling need a cursor that can move, so one non-empty mask among these
        // three is enough; the forward-only mask does not count.
        return (profile_.keysetMask | profile_.dynamicMask | profile_.staticMask) != 0 ? 1 : 0;
    case SQL_ATTR_CURSOR_SENSITIVITY:
        return settings_.declarations.cursorSensitivity ? 1 : 0;
    default:
        break;
    }
    if (attribute == 2 || (attribute >= 5 && attribute <= 8) || attribute == 11 || (attribute >= 17 && attribute <= 21) ||
        (attribute >= 23 && attribute <= 26) || (attribute >= 10010 && attribute <= 10014))
        return 1;
    return 0;
}

std::uint64_t BaseConnection::getCursorCapabilities(std::uint64_t cursorType) const
{
    switch (cursorType) {
    case SQL_CURSOR_STATIC: return profile_.staticMask;
    case SQL_CURSOR_KEYSET_DRIVEN: return profile_.keysetMask;
    case SQL_CURSOR_DYNAMIC: return profile_.dynamicMask;
    default: return profile_.forwardOnlyMask;
    }
}

int BaseConnection::getScrollOptions(std::uint64_t* bits)
{
    KoInfoAnswer a;
    if (getInfo(SQL_SCROLL_OPTIONS, &a) != 0)
        return 1;
    *bits = a.number;
    return 0;
}

// These concurrencies hold for the driver as a whole. getTypeConcurrency falls back on them until
// makeOffers has worked out an answer for each cursor type.
int BaseConnection::getScrollConcurrency(std::uint64_t* bits)
{
    KoInfoAnswer a;
    if (getInfo(SQL_SCROLL_CONCURRENCY, &a) != 0)
        return 1;
    *bits = a.number;
    return 0;
}

namespace {

// The four concurrencies, in the same bits in SQL_CA2 and SQL_SCCO values.
constexpr std::uint64_t kConcurrencyBits =
    SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_ROWVER_CONCURRENCY |
    SQL_CA2_OPT_VALUES_CONCURRENCY;
// nearestConcurrency tests SQL_SCCO bits but may be given either set: the offers hold SQL_CA2
// bits, the fallback of getTypeConcurrency SQL_SCCO bits. If the values differed, the wrong
// concurrency would be granted without any error.
static_assert(SQL_CA2_LOCK_CONCURRENCY == SQL_SCCO_LOCK && SQL_CA2_OPT_ROWVER_CONCURRENCY == SQL_SCCO_OPT_ROWVER &&
                  SQL_CA2_OPT_VALUES_CONCURRENCY == SQL_SCCO_OPT_VALUES,
              "one bit per concurrency");

// A cursor type's place in the offers (any other value reads as forward only).
unsigned typeIndex(std::uint64_t cursorType)
{
    // These places must match the order of kAttributes2 and kTypeBits in makeOffers, which fills
    // offeredConcurrency by the same index.
    switch (cursorType) {
    case SQL_CURSOR_STATIC: return 1;
    case SQL_CURSOR_KEYSET_DRIVEN: return 2;
    case SQL_CURSOR_DYNAMIC: return 3;
    default: return 0;
    }
}

// The cursor type asked for, or the nearest one the scroll options offer;
// with keysetFallback a static cursor not offered becomes a keyset cursor.
std::uint64_t nearestCursorType(std::uint64_t value, std::uint64_t scroll, bool keysetFallback)
{
    // A request steps down from dynamic through keyset and static to forward only until an offered
    // type is found. With forward only and static offered, dynamic becomes static. The static case
    // alone can move up, to keyset, and needs keysetFallback for it.
    if (value == SQL_CURSOR_DYNAMIC && (scroll & (SQL_SO_DYNAMIC | SQL_SO_MIXED)) == 0)
        return (scroll & SQL_SO_KEYSET_DRIVEN) ? SQL_CURSOR_KEYSET_DRIVEN
               : (scroll & SQL_SO_STATIC)      ? SQL_CURSOR_STATIC
                                               : SQL_CURSOR_FORWARD_ONLY;
    if (value == SQL_CURSOR_KEYSET_DRIVEN && (scroll & SQL_SO_KEYSET_DRIVEN) == 0)
        return (scroll & SQL_SO_STATIC) ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    if (value == SQL_CURSOR_STATIC && (scroll & SQL_SO_STATIC) == 0)
        return keysetFallback && (scroll & SQL_SO_KEYSET_DRIVEN) != 0 ? SQL_CURSOR_KEYSET_DRIVEN
                                                                      : SQL_CURSOR_FORWARD_ONLY;
    return value;
}

// The concurrency asked for, or the nearest one of those offered.
std::uint64_t nearestConcurrency(std::uint64_t value, std::uint64_t bits)
{
    // Lock falls back to row versions, then values, then read only; the two optimistic kinds
    // replace each other before read only is used. With bits 0x9, read only and values, a lock
    // request yields SQL_CONCUR_VALUES. A read only request passes without a look at bits.
    if (value == SQL_CONCUR_LOCK && (bits & SQL_SCCO_LOCK) == 0)
        return (bits & SQL_SCCO_OPT_ROWVER)   ? SQL_CONCUR_ROWVER
               : (bits & SQL_SCCO_OPT_VALUES) ? SQL_CONCUR_VALUES
                                              : SQL_CONCUR_READ_ONLY;
    if (value == SQL_CONCUR_ROWVER && (bits & SQL_SCCO_OPT_ROWVER) == 0)
        return (bits & SQL_SCCO_OPT_VALUES) ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
    if (value == SQL_CONCUR_VALUES && (bits & SQL_SCCO_OPT_VALUES) == 0)
        return (bits & SQL_SCCO_OPT_ROWVER) ? SQL_CONCUR_ROWVER : SQL_CONCUR_READ_ONLY;
    return value;
}

} // namespace

int BaseConnection::makeOffers()
{
    // The flag stays false until the whole table is ready and the offers are written at the end,
    // so a getInfo that fails halfway leaves getTypeConcurrency on its fallback.
    profile_.offersMade = false;
    KoInfoAnswer a;
    if (getInfo(SQL_SCROLL_OPTIONS, &a) != 0)
        return 1;
    // A cursor type is offered only with something in its capability set:
    // one that could not fetch is granted to no statement.
    auto holds = [](std::uint64_t mask) { return (mask & ~static_cast<std::uint64_t>(CURSOR_CAP_ROW_COUNT)) != 0; };
    // Forward only is taken from the driver's answer alone. The other types must pass holds as
    // well: a static mask with nothing but CURSOR_CAP_ROW_COUNT offers no static cursor.
    std::uint64_t scroll = a.number & SQL_SO_FORWARD_ONLY;
    if (holds(profile_.staticMask))
        scroll |= a.number & SQL_SO_STATIC;
    if (holds(profile_.keysetMask))
        scroll |= a.number & (SQL_SO_KEYSET_DRIVEN | SQL_SO_MIXED);
    if (holds(profile_.dynamicMask))
        scroll |= a.number & SQL_SO_DYNAMIC;
    // By type: its attributes 2, read only for every type offered, and the
    // optimistic concurrency of the spool.
    static const std::uint16_t kAttributes2[4] = {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQL_STATIC_CURSOR_ATTRIBUTES2,
                                                  SQL_KEYSET_CURSOR_ATTRIBUTES2, SQL_DYNAMIC_CURSOR_ATTRIBUTES2};
    // Mixed depends on the keyset mask above, yet nearestCursorType accepts it for a dynamic
    // request. It therefore belongs to the dynamic entry here, so that such a request finds its
    // concurrency.
    static const std::uint64_t kTypeBits[4] = {SQL_SO_FORWARD_ONLY, SQL_SO_STATIC, SQL_SO_KEYSET_DRIVEN,
                                               SQL_SO_DYNAMIC | SQL_SO_MIXED};
    std::uint32_t concurrency[4] = {};
    for (unsigned i = 0; i < 4; ++i) {
        if ((scroll & kTypeBits[i]) == 0)
            continue;
        if (getInfo(kAttributes2[i], &a) != 0)
            return 1;
        // Read only is added whatever the driver reports, so the bits of an offered type are not
        // 0. A type not offered keeps 0, from which nearestConcurrency grants read only.
        std::uint64_t bits = (a.number & kConcurrencyBits) | SQL_CA2_READ_ONLY_CONCURRENCY;
        if (i == 1 && (profile_.staticMask & CURSOR_CAP_STATIC_SPOOL) != 0)
            bits |= profile_.cursorAttrBase2 & SQL_CA2_OPT_VALUES_CONCURRENCY;
        concurrency[i] = static_cast<std::uint32_t>(bits);
    }
    profile_.offeredScroll = static_cast<std::uint32_t>(scroll);
    std::memcpy(profile_.offeredConcurrency, concurrency, sizeof concurrency);
    profile_.offersMade = true;
    return 0;
}

int BaseConnection::getTypeConcurrency(std::uint64_t cursorType, std::uint64_t* bits)
{
    if (!profile_.offersMade)
        return getScrollConcurrency(bits);
    *bits = profile_.offeredConcurrency[typeIndex(cursorType)];
    return 0;
}

// Settles the type first, then the concurrency by what the granted type offers. Say dynamic with
// lock is asked, the scroll options hold forward only and static, and static has read only and
// values: static with values is granted and changed is set. The arguments are written after both
// lookups succeed, so a failure leaves them untouched.
int BaseConnection::grantCursor(std::uint64_t* cursorType, std::uint64_t* concurrency, bool* changed)
{
    std::uint64_t scroll = 0;
    std::uint64_t bits = 0;
    if (getScrollOptions(&scroll) != 0)
        return 1;
    const std::uint64_t type = nearestCursorType(*cursorType, scroll, staticToKeyset());
    if (getTypeConcurrency(type, &bits) != 0)
        return 1;
    const std::uint64_t granted = nearestConcurrency(*concurrency, bits);
    *changed = type != *cursorType || granted != *concurrency;
    *cursorType = type;
    *concurrency = granted;
    return 0;
}

// Either the driver's declaration or the connection option is enough to let a static request
// become a keyset cursor.
bool BaseConnection::staticToKeyset() const
{
    return settings_.declarations.keysetFallback || optionNumber(OPT_STATICTOKEYSET) != 0;
}

// When no default is set, value is left alone, so callers preload it with what should hold in that
// case, such as SQL_CURSOR_FORWARD_ONLY.
bool BaseConnection::getStmtDefault(std::int32_t attribute, std::uint64_t* value) const
{
    for (unsigned i = 0; i < session_.stmtDefaultCount; ++i)
        if (session_.stmtDefaults[i].attribute == attribute) {
            *value = session_.stmtDefaults[i].value;
            return true;
        }
    return false;
}

// Fits the value to what the driver can do, keeps it as the default and offers it to the allocated
// statements. A value that had to be changed gives a warning and the call goes on with the
// replacement.
int BaseConnection::setStmtDefault(std::int32_t attribute, std::uint64_t value)
{
    std::uint64_t limit = 0;
    if (getStmtCanDo(attribute, &limit) == 0) {
        addOdbcError(ODBC_HYC00);
        return 1;
    }
    // With a limit of 1000, a request for 5000 is kept as 1000, while 1000 itself passes without a
    // warning.
    if (limit > 0 && limit < value) {
        addOdbcWarning(ODBC_01S02, KO_MSG_VALUE_LOWERED);
        value = limit;
    }
    if (attribute == SQL_ATTR_CONCURRENCY || attribute == SQL_ATTR_CURSOR_TYPE) {
        // The concurrency by the default cursor type; a cursor type alone.
        std::uint64_t cursorType = SQL_CURSOR_FORWARD_ONLY;
        std::uint64_t concurrency = SQL_CONCUR_READ_ONLY;
        // A cursor type is tried with read only, which is granted unchanged, so changed then
        // speaks of the type alone. A concurrency is judged by the default cursor type, forward
        // only if none is set; that type is not stored again.
        if (attribute == SQL_ATTR_CURSOR_TYPE) {
            cursorType = value;
        } else {
            getStmtDefault(SQL_ATTR_CURSOR_TYPE, &cursorType);
            concurrency = value;
        }
        bool changed = false;
        if (grantCursor(&cursorType, &concurrency, &changed) != 0)
            return 1;
        if (changed)
            addOdbcWarning(ODBC_01S02);
        value = attribute == SQL_ATTR_CURSOR_TYPE ? cursorType : concurrency;
    } else if (attribute == SQL_ATTR_USE_BOOKMARKS) {
        std::uint64_t current = 0;
        getStmtDefault(attribute, &current);
        // Above 2 the request is dropped and the present default stays, 0 if none was set. 1 or 2
        // survives if the default cursor type has a bookmark capability and becomes 0 otherwise.
        if (value > 2) {
            addOdbcWarning(ODBC_01S02);
            value = current;
        } else if (value != 0) {
            std::uint64_t cursorType = SQL_CURSOR_FORWARD_ONLY;
            getStmtDefault(SQL_ATTR_CURSOR_TYPE, &cursorType);
            if ((getCursorCapabilities(cursorType) & (CURSOR_CAP_ROW_NUMBER_BOOKMARK | CURSOR_CAP_BOOKMARK)) == 0) {
                addOdbcWarning(ODBC_01S02);
                value = 0;
            }
        }
    }
    bool kept = false;
    for (unsigned i = 0; i < session_.stmtDefaultCount && !kept; ++i)
        if (session_.stmtDefaults[i].attribute == attribute) {
            session_.stmtDefaults[i].value = value;
            kept = true;
        }
    if (!kept) {
        // The array is fixed, with one slot per attribute. When it is full, an attribute already
        // in it can still be changed, and a new one fails with HY001.
        if (session_.stmtDefaultCount == sizeof session_.stmtDefaults / sizeof session_.stmtDefaults[0]) {
            addOdbcError(ODBC_HY001);
            return 1;
        }
        session_.stmtDefaults[session_.stmtDefaultCount++] = StmtDefault{attribute, value};
    }
    // The statements already allocated take it too.
    if (statementLayer == nullptr)
        return 0;
    int failed = 0;
    KoNode* node = statements.first();
    // The count bounds the walk, with the node test as a second stop. The first statement that
    // returns a failure ends it and its result is returned; the default is already recorded by
    // then.
    for (KoSize i = statements.count(); i > 0 && node != nullptr && failed == 0; --i, node = node->next)
        failed = statementLayer->takeDefault(node, attribute, value);
    return failed;
}

int BaseConnection::getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                                     std::int32_t* stringLength)
{
    // Leaving the switch by break means a known attribute that this driver does not support, which
    // ends in HYC00 below; the other cases return by themselves.
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: {
        if (!settings_.declarations.queryTimeoutSupport)
            break;
        // Preset to 0, ODBC's value for no timeout, which is the answer while no default is set.
        std::uint64_t n = 0;
        getStmtDefault(attribute, &n);
        write32(value, n, stringLength);
        return 0;
    }
    case SQL_ATTR_ACCESS_MODE:
        write32(value, session_.attrAccessMode, stringLength);
        return 0;
    case SQL_ATTR_AUTOCOMMIT:
        write32(value, session_.autocommit, stringLength);
        return 0;
    case SQL_ATTR_TRANSLATE_OPTION:
        write32(value, translationOption, stringLength);
        return 0;
    case SQL_ATTR_TXN_ISOLATION:
        write32(value, session_.attrTxnIsolation, stringLength);
        return 0;
    case SQL_ATTR_PACKET_SIZE:
        write32(value, session_.attrPacketSize, stringLength);
        return 0;
    case SQL_ATTR_LOGIN_TIMEOUT:
        if (!settings_.declarations.loginTimeoutSupport)
            break;
        write32(value, session_.attrLoginTimeout, stringLength);
        return 0;
    case SQL_ATTR_CONNECTION_TIMEOUT:
        if (!settings_.declarations.connectionTimeoutSupport)
            break;
        write32(value, session_.attrConnectionTimeout, stringLength);
        return 0;
    case SQL_ATTR_TRANSLATE_LIB:
        return writeText(translationPath, value, bufferLength, stringLength);
    case SQL_ATTR_CURRENT_CATALOG:
        return writeText(session_.currentCatalog, value, bufferLength, stringLength);
    case SQL_ATTR_QUIET_MODE: {
        // A window handle is as wide as a pointer, so this value is written as an SQLLEN, 8 bytes
        // on a 64-bit platform, where write32 would cut it.
        const SQLLEN n = static_cast<SQLLEN>(session_.attrQuietMode);
        if (value != nullptr)
            std::memcpy(value, &n, sizeof n);
        if (stringLength != nullptr)
            *stringLength = sizeof n;
        return 0;
    }
    case KO_ATTR_MODIFY_SQL:
        write32(value, (session_.stateFlags & STATE_MODIFY_SQL) != 0 ? 1 : 0, stringLength);
        return 0;
    case KO_ATTR_APP_WCHAR_TYPE:
        if (!settings_.declarations.wideTypeAttributes)
            break;
        write32(value, session_.wideCharKind, stringLength);
        return 0;
    case KO_ATTR_RESOURCE_CODE_PAGE_KIND:
        if (!settings_.declarations.wideTypeAttributes)
            break;
        write32(value, session_.resourceCodePage, stringLength);
        return 0;
    case KO_ATTR_TLS_CIPHER:
        return writeText(profile_.cipherUsed, value, bufferLength, stringLength);
    case KO_ATTR_TLS_PROTOCOLS_ENABLED:
        return writeText(profile_.protocolsEnabled, value, bufferLength, stringLength);
    case KO_ATTR_TLS_PROTOCOL_USED:
        return writeText(profile_.protocolUsed, value, bufferLength, stringLength);
    case KO_ATTR_TRACE_IDENTIFIER:
        return writeText(session_.traceIdentifier, value, bufferLength, stringLength);
    case KO_ATTR_DRIVER_INFO_SWITCH:
        write32(value, session_.driverInfoSwitch, stringLength);
        return 0;
    case SQL_ATTR_ENLIST_IN_XA:
        if (!settings_.declarations.xaSupport)
            break;
        write32(value, session_.xaState == 2 ? 1 : 0, stringLength);
        return 0;
    case SQL_ATTR_CONNECTION_DEAD:
        write32(value, SQL_CD_FALSE, stringLength);
        return 0;
    default:
        addOdbcError(unofferedAttributeState(attribute, false));
        return 1;
    }
    addOdbcError(ODBC_HYC00);
    return 1;
}

SQLRETURN BaseConnection::SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                             SQLINTEGER* stringLength)
{
    if (standardEntrance(SQL_API_SQLGETCONNECTATTR) != 0)
        return standardExit(SQL_ERROR);
    // Settings recorded before the connect are not consulted, so reading gives SQL_NO_DATA until
    // there is a connection.
    if (!isConnected())
        return standardExit(SQL_NO_DATA);
    // The value of a call without a buffer is read into scratch and dropped;
    // the scratch is big enough for any fixed-size value.
    alignas(8) unsigned char scratch[1040];
    // The readers below thus get a real address in any case. A length outside 1 to 1040 is
    // replaced by the size of scratch, which keeps a text answer within it.
    if (value == nullptr) {
        value = scratch;
        if (bufferLength <= 0 || bufferLength > static_cast<SQLINTEGER>(sizeof scratch))
            bufferLength = sizeof scratch;
    }
    if (attribute == KO_ATTR_POOL_FIGURES) {
        std::uint64_t stats[6] = {1, 0, 0, 0, 0, 0};
        koPoolStatistics(this, stats + 1);
        // A fixed-size value, unless the application says its buffer is shorter.
        SQLRETURN rc = SQL_SUCCESS;
        std::size_t bytes = sizeof stats;
        // The figures take 48 bytes. A buffer of 20 gets the first 20 and a warning, while the
        // reported length stays 48, so the application can tell how much it needs.
        if (bufferLength > 0 && static_cast<std::size_t>(bufferLength) < bytes) {
            bytes = static_cast<std::size_t>(bufferLength);
            addOdbcWarning(ODBC_01004);
            rc = SQL_SUCCESS_WITH_INFO;
        }
        std::memcpy(value, stats, bytes);
        if (stringLength != nullptr)
            *stringLength = sizeof stats;
        return standardExit(rc);
    }
    std::int32_t length = 0;
    const int rc = getConnectOption(attribute, value, bufferLength, &length);
    // The length reaches the application after a successful read; on an error its variable keeps
    // the value it had.
    if (rc == 0 && stringLength != nullptr)
        *stringLength = length;
    return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
}

// ---- applying what was kept ----

int BaseConnection::applyBufferedAttr(const BaseBufferedAttr* attr)
{
    // Numbers and texts already in their final form go straight on, as value is the number itself
    // or the address of the kept copy.
    if (attr->narrow == 0)
        return reallySetConnectOption(attr->attribute, attr->value, attr->text != nullptr ? attr->length : 0);
    // 8-bit text kept on the handle, read in the code page of this connection.
    KoWChar* wide = nullptr;
    std::int32_t bytes = 0;
    if (widenAppText(reinterpret_cast<const char*>(attr->text), attr->length, &wide, &bytes) != 0)
        return 1;
    // The widened copy is freed right after this call, so a case of setConnectOption must not keep
    // the pointer it is given.
    const int rc = reallySetConnectOption(attr->attribute, reinterpret_cast<std::uintptr_t>(wide), bytes);
    ramFreeC(wide);
    return rc;
}

// Applies the entries that fit the present state. Applied entries stay on the list for a later run
// and refused ones are removed. A refusal does not fail the caller, which gets 0 either way.
int BaseConnection::applyStubSavedConnectOptions()
{
    if (stub == nullptr)
        return 0;
    const unsigned connected = isConnected() ? 1 : 0;
    KoNode* node = stub->bufferedAttrs.first();
    while (node != nullptr) {
        // Read before the attribute is applied, because a refused node is deleted in the body and
        // its next would be gone.
        KoNode* following = node == stub->bufferedAttrs.last() ? nullptr : node->next;
        auto* attr = static_cast<BaseBufferedAttr*>(node);
        if (connectAttrCanBeSetNow(connected, attr->attribute) && applyBufferedAttr(attr) != 0) {
            // A refused attribute is reported once and forgotten.
            if (KoError* last = KoErrorKeeper::getLastError())
                last->setWarning();
            // IM006 is ODBC's state for a driver whose connection attribute call failed during the
            // connect. It follows the downgraded error, so the application sees the cause as well.
            addOdbcWarning(ODBC_IM006);
            stub->bufferedAttrs.unlink(node);
            delete attr;
        }
        node = following;
    }
    return 0;
}

int BaseConnection::applySavedConnectOptions()
{
    // The handle's settings go first, so where the history names the same attribute, the history's
    // value is applied last and wins. The guard is taken after this step and held for the whole
    // walk, during which nodes may be unlinked.
    applyStubSavedConnectOptions();
    const unsigned connected = isConnected() ? 1 : 0;
    KoHistoryGuard guard(stub);
    KoDNode* node = eventHistory.first();
    while (node != nullptr) {
        KoDNode* following = node == eventHistory.last() ? nullptr : node->next;
        auto* event = static_cast<BaseBufferedEvent*>(node);
        // Kind 0 is what SQLSetConnectAttrW records; events of other kinds are passed over.
        if (event->kind == 0 && connectAttrCanBeSetNow(connected, event->id)) {
            // The notice is posted before the attempt, so it stands ahead of anything the setting
            // posts. On a refusal it stays, with the last error turned into a warning. After a
            // silent success it is still the last record and is taken back; after a success with a
            // warning of its own, both remain.
            KoError* notice = addOdbcWarning(ODBC_IM006);
            if (reallySetConnectOption(event->id, event->data, event->text != nullptr ? event->length : 0) != 0) {
                if (KoError* last = KoErrorKeeper::getLastError())
                    last->setWarning();
                // A refused event leaves the history, so a later replay does not try and report it
                // again.
                eventHistory.unlink(node);
                delete event;
            } else if (KoErrorKeeper::getLastError() == notice) {
                KoErrorKeeper::clearLastError();
            }
        }
        node = following;
    }
    return 0;
}
