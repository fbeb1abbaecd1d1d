// Tessaline wire format: the compressed integer, the length codes and the
// catalogue of request kinds, request sections and response tokens.
//
// A compressed integer is one lead byte and 0 to 8 big-endian value bytes:
// leads 16..255 hold -3..236 alone; leads 0..7 hold larger values in 1..8
// bytes above a base, leads 8..15 smaller ones the same way below a base.
// Every value has one encoding and the writers always pick the shortest.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

enum : unsigned char {
    CLOUD_END = 255,

    CLOUD_REQ_EXECUTE = 13,
    CLOUD_REQ_LOGIN = 16,
    CLOUD_REQ_TABLES = 17,
    CLOUD_REQ_COLUMNS = 18,
    CLOUD_REQ_TYPE_INFO = 19,
    CLOUD_REQ_SCHEMAS = 20,
    CLOUD_REQ_CATALOGS = 21,
    CLOUD_REQ_SPECIAL_COLUMNS = 23,
    CLOUD_REQ_CROSS_REFERENCE = 25,
    CLOUD_REQ_EXPORTED_KEYS = 26,
    CLOUD_REQ_IMPORTED_KEYS = 29,
    CLOUD_REQ_STATISTICS = 30,
    CLOUD_REQ_PRIMARY_KEYS = 31,
    CLOUD_REQ_PROCEDURE_COLUMNS = 32,
    CLOUD_REQ_PROCEDURES = 33,
    CLOUD_REQ_TABLE_PRIVILEGES = 36,
    CLOUD_REQ_TABLE_TYPES = 37,
    CLOUD_REQ_COLUMN_PRIVILEGES = 40,
    CLOUD_REQ_EXECUTE_PARAMS = 48,
    CLOUD_REQ_DESCRIBE = 49,
    CLOUD_REQ_EXECUTE_ARRAY = 52,
    CLOUD_REQ_SET_AUTOCOMMIT = 56,
    CLOUD_REQ_COMMIT = 57,
    CLOUD_REQ_ROLLBACK = 58,
    CLOUD_REQ_SET_ISOLATION = 59,
    CLOUD_REQ_SET_ATTRIBUTE = 61,

    CLOUD_SEC_UPLOAD_CONTINUE = 12,
    CLOUD_SEC_PARAM_VALUES = 53,
    CLOUD_SEC_END_PARAM_SETS = 54,

    CLOUD_TOK_SESSION = 1,
    CLOUD_TOK_DATABASE_INFO = 3,
    CLOUD_TOK_ERROR = 5,
    CLOUD_TOK_WARNING = 6,
    CLOUD_TOK_ROW = 7,
    CLOUD_TOK_END_OF_ROWS = 8,
    CLOUD_TOK_METADATA = 10,
    CLOUD_TOK_UPDATE_COUNT = 11,
    CLOUD_TOK_CONTINUE = 12,
    CLOUD_TOK_PARAM_DESCRIPTIONS = 50,
    CLOUD_TOK_ROW_COUNTS = 55,
    CLOUD_TOK_PROTOCOL = 60,
    CLOUD_TOK_OUTPUT_PARAMS = 62
};

// Length codes: negative lengths that stand for something other than a size.
enum : int {
    CLOUD_LEN_NULL = -1,
    CLOUD_LEN_ERROR = -2,
    CLOUD_LEN_NONE = -3,
    CLOUD_LEN_STREAM = -4
};

// Largest encoded size of a 64-bit and of a 32-bit value.
const unsigned kCloudMaxIntegerSize = 9;
const unsigned kCloudMaxInteger32Size = 5;

// Native code with which the service reports a timed-out transaction.
const long kCloudTransactionTimeout = 222206137L;

// Store the shortest encoding of value at out (room for 5 or 9 bytes) and
// return its size.
unsigned writeCompressedInteger32(std::int32_t value, unsigned char* out);
unsigned writeCompressedInteger64(std::int64_t value, unsigned char* out);

// Size of the field that begins with this lead byte (1..9).
inline unsigned compressedIntegerSize(unsigned char lead) { return lead >= 16 ? 1u : (lead & 7u) + 2u; }

// Decode the field at in, whose bytes the caller has checked are all there.
// The 32-bit form serves leads 0..3, 8..11 and 16..255 and wraps values
// beyond 32 bits; the 64-bit form serves every lead and wraps values of
// leads 7 and 15 beyond 64 bits.  The checked readers of CloudWireReader
// refuse both cases instead.
std::int32_t readCompressedInteger32(const unsigned char* in);
std::int64_t readCompressedInteger64(const unsigned char* in);

// Checked decode of a complete field of the given size: 0 and the value, or
// 1 when the value does not fit 64 bits.
int decodeCompressedInteger(const unsigned char* in, unsigned size, std::int64_t* value);
