/*
 * Reads responses made up of diagnostics and words the errors for those that break off or hold an
 * unknown token. The loop takes one token at a time and hands error and warning blocks to
 * processError with the same reader, so it relies on that call stopping at the next token. Only
 * the end token leads to success.
 */
#include "service/cloudresponse.h"

#include <cstdio>

#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "service/cloudmsg.h"
#include "service/cloudwire.h"

namespace {

void postResponseWarning(const char* format, const char* name)
{
    char detail[160];
    std::snprintf(detail, sizeof detail, format, name != nullptr ? name : "");
    *addOdbcWarning(ODBC_01000, kMsgCloudData) << detail;
}

} // namespace

// name and what go straight into %s and must not be null. A text over 199 characters is cut.
int cloudPostMalformed(const char* name, const char* what, int token, KoSize offset, KoSize length)
{
    char detail[200];
    if (token >= 0)
        std::snprintf(detail, sizeof detail, "%s (byte %d) at offset %llu of the %llu-byte %s response", what, token,
                      static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length), name);
    else
        std::snprintf(detail, sizeof detail, "%s at offset %llu of the %llu-byte %s response", what,
                      static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length), name);
    *addOdbcError(ODBC_HY000, kMsgCloudData) << detail;
    return 1;
}

int cloudPostIncomplete(const char* name, KoSize length)
{
    char detail[120];
    std::snprintf(detail, sizeof detail, "%s response of %llu bytes", name, static_cast<unsigned long long>(length));
    *addOdbcError(ODBC_08S01, kMsgCloudIncomplete) << detail;
    return 1;
}

// A return of 0 means the response was read to its end token, not that it was free of errors; the
// caller learns that from errorCount.
int readStatusResponse(CloudWireReader& reader, CloudErrorContext* context, const char* name, bool postExcess,
                       unsigned* errorCount)
{
    if (errorCount != nullptr)
        *errorCount = 0;
    while (!reader.atEnd()) {
        unsigned char token = 0;
        reader.readU8(&token);
        switch (token) {
        case CLOUD_END:
            if (postExcess && !reader.atEnd())
                postResponseWarning("Excess %s response", name);
            return 0;
        case CLOUD_TOK_ERROR:
            if (processError(reader, 1, context) != 0)
                return 1;
            if (errorCount != nullptr)
                ++*errorCount;
            break;
        case CLOUD_TOK_WARNING:
            if (processError(reader, 0, context) != 0)
                return 1;
            break;
        default:
            // readU8 has already stepped past the token, hence the minus 1.
            return cloudPostMalformed(name, "Unknown token", token, reader.offset() - 1, reader.length());
        }
    }
    // An empty body ends up here too.
    return cloudPostIncomplete(name, reader.length());
}
