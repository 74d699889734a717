// Matrix files: one labelled matrix of doubles with its expression text and comment records.
//
// In memory a matrix is m x n doubles stored column by column: element (i, j) is a[i + m * j].
// Row labels are one block of m * lr characters (label i at i * lr, blank-filled, no
// terminators); column labels one block of n * lc characters in the same way.
//
// On disk (current layout) the file is a header record of 128 bytes
// "MATRIX62D m n k lr lc type", k - 1 comment records and the expression record (128 bytes
// each), the n * lc column label characters, then per row i its lr label characters followed
// by the row's stored elements as little-endian doubles. Files of the earlier layout
// ("MATRIX62" followed by another character) are read as well.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/files.h"

constexpr int matrix_record_size = 128;
constexpr int matrix_expression_size = 128; // the caller's expression buffer, at least this
constexpr int64_t matrix_block_max = 65535; // largest matrix or label block in bytes

// Matrix types: which elements of row i are stored.
constexpr int matrix_general = 0;    // columns 0 .. n - 1
constexpr int matrix_symmetric = 10; // columns 0 .. i (m = n)
constexpr int matrix_diagonal = 20;  // column i only (m = n)

// A checked matrix file header and where its parts lie in the file (byte positions).
struct matrix_header {
    int32_t m, n;   // rows, columns
    int32_t k;      // current layout: text records after the header
    int32_t lr, lc; // row and column label widths
    int32_t type;   // matrix_general, matrix_symmetric or matrix_diagonal
    int early;      // 1 for the earlier layout
    int64_t expression_position;
    int64_t column_label_position;
    int64_t row_label_position; // earlier layout only: the row label block
    int64_t data_position;      // current layout: first row label; earlier: first element
    int64_t file_size;
    char mark[24]; // current layout: the header's eighth word, else empty
};

// The mark a writer of files that belong together puts into each of their headers as the
// eighth word, after the six numbers (which readers of the layout stop at): its buffer size.
constexpr int matrix_mark_size = 24;

// Returns the type that describes A (m x n): 0 when m != n or A is not symmetric, 20 when every
// off-diagonal element is 0, else 10.
int matrix_type_detect(const double* a, int m, int n);

// Returns the number of elements stored for row i of a matrix of the type with n columns
// (current layout).
int matrix_row_stored(int type, int i, int n);

// Reads and checks the header of the open stream: the word, the six (current) or nine
// (earlier) numbers as decimal integers, a known type (10 and 20 only with m = n), and that
// every part the numbers place lies wholly inside the file, and that no count or width exceeds
// the file's size in bytes. Returns 1 with *header filled, or
// -1 when the stream does not hold such a matrix file (nothing is shown). Block sizes are not
// limited here.
int matrix_header_read(FILE* stream, matrix_header* header);

// Saves A (m x n, column-major) under name with the labels (a null label block is written as
// blanks) and type (-1: matrix_type_detect decides; a type that cannot describe A is saved as
// general). A name ending in "!" is saved without it and that shortened name is stored as the
// expression. The comment records copy edit-field lines first_comment_line ..
// first_comment_line + comment_count - 1 (a negative count is 0). Without ":" the data
// directory is put in front; without any "." in the name ".MAT" is appended.
// Returns 1; -1 after "\nCannot open file %s !" or "\nCannot save matrix %s !" and a key.
int matrix_save(const char* name, const double* a, int m, int n, const char* row_labels,
                const char* column_labels, int lr, int lc, int type, const char* expression,
                int comment_count, int first_comment_line);

// A matrix file written whole by matrix_save_ready, not yet in the place of its name.
struct matrix_pending {
    file_replace replace;
    char path[file_replace_path_size] = {}; // the path as messages show it
};

// As matrix_save up to the last step: the new file is written whole and made ready, and the
// file of that name stays as it is until matrix_pending_commit puts the new one in its place
// (matrix_pending_abandon drops it). A writer of files that belong together readies them all
// before it commits any. Returns 1; -1 after the messages of matrix_save (nothing is then
// pending).
// mark, when not null, goes into the header after the six numbers (at most matrix_mark_size - 1
// characters without blanks or commas).
int matrix_save_ready(const char* name, const double* a, int m, int n, const char* row_labels,
                      const char* column_labels, int lr, int lc, int type, const char* expression,
                      int comment_count, int first_comment_line, matrix_pending* out,
                      const char* mark = nullptr);

// Puts a ready matrix file in the place of its name. Returns 1; -1 after "\nCannot save matrix
// %s !" and a key (the earlier file of that name stays).
int matrix_pending_commit(matrix_pending* pending);

// Drops a ready matrix file; the file of its name stays as it is.
void matrix_pending_abandon(matrix_pending* pending);

// Loads the matrix file name. Every argument after the name is an output. a, row_labels and
// column_labels are the caller's blocks (malloc family, released with free or
// matrix_blocks_free): a null pointer gets a new block, a block is resized to the loaded size
// (m * n doubles, m * lr and n * lc characters, each label block followed by a NUL). expression
// (at least matrix_expression_size bytes) gets the first word of the expression record.
// Without ":" the data directory is put in front; ".MAT" is appended when no "." is among the
// name's last four characters. text, when not null (at least matrix_expression_size bytes),
// gets the whole expression record without its trailing blanks; mark, when not null (at least
// matrix_mark_size bytes), the header's mark (empty when it has none). Returns 1; -1 after
// "\nMatrix file %s not found!", "\n%s is not a matrix file!" (also for a truncated or
// inconsistent file) or "\nNot enough space for matrices", each followed by a key.
int matrix_load(const char* name, double*& a, int& m, int& n, char*& row_labels,
                char*& column_labels, int& lr, int& lc, int& type, char* expression,
                char* text = nullptr, char* mark = nullptr);

// As matrix_load, from an open stream (positioned anywhere); path names the file in messages.
// The stream is left open.
int matrix_stream_load(FILE* stream, const char* path, double*& a, int& m, int& n,
                       char*& row_labels, char*& column_labels, int& lr, int& lc, int& type,
                       char* expression, char* text = nullptr, char* mark = nullptr);

// Releases the three blocks of a loaded matrix and sets the pointers to null.
void matrix_blocks_free(double*& a, char*& row_labels, char*& column_labels);
