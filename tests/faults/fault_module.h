// The fixture of the fault walks over the modules: a host in memory whose data directory is
// the walk's directory, a module run on the command of line 1 of a field, and what it left (its
// status, the screen's echo, the field and the files).
//
// The module runs in a child process, as its program runs: there operator new follows
// memory_fault's countdown too (fault_new.h), and an allocation of the C++ runtime that fails
// reaches the kit's new-handler, which ends the child as it ends a module. The host's memory is
// shared, so the child's edit field and screen are the fixture's.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "kit/frame/host_link.h"
#include "tests/faults/fault_new.h"
#include "tests/faults/fault_walk.h"
#include "tests/support/data_dir_host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Runs run in a child process with operator new armed and the kit's new-handler installed, as
// module_start installs it. Returns the child's status: run's result (its low 8 bits) when it
// returned, the status it ended with, or 128 + the signal that killed it. The hooks' counts of
// a child that returned become this process's, as if run had run here.
inline int fault_module_fork(const std::function<int()>& run) {
    int counts_pipe[2];
    if (pipe(counts_pipe) != 0) return -1;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(counts_pipe[0]);
#if defined(__SANITIZE_ADDRESS__)
        // A module ended early leaves its blocks, as a program that exits does.
        __lsan_disable();
#endif
        std::set_new_handler(memory_exhausted_end);
        fault_new_armed = 1;
        const int status = run();
        fault_new_armed = 0;
        fflush(nullptr);
        int64_t counts[4] = {};
        for (size_t k = 0; k < fault_hooks().size() && k < 4; ++k)
            counts[k] = fault_hooks()[k].hook->calls;
        if (write(counts_pipe[1], counts, sizeof counts) != sizeof counts) _exit(125);
        _exit(status & 0xff);
    }
    close(counts_pipe[1]);
    int64_t counts[4] = {};
    size_t got = 0;
    while (got < sizeof counts) {
        const ssize_t n =
            read(counts_pipe[0], reinterpret_cast<char*>(counts) + got, sizeof counts - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(counts_pipe[0]);
    if (got == sizeof counts)
        for (size_t k = 0; k < fault_hooks().size() && k < 4; ++k)
            fault_hooks()[k].hook->calls = counts[k];
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

struct fault_module_test : data_dir_host {
    std::string system_directory; // with its trailing "/", or "" for none
    // The directory without its trailing "/".
    std::string directory() const { return dir.substr(0, dir.size() - 1); }

    // An interactive host of 60 lines of 80 characters whose every key read gives Enter.
    host_settings settings() const {
        host_settings s;
        s.line_length = 81;
        s.line_count = 60;
        s.data_directory = dir;
        s.system_directory = system_directory;
        s.keys_scripted = 1;
        s.interrupt_check = 0;
        return s;
    }

    // Runs the module's command on line 1 of the field by run, bound as the module's program
    // binds (build), and tells what it left.
    fault_outcome run_module(const std::vector<std::string>& lines, const std::function<int()>& run,
                             host_link_build build = host_build_full) {
        fault_outcome out;
        host_link_build_set(build);
        host_open(settings(), lines, 1);
        ::testing::internal::CaptureStdout();
        out.status = fault_module_fork(run);
        out.shown = ::testing::internal::GetCapturedStdout();
        for (int j = 1; j <= h.image.line_count; ++j)
            out.field.push_back(memory_host_line(&h, j));
        host_close();
        host_link_build_set(host_build_full);
        out.files = fault_files(directory());
        return out;
    }
};
