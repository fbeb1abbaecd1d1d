#include "service/connect.h"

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

int CloudConnection::connectLogon()
{
    // The service client's transport is not part of this build yet.
    addOdbcError(ODBC_08001);
    return 1;
}

SQLRETURN CloudConnection::SQLConnectW(SQLWCHAR* server, SQLSMALLINT serverLength, SQLWCHAR*, SQLSMALLINT,
                                       SQLWCHAR*, SQLSMALLINT)
{
    if (standardEntrance(SQL_API_SQLCONNECT) != 0)
        return standardExit(SQL_ERROR);
    const long length = argumentLength(server, serverLength);
    if (length < 0)
        return standardExit(SQL_ERROR);
    if (server != nullptr && dataSourceName.initialize(server, static_cast<KoSize>(length)) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(connectLogon() == 0 ? SQL_SUCCESS : SQL_ERROR);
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
    KoValueParserW parser(&text, ';', nullptr, 0);
    if (parser.initialize(nullptr, nullptr) != 0)
        return standardExit(SQL_ERROR);  // the parser posted the syntax error
    if (KoSubStringW* dsn = parser.getAttributeValue(kDsnKey)) {
        if (dataSourceName.initialize(dsn->data, dsn->length) != 0)
            return standardExit(SQL_ERROR);
    }
    return standardExit(connectLogon() == 0 ? SQL_SUCCESS : SQL_ERROR);
}
