// A general matrix file read as a data set (kind 4): rows are observations, field 0 "CASE"
// holds the row labels and fields 1 .. c the columns. Values are read from the file at each load.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/dataset.h"
#include "kit/data/matrix_file.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/files.h"
#include "platform/host_memory.h"

namespace {

constexpr int label_width = 8;

// Reads the header by the matrix file's own reader and checks that the file suits a data set:
// the current layout of a general matrix with row labels of 8 characters and at most 32766
// columns (field indexes are 16-bit, CASE among them). Returns 1 with *h filled, or -1.
int header_check(FILE* stream, matrix_header* h) {
    if (matrix_header_read(stream, h) != 1) return -1;
    // Its elements are read at 32-bit positions.
    if (h->early || h->type != matrix_general || h->lr != label_width || h->n > 32766 ||
        h->file_size > INT32_MAX)
        return -1;
    return 1;
}

// Notes the first element read that failed, with the system's reason.
void element_read_fail(data_set* d) {
    if (d->matrix_read_error == 0) d->matrix_read_error = errno != 0 ? errno : EIO;
}

// Reads 8 bytes of observation j, field i into out; bytes that cannot be read are 0, and the
// failure is noted (the file's elements lie within it by its header: a short read means the
// file was cut since the open).
void element_read(data_set* d, int32_t j, int i, unsigned char* out) {
    memset(out, 0, 8);
    int64_t position = d->matrix_data_start + (static_cast<int64_t>(j - 1) * d->m + i) * 8;
    if (d->matrix_stream == nullptr || position < 0 || position > INT32_MAX - 8) return;
    errno = 0;
    if (fseek(d->matrix_stream, static_cast<long>(position), SEEK_SET) != 0) {
        element_read_fail(d);
        return;
    }
    if (fread(out, 1, 8, d->matrix_stream) != 8) {
        if (!ferror(d->matrix_stream)) errno = ENODATA;
        element_read_fail(d);
        clearerr(d->matrix_stream);
    }
}

} // namespace

int matrix_data_set_open(const char* name, data_set* d) {
    *d = data_set{};
    char path[data_path_size];
    // The name as written: no extension is added.
    const int built =
        path_build(path, sizeof path, host_link.data_directory, name, "", path_extension_never);
    FILE* stream = built == 1 ? file_open(path, "rb") : nullptr;
    if (stream == nullptr) {
        host_reason_note(path, built == 1 ? errno : ENAMETOOLONG);
        screen_refuse("\nMatrix file %s not found!", path);
        return -1;
    }
    matrix_header header;
    if (header_check(stream, &header) != 1) {
        fclose(stream);
        screen_refuse("\n%s is not a (suitable) matrix file!", path);
        return -1;
    }
    const int32_t r = header.m, c = header.n, lc = header.lc;
    int m = c + 1;
    // The field tables, then the path for the messages of later reads.
    const size_t tables_size = dataset_field_tables_size(m);
    auto* block = static_cast<char*>(memory_block_allocate(tables_size + data_path_size));
    if (block == nullptr) {
        fclose(stream);
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    d->kind = dataset_kind_matrix;
    d->matrix_stream = stream;
    d->matrix_data_start = static_cast<int32_t>(header.data_position);
    d->work = block;
    d->m = static_cast<int16_t>(m);
    d->n = r;
    d->m_act = static_cast<int16_t>(c);
    d->l1 = 1;
    d->l2 = r;
    d->type_width = 4;
    dataset_field_tables_pack(d, block, m);
    d->positions = nullptr;
    text_copy(block + tables_size, data_path_size, path);
    d->matrix_path = block + tables_size;

    fseek(stream, static_cast<long>(header.column_label_position), SEEK_SET);
    for (int i = 0; i < m; ++i) {
        if (i == 0) {
            memcpy(d->names[0], "CASE", 4);
            d->types[0][0] = 'S';
            d->types[0][3] = '-';
            continue;
        }
        d->v[i - 1] = static_cast<int16_t>(i);
        // The label's non-blank characters, at most 8 of them, form the name.
        int kept = 0;
        for (int32_t b = 0; b < lc; ++b) {
            int ch = fgetc(stream);
            if (ch == EOF) break;
            if (ch != ' ' && kept < 8) d->names[i][kept++] = static_cast<char>(ch);
        }
    }
    if (ferror(stream)) {
        host_reason_note(path, errno);
        screen_refuse("\nCannot read matrix file %s!", path);
        memory_block_release(block);
        fclose(stream);
        *d = data_set{};
        return -1;
    }
    if (host_link.active_data_name != nullptr) host_link.active_data_name[0] = '\0';
    return 1;
}

void matrix_data_set_load(data_set* d, int32_t j, int i, double* x) {
    unsigned char bytes[9];
    element_read(d, j, i, bytes);
    if (i == 0) {
        bytes[8] = '\0';
        *x = strtod(reinterpret_cast<const char*>(bytes), nullptr);
        return;
    }
    memcpy(x, bytes, 8);
}

int matrix_data_set_alpha_load(data_set* d, int32_t j, int i, char* text, size_t text_size) {
    if (i != 0) {
        screen_refuse("\nOnly CASE to be used as string variable!");
        return 1;
    }
    unsigned char bytes[8];
    element_read(d, j, 0, bytes);
    if (text_size == 0) return 1;
    size_t n = text_size - 1 < 8 ? text_size - 1 : 8;
    memcpy(text, bytes, n);
    text[n] = '\0';
    return 1;
}
