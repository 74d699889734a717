// velmo edit: a full-screen terminal editor (ncurses) for an edit-field file. The user edits
// the field, activates the command on the cursor's line by Esc or F2, and the module program
// runs against the same host memory image as under velmo run, while the screen shows the
// message area it writes and the keyboard reaches it. Unsaved changes are kept in a recovery
// file beside the field, which the next velmo edit of the field offers to restore.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "kit/frame/results.h"
#include "host/command_activation.h"
#include "host/command_options.h"
#include "host/edit_buffer.h"
#include "host/edit_layout.h"
#include "host/field_file.h"
#include "host/file_command.h"
#include "host/host_image.h"
#include "host/host_session.h"
#include "host/velmo_commands.h"

namespace {

constexpr int key_ctrl(char c) {
    return c & 0x1f;
}
constexpr int key_escape = 27;
constexpr int tick_ms = 250;             // the editor looks at the clock and signals this often
constexpr int running_tick_ms = 20;      // and at a running module this often
constexpr long recovery_delay_ms = 1000; // changes wait this long for the recovery file
constexpr int video_bytes = static_cast<int>(screen_rows * screen_columns * 2);

// SIGINT or SIGQUIT received (from kill: the terminal is in raw mode). SIGTERM and SIGHUP are
// the platform's stop signals, which it also passes on to a running module.
volatile sig_atomic_t editor_signal = 0;

void signal_note(int signal) {
    editor_signal = signal;
}

// The signal that ends the editor, 0 while none has come.
int signal_came() {
    const int stop = process_stop_signal();
    return stop != 0 ? stop : editor_signal;
}

bool signal_give_up() {
    return signal_came() != 0;
}

struct editor {
    host_session session;
    edit_buffer buffer;
    std::string path;              // the file Ctrl-S writes
    std::string recovery_path;     // path + ".recover"
    long recovery_generation = -1; // the generation the recovery file holds; -1: none
    long seen_generation = 0;
    long changed_ms = 0;          // when the last change was seen (monotonic milliseconds)
    std::string active_data_name; // host values that pass from one command to the next
    uint16_t random_seed = 12345;
    std::vector<unsigned char> video; // the screen as the modules left it
    int video_row = 25;
    int video_column = 1;
    int top = 1;  // first line shown
    int left = 1; // first text column shown
    edit_layout layout;
    std::string message; // on the status line
    int message_error = 0;
    int quit = 0;
    int utf8 = 0;
    bool crlf = false;       // the field's file has CRLF line ends, and keeps them
    short pairs[9 * 9] = {}; // colour pair per foreground and background, 0: not made yet
    int pairs_used = 0;
    // While a module runs:
    host_image* image = nullptr;
    int key_pipe = -1;
    int capture_fd = -1;   // the scratch file of the module's standard output and error
    std::string running;   // "STAT (line 12)"
    int interrupts = 0;    // Ctrl-C pressed during this run
    int signal_passed = 0; // the editor's signal was passed to the module
    time_t signal_passed_at = 0;
};

// ---- Drawing ----

// The curses attributes and colour pair for a display attribute.
void attribute_style(editor* e, uint8_t attribute, attr_t* attrs, short* pair) {
    const edit_colours c = edit_attribute_colours(attribute);
    *attrs = c.bold ? A_BOLD : A_NORMAL;
    *pair = 0;
    if (!has_colors()) {
        if (c.background != -1) *attrs |= A_REVERSE;
        return;
    }
    const int key = (c.foreground + 1) * 9 + (c.background + 1);
    if (key == 0) return;
    if (e->pairs[key] == 0 && e->pairs_used + 1 < COLOR_PAIRS) {
        ++e->pairs_used;
        init_pair(static_cast<short>(e->pairs_used), static_cast<short>(c.foreground),
                  static_cast<short>(c.background));
        e->pairs[key] = static_cast<short>(e->pairs_used);
    }
    *pair = e->pairs[key];
}

// Puts one character of text (at byte at, length bytes) at the current position.
void glyph_put(const editor& e, std::string_view text, int at, int length, attr_t attrs,
               short pair) {
    const auto c = static_cast<unsigned char>(text[static_cast<size_t>(at)]);
    wchar_t wide[2] = {0, 0};
    if (length > 1) {
        std::mbstate_t state{};
        if (mbrtowc(&wide[0], text.data() + at, static_cast<size_t>(length), &state) !=
                static_cast<size_t>(length) ||
            wcwidth(wide[0]) != 1)
            wide[0] = L'?';
    } else if (c >= 0x20 && c < 0x7f) {
        wide[0] = c;
    } else if (c >= 0xa0 && !e.utf8) {
        // An 8-bit terminal shows the byte as its own character set has it.
        attr_set(attrs, pair, nullptr);
        addch(c);
        return;
    } else if (c >= 0xa0) {
        // A byte of no whole UTF-8 character: the Latin-1 character of its code.
        wide[0] = static_cast<wchar_t>(c);
    } else {
        wide[0] = L'?';
    }
    // The window's own attributes would mix into the cell's: they are made the same.
    attr_set(attrs, pair, nullptr);
    cchar_t cell;
    setcchar(&cell, wide, attrs, pair, nullptr);
    add_wch(&cell);
}

// The text and shadow of line k as they stand now: in the module's image while one runs.
void line_view(const editor& e, int k, std::string_view* text, std::string_view* shadow) {
    if (e.image == nullptr) {
        *text = edit_buffer_line(e.buffer, k);
        *shadow = edit_buffer_shadow(e.buffer, k);
        return;
    }
    const auto width = static_cast<size_t>(e.image->line_length);
    *text = std::string_view(host_image_line(e.image, k), width);
    *shadow = {};
    const uint16_t s = host_image_shadow_table(e.image)[k];
    if (s > e.image->line_count && s <= e.image->line_count + e.image->shadow_line_count)
        *shadow = std::string_view(host_image_line(e.image, s), width);
}

// The number of characters from byte from up to byte to of text.
int cells_between(const editor& e, std::string_view text, int from, int to) {
    if (!e.utf8) return to - from;
    int cells = 0;
    for (int at = from; at < to; at += edit_char_length(text, at))
        ++cells;
    return cells;
}

// Draws line k of the field on terminal row.
void line_draw(editor* e, int row, int k) {
    const edit_layout& l = e->layout;
    move(row, 0);
    clrtoeol();
    if (k > e->buffer.line_count) return;
    attr_t attrs;
    short pair;
    attribute_style(e, k == e->buffer.line ? 0x0b : 0x03, &attrs, &pair);
    attr_set(attrs, pair, nullptr);
    printw("%*d", l.number_width, k);
    std::string_view text, shadow;
    line_view(*e, k, &text, &shadow);
    auto cell_attribute = [&](int at) {
        if (shadow.empty() || shadow[static_cast<size_t>(at)] == ' ') return uint8_t{0x07};
        return host_shadow_attribute(static_cast<unsigned char>(shadow[static_cast<size_t>(at)]));
    };
    move(row, l.control_left);
    attribute_style(e, text[0] == ' ' ? 0x07 : 0x0f, &attrs, &pair);
    glyph_put(*e, text, 0, 1, attrs, pair);
    move(row, l.text_left);
    int cells = 0;
    const int width = static_cast<int>(text.size());
    for (int at = e->left; at < width && cells < l.text_columns; ++cells) {
        const int length = e->utf8 ? edit_char_length(text, at) : 1;
        attribute_style(e, cell_attribute(at), &attrs, &pair);
        glyph_put(*e, text, at, length, attrs, pair);
        at += length;
    }
    attr_set(A_NORMAL, 0, nullptr);
}

// Draws the message area from video memory.
void message_draw(editor* e, const unsigned char* video) {
    const edit_layout& l = e->layout;
    for (int r = 0; r < l.message_rows; ++r) {
        const int video_row = l.message_first + r;
        move(l.message_top + r, 0);
        clrtoeol();
        if (video_row < 1 || video_row > static_cast<int>(screen_rows)) continue;
        const unsigned char* cells = video + (video_row - 1) * screen_columns * 2;
        const int columns = std::min(l.message_columns, static_cast<int>(screen_columns));
        char row_text[screen_columns];
        for (int c = 0; c < columns; ++c)
            row_text[c] = static_cast<char>(cells[c * 2]);
        const std::string_view text(row_text, static_cast<size_t>(columns));
        int drawn = 0;
        for (int c = 0; c < columns && drawn < l.columns;) {
            const int length = e->utf8 ? edit_char_length(text, c) : 1;
            attr_t attrs;
            short pair;
            attribute_style(e, cells[c * 2 + 1], &attrs, &pair);
            glyph_put(*e, text, c, length, attrs, pair);
            c += length;
            ++drawn;
        }
    }
    attr_set(A_NORMAL, 0, nullptr);
}

// The file name the status line shows: the last part of the path.
std::string path_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Draws the status line: what the editor stands on, then the message.
void status_draw(editor* e, const std::string& prompt) {
    const edit_layout& l = e->layout;
    const edit_buffer& b = e->buffer;
    std::string text;
    if (!prompt.empty()) {
        text = prompt;
    } else {
        text = path_name(e->path) + "  line " + std::to_string(b.line) + " col " +
               std::to_string(b.column) + "  " + (b.overwrite ? "OVR" : "INS") +
               (edit_buffer_modified(b) ? "  modified" : "") + "  F1 help";
        if (!e->running.empty()) text = "Running " + e->running + "  Ctrl-C stops it";
        if (!e->message.empty()) text += "  | " + e->message;
    }
    if (static_cast<int>(text.size()) > l.columns) text.resize(static_cast<size_t>(l.columns));
    text.resize(static_cast<size_t>(l.columns), ' ');
    move(l.status_row, 0);
    attr_t attrs = A_REVERSE;
    short pair = 0;
    if (prompt.empty() && e->message_error && e->running.empty())
        attribute_style(e, 0x4f, &attrs, &pair);
    attr_set(attrs, pair, nullptr);
    addnstr(text.c_str(), l.columns); // the screen's last cell is written without scrolling
    attr_set(A_NORMAL, 0, nullptr);
}

// The message for a terminal too small for the editor, wrapped to its width.
void small_draw(editor* e, const std::string& prompt) {
    const edit_layout& l = e->layout;
    erase();
    std::string text = "The terminal is too small: velmo edit needs " +
                       std::to_string(l.need_columns) + " columns and " +
                       std::to_string(l.need_rows) + " rows, this one has " +
                       std::to_string(l.columns) + " columns and " + std::to_string(l.rows) +
                       " rows. Make it larger";
    text += e->running.empty() ? " (Ctrl-Q quits)." : " (a command is running).";
    if (!prompt.empty()) text = prompt;
    const int width = l.columns > 0 ? l.columns : 1;
    for (int row = 0; row < l.rows && !text.empty(); ++row) {
        size_t cut =
            text.size() <= static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width);
        if (cut < text.size()) {
            size_t blank = text.rfind(' ', cut);
            if (blank != std::string::npos && blank > 0) cut = blank;
        }
        mvaddnstr(row, 0, text.c_str(), static_cast<int>(cut));
        text = text.substr(cut);
        while (!text.empty() && text[0] == ' ')
            text = text.substr(1);
    }
    refresh();
}

