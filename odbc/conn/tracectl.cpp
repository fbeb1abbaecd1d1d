#include "odbc/conn/tracectl.h"

#include <mutex>

#include "core/kotypes.h"
#include "platform/koinifil.h"

namespace {

std::mutex gTraceLock;  // connections are made on any thread
KoTraceSettings gTrace;

const KoWChar kOdbc[] = {'O', 'D', 'B', 'C', 0};
const KoWChar kOdbcIni[] = {'.', 'o', 'd', 'b', 'c', '.', 'i', 'n', 'i', 0};

// The first character of a key of [ODBC] (the default "0", also for a key
// with no value).  The section's entries are found once per read scope.
KoWChar firstChar(const KoWChar* key)
{
    KoIniSectionKeys* keys = koGetPrivateProfileKeysW(kOdbc, kOdbcIni);
    const KoWChar* value = nullptr;
    KoSize length = 0;
    const bool found = keys->find(key, &value, &length);
    const KoWChar first = found && length > 0 ? value[0] : '0';
    keys->release();
    return first;
}

} // namespace

void SetTraceOption()
{
    static const KoWChar traceKey[] = {'T', 'r', 'a', 'c', 'e', 0};
    static const KoWChar optionsKey[] = {'T', 'r', 'a', 'c', 'e', 'O', 'p', 't', 'i', 'o', 'n', 's', 0};
    KoIniReadScope iniReads;  // four keys, one file read once
    KoTraceSettings s;
    const KoWChar trace = firstChar(traceKey);
    s.extTrace = trace == '1' ? 1 : (trace == '2' ? 2 : 0);
    koGetProfileString("ODBC", "TraceFile", "", s.traceFile, sizeof s.traceFile, ".odbc.ini");
    koGetProfileString("ODBC", "TraceDll", "", s.traceDll, sizeof s.traceDll, ".odbc.ini");
    const KoWChar option = firstChar(optionsKey);
    if (option >= '1' && option <= '3')
        s.traceOption = static_cast<unsigned short>(option - '0');
    else
        s.traceOption = s.extTrace == 2 ? 3 : 0;
    std::lock_guard<std::mutex> hold(gTraceLock);
    gTrace = s;
}

KoTraceSettings getTraceSettings()
{
    std::lock_guard<std::mutex> hold(gTraceLock);
    return gTrace;
}
