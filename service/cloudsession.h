// What the service connection keeps for its session: the service keys read
// at each connect, the login's database information, and the transport.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/membuf.h"
#include "core/kotypes.h"
#include "service/clouderror.h"
#include "service/cloudhttp.h"
#include "service/cloudtypes.h"

// Default hosts of the two service kinds.
extern const KoWChar kCloudVozovizHost[];
extern const KoWChar kCloudPellanHost[];

struct CloudKeys {
    CloudKeys() = default;
    ~CloudKeys() { release(); }
    CloudKeys(const CloudKeys&) = delete;
    CloudKeys& operator=(const CloudKeys&) = delete;
    // Frees every text read from the keys (the protected buffers are emptied).
    void release();

    KoWChar* messagePrefix = nullptr;
    KoWChar* dataSource = nullptr;          // sent at login; null when unset
    KoWChar* serviceName = nullptr;
    const KoWChar* hostName = nullptr;      // serviceName, a built-in default host or alternateHost
    KoWChar* alternateHost = nullptr;       // the host a failover list's entry named for this attempt
    unsigned char pellanService = 0;
    std::uint64_t portNumber = 0;
    std::int32_t maxFetchRows = 0;
    std::uint32_t transactionMode = 2;
    std::uint32_t configuredTransactionMode = 2;
    char* proxyHost = nullptr;              // UTF-8
    KoMemoryBuffer proxyUser;
    KoMemoryBuffer proxyPassword;
    char* proxyUserText = nullptr;          // UTF-8 clear text while a handle is set up
    char* proxyPasswordText = nullptr;
    KoWChar* logonDomain = nullptr;
    std::uint16_t enableWCharSupport = 1;
    std::int64_t maxVarcharSize = INT64_MAX;
    int freeBuffersOnDisconnect = 1;
    KoWChar clientTimeZoneName[64] = {};
    KoWChar clientTimeZoneOffset[16] = {};
    std::uint16_t protocolVersion = 13;
    KoWChar* extendedProperties = nullptr;
    unsigned char postExcessResponseWarnings = 0;
    unsigned char cancelTesting = 0;
    char* cryptoProtocolVersion = nullptr;
    char* diagnosticFile = nullptr;
    KoMemoryBuffer dataSourceUser;
    KoMemoryBuffer dataSourcePassword;
    char installDir[1025] = {};
    char caFile[1100] = {};
};

struct CloudDatabaseInfo {
    CloudDatabaseInfo() = default;
    ~CloudDatabaseInfo() { release(); }
    CloudDatabaseInfo(const CloudDatabaseInfo&) = delete;
    CloudDatabaseInfo& operator=(const CloudDatabaseInfo&) = delete;
    void release();

    unsigned char bits[88] = {};
    std::int32_t integers[36] = {};
    std::int32_t odbcIntegers[30] = {};
    // Strings 8, 13, 14 and 15 are kept as 8-bit copies in strings8 (their
    // strings entry stays null); the others as UTF-16 (null stays null).
    KoWChar* strings[18] = {};
    char* strings8[18] = {};
};

// Version text normalisation of the login: "NN.NN.NNNN" first.  Returns a
// new text (ramFreeC) or null when out of memory; a text without a
// version comes back as a copy.
KoWChar* cloudNormaliseDatabaseVersion(const KoWChar* text);
bool validDatabaseVersion(const KoWChar* text);
bool dbVerMatch(const KoWChar* text);

// Parses the client time zone setting (null or empty: the local zone) into
// the 64-unit name and 16-unit offset.  0, or 1 with 1215 or 1220 posted.
int setClientTimeZone(const KoWChar* text, KoWChar name[64], KoWChar offset[16]);

// Everything the service connection holds for its session.
struct CloudSession {
    CloudKeys keys;
    CloudDatabaseInfo info;
    CloudTransport transport;
    CloudErrorContext errors;
    CloudTypeTable types;
    // Last statement number used in a request URL (statements of a
    // THREADSAFE connection draw theirs side by side).
    std::atomic<std::uint64_t> statementCounter{0};
};