// Keeps the cursor inside the window: the first line and the first text column shown.
void window_follow(editor* e) {
    const edit_layout& l = e->layout;
    edit_buffer& b = e->buffer;
    e->top = edit_window_follow(e->top, b.line, l.edit_rows, 1);
    if (e->top > b.line_count) e->top = b.line_count;
    const int column = b.column < 1 ? 1 : b.column;
    std::string_view text = edit_buffer_line(b, b.line);
    if (!e->utf8) {
        e->left = edit_window_follow(e->left, column, l.text_columns, 1);
        return;
    }
    if (column < e->left) e->left = column;
    while (cells_between(*e, text, e->left, column) >= l.text_columns && e->left < column)
        e->left += edit_char_length(text, e->left);
}

// Draws the whole screen (the field from the buffer, or from the image while a module runs).
void screen_draw(editor* e, const std::string& prompt = "") {
    const edit_layout& l = e->layout;
    if (l.too_small) {
        small_draw(e, prompt);
        return;
    }
    for (int r = 0; r < l.edit_rows; ++r)
        line_draw(e, r, e->top + r);
    const unsigned char* video = e->video.data();
    if (e->image != nullptr)
        video = e->image->memory.base +
                reinterpret_cast<host_block_header*>(e->image->memory.base)->video;
    message_draw(e, video);
    status_draw(e, prompt);
    if (!prompt.empty()) {
        move(l.status_row, std::min(static_cast<int>(prompt.size()), l.columns - 1));
    } else if (e->image != nullptr) {
        auto* header = reinterpret_cast<host_block_header*>(e->image->memory.base);
        const int r = header->cursor_row - l.message_first;
        if (r >= 0 && r < l.message_rows)
            move(l.message_top + r, std::min(header->cursor_column - 1, l.columns - 1));
    } else {
        const edit_buffer& b = e->buffer;
        int column = l.control_left;
        if (b.column > 0)
            column =
                l.text_left + cells_between(*e, edit_buffer_line(b, b.line), e->left, b.column);
        move(b.line - e->top, std::min(column, l.columns - 1));
    }
    refresh();
}

