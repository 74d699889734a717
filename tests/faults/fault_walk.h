// The fault walk: a run is made once as it is, then again once for every call of each failure
// hook (platform/fault.h) with exactly that call failing: every allocation of the bounded
// allocator and, in a module's run, of operator new (fault_new.h) (and once more with every
// allocation from it on failing), every backend write of a data file, every readying of a file
// replacement, every backend read of a data file (and once more with every read from it on
// failing). A run
// that a failure ends must say so with one of the messages the kit and the programs have for it
// and leave nothing half written: every file of the directory is as it was before the run or as
// the run that did not fail left it, and nothing else is there. A run that goes on (a path with
// a way around the failure) must end exactly as the run without it did.
//
// A data file or a DATA table that a run changes in place (VAR, LINREG's residuals, FORECAST's
// saving) cannot be as before or as made when the failure comes part way: there each value
// must be the one it had or the one the clean run stored (a field the run made holds missing
// values where nothing was stored), and the values stored form a prefix in the order of the
// observations: no observation holds what the clean run stored after one that was left as it
// was, but for the one in work. A failed write or read of a data file is stricter: the file's
// journal puts the whole run back, so the file means what it meant before (all but the bytes that
// no field in use covered) or is as the clean run made it; and a failed read is told as
// "Cannot read Velmo data file %s!" of one of the files.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdint>
#include <cstring>
#include <algorithm>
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
        // Matrix files of two runs differ in the mark of the run, not in what they hold.
        files[name] = matrix_mark_strip(file_bytes_read(dir + "/" + name));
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

// The end of what a run showed, for a failure's report (a pass shows many numbers first).
inline std::string fault_shown_end(const std::string& shown) {
    constexpr size_t kept = 400;
    return shown.size() <= kept ? shown : "..." + shown.substr(shown.size() - kept);
}

// One failure hook, and whether its failures are also walked as lasting: from the failing call
// on every call fails (memory that stays exhausted).
struct fault_hook {
    const char* name;
    fault_countdown* hook;
    int lasting;
};

inline const std::vector<fault_hook>& fault_hooks() {
    static const std::vector<fault_hook> hooks = {{"allocation", &memory_fault, 1},
                                                  {"data write", &data_write_fault, 0},
                                                  {"file replacement", &file_replace_fault, 0},
                                                  {"data read", &data_read_fault, 1}};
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

// How a unit (a record, a line) that a failed run changed in place compares with the one before
// the run and the clean run's: as both left it, as the clean run made it, as it was, or partly
// each (every part still one of the two).
enum fault_unit { fault_unit_both, fault_unit_made, fault_unit_before, fault_unit_mixed };

// Checks that the units, in order, hold the clean run's values as a prefix: made units (and one
// mixed unit, the one in work) only before every unit left as it was. Returns "" or the reason,
// naming units by what(k).
inline std::string fault_units_prefix(const std::vector<fault_unit>& units,
                                      const std::function<std::string(size_t)>& what) {
    size_t left = units.size(); // the first unit not as made
    for (size_t k = 0; k < units.size(); ++k) {
        if (units[k] == fault_unit_both) continue;
        if (left == units.size()) {
            if (units[k] != fault_unit_made) left = k;
            continue;
        }
        if (units[k] != fault_unit_before)
            return what(k) + " holds what the clean run stored, after " + what(left) +
                   " that the run left";
    }
    return "";
}

// The numbers of a data file that the in-place judge compares, read from its bytes.
struct fault_data_layout {
    bool read = false;
    int len = 0, m = 0, l1 = 0, l2 = 0;
    int64_t n = 0, descriptor_position = 0, record_position = 0;
    std::vector<int> positions, lengths;
    std::string types; // the storage letter of each field in use
};

inline fault_data_layout fault_data_layout_read(const std::string& b) {
    fault_data_layout d;
    if (b.size() < 64) return d;
    auto u16 = [&](size_t at) {
        return static_cast<int>(static_cast<unsigned char>(b[at]) |
                                (static_cast<unsigned char>(b[at + 1]) << 8));
    };
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<unsigned char>(b[at + k]);
        return static_cast<int64_t>(v);
    };
    d.len = u16(16);
    d.m = u16(20);
    d.n = u32(22);
    d.l1 = u16(26);
    d.l2 = u16(28);
    d.descriptor_position = u32(38);
    d.record_position = u32(42);
    if (d.l2 < 5 || d.m > 4096) return d;
    for (int i = 0; i < d.m; ++i) {
        const size_t at = static_cast<size_t>(d.descriptor_position) +
                          static_cast<size_t>(i) * static_cast<size_t>(d.l1 + d.l2);
        if (at + 5 > b.size()) return d;
        d.positions.push_back(u16(at));
        d.lengths.push_back(u16(at + 2));
        if (d.positions.back() + d.lengths.back() > d.len) return d;
        d.types += b[at + 4];
    }
    const uint64_t end = static_cast<uint64_t>(d.record_position) +
                         static_cast<uint64_t>(d.n) * static_cast<uint64_t>(d.len);
    d.read = end <= b.size();
    return d;
}

