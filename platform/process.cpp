// Process services on Linux: exec in place of the running program, a child started by
// posix_spawn (which reports a failed exec to the parent) and waited for, and the exit.
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Maps the errno of a failed start to a start failure code.
int start_failure(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return process_not_found;
    case EACCES:
    case EPERM:
        return process_no_access;
    case ENOMEM:
    case E2BIG:
        return process_no_memory;
    default:
        return process_failed;
    }
}

} // namespace

int process_replace(const char* path, const char* argument) {
    char* argv[] = {const_cast<char*>(path), const_cast<char*>(argument), nullptr};
    // Output still buffered would be lost with the old program's memory.
    fflush(nullptr);
    execv(path, argv);
    return start_failure(errno);
}

int process_child_run(const char* path, const char* argument, process_end* end) {
    *end = process_end{};
    char* argv[] = {const_cast<char*>(path), const_cast<char*>(argument), nullptr};
    // The child's output must follow everything this program has written so far.
    fflush(nullptr);
    // As with system(): while the child runs, Ctrl-C and Ctrl-\ end the child only, so that
    // this program learns of it and can go on; the child gets the default actions back.
    struct sigaction ignore = {}, saved_int = {}, saved_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved_int);
    sigaction(SIGQUIT, &ignore, &saved_quit);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (saved_int.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
    if (saved_quit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int error = posix_spawn(&pid, path, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    int result = 1;
    if (error != 0) {
        result = start_failure(error);
    } else {
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) {
                result = process_failed;
                break;
            }
    }
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGQUIT, &saved_quit, nullptr);
    if (result != 1) return result;
    if (WIFSIGNALED(status))
        end->signal = WTERMSIG(status);
    else
        end->status = WEXITSTATUS(status);
    return 1;
}

int process_run(const char* path, const char* argument) {
    process_end end;
    int result = process_child_run(path, argument, &end);
    if (result != 1) return result;
    return end.signal != 0 ? 128 + end.signal : end.status;
}

void process_exit(int status) {
    fflush(nullptr);
    exit(status);
}
