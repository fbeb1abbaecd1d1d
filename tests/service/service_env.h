// Shared set-up of the service client's tests: a private install directory
// (catalogue, defaults file, CA bundle), private INI files, a connection read
// from a connection string, and (64-bit builds) the stand-in service run in
// the test process on a loopback port.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"
#include "platform/kovaluep.h"
#include "platform/libmain.h"
#include "service/connect.h"

#ifdef KO_HAVE_STANDIN
#include "server.h"
#include "service.h"
#endif

namespace svctest {

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The install directory of this test program (one per process); plain
// storage, so that it outlives the cleaner that removes it at exit.
inline char* installDirStorage()
{
    static char dir[256];
    return dir;
}
inline std::string installDir() { return installDirStorage(); }

// Removes the install directory when the program ends.
struct InstallCleaner {
    ~InstallCleaner()
    {
        if (!installDir().empty())
            std::system(("rm -rf '" + installDir() + "'").c_str());
    }
};

// Makes the install directory once per program (the service tests' own
// fixtures call it; the codec tests keep their catalogue set-up).
inline void ensureInstall()
{
    static InstallCleaner cleaner;
    // Another suite of the program may have put its own lookup in place.
    koSetCatalogueLookup(bosCatalogueLookup);
    if (!installDir().empty())
        return;
    {
        char pattern[] = "/tmp/ko_svc_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        std::snprintf(installDirStorage(), 256, "%s", pattern);
        const std::string& d = installDir();
        for (const std::string& sub : {d + "/locale", d + "/locale/en_US", d + "/locale/en_US/LC_MESSAGES",
                                       d + "/sslcertificates", d + "/lib"})
            mkdir(sub.c_str(), 0700);
        writeFile(d + "/locale/en_US/LC_MESSAGES/" KO_PREFIX_STR "tessa01.mo",
                  readFile(std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo"));
        writeFile(d + "/tessaDefaults.properties", "# test defaults\n");
        writeFile(d + "/sslcertificates/sslcertificates.pem", "");
        writeFile(d + "/odbc.ini", "");
        writeFile(d + "/odbcinst.ini", "");
        setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
        setenv("ODBCINST", (d + "/odbcinst.ini").c_str(), 1);
        setenv("ODBCSYSINI", d.c_str(), 1);
        setenv("HOME", d.c_str(), 1);
        setenv("NX_INSTALLDIR", d.c_str(), 1);
        setenv("TZ", "Europe/Berlin", 1);
        unsetenv("LANG");
        unsetenv("LC_MESSAGES");
        unsetenv("LC_ALL");
        std::setlocale(LC_MESSAGES, "C");
        bosSetInstallDir(nullptr);
        KoSize refs = 0;
        ASSERT_EQ(bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs), 0);
    }
}

inline std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline const KoWChar* w(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

inline std::string narrow(const KoWChar* text)
{
    std::string out;
    for (KoSize i = 0; text != nullptr && text[i] != 0; ++i)
        out += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    return out;
}

inline std::string errorText(KoError* e)
{
    if (e == nullptr)
        return std::string();
    return narrow(e->getErrorTextW());
}

// All records of a list as "STATE native text" lines.
inline std::string describe(BaseErrorList& list)
{
    std::string out;
    for (KoSize i = 0; i < list.getCount(); ++i) {
        KoError* e = list.getErrorAt(i);
        char state[6];
        e->getSqlState(state);
        out += std::string(state) + " " + std::to_string(e->getMessageNumber()) + " " +
               std::to_string(static_cast<long long>(e->getNativeError())) + " " + errorText(e) + "\n";
    }
    return out;
}

// A service connection with its own error list as the thread's current one.
class Connection {
public:
    Connection() : conn(new CloudConnection(nullptr)) { KoErrorKeeper::setErrorList(&list); }
    ~Connection()
    {
        delete parser;
        delete conn;
        KoErrorKeeper::giveUpErrorList();
    }
    // Reads the connection string as the driver-connect call does; 0 when
    // every option was read.
    int read(const std::string& connectionString)
    {
        text = widen(connectionString);
        if (conn->renewScrambleKey() != 0)
            return 1;
        unsigned char key[8];
        conn->deriveScrambleKey(key);
        view = KoSubStringW(w(text), text.size());
        delete parser;
        parser = new KoValueParserW(&view, ';', nullptr, 0);
        if (parser->initialize(key, koIsSecretConnectionKey) != 0)
            return 1;
        return conn->processConnectionString(w(text), -3, parser, 1, 0, nullptr);
    }
    // Reads the string, then the service keys, then logs in; a failed
    // connect is reset as the framework does it.
    int connect(const std::string& connectionString)
    {
        if (read(connectionString) != 0)
            return 1;
        if (conn->connectInitW(parser) != 0 || conn->connectLogon() != 0) {
            conn->setToAllocatedState();
            return 1;
        }
        return 0;
    }
    bool hasState(const char* state)
    {
        for (KoSize i = 0; i < list.getCount(); ++i) {
            char s[6];
            list.getErrorAt(i)->getSqlState(s);
            if (std::string(s) == state)
                return true;
        }
        return false;
    }
    KoError* find(unsigned short msg)
    {
        for (KoSize i = 0; i < list.getCount(); ++i) {
            if (list.getErrorAt(i)->getMessageNumber() == msg)
                return list.getErrorAt(i);
        }
        return nullptr;
    }
    void clear()
    {
        while (list.getCount() > 0 || list.isOutOfMemory())
            list.clearLastError();
    }

    CloudConnection* conn;
    BaseErrorList list{conn};
    std::u16string text;
    KoSubStringW view;
    KoValueParserW* parser = nullptr;
};

#ifdef KO_HAVE_STANDIN
// The stand-in in this process, on a loopback port of its own.
class StandIn {
public:
    explicit StandIn(const std::string& cert = "", const std::string& key = "")
    {
        char path[] = "/tmp/ko_svc_db_XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        database = path;
        standin::Options o;
        o.database = database;
        o.users["test"] = "secret-pw";
        service.reset(new standin::Service(o));
        standin::ServerConfig cfg;
        cfg.cert = cert;
        cfg.key = key;
        cfg.threads = 8;
        front.reset(new standin::HttpFront(*service, cfg));
        std::string error;
        ok = front->bind(&error);
        if (ok)
            front->startInBackground();
    }
    ~StandIn()
    {
        if (front)
            front->stop();
        front.reset();
        service.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            unlink((database + suffix).c_str());
    }
    int port() const { return front->port(); }
    void fault(const std::string& spec)
    {
        standin::Fault f;
        std::string error;
        ASSERT_TRUE(standin::FaultPlan::parse(spec, &f, &error)) << error;
        service->faults().add(f);
    }
    // Actions received, in order, joined by blanks.
    std::string actions()
    {
        std::string out;
        for (const auto& r : service->received().list())
            out += (out.empty() ? "" : " ") + r.action;
        return out;
    }

    std::string database;
    std::unique_ptr<standin::Service> service;
    std::unique_ptr<standin::HttpFront> front;
    bool ok = false;
};
#endif

} // namespace svctest
