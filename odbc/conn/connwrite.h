// The connect's steps that are not BaseConnection's own methods (the option
// reading, the browse): their way to the settings and the login they write.
// Only the connect's files include it.
#pragma once

#include "odbc/conn/baseconn.h"

struct KoConnectWriter {
    static KoConnectionSettings& settings(BaseConnection& c) { return c.settings_; }
    static KoMemoryBuffer& userId(BaseConnection& c) { return c.userId; }
    static KoMemoryBuffer& password(BaseConnection& c) { return c.password; }
    static unsigned char& userIdFromIni(BaseConnection& c) { return c.userIdFromIni; }
    static unsigned char& passwordFromIni(BaseConnection& c) { return c.passwordFromIni; }
    static std::uint64_t& nextTryOpenSslOptions(BaseConnection& c) { return c.nextTryOpenSslOptions; }
};
