// The Tessaline service client's connection.
#pragma once

#include "odbc/conn/baseconn.h"
#include "service/cloudsession.h"

class CloudConnection : public BaseConnection, public CloudReloginHandler {
public:
    explicit CloudConnection(BaseEnv* env);
    ~CloudConnection() override;

    SQLRETURN SQLConnectW(SQLWCHAR* server, SQLSMALLINT serverLength, SQLWCHAR* user, SQLSMALLINT userLength,
                          SQLWCHAR* password, SQLSMALLINT passwordLength) override;
    SQLRETURN SQLDriverConnectW(SQLHWND window, SQLWCHAR* inString, SQLSMALLINT inLength, SQLWCHAR* outString,
                                SQLSMALLINT bufferLength, SQLSMALLINT* outLength, SQLUSMALLINT completion) override;

    int allocStatement(BaseStatement** out) override;
    void getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size) override;

    // ---- the service session (service/cloudconn.cpp, cloudlogin.cpp) ----
    SQLRETURN SQLDisconnect() override;
    // Reads the service keys and the defaults file; 0, or 1 with the error.
    int connectInitW(void* parser) override;
    // Logs on to the service (again, with transport.reloggingIn set by the
    // retry rule); 0, or 1 with the error posted.
    int connectLogon();
    // Logs out and releases the session; never fails.
    int setToAllocatedState();
    // CloudReloginHandler: a new login asked for by the service.
    int relogin(int kind) override;
    // connectInitW, then the login; marks the connection open on success.
    int finishConnect(KoValueParserW* parser);

    CloudSession session;
};
