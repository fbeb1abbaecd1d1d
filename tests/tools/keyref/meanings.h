// One line of meaning per connection keyword, for the keyword reference.
// Names, aliases, defaults, ranges and secrecy come from the option tables;
// the generator fails when a keyword has no line here or a line names none.
#pragma once

// Holds the text of the keyword reference as two constant tables: one gathers keywords by subject
// with prose and a shell example, the other gives a keyword its own sentence. The keyword's name
// is the only link between them: a group lists names, and what a name means stands in
// kKeywordMeanings, so a renamed option has to change in both. A keyword need not belong to a
// group; ProxyMode and ClientTimeZone, for instance, have a meaning only. Nothing here runs or
// allocates: the tables are compile-time data whose pointers refer to string literals, so a reader
// has nothing to free and must not write through them.
struct KoKeywordMeaning {
    // The option's main name, not an alias. Aliases stay inside the prose: UID is explained in the
    // meaning of LOGONID and PWD in that of PASSWORD, and neither has an entry of its own. Both
    // members are plain text pointers filled by position, so an entry with its two strings swapped
    // still compiles; the name has to come first. Spelling follows the option, which is why
    // capitals such as WORKAROUNDS stand beside mixed case such as ProfileName.
    const char* name;
    // A phrase that has to make sense without the rest of the table, apart from the few that lean
    // on a neighbour. It may be built from several adjacent literals, which the compiler joins
    // with nothing between them, so a piece that breaks off between words must end with a space.
    // The comma after the name matters more: without it, "ProxyPort" and "proxy port" would join
    // into the single name "ProxyPortproxy port" and this pointer would be left null, all without
    // a compile error.
    const char* meaning;
};

// One subject of the reference. The members are filled by position, so their order here is the
// order in which a table entry is written: heading, prose, braced list of names, command. Swapping
// the heading and the prose would still compile, since both are text pointers, and an entry that
// stops before the command would get a null example. A new member is therefore best added at the
// end, with a thought for existing entries, which would leave it null or zero.
struct KoKeywordGroup {
    // The short heading of the subject, kept as plain words without the backticks that the prose
    // puts around keyword names. The wording does not have to match a keyword or any other string
    // in this header, so it can change without touching the lists or the meanings.
    const char* title;
    // Carries what concerns several keywords at once, such as how Service, HostName and
    // AlternateServers divide the servers between them, which one keyword's meaning could not show
    // well. It may name keys that the group does not list: the TLS prose mentions
    // ClientSSLCertificate and ClientSSLKey. Some facts stand both here and in kKeywordMeanings,
    // for example that KeyStore does not reach the service connection's TLS or that HostName is
    // never the primary, so a change of driver behaviour means editing both. Long prose is split
    // into adjacent literals, and a piece that breaks off inside a sentence keeps its trailing
    // space.
    const char* text;
    // Slots that an entry does not fill are set to null by aggregate initialisation, and that is
    // where the end mark comes from. Workarounds names 2 keywords, so keys[2] is the first null;
    // Failover and pooling, the longest list, names 13 and leaves keys[13] to keys[15] null.
    // Fifteen names is thus the limit: a sixteenth still compiles but leaves no null to stop at,
    // and a seventeenth is a compile error. A comma missing between two names joins them into one
    // wrong name without an error, so check the commas when a list is edited.
    const char* keys[16];  // ends at the first null
    // The text holds real newlines and quotes once the C++ escapes are resolved. A newline after
    // the pipe sign does not end the command, because a shell reads on for the right-hand side, so
    // echo and isql form one pipeline. In the Logging example the next newline follows a finished
    // command, so ls runs after isql has ended and can list the files it left. The double quotes
    // around the connection string are needed: without them the shell would take the first
    // semicolon as the end of the command, and the parentheses of AlternateServers as syntax.
    const char* example;   // a shell command that runs as written against the README's stand-in
};

