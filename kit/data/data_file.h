// Velmo data file: a 64-byte header, optional text lines, a table of field descriptors and a
// block of fixed-length records, one record per observation. All integers are little-endian.
//
// Header (offsets in bytes): 0 the magic "VELMO 62K DATA" (14 bytes, no terminator); 16 record
// length len; 18 field slots m1; 20 fields in use m; 22 observations n (32 bits); 26 name area
// width l1; 28 descriptor head width l2 (4 + type string width); 30 text lines m2; 32 text line
// width lt; 34 text position, 38 descriptor position, 42 record position (32 bits each). Bytes
// 14-15 and 46-63 are not interpreted.
//
// Descriptor of slot k at descriptor position + k * (l1 + l2): value position within the record
// (16 bits), value length (16 bits), type string (l2 - 4 characters), name area (l1 characters,
// the name in the first 8). Record j (from 1) lies at record position + (j - 1) * len.
//
// Type string: storage type "1", "2", "4", "8" or "S"; activation letter ("-" inactive, "A"
// active, other letters are roles such as "W"); protection letter ("P" protected); scale letter.
//
// The file is reached through a small buffered stream over a data_io backend (a disk file, or a
// memory buffer for tests and fuzzers). Only whole buffers reach the backend; a transfer
// repositions the stream only when it does not follow the previous transfer of the same kind.
#pragma once
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kit/frame/memory_block.h"
#include "platform/text.h"

// The in-memory mark of a missing value, compared for equality.
constexpr double MISSING_VALUE = 1e306;

constexpr char data_file_magic[] = "VELMO 62K DATA";
constexpr int data_file_magic_size = 14;
constexpr int data_file_header_size = 64;

// Header offsets.
constexpr int data_header_len = 16;
constexpr int data_header_m1 = 18;
constexpr int data_header_m = 20;
constexpr int data_header_n = 22;
constexpr int data_header_l1 = 26;
constexpr int data_header_l2 = 28;
constexpr int data_header_m2 = 30;
constexpr int data_header_lt = 32;
constexpr int data_header_text_position = 34;
constexpr int data_header_descriptor_position = 38;
constexpr int data_header_record_position = 42;

// Codes stored for a missing value, per storage type ("S": blanks over the whole length).
constexpr int data_missing_1 = 255;
constexpr int data_missing_2 = 32767;
constexpr float data_missing_4 = 1e38f;
constexpr double data_missing_8 = 1e306;

// Work buffer sizes: names and paths, and the longest shown message (255 characters + NUL).
constexpr int data_name_size = 256;
constexpr int data_path_size = 512;
constexpr int data_message_size = 256;

// Makes a failure known: in an unattended run as the error-report line of code, context and
// message; otherwise the message is shown on a new line and a key is waited for.
void data_failure_report(int code, const char* context, const char* message);

// The header values as numbers. decode/encode convert between them and the 64 header bytes.
struct data_file_header {
    int16_t len = 0;
    int16_t m1 = 0;
    int16_t m = 0;
    int32_t n = 0;
    int16_t l1 = 0;
    int16_t l2 = 0;
    int16_t m2 = 0;
    int16_t lt = 0;
    int32_t text_position = 0;
    int32_t descriptor_position = 0;
    int32_t record_position = 0;
};

// Reads the numbers out of 64 header bytes. Returns 1, or -1 when the magic differs.
int data_file_header_decode(const unsigned char* bytes, data_file_header* out);

// Writes the magic and the numbers into 64 header bytes (uninterpreted bytes become 0).
void data_file_header_encode(const data_file_header* header, unsigned char* bytes);

// The write failure hook of the tests (platform/fault.h): the backend write of a data file
// stream it fails does not happen, as on a full disk (ENOSPC); calls counts the backend writes.
extern fault_countdown data_write_fault;

// The read failure hook of the tests: the backend read of a data file stream it fails does not
// happen and fails with EIO, as a bad sector's read does; calls counts the backend reads.
extern fault_countdown data_read_fault;

