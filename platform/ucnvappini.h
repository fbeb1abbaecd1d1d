// Application code page of a connection: from the connection string, else
// from the data source's and the [ODBC] sections of the INI snapshot.
#pragma once

#include <cstdint>

// given, when not null, says whether a setting named the page (else it is the default).
std::int64_t ucnvGetAppCodePageW(const unsigned short* connStr, unsigned long lenUnits,
                                 const unsigned short** dsnOut, bool* given = nullptr);
std::int64_t ucnvGetAppCodePage(char* connStr, unsigned long lenBytes, char** dsnOut);
std::int64_t ucnvGetAppCodePageFromDSN(const char* dsn, bool* given = nullptr);

// The text of the INI entry the page was read from, as written (for a
// record that names a value the driver cannot use): the first of the
// places ucnvGetAppCodePageFromDSN reads that holds one; false when none.
bool ucnvAppCodePageText(const char* dsn, char* out, long size);