// The bytes of a missing value in a field of the storage type and length.
inline std::string fault_missing_bytes(char type, int length) {
    std::string bytes(static_cast<size_t>(length), ' ');
    auto raw = [&](const auto& v) {
        if (sizeof v <= bytes.size()) memcpy(bytes.data(), &v, sizeof v);
    };
    if (type == '1') raw(static_cast<unsigned char>(255));
    if (type == '2') raw(static_cast<int16_t>(32767));
    if (type == '4') raw(1e38f);
    if (type == '8') raw(1e306);
    return bytes;
}

// Judges a data file that a failed run changed in place against the file before the run and
// the clean run's: the same size as either, the header as either has it, the descriptor of
// each field in use as either has it, each value of a field in use as either has it (a field
// the run made: missing where it does not hold the clean run's value), and the observations
// holding the clean run's values a prefix. Returns "" or the reason.
inline std::string fault_data_file_judge(const std::string& before, const std::string& made,
                                         const std::string& failed) {
    const fault_data_layout b = fault_data_layout_read(before);
    const fault_data_layout c = fault_data_layout_read(made);
    const fault_data_layout f = fault_data_layout_read(failed);
    if (!b.read || !c.read) return "the walk's data files cannot be read";
    if (!f.read) return "not a readable data file any more";
    if (failed.size() != before.size() && failed.size() != made.size())
        return "its size is neither the one before nor the one made";
    if (failed.compare(0, 64, before, 0, 64) != 0 && failed.compare(0, 64, made, 0, 64) != 0)
        return "its header is half written";
    // A descriptor's name area after the name (VAR's expression) may also be blank: a field
    // made by a run that did not get so far as to record its expression.
    const size_t slot = static_cast<size_t>(f.l1 + f.l2);
    const size_t head = static_cast<size_t>(f.l2) + 8 < slot ? static_cast<size_t>(f.l2) + 8 : slot;
    const std::string blank_tail(slot - head, ' ');
    for (int i = 0; i < f.m; ++i) {
        const size_t at = static_cast<size_t>(f.descriptor_position) + i * slot;
        auto as_in = [&](const std::string& other, size_t from, size_t count) {
            return other.size() >= at + slot &&
                   failed.compare(at + from, count, other, at + from, count) == 0;
        };
        const bool head_sound =
            (i < b.m && as_in(before, 0, head)) || (i < c.m && as_in(made, 0, head));
        const bool tail_sound = (i < b.m && as_in(before, head, slot - head)) ||
                                (i < c.m && as_in(made, head, slot - head)) ||
                                failed.compare(at + head, slot - head, blank_tail) == 0;
        if (!head_sound || !tail_sound)
            return "the descriptor of field " + std::to_string(i) + " is half written";
    }
    std::vector<fault_unit> records;
    for (int64_t j = 1; j <= f.n; ++j) {
        bool some_made = false, some_before = false;
        for (int i = 0; i < f.m; ++i) {
            const size_t at = static_cast<size_t>(f.record_position + (j - 1) * f.len) +
                              static_cast<size_t>(f.positions[static_cast<size_t>(i)]);
            const int length = f.lengths[static_cast<size_t>(i)];
            const std::string value = failed.substr(at, static_cast<size_t>(length));
            const std::string earlier =
                i < b.m ? before.substr(at, static_cast<size_t>(length))
                        : fault_missing_bytes(f.types[static_cast<size_t>(i)], length);
            const bool as_made =
                i < c.m && j <= c.n && made.compare(at, static_cast<size_t>(length), value) == 0;
            const bool as_before = value == earlier;
            if (!as_made && !as_before)
                return "field " + std::to_string(i) + " of observation " + std::to_string(j) +
                       " is half written";
            if (as_made && !as_before) some_made = true;
            if (as_before && !as_made) some_before = true;
        }
        records.push_back(some_made && some_before ? fault_unit_mixed
                          : some_made              ? fault_unit_made
                          : some_before            ? fault_unit_before
                                                   : fault_unit_both);
    }
    return fault_units_prefix(records,
                              [](size_t k) { return "observation " + std::to_string(k + 1); });
}

// Judges the edit field that a failed run changed in place (a DATA table written into): every
// character as before the run or as the clean run left it, and the lines holding the clean
// run's text a prefix. Returns "" or the reason.
inline std::string fault_field_judge(const std::vector<std::string>& before,
                                     const std::vector<std::string>& made,
                                     const std::vector<std::string>& failed) {
    if (failed.size() != made.size()) return "the edit field has another number of lines";
    auto at = [](const std::string& line, size_t c) { return c < line.size() ? line[c] : ' '; };
    std::vector<fault_unit> lines;
    for (size_t k = 0; k < failed.size(); ++k) {
        const std::string earlier = k < before.size() ? before[k] : "";
        const size_t width = std::max({earlier.size(), made[k].size(), failed[k].size()});
        bool some_made = false, some_before = false;
        for (size_t c = 0; c < width; ++c) {
            const char x = at(failed[k], c);
            const bool as_made = x == at(made[k], c), as_before = x == at(earlier, c);
            if (!as_made && !as_before)
                return "line " + std::to_string(k + 1) + " of the edit field is half written";
            if (as_made && !as_before) some_made = true;
            if (as_before && !as_made) some_before = true;
        }
        lines.push_back(some_made && some_before ? fault_unit_mixed
                        : some_made              ? fault_unit_made
                        : some_before            ? fault_unit_before
                                                 : fault_unit_both);
    }
    return fault_units_prefix(lines, [](size_t k) { return "line " + std::to_string(k + 1); });
}

