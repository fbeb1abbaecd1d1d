// Statement operations not built yet: cancel. It answers IM001 with a
// record.
#include "odbc/stmt/basestmt.h"

SQLRETURN BaseStatement::SQLCancel() { return notAvailable(SQL_API_SQLCANCEL); }
