// Message numbers posted by the value conversions, each named once (texts in
// messages/tessa01.msg); numbers of the layers below keep the names
// core/komsgno.h gives them.
#pragma once

#define KO_CONVERT_MESSAGE_NUMBERS(X) \
    X(KO_MSG_COLUMN_TYPE_PAIR, 6010)    /* a column's SQL type cannot go to the C type: column, types */         \
    X(KO_MSG_PARAMETER_TYPE_PAIR, 6011) /* a parameter's C type cannot go as the SQL type: parameter, types */   \
    X(KO_MSG_BINARY_SIZE, 6050)         /* a binary value of the wrong length for its type: wanted, given */     \
    X(KO_MSG_NUMERIC_RANGE, 6071)       /* numeric value out of range */                                         \
    X(KO_MSG_COLUMN_NOTE, 6072)         /* appended: the column a conversion failed on */                        \
    X(KO_MSG_UNREADABLE_TEXT, 6078)     /* text holds bytes its code page cannot read: code page */              \
    X(KO_MSG_UNREADABLE_PARAMETER, 6079) /* the same in a parameter: parameter, code page */                    \
    X(KO_MSG_GUID_LENGTH, 6204)         /* a GUID text of the wrong length: wanted, given */

enum KoConvertMsgNo : unsigned short {
#define KO_MSG_ENUMERATOR(name, number) name = number,
    KO_CONVERT_MESSAGE_NUMBERS(KO_MSG_ENUMERATOR)
#undef KO_MSG_ENUMERATOR
};
