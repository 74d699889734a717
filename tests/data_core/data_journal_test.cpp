// The data file's rollback journal as a later open finds it: journals laid down byte for byte
// (header, entries, damage) put the file back as far as they are whole, and are removed;
// a journal of another file or cut before its header ends changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/data/data_file.h"
#include "tests/data_core/data_core_support.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

// FNV-1a, as the journal's checksums: written here from its definition.
uint32_t fnv(const std::string& bytes, uint32_t hash = 2166136261u) {
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

std::string le(uint64_t value, int width) {
    std::string out;
    for (int k = 0; k < width; ++k)
        out += static_cast<char>((value >> (8 * k)) & 0xff);
    return out;
}

// The journal header for a file of base_size bytes on (device, inode).
std::string journal_header(uint64_t base_size, uint64_t device, uint64_t inode) {
    std::string h("VELMO JOURNAL", 13);
    h.resize(16, '\0');
    h += le(base_size, 8) + le(device, 8) + le(inode, 8) + le(data_journal_page, 4);
    h += le(fnv(h), 4);
    h.resize(data_journal_header_size, '\0');
    return h;
}

// One entry: the page's index and its bytes as they were.
std::string journal_entry(uint32_t index, const std::string& bytes) {
    const std::string head = le(index, 4) + le(bytes.size(), 4);
    return head + le(fnv(bytes, fnv(head)), 4) + bytes;
}

struct journal_case {
    const char* label;
    // Builds the journal from the file's old bytes, its device and inode.
    std::string (*journal)(const std::string& old, uint64_t device, uint64_t inode);
    // What the file holds afterwards: "old", "new" (left as the run made it) or "first page".
    const char* after;
};

// The run's file: three pages and a bit, every byte changed, and grown by 100 bytes.
const size_t old_size = 3 * data_journal_page + 300;

std::string old_bytes() {
    std::string s(old_size, '\0');
    for (size_t k = 0; k < s.size(); ++k)
        s[k] = static_cast<char>('a' + k % 23);
    return s;
}

std::string new_bytes() {
    std::string s(old_size + 100, '\0');
    for (size_t k = 0; k < s.size(); ++k)
        s[k] = static_cast<char>('A' + k % 19);
    return s;
}

std::string page(const std::string& old, uint32_t index) {
    return old.substr(static_cast<size_t>(index) * data_journal_page, data_journal_page);
}

std::string all_pages(const std::string& old, uint64_t device, uint64_t inode) {
    std::string j = journal_header(old.size(), device, inode);
    for (uint32_t p = 0; p < 4; ++p)
        j += journal_entry(p, page(old, p));
    return j;
}

const journal_case journal_cases[] = {
    {"every page, file grown", all_pages, "old"},
    {"pages in any order",
     [](const std::string& old, uint64_t device, uint64_t inode) {
         return journal_header(old.size(), device, inode) + journal_entry(3, page(old, 3)) +
                journal_entry(1, page(old, 1)) + journal_entry(0, page(old, 0)) +
                journal_entry(2, page(old, 2));
     },
     "old"},
    {"no entries: only cut back",
     [](const std::string& old, uint64_t device, uint64_t inode) {
         return journal_header(old.size(), device, inode);
     },
     "new cut"},
    {"header cut short",
     [](const std::string& old, uint64_t device, uint64_t inode) {
         return all_pages(old, device, inode).substr(0, 40);
     },
     "new"},
    {"header checksum wrong",
     [](const std::string& old, uint64_t device, uint64_t inode) {
         std::string j = all_pages(old, device, inode);
         j[17] = static_cast<char>(j[17] ^ 1);
         return j;
     },
     "new"},
    {"journal of another file",
     [](const std::string& old, uint64_t device, uint64_t inode) {
         return all_pages(old, device, inode + 1);
     },
     "new"},
    {"last entry cut short",
     [](const std::string& old, uint64_t device, uint64_t inode) {
         std::string j = journal_header(old.size(), device, inode) +
                         journal_entry(0, page(old, 0)) + journal_entry(1, page(old, 1));
         return j.substr(0, j.size() - 5);
     },
     "first page"},
    {"entry bytes damaged",
     [](const std::string& old, uint64_t device, uint64_t inode) {
         std::string j = journal_header(old.size(), device, inode) +
                         journal_entry(0, page(old, 0)) + journal_entry(1, page(old, 1)) +
                         journal_entry(2, page(old, 2));
         j[j.size() - 2 * (data_journal_page + 12) + 100] ^= 1; // in page 1
         return j;
     },
     "first page"},
};

using data_journal_test = e2e_test;

TEST_F(data_journal_test, a_left_journal_puts_back_what_it_holds_whole) {
    const std::string old = old_bytes(), made = new_bytes();
    for (const journal_case& c : journal_cases) {
        SCOPED_TRACE(c.label);
        const std::string file = path("D.SVO"), journal = file + data_journal_suffix;
        ASSERT_EQ(e2e_file_write(file, made), 1);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        ASSERT_EQ(e2e_file_write(journal, c.journal(old, st.st_dev, st.st_ino)), 1);
        const int fd = open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(data_journal_recover(journal.c_str(), fd), 1);
        close(fd);
        EXPECT_EQ(e2e_file_exists(journal), 0);
        const std::string now = e2e_file_read(file);
        const std::string after = c.after;
        if (after == "old") {
            EXPECT_EQ(now, old);
        } else if (after == "new") {
            EXPECT_EQ(now, made);
        } else if (after == "new cut") {
            EXPECT_EQ(now, made.substr(0, old.size()));
        } else {
            EXPECT_EQ(now, old.substr(0, data_journal_page) +
                               made.substr(data_journal_page, old.size() - data_journal_page));
        }
    }
    // No journal: nothing to do.
    const int fd = open(path("D.SVO").c_str(), O_RDWR);
    EXPECT_EQ(data_journal_recover(path("NONE-journal").c_str(), fd), 1);
    close(fd);
}

using data_journal_open = data_host_test;

// A file of one double field X with the values 1 .. n.
std::string counting_file(int n, double scale = 1) {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= n; ++j)
        rows.push_back({j * scale});
    return data_file_bytes({{"X", "8A  "}}, rows);
}

