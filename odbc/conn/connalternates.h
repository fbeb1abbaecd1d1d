// Alternate servers: the attribute lists a driver names, the parsed server
// list and the process-wide start rotor of load balancing.
#pragma once

#include <cstdint>

#include "core/kotypes.h"
#include "odbc/conn/connmsgno.h"

constexpr unsigned KO_FAILOVER_MAX_ATTRS = 8;
// A driver lists its server's host first: the one attribute that makes an
// entry another server rather than another port of the primary.
constexpr unsigned KO_FAILOVER_HOST_ATTR = 0;

// The failover attributes of a driver: pointers into its three lists
// (terminated texts ended by an empty one), the optional mark removed.
struct KoFailoverAttrs {
    unsigned count = 0;
    const KoWChar* longNames[KO_FAILOVER_MAX_ATTRS] = {};
    const KoWChar* shortNames[KO_FAILOVER_MAX_ATTRS] = {};
    const KoWChar* defaults[KO_FAILOVER_MAX_ATTRS] = {};
    bool optional[KO_FAILOVER_MAX_ATTRS] = {};

    // Reads the three lists (a missing short name or default is empty).
    void load(const KoWChar* longList, const KoWChar* shortList, const KoWChar* defaultList);
    // Index of the attribute named name (long or short, any case), or count.
    unsigned find(const KoWChar* name, KoSize length) const;
};

// One server: a value per attribute (null: not named) and the attributes in
// the order written.
struct KoFailoverServer {
    KoWChar* values[KO_FAILOVER_MAX_ATTRS] = {};
    unsigned char order[KO_FAILOVER_MAX_ATTRS] = {};
    unsigned count = 0;
};

class KoFailoverServerList {
public:
    KoFailoverServerList() = default;
    KoFailoverServerList(const KoFailoverServerList&) = delete;
    KoFailoverServerList& operator=(const KoFailoverServerList&) = delete;
    ~KoFailoverServerList();

    // Appends an empty server; null after the memory error.
    KoFailoverServer* append();
    // Gives attribute attr of server s the value (length units); 0, or 1
    // after the memory error.
    int setValue(KoFailoverServer* s, unsigned attr, const KoWChar* value, KoSize length);
    // Parses "(Name=value:Name=value, ...)" into servers after those held;
    // 0, or 1 with 6099..6102 posted.
    int parseAlternates(const KoWChar* text, const KoFailoverAttrs& attrs);
    // "Long=value:Long=value" of server i, 8-bit (non-ASCII as '?'); a
    // server that names no host starts with host (when given) under the
    // host attribute's name.  Null after the memory error.  The caller frees
    // it with ramFreeC.
    char* describe(KoSize i, const KoFailoverAttrs& attrs, const KoWChar* host = nullptr) const;
    // Drops attribute attr of server s (its value freed).
    void clearValue(KoFailoverServer* s, unsigned attr);

    KoSize count() const { return count_; }
    KoFailoverServer* at(KoSize i) const { return i < count_ ? servers_[i] : nullptr; }

private:
    KoFailoverServer** servers_ = nullptr;
    KoSize count_ = 0;
    KoSize capacity_ = 0;
};

// Advances the load-balancing start shared by every connection and returns
// the new value: a random start from the kernel the first time, then steps
// that stay within range.  Never touches the application's generator.
std::int64_t koAdvanceFailoverLastServer();
// The current value (-1 before the first advance); for tests.
std::int64_t koFailoverLastServer();
// The server of try `attempt` of a load-balanced pass over serverCount
// servers (above 0) that starts from rotor: the rotor's server first, then
// the others in turn, so a pass tries each server once.
KoSize koBalancedServerIndex(std::int64_t rotor, KoSize attempt, KoSize serverCount);
