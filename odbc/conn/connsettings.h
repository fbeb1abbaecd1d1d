// What a connect reads and keeps until the next one: the options, the
// service's declarations and the values made from them.  The connection
// holds it privately and writes it while it connects; everyone else reads
// it through BaseConnection::settings().
#pragma once

#include <cstdint>

#include "core/cpconv.h"
#include "core/kostring.h"
#include "odbc/conn/connopts.h"

struct KoSetupInfoW;

enum KoThreadingMode { THREADSAFE = 0, THREADPERCONNECTION = 1, THREADPERDRIVER = 2 };

// An option a driver with 8-bit hooks reads by its own number.
struct KoDriverOptionName {
    unsigned short id;
    const char* longName;
    const char* shortName;  // null: none
};

// Facts the service layer declares in its constructor that steer the option
// reading; the values here are the framework's.
struct KoConnDeclarations {
    bool wideHooks = false;
    // The driver's preparations and results do not outlive a transaction: its
    // end takes every statement back to prepared, a kept preparation
    // closing its results through the driver.
    bool closesStatementsAtTransactionEnd = false;
    // The statement's compile hook takes 8-bit text (prepareCompile) instead
    // of UTF-16 (prepareCompileW).
    bool eightBitCompile = false;
    // The catalog hooks take 8-bit arguments (the twins of the result sets)
    // and the driver's catalog rows hold 8-bit text.
    bool eightBitCatalog = false;
    // Table names are file names: a catalog argument loses its extension.
    bool tableNamesAreFileNames = false;
    // The driver's columns answer may leave tables out: SQLColumns describes
    // the tables SQLTables finds as well.
    bool columnsMayBeIncomplete = false;
    bool unicodeWorkarounds = false;
    bool loginTimeoutSupport = false;
    bool queryTimeoutSupport = false;
    // SQLCancel under ODBC 2 behaviour does not wait for the connection's
    // lock before it looks for a running call.
    bool cancelWithoutLock = false;
    bool failoverSupport = false;
    bool connectionTimeoutSupport = false;
    bool wideTypeAttributes = false;  // KO_ATTR_APP_WCHAR_TYPE and KO_ATTR_RESOURCE_CODE_PAGE_KIND
    bool xaSupport = false;
    // An XA enlistment (attribute 1208) holds the connection's XA mutex.
    bool xaHoldsConnectionMutex = false;
    // Every call of an enlisted connection takes the distributed-transaction lock.
    bool dtcLock = false;
    bool asyncSupport = false;
    bool currentUserSupport = false;
    bool cursorSensitivity = false;
    bool simulateCursorUnsupported = false;
    bool keysetFallback = false;
    // The largest value a statement may set (0: no limit); a larger one is
    // lowered with 01S02.
    std::uint64_t queryTimeoutLimit = 0;
    std::uint64_t maxRowsLimit = 0;
    std::uint64_t maxLengthLimit = 0;
    std::uint64_t rowArrayLimit = 0;  // SQL_ROWSET_SIZE and SQL_ATTR_ROW_ARRAY_SIZE
    std::uint64_t paramsetLimit = 0;
    // Two locking capabilities: either makes the default concurrency of an
    // ODBC 2 application's statements SQL_CONCUR_LOCK (this driver sets
    // neither).
    bool odbc2LockingCursors = false;
    bool odbc2LockingRows = false;
    std::int64_t defaultLoginTimeout = 15;
    std::uint64_t defaultBulkLoadThreshold = 2;
    std::uint64_t supportedBulkLoadOptions = 0;
    std::uint64_t defaultBulkLoadOptions = 0;
    const char* encryptionMethodDefault = "0";
    unsigned short allowedEncryptionMethods = 0;
    int (*protectedKeyTest)(const KoSubStringW* key) = nullptr;
    // The driver's keys for browse connect (null: none) and the password
    // step: asked at browsePasswordLevel, mandatory or not.
    const KoSetupInfoW* setupInfo = nullptr;
    unsigned short setupInfoCount = 0;
    unsigned char browsePasswordStep = 0;
    std::int16_t browsePasswordLevel = 1;
    unsigned char browsePasswordMandatory = 1;
    // The options the 8-bit lookup by number finds (null: none).
    const KoDriverOptionName* driverOptionNames = nullptr;
    unsigned driverOptionNameCount = 0;
};

// One option's value as read at the last connect.
struct KoOptionValue {
    std::int64_t number = 0;
    KoWChar* text = nullptr;     // TEXT and PATH kinds (ramFreeC)
    char* text8 = nullptr;       // TEXT8 and PATH8 kinds (ramFreeC)
    unsigned short source = 5;   // KO_SRC_*
};

class KoConnectionSettings {
public:
    std::int64_t optionNumber(KoOptionId id) const { return options[id].number; }
    unsigned short optionSource(KoOptionId id) const { return options[id].source; }
    const KoWChar* optionText(KoOptionId id) const { return options[id].text; }
    const char* optionText8(KoOptionId id) const { return options[id].text8; }

    KoConnDeclarations declarations;
    KoOptionValue options[KO_OPTION_COUNT];
    std::int32_t threadingMode = THREADPERCONNECTION;
    std::uint64_t workarounds = 0;
    // The FailoverMode read; the connection's failoverMode starts from it and
    // a pooled retry goes back to it.
    std::int32_t configuredFailoverMode = 0;
    std::uint32_t cpvFlags[6] = {};
    std::uint32_t ldapCpvFlags[6] = {};
    // OpenSSL's SSL_OP_NO_* bits of the protocol versions switched off
    // (BaseConnection::KO_SSL_NO_*).
    std::uint64_t openSslOptions = 0;
    std::int64_t IANAAppCodePage = 4;
    // The connect found IANAAppCodePage set (else the page above is the default).
    bool appCodePageGiven = false;
    unsigned long appMinCharSize = 1;
    unsigned long appMaxCharSize = 1;
    // Also set by the application's wide code page attribute
    // (BaseConnection::setWideCodePage).
    std::int64_t wideCodePage = KO_PAGE_UTF16LE;
    // The most bytes a character takes in wideCodePage (two for UTF-16).
    unsigned long wideMaxCharSize = 2;
    KoStringW dataSourceName;
    KoStringW driverSection;
    KoStringW profilePath;
    KoStringW driverDirectory;
    unsigned char loginTimeoutWasMinusOne = 0;
    unsigned char queryTimeoutWasMinusOne = 0;
    unsigned char staticCursorEmulation = 1;
    // The REMARKS overrides of the catalog results (0: none).
    std::int64_t remarksColumnSize = 0;
    std::int64_t remarksDataType = 0;
    // Owned by the connection (ramFreeC).
    KoWChar* alternateServerList = nullptr;
    KoWChar* serverAttributes = nullptr;
};
