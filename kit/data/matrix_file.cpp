// Matrix files: saving and loading one labelled matrix, and the layout's header checks.
#include "kit/data/matrix_file.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/memory_block.h"
#include "kit/frame/screen.h"
#include "platform/files.h"
#include "platform/host_memory.h"
#include "platform/text.h"

#include <initializer_list>

namespace {

constexpr char matrix_word[] = "MATRIX62";
constexpr int matrix_word_length = 8;
constexpr int header_words_max = 10;

// Reads a header number: a decimal integer from 0 to INT32_MAX and nothing else. Returns 1 and
// the value, or -1.
int header_number(const char* word, int32_t* value) {
    if (*word < '0' || *word > '9') return -1;
    char* end = nullptr;
    long long v = strtoll(word, &end, 10);
    if (*end != '\0' || v > INT32_MAX) return -1;
    *value = static_cast<int32_t>(v);
    return 1;
}

// Returns the end of a region of count items of width bytes from position, or -1 when it does
// not lie wholly inside a file of size bytes.
int64_t region_end(int64_t position, int64_t count, int64_t width, int64_t size) {
    if (position < 0 || position > size) return -1;
    if (width > 0 && count > (size - position) / width) return -1;
    return position + count * width;
}

// Returns the number of elements the earlier layout stores for column j.
int64_t early_column_stored(int type, int j, int m) {
    if (type == matrix_symmetric) return j + 1;
    if (type == matrix_diagonal) return 1;
    return m;
}

bool type_known(int32_t type) {
    return type == matrix_general || type == matrix_symmetric || type == matrix_diagonal;
}

// Places the parts of a current-layout file and checks that they fit it.
int current_layout_check(matrix_header* h) {
    if (h->k < 1) return -1;
    h->expression_position = int64_t{matrix_record_size} * h->k;
    h->column_label_position = h->expression_position + matrix_record_size;
    h->row_label_position = -1;
    int64_t end = region_end(h->column_label_position, h->n, h->lc, h->file_size);
    if (end < 0) return -1;
    h->data_position = end;
    end = region_end(end, h->m, h->lr, h->file_size);
    if (end < 0) return -1;
    int64_t elements = h->m;
    if (h->type == matrix_general) elements = int64_t{h->m} * h->n;
    if (h->type == matrix_symmetric) elements = int64_t{h->m} * (int64_t{h->m} + 1) / 2;
    return region_end(end, elements, 8, h->file_size) < 0 ? -1 : 1;
}

// Places the parts of an earlier-layout file by its record numbers and checks that they fit.
int early_layout_check(matrix_header* h, const int32_t records[4]) {
    for (int r = 0; r < 4; r++)
        if (records[r] < 1) return -1;
    h->expression_position = int64_t{matrix_record_size} * (records[0] - 1);
    h->column_label_position = int64_t{matrix_record_size} * (records[1] - 1);
    h->row_label_position = int64_t{matrix_record_size} * (records[2] - 1);
    h->data_position = int64_t{matrix_record_size} * (records[3] - 1);
    int64_t elements = h->n;
    if (h->type == matrix_general) elements = int64_t{h->m} * h->n;
    if (h->type == matrix_symmetric) elements = int64_t{h->n} * (int64_t{h->n} + 1) / 2;
    if (region_end(h->expression_position, 1, matrix_record_size, h->file_size) < 0) return -1;
    if (region_end(h->column_label_position, h->n, h->lc, h->file_size) < 0) return -1;
    if (region_end(h->row_label_position, h->m, h->lr, h->file_size) < 0) return -1;
    return region_end(h->data_position, elements, 8, h->file_size) < 0 ? -1 : 1;
}

// Resizes a caller's block to size bytes (at least one), refusing sizes over the block limit.
// The old block stays the caller's when the resizing fails. Returns 1 or -1.
int block_resize(void** block, int64_t size) {
    if (size < 0 || size > matrix_block_max + 1) return -1;
    if (size == 0) size = 1;
    void* resized = memory_block_resize(*block, static_cast<size_t>(size));
    if (resized == nullptr) return -1;
    *block = resized;
    return 1;
}

// Reads count bytes at the stream's position. Returns 1, or -1 on a short read.
int bytes_read(FILE* stream, void* out, size_t count) {
    return count == 0 || fread(out, 1, count, stream) == count ? 1 : -1;
}

int stream_seek(FILE* stream, int64_t position) {
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0 ? 1 : -1;
}

// Reads one little-endian double.
int double_read(FILE* stream, double* x) {
    unsigned char b[8];
    if (bytes_read(stream, b, 8) < 0) return -1;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; i--)
        bits = bits << 8 | b[i];
    *x = std::bit_cast<double>(bits);
    return 1;
}

