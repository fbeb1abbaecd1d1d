// What a connection knows of its server (BaseConnection::profile()): the
// driver's information table, and what the connect and the logon found out.
// The connection writes it, in its connect, its logon steps and its reset,
// all inside its own calls; everybody else reads it through the const view
// (a driver declares its information table and the OpenSSL mode through the
// connection's named setters).  Read after the connect, never written while
// statements run, so no lock.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/kostring.h"
#include "odbc/conn/conninfo.h"

struct KoServerProfile {
    // Positioned operations emulated by default (SQL_CA1 bits): every
    // positioned change, SELECT FOR UPDATE, bulk add and lock without change.
    static constexpr std::uint64_t KO_DEFAULT_EMULATION =
        SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH |
        SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE | SQL_CA1_BULK_ADD;
    // wideTypes bits
    enum : unsigned char { WIDE_CHAR = 0x1, WIDE_VARCHAR = 0x2, WIDE_LONGVARCHAR = 0x4 };
    // openSslMode bit (OpenSSL's SSL_MODE_SEND_FALLBACK_SCSV): a retry
    // with an older protocol version says so.
    enum : std::uint32_t { KO_SSL_MODE_SEND_FALLBACK_SCSV = 0x80 };

    // ---- the driver's information table ----

    const BaseInfoType* infoChain = &BASE_DEFAULT_INFO;
    unsigned char runTimeInfo = 0;  // every number asked from getAskedForInfo
    // Positioned-statement capability flags answering 43 without a record.
    unsigned char positionedStatements = 0;

    // ---- what the connect found out ----

    std::uint64_t defaultTxnIsolation = 0;
    KoStringW dbmsName;
    KoStringW connectedServerName;
    KoStringW databaseName;
    KoStringW serverComponent;
    // The server a connect with alternates reached, "Name=value:..." in the
    // application code page (ramFreeC; null without a list).
    char* serverDescription = nullptr;
    unsigned char needLongDataLength = 0;
    std::uint64_t defaultConcurrency = SQL_CONCUR_READ_ONLY;
    std::uint64_t emulationOptions = KO_DEFAULT_EMULATION;
    std::uint64_t cursorAttrBase1 = KO_DEFAULT_EMULATION;
    std::uint64_t cursorAttrBase2 = SQL_CA2_OPT_VALUES_CONCURRENCY | SQL_CA2_SIMULATE_TRY_UNIQUE;
    // Capability masks by cursor type (CURSOR_CAP_* bits).
    std::uint64_t forwardOnlyMask = 0, staticMask = 0, keysetMask = 0, dynamicMask = 0;
    // What the masks let the connection offer, made with them after the
    // logon: the cursor types (SQL_SO bits) and, by type (forward only,
    // static, keyset driven, dynamic), the concurrencies (SQL_SCCO bits).
    bool offersMade = false;
    std::uint32_t offeredScroll = 0;
    std::uint32_t offeredConcurrency[4] = {};
    // Wide-type flags from the server's type list (WIDE_* bits).
    unsigned char wideTypes = 0;
    KoStringW cipherUsed, protocolsEnabled, protocolUsed;
    // The OpenSSL mode word of the TLS set-up: the option's, with the
    // fallback bit a retry with an older protocol adds.
    std::uint32_t openSslMode = 0;
};
