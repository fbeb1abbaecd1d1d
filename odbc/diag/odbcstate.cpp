/*
 * Expands the KO_ODBC_STATES list into a table and finds rows in it by number. The lookup is a
 * binary search, so the list must stay in ascending order; a number in a gap, such as 5, gives
 * null.
 */
#include "odbc/diag/odbcstate.h"

namespace {

const OdbcStateInfo kStates[] = {
#define KO_STATE_ROW(n, name, state, text) {n, state, text},
    KO_ODBC_STATES(KO_STATE_ROW)
#undef KO_STATE_ROW
};

} // namespace

const OdbcStateInfo* odbcStateTable(unsigned* count)
{
    *count = sizeof kStates / sizeof kStates[0];
    return kStates;
}

const OdbcStateInfo* findOdbcState(unsigned short number)
{
    unsigned lo = 0;
    unsigned hi = sizeof kStates / sizeof kStates[0];
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (kStates[mid].number < number)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < sizeof kStates / sizeof kStates[0] && kStates[lo].number == number ? &kStates[lo] : nullptr;
}