// Writes one little-endian double.
void double_write(FILE* stream, double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    unsigned char b[8];
    for (int i = 0; i < 8; i++)
        b[i] = static_cast<unsigned char>(bits >> (8 * i));
    fwrite(b, 1, 8, stream);
}

// Writes count characters of text (blanks where text is null), then blanks up to width.
void text_write(FILE* stream, const char* text, int64_t count, int64_t width) {
    if (count < 0) count = 0;
    if (text != nullptr && count > 0) fwrite(text, 1, static_cast<size_t>(count), stream);
    for (int64_t c = text != nullptr ? count : 0; c < width; c++)
        fputc(' ', stream);
}

// Refuses a load in the matrix shadow, which ends with it: the file is not there, or is no
// matrix file. Returns -1.
int load_refuse(const char* path, bool found) {
    host_link.message_shadow = '1';
    if (found)
        screen_refuse("\n%s is not a matrix file!", path);
    else
        screen_refuse("\nMatrix file %s not found!", path);
    host_link.message_shadow = ' ';
    return -1;
}

} // namespace

int matrix_type_detect(const double* a, int m, int n) {
    if (m != n) return matrix_general;
    int type = matrix_diagonal;
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < i; j++) {
            double lower = a[i + int64_t{m} * j];
            if (lower != a[j + int64_t{m} * i]) return matrix_general;
            if (lower != 0) type = matrix_symmetric;
        }
    }
    return type;
}

int matrix_row_stored(int type, int i, int n) {
    if (type == matrix_symmetric) return i + 1;
    if (type == matrix_diagonal) return 1;
    return n;
}

int matrix_header_read(FILE* stream, matrix_header* header) {
    matrix_header h{};
    if (fseeko(stream, 0, SEEK_END) != 0) return -1;
    h.file_size = ftello(stream);
    if (h.file_size < matrix_record_size || stream_seek(stream, 0) < 0) return -1;

    char record[matrix_record_size + 1];
    if (bytes_read(stream, record, matrix_record_size) < 0) return -1;
    record[matrix_record_size] = '\0';
    char* words[header_words_max];
    int count = split_words(record, words, header_words_max);
    if (count < 1 || strncmp(words[0], matrix_word, matrix_word_length) != 0) return -1;
    h.early = words[0][matrix_word_length] != 'D';

    int32_t v[header_words_max - 1] = {};
    int wanted = h.early ? 9 : 6;
    if (count < wanted + 1) return -1;
    for (int w = 0; w < wanted; w++)
        if (header_number(words[w + 1], &v[w]) < 0) return -1;
    h.m = v[0];
    h.n = v[1];
    if (h.early) {
        // m n expression-record column-label-record lc row-label-record lr data-record type
        h.k = 0;
        h.lc = v[4];
        h.lr = v[6];
        h.type = v[8];
    } else {
        h.k = v[2];
        h.lr = v[3];
        h.lc = v[4];
        h.type = v[5];
    }
    if (!h.early && count > 7) snprintf(h.mark, sizeof h.mark, "%s", words[7]);
    if (!type_known(h.type) || (h.type != matrix_general && h.m != h.n)) return -1;
    // A count or width whose part takes no bytes (rows of no element and no label, labels of
    // no row) is still held to the file's size: no file describes more of anything than it
    // has bytes.
    for (int32_t amount : {h.m, h.n, h.k, h.lr, h.lc})
        if (amount > h.file_size) return -1;
    const int32_t records[4] = {v[2], v[3], v[5], v[7]};
    int checked = h.early ? early_layout_check(&h, records) : current_layout_check(&h);
    if (checked < 0) return -1;
    *header = h;
    return 1;
}