// The backend of a data file stream: positioned transfers on some storage. read_at and
// write_at return the number of bytes transferred (fewer at the end of the data) or -1;
// size returns the current size in bytes or -1; close releases the handle (may be null).
struct data_io {
    void* handle = nullptr;
    int64_t (*read_at)(void* handle, void* buffer, size_t count, int64_t position) = nullptr;
    int64_t (*write_at)(void* handle, const void* bytes, size_t count, int64_t position) = nullptr;
    int64_t (*size)(void* handle) = nullptr;
    void (*close)(void* handle) = nullptr;
};

// Returns a backend over an open stdio stream, which the backend then owns (its close closes
// the stream).
data_io data_disk_io(FILE* stream);

// A data file held in memory (tests, fuzzers). Writes grow it; the caller owns bytes and
// releases them with data_memory_release after the file is closed.
struct data_memory {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    int read_only = 0; // 1: writes fail
};

// Returns a backend over the memory (which must outlive the file).
data_io data_memory_io(data_memory* memory);

// Copies size bytes into the memory. Returns 1, or -1 when no block can be had.
int data_memory_set(data_memory* memory, const void* bytes, size_t size);

// Releases the memory's bytes.
void data_memory_release(data_memory* memory);

// The rollback journal of a data file open for update on disk. Before the stream first writes
// over bytes that the file held at the open, the pages holding them (data_journal_page bytes
// each) go to the journal beside the file ("-journal" appended to its path), which is synced
// before the write; the run's writes then go in place, and the journal is deleted when the file
// is closed with every write taken (the commit). A run that ends otherwise (a failed write, a
// kill, a full disk) leaves its journal, and the file is put back as it was at the open: by
// this program at the close, or by the next open that finds the journal and the file's lock
// free (no run holds it). Bytes that cannot change what the file means need no journal: those
// of a record that no field in use at the open covers (a field created by the run becomes
// visible only through its descriptor, which is journaled), and bytes past the file's end at
// the open (new observations; the rollback cuts the file back).
//
// Journal layout: a header of data_journal_header_size bytes, the magic "VELMO JOURNAL" (16
// bytes, NUL-filled), the file's size at the open, its device and inode (64 bits each), the
// page size (32 bits) and a checksum of the bytes before it; then one entry per page: page
// index, byte count and checksum (32 bits each), then the page's bytes as they were.
constexpr int data_journal_page = 4096;
constexpr int data_journal_header_size = 64;
constexpr char data_journal_suffix[] = "-journal";

struct data_journal {
    int active = 0;                              // 1: writes of the stream are journaled
    int fd = -1;                                 // the journal file once made, else -1
    int data_fd = -1;                            // the data file's descriptor
    int64_t base_size = 0;                       // the file's size at the open
    int64_t entries_end = 0;                     // journal bytes written
    int32_t record_position = 0, len = 0, n = 0; // the records at the open
    int32_t* spans = nullptr; // start, end pairs of a record's bytes that fields in use cover
    int span_count = 0;
    unsigned char* pages = nullptr; // one bit per page below base_size: journaled
    unsigned char* work = nullptr;  // the file's bytes of the pages a write touches
    size_t work_size = 0;
    uint64_t device = 0, inode = 0;
    unsigned mode = 0;     // the data file's permission bits, given to the journal
    int counted_dirty = 0; // 1: the stream's buffer holds writes that may change bytes that count
    int updates_free = 0;  // 1: changes made through data_file_records_update touch no such bytes
    char path[data_path_size + 16] = {};
};

// The missing values of fields made by this open, written as the stream reaches their records
// instead of in a pass of their own before (data_file_fields_missing_defer): every window the
// stream reads gets the codes in the fields' bytes of the records after through, as bytes to
// be written out with it. So that no record is left out, a window is read only when the
// records before it are through: those that are not are filled first, window by window.
constexpr int data_fill_room = 256; // the most bytes of a record's fields filled so
struct data_fill {
    int active = 0;
    int first_field = 0;                      // the first of the fields (they follow each other)
    int64_t records = 0;                      // the position of record 1
    int32_t len = 0, n = 0;                   // the records' length and count
    int32_t from = 0, to = 0;                 // the fields' bytes within a record
    int32_t through = 0;                      // records 1 .. through have the bytes in the file
    int counted = 0;                          // 1: the bytes count for the journal
    int busy = 0;                             // 1: filling records before a window
    unsigned char codes[data_fill_room] = {}; // the codes of the bytes from .. to - 1
};

