// A terminal for end-to-end tests of velmo edit: a private tmux server (its socket in the
// test's scratch directory) with one window running the program, keys sent to it, and its
// screen read back as text. Tests wait for what they expect to appear, with a time limit,
// instead of sleeping.
//
//   tmux_screen t;
//   ASSERT_EQ(tmux_start(&t, dir, 100, 30, {velmo, "edit", "f.edt"}), 1);
//   tmux_type(t, "DER x^2");
//   tmux_keys(t, {"Escape"});
//   ASSERT_TRUE(tmux_wait(t, "DER ended")) << tmux_capture(t);
//   tmux_stop(&t);
#pragma once
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"

struct tmux_screen {
    std::string program; // the tmux program
    std::string socket;  // the private server's socket
    bool started = false;
    int starts = 0;    // servers started so far: each gets a socket of its own
    std::string error; // what tmux said when it failed to start
};

// The tmux program found in PATH; "" when there is none.
inline std::string tmux_program() {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/tmux";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// Runs one tmux command on the screen's server.
inline e2e_result tmux_run(const tmux_screen& t, std::vector<std::string> args) {
    args.insert(args.begin(), {"-f", "/dev/null", "-S", t.socket});
    e2e_run_options options;
    options.timeout_seconds = 20;
    return e2e_program_run(t.program, args, options);
}

// Quotes a word for the shell that tmux starts the program with.
inline std::string tmux_quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Starts a server with one window of columns x rows running the command in dir, in the POSIX
// locale. The window stays when the program ends, so that its last screen can be read.
// Returns 1, or -1 (tmux missing or failing).
inline int tmux_start(tmux_screen* t, const std::string& dir, int columns, int rows,
                      const std::vector<std::string>& command) {
    t->program = tmux_program();
    if (t->program.empty()) return -1;
    // A fresh socket: a server stopped just before may still be going away from the last one.
    t->socket = dir + "/tmux" + std::to_string(++t->starts) + ".sock";
    std::string line = "exec env LC_ALL=C";
    for (const std::string& word : command)
        line += " " + tmux_quote(word);
    e2e_result r = tmux_run(*t, {"start-server", ";", "set-option", "-g", "remain-on-exit", "on",
                                 ";", "new-session", "-d", "-x", std::to_string(columns), "-y",
                                 std::to_string(rows), "-c", dir, line});
    t->started = r.status == 0;
    t->error = r.err;
    return t->started ? 1 : -1;
}

// The screen as text, one line per row (trailing blanks dropped).
inline std::string tmux_capture(const tmux_screen& t) {
    return tmux_run(t, {"capture-pane", "-p"}).out;
}

// The screen as text with the escape sequences of its colours and attributes.
inline std::string tmux_capture_colours(const tmux_screen& t) {
    return tmux_run(t, {"capture-pane", "-p", "-e"}).out;
}

// Sends keys by tmux's names ("Escape", "F2", "C-s", "Space", "Enter", ...).
inline void tmux_keys(const tmux_screen& t, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux_run(t, args);
}

// Types text as it stands.
inline void tmux_type(const tmux_screen& t, const std::string& text) {
    tmux_run(t, {"send-keys", "-l", text});
}

// Waits until the screen holds text (its trailing blanks left out: the screen's rows have
// none); false when it does not within the time.
inline bool tmux_wait(const tmux_screen& t, std::string text, int seconds = 30) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tmux_capture(t).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A value tmux knows of the window's program: "pane_pid", "pane_dead", "pane_dead_status".
inline std::string tmux_value(const tmux_screen& t, const std::string& name) {
    std::string out = tmux_run(t, {"display-message", "-p", "#{" + name + "}"}).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The exit status of process pid when it has ended and is not yet waited for (a zombie), from
// the last field of its /proc stat line (as waitpid gives it): the status, or 128 + the signal's
// number. Returns -1 while it runs or when it is not known.
inline int zombie_exit_status(const std::string& pid) {
    if (pid.empty()) return -1;
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The name stands in parentheses and may hold blanks: the fields follow its last ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z') return -1;
    const size_t last = line.find_last_of(' ');
    const int code = atoi(line.c_str() + last + 1);
    if (WIFEXITED(code)) return WEXITSTATUS(code);
    if (WIFSIGNALED(code)) return 128 + WTERMSIG(code);
    return -1;
}

// Waits until the program has ended; returns its exit status (128 + the signal's number when a
// signal ended it), or -1 when it runs on. tmux may show the pane dead before it has waited for
// the program (now and then it does not wait for it at all): the status is then read from the
// ended program itself, never taken as 0 from an empty text.
inline int tmux_wait_end(const tmux_screen& t, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tmux_value(t, "pane_dead") == "1") {
            const std::string status = tmux_value(t, "pane_dead_status");
            if (!status.empty()) return atoi(status.c_str());
            const std::string signal = tmux_value(t, "pane_dead_signal");
            if (!signal.empty()) return 128 + atoi(signal.c_str());
            const int ended = zombie_exit_status(tmux_value(t, "pane_pid"));
            if (ended >= 0) return ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Changes the window's size.
inline void tmux_resize(const tmux_screen& t, int columns, int rows) {
    tmux_run(t, {"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

// Ends the server and everything in it.
inline void tmux_stop(tmux_screen* t) {
    if (t->started) tmux_run(*t, {"kill-server"});
    t->started = false;
}

// Waits until a file holds the content; false when it does not within the time.
inline bool file_wait(const std::string& path, const std::string& content, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (e2e_file_read(path) == content) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
