// Console services on the host block: video cells, the cursor, window scroll, the echo of
// message text to standard output, and the keyboard (scripted queue, terminal, keys the host
// feeds through standard input, or none).
#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/host_memory.h"
#include "platform/process.h"

void video_cells_write(unsigned char* video, const char* text, int length, uint8_t attribute,
                       int row, int column) {
    if (video == nullptr || row < 1 || row > static_cast<int>(screen_rows)) return;
    if (length > static_cast<int>(screen_columns)) length = screen_columns;
    // Clip the run of cells to the row once, then store them in one tight loop.
    int first = column < 1 ? 1 - column : 0;
    int last = static_cast<int>(screen_columns) - column; // index of the last cell on the row
    if (last > length - 1) last = length - 1;
    if (last < first) return;
    unsigned char* cell = video + ((row - 1) * screen_columns + (column + first - 1)) * 2;
    for (int i = first; i <= last; ++i, cell += 2) {
        cell[0] = static_cast<unsigned char>(text[i]);
        cell[1] = attribute;
    }
}

void cursor_set(int row, int column) {
    host_block_header* header = host_block_current();
    if (row < 1) row = 1;
    if (row > static_cast<int>(screen_rows)) row = screen_rows;
    if (column < 1) column = 1;
    if (column > static_cast<int>(screen_columns) + 1) column = screen_columns + 1;
    header->cursor_row = static_cast<uint16_t>(row);
    header->cursor_column = static_cast<uint16_t>(column);
}

void cursor_get(int* row, int* column) {
    host_block_header* header = host_block_current();
    *row = header->cursor_row;
    *column = header->cursor_column;
}

void area_scroll(unsigned char* video, int lines, int top, int left, int bottom, int right,
                 uint8_t attribute) {
    if (video == nullptr) return;
    const int rows = screen_rows, columns = screen_columns;
    if (top < 1) top = 1;
    if (left < 1) left = 1;
    if (bottom > rows) bottom = rows;
    if (right > columns) right = columns;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    size_t width = static_cast<size_t>(right - left + 1) * 2;
    if (left == 1 && right == columns) {
        // Whole rows lie together: one move.
        size_t row_bytes = static_cast<size_t>(columns) * 2;
        memmove(video + (top - 1) * row_bytes, video + (top - 1 + lines) * row_bytes,
                static_cast<size_t>(height - lines) * row_bytes);
    } else {
        for (int r = top; r <= bottom - lines; ++r)
            memmove(video + ((r - 1) * columns + (left - 1)) * 2,
                    video + ((r - 1 + lines) * columns + (left - 1)) * 2, width);
    }
    for (int r = bottom - lines + 1; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            unsigned char* cell = video + ((r - 1) * columns + (c - 1)) * 2;
            cell[0] = ' ';
            cell[1] = attribute;
        }
}

void console_echo(const char* text, int length, int newline) {
    host_block_header* header = host_block_current();
    if (!header->echo) return;
    if (length > 0) {
        fwrite(text, 1, static_cast<size_t>(length), stdout);
        header->echo_column = static_cast<uint16_t>(header->echo_column + length);
    }
    if (newline) {
        fputc('\n', stdout);
        header->echo_column = 0;
    }
    // No flush here: a terminal is line-buffered anyway, key reads from a terminal flush first,
    // and the program's end flushes the rest. Flushing every text would cost a system call per
    // progress message.
}