// Lays the screen out for the terminal's present size.
void layout_update(editor* e) {
    const host_settings& s = e->session.settings;
    e->layout = edit_layout_compute(getmaxy(stdscr), getmaxx(stdscr), e->buffer.line_count,
                                    s.window_lines, s.message_first_row, s.window_columns);
    if (!e->layout.too_small) window_follow(e);
}

// ---- Files ----

// The buffer in the form of its file (CRLF line ends when the field was loaded with them).
std::string field_content(const editor& e) {
    field_text field = edit_buffer_field(e.buffer);
    field.crlf = e.crlf;
    return field_text_format(field);
}

// Writes the recovery file with the buffer as it is. Returns 1, or -1 with the message set.
int recovery_write(editor* e) {
    std::string message;
    if (field_file_write(e->recovery_path.c_str(), field_content(*e), &message) != 1) {
        e->message = message + " (the recovery file)";
        e->message_error = 1;
        e->recovery_generation = e->buffer.generation; // not again before the next change
        return -1;
    }
    e->recovery_generation = e->buffer.generation;
    return 1;
}

// Removes the recovery file, when there is one of this session.
void recovery_remove(editor* e) {
    if (e->recovery_generation >= 0) unlink(e->recovery_path.c_str());
    e->recovery_generation = -1;
}

// Keeps the recovery file up to date: written a moment after the last change, removed once
// everything is saved (or undone).
void recovery_tick(editor* e) {
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    const long now = clock.tv_sec * 1000L + clock.tv_nsec / 1000000L;
    if (e->buffer.generation != e->seen_generation) {
        e->seen_generation = e->buffer.generation;
        e->changed_ms = now;
    }
    if (!edit_buffer_modified(e->buffer)) {
        recovery_remove(e);
        return;
    }
    if (e->recovery_generation != e->buffer.generation && now - e->changed_ms >= recovery_delay_ms)
        recovery_write(e);
}