int matrix_save_ready(const char* name, const double* a, int m, int n, const char* row_labels,
                      const char* column_labels, int lr, int lc, int type, const char* expression,
                      int comment_count, int first_comment_line, matrix_pending* out,
                      const char* mark) {
    // A name is a word of a line, so it fits a line's room; so does a comment line.
    static char file_name[32768];
    static char line[32768];
    text_copy(file_name, sizeof file_name, name);
    const size_t name_length = strlen(file_name);
    if (name_length > 0 && file_name[name_length - 1] == '!') {
        file_name[name_length - 1] = '\0';
        expression = file_name;
    }
    // A saved name with a "." anywhere keeps it as its extension.
    char path[file_replace_path_size];
    const int built = path_build(path, sizeof path, host_link.data_directory, file_name, ".MAT",
                                 path_extension_name_any);
    // Written whole by file_replace and put in place by matrix_pending_commit: a failed save
    // keeps the earlier matrix of that name.
    file_replace& replace = out->replace;
    snprintf(out->path, sizeof out->path, "%s", path);
    FILE* stream = built == 1 && file_replace_open(path, &replace) == 1 ? replace.stream : nullptr;
    if (stream == nullptr) {
        host_reason_note(path, built == 1 ? errno : ENAMETOOLONG);
        screen_refuse("\nCannot open file %s !", path);
        return -1;
    }
    if (m < 0) m = 0;
    if (n < 0) n = 0;
    if (lr < 0) lr = 0;
    if (lc < 0) lc = 0;
    if (comment_count < 0) comment_count = 0;
    if (type == -1) type = matrix_type_detect(a, m, n);
    // A type that cannot describe the matrix would store the wrong elements: keep them all.
    if (!type_known(type) || (type != matrix_general && m != n)) type = matrix_general;

    char header[matrix_record_size + 1];
    int used = snprintf(header, sizeof header, "MATRIX62D %d %d %d %d %d %d", m, n,
                        comment_count + 1, lr, lc, type);
    if (mark != nullptr && mark[0] != '\0')
        used += snprintf(header + used, sizeof header - static_cast<size_t>(used), " %.*s",
                         matrix_mark_size - 1, mark);
    text_write(stream, header, used, matrix_record_size);

    int line_length = host_link.line_length > 0 ? host_link.line_length : 1;
    int columns = host_link.text_columns;
    if (columns > line_length - 1) columns = line_length - 1;
    if (columns > matrix_record_size) columns = matrix_record_size;
    if (columns < 0) columns = 0;
    static_assert(sizeof line > 32766, "a line of the longest edit field");
    for (int c = 0; c < comment_count; c++) {
        edit_line_read(line, first_comment_line + c);
        text_write(stream, line + 1, columns, matrix_record_size);
    }

    const char* text = expression != nullptr ? expression : "";
    text_write(stream, text, static_cast<int64_t>(strnlen(text, matrix_record_size)),
               matrix_record_size);
    text_write(stream, column_labels, int64_t{n} * lc, int64_t{n} * lc);
    for (int i = 0; i < m; i++) {
        text_write(stream, row_labels != nullptr ? row_labels + int64_t{i} * lr : nullptr, lr, lr);
        int first = type == matrix_diagonal ? i : 0;
        int last = type == matrix_general ? n - 1 : i;
        for (int j = first; j <= last; j++)
            double_write(stream, a[i + int64_t{m} * j]);
    }

    if (file_replace_ready(&replace) != 1) {
        host_reason_note(path, errno);
        screen_refuse("\nCannot save matrix %s !", path);
        return -1;
    }
    return 1;
}

int matrix_pending_commit(matrix_pending* pending) {
    if (file_replace_commit(&pending->replace) != 1) {
        host_reason_note(pending->path, errno);
        screen_refuse("\nCannot save matrix %s !", pending->path);
        return -1;
    }
    return 1;
}

void matrix_pending_abandon(matrix_pending* pending) {
    file_replace_abandon(&pending->replace);
}

int matrix_save(const char* name, const double* a, int m, int n, const char* row_labels,
                const char* column_labels, int lr, int lc, int type, const char* expression,
                int comment_count, int first_comment_line) {
    matrix_pending pending;
    if (matrix_save_ready(name, a, m, n, row_labels, column_labels, lr, lc, type, expression,
                          comment_count, first_comment_line, &pending) != 1)
        return -1;
    return matrix_pending_commit(&pending);
}

