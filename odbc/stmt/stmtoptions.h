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
