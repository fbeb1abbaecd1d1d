#include "service/statemen.h"

#include "service/connect.h"

CloudStatement::CloudStatement(CloudConnection* owner) : BaseStatement(owner) {}
