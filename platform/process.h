// Process services: replacing the running program, starting a child and waiting, ending.
#pragma once

// How a start failed.
constexpr int process_not_found = -2; // ENOENT
constexpr int process_no_access = -3; // EACCES
constexpr int process_no_memory = -4; // ENOMEM, E2BIG
constexpr int process_failed = -5;    // any other reason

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
// filled, or one of the codes above when the program could not be started.
int process_child_run(const char* path, const char* argument, process_end* end);

// Ends the program with the status (buffered output is flushed).
[[noreturn]] void process_exit(int status);
