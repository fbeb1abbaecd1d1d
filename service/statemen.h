// The Tessaline service client's statement.
#pragma once

#include "odbc/stmt/basestmt.h"

class CloudConnection;

class CloudStatement : public BaseStatement {
public:
    explicit CloudStatement(CloudConnection* connection);
    ~CloudStatement() override = default;
};
