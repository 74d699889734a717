// Data sets: one record for the four kinds of source a data set name can stand for, loading one
// value of one observation, and finding fields by name or role.
//
// Kinds: 1 a labelled DATA table in the edit field, 2 a Velmo data file, 3 a plain DATA block
// in the edit field, 4 a matrix file read as a table. Observations j count from 1 to n, fields
// i from 0 to m - 1; l1 .. l2 is the range callers visit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "kit/data/data_file.h"

constexpr int16_t dataset_kind_table = 1;  // labelled DATA table (values stay in the edit field)
constexpr int16_t dataset_kind_file = 2;   // Velmo data file
constexpr int16_t dataset_kind_block = 3;  // plain DATA block (values read into memory)
constexpr int16_t dataset_kind_matrix = 4; // matrix file read as a table

struct data_table; // the labelled table of kind 1 (kit/data/data_block.h)

// The values data_value_save could not store as they were, per field: stored as missing because
// they did not fit, or stored with their fraction cut. data_save_report tells them. Fields
// beyond the table's entries are counted together in the last one.
constexpr int data_save_tally_fields = 32;
struct data_save_tally {
    int16_t fields[data_save_tally_fields] = {}; // the field of each entry in use
    int64_t unfit[data_save_tally_fields] = {};  // values stored as missing
    int64_t cut[data_save_tally_fields] = {};    // values stored without their fraction
    int count = 0;                               // entries in use
};

// One open data set. For a data file the names, lengths, types and positions arrays are the
// data_file's own. The active list v holds the indexes of the active fields; its first m_act
// entries are meaningful.
struct data_set {
    data_file file;                    // kind 2: the data file
    data_table* table = nullptr;       // kind 1: the table block
    FILE* matrix_stream = nullptr;     // kind 4: the matrix file
    int32_t matrix_data_start = 0;     // kind 4: file position of the first row
    int matrix_read_error = 0;         // kind 4: the errno of the first element read that failed
                                       // or came short (EIO when none was set), else 0
    const char* matrix_path = nullptr; // kind 4: the file's path, in the work block
    int16_t kind = 0;
    void* work = nullptr;         // kinds 1, 2: the active list; 3: values and field tables;
                                  // 4: field tables and active list
    int16_t m = 0;                // fields
    int32_t n = 0;                // observations
    int16_t m_act = 0;            // active fields
    int32_t l1 = 0, l2 = 0;       // first and last observation to be used
    int16_t type_width = 0;       // width of the type strings
    int16_t* v = nullptr;         // active list, m entries (more with all slots)
    char** names = nullptr;       // field names
    int16_t* lengths = nullptr;   // value length of each field (kind 1 without mask: 0)
    char** types = nullptr;       // type strings
    int16_t* positions = nullptr; // kinds 1 (with a mask) and 2: value positions, else null
    double* values = nullptr;     // kind 3: n x m values, observation-major (inside work)
    data_save_tally tally;        // values saved with a loss, until data_save_report
};

// Opens the data set name with its data file opened for update and no options. Returns 1 or -1
// (already reported).
int dataset_open(const char* name, data_set* d);

// As dataset_open with the data file opened read-only (the correlate build opens for update).
int dataset_open_readonly(const char* name, data_set* d);

// How dataset_open_ext opens a Velmo data file (data_file_open); the other kinds take none.
// Written as designated initializers: dataset_open_ext(name, d, {.all_slots = 1}).
struct dataset_options {
    int all_slots = 0;  // arrays for every field slot, needed before fields are created
    int long_names = 0; // names of the whole name area width, not only their first 8
    int with_texts = 0; // the file's text lines read
    int writable = 1;   // opened for update, else read-only (the correlate build: always update)
};

// Opens the data set name: "*" stands for active_data_name; a name holding ".M" (after upper
// casing) is a matrix file; a DATA line of the edit field whose second word is the name makes a
// labelled table, "DATA name IN file [l1 [l2]]" a range of a data file, and "DATA name:" a plain
// block; anything else is a Velmo data file opened with the options. Returns 1, or -1 after the
// source's report.
int dataset_open_ext(const char* name, data_set* d, const dataset_options& options);

