#include "service/connect.h"

#include <cstring>

#include "core/strfunc.h"
#include "platform/kovaluep.h"
#include "service/statemen.h"

namespace {

const KoWChar kDsnKey[] = {'D', 'S', 'N', 0};

// Length of an API string argument: SQL_NTS counts it; null is empty.
// -1 with HY090 posted for any other negative length.
long argumentLength(const SQLWCHAR* text, long length)
{
    if (text == nullptr)
        return 0;
    if (length == SQL_NTS)
        return static_cast<long>(strLen(text));
    if (length < 0) {
        addOdbcError(ODBC_HY090);
        return -1;
    }
    return length;
}

} // namespace

CloudConnection::CloudConnection(BaseEnv* environment) : BaseConnection(environment)
{
    threadingMode = THREADPERCONNECTION;
    declarations.wideHooks = true;
    declarations.unicodeWorkarounds = true;
    declarations.loginTimeoutSupport = true;
    declarations.queryTimeoutSupport = true;
    declarations.defaultLoginTimeout = 0;
    declarations.allowedEncryptionMethods = 0x2;
    declarations.protectedKeyTest = koIsSecretConnectionKey;
}

int CloudConnection::allocStatement(BaseStatement** out)
{
    *out = new CloudStatement(this);
    return *out == nullptr ? 1 : 0;  // the memory error is already marked
}

void CloudConnection::getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size)
{
    if (size == 0)
        return;
    // Every number this connection uses is below 65000: the catalogue's.
    winGetString(buffer, size, n);
}

SQLRETURN CloudConnection::SQLConnectW(SQLWCHAR* server, SQLSMALLINT serverLength, SQLWCHAR*, SQLSMALLINT,
                                       SQLWCHAR*, SQLSMALLINT)
{
    if (standardEntrance(SQL_API_SQLCONNECT) != 0)
        return standardExit(SQL_ERROR);
    const long length = argumentLength(server, serverLength);
    if (length < 0)
        return standardExit(SQL_ERROR);
    dataSourceName.length = 0;
    driverSection.length = 0;
    KoSubStringW dsn(server, static_cast<KoSize>(length));
    if (renewScrambleKey() != 0 || validateDataSourceName(server != nullptr ? &dsn : nullptr) != 0 ||
        processConnectionString(nullptr, -3, nullptr, 0, 0, nullptr) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(finishConnect(nullptr) == 0 ? SQL_SUCCESS : SQL_ERROR);
}

SQLRETURN CloudConnection::SQLDriverConnectW(SQLHWND, SQLWCHAR* inString, SQLSMALLINT inLength, SQLWCHAR*,
                                             SQLSMALLINT, SQLSMALLINT* outLength, SQLUSMALLINT)
{
    if (standardEntrance(SQL_API_SQLDRIVERCONNECT) != 0)
        return standardExit(SQL_ERROR);
    if (outLength != nullptr)
        *outLength = 0;
    const long length = argumentLength(inString, inLength);
    if (length < 0)
        return standardExit(SQL_ERROR);
    static const KoWChar empty[1] = {0};
    KoSubStringW text(inString != nullptr ? inString : empty, static_cast<KoSize>(length));
    dataSourceName.length = 0;
    driverSection.length = 0;
    if (renewScrambleKey() != 0 ||
        (stub != nullptr && stub->setConnStr(inString != nullptr ? inString : empty, static_cast<long>(length)) != 0))
        return standardExit(SQL_ERROR);
    unsigned char key[8];
    deriveScrambleKey(key);
    KoValueParserW parser(&text, ';', nullptr, 0);
    const int parsed = parser.initialize(key, declarations.protectedKeyTest);
    std::memset(key, 0, sizeof key);
    if (parsed != 0)
        return standardExit(SQL_ERROR);  // the parser posted the syntax error
    // The data source is the string's DSN unless it names a DRIVER.
    static const KoWChar driverKey[] = {'D', 'R', 'I', 'V', 'E', 'R', 0};
    const KoSubStringW* dsn = parser.getAttributeValue(kDsnKey);
    if (parser.isAttributeValue(driverKey) && dsn == nullptr) {
        dataSourceName.length = 0;
    } else if (validateDataSourceName(dsn) != 0) {
        return standardExit(SQL_ERROR);
    }
    // Bad option values fail here, before any server is asked.
    if (processConnectionString(inString, length, &parser, 1, 0, nullptr) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(finishConnect(&parser) == 0 ? SQL_SUCCESS : SQL_ERROR);
}
