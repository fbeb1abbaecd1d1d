// Throwaway daemons for the authentication tests: a private directory, free
// loopback ports, a child process started and stopped by its id.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_port.h"

namespace daemons {

inline std::string findProgram(const char* name)
{
    const char* dirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"};
    for (const char* d : dirs) {
        std::string p = std::string(d) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

inline std::string makeTempDir(const char* tag)
{
    const char* base = std::getenv("KO_TMPDIR");
    if (base == nullptr || *base == 0)
        base = std::getenv("TMPDIR");
    if (base == nullptr || *base == 0)
        base = "/tmp";
    std::string pattern = std::string(base) + "/" + tag + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : "";
}

inline void removeTree(const std::string& dir)
{
    if (dir.size() > 5 && dir.find("/.") == std::string::npos) {
        const std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A port nobody listens on now (the kernel's choice).
inline int freePort()
{
    int port = 0;
    const int s = kotest::loopbackSocket(0, &port);
    if (s >= 0)
        close(s);
    return port;
}

// The inodes of the listening TCP sockets (IPv4 and IPv6) on port.
inline std::vector<unsigned long> listeningInodes(int port)
{
    std::vector<unsigned long> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            char local[64] = "";
            char remote[64] = "";
            unsigned state = 0;
            unsigned long inode = 0;
            // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
            if (std::sscanf(line.c_str(), " %*s %63s %63s %x %*s %*s %*s %*s %*s %lu", local, remote, &state, &inode) != 4)
                continue;
            const char* colon = std::strrchr(local, ':');
            if (state == 0x0A && colon != nullptr && std::strtol(colon + 1, nullptr, 16) == port)
                found.push_back(inode);
        }
    }
    return found;
}

// Whether process pid itself holds a socket listening on port.
inline bool listensOn(pid_t pid, int port)
{
    const std::vector<unsigned long> inodes = listeningInodes(port);
    if (inodes.empty())
        return false;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (int fd = 0; fd < 1024; ++fd) {
        char target[64];
        const ssize_t n = readlink((fdDir + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) {
            for (unsigned long i : inodes)
                if (i == inode)
                    return true;
        }
    }
    return false;
}

// Waits until the daemon pid listens on every port of ports itself: a port
// chosen free can be taken by another process before the daemon binds it,
// and a listener found there then is not the daemon.  False when the
// daemon exits (it could not bind) or the time runs out.
inline bool waitForOwnPorts(pid_t pid, const std::vector<int>& ports, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // Exited? (Left unreaped: stop() collects it.)
        siginfo_t info{};
        if (pid <= 0 || waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid)
            return false;
        bool all = true;
        for (int port : ports)
            all = all && listensOn(pid, port);
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Runs a command through the shell and returns its exit status.
inline int run(const std::string& cmd)
{
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Starts a program in the foreground of a child, output to logFile, and
// returns once the child has replaced itself with the program (or died):
// until its execv, the child holds every descriptor of the test, listening
// sockets included, and a port check made meanwhile would count the test's
// socket as the child's.  -1 when the program cannot be started.
inline pid_t start(const std::vector<std::string>& argv, const std::string& logFile)
{
    // Built before the fork: the child of a threaded process only execs.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Closed by the child's execv: end of file here says the exec was done.
    int exec[2];
    if (pipe2(exec, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(exec[0]);
        const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(args[0], args.data());
        const int failed = errno;
        (void)!write(exec[1], &failed, sizeof failed);
        _exit(127);
    }
    close(exec[1]);
    int failed = 0;
    ssize_t n = 0;
    if (pid > 0) {
        do
            n = read(exec[0], &failed, sizeof failed);
        while (n < 0 && errno == EINTR);
    }
    close(exec[0]);
    if (pid > 0 && n > 0) {
        // The exec failed: the child is gone; collect it.
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

inline void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace daemons