// Completes d as a data file data set over its already open d->file: kind 2, m, n, the active
// list, l1 = 1, l2 = n. Returns 1, or -1 after "\nNot enough memory!" (the file is closed).
int dataset_file_complete(data_set* d);

// The bytes of the field tables of m fields as dataset_field_tables_pack lays them out: the name
// and type pointers, names of 8 characters and a NUL, type strings of 4 and a NUL, the lengths
// and the active list.
size_t dataset_field_tables_size(int m);

// Lays out the field tables of m fields in tables (dataset_field_tables_size(m) bytes, aligned
// for a pointer) for d: every name blank, every type "8A- ", every length 8, and the active
// list 0 .. m - 1. DATA blocks and matrix files as data sets keep their tables so.
void dataset_field_tables_pack(data_set* d, char* tables, int m);

// Releases everything the data set holds, the selection state included, each block once.
// d is empty afterwards and may be closed again.
void dataset_close(data_set* d);

// For a data file data set, reopens the file name for update (data_file_reopen_writable);
// other kinds: 1 at once. Returns 1 or -1.
int dataset_make_writable(const char* name, data_set* d);

// Stores the value of field i of observation j into x by the data set's kind; MISSING_VALUE for
// a missing value. Returns 1, or 0 when x was left unchanged (a field of an unknown storage
// type, an observation outside a plain block). Callers pass 1 <= j <= n and 0 <= i < m.
__attribute__((cold)) int data_value_load_kind(data_set* d, int32_t j, int i, double* x);

// As data_value_load_kind, taking a data file's buffered numeric values without a call. A line
// of a labelled table that cannot be read is shown by the kit but not told to the caller: a
// pass loads by data_value_load (observation_pass.h), which tells it.
__attribute__((always_inline)) inline void data_value_load_unchecked(data_set* d, int32_t j, int i,
                                                                     double* x) {
    // Separate results keep the quick path's value out of memory.
    double quick;
    // Other kinds have no open file, whose quick path declines at once.
    if (__builtin_expect(data_file_value_buffered(&d->file, j, i, &quick) == 1, 1)) {
        *x = quick;
        return;
    }
    data_value_load_kind(d, j, i, x);
}

// Copies the text of field i of observation j into text (at most text_size - 1 characters,
// terminated). Returns 1, or -1 for a plain DATA block ("\ndata_alpha_load not in samples!")
// and for a table line that cannot be read.
int data_alpha_load(data_set* d, int32_t j, int i, char* text, size_t text_size);

// Returns the index of the field name ("#k" is field k - 1; otherwise the first field whose
// name matches the first 8 characters at most), or -1 after "\nIllegal var %s" or "Variable
// %.8s not found!" (report code 3, VARFIND).
int field_find(data_set* d, const char* name);

// As field_find without its messages: -1 when there is no such field.
int field_find_quiet(data_set* d, const char* name);

// Returns the first field whose activation letter is letter, or -1.
int field_find_by_role(data_set* d, char letter);

// Turns an observation reference into a number: "END", "END+k", "END-k" count from
// default_value; otherwise the word's leading decimal integer (0 when there is none).
int32_t observation_reference(const char* word, int32_t default_value);

// Opens the matrix file name as a data set of kind 4: field 0 "CASE    " holds the row labels,
// fields 1 .. c the columns. Returns 1; -1 after "\nMatrix file %s not found!", "\n%s is not a
// (suitable) matrix file!", "\nCannot read matrix file %s!" (its column labels) or "\nNot
// enough memory!".
int matrix_data_set_open(const char* name, data_set* d);

// Kind 4 loading: the element of observation j, field i (field 0: the row label as a number).
// An element that cannot be read (the file was cut since the open, a read error) loads as 0 and
// is noted in matrix_read_error, which dataset_read_check tells.
void matrix_data_set_load(data_set* d, int32_t j, int i, double* x);

// Kind 4 text loading: the row label for field 0; other fields show "\nOnly CASE to be used as
// string variable!" and leave text unchanged. Returns 1.
int matrix_data_set_alpha_load(data_set* d, int32_t j, int i, char* text, size_t text_size);
