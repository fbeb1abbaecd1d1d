// Message numbers posted by the core, platform and net layers, each named
// once.  messages/tessa01.msg holds the text of every one (a test keeps it
// so); the comment gives that text's sense and the arguments it takes.
#pragma once

#define KO_MESSAGE_NUMBERS(X)                                                                             \
    X(KO_MSG_OOM_WARNING, 2)                /* the list ran out of memory (the warning record) */        \
    X(KO_MSG_CONVERTER_CALLBACK, 4)         /* the converter's substitution callback cannot be set */    \
    X(KO_MSG_GENERAL_ERROR, 209)            /* general error */                                          \
    X(KO_MSG_TIMEOUT_EXPIRED, 252)          /* timeout expired (a libcurl time-out, HYT00) */            \
    X(KO_MSG_FILE_CANNOT_DELETE, 1502)      /* cannot delete the file: name */                           \
    X(KO_MSG_FILE_NO_MEMORY, 1503)          /* not enough memory for the file operation */               \
    X(KO_MSG_CANNOT_CHANGE_DIRECTORY, 1504) /* cannot change the working directory: name */              \
    X(KO_MSG_NOTHING_WRITTEN, 1506)         /* nothing could be written, device full: name */           \
    X(KO_MSG_BAD_FILE_HANDLE, 1507)         /* invalid file handle or failed close */                   \
    X(KO_MSG_FILE_ACCESS_DENIED, 1508)      /* access to the file denied: name */                        \
    X(KO_MSG_FILE_NOT_FOUND, 1509)          /* the file does not exist: name */                          \
    X(KO_MSG_FILE_LOCKED, 1512)             /* locked by another process or thread */                    \
    X(KO_MSG_NO_FILE_LOCKS, 1514)           /* no file locks available */                                \
    X(KO_MSG_FILE_NOT_PERMITTED, 1519)      /* operation on the file not permitted: name */              \
    X(KO_MSG_FILE_EXISTS, 1520)             /* the file already exists: name */                          \
    X(KO_MSG_FILE_LOCK_DEADLOCK, 1521)      /* locking the file would deadlock: name */                  \
    X(KO_MSG_LIBRARY_NOT_LOADED, 1523)      /* cannot load a shared library: name, loader text */        \
    X(KO_MSG_FILE_NAME_TOO_LONG, 1524)      /* file name longer than 128 characters: name */             \
    X(KO_MSG_TEMP_DIR_MISSING, 1525)        /* the temporary folder is missing: folder */                \
    X(KO_MSG_TEMP_DIR_UNWRITABLE, 1526)     /* the temporary folder cannot be written: folder */         \
    X(KO_MSG_TOKEN_TOO_LONG, 2700)          /* token longer than its buffer: token */                    \
    X(KO_MSG_NUMBER_TOO_BIG, 2701)          /* number does not fit its type: text */                     \
    X(KO_MSG_NOT_A_NUMBER, 2702)            /* text is not a valid number: text */                       \
    X(KO_MSG_TOKEN_NOT_CLOSED, 2703)        /* quoted token or brace clause not closed: text */          \
    X(KO_MSG_PARSE_ERROR, 2704)             /* connection-string syntax error: position */               \
    X(KO_MSG_PARSE_ERROR_CONTEXT, 2705)     /* syntax error: position, context */                        \
    X(KO_MSG_REPEATED_KEY, 2706)            /* appended: the key given twice */                           \
    X(KO_MSG_KEY_AND_ALIAS, 2707)           /* appended: key, alias both given */                        \
    X(KO_MSG_NOT_HEX, 2708)                 /* a character that is not a hexadecimal digit */           \
    X(KO_MSG_SORT_STACK_FULL, 2709)         /* the sort's pending-range stack is full */                 \
    X(KO_MSG_SORT_TOO_MANY_KEYS, 2710)      /* more than 64 sort keys */                                 \
    X(KO_MSG_STRING_NOT_GROWABLE, 2716)     /* a string in a caller's buffer cannot grow */              \
    X(KO_MSG_INI_NOT_OPEN, 2717)            /* the INI object is not open */                             \
    X(KO_MSG_LIBRARY_NOT_FOUND, 2733)       /* a library bound by name cannot be opened: name */         \
    X(KO_MSG_SYMBOL_MISSING, 2734)          /* a required function is missing: symbol, library */       \
    X(KO_MSG_CONVERSION_TRUNCATED, 2735)    /* converted text truncated */                               \
    X(KO_MSG_CONVERSION_SUBSTITUTED, 2736)  /* a character replaced by the substitution character */     \
    X(KO_MSG_CONVERSION_FAILED, 2737)       /* the text cannot be converted */                           \
    X(KO_MSG_CONVERSION_TABLE, 2738)        /* the conversion table is invalid */                        \
    X(KO_MSG_CONVERTER_NOT_FOUND, 2739)     /* the converter data cannot be found */                     \
    X(KO_MSG_PROTECTED_REBUILD, 2807)       /* a protected value cannot be written out */                \
    X(KO_MSG_PROTECTED_IN_CLEAR, 2808)      /* the value is not protected */                             \
    X(KO_MSG_BUFFER_STATE, 2809)            /* protected buffer in the wrong state: case */              \
    X(KO_MSG_THREAD_CREATE_FAILED, 2810)    /* a thread could not be created: reason */                  \
    X(KO_MSG_THREAD_NO_RESOURCES, 2811)     /* the thread could not be created */                        \
    X(KO_MSG_THREAD_CREATE_CODE, 2812)      /* the thread could not be created: code */                  \
    X(KO_MSG_BAD_BASE64, 2844)              /* invalid base64 character: offset */                       \
    X(KO_MSG_OPENSSL_VERSION, 2845)         /* OpenSSL version not supported: version */                 \
    X(KO_MSG_OPENSSL_FUNCTION_MISSING, 2846) /* the library lacks an OpenSSL 3.0 function: name */      \
    X(KO_MSG_SLOT_OUT_OF_RANGE, 2847)       /* function slot out of range: slot, count */               \
    X(KO_MSG_TLS_VERSIONS_DIFFER, 2848)     /* crypto name, SSL name, crypto version, SSL version */     \
    X(KO_MSG_LEAK_DETECTION, 2851)          /* memory-leak detection unavailable: step, result */        \
    X(KO_MSG_WORKER_START_FAILED, 2852)     /* a worker thread could not start: reason */                \
    X(KO_MSG_TRACE_MODE_UNKNOWN, 2853)      /* ODBCTraceMode missing or not 0, 1 or 2 */                 \
    X(KO_MSG_SCRAM_FAILED, 6320)            /* a SCRAM computation failed: reason */                     \
    X(KO_MSG_TLS_SYSCALL, 6580)             /* a system call failed in the TLS exchange: number */       \
    X(KO_MSG_TLS_CERT_UNREADABLE, 6581)     /* a named client certificate or key is unreadable: name */ \
    X(KO_MSG_NET_SYSTEM_ERROR, 7500)        /* network error: system error number */                     \
    X(KO_MSG_NET_TIMEOUT, 7501)             /* the network operation timed out */                        \
    X(KO_MSG_CURL_NO_DATA, 7502)            /* no data arrived */                                        \
    X(KO_MSG_NET_CONNECTION_LOST, 7503)     /* the connection to the server was lost */                  \
    X(KO_MSG_NET_WRITE_UNDERFLOW, 7504)     /* fewer bytes to send than asked for */                     \
    X(KO_MSG_NET_CANNOT_CONNECT, 7505)      /* no connection could be opened */                          \
    X(KO_MSG_NET_NO_PORT, 7508)             /* neither a port nor a service was given */                 \
    X(KO_MSG_NET_CONNECT_TIMEOUT, 7513)     /* opening the connection timed out */                       \
    X(KO_MSG_CURL_REFUSED, 7514)            /* the proxy refused the tunnel: host, port */               \
    X(KO_MSG_CURL_PROXY_AUTH, 7515)         /* proxy authentication failed: user */                      \
    X(KO_MSG_CURL_BAD_URL, 7516)            /* the URL cannot be set: text */                            \
    X(KO_MSG_CURL_TRANSFER, 7517)           /* the transfer failed: text */                              \
    X(KO_MSG_TLS_UNKNOWN_VERIFY, 7528)      /* certificate verification failed */                        \
    X(KO_MSG_TLS_HANDSHAKE_WAIT, 7529)      /* the handshake wait expired */                             \
    X(KO_MSG_OPENSSL_NOT_LOADED, 7530)      /* the OpenSSL library is not loaded */                      \
    X(KO_MSG_TLS_NO_CONTEXT, 7531)          /* no protocol method or context */                         \
    X(KO_MSG_TLS_TRUST_STORE, 7532)         /* the trust store is missing or unusable: error texts */   \
    X(KO_MSG_TLS_IO, 7533)                  /* TLS read or write failed */                              \
    X(KO_MSG_TLS_KEY_STORE, 7566)           /* the client key store is unusable */                      \
    X(KO_MSG_TLS_HOST_MISMATCH, 7568)       /* the certificate does not name the host */                \
    X(KO_MSG_TLS_CIPHER_LIST, 7569)         /* the cipher list is refused */                            \
    X(KO_MSG_TLS_HANDSHAKE, 7570)           /* the handshake failed: error text */                      \
    X(KO_MSG_SEED_FILE_MISSING, 7571)       /* the default random seed file is missing */               \
    X(KO_MSG_CURL_NOT_LOADED, 7572)         /* the HTTP client library cannot be loaded: name */         \
    X(KO_MSG_CURL_HTTP_STATUS, 7573)        /* unexpected HTTP status: code */                           \
    X(KO_MSG_TLS_NO_SSL_MAPPER, 7574)       /* "Error allocating SSLCallMapper." */                      \
    X(KO_MSG_CIPHER_BINDING, 7575)          /* cipher or crypto binding failure: reason */               \
    X(KO_MSG_TLS_PEM_READ, 7576)            /* a PEM certificate cannot be read: text */                 \
    X(KO_MSG_TLS_CHAIN_END, 7577)           /* a certificate block has no end marker */                  \
    X(KO_MSG_TLS_STORE_NEW, 7578)           /* the certificate store cannot be created: text */          \
    X(KO_MSG_TLS_STORE_ADD, 7579)           /* a certificate cannot be added to the store: text */       \
    X(KO_MSG_TLS_IN_MEMORY, 7580)           /* the in-memory trust store failed */                       \
    X(KO_MSG_TLS_CONFIG_FILE, 7581)         /* configuration file: name */                               \
    X(KO_MSG_TLS_PROVIDER, 7582)            /* provider: name */                                         \
    X(KO_MSG_TLS_PROPERTIES, 7583)          /* default properties: text */                               \
    X(KO_MSG_TLS_PROVIDER_PATH, 7584)       /* provider path: path */                                    \
    X(KO_MSG_SYSTEM_CURL_MISSING, 7585)     /* the system libcurl cannot be bound: name, reason, package */ \
    X(KO_MSG_NULL_FILE_NAME, 30040)         /* the file name is null */                                  \
    X(KO_MSG_OS_ERROR, 30041)               /* operating system error: number */                         \
    X(KO_MSG_CANNOT_RENAME, 30042)          /* cannot rename: from, to */                                \
    X(KO_MSG_TOO_MANY_OPEN_FILES, 30045)    /* too many open files */                                    \
    X(KO_MSG_READ_ONLY_FILE_SYSTEM, 30049)  /* the file system is read-only: name */                     \
    X(KO_MSG_OS_ERROR_FILE, 30050)          /* appended: system text, file name */                       \
    X(KO_MSG_NO_FILE_TO_WRITE, 30051)       /* there is no file to write to */                           \
    X(KO_MSG_NO_USER_NAME, 30052)           /* no user name for the current user */                      \
    X(KO_MSG_OUT_OF_MEMORY, 30190)          /* out of memory */                                             \
    X(KO_MSG_LDAP_NO_HOST, 2730)            /* no LDAP host given */                                        \
    X(KO_MSG_LDAP_CONNECT, 2731)            /* LDAP connection or bind failed: text, detail */              \
    X(KO_MSG_LDAP_SEARCH, 2732)             /* LDAP search failed or found nothing: text */                 \
    X(KO_MSG_GSS_BAD_INPUT, 2740)           /* GSSAPI: an input argument could not be read */               \
    X(KO_MSG_GSS_BAD_OUTPUT, 2741)          /* GSSAPI: an output argument could not be written */           \
    X(KO_MSG_GSS_MALFORMED, 2742)           /* GSSAPI: an argument is malformed */                          \
    X(KO_MSG_GSS_NO_CONTEXT, 2750)          /* GSSAPI: no security context */                               \
    X(KO_MSG_GSS_FAILED, 2755)              /* GSSAPI: the operation failed */                              \
    X(KO_MSG_GSS_CALLING_ERROR, 2761)       /* GSSAPI calling error: code */                                \
    X(KO_MSG_GSS_ROUTINE_ERROR, 2762)       /* GSSAPI routine error: code, minor status */                  \
    X(KO_MSG_KERBEROS_TEXT, 2763)           /* Kerberos: text */                                            \
    X(KO_MSG_GSS_MINOR_STATUS, 2764)        /* GSSAPI minor status: code */                                 \
    X(KO_MSG_AUTH_TOKEN_TOO_LONG, 2766)     /* token does not fit the output buffer */                      \
    X(KO_MSG_NO_SERVICE_PRINCIPAL, 2767)    /* no service principal name set */                             \
    X(KO_MSG_NTLM_FIELD_OUTSIDE, 2813)      /* NTLM challenge field outside the message */                  \
    X(KO_MSG_NTLM_NO_WORKSTATION, 2815)     /* no NTLM workstation name */                                  \
    X(KO_MSG_NTLM_NOT_CHALLENGE, 2820)      /* not an NTLM challenge */                                     \
    X(KO_MSG_NTLM_UNKNOWN_ATTRIBUTE, 2821)  /* NTLM challenge attribute unknown: id */                      \
    X(KO_MSG_NTLM_LM_KEYS, 2826)            /* NTLM server asks for LM keys */                              \
    X(KO_MSG_NTLM_NO_DOMAIN, 2832)          /* no NTLM domain name */                                       \
    X(KO_MSG_NTLM_NO_USER, 2833)            /* no NTLM user name */                                         \
    X(KO_MSG_NTLM_NO_PASSWORD, 2834)        /* no NTLM password */                                          \
    X(KO_MSG_NTLM_SINGLE_HOST, 2835)        /* NTLM single-host data not supported */                       \
    X(KO_MSG_AUTH_NO_RANDOM, 6600)          /* no random bytes for the authentication */                    \
    X(KO_MSG_GSS_NO_MUTUAL, 6601)           /* no mutual authentication */

enum KoMsgNo : unsigned short {
#define KO_MSG_ENUMERATOR(name, number) name = number,
    KO_MESSAGE_NUMBERS(KO_MSG_ENUMERATOR)
#undef KO_MSG_ENUMERATOR
};
