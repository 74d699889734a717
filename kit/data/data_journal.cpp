// The rollback journal of a data file: the pages a run writes over, kept beside the file until
// the run commits, and the rollback from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/data/data_file.h"
#include "kit/frame/memory_block.h"
#include "platform/text.h"

namespace {

constexpr char journal_magic[16] = "VELMO JOURNAL";
constexpr int entry_head_size = 12;

void put32(unsigned char* p, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<unsigned char>(v >> (8 * k));
}
void put64(unsigned char* p, uint64_t v) {
    for (int k = 0; k < 8; ++k)
        p[k] = static_cast<unsigned char>(v >> (8 * k));
}
uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const unsigned char* p) {
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

// FNV-1a over the bytes, continuing from hash.
uint32_t checksum(const unsigned char* bytes, size_t count, uint32_t hash = 2166136261u) {
    for (size_t k = 0; k < count; ++k)
        hash = (hash ^ bytes[k]) * 16777619u;
    return hash;
}

// Whole transfers at a position; partial ones go on until done or failed.
int write_all(int fd, const unsigned char* bytes, size_t count, int64_t position) {
    while (count > 0) {
        ssize_t put = pwrite(fd, bytes, count, static_cast<off_t>(position));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return -1;
        }
        bytes += put;
        count -= static_cast<size_t>(put);
        position += put;
    }
    return 1;
}
int64_t read_all(int fd, unsigned char* bytes, size_t count, int64_t position) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, bytes + done, count - done, static_cast<off_t>(position) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

// A journal write through the tests' failure hook of data file writes: a write it fails finds
// the disk full.
int journal_write(data_journal* j, const unsigned char* bytes, size_t count) {
    if (fault_countdown_fails(&data_write_fault)) {
        errno = ENOSPC;
        return -1;
    }
    if (write_all(j->fd, bytes, count, j->entries_end) != 1) return -1;
    j->entries_end += static_cast<int64_t>(count);
    return 1;
}