// The buffered stream of a data file: one window of the file in memory.
struct data_stream {
    data_journal journal; // the rollback journal of a file open for update on disk
    data_fill deferred;   // missing values of new fields still to be written
    data_io io;
    unsigned char* buffer = nullptr;
    size_t capacity = 0;
    int64_t start = 0;    // file position of buffer[0]
    size_t fill = 0;      // valid bytes in the buffer
    size_t dirty_low = 0; // buffer range [dirty_low, dirty_high) not yet written
    size_t dirty_high = 0;
    int64_t position = 0; // where the next transfer happens
    int64_t size = 0;     // size of the file as far as the stream knows
    int writable = 0;
    int error = 0;        // a backend transfer failed since the open
    int error_number = 0; // the system's reason (errno) for the first failure, 0 if unknown
    int read_error = 0;   // 1: the first failure was a read that failed or came out short
    int open = 0;
    int lock_fd = -1; // the descriptor whose open holds the file's lock, else -1
};

// No record is current.
constexpr int64_t data_record_none = INT64_MIN;

// One open Velmo data file. The arrays hold one entry per field in use, or per field slot when
// the file was opened with all slots; the record owns them.
struct data_file {
    data_stream stream;
    int32_t known_position = 0; // position after the last transfer; 0 after open and rewind
    int16_t last_transfer = 0;  // 0 none, 1 write, 2 read
    int16_t len = 0, m1 = 0, m = 0;
    int32_t n = 0;
    int16_t l1 = 0, l2 = 0, m2 = 0, lt = 0;
    int32_t text_position = 0, descriptor_position = 0, record_position = 0;
    char** texts = nullptr;          // m2 lines of lt characters, or none
    char** names = nullptr;          // names of name_width characters
    int16_t* lengths = nullptr;      // value length of each field
    char** types = nullptr;          // type strings of l2 - 4 characters (at least 4, blank-filled)
    int16_t* positions = nullptr;    // value position of each field within the record
    unsigned char* record = nullptr; // len bytes for the caller's use
    int16_t slots = 0;               // entries of the arrays: m, or m1 with all slots
    int16_t name_width = 0;          // 8, or l1 with long names
    int32_t seek_count = 0;          // stream repositionings since the open
    int64_t opened_size = 0;         // the file's size and change time when it was opened
    int64_t opened_time = 0;
    uint64_t opened_inode = 0;
    int64_t current_j = data_record_none;   // the record read whole into current, or none
    const unsigned char* current = nullptr; // its bytes, inside the stream's buffer
    unsigned char* value_bytes = nullptr;   // work bytes of one value (len + 9 bytes)
    void* texts_block = nullptr;
    void* names_block = nullptr;
    void* types_block = nullptr;
    char path[data_path_size] = {}; // the path the file was opened by
};

// Opens the data file name and fills f. The name "*" stands for active_data_name; without a
// drive the data directory is put in front; without a "." among the last four characters of
// the name (not of the directory) ".SVO" is appended. all_slots: arrays for every field slot
// (needed before fields are added); long_names: names of the full name area width l1; with_texts:
// read the text lines; writable: open for update ("r+b") rather than read-only. A successful open
// of the file makes the name active_data_name. Returns 1; -1 after "Cannot open Velmo data file
// %s!" (report code 1),
// "%s is not a Velmo data file!" (code 2; also for a truncated or inconsistent file) or
// "\nNot enough memory!". The correlate build always opens for update and names the file as
// written in "Velmo data file %s not found!".
int data_file_open(const char* name, data_file* f, int all_slots = 0, int long_names = 0,
                   int with_texts = 0, int writable = 1);

// As data_file_open once the file is open: reads and checks the header and the tables from an
// open backend, which f then owns (closed by data_file_close, or here when this fails). path names
// the file in messages. Returns 1 or -1 with the messages of data_file_open.
int data_file_open_io(const char* path, const data_io& io, data_file* f, int all_slots,
                      int long_names, int with_texts, int writable);

