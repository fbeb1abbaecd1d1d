#include "testdriver/teststmt.h"

#include "testdriver/testconn.h"

TestStatement::TestStatement(TestConnection* owner) : BaseStatement(owner) {}