int matrix_stream_load(FILE* stream, const char* path, double*& a, int& m, int& n,
                       char*& row_labels, char*& column_labels, int& lr, int& lc, int& type,
                       char* expression, char* text, char* mark) {
    matrix_header h;
    if (matrix_header_read(stream, &h) < 0) return load_refuse(path, true);

    int64_t elements = int64_t{h.m} * h.n;
    int64_t row_bytes = int64_t{h.m} * h.lr;
    int64_t column_bytes = int64_t{h.n} * h.lc;
    void* blocks[3] = {a, row_labels, column_labels};
    bool room = elements * 8 <= matrix_block_max && row_bytes <= matrix_block_max &&
                column_bytes <= matrix_block_max && block_resize(&blocks[0], elements * 8) > 0 &&
                block_resize(&blocks[1], row_bytes + 1) > 0 &&
                block_resize(&blocks[2], column_bytes + 1) > 0;
    a = static_cast<double*>(blocks[0]);
    row_labels = static_cast<char*>(blocks[1]);
    column_labels = static_cast<char*>(blocks[2]);
    if (!room) {
        screen_refuse("\nNot enough space for matrices");
        return -1;
    }
    if (h.type == matrix_diagonal)
        for (int64_t e = 0; e < elements; e++)
            a[e] = 0;

    char record[matrix_record_size];
    int ok = stream_seek(stream, h.expression_position) > 0 &&
             bytes_read(stream, record, matrix_record_size) > 0 &&
             stream_seek(stream, h.column_label_position) > 0 &&
             bytes_read(stream, column_labels, static_cast<size_t>(column_bytes)) > 0;
    if (ok && !h.early) {
        ok = stream_seek(stream, h.data_position) > 0;
        for (int i = 0; ok && i < h.m; i++) {
            ok = bytes_read(stream, row_labels + int64_t{i} * h.lr, static_cast<size_t>(h.lr)) > 0;
            int first = h.type == matrix_diagonal ? i : 0;
            int last = h.type == matrix_general ? h.n - 1 : i;
            for (int j = first; ok && j <= last; j++)
                ok = double_read(stream, &a[i + int64_t{h.m} * j]) > 0;
        }
    } else if (ok) {
        ok = stream_seek(stream, h.row_label_position) > 0 &&
             bytes_read(stream, row_labels, static_cast<size_t>(row_bytes)) > 0 &&
             stream_seek(stream, h.data_position) > 0;
        for (int j = 0; ok && j < h.n; j++) {
            int first = h.type == matrix_diagonal ? j : 0;
            int64_t stored = early_column_stored(h.type, j, h.m);
            for (int64_t i = first; ok && i < first + stored; i++)
                ok = double_read(stream, &a[i + int64_t{h.m} * j]) > 0;
        }
    }
    if (!ok) return load_refuse(path, true);

    // A symmetric matrix is stored as one triangle (the lower one by rows in the current
    // layout, the upper one by columns in the earlier one); mirror it onto the other.
    if (h.type == matrix_symmetric) {
        for (int i = 0; i < h.m; i++) {
            for (int j = 0; j < i; j++) {
                double* lower = &a[i + int64_t{h.m} * j];
                double* upper = &a[j + int64_t{h.m} * i];
                if (h.early)
                    *lower = *upper;
                else
                    *upper = *lower;
            }
        }
    }
    row_labels[row_bytes] = '\0';
    column_labels[column_bytes] = '\0';
    memcpy(expression, record, matrix_record_size - 1);
    expression[matrix_record_size - 1] = '\0';
    if (text != nullptr) {
        int length = matrix_record_size - 1;
        while (length > 0 && (record[length - 1] == ' ' || record[length - 1] == '\0'))
            --length;
        memcpy(text, record, static_cast<size_t>(length));
        text[length] = '\0';
    }
    char* blank = strchr(expression, ' ');
    if (blank != nullptr) *blank = '\0';
    if (mark != nullptr) snprintf(mark, matrix_mark_size, "%s", h.mark);

    m = h.m;
    n = h.n;
    lr = h.lr;
    lc = h.lc;
    type = h.type;
    return 1;
}

int matrix_load(const char* name, double*& a, int& m, int& n, char*& row_labels,
                char*& column_labels, int& lr, int& lc, int& type, char* expression, char* text,
                char* mark) {
    char path[file_replace_path_size];
    const int built = path_build(path, sizeof path, host_link.data_directory, name, ".MAT",
                                 path_extension_name_later);
    FILE* stream = built == 1 ? file_open(path, "rb") : nullptr;
    if (stream == nullptr) {
        if (built == 1) host_reason_note(path, errno);
        return load_refuse(path, false);
    }
    int result = matrix_stream_load(stream, path, a, m, n, row_labels, column_labels, lr, lc, type,
                                    expression, text, mark);
    fclose(stream);
    return result;
}

void matrix_blocks_free(double*& a, char*& row_labels, char*& column_labels) {
    free(a);
    free(row_labels);
    free(column_labels);
    a = nullptr;
    row_labels = nullptr;
    column_labels = nullptr;
}