// Syncs the directory that holds path, so that a file made in it stays after a crash.
void directory_sync(const char* path) {
    char directory[data_path_size + 16];
    text_copy(directory, sizeof directory, path);
    char* slash = strrchr(directory, '/');
    if (slash == nullptr)
        text_copy(directory, sizeof directory, ".");
    else if (slash == directory)
        slash[1] = '\0';
    else
        *slash = '\0';
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Makes the journal file and writes and syncs its header. Returns 1, or -1 with errno set.
int journal_create(data_journal* j) {
    j->fd = open(j->path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, j->mode);
    if (j->fd < 0) return -1;
    unsigned char header[data_journal_header_size] = {};
    memcpy(header, journal_magic, sizeof journal_magic);
    put64(header + 16, static_cast<uint64_t>(j->base_size));
    put64(header + 24, j->device);
    put64(header + 32, j->inode);
    put32(header + 40, data_journal_page);
    put32(header + 44, checksum(header, 44));
    j->entries_end = 0;
    if (journal_write(j, header, sizeof header) != 1 || fdatasync(j->fd) != 0) {
        const int error = errno;
        close(j->fd);
        unlink(j->path);
        j->fd = -1;
        errno = error;
        return -1;
    }
    directory_sync(j->path);
    return 1;
}

// Returns true when the bytes at [from, to) of the file (to at most the size at the open) that
// count for what the file means differ between now (the file's, at disk) and then (the
// write's, at bytes); both point at position from.
bool counted_bytes_differ(const data_journal* j, const unsigned char* now,
                          const unsigned char* then, int64_t from, int64_t to) {
    if (memcmp(now, then, static_cast<size_t>(to - from)) == 0) return false;
    const int64_t records = j->record_position;
    const int64_t records_end = records + static_cast<int64_t>(j->n) * j->len;
    // Outside the records every byte counts.
    if (from < records &&
        memcmp(now, then, static_cast<size_t>((to < records ? to : records) - from)) != 0)
        return true;
    if (to > records_end) {
        const int64_t start = from > records_end ? from : records_end;
        if (memcmp(now + (start - from), then + (start - from), static_cast<size_t>(to - start)) !=
            0)
            return true;
    }
    if (j->len < 1 || to <= records || from >= records_end) return false;
    // In the records, the bytes of the fields in use.
    const int64_t low = from > records ? from : records;
    const int64_t high = to < records_end ? to : records_end;
    for (int64_t record = records + (low - records) / j->len * j->len; record < high;
         record += j->len)
        for (int s = 0; s < j->span_count; ++s) {
            int64_t a = record + j->spans[2 * s], b = record + j->spans[2 * s + 1];
            if (a < low) a = low;
            if (b > high) b = high;
            if (a < b &&
                memcmp(now + (a - from), then + (a - from), static_cast<size_t>(b - a)) != 0)
                return true;
        }
    return false;
}

// Writes the entry of page index (its bytes as they were, at bytes) and notes the page as
// journaled. Returns 1, or -1 with errno set.
int page_enter(data_journal* j, int64_t index, const unsigned char* bytes) {
    if (j->fd < 0 && journal_create(j) != 1) return -1;
    const int64_t page = index * data_journal_page;
    int64_t page_end = page + data_journal_page;
    if (page_end > j->base_size) page_end = j->base_size;
    const uint32_t page_count = static_cast<uint32_t>(page_end - page);
    unsigned char head[entry_head_size];
    put32(head, static_cast<uint32_t>(index));
    put32(head + 4, page_count);
    put32(head + 8, checksum(bytes, page_count, checksum(head, 8)));
    if (journal_write(j, head, sizeof head) != 1 || journal_write(j, bytes, page_count) != 1)
        return -1;
    j->pages[index / 8] = static_cast<unsigned char>(j->pages[index / 8] | (1u << (index % 8)));
    return 1;
}

// How far ahead of a write-out in the records their pages are journaled.
constexpr int64_t journal_ahead = 1 << 20;

// Journals the pages of the records from position on, journal_ahead bytes of them, that are
// not journaled yet: the file holds them as they were (no write-out has changed a byte of
// theirs that counts). Returns 1, or -1 with errno set.
int records_ahead_enter(data_journal* j, const data_io& io, int64_t position) {
    const int64_t records_end = j->record_position + static_cast<int64_t>(j->n) * j->len;
    int64_t from = (position + data_journal_page - 1) / data_journal_page * data_journal_page;
    int64_t to = from + journal_ahead;
    if (to > records_end)
        to = (records_end + data_journal_page - 1) / data_journal_page * data_journal_page;
    if (to > j->base_size) to = j->base_size;
    const int64_t chunk = static_cast<int64_t>(j->work_size) - data_journal_page;
    while (from < to) {
        const int64_t last = from + chunk < to ? from + chunk : to;
        const int64_t got = io.read_at(io.handle, j->work, static_cast<size_t>(last - from), from);
        if (got < 0) return -1;
        if (got < last - from) memset(j->work + got, 0, static_cast<size_t>(last - from - got));
        for (int64_t page = from; page < last; page += data_journal_page) {
            const int64_t index = page / data_journal_page;
            if (j->pages[index / 8] & (1u << (index % 8))) continue;
            if (page_enter(j, index, j->work + (page - from)) != 1) return -1;
        }
        from = last;
    }
    return 1;
}

} // namespace

