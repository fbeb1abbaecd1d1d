/*
 * Turns an error or warning block from the service's answer into a diagnostic record. processError
 * reads the fields in wire order, joins prefix, component name and message into one text, and
 * posts it to the current error list. A list that is already long gets one counting record
 * instead. The first transaction time-out is also copied into the connection's context, and
 * skipError passes over a block of the same layout without posting its contents.
 */
#include "service/clouderror.h"

#include <cstdint>
#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudwire.h"

namespace {

const KoWChar kService[] = {'S', 'e', 'r', 'v', 'i', 'c', 'e', 0};
const KoWChar kZeqDriver[] = {'Z', 'E', 'Q', ' ', 'D', 'r', 'i', 'v', 'e', 'r', 0};
const KoWChar kOnPremise[] = {'O', 'N', 'P', 'R', 'E', 'M', 'I', 'S', 'E', ' ', 'S', 'E', 'R', 'V', 'E', 'R', 0};
const KoWChar kAccessor[] = {'C', 'L', 'O', 'U', 'D', ' ', 'A', 'C', 'C', 'E', 'S', 'S', 'O', 'R', 0};
const KoWChar kConnector[] = {'C', 'L', 'O', 'U', 'D', ' ', 'C', 'O', 'N', 'N', 'E', 'C', 'T', 'O', 'R', 0};
const KoWChar kClose[] = {']', 0};

// Appends text to out (at *used) as far as room is left before the terminator.
void appendCut(KoWChar* out, KoSize capacity, KoSize* used, const KoWChar* text)
{
    if (text == nullptr)
        return;
    // One unit stays reserved for the terminator, so a buffer of 4353 units takes at most 4352 and
    // a longer message is cut, not refused.
    while (*text != 0 && *used + 1 < capacity)
        out[(*used)++] = *text++;
    out[*used] = 0;
}

} // namespace

CloudErrorContext::~CloudErrorContext()
{
    ramFreeC(timeoutMessage);
}

const KoWChar* cloudComponentName(int serverKind, const KoWChar* productName)
{
    // An empty product name counts as missing, so kinds 2 and 3 then fall back to their fixed
    // names.
    bool named = productName != nullptr && productName[0] != 0;
    switch (serverKind) {
    case 2:
        return named ? productName : kZeqDriver;
    case 3:
        return named ? productName : kService;
    case 5:
        return kOnPremise;
    case 6:
        return kAccessor;
    case 7:
        return kConnector;
    default:
        return kService;
    }
}

int processError(CloudWireReader& reader, int isError, CloudErrorContext* context)
{
    std::int32_t native = 0;
    std::int32_t serverKind = 0;
    std::int32_t row = 0;
    std::int32_t column = 0;
    KoWChar state[kCloudStateUnits];
    // The message buffer is large: keep it off the stack of deep callers.
    KoWChar* message = static_cast<KoWChar*>(ramAlloc(kCloudMessageUnits * sizeof(KoWChar)));
    // Both buffers are tested together below; with either missing, nothing is read from the block
    // and the result stays 1.
    KoWChar* text = static_cast<KoWChar*>(ramAlloc(kCloudDiagnosticUnits * sizeof(KoWChar)));
    int result = 1;
    // The calls run left to right and stop at the first failure, so their order is the block's
    // layout; skipError has to follow the same one.
    if (message != nullptr && text != nullptr && reader.readLength(&native) == 0 &&
        reader.readLength(&serverKind) == 0 && reader.readLength(&row) == 0 && reader.readLength(&column) == 0 &&
        reader.readString(state, kCloudStateUnits) == 0 && reader.readString(message, kCloudMessageUnits) == 0) {
        KoSize used = 0;
        text[0] = 0;
        const KoWChar* productName = context != nullptr ? context->productName : nullptr;
        if (context != nullptr)
            appendCut(text, kCloudDiagnosticUnits, &used, context->messagePrefix);
        // With the prefix "[A][", server kind 5 and the message "disk full", the text becomes
        // "[A][ONPREMISE SERVER]disk full".
        appendCut(text, kCloudDiagnosticUnits, &used, cloudComponentName(serverKind, productName));
        appendCut(text, kCloudDiagnosticUnits, &used, kClose);
        appendCut(text, kCloudDiagnosticUnits, &used, message);

        KoErrorList* list = KoErrorKeeper::getCurrentList();
        if (list != nullptr && list->getCount() >= kCloudListedRecords) {
            // A service repeating itself does not grow the list without end:
            // the rest collapse into one record that counts them.
            long long count = 1;
            bool error = isError != 0;
            KoError* last = list->getLastError();
            if (last != nullptr && last->getMessageNumber() == kMsgCloudRepeated) {
                // The summary's native error holds the running count. With 300 records listed, the
                // next block makes a summary of 1; the one after finds it last in the list,
                // removes it and posts 2.
                count += last->getNativeError();
                // Once an error has been counted in, the summary stays an error even if the later
                // blocks are warnings.
                error = error || !last->isWarning();
                list->clearLastError();
            }
            KoError* summary = error ? addOdbcError(ODBC_HY000, kMsgCloudRepeated) : addOdbcWarning(ODBC_01000, kMsgCloudRepeated);
            *summary << count << text;
            // Stored for the next block, which reads it back as its starting count.
            summary->setNativeError(count);
            result = 0;
        } else if (KoError* record = addDatabaseError(60 + 149, native, text, isError ? KO_ERROR : KO_WARNING);
                   !record->isDummy() && !record->isMemoryError()) {
            // Reached only for a real record: a dummy or memory-error record skips this branch and
            // the function returns 1.
            record->setOdbcErrorNumber(60);
            // The text is complete: the diagnostic functions add no prefix.
            record->flags |= KoError::FLAG_SERVER;
            record->row = row;
            record->column = column;
            record->setSqlState(state);
            result = 0;
        }
        if (native == kCloudTransactionTimeout && context != nullptr) {
            if (isError)
                context->transactionTimedOut = true;
            // The first time-out wins; later ones leave the stored text and state alone. A warning
            // fills them too, but only an error sets transactionTimedOut.
            if (context->timeoutMessage == nullptr) {
                context->timeoutMessage = ramAllocStrW(text);
                std::memcpy(context->timeoutState, state, sizeof context->timeoutState);
                context->timeoutState[kCloudStateUnits - 1] = 0;
            }
        }
    }
    ramFreeC(message);
    ramFreeC(text);
    return result;
}

// Four numbers and two strings, as processError reads them. Null targets let the reader advance
// without buffers, and a failure leaves it somewhere inside the block.
int skipError(CloudWireReader& reader)
{
    for (int i = 0; i < 4; ++i) {
        if (reader.readLength(static_cast<std::int32_t*>(nullptr)) != 0)
            return 1;
    }
    if (reader.readStringUTF8(nullptr, nullptr) != 0 || reader.readStringUTF8(nullptr, nullptr) != 0)
        return 1;
    return 0;
}
