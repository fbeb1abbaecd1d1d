// A statement that serves its results from memory, for the test copy of the
// driver.
#pragma once

#include "odbc/stmt/basestmt.h"

class TestConnection;

class TestStatement : public BaseStatement {
public:
    explicit TestStatement(TestConnection* connection);
    ~TestStatement() override = default;
};