// Checks header values against each other and against a file of file_size bytes: counts not
// negative, m <= m1, widths that hold a name and a type string, descriptors and texts inside
// the file, records starting inside it and within 32-bit positions (how far the last record must
// reach depends on the fields; data_file_open_io checks it). The text lines are checked whether
// or not they are to be read, so that every open judges a file alike. Returns 1, or -1 when
// the file cannot be a data file.
int data_file_header_check(const data_file_header* header, int64_t file_size);

// Writes what is buffered, closes the stream and releases the arrays that exist. f may be
// closed again; it is then empty.
void data_file_close(data_file* f);

// Closes the stream of f and opens the file name again for update, keeping everything else of f.
// Returns 1; -1 after "Cannot write to data %s" (report code 1), or after data_file_read_check's
// message when a read of f failed (f then stays open as it was). In the correlate build the
// file is already open for update and the result is 1 at once.
int data_file_reopen_writable(const char* name, data_file* f);

// As data_file_reopen_writable for a path already built (f->path reopens the same file).
int data_file_path_reopen_writable(const char* path, data_file* f);

// Reads count bytes at position into buffer (count + 1 bytes) and appends a zero byte. Bytes
// beyond the end of the file read as 0. Returns the position after the bytes.
int32_t data_file_read(data_file* f, void* buffer, int32_t count, int32_t position);

// Writes count bytes at position. Returns the position after them. A failed write is noted in
// the stream's error state (data_file_error); when it was the buffered bytes that had to make
// room for these that could not be written, these bytes are not taken either, so a caller that
// asks after each write stops before anything it wrote after the failure reaches the file.
int32_t data_file_write(data_file* f, const void* bytes, int32_t count, int32_t position);

// Rewinds the stream: known position 0, last transfer none.
void data_file_rewind(data_file* f);

// Writes what is buffered to the file. Returns 1, or -1 when a write failed.
int data_file_flush(data_file* f);

// Returns 1 when a read or write of the stream failed since the open, else 0.
int data_file_error(const data_file* f);

// Returns the system's reason (an errno value) for the first read or write of the stream that
// failed since the open: EFBIG for a file that would pass 32-bit positions, 0 when none failed
// or the reason is not known.
int data_file_error_reason(const data_file* f);

// Returns 1 when the first failure of the stream since the open was a read: a backend read
// that failed, or one that came out short of the size the stream knows (the file was cut by
// another program while open; reason ENODATA). The bytes not read read as 0; else returns 0.
inline int data_file_read_failed(const data_file* f) {
    return f->stream.read_error ? 1 : 0;
}

// Tells whether every read of f since the open came whole, so that the values loaded are the
// file's: 1, or -1 after "Cannot read Velmo data file %s!" with its path (report code 1,
// context "FILE OPEN"; the close notes the system's reason). A pass checks it before it shows or
// saves anything computed from the values.
int data_file_read_check(const data_file* f);

// Writes what is buffered and tells whether the file has taken every write since the open: 1,
// or -1 after "Cannot write to data %s" with its path (report code 1, context "FILE OPEN"), or
// after data_file_read_check's message when a read failed first.
int data_file_written(data_file* f);

// Reads field i of record j into x, decoded by storage type; MISSING_VALUE for a missing value.
// A field of another storage type leaves x unchanged.
void data_file_value_load(data_file* f, int32_t j, int i, double* x);

// Returns 1 when field i exists and has a storage type that loads ("1", "2", "4", "8", "S"),
// else 0.
int data_file_value_known(const data_file* f, int i);

// Reads record j whole (one positioned transfer of len bytes) and makes it the current record,
// whose values then load without further transfers. Returns 1, or 0 when the record does not
// lie wholly in the file (its values then load one by one). Any other transfer ends it.
__attribute__((cold)) int data_file_record_take(data_file* f, int32_t j);