// The array's size comes from its entries and no empty entry closes it, so walk it by its size;
// only the inner keys list ends at a null. The Connecting example gives the driver, host and port
// itself, while the other examples log on through DSN=TessalineSample and so need that data source
// to exist. Values repeated within an entry must stay in step: Logging sets the prefix
// tessaline-pkt and then lists tessaline-pkt*, and Workarounds gives one bit as 536870912 and as
// 0x20000000 (both 2 to the power 29) and uses the decimal form in its command.
inline constexpr KoKeywordGroup kKeywordGroups[] = {
    {"Connecting",
     "Where the service is and who logs on. `Service` is a host name (without it: the built-in default host) and "
     "`PortNumber` its port (`Port`, its alias, in a connection string). `Server` is not a key of this driver, and "
     "`Host` is the alias of `HostName`, which names a failover server, not the primary: `Service` is the primary's "
     "host, and a `HostName` of the string adds its host as one more server after `AlternateServers`. A string or "
     "data source that names its host only with `Server`, `Servername`, `Server Name`, `Address`, `Addr`, "
     "`Network Address`, `Data Source` or `DataSource` (other drivers' keys) or with `HostName` or `Host`, and gives "
     "no `Service`, fails before anything is sent with one record naming the key as written and what to write "
     "instead: `Service=host`, or `Service=host;PortNumber=port` for another driver's `host,port` or `host:port`. "
     "A `Service` that names a port after its host (`host,port`, `host:port`, `[v6 address]:port`) fails the same "
     "way, before anything is sent, with the advice `Service=host;PortNumber=port`. In an INI file blanks and tabs "
     "around a key and its `=` do not matter, for every key and in every file the driver reads, and white space "
     "after a value (blanks, tabs) is dropped as a connection string drops it: `Service = 127.0.0.1   ` reads "
     "`127.0.0.1`.",
     {"DRIVER", "Service", "PortNumber", "Database", "TessalineDataSource", "LOGONID", "PASSWORD", "DataSourceUser",
      "DataSourcePassword", "ProxyHost", "ProxyPort"},
     "echo \"SELECT name FROM customers WHERE id = 1\" |\n"
     "  isql -b -v -k \"Driver=Tessaline;Service=127.0.0.1;PortNumber=8080;EncryptionMethod=0;Database=main;UID=test;PWD=test\""},
    {"TLS",
     "HTTPS to the service and how its certificate is checked. The service connection runs over libcurl and is "
     "given the trust store (`TrustStore`, `TrustStorePassword`), `ValidateServerCertificate`, "
     "`HostNameInCertificate` and `CryptoProtocolVersion`; `KeyStore`, `KeyStorePassword`, `ClientSSLCertificate`, "
     "`ClientSSLKey` and `CipherList` do not reach its TLS (no client certificate is sent). The stand-in of the "
     "README speaks plain HTTP, so this example keeps `EncryptionMethod=0`: the keys are read and wait for "
     "`EncryptionMethod=1`.",
     {"EncryptionMethod", "ValidateServerCertificate", "HostNameInCertificate", "TrustStore", "TrustStorePassword",
      "KeyStore", "KeyStorePassword", "CryptoProtocolVersion", "CipherList", "EnableFIPS"},
     "echo \"SELECT 1\" |\n"
     "  isql -b -v -k \"DSN=TessalineSample;UID=test;PWD=test;ValidateServerCertificate=1;CryptoProtocolVersion=TLSv1.2,TLSv1.3\""},
    {"Time-outs and retries",
     "How long a login, a statement and one request may take, and how often a request without an answer is sent again.",
     {"LoginTimeout", "QueryTimeout", "WSTimeout", "WSRetryCount", "ConnectionTimeout"},
     "echo \"SELECT COUNT(*) FROM orders\" |\n"
     "  isql -b -v -k \"DSN=TessalineSample;UID=test;PWD=test;LoginTimeout=10;QueryTimeout=30;WSTimeout=60;WSRetryCount=1\""},
    {"Failover and pooling",
     "Further servers, how a lost connection moves to one, and pooled connections. Each entry of "
     "`AlternateServers` is tried at its own `HostName` (`Service` where it names none), with the string's port and "
     "database unless it names its own. A transaction that changed data is never failed over in silence: in every "
     "mode the call that met the failure fails with 08S01, then 40001, and the next commit fails with 40001; a "
     "transaction that has only read fails over as autocommit does.",
     {"AlternateServers", "ConnectionRetryCount", "ConnectionRetryDelay", "LoadBalancing", "FailoverMode",
      "FailoverGranularity", "FailoverPreconnect", "Pooling", "MaxPoolSize", "MinPoolSize", "LoadBalanceTimeout",
      "ConnectionReset", "KeepConnectionActive"},
     "echo \"SELECT COUNT(*) FROM customers\" |\n"
     "  isql -b -v -k \"DSN=TessalineSample;UID=test;PWD=test;AlternateServers=(HostName=127.0.0.1:PortNumber=8080);FailoverMode=1;ConnectionRetryCount=2;ConnectionRetryDelay=1\""},
    {"Logging",
     "The packet log: each request and answer of a connection in a file of its own, secrets masked.",
     {"ENABLEPACKETLOGGING", "PacketLoggingFilePrefix", "PacketLoggingOptions", "PacketLoggingMaxFileSize",
      "PacketLoggingMaxNumFiles", "DiagnosticFile"},
     "echo \"SELECT 1\" |\n"
     "  isql -b -v -k \"DSN=TessalineSample;UID=test;PWD=test;ENABLEPACKETLOGGING=1;PacketLoggingFilePrefix=tessaline-pkt\"\n"
     "ls tessaline-pkt*"},
    {"Results and types",
     "How result columns are described and values converted.",
     {"VarcharThreshold", "WVarcharThreshold", "MinLongVarcharSize", "LongDataDescriptorLimit", "EnableWCharSupport",
      "MaxVarcharSize", "RoundingMode", "DoubleToStringPrecision", "MaxFetchRows", "STATICCURSORLONGCOLBUFFLEN"},
     "echo \"SELECT name, notes FROM customers WHERE id = 2\" |\n"
     "  isql -b -v -k \"DSN=TessalineSample;UID=test;PWD=test;VarcharThreshold=100;RoundingMode=1;MaxFetchRows=500\""},
    {"Workarounds",
     "Bits that change the driver's behaviour for particular applications (the table at the end). "
     "536870912 (0x20000000) lifts the parameter redefinition check that pyodbc and pandas meet.",
     {"WORKAROUNDS", "WORKAROUNDS2"},
     "echo \"SELECT 1\" |\n"
     "  isql -b -v -k \"DSN=TessalineSample;UID=test;PWD=test;WORKAROUNDS=536870912\""},
};

