#include "odbc/entry/dummyenv.h"

#include "service/connect.h"

namespace {

BaseConnection* newCloudConnection(BaseEnv* env)
{
    return new CloudConnection(env);
}

// Set once, while the library loads, before any handle exists.
KoConnectionFactory gFactory = newCloudConnection;

} // namespace

void koSetConnectionFactory(KoConnectionFactory factory)
{
    gFactory = factory != nullptr ? factory : newCloudConnection;
}

int DummyEnv::allocNewComnConnection(BaseConnection** out, int skipInitialize)
{
    *out = nullptr;
    BaseConnection* connection = gFactory(this);
    if (connection == nullptr)
        return -1;  // the memory error is already marked
    if (!skipInitialize && connection->initialize() != 0) {
        delete connection;
        return -1;
    }
    *out = connection;
    return 0;
}