// Saves the buffer to path and goes on with the file there, locked as the field loaded was.
// Returns 1, or -1 with the message set.
int field_save(editor* e, const std::string& path) {
    std::string message;
    if (field_file_write(path.c_str(), field_content(*e), &message) != 1) {
        e->message = message;
        e->message_error = 1;
        return -1;
    }
    if (path != e->path) {
        recovery_remove(e);
        e->path = path;
        e->recovery_path = path + ".recover";
    }
    edit_buffer_saved(&e->buffer);
    recovery_remove(e);
    e->message = "Saved " + path;
    // The saved file took the place of the locked one: the lock goes over to it.
    file_lock_release(&e->session.field_lock);
    if (file_lock_take(path.c_str(), 0, nullptr, &e->session.field_lock) != 1) {
        e->message += " (another velmo holds it now)";
        e->message_error = 1;
    }
    return 1;
}

// ---- Signals ----

// The editor that an allocation failure ends (its cleanup, platform/process.h).
editor* editor_running = nullptr;
process_cleanup editor_cleanup;

// Ends the editor after SIGTERM, SIGHUP, SIGINT or SIGQUIT: unsaved changes go to the
// recovery file first. Does not return.
[[noreturn]] void signal_end(editor* e) {
    process_cleanup_remove(&editor_cleanup);
    const int signal = signal_came();
    int kept = 0;
    if (edit_buffer_modified(e->buffer)) kept = recovery_write(e);
    endwin();
    if (kept == 1)
        fprintf(stderr, "velmo: %s: unsaved changes are in %s\n", strsignal(signal),
                e->recovery_path.c_str());
    else if (edit_buffer_modified(e->buffer))
        fprintf(stderr, "velmo: %s: unsaved changes are lost: %s\n", strsignal(signal),
                e->message.c_str());
    if (process_stop_signal() != 0) process_stop_finish();
    ::signal(signal, SIG_DFL);
    raise(signal);
    _exit(128 + signal);
}

// When an allocation fails: the terminal is given back and the user told where the changes
// are (the recovery file as last written; formatting a new one would need memory).
void editor_memory_exhausted(void*) {
    editor* e = editor_running;
    if (e == nullptr) return;
    endwin();
    if (edit_buffer_modified(e->buffer) && e->recovery_generation >= 0)
        fprintf(stderr, "velmo: the unsaved changes as they stood a moment ago are in %s\n",
                e->recovery_path.c_str());
}

// Returns 1, or -1 when the handlers cannot be installed.
int signals_install() {
    struct sigaction note = {};
    note.sa_handler = signal_note;
    sigemptyset(&note.sa_mask);
    for (int s : {SIGINT, SIGQUIT})
        sigaction(s, &note, nullptr);
    // A module that has ended must not end the editor through the key pipe.
    signal(SIGPIPE, SIG_IGN);
    return process_stop_signals_catch();
}

// ---- Prompts on the status line ----

// Asks a question and returns the key answering it (Esc and Ctrl-C give key_escape).
int prompt_key(editor* e, const std::string& question) {
    for (;;) {
        if (signal_came() != 0) signal_end(e);
        screen_draw(e, question);
        int key = getch();
        if (key == ERR) continue;
        if (key == KEY_RESIZE) {
            layout_update(e);
            continue;
        }
        if (key == key_ctrl('C')) key = key_escape;
        return key;
    }
}

// Reads a line of text on the status line. Returns 1 with *answer, or -1 when Esc ends it.
int prompt_text(editor* e, const std::string& question, std::string* answer) {
    for (;;) {
        const int key = prompt_key(e, question + *answer);
        if (key == key_escape) return -1;
        if (key == 13 || key == 10 || key == KEY_ENTER) return 1;
        if (key == KEY_BACKSPACE || key == 127 || key == 8) {
            if (!answer->empty()) answer->pop_back();
        } else if (key >= 32 && key <= 255 && key != 127) {
            answer->push_back(static_cast<char>(key));
        }
    }
}

// 1 for a Y or y answer.
bool key_yes(int key) {
    return key == 'y' || key == 'Y';
}

// ---- Help ----

std::vector<std::string> help_lines() {
    std::vector<std::string> lines = {
        "velmo edit - keys (any other key closes this help; arrows and PgUp/PgDn scroll)",
        "",
        "  Esc or F2      run the command on the cursor's line",
        "  Ctrl-C         while a command runs: stop it (again: kill it)",
        "  SPACE          while a command writes: offers to stop it (Y/N)",
        "  Arrows, PgUp, PgDn, Home, End   move; Home at column 1: the control column",
        "  Ctrl-G         go to the start of a line",
        "  Insert         insert or overwrite",
        "  Backspace, Delete   delete a character; at a line's start or end: join lines",
        "  Enter          split the line (overwrite mode: go to the next line)",
        "  Ctrl-N         insert a blank line     Ctrl-Y   delete the line",
        "  Ctrl-K         cut the line (again: add the next line)   Ctrl-U  paste",
        "  Ctrl-Z         undo                     Ctrl-F   search   F3  search again",
        "  Ctrl-S         save                     Ctrl-W   save as",
        "  Ctrl-Q         quit                     Ctrl-L   the line to the window's top",
        "",
        "  A character typed in the control column (column 0) is the line's label.",
        "  Unsaved changes are kept in FIELD.recover, offered when the field is opened again.",
        "",
        "Commands",
        "",
    };
    for (int k = 0; k < command_program_count; ++k) {
        lines.push_back("  " + std::string(command_programs[k].usage));
        const char* more = command_programs[k].specifications;
        for (const char* at = more; at != nullptr && *at != '\0';) {
            const char* end = strchr(at, '\n');
            if (end == nullptr) end = at + strlen(at);
            lines.push_back("      " + std::string(at, static_cast<size_t>(end - at)));
            at = *end == '\n' ? end + 1 : end;
        }
    }
    lines.push_back("  " + std::string(file_command_usage));
    return lines;
}

