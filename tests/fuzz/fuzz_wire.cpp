// libFuzzer target for the decoding of service responses: the input is a response
// body.  It is read once by the diagnostics-only response loop and once by a walk
// over every token whose fields the codec can read, through every reader.  Nothing
// may be read past the body, and every failure must leave its diagnostic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "service/clouderror.h"
#include "service/cloudreader.h"
#include "service/cloudresponse.h"
#include "service/cloudwire.h"

namespace {

const KoWChar kPrefix[] = {'[', 'O', ']', '[', 0};
const KoWChar kProduct[] = {'D', 'B', 0};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A failed read leaves a decoding, conversion or memory diagnostic as the newest record.
void checkFailure(KoErrorList& errors)
{
    KoError* last = errors.getLastError();
    if (last == nullptr) {
        check(errors.isOutOfMemory());
        return;
    }
    unsigned short msg = last->getMessageNumber();
    check(msg == 1204 || msg == 1201 || msg == 1234 || errors.isOutOfMemory());
}

// One token's fields; 0, or 1 when a read failed.
int readToken(CloudWireReader& r, unsigned char token, CloudErrorContext* context)
{
    switch (token) {
    case CLOUD_TOK_SESSION: {
        const unsigned char* bytes = nullptr;
        KoSize length = 0;
        if (r.readStringUTF8(&bytes, &length) != 0)
            return 1;
        check(length == 0 || (bytes >= r.data() && bytes + length <= r.data() + r.length()));
        return 0;
    }
    case CLOUD_TOK_ERROR:
    case CLOUD_TOK_WARNING:
        return processError(r, token == CLOUD_TOK_ERROR, context);
    case CLOUD_TOK_UPDATE_COUNT: {
        std::int64_t count = 0;
        return r.readLength(&count);
    }
    case CLOUD_TOK_CONTINUE: {
        std::int32_t exec = 0;
        std::int32_t stream = 0;
        std::int32_t seq = 0;
        return r.readLength(&exec) || r.readLength(&stream) || r.readLength(&seq);
    }
    case CLOUD_TOK_PROTOCOL: {
        std::int32_t version = 0;
        return r.readLength(&version);
    }
    case CLOUD_TOK_ROW_COUNTS: {
        std::int32_t n = 0;
        if (r.readCount(&n, 1, 1 << 20) != 0)
            return 1;
        for (std::int32_t i = 0; i < n; ++i) {
            if (r.readLength(static_cast<std::int32_t*>(nullptr)) != 0)
                return 1;
        }
        return 0;
    }
    case CLOUD_TOK_ROW: {
        // Stands in for a row of strings: a count, then each value read by another reader.
        std::int32_t n = 0;
        if (r.readCount(&n, 1, 4096) != 0)
            return 1;
        for (std::int32_t i = 0; i < n; ++i) {
            int rc = 0;
            if (i % 3 == 0) {
                KoWChar small[5];
                rc = r.readString(small, sizeof small / sizeof small[0]);
                if (rc == 0)
                    check(std::memchr(small, 0, sizeof small) != nullptr);
            } else if (i % 3 == 1) {
                KoWChar deflt[] = {'d', 0};
                KoWChar* text = nullptr;
                rc = r.readString(&text, deflt);
                if (rc == 0 && text != deflt)
                    ramFreeC(text);
            } else {
                std::int32_t length = 0;
                const unsigned char* bytes = nullptr;
                rc = r.readLength(&length);
                if (rc == 0 && length > 0)
                    rc = r.readBytes(static_cast<KoSize>(length), &bytes);
            }
            if (rc != 0)
                return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CloudErrorContext context;
    context.messagePrefix = kPrefix;
    context.productName = kProduct;
    {
        KoErrorList errors(nullptr, 1);
        KoErrorKeeper::setErrorList(&errors);
        CloudWireReader r(data, size);
        unsigned errorCount = 0;
        if (readStatusResponse(r, &context, "Fuzz", true, &errorCount) != 0)
            checkFailure(errors);
        check(r.offset() <= size);
        KoErrorKeeper::giveUpErrorList();
    }
    {
        KoErrorList errors(nullptr, 1);
        KoErrorKeeper::setErrorList(&errors);
        CloudWireReader r(data, size);
        while (!r.atEnd()) {
            unsigned char token = 0;
            check(r.readU8(&token) == 0);
            if (token == CLOUD_END)
                break;
            KoSize before = r.offset();
            if (readToken(r, token, &context) != 0) {
                checkFailure(errors);
                break;
            }
            check(r.offset() >= before && r.offset() <= size);
        }
        check(r.offset() <= size);
        KoErrorKeeper::giveUpErrorList();
    }
    return 0;
}
