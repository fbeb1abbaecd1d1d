// ODBC escape clauses in the form the service reads them.
//
// The service understands the escapes itself, so each clause is written back
// in one canonical form: "{", an upper-case keyword, the clause's content as
// the application wrote it, "}".  Only CONVERT is rewritten inside: its target
// type loses an "SQL_" prefix.  Intervals, binary literals and the other kinds
// the service cannot read are refused before anything is sent.
#pragma once

#include "odbc/sqltext/escape.h"
#include "odbc/sqltext/sqlmsgno.h"
#include "service/cloudmsg.h"

// Writes the native form of one clause into output (see BaseEscapeConnection::
// expandNativeEscapeExtW for the reading protocol); conn supplies the quote
// characters.  A function the framework's table does not know is left as the
// application wrote it (KO_ESC_KEEP).  0, or 1 after posting.
int cloudExpandNativeEscapeW(BaseEscapeConnection& conn, KoReplaceStringW& output, KoSize argumentLength,
                             EscapeType kind, EscapeFunctionType function);

// The escape side of the service connection: NATIVE sends its text as
// written, REFRESH is refused (51, 6006), the rest take the native forms
// above through the UTF-16 hook; the 8-bit hook is never switched on for it.
class CloudEscapeConnection : public BaseEscapeConnection {
public:
    // The native forms stand where the escapes stood, and a ?=call keeps its
    // return value: the service reads both.  The service quotes with the
    // apostrophe and the double quote only: a grave accent is plain text.
    CloudEscapeConnection()
    {
        noBlankBeforeEscape = 1;
        keepsReturnValue = 1;
        quoteChars[2] = 0;
    }
    // The service's own escapes; NATIVE and REFRESH are the framework's.
    int expandNativeEscapeW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                            EscapeFunctionType function) override;
    int expandNativeEscape(KoReplaceString& output, KoSize argumentLength, EscapeType kind,
                           EscapeFunctionType function) override;
    KoConvertContext* escapeConvertContext() override { return nullptr; }
};
