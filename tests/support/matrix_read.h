// A matrix file of a test's scratch directory as matrix_load gives it, with its header and
// expression records as written: for end-to-end tests that check the matrices a module saved.
#pragma once
#include <string>
#include <vector>

#include "kit/data/matrix_file.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/support/memory_host.h"

// A matrix file as matrix_load gives it, with its first two records as written.
struct matrix_read_result {
    int ok = -1;
    int m = 0, n = 0, lr = 0, lc = 0, type = -1;
    std::vector<double> a;
    std::string row_labels, column_labels;
    std::string header, expression; // the header and expression records, trailing blanks cut
                                    // (the header without the run's mark)
    std::string mark;               // the mark of the run that wrote the file, "" when none
};

inline std::string blanks_cut(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Loads the matrix file name from dir through matrix_load.
inline matrix_read_result matrix_read(const std::string& dir, const char* name) {
    matrix_read_result r;
    std::string bytes = e2e_file_read(dir + "/" + name);
    if (bytes.size() >= 256) {
        r.header = blanks_cut(matrix_mark_strip(bytes, &r.mark).substr(0, 128));
        r.expression = blanks_cut(bytes.substr(128, 128));
    }
    host_settings settings;
    settings.data_directory = dir + "/";
    memory_host h;
    memory_host_open(&h, settings, {});
    double* a = nullptr;
    char* row_labels = nullptr;
    char* column_labels = nullptr;
    char expression[matrix_expression_size];
    r.ok =
        matrix_load(name, a, r.m, r.n, row_labels, column_labels, r.lr, r.lc, r.type, expression);
    if (r.ok == 1) {
        r.a.assign(a, a + static_cast<size_t>(r.m) * r.n);
        r.row_labels.assign(row_labels, static_cast<size_t>(r.m) * r.lr);
        r.column_labels.assign(column_labels, static_cast<size_t>(r.n) * r.lc);
    }
    matrix_blocks_free(a, row_labels, column_labels);
    memory_host_close(&h);
    return r;
}
