// Application code page of a connection: from the connection string, else
// from the data source's and the [ODBC] sections of the INI snapshot.
#pragma once

#include <cstdint>

// given, when not null, says whether a setting named the page (else it is the default).
std::int64_t ucnvGetAppCodePageW(const unsigned short* connStr, unsigned long lenUnits,
                                 const unsigned short** dsnOut, bool* given = nullptr);
std::int64_t ucnvGetAppCodePage(char* connStr, unsigned long lenBytes, char** dsnOut);
std::int64_t ucnvGetAppCodePageFromDSN(const char* dsn, bool* given = nullptr);
