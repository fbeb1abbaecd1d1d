// What prepare, execute and the result description need to know of the
// connection's abilities, and the small type rules the catalog result sets
// share with the result description.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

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
};

// Parameter-array modes answered by determineParamArray.
enum : int { KO_PARAMS_PER_SET = 0, KO_PARAMS_COLLECTED = 1, KO_PARAMS_WHOLE_ARRAY = 2, KO_PARAMS_FAILED = 999 };

// The longest local type name SQLColAttributeW answers, in characters.
const long KO_LOCAL_TYPE_NAME_UNITS = 64;

// Driver-defined SQLColAttributeW fields.
enum : SQLUSMALLINT { KO_COLUMN_HIDDEN = 1902, KO_COLUMN_TRANSFER_CODE_PAGE = 1903 };

// Message numbers posted by prepare and execute.
enum : unsigned short {
    KO_MSG_PARAM_REDEFINED = 6000,
    KO_MSG_PARAM_BAD_LENGTH = 6001,
    KO_MSG_PARAM_NOT_BOUND = 6012,
    KO_MSG_POSITIONED_MANY = 6034,
    KO_MSG_NO_SUCH_CURSOR = 6036,
    KO_MSG_CURSOR_READ_ONLY = 6037,
    KO_MSG_POSITIONED_NOT_ON_ROW = 6038,
    KO_MSG_POSITIONED_NONE = 6053,
    KO_MSG_DEFAULT_PARAM = 6074,
    KO_MSG_PARAM_NO_MAX_LENGTH = 6075,
    KO_MSG_POSITIONED_FAILED = 6081,
    KO_MSG_NO_ARRAY_SELECT = 6198,
    KO_MSG_PARAM_TIMESTAMP_PRECISION = 6054,
    KO_MSG_PARAM_TIMESTAMP_SCALE = 6055,
    KO_MSG_PARAM_NEGATIVE_SCALE = 6056,
    KO_MSG_PARAMETER_NOTE = 6073,
    KO_MSG_PARAM_NO_SIZE = 6460,
    KO_MSG_PARAM_NOT_DESCRIBED = 6480,
    KO_MSG_PARAM_DATA_TOO_LONG = 6481,
    KO_MSG_PROC_NO_PARAMETERS = 6083,
    KO_MSG_PROC_TOO_FEW_PARAMETERS = 6171,
    KO_MSG_PROC_TOO_MANY_ARGUMENTS = 6482
};

class KoErrorList;
// Marks the records of list from position first on with the number of the
// parameter they belong to (message 6073); a record already marked is left.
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
