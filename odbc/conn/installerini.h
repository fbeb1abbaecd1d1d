// Answers of unixODBC's installer library about the files it registers
// system-wide, kept while those files are unchanged, no longer than the
// library keeps its own.
#pragma once

// SQLGetPrivateProfileString(section, key, "", out, size, file) of the
// installer library (key null: the section's key list), served from the
// process's memo while the files the library reads (the user's and the
// system's odbc.ini, the system's odbcinst.ini) keep their modification and
// status-change times, sizes and inodes, and its configuration mode is the
// same, for at most the 20 seconds the library serves an answer from its own
// cache (an answer read within that window after an edit, only until the
// window ends); otherwise asked for and kept.  Each library call reads every file
// again, several times over: a connect asks for the same few answers.
int koInstallerProfileString(const char* section, const char* key, char* out, int size, const char* file);
