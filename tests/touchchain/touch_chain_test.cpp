// Touch chains: the stored form of written words, the walk back into words, file names and
// the chain file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "modules/touchchain/touch_chain.h"
#include "tests/touchchain/chain_test_files.h"

namespace {

// Stores the words in order; returns the last store result and the stored bytes.
int chain_store_all(const std::vector<std::string>& words, bytes* stored) {
    // The chain keeps its state from word to word, so the words of one call share one buffer and
    // one length. The loop ends at the first result other than chain_stored. That may be a refusal
    // or chain_closed from END or CTNUE, so words after the end word are not stored.
    touch_chain chain;
    touch_chain_clear(&chain);
    int result = 0;
    for (const auto& w : words) {
        result = chain_word_store(&chain, w.c_str());
        if (result != chain_stored) break;
    }
    // The length does not count the closing 0, so the copied bytes end with the end item; a test
    // that needs the 0 appends it.
    stored->assign(chain.bytes, chain.bytes + chain.length);
    return result;
}

// Walks the data to its end and returns the words found on the way; kind receives the reason the
// walk stopped. The unknown byte starts at -1, a value no byte has, so -1 means that none was met.
std::vector<std::string> chain_walk(const bytes& data, int* kind, int* unknown = nullptr) {
    std::vector<std::string> words;
    int u = -1;
    *kind = chain_words_walk(data.data(), static_cast<int>(data.size()), &words, &u);
    if (unknown != nullptr) *unknown = u;
    return words;
}

// No terminating 0 is added, so a walk over the result has to stop by the size alone.
bytes text_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// A text item is '0', the word and '@'; a key item is '0' and one character; a move is '1', a
// direction byte (31 d, 30 u, 29 l, 28 r) and a count byte. END and CTNUE become '1' with 178 or
// 128. A move without a number counts 1, n stands for 255, and other numbers are reduced modulo
// 256: 1000 - 3 * 256 = 232, and -255 + 256 = 1.
TEST(touch_chain, words_are_stored_item_by_item) {
    struct {
        const char* label;
        std::vector<std::string> words;
        bytes expected;
    } cases[] = {
        {"text move key end",
         {"Mtext", "d3", "ln", "x", "END"},
         {'0', 'M', 't', 'e', 'x', 't', '@', '1', 31, 3, '1', 29, 255, '0', 'x', '1', 178}},
        {"every text item letter",
         {"@a", "Cb", "F", "Kk", "M1", "CTNUE"},
         {'0', '@', 'a', '@', '0', 'C', 'b', '@', '0', 'F', '@',
          '0', 'K', 'k', '@', '0', 'M', '1', '@', '1', 128}},
        {"key items keep the first character",
         {"xyz", "E", "ENDS", "c", "1", "END"},
         {'0', 'x', '0', 'E', '0', 'E', '0', 'c', '0', '1', '1', 178}},
        {"move counts",
         {"d", "d1", "u254", "r255", "l-1", "d257", "u+7", "r12x", "END"},
         {'1', 31,  1,   '1', 31, 1,   '1', 30, 254, '1', 28, 255, '1',
          29,  255, '1', 31,  1,  '1', 30,  7,  '1', 28,  12, '1', 178}},
        {"counts taken modulo 256",
         {"d1000", "u-255", "END"},
         {'1', 31, 232, '1', 30, 1, '1', 178}},
    };
    for (const auto& c : cases) {
        bytes stored;
        EXPECT_EQ(chain_store_all(c.words, &stored), chain_closed) << c.label;
        EXPECT_EQ(stored, c.expected) << c.label;
    }
}

// A count that comes to 0 modulo 256 is refused, as 256, 512 and -256 do, and so is a word like
// "dog" with no number after its letter. An '@' after the first character is refused because the
// walk would take it for the end of the text item; a leading '@' is the item's own letter.
TEST(touch_chain, words_that_cannot_be_kept_are_refused) {
    struct {
        const char* word;
        int expected;
    } cases[] = {
        {"d256", chain_count_zero}, {"d0", chain_count_zero},   {"l-256", chain_count_zero},
        {"dog", chain_count_zero},  {"u512", chain_count_zero}, {"Mab@c", chain_text_at},
        {"@a@", chain_text_at},
    };
    for (const auto& c : cases) {
        touch_chain chain;
        touch_chain_clear(&chain);
        // The key stored first takes two bytes, so a length still 2 afterwards shows that the
        // refused word left nothing behind.
        ASSERT_EQ(chain_word_store(&chain, "x"), chain_stored);
        EXPECT_EQ(chain_word_store(&chain, c.word), c.expected) << c.word;
        EXPECT_EQ(chain.length, 2) << c.word;
    }
}

TEST(touch_chain, chain_fills_the_buffer_with_its_closing_byte_and_no_more) {
    // 998 key items (1996 bytes) + END (2) + closing 0 = 1999 bytes; one more key fills 2001.
    for (int extra : {0, 1}) {
        touch_chain chain;
        touch_chain_clear(&chain);
        for (int i = 0; i < 998 + extra; ++i)
            ASSERT_EQ(chain_word_store(&chain, "k"), chain_stored);
        EXPECT_EQ(chain_word_store(&chain, "END"), extra ? chain_too_long : chain_closed);
        EXPECT_EQ(chain.length, 1998); // END appended, or the 999th key kept and END refused
    }
    // Exactly 2000 bytes with the closing 0: a text item of 1995 characters and END.
    for (int size : {1995, 1996}) {
        touch_chain chain;
        touch_chain_clear(&chain);
        // The item takes '0', the text and '@': 1995 + 2 = 1997 bytes, and END brings it to 1999,
        // leaving one byte for the closing 0. One character more would need 2001 bytes in all.
        std::string text = "M" + std::string(size - 1, 't');
        int stored = chain_word_store(&chain, text.c_str());
        if (stored == chain_stored) stored = chain_word_store(&chain, "END");
        EXPECT_EQ(stored, size == 1995 ? chain_closed : chain_too_long) << size;
        if (size == 1995) {
            EXPECT_EQ(chain.length, 1999);
        }
    }
}

// The way back is not exact: a key word returns as its first character, count 1 as the bare letter
// and count 255 as n, so "xyz", "d1" and "d-1" come back as "x", "d" and "dn".
TEST(touch_chain, stored_chains_walk_back_into_words) {
    struct {
        std::vector<std::string> written;
        std::vector<std::string> loaded;
    } cases[] = {
        {{"Mtext", "d3", "ln", "x", "END"}, {"Mtext", "d3", "ln", "x", "END"}},
        {{"xyz", "d", "d1", "d-1", "r255", "u254", "CTNUE"},
         {"x", "d", "d", "dn", "rn", "u254", "CTNUE"}},
        {{"@", "@at", "C", "Fkey", "K", "END"}, {"@", "@at", "C", "Fkey", "K", "END"}},
    };
    for (const auto& c : cases) {
        bytes stored;
        ASSERT_EQ(chain_store_all(c.written, &stored), chain_closed);
        // Adds the closing 0 that a chain file has after its end item.
        stored.push_back(0);
        int kind = 0;
        EXPECT_EQ(chain_walk(stored, &kind), c.loaded);
        EXPECT_EQ(kind, chain_item_last);
    }
}

// A 0 in place of an item, or an item that lacks its bytes, ends the walk with chain_item_none,
// and the words before it are kept. A text item without its '@' still gives its word. Only a byte
// that fits no item is reported as unknown, and nothing after an end item is looked at.
TEST(touch_chain, walk_stops_at_the_end_of_the_data_or_an_unknown_byte) {
    struct {
        const char* label;
        bytes data;
        std::vector<std::string> words;
        int kind;
        int unknown;
    } cases[] = {
        {"count 0 from an older file", {'1', 31, 0}, {"d0"}, chain_item_none, -1},
        {"no end item", text_bytes("0a0b"), {"a", "b"}, chain_item_none, -1},
        {"closing 0 without end item", {'0', 'a', 0, '0', 'b'}, {"a"}, chain_item_none, -1},
        {"key mark then 0", {'0', 'a', '0', 0}, {"a"}, chain_item_none, -1},
        {"lone key mark", text_bytes("0a0"), {"a"}, chain_item_none, -1},
        {"lone move mark", text_bytes("0a1"), {"a"}, chain_item_none, -1},
        {"move without count", {'0', 'a', '1', 30}, {"a"}, chain_item_none, -1},
        {"text item cut short", text_bytes("0Mabc"), {"Mabc"}, chain_item_none, -1},
        {"text item ends at its first @",
         text_bytes("0Mab@c@0x"),
         {"Mab"},
         chain_item_unknown,
         'c'},
        {"unknown move byte", {'0', 'a', '1', 27, 1}, {"a"}, chain_item_unknown, 27},
        {"unknown item byte", {'0', 'a', '2', 'b'}, {"a"}, chain_item_unknown, '2'},
        {"bytes after the end item", {'1', 128, '9', '9'}, {"CTNUE"}, chain_item_last, -1},
        {"empty", {}, {}, chain_item_none, -1},
    };
    for (const auto& c : cases) {
        int kind = 0, unknown = -1;
        EXPECT_EQ(chain_walk(c.data, &kind, &unknown), c.words) << c.label;
        EXPECT_EQ(kind, c.kind) << c.label;
        EXPECT_EQ(unknown, c.unknown) << c.label;
    }
}

TEST(touch_chain, walked_words_are_cut_to_the_word_buffer) {
    // Octal 262 is 178, the byte of END.
    bytes data = text_bytes("0M" + std::string(50, 'a') + "@1\262");
    char word[8];
    int position = 0, unknown = 0;
    EXPECT_EQ(chain_item_next(data.data(), static_cast<int>(data.size()), &position, word,
                              sizeof word, &unknown),
              chain_item_word);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(std::string(word), "Maaaaaa");
    // The position passes the whole item although the word was cut: '0', 'M', 50 letters and '@'
    // make 53 bytes. The next call therefore starts at the end item and not inside the text.
    EXPECT_EQ(position, 53);
    EXPECT_EQ(chain_item_next(data.data(), static_cast<int>(data.size()), &position, word,
                              sizeof word, &unknown),
              chain_item_last);
    EXPECT_EQ(std::string(word), "END");
}

// The directory is put in front unless the name has a drive colon or starts with a slash. A short
// ending such as ".X" counts as an extension and keeps .TCH away, while the five letters after the
// last dot of "A.B.CHAIN" do not; a dot in the directory has no effect.
TEST(touch_chain, file_names) {
    struct {
        const char* name;
        const char* directory;
        const char* expected;
    } cases[] = {
        {"CHAIN", "dir/", "dir/CHAIN.TCH"},
        {"CHAIN.X", "dir/", "dir/CHAIN.X"},
        {"CH.TCH", "dir/", "dir/CH.TCH"},
        {"A.B.CHAIN", "dir/", "dir/A.B.CHAIN.TCH"},
        {"A:CHAIN", "dir/", "A:CHAIN.TCH"},
        {"/abs/CHAIN", "dir/", "/abs/CHAIN.TCH"},
        {"AB", "d.x/", "d.x/AB.TCH"},
        {".X", "dir/", "dir/.X"},
        {"C", "", "C.TCH"},
    };
    for (const auto& c : cases) {
        char path[chain_path_size];
        EXPECT_EQ(chain_file_name(c.name, c.directory, path), 1) << c.name;
        EXPECT_EQ(std::string(path), c.expected) << c.name;
    }
}

TEST(touch_chain, file_holds_the_stored_bytes_and_a_closing_zero) {
    std::string dir = chain_dir_create("tch_test_");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/chain.tch";
    touch_chain chain;
    touch_chain_clear(&chain);
    for (const char* w : {"Mtext", "d3", "ln", "x", "END"})
        chain_word_store(&chain, w);
    ASSERT_EQ(chain_file_write(path.c_str(), &chain), 1);
    const bytes expected = {'0', 'M', 't', 'e', 'x', 't', '@', '1', 31,
                            3,   '1', 29,  255, '0', 'x', '1', 178, 0};
    EXPECT_EQ(file_bytes(path), expected);

    touch_chain loaded;
    // Reading returns the number of bytes read, and the loaded length includes the closing 0: 18
    // here, against 17 for the chain that was written.
    EXPECT_EQ(chain_file_read(path.c_str(), &loaded), 18);
    EXPECT_EQ(bytes(loaded.bytes, loaded.bytes + loaded.length), expected);

    // A longer file is read up to the buffer's size.
    std::string big = dir + "/big.tch";
    file_put(big, bytes(2500, '0'));
    EXPECT_EQ(chain_file_read(big.c_str(), &loaded), touch_chain_size);
    EXPECT_EQ(loaded.length, touch_chain_size);

    std::string empty = dir + "/empty.tch";
    file_put(empty, {});
    // An empty file opens and gives 0 bytes, which callers can tell from chain_file_unopened.
    EXPECT_EQ(chain_file_read(empty.c_str(), &loaded), 0);
    EXPECT_EQ(chain_file_read((dir + "/none.tch").c_str(), &loaded), chain_file_unopened);

    // A directory is not opened for reading.
    std::string sub = dir + "/sub.tch";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_EQ(chain_file_read(sub.c_str(), &loaded), chain_file_unopened);

    EXPECT_EQ(chain_file_write((dir + "/no/such/x.tch").c_str(), &chain), chain_file_unopened);
    // On Linux this device accepts the open but fails writes as if the disk were full, which
    // separates a failed write from a failed open. The check skips systems without it.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(chain_file_write("/dev/full", &chain), chain_file_failed);
    }

    for (const std::string& f : {path, big, empty})
        std::remove(f.c_str());
    // rmdir removes only empty directories, so the files and the subdirectory have to go before
    // the scratch directory.
    rmdir(sub.c_str());
    rmdir(dir.c_str());
}

} // namespace
