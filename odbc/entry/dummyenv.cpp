#include "odbc/entry/dummyenv.h"

#include "service/connect.h"

int DummyEnv::allocNewComnConnection(BaseConnection** out, int skipInitialize)
{
    *out = nullptr;
    auto* connection = new CloudConnection(this);
    if (connection == nullptr)
        return -1;  // the memory error is already marked
    if (!skipInitialize && connection->initialize() != 0) {
        delete connection;
        return -1;
    }
    *out = connection;
    return 0;
}
