// The Tessaline service client's connection.
#pragma once


#include "odbc/conn/baseconn.h"
#include "service/cloudcancel.h"
#include "service/cloudescape.h"
#include "service/cloudsession.h"
#include "service/cloudstream.h"

class CloudConnection : public BaseConnection, public CloudReloginHandler, public CloudStreamTransport {
public:
    explicit CloudConnection(BaseEnv* env);
    ~CloudConnection() override;

    int allocStatement(BaseStatement** out) override;
    // Messages of a Pellan service carry the Pellan brand.  Both ends of a
    // call forget what an earlier call met at an unreachable server.
    int driverStandardEntrance() override;
    int driverStandardExit() override;
    void getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size) override;
    // Browse connect asks for nothing: both post (60, 0) naming themselves
    // and return 1, which ends the browse and leaves the connection free.
    // A browse whose input leaves nothing to ask connects through the
    // framework's processBrowseW.
    int modifyBrowse(const KoWChar* name, KoWChar** choices) override;
    int processBrowse(KoValueParser* attributes) override;
    // No dialog: a connect that prompts, or lacks the user id or the
    // password, is refused with 6013; anything else logs on.
    int connectLogonDialogStartW(void* window, unsigned short completion, void* parser) override;
    // Streamed values come from the service (kind 4); no sinks of its own.
    KoDataSink* getDriverSink(KoDataSinkType type) override;
    KoDataSource* getDriverSource(KoDataSourceType type) override;

    // ---- the service session (service/cloudconn.cpp, cloudlogin.cpp) ----
    // The service keys and the defaults file; parser is the application's
    // string (null for SQLConnectW).  0, or 1 with the error posted.
    int connectInitW(void* parser) override;
    // Logs on to the service (again, with transport.reloggingIn set by the
    // retry rule); 0, or 1 with the error posted.
    int connectLogon() override;
    // Information the table leaves to the service (service/cloudinfo.cpp):
    // value is the KoInfoAnswer to fill, *type the kind answered.
    int getAskedForInfo(unsigned short id, void* value, short* type) override;
    // The type table the login read.
    KoSize typeInfoCount() override { return session.types.count; }
    short typeInfoDataType(KoSize index) override
    {
        return index < session.types.count ? session.types.entries[index].dataType : 0;
    }
    // Every statement keeps the rows of a forward-only block (rowStore).
    int keepsBlockRows() override { return 1; }
    // An alternate server is a host, optionally with its own port and database.
    const KoWChar* getFailoverAttributes() override;
    const KoWChar* getFailoverShortAttributes() override;
    const KoWChar* getFailoverDefaultValues() override;
    // Disconnect, failed connect or failover: logs out and releases the
    // session; never fails.
    int setToAllocatedState() override;
    // Pooling: the catalog of the login made current again on the service
    // when the application changed it.
    int setToPooledState() override;
    // ConnectionReset: autocommit, isolation and catalog sent to the service
    // with their defaults, whatever the connection believes they are.
    int doConnectionReset() override;
    // CloudReloginHandler: a new login asked for by the service, then the
    // session state restored (restoreSessionState); a state that cannot be
    // restored logs out.  kind 2 (new session) with a transaction open marks
    // it lost.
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

    // ---- transactions and attributes (service/cloudtxn.cpp) ----
    // Nothing to send (the service opens transactions itself); transactions
    // off: HYC00.
    int startTransaction() override;
    // Commit or rollback of the open transaction; transaction mode other
    // than 2: HY000 " endTransaction".  While the service's time-out mark
    // is set a commit fails with the stored time-out diagnostic and a
    // rollback is sent and clears it.  A commit after the session that held
    // the transaction was replaced fails with 08S01 (6440).
    int endTransaction(short completionType) override;
    // The framework's transaction end, with the time-out mark honoured in
    // autocommit mode too, and a refused commit ending as a rollback (3:
    // its record says the work is lost).
    int endTran(SQLSMALLINT completionType) override;
    // Autocommit, isolation and the current catalog go to the service first;
    // the framework records them only when the service accepted them.
    int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) override;
    // The current catalog: the one set, else the login's, else empty.
    int getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                         std::int32_t* stringLength) override;
    // One "transaction" request (kind 56..59, value for 56 and 59) with the
    // retry rule.  0, or 1 with the diagnostics posted; 2 for a commit or
    // rollback whose answer was lost after it left (08007: its outcome is
    // not known).
    int transactionOp(unsigned char kind, std::int64_t value);
    // One "attribute" request; only the current catalog (109), length in
    // UTF-16 units; no retry.  0, or 1 with the diagnostics posted.
    int sendPostForAttribute(std::int32_t attribute, const KoWChar* value, KoSize length);
    // Posts the stored time-out diagnostic (HYT00 or the service's state); 1.
    int transactionTimedOut();
    // Isolation, manual commit and catalog sent again after a re-login.
    int restoreSessionState();
    int endTimedOutTransaction(short completionType);
    // A re-login replaced the session while a transaction was open.
    bool transactionLost = false;
    // The commit being ended was refused because its transaction was lost.
    bool commitRefused = false;
    bool restoringSession = false;

    // The escape writer SQLNativeSqlW uses: the statements' own.
    BaseEscapeConnection* escapeWriter() override { return &escapes; }

    CloudSession session;
    // The native forms of the ODBC escapes, for the statements' prepare.
    CloudEscapeConnection escapes;
    // SQLCancel's own handle and session copy (service/cloudcancel.cpp).
    CloudCancelChannel cancelChannel{&session.transport};
};


// The message-brand rewrite of a Pellan service: every record of list whose
// message begins with "[Orvane" gets "[Pellan" there, the rest unchanged.
// Out of memory, the list keeps its records.
void cloudFixErrors(BaseErrorList* list);

// The transport's check before every exchange: posts the stored time-out
// diagnostic and returns 1 while the connection's mark is set, else 0.
int cloudTimedOutExchange(void* connection);
// Notes the exchange as the connection's last activity while the keep-alive
// is asked for.
void cloudExchanged(void* connection);
// The transport's cancel of a statement whose request timed out; what it
// posts is dropped.
void cloudCancelTimedOut(void* connection, std::uint64_t stmtId);
