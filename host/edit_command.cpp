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
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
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
#include "host/manual.h"
#include "host/velmo_commands.h"

namespace {

constexpr int key_ctrl(char c) {
    return c & 0x1f;
}
constexpr int key_escape = 27;
// Keys curses does not name, made known to it by their terminal sequences (terminal_start).
// Their codes lie far above those curses gives the keys of a terminal's description.
constexpr int key_field_start = 0x7001; // Ctrl-Home
constexpr int key_field_end = 0x7002;   // Ctrl-End
constexpr int key_redo = 0x7003;        // Ctrl-Shift-Z
constexpr int key_paste_begin = 0x7004; // the terminal's marks around pasted text
constexpr int key_paste_end = 0x7005;
constexpr int tick_ms = 250;             // the editor looks at the clock and signals this often
constexpr int running_tick_ms = 20;      // and at a running module this often
constexpr long recovery_delay_ms = 1000; // unsaved changes wait at most this long for the
                                         // recovery file, however long the typing goes on
constexpr long keys_batch_ms = 30;       // keys already waiting are handled before a redraw,
                                         // for at most this long
constexpr int status_rows_max = 3;       // rows the status line may take for a long text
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

// Codes curses gives keys of ours (from the terminal's description), and our code for each.
struct key_alias {
    int curses = 0;
    int ours = 0;
};
constexpr int key_aliases_max = 16;
key_alias key_aliases[key_aliases_max];
int key_aliases_count = 0;

// Our code for a key curses read.
int key_own(int key) {
    for (int i = 0; i < key_aliases_count; ++i)
        if (key_aliases[i].curses == key) return key_aliases[i].ours;
    return key;
}

// Gives the terminal back as it was: pasted text no longer marked, curses ended.
void terminal_end() {
    static const char unmark[] = "\033[?2004l";
    fflush(stdout);
    if (write(STDOUT_FILENO, unmark, sizeof unmark - 1) < 0) {
        // Nothing more to do for a terminal that is gone.
    }
    endwin();
}

struct editor {
    host_session session;
    edit_buffer buffer;
    std::string path;              // the file Ctrl-S writes
    std::string recovery_path;     // path + ".recover"
    long recovery_generation = -1; // the generation the recovery file holds; -1: none
    long unsaved_ms = 0; // when the first change not in the recovery file was seen, 0: none
    int grow = 0;        // 1: the field grows when it is full (no --lines given)
    // The file as the editor last read or wrote it, to notice a change made to it elsewhere.
    struct stat disk = {};
    bool disk_known = false;
    std::string disk_content;
    long disk_checked_ms = 0;     // when the file was last looked at
    bool disk_told = false;       // the status line has said that it changed
    int line_count_max = 0;       // the most lines the host link and the host memory can hold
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
    int status_rows = 1;        // rows the status line took when last drawn
    int messages_shown = 0;     // 1: the message area shows while no command runs (F4)
    std::vector<int> keys_back; // keys typed while a module ran that it never read, in order
    size_t keys_back_next = 0;
    int quit = 0;
    int utf8 = 0;
    bool crlf = false;       // the field's file has CRLF line ends, and keeps them
    short pairs[9 * 9] = {}; // colour pair per foreground and background, 0: not made yet
    int pairs_used = 0;
    // While a module runs:
    host_image* image = nullptr;
    int key_pipe = -1;
    int capture_fd = -1;        // the scratch file of the module's standard output and error
    std::string running;        // "STAT (line 12)"
    std::string running_word;   // "STAT"
    std::vector<int> keys_sent; // the keys passed to the module, in order
    size_t keys_unsent = 0;     // of them, the keys the pipe did not take
    int interrupts = 0;         // Ctrl-C pressed during this run
    int signal_passed = 0;      // the editor's signal was passed to the module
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

// Cuts text into rows of at most width characters, at a blank where there is one; the rows
// after the first begin with indent blanks.
std::vector<std::string> text_wrap(std::string text, int width, int indent = 0) {
    std::vector<std::string> rows;
    if (width < 1) width = 1;
    if (indent >= width) indent = 0;
    const std::string lead(static_cast<size_t>(indent), ' ');
    for (;;) {
        const size_t room = static_cast<size_t>(rows.empty() ? width : width - indent);
        if (text.size() <= room) {
            rows.push_back((rows.empty() ? "" : lead) + text);
            return rows;
        }
        size_t cut = text.rfind(' ', room);
        if (cut == std::string::npos || cut == 0) cut = room;
        rows.push_back((rows.empty() ? "" : lead) + text.substr(0, cut));
        size_t next = cut;
        while (next < text.size() && text[next] == ' ')
            ++next;
        text = text.substr(next);
    }
}

// The rows of the status line: a prompt; or what the editor stands on with the message after
// it, or the message on rows of its own above it when both do not fit one row. *message_rows
// is the number of rows that hold the message alone.
std::vector<std::string> status_compose(const editor& e, const std::string& prompt,
                                        int* message_rows) {
    const int width = e.layout.columns > 0 ? e.layout.columns : 80;
    *message_rows = 0;
    std::vector<std::string> rows;
    if (!prompt.empty()) {
        rows = text_wrap(prompt, width);
    } else {
        const edit_buffer& b = e.buffer;
        std::string where = path_name(e.path) + "  line " + std::to_string(b.line) + " col " +
                            std::to_string(b.column) + "  " + (b.overwrite ? "OVR" : "INS") +
                            (edit_buffer_modified(b) ? "  modified" : "") + "  F1 help";
        if (!e.running.empty())
            where = "Running " + e.running + ": keys go to " + e.running_word + "  Ctrl-C stops it";
        if (e.message.empty()) return {where};
        const std::string both = where + "  | " + e.message;
        if (static_cast<int>(both.size()) <= width) return {both};
        rows = text_wrap(e.message, width);
        *message_rows = static_cast<int>(rows.size());
        rows.push_back(where);
    }
    // A text too long for the rows keeps its start.
    if (static_cast<int>(rows.size()) > status_rows_max) {
        rows.erase(rows.begin() + status_rows_max - 1, rows.end() - (*message_rows > 0 ? 1 : 0));
        if (*message_rows > 0) *message_rows = status_rows_max - 1;
    }
    return rows;
}

// Draws the status rows from the layout's status row on. When the layout has fewer rows than
// the text, the message keeps its first rows and the last row stays what the editor stands on.
void status_draw(editor* e, std::vector<std::string> rows, int message_rows, bool prompt) {
    const edit_layout& l = e->layout;
    if (static_cast<int>(rows.size()) > l.status_rows) {
        const bool keep_last = message_rows > 0 && l.status_rows > 1;
        std::string last = rows.back();
        rows.resize(static_cast<size_t>(l.status_rows));
        if (keep_last) rows.back() = last;
        message_rows = keep_last ? l.status_rows - 1 : 0;
    }
    for (int r = 0; r < l.status_rows; ++r) {
        std::string text = r < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(r)] : "";
        if (static_cast<int>(text.size()) > l.columns) text.resize(static_cast<size_t>(l.columns));
        text.resize(static_cast<size_t>(l.columns), ' ');
        move(l.status_row + r, 0);
        attr_t attrs = A_REVERSE;
        short pair = 0;
        const bool message_row = message_rows == 0 || r < message_rows;
        if (!prompt && e->message_error && e->running.empty() && message_row)
            attribute_style(e, 0x4f, &attrs, &pair);
        attr_set(attrs, pair, nullptr);
        addnstr(text.c_str(), l.columns); // the screen's last cell is written without scrolling
    }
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

// The video memory the message area shows: the running module's, else the last one's.
const unsigned char* video_shown(const editor& e) {
    if (e.image == nullptr) return e.video.data();
    return e.image->memory.base + reinterpret_cast<host_block_header*>(e.image->memory.base)->video;
}

// The rows of the message area to show: while a module runs, those from the first it wrote
// (the cursor's row at least) down to the area's last; otherwise all of them after F4, none
// before.
int message_rows_wanted(const editor& e) {
    const host_settings& s = e.session.settings;
    const int last = s.window_lines + 2;
    if (e.image == nullptr) return e.messages_shown ? last : 0;
    const unsigned char* video = video_shown(e);
    const auto* header = reinterpret_cast<const host_block_header*>(e.image->memory.base);
    int first = last;
    for (int row = s.message_first_row; row <= last && row <= static_cast<int>(screen_rows);
         ++row) {
        const unsigned char* cells = video + (row - 1) * screen_columns * 2;
        bool written = row == header->cursor_row;
        for (uint32_t c = 0; c < screen_columns && !written; ++c)
            written = cells[c * 2] != ' ';
        if (written) {
            first = row;
            break;
        }
    }
    return last - first + 1;
}

// Lays the screen out for the terminal's present size.
void layout_update(editor* e) {
    const host_settings& s = e->session.settings;
    e->layout = edit_layout_compute(getmaxy(stdscr), getmaxx(stdscr), e->buffer.line_count,
                                    s.window_lines, s.message_first_row, s.window_columns,
                                    message_rows_wanted(*e), e->status_rows);
    if (!e->layout.too_small) window_follow(e);
}

// Draws the whole screen (the field from the buffer, or from the image while a module runs).
void screen_draw(editor* e, const std::string& prompt = "") {
    int message_rows = 0;
    layout_update(e); // the status text below needs the width
    std::vector<std::string> status = status_compose(*e, prompt, &message_rows);
    e->status_rows = static_cast<int>(status.size());
    layout_update(e);
    const edit_layout& l = e->layout;
    if (l.too_small) {
        small_draw(e, prompt);
        return;
    }
    for (int r = 0; r < l.edit_rows; ++r)
        line_draw(e, r, e->top + r);
    message_draw(e, video_shown(*e));
    status_draw(e, status, message_rows, !prompt.empty());
    if (!prompt.empty()) {
        const int last = std::min(static_cast<int>(status.size()), l.status_rows) - 1;
        const int column = static_cast<int>(status[static_cast<size_t>(std::max(last, 0))].size());
        move(l.status_row + std::max(last, 0), std::min(column, l.columns - 1));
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

// The monotonic clock in milliseconds (never 0).
long clock_ms() {
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return clock.tv_sec * 1000L + clock.tv_nsec / 1000000L + 1;
}

// Keeps the recovery file up to date: written at most a second after the first change it does
// not hold, so also once a second while typing goes on; removed once everything is saved (or
// undone).
void recovery_tick(editor* e) {
    if (!edit_buffer_modified(e->buffer)) {
        recovery_remove(e);
        e->unsaved_ms = 0;
        return;
    }
    if (e->recovery_generation == e->buffer.generation) {
        e->unsaved_ms = 0;
        return;
    }
    const long now = clock_ms();
    if (e->unsaved_ms == 0) e->unsaved_ms = now;
    if (now - e->unsaved_ms >= recovery_delay_ms) {
        recovery_write(e);
        e->unsaved_ms = 0;
    }
}

int prompt_key(editor* e, const std::string& question);
bool key_yes(int key);

// Notes the field's file as it is now on disk, holding content.
void disk_note(editor* e, const std::string& content) {
    e->disk_known = stat(e->path.c_str(), &e->disk) == 0;
    e->disk_content = content;
    e->disk_told = false;
}

// Whether the field's file was changed on disk since the editor read or wrote it: another
// identity, size or time, and other content (a file only touched counts as unchanged).
bool disk_changed(editor* e) {
    if (!e->disk_known) return false;
    struct stat now;
    if (stat(e->path.c_str(), &now) != 0) return true;
    if (now.st_ino == e->disk.st_ino && now.st_dev == e->disk.st_dev &&
        now.st_size == e->disk.st_size && now.st_mtim.tv_sec == e->disk.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == e->disk.st_mtim.tv_nsec)
        return false;
    std::string content, message;
    if (field_file_read(e->path.c_str(), &content, &message) != 1) return true;
    if (content != e->disk_content) return true;
    e->disk = now; // the same content: only its time or place changed
    return false;
}

// Says once on the status line, looking at most once a second, that the field's file was
// changed on disk.
void disk_tick(editor* e) {
    const long now = clock_ms();
    if (e->disk_told || now - e->disk_checked_ms < 1000) return;
    e->disk_checked_ms = now;
    if (!disk_changed(e)) return;
    e->disk_told = true;
    e->message = path_name(e->path) + " was changed on disk: Ctrl-S asks before writing over it";
    e->message_error = 1;
}

// Saves the buffer to path and goes on with the file there, locked as the field loaded was.
// Writing over a change made to the field's file elsewhere is asked first. Returns 1, or -1
// with the message set.
int field_save(editor* e, const std::string& path) {
    std::string message;
    if (path == e->path && disk_changed(e)) {
        const int key =
            prompt_key(e, path_name(path) + " was changed on disk since it was opened or saved. Y: "
                                            "write over it, N: do not save");
        if (!key_yes(key)) {
            e->message = "Not saved: " + path_name(path) +
                         " holds changes made elsewhere (Ctrl-W saves under another name)";
            e->message_error = 1;
            return -1;
        }
    }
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
    disk_note(e, field_content(*e));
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
    terminal_end();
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
    terminal_end();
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

// The keys as F1 lists them, in the order it lists them; key_handle does what they say.
struct editor_key_help {
    const char* keys;
    const char* action;
};
constexpr editor_key_help editor_keys[] = {
    {"Esc or F2", "run the command on the cursor's line; while it runs, the keys go to it"},
    {"F1", "on a command's line: that command's page of the manual; elsewhere this list"},
    {"Ctrl-C", "while a command runs: stop it (again: kill it)"},
    {"SPACE", "while a command writes: offers to stop it (Y/N)"},
    {"F4", "show or hide the message area (what the last command wrote there)"},
    {"Arrows, PgUp, PgDn", "move"},
    {"Home, End", "the start and the end of the line's text"},
    {"Ctrl-Home, Ctrl-End", "the start and the end of the field"},
    {"Ctrl-T", "to the control column (column 0): the character typed there is the line's label"},
    {"Ctrl-G", "go to a line by its number"},
    {"Insert", "insert or overwrite"},
    {"Backspace, Delete", "delete a character; at a line's start or end: join lines"},
    {"Enter", "split the line (overwrite mode: go to the next line)"},
    {"Ctrl-N", "insert a blank line"},
    {"Ctrl-D", "delete the line"},
    {"Ctrl-K", "cut the line (again: add the next line)"},
    {"Ctrl-U", "paste the cut lines"},
    {"Ctrl-Z", "undo"},
    {"Ctrl-Y, Ctrl-Shift-Z", "redo"},
    {"Ctrl-F, F3", "search, search again"},
    {"Ctrl-S", "save (asks first when the file was changed on disk)"},
    {"Ctrl-W", "save as"},
    {"Ctrl-L", "the cursor's line to the window's top"},
    {"Ctrl-Q", "quit"},
};
constexpr int help_key_width = 24; // the column where the keys' actions begin

// One line of the help, and the indent of its continuation rows when it is wrapped.
struct help_line {
    std::string text;
    int indent = 0;
};

std::vector<help_line> help_lines() {
    std::vector<help_line> lines = {
        {"velmo edit - commands and keys (arrows, PgUp and PgDn scroll this help; Ctrl-F or / "
         "searches; any other key closes it)"},
        {""},
        {"Commands (their words in upper case)"},
        {""},
    };
    for (int k = 0; k < command_program_count; ++k) {
        lines.push_back({"  " + std::string(command_programs[k].usage), 4});
        const char* more = command_programs[k].specifications;
        for (const char* at = more; at != nullptr && *at != '\0';) {
            const char* end = strchr(at, '\n');
            if (end == nullptr) end = at + strlen(at);
            lines.push_back({"      " + std::string(at, static_cast<size_t>(end - at)), 8});
            at = *end == '\n' ? end + 1 : end;
        }
    }
    lines.push_back({"  " + std::string(file_command_usage), 4});
    lines.push_back({""});
    lines.push_back({"Keys"});
    lines.push_back({""});
    for (const editor_key_help& k : editor_keys) {
        std::string keys = std::string("  ") + k.keys;
        keys.resize(std::max<size_t>(keys.size() + 1, help_key_width), ' ');
        lines.push_back({keys + k.action, help_key_width});
    }
    lines.push_back({""});
    lines.push_back(
        {"  Typing in the control column gives the line its label; the typing goes on in "
         "column 1.",
         2});
    lines.push_back({"  A paste is one change: it is refused whole when it does not fit.", 2});
    lines.push_back(
        {"  Unsaved changes are kept in FIELD.recover, offered when the field is opened "
         "again.",
         2});
    return lines;
}

// The lines of a manual page as the help shows them, under a line that says which keys
// scroll and search it. The page's paragraphs and list items are joined into one line each,
// which the help wraps to the terminal's width; headings, tables and examples stay as they are.
std::vector<help_line> page_lines(const manual_page* page) {
    struct page_reflow {
        std::vector<help_line> lines;
        bool open = false; // the last line is a paragraph that the next text line continues
    } reflow;
    reflow.lines = {
        {std::string("velmo help ") + page->name +
         " - arrows, PgUp and PgDn scroll; Ctrl-F or / searches, F3 or n again; F1 the keys; "
         "any other key closes"},
        {""},
    };
    manual_page_lines(
        page,
        [](void* context, std::string_view text) {
            auto* r = static_cast<page_reflow*>(context);
            const bool example = text.substr(0, 4) == "    ";
            const bool item = text.substr(0, 2) == "- ";
            const bool kept = text.empty() || example || text[0] == '#' || text[0] == '|';
            if (!kept && !item && r->open) {
                size_t start = text.find_first_not_of(' ');
                r->lines.back().text += " " + std::string(text.substr(start));
                return;
            }
            r->lines.push_back({std::string(text), item ? 2 : 0});
            r->open = !kept;
        },
        &reflow);
    return reflow.lines;
}

// The row of the first shown line at or after from (wrapping to the top) that holds text, in
// any case; -1 when none does.
int help_search(const std::vector<std::string>& shown, int from, const std::string& text) {
    auto lower = [](std::string t) {
        for (char& c : t)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string wanted = lower(text);
    const int count = static_cast<int>(shown.size());
    for (int k = 0; k < count; ++k) {
        const int row = (from + k) % count;
        if (lower(shown[static_cast<size_t>(row)]).find(wanted) != std::string::npos) return row;
    }
    return -1;
}

// Reads a search text on the help's last row. Returns 1 with *text, -1 when Esc ends it.
int help_search_prompt(editor* e, std::string* text) {
    for (;;) {
        if (signal_came() != 0) signal_end(e);
        const int rows = getmaxy(stdscr);
        move(rows - 1, 0);
        clrtoeol();
        mvaddnstr(rows - 1, 0, ("Search: " + *text).c_str(), getmaxx(stdscr));
        refresh();
        const int key = getch();
        if (key == ERR || key == KEY_RESIZE) continue;
        if (key == key_escape || key == key_ctrl('C')) return -1;
        if (key == 13 || key == 10 || key == KEY_ENTER) return 1;
        if (key == KEY_BACKSPACE || key == 127 || key == 8) {
            if (!text->empty()) text->pop_back();
        } else if (key >= 32 && key <= 255) {
            text->push_back(static_cast<char>(key));
        }
    }
}

// Shows the help lines, each wrapped to the terminal's width, until a key other than the
// scrolling and searching ones closes it. Returns the key that closed it.
int help_show(editor* e, const std::vector<help_line>& lines) {
    int first = 0;
    std::string search;
    std::string note; // shown on the last row after a search that found nothing
    int closing = 0;
    for (;;) {
        if (signal_came() != 0) signal_end(e);
        const int rows = getmaxy(stdscr);
        const int columns = getmaxx(stdscr);
        std::vector<std::string> shown;
        for (const help_line& line : lines)
            for (std::string& row : text_wrap(line.text, columns, line.indent))
                shown.push_back(std::move(row));
        const int last_first = std::max(0, static_cast<int>(shown.size()) - rows);
        first = std::min(first, last_first);
        erase();
        for (int r = 0; r < rows && first + r < static_cast<int>(shown.size()); ++r)
            mvaddnstr(r, 0, shown[static_cast<size_t>(first + r)].c_str(), columns);
        if (!note.empty()) mvaddnstr(rows - 1, 0, note.c_str(), columns);
        refresh();
        const int key = getch();
        if (key == ERR || key == KEY_RESIZE) continue;
        note.clear();
        if (key == KEY_DOWN) {
            first = std::min(first + 1, last_first);
        } else if (key == KEY_UP) {
            first = std::max(first - 1, 0);
        } else if (key == KEY_NPAGE || key == KEY_RIGHT) {
            first = std::min(first + rows - 1, last_first);
        } else if (key == KEY_PPAGE || key == KEY_LEFT) {
            first = std::max(first - rows + 1, 0);
        } else if (key == key_ctrl('F') || key == '/' || key == KEY_F(3) || key == 'n') {
            const bool again = (key == KEY_F(3) || key == 'n') && !search.empty();
            if (!again) {
                std::string text;
                if (help_search_prompt(e, &text) != 1 || text.empty()) continue;
                search = text;
            }
            // A search again starts below the line shown first, a new one at it.
            const int row = help_search(shown, again ? first + 1 : first, search);
            if (row < 0)
                note = "'" + search + "' is not on this page";
            else
                first = row;
        } else {
            closing = key;
            break;
        }
    }
    erase();
    return closing;
}

// F1: on a line that holds a command, that command's page of the manual (F1 there shows the
// key list); elsewhere the key list.
void help_open(editor* e) {
    const edit_buffer& b = e->buffer;
    std::string_view text = edit_buffer_line(b, b.line);
    const std::string line(text);
    const std::string_view word = line_command_word(line.c_str(), static_cast<int>(line.size()));
    const manual_page* page = command_known(word) ? manual_page_find(word) : nullptr;
    if (page != nullptr && help_show(e, page_lines(page)) != KEY_F(1)) return;
    help_show(e, help_lines());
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
        // A key the full pipe does not take counts as one the module never read.
        e->keys_sent.push_back(key);
        if (write(e->key_pipe, &byte, 1) != 1) ++e->keys_unsent;
    }
    timeout(tick_ms);
    return result;
}

int line_count_max(int width, int shadows);

// Compares the field before and after a command: *over is the number of lines that held text
// and now hold other text, *first the first line that changed (0: none).
void lines_compare(const field_text& before, const field_text& after, int* over, int* first) {
    auto trimmed = [](const std::vector<std::string>& lines, size_t k) {
        if (k >= lines.size()) return std::string_view();
        std::string_view line = lines[k];
        const size_t last = line.find_last_not_of(' ');
        return last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
    };
    *over = 0;
    *first = 0;
    const size_t count = std::max(before.lines.size(), after.lines.size());
    for (size_t k = 0; k < count; ++k) {
        const std::string_view was = trimmed(before.lines, k);
        if (was == trimmed(after.lines, k)) continue;
        if (*first == 0) *first = static_cast<int>(k) + 1;
        if (!was.empty()) ++*over;
    }
}

// Runs the command on the cursor's line and takes the field back from it.
void command_run_here(editor* e) {
    edit_buffer& b = e->buffer;
    const int line = b.line;
    const std::string word(line_command_word(edit_buffer_line(b, line).data(), b.width));
    e->message_error = 1;
    if (!command_known(word)) {
        std::string upper = word;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        e->message = "Line " + std::to_string(line) + ": '" + word + "' is no command";
        if (word.empty())
            e->message = "Line " + std::to_string(line) + " holds no command";
        else if (command_known(upper))
            e->message += ": command words are upper case (did you mean " + upper + "?)";
        else
            e->message += " (F1 lists them)";
        return;
    }
    if (edit_buffer_modified(b)) recovery_write(e);
    host_settings settings = e->session.settings;
    settings.keys_scripted = keys_from_input;
    settings.random_seed = e->random_seed;
    settings.active_data_name = e->active_data_name;
    const field_text before = edit_buffer_field(b);
    // A field that may grow gives the module a thousand lines more than it has, so that results
    // near its end find room; the field takes what the module wrote there.
    if (e->grow)
        settings.line_count = static_cast<int16_t>(
            std::min({e->line_count_max, b.line_count + 1000,
                      line_count_max(b.width, static_cast<int>(before.shadows.size()))}));
    host_image image;
    if (host_image_create(settings, static_cast<int>(before.shadows.size()), &image) != 1) {
        e->message = "Cannot create the host memory block";
        return;
    }
    field_image_fill(before, &image);
    auto* header = reinterpret_cast<host_block_header*>(image.memory.base);
    // The message area starts empty, so that it shows this command's messages only.
    const host_settings& shape = e->session.settings;
    for (int row = shape.message_first_row; row <= shape.window_lines + 2; ++row)
        for (uint32_t c = 0; row >= 1 && row <= static_cast<int>(screen_rows) && c < screen_columns;
             ++c) {
            unsigned char* cell = e->video.data() + ((row - 1) * screen_columns + c) * 2;
            cell[0] = ' ';
            cell[1] = 0x07;
        }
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
    e->running_word = word;
    e->keys_sent.clear();
    e->keys_unsent = 0;
    e->interrupts = 0;
    e->message.clear();
    screen_draw(e); // the host's own commands run without a wait: say so first
    command_outcome outcome;
    const int ended = command_activate(&image, e->session, line, e->top, &waiting, &outcome);
    // The keys still in the pipe are those the module never read: they go back to the field.
    int unread = 0;
    if (ioctl(keys[0], FIONREAD, &unread) != 0 || unread < 0) unread = 0;
    const size_t sent = e->keys_sent.size();
    const size_t back = std::min(sent, static_cast<size_t>(unread) + e->keys_unsent);
    e->keys_back.insert(e->keys_back.begin() + static_cast<long>(e->keys_back_next),
                        e->keys_sent.end() - static_cast<long>(back), e->keys_sent.end());
    e->keys_sent.clear();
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
    int over = 0, first_changed = 0;
    if (!stopped && field_text_format(after) != field_text_format(before)) {
        if (e->grow && static_cast<int>(after.lines.size()) > b.line_count)
            edit_buffer_grow(&b, static_cast<int>(after.lines.size()));
        lines_compare(before, after, &over, &first_changed);
        edit_buffer_field_set(&b, after);
    }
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
    e->session.line_count = b.line_count;
    e->session.settings.line_count = static_cast<int16_t>(b.line_count);
    // The message area folds away; the window shows the results from the command line on, or
    // from the first line they changed when that lies out of reach.
    e->messages_shown = 0;
    layout_update(e);
    if (first_changed != 0) {
        const int rows = std::max(e->layout.edit_rows, 1);
        if (first_changed >= line && first_changed < line + rows) {
            e->top = line;
        } else if (first_changed < e->top || first_changed >= e->top + rows) {
            e->top = first_changed;
            if (b.line < e->top || b.line >= e->top + rows) edit_cursor_set(&b, first_changed, 1);
        }
    }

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
    if (over > 0)
        e->message += ": it wrote over " + std::to_string(over) +
                      (over == 1 ? " line that held" : " lines that held") +
                      " text - Ctrl-Z undoes";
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

// Reads pasted text straight from the terminal up to its end mark (ESC [ 2 0 1 ~): a byte at a
// time through curses would take minutes for megabytes. Line ends become "\n", other control
// characters blanks. Keeps at most keep bytes in *text and reads the rest to its end without
// keeping it. Returns the number of bytes pasted, 1 for a line end of two; also ends when the
// terminal sends nothing for a second (the end mark lost) or a signal comes.
size_t paste_read(editor* e, std::string* text, size_t keep) {
    static constexpr char mark[] = "\033[201~";
    constexpr size_t mark_length = sizeof mark - 1;
    size_t total = 0;
    size_t matched = 0;
    bool after_cr = false;
    auto take = [&](unsigned char c) {
        if (c == '\n' && after_cr) {
            after_cr = false;
            return;
        }
        after_cr = c == '\r';
        ++total;
        const char kept = c == '\r' || c == '\n'  ? '\n'
                          : c < 0x20 || c == 0x7f ? ' '
                                                  : static_cast<char>(c);
        if (text->size() < keep) text->push_back(kept);
    };
    static char buffer[1 << 16];
    for (;;) {
        if (signal_came() != 0) signal_end(e);
        struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
        const int waiting = poll(&ready, 1, 1000);
        if (waiting < 0 && errno == EINTR) continue;
        if (waiting != 1) break;
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const auto c = static_cast<unsigned char>(buffer[i]);
            if (c == static_cast<unsigned char>(mark[matched])) {
                if (++matched == mark_length) return total;
                continue;
            }
            for (size_t m = 0; m < matched; ++m)
                take(static_cast<unsigned char>(mark[m]));
            matched = c == static_cast<unsigned char>(mark[0]) ? 1 : 0;
            if (matched == 0) take(c);
        }
    }
    for (size_t m = 0; m < matched; ++m)
        take(static_cast<unsigned char>(mark[m]));
    return total;
}

// The last line of the field that is not blank (1 when all are).
int field_last_line(const edit_buffer& b) {
    for (int k = static_cast<int>(b.lines.size()); k > 1; --k)
        if (std::string_view(b.lines[static_cast<size_t>(k - 1)]).find_first_not_of(' ') !=
            std::string_view::npos)
            return k;
    return 1;
}

// Lets the field grow when an edit needs lines more lines than its last blank ones: by a
// thousand lines at a time, up to what the host can give (not when --lines fixed its size).
void field_room_make(editor* e, int lines) {
    edit_buffer& b = e->buffer;
    if (!e->grow) return;
    const int used = static_cast<int>(b.lines.size());
    if (used + lines < b.line_count) return;
    const int wanted = std::min(e->line_count_max, std::max(b.line_count, used + lines) + 1000);
    if (wanted <= b.line_count) return;
    edit_buffer_grow(&b, wanted);
    e->session.line_count = wanted;
    e->session.settings.line_count = static_cast<int16_t>(wanted);
}

// Takes text the terminal marks as pasted, read straight from the terminal up to its end mark,
// and inserts it at the cursor as one change, or refuses it whole when it does not fit.
void paste_take(editor* e) {
    edit_buffer& b = e->buffer;
    const size_t keep = static_cast<size_t>(e->line_count_max) * static_cast<size_t>(b.width);
    std::string text;
    const size_t total = paste_read(e, &text, keep);
    if (text.size() >= keep) {
        e->message = "The paste of " + std::to_string(total) +
                     " bytes is refused: it is more than the field can hold";
        e->message_error = 1;
        return;
    }
    field_room_make(e, static_cast<int>(std::count(text.begin(), text.end(), '\n')));
    if (edit_text_paste(&b, text) != 1) {
        e->message = b.message;
        e->message_error = 1;
        return;
    }
    e->message = "Pasted " + std::to_string(total) + " bytes";
}

void key_handle(editor* e, int key, bool given_back = false) {
    edit_buffer& b = e->buffer;
    const edit_layout& l = e->layout;
    if (key != key_ctrl('K')) b.cut_open = 0;
    int done = 1;
    // Keys given back after a run leave its outcome on the status line.
    if (!given_back) {
        e->message.clear();
        e->message_error = 0;
    }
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
        edit_cursor_set(&b, b.line, 1);
        break;
    case key_ctrl('T'):
        edit_cursor_set(&b, b.line, 0);
        break;
    case key_field_start:
        edit_cursor_set(&b, 1, 1);
        break;
    case key_field_end:
        edit_cursor_set(&b, field_last_line(b), 1);
        edit_cursor_set(&b, b.line, edit_line_end(b, b.line));
        break;
    case KEY_F(4):
        e->messages_shown = 1 - e->messages_shown;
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
        if (b.overwrite) {
            edit_cursor_set(&b, b.line + 1, 1);
        } else {
            field_room_make(e, 1);
            done = edit_line_split(&b);
        }
        break;
    case 9:
        edit_cursor_set(&b, b.line, (b.column / 8 + 1) * 8 + 1);
        break;
    case key_escape:
    case KEY_F(2):
        command_run_here(e);
        break;
    case KEY_F(1):
        help_open(e);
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
    case key_ctrl('Y'):
    case key_redo:
        done = edit_redo(&b);
        break;
    case key_ctrl('F'):
        search_run(e, true);
        break;
    case key_ctrl('G'):
        line_goto(e);
        break;
    case key_ctrl('N'):
        field_room_make(e, 1);
        done = edit_line_insert(&b);
        break;
    case key_ctrl('D'):
        done = edit_line_delete(&b);
        break;
    case key_ctrl('K'):
        done = edit_line_cut(&b);
        break;
    case key_ctrl('U'):
        field_room_make(e, static_cast<int>(b.cut.size()));
        done = edit_lines_paste(&b);
        break;
    case key_paste_begin:
        paste_take(e);
        break;
    case key_paste_end:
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

// The next key: one given back from a module's run first, else the terminal's (ERR when none
// comes within the timeout).
int key_next(editor* e, bool* given_back) {
    *given_back = e->keys_back_next < e->keys_back.size();
    if (*given_back) {
        const int key = e->keys_back[e->keys_back_next++];
        if (e->keys_back_next == e->keys_back.size()) {
            e->keys_back.clear();
            e->keys_back_next = 0;
        }
        return key;
    }
    return key_own(getch());
}

// While the terminal is too small only resizing and quitting work.
void small_key_handle(editor* e, int key) {
    if (key == KEY_RESIZE) layout_update(e);
    if (key == key_ctrl('Q')) quit_ask(e);
}

// ---- Opening ----

// The most lines a field of lines of width bytes with shadows shadow lines may have: what the
// host link's 16-bit line numbers reach, and what fits the host memory.
int line_count_max(int width, int shadows) {
    const long by_numbers = host_line_number_max - shadows;
    const long by_memory =
        (static_cast<long>(host_memory_max) - 256L * 1024L) / std::max(width, 1) - shadows;
    return static_cast<int>(std::max(1L, std::min(by_numbers, by_memory)));
}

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
    // The keys curses has no name for, by the sequences terminals send for them (xterm's and
    // rxvt's, and what the terminal's description says), and the marks around pasted text,
    // which the terminal is asked to send.
    const struct {
        const char* sequence;
        int key;
    } sequences[] = {
        {"\033[1;5H", key_field_start}, {"\033[7^", key_field_start}, {"\033[1;5F", key_field_end},
        {"\033[8^", key_field_end},     {"\033[90;6u", key_redo},     {"\033[27;6;90~", key_redo},
        {"\033[200~", key_paste_begin}, {"\033[201~", key_paste_end},
    };
    // A sequence the terminal's description already names keeps the code curses gave it,
    // which then stands for the key.
    auto key_make = [](const char* sequence, int key) {
        const int known = key_defined(sequence);
        if (known > 0 && known != key && key_aliases_count < key_aliases_max)
            key_aliases[key_aliases_count++] = {known, key};
        else if (known <= 0)
            define_key(sequence, key);
    };
    for (const auto& s : sequences)
        key_make(s.sequence, s.key);
    for (const auto& [name, key] : {std::pair<const char*, int>{"kHOM5", key_field_start},
                                    std::pair<const char*, int>{"kEND5", key_field_end}}) {
        const char* sequence = tigetstr(name);
        if (sequence != nullptr && sequence != reinterpret_cast<char*>(-1)) key_make(sequence, key);
    }
    static const char mark[] = "\033[?2004h";
    fflush(stdout);
    if (write(STDOUT_FILENO, mark, sizeof mark - 1) < 0) {
        // A terminal that does not take it sends pastes as typing.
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
    const bool lines_given = e.session.line_count != 0;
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
    {
        std::string content, ignored;
        if (field_file_read(e.path.c_str(), &content, &ignored) == 1) disk_note(&e, content);
    }
    edit_buffer_open(&e.buffer, field, e.session.settings.line_length, e.session.line_count);
    e.grow = lines_given ? 0 : 1;
    e.line_count_max =
        line_count_max(e.session.settings.line_length, static_cast<int>(field.shadows.size()));
    e.line_count_max = std::max(e.line_count_max, e.buffer.line_count);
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
        terminal_end();
        return velmo_status_ok;
    }
    while (!e.quit) {
        if (signal_came() != 0) signal_end(&e);
        recovery_tick(&e);
        disk_tick(&e);
        screen_draw(&e);
        timeout(e.unsaved_ms != 0
                    ? static_cast<int>(std::clamp<long>(
                          recovery_delay_ms - (clock_ms() - e.unsaved_ms), 1, tick_ms))
                    : tick_ms);
        // The keys already waiting are handled before the screen is drawn again.
        const long batch_end = clock_ms() + keys_batch_ms;
        bool given_back = false;
        for (int key = key_next(&e, &given_back); key != ERR && !e.quit;
             key = key_next(&e, &given_back)) {
            if (e.layout.too_small)
                small_key_handle(&e, key);
            else
                key_handle(&e, key, given_back);
            if (signal_came() != 0) signal_end(&e);
            recovery_tick(&e);
            if (clock_ms() >= batch_end) break;
            timeout(0);
        }
        timeout(tick_ms);
    }
    terminal_end();
    process_cleanup_remove(&editor_cleanup);
    editor_running = nullptr;
    file_lock_release(&e.session.field_lock);
    return velmo_status_ok;
}
