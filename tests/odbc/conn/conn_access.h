// The tests set up what a connection would have found out or reached (its
// server profile, its session state, its handle lists) through this one
// accessor: those groups are private to the connection, which writes them
// in its own steps.
#pragma once

#include "odbc/conn/baseconn.h"

struct ConnAccess {
    static KoServerProfile& profile(BaseConnection& c) { return c.profile_; }
    static KoServerProfile& profile(BaseConnection* c) { return c->profile_; }
    static KoSessionState& session(BaseConnection& c) { return c.session_; }
    static KoSessionState& session(BaseConnection* c) { return c->session_; }
    static KoDList& history(BaseConnection& c) { return c.eventHistory; }
    static KoDList& history(BaseConnection* c) { return c->eventHistory; }
};
