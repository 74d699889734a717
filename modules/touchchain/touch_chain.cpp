// Touch chains: encoding, walking, and the .TCH file.
#include "modules/touchchain/touch_chain.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"

void touch_chain_clear(touch_chain* chain) {
    std::memset(chain->bytes, 0, sizeof chain->bytes);
    chain->length = 0;
}

// Returns the direction byte of a move letter, 0 when the letter is no move.
static unsigned char chain_move_code(char letter) {
    switch (letter) {
    case 'r':
        return chain_right;
    case 'l':
        return chain_left;
    case 'u':
        return chain_up;
    case 'd':
        return chain_down;
    default:
        return 0;
    }
}

// Returns the move letter of a direction byte, 0 when the byte is no direction.
static char chain_move_letter(unsigned char code) {
    switch (code) {
    case chain_right:
        return 'r';
    case chain_left:
        return 'l';
    case chain_up:
        return 'u';
    case chain_down:
        return 'd';
    default:
        return 0;
    }
}

// Returns the count byte of the text after a move letter: 1 for nothing, 255 for "n",
// otherwise its decimal value (optional sign, digits up to the first other character)
// taken modulo 256.
static unsigned char chain_count_parse(const char* text) {
    if (text[0] == '\0') return 1;
    if (text[0] == 'n') return chain_count_many;
    int sign = 1;
    if (*text == '+' || *text == '-') sign = (*text++ == '-') ? -1 : 1;
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = (value * 10 + (*text - '0')) % 256;
    if (sign < 0) value = (256 - value) % 256;
    return static_cast<unsigned char>(value);
}

// Appends n bytes when they fit together with the closing 0. Returns 1 or chain_too_long.
static int chain_bytes_append(touch_chain* chain, const unsigned char* item, int n) {
    if (chain->length + n + 1 > touch_chain_size) return chain_too_long;
    std::memcpy(chain->bytes + chain->length, item, n);
    chain->length += n;
    return 1;
}

int chain_word_store(touch_chain* chain, const char* word) {
    if (word[0] == '\0') return chain_stored; // an empty word holds no item
    if (std::strcmp(word, "END") == 0 || std::strcmp(word, "CTNUE") == 0) {
        const unsigned char item[2] = {chain_move_mark,
                                       word[0] == 'E' ? chain_end : chain_continue};
        if (chain_bytes_append(chain, item, 2) < 0) return chain_too_long;
        chain->bytes[chain->length] = 0;
        return chain_closed;
    }
    if (std::strchr("@CFKM", word[0]) != nullptr) {
        // A text item ends at its first "@" when read back, so one inside it cannot be kept.
        if (std::strchr(word + 1, chain_text_close) != nullptr) return chain_text_at;
        int n = static_cast<int>(std::strlen(word));
        if (chain->length + n + 2 + 1 > touch_chain_size) return chain_too_long;
        chain->bytes[chain->length++] = chain_key_mark;
        std::memcpy(chain->bytes + chain->length, word, n);
        chain->length += n;
        chain->bytes[chain->length++] = chain_text_close;
        return chain_stored;
    }
    unsigned char code = chain_move_code(word[0]);
    if (code != 0) {
        // A count byte 0 would end the saved file in the middle of the chain.
        unsigned char count = chain_count_parse(word + 1);
        if (count == 0) return chain_count_zero;
        const unsigned char item[3] = {chain_move_mark, code, count};
        if (chain_bytes_append(chain, item, 3) < 0) return chain_too_long;
        return chain_stored;
    }
    const unsigned char item[2] = {chain_key_mark, static_cast<unsigned char>(word[0])};
    if (chain_bytes_append(chain, item, 2) < 0) return chain_too_long;
    return chain_stored;
}

// Appends a character to a word being rebuilt, keeping room for its NUL.
static void chain_word_put(char* word, int word_size, int* n, char c) {
    if (*n < word_size - 1) word[(*n)++] = c;
}

int chain_item_next(const unsigned char* bytes, int length, int* position, char* word,
                    int word_size, int* unknown) {
    int p = *position;
    int n = 0;
    word[0] = '\0';
    if (p + 1 >= length || bytes[p] == 0 || (bytes[p] == chain_key_mark && bytes[p + 1] == 0)) {
        // Nothing left, a lone mark byte, or the closing 0 (also right after a key mark).
        *position = length;
        return chain_item_none;
    }
    unsigned char mark = bytes[p];
    unsigned char next = bytes[p + 1];
    if (mark == chain_key_mark) {
        p += 2;
        chain_word_put(word, word_size, &n, static_cast<char>(next));
        if (std::strchr("@CFKM", next) != nullptr) {
            while (p < length && bytes[p] != chain_text_close)
                chain_word_put(word, word_size, &n, static_cast<char>(bytes[p++]));
            if (p < length) ++p; // the closing "@"
        }
        word[n] = '\0';
        *position = p;
        return chain_item_word;
    }
    if (mark != chain_move_mark) {
        *unknown = mark;
        return chain_item_unknown;
    }
    if (next == chain_end || next == chain_continue) {
        std::snprintf(word, word_size, "%s", next == chain_end ? "END" : "CTNUE");
        *position = p + 2;
        return chain_item_last;
    }
    char letter = chain_move_letter(next);
    if (letter == 0) {
        *unknown = next;
        return chain_item_unknown;
    }
    if (p + 2 >= length) {
        // The count is missing: the data ends inside the item.
        *position = length;
        return chain_item_none;
    }
    unsigned char count = bytes[p + 2];
    if (count == 1)
        std::snprintf(word, word_size, "%c", letter);
    else if (count == chain_count_many)
        std::snprintf(word, word_size, "%cn", letter);
    else
        std::snprintf(word, word_size, "%c%d", letter, count);
    *position = p + 3;
    return chain_item_word;
}

int chain_words_walk(const unsigned char* bytes, int length, std::vector<std::string>* words,
                     int* unknown) {
    char word[touch_chain_size + 1];
    int position = 0;
    for (;;) {
        int kind = chain_item_next(bytes, length, &position, word, sizeof word, unknown);
        if (kind == chain_item_word || kind == chain_item_last) words->push_back(word);
        if (kind != chain_item_word) return kind;
    }
}

int chain_file_name(const char* name, const char* data_directory, char* path) {
    return path_build(path, chain_path_size, data_directory, name, ".TCH",
                      path_extension_name_tail);
}

int chain_file_write(const char* path, const touch_chain* chain) {
    // Written under a temporary name and renamed when whole, so a failed save keeps the
    // earlier chain of that name.
    file_replace replace;
    if (file_replace_open(path, &replace) != 1) return chain_file_unopened;
    const unsigned char closing = 0;
    size_t n = static_cast<size_t>(chain->length);
    if (std::fwrite(chain->bytes, 1, n, replace.stream) != n ||
        std::fwrite(&closing, 1, 1, replace.stream) != 1) {
        file_replace_abandon(&replace);
        return chain_file_failed;
    }
    return file_replace_commit(&replace) == 1 ? 1 : chain_file_failed;
}

int chain_file_read(const char* path, touch_chain* chain) {
    touch_chain_clear(chain);
    FILE* file = file_open(path, "rb");
    if (file == nullptr) return chain_file_unopened;
    size_t n = std::fread(chain->bytes, 1, sizeof chain->bytes, file);
    int result = std::ferror(file) ? chain_file_failed : static_cast<int>(n);
    std::fclose(file);
    chain->length = static_cast<int>(n);
    return result;
}
