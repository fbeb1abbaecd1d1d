#include "testdriver/testconn.h"

#include "odbc/entry/dummyenv.h"
#include "testdriver/teststmt.h"

TestConnection::TestConnection(BaseEnv* environment) : BaseConnection(environment)
{
    declarations.wideHooks = true;
}

int TestConnection::allocStatement(BaseStatement** out)
{
    *out = new TestStatement(this);
    return *out == nullptr ? 1 : 0;  // the memory error is already marked
}

namespace {

BaseConnection* newTestConnection(BaseEnv* env)
{
    return new TestConnection(env);
}

// Installed as the library loads, before the driver manager's first call.
__attribute__((constructor)) void installTestConnection()
{
    koSetConnectionFactory(newTestConnection);
}

} // namespace