TEST_F(data_journal_open, an_open_puts_back_a_file_whose_run_left_its_journal) {
    // The run changed every value and left its journal: a read-only open reads the values
    // from before the run, and the journal is gone.
    const std::string old = counting_file(2000), changed = counting_file(2000, -3);
    ASSERT_EQ(old.size(), changed.size());
    file_bytes_write(dir + "D.SVO", changed);
    struct stat st;
    ASSERT_EQ(stat((dir + "D.SVO").c_str(), &st), 0);
    std::string journal = journal_header(old.size(), st.st_dev, st.st_ino);
    for (uint32_t p = 0; p * data_journal_page < old.size(); ++p)
        journal += journal_entry(p, page(old, p));
    file_bytes_write(dir + "D.SVO" + data_journal_suffix, journal);
    host();
    data_file f;
    ASSERT_EQ(data_file_open("D", &f, 0, 0, 0, 0), 1);
    double x = 0;
    data_file_value_load(&f, 1500, 0, &x);
    EXPECT_EQ(x, 1500);
    data_file_close(&f);
    EXPECT_EQ(file_bytes_read(dir + "D.SVO"), old);
    EXPECT_EQ(e2e_file_exists(dir + "D.SVO" + data_journal_suffix), 0);
}

TEST_F(data_journal_open, a_file_changed_between_reading_and_writing_is_refused) {
    file_bytes_write(dir + "D.SVO", counting_file(10));
    host();
    data_file f;
    // Unchanged: the file opened for reading becomes writable.
    ASSERT_EQ(data_file_open("D", &f, 0, 0, 0, 0), 1);
    EXPECT_EQ(data_file_reopen_writable("D", &f), 1);
    data_file_close(&f);
    // Another run wrote it in between: the values read are no longer the file's.
    ASSERT_EQ(data_file_open("D", &f, 0, 0, 0, 0), 1);
    file_bytes_write(dir + "D.SVO", counting_file(12));
    const std::string said = shown([&] { EXPECT_EQ(data_file_reopen_writable("D", &f), -1); });
    EXPECT_NE(said.find(dir + "D.SVO was changed by another run meanwhile!"), std::string::npos)
        << said;
    data_file_close(&f);
}

} // namespace
