// This driver's environment: the factory of its connection objects.
#pragma once

#include "odbc/conn/baseenv.h"

enum : int { KO_DRIVER_NUMBER = 19 };

class DummyEnv : public BaseEnv {
public:
    explicit DummyEnv(int driverNumber) : BaseEnv(driverNumber) {}
    ~DummyEnv() override = default;

    int allocNewComnConnection(BaseConnection** out, int skipInitialize) override;
};
