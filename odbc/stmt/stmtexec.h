// What prepare, execute and the result description need to know of the
// connection's abilities, and the small type rules the catalog result sets
// share with the result description.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "odbc/stmt/stmtmsgno.h"

// Abilities of the connection behind a statement.  The defaults are those of
// the service connection; a connection class that differs sets them when it
// makes the statement.
struct KoExecCaps {
    // The server takes FOR UPDATE; FOR UPDATE is refused in autocommit mode.
    unsigned char acceptsForUpdate = 0;
    unsigned char noForUpdateInAutocommit = 0;
    // Statements with current-of-cursor parameters are compiled at prepare.
    unsigned char compileCofcParams = 1;
    // The final text of a statement with markers is kept on the statement.
    unsigned char keepTextsWithMarkers = 0;
    // The connection checks the parameters itself (no presence check here).
    unsigned char checksParams = 1;
    // SQL_DEFAULT_PARAM is passed on to the server.
    unsigned char acceptsDefaultParams = 1;
    // The service reports row counts of result sets.
    unsigned char resultRowCounts = 0;
    // Long-data lengths are passed on uncapped.
    unsigned char uncappedLongData = 0;
    // Updatable joins (a comma in the FROM list keeps the concurrency).
    unsigned char updatableJoins = 0;
    // SQL types -95..-97 behave as character types in the description.
    unsigned char graphicAsCharacter = 0;
    // NUMERIC and DECIMAL take a negative scale (from the type information).
    unsigned char negativeScale = 0;
    // Before an execution, quoted literals of an INSERT or UPDATE are held
    // against the target columns' lengths (a probe query asks for them).
    unsigned char columnSizeProbe = 0;
    // Long numeric literals of a select list become a short placeholder.
    unsigned char rewriteNumeric = 0;
    // The server runs UPDATE and DELETE ... WHERE CURRENT OF itself.
    unsigned char positionedUpdate = 0;
    unsigned char positionedDelete = 0;
};

// The longest local type name SQLColAttributeW answers, in characters.
const long KO_LOCAL_TYPE_NAME_UNITS = 64;

// Driver-defined SQLColAttributeW fields.
enum : SQLUSMALLINT { KO_COLUMN_HIDDEN = 1902, KO_COLUMN_TRANSFER_CODE_PAGE = 1903 };

class KoErrorList;
// Marks the records of list from position first on with the number of the
// parameter they belong to (message 6073); a record already marked, or one
// whose text names the parameter itself, is left.
void addParameterNumber2(std::uint64_t first, KoErrorList* list, unsigned short parameter);

// Octet length of a value of a SQL type from its length and scale;
// fallback where the type does not say.
std::int64_t deduceLength(SQLSMALLINT type, std::int64_t length, SQLSMALLINT scale, std::int64_t fallback);
// Scale of a SQL type, 32767 where it does not apply.
SQLSMALLINT deduceScale(SQLSMALLINT type, SQLSMALLINT scale);
// Radix of a SQL type, 32767 where it does not apply.
SQLSMALLINT deduceRadix(SQLSMALLINT type, SQLSMALLINT radix, int binaryPrecision);
// Character and binary SQL types (and type 0).
bool koIsCharOrBinaryType(SQLSMALLINT type);