void help_show(editor* e) {
    const std::vector<std::string> lines = help_lines();
    int first = 0;
    for (;;) {
        if (signal_came() != 0) signal_end(e);
        erase();
        const int rows = getmaxy(stdscr);
        for (int r = 0; r < rows && first + r < static_cast<int>(lines.size()); ++r)
            mvaddnstr(r, 0, lines[static_cast<size_t>(first + r)].c_str(), getmaxx(stdscr));
        refresh();
        const int key = getch();
        if (key == ERR || key == KEY_RESIZE) continue;
        const int last_first = std::max(0, static_cast<int>(lines.size()) - rows);
        if (key == KEY_DOWN)
            first = std::min(first + 1, last_first);
        else if (key == KEY_UP)
            first = std::max(first - 1, 0);
        else if (key == KEY_NPAGE)
            first = std::min(first + rows - 1, last_first);
        else if (key == KEY_PPAGE)
            first = std::max(first - rows + 1, 0);
        else
            break;
    }
    erase();
}

// ---- Running a module ----

// The byte a key gives the module: characters as they are, Enter as carriage return, and
// every other key (arrows, function keys) as Enter, so that any key answers "Press any key!".
unsigned char module_key(int key) {
    if (key >= 0 && key <= 255) return static_cast<unsigned char>(key == 10 ? 13 : key);
    return 13;
}

// The last line the module has written to its standard output or error (the scratch file
// fd), if any. Reads without moving the file's offset, which the module writes at.
std::string capture_last_line(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) return "";
    const off_t from = st.st_size > 4096 ? st.st_size - 4096 : 0;
    std::string text(static_cast<size_t>(st.st_size - from), '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    size_t newline = text.rfind('\n');
    if (newline != std::string::npos) text = text.substr(newline + 1);
    return text;
}

// Waits for the module while the screen shows what it writes and its keys reach it.
int module_wait(void* context, int pid, process_end* end) {
    auto* e = static_cast<editor*>(context);
    timeout(running_tick_ms);
    int result = -1;
    for (;;) {
        const int ended = process_child_poll(pid, 0, end);
        if (ended != 0) {
            result = ended == 1 ? 1 : -1;
            break;
        }
        // A stop signal reaches the module from the platform's handler; SIGINT and SIGQUIT
        // are passed on here. A module that does not end of it soon is killed.
        if (signal_came() != 0 && !e->signal_passed) {
            if (editor_signal != 0) process_child_signal(pid, editor_signal);
            e->signal_passed = 1;
            e->signal_passed_at = time(nullptr);
        } else if (e->signal_passed && time(nullptr) - e->signal_passed_at >= 3) {
            process_child_signal(pid, SIGKILL);
        }
        // What the module writes to its standard output (a message before "Press any key!")
        // shows on the status line while it runs.
        e->message = capture_last_line(e->capture_fd);
        screen_draw(e);
        const int key = getch();
        if (key == ERR) continue;
        if (key == KEY_RESIZE) {
            layout_update(e);
            continue;
        }
        if (key == key_ctrl('C')) {
            process_child_signal(pid, ++e->interrupts > 1 ? SIGKILL : SIGINT);
            continue;
        }
        const unsigned char byte = module_key(key);
        if (write(e->key_pipe, &byte, 1) < 0) {
            // The module has ended or reads no more keys; the key is dropped.
        }
    }
    timeout(tick_ms);
    return result;
}

