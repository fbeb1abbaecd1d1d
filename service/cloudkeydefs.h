// The service connection's own keys, read after the generic options: one
// table, so that a key's alias and default stand in one place.  The reader
// (cloudkeys.cpp) and the keyword reference both come from it.
#pragma once

// X(name, alias, default, flags); alias and default may be nullptr.
#define KO_CLOUD_KEYS(X) \
    X(TessalineDataSource, u"TSQDS", nullptr, 0) \
    X(ZAVurerOvadIvoziz, u"NXCDS", nullptr, 0) \
    X(Database, u"DB", u"", 0) \
    X(Service, u"SRVC", nullptr, 0) \
    X(DataSourceUser, u"DSU", nullptr, 0) \
    X(DataSourcePassword, u"DSP", nullptr, KO_CLOUD_KEY_SECRET) \
    X(PortNumber, u"PORT", u"8080", KO_CLOUD_KEY_NUMBER) \
    X(MaxFetchRows, u"MFR", u"0", KO_CLOUD_KEY_NUMBER) \
    X(TransactionMode, u"TM", u"2", KO_CLOUD_KEY_NUMBER) \
    X(EncryptionMethod, u"EM", u"1", KO_CLOUD_KEY_GENERIC | KO_CLOUD_KEY_NUMBER) \
    X(TrustStore, u"TS", nullptr, KO_CLOUD_KEY_GENERIC) \
    X(TrustStorePassword, u"TSP", nullptr, KO_CLOUD_KEY_GENERIC | KO_CLOUD_KEY_SECRET) \
    X(HostNameInCertificate, u"HNIC", nullptr, KO_CLOUD_KEY_GENERIC) \
    X(ValidateServerCertificate, u"VSC", nullptr, KO_CLOUD_KEY_GENERIC) \
    X(ProxyHost, u"PXHN", nullptr, KO_CLOUD_KEY_GENERIC) \
    X(ProxyPort, u"PXPT", u"0", KO_CLOUD_KEY_GENERIC | KO_CLOUD_KEY_NUMBER) \
    X(ProxyUser, u"PXU", nullptr, KO_CLOUD_KEY_GENERIC) \
    X(ProxyPassword, u"PXPW", nullptr, KO_CLOUD_KEY_GENERIC | KO_CLOUD_KEY_SECRET) \
    X(WSRetryCount, u"WSRC", u"3", KO_CLOUD_KEY_NUMBER) \
    X(WSTimeout, u"WST", u"120", KO_CLOUD_KEY_NUMBER) \
    X(LogonDomain, u"LD", nullptr, 0) \
    X(EnableWCharSupport, u"EWS", nullptr, 0) \
    X(MaxVarcharSize, u"MVS", nullptr, KO_CLOUD_KEY_NUMBER) \
    X(RequestIncrementSize, u"REQIS", u"0", KO_CLOUD_KEY_NUMBER) \
    X(ResponseIncrementSize, u"RESIS", u"0", KO_CLOUD_KEY_NUMBER) \
    X(MaxNumBuffers, u"MNB", u"0", KO_CLOUD_KEY_NUMBER) \
    X(MaxPooledBuffers, u"MPB", u"0", KO_CLOUD_KEY_NUMBER) \
    X(MaxResponseSize, u"MXRSZ", u"0", KO_CLOUD_KEY_NUMBER) \
    X(FreeBuffersOnDisconnect, u"FBOD", u"1", 0) \
    X(MaximumBufferSize, u"MaxBuf", u"0", KO_CLOUD_KEY_NUMBER) \
    X(MinimumBufferSize, u"MinBuf", u"0", KO_CLOUD_KEY_NUMBER) \
    X(MinimumReleaseColumnDataSize, u"MRCDS", u"0", KO_CLOUD_KEY_NUMBER) \
    X(ClientTimeZone, u"CTZ", nullptr, 0) \
    X(Protocol, u"PROT", nullptr, KO_CLOUD_KEY_NUMBER) \
    X(RequestCompressionSize, u"RCS", u"128", KO_CLOUD_KEY_NUMBER) \
    X(RequestCompressionType, u"RCT", u"", 0) \
    X(ResponseCompressionType, u"REQCT", u"", 0) \
    X(ExtendedProperties, u"EP", nullptr, 0) \
    X(DeviceID, u"DEV", nullptr, 0) \
    X(PostExcessResponseWarnings, u"PERW", nullptr, 0) \
    X(CancelTesting, nullptr, nullptr, 0) \
    X(CryptoProtocolVersion, u"CPV", nullptr, KO_CLOUD_KEY_GENERIC) \
    X(DiagnosticFile, u"DF", nullptr, 0) \
    X(HostName, u"Host", nullptr, 0)

// Bits that combine in a row's flags: EncryptionMethod carries GENERIC | NUMBER, 0x4 | 0x2 = 0x6.
// The rows above may use these names before they are declared, because the list is expanded only
// further down.
enum : unsigned {
    // secureNames() collects the name and alias of each row with this bit for isSecureKeyValue.
    // DataSourceUser and ProxyUser lack the bit and are added there by id.
    KO_CLOUD_KEY_SECRET = 0x1,   // a password: never written anywhere in the clear
    KO_CLOUD_KEY_NUMBER = 0x2,   // decimal text
    // The proxy keys and CryptoProtocolVersion are read again whatever the defaults file holds;
    // EncryptionMethod, the trust-store texts and ValidateServerCertificate only when that file
    // has an entry that calls for it.
    KO_CLOUD_KEY_GENERIC = 0x4   // also a generic option; read again by the service
};

// Each id is its row's position, so it indexes kCloudKeys directly: CK_TessalineDataSource is 0.
// The count must stay last, as it sizes the table.
enum KoCloudKeyId : unsigned short {
#define KO_CLOUD_KEY_ID(name, alias, def, flags) CK_##name,
    KO_CLOUD_KEYS(KO_CLOUD_KEY_ID)
#undef KO_CLOUD_KEY_ID
    KO_CLOUD_KEY_COUNT
};

struct KoCloudKey {
    const char16_t* name;
    // Null when the key has no second name, as for CancelTesting; secureNames() skips a null.
    const char16_t* alias;
    // Null differs from empty: with null, readNumber leaves the caller's variable as it was. A
    // reader may pass another default, as PortNumber does with 443 under encryption.
    const char16_t* defaultText;
    unsigned flags;
};

// Expanded from the same list as the ids, so the two cannot fall out of step. It is constexpr
// because secureNames() walks it at compile time.
inline constexpr KoCloudKey kCloudKeys[KO_CLOUD_KEY_COUNT] = {
#define KO_CLOUD_KEY_ROW(name, alias, def, flags) {u## #name, alias, def, flags},
    KO_CLOUD_KEYS(KO_CLOUD_KEY_ROW)
#undef KO_CLOUD_KEY_ROW
};
