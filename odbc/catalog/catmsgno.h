// Message numbers posted by the catalog functions, each named once; texts in
// messages/tessa01.msg.  The service client posts its undecodable data with
// KO_MSG_SERVICE_DATA too.
#pragma once

#define KO_CATALOG_MESSAGE_NUMBERS(X) \
    X(KO_MSG_SERVICE_DATA, 1204)         /* data from the service that cannot be used: detail */                \
    X(KO_MSG_CATALOG_TOO_LONG, 6016)     /* a catalog name longer than the data source allows: name, limit */   \
    X(KO_MSG_SCHEMA_TOO_LONG, 6017)      /* a schema name longer than the data source allows: name, limit */    \
    X(KO_MSG_TABLE_NAME_TOO_LONG, 6018)  /* a table name longer than the data source allows: name, limit */     \
    X(KO_MSG_COLUMN_NAME_TOO_LONG, 6019) /* a column name longer than the data source allows: name, limit */    \
    X(KO_MSG_PROCEDURE_TOO_LONG, 6020)   /* a procedure name longer than the data source allows: name, limit */

enum KoCatalogMsgNo : unsigned short {
#define KO_MSG_ENUMERATOR(name, number) name = number,
    KO_CATALOG_MESSAGE_NUMBERS(KO_MSG_ENUMERATOR)
#undef KO_MSG_ENUMERATOR
};
