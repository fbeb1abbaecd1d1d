// The stand-in service as a child process of a manager test, on a port it
// chose, with its database in a temporary file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Body of GET path on the stand-in listening on port of the loopback ("" when
// it cannot be read).
inline std::string standInGet(int port, const std::string& path, const char* host = "127.0.0.1")
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return std::string();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
        close(s);
        return std::string();
    }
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

// The stand-in as a child process on a port it chose.
class StandInProcess {
public:
    // extra: further command-line options (--seed-demo, --page-bytes ...).
    explicit StandInProcess(const char* program, std::vector<std::string> extra = {})
    {
        char db[] = "/tmp/ko_dm_db_XXXXXX";
        const int fd = mkstemp(db);
        if (fd >= 0)
            close(fd);
        database = db;
        int out[2];
        if (pipe(out) != 0)
            return;
        // The loopback host it listens on ("--host ADDR" of extra).
        for (size_t i = 0; i + 1 < extra.size(); ++i)
            if (extra[i] == "--host")
                host = extra[i + 1];
        pid = fork();
        if (pid == 0) {
            // A test that crashes must not leave the stand-in holding its
            // stderr open: ctest would wait for it until the time-out.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() == 1)
                _exit(127);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> args = {program, "--db", db, "--user", "test:secret-pw", "--threads", "8"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(program, argv.data());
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
    std::string get(const std::string& path) const { return standInGet(port, path, host.c_str()); }

    std::string host = "127.0.0.1";
    std::string database;
    pid_t pid = -1;
    int port = 0;
    FILE* stdoutFile = nullptr;
};

