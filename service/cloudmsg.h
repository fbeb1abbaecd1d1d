// Message numbers the service client posts (texts in messages/tessa01.msg).
// A number a lower layer names keeps that name here.
#pragma once

#include "odbc/catalog/catmsgno.h"
#include "odbc/conn/connmsgno.h"

enum : unsigned short {
    kMsgCloudToUtf8 = 1200,
    kMsgCloudToUtf16 = 1201,
    kMsgCloudTransport = 1202,
    kMsgCloudSessionLength = 1203,
    kMsgCloudData = KO_MSG_SERVICE_DATA,  // a response that cannot be decoded, or its incomplete end
    kMsgCloudStringCut = 1205,
    kMsgCloudUnknownToken = 1206,
    kMsgCloudSecondSession = 1207,
    kMsgCloudResourceFull = 1208,
    kMsgCloudValueInError = 1211,    // the value was an error of the service
    kMsgCloudValueUnusable = 1212,   // the value's type cannot be read
    kMsgCloudTooManyColumns = 1213,  // a catalog result wider than the driver reads
    kMsgCloudBufferLimit = 1214,
    kMsgCloudTimeZone = 1215,
    kMsgCloudServerError = 1216,
    kMsgCloudKeyRange = 1217,
    kMsgCloudLoginTimeout = 1218,
    kMsgCloudNoLocalZone = 1220,
    kMsgCloudMaxVarchar = 1223,
    kMsgCloudLoginStatus = 1224,
    kMsgCloudTrustStore = 1225,
    kMsgCloudDefaultsFile = 1226,
    kMsgCloudTransactionTimedOut = 1227,
    kMsgCloudSslConfig = 1228,
    kMsgCloudSslFips = 1229,
    kMsgCloudSslProviderPath = 1230,
    kMsgCloudSslNoConfig = 1231,
    kMsgCloudSslProperties = 1232,
    kMsgCloudNotTokenStream = 1233,
    kMsgCloudIncomplete = 1234,
    kMsgCloudRepeated = 1235,
    kMsgCloudRowsetFull = 1236,      // a rowset's rows exceed MaxResponseSize: row, bound
    kMsgCloudValueGone = 1237,       // an earlier row's value cannot be read again: column, row, reason
    kMsgCloudHintPlainPort = 1238,   // appended: TLS met a port that speaks plain HTTP
    kMsgCloudHintTlsPort = 1239,     // appended: plain HTTP met a port that speaks TLS
    kMsgCloudHintDsnCredentials = 1240,  // appended: the data source holds UID or PWD, which it does not read
    kMsgCloudForeignHostKey = 1241,      // the host named under another driver's key: key, value, built-in host
    kMsgCloudFailoverHostKey = 1242,     // the host named only under the failover key: key, value, built-in host
    kMsgCloudResultCut = 1243,           // appended: the result was cut after the row read last
    kMsgCloudValueCut = 1244,            // a long value whose piece was lost: why
    kMsgCloudMayHaveRun = 1245,          // appended: a request whose answer was lost may have run
    kMsgCloudLinkLost = 1248,            // the link lost in an exchange: libcurl's code and reason
    kMsgCloudFipsTooLate = 1262,         // EnableFIPS=1 after TLS connections without it
    kMsgCloudFipsStays = 1263,           // warning: FIPS on for the process: its configuration file
    kMsgCloudFipsOtherConfig = 1264,     // warning: another configuration asked: file, path, the standing pair
    kMsgCloudServiceWithPort = 1270,
    kMsgCloudHintNoSuchHost = 1276,      // appended: the login's host does not resolve
    kMsgCloudHintPortRefused = 1277,     // appended: the login's port refused the connection
    kMsgCloudHintTlsVersion = 1278,      // appended: the login's TLS versions were refused     // Service names a port after its host: key, value, advice
    kMsgCloudHintUntrusted = 1284,       // appended: the certificate's issuer is not trusted
    kMsgCloudHintCertName = 1285,        // appended: the certificate does not name the host
    kMsgCloudHintOldCurl = 1286,         // appended: libcurl lacks an option of 7.80: the package
    kMsgCloudServiceBareIpv6 = 1287,     // Service is an IPv6 address without brackets: key, value, advice
    kMsgCloudNoDialog = KO_MSG_NO_PROMPT,
    kMsgCloudEncryptionMethod = KO_MSG_ENCRYPTION_METHOD,
    kMsgCloudCryptoProtocol = KO_MSG_CRYPTO_PROTOCOL,
    kMsgCloudDecimalDigits = 6009,      // warning: more than 1000 digits, NULL returned
    kMsgCloudConvertTypeLong = 6042,    // a CONVERT target type name of 32 characters or more
    kMsgCloudConvertNoType = 6045,      // CONVERT without a target type
    kMsgCloudTransactionLost = 6440,
    kMsgCloudOutputParam = 6500  // an output parameter's value failed
};
