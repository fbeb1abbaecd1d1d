// The session a connection runs (BaseConnection::sessionState()): its attributes,
// its transaction and connect state, the statements' defaults, the pool's
// place and the failover mode in force.  Everybody reads it through the
// const view; the connection writes it in its own calls (under the handle's
// connectionLock, the lock of its calls), and the few writers outside go
// through the connection's named setters, each of which says the lock it
// needs.  The atomics are read outside any lock on the statements' call,
// fetch and get-data paths.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>

#include "core/kostring.h"

struct KoSessionState {
    // stateFlags bits
    enum : unsigned char {
        STATE_CONNECTED = 0x01,
        STATE_ANSI_APP = 0x02,         // the driver manager declared an 8-bit application
        STATE_IN_TRANSACTION = 0x04,
        STATE_MODIFY_SQL = 0x08,       // KO_ATTR_MODIFY_SQL: the driver may rewrite SQL text
        STATE_NO_QUIET_WINDOW = 0x40,  // SQL_ATTR_QUIET_MODE set to no window
        STATE_BROWSE_IDLE = 0x80       // no browse waits for its next step
    };
    struct StmtDefault {
        std::int32_t attribute;
        std::uint64_t value;
    };

    // Statements write it (an array run in one transaction): under the
    // handle's connectionLock (KoConnectionStep), as every statement reads it.
    std::uint64_t autocommit = 1;
    // Statements write it (the open transaction, begun and ended by their
    // steps): atomic, bit by bit, as other statements read other bits (the
    // 8-bit application's mapping) on their get-data path outside the lock;
    // what they start and end still runs under the handle's connectionLock
    // (KoConnectionStep).
    std::atomic<unsigned char> stateFlags{STATE_BROWSE_IDLE};
    std::uint64_t attrAccessMode = SQL_MODE_READ_WRITE;
    std::uint64_t attrLoginTimeout = 0;
    std::uint64_t attrTxnIsolation = 0;
    std::uint64_t attrQuietMode = 0;
    std::uint64_t attrPacketSize = 0;
    std::uint64_t attrConnectionTimeout = 0;
    std::uint32_t wideCharKind = 1;    // 1 UTF-16 (3 with the Unicode workarounds), 2 UTF-8, 0 the application code page
    std::uint64_t resourceCodePage = 1;
    std::uint32_t driverInfoSwitch = 1;  // KO_ATTR_DRIVER_INFO_SWITCH
    KoStringW currentCatalog;
    KoStringW traceIdentifier;
    char* dataUrl = nullptr;           // KO_ATTR_DATA_URL: "data://" and the value
    // Statement attributes given on the connection: the defaults of new statements.
    StmtDefault stmtDefaults[24] = {};
    unsigned stmtDefaultCount = 0;
    std::int32_t xaState = 0;
    bool xaMutexHeld = false;
    // Statements write it: atomic, the pooled retry restores the configured
    // mode while other statements' calls read it (relaxed on the call and
    // fetch paths: a plain load).
    std::atomic<std::int32_t> failoverMode{0};
    // Set when the connection comes out of the pool: the first failover is
    // retried once.  Statements write it: atomic, cleared by the pooled
    // retry of any statement's call, read by every call that may retry.
    std::atomic<std::int32_t> takenFromPool{0};
    // The pool's place of the connection (connpool.cpp, under the pools' lock).
    unsigned char pooled = 0;
    std::int64_t poolIndex = -1;
    std::int64_t poolSlot = -1;
    // The time of the last successful exchange: statements write it (each
    // exchange), the keep-alive thread reads it: atomic.
    std::atomic<std::int64_t> lastActivity{0};
};
