// Process services: replacing the running program, starting a child and waiting for it (at
// once, or while doing other work), ending.
#pragma once

// How a start failed.
constexpr int process_not_found = -2; // ENOENT
constexpr int process_no_access = -3; // EACCES
constexpr int process_no_memory = -4; // ENOMEM, E2BIG
constexpr int process_failed = -5;    // any other reason
constexpr int process_stopped = -6;   // a stop signal (below) came first: nothing was started

// Replaces the running program by path with arguments path and argument. Returns only on
// failure, with one of the codes above. The host block stays inherited.
int process_replace(const char* path, const char* argument);

// Starts path with arguments path and argument as a child and waits for it. Returns its exit
// status (0..255), 128 + signal when it was killed, or one of the codes above when it could
// not be started.
int process_run(const char* path, const char* argument);

// How a child ended: its exit status, or the signal that killed it.
struct process_end {
    int status = 0; // exit status 0..255 when it exited
    int signal = 0; // the signal that ended it, 0 when it exited
};

// As process_run, telling an exit status apart from a signal. Returns 1 with *end (output)
// filled, or one of the codes above when the program could not be started (process_stopped
// once a caught stop signal has come).
int process_child_run(const char* path, const char* argument, process_end* end);

// Descriptors a child gets as its standard input, output and error; -1 keeps this program's.
struct process_streams {
    int input = -1;
    int output = -1;
    int error = -1;
};

// Starts path with arguments path and argument as a child with the given standard streams
// (nullptr: this program's) and returns without waiting. The child gets the default actions
// of SIGINT, SIGQUIT and SIGPIPE, whatever this program does with them. Until
// process_child_poll learns of its end, it is the child that a caught stop signal is passed
// on to. Returns 1 with *pid set, or one of the codes above (process_stopped once a caught
// stop signal has come).
int process_child_start(const char* path, const char* argument, const process_streams* streams,
                        int* pid);

// Learns whether a child started by process_child_start has ended, waiting for it when wait
// is nonzero. Returns 1 with *end filled when it has ended (it is then gone), 0 while it
// runs, or process_failed when it cannot be waited for.
int process_child_poll(int pid, int wait, process_end* end);

// Sends the signal to a started child that has not been waited for. Returns 1, or -1.
int process_child_signal(int pid, int signal);

// Signals that ask the program to stop (SIGTERM, SIGHUP). Once they are caught, such a signal
// no longer ends the program at once: it is noted, passed on to the child that
// process_child_run waits for (which the program then still waits for), and the program learns
// of it from process_stop_signal, so that it can finish what must not be lost and then end by
// process_stop_finish. Returns 1, or -1 when the handlers cannot be installed.
int process_stop_signals_catch();

// The stop signal noted since process_stop_signals_catch, or 0 when none came.
int process_stop_signal();

// Ends the program by the noted stop signal, as that signal would have ended it (a shell
// shows 128 + the signal's number), after running the cleanups (below); with none noted, exits
// with status 1.
[[noreturn]] void process_stop_finish();

// One cleanup that every early ending of the program runs: process_exit, process_stop_finish
// and the handlers of a failed allocation (the kit's and velmo's). The record is the caller's
// and must stay in place while it is registered; registering allocates nothing, so that the
// cleanups can run when memory has run out.
struct process_cleanup {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
    process_cleanup* next = nullptr; // the one registered before it
    int registered = 0;
};

// Registers the cleanup to call run(context). A record already registered gets the new routine
// and keeps its place. The cleanups run newest first, as atexit routines do: a module's own
// (fill the fields it made, close its data sets) before the kit's (write out the buffers of
// the data files still open).
void process_cleanup_add(process_cleanup* cleanup, void (*run)(void*), void* context);

// As process_cleanup_add, but the cleanup runs after every other registered, however late it
// is registered (the data kit's writing out of its buffers, which the others may still fill).
void process_cleanup_add_last(process_cleanup* cleanup, void (*run)(void*), void* context);

// Unregisters the cleanup (one not registered is left alone).
void process_cleanup_remove(process_cleanup* cleanup);

// Runs every registered cleanup once, newest first. Each is unregistered before it runs, so
// that one which ends the program itself (a failed allocation inside it) leaves only those
// after it to run.
void process_cleanups_run();

// Ends the program with the status: runs the cleanups, flushes the buffered output and exits.
[[noreturn]] void process_exit(int status);

// Catches SIGTERM, SIGHUP and SIGINT only to note them, for a module; unlike
// process_stop_signals_catch, a child being waited for is not sent the signal. With at_poll
// nonzero the noted signal ends the program at the next process_stop_poll (the keyboard's
// polls between observations and iterations, and a wait for a key); with 0 the module asks
// process_stop_signal itself (VAR, before each observation) and ends by process_stop_finish. A
// signal ignored when the program started stays ignored. Returns 1, or -1 when a handler cannot
// be installed.
int process_stop_signals_note(int at_poll);

// Ends the program by process_stop_finish when a stop signal has been noted and
// process_stop_signals_note asked for the end at a poll; else returns at once.
void process_stop_poll();

// Writes into out (size bytes, at least 21) a word that tells this run apart from any other:
// the clock in nanoseconds and the process id, in hexadecimal.
void process_run_mark(char* out, unsigned size);
