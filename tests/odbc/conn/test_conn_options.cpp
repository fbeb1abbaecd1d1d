// The option tables' properties: one option per keyword and alias, defaults
// that their own reading accepts, every secret flagged; and the messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core/kostring.h"
#include "core/komsgno.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connopts.h"
#include "service/cloudkeydefs.h"

namespace {

// Upper case for comparing keywords without regard to case; null becomes an empty string. The cast
// to unsigned char is needed because toupper is undefined for negative values other than EOF.
std::string upper(const char* text)
{
    std::string out = text != nullptr ? text : "";
    for (char& c : out)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// Keeps the low byte of each unit, so it suits ASCII names only; null gives an empty string, which
// claim below takes as no alias.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Asks the predicate koIsSecretConnectionKey itself, so the tests check the real masking decision
// and not a second list of names. The name must not be null.
bool secret(const char* name)
{
    std::u16string wide;
    for (const char* p = name; *p != 0; ++p)
        wide += static_cast<char16_t>(*p);
    KoSubStringW key(reinterpret_cast<const KoWChar*>(wide.c_str()), wide.size());
    return koIsSecretConnectionKey(&key) != 0;
}

// The kinds whose default has to read as a whole number. A new integer kind belongs here too, or
// its defaults go unchecked.
bool isNumberKind(KoOptionKind kind)
{
    return kind == K_U64 || kind == K_S64 || kind == K_U32 || kind == K_U16 || kind == K_DIGIT;
}

// Every keyword and alias the driver reads names one option: the generic
// table, the alternate-server keys and the service's own keys together.
TEST(OptionTable, EveryKeywordAndAliasNamesOneOption)
{
    std::map<std::string, std::string> owner;
    // Notes the first option to use a keyword and fails when another option claims it again.
    // Claiming twice for the same option is allowed, as when an alias repeats the option's own
    // name in another case.
    auto claim = [&](const std::string& keyword, const std::string& option) {
        if (keyword.empty())
            return;
        const auto [at, fresh] = owner.emplace(upper(keyword.c_str()), option);
        EXPECT_TRUE(fresh || at->second == option) << keyword << " names both " << at->second << " and " << option;
    };
    for (const KoConnOption& o : koConnOptions) {
        claim(o.longName, o.longName);
        claim(o.alias != nullptr ? o.alias : "", o.longName);
    }
// Expands to two claims for each alternate-server key. The alias becomes a std::string, so a key
// without one needs an empty string there and not null.
#define KO_ALTERNATE_CLAIM(name, alias, fallback) claim(#name, #name), claim(alias, #name);
    KO_ALTERNATE_KEYS(KO_ALTERNATE_CLAIM)
#undef KO_ALTERNATE_CLAIM
    for (const KoCloudKey& k : kCloudKeys) {
        const std::string name = narrow(k.name);
        // A generic key has to match a row of koConnOptions, by exact spelling, and carry the same
        // alias. It is not claimed again, since the first loop has done so.
        if ((k.flags & KO_CLOUD_KEY_GENERIC) != 0) {
            // Read again by the service: the same option, with the same alias.
            bool found = false;
            for (const KoConnOption& o : koConnOptions)
                if (name == o.longName) {
                    found = true;
                    EXPECT_EQ(narrow(k.alias), o.alias != nullptr ? o.alias : "") << name;
                }
            EXPECT_TRUE(found) << name << " is marked generic but is no generic option";
            continue;
        }
        claim(name, name);
        claim(narrow(k.alias), name);
    }
}

// A default the reading would refuse, or put out of its own range, is a wrong row.
TEST(OptionTable, EveryDefaultIsAValueOfItsOption)
{
    for (const KoConnOption& o : koConnOptions) {
        // Low and high count only when one of these flags is set; other rows may leave them as
        // they are.
        const bool ranged = (o.flags & (KO_OPT_RANGEFB | KO_OPT_RANGEMSG | KO_OPT_CLAMP | KO_OPT_CLAMPHI)) != 0;
        if (ranged) {
            EXPECT_LE(o.low, o.high) << o.longName;
        }
        if (o.defaultText == nullptr)
            continue;
        const std::string d = o.defaultText;
        switch (o.kind) {
        case K_IS1: case K_STARTS1: case K_NOT0: case K_NOTEXACT0:
            EXPECT_TRUE(d == "0" || d == "1") << o.longName << " default " << d;
            break;
        case K_BOOL:
            EXPECT_TRUE(d == "0" || d == "1" || upper(d.c_str()) == "TRUE" || upper(d.c_str()) == "FALSE")
                << o.longName << " default " << d;
            break;
        default:
            break;
        }
        if (!isNumberKind(o.kind))
            continue;
        char* end = nullptr;
        const long long n = std::strtoll(d.c_str(), &end, 10);
        // Both halves are needed: the first fails when no digit was read, as with an empty
        // default, the second when text follows the number, as in 10s.
        ASSERT_TRUE(end != d.c_str() && *end == 0) << o.longName << " default is no number: " << d;
        if (o.kind != K_S64) {
            EXPECT_GE(n, 0) << o.longName << ": unsigned option with a negative default";
        }
        // The width is checked apart from the range, since a row may have none: 65536 in a 16-bit
        // option would be cut to 0.
        if (o.kind == K_U16) {
            EXPECT_LE(n, 0xFFFF) << o.longName;
        }
        if (o.kind == K_U32) {
            EXPECT_LE(n, 0xFFFFFFFFLL) << o.longName;
        }
        if (ranged) {
            EXPECT_TRUE(n >= o.low && n <= o.high) << o.longName << " default " << n << " out of its range";
        }
    }
}

// Passwords and keys never reach a trace or a message: every option whose
// value is a secret is flagged, and the flag is what the masking reads.
TEST(OptionTable, EverySecretIsFlagged)
{
    for (const KoConnOption& o : koConnOptions) {
        const std::string name = upper(o.longName);
        // Picks options by name, so a new password option is caught even when its row has no
        // secret flag. It must then both be read as a secret and be known to the predicate, for
        // its alias too.
        const bool looksSecret = name.find("PASSWORD") != std::string::npos || name == "PWD" ||
                                 name == "CLIENTSSLKEY";
        if (looksSecret) {
            EXPECT_TRUE(o.kind == K_SECRET || (o.flags & KO_OPT_SCR) != 0) << o.longName << " is not read as a secret";
            EXPECT_TRUE(secret(o.longName)) << o.longName << " is not masked";
            if (o.alias != nullptr) {
                EXPECT_TRUE(secret(o.alias)) << o.alias << " is not masked";
            }
        }
        // The other direction: an option flagged as secret must be masked whatever it is called.
        if ((o.flags & KO_OPT_SCR) != 0) {
            EXPECT_TRUE(secret(o.longName)) << o.longName;
        }
    }
    for (const KoCloudKey& k : kCloudKeys) {
        const std::string name = upper(narrow(k.name).c_str());
        if (name.find("PASSWORD") != std::string::npos) {
            EXPECT_NE(0u, k.flags & KO_CLOUD_KEY_SECRET) << name;
        }
    }
    // Two plain keywords, so that a predicate saying yes to everything fails here.
    EXPECT_FALSE(secret("Service"));
    EXPECT_FALSE(secret("PortNumber"));
}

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
        {OPT_CipherList, KO_MSG_TLS_CIPHER_LIST},
    };
    // The id is used as the index, so the rows of koConnOptions have to stay in the order of
    // KoOptionId; a row out of place shows here as a wrong message.
    for (const Case& c : cases)
        EXPECT_EQ(koConnOptions[c.id].message, c.message) << koConnOptions[c.id].longName;
    // Two kinds have one message for all their options, so a new path or boolean row is checked
    // without being added to the cases above.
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
