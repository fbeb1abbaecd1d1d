// What the connection asks of its statements and descriptors, and of the
// failover that moves them.  The connection layer cannot name them: the
// statement layer, linked above it, installs its one answer at load
// (BaseConnection::statementLayer); null while only the connection layer is
// linked.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/kolock.h"
#include "core/kotypes.h"

class BaseConnection;
class KoCallGate;
class KoErrorList;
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

    // The failover, which sits with the statements it moves.  A connection
    // call failed (list holds its records): with the lost link and
    // FailoverMode on, the handle moves to another connection and list gets
    // the notice.  call: the lock the failed call's entrance took, held
    // through the failover (null when the call holds none of its own).
    // workToldLost: the call's records say its transaction's work is lost.
    // After the handle's first connect: the alternate FailoverPreconnect
    // asks for.
    virtual void linkLost(BaseConnection* connection, KoErrorList* list, KoHandleHold* call, bool workToldLost) = 0;
    virtual void preconnect(BaseConnection* connection) = 0;

protected:
    // Never deleted through the interface: the layer's one answer lives as
    // long as the process.
    ~KoStatementLayer() = default;
};
