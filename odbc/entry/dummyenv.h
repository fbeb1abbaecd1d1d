// This driver's environment: the factory of its connection objects.
#pragma once

#include "odbc/conn/baseenv.h"

enum : int { KO_DRIVER_NUMBER = 19 };

// Makes one connection object for an environment; null with the memory error
// marked.  The shipped driver makes the service client's connection; a test
// copy of the driver installs its own when it is loaded.
using KoConnectionFactory = BaseConnection* (*)(BaseEnv* env);
void koSetConnectionFactory(KoConnectionFactory factory);

class DummyEnv : public BaseEnv {
public:
    explicit DummyEnv(int driverNumber) : BaseEnv(driverNumber) {}
    ~DummyEnv() override = default;

    int allocNewComnConnection(BaseConnection** out, int skipInitialize) override;
};
