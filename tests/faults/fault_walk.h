// The fault walk: a run is made once as it is, then again once for every call of each failure
// hook (platform/fault.h) with exactly that call failing: every allocation of the bounded
// allocator, every backend write of a data file, every readying of a file replacement. A run
// that a failure ends must say so with one of the messages the kit and the programs have for it
// and leave nothing half written: every file of the directory is as it was before the run or as
// the run that did not fail left it, and nothing else is there. A run that goes on (a path with
// a way around the failure) must end exactly as the run without it did.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/data/data_file.h"
#include "kit/frame/memory_block.h"
#include "platform/files.h"
#include "tests/support/data_files.h"

// What a run left: its status, what it showed (the screen's echo, or standard error for the
// data tools), the edit field, and the files of the directory.
struct fault_outcome {
    int status = 0;
    std::string shown;
    std::vector<std::string> field;
    std::map<std::string, std::string> files;
};

// The files of a directory and their bytes.
inline std::map<std::string, std::string> fault_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (struct dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        files[name] = file_bytes_read(dir + "/" + name);
    }
    closedir(d);
    return files;
}

// Lays down exactly the files in dir (which exists): every other entry is removed.
inline void fault_files_set(const std::string& dir,
                            const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : fault_files(dir))
        if (files.count(name) == 0) remove((dir + "/" + name).c_str());
    for (const auto& [name, bytes] : files)
        file_bytes_write(dir + "/" + name, bytes);
}

// One failure hook.
struct fault_hook {
    const char* name;
    fault_countdown* hook;
};

inline const std::vector<fault_hook>& fault_hooks() {
    static const std::vector<fault_hook> hooks = {{"allocation", &memory_fault},
                                                  {"data write", &data_write_fault},
                                                  {"file replacement", &file_replace_fault}};
    return hooks;
}

// The message a failed run showed: one of refusals, which a module's refusal follows with
// "\nPress any key!" (shown once), or which a data tool's line holds. Returns it, or "" when
// the run showed none of them.
inline std::string fault_refusal(const std::string& shown, const std::vector<std::string>& refusals,
                                 bool tool) {
    for (const std::string& r : refusals) {
        if (tool) {
            if (shown.find(": " + r + "\n") != std::string::npos) return r;
            continue;
        }
        const size_t at = shown.find(r + "\nPress any key!");
        if (at == std::string::npos) continue;
        if (shown.find("Press any key!", shown.find("Press any key!") + 1) != std::string::npos)
            return "";
        return r;
    }
    return "";
}

// Walks every failure of every hook through run, which lays down before in dir, runs, and
// returns what the run left. refusals lists the messages a failed run may give (a module's
// text from its "\n", a data tool's text after its name and ": ").
inline void fault_walk(const std::string& label, const std::string& dir,
                       const std::map<std::string, std::string>& before,
                       const std::function<fault_outcome()>& run,
                       const std::vector<std::string>& refusals, bool tool = false) {
    SCOPED_TRACE(label);
    for (const fault_hook& h : fault_hooks())
        fault_countdown_set(h.hook, -1, 0);
    fault_files_set(dir, before);
    const fault_outcome clean = run();
    ASSERT_EQ(clean.status, 0) << clean.shown;
    std::vector<int64_t> calls;
    for (const fault_hook& h : fault_hooks())
        calls.push_back(h.hook->calls);
    // A run that no hook reaches would test nothing.
    EXPECT_GT(calls[0] + calls[1] + calls[2], 0);
    for (size_t k = 0; k < fault_hooks().size(); ++k) {
        const fault_hook& h = fault_hooks()[k];
        for (int64_t call = 0; call < calls[k]; ++call) {
            SCOPED_TRACE(std::string(h.name) + " " + std::to_string(call) + " of " +
                         std::to_string(calls[k]));
            fault_files_set(dir, before);
            for (const fault_hook& other : fault_hooks())
                fault_countdown_set(other.hook, -1, 0);
            fault_countdown_set(h.hook, call, 0);
            const fault_outcome failed = run();
            fault_countdown_set(h.hook, -1, 0);
            if (failed.status == 0) {
                // A way around the failure: the same end as the run without it.
                EXPECT_EQ(failed.shown, clean.shown);
                EXPECT_EQ(failed.field, clean.field);
                EXPECT_EQ(failed.files, clean.files);
                continue;
            }
            EXPECT_NE(fault_refusal(failed.shown, refusals, tool), "") << failed.shown;
            for (const auto& [name, bytes] : failed.files) {
                const bool as_before = before.count(name) == 1 && before.at(name) == bytes;
                const bool as_made = clean.files.count(name) == 1 && clean.files.at(name) == bytes;
                EXPECT_TRUE(as_before || as_made) << name << " is half written";
            }
        }
    }
}
