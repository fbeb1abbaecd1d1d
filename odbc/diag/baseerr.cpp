#include "odbc/diag/baseerr.h"

// Default text of an ODBC error number: its catalogue number plus 149.
static unsigned short textNumber(unsigned short state, unsigned short msg)
{
    return msg != 0 ? msg : static_cast<unsigned short>(state + 149);
}

KoError* addOdbcError(unsigned short state, unsigned short msg)
{
    KoError* record = addError(textNumber(state, msg));
    if (!record->isDummy() && !record->isMemoryError())
        record->setOdbcErrorNumber(state);
    return record;
}

KoError* addOdbcWarning(unsigned short state, unsigned short msg)
{
    KoError* record = addWarning(textNumber(state, msg));
    if (!record->isDummy() && !record->isMemoryError())
        record->setOdbcErrorNumber(state);
    return record;
}
