// Message numbers posted by the XML persistence and the bulk files, each named
// once; texts in messages/tessa01.msg.  "column" marks a text that takes the
// column name.
#pragma once

#define KO_BULK_MESSAGE_NUMBERS(X) \
    X(XPST_MSG_INITIALIZED_TWICE, 1000)        /* the XML writer is already initialised */                          \
    X(XPST_MSG_NOT_FRESH, 1001)                /* columns described other than right after creation */              \
    X(XPST_MSG_NO_MEMORY, 1002)                /* not enough memory for the persistence */                          \
    X(XPST_MSG_DECLARATION, 1003)              /* the XML declaration could not be written */                       \
    X(XPST_MSG_SCHEMA_START, 1004)             /* the schema's start could not be written */                        \
    X(XPST_MSG_COLUMN_SCHEMA, 1005)            /* a column's schema could not be written: column */                 \
    X(XPST_MSG_SCHEMA_END, 1006)               /* the schema's end could not be written */                          \
    X(XPST_MSG_DATA_START, 1007)               /* the data's start could not be written */                          \
    X(XPST_MSG_DOCUMENT_END, 1008)             /* the document's end could not be written */                        \
    X(XPST_MSG_NOT_DESCRIBED, 1009)            /* rows or the end before the columns were described */              \
    X(XPST_MSG_RECORD_START, 1010)             /* a record's start could not be written */                          \
    X(XPST_MSG_VALUE_READ, 1011)               /* a value could not be read from the temporary column data */       \
    X(XPST_MSG_COLUMN_VALUE, 1012)             /* a column's value could not be written: column */                  \
    X(XPST_MSG_RECORD_END, 1013)               /* a record's end could not be written */                            \
    X(XPST_MSG_RENAME_DOCUMENT, 1014)          /* the document could not be moved to its final name */              \
    X(XPST_MSG_RENAME_SCHEMA, 1015)            /* the schema document could not be moved to its final name */       \
    X(XPST_MSG_TEMP_DOCUMENT, 1016)            /* the temporary XML file could not be created */                    \
    X(XPST_MSG_TEMP_SCHEMA, 1017)              /* the temporary schema file could not be created */                 \
    X(XPST_MSG_START_TAG, 1018)                /* a start tag could not be written */                               \
    X(XPST_MSG_END_TAG, 1019)                  /* an end tag could not be written */                                \
    X(XPST_MSG_CONTENT, 1020)                  /* element content could not be written */                           \
    X(XPST_MSG_BAD_MODE, 1021)                 /* the writer's mode is neither 1 nor 2 */                           \
    X(XPST_MSG_NULL_ARGUMENT, 1022)            /* a required argument is null or empty */                           \
    X(XPST_MSG_NO_TYPE, 1023)                  /* a column's SQL type has no schema type */                         \
    X(XPST_MSG_SCHEMA_ELEMENT, 1024)           /* a column's schema element could not be written: column */         \
    X(XPST_MSG_NO_FACET, 1025)                 /* a character or binary type without a length facet */              \
    X(XPST_MSG_NOT_INTEGER, 1026)              /* an integer schema asked for a type that is not one */             \
    X(XPST_MSG_NOT_REAL, 1027)                 /* a floating-point schema asked for a type that is not one */       \
    X(XPST_MSG_NOT_DATETIME, 1028)             /* a date and time schema asked for a type that is not one */        \
    X(XPST_MSG_COLUMN_START_TAG, 1029)         /* a column's start tag could not be written: column */              \
    X(XPST_MSG_COLUMN_CONTENT, 1030)           /* a column's value could not be written as content: column */       \
    X(XPST_MSG_COLUMN_END_TAG, 1031)           /* a column's end tag could not be written: column */                \
    X(XPST_MSG_NULL_NOT_ALLOWED, 1032)         /* a NULL in a column that takes none: column */                     \
    X(XPST_MSG_CREATE_MODE, 1034)              /* the persistence mode is neither 1 nor 2 */                        \
    X(XPST_MSG_NO_ERROR, 1035)                 /* no error (the fallback text) */                                   \
    X(XPST_MSG_NOT_UTF8, 2806)                 /* the XML reader: a declared encoding other than UTF-8 */           \
    X(KO_MSG_BULK_DATA_FORMAT, 6124)           /* the data file is not well formed: offset, data file name */       \
    X(KO_MSG_BULK_UNKNOWN_TYPE, 6140)          /* a column's data type is not known: type, column */                \
    X(KO_MSG_BULK_UNKNOWN_CODEPAGE, 6143)      /* a code page is not known: code page, where */                     \
    X(KO_MSG_BULK_IGNORED_ATTRIBUTE, 6144)     /* a column's attribute is ignored: attribute, column */             \
    X(KO_MSG_BULK_MISSING_ATTRIBUTE, 6145)     /* a column's attribute is missing: attribute, column */             \
    X(KO_MSG_BULK_REPEATED_ATTRIBUTE, 6146)    /* an attribute given twice: attribute, where */                     \
    X(KO_MSG_BULK_LENGTH_AND_PRECISION, 6147)  /* attributes that cannot go together: attribute, other, column */   \
    X(KO_MSG_BULK_BAD_NULLABLE, 6148)          /* an attribute's value is not valid: value, attribute, column */    \
    X(KO_MSG_BULK_CANNOT_LOAD, 6150)           /* validation: a file column cannot be loaded into its column */     \
    X(KO_MSG_BULK_MAY_LOSE_FRACTION, 6151)     /* validation: fractional digits may be lost */                      \
    X(KO_MSG_BULK_MAY_TRUNCATE, 6152)          /* validation: the value may be truncated */                         \
    X(KO_MSG_BULK_MAY_NOT_FIT, 6153)           /* validation: the value may not fit the column's range */           \
    X(KO_MSG_BULK_MAY_LOSE_PRECISION, 6154)    /* validation: precision may be lost */                              \
    X(KO_MSG_BULK_CONVERSION_MAY_FAIL, 6155)   /* validation: the conversion may fail */                            \
    X(KO_MSG_BULK_MAY_LOSE_DIGITS, 6161)       /* validation: digits may be lost */                                 \
    X(KO_MSG_BULK_MAY_LOSE_CHARACTERS, 6162)   /* validation: characters may be lost between the code pages */      \
    X(KO_MSG_BULK_NULLS_NOT_ACCEPTED, 6163)    /* validation: the file column may hold NULLs the table refuses */   \
    X(KO_MSG_BULK_BYTE_ORDER_MARK, 6169)       /* the data file's byte-order mark does not match its code page */   \
    X(KO_MSG_BULK_DESCRIPTION_STRUCTURE, 6620) /* the description file is not well formed: position */

enum KoBulkMsgNo : unsigned short {
#define KO_MSG_ENUMERATOR(name, number) name = number,
    KO_BULK_MESSAGE_NUMBERS(KO_MSG_ENUMERATOR)
#undef KO_MSG_ENUMERATOR
};
