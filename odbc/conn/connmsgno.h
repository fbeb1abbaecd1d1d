// Message numbers posted by the connection layer (options, connect, failover,
// attributes, the HTTP client), each named once; texts in
// messages/tessa01.msg.  Option errors go with ODBC error 60 unless said.
#pragma once

#define KO_CONN_MESSAGE_NUMBERS(X) \
    X(KO_MSG_NO_PROFILE, 6007)              /* the profile file does not exist: name */                             \
    X(KO_MSG_NO_PROMPT, 6013)               /* no dialog can be shown: credentials go in the connection string */   \
    X(KO_MSG_KEYWORD_NOT_HERE, 6015)        /* keyword not recognized here (also the unused-keyword warning) */     \
    X(KO_MSG_AUTOCOMMIT_COMMITTED, 6048)    /* switching autocommit on committed the open transaction */            \
    X(KO_MSG_VALUE_LOWERED, 6067)           /* the value was lowered to the driver's largest */                     \
    X(KO_MSG_CONNECTED_TO_ALTERNATE, 6097)  /* connected to an alternate server: server */                          \
    X(KO_MSG_NO_FAILOVER_ATTRS, 6098)       /* alternate servers given, but no server attributes named */           \
    X(KO_MSG_SERVER_LIST_SYNTAX, 6099)      /* the alternate server list is not valid: text */                      \
    X(KO_MSG_SERVER_LIST_UNKNOWN, 6100)     /* the alternate server list names an unknown attribute: name */        \
    X(KO_MSG_SERVER_LIST_TWICE, 6101)       /* the alternate server list names an attribute twice: name */          \
    X(KO_MSG_SERVER_LIST_MISSING, 6102)     /* a server of the list lacks an attribute: name */                     \
    X(KO_MSG_PROMPT_RETRY, 6103)            /* a prompting connect cannot retry or fail over */                     \
    X(KO_MSG_TRANSLATION_MESSAGE, 6024)  /* the translation library returned a message: message */             \
    X(KO_MSG_TRANSLATION_LENGTH, 6025)   /* the translation library changed the data's length */                \
    X(KO_MSG_ENCRYPTION_METHOD, 6121)       /* encryption method not supported: allowed values */                   \
    X(KO_MSG_CRYPTO_PROTOCOL, 6122)         /* protocol version not known: version, accepted list */                \
    X(KO_MSG_NO_SERVER_REACHED, 6173)       /* no server of the list could be reached: servers */                   \
    X(KO_MSG_SERVER_TRIED, 1256)            /* appended: the server of the list whose try failed so */              \
    X(KO_MSG_FAILED_OVER, 6174)             /* the connection failed over to the server: server */                  \
    X(KO_MSG_FAILOVER_FAILED, 6175)         /* the connection failed, no alternate server reached: servers */       \
    X(KO_MSG_POOL_SIZES, 6180)              /* MaxPoolSize smaller than MinPoolSize */                              \
    X(KO_MSG_BULK_OPTIONS, 6184)            /* BulkLoadOptions has unsupported bits: value, supported values */     \
    X(KO_MSG_FIELD_DELIMITER, 6185)         /* the field delimiter is not one character or escape: value */         \
    X(KO_MSG_RECORD_DELIMITER, 6186)        /* the record delimiter is not one character or escape: value */        \
    X(KO_MSG_FAILED_OVER_NO_LIST, 6190)     /* the connection failed over to the same server */                     \
    X(KO_MSG_FAILOVER_FAILED_NO_LIST, 6191) /* the connection failed and could not be made again */                 \
    X(KO_MSG_PROXY_MODE, 6193)              /* ProxyMode out of range: allowed values */                            \
    X(KO_MSG_PROXY_HOST, 6194)              /* ProxyMode set without ProxyHost */                                   \
    X(KO_MSG_PROXY_PORT, 6195)              /* ProxyMode set without ProxyPort */                                   \
    X(KO_MSG_NO_PROXY_MODE, 6196)           /* a proxy tunnel needs ProxyMode */                                    \
    X(KO_MSG_PROTOCOL_GAP, 6200)            /* the protocol versions do not form one range: versions */             \
    X(KO_MSG_BAD_BOOLEAN, 6202)             /* an option value that is not a boolean: value, option */              \
    X(KO_MSG_UNSAFE_PATH, 6205)             /* an option's path is not safe: path, option */                        \
    X(KO_MSG_NO_DRIVER_SECTION, 6210)       /* no driver section for the data source: name */                      \
    X(KO_MSG_OPTION_OF_VALUE, 6211)         /* appended: the option whose value was refused: option */              \
    X(KO_MSG_OPTION_FALLBACK, 6212)         /* a value that is not a number, replaced: value, option, range, number */\
    X(KO_MSG_OPTION_RANGE_FALLBACK, 6213)   /* a number outside the range, replaced: value, option, range, number */\
    X(KO_MSG_OPTION_RANGE, 6214)            /* a number outside the range, refused: value, option, range */      \
    X(KO_MSG_FAILOVER_LOST_WORK, 6215)      /* a failover lost the changes of the open transaction */            \
    X(KO_MSG_PACKET_LOG_OFF, 6216)          /* warning: packet logging could not be started: reason */           \
    X(KO_MSG_TRANSLATION_NOT_LOADED, 6217)  /* appended: the translation library's path and why it failed */ \
    X(KO_MSG_SWITCH_BY_FIRST_CHARACTER, 6218) /* warning: a switch's text read by its first character: value, option, on/off */ \
    X(KO_MSG_OPTION_NOT_NUMBER, 1271)       /* a value that is not a number, refused: value, option, range */       \
    X(KO_MSG_THREADING_WORD, 1272)          /* warning: no threading mode's word: value, option, the mode kept */ \
    X(KO_MSG_APP_CODE_PAGE_NOT_READ, 1288)  /* warning: IANAAppCodePage where it is not read: value, where */

enum KoConnMsgNo : unsigned short {
#define KO_MSG_ENUMERATOR(name, number) name = number,
    KO_CONN_MESSAGE_NUMBERS(KO_MSG_ENUMERATOR)
#undef KO_MSG_ENUMERATOR
};
