// Loads a matrix file made of the fuzz bytes, read from memory, into fresh blocks and checks
// what a successful load promises: sizes inside the limits, terminated label blocks, and the
// structure of a symmetric or diagonal matrix.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_host.h"
#include "host/host_image.h"
#include "kit/data/matrix_file.h"
#include "kit/frame/host_link.h"
#include "platform/host_memory.h"

namespace {

// Binds the kit once to a host in memory whose keys never block and whose messages are not
// echoed.
void fuzz_host_bind() {
    static bool bound = false;
    static host_image image;
    if (bound) return;
    host_settings settings;
    settings.line_count = 10;
    fuzz_host_open(settings, &image);
    bound = true;
}

bool same_bits(double x, double y) {
    return memcmp(&x, &y, sizeof x) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host_bind();
    if (size == 0) return 0;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (stream == nullptr) return 0;
    double* a = nullptr;
    char* row_labels = nullptr;
    char* column_labels = nullptr;
    int m = -1, n = -1, lr = -1, lc = -1, type = -1;
    char expression[matrix_expression_size];
    int result = matrix_stream_load(stream, "FUZZ", a, m, n, row_labels, column_labels, lr, lc,
                                    type, expression);
    fclose(stream);
    if (result == 1) {
        if (m < 0 || n < 0 || lr < 0 || lc < 0) abort();
        if (int64_t{m} * n * 8 > matrix_block_max || int64_t{m} * lr > matrix_block_max ||
            int64_t{n} * lc > matrix_block_max)
            abort();
        if (row_labels[int64_t{m} * lr] != '\0' || column_labels[int64_t{n} * lc] != '\0') abort();
        if (strnlen(expression, matrix_expression_size) >= matrix_expression_size) abort();
        if (type != matrix_general && m != n) abort();
        for (int i = 0; i < m; i++) {
            for (int j = 0; j < n; j++) {
                double x = a[i + int64_t{m} * j];
                if (type == matrix_symmetric && !same_bits(x, a[j + int64_t{m} * i])) abort();
                if (type == matrix_diagonal && i != j && x != 0) abort();
            }
        }
    } else if (result != -1) {
        abort();
    }
    matrix_blocks_free(a, row_labels, column_labels);
    return 0;
}
