// Runs this test program again as a child process whose environment drops the
// machine's ODBC set-up, so a case sees only the files it lays out itself.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace selfchild {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether entry (NAME=value) sets one of names.
inline bool setsOneOf(const std::string& entry, const std::vector<const char*>& names)
{
    for (const char* n : names) {
        const size_t length = std::strlen(n);
        if (entry.compare(0, length, n) == 0 && entry.size() > length && entry[length] == '=')
            return true;
    }
    return false;
}

// This program as a child: the parent's environment without the variables
// named in dropped, plus variables (NAME=value).  Its exit status (-1 when it
// could not run); out takes what it printed.
inline int run(const std::vector<std::string>& variables, const std::vector<const char*>& dropped, std::string& out)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (!setsOneOf(*e, dropped))
            environment.push_back(*e);
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    char captured[] = "/tmp/ko_dm_child_out_XXXXXX";
    const int fd = mkstemp(captured);
    if (fd < 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        char* argv[] = {self, nullptr};
        execve(self, argv, envp.data());
        _exit(127);
    }
    close(fd);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        status = -1;
    out = readFile(captured);
    unlink(captured);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The end of a child's run: what it prints, written out, and the child gone
// at once (nothing of the test program's own ends runs) with status 1 when
// it failed, else 0.
[[noreturn]] inline void leave(const std::string& printed, bool failed)
{
    std::fputs(printed.c_str(), stdout);
    std::fflush(stdout);
    _exit(failed ? 1 : 0);
}

// The same for a child that prints its failure alone ("" for none), as a
// line "FAILED: " and the failure.
[[noreturn]] inline void leave(const std::string& failure)
{
    leave(failure.empty() ? std::string() : "FAILED: " + failure + "\n", !failure.empty());
}

}  // namespace selfchild
