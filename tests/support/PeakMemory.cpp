// peak_memory REPORT PROGRAM [ARG...]: runs PROGRAM and writes its peak resident memory in KiB
// to REPORT, exiting as PROGRAM did.
//
// A program forked straight from a test inherits the test's own peak (Linux copies it into the
// child at fork and keeps it through exec), so a test that measures a program's memory starts
// it from this small process instead.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_memory REPORT PROGRAM [ARG...]\n");
        return 127;
    }
    const pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return 127;
    if (std::FILE *report = std::fopen(argv[1], "w")) {
        std::fprintf(report, "%ld\n", usage.ru_maxrss);
        std::fclose(report);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
