// A connection that plays the service from memory, for the test copy of the
// driver: every connection and statement path runs through the driver
// manager before the service client exists.
#pragma once

#include "odbc/conn/baseconn.h"

class TestConnection : public BaseConnection {
public:
    explicit TestConnection(BaseEnv* env);
    ~TestConnection() override = default;

    int allocStatement(BaseStatement** out) override;
};
