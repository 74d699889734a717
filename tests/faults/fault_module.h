// The fixture of the fault walks over the modules: a host in memory whose data directory is
// the walk's directory, a module run in this process on the command of line 1 of a field, and
// what it left (its status, the screen's echo, the field and the files).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "kit/frame/host_link.h"
#include "tests/faults/fault_walk.h"
#include "tests/support/data_dir_host.h"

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
        out.status = run();
        out.shown = ::testing::internal::GetCapturedStdout();
        for (int j = 1; j <= h.image.line_count; ++j)
            out.field.push_back(memory_host_line(&h, j));
        host_close();
        host_link_build_set(host_build_full);
        out.files = fault_files(directory());
        return out;
    }
};
