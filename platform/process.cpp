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

constexpr int stop_signals[] = {SIGTERM, SIGHUP};

// The stop signal noted, and the child being waited for (0: none), shared with the handler.
volatile sig_atomic_t stop_noted = 0;
volatile sig_atomic_t child_waited = 0;

// Notes a stop signal and passes it on to the child, which then ends as it would have.
void stop_handler(int sig) {
    int saved = errno;
    if (stop_noted == 0) stop_noted = sig;
    pid_t child = child_waited;
    if (child > 0) kill(child, sig);
    errno = saved;
}

// The set of the stop signals.
sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signals)
        sigaddset(&set, sig);
    return set;
}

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
    // A stop signal that comes from here until the child is known waits, so that the handler
    // always finds the child to pass it on to; the child starts with the signals as they were.
    const sigset_t stops = stop_set();
    sigset_t saved_mask;
    sigprocmask(SIG_BLOCK, &stops, &saved_mask);
    if (stop_noted != 0) {
        sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
        return process_stopped;
    }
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
    posix_spawnattr_setsigmask(&attributes, &saved_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int error = posix_spawn(&pid, path, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error == 0) child_waited = pid;
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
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
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    child_waited = 0;
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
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

int process_stop_signals_catch() {
    struct sigaction action = {};
    action.sa_handler = stop_handler;
    action.sa_mask = stop_set();
    action.sa_flags = SA_RESTART;
    for (int sig : stop_signals) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) != 0) return -1;
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        if (sigaction(sig, &action, nullptr) != 0) return -1;
    }
    return 1;
}

int process_stop_signal() {
    return stop_noted;
}

void process_stop_finish() {
    fflush(nullptr);
    const int sig = stop_noted;
    if (sig == 0) exit(1);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void process_exit(int status) {
    fflush(nullptr);
    exit(status);
}
