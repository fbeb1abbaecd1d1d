// Message numbers posted by the SQL text layer (escape expansion, cursor names,
// multi-row inserts), each named once; texts in messages/tessa01.msg.  The
// escape expander posts its numbers with ODBC error 42000.
#pragma once

#define KO_SQLTEXT_MESSAGE_NUMBERS(X) \
    X(KO_MSG_ESC_UNKNOWN, 6005)     /* unknown escape keyword, "?" without "=call", bad argument start */           \
    X(KO_MSG_ESC_REFRESH, 6006)     /* the REFRESH escape, which no driver of the framework takes */               \
    X(KO_MSG_ESC_UNCLOSED, 6021)    /* an escape opener without its closer */                                       \
    X(KO_MSG_ESC_FULL_JOIN, 6022)   /* an escape kind not read here, or a FULL OUTER JOIN the connection lacks */   \
    X(KO_MSG_ESC_VENDOR, 6028)      /* malformed vendor clause */                                                   \
    X(KO_MSG_ESC_DATE, 6029)        /* invalid date literal */                                                      \
    X(KO_MSG_ESC_TIME, 6030)        /* invalid time literal */                                                      \
    X(KO_MSG_ESC_TIMESTAMP, 6031)   /* invalid timestamp literal */                                                 \
    X(KO_MSG_ESC_ARG_MISSING, 6040) /* the argument list ends before the argument asked for */                      \
    X(KO_MSG_ESC_ARG_REST, 6041)    /* more than one token after the argument */                                    \
    X(KO_MSG_ESC_NO_JOIN, 6046)     /* an oj escape without LEFT, RIGHT or FULL OUTER JOIN */                       \
    X(KO_MSG_ESC_NO_ON, 6047)       /* an outer join without its ON */                                              \
    X(KO_MSG_ESC_NO_FUNCTION, 6049) /* fn without a function name */                                                \
    X(KO_MSG_SQL_CURSOR_NAME, 6051) /* WHERE CURRENT OF names no cursor */                                          \
    X(KO_MSG_ESC_INTERVAL, 6052)    /* an interval literal that names no field */                                   \
    X(KO_MSG_SQL_CURRENT_OF_REST, 6231) /* text follows the cursor name of WHERE CURRENT OF */                  \
    X(KO_MSG_ESC_OJ_UNMARKED, 6232)     /* an outer join whose optional side the "(+)" form cannot mark */      \
    X(KO_MSG_ESC_OJ_NO_PROGRESS, 6233)  /* an outer-join round that left every join word it was given */       \
    X(KO_MSG_MULTIROW_PARSE, 6138)  /* the INSERT cannot go as a multi-row insert: offset */

enum KoSqlTextMsgNo : unsigned short {
#define KO_MSG_ENUMERATOR(name, number) name = number,
    KO_SQLTEXT_MESSAGE_NUMBERS(KO_MSG_ENUMERATOR)
#undef KO_MSG_ENUMERATOR
};
