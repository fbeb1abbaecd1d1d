// The alternate-server list and the load-balancing rotor.
#include "odbc/conn/connalternates.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "core/koerror.h"
#include "core/membuf.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/baseenv.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/connpool.h"
#include "platform/kovaluep.h"

namespace {

// Shared by every connecting thread; a lost update only moves a start.
std::atomic<std::int64_t> failoverLastServer{-1};

// Folds ASCII letters only; any other unit is compared as it stands, so the result doesn't depend
// on a locale.
KoWChar lower(KoWChar c) { return c >= 'A' && c <= 'Z' ? static_cast<KoWChar>(c + ('a' - 'A')) : c; }

// The name is a slice of a longer text and comes with its length; the candidate ends with a zero.
bool sameName(const KoWChar* name, KoSize length, const KoWChar* candidate)
{
    KoSize i = 0;
    for (; i < length; ++i)
        if (candidate[i] == 0 || lower(candidate[i]) != lower(name[i]))
            return false;
    // The candidate must end where the name does. Otherwise "Host" would match "HostName": after
    // four equal units the candidate still has 'N'.
    return candidate[i] == 0;
}

bool isSpace(KoWChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Needs no length, because the closing zero isn't a space and stops the walk.
const KoWChar* skipSpace(const KoWChar* p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

// Posts number with the length units of text appended.
void postWith(unsigned short number, const KoWChar* text, KoSize length)
{
    KoError* record = addError(number);
    KoWChar buffer[257];
    buffer[0] = ' ';
    // The 257 units hold the leading space, at most 255 units of text and the closing zero; longer
    // text is cut, not refused.
    const KoSize n = length < 255 ? length : 255;
    std::memcpy(buffer + 1, text, n * sizeof(KoWChar));
    buffer[n + 1] = 0;
    if (!record->isDummy())
        record->appendText(buffer);
}

void postRest(const KoWChar* text)
{
    KoSize n = 0;
    while (text[n] != 0)
        ++n;
    postWith(KO_MSG_SERVER_LIST_SYNTAX, text, n);
}

// Gives the rotor its first value, from 0 to 0x7FFFFFFF. Differing starts keep many client
// processes from all beginning at the same server.
std::int64_t randomStart()
{
    std::uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        // No entropy yet: the clock and the process still spread the clients.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // The multiplication spreads neighbouring process numbers over all 32 bits, so processes
        // that read nearly the same clock value still differ widely.
        value = static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(getpid()) * 2654435761u;
    }
    // The top bit is cleared because a negative rotor means "not started yet" to
    // koAdvanceFailoverLastServer.
    return static_cast<std::int64_t>(value & 0x7FFFFFFF);
}

} // namespace

// Walks three lists in step, each a run of zero-terminated texts. An empty text ends the long and
// the short list. The arrays keep pointers into the caller's lists, so those must outlive this
// object.
void KoFailoverAttrs::load(const KoWChar* longList, const KoWChar* shortList, const KoWChar* defaultList)
{
    count = 0;
    const KoWChar* l = longList;
    const KoWChar* s = shortList;
    const KoWChar* d = defaultList;
    static const KoWChar empty[1] = {0};
    // Names beyond KO_FAILOVER_MAX_ATTRS are dropped, which keeps the indexes within the arrays
    // here and within a server's values.
    while (l != nullptr && *l != 0 && count < KO_FAILOVER_MAX_ATTRS) {
        // A leading '*' marks an attribute that an entry may leave out. It isn't part of the name:
        // "*Abc" is stored as "Abc" with optional set.
        optional[count] = *l == '*';
        longNames[count] = optional[count] ? l + 1 : l;
        const KoWChar* shortName = s != nullptr && *s != 0 ? s : empty;
        shortNames[count] = *shortName == '*' ? shortName + 1 : shortName;
        defaults[count] = d != nullptr && *d != 0 ? d : empty;
        while (*l != 0)
            ++l;
        ++l;
        if (s != nullptr && *s != 0) {
            while (*s != 0)
                ++s;
            ++s;
        } else {
            // Once the short list has reached its end it must not be stepped further; the
            // remaining attributes get an empty short name.
            s = nullptr;
        }
        // Defaults are positional: an empty text is a default left out.
        if (d != nullptr) {
            while (*d != 0)
                ++d;
            // Steps over exactly one text per attribute, even an empty one, so the defaults list
            // needs a place for each long name.
            ++d;
        }
        ++count;
    }
}

// Returns the attribute's index, or count when no name matches; callers test for count. An empty
// short name is skipped, or a name of length zero would match it.
unsigned KoFailoverAttrs::find(const KoWChar* name, KoSize length) const
{
    for (unsigned i = 0; i < count; ++i)
        if (sameName(name, length, longNames[i]) || (shortNames[i][0] != 0 && sameName(name, length, shortNames[i])))
            return i;
    return count;
}

// The list owns the servers, and each server's value texts are freed here along with it.
KoFailoverServerList::~KoFailoverServerList()
{
    for (KoSize i = 0; i < count_; ++i) {
        for (KoWChar* v : servers_[i]->values)
            ramFreeC(v);
        delete servers_[i];
    }
    ramFreeC(servers_);
}

// Returns a new server without values, owned by the list, or null with a memory error posted.
KoFailoverServer* KoFailoverServerList::append()
{
    if (count_ == capacity_) {
        const KoSize next = capacity_ == 0 ? 4 : capacity_ * 2;
        // The array holds pointers, so growing it (4, 8, 16 and so on) doesn't move the servers.
        // readServerList relies on this: it goes on using its first server after more have been
        // appended.
        auto** grown = static_cast<KoFailoverServer**>(ramAlloc(next * sizeof(KoFailoverServer*)));
        if (grown == nullptr) {
            ramAddMemoryError();
            return nullptr;
        }
        if (count_ > 0)
            std::memcpy(grown, servers_, count_ * sizeof(KoFailoverServer*));
        ramFreeC(servers_);
        servers_ = grown;
        capacity_ = next;
    }
    auto* server = new (std::nothrow) KoFailoverServer();
    if (server == nullptr) {
        ramAddMemoryError();
        return nullptr;
    }
    servers_[count_++] = server;
    return server;
}

// Stores its own copy of the text, so the caller keeps ownership of value. Returns 1 with a memory
// error posted when the copy fails.
int KoFailoverServerList::setValue(KoFailoverServer* s, unsigned attr, const KoWChar* value, KoSize length)
{
    // The copy is made before the old value is freed, so a failure leaves the server as it was.
    KoWChar* copy = ramAllocStrW(value, static_cast<long>(length));
    if (copy == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    // An attribute enters order only when it had no value before. Replacing a value keeps its
    // place, and order holds each attribute at most once.
    if (s->values[attr] == nullptr)
        s->order[s->count++] = static_cast<unsigned char>(attr);
    ramFreeC(s->values[attr]);
    s->values[attr] = copy;
    return 0;
}

// Reads entries such as "(A=1:B=2, A=3)", where ':' joins the attributes of one server and ','
// starts the next; this example appends two servers. Returns 0 at the closing ')', and what
// follows it isn't looked at. On a mistake it posts a message and returns 1, with the servers read
// so far still in the list.
int KoFailoverServerList::parseAlternates(const KoWChar* text, const KoFailoverAttrs& attrs)
{
    const KoWChar* p = text;
    if (*p != '(') {
        postRest(text);
        return 1;
    }
    ++p;
    KoFailoverServer* server = nullptr;
    for (;;) {
        // A server is added at the start and after each comma. After a ':' the same one goes on
        // being filled.
        if (server == nullptr && (server = append()) == nullptr)
            return 1;
        // Name.
        p = skipSpace(p);
        const KoWChar* name = p;
        while (*p != 0 && !isSpace(*p) && *p != ')' && *p != ',' && *p != ':' && *p != '=')
            ++p;
        const KoSize nameLength = static_cast<KoSize>(p - name);
        const unsigned attr = attrs.find(name, nameLength);
        // An empty name also ends here, as in "(A=1,)": the comma calls for another entry, and
        // find knows no name of length zero.
        if (attr == attrs.count) {
            postWith(KO_MSG_SERVER_LIST_UNKNOWN, name, nameLength);
            return 1;
        }
        if (server->values[attr] != nullptr) {
            postWith(KO_MSG_SERVER_LIST_TWICE, name, nameLength);
            return 1;
        }
        p = skipSpace(p);
        if (*p != '=') {
            postRest(p);
            return 1;
        }
        // Value.
        p = skipSpace(p + 1);
        const KoWChar* value = p;
        KoSize valueLength = 0;
        // Between quotes a value may hold spaces, ')', ',' and ':'. The next quote ends it, as
        // there is no way to write a quote inside.
        if (*p == '"') {
            value = ++p;
            while (*p != 0 && *p != '"')
                ++p;
            if (*p != '"') {
                // One unit back, so the message shows the text from the opening quote on.
                postRest(value - 1);
                return 1;
            }
            valueLength = static_cast<KoSize>(p - value);
            ++p;
        } else {
            // Unlike a name, an unquoted value doesn't stop at '=', so "A=x=y" gives the value
            // "x=y".
            while (*p != 0 && !isSpace(*p) && *p != ')' && *p != ',' && *p != ':')
                ++p;
            valueLength = static_cast<KoSize>(p - value);
        }
        if (setValue(server, attr, value, valueLength) != 0)
            return 1;
        p = skipSpace(p);
        if (*p == ':') {
            ++p;
            continue;
        }
        if (*p != ',' && *p != ')') {
            postRest(p);
            return 1;
        }
        // The entry is complete: required attributes present, defaults filled.
        for (unsigned i = 0; i < attrs.count; ++i) {
            if (server->values[i] != nullptr)
                continue;
            if (!attrs.optional[i]) {
                KoSize n = 0;
                while (attrs.longNames[i][n] != 0)
                    ++n;
                postWith(KO_MSG_SERVER_LIST_MISSING, attrs.longNames[i], n);
                return 1;
            }
            if (attrs.defaults[i][0] != 0) {
                KoSize n = 0;
                while (attrs.defaults[i][n] != 0)
                    ++n;
                // A filled-in default goes to the end of order, after the attributes the entry
                // wrote itself.
                if (setValue(server, i, attrs.defaults[i], n) != 0)
                    return 1;
            }
        }
        if (*p == ')')
            return 0;
        ++p;
        // Makes the next round append a new server for the entry after the comma.
        server = nullptr;
    }
}

// Does nothing for a null server, an attribute out of range or a value that isn't set. The value
// is freed, so pointers taken from values[attr] are dead afterwards.
void KoFailoverServerList::clearValue(KoFailoverServer* s, unsigned attr)
{
    if (s == nullptr || attr >= KO_FAILOVER_MAX_ATTRS || s->values[attr] == nullptr)
        return;
    ramFreeC(s->values[attr]);
    s->values[attr] = nullptr;
    // Closes the gap in order and keeps the sequence of the rest: clearing 2 from 0, 2, 1 leaves
    // 0, 1. The write index never passes the read index, so this works in place.
    unsigned w = 0;
    for (unsigned k = 0; k < s->count; ++k)
        if (s->order[k] != attr)
            s->order[w++] = s->order[k];
    s->count = w;
}

// Returns "Name=value:Name=value" as bytes for messages; the caller frees it. Null means the
// allocation failed and a memory error was posted. A null server gives an empty text.
char* KoFailoverServerList::describe(KoSize i, const KoFailoverAttrs& attrs, const KoWChar* host) const
{
    const KoFailoverServer* s = at(i);
    auto units = [](const KoWChar* text) {
        return std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(text));
    };
    // A server without a host of its own is described with the host passed in, placed first.
    // readServerList clears the primary's host on purpose, so the primary can need this.
    const bool hostFirst = s != nullptr && attrs.count > KO_FAILOVER_HOST_ATTR &&
                           s->values[KO_FAILOVER_HOST_ATTR] == nullptr && host != nullptr && host[0] != 0;
    KoSize size = 1;
    if (hostFirst)
        size += 2 + units(attrs.longNames[KO_FAILOVER_HOST_ATTR]) + units(host);
    for (unsigned k = 0; s != nullptr && k < s->count; ++k) {
        const unsigned a = s->order[k];
        // The 2 covers '=' and ':'. The first pair writes no ':', so one byte may stay unused.
        size += 2 + units(attrs.longNames[a]) + units(s->values[a]);
    }
    char* out = static_cast<char*>(ramAlloc(size));
    if (out == nullptr) {
        ramAddMemoryError();
        return nullptr;
    }
    char* w = out;
    auto put = [&w](const KoWChar* text) {
        // Each UTF-16 unit becomes exactly one byte, '?' outside ASCII. The size counted in units
        // therefore holds.
        for (; *text != 0; ++text)
            *w++ = *text < 0x80 ? static_cast<char>(*text) : '?';
    };
    bool first = true;
    auto pair = [&](const KoWChar* name, const KoWChar* value) {
        if (!first)
            *w++ = ':';
        first = false;
        put(name);
        *w++ = '=';
        put(value);
    };
    if (hostFirst)
        pair(attrs.longNames[KO_FAILOVER_HOST_ATTR], host);
    for (unsigned k = 0; s != nullptr && k < s->count; ++k)
        pair(attrs.longNames[s->order[k]], s->values[s->order[k]]);
    *w = 0;
    return out;
}

// Moves the shared rotor on by one step and returns the new value. The first call replaces -1 with
// a random start; later ones add 9901 until the value is above 1000000000, then it is brought down
// again. For example 1000000000 becomes 1000009901, and the next call gives 1000009901 % 9973 =
// 7218.
std::int64_t koAdvanceFailoverLastServer()
{
    std::int64_t current = failoverLastServer.load();
    for (;;) {
        std::int64_t next;
        if (current < 0)
            next = randomStart();
        else if (current <= 1000000000)
            next = current + 9901;
        else
            next = current % 9973;
        // On failure current is reloaded with the value now stored, and the next step is worked
        // out afresh from it.
        if (failoverLastServer.compare_exchange_weak(current, next))
            return next;
    }
}

std::int64_t koFailoverLastServer() { return failoverLastServer.load(); }

// Maps a try to a server so that serverCount tries in a row visit each server once. With rotor 10
// and 3 servers the start is 1, and tries 0, 1, 2 give 1, 2, 0. serverCount must not be zero.
KoSize koBalancedServerIndex(std::int64_t rotor, KoSize attempt, KoSize serverCount)
{
    const std::uint64_t start = static_cast<std::uint64_t>(rotor) % serverCount;
    return static_cast<KoSize>((start + attempt % serverCount) % serverCount);
}

// ---- the connect loop over the servers ----

namespace {

const KoWChar kValidChars[] = {'_', '.', '(', ')', 0};
const KoWChar kEmptyText[1] = {0};

KoSize wideLength(const KoWChar* text)
{
    KoSize n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return n;
}

// The caller's delay is at most 65535 ms, so the product, 65535000 microseconds, fits 32 bits.
void sleepFor(unsigned long ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// A value written as {text} is the text, "}}" standing for "}".
KoWChar* unwrapBraces(const KoWChar* value)
{
    // Returns a new text the caller frees, or null when memory runs out; the message is left to
    // the caller. A value that isn't wrapped in braces is copied unchanged.
    const KoSize n = wideLength(value);
    if (n < 2 || value[0] != '{' || value[n - 1] != '}')
        return ramAllocStrW(value);
    KoWChar* out = static_cast<KoWChar*>(ramAlloc(n * sizeof(KoWChar)));
    if (out == nullptr)
        return nullptr;
    KoSize w = 0;
    for (KoSize i = 1; i + 1 < n; ++i) {
        out[w++] = value[i];
        // Skips the second brace of a pair: "{a}}b}" gives "a}b". The test i + 2 < n keeps the
        // closing brace from being taken as half of a pair.
        if (value[i] == '}' && value[i + 1] == '}' && i + 2 < n)
            ++i;
    }
    out[w] = 0;
    return out;
}

// Puts the server's attributes into parser in place of the string's own.
int replaceServerAttributes(KoValueParserW* parser, const KoFailoverServer* server, const KoFailoverAttrs& attrs,
                            bool unwrap)
{
    // An attribute the server leaves out keeps the string's value.
    for (unsigned i = 0; i < attrs.count; ++i) {
        if (server->values[i] == nullptr)
            continue;
        // Both spellings are removed before anything is added. A leftover under the short name
        // would otherwise stand beside the server's value.
        parser->removeAttribute(attrs.longNames[i]);
        if (attrs.shortNames[i][0] != 0)
            parser->removeAttribute(attrs.shortNames[i]);
    }
    for (unsigned k = 0; k < server->count; ++k) {
        const unsigned a = server->order[k];
        // Braces come off when the parser is to be read for a connect, and stay on when it becomes
        // the output connection string.
        KoWChar* value = unwrap ? unwrapBraces(server->values[a]) : ramAllocStrW(server->values[a]);
        if (value == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        const int rc = parser->addAttribute(attrs.longNames[a], value,
                                            attrs.shortNames[a][0] != 0 ? attrs.shortNames[a] : nullptr);
        ramFreeC(value);
        if (rc != 0)
            return 1;
    }
    return 0;
}

// "Name=value;..." of the server in UTF-16.
KoWChar* serverAttributeText(const KoFailoverServer* server, const KoFailoverAttrs& attrs)
{
    // The caller frees the result; null means a memory error was posted. A server with two
    // attributes gives "A=1;B=2;", and the 2 per attribute counts '=' and ';'.
    KoSize size = 1;
    for (unsigned k = 0; k < server->count; ++k)
        size += wideLength(attrs.longNames[server->order[k]]) + wideLength(server->values[server->order[k]]) + 2;
    KoWChar* out = static_cast<KoWChar*>(ramAlloc(size * sizeof(KoWChar)));
    if (out == nullptr) {
        ramAddMemoryError();
        return nullptr;
    }
    KoSize w = 0;
    for (unsigned k = 0; k < server->count; ++k) {
        const unsigned a = server->order[k];
        for (const KoWChar* p = attrs.longNames[a]; *p != 0; ++p)
            out[w++] = *p;
        out[w++] = '=';
        for (const KoWChar* p = server->values[a]; *p != 0; ++p)
            out[w++] = *p;
        out[w++] = ';';
    }
    out[w] = 0;
    return out;
}

// Every failover attribute the connect would use, read as option reading
// reads it, into server.
int readConfiguredServer(BaseConnection& c, KoValueParserW* parser, const KoFailoverAttrs& attrs,
                         KoFailoverServerList& list, KoFailoverServer* server)
{
    for (unsigned i = 0; i < attrs.count; ++i) {
        KoWChar* value = nullptr;
        unsigned short source = KO_SRC_NONE;
        if (c.getConnectionValue(parser, attrs.shortNames[i][0] != 0 ? attrs.shortNames[i] : nullptr,
                                 attrs.longNames[i], attrs.defaults[i][0] != 0 ? attrs.defaults[i] : nullptr, &value,
                                 &source, 0) != 0)
            return 1;
        // An empty value counts as not configured and leaves the server's entry null. The value is
        // freed below in either case, because setValue stores its own copy.
        const int rc = value != nullptr && value[0] != 0 ? list.setValue(server, i, value, wideLength(value)) : 0;
        ramFreeC(value);
        if (rc != 0)
            return 1;
    }
    return 0;
}

} // namespace

// Sets the connection up again for one server of the list: it resets the state, reads the
// application's string into a new parser, lays the server's attributes over it and runs the
// connect's initialization. Returns 0, or 1 at the first step that fails. The caller's parser
// serves only as a sign that there is a string.
int BaseConnection::configureForServer(const KoFailoverServerList& servers, const KoFailoverAttrs& attrs,
                                       KoSize index, KoValueParserW* parser)
{
    const KoFailoverServer* server = servers.at(index);
    if (server == nullptr || resetToAllocated(2) != 0)
        return 1;
    // SQLConnectW has no string: the data source's sections give the rest.
    const KoWChar* text = parser != nullptr && driverConnectText != nullptr ? driverConnectText : kEmptyText;
    const std::int64_t length = parser != nullptr && driverConnectText != nullptr ? driverConnectTextLength : 0;
    KoSubStringW view(text, static_cast<KoSize>(length));
    // Read as the connect read it: a key given twice keeps its first value.
    KoValueParserW fresh(&view, ';', nullptr, 1);
    // From here each step runs only while rc is 0, so the first failure skips the rest but still
    // reaches the release of host.
    int rc = fresh.setValidChars(kValidChars);
    if (rc == 0) {
        unsigned char key[8];
        deriveScrambleKey(key);
        rc = fresh.initialize(key, settings_.declarations.protectedKeyTest);
        std::memset(key, 0, sizeof key);
    }
    if (rc == 0)
        rc = processConnectionString(text, length, &fresh, parser != nullptr ? 1 : 0, 0, nullptr);
    if (rc == 0)
        rc = replaceServerAttributes(&fresh, server, attrs, true);
    if (rc == 0)
        rc = fresh.resetUnused();
    // The entry's host is the host of this attempt; without one the data
    // source's own host is (a HostName of the string names another server).
    KoWChar* host = nullptr;
    if (rc == 0 && attrs.count > KO_FAILOVER_HOST_ATTR && server->values[KO_FAILOVER_HOST_ATTR] != nullptr &&
        (host = unwrapBraces(server->values[KO_FAILOVER_HOST_ATTR])) == nullptr) {
        ramAddMemoryError();
        rc = 1;
    }
    if (rc == 0) {
        // failoverHost borrows the local text for the length of connectInitFor. It has to be null
        // again before host is freed below.
        failoverHost = host;
        rc = connectInitFor(&fresh);
        failoverHost = nullptr;
    }
    ramFreeC(host);
    return rc == 0 ? 0 : 1;
}

namespace {

// A missing host never equals another, not even a second missing one. Case is ignored for ASCII
// letters.
bool sameHost(const KoWChar* a, const KoWChar* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    KoSize n = 0;
    while (b[n] != 0)
        ++n;
    return sameName(b, n, a);
}

// The list the messages name: the application's, with a server that only
// the string's own HostName names added at its end as "(..., HostName=h)".
KoWChar* listWithAddedHost(const KoWChar* listed, const KoWChar* name, const KoWChar* host)
{
    const KoSize listedUnits = wideLength(listed);
    KoSize keep = listedUnits;
    // Finds the last ')' so that the new entry can go in before it; whatever follows that bracket
    // is dropped.
    while (keep > 0 && listed[keep - 1] != ')')
        --keep;
    const bool hasList = keep > 0;
    // With a list this is its text without the ')' plus ", ", otherwise just "(". Then come the
    // name, '=', the host, ')' and the zero. "(A=1)" with A and 2 gives "(A=1, A=2)"; without a
    // list it gives "(A=2)".
    const KoSize size = (hasList ? keep - 1 + 2 : 1) + wideLength(name) + 1 + wideLength(host) + 2;
    KoWChar* out = static_cast<KoWChar*>(ramAlloc(size * sizeof(KoWChar)));
    if (out == nullptr) {
        ramAddMemoryError();
        return nullptr;
    }
    KoSize w = 0;
    if (hasList) {
        for (KoSize i = 0; i + 1 < keep; ++i)
            out[w++] = listed[i];
        out[w++] = ',';
        out[w++] = ' ';
    } else {
        out[w++] = '(';
    }
    for (const KoWChar* p = name; *p != 0; ++p)
        out[w++] = *p;
    out[w++] = '=';
    for (const KoWChar* p = host; *p != 0; ++p)
        out[w++] = *p;
    out[w++] = ')';
    out[w] = 0;
    return out;
}

// The error records from index from on, which the try of server index
// posted, name that server: a connect that reaches no server of the list
// says what each one answered.
void nameTriedServer(const KoFailoverServerList& servers, const KoFailoverAttrs& attrs, KoSize index,
                     const KoWChar* host, KoSize from)
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr)
        return;
    char* described = servers.describe(index, attrs, host);
    // If the description can't be built, the records keep their texts without a server name.
    if (described == nullptr)
        return;
    for (KoSize i = from; i < list->getCount(); ++i) {
        // Warnings don't say why a server failed, so they aren't given its name.
        if (list->getErrorAt(i)->isWarning())
            continue;
        KoError* record = appendTextToErrorAtPos(KO_MSG_SERVER_TRIED, i);
        if (!record->isDummy()) {
            record->appendText(reinterpret_cast<const unsigned char*>(" "));
            record->appendText(reinterpret_cast<const unsigned char*>(described));
        }
    }
    ramFreeC(described);
}

// Moves the error records of the current list to kept and drops the rest.
void keepErrors(KoErrorList& kept)
{
    // Taking records from the front keeps their order in kept. Each record leaves the list, which
    // is what ends the loop.
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    while (list != nullptr && list->getCount() > 0) {
        KoError* record = list->removeErrorAtIndex(0);
        if (record == nullptr)
            break;
        // A successful add hands the record over to kept. One that isn't kept is deleted here,
        // unless it is static.
        if (!record->isWarning() && !record->isStatic() && kept.add(record) == 0)
            continue;
        if (!record->isStatic())
            delete record;
    }
}

// Puts kept's records in front of the current list's, in their order.
void restoreEarlier(KoErrorList& kept)
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    for (KoSize at = 0; list != nullptr && kept.getCount() > 0; ++at) {
        KoError* record = kept.removeErrorAtIndex(0);
        if (record == nullptr || list->add(record) != 0) {
            if (record != nullptr && !record->isStatic())
                delete record;
            break;
        }
        // Each record is added at the end and then moved to the next place from the front. With A,
        // B kept and C in the list, the result is A, B, C.
        list->moveLastErrorToPos(at);
    }
}

} // namespace

