// The generic connection options: one table, read at every connect in this
// order.  Each row: long name (INI key and keyword), short alias, default
// text, how the text becomes a value, flags, the value range with what lies
// outside it, and the fallback for a bad or absent value.  Everything else
// (the ids, the reader's table, the tests) is generated from this list.
#pragma once

#include <cstdint>

#include "odbc/conn/connmsgno.h"

// X(name, alias, default, kind, flags, low, high, message, fallback)
//   message: the error posted for a value the option refuses (range, bad
//   character, unsafe path, unknown word, missing companion); 0 none.
#define KO_CONN_OPTIONS(X) \
    X(AutoTune, "AT", nullptr, IS1, 0, 0, 0, 0, 0) \
    X(ProfileName, "PN", "_NOT_USED", TEXT, 0, 0, 0, 0, 0) \
    X(ProfileDirectory, "PD", nullptr, TEXT, 0, 0, 0, 0, 0) \
    X(ExtendedOptions, "XO", nullptr, USED, 0, 0, 0, 0, 0) \
    X(DESCRIPTION, "DESC", nullptr, USED, 0, 0, 0, 0, 0) \
    X(FILEDSN, nullptr, nullptr, USED, 0, 0, 0, 0, 0) \
    X(LOGONID, "UID", nullptr, SECRET, KO_OPT_CRED, 0, 0, 0, 0) \
    X(USER, nullptr, nullptr, SECRET, KO_OPT_CRED, 0, 0, 0, 0) \
    X(PASSWORD, "PWD", nullptr, SECRET, KO_OPT_CRED, 0, 0, 0, 0) \
    X(MODIFYSQL, "MS", "1", NOT0, 0, 0, 0, 0, 0) \
    X(WORKAROUNDS, "WA", "0", U64, 0, 0, 0, 0, 0) \
    X(WORKAROUNDS2, "WA2", "0", U64, 0, 0, 0, 0, 0) \
    X(WORKAROUNDS3, "WA3", "0", U64, 0, 0, 0, 0, 0) \
    X(USEVENDORSQLSTATES, "UVSS", "0", STARTS1, 0, 0, 0, 0, 0) \
    X(DEFAULTLONGDATABUFFLEN, "DLDBL", "1024", U64, 0, 0, 0, 0, 0) \
    X(CATALOGOPTIONS, "CO", "0", U64, 0, 0, 0, 0, 0) \
    X(MAXROWSETSIZE, "MRS", "0", U64, 0, 0, 0, 0, 0) \
    X(FILEHANDLES, "FH", "0", U16, 0, 0, 0, 0, 0) \
    X(TRANSLATIONSHAREDLIBRARY, nullptr, nullptr, TEXT, 0, 0, 0, 0, 0) \
    X(TRANSLATIONOPTION, nullptr, "0", U64, 0, 0, 0, 0, 0) \
    X(STATICTOKEYSET, "STK", "0", U16, 0, 0, 0, 0, 0) \
    X(DRIVERCOMPATIBILITY, "DCOMP", "0", U16, 0, 0, 0, 0, 0) \
    X(USELONGQUALIFIERS, "ULQ", "0", U16, 0, 0, 0, 0, 0) \
    X(USEPOSITIVESCALE, "UPS", "1", U16, 0, 0, 0, 0, 0) \
    X(APPLICATIONUSINGTHREADS, "AUT", "1", BOOL, 0, 0, 0, KO_MSG_BAD_BOOLEAN, 0) \
    X(SETUNICODEWORKAROUNDS, "SUW", "1", IS1, 0, 0, 0, 0, 0) \
    X(IdentifierNameCaseSensitive, "INCS", "1", IS1, 0, 0, 0, 0, 0) \
    X(MetadataIdOffCaseInsensitive, "MIOCI", "0", IS1, 0, 0, 0, 0, 0) \
    X(THREADCAPABILITY, "TCA", nullptr, KEYWORD, 0, 0, 0, 0, 0) \
    X(STATICCURSORLONGCOLBUFFLEN, "SCLCBL", "4096", U64, 0, 0, 0, 0, 0) \
    X(REPORTCODEPAGECONVERSIONERRORS, "RCCE", "0", U32, 0, 0, 0, 0, 0) \
    X(ProxyMode, "PXM", "0", U32, KO_OPT_RANGEMSG, 0, 1, KO_MSG_PROXY_MODE, 0) \
    X(ProxyHost, "PXHN", nullptr, TEXT8, 0, 0, 0, KO_MSG_PROXY_HOST, 0) \
    X(ProxyPort, "PXPT", nullptr, U32, 0, 0, 0, KO_MSG_PROXY_PORT, 0) \
    X(ProxyUser, "PXU", nullptr, TEXT8, 0, 0, 0, 0, 0) \
    X(ProxyPassword, "PXPW", nullptr, TEXT8, KO_OPT_SCR, 0, 0, 0, 0) \
    X(EncryptionMethod, "EM", "0", U32, KO_OPT_RANGEMSG, 0, 8, KO_MSG_ENCRYPTION_METHOD, 0) \
    X(LDAPEncryptionMethod, "LDAPEM", "0", U32, KO_OPT_RANGEMSG, 0, 1, KO_MSG_ENCRYPTION_METHOD, 0) \
    X(OpenSSLOptions, "OSO", nullptr, U32, 0, 0, 0, 0, 0) \
    X(OpenSSLMode, "OSM", "0", U32, 0, 0, 0, 0, 0) \
    X(DisableStaticCursorEmulation, "DSCE", "0", STARTS1, 0, 0, 0, 0, 0) \
    X(AllowedOpenSSLVersions, "AOV", "3.0", USED, 0, 0, 0, 0, 0) \
    X(EnableFIPS, "EF", "0", STARTS1, 0, 0, 0, 0, 0) \
    X(CryptoProtocolVersion, "CPV", nullptr, LIST, 0, 0, 0, KO_MSG_CRYPTO_PROTOCOL, 0) \
    X(CipherList, "CL", nullptr, TEXT8, 0, 0, 0, KO_MSG_TLS_CIPHER_LIST, 0) \
    X(TLSTunnel, "TT", "0", STARTS1, 0, 0, 0, 0, 0) \
    X(KeepConnectionActive, "KCA", "0", IS1, 0, 0, 0, 0, 0) \
    X(SocketIdleTimeCheckInterval, "SITCI", nullptr, S64, KO_OPT_BADFB|KO_OPT_ABSENTFB, 0, 0, 0, 1500) \
    X(PRNGSeedFile, "PSF", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(PRNGMaxBytes, "PMB", nullptr, S64, 0, 0, 0, 0, 0) \
    X(PRNGSeedSource, "PSS", "0", DIGIT, KO_OPT_CLAMP, 0, 2, 0, 0) \
    X(TrustStore, "TS", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(TrustStorePassword, "TSP", nullptr, TEXT8, KO_OPT_SCR, 0, 0, 0, 0) \
    X(KeyStore, "KS", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(KeyStorePassword, "KSP", nullptr, TEXT8, KO_OPT_SCR, 0, 0, 0, 0) \
    X(KeyPassword, "KP", nullptr, TEXT8, KO_OPT_SCR, 0, 0, 0, 0) \
    X(LDAPTrustStore, "LDAPTS", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(LDAPKeyStore, "LDAPKS", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(ClientSSLCertificate, "CSC", nullptr, TEXT8, KO_OPT_SCR, 0, 0, 0, 0) \
    X(ClientSSLKey, "CSK", nullptr, TEXT8, KO_OPT_SCR, 0, 0, 0, 0) \
    X(HostNameInCertificate, "HNIC", nullptr, TEXT8, 0, 0, 0, 0, 0) \
    X(ValidateServerCertificate, "VSC", "1", BOOL, 0, 0, 0, KO_MSG_BAD_BOOLEAN, 0) \
    X(LDAPValidateServerCertificate, "LDAPVSC", "1", BOOL, 0, 0, 0, KO_MSG_BAD_BOOLEAN, 0) \
    X(LDAPCryptoProtocolVersion, "LDAPCPV", nullptr, LIST, 0, 0, 0, KO_MSG_CRYPTO_PROTOCOL, 0) \
    X(SSLLibName, "SLN", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(SeedBeforeConnect, "SBC", "0", U16, 0, 0, 0, 0, 0) \
    X(CryptoLibName, "CLN", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(BulkLoadFieldDelimiter, "BLFD", ",", CHAR, 0, 0, 0, KO_MSG_FIELD_DELIMITER, 0) \
    X(BulkLoadRecordDelimiter, "BLRD", nullptr, CHAR, 0, 0, 0, KO_MSG_RECORD_DELIMITER, 0) \
    X(COLUMNSIZEASCHARACTER, "CSAC", "0", NOT0, 0, 0, 0, 0, 0) \
    X(ENABLEPACKETLOGGING, "EPL", "0", U16, 0, 0, 0, 0, 0) \
    X(PacketLoggingOptions, "PLO", "8", U32, 0, 0, 0, 0, 0) \
    X(PacketLoggingMode, "PLM", "0", U64, 0, 0, 0, 0, 0) \
    X(PacketLoggingMemBuffSize, "PLMBS", "1024", U64, 0, 0, 0, 0, 0) \
    X(PacketLoggingMaxFileSize, "PLMFS", "102400", U64, 0, 0, 0, 0, 0) \
    X(PacketLoggingMaxNumFiles, "PLMNF", "10", U64, 0, 0, 0, 0, 0) \
    X(PacketLoggingFlush, "PLF", "1", U64, 0, 0, 0, 0, 0) \
    X(PacketLoggingFilePrefix, "PLFP", "pkt", TEXT, 0, 0, 0, 0, 0) \
    X(REPORTBINARYPRECISION, "RBP", "1", STARTS1, 0, 0, 0, 0, 0) \
    X(SocketSendBufferSize, "SSBS", "0", S64, KO_OPT_BADFB|KO_OPT_CLAMPHI, 0, 8388608, 0, 0) \
    X(SocketReceiveBufferSize, "SRBS", "0", S64, KO_OPT_BADFB|KO_OPT_CLAMPHI, 0, 8388608, 0, 0) \
    X(SocketMaxReadSize, "SMRS", "0", S64, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(BulkLoadBatchSize, "BLBS", "1024", U64, KO_OPT_BADFB, 0, 0, 0, 1024) \
    X(CatalogRemarksDataType, "CRDT", "0", S64, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(CatalogRemarksColumnSize, "CRCS", "0", S64, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(ColumnSizeForCharacterColumns, "CSFCC", "0", S64, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(BatchFailureReturnsError, "BFRE", "0", IS1, 0, 0, 0, 0, 0) \
    X(EnableBulkLoad, "EBL", "0", U32, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(BulkLoadThreshold, "BLTH", nullptr, U64, KO_OPT_BADFB|KO_OPT_ABSENTFB, 0, 0, 0, 2) \
    X(BulkLoadReadBufferSize, "BLRBS", "2048", U64, KO_OPT_BADFB, 0, 0, 0, 2048) \
    X(BulkLoadWriteBufferSize, "BLWBS", "256", U64, KO_OPT_BADFB, 0, 0, 0, 256) \
    X(BulkLoadProtocol, "BLP", "0", U32, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(BulkLoadOptions, "BLO", "0", U64, KO_OPT_BULKOPTS, 0, 0, KO_MSG_BULK_OPTIONS, 0) \
    X(BulkBinaryThreshold, "BBT", "32", S64, KO_OPT_BADFB, 0, 0, 0, 32) \
    X(BulkCharacterThreshold, "BCT", "-1", S64, KO_OPT_BADFB, 0, 0, 0, -1) \
    X(BulkLoadErrorTolerance, "BLET", "0", S64, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(BulkLoadWarningTolerance, "BLWT", "-1", S64, KO_OPT_BADFB, 0, 0, 0, -1) \
    X(GETDATALENGTH, "GDL", "0", U64, KO_OPT_BADFB|KO_OPT_RANGEFB, 0, 2, 0, 0) \
    X(EnableFallbackMapping, "EFM", "0", NOT0, 0, 0, 0, 0, 0) \
    X(ReauthenticationEnabled, "RAE", "0", NOT0, 0, 0, 0, 0, 0) \
    X(LoginTimeout, "LT", nullptr, S64, KO_OPT_LOGIN|KO_OPT_BADFB|KO_OPT_ABSENTFB, 0, 0, 0, 0) \
    X(UseBlockingConnect, "UBC", "1", NOTEXACT0, KO_OPT_LOGIN, 0, 0, 0, 0) \
    X(QueryTimeout, "QT", "0", S64, KO_OPT_QUERY|KO_OPT_BADFB, 0, 0, 0, 0) \
    X(InterruptTimeout, "IT", "0", S64, KO_OPT_QUERY|KO_OPT_BADFB, 0, 0, 0, 0) \
    X(FailoverPreconnect, "FP", "0", NOT0, KO_OPT_FAILOVER, 0, 0, 0, 0) \
    X(FailoverMode, "FM", "0", DIGIT, KO_OPT_FAILOVER|KO_OPT_RANGEFB, 0, 2, 0, 0) \
    X(FailoverGranularity, "FG", "0", DIGIT, KO_OPT_FAILOVER|KO_OPT_RANGEFB, 0, 3, 0, 0) \
    X(FailoverCacheSize, "FCS", "100", U64, KO_OPT_FAILOVER|KO_OPT_BADFB, 0, 0, 0, 100) \
    X(Pooling, "POOL", "0", STARTS1, 0, 0, 0, 0, 0) \
    X(MaxPoolSize, "MXPS", "100", S64, 0, 0, 0, 0, 0) \
    X(MinPoolSize, "MNPS", "0", S64, 0, 0, 0, KO_MSG_POOL_SIZES, 0) \
    X(LoadBalanceTimeout, "LBT", "0", S64, 0, 0, 0, 0, 0) \
    X(ConnectionReset, "CR", "0", STARTS1, 0, 0, 0, 0, 0) \
    X(KeepAlive, "KA", "0", STARTS1, 0, 0, 0, 0, 0) \
    X(ConnectionTimeout, "CT", "0", U64, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(OctetSizeCalculation, "OSC", "0", U16, KO_OPT_BADFB, 0, 0, 0, 0) \
    X(TimestampTruncationBehavior, "TTB", "0", IS1, 0, 0, 0, 0, 0) \
    X(AllowDiskCaching, "ADC", "1", STARTS1, 0, 0, 0, 0, 0) \
    X(DRIVER, "DRVR", nullptr, PATH, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(InitializationString, "IS", nullptr, TEXT, 0, 0, 0, 0, 0) \
    X(OpenSSLProviderPath, "OSSLPP", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(OpenSSLConfigFile, "OSSLCNF", nullptr, PATH8, 0, 0, 0, KO_MSG_UNSAFE_PATH, 0) \
    X(OpenSSLFIPSMode, "OSSLFM", "0", U32, KO_OPT_RANGEFB, 0, 2, 0, 0) \
    X(OpenSSLProvider, "OSSLP", nullptr, TEXT8, 0, 0, 0, 0, 0) \
    X(EnableAsyncSupport, "EAS", "1", IS1, 0, 0, 0, 0, 0) \
    X(DoubleToStringPrecision, "DTSP", "0", U16, 0, 0, 0, 0, 0) \
    X(MethodForDoubleToDecimalConversion, "MFDTDC", "0", U16, 0, 0, 0, 0, 0) \
    X(RoundingMode, "RM", "0", U16, KO_OPT_RANGEFB, 0, 1, 0, 0) \
    X(ServerNameBehavior, "SNB", "0", IS1, 0, 0, 0, 0, 0) \
    X(AllowHH24, "HH24", "0", IS1, 0, 0, 0, 0, 0) \
    X(VarcharThreshold, "VT", nullptr, U32, KO_OPT_ABSENTFB, 0, 0, 0, 0xFFFFFFFF) \
    X(WVarcharThreshold, "WVT", nullptr, U32, 0, 0, 0, 0, 0) \
    X(MinLongVarcharSize, "MINLVS", nullptr, S64, KO_OPT_RANGEFB|KO_OPT_ABSENTFB, 1, 2147483647, 0, -1) \
    X(MinWLongVarcharSize, "MINWLVS", nullptr, S64, 0, 0, 0, 0, 0) \
    X(LongDataDescriptorLimit, "LDDL", nullptr, S64, KO_OPT_ABSENTFB, 0, 0, 0, INT64_MIN) \
    X(TraceID, "TID", nullptr, TEXT, 0, 0, 0, 0, 0) \
    X(DLOpenMode, nullptr, nullptr, USED, 0, 0, 0, 0, 0)

// The alternate-server keys, read by the connect after the table above.
// X(name, alias, default); the default of AlternateServers stands for none.
#define KO_ALTERNATE_KEYS(X) \
    X(AlternateServers, "ASRV", "abcdefghijklmnopqrstuvwxyz") \
    X(ConnectionRetryCount, "CRC", "0") \
    X(ConnectionRetryDelay, "CRD", "3") \
    X(LoadBalancing, "LB", "0")

enum KoOptionKind : unsigned char {
    K_U64,        // unsigned 64-bit decimal
    K_S64,        // signed 64-bit decimal
    K_U32,        // unsigned 32-bit decimal
    K_U16,        // unsigned 16-bit decimal
    K_IS1,        // true only for the exact text "1"
    K_STARTS1,    // true when the first character is "1"
    K_NOT0,       // true unless the first character is "0"
    K_NOTEXACT0,  // true unless the text is exactly "0"
    K_BOOL,       // TRUE/YES/FALSE/NO in any case, or a number
    K_TEXT,       // UTF-16 text kept
    K_TEXT8,      // kept in the application's 8-bit code page
    K_PATH8,      // as TEXT8, and the path must be safe
    K_PATH,       // a path kept as UTF-16 (the driver)
    K_USED,       // read only so that the keyword counts as used
    K_SECRET,     // into a secret buffer
    K_KEYWORD,    // one of a few words
    K_LIST,       // comma list of protocol versions
    K_CHAR,       // one character or a backslash escape
    K_DIGIT       // first character as a digit
};

// A switch read by its first character: on when it is "1" (startsOne) or
// when it is not "0".  The words true, yes, on and false, no, off (any case)
// read as they say; any other text but 0 and 1 keeps the rule and posts a
// warning (01S00) naming the key, the value and the setting taken.  An
// absent or empty value is the rule's.
bool koSwitchOn(const unsigned short* value, bool startsOne, const char* key);
bool koSwitchOn(const unsigned short* value, bool startsOne, const unsigned short* key);
// The same decision without the warning, for a caller that reads the value
// ahead of the connect, whose own reading posts it.
bool koSwitchValue(const unsigned short* value, bool startsOne);

enum : unsigned {
    KO_OPT_SCR = 0x1,        // a stored scrambled value is accepted
    KO_OPT_BADFB = 0x2,      // a bad number stores the fallback (error cleared)
    KO_OPT_ABSENTFB = 0x4,   // nothing found stores the fallback
    KO_OPT_RANGEFB = 0x8,    // outside low..high stores the fallback
    KO_OPT_RANGEMSG = 0x10,  // outside low..high posts the message
    KO_OPT_CLAMPHI = 0x20,   // above high stores high
    KO_OPT_CLAMP = 0x40,     // below low stores low, above high stores high
    KO_OPT_LOGIN = 0x80,     // read only with login-timeout support
    KO_OPT_QUERY = 0x100,    // read only with query-timeout support
    KO_OPT_FAILOVER = 0x200, // read only with failover support
    KO_OPT_BULKOPTS = 0x400, // read only with declared bulk-load options
    KO_OPT_CRED = 0x800      // read only when credentials are read
};

enum KoOptionId : unsigned short {
#define KO_OPTION_ID(name, alias, def, kind, flags, low, high, msg, fb) OPT_##name,
    KO_CONN_OPTIONS(KO_OPTION_ID)
#undef KO_OPTION_ID
    KO_OPTION_COUNT
};

struct KoConnOption {
    const char* longName;
    const char* alias;
    const char* defaultText;
    KoOptionKind kind;
    unsigned flags;
    std::int64_t low;
    std::int64_t high;
    unsigned short message;
    std::int64_t fallback;
};

// The table in reading order, KO_OPTION_COUNT rows.
extern const KoConnOption koConnOptions[KO_OPTION_COUNT];

// Where a value came from.
enum : unsigned short {
    KO_SRC_STRING = 0,
    KO_SRC_PROFILE = 1,
    KO_SRC_DSN = 2,
    KO_SRC_DRIVER = 3,
    KO_SRC_DEFAULT = 4,
    KO_SRC_NONE = 5,
    KO_SRC_PARSER = 6
};
