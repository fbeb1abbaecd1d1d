// Reading the service connection's keys at each connect.
#pragma once

#include "core/kotypes.h"
#include "service/cloudsession.h"

class BaseConnection;
class KoValueParserW;
class KoSubStringW;

// Reads the defaults file of the install directory and every service key
// into keys and the transport settings, the framework's TLS options among
// them.  0, or 1 with the error posted (texts read so far stay in keys,
// which frees them).
int cloudReadKeys(BaseConnection& conn, KoValueParserW* parser, CloudKeys* keys, CloudHttpSettings* settings);

// Appended to the missing-credentials record: when the data source holds
// UID or PWD, which only a connection string uses, names the keys a data
// source takes.  Posts nothing else; a failed read adds nothing.
void cloudNoteDataSourceCredentials(BaseConnection& conn);

// Whether the parser keeps the value of key enciphered: the generic secret
// options, the data-source user and password, the proxy user and every key
// the service's table marks secret, by long name or alias, any case.
int isSecureKeyValue(const KoSubStringW* key);

// A new UTF-8 copy (ramFreeC); null with (60, 1200) or the memory error.
char* cloudToUtf8(const KoWChar* text);
// The install directory into buffer; 1 with (60, 0) when it is unknown.
int cloudInstallDirectory(char* buffer, KoSize size);
