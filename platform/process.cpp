// Process services on Linux: exec in place of the running program, a child started by
// posix_spawn (which reports a failed exec to the parent) and waited for at once or later,
// the stop signals, and the exit.
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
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

// Fills *end from a wait status.
void end_fill(int status, process_end* end) {
    *end = process_end{};
    if (WIFSIGNALED(status))
        end->signal = WTERMSIG(status);
    else
        end->status = WEXITSTATUS(status);
}

// Starts the child with the streams (nullptr: this program's), the default actions of the
// signals in defaults and the signal mask. Returns 0 with *pid set, or the errno of the failure.
int child_spawn(const char* path, char* const argv[], const process_streams* streams,
                const sigset_t* defaults, const sigset_t* mask, pid_t* pid) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, defaults);
    posix_spawnattr_setsigmask(&attributes, mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams != nullptr) {
        const int wanted[3] = {streams->input, streams->output, streams->error};
        for (int target = 0; target < 3; ++target)
            if (wanted[target] >= 0)
                posix_spawn_file_actions_adddup2(&actions, wanted[target], target);
    }
    int error = posix_spawn(pid, path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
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
    sigset_t defaults;
    sigemptyset(&defaults);
    if (saved_int.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
    if (saved_quit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
    pid_t pid;
    int error = child_spawn(path, argv, nullptr, &defaults, &saved_mask, &pid);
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
    end_fill(status, end);
    return 1;
}

int process_child_start(const char* path, const char* argument, const process_streams* streams,
                        int* pid) {
    char* argv[] = {const_cast<char*>(path), const_cast<char*>(argument), nullptr};
    fflush(nullptr);
    // As in process_child_run: a stop signal waits until the child is known.
    const sigset_t stops = stop_set();
    sigset_t saved_mask;
    sigprocmask(SIG_BLOCK, &stops, &saved_mask);
    if (stop_noted != 0) {
        sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
        return process_stopped;
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE})
        sigaddset(&defaults, sig);
    pid_t child;
    int error = child_spawn(path, argv, streams, &defaults, &saved_mask, &child);
    if (error == 0) child_waited = child;
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    if (error != 0) return start_failure(error);
    *pid = child;
    return 1;
}

int process_child_poll(int pid, int wait, process_end* end) {
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid, &status, wait ? 0 : WNOHANG);
        if (got == pid) break;
        if (got == 0) return 0;
        if (errno != EINTR) return process_failed;
    }
    const sigset_t stops = stop_set();
    sigset_t saved_mask;
    sigprocmask(SIG_BLOCK, &stops, &saved_mask);
    if (child_waited == pid) child_waited = 0;
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    end_fill(status, end);
    return 1;
}

int process_child_signal(int pid, int signal) {
    return pid > 0 && kill(pid, signal) == 0 ? 1 : -1;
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
    process_cleanups_run();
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

namespace {

// The registered cleanups, newest first.
process_cleanup* cleanups = nullptr;

// Notes a stop signal without passing it on.
void stop_note(int sig) {
    if (stop_noted == 0) stop_noted = sig;
}

} // namespace

void process_cleanup_add(process_cleanup* cleanup, void (*run)(void*), void* context) {
    cleanup->run = run;
    cleanup->context = context;
    if (cleanup->registered) return;
    cleanup->next = cleanups;
    cleanup->registered = 1;
    cleanups = cleanup;
}

void process_cleanup_add_last(process_cleanup* cleanup, void (*run)(void*), void* context) {
    cleanup->run = run;
    cleanup->context = context;
    if (cleanup->registered) return;
    process_cleanup** at = &cleanups;
    while (*at != nullptr)
        at = &(*at)->next;
    cleanup->next = nullptr;
    cleanup->registered = 1;
    *at = cleanup;
}

void process_cleanup_remove(process_cleanup* cleanup) {
    if (!cleanup->registered) return;
    for (process_cleanup** at = &cleanups; *at != nullptr; at = &(*at)->next)
        if (*at == cleanup) {
            *at = cleanup->next;
            break;
        }
    cleanup->next = nullptr;
    cleanup->registered = 0;
}

void process_cleanups_run() {
    while (cleanups != nullptr) {
        process_cleanup* c = cleanups;
        process_cleanup_remove(c);
        if (c->run != nullptr) c->run(c->context);
    }
}

void process_exit(int status) {
    process_cleanups_run();
    fflush(nullptr);
    exit(status);
}

namespace {
int stop_at_poll = 0;
} // namespace

void process_stop_poll() {
    if (stop_noted != 0 && stop_at_poll) process_stop_finish();
}

int process_stop_signals_note(int at_poll) {
    stop_at_poll = at_poll;
    struct sigaction action = {};
    action.sa_handler = stop_note;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) != 0) return -1;
        if (old.sa_handler == SIG_IGN) continue;
        if (sigaction(sig, &action, nullptr) != 0) return -1;
    }
    return 1;
}

void process_run_mark(char* out, unsigned size) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    const unsigned long long ns = static_cast<unsigned long long>(t.tv_sec) * 1000000000ull +
                                  static_cast<unsigned long long>(t.tv_nsec);
    snprintf(out, size, "%016llx%04x", ns, static_cast<unsigned>(getpid()) & 0xffffu);
}