// Runs the command on the cursor's line and takes the field back from it.
void command_run_here(editor* e) {
    edit_buffer& b = e->buffer;
    const int line = b.line;
    const std::string word(line_command_word(edit_buffer_line(b, line).data(), b.width));
    e->message_error = 1;
    if (!command_known(word)) {
        e->message = word.empty() ? "Line " + std::to_string(line) + " holds no command"
                                  : "Line " + std::to_string(line) + ": '" + word +
                                        "' is no command (F1 lists them)";
        return;
    }
    if (edit_buffer_modified(b)) recovery_write(e);
    host_settings settings = e->session.settings;
    settings.keys_scripted = keys_from_input;
    settings.random_seed = e->random_seed;
    settings.active_data_name = e->active_data_name;
    const field_text before = edit_buffer_field(b);
    host_image image;
    if (host_image_create(settings, static_cast<int>(before.shadows.size()), &image) != 1) {
        e->message = "Cannot create the host memory block";
        return;
    }
    field_image_fill(before, &image);
    auto* header = reinterpret_cast<host_block_header*>(image.memory.base);
    memcpy(image.memory.base + header->video, e->video.data(), e->video.size());
    header->cursor_row = static_cast<uint16_t>(e->video_row);
    header->cursor_column = static_cast<uint16_t>(e->video_column);
    header->echo = 0;
    int keys[2] = {-1, -1};
    FILE* capture = tmpfile();
    if (host_memory_pass(&image.memory) != 1 || pipe2(keys, O_CLOEXEC) != 0 || capture == nullptr) {
        e->message = std::string("Cannot start the command: ") + strerror(errno);
        for (int fd : keys)
            if (fd >= 0) close(fd);
        if (capture != nullptr) fclose(capture);
        host_image_release(&image);
        return;
    }
    fcntl(fileno(capture), F_SETFD, FD_CLOEXEC);
    fcntl(keys[1], F_SETFL, O_NONBLOCK);
    command_waiting waiting;
    waiting.wait = module_wait;
    waiting.context = e;
    waiting.streams = {keys[0], fileno(capture), fileno(capture)};
    e->image = &image;
    e->key_pipe = keys[1];
    e->capture_fd = fileno(capture);
    e->running = word + " (line " + std::to_string(line) + ")";
    e->interrupts = 0;
    e->message.clear();
    screen_draw(e); // the host's own commands run without a wait: say so first
    command_outcome outcome;
    const int ended = command_activate(&image, e->session, line, e->top, &waiting, &outcome);
    close(keys[0]);
    close(keys[1]);
    e->image = nullptr;
    e->key_pipe = -1;
    e->capture_fd = -1;
    e->running.clear();

    // The field, the screen and the values the next command gets, as the module left them; a
    // module ended by the stop signal passed on to it leaves no result (as under velmo run).
    const bool stopped = outcome.signal != 0 && outcome.signal == process_stop_signal();
    field_text after;
    field_image_read(image, &after);
    if (!stopped && field_text_format(after) != field_text_format(before))
        edit_buffer_field_set(&b, after);
    memcpy(e->video.data(), image.memory.base + header->video, e->video.size());
    e->video_row = header->cursor_row;
    e->video_column = header->cursor_column;
    e->random_seed = *reinterpret_cast<uint16_t*>(image.memory.base + image.random_seed);
    e->active_data_name = host_image_text(&image, image.active_data_name, host_text_size);
    const int origin = *host_image_value(&image, 3);
    const int offset = *host_image_value(&image, 4);
    host_image_release(&image);
    if (origin >= 1 && origin <= b.line_count) e->top = origin;
    edit_cursor_set(&b, origin + offset - 1, b.column);

    const std::string last = capture_last_line(fileno(capture));
    const std::string said = ended == 1 ? "" : last;
    fclose(capture);
    e->message_error = ended == 1 ? 0 : 1;
    if (ended == 1) {
        e->message = "Line " + std::to_string(line) + ": " + word + " ended";
        // Where the image the module drew went (PLOT).
        if (last.rfind(results_image_note, 0) == 0) e->message += ": " + last;
    } else if (outcome.interrupted)
        e->message = "Line " + std::to_string(line) + ": " + word + " stopped by Ctrl-C";
    else
        e->message = "Line " + std::to_string(line) + ": " + outcome.message;
    if (!said.empty()) e->message += ": " + said;
    // The system's reason for what the module reported, as velmo run gives it after the command.
    if (!outcome.reason.empty()) {
        e->message += ": " + outcome.reason;
        e->message_error = 1;
    }
}

// ---- Keys ----

// Asks whether to save before quitting; sets quit unless the user goes on editing.
void quit_ask(editor* e) {
    if (!edit_buffer_modified(e->buffer)) {
        e->quit = 1;
        return;
    }
    const int key = prompt_key(e, "Save changes to " + path_name(e->path) +
                                      "? Y: save and quit, N: quit without saving, Esc: go on");
    if (key_yes(key)) {
        if (field_save(e, e->path) == 1) e->quit = 1;
    } else if (key == 'n' || key == 'N') {
        recovery_remove(e);
        e->quit = 1;
    }
}

void save_as(editor* e) {
    std::string name;
    if (prompt_text(e, "Save as: ", &name) != 1 || name.empty()) return;
    struct stat st;
    if (name != e->path && stat(name.c_str(), &st) == 0 &&
        !key_yes(prompt_key(e, name + " exists. Replace it? (Y/N)")))
        return;
    field_save(e, name);
}

void line_goto(editor* e) {
    std::string text;
    if (prompt_text(e, "Go to line: ", &text) != 1) return;
    long line = 0;
    if (command_number_parse(text.c_str(), 1, e->buffer.line_count, &line) != 1) {
        e->message =
            "No line '" + text + "' (lines 1 to " + std::to_string(e->buffer.line_count) + ")";
        e->message_error = 1;
        return;
    }
    edit_cursor_set(&e->buffer, static_cast<int>(line), 1);
}

void search_run(editor* e, bool ask) {
    edit_buffer& b = e->buffer;
    if (ask || b.search.empty()) {
        std::string text;
        if (prompt_text(e, "Search: ", &text) != 1) return;
        if (!text.empty()) b.search = text;
    }
    if (edit_search(&b, b.search) != 1) {
        e->message = b.message;
        e->message_error = 1;
    }
}

