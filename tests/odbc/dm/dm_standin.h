// The stand-in service as a child process for the manager tests that talk
// to it: a private database file, a port it chose, and GET on its control
// actions.
#pragma once

#ifdef KO_STANDIN_BINARY

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dmstandin {

// The stand-in as a child process on a port it chose.
class StandInProcess {
public:
    StandInProcess()
    {
        char db[] = "/tmp/ko_dm_db_XXXXXX";
        const int fd = mkstemp(db);
        if (fd >= 0)
            close(fd);
        database = db;
        int out[2];
        if (pipe(out) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl(KO_STANDIN_BINARY, KO_STANDIN_BINARY, "--db", db, "--user", "test:secret-pw", "--threads", "8",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[64] = {};
        if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
            port = std::atoi(line);
        // The stand-in keeps writing nothing more; the pipe stays open until it ends.
        stdoutFile = f;
    }
    ~StandInProcess()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (stdoutFile != nullptr)
            std::fclose(stdoutFile);
        for (const char* suffix : {"", "-wal", "-shm"})
            unlink((database + suffix).c_str());
    }
    // Body of GET path on the stand-in ("" when it cannot be read).
    std::string get(const std::string& path) const
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return std::string();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            if (send(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
                char buffer[4096];
                ssize_t n;
                while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
                    reply.append(buffer, static_cast<size_t>(n));
            }
        }
        close(s);
        const size_t body = reply.find("\r\n\r\n");
        return body == std::string::npos ? std::string() : reply.substr(body + 4);
    }

    std::string database;
    pid_t pid = -1;
    int port = 0;
    FILE* stdoutFile = nullptr;
};

} // namespace dmstandin

#endif
