// The option table against the documented list of connection options: every
// row's long name, alias, default and reading, in reading order.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "odbc/conn/connopts.h"

namespace {

struct DocumentedOption {
    const char* longName;
    const char* alias;     // "-": none
    const char* defaults;  // "-": none; a quoted text; or a rule with the value used here
    const char* reading;
};

// Transcribed from the user documentation of the connection options.
const DocumentedOption kDocumented[] = {
    {"AutoTune", "AT", "-", "is1"},
    {"ProfileName", "PN", R"("_NOT_USED")", "text"},
    {"ProfileDirectory", "PD", "-", "text"},
    {"ExtendedOptions", "XO", "-", "used"},
    {"DESCRIPTION", "DESC", "-", "used"},
    {"FILEDSN", "-", "-", "used"},
    {"LOGONID", "UID", "-", "secret"},
    {"USER", "-", "-", "secret"},
    {"PASSWORD", "PWD", "-", "secret"},
    {"MODIFYSQL", "MS", R"("1")", "not0"},
    {"WORKAROUNDS", "WA", R"("0")", "unsigned 64"},
    {"WORKAROUNDS2", "WA2", R"("0")", "unsigned 64"},
    {"WORKAROUNDS3", "WA3", R"("0")", "unsigned 64"},
    {"USEVENDORSQLSTATES", "UVSS", R"("0")", "starts1"},
    {"DEFAULTLONGDATABUFFLEN", "DLDBL", R"("1024")", "unsigned 64"},
    {"CATALOGOPTIONS", "CO", R"("0")", "unsigned 64"},
    {"MAXROWSETSIZE", "MRS", R"("0")", "unsigned 64"},
    {"FILEHANDLES", "FH", R"("0")", "unsigned 16"},
    {"TRANSLATIONSHAREDLIBRARY", "-", "-", "text"},
    {"TRANSLATIONOPTION", "-", R"("0")", "unsigned 64"},
    {"STATICTOKEYSET", "STK", R"("0")", "unsigned 16"},
    {"DRIVERCOMPATIBILITY", "DCOMP", R"("0")", "unsigned 16"},
    {"USELONGQUALIFIERS", "ULQ", R"("0")", "unsigned 16"},
    {"USEPOSITIVESCALE", "UPS", R"("1")", "unsigned 16"},
    {"APPLICATIONUSINGTHREADS", "AUT", R"("1")", "bool"},
    {"SETUNICODEWORKAROUNDS", "SUW", R"(declared ("1" here))", "is1"},
    {"IdentifierNameCaseSensitive", "INCS", R"(current value ("1" initially))", "is1"},
    {"MetadataIdOffCaseInsensitive", "MIOCI", R"("0")", "is1"},
    {"THREADCAPABILITY", "TCA", "-", "keyword"},
    {"STATICCURSORLONGCOLBUFFLEN", "SCLCBL", R"("4096")", "unsigned 64"},
    {"REPORTCODEPAGECONVERSIONERRORS", "RCCE", R"("0")", "unsigned 32"},
    {"ProxyMode", "PXM", R"("0")", "unsigned 32"},
    {"ProxyHost", "PXHN", "-", "text8"},
    {"ProxyPort", "PXPT", "-", "unsigned 32"},
    {"ProxyUser", "PXU", "-", "text8"},
    {"ProxyPassword", "PXPW", "-", "text8 scr"},
    {"EncryptionMethod", "EM", R"(declared ("0" here))", "unsigned 32"},
    {"LDAPEncryptionMethod", "LDAPEM", R"("0")", "unsigned 32"},
    {"OpenSSLOptions", "OSO", "-", "unsigned 32"},
    {"OpenSSLMode", "OSM", R"("0")", "unsigned 32"},
    {"DisableStaticCursorEmulation", "DSCE", R"("0")", "starts1"},
    {"AllowedOpenSSLVersions", "AOV", R"("3.0")", "used"},
    {"EnableFIPS", "EF", R"("0")", "starts1"},
    {"CryptoProtocolVersion", "CPV", "-", "list"},
    {"CipherList", "CL", "-", "text8"},
    {"TLSTunnel", "TT", R"("0")", "starts1"},
    {"KeepConnectionActive", "KCA", R"("0")", "is1"},
    {"SocketIdleTimeCheckInterval", "SITCI", "-", "signed 64"},
    {"PRNGSeedFile", "PSF", "-", "path8"},
    {"PRNGMaxBytes", "PMB", "-", "signed 64"},
    {"PRNGSeedSource", "PSS", R"("0")", "digit"},
    {"TrustStore", "TS", "-", "path8"},
    {"TrustStorePassword", "TSP", "-", "text8 scr"},
    {"KeyStore", "KS", "-", "path8"},
    {"KeyStorePassword", "KSP", "-", "text8 scr"},
    {"KeyPassword", "KP", "-", "text8 scr"},
    {"LDAPTrustStore", "LDAPTS", "-", "path8"},
    {"LDAPKeyStore", "LDAPKS", "-", "path8"},
    {"ClientSSLCertificate", "CSC", "-", "text8 scr"},
    {"ClientSSLKey", "CSK", "-", "text8 scr"},
    {"HostNameInCertificate", "HNIC", "-", "text8"},
    {"ValidateServerCertificate", "VSC", R"("1")", "bool"},
    {"LDAPValidateServerCertificate", "LDAPVSC", R"("1")", "bool"},
    {"LDAPCryptoProtocolVersion", "LDAPCPV", "-", "list"},
    {"SSLLibName", "SLN", "-", "path8"},
    {"SeedBeforeConnect", "SBC", R"("0")", "unsigned 16"},
    {"CryptoLibName", "CLN", "-", "path8"},
    {"BulkLoadFieldDelimiter", "BLFD", R"(",")", "char"},
    {"BulkLoadRecordDelimiter", "BLRD", "-", "char"},
    {"COLUMNSIZEASCHARACTER", "CSAC", R"("0")", "not0"},
    {"ENABLEPACKETLOGGING", "EPL", R"("0")", "unsigned 16"},
    {"PacketLoggingOptions", "PLO", R"("8")", "unsigned 32"},
    {"PacketLoggingMode", "PLM", R"("0")", "unsigned 64"},
    {"PacketLoggingMemBuffSize", "PLMBS", R"("1024")", "unsigned 64"},
    {"PacketLoggingMaxFileSize", "PLMFS", R"("102400")", "unsigned 64"},
    {"PacketLoggingMaxNumFiles", "PLMNF", R"("10")", "unsigned 64"},
    {"PacketLoggingFlush", "PLF", R"("1")", "unsigned 64"},
    {"PacketLoggingFilePrefix", "PLFP", R"("pkt")", "text"},
    {"REPORTBINARYPRECISION", "RBP", R"("1")", "starts1"},
    {"SocketSendBufferSize", "SSBS", R"("0")", "signed 64"},
    {"SocketReceiveBufferSize", "SRBS", R"("0")", "signed 64"},
    {"SocketMaxReadSize", "SMRS", R"("0")", "signed 64"},
    {"BulkLoadBatchSize", "BLBS", R"("1024")", "unsigned 64"},
    {"CatalogRemarksDataType", "CRDT", R"("0")", "signed 64"},
    {"CatalogRemarksColumnSize", "CRCS", R"("0")", "signed 64"},
    {"ColumnSizeForCharacterColumns", "CSFCC", R"("0")", "signed 64"},
    {"BatchFailureReturnsError", "BFRE", R"("0")", "is1"},
    {"EnableBulkLoad", "EBL", R"("0")", "unsigned 32"},
    {"BulkLoadThreshold", "BLTH", "-", "unsigned 64"},
    {"BulkLoadReadBufferSize", "BLRBS", R"("2048")", "unsigned 64"},
    {"BulkLoadWriteBufferSize", "BLWBS", R"("256")", "unsigned 64"},
    {"BulkLoadProtocol", "BLP", R"("0")", "unsigned 32"},
    {"BulkLoadOptions", "BLO", R"("0")", "unsigned 64"},
    {"BulkBinaryThreshold", "BBT", R"("32")", "signed 64"},
    {"BulkCharacterThreshold", "BCT", R"("-1")", "signed 64"},
    {"BulkLoadErrorTolerance", "BLET", R"("0")", "signed 64"},
    {"BulkLoadWarningTolerance", "BLWT", R"("-1")", "signed 64"},
    {"GETDATALENGTH", "GDL", R"("0")", "unsigned 64"},
    {"EnableFallbackMapping", "EFM", R"("0")", "not0"},
    {"ReauthenticationEnabled", "RAE", R"("0")", "not0"},
    {"LoginTimeout", "LT", "-", "signed 64"},
    {"UseBlockingConnect", "UBC", R"("1")", "not exactly 0"},
    {"QueryTimeout", "QT", R"("0")", "signed 64"},
    {"InterruptTimeout", "IT", R"("0")", "signed 64"},
    {"FailoverPreconnect", "FP", R"("0")", "not0"},
    {"FailoverMode", "FM", R"("0")", "digit"},
    {"FailoverGranularity", "FG", R"("0")", "digit"},
    {"FailoverCacheSize", "FCS", R"("100")", "unsigned 64"},
    {"Pooling", "POOL", R"("0")", "starts1"},
    {"MaxPoolSize", "MXPS", R"("100")", "signed 64"},
    {"MinPoolSize", "MNPS", R"("0")", "signed 64"},
    {"LoadBalanceTimeout", "LBT", R"("0")", "signed 64"},
    {"ConnectionReset", "CR", R"("0")", "starts1"},
    {"KeepAlive", "KA", R"("0")", "starts1"},
    {"ConnectionTimeout", "CT", R"("0")", "unsigned 64"},
    {"OctetSizeCalculation", "OSC", R"("0")", "unsigned 16"},
    {"TimestampTruncationBehavior", "TTB", R"("0")", "is1"},
    {"AllowDiskCaching", "ADC", R"("1")", "starts1"},
    {"DRIVER", "DRVR", "-", "path"},
    {"InitializationString", "IS", "-", "text"},
    {"OpenSSLProviderPath", "OSSLPP", R"(driver directory)", "path8"},
    {"OpenSSLConfigFile", "OSSLCNF", R"(driver directory + "openssl.cnf")", "path8"},
    {"OpenSSLFIPSMode", "OSSLFM", R"("0")", "unsigned 32"},
    {"OpenSSLProvider", "OSSLP", "-", "text8"},
    {"EnableAsyncSupport", "EAS", R"("1")", "is1"},
    {"DoubleToStringPrecision", "DTSP", R"("0")", "unsigned 16"},
    {"MethodForDoubleToDecimalConversion", "MFDTDC", R"("0")", "unsigned 16"},
    {"RoundingMode", "RM", R"("0")", "unsigned 16"},
    {"ServerNameBehavior", "SNB", R"("0")", "is1"},
    {"AllowHH24", "HH24", R"("0")", "is1"},
    {"VarcharThreshold", "VT", "-", "unsigned 32"},
    {"WVarcharThreshold", "WVT", "-", "unsigned 32"},
    {"MinLongVarcharSize", "MINLVS", "-", "signed 64"},
    {"MinWLongVarcharSize", "MINWLVS", "-", "signed 64"},
    {"LongDataDescriptorLimit", "LDDL", "-", "signed 64"},
    {"TraceID", "TID", "-", "text"},
    {"DLOpenMode", "-", "-", "used"},
};

std::string kindText(const KoConnOption& o)
{
    switch (o.kind) {
    case K_U64: return "unsigned 64";
    case K_S64: return "signed 64";
    case K_U32: return "unsigned 32";
    case K_U16: return "unsigned 16";
    case K_IS1: return "is1";
    case K_STARTS1: return "starts1";
    case K_NOT0: return "not0";
    case K_NOTEXACT0: return "not exactly 0";
    case K_BOOL: return "bool";
    case K_TEXT: return "text";
    case K_TEXT8: return (o.flags & KO_OPT_SCR) ? "text8 scr" : "text8";
    case K_PATH8: return "path8";
    case K_PATH: return "path";
    case K_USED: return "used";
    case K_SECRET: return "secret";
    case K_KEYWORD: return "keyword";
    case K_LIST: return "list";
    case K_CHAR: return "char";
    case K_DIGIT: return "digit";
    }
    return "?";
}

// The default text the table must hold: a quoted text as it is; a rule with
// a quoted value ("declared ("1" here)") that value; a computed one none.
std::string expectedDefault(const char* documented)
{
    std::string d = documented;
    if (d == "-")
        return "<none>";
    if (d.size() >= 2 && d.front() == '"' && d.back() == '"')
        return d.substr(1, d.size() - 2);
    const auto open = d.find('"');
    if (d.rfind("driver directory", 0) == 0 || open == std::string::npos)
        return "<none>";
    return d.substr(open + 1, d.find('"', open + 1) - open - 1);
}

class OptionTableRow : public ::testing::TestWithParam<unsigned> {};

TEST(OptionTable, HasEveryDocumentedOptionInReadingOrder)
{
    ASSERT_EQ(sizeof kDocumented / sizeof kDocumented[0], static_cast<size_t>(KO_OPTION_COUNT));
    std::set<std::string> keywords;
    for (const KoConnOption& o : koConnOptions) {
        std::string name = o.longName;
        for (char& c : name)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(keywords.insert(name).second) << "keyword used twice: " << o.longName;
        if (o.alias != nullptr) {
            std::string alias = o.alias;
            for (char& c : alias)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            EXPECT_TRUE(keywords.insert(alias).second) << "keyword used twice: " << o.alias;
        }
    }
}

TEST_P(OptionTableRow, MatchesTheDocumentation)
{
    const unsigned i = GetParam();
    const DocumentedOption& d = kDocumented[i];
    const KoConnOption& o = koConnOptions[i];
    EXPECT_STREQ(o.longName, d.longName);
    EXPECT_STREQ(o.alias != nullptr ? o.alias : "-", d.alias) << d.longName;
    EXPECT_EQ(o.defaultText != nullptr ? std::string(o.defaultText) : std::string("<none>"), expectedDefault(d.defaults))
        << d.longName;
    EXPECT_EQ(kindText(o), d.reading) << d.longName;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, OptionTableRow, ::testing::Range(0u, static_cast<unsigned>(KO_OPTION_COUNT)),
                         [](const ::testing::TestParamInfo<unsigned>& row) {
                             return std::string(kDocumented[row.param].longName);
                         });

// The checks that name a message carry the one their value refuses with.
TEST(OptionTable, RefusalMessages)
{
    struct Case {
        KoOptionId id;
        unsigned short message;
    } const cases[] = {
        {OPT_ProxyMode, KO_MSG_PROXY_MODE},           {OPT_ProxyHost, KO_MSG_PROXY_HOST},
        {OPT_ProxyPort, KO_MSG_PROXY_PORT},           {OPT_EncryptionMethod, KO_MSG_ENCRYPTION_METHOD},
        {OPT_LDAPEncryptionMethod, KO_MSG_ENCRYPTION_METHOD},
        {OPT_CryptoProtocolVersion, KO_MSG_CRYPTO_PROTOCOL},
        {OPT_MinPoolSize, KO_MSG_POOL_SIZES},         {OPT_BulkLoadOptions, KO_MSG_BULK_OPTIONS},
        {OPT_BulkLoadFieldDelimiter, KO_MSG_FIELD_DELIMITER},
        {OPT_BulkLoadRecordDelimiter, KO_MSG_RECORD_DELIMITER},
        {OPT_ValidateServerCertificate, KO_MSG_BAD_BOOLEAN},
        {OPT_TrustStore, KO_MSG_UNSAFE_PATH},         {OPT_DRIVER, KO_MSG_UNSAFE_PATH},
        {OPT_CipherList, KO_MSG_CIPHER_LIST},
    };
    for (const Case& c : cases)
        EXPECT_EQ(koConnOptions[c.id].message, c.message) << koConnOptions[c.id].longName;
    for (const KoConnOption& o : koConnOptions) {
        if (o.kind == K_PATH8) {
            EXPECT_EQ(o.message, KO_MSG_UNSAFE_PATH) << o.longName;
        }
        if (o.kind == K_BOOL) {
            EXPECT_EQ(o.message, KO_MSG_BAD_BOOLEAN) << o.longName;
        }
    }
}

} // namespace