namespace {

// The terminal's mode while the module reads keys from it: keys without line editing or echo
// from the first key asked for to the end of the program, so that the asks between
// observations switch no modes; the mode the terminal had is put back at the end.
struct terminal_mode {
    bool raw = false;     // the terminal is in the module's mode
    struct termios saved; // the mode it had before
};
terminal_mode terminal_state;

void terminal_mode_restore() {
    if (!terminal_state.raw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal_state.saved);
    terminal_state.raw = false;
}

// An early end (a stop signal, which exit's routines do not see) puts the mode back too, after
// every other cleanup, which may still ask for a key.
process_cleanup terminal_cleanup;

void terminal_mode_restore_cleanup(void*) {
    terminal_mode_restore();
}

// Puts the terminal into the module's mode unless it is there. Returns true when it is.
bool terminal_mode_raw() {
    if (terminal_state.raw) return true;
    if (tcgetattr(STDIN_FILENO, &terminal_state.saved) != 0) return false;
    struct termios raw = terminal_state.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    terminal_state.raw = true;
    static bool restore_registered = false;
    if (!restore_registered) restore_registered = atexit(terminal_mode_restore) == 0;
    process_cleanup_add_last(&terminal_cleanup, terminal_mode_restore_cleanup, nullptr);
    return true;
}

// Reads one byte from the terminal in the module's mode, waiting at most timeout_ms (-1 =
// forever). Returns the byte, or -1 when none came.
int terminal_key(int timeout_ms) {
    if (!terminal_mode_raw()) return -1;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            process_stop_poll();
            continue;
        }
        if (ready != 1) return -1;
        unsigned char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? (c == '\n' ? key_enter : c) : -1;
    }
}

int terminal_pending = -1; // a key taken by key_waiting from the terminal or the host's input

// Reads one key the host feeds through standard input, waiting at most timeout_ms (-1 =
// until one comes). Returns the byte, or -1 when none came or the input has ended.
int input_key(int timeout_ms) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    for (;;) {
        int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            process_stop_poll();
            continue;
        }
        if (ready != 1) return -1;
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? c : -1;
    }
}

// Whether the host's input or the terminal may be asked again: key_waiting runs between
// observations, so it asks at most every few milliseconds, which no user notices, instead of
// once per call.
bool input_ask_due() {
    static struct timespec last = {0, 0};
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const long elapsed_ms =
        (now.tv_sec - last.tv_sec) * 1000L + (now.tv_nsec - last.tv_nsec) / 1000000L;
    if (elapsed_ms < 5 && elapsed_ms >= 0) return false;
    last = now;
    return true;
}

// Whether standard input is a terminal, asked once: key_waiting runs between observations.
bool input_is_terminal() {
    static const bool terminal = isatty(STDIN_FILENO) != 0;
    return terminal;
}

} // namespace

int key_waiting() {
    // A module noted a stop signal: it ends here, between observations or iterations.
    process_stop_poll();
    host_block_header* header = host_block_current();
    if (header->key_pushed >= 0) return 1;
    if (terminal_pending >= 0) return 1;
    if (header->keys_scripted == keys_from_input) {
        if (!input_ask_due()) return 0;
        terminal_pending = input_key(0);
        return terminal_pending >= 0 ? 1 : 0;
    }
    if (header->keys_scripted) return header->key_next < header->key_count ? 1 : 0;
    if (input_is_terminal()) {
        if (!input_ask_due()) return 0;
        terminal_pending = terminal_key(0);
        return terminal_pending >= 0 ? 1 : 0;
    }
    return 0;
}

int key_read() {
    process_stop_poll();
    host_block_header* header = host_block_current();
    if (header->key_pushed >= 0) {
        int key = header->key_pushed;
        header->key_pushed = -1;
        return key;
    }
    if (terminal_pending >= 0) {
        int key = terminal_pending;
        terminal_pending = -1;
        return key;
    }
    if (header->keys_scripted == keys_from_input) {
        int key = input_key(-1);
        return key >= 0 ? key : key_enter;
    }
    if (header->keys_scripted) {
        if (header->key_next < header->key_count && header->key_next < key_queue_size)
            return header->keys[header->key_next++];
        return key_enter;
    }
    if (input_is_terminal()) {
        fflush(stdout);
        int key = terminal_key(-1);
        return key >= 0 ? key : key_enter;
    }
    return key_enter;
}

void key_push(int key) {
    host_block_header* header = host_block_current();
    header->key_pushed = static_cast<int16_t>(key & 0xff);
}
