// What the connection asks of its statements and descriptors, the
// failover's replay among them.  The connection layer cannot name them: the statement layer, linked above it,
// installs its one answer at load (BaseConnection::statementLayer); null
// while only the connection layer is linked.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/kotypes.h"

class BaseBufferedEvent;
class BaseConnection;
class KoCallGate;
class KoDList;
class KoNode;

class KoStatementLayer {
public:

    // A transaction's end on one statement of the connection's list, by the
    // cursor behaviour; closesEveryStatement: the driver's preparations and
    // results do not outlive the transaction.  0, or 1 with the records.
    virtual int endTransaction(KoNode* statement, unsigned short behaviour, int keepPrepared,
                               bool closesEveryStatement) = 0;
    // A statement attribute set on the connection reaches one statement of
    // it: 0, or 1 with the error posted.
    virtual int takeDefault(KoNode* statement, std::int32_t attribute, std::uint64_t value) = 0;
    // The call gate of a statement or an explicit descriptor on the
    // connection's lists, which a disconnect shuts before it frees them.
    virtual KoCallGate* statementGate(KoNode* statement) = 0;
    virtual KoCallGate* descriptorGate(KoNode* descriptor) = 0;
    // The table export: 0, or 1 with the records on the connection's list.
    virtual int exportTable(BaseConnection* connection, const SQLCHAR* table8, const SQLWCHAR* tableW,
                            const SQLCHAR* file8, const SQLWCHAR* fileW, SQLLEN codePage, SQLINTEGER errorTolerance,
                            SQLINTEGER warningTolerance, const SQLCHAR* log8, const SQLWCHAR* logW) = 0;
    // The validation, inside the connection's entrance: 0, or 1 with the
    // records posted.
    virtual int validateTable(BaseConnection* connection, const SQLCHAR* table8, const SQLWCHAR* tableW,
                              const SQLCHAR* config8, const SQLWCHAR* configW, SQLCHAR* messages8,
                              SQLWCHAR* messagesW, SQLULEN messageListSize, SQLULEN* numMessages) = 0;
    // The keep-alive's idle query: runs text on a new statement of the
    // connection (made and dropped under the connection's call lock,
    // executed through the statement's own entrance) and drops it.  1 when
    // the connection is dead or no statement could be made.
    virtual int idleQuery(BaseConnection* connection, const KoWChar* text) = 0;

    // The failover's replay: a statement attribute (kind 2) and a statement
    // state (kind 3) of history replayed on target, the statement moved there
    // first; 0, or 1 when the statement could not be rebuilt.
    virtual int replayStatementAttribute(BaseConnection* target, KoDList* history, BaseBufferedEvent* event) = 0;
    virtual int replayStatementState(BaseConnection* target, KoDList* history, BaseBufferedEvent* event) = 0;
    // Statements and descriptors of from that left no event move to to;
    // statements rebuilt get their due step.
    virtual void finishReplay(BaseConnection* from, BaseConnection* to) = 0;
    // The statements of the connection learn that the failover failed
    // (their step FailedErrorDue).
    virtual void failoverFailed(BaseConnection* connection) = 0;
    // A failover waits for the calls on the statements of connection that
    // take only their own lock (THREADSAFE) and holds those locks until
    // releaseStatements gets what holdStatements answered (null: nothing
    // held); past its bound it moves the busy ones unheld.
    virtual void* holdStatements(BaseConnection* connection) = 0;
    virtual void releaseStatements(void* held) = 0;

protected:
    // Never deleted through the interface: the layer's one answer lives as
    // long as the process.
    ~KoStatementLayer() = default;
};
