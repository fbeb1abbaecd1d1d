/*
 * Fits the framework's connection to the service. The constructor declares what the driver
 * supports and registers this connection with the session's transport; the other methods answer
 * framework hooks for statements, logon, data sources and resource texts. Requests the driver does
 * not serve post an error and return a failure value. The entrance and exit hooks both clear the
 * noted call failure, and the exit hook also renames the brand in the posted diagnostics when the
 * session's keys ask for it. Added resource texts are read from the type table in the same
 * session.
 */
#include "service/connect.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/diag/odbcstate.h"
#include "core/strfunc.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/stmt/baserecord.h"
#include "platform/kovaluep.h"
#include "service/cloudinfo.h"
#include "service/cloudkeys.h"
#include "service/cloudsetup.h"
#include "service/statemen.h"
#include "odbc/stmt/stmthooks.h"

CloudConnection::CloudConnection(BaseEnv* environment) : BaseConnection(environment)
{
    declareThreadingMode(THREADPERCONNECTION);
    declare().wideHooks = true;
    declare().unicodeWorkarounds = true;
    declare().loginTimeoutSupport = true;
    declare().queryTimeoutSupport = true;
    // Its statements take and answer SQL_ATTR_CURSOR_SENSITIVITY.
    declare().cursorSensitivity = true;
    declare().cancelWithoutLock = true;
    declare().defaultLoginTimeout = 0;
    declare().allowedEncryptionMethods = 0x2;
    declare().protectedKeyTest = isSecureKeyValue;
    declare().wideTypeAttributes = true;
    declare().failoverSupport = true;
    useInfoTable(&kCloudInfoTable);
    // The setup table is passed as a bare pointer, so its count has to be declared with it.
    declare().setupInfo = kCloudSetupInfo;
    declare().setupInfoCount = kCloudSetupInfoCount;
    // The password is asked at the first browse step, and must be given.
    declare().browsePasswordStep = 1;
    declare().browsePasswordLevel = 1;
    declare().browsePasswordMandatory = 1;
    // The service's preparations and results do not outlive a transaction.
    declare().closesStatementsAtTransactionEnd = true;
    // The transport holds plain function pointers and gets this connection as their context, so
    // the object must stay at its address while the transport can call back.
    session.transport.transactionTimedOut = &cloudTimedOutExchange;
    session.transport.transactionContext = this;
    session.transport.exchanged = &cloudExchanged;
    session.transport.cancelTimedOut = &cloudCancelTimedOut;
}

namespace {

// Entries end with a zero, those after the first begin with '*', and an extra zero closes the
// list. The short names below follow the same order (HostName and Host, PortNumber and Port,
// Database and DB), so a new attribute belongs at the same position in both.
const KoWChar kFailoverAttributes[] = {'H', 'o', 's', 't', 'N', 'a', 'm', 'e', 0, '*', 'P', 'o', 'r', 't', 'N', 'u',
                                       'm', 'b', 'e', 'r', 0, '*', 'D', 'a', 't', 'a', 'b', 'a', 's', 'e', 0, 0};
const KoWChar kFailoverShortAttributes[] = {'H', 'o', 's', 't', 0, '*', 'P', 'o', 'r', 't', 0, '*', 'D', 'B', 0, 0};
const KoWChar kFailoverDefaults[] = {0, 0, 0, 0};

} // namespace

const KoWChar* CloudConnection::getFailoverAttributes() { return kFailoverAttributes; }
const KoWChar* CloudConnection::getFailoverShortAttributes() { return kFailoverShortAttributes; }
const KoWChar* CloudConnection::getFailoverDefaultValues() { return kFailoverDefaults; }

int CloudConnection::allocStatement(BaseStatement** out)
{
    // The framework's statement and the service's hooks, made as a pair.
    *out = koNewStatement(this, [](BaseStatementSite* site) -> BaseStatementHooks* {
        // With nothrow a failed allocation comes back as null and no exception passes through the
        // framework.
        return new (std::nothrow) CloudStatement(site);
    });
    return *out == nullptr ? 1 : 0;
}

