// The Tessaline service client's connection.
#pragma once

#include "odbc/conn/baseconn.h"

class CloudConnection : public BaseConnection {
public:
    explicit CloudConnection(BaseEnv* env);
    ~CloudConnection() override = default;

    SQLRETURN SQLConnectW(SQLWCHAR* server, SQLSMALLINT serverLength, SQLWCHAR* user, SQLSMALLINT userLength,
                          SQLWCHAR* password, SQLSMALLINT passwordLength) override;
    SQLRETURN SQLDriverConnectW(SQLHWND window, SQLWCHAR* inString, SQLSMALLINT inLength, SQLWCHAR* outString,
                                SQLSMALLINT bufferLength, SQLSMALLINT* outLength, SQLUSMALLINT completion) override;

    int allocStatement(BaseStatement** out) override;
    void getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size) override;

private:
    // Logs on to the service; 0, or 1 with the error posted.
    int connectLogon();
};