// Decodes the 4 bytes of a single-precision value: MISSING_VALUE when the last byte is 0xFF
// or the value is above 1e37 (the missing codes of storage type "4").
__attribute__((always_inline)) inline double data_single_decode(const unsigned char* b) {
    float v;
    __builtin_memcpy(&v, b, 4);
    const double d = v;
    return b[3] == 0xFF || d > 1e37 ? MISSING_VALUE : d;
}

#if defined(__SSE2__)
// Decodes the 8 bytes of two consecutive single-precision values at once, each as
// data_single_decode does: the first in the low lane, the second in the high lane.
__attribute__((always_inline)) inline __m128d data_single_pair_decode(const unsigned char* b) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    const __m128d d = _mm_cvtps_pd(_mm_castsi128_ps(raw));
    const __m128i last = _mm_cmpeq_epi32(_mm_srli_epi32(raw, 24), _mm_set1_epi32(0xFF));
    const __m128d missing = _mm_or_pd(_mm_castsi128_pd(_mm_unpacklo_epi32(last, last)),
                                      _mm_cmpgt_pd(d, _mm_set1_pd(1e37)));
    return _mm_or_pd(_mm_and_pd(missing, _mm_set1_pd(MISSING_VALUE)), _mm_andnot_pd(missing, d));
}
#endif

// Decodes the bytes b of a numeric field of storage type "1", "2", "4" or "8" into x, as
// data_file_value_load gives it. Returns 1, or 0 (x unchanged) for any other type.
__attribute__((always_inline)) inline int data_field_bytes_decode(char type, const unsigned char* b,
                                                                  double* x) {
    // Singles first: the common storage of measurements.
    if (__builtin_expect(type == '4', 1)) {
        *x = data_single_decode(b);
        return 1;
    }
    switch (type) {
    case '8':
        if (b[7] == 0xFF && b[6] >= 0xE0)
            *x = MISSING_VALUE;
        else
            __builtin_memcpy(x, b, 8);
        return 1;
    case '1':
        *x = b[0] == 255 ? MISSING_VALUE : b[0];
        return 1;
    case '2': {
        const int v = static_cast<int16_t>(b[0] | (b[1] << 8));
        *x = v == 32767 ? MISSING_VALUE : v;
        return 1;
    }
    default:
        return 0;
    }
}

// The quick path of data_file_value_load: a numeric value of the current record (record j is
// taken when it is not current) is decoded from its bytes. Returns 1 with x set, or 0 when
// data_file_value_load must do it.
__attribute__((always_inline)) inline int data_file_value_buffered(data_file* f, int32_t j, int i,
                                                                   double* x) {
    if (__builtin_expect(j != f->current_j, 0) && data_file_record_take(f, j) != 1) return 0;
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(f->slots)) return 0;
    // The value starts inside the record. A numeric field's length is its storage size (the
    // open refuses other descriptors, and new fields get it), and the stream's buffer has room
    // for 8 bytes after the record's end, so the bytes read stay inside the buffer.
    const int position = f->positions[i];
    if (static_cast<unsigned>(position) > static_cast<unsigned>(f->len)) return 0;
    const unsigned char* b = f->current + position;
    return data_field_bytes_decode(f->types[i][0], b, x);
}

// Decodes numeric field i of a record of f from the record's bytes (len bytes) into x, as
// data_file_value_load gives it. Returns 1, or 0 (x unchanged) when field i is not a field of
// storage type "1", "2", "4" or "8" lying wholly inside the record. Reads only the record and
// f's tables, so that several threads may decode records of one file at once.
inline int data_file_record_value(const data_file* f, const unsigned char* record, int i,
                                  double* x) {
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(f->slots)) return 0;
    const char type = f->types[i][0];
    const int size = type == '4' ? 4 : type == '8' ? 8 : type == '2' ? 2 : type == '1' ? 1 : 0;
    const int position = f->positions[i];
    if (size == 0 || position < 0 || position + size > f->len) return 0;
    return data_field_bytes_decode(type, record + position, x);
}