namespace {

// The error must be posted first, because the hook's name is then appended to the last record; the
// names passed in begin with a space to set them apart from the text before.
int refuseBrowse(const char* hook)
{
    addOdbcError(ODBC_HY000, 0);
    KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(hook));
    return 1;
}

} // namespace

int CloudConnection::modifyBrowse(const KoWChar*, KoWChar**)
{
    return refuseBrowse(" modifyBrowse");
}

int CloudConnection::processBrowse(KoValueParser*)
{
    return refuseBrowse(" processBrowse");
}

// Connects only when no dialog is needed. SQL_DRIVER_PROMPT is refused even with full credentials;
// the other completion values go on to finishConnect once both user id and password are present.
int CloudConnection::connectLogonDialogStartW(void*, unsigned short completion, void*)
{
    if (completion == SQL_DRIVER_PROMPT || !hasUserId() || !hasPassword()) {
        addOdbcError(ODBC_HY000, KO_MSG_NO_PROMPT);
        // Reached with another completion value only when the user id or password is missing, so
        // the note is not made for a refused prompt.
        if (completion != SQL_DRIVER_PROMPT)
            cloudNoteDataSourceCredentials(*this);
        return 1;
    }
    return finishConnect();
}

// No sink type is served, so the type is ignored and the answer is always an error and null.
KoDataSink* CloudConnection::getDriverSink(KoDataSinkType)
{
    addOdbcError(ODBC_HY000, 0);
    return nullptr;
}

KoDataSource* CloudConnection::getDriverSource(KoDataSourceType type)
{
    if (type != KO_SOURCE_CONTINUE) {
        addOdbcError(ODBC_HY000, 0);
        return nullptr;
    }
    // No pointer to the new source is kept here, so releasing it falls to the code that receives
    // it.
    auto* source = new (std::nothrow) KoContinueSource();
    if (source == nullptr)
        addOdbcError(ODBC_HY001);
    return source;
}

// Writes at most size units including the closing zero, cutting longer texts; with size 0 not even
// the zero fits and the buffer is left alone.
void CloudConnection::getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size)
{
    if (size == 0)
        return;
    if (n < KO_FIRST_ADDED_RESOURCE) {
        winGetString(buffer, size, n);
        // Without the catalogue every text is its number: records still
        // name the driver, not "[ODBC 20101 driver]".
        static const char kName[] = "Tessaline";
        if (n == KO_RES_DRIVER_NAME && buffer[0] >= '0' && buffer[0] <= '9') {
            // One unit is held back for the zero: size 5 stores four letters and then the zero.
            unsigned long i = 0;
            for (; i + 1 < size && kName[i] != 0; ++i)
                buffer[i] = static_cast<KoWChar>(kName[i]);
            buffer[i] = 0;
        }
        return;
    }
    // Texts the type information added (local type names, create
    // parameters); a number past them reads as itself.
    const unsigned index = n - KO_FIRST_ADDED_RESOURCE;
    // The index undoes the numbering of addResourceString: with 65000 as the first id, 65002 reads
    // resources[2].
    const CloudTypeTable& types = session.types;
    // Declared out here because text may still point to it during the final copy. An unsigned
    // short has at most five digits, so eight units hold the number and its zero.
    KoWChar digits[8];
    const KoWChar* text = nullptr;
    if (index < types.resourceCount && types.resources[index] != nullptr) {
        text = types.resources[index];
    } else {
        char ascii[8];
        const int length = std::snprintf(ascii, sizeof ascii, "%u", static_cast<unsigned>(n));
        // Runs to length inclusive, so the closing zero is copied too.
        for (int i = 0; i <= length; ++i)
            digits[i] = static_cast<KoWChar>(ascii[i]);
        text = digits;
    }
    unsigned long i = 0;
    for (; i + 1 < size && text[i] != 0; ++i)
        buffer[i] = text[i];
    buffer[i] = 0;
}

