// Message numbers posted by the statement layer (prepare, execute, fetch,
// positioned changes, failover, bulk load and export), each named once;
// texts in messages/tessa01.msg.  Numbers of the layers below keep their
// names there.
#pragma once

#define KO_STMT_MESSAGE_NUMBERS(X) \
    X(KO_MSG_PARAM_REDEFINED, 6000)           /* a parameter's type, size or scale changed since first executed */    \
    X(KO_MSG_PARAM_BAD_LENGTH, 6001)          /* a parameter value's length is negative: parameter */                 \
    X(KO_MSG_NO_ROOM_FOR_LONG, 6008)          /* the buffer leaves no room for the long value: column */              \
    X(KO_MSG_PARAM_NOT_BOUND, 6012)           /* a parameter is not bound: parameter */                               \
    X(KO_MSG_BOUND_BEYOND_COLUMNS, 6033)      /* a bound column beyond the result's columns */                        \
    X(KO_MSG_POSITIONED_MANY, 6034)           /* the positioned statement changed more than one row */                \
    X(KO_MSG_KEY_NOT_READ, 6035)              /* a key value could not be read from the cursor's row: column */       \
    X(KO_MSG_NO_SUCH_CURSOR, 6036)            /* no statement has the cursor of WHERE CURRENT OF */                   \
    X(KO_MSG_CURSOR_READ_ONLY, 6037)          /* the cursor of WHERE CURRENT OF is read-only */                       \
    X(KO_MSG_POSITIONED_NOT_ON_ROW, 6038)     /* the cursor of WHERE CURRENT OF is not on a row */                    \
    X(KO_MSG_NO_KEY_COLUMN, 6039)             /* the cursor's result has no column that finds its row again */        \
    X(KO_MSG_POSITIONED_NOT_OPEN, 6057)       /* the cursor of WHERE CURRENT OF is not open */                        \
    X(KO_MSG_POSITIONED_NONE, 6053)           /* the positioned statement changed no row */                           \
    X(KO_MSG_PARAM_TIMESTAMP_PRECISION, 6054) /* a timestamp parameter of an invalid length: parameter, length */     \
    X(KO_MSG_PARAM_TIMESTAMP_SCALE, 6055)     /* precision and scale describe no timestamp: parameter, both */        \
    X(KO_MSG_PARAM_NEGATIVE_SCALE, 6056)      /* a negative parameter scale: parameter */                             \
    X(KO_MSG_FORWARD_ONLY_FETCH, 6064)        /* a forward-only cursor fetches only the next rowset */                \
    X(KO_MSG_PARAMETER_NOTE, 6073)            /* appended: the parameter a conversion failed on */                    \
    X(KO_MSG_DEFAULT_PARAM, 6074)             /* default parameters are not accepted: parameter */                    \
    X(KO_MSG_PARAM_NO_MAX_LENGTH, 6075)       /* a parameter's maximum length is unknown: parameter */                \
    X(KO_MSG_POSITIONED_FAILED, 6081)         /* appended: positioned on another statement's cursor */                \
    X(KO_MSG_PROC_NO_PARAMETERS, 6083)        /* the catalog has no parameters of the procedure called */             \
    X(KO_MSG_XML_NEEDS_STATIC, 6085)          /* XML persistence needs a static cursor */                             \
    X(KO_MSG_SPOOL_UNREADABLE, 6095)          /* a value could not be read when its rowset was fetched: column */     \
    X(KO_MSG_STORED_TRUNCATED, 6096)          /* the value was kept cut short; no further part can be read */         \
    X(KO_MSG_NO_TABLE_COLUMN, 6156)           /* validation: a table column has no column in the file */              \
    X(KO_MSG_NO_FILE_COLUMN, 6157)            /* validation: a file column has no column in the table */              \
    X(KO_MSG_NO_DESCRIBED_COLUMNS, 6158)      /* the description file describes no columns */                         \
    X(KO_MSG_TABLE_DOES_NOT_FIT, 6159)        /* the table does not fit the description file */                       \
    X(KO_MSG_VALIDATION_MESSAGES, 6160)       /* the validation wrote messages */                                     \
    X(KO_MSG_WARNING_TOLERANCE, 6166)         /* a bulk operation stopped: more warnings than tolerated */            \
    X(KO_MSG_ERROR_TOLERANCE, 6167)           /* a bulk operation stopped: more errors than tolerated */              \
    X(KO_MSG_PROC_TOO_FEW_PARAMETERS, 6171)   /* the catalog describes too few parameters: needed, described */       \
    X(KO_MSG_CANCEL_AFTER_RUN, 1255)          /* a cancel met the call after its statement ran at the service */      \
    X(KO_MSG_PROC_AMBIGUOUS, 6172)            /* two procedures of the name fit the call: name */                      \
    X(KO_MSG_ROWS_DIFFER, 6176)               /* rows read again after a failover differ: server */                   \
    X(KO_MSG_ROWS_DIFFER_CLOSED, 6177)        /* rows read again differ, the connection is closed: servers */        \
    X(KO_MSG_NO_INSERTABLE_COLUMN, 6179)      /* the table has no column that can be loaded */                        \
    X(KO_MSG_EXTRA_FIELDS, 6182)              /* rows of the data file have more fields than the table columns */     \
    X(KO_MSG_LOAD_INCOMPLETE, 6187)           /* some rows were sent but not reported as inserted */                  \
    X(KO_MSG_HASH_STORE_FULL, 6189)           /* the row check store is full */                                       \
    X(KO_MSG_ROWS_DIFFER_NO_LIST, 6192)       /* rows read again after a failover differ */                           \
    X(KO_MSG_NO_ARRAY_SELECT, 6198)           /* parameter arrays are not accepted for SELECT */                      \
    X(KO_MSG_PARAM_NO_SIZE, 6460)             /* a parameter's precision or length is 0: parameter */                 \
    X(KO_MSG_PARAM_NOT_DESCRIBED, 6480)       /* a parameter has no description: parameter */                         \
    X(KO_MSG_PARAM_DATA_TOO_LONG, 6481)       /* SQLPutData data longer than the parameter takes: parameter, limit */ \
    X(KO_MSG_PROC_TOO_MANY_ARGUMENTS, 6482)   /* a procedure called with more than 2000 arguments: name */            \
    X(KO_MSG_DATA_AT_EXEC_NOTE, 6483)         /* appended: the parameter whose data at execution was refused */       \
    X(KO_MSG_PARAM_TOO_MANY_CHARACTERS, 6484) /* SQLPutData text longer than the column size: parameter, size */      \
    X(KO_MSG_POSITIONED_COUNT, 6540)          /* the row's key matches more than one row: count */                    \
    X(KO_MSG_NO_SINGLE_TABLE, 6541)           /* changes through a cursor need a query of one table: case */          \
    X(KO_MSG_UPDATE_TRUNCATED, 6542)          /* SQLSetPos(SQL_UPDATE) uses a truncated value: column */              \
    X(KO_MSG_TABLE_TOO_LONG, 6543)            /* the table name is too long for a generated statement */              \
    X(KO_MSG_OTHER_TABLE, 6544)               /* the positioned statement changes another table than the cursor's */  \
    X(KO_MSG_POSITIONED_DATA_AT_EXEC, 6545)   /* positioned operations take no data at execution */                   \
    X(KO_MSG_POSITIONED_ARRAY, 6546)          /* a positioned statement takes one parameter set */                    \
    X(KO_MSG_GENERATED_MARKERS, 6547)         /* the generated statement's parameter markers: found, expected */      \
    X(KO_MSG_POSITIONED_COUNT_ALL, 6548)      /* no row of the rowset could be processed */                           \
    X(KO_MSG_NO_EXPORT_NAME, 6622)            /* appended: IANAAppCodePage is not valid: code page */                 \
    X(KO_MSG_NOTHING_LOADED, 6760)            /* no row of the data file was loaded */

enum KoStmtMsgNo : unsigned short {
#define KO_MSG_ENUMERATOR(name, number) name = number,
    KO_STMT_MESSAGE_NUMBERS(KO_MSG_ENUMERATOR)
#undef KO_MSG_ENUMERATOR
};