int data_journal_recover(const char* journal_path, int data_fd) {
    int fd = open(journal_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 1 : -1;
    unsigned char header[data_journal_header_size];
    struct stat st;
    int result = 1;
    const bool whole = read_all(fd, header, sizeof header, 0) == data_journal_header_size &&
                       memcmp(header, journal_magic, sizeof journal_magic) == 0 &&
                       get32(header + 44) == checksum(header, 44) &&
                       get32(header + 40) == data_journal_page;
    if (whole && fstat(data_fd, &st) == 0 &&
        get64(header + 24) == static_cast<uint64_t>(st.st_dev) &&
        get64(header + 32) == static_cast<uint64_t>(st.st_ino)) {
        auto* page = static_cast<unsigned char*>(memory_block_allocate(data_journal_page));
        if (page == nullptr) {
            close(fd);
            errno = ENOMEM;
            return -1;
        }
        const int64_t base_size = static_cast<int64_t>(get64(header + 16));
        int64_t at = data_journal_header_size;
        for (;;) {
            unsigned char head[entry_head_size];
            if (read_all(fd, head, sizeof head, at) != entry_head_size) break;
            const uint32_t index = get32(head), count = get32(head + 4);
            if (count > data_journal_page) break;
            if (read_all(fd, page, count, at + entry_head_size) != count) break;
            if (get32(head + 8) != checksum(page, count, checksum(head, 8))) break;
            if (write_all(data_fd, page, count, static_cast<int64_t>(index) * data_journal_page) !=
                1) {
                result = -1;
                break;
            }
            at += entry_head_size + count;
        }
        memory_block_release(page);
        if (result == 1 &&
            (ftruncate(data_fd, static_cast<off_t>(base_size)) != 0 || fdatasync(data_fd) != 0))
            result = -1;
    }
    const int error = errno;
    close(fd);
    if (result == 1) unlink(journal_path);
    errno = error;
    return result;
}

int data_journal_begin(data_file* f, int data_fd, const char* path) {
    data_journal* j = &f->stream.journal;
    data_journal_release(j);
    struct stat st;
    if (fstat(data_fd, &st) != 0) return -1;
    j->data_fd = data_fd;
    j->base_size = static_cast<int64_t>(st.st_size);
    j->device = static_cast<uint64_t>(st.st_dev);
    j->inode = static_cast<uint64_t>(st.st_ino);
    j->mode = static_cast<unsigned>(st.st_mode & 0666) | 0600;
    j->record_position = f->record_position;
    j->len = f->len > 0 ? f->len : 0;
    j->n = f->n > 0 ? f->n : 0;
    text_format(j->path, sizeof j->path, "%s%s", path, data_journal_suffix);
    const int64_t pages = (j->base_size + data_journal_page - 1) / data_journal_page;
    j->pages =
        static_cast<unsigned char*>(memory_block_allocate(static_cast<size_t>(pages / 8 + 1)));
    j->work_size = 128 * 1024 + 2 * data_journal_page;
    j->work = static_cast<unsigned char*>(memory_block_allocate(j->work_size));
    // The bytes of a record that the fields in use cover, as spans.
    auto* covered =
        static_cast<unsigned char*>(memory_block_allocate(static_cast<size_t>(j->len) + 1));
    j->spans = static_cast<int32_t*>(
        memory_block_allocate_array(static_cast<size_t>(j->len) + 1, 2 * sizeof(int32_t)));
    if (j->pages == nullptr || j->work == nullptr || covered == nullptr || j->spans == nullptr) {
        memory_block_release(covered);
        data_journal_release(j);
        return -1;
    }
    memset(j->pages, 0, static_cast<size_t>(pages / 8 + 1));
    memset(covered, 0, static_cast<size_t>(j->len) + 1);
    for (int i = 0; i < f->m && i < f->slots; ++i) {
        int a = f->positions[i], b = f->positions[i] + f->lengths[i];
        if (a < 0) a = 0;
        if (b > j->len) b = j->len;
        for (int c = a; c < b; ++c)
            covered[c] = 1;
    }
    j->span_count = 0;
    for (int c = 0; c < j->len;) {
        if (!covered[c]) {
            ++c;
            continue;
        }
        int e = c;
        while (e < j->len && covered[e])
            ++e;
        j->spans[2 * j->span_count] = c;
        j->spans[2 * j->span_count + 1] = e;
        ++j->span_count;
        c = e;
    }
    memory_block_release(covered);
    j->active = 1;
    return 1;
}

int data_journal_record_bytes_free(const data_journal* j, int from, int to) {
    for (int s = 0; s < j->span_count; ++s)
        if (from < j->spans[2 * s + 1] && j->spans[2 * s] < to) return 0;
    return 1;
}

void data_journal_write_note(data_journal* j, int64_t position, size_t count) {
    if (!j->active || j->counted_dirty || position >= j->base_size) return;
    const int64_t records = j->record_position;
    const int64_t records_end = records + static_cast<int64_t>(j->n) * j->len;
    const int64_t end = position + static_cast<int64_t>(count);
    if (j->len < 1 || position < records || end > records_end ||
        static_cast<int64_t>(count) > j->len) {
        j->counted_dirty = 1;
        return;
    }
    const int from = static_cast<int>((position - records) % j->len);
    const int to = from + static_cast<int>(count);
    // A write that runs into the next record is judged there too.
    if (!data_journal_record_bytes_free(j, from, to < j->len ? to : j->len) ||
        (to > j->len && !data_journal_record_bytes_free(j, 0, to - j->len)))
        j->counted_dirty = 1;
}

int data_journal_before_write(data_journal* j, const data_io& io, const unsigned char* bytes,
                              size_t count, int64_t position) {
    if (!j->active || count == 0) return 1;
    const int64_t end = position + static_cast<int64_t>(count);
    // A write past the end of the file needs the journal that says how long the file was.
    if (j->fd < 0 && end > j->base_size && journal_create(j) != 1) return -1;
    // Only free bytes were written: nothing to journal.
    if (position >= j->base_size || !j->counted_dirty) return 1;
    const int64_t covered_end = end < j->base_size ? end : j->base_size;
    bool entered = false, in_records = false;
    int64_t at = position;
    while (at < covered_end) {
        // The pages of one read of the work buffer.
        const int64_t first = at / data_journal_page * data_journal_page;
        const int64_t rounded_end =
            (covered_end + data_journal_page - 1) / data_journal_page * data_journal_page;
        int64_t last = first + static_cast<int64_t>(j->work_size - data_journal_page);
        if (last > rounded_end) last = rounded_end;
        if (last > j->base_size) last = j->base_size;
        const int64_t got =
            io.read_at(io.handle, j->work, static_cast<size_t>(last - first), first);
        if (got < 0) return -1;
        if (got < last - first) memset(j->work + got, 0, static_cast<size_t>(last - first - got));
        for (int64_t page = first; page < last && page < covered_end; page += data_journal_page) {
            const int64_t index = page / data_journal_page;
            if (j->pages[index / 8] & (1u << (index % 8))) continue;
            const int64_t from = page > position ? page : position;
            int64_t to = page + data_journal_page;
            if (to > covered_end) to = covered_end;
            if (!counted_bytes_differ(j, j->work + (from - first), bytes + (from - position), from,
                                      to))
                continue;
            if (page_enter(j, index, j->work + (page - first)) != 1) return -1;
            entered = true;
            if (page >= j->record_position) in_records = true;
        }
        at = last;
    }
    // A run that changes values in the records will go on to the next ones: the pages ahead
    // are journaled now too, so that one sync covers many write-outs.
    if (in_records && records_ahead_enter(j, io, covered_end) != 1) return -1;
    if (entered && fdatasync(j->fd) != 0) return -1;
    return 1;
}

int data_journal_commit(data_journal* j) {
    if (!j->active || j->fd < 0) return 1;
    // The run's writes are in the system's cache, where every later reader finds them and a
    // program's end cannot lose them; waiting here until they reach the disk would cost more
    // than the run (the whole of a new field's records), and files were never synced so.
    close(j->fd);
    j->fd = -1;
    if (unlink(j->path) != 0 && errno != ENOENT) return -1;
    return 1;
}

int data_journal_rollback(data_journal* j) {
    if (!j->active || j->fd < 0) return 1;
    close(j->fd);
    j->fd = -1;
    return data_journal_recover(j->path, j->data_fd);
}

void data_journal_release(data_journal* j) {
    if (j->fd >= 0) close(j->fd);
    memory_block_release(j->pages);
    memory_block_release(j->work);
    memory_block_release(j->spans);
    *j = data_journal{};
}
