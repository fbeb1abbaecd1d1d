#include "service/cloudresponse.h"

#include <cstdio>

#include "odbc/diag/baseerr.h"
#include "service/cloudmsg.h"
#include "service/cloudwire.h"

namespace {

void postResponseWarning(const char* format, const char* name)
{
    char detail[160];
    std::snprintf(detail, sizeof detail, format, name != nullptr ? name : "");
    *addOdbcWarning(2, kMsgCloudData) << detail;
}

} // namespace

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
            *addOdbcWarning(2, kMsgCloudUnknownToken) << static_cast<unsigned>(token);
            break;
        }
    }
    postResponseWarning("%s response incomplete", name);
    return 0;
}