void key_handle(editor* e, int key) {
    edit_buffer& b = e->buffer;
    const edit_layout& l = e->layout;
    if (key != key_ctrl('K')) b.cut_open = 0;
    int done = 1;
    e->message.clear();
    e->message_error = 0;
    switch (key) {
    case KEY_UP:
        edit_cursor_set(&b, b.line - 1, b.column);
        break;
    case KEY_DOWN:
        edit_cursor_set(&b, b.line + 1, b.column);
        break;
    case KEY_LEFT:
        edit_cursor_step(&b, -1);
        break;
    case KEY_RIGHT:
        edit_cursor_step(&b, 1);
        break;
    case KEY_PPAGE:
        e->top = std::max(1, e->top - (l.edit_rows - 1));
        edit_cursor_set(&b, b.line - (l.edit_rows - 1), b.column);
        break;
    case KEY_NPAGE:
        e->top = std::min(b.line_count, e->top + (l.edit_rows - 1));
        edit_cursor_set(&b, b.line + (l.edit_rows - 1), b.column);
        break;
    case KEY_HOME:
        edit_cursor_set(&b, b.line, b.column == 1 ? 0 : 1);
        break;
    case KEY_END:
        edit_cursor_set(&b, b.line, edit_line_end(b, b.line));
        break;
    case KEY_IC:
        b.overwrite = 1 - b.overwrite;
        break;
    case KEY_DC:
        done = edit_delete(&b);
        break;
    case KEY_BACKSPACE:
    case 127:
    case 8:
        done = edit_backspace(&b);
        break;
    case 13:
    case 10:
    case KEY_ENTER:
        if (b.overwrite)
            edit_cursor_set(&b, b.line + 1, 1);
        else
            done = edit_line_split(&b);
        break;
    case 9:
        edit_cursor_set(&b, b.line, (b.column / 8 + 1) * 8 + 1);
        break;
    case key_escape:
    case KEY_F(2):
        command_run_here(e);
        break;
    case KEY_F(1):
        help_show(e);
        break;
    case KEY_F(3):
        search_run(e, false);
        break;
    case KEY_RESIZE:
        layout_update(e);
        break;
    case key_ctrl('S'):
        field_save(e, e->path);
        break;
    case key_ctrl('W'):
        save_as(e);
        break;
    case key_ctrl('Q'):
        quit_ask(e);
        break;
    case key_ctrl('Z'):
        done = edit_undo(&b);
        break;
    case key_ctrl('F'):
        search_run(e, true);
        break;
    case key_ctrl('G'):
        line_goto(e);
        break;
    case key_ctrl('N'):
        done = edit_line_insert(&b);
        break;
    case key_ctrl('Y'):
        done = edit_line_delete(&b);
        break;
    case key_ctrl('K'):
        done = edit_line_cut(&b);
        break;
    case key_ctrl('U'):
        done = edit_lines_paste(&b);
        break;
    case key_ctrl('L'):
        e->top = b.line; // the cursor's line to the top, and the whole screen drawn again
        clearok(stdscr, TRUE);
        break;
    case key_ctrl('C'):
        e->message = "Ctrl-C stops a running command; Ctrl-Q quits";
        break;
    default:
        if (key >= 32 && key <= 255 && key != 127)
            done = edit_byte_type(&b, static_cast<unsigned char>(key));
        break;
    }
    if (done != 1) {
        e->message = b.message;
        e->message_error = 1;
    }
    if (!l.too_small) window_follow(e);
}

// While the terminal is too small only resizing and quitting work.
void small_key_handle(editor* e, int key) {
    if (key == KEY_RESIZE) layout_update(e);
    if (key == key_ctrl('Q')) quit_ask(e);
}

// ---- Opening ----

// Offers the recovery file of an earlier session. Returns 1 to go on editing, -1 to quit.
int recovery_offer(editor* e) {
    std::string content, message;
    if (field_file_read(e->recovery_path.c_str(), &content, &message) != 1) return 1;
    field_text recovered;
    if (field_text_parse(content, e->buffer.width, &recovered, &message) != 1 ||
        field_text_line_need(recovered) > e->buffer.line_count) {
        e->message = e->recovery_path + " does not fit this field" +
                     (message.empty() ? "" : " (" + message + ")") + "; it is left as it is";
        e->message_error = 1;
        return 1;
    }
    if (content == field_content(*e)) {
        unlink(e->recovery_path.c_str());
        return 1;
    }
    struct stat st;
    char when[32] = "";
    if (stat(e->recovery_path.c_str(), &st) == 0) {
        struct tm local;
        localtime_r(&st.st_mtime, &local);
        strftime(when, sizeof when, " (%Y-%m-%d %H:%M)", &local);
    }
    for (;;) {
        const int key = prompt_key(e, path_name(e->recovery_path) + when +
                                          " holds unsaved changes. Y: restore, N: discard, "
                                          "Esc: quit");
        if (key_yes(key)) {
            edit_buffer_field_set(&e->buffer, recovered);
            e->buffer.undo.clear();
            e->recovery_generation = e->buffer.generation;
            e->message = "Restored from " + e->recovery_path + " (not saved yet)";
            return 1;
        }
        if (key == 'n' || key == 'N') {
            unlink(e->recovery_path.c_str());
            return 1;
        }
        if (key == key_escape || key == key_ctrl('Q')) return -1;
    }
}

