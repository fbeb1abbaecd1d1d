// The ODBC types the call-trace library needs.  unixODBC's sqlext.h declares
// TraceOpenLogFile, TraceReturn and TraceCloseLogFile with other signatures,
// so this library takes only the base types and declares the one installer
// function it calls.
#pragma once

#include <sqltypes.h>

extern "C" int SQLGetPrivateProfileString(const char* section, const char* entry, const char* defaultText,
                                          char* returned, int returnedSize, const char* fileName);

// The driver manager's own calls the information file makes on a connection
// the trace has seen connect.
extern "C" SQLRETURN SQLGetInfo(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                SQLSMALLINT* stringLength);
extern "C" SQLRETURN SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                   SQLINTEGER* nativeError, SQLCHAR* message, SQLSMALLINT bufferLength,
                                   SQLSMALLINT* textLength);
