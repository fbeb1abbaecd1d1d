// Message numbers the service client posts (texts in messages/tessa01.msg).
#pragma once

enum : unsigned short {
    kMsgCloudToUtf8 = 1200,
    kMsgCloudToUtf16 = 1201,
    kMsgCloudTransport = 1202,
    kMsgCloudSessionLength = 1203,
    kMsgCloudData = 1204,  // a response that cannot be decoded, or its incomplete end
    kMsgCloudStringCut = 1205,
    kMsgCloudUnknownToken = 1206,
    kMsgCloudSecondSession = 1207,
    kMsgCloudResourceFull = 1208,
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
    kMsgCloudNoDialog = 6013,
    kMsgCloudEncryptionMethod = 6121,
    kMsgCloudCryptoProtocol = 6122,
    kMsgCloudTransactionLost = 6440,
    kMsgCloudOutputParam = 6500  // an output parameter's value failed
};
