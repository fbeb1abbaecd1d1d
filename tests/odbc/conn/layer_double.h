// A statement layer of the test's own, installed for the span of a scope in
// place of the one the statement layer installs at load: the connection
// tests watch what the connection asks of its statements.
#pragma once

#include "odbc/conn/baseconn.h"
#include "odbc/conn/stmtlayer.h"

// Answers nothing of its own: a test overrides the answer it watches.
class LayerDouble : public KoStatementLayer {
public:
    LayerDouble() : saved_(BaseConnection::statementLayer) { BaseConnection::statementLayer = this; }
    ~LayerDouble() { BaseConnection::statementLayer = saved_; }
    LayerDouble(const LayerDouble&) = delete;
    LayerDouble& operator=(const LayerDouble&) = delete;

    int endTransaction(KoNode*, unsigned short, int, bool) override { return 0; }
    int takeDefault(KoNode*, std::int32_t, std::uint64_t) override { return 0; }
    KoCallGate* statementGate(KoNode*) override { return nullptr; }
    KoCallGate* descriptorGate(KoNode*) override { return nullptr; }
    int exportTable(BaseConnection*, const SQLCHAR*, const SQLWCHAR*, const SQLCHAR*, const SQLWCHAR*, SQLLEN, SQLINTEGER,
                    SQLINTEGER, const SQLCHAR*, const SQLWCHAR*) override
    {
        return 1;
    }
    int validateTable(BaseConnection*, const SQLCHAR*, const SQLWCHAR*, const SQLCHAR*, const SQLWCHAR*, SQLCHAR*,
                      SQLWCHAR*, SQLULEN, SQLULEN*) override
    {
        return 1;
    }
    int idleQuery(BaseConnection*, const KoWChar*) override { return 1; }
    void linkLost(BaseConnection*, KoErrorList*, KoHandleHold*, bool) override {}
    void preconnect(BaseConnection*) override {}

private:
    KoStatementLayer* saved_;
};
