// The ODBC types the call-trace library needs.  unixODBC's sqlext.h declares
// TraceOpenLogFile, TraceReturn and TraceCloseLogFile with other signatures,
// so this library takes only the base types and declares the one installer
// function it calls.
#pragma once

#include <sqltypes.h>

extern "C" int SQLGetPrivateProfileString(const char* section, const char* entry, const char* defaultText,
                                          char* returned, int returnedSize, const char* fileName);
