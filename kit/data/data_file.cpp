// Velmo data file: header, field tables, the buffered stream over its backend, and the load
// and save of single values.
#include "kit/data/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/host_link_table.h"
#include "platform/host_memory.h"
#include "platform/process.h"

fault_countdown data_write_fault;
fault_countdown data_read_fault;

namespace {

// The stream's window: 64 KiB for a file open for reading. A file open for update takes 128 KiB:
// a pass that changes a value in every record reads each window and writes it back whole, and
// makes half the transfers so (1 MiB windows were no faster).
constexpr size_t stream_buffer_size = 64 * 1024;
constexpr size_t stream_update_buffer_size = 128 * 1024;

// Little-endian integers in file bytes.
int16_t get16(const unsigned char* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}
int32_t get32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}
void put16(unsigned char* p, int16_t value) {
    uint16_t u = static_cast<uint16_t>(value);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
}
void put32(unsigned char* p, int32_t value) {
    uint32_t u = static_cast<uint32_t>(value);
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<unsigned char>(u >> (8 * k));
}

// ---- disk backend: positioned transfers on the descriptor of a stdio stream ----

int64_t disk_read_at(void* handle, void* buffer, size_t count, int64_t position) {
    int fd = fileno(static_cast<FILE*>(handle));
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, static_cast<char*>(buffer) + done, count - done,
                            static_cast<off_t>(position + static_cast<int64_t>(done)));
        if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t disk_write_at(void* handle, const void* bytes, size_t count, int64_t position) {
    int fd = fileno(static_cast<FILE*>(handle));
    size_t done = 0;
    while (done < count) {
        ssize_t put = pwrite(fd, static_cast<const char*>(bytes) + done, count - done,
                             static_cast<off_t>(position + static_cast<int64_t>(done)));
        if (put <= 0) return -1;
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t disk_size(void* handle) {
    struct stat st;
    if (fstat(fileno(static_cast<FILE*>(handle)), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void disk_close(void* handle) {
    fclose(static_cast<FILE*>(handle));
}

// ---- memory backend ----

int64_t memory_read_at(void* handle, void* buffer, size_t count, int64_t position) {
    auto* memory = static_cast<data_memory*>(handle);
    if (position < 0) return -1;
    if (static_cast<uint64_t>(position) >= memory->size) return 0;
    size_t room = memory->size - static_cast<size_t>(position);
    size_t n = count < room ? count : room;
    memcpy(buffer, memory->bytes + position, n);
    return static_cast<int64_t>(n);
}

int64_t memory_write_at(void* handle, const void* bytes, size_t count, int64_t position) {
    auto* memory = static_cast<data_memory*>(handle);
    if (memory->read_only || position < 0) return -1;
    uint64_t end = static_cast<uint64_t>(position) + count;
    if (end > memory_block_max) return -1;
    if (end > memory->capacity) {
        size_t capacity = memory->capacity ? memory->capacity : 4096;
        while (capacity < end)
            capacity *= 2;
        if (capacity > memory_block_max) capacity = memory_block_max;
        auto* grown = static_cast<unsigned char*>(realloc(memory->bytes, capacity));
        if (grown == nullptr) return -1;
        memset(grown + memory->capacity, 0, capacity - memory->capacity);
        memory->bytes = grown;
        memory->capacity = capacity;
    }
    memcpy(memory->bytes + position, bytes, count);
    if (end > memory->size) memory->size = static_cast<size_t>(end);
    return static_cast<int64_t>(count);
}

int64_t memory_size(void* handle) {
    return static_cast<int64_t>(static_cast<data_memory*>(handle)->size);
}

// ---- the buffered stream ----

// Notes a failed transfer of the stream with its reason (the first reason stays).
void stream_fail(data_stream* s, int error) {
    s->error = 1;
    if (s->error_number == 0) s->error_number = error;
}

// Notes a failed read of the stream. It counts as the stream's read failure when it is the
// first failure: after a failed write the file is shorter than the stream knows, and the write
// is what went wrong.
void stream_read_fail(data_stream* s, int error) {
    if (s->error == 0) s->read_error = 1;
    stream_fail(s, error);
}

// Reads a window of the file at position into the buffer through the backend. Returns the
// bytes read; a failed read is noted as a read failure with its reason and gives 0 bytes, and
// so is a read that comes out short of the size the stream knows (the file was cut by another
// program since: ENODATA), the bytes it did get kept.
int64_t stream_backend_read(data_stream* s, int64_t position) {
    if (s->io.read_at == nullptr || s->buffer == nullptr) {
        stream_read_fail(s, EBADF);
        return 0;
    }
    int64_t got = -1;
    if (fault_countdown_fails(&data_read_fault))
        errno = EIO;
    else
        got = s->io.read_at(s->io.handle, s->buffer, s->capacity, position);
    if (got < 0) {
        stream_read_fail(s, errno);
        return 0;
    }
    const int64_t known = s->size - position;
    const int64_t expected =
        known < static_cast<int64_t>(s->capacity) ? known : static_cast<int64_t>(s->capacity);
    if (got < expected) stream_read_fail(s, ENODATA);
    return got;
}

// ---- missing values of new fields, written as the stream reaches their records ----

// The position of the fill's bytes in record k (from 1).
int64_t fill_start(const data_fill& d, int64_t k) {
    return d.records + (k - 1) * d.len + d.from;
}

// Whether records are left whose bytes are not in the file yet.
bool fill_pending(const data_stream* s) {
    return s->deferred.active && s->deferred.through < s->deferred.n;
}

// Joins [low, high) of the buffer to the bytes to be written.
void dirty_join(data_stream* s, size_t low, size_t high) {
    if (s->dirty_high <= s->dirty_low) {
        s->dirty_low = low;
        s->dirty_high = high;
        return;
    }
    if (low < s->dirty_low) s->dirty_low = low;
    if (high > s->dirty_high) s->dirty_high = high;
}

// Puts the codes into the bytes of the records after through that the window just read holds,
// as bytes to be written out. A record that reaches past the end of the file gets its bytes
// there (zeros before them, as a read past the end gives), when the window has room. The
// window must not begin after the first such record's bytes (fill_gap saw to it).
void fill_overlay(data_stream* s) {
    data_fill* d = &s->deferred;
    if (!fill_pending(s) || s->error != 0 || s->buffer == nullptr) return;
    const int64_t width = d->to - d->from;
    const int64_t room_end = s->start + static_cast<int64_t>(s->capacity);
    if (fill_start(*d, d->through + 1) < s->start) return;
    int64_t end = s->start + static_cast<int64_t>(s->fill);
    const bool file_end = end >= s->size;
    size_t low = SIZE_MAX, high = 0;
    for (int64_t k = d->through + 1; k <= d->n; ++k) {
        const int64_t a = fill_start(*d, k), b = a + width;
        if (file_end && b > end && b <= room_end) {
            memset(s->buffer + (end - s->start), 0, static_cast<size_t>(b - end));
            end = b;
            s->fill = static_cast<size_t>(end - s->start);
            if (end > s->size) s->size = end;
        }
        if (a >= end) break;
        const int64_t y = b < end ? b : end;
        memcpy(s->buffer + (a - s->start), d->codes, static_cast<size_t>(y - a));
        if (static_cast<size_t>(a - s->start) < low) low = static_cast<size_t>(a - s->start);
        high = static_cast<size_t>(y - s->start);
    }
    if (high <= low) return;
    dirty_join(s, low, high);
    if (d->counted) s->journal.counted_dirty = 1;
}

// Notes the bytes [low, high) of the file as written: the records whose bytes lie wholly in them,
// from the first after through on, are through.
void fill_advance(data_stream* s, int64_t low, int64_t high) {
    data_fill* d = &s->deferred;
    if (!fill_pending(s)) return;
    const int64_t a = fill_start(*d, d->through + 1);
    if (a < low || a + (d->to - d->from) > high) return;
    int64_t last = (high - d->records - d->to) / d->len + 1;
    if (last > d->n) last = d->n;
    if (last > d->through) d->through = static_cast<int32_t>(last);
}

int stream_flush(data_stream* s);

// Fills the records after through whose bytes begin before position, a window from each first
// record not through on, so that a window read at position leaves none behind it.
void fill_gap(data_stream* s, int64_t position) {
    data_fill* d = &s->deferred;
    if (!fill_pending(s) || d->busy) return;
    d->busy = 1;
    while (s->error == 0 && d->through < d->n && fill_start(*d, d->through + 1) < position) {
        const int32_t before = d->through;
        if (stream_flush(s) != 1) break;
        s->start = d->records + static_cast<int64_t>(d->through) * d->len;
        s->fill = static_cast<size_t>(stream_backend_read(s, s->start));
        if (s->error != 0) break;
        fill_overlay(s);
        if (stream_flush(s) != 1 || d->through == before) break;
    }
    d->busy = 0;
}

// Writes the buffered bytes not yet in the file. Returns 1, or -1 when the backend failed.
int stream_flush(data_stream* s) {
    if (s->dirty_high <= s->dirty_low) return 1;
    size_t count = s->dirty_high - s->dirty_low;
    const int64_t position = s->start + static_cast<int64_t>(s->dirty_low);
    int64_t put = -1;
    if (fault_countdown_fails(&data_write_fault))
        errno = ENOSPC;
    else if (data_journal_before_write(&s->journal, s->io, s->buffer + s->dirty_low, count,
                                       s->start + static_cast<int64_t>(s->dirty_low)) != 1)
        put = -1;
    else if (s->io.write_at != nullptr)
        put = s->io.write_at(s->io.handle, s->buffer + s->dirty_low, count,
                             s->start + static_cast<int64_t>(s->dirty_low));
    const int error = errno;
    s->dirty_low = s->dirty_high = 0;
    s->journal.counted_dirty = 0;
    if (put != static_cast<int64_t>(count)) {
        stream_fail(s, put < 0 ? error : ENOSPC);
        return -1;
    }
    fill_advance(s, position, position + static_cast<int64_t>(count));
    return 1;
}

// Reads count bytes at the stream position into out; bytes beyond the end of the file are 0.
void stream_read(data_stream* s, unsigned char* out, size_t count) {
    int64_t position = s->position;
    while (count > 0) {
        if (position >= s->start && position < s->start + static_cast<int64_t>(s->fill)) {
            size_t offset = static_cast<size_t>(position - s->start);
            size_t n = s->fill - offset;
            if (n > count) n = count;
            memcpy(out, s->buffer + offset, n);
            out += n;
            count -= n;
            position += static_cast<int64_t>(n);
            continue;
        }
        stream_flush(s);
        fill_gap(s, position);
        if (position >= s->start && position < s->start + static_cast<int64_t>(s->fill)) continue;
        s->fill = 0;
        s->start = position;
        int64_t got = 0;
        if (position >= 0 && s->open) got = stream_backend_read(s, position);
        s->fill = static_cast<size_t>(got);
        fill_overlay(s);
        if (s->fill == 0) {
            memset(out, 0, count); // past the end of the file
            position += static_cast<int64_t>(count);
            count = 0;
        }
    }
    s->position = position;
}

// Makes the buffer window hold count bytes from position (count at most the capacity) when the
// file has them: flushes what is buffered and reads a new window starting there.
void stream_window_fill(data_stream* s, int64_t position, size_t count) {
    if (position >= s->start &&
        position + static_cast<int64_t>(count) <= s->start + static_cast<int64_t>(s->fill))
        return;
    stream_flush(s);
    fill_gap(s, position);
    if (position >= s->start &&
        position + static_cast<int64_t>(count) <= s->start + static_cast<int64_t>(s->fill))
        return;
    s->start = position;
    s->fill = 0;
    if (s->io.read_at == nullptr || s->buffer == nullptr || position < 0) return;
    s->fill = static_cast<size_t>(stream_backend_read(s, position));
    fill_overlay(s);
}

// Writes count bytes at the stream position through the buffer. When the buffered bytes that
// must make room for them cannot be written, these bytes are not taken either: a caller that
// tests the error state after each write knows that nothing it wrote after the failure will
// reach the file.
void stream_write(data_stream* s, const unsigned char* bytes, size_t count) {
    // Files stay within 32-bit positions.
    if (!s->writable || s->buffer == nullptr || s->position < 0 ||
        s->position + static_cast<int64_t>(count) > INT32_MAX) {
        stream_fail(s, s->writable && s->buffer != nullptr ? EFBIG : EBADF);
        return;
    }
    int64_t position = s->position;
    while (count > 0) {
        int64_t end = s->start + static_cast<int64_t>(s->fill);
        if (position < s->start || position > end ||
            position >= s->start + static_cast<int64_t>(s->capacity)) {
            const int flushed = stream_flush(s);
            s->start = position;
            s->fill = 0;
            if (flushed != 1) return;
            // While new fields wait for their missing values, a window is always read (they
            // go in as it is read), never made of written bytes alone.
            if (fill_pending(s) && !s->deferred.busy) {
                stream_window_fill(s, position, 1);
                if (s->error != 0) return;
                if (position < s->start || position > s->start + static_cast<int64_t>(s->fill)) {
                    s->start = position;
                    s->fill = 0;
                }
            }
        }
        size_t offset = static_cast<size_t>(position - s->start);
        size_t n = s->capacity - offset;
        if (n > count) n = count;
        memcpy(s->buffer + offset, bytes, n);
        data_journal_write_note(&s->journal, s->start + static_cast<int64_t>(offset), n);
        if (offset + n > s->fill) s->fill = offset + n;
        if (s->dirty_high <= s->dirty_low) {
            s->dirty_low = offset;
            s->dirty_high = offset + n;
        } else {
            if (offset < s->dirty_low) s->dirty_low = offset;
            if (offset + n > s->dirty_high) s->dirty_high = offset + n;
        }
        bytes += n;
        count -= n;
        position += static_cast<int64_t>(n);
    }
    s->position = position;
    if (position > s->size) s->size = position;
}

// The writable streams now open. A program that ends in the middle of its work (the answer N
// to "Continue operation (Y/N)? ", an unattended selection error, a stop signal, memory run
// out) runs the cleanups of process_exit, of which this is one: it writes out what they still
// buffer, as a C program's exit writes out its streams. It runs after the module's own
// cleanups, which may still store values.
constexpr int writable_streams_max = 32;
data_stream* writable_streams[writable_streams_max];
int writable_stream_count = 0;
process_cleanup writable_streams_cleanup;

// A stream whose writes all reached the file commits its journal; one that failed is put back.
void stream_journal_end(data_stream* s) {
    if (!s->journal.active) return;
    if (s->open && s->error == 0) stream_flush(s);
    if (s->error == 0 && data_journal_commit(&s->journal) == 1) return;
    if (s->error == 0) stream_fail(s, errno);
    data_journal_rollback(&s->journal);
}

// Writes the missing values of new fields into the records not reached yet.
void fill_complete(data_stream* s) {
    if (s->error == 0) fill_gap(s, INT64_MAX);
}

void writable_streams_flush(void*) {
    for (int k = 0; k < writable_stream_count; ++k)
        if (writable_streams[k]->open) {
            fill_complete(writable_streams[k]);
            stream_flush(writable_streams[k]);
            stream_journal_end(writable_streams[k]);
        }
}

// Notes a writable stream. Beyond the table's room a stream is not noted: its close still
// writes it out.
void writable_stream_note(data_stream* s) {
    if (writable_stream_count == 0)
        process_cleanup_add_last(&writable_streams_cleanup, writable_streams_flush, nullptr);
    for (int k = 0; k < writable_stream_count; ++k)
        if (writable_streams[k] == s) return;
    if (writable_stream_count < writable_streams_max) writable_streams[writable_stream_count++] = s;
}

void writable_stream_forget(data_stream* s) {
    for (int k = 0; k < writable_stream_count; ++k)
        if (writable_streams[k] == s) {
            writable_streams[k] = writable_streams[--writable_stream_count];
            return;
        }
}

// Sets up the stream over an open backend. Returns 1, or -1 when no buffer can be had (the
// backend is then left to the caller).
int stream_open(data_stream* s, const data_io& io, int writable) {
    *s = data_stream{};
    // 8 bytes of room after the window for the quick load of a value at a record's end.
    const size_t capacity = writable ? stream_update_buffer_size : stream_buffer_size;
    s->buffer = static_cast<unsigned char*>(memory_block_allocate(capacity + 8));
    if (s->buffer == nullptr) return -1;
    s->io = io;
    s->capacity = capacity;
    s->writable = writable;
    s->open = 1;
    s->size = io.size != nullptr ? io.size(io.handle) : -1;
    if (writable) writable_stream_note(s);
    return 1;
}

// Writes what is buffered, closes the backend and releases the buffer.
void stream_close(data_stream* s) {
    writable_stream_forget(s);
    if (s->open) {
        // What a failed run still buffers is dropped: its journal puts the file back.
        if (s->journal.active && s->error != 0) s->dirty_low = s->dirty_high = 0;
        fill_complete(s);
        stream_flush(s);
        stream_journal_end(s);
        data_journal_release(&s->journal);
        if (s->lock_fd >= 0) file_lock_descriptor_release(s->lock_fd);
        if (s->io.close != nullptr) s->io.close(s->io.handle);
    }
    memory_block_release(s->buffer);
    *s = data_stream{};
}

// ---- names and messages ----

const char* host_text(const char* text) {
    return text != nullptr ? text : "";
}

// The name a data file name stands for: active_data_name for "*", else the name itself.
const char* name_substituted(const char* name) {
    if (strcmp(name, "*") == 0) return host_text(host_link.active_data_name);
    return name;
}

// Builds the path of a data file name: the data directory in front when the name holds no
// drive, ".SVO" when no "." is among the last four characters. Returns 1, or -1 when the path
// does not fit (it is then cut, for the message).
int data_path_build(const char* name, char* path, size_t size) {
    char work[data_name_size];
    int result = text_copy(work, sizeof work, name_substituted(name));
    // The extension rule looks at the name as given, never at the directory put in front of
    // it: "AB" in the directory "./" is AB.SVO.
    if (path_build(path, size, host_link.data_directory, work, ".SVO", path_extension_name_tail) !=
        1)
        return -1;
    return result;
}

// Whether the earlier revision of the data file operations is in use: the one of the build
// that reads entries 0-51 (the correlate program's), which opens every file for update, names a
// missing file as written and shows its open failures in the shadow as it stands.
bool revision_early() {
    return host_link_build_get() == host_build_entry51;
}

// Shows or reports a failed open: report code and message, with the data-file shadow.
void open_failure_report(int code, const char* message) {
    if (!revision_early() && host_link.run_mode != run_mode_unattended)
        host_link.message_shadow = '7';
    data_failure_report(code, "FILE OPEN", message);
}

// The not-a-data-file refusal (code 2).
void not_data_file_report(const char* path) {
    char message[data_message_size];
    text_format(message, sizeof message, "%s is not a Velmo data file!", path);
    open_failure_report(2, message);
}

// The refusal of a file whose header or tables do not hold together: the read failure when a
// read of them failed (the bytes not read are zeros), else the not-a-data-file refusal. Closes f.
void damaged_report(data_file* f, const char* path) {
    const int read_failed = f->stream.read_error;
    char message[data_message_size];
    text_format(message, sizeof message, "Cannot read Velmo data file %s!", path);
    data_file_close(f);
    if (read_failed)
        data_failure_report(1, "FILE OPEN", message);
    else
        not_data_file_report(path);
}

// Releases every array of f (not the stream).
void arrays_release(data_file* f) {
    memory_block_release(f->texts_block);
    memory_block_release(f->names_block);
    memory_block_release(f->types_block);
    memory_block_release(f->lengths);
    memory_block_release(f->positions);
    memory_block_release(f->record);
    memory_block_release(f->value_bytes);
    f->texts_block = f->names_block = f->types_block = nullptr;
    f->texts = f->names = f->types = nullptr;
    f->lengths = f->positions = nullptr;
    f->record = f->value_bytes = nullptr;
}

// Width of the in-memory type strings: the file's, but at least the four letters the kit reads.
int type_string_room(const data_file* f) {
    return f->l2 - 4 < 4 ? 4 : f->l2 - 4;
}

// Value size of a numeric storage type, 0 for "S" and others.
int storage_size(char type) {
    switch (type) {
    case '1':
        return 1;
    case '2':
        return 2;
    case '4':
        return 4;
    case '8':
        return 8;
    default:
        return 0;
    }
}

// Builds a pointer array over count strings of width + 1 bytes that follow it in one block.
char** string_block(void** block, int count, int width) {
    size_t pointers = static_cast<size_t>(count > 0 ? count : 1) * sizeof(char*);
    size_t strings = static_cast<size_t>(count) * static_cast<size_t>(width + 1);
    *block = memory_block_allocate(pointers + strings);
    if (*block == nullptr) return nullptr;
    auto** table = static_cast<char**>(*block);
    char* text = static_cast<char*>(*block) + pointers;
    for (int k = 0; k < count; ++k)
        table[k] = text + static_cast<size_t>(k) * (width + 1);
    return table;
}

// Byte position of field i of record j, or -1 when it lies outside 32-bit positions.
int64_t value_position(const data_file* f, int32_t j, int i) {
    int64_t p = static_cast<int64_t>(f->record_position) + (static_cast<int64_t>(j) - 1) * f->len +
                f->positions[i];
    return p < 0 || p > INT32_MAX ? -1 : p;
}

int file_open_io(const char* path, const data_io& io, data_file* f, int all_slots, int long_names,
                 int with_texts, int writable, int lock_fd);

// Returns true when a stream of this program journals the writes of the file of fd: a journal
// beside that file is then in use, not left.
bool journal_live_here(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    for (int k = 0; k < writable_stream_count; ++k) {
        const data_journal& j = writable_streams[k]->journal;
        if (j.active && j.device == static_cast<uint64_t>(st.st_dev) &&
            j.inode == static_cast<uint64_t>(st.st_ino))
            return true;
    }
    return false;
}

// Locks the data file just opened at path (a system path) on descriptor fd: exclusive for
// update, else shared. When this is the program's first open of the file, a journal that a run
// without its commit left beside it puts the file back first (the lock shows that run is gone).
// linux_path (size bytes) gets the file's Linux path. Returns 1 with the lock held; -1 after "%s
// is in use by another velmo run or tool (waited %d seconds)" or "Cannot open Velmo data file
// %s!" (report code 1, the reason noted for the host).
int data_lock_take(const char* path, int fd, int writable, char* linux_path, size_t size) {
    char message[data_message_size];
    if (path_translate(path, linux_path, size) != 1) text_copy(linux_path, size, path);
    int first = 0;
    const int taken = file_lock_descriptor_take(
        fd, writable ? file_lock_exclusive : file_lock_shared, data_lock_wait_ms, &first);
    if (taken == file_lock_busy) {
        text_format(message, sizeof message,
                    "%s is in use by another velmo run or tool (waited %d seconds)", path,
                    data_lock_wait_ms / 1000);
        open_failure_report(1, message);
        return -1;
    }
    int error = errno;
    (void)first;
    if (taken == 1) file_replace_abandoned_remove(linux_path);
    if (taken == 1 && !journal_live_here(fd)) {
        char journal[data_path_size + 16];
        text_format(journal, sizeof journal, "%s%s", linux_path, data_journal_suffix);
        struct stat st;
        if (stat(journal, &st) == 0) {
            // Putting the file back needs it exclusive and open for update.
            int recovered = -1;
            const bool shared = file_lock_descriptor_mode(fd) != file_lock_exclusive;
            if (!shared ||
                file_lock_descriptor_convert(fd, file_lock_exclusive, data_lock_wait_ms) == 1) {
                const int update = writable ? fd : open(linux_path, O_RDWR | O_CLOEXEC);
                struct stat by_fd, by_update;
                if (update >= 0 && fstat(fd, &by_fd) == 0 && fstat(update, &by_update) == 0 &&
                    by_fd.st_ino == by_update.st_ino && by_fd.st_dev == by_update.st_dev)
                    recovered = data_journal_recover(journal, update);
                error = errno;
                if (update >= 0 && update != fd) close(update);
                if (shared &&
                    file_lock_descriptor_convert(fd, file_lock_shared, data_lock_wait_ms) != 1)
                    recovered = -1;
            }
            if (recovered != 1) {
                file_lock_descriptor_release(fd);
                host_reason_note(journal, error != 0 ? error : EACCES);
                text_format(message, sizeof message, "Cannot open Velmo data file %s!", path);
                open_failure_report(1, message);
                return -1;
            }
        }
    }
    if (taken != 1) {
        host_reason_note(path, error);
        text_format(message, sizeof message, "Cannot open Velmo data file %s!", path);
        open_failure_report(1, message);
        return -1;
    }
    return 1;
}

// Notes in f what the file was like when opened (a reopen for update checks that no other run
// changed it meanwhile).
void opened_note(data_file* f, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    f->opened_size = static_cast<int64_t>(st.st_size);
    f->opened_time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f->opened_inode = static_cast<uint64_t>(st.st_ino);
}

} // namespace

void data_failure_report(int code, const char* context, const char* message) {
    if (host_link.run_mode == run_mode_unattended) {
        error_report(code, context, message);
        return;
    }
    screen_refuse("\n%s", message);
}

// ---- memory files ----

data_io data_disk_io(FILE* stream) {
    data_io io;
    io.handle = stream;
    io.read_at = disk_read_at;
    io.write_at = disk_write_at;
    io.size = disk_size;
    io.close = disk_close;
    return io;
}

data_io data_memory_io(data_memory* memory) {
    data_io io;
    io.handle = memory;
    io.read_at = memory_read_at;
    io.write_at = memory_write_at;
    io.size = memory_size;
    io.close = nullptr;
    return io;
}

int data_memory_set(data_memory* memory, const void* bytes, size_t size) {
    data_memory_release(memory);
    if (size == 0) return 1;
    memory->bytes = static_cast<unsigned char*>(memory_block_allocate(size));
    if (memory->bytes == nullptr) return -1;
    memcpy(memory->bytes, bytes, size);
    memory->size = memory->capacity = size;
    return 1;
}

void data_memory_release(data_memory* memory) {
    free(memory->bytes);
    memory->bytes = nullptr;
    memory->size = memory->capacity = 0;
}

// ---- header ----

int data_file_header_decode(const unsigned char* bytes, data_file_header* out) {
    if (memcmp(bytes, data_file_magic, data_file_magic_size) != 0) return -1;
    out->len = get16(bytes + data_header_len);
    out->m1 = get16(bytes + data_header_m1);
    out->m = get16(bytes + data_header_m);
    out->n = get32(bytes + data_header_n);
    out->l1 = get16(bytes + data_header_l1);
    out->l2 = get16(bytes + data_header_l2);
    out->m2 = get16(bytes + data_header_m2);
    out->lt = get16(bytes + data_header_lt);
    out->text_position = get32(bytes + data_header_text_position);
    out->descriptor_position = get32(bytes + data_header_descriptor_position);
    out->record_position = get32(bytes + data_header_record_position);
    return 1;
}

void data_file_header_encode(const data_file_header* header, unsigned char* bytes) {
    memset(bytes, 0, data_file_header_size);
    memcpy(bytes, data_file_magic, data_file_magic_size);
    put16(bytes + data_header_len, header->len);
    put16(bytes + data_header_m1, header->m1);
    put16(bytes + data_header_m, header->m);
    put32(bytes + data_header_n, header->n);
    put16(bytes + data_header_l1, header->l1);
    put16(bytes + data_header_l2, header->l2);
    put16(bytes + data_header_m2, header->m2);
    put16(bytes + data_header_lt, header->lt);
    put32(bytes + data_header_text_position, header->text_position);
    put32(bytes + data_header_descriptor_position, header->descriptor_position);
    put32(bytes + data_header_record_position, header->record_position);
}

int data_file_header_check(const data_file_header* h, int64_t file_size) {
    if (file_size < data_file_header_size || file_size > INT32_MAX) return -1;
    if (h->len < 0 || h->m1 < 0 || h->m < 0 || h->m > h->m1 || h->n < 0) return -1;
    if (h->l1 < 8 || h->l2 < 4 || h->m2 < 0 || h->lt < 0) return -1;
    // The descriptor slots lie after the header, inside the file and before the records.
    int64_t slots = static_cast<int64_t>(h->m1) * (static_cast<int64_t>(h->l1) + h->l2);
    int64_t slots_end = static_cast<int64_t>(h->descriptor_position) + slots;
    if (slots > 0 && (h->descriptor_position < data_file_header_size || slots_end > file_size ||
                      slots_end > h->record_position))
        return -1;
    // The records start after the header and inside the file, and all of them lie within
    // 32-bit positions. The last record need not be whole: adding observations writes only the
    // fields of each new record, so a file whose records have room after their last field ends
    // with that field (data_file_open_io checks that the fields of the last record are there).
    int64_t records = static_cast<int64_t>(h->n) * h->len;
    if (h->record_position < data_file_header_size || h->record_position > file_size ||
        static_cast<int64_t>(h->record_position) + records > INT32_MAX)
        return -1;
    int64_t texts = static_cast<int64_t>(h->m2) * h->lt;
    if (texts > 0 && (h->text_position < data_file_header_size ||
                      static_cast<int64_t>(h->text_position) + texts > file_size))
        return -1;
    return 1;
}

// ---- transfers ----

int32_t data_file_read(data_file* f, void* buffer, int32_t count, int32_t position) {
    if (count < 0) count = 0;
    f->current_j = data_record_none; // the buffer window may move
    if (position != f->known_position || f->last_transfer == 1) {
        f->stream.position = position;
        ++f->seek_count;
    }
    stream_read(&f->stream, static_cast<unsigned char*>(buffer), static_cast<size_t>(count));
    static_cast<unsigned char*>(buffer)[count] = 0;
    int64_t after = static_cast<int64_t>(position) + count;
    f->known_position = after > INT32_MAX ? INT32_MAX : static_cast<int32_t>(after);
    f->last_transfer = 2;
    return f->known_position;
}

int32_t data_file_write(data_file* f, const void* bytes, int32_t count, int32_t position) {
    if (count < 0) count = 0;
    f->current_j = data_record_none;
    if (position != f->known_position || f->last_transfer == 2) {
        f->stream.position = position;
        ++f->seek_count;
    }
    stream_write(&f->stream, static_cast<const unsigned char*>(bytes), static_cast<size_t>(count));
    int64_t after = static_cast<int64_t>(position) + count;
    f->known_position = after > INT32_MAX ? INT32_MAX : static_cast<int32_t>(after);
    f->last_transfer = 1;
    return f->known_position;
}

void data_file_rewind(data_file* f) {
    f->current_j = data_record_none;
    f->stream.position = 0;
    f->known_position = 0;
    f->last_transfer = 0;
}

int data_file_flush(data_file* f) {
    return stream_flush(&f->stream);
}

int data_file_error(const data_file* f) {
    return f->stream.error ? 1 : 0;
}

int data_file_error_reason(const data_file* f) {
    return f->stream.error ? f->stream.error_number : 0;
}

int data_file_read_check(const data_file* f) {
    if (!f->stream.read_error) return 1;
    char message[data_message_size];
    text_format(message, sizeof message, "Cannot read Velmo data file %s!", f->path);
    data_failure_report(1, "FILE OPEN", message);
    return -1;
}

int data_file_written(data_file* f) {
    if (data_file_flush(f) == 1 && !data_file_error(f)) return 1;
    if (f->stream.read_error) return data_file_read_check(f);
    char message[data_message_size];
    text_format(message, sizeof message, "Cannot write to data %s", f->path);
    data_failure_report(1, "FILE OPEN", message);
    return -1;
}

// ---- open and close ----

int data_file_open_io(const char* path, const data_io& io, data_file* f, int all_slots,
                      int long_names, int with_texts, int writable) {
    return file_open_io(path, io, f, all_slots, long_names, with_texts, writable, -1);
}

namespace {

// As data_file_open_io; lock_fd (-1: none) is the descriptor whose lock the stream then holds
// and releases at its close, also when this fails.
int file_open_io(const char* path, const data_io& io, data_file* f, int all_slots, int long_names,
                 int with_texts, int writable, int lock_fd) {
    *f = data_file{};
    text_copy(f->path, sizeof f->path, path);
    if (stream_open(&f->stream, io, writable) != 1) {
        if (lock_fd >= 0) file_lock_descriptor_release(lock_fd);
        if (io.close != nullptr) io.close(io.handle);
        screen_refuse("\nNot enough memory!");
        return -1;
    }

    f->stream.lock_fd = lock_fd;
    unsigned char header_bytes[data_file_header_size + 1];
    data_file_header h;
    data_file_read(f, header_bytes, data_file_header_size, 0);
    if (f->stream.size < data_file_header_size || data_file_header_decode(header_bytes, &h) != 1 ||
        data_file_header_check(&h, f->stream.size) != 1 || f->stream.read_error) {
        damaged_report(f, path);
        return -1;
    }
    f->len = h.len;
    f->m1 = h.m1;
    f->m = h.m;
    f->n = h.n;
    f->l1 = h.l1;
    f->l2 = h.l2;
    f->m2 = h.m2;
    f->lt = h.lt;
    f->text_position = h.text_position;
    f->descriptor_position = h.descriptor_position;
    f->record_position = h.record_position;

    int k = all_slots ? f->m1 : f->m;
    int w = long_names ? f->l1 : 8;
    int room = type_string_room(f);
    int slot_width = f->l1 + f->l2;
    int fields_end = 0; // end of the furthest field in use within a record
    f->slots = static_cast<int16_t>(k);
    f->name_width = static_cast<int16_t>(w);

    if (static_cast<int64_t>(k) * (w + 1) + 4 * static_cast<int64_t>(k) > 65535) goto no_memory;

    if (with_texts) {
        f->texts = string_block(&f->texts_block, f->m2, f->lt);
        if (f->texts == nullptr) goto no_memory;
        for (int t = 0; t < f->m2; ++t) {
            data_file_rewind(f);
            data_file_read(f, f->texts[t], f->lt, f->text_position + t * f->lt);
        }
    }

    f->names = string_block(&f->names_block, k, w);
    f->types = string_block(&f->types_block, k, room);
    f->lengths = static_cast<int16_t*>(memory_block_allocate_array(k > 0 ? k : 1, 2));
    f->positions = static_cast<int16_t*>(memory_block_allocate_array(k > 0 ? k : 1, 2));
    f->record = static_cast<unsigned char*>(memory_block_allocate(static_cast<size_t>(f->len) + 1));
    f->value_bytes =
        static_cast<unsigned char*>(memory_block_allocate(static_cast<size_t>(f->len) + 9));
    if (f->names == nullptr || f->types == nullptr || f->lengths == nullptr ||
        f->positions == nullptr || f->record == nullptr || f->value_bytes == nullptr)
        goto no_memory;

    for (int i = 0; i < k; ++i)
        memset(f->types[i], ' ', static_cast<size_t>(room));
    for (int i = 0; i < f->m; ++i) {
        int32_t slot = f->descriptor_position + i * slot_width;
        unsigned char head[5];
        data_file_rewind(f);
        data_file_read(f, f->names[i], w, slot + f->l2);
        data_file_rewind(f);
        data_file_read(f, head, 4, slot);
        f->positions[i] = get16(head);
        f->lengths[i] = get16(head + 2);
        data_file_rewind(f);
        data_file_read(f, f->types[i], f->l2 - 4, slot + 4);
        for (int c = f->l2 - 4; c < room; ++c)
            f->types[i][c] = ' ';
        f->types[i][room] = '\0';
        // A value outside the record, or a numeric value of the wrong size, cannot be read.
        int size = storage_size(f->types[i][0]);
        if (f->positions[i] < 0 || f->lengths[i] < 0 || f->positions[i] + f->lengths[i] > f->len ||
            (size != 0 && f->lengths[i] != size)) {
            damaged_report(f, path);
            return -1;
        }
        if (f->positions[i] + f->lengths[i] > fields_end)
            fields_end = f->positions[i] + f->lengths[i];
    }
    // Every record holds the values of the fields in use: a file cut before them is damaged.
    if (f->n > 0 && fields_end > 0 &&
        f->record_position + static_cast<int64_t>(f->n - 1) * f->len + fields_end >
            f->stream.size) {
        damaged_report(f, path);
        return -1;
    }
    if (f->stream.read_error) {
        damaged_report(f, path);
        return -1;
    }
    data_file_rewind(f);
    return 1;

no_memory:
    data_file_close(f);
    screen_refuse("\nNot enough memory!");
    return -1;
}

} // namespace

int data_file_open(const char* name, data_file* f, int all_slots, int long_names, int with_texts,
                   int writable) {
    char path[data_path_size];
    char message[data_message_size];
    int built = data_path_build(name, path, sizeof path);
    const bool early = revision_early();
    if (early) writable = 1;
    FILE* stream = built == 1 ? file_open(path, writable ? "r+b" : "rb") : nullptr;
    // The earlier revision opens every file for update although its module only reads: a file
    // that cannot be written is read all the same.
    if (early && stream == nullptr && built == 1) {
        stream = file_open(path, "rb");
        if (stream != nullptr) writable = 0;
    }
    if (stream == nullptr) {
        host_reason_note(path, built == 1 ? errno : ENAMETOOLONG);
        *f = data_file{};
        if (early)
            text_format(message, sizeof message, "Velmo data file %s not found!",
                        name_substituted(name));
        else
            text_format(message, sizeof message, "Cannot open Velmo data file %s!", path);
        open_failure_report(1, message);
        return -1;
    }
    const int fd = fileno(stream);
    char linux_path[data_path_size];
    if (data_lock_take(path, fd, writable, linux_path, sizeof linux_path) != 1) {
        fclose(stream);
        *f = data_file{};
        return -1;
    }
    // The name as given (after "*") becomes the current data name.
    const char* current = name_substituted(name);
    if (host_link.active_data_name != nullptr && current != host_link.active_data_name)
        text_copy(host_link.active_data_name, data_name_size, current);
    if (file_open_io(path, data_disk_io(stream), f, all_slots, long_names, with_texts, writable,
                     fd) != 1)
        return -1;
    opened_note(f, fd);
    if (writable && data_journal_begin(f, fd, linux_path) != 1) {
        data_file_close(f);
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    return 1;
}

void data_file_close(data_file* f) {
    // A transfer that failed (a full disk, a size limit) leaves its reason for the host; the
    // journal of a file open for update commits the run's writes, or puts the file back when
    // one of them failed.
    if (f->stream.open && !(f->stream.journal.active && f->stream.error)) stream_flush(&f->stream);
    stream_journal_end(&f->stream);
    if (f->stream.error && f->stream.error_number != 0)
        host_reason_note(f->path, f->stream.error_number);
    stream_close(&f->stream);
    arrays_release(f);
    *f = data_file{};
}

int data_file_path_reopen_writable(const char* path, data_file* f) {
    // The earlier revision has the file open for update already.
    if (revision_early()) return 1;
    char kept[data_path_size];
    text_copy(kept, sizeof kept, path);
    // A file open for update already stays so: its lock and its journal go on.
    if (f->stream.open && f->stream.writable && strcmp(kept, f->path) == 0) {
        data_file_rewind(f);
        return 1;
    }
    // Nothing is written into a file of which a read failed: what would be written may come of
    // the values it did not give.
    if (data_file_read_check(f) != 1) return -1;
    stream_close(&f->stream);
    data_file_rewind(f); // nothing of the old stream's buffer stays in use
    char message[data_message_size];
    FILE* stream = file_open(kept, "r+b");
    if (stream == nullptr) host_reason_note(kept, errno);
    char linux_path[data_path_size];
    // The lock becomes exclusive; the file must be the one read until now.
    if (stream != nullptr &&
        data_lock_take(kept, fileno(stream), 1, linux_path, sizeof linux_path) != 1) {
        fclose(stream);
        return -1;
    }
    if (stream != nullptr && f->opened_inode != 0) {
        const int64_t size = f->opened_size, time = f->opened_time;
        const uint64_t inode = f->opened_inode;
        opened_note(f, fileno(stream));
        if (f->opened_size != size || f->opened_time != time || f->opened_inode != inode) {
            file_lock_descriptor_release(fileno(stream));
            fclose(stream);
            text_format(message, sizeof message, "%s was changed by another run meanwhile!", kept);
            data_failure_report(1, "FILE OPEN", message);
            return -1;
        }
    }
    if (stream == nullptr || stream_open(&f->stream, data_disk_io(stream), 1) != 1) {
        if (stream != nullptr) {
            file_lock_descriptor_release(fileno(stream));
            fclose(stream);
        }
        text_format(message, sizeof message, "Cannot write to data %s", kept);
        data_failure_report(1, "FILE OPEN", message);
        return -1;
    }
    f->stream.lock_fd = fileno(stream);
    if (data_journal_begin(f, fileno(stream), linux_path) != 1) {
        data_file_close(f);
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    text_copy(f->path, sizeof f->path, kept);
    // The new stream stands at the start of the file.
    data_file_rewind(f);
    return 1;
}

int data_file_reopen_writable(const char* name, data_file* f) {
    char path[data_path_size];
    data_path_build(name, path, sizeof path);
    return data_file_path_reopen_writable(path, f);
}

// ---- values ----

unsigned char* data_file_records_update(data_file* f, int32_t j, int32_t count) {
    data_stream* s = &f->stream;
    const int64_t position =
        static_cast<int64_t>(f->record_position) + (static_cast<int64_t>(j) - 1) * f->len;
    const int64_t size = static_cast<int64_t>(count) * f->len;
    if (!s->writable || count < 1 || j < 1 || f->len < 1 || position + size > s->size ||
        position + size > INT32_MAX || size > static_cast<int64_t>(s->capacity))
        return nullptr;
    // One transfer of the records unless the buffer holds them already.
    if (position < s->start || position + size > s->start + static_cast<int64_t>(s->fill)) {
        stream_window_fill(s, position, static_cast<size_t>(size));
        if (position < s->start || position + size > s->start + static_cast<int64_t>(s->fill))
            return nullptr;
    }
    if (position != f->known_position || f->last_transfer == 1) ++f->seek_count;
    f->known_position = static_cast<int32_t>(position + size);
    f->last_transfer = 2;
    s->position = position + size;
    // The records' range joins the part of the buffer to be written back; what the caller
    // changes there may count, unless it said which fields it changes.
    if (!s->journal.updates_free) s->journal.counted_dirty = 1;
    const size_t low = static_cast<size_t>(position - s->start);
    const size_t high = low + static_cast<size_t>(size);
    if (s->dirty_high <= s->dirty_low) {
        s->dirty_low = low;
        s->dirty_high = high;
    } else {
        if (low < s->dirty_low) s->dirty_low = low;
        if (high > s->dirty_high) s->dirty_high = high;
    }
    f->current = s->buffer + low;
    f->current_j = j;
    return s->buffer + low;
}

void data_missing_code_put(char type, unsigned char* place, int length) {
    int size = type == '1' || type == '2' || type == '4' || type == '8' ? type - '0' : 0;
    if (length < size) return;
    switch (type) {
    case '1':
        place[0] = data_missing_1;
        break;
    case '2':
        place[0] = 0xff;
        place[1] = 0x7f;
        break;
    case '4':
        memcpy(place, &data_missing_4, 4);
        break;
    case '8':
        memcpy(place, &data_missing_8, 8);
        break;
    case 'S':
        memset(place, ' ', static_cast<size_t>(length));
        break;
    default:
        break;
    }
}

int data_file_fields_missing_defer(data_file* f, int first) {
    data_stream* s = &f->stream;
    data_fill* d = &s->deferred;
    if (d->active && d->first_field < first) first = d->first_field;
    if (!s->open || !s->writable || s->error != 0 || first < 0 || first >= f->m ||
        f->m > f->slots || f->len < 1 || f->n < 1)
        return -1;
    // The fields' bytes follow each other; each field is of a storage type and as long as it.
    const int from = f->positions[first];
    int to = from;
    for (int i = first; i < f->m; ++i) {
        const char type = f->types[i][0];
        const int size = type == 'S' ? f->lengths[i] : storage_size(type);
        if (f->positions[i] != to || size < 1 || f->lengths[i] != size) return -1;
        to += size;
    }
    if (from < 0 || to > f->len || to - from > data_fill_room) return -1;
    if (stream_flush(s) != 1) return -1;
    *d = data_fill{};
    for (int i = first; i < f->m; ++i)
        data_missing_code_put(f->types[i][0], d->codes + (f->positions[i] - from), f->lengths[i]);
    d->active = 1;
    d->first_field = first;
    d->records = f->record_position;
    d->len = f->len;
    d->n = f->n;
    d->from = from;
    d->to = to;
    d->counted = s->journal.active && data_journal_record_bytes_free(&s->journal, from, to) != 1;
    // A window read before holds records without the codes: it is read again when next needed.
    s->start = 0;
    s->fill = 0;
    f->current_j = data_record_none;
    return 1;
}

int data_file_fields_missing_finish(data_file* f) {
    data_stream* s = &f->stream;
    if (!s->deferred.active) return 1;
    fill_complete(s);
    const int result = s->error == 0 && !fill_pending(s) ? stream_flush(s) : -1;
    data_file_fields_missing_forget(f);
    return result;
}

void data_file_fields_missing_forget(data_file* f) {
    f->stream.deferred = data_fill{};
}

void data_file_records_fields(data_file* f, const int* fields, int count) {
    data_journal* j = &f->stream.journal;
    j->updates_free = 1;
    for (int k = 0; k < count; ++k) {
        const int i = fields[k];
        if (i < 0 || i >= f->slots || f->positions[i] < 0 ||
            data_journal_record_bytes_free(j, f->positions[i], f->positions[i] + f->lengths[i]) !=
                1)
            j->updates_free = 0;
    }
}

int data_file_record_take(data_file* f, int32_t j) {
    int64_t position =
        static_cast<int64_t>(f->record_position) + (static_cast<int64_t>(j) - 1) * f->len;
    data_stream* s = &f->stream;
    if (j < 1 || f->len < 1 || position + f->len > s->size || position + f->len > INT32_MAX ||
        static_cast<size_t>(f->len) > s->capacity)
        return 0;
    // One transfer of the whole record; the stream's buffer then holds it. A pass that goes on
    // to the records after the window keeps the last of the window's records in it too (a page
    // of them, at least one), so that a value of an earlier observation (X[-1]) is found there
    // instead of taking the window back one record and forward again.
    if (position < s->start || position + f->len > s->start + static_cast<int64_t>(s->fill)) {
        int64_t from = position;
        if (position > s->start) {
            int64_t back = data_journal_page / f->len * f->len;
            if (back < f->len) back = f->len;
            if (static_cast<size_t>(back + f->len) > s->capacity) back = 0;
            from = position - back;
            if (from < f->record_position) from = f->record_position;
        }
        stream_window_fill(s, from, static_cast<size_t>(position + f->len - from));
        if (position < s->start || position + f->len > s->start + static_cast<int64_t>(s->fill))
            return 0;
    }
    if (position != f->known_position || f->last_transfer == 1) ++f->seek_count;
    f->known_position = static_cast<int32_t>(position + f->len);
    f->last_transfer = 2;
    s->position = position + f->len;
    f->current = s->buffer + (position - s->start);
    f->current_j = j;
    return 1;
}

int data_file_records_read(const data_file* f, int32_t j, int32_t count, unsigned char* buffer) {
    const data_stream* s = &f->stream;
    const int64_t position =
        static_cast<int64_t>(f->record_position) + (static_cast<int64_t>(j) - 1) * f->len;
    const int64_t bytes = static_cast<int64_t>(count) * f->len;
    if (j < 1 || count < 1 || f->len < 1 || position + bytes > s->size ||
        s->io.read_at == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int64_t got = s->io.read_at(s->io.handle, buffer, static_cast<size_t>(bytes), position);
    if (got == bytes) return 1;
    if (got >= 0) errno = EIO;
    return -1;
}

int data_file_value_known(const data_file* f, int i) {
    if (i < 0 || i >= f->slots) return 0;
    char type = f->types[i][0];
    return type == '1' || type == '2' || type == '4' || type == '8' || type == 'S' ? 1 : 0;
}

void data_file_value_load(data_file* f, int32_t j, int i, double* x) {
    if (data_file_value_buffered(f, j, i, x) == 1) return;
    if (i < 0 || i >= f->slots) return;
    int length = f->lengths[i];
    if (length > f->len) length = f->len;
    if (length < 0) length = 0;
    int64_t position = value_position(f, j, i);
    char type = f->types[i][0];
    // A numeric value reads at most its storage size (the buffer holds len + 9 bytes).
    const unsigned char* b = f->value_bytes;
    if (position < 0)
        memset(f->value_bytes, 0, static_cast<size_t>(length) + 1);
    else
        data_file_read(f, f->value_bytes, length, static_cast<int32_t>(position));
    switch (type) {
    case '1':
        *x = b[0] == 255 ? MISSING_VALUE : b[0];
        break;
    case '2': {
        int16_t v = get16(b);
        *x = v == 32767 ? MISSING_VALUE : v;
        break;
    }
    case '4':
        *x = data_single_decode(b);
        break;
    case '8':
        if (b[7] == 0xFF && b[6] >= 0xE0) {
            *x = MISSING_VALUE;
            break;
        }
        memcpy(x, b, 8);
        break;
    case 'S': {
        int blank = 1;
        for (int k = 0; k < length; ++k)
            if (b[k] != ' ') {
                blank = 0;
                break;
            }
        *x = blank ? MISSING_VALUE : strtod(reinterpret_cast<const char*>(b), nullptr);
        break;
    }
    default:
        break;
    }
}

void data_file_value_save(data_file* f, int32_t j, int i, double x, const char* text) {
    if (j < 1) {
        // The message stands alone (no "Press any key!" after it) while a key is awaited.
        screen_print("VELMO 62K saving error!");
        key_read();
        return;
    }
    if (i < 0 || i >= f->slots) return;
    int64_t position = value_position(f, j, i);
    if (position < 0) return;
    unsigned char b[8];
    int count = 0;
    switch (f->types[i][0]) {
    case '1':
        // NaN stores the missing code too.
        b[0] = !(x >= 0 && x <= 255) ? 255 : static_cast<unsigned char>(x);
        count = 1;
        break;
    case '2':
        put16(b, !(x >= -32768 && x <= 32767) ? 32767 : static_cast<int16_t>(x));
        count = 2;
        break;
    case '4': {
        const float v = data_single_from(x);
        memcpy(b, &v, 4);
        count = 4;
        break;
    }
    case '8':
        memcpy(b, &x, 8);
        count = 8;
        break;
    case 'S':
        if (text != nullptr) data_file_text_save(f, j, i, text);
        return;
    default:
        return;
    }
    data_file_write(f, b, count, static_cast<int32_t>(position));
}

void data_file_text_load(data_file* f, int32_t j, int i, char* text, size_t text_size) {
    if (text_size == 0) return;
    text[0] = '\0';
    if (i < 0 || i >= f->slots) return;
    int length = f->lengths[i];
    if (length > f->len) length = f->len;
    if (length < 0) length = 0;
    int64_t position = value_position(f, j, i);
    if (position < 0) return;
    data_file_read(f, f->value_bytes, length, static_cast<int32_t>(position));
    size_t n =
        static_cast<size_t>(length) < text_size ? static_cast<size_t>(length) : text_size - 1;
    memcpy(text, f->value_bytes, n);
    text[n] = '\0';
}

void data_file_text_save(data_file* f, int32_t j, int i, const char* text) {
    if (i < 0 || i >= f->slots) return;
    int length = f->lengths[i];
    if (length > f->len) length = f->len;
    if (length <= 0) return;
    int64_t position = value_position(f, j, i);
    if (position < 0) return;
    size_t n = strnlen(text, static_cast<size_t>(length));
    memcpy(f->value_bytes, text, n);
    memset(f->value_bytes + n, ' ', static_cast<size_t>(length) - n);
    data_file_write(f, f->value_bytes, length, static_cast<int32_t>(position));
}
