// The parameter values of the last single-set execution, kept so that a
// failover can run the statement again with the values it ran with.
#include <cstring>
#include <new>

#include "core/ramgbvar.h"
#include "odbc/convert/valtypes.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/boundrow.h"
#include "odbc/stmt/stmtfetch.h"

// Copies the bound parameter descriptor and the bytes behind it into memory the statement owns,
// and swaps that copy in and out as apd. cacheExecuteValues measures every value first, then
// copies them all into one block. useCachedExecuteVals puts the copy in effect and parks the
// application's descriptor in savedApd; useOrigVals puts it back, so a non-null savedApd means the
// copy is in use. The copy's pointers lead into the block, which is why dropCachedExecuteValues
// releases both together.
void BaseStatement::dropCachedExecuteValues()
{
    // While the copy is in effect apd points at it, so the application's descriptor goes back
    // first; otherwise apd would dangle after the delete.
    if (run_.savedApd != nullptr)
        useOrigVals();
    delete run_.cachedApd;
    run_.cachedApd = nullptr;
    ramFreeC(run_.cachedValues);
    run_.cachedValues = nullptr;
}

// Returns 0 also when there is nothing to keep, and 1 only with a memory error posted; in both
// cases the previous copy is gone.
int BaseStatement::cacheExecuteValues()
{
    dropCachedExecuteValues();
    if (connection->sessionState().failoverMode.load(std::memory_order_relaxed) != 2 || failover_.replayable == 0 ||
        apd == nullptr || apd->arraySize != 1)
        return 0;
    const SQLSMALLINT count = apd->getCount();
    if (count <= 0)
        return 0;
    // The one set sits at the bind offset, row-wise or column-wise.
    const SQLLEN offset = koRowDisplacement(apd->bindType, apd->bindOffsetPtr, 0, 0).data;
    auto at = [offset](void* p) -> char* { return koMovedBy(static_cast<char*>(p), offset); };
    // Bytes of each value, then one block for all of them.
    auto* sizes = static_cast<SQLLEN*>(ramAlloc(static_cast<KoSize>(count + 1) * sizeof(SQLLEN)));
    if (sizes == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    KoSize total = 0;
    for (SQLSMALLINT n = 1; n <= count; ++n) {
        auto* a = static_cast<BaseAXDRecord*>(apd->getRecord(n));
        SQLLEN size = 0;
        if (a != nullptr && a->dataPtr != nullptr) {
            const auto* indicator = reinterpret_cast<const SQLLEN*>(at(a->indicatorPtr));
            const auto* length = reinterpret_cast<const SQLLEN*>(at(a->octetLengthPtr));
            // Either cell may announce streaming: SQL_LEN_DATA_AT_EXEC(20) is stored as -120, at
            // or below the offset of -100.
            for (const SQLLEN* l : {indicator, length})
                if (l != nullptr && (*l == SQL_DATA_AT_EXEC || *l <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
                    // Values streamed at execution cannot be kept.
                    ramFreeC(sizes);
                    return 0;
                }
            const SQLSMALLINT cType = a->conciseType != 0 ? a->conciseType : a->type;
            const char* data = at(a->dataPtr);
            if (indicator != nullptr && *indicator == SQL_NULL_DATA) {
                size = 0;
            } else if (const SQLLEN fixed = koFixedCTypeSize(cType)) {
                size = fixed;
            } else {
                SQLLEN l = length != nullptr ? *length : SQL_NTS;
                if (l == SQL_NTS) {
                    const SQLLEN limit = a->octetLength > 0 ? a->octetLength : 0x7fffffff;
                    l = 0;
                    if (cType == SQL_C_WCHAR && koIsUtf16Page(widePage())) {
                        // Both bytes of a unit must lie within the limit: with a limit of 5 the
                        // scan ends at 4 at the latest.
                        while (l + 1 < limit && (data[l] != 0 || data[l + 1] != 0))
                            l += 2;
                    } else if (cType == SQL_C_BINARY) {
                        l = a->octetLength > 0 ? a->octetLength : 0;
                    } else {
                        while (l < limit && data[l] != 0)
                            ++l;
                    }
                }
                // Other negative lengths, such as SQL_DEFAULT_PARAM, keep no bytes; the second
                // pass still copies the cell itself.
                size = l > 0 ? l : 0;
            }
        }
        // A size of 5 takes 8 bytes for value and terminator plus 16 for the lengths, 24 in all; a
        // size of 7 takes 16 plus 16.
        sizes[n] = size;
        // The value, a terminator and the two lengths, each 8-aligned.
        total += (static_cast<KoSize>(size) + 2 + 7) / 8 * 8 + 2 * sizeof(SQLLEN);
    }
    auto* block = static_cast<char*>(ramAlloc(total > 0 ? total : 8));
    auto* copy = block != nullptr ? new (std::nothrow) BaseAXDWR(connection, KO_DESC_IMPLICIT) : nullptr;
    if (copy == nullptr || copy->copy(apd) != 0) {
        delete copy;
        ramFreeC(block);
        ramFreeC(sizes);
        ramAddMemoryError();
        return 1;
    }
    // The zeros left behind each value serve as its terminator, since only the measured bytes are
    // copied.
    std::memset(block, 0, total > 0 ? total : 8);
    // The copy holds final addresses, so the application's bind offset must not be added to them
    // again.
    copy->bindOffsetPtr = nullptr;
    copy->bindType = SQL_BIND_BY_COLUMN;
    char* w = block;
    for (SQLSMALLINT n = 1; n <= count; ++n) {
        auto* from = static_cast<BaseAXDRecord*>(apd->getRecord(n));
        auto* to = static_cast<BaseAXDRecord*>(copy->getRecord(n));
        if (from == nullptr || to == nullptr)
            continue;
        auto* lengths = reinterpret_cast<SQLLEN*>(w);
        char* value = w + 2 * sizeof(SQLLEN);
        // Must round exactly as the first pass did, or the values would outgrow the block.
        w = value + (static_cast<KoSize>(sizes[n]) + 2 + 7) / 8 * 8;
        const auto* indicator = reinterpret_cast<const SQLLEN*>(at(from->indicatorPtr));
        const auto* length = reinterpret_cast<const SQLLEN*>(at(from->octetLengthPtr));
        lengths[0] = indicator != nullptr ? *indicator : 0;
        lengths[1] = length != nullptr ? *length : 0;
        if (from->dataPtr != nullptr && sizes[n] > 0)
            std::memcpy(value, at(from->dataPtr), static_cast<KoSize>(sizes[n]));
        to->dataPtr = from->dataPtr != nullptr ? value : nullptr;
        to->indicatorPtr = indicator != nullptr ? &lengths[0] : nullptr;
        // One buffer for both stays one buffer.
        to->octetLengthPtr = length == nullptr ? nullptr : (from->octetLengthPtr == from->indicatorPtr ? &lengths[0]
                                                                                                       : &lengths[1]);
    }
    ramFreeC(sizes);
    // Stored only once complete, so a failure above leaves no half-built copy.
    run_.cachedApd = copy;
    run_.cachedValues = block;
    return 0;
}

void BaseStatement::useCachedExecuteVals()
{
    // A second switch would save the copy as the original and lose the application's descriptor.
    if (run_.cachedApd == nullptr || run_.savedApd != nullptr)
        return;
    run_.savedApd = apd;
    run_.cachedApd->connection = connection;
    apd = run_.cachedApd;
}

void BaseStatement::useOrigVals()
{
    if (run_.savedApd == nullptr)
        return;
    apd = run_.savedApd;
    // The copy itself stays and can be put in effect again.
    run_.savedApd = nullptr;
}
