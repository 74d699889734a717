// A general matrix file read as a data set (kind 4): rows are observations, field 0 "CASE"
// holds the row labels and fields 1 .. c the columns. Values are read from the file at each load.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/dataset.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/files.h"
#include "platform/host_memory.h"

namespace {

constexpr int header_record_size = 128;
constexpr int label_width = 8;

// Reads the header record and checks it against the file: the word "MATRIX62D", a general
// matrix with row labels of 8 characters, and every part inside the file. Fills r, c, k and lc.
int header_check(FILE* stream, int32_t* r, int32_t* c, int32_t* k, int32_t* lc) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || st.st_size > INT32_MAX) return -1;
    int64_t size = st.st_size;
    char record[header_record_size + 1];
    if (fread(record, 1, header_record_size, stream) != header_record_size) return -1;
    record[header_record_size] = '\0';
    if (memcmp(record, "MATRIX62D", 9) != 0) return -1;
    char* words[7];
    if (split_words(record, words, 7) < 7) return -1;
    long value[6];
    for (int w = 0; w < 6; ++w) {
        char* end;
        value[w] = strtol(words[w + 1], &end, 10);
        if (end == words[w + 1] || value[w] < 0 || value[w] > INT32_MAX) return -1;
    }
    if (value[5] != 0 || value[3] != label_width || value[2] < 1) return -1;
    // Field indexes are 16-bit: at most 32766 columns besides CASE.
    if (value[1] > 32766) return -1;
    int64_t labels = int64_t(header_record_size) * (value[2] + 1);
    int64_t data_start = labels + int64_t(value[1]) * value[4];
    int64_t row = int64_t(value[1] + 1) * 8;
    if (data_start > size || value[0] > (size - data_start) / (row > 0 ? row : 1)) return -1;
    *r = static_cast<int32_t>(value[0]);
    *c = static_cast<int32_t>(value[1]);
    *k = static_cast<int32_t>(value[2]);
    *lc = static_cast<int32_t>(value[4]);
    return 1;
}

// Reads 8 bytes of observation j, field i into out; bytes that cannot be read are 0.
void element_read(data_set* d, int32_t j, int i, unsigned char* out) {
    memset(out, 0, 8);
    int64_t position = d->matrix_data_start + (static_cast<int64_t>(j - 1) * d->m + i) * 8;
    if (d->matrix_stream == nullptr || position < 0 || position > INT32_MAX - 8) return;
    if (fseek(d->matrix_stream, static_cast<long>(position), SEEK_SET) != 0) return;
    if (fread(out, 1, 8, d->matrix_stream) != 8) clearerr(d->matrix_stream);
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
    int32_t r = 0, c = 0, k = 0, lc = 0;
    if (header_check(stream, &r, &c, &k, &lc) != 1) {
        fclose(stream);
        screen_refuse("\n%s is not a (suitable) matrix file!", path);
        return -1;
    }
    int m = c + 1;
    // One block: name and type pointers, names (9 bytes), types (5), lengths, active list.
    size_t pointers = 2 * sizeof(char*) * static_cast<size_t>(m);
    size_t size = pointers + 9u * m + 5u * m + 2u * m + 2u * m;
    auto* block = static_cast<char*>(memory_block_allocate(size));
    if (block == nullptr) {
        fclose(stream);
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    d->kind = dataset_kind_matrix;
    d->matrix_stream = stream;
    d->matrix_data_start = header_record_size * (k + 1) + c * lc;
    d->work = block;
    d->m = static_cast<int16_t>(m);
    d->n = r;
    d->m_act = static_cast<int16_t>(c);
    d->l1 = 1;
    d->l2 = r;
    d->type_width = 4;
    d->names = reinterpret_cast<char**>(block);
    d->types = d->names + m;
    char* names = block + pointers;
    char* types = names + 9 * m;
    d->lengths = reinterpret_cast<int16_t*>(types + 5 * m);
    d->v = d->lengths + m;
    d->positions = nullptr;

    fseek(stream, header_record_size * (k + 1), SEEK_SET);
    for (int i = 0; i < m; ++i) {
        d->names[i] = names + 9 * i;
        d->types[i] = types + 5 * i;
        memcpy(d->types[i], "8A- ", 5);
        memset(d->names[i], ' ', 8);
        d->lengths[i] = 8;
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