// The position of single-precision field i in the records when its value loads by the quick
// path (a field of storage type "4" inside the record), else -1. A pass over many records
// checks its fields once and then decodes them straight from data_file_record_bytes.
inline int data_file_single_position(const data_file* f, int i) {
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(f->slots)) return -1;
    const int position = f->positions[i];
    if (static_cast<unsigned>(position) > static_cast<unsigned>(f->len)) return -1;
    return f->types[i][0] == '4' ? position : -1;
}

// The bytes of record j (taken when it is not current), valid until the next transfer, with
// room for 8 bytes after the record's end; nullptr when the record does not lie wholly in the
// file (its values then load one by one).
__attribute__((always_inline)) inline const unsigned char* data_file_record_bytes(data_file* f,
                                                                                  int32_t j) {
    if (__builtin_expect(j != f->current_j, 0) && data_file_record_take(f, j) != 1) return nullptr;
    return f->current;
}

// True when a value to be stored counts as missing: |x| > 1e303 (data_value_save's rule), or x
// is not a number.
inline bool data_value_missing(double x) {
    return !(__builtin_fabs(x) <= 1e303);
}

// The single-precision value stored for x: the float nearest to x, plus or minus infinity
// beyond the float range. Up to half a unit above the largest float the nearest is the
// largest float itself; from there (the tie included, which goes to the even infinity) it is
// infinity.
inline float data_single_from(double x) {
    constexpr double rounds_to_infinity = 0x1.ffffffp+127; // FLT_MAX + half its last unit
    if (x >= rounds_to_infinity) return __builtin_huge_valf();
    if (x <= -rounds_to_infinity) return -__builtin_huge_valf();
    if (x > FLT_MAX) return FLT_MAX;
    if (x < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(x);
}

// Encodes x into the 4 (8) bytes of a value of storage type "4" ("8") as data_value_save
// stores it: the type's missing code for a missing value.
inline void data_single_encode(double x, unsigned char* b) {
    const float v = data_value_missing(x) ? data_missing_4 : data_single_from(x);
    __builtin_memcpy(b, &v, 4);
}
inline void data_double_encode(double x, unsigned char* b) {
    const double v = data_value_missing(x) ? data_missing_8 : x;
    __builtin_memcpy(b, &v, 8);
}

// The position of field i in the records when a value may be stored into it straight in the
// bytes of data_file_records_update: a field of storage type "4" or "8" lying wholly inside the
// record and not protected; else -1 (data_value_save must store it, and reports protection).
inline int data_file_store_position(const data_file* f, int i) {
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(f->slots)) return -1;
    const char type = f->types[i][0];
    const int size = type == '4' ? 4 : type == '8' ? 8 : 0;
    const int position = f->positions[i];
    if (size == 0 || f->types[i][2] == 'P' || position < 0 || position + size > f->len) return -1;
    return position;
}

// The bytes of the count records from j on (record j + k at k * len) for reading and changing
// in place, in the stream's buffer by one transfer and marked as changed, so that they are
// written back with it; record j becomes the current record. Valid until the next transfer;
// nullptr when the file is not open for update, count < 1, the records do not lie wholly in the
// file or do not fit the buffer together.
unsigned char* data_file_records_update(data_file* f, int32_t j, int32_t count);

// Declares that the changes a caller makes in the records of data_file_records_update are to the
// values of the count fields at indexes only (the fields a run made, say), so that the journal
// need not look for others. Without it every change there may be to any byte.
void data_file_records_fields(data_file* f, const int* fields, int count);

// Reads the count records from j on into buffer (count * len bytes, record j + k at k * len) by
// positioned transfers of the file's backend, past the stream: nothing of f changes, so that
// several threads may each read their own records of one file at once while no other use of f
// goes on. Writes still in the stream's buffer are not seen (data_file_flush first). Returns 1,
// or -1 when count < 1, the records do not lie wholly in the file as the stream knows its size,
// or a transfer fails or comes short (errno set; buffer then holds what was read).
int data_file_records_read(const data_file* f, int32_t j, int32_t count, unsigned char* buffer);

// Puts the missing-value code of a field of storage type type into its length bytes at place:
// 255 ("1"), 32767 ("2"), 1e38 ("4"), 1e306 ("8") or blanks ("S"); nothing for another type
// or a numeric field shorter than its storage size.
void data_missing_code_put(char type, unsigned char* place, int length);

