// The Tessaline service client's connection.
#pragma once

#include "odbc/conn/baseconn.h"

class CloudConnection : public BaseConnection {
public:
    explicit CloudConnection(BaseEnv* env);
    ~CloudConnection() override = default;

    int allocStatement(BaseStatement** out) override;
    void getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size) override;

    // The service's options; parser is the application's string (null for
    // SQLConnectW).  0, or 1 with the error posted.
    int connectInitW(void* parser) override;
    // Logs on to the service; 0, or 1 with the error posted.
    int connectLogon() override;
};