// What a walk's runs change in place, judged as above rather than as before or as made.
struct fault_in_place {
    std::set<std::string> data_files;      // data files of the directory, by name
    bool field = false;                    // the edit field, whose lines before the run are
    std::vector<std::string> field_before; // these
};

// Walks every failure of every hook through run, which lays down before in dir, runs, and
// returns what the run left. refusals lists the messages a failed run may give (a module's
// text from its "\n", a data tool's text after its name and ": ").
inline void fault_walk(const std::string& label, const std::string& dir,
                       const std::map<std::string, std::string>& before,
                       const std::function<fault_outcome()>& run,
                       const std::vector<std::string>& refusals, bool tool = false,
                       const fault_in_place& in_place = {}) {
    SCOPED_TRACE(label);
    for (const fault_hook& h : fault_hooks())
        fault_countdown_set(h.hook, -1, 0);
    fault_files_set(dir, before);
    const fault_outcome clean = run();
    ASSERT_EQ(clean.status, 0) << clean.shown << "\n" << ::testing::PrintToString(clean.field);
    std::vector<int64_t> calls;
    for (const fault_hook& h : fault_hooks())
        calls.push_back(h.hook->calls);
    // A run that no hook reaches would test nothing.
    EXPECT_GT(calls[0] + calls[1] + calls[2] + calls[3], 0);
    for (size_t k = 0; k < fault_hooks().size(); ++k) {
        const fault_hook& h = fault_hooks()[k];
        for (int64_t run_number = 0; run_number < calls[k] * (h.lasting ? 2 : 1); ++run_number) {
            const int64_t call = h.lasting ? run_number / 2 : run_number;
            const int lasting = h.lasting && run_number % 2 == 1;
            SCOPED_TRACE(std::string(h.name) + " " + std::to_string(call) + " of " +
                         std::to_string(calls[k]) + (lasting ? ", and every one after it" : ""));
            fault_files_set(dir, before);
            for (const fault_hook& other : fault_hooks())
                fault_countdown_set(other.hook, -1, 0);
            fault_countdown_set(h.hook, call, lasting);
            const fault_outcome failed = run();
            fault_countdown_set(h.hook, -1, 0);
            if (failed.status == 0) {
                // A way around the failure: the same end as the run without it.
                EXPECT_EQ(failed.shown, clean.shown);
                EXPECT_EQ(failed.field, clean.field);
                EXPECT_EQ(failed.files, clean.files);
                continue;
            }
            // A read that fails is told as that, of one of the files read (or made and read
            // back).
            if (h.hook == &data_read_fault) {
                std::vector<std::string> unread;
                std::set<std::string> names;
                for (const auto& [name, bytes] : before)
                    names.insert(name);
                for (const auto& [name, bytes] : clean.files)
                    names.insert(name);
                for (const std::string& name : names)
                    unread.push_back(std::string(tool ? "" : "\n") +
                                     "Cannot read Velmo data file " + dir + "/" + name + "!");
                EXPECT_NE(fault_refusal(failed.shown, unread, tool), "")
                    << fault_shown_end(failed.shown);
            } else {
                EXPECT_NE(fault_refusal(failed.shown, refusals, tool), "")
                    << fault_shown_end(failed.shown);
            }
            for (const auto& [name, bytes] : failed.files) {
                if (in_place.data_files.count(name) == 1 && before.count(name) == 1 &&
                    clean.files.count(name) == 1) {
                    EXPECT_EQ(fault_data_file_judge(before.at(name), clean.files.at(name), bytes),
                              "")
                        << name << "\n"
                        << fault_shown_end(failed.shown);
                    // A write or read that fails puts the whole run back: the file means what
                    // it meant.
                    if (h.hook == &data_write_fault || h.hook == &data_read_fault) {
                        EXPECT_TRUE(data_file_same_meaning(before.at(name), bytes) ||
                                    bytes == clean.files.at(name))
                            << name << ": a failed write left part of the run\n"
                            << fault_shown_end(failed.shown);
                    }
                    continue;
                }
                const bool as_before = before.count(name) == 1 && before.at(name) == bytes;
                const bool as_made = clean.files.count(name) == 1 && clean.files.at(name) == bytes;
                EXPECT_TRUE(as_before || as_made) << name << " is half written";
            }
            // Nor is a file lost, unless the clean run removes it too.
            for (const auto& [name, bytes] : before) {
                EXPECT_TRUE(failed.files.count(name) == 1 || clean.files.count(name) == 0)
                    << name << " is gone";
            }
            if (in_place.field) {
                EXPECT_EQ(fault_field_judge(in_place.field_before, clean.field, failed.field), "")
                    << fault_shown_end(failed.shown);
            }
        }
    }
}
