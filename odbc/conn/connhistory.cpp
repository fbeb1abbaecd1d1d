// The connection's event history: the attributes set, the connect, and its
// statements' states and attributes, in order, kept for a failover to replay
// on the connection it moves the handle to.  The replay itself is the
// failover's (odbc/stmt/failover/connfailover.cpp); an event of the
// connection's own is replayed here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/diag/baseerr.h"

void koHistoryOfOtherHandle()
{
    std::fprintf(stderr, "event history: read under the history lock of another handle\n");
    std::abort();
}

BaseBufferedEvent::~BaseBufferedEvent()
{
    if (text != nullptr)
        std::memset(text, 0, static_cast<size_t>(length));
    ramFreeC(text);
}

BaseBufferedEvent* BaseConnection::addEventEntry(std::int32_t kind, std::int32_t id, std::uint64_t data,
                                                 std::int32_t length, const void* text, void* owner)
{
    auto* event = new (std::nothrow) BaseBufferedEvent;
    if (event == nullptr) {
        ramAddMemoryError();
        return nullptr;
    }
    event->kind = kind;
    event->id = id;
    event->data = data;
    event->owner = owner;
    if (text != nullptr) {
        const KoSize bytes = length > 0 ? static_cast<KoSize>(length) : 0;
        event->text = static_cast<KoWChar*>(ramAlloc(bytes + sizeof(KoWChar)));
        if (event->text == nullptr) {
            delete event;
            ramAddMemoryError();
            return nullptr;
        }
        std::memcpy(event->text, text, bytes);
        std::memset(reinterpret_cast<unsigned char*>(event->text) + bytes, 0, sizeof(KoWChar));
        event->length = length;
        event->data = reinterpret_cast<std::uintptr_t>(event->text);
    }
    KoHistoryGuard guard(stub);
    eventHistory.append(event);
    return event;
}

void BaseConnection::dropEarlierEvent(std::int32_t kind, std::int32_t id, const void* owner)
{
    KoHistoryGuard guard(stub);
    for (KoDNode* node = eventHistory.first(); node != nullptr; node = eventHistory.after(node)) {
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if (e->kind == kind && e->id == id && e->owner == owner) {
            eventHistory.unlink(node);
            delete e;
            return;
        }
    }
}

void BaseConnection::removeStmtHistory(void* statement)
{
    KoHistoryGuard guard(stub);
    KoDNode* node = eventHistory.first();
    while (node != nullptr) {
        KoDNode* after = eventHistory.after(node);
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if ((e->kind == 2 || e->kind == 3) && e->owner == statement) {
            eventHistory.unlink(node);
            delete node;
        }
        node = after;
    }
}

void BaseConnection::deleteEventHistory()
{
    KoHistoryGuard guard(stub);
    while (KoDNode* node = eventHistory.first()) {
        eventHistory.unlink(node);
        delete node;
    }
}

int BaseConnection::replayConnEvent(const BaseBufferedEvent* event)
{
    // A copy of its own: the lost connection and its history go at the
    // handle's disconnect, this connection's history stays.
    return addEventEntry(event->kind, event->id, event->data, event->length, event->text, this) == nullptr ? 1 : 0;
}

int BaseConnection::replayConnAttr(const BaseBufferedEvent* event)
{
    const std::int32_t length = event->text != nullptr ? event->length : 0;
    // Before the logon only what can be set then is applied; the connect
    // applies the rest from the history, as it does for a first connect.
    const bool now = isConnected() || connectAttrCanBeSetNow(0, event->id) != 0;
    // A refused attribute leaves nothing behind.
    BaseErrorList scratch(this);
    KoErrorKeeper::setErrorList(&scratch);
    const int refused = now ? reallySetConnectOption(event->id, event->data, length) : 0;
    KoErrorKeeper::giveUpErrorList();
    if (refused == 0)
        addEventEntry(0, event->id, event->data, length, event->text, nullptr);
    return 0;
}