// Order matters in places: WVarcharThreshold and MinWLongVarcharSize say "the same" and mean the
// entry just above, so sorting the table or inserting between such a pair would change what they
// say. The SeedBeforeConnect condition is written out in full for the options it governs, so that
// a line can be read alone; if that condition changes, it has to be edited in all of them, from
// CipherList to OpenSSLProvider. "Accepted, not used by this driver" marks a key that draws no
// error yet has no effect, unlike BulkLoadOptions, which gets a warning in a connection string.
// Like the groups, the table has no closing entry.
inline constexpr KoKeywordMeaning kKeywordMeanings[] = {
    // Generic options.
    {"AutoTune", "automatic tuning; enables the host-program rule of LongDataDescriptorLimit"},
    {"ProfileName", "name of a profile file read before the data source (\"_NOT_USED\": none)"},
    {"ProfileDirectory", "folder of the profile file; absent: the install directory's profiles/"},
    {"ExtendedOptions", "refused in the connection string (HY000, \"The keyword ExtendedOptions is not recognized here\"); in odbc.ini or odbcinst.ini accepted and not used"},
    {"DESCRIPTION", "accepted, not used by this driver: a description of the data source for the application"},
    {"FILEDSN", "accepted, not used by this driver: the file data source name (the driver manager reads the file)"},
    {"LOGONID", "user id of SQLDriverConnect (UID in the string); SQLConnect takes the user id from its argument only, never from the data source, and with neither a user id nor a password fails with 6013 before any request; UID= written in odbc.ini is not read (aliases count in the connection string only)"},
    {"USER", "user id when LOGONID is given nowhere (SQLDriverConnect only); after UID or LOGONID it is not read, and the warning says it repeats that key"},
    {"PASSWORD", "password of SQLDriverConnect (PWD in the string); SQLConnect takes the password from its argument only, never from the data source; PWD= written in odbc.ini is not read (aliases count in the connection string only)"},
    {"MODIFYSQL", "accepted, not used by this driver: the SQL rewriting does not depend on it"},
    {"WORKAROUNDS", "workaround bits for applications (see below: only the bits listed there act)"},
    {"WORKAROUNDS2", "more workaround bits (see below: only the bits listed there act)"},
    {"WORKAROUNDS3", "accepted, not used by this driver (reserved workaround bits)"},
    {"USEVENDORSQLSTATES", "accepted, not used by this driver: records carry the ODBC SQLSTATEs"},
    {"DEFAULTLONGDATABUFFLEN", "buffer for long values at execution, in KB (a final B: bytes)"},
    {"CATALOGOPTIONS", "accepted, not used by this driver"},
    {"MAXROWSETSIZE", "accepted, not used by this driver: the rowset size is not capped by it"},
    {"FILEHANDLES", "accepted, not used by this driver"},
    {"TRANSLATIONSHAREDLIBRARY", "translation library loaded at connect"},
    {"TRANSLATIONOPTION", "option passed to the translation library"},
    {"STATICTOKEYSET", "non-zero: a static cursor asked for where the connection offers none becomes a keyset cursor when keyset cursors are offered (else forward only)"},
    {"DRIVERCOMPATIBILITY", "1: the driver never prompts"},
    {"USELONGQUALIFIERS", "non-zero: long qualifiers in catalog calls"},
    {"USEPOSITIVESCALE", "non-zero: report positive scales"},
    {"APPLICATIONUSINGTHREADS", "false switches the driver's locking off (one thread per environment)"},
    {"SETUNICODEWORKAROUNDS", "accepted, not used by this driver"},
    {"IdentifierNameCaseSensitive", "identifier names are case-sensitive in catalog calls"},
    {"MetadataIdOffCaseInsensitive", "catalog arguments ignore case while SQL_ATTR_METADATA_ID is off"},
    {"THREADCAPABILITY", "threading mode: THREADSAFE, THREADPERCONNECTION or THREADPERDRIVER (any case); other text keeps the mode and connects with a warning (01S00) naming the key, the value and the mode kept"},
    {"STATICCURSORLONGCOLBUFFLEN", "bytes of a long value kept by a static cursor (at least 1,000)"},
    {"REPORTCODEPAGECONVERSIONERRORS", "what a character that cannot be converted does, in results (a character the application's page cannot hold) and in 8-bit input parameters (bytes the page cannot read, UTF-8 included): 0 it is replaced in silence, 1 the call fails (HY000, naming the parameter and `IANAAppCodePage`) and nothing is stored, 2 it is replaced and the call warns (01000); nothing the page cannot read reaches the service"},
    {"IANAAppCodePage", "code page of the application's 8-bit text (SQL_C_CHAR values and parameters); absent: UTF-8. Read from the connection string, else from the user's files as they stood when the driver was loaded: the data source's section of the user's .odbc.ini (the file ODBCINI names, else ODBC_INI, else $HOME/.odbc.ini), then its [ODBC] section, then the [ODBC] section of the user's .odbcinst.ini (ODBCINST, else ODBCINSTINI, else $HOME/.odbcinst.ini; read only when that .odbc.ini exists). Not read: a system data source or the system files' [ODBC] sections (ODBCSYSINI or unixODBC's own folder), a driver's section, and an edit made while the driver is loaded (until the process loads it again); a connect that finds the key only in such a section warns (01000) and reads the text as UTF-8: put it in the connection string to be sure"},
    {"ProxyMode", "checked at connect: a value other than 0 or 1 is refused, and 1 without ProxyHost (or ProxyPort) fails the connect (\"ProxyMode is set but ProxyHost is not\"); it does not switch the proxy on or off: ProxyHost alone sends the service's traffic through a proxy"},
    {"ProxyHost", "proxy host of the service's traffic; set, every request goes through it (whatever ProxyMode says)"},
    {"ProxyPort", "proxy port"},
    {"ProxyUser", "proxy user"},
    {"ProxyPassword", "proxy password"},
    {"EncryptionMethod", "0 plain HTTP, 1 TLS (HTTPS)"},
    {"LDAPEncryptionMethod", "accepted, not used by this driver: the driver makes no directory lookup"},
    {"OpenSSLOptions", "OpenSSL options word; absent: built from CryptoProtocolVersion"},
    {"OpenSSLMode", "accepted, not used by this driver: the service connection runs over libcurl"},
    {"DisableStaticCursorEmulation", "1: no static-cursor emulation"},
    {"AllowedOpenSSLVersions", "accepted, not used by this driver"},
    {"EnableFIPS", "FIPS mode (forces OpenSSLFIPSMode 2); over TLS it needs `OpenSSLConfigFile` naming a configuration "
                   "that enables OpenSSL's FIPS provider: when there is none, or it or the provider cannot be loaded, the "
                   "connect fails with a record that names `EnableFIPS` and `OpenSSLConfigFile`, says what to do, and "
                   "gives OpenSSL's reason after, and the process's other connections are left as they were. FIPS mode "
                   "belongs to the whole process: the first TLS connection with `EnableFIPS=1` switches it on with its "
                   "`OpenSSLConfigFile`, and that setting stands for the process (a later connection with other keys "
                   "connects with a warning that says so); `EnableFIPS=1` after TLS connections without it fails "
                   "(native code 1262)"},
    {"CryptoProtocolVersion", "TLS versions allowed, a comma list (TLSv1.2,TLSv1.3 when empty)"},
    {"CipherList", "TLS cipher list; not given to the service connection (libcurl keeps its own ciphers); read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"TLSTunnel", "TLS tunnel; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon; the service connection does not read it"},
    {"KeepConnectionActive", "1: a thread keeps an idle connection alive with a small query"},
    {"SocketIdleTimeCheckInterval", "seconds of quiet before the keep-alive query (default 1,500)"},
    {"PRNGSeedFile", "seed file of the random generator; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"PRNGMaxBytes", "bytes taken from the seed file; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"PRNGSeedSource", "seed source 0 to 2; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"TrustStore", "file of trusted CA certificates; absent: the install directory's bundle"},
    {"TrustStorePassword", "password of the trust store"},
    {"KeyStore", "client key store file; the service connection (libcurl) is not given it: only the trust store reaches its TLS; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"KeyStorePassword", "password of the key store; not given to the service connection, as KeyStore; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"KeyPassword", "password of the client key; not given to the service connection, as KeyStore; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"LDAPTrustStore", "accepted, not used by this driver: the driver makes no directory lookup"},
    {"LDAPKeyStore", "accepted, not used by this driver: the driver makes no directory lookup"},
    {"ClientSSLCertificate", "client certificate; not given to the service connection (only the trust store reaches its TLS); read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"ClientSSLKey", "client private key; not given to the service connection (only the trust store reaches its TLS); read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"HostNameInCertificate", "the name the server certificate must carry, checked in place of the host connected to: a "
                              "host name against the certificate's DNS entries (a wildcard only as the whole leftmost "
                              "label), an address against its IP address entries; checked even with "
                              "`ValidateServerCertificate=0`"},
    {"ValidateServerCertificate", "verify the server certificate and host name"},
    {"LDAPValidateServerCertificate", "accepted, not used by this driver: the driver makes no directory lookup"},
    {"LDAPCryptoProtocolVersion", "accepted, not used by this driver: the driver makes no directory lookup; the value is only checked as CryptoProtocolVersion's is (an unknown name or a gap between versions refuses the connect, and the record names this key)"},
    {"SSLLibName", "TLS library to load, only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon (a missing library then fails the connect with 2733); the service connection does not read it"},
    {"SeedBeforeConnect", "seed the random generator before the logon"},
    {"CryptoLibName", "crypto library to load, only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon; the service connection does not read it"},
    {"BulkLoadFieldDelimiter", "field delimiter of the files ExportTableToFile writes (and of the framework's bulk load, which the service connection does not offer)"},
    {"BulkLoadRecordDelimiter", "record delimiter of the files ExportTableToFile writes (and of the framework's bulk load, which the service connection does not offer)"},
    {"COLUMNSIZEASCHARACTER", "report column sizes in characters"},
    {"ENABLEPACKETLOGGING", "1: write the packet log (also read from the [ODBC] section)"},
    {"PacketLoggingOptions", "accepted, not used by this driver: the packet log holds every request and answer"},
    {"PacketLoggingMode", "output mode of the packet log"},
    {"PacketLoggingMemBuffSize", "memory buffer of the packet log, in KB"},
    {"PacketLoggingMaxFileSize", "largest packet-log file, in KB"},
    {"PacketLoggingMaxNumFiles", "packet-log files kept"},
    {"PacketLoggingFlush", "flush the packet log after each write"},
    {"PacketLoggingFilePrefix", "file-name prefix of the packet log"},
    {"REPORTBINARYPRECISION", "report the precision of binary columns"},
    {"SocketSendBufferSize", "accepted, not used by this driver: its traffic runs over libcurl with the system's socket buffers"},
    {"SocketReceiveBufferSize", "accepted, not used by this driver: its traffic runs over libcurl with the system's socket buffers"},
    {"SocketMaxReadSize", "accepted, not used by this driver: its traffic runs over libcurl"},
    {"BulkLoadBatchSize", "rows per bulk batch, only for the framework's bulk load, which the service connection does not offer (LoadTableFromFile fails with IM001)"},
    {"CatalogRemarksDataType", "SQL type of the REMARKS catalog column"},
    {"CatalogRemarksColumnSize", "size of the REMARKS catalog column"},
    {"ColumnSizeForCharacterColumns", "reported size of character columns without one"},
    {"BatchFailureReturnsError", "accepted, not used by this driver"},
    {"EnableBulkLoad", "the starting value of statement attribute 1062 (bulk load) of every new statement: non-zero 1, else 0; with it on, an INSERT of at least `BulkLoadThreshold` parameter sets (`BulkLoadProtocol` 0 or 1) goes to the service as one array request, even a single set; no bulk load is made (the service connection offers none)"},
    {"BulkLoadThreshold", "with statement attribute 1062 on, an INSERT of at least this many parameter sets goes to the service as one array request; no bulk load is made (the service connection offers none)"},
    {"BulkLoadReadBufferSize", "accepted, not used by this driver: the service connection offers no bulk load"},
    {"BulkLoadWriteBufferSize", "accepted, not used by this driver: the service connection offers no bulk load"},
    {"BulkLoadProtocol", "0 or 1 let BulkLoadThreshold send an INSERT's sets as one array request, other values do not; its other uses are only for the framework's bulk load, which the service connection does not offer"},
    {"BulkLoadOptions", "not read by this driver: the service connection offers no bulk load, so the driver declares no bulk-load options; in a connection string the key gets the warning 01S00 \"The keyword BulkLoadOptions is not recognized here\", in odbc.ini or odbcinst.ini it is ignored"},
    {"BulkBinaryThreshold", "binary values above this many KB go to separate files, in what ExportTableToFile writes (the service connection offers no bulk load)"},
    {"BulkCharacterThreshold", "character values above this many KB go to separate files (-1: never), in what ExportTableToFile writes (the service connection offers no bulk load)"},
    {"BulkLoadErrorTolerance", "accepted, not used by this driver: the service connection offers no bulk load"},
    {"BulkLoadWarningTolerance", "accepted, not used by this driver: the service connection offers no bulk load"},
    {"GETDATALENGTH", "lengths of streamed values: 0 unknown, 1 and 2 computed"},
    {"EnableFallbackMapping", "fallback characters in code-page conversions"},
    {"ReauthenticationEnabled", "accepted, not used by this driver"},
    {"LoginTimeout", "seconds a connect may take (0: the connect and transfer time-outs)"},
    {"UseBlockingConnect", "accepted, not used by this driver: its traffic runs over libcurl"},
    {"QueryTimeout", "default query time-out of new statements, in seconds"},
    {"InterruptTimeout", "accepted, not used by this driver: a cancel is sent at once and QueryTimeout bounds a statement"},
    {"FailoverPreconnect", "open the alternate server's connection at connect; acts only when FailoverMode is 1 or 2 (with 0, the default, it does nothing)"},
    {"FailoverMode", "0 none (the call fails with 08S01; after an answer lost on the way the session is kept and the next call is served, a service that cannot be reached fails every call); 1 connection: the call fails with 08S01 then 40001, open results are lost; 2 extended: SELECT and WITH cursors are run again and repositioned, and a read that met the failure is made again"},
    {"FailoverGranularity", "0 cursors rebuilt at their next call; 1 the same, and a statement that cannot be prepared again ends the failover; 2 every cursor rebuilt during the failover, same rows or none; 3 rows only counted, not compared"},
    {"FailoverCacheSize", "row hashes a statement keeps in memory for a failover (AllowDiskCaching=0): a cursor past them fails over with 40003, its result given up"},
    {"Pooling", "connection pooling (an empty value is off); the pool decides from the same value and rule as the "
                "warning (the string's first value, else the data source's, else the driver's section). Pooled "
                "sessions are not closed when the driver is unloaded: shut the pools down with connection attribute "
                "1068 set to 7600 on a connected handle (set on a handle without a connection, unixODBC keeps it "
                "until that handle's next connect)"},
    {"MaxPoolSize", "largest pool"},
    {"MinPoolSize", "smallest pool"},
    {"LoadBalanceTimeout", "seconds an idle pooled connection lives (0: no limit)"},
    {"ConnectionReset", "reset the session of a connection taken from the pool"},
    {"KeepAlive", "TCP keep-alive, only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon; no keep-alive is set on the service connection's socket (KeepConnectionActive keeps an idle connection alive)"},
    {"ConnectionTimeout", "seconds a socket connect may take (0: no limit)"},
    {"OctetSizeCalculation", "accepted, not used by this driver"},
    {"TimestampTruncationBehavior", "truncation of fractional seconds"},
    {"AllowDiskCaching", "row hashes for a failover kept in a temporary file, all of them; 0: in memory, FailoverCacheSize of them"},
    {"DRIVER", "the driver's name or library"},
    {"InitializationString", "accepted, not used by this driver: no SQL is sent after connecting"},
    {"OpenSSLProviderPath", "OpenSSL provider folder; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"OpenSSLConfigFile", "OpenSSL configuration file; read with EnableFIPS=1 (the FIPS set-up of the service connection), otherwise only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"OpenSSLFIPSMode", "OpenSSL FIPS mode 0 to 2; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon (EnableFIPS is the FIPS switch of the service connection)"},
    {"OpenSSLProvider", "OpenSSL provider name; read only with SeedBeforeConnect=1 (and an EncryptionMethod), by the socket that seeds OpenSSL's random generator before the logon"},
    {"EnableAsyncSupport", "accepted, not used by this driver: calls run synchronously"},
    {"DoubleToStringPrecision", "digits of doubles converted to text"},
    {"MethodForDoubleToDecimalConversion", "method of double to decimal conversion"},
    {"RoundingMode", "1: a decimal value cut to a smaller scale is rounded half up instead of truncated (parameters and results)"},
    {"ServerNameBehavior", "which server name SQL_SERVER_NAME reports"},
    {"AllowHH24", "accept the HH24 time format"},
    {"VarcharThreshold", "VARCHAR columns longer than this are described as LONGVARCHAR, in every description of a column: a result's (SQLDescribeCol, SQLColAttribute, the result descriptor, catalog results' own columns included), SQLColumns and SQLSpecialColumns"},
    {"WVarcharThreshold", "the same for WVARCHAR columns, in the same places (absent: VarcharThreshold)"},
    {"MinLongVarcharSize", "size reported for a long character column whose size is below it, in the same places as the thresholds (the result descriptor's length and octet length too); it acts on a VARCHAR or WVARCHAR that VarcharThreshold or WVarcharThreshold made long (wide ones too unless MinWLongVarcharSize is given): a column the service describes as long already has the largest size, 2147483647, so without a threshold nothing changes"},
    {"MinWLongVarcharSize", "the same for wide long columns"},
    {"LongDataDescriptorLimit", "largest size the descriptor fields of long columns report (SQLColAttribute, SQLGetDescField)"},
    {"TraceID", "identifier written in trace lines"},
    {"DLOpenMode", "accepted, not used by this driver"},
    // Alternate servers.
    {"AlternateServers", "servers to try when the primary cannot be reached, each at its own HostName, e.g. (HostName=h2:PortNumber=8081, HostName=h3)"},
    {"ConnectionRetryCount", "times the list of servers is tried"},
    {"ConnectionRetryDelay", "seconds between tries"},
    {"LoadBalancing", "start each connect's pass at a server the process-wide rotor picks (random in each new process), then try the others in turn: every server once per pass"},
    // The service's own keys.
    {"TessalineDataSource", "the service's data source"},
    {"ZAVurerOvadIvoziz", "older name of TessalineDataSource"},
    {"Database", "the database when no data source is named"},
    {"Service", "host name of the service (default from tessaDefaults.properties)"},
    {"DataSourceUser", "user of the service's data source"},
    {"DataSourcePassword", "password of the service's data source"},
    {"PortNumber", "port of the service (443 with EncryptionMethod=1); 1 to 65535: 0 and larger numbers fail the "
                   "connect naming the key and the range"},
    {"MaxFetchRows", "rows per fetch request (0: the service's choice)"},
    {"TransactionMode", "0 no transactions, 1 ignore, 2 transactions; any other value fails the connect with 08001 (message 1217), naming the key"},
    {"WSRetryCount", "tries of a request that got no answer"},
    {"WSTimeout", "seconds a request may wait for its answer"},
    {"LogonDomain", "logon domain"},
    {"EnableWCharSupport", "describe character columns as wide types (on unless its value starts with 0; true, yes, on and false, no, off as they say; any other text but 0 and 1 connects with a warning (01S00) naming the key, the value and the setting taken)"},
    {"MaxVarcharSize", "largest size reported for a VARCHAR or WVARCHAR column; a value below 1 sets no limit and connects with a warning (01S00) naming the key and the value"},
    {"RequestIncrementSize", "growth step of the request buffer"},
    {"ResponseIncrementSize", "growth step of the response buffer"},
    {"MaxNumBuffers", "exchange buffers at most (0: no limit)"},
    {"MaxPooledBuffers", "exchange buffers kept for reuse (0: no limit)"},
    {"MaxResponseSize", "largest answer after decompression, in bytes (0: 256 MiB); a larger one is refused; also the most a forward-only block keeps of its rows' bytes for SQLGetData (a row beyond is an error row)"},
    {"FreeBuffersOnDisconnect", "free the exchange buffers at disconnect (on unless its value starts with 0; true, yes, on and false, no, off as they say; any other text but 0 and 1 connects with a warning (01S00) naming the key, the value and the setting taken)"},
    {"MaximumBufferSize", "largest exchange buffer (0: no limit)"},
    {"MinimumBufferSize", "smallest exchange buffer (at least 4,096)"},
    {"MinimumReleaseColumnDataSize", "accepted, not used by this driver"},
    {"ClientTimeZone", "time zone of the client's date and time values"},
    {"Protocol", "protocol version (at least 9)"},
    {"RequestCompressionSize", "requests above this size are compressed"},
    {"RequestCompressionType", "deflate or gzip for requests"},
    {"ResponseCompressionType", "compression asked of answers (none: off)"},
    {"ExtendedProperties", "extra properties sent at logon"},
    {"DeviceID", "device id sent at logon"},
    {"PostExcessResponseWarnings", "any value: a warning (01000) when a login or type-information answer carries bytes after its end"},
    {"CancelTesting", "any value: sent to the service at login (a bit of the login options); no effect in the driver itself"},
    {"DiagnosticFile", "file of the service's diagnostic output"},
    {"HostName", "host of a failover server (an entry of AlternateServers, or one more server after them), never the primary's"},
};
