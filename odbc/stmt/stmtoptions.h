// The statement attributes that are no descriptor fields.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

enum : std::uint64_t {
    KO_OPT_ASYNC = 0x01,
    KO_OPT_NOSCAN = 0x02,
    KO_OPT_RETRIEVE_DATA = 0x04,
    KO_OPT_METADATA_ID = 0x10
};

// The driver's own statement attributes.
enum : SQLINTEGER {
    KO_STMT_ATTR_ROW_COUNT_OUT = 1047,     // rows of the result into a 64-bit number
    KO_STMT_ATTR_PERSIST_XML = 1053,       // the result written as an XML document
    KO_STMT_ATTR_XML_SCHEMA_MODE = 1054,   // where that document's schema goes
    KO_STMT_ATTR_EXPORT = 1055,            // the result exported to a file
    KO_STMT_ATTR_EXPORT_OPTIONS = 1056,    // the application's five-word export record
    KO_STMT_ATTR_APP_WCHAR_TYPE = 1061,    // the connection attribute's statement copy: kept and answered
    KO_STMT_ATTR_BULK_LOAD = 1062,         // bulk loading for this statement
    KO_STMT_ATTR_KEPT_WORD = 1063,         // a word kept and answered; nothing reads it
    KO_STMT_ATTR_CHAR_CODE_PAGE = 1064,    // the statement's code page of 8-bit text
};

// Statement attributes taken only inside a transaction: the transaction
// starts first, then the standard path refuses them unless the connection
// supports them.  The driver gives them no meaning of their own.
inline bool koIsTransactionBoundAttribute(SQLINTEGER attribute)
{
    return attribute == 1041 || attribute == 1042 || attribute == 1045;
}

struct BaseStmtOptions {
    SQLULEN maxLength = 0;
    SQLULEN queryTimeout = 0;
    SQLULEN interruptTimeout = 0;
    SQLULEN maxRows = 0;
    SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;
    SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
    SQLULEN savedConcurrency = 0;
    SQLULEN rowsetSize = 1;
    SQLULEN keysetSize = 0;
    SQLULEN useBookmarks = SQL_UB_OFF;
    SQLULEN cursorSensitivity = SQL_UNSPECIFIED;
    SQLPOINTER fetchBookmarkPtr = nullptr;
    std::uint64_t flags = KO_OPT_RETRIEVE_DATA;
};
