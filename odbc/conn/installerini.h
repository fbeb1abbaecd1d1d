// Answers of unixODBC's installer library about the files it registers
// system-wide, kept while those files are unchanged, and never an answer the
// library read before their last change.
#pragma once

#include "core/kotypes.h"

// SQLGetPrivateProfileString(section, key, "", out, size, file) of the
// installer library (key null: the section's key list), served from the
// process's memo while the files the library reads (the user's and the
// system's odbc.ini, the system's odbcinst.ini) keep their modification and
// status-change times, sizes and inodes, and its configuration mode is the
// same; otherwise asked for and kept.  The library's own cache, which may
// serve an old value for 20 seconds after an edit and much longer in a
// process that asks little, is passed by (each state of the files asks with
// a default of its own), so an edit shows at the next connect whichever way
// the section is reached.  Each library call reads every file again, several
// times over: a connect asks for the same few answers.
int koInstallerProfileString(const char* section, const char* key, char* out, int size, const char* file);

// True when the user's odbc.ini that the installer library reads (the file
// ODBCINI names, else .odbc.ini in the account's home from the password
// database, never HOME) exists and is another file than ownPath, the
// driver's own .odbc.ini (HOME elsewhere under sudo or in a container,
// ODBC_INI set without ODBCINI).
bool koInstallerUserFileIsNot(const char* ownPath);

// The system odbc.ini (inst false) or odbcinst.ini as the installer library
// names them (its folder, ODBCSYSINI or its own; ODBCINSTINI a name in it);
// false when the library cannot say or the path does not fit.
bool koInstallerSystemFile(bool inst, char* out, KoSize size);
