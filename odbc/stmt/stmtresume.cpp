// The resume stack: what a suspended operation has done, pushed on
// internalCallCodes so that the next call of the same function continues.
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"

namespace {

// With an 8-byte KoSize and 2-byte units a slot holds 4 units.
constexpr KoSize kUnitsPerSlot = sizeof(KoSize) / sizeof(KoWChar);
// Stands in the length's place for a null text, so that an empty text, saved as 0, comes back as
// empty and not as null.
constexpr KoSize kNullText = ~static_cast<KoSize>(0);

} // namespace

// The flag goes up with the first value, and popResume takes it down with the last.
int BaseStatement::pushResume(KoSize value)
{
    if (call_.internalCallCodes.add(value) != 0)
        return 1;
    stmtFlags |= KO_STMT_RESUME_PENDING;
    return 0;
}

int BaseStatement::popResume(KoSize* value)
{
    const KoSize n = call_.internalCallCodes.getCount();
    if (n == 0) {
        // A resume without saved state would continue from garbage.
        addOdbcError(ODBC_HY000);
        return 1;
    }
    *value = call_.internalCallCodes.getAt(n - 1);
    // Values come back in reverse order of pushing, so a resuming function must pop in exactly the
    // opposite order to its saving.
    call_.internalCallCodes.removeAtIndex(n - 1);
    if (n == 1)
        stmtFlags &= ~KO_STMT_RESUME_PENDING;
    return 0;
}

void BaseStatement::clearResume()
{
    cursor_.resume = KoFetchResume();
    run_.resume = KoExecResume();
    // Both pointers are owned here and set to null after release, so a second clearResume does no
    // harm.
    delete prep_.suspendedPrepare;
    prep_.suspendedPrepare = nullptr;
    ramFreeC(call_.asyncString);
    call_.asyncString = nullptr;
    while (call_.internalCallCodes.getCount() > 0)
        call_.internalCallCodes.removeAtIndex(call_.internalCallCodes.getCount() - 1);
    stmtFlags &= ~KO_STMT_RESUME_PENDING;
}

// Stores the text as slots with its length on top. With 4 units to a slot, "abcdef" is pushed as
// "ef", "abcd", 6.
int BaseStatement::asyncSaveInfoStrW(const KoWChar* text, long length)
{
    const KoSize mark = call_.internalCallCodes.getCount();
    KoSize units = 0;
    if (text != nullptr)
        units = length == SQL_NTS ? static_cast<KoSize>(koTextLengthW(text)) : static_cast<KoSize>(length < 0 ? 0 : length);
    const KoSize slots = (units + kUnitsPerSlot - 1) / kUnitsPerSlot;
    // Last chunk first, so that the first comes off the stack first.
    for (KoSize i = slots; i-- > 0;) {
        // Starts at zero because the last slot may be filled only in part.
        KoSize chunk = 0;
        const KoSize first = i * kUnitsPerSlot;
        const KoSize count = units - first < kUnitsPerSlot ? units - first : kUnitsPerSlot;
        std::memcpy(&chunk, text + first, count * sizeof(KoWChar));
        if (pushResume(chunk) != 0)
            break;
    }
    if (call_.internalCallCodes.getCount() == mark + slots && pushResume(text == nullptr ? kNullText : units) == 0)
        return 0;
    // Leave the stack as it was: a half-saved text cannot be restored.
    while (call_.internalCallCodes.getCount() > mark)
        call_.internalCallCodes.removeAtIndex(call_.internalCallCodes.getCount() - 1);
    // If values lay below the mark, they are still pending and the flag must stay.
    if (mark == 0)
        stmtFlags &= ~KO_STMT_RESUME_PENDING;
    return 1;
}

// Undoes asyncSaveInfoStrW. The length goes to `out` in the width given by `size`, as -1 for a
// null text. A null return means either a null text or a failure; otherwise the caller owns the
// buffer.
KoWChar* BaseStatement::asyncRestoreInfoStrW(void* out, int size)
{
    KoSize units = 0;
    if (popResume(&units) != 0)
        return nullptr;
    const bool isNull = units == kNullText;
    const std::int64_t length = isNull ? -1 : static_cast<std::int64_t>(units);
    switch (size) {
    case 1: *static_cast<std::int8_t*>(out) = static_cast<std::int8_t>(length); break;
    case 2: *static_cast<std::int16_t*>(out) = static_cast<std::int16_t>(length); break;
    case 4: *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(length); break;
    case 8: *static_cast<std::int64_t*>(out) = length; break;
    default: break;
    }
    if (isNull)
        return nullptr;
    const KoSize slots = (units + kUnitsPerSlot - 1) / kUnitsPerSlot;
    // Checked before any chunk is popped, so the loop below cannot run the stack empty.
    if (slots > call_.internalCallCodes.getCount()) {
        addOdbcError(ODBC_HY000);
        return nullptr;
    }
    // Room for whole slots and a terminator.
    auto* text = static_cast<KoWChar*>(ramAlloc((slots + 1) * sizeof(KoSize)));
    KoSize chunk = 0;
    for (KoSize i = 0; i < slots; ++i) {
        // Popped even when the allocation failed, so that whatever lies beneath is on top for the
        // next restore.
        popResume(&chunk);
        if (text != nullptr)
            std::memcpy(text + i * kUnitsPerSlot, &chunk, sizeof chunk);
    }
    if (text == nullptr)
        return nullptr;
    // With 8 units the two slots are full, and the terminator falls into the extra one.
    text[units] = 0;
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        ramFreeC(text);
        return nullptr;
    }
    return text;
}

int BaseStatement::saveAsyncString(const KoWChar* text, long* length)
{
    // A resumed call may hand in the saved copy itself; freeing it first would destroy the text.
    if (text != nullptr && text == call_.asyncString)
        return 0;
    ramFreeC(call_.asyncString);
    call_.asyncString = nullptr;
    if (*length < 0 && *length != SQL_NTS) {
        addOdbcError(ODBC_HY090);
        return 1;
    }
    // The caller gets the real length back in place of SQL_NTS.
    if (*length == SQL_NTS)
        *length = text == nullptr ? 0 : static_cast<long>(koTextLengthW(text));
    const auto units = static_cast<KoSize>(*length);
    auto* copy = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
    if (copy == nullptr)
        return 1;
    if (units > 0)
        std::memcpy(copy, text, units * sizeof(KoWChar));
    copy[units] = 0;
    call_.asyncString = copy;
    return 0;
}
