// DATA blocks in the edit field.
//
// A plain block (kind 3) is a line "DATA name: values..." or "DATA name:(X,Y) values..." with
// further values on the following lines; it is read once into memory. A labelled table (kind 1)
// is a line "DATA name" (labels on the next line, data up to the first empty line) or
// "DATA name,L1,L2,label_line[,mask_line]"; its values stay in the edit field and are read at
// each load.
#pragma once
#include <cstddef>
#include <cstdint>
#include "kit/data/dataset.h"

constexpr int data_block_words_max = 100; // words read from one line
constexpr int data_table_text_size = 256; // value text of one load

// The labelled table of a kind-1 data set; it lives in the data set's table block.
struct data_table {
    int32_t first_line = 0;      // L1: the data line of observation 1
    int16_t masked = 0;          // 1 when a mask line fixes the columns of the fields
    char** mask_words = nullptr; // with a mask: mask word i of field i (terminated)
    char value_text[data_table_text_size] = {}; // the value text of the latest load
    char* line = nullptr; // work buffer of one edit-field line (line_length + 1)
};

// Builds a plain block (kind 3) from the DATA line line. Returns 1; -1 after
// "\nError in DATA on line %d!", "\n# of data values %d not divisible by %d" or
// "\nNot enough memory!".
int data_block_open(const char* name, data_set* d, int line);

// Builds a labelled table (kind 1) from the DATA line line (0: the first line whose first two
// words are DATA and the name). Returns 1; -1 after "\nDATA %s not found in the edit field",
// "\nIncomplete DATA definition!", a line reference's report, "\nLabels missing on line '%s'!",
// "\nNot enough memory (VELMO_DATA_MATRIX)!" or "\nIncorrect mask line for DATA %s".
int data_table_open(const char* name, data_set* d, int line);

// Loads field i of observation j of a labelled table: with text, copies the value text (at most
// text_size - 1 characters); otherwise stores its number into x (MISSING_VALUE when missing).
// Returns 1; -1 after "\nIncorrect mask for data on edit line %d!" or "\nInvalid data line %d".
int data_table_load(data_set* d, int32_t j, int i, double* x, char* text, size_t text_size);

// Returns 1 when a table value text is missing: empty or all blanks, or its first "-" is
// followed by a blank or another "-" or ends the text; else 0.
int data_table_value_missing(const char* text);
