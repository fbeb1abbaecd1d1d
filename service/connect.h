// The Tessaline service client's connection.
#pragma once

#include "odbc/conn/baseconn.h"
#include "service/cloudescape.h"
#include "service/cloudsession.h"
#include "service/cloudstream.h"

class CloudConnection : public BaseConnection, public CloudReloginHandler, public CloudStreamTransport {
public:
    explicit CloudConnection(BaseEnv* env);
    ~CloudConnection() override;

    int allocStatement(BaseStatement** out) override;
    void getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size) override;

    // ---- the service session (service/cloudconn.cpp, cloudlogin.cpp) ----
    // The service keys and the defaults file; parser is the application's
    // string (null for SQLConnectW).  0, or 1 with the error posted.
    int connectInitW(void* parser) override;
    // Logs on to the service (again, with transport.reloggingIn set by the
    // retry rule); 0, or 1 with the error posted.
    int connectLogon() override;
    // Disconnect or failed connect: logout and release.
    int setToAllocatedStateWithReason(int reason) override;
    // Information the table leaves to the service (service/cloudinfo.cpp):
    // value is the KoInfoAnswer to fill, *type the kind answered.
    int getAskedForInfo(unsigned short id, void* value, short* type) override;
    // Logs out and releases the session; never fails.
    int setToAllocatedState();
    // CloudReloginHandler: a new login asked for by the service.
    int relogin(int kind) override;

    // ---- CloudStreamTransport: the exchanges of streamed values ----
    int getPiece(std::int32_t exec, std::int32_t stream, std::int32_t seq, CloudAnswer* answer) override;
    int clearStream(std::int32_t exec, std::int32_t stream) override;
    int postUpload(std::int32_t exec, std::int32_t stream, std::int32_t seq, bool more, const unsigned char* bytes,
                   KoSize length, CloudAnswer* answer) override;
    bool reconnect(int* budget, bool timeouts) override;
    int retryBudget() override { return static_cast<int>(session.transport.settings.wsRetryCount); }
    bool postExcessWarnings() override { return session.keys.postExcessResponseWarnings != 0; }
    CloudErrorContext* errorContext() override { return &session.errors; }

    CloudSession session;
    // The native forms of the ODBC escapes, for the statements' prepare.
    CloudEscapeConnection escapes;
};
