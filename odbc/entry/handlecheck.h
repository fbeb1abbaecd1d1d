// The entry points' checks of the handles they are given: a handle of the
// kind the call names (its tag read at one offset), and the call counted on
// its gate while it runs.
#pragma once

#include <sql.h>

#include <cstdint>

#include "core/kocallgate.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/handletag.h"
#include "odbc/stmt/basedesc.h"
#include "odbc/stmt/basestmt.h"

template <class T>
inline T* handleAs(SQLHANDLE handle, std::uint64_t tag)
{
    return koHandleHasTag(handle, tag) ? static_cast<T*>(handle) : nullptr;
}

inline BaseEnv* asEnv(SQLHANDLE h) { return handleAs<BaseEnv>(h, KO_TAG_ENV); }
inline BaseStubConnection* asStub(SQLHANDLE h) { return handleAs<BaseStubConnection>(h, KO_TAG_DBC); }
inline BaseStatement* asStatement(SQLHANDLE h) { return handleAs<BaseStatement>(h, KO_TAG_STMT); }
inline BaseDescriptor* asDescriptor(SQLHANDLE h) { return handleAs<BaseDescriptor>(h, KO_TAG_DESC); }

// The export's call counted on its handle's gate (and, for a statement or a
// descriptor, on its connection) while it runs: a free of the handle, or a
// disconnect of its connection, from another thread meanwhile is refused.
// Not admitted: the handle is being deleted and is left alone.
class InCall {
public:
    explicit InCall(KoCallGate& gate, BaseConnection* connection = nullptr)
        : gate_(gate.enter() ? &gate : nullptr), connection_(gate_ != nullptr ? connection : nullptr)
    {
        if (connection_ != nullptr)
            connection_->enterHandleCall();
    }
    ~InCall()
    {
        if (connection_ != nullptr)
            connection_->leaveHandleCall();
        if (gate_ != nullptr)
            gate_->leave();
    }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;
    bool admitted() const { return gate_ != nullptr; }

private:
    KoCallGate* gate_;
    BaseConnection* connection_;
};