// The terminal set up for the editor: raw keys (Ctrl-C and Ctrl-Z are keys), no echo,
// function keys decoded, a short Esc delay, colours when the terminal has them.
void terminal_start(editor* e) {
    initscr();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    timeout(tick_ms);
    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    e->utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? 1 : 0;
    e->buffer.utf8 = e->utf8;
    layout_update(e);
}

} // namespace

void edit_command_help(FILE* out) {
    fprintf(out,
            "velmo edit FIELD [options]\n"
            "  Opens the edit-field file FIELD (made empty when it does not exist) in a\n"
            "  full-screen editor. Esc or F2 runs the command on the cursor's line as velmo\n"
            "  run does; while it runs, its messages show in the message area below the\n"
            "  field and the keys reach it (SPACE offers to stop long output, Ctrl-C stops\n"
            "  it). F1 lists the keys and the commands. Ctrl-S saves (atomically, as velmo\n"
            "  run does), Ctrl-Q quits. Unsaved changes are kept in FIELD.recover, which the\n"
            "  next velmo edit of FIELD offers to restore.\n"
            "\n"
            "Options (as for velmo run): --data-dir DIR, --system-dir DIR, --program-dir DIR,\n"
            "  --output-file NAME, --accuracy N, --results N, --scale-check N, --width N,\n"
            "  --lines N, --columns N, --help.\n"
            "\n"
            "  The terminal must hold the message area (window columns + 8 columns, 10 rows),\n"
            "  the status line and a few lines of the field: 80 columns and 14 rows by default.\n"
            "\n"
            "Exit status: 0 after quitting; 2 for bad input (FIELD unreadable, a line longer\n"
            "  than the width, a bad option) or when standard input and output are not a\n"
            "  terminal.\n");
}

int edit_command(int argc, char** argv) {
    editor e;
    e.session.command = "edit";
    std::string message;
    field_text field;
    auto failure = [&e](const std::string& text) {
        file_lock_release(&e.session.field_lock);
        fprintf(stderr, "velmo: %s\n", text.c_str());
        return velmo_status_usage;
    };
    if (host_arguments_parse(&e.session, host_option_for_edit, argc, argv, &message) != 1)
        return failure(message);
    if (e.session.help) {
        edit_command_help(stdout);
        return velmo_status_ok;
    }
    if (!e.session.line_words.empty())
        return failure("unexpected argument '" + e.session.line_words[0] +
                       "' (see 'velmo edit --help')");
    if (signals_install() != 1) return failure("cannot catch the stop signals");
    // A field that does not exist is made once the editor can run: bad input and a missing
    // terminal leave nothing behind.
    struct stat st;
    const bool missing = !e.session.field_path.empty() &&
                         lstat(e.session.field_path.c_str(), &st) != 0 && errno == ENOENT;
    int loaded = 1;
    if (!missing) loaded = host_session_load(&e.session, signal_give_up, &field, &message);
    if (loaded == field_file_in_use) {
        fprintf(stderr, "velmo: %s\n", message.c_str());
        return velmo_status_failed;
    }
    if (loaded != 1) return failure(message);
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return failure("the editor needs a terminal as its standard input and output");
    if (missing) {
        if (field_file_write(e.session.field_path.c_str(), "", &message) != 1)
            return failure(message);
        loaded = host_session_load(&e.session, signal_give_up, &field, &message);
        if (loaded != 1) return failure(message);
    }
    e.path = e.session.field_path;
    e.recovery_path = e.path + ".recover";
    edit_buffer_open(&e.buffer, field, e.session.settings.line_length, e.session.line_count);
    e.crlf = field.crlf;
    e.video.resize(static_cast<size_t>(video_bytes));
    for (int i = 0; i < video_bytes; i += 2) {
        e.video[static_cast<size_t>(i)] = ' ';
        e.video[static_cast<size_t>(i) + 1] = 0x07;
    }
    e.video_row = e.session.settings.window_lines + 2;
    e.active_data_name = e.session.settings.active_data_name;
    e.random_seed = e.session.settings.random_seed;

    setlocale(LC_ALL, "");
    terminal_start(&e);
    editor_running = &e;
    process_cleanup_add(&editor_cleanup, editor_memory_exhausted, nullptr);
    if (access(e.recovery_path.c_str(), F_OK) == 0 && recovery_offer(&e) != 1) {
        process_cleanup_remove(&editor_cleanup);
        endwin();
        return velmo_status_ok;
    }
    while (!e.quit) {
        if (signal_came() != 0) signal_end(&e);
        recovery_tick(&e);
        screen_draw(&e);
        const int key = getch();
        if (key == ERR) continue;
        if (e.layout.too_small)
            small_key_handle(&e, key);
        else
            key_handle(&e, key);
    }
    endwin();
    process_cleanup_remove(&editor_cleanup);
    editor_running = nullptr;
    file_lock_release(&e.session.field_lock);
    return velmo_status_ok;
}
