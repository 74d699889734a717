// TCHSAVE and TCHLOAD on the edit field.
#include "modules/touchchain/touch_chain_command.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"

namespace {

constexpr int chain_line_words = 100;

// Writes a message of this program to standard output, then waits for a key.
void chain_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void chain_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
    press_any_key();
}

// Shows the disk-space message in the shadow of file failures, then waits for a key.
void chain_disk_message() {
    host_link.message_shadow = '1';
    screen_print("\nNot enough space on the disk!");
    host_link.message_shadow = ' ';
    press_any_key();
}

// The highest line a chain is read from or written to.
int chain_last_line() {
    return std::min<int>(host_link.last_line, host_link.line_count);
}

// Clears the text columns of a line and writes text from column 1.
void chain_line_put(const char* text, int line) {
    for (int column = 1; column < host_link.line_length; column += 255)
        edit_line_write(blank_text, line, column);
    edit_line_write(text, line, 1);
}

// The line read and the line text built: a line of the longest edit field, and for a loaded
// line a text below the width (at most a line) with a word of the longest chain and its blank.
char line_buffer[32768];
char line_text[32768 + touch_chain_size + 2];

// The chain's file name, made once per command; a name longer than a line is none (-1).
int chain_path_make(touchchain_state* state, const char* name) {
    return chain_file_name(name, host_link.data_directory, state->path);
}

} // namespace

int touch_chain_save(touchchain_state* state, const char* name) {
    touch_chain* chain = &state->chain;
    touch_chain_clear(chain);
    char* buffer = line_buffer;
    char* words[chain_line_words];
    int line = edit_line_current() + 1;
    edit_line_read(buffer, line);
    int count = split_words(buffer + 1, words, chain_line_words);
    if (count == 0) {
        chain_message("\nNo chain below the TCHSAVE line!");
        return -1;
    }
    for (;;) {
        for (int i = 0; i < count; ++i) {
            int stored = chain_word_store(chain, words[i]);
            if (stored == chain_too_long) {
                screen_refuse("\nChain too long (max %d bytes)!", touch_chain_size);
                return -1;
            }
            if (stored == chain_count_zero) {
                screen_refuse("\nMove %.40s has the count 0 (mod 256): chain not saved!", words[i]);
                return -1;
            }
            if (stored == chain_text_at) {
                screen_refuse("\nText item %.40s holds '@': chain not saved!", words[i]);
                return -1;
            }
            if (stored == chain_closed) {
                int written = chain_path_make(state, name) == 1
                                  ? chain_file_write(state->path, chain)
                                  : chain_file_unopened;
                if (written == chain_file_unopened) {
                    // Said rather than ending silently: a save that did not happen must not
                    // look like one that did.
                    host_link.message_shadow = '1';
                    screen_printf("\nCannot open touch chain file %.200s!", state->path);
                    host_link.message_shadow = ' ';
                    press_any_key();
                    return -1;
                }
                if (written == chain_file_failed) {
                    chain_disk_message();
                    return -1;
                }
                return 1;
            }
        }
        // Lines after the first are split from their control column on.
        if (++line > chain_last_line()) {
            chain_message("\nChain not ending to END or CTNUE");
            return -1;
        }
        edit_line_read(buffer, line);
        count = split_words(buffer, words, chain_line_words);
    }
}

int touch_chain_load(touchchain_state* state, const char* name) {
    touch_chain* chain = &state->chain;
    int length = chain_path_make(state, name) == 1 ? chain_file_read(state->path, chain)
                                                   : chain_file_unopened;
    if (length == chain_file_failed) {
        chain_disk_message();
        return -1;
    }
    if (length <= 0) {
        chain_message("\nTouch chain %s not found!", name);
        return -1;
    }
    // Lines wrap before window_columns, and never past the end of an edit-field line.
    const int width = std::min<int>(host_link.window_columns, host_link.line_length);
    const int last = chain_last_line();
    int line = edit_line_current();
    char* text = line_text;
    size_t text_length = 0;
    text[0] = '\0';
    char word[touch_chain_size + 1];
    int position = 0;
    for (;;) {
        int unknown = 0;
        int kind = chain_item_next(chain->bytes, length, &position, word, sizeof word, &unknown);
        if (kind == chain_item_unknown) {
            chain_message("\nUnknown char %d", unknown);
            return -1;
        }
        if (kind == chain_item_none) break;
        int word_length = static_cast<int>(std::strlen(word));
        // The line text goes out first when the word would bring it to the width. An empty
        // line text is never written: a blank line under the command would make the loaded
        // chain unreadable for TCHSAVE.
        if (text_length > 0 && static_cast<int>(text_length) + word_length >= width) {
            if (++line > last) {
                chain_message("\nNot enough lines in the edit field!");
                return -1;
            }
            chain_line_put(text, line);
            text_length = 0;
        }
        memcpy(text + text_length, word, static_cast<size_t>(word_length));
        text_length += static_cast<size_t>(word_length);
        text[text_length++] = ' ';
        text[text_length] = '\0';
        if (kind == chain_item_last) break;
    }
    if (text_length > 0) {
        // The last line too must lie within the lines results may fill.
        if (++line > last) {
            chain_message("\nNot enough lines in the edit field!");
            return -1;
        }
        chain_line_put(text, line);
    }
    return 1;
}

int touchchain_run(touchchain_state* state) {
    if (command_word_count < 2) return 0;
    int result;
    if (std::strcmp(command_words[0], "TCHSAVE") == 0)
        result = touch_chain_save(state, command_words[1]);
    else if (std::strcmp(command_words[0], "TCHLOAD") == 0)
        result = touch_chain_load(state, command_words[1]);
    else
        return 0;
    return result == 1 ? 0 : module_status_failed;
}