namespace {

const KoSize kBrandMessageUnits = 4096;

// Stops at the first difference, and a closing zero is one, so a text shorter than the word is not
// read past its end.
bool startsWithOrvane(const KoWChar* text)
{
    static const char kWord[] = "[Orvane";
    for (KoSize i = 0; kWord[i] != 0; ++i)
        if (text[i] != static_cast<KoWChar>(kWord[i]))
            return false;
    return true;
}

} // namespace

// Renames in two passes: the first builds all replacement records without touching the list, the
// second swaps them in. Running out of memory in between therefore leaves the list as it was and
// never half renamed.
void cloudFixErrors(BaseErrorList* list)
{
    if (list == nullptr || list->isOutOfMemory() || list->getCount() == 0)
        return;
    const KoSize count = list->getCount();
    KoWChar* text = static_cast<KoWChar*>(ramAlloc(kBrandMessageUnits * sizeof(KoWChar)));
    KoError** made = static_cast<KoError**>(ramAlloc(count * sizeof(KoError*)));
    if (text == nullptr || made == nullptr) {
        ramFreeC(text);
        ramFreeC(made);
        return;
    }
    KoSize built = 0;
    bool complete = true;
    for (; built < count; ++built) {
        KoError* old = list->getErrorAt(built);
        // Null marks a record to leave alone. Static records stay marked so, which keeps them from
        // the delete in the second pass.
        made[built] = nullptr;
        if (old == nullptr || old->isStatic())
            continue;
        KoSize length = 0;
        int truncated = 0;
        BaseError::getMessageW(old, list, text, kBrandMessageUnits, &length, &truncated);
        if (!startsWithOrvane(text))
            continue;
        static const char kBrand[] = "Pellan";
        // Both words have six letters, so the new one is written in place after the bracket:
        // "[Orvane]" becomes "[Pellan]". A word of another length would need the rest of the text
        // moved.
        for (KoSize i = 0; kBrand[i] != 0; ++i)
            text[1 + i] = static_cast<KoWChar>(kBrand[i]);
        auto* record = new (std::nothrow) BaseError(old->msgNo, text, old->isWarning() ? KO_WARNING : KO_ERROR,
                                                    old->odbcNo, 0);
        // A record that could not store its text counts as a failed allocation. The break leaves
        // built at this position, whose entry is still null, so the second pass covers exactly the
        // finished ones.
        if (record == nullptr || record->getErrorTextW() == nullptr) {
            delete record;
            complete = false;
            break;
        }
        // The text is whole now: the diagnostic functions add no prefix.
        record->flags = static_cast<unsigned char>(old->flags | KoError::FLAG_SERVER);
        // The constructor took only the numbers, text and severity; the native code, position,
        // sequence and states are carried over so that an application sees a change in the text
        // alone.
        record->native = old->native;
        record->row = old->row;
        record->column = old->column;
        record->sequence = old->sequence;
        record->argCodePage = old->argCodePage;
        std::memcpy(record->interfaceCode, old->interfaceCode, sizeof record->interfaceCode);
        std::memcpy(record->explicitState, old->explicitState, sizeof record->explicitState);
        made[built] = record;
    }
    for (KoSize i = 0; i < built; ++i) {
        if (made[i] == nullptr)
            continue;
        // After a failure the replacements made so far are dropped and their originals stay in the
        // list.
        if (!complete) {
            delete made[i];
            continue;
        }
        // The old record is fetched before its slot is overwritten, or its pointer would be lost.
        // It is detached from the list and deleted only once the new record has taken its place.
        KoError* old = list->getErrorAt(i);
        made[i]->ownerList = list;
        list->setObjectAt(i, made[i]);
        old->ownerList = nullptr;
        delete old;
    }
    ramFreeC(made);
    ramFreeC(text);
}

int CloudConnection::driverStandardEntrance()
{
    cloudForgetCallFailure();
    return 0;
}

int CloudConnection::driverStandardExit()
{
    cloudForgetCallFailure();
    // Renaming works on the records posted by now, so it belongs at the exit. The hook returns 0
    // even if memory ran out, in which case the diagnostics keep their first wording.
    if (session.keys.pellanService != 0)
        cloudFixErrors(getDiagnostics());
    return 0;
}