// Builds the servers in the order they are tried: the configured primary at index 0, the listed
// alternates, then perhaps the string's own host. *listText is null when there are no alternates
// and otherwise belongs to the caller, who frees it after a failure too. Returns 0, or 1 with an
// error.
int BaseConnection::readServerList(const KoWChar* alternateServers, const KoFailoverAttrs& attrs,
                                   KoValueParserW* parser, KoFailoverServerList& servers, KoWChar** listText)
{
    *listText = nullptr;
    const bool listed = alternateServers != nullptr && alternateServers[0] != 0;
    if (attrs.count == 0)
        return 0;
    KoFailoverServer* primary = servers.append();
    if (primary == nullptr || readConfiguredServer(*this, parser, attrs, servers, primary) != 0)
        return 1;
    if (listed && servers.parseAlternates(alternateServers, attrs) != 0)
        return 1;
    // A driver that names its attempt's host keeps the primary's elsewhere
    // (the service's Service): a HostName of the string then names one more
    // server, tried after the list (none when it only names the primary's
    // host again).  Any other driver reads its primary's host from it.
    if (attemptHost == nullptr) {
        if (listed && (*listText = ramAllocStrW(alternateServers)) == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        return 0;
    }
    const KoWChar* added = primary->values[KO_FAILOVER_HOST_ATTR];
    int rc = 0;
    // For example, with attemptHost h1, a HostName of h2 and no list, a second server holding just
    // the host h2 is appended and the list text becomes "(HostName=h2)", if that is the
    // attribute's long name.
    if (added != nullptr && !sameHost(added, attemptHost)) {
        KoFailoverServer* extra = servers.append();
        rc = extra == nullptr || servers.setValue(extra, KO_FAILOVER_HOST_ATTR, added, wideLength(added)) != 0 ? 1 : 0;
        if (rc == 0)
            *listText = listWithAddedHost(listed ? alternateServers : kEmptyText, attrs.longNames[KO_FAILOVER_HOST_ATTR],
                                          added);
        if (rc == 0 && *listText == nullptr)
            rc = 1;
    } else if (listed) {
        *listText = ramAllocStrW(alternateServers);
        if (*listText == nullptr) {
            ramAddMemoryError();
            rc = 1;
        }
    }
    // Comes last because added points at the very text freed here. Without a host entry,
    // configureForServer leaves failoverHost null for the primary, and its description uses
    // attemptHost.
    servers.clearValue(primary, KO_FAILOVER_HOST_ATTR);
    // Without a second server there is nothing to fail over to.
    if (rc == 0 && servers.count() < 2) {
        ramFreeC(*listText);
        *listText = nullptr;
    }
    return rc;
}

// Runs up to retryCount + 1 passes, and each pass tries every server once, or the configured
// server alone when there are no alternates. Three servers and a retryCount of 2 give at most 9
// logons. Returns 0 once connected. A configuration failure or an error that
// checkErrorToRetryConnection rejects ends all passes at once with 1.
int BaseConnection::failoverLoadBalance(const KoWChar* alternateServers, std::uint64_t retryCount,
                                        std::uint64_t retryDelay, int loadBalancing, void* window,
                                        unsigned short completion, KoValueParserW* parser)
{
    KoFailoverAttrs attrs;
    attrs.load(getFailoverAttributes(), getFailoverShortAttributes(), getFailoverDefaultValues());
    if (alternateServers != nullptr && alternateServers[0] != 0 && attrs.count == 0) {
        addError(KO_MSG_NO_FAILOVER_ATTRS);
        return 1;
    }
    KoFailoverServerList servers;
    KoWChar* listText = nullptr;
    struct Freer {
        // Holds the address of listText, not its value, so it frees whatever readServerList stored
        // there, on each way out of the method.
        ~Freer() { ramFreeC(*text); }
        KoWChar** text;
    } freer{&listText};
    if (readServerList(alternateServers, attrs, parser, servers, &listText) != 0)
        return 1;
    const bool alternates = listText != nullptr;
    // From here the parameter names the text for the messages, which may include the added host.
    // It stays valid until the method returns.
    alternateServers = listText;
    // With a completion other than zero just one try at one server is allowed, so retries or
    // alternates are refused before any logon.
    if (completion != 0 && (retryCount > 0 || alternates)) {
        addError(KO_MSG_PROMPT_RETRY);
        return 1;
    }
    const KoSize serverCount = alternates ? servers.count() : 0;
    const bool failingOver = stub != nullptr && stub->failover.failoverRunning != 0;
    std::int64_t rotor = alternates && loadBalancing ? koAdvanceFailoverLastServer() : 0;
    // Turns seconds into milliseconds with a ceiling: 65 gives 65000, while 66 and above give
    // 65535.
    const unsigned long delay = retryDelay <= 65 ? static_cast<unsigned long>(retryDelay) * 1000 : 65535;
    std::atomic<std::uint64_t> localNext{0};
    // With a stub the position outlives this call, so a later failover goes on from it; without
    // one a local value is enough.
    std::atomic<std::uint64_t>& nextServer = stub != nullptr ? stub->failover.nextServerIndex : localNext;

    // The failures of the servers a pass tried before the current one.
    KoErrorList earlier(nullptr, 1);
    for (std::uint64_t pass = 0;; ++pass) {
        for (KoSize attempt = 0;;) {
            KoSize index = 0;
            // The first try of an ordinary connect uses the settings already in place, which are
            // those of server 0. Load balancing, a running failover and later tries may need
            // another server, so they configure again.
            const bool asConfigured = !alternates || (!loadBalancing && pass == 0 && attempt == 0 && !failingOver);
            if (!asConfigured) {
                // In a failover without load balancing each try takes the stored position and
                // moves it on. From 2 with three servers the tries go 2, 0, 1.
                index = failingOver ? static_cast<KoSize>(nextServer % serverCount) : attempt;
                // The pass starts where the rotor points and goes on in turn:
                // a server picked twice would leave another untried.
                if (loadBalancing)
                    index = koBalancedServerIndex(rotor, attempt, serverCount);
                nextServer = (index + 1) % serverCount;
                if (configureForServer(servers, attrs, index, parser) != 0) {
                    restoreEarlier(earlier);
                    return 1;
                }
            }
            // Counted after the configuration, so that just the records of the logon get the
            // server's name.
            const KoSize attemptStart = KoErrorKeeper::currentCount();
            const int rc = logonAttempt(window, completion, parser);
            if (rc == 0) {
                const KoFailoverServerList none;
                // Only a connect that needed more than its first try says so: a
                // load-balanced first try that lands on an alternate is the
                // server the balancing chose, not a fallback.
                const bool afterFirstTry = pass != 0 || attempt != 0;
                return connectedTo(alternates ? servers : none, attrs, index, afterFirstTry, parser, alternateServers);
            }
            if (alternates)
                nameTriedServer(servers, attrs, index, attemptHost, attemptStart);
            // Zero means that another try would not help; the remaining servers and passes are
            // given up too.
            if (checkErrorToRetryConnection() == 0) {
                restoreEarlier(earlier);
                return 1;
            }
            // The shared rotor moves on for the connects after this one; this
            // pass keeps its start.
            if (alternates && loadBalancing)
                koAdvanceFailoverLastServer();
            ++attempt;
            if (!alternates || attempt >= serverCount)
                break;
            // Each server's failure stays, named; the warnings the next try
            // posts again do not.
            keepErrors(earlier);
        }
        // This pass was the last. The earlier servers' failures go in front of the last one's, and
        // a closing record sums up: 08S01 in a failover, 08001 for a new connect with alternates.
        if (pass >= retryCount) {
            restoreEarlier(earlier);
            if (failingOver) {
                KoError* record = addOdbcError(ODBC_08S01, alternates ? KO_MSG_FAILOVER_FAILED
                                                                       : KO_MSG_FAILOVER_FAILED_NO_LIST);
                if (alternates && !record->isDummy()) {
                    record->appendText(reinterpret_cast<const unsigned char*>(" "));
                    record->appendText(alternateServers);
                }
                record->setSqlState("08S01");
            } else if (alternates) {
                KoError* record = addOdbcError(ODBC_08001, KO_MSG_NO_SERVER_REACHED);
                if (!record->isDummy()) {
                    record->appendText(reinterpret_cast<const unsigned char*>(" "));
                    record->appendText(alternateServers);
                    record->setSqlState("08001");
                }
            }
            return 1;
        }
        // The wait comes between passes, not between the servers of one pass, and a delay of 0
        // skips it.
        if (retryDelay != 0)
            (retrySleep != nullptr ? retrySleep : sleepFor)(delay);
        // Both lists are emptied, so a connect that fails in the end reports the servers' answers
        // from its last pass alone.
        KoErrorKeeper::clearCurrentList();
        earlier.clear();
        if (alternates && loadBalancing)
            rotor = koAdvanceFailoverLastServer();
    }
}

// Records the outcome once a logon has succeeded. An empty server list means there were no
// alternates. It can still return 1, when memory runs out or the configured values can't be read,
// for instance.
int BaseConnection::connectedTo(const KoFailoverServerList& servers, const KoFailoverAttrs& attrs, KoSize index,
                                bool afterFirstTry, KoValueParserW* parser, const KoWChar* alternateServers)
{
    const bool alternates = servers.count() > 0;
    // The history's events before this one are those an alternate is given
    // before its logon.
    if (session_.failoverMode != 0 && addEventEntry(1, 0, 0, 0, nullptr, this) == nullptr)
        return 1;
    // A later failover starts at the server after this one.
    if (session_.failoverMode != 0 && alternates && stub != nullptr)
        stub->failover.nextServerIndex = (index + 1) % servers.count();
    ramFreeC(settings_.alternateServerList);
    ramFreeC(profile_.serverDescription);
    ramFreeC(settings_.serverAttributes);
    // The pointers are cleared right after the frees, since the returns below can leave before new
    // texts are stored.
    settings_.alternateServerList = nullptr;
    profile_.serverDescription = nullptr;
    settings_.serverAttributes = nullptr;
    if (alternates) {
        settings_.alternateServerList = ramAllocStrW(alternateServers);
        profile_.serverDescription = servers.describe(index, attrs, attemptHost);
        if (settings_.alternateServerList == nullptr || profile_.serverDescription == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        if (afterFirstTry) {
            KoError* record = addOdbcWarning(ODBC_01000, KO_MSG_CONNECTED_TO_ALTERNATE);
            if (!record->isDummy()) {
                record->appendText(reinterpret_cast<const unsigned char*>(" "));
                record->appendText(reinterpret_cast<const unsigned char*>(profile_.serverDescription));
                // The warning goes to the front of the diagnostics, but only if it really is the
                // list's last record; otherwise the move would shift some other record.
                if (KoErrorList* list = KoErrorKeeper::getCurrentList())
                    if (list->getLastError() == record)
                        list->moveLastErrorToPos(0);
            }
        }
    }
    if (optionNumber(OPT_ServerNameBehavior) == 1) {
        // Declared out here because server may point into it, and it has to live until
        // serverAttributeText has read the values.
        KoFailoverServerList configured;
        const KoFailoverServer* server = servers.at(index);
        if (!alternates) {
            KoFailoverServer* read = configured.append();
            if (read == nullptr || readConfiguredServer(*this, parser, attrs, configured, read) != 0)
                return 1;
            server = read;
        }
        settings_.serverAttributes = serverAttributeText(server, attrs);
        if (settings_.serverAttributes == nullptr)
            return 1;
    }
    // The output connection string names the server actually used.
    if (alternates && parser != nullptr) {
        KoErrorList* list = KoErrorKeeper::getCurrentList();
        // Marks where this step's own records begin, so that earlier ones keep their severity.
        const KoSize before = list != nullptr ? list->getCount() : 0;
        // The connection is already up, so a failure to build the output string must not fail it;
        // its records are turned into warnings. The values keep their braces here, as they go back
        // into a string.
        if (replaceServerAttributes(parser, servers.at(index), attrs, false) != 0 && list != nullptr)
            for (KoSize i = before; i < list->getCount(); ++i)
                list->getErrorAt(i)->setWarning();
    }
    return 0;
}
