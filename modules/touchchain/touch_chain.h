// Touch chains: the stored form of a chain (encoding written words into the chain buffer,
// walking a buffer back into words) and the .TCH file that holds it.
#pragma once
#include <string>
#include <vector>

// A stored chain is at most this long, its closing 0 byte included.
constexpr int touch_chain_size = 2000;

// Bytes of the stored form.
constexpr unsigned char chain_key_mark = '0';   // key or text item follows
constexpr unsigned char chain_move_mark = '1';  // move or end item follows
constexpr unsigned char chain_text_close = '@'; // ends a text item
constexpr unsigned char chain_right = 28;
constexpr unsigned char chain_left = 29;
constexpr unsigned char chain_up = 30;
constexpr unsigned char chain_down = 31;
constexpr unsigned char chain_end = 178;        // END
constexpr unsigned char chain_continue = 128;   // CTNUE
constexpr unsigned char chain_count_many = 255; // the count written as "n"

// What chain_word_store did with a word.
constexpr int chain_stored = 1;      // an item was appended
constexpr int chain_closed = 2;      // END or CTNUE was appended and the buffer closed by a 0
constexpr int chain_too_long = -1;   // the item (with the closing 0) does not fit: nothing stored
constexpr int chain_count_zero = -2; // a move whose count comes to 0 (it would cut the file)
constexpr int chain_text_at = -3;    // a text item holding "@" after its first character

// What chain_item_next found.
constexpr int chain_item_word = 1;     // a word
constexpr int chain_item_last = 2;     // END or CTNUE: the walk ends
constexpr int chain_item_none = 0;     // end of the data (or its closing 0 byte)
constexpr int chain_item_unknown = -1; // a byte that starts no item

// The chain buffer: length stored bytes, then (once closed) a 0 byte.
struct touch_chain {
    unsigned char bytes[touch_chain_size];
    int length;
};

// Empties the chain.
void touch_chain_clear(touch_chain* chain);

// Appends the stored item of one written word. Returns chain_stored, chain_closed after END or
// CTNUE, or one of the failure codes above, in which case the chain is unchanged.
int chain_word_store(touch_chain* chain, const char* word);

// Reads the item at *position of the first length bytes and rebuilds its word into word
// (word_size bytes, NUL-terminated; a longer word is cut), advancing *position. An item cut
// short by the end of the data gives what it holds. Returns one of the chain_item codes;
// with chain_item_unknown the offending byte is in *unknown.
int chain_item_next(const unsigned char* bytes, int length, int* position, char* word,
                    int word_size, int* unknown);

// Walks the first length bytes into words until END or CTNUE or the end of the data. Returns
// chain_item_last, chain_item_none, or chain_item_unknown (byte in *unknown); words holds the
// words rebuilt before the walk stopped.
int chain_words_walk(const unsigned char* bytes, int length, std::vector<std::string>* words,
                     int* unknown);

// The room for a chain's file name: a name of a line of the longest edit field, the longest
// data directory the host gives, ".TCH" and the NUL.
constexpr size_t chain_path_size = 32768 + 256 + 8;

// Writes into path (chain_path_size bytes) the file name for a chain name: the data directory in
// front unless the name holds a drive, and ".TCH" appended when the name's last four characters
// hold no ".". Returns 1, or -1 when it does not fit (a name longer than a line).
int chain_file_name(const char* name, const char* data_directory, char* path);

// The failures of chain_file_write and chain_file_read.
constexpr int chain_file_unopened = -1; // the file cannot be opened (or made)
constexpr int chain_file_failed = -2;   // a read or write of it failed

// Writes the stored bytes and the closing 0 of a closed chain, the whole file or nothing.
// Returns 1, chain_file_unopened or chain_file_failed.
int chain_file_write(const char* path, const touch_chain* chain);

// Reads at most touch_chain_size bytes of the file into the chain (length = bytes read).
// Returns the number of bytes read (0 for an empty file), chain_file_unopened or
// chain_file_failed.
int chain_file_read(const char* path, touch_chain* chain);