// Makes fields first .. m - 1 (made by this open, each right after the one before) get their
// missing values as the stream reaches their records instead of at once: whatever then reads or
// writes a record finds the codes in them (or what was stored since), and the close writes them
// into the records not reached (not after a failed write: the journal then puts the file
// back). What reads the file past the stream (data_file_records_read, another open of it) sees
// them once data_file_fields_missing_finish has written them. Called again for a later field,
// every record is filled again. Returns 1, or -1 when
// the fields cannot be filled so (the file is not open for update, their bytes do not follow
// each other, more than data_fill_room bytes); the caller must then write the values itself.
int data_file_fields_missing_defer(data_file* f, int first);

// Writes the missing values that data_file_fields_missing_defer left for the records not yet
// reached, and ends the deferral. Returns 1, or -1 when a write failed.
int data_file_fields_missing_finish(data_file* f);

// Ends the deferral without writing anything more: its fields are being dropped.
void data_file_fields_missing_forget(data_file* f);

// Encodes x into field i of record j. For a field of type "S" the text is written instead (as
// many of its first bytes as the field's length, blanks after its end). j < 1 shows
// "VELMO 62K saving error!", waits for a key and writes nothing.
void data_file_value_save(data_file* f, int32_t j, int i, double x, const char* text = nullptr);

// Copies the raw bytes of field i of record j into text (at most text_size - 1 of them) and
// terminates it.
void data_file_text_load(data_file* f, int32_t j, int i, char* text, size_t text_size);

// Writes the leading bytes of text into field i of record j, as many as the field's length;
// when the text is shorter, blanks fill the rest.
void data_file_text_save(data_file* f, int32_t j, int i, const char* text);

// ---- locks and the rollback journal ----

// How long an open waits for the lock of a file another run or tool holds.
constexpr int data_lock_wait_ms = 3000;

// Puts a data file back as it was before the run that left its journal at journal_path: the
// journal's pages are written back in place, the file is cut to its former size and synced,
// and the journal removed. A journal whose header is incomplete or belongs to another file (the
// file was replaced since) is only removed; an entry cut short ends the journal (its page was
// not written over). data_fd is open for update and locked by the caller, so that no run is
// writing. Returns 1 (also when there was no journal), or -1 with errno set when the file
// could not be put back (the journal then stays for the next open).
int data_journal_recover(const char* journal_path, int data_fd);

// Starts journaling the writes of f's stream, open for update on the disk file path (a Linux
// path) with descriptor data_fd: the size, the records and the fields in use of the open are
// what a rollback goes back to. Returns 1, or -1 when no block can be had.
int data_journal_begin(data_file* f, int data_fd, const char* path);

// Journals what a write of count bytes at position over the stream's backend would change:
// the pages not yet journaled whose bytes (those that count) differ from the file's, read
// through io; the journal is made before the first such write and synced before the write is
// let through. Returns 1, or -1 with errno set when the journal cannot be written (the write
// must not happen then).
int data_journal_before_write(data_journal* j, const data_io& io, const unsigned char* bytes,
                              size_t count, int64_t position);

// Notes a write of count bytes at position into the stream's buffer: when it may change bytes
// that count (any but those of a record that no field in use at the open covers, or past the
// file's end), the next write-out is journaled by comparing what it writes with the file.
void data_journal_write_note(data_journal* j, int64_t position, size_t count);

// Returns 1 when the record bytes [from, to) of a record (from 0) hold no byte that counts.
int data_journal_record_bytes_free(const data_journal* j, int from, int to);

// The commit: deletes the journal (the data file is not synced: its writes stand in the
// system's cache as before). Returns 1, or -1 with errno set (the journal then stays, and the
// next open puts the file back).
int data_journal_commit(data_journal* j);

// Puts the file back as it was at the open from this run's own journal (nothing when no page
// was journaled and the file did not grow). Returns 1, or -1 with errno set.
int data_journal_rollback(data_journal* j);

// Ends journaling and releases the journal's blocks (the journal file is left as it is).
void data_journal_release(data_journal* j);
