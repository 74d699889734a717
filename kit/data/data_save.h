// Saving values and creating fields: one value into a data file or a masked DATA table of the
// edit field, new fields appended to a data file, missing values and new observations.
//
// A value x counts as missing here when |x| > 1e303. The codes written for it are 255 ("1"),
// 32767 ("2"), 1e38 ("4"), 1e306 ("8") and blanks over the whole length ("S"). A data file
// must be open for update before any of these operations, and opened with all slots before a
// field is added.
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"
#include "platform/host_link_table.h"

// The report line of a DATA table without a mask line in an unattended run; the text after the
// closing "@" is part of it, and the placeholder is left as it stands.
constexpr char data_table_save_report[] =
    HOST_REPORT_MARK "@5@DATA SAVE@%s@Cannot write to the data table!";

// Stores x as field i of observation j of d. Data file: j outside 1 .. n (of the file) or i
// outside the fields gives -1 without a message; a protected field gives -1 after "Field %.8s
// is protected!" (report code 4, DATA SAVE); a text field gets the number fitted to
// min(length, accuracy + 2) columns, or blanks when it does not fit. Labelled table: the
// number is written in the field's mask word as format; -1 after "\nCannot write to the data
// table!" (report code 5) when the table has no mask line. Plain blocks and matrices: -1 after
// "\nCannot write data!". Returns 1 when the value was stored.
int data_value_save(data_set* d, int32_t j, int i, double x);

// Shows, for each field into which data_value_save stored values with a loss since the data set
// was opened (or the last report), one line for the values stored as missing because they did
// not fit ("\n12 values of Ozone did not fit type 1 and were stored as missing"; a text field
// says "type S6", a table's field "the mask ###.##") and one for those whose fraction was cut
// ("\n3 values of Temp had their fractions cut to fit type 2"); then starts the count again.
void data_save_report(data_set* d);

// Writes text into the columns of field i on the data line of observation j of a labelled DATA
// table: the field's columns are blanked, then at most their count of the text's characters
// are copied. Does nothing for another kind, a table without mask line, or a line outside the
// edit field (and returns 1). Returns 1, or -1 after "\nLine %lld would read as the mark of the
// shadow lines: not written!" when the line would read as edit_shadow_marker (nothing written).
int data_alpha_save(data_set* d, int32_t j, int i, const char* text);

// When a new field's missing values are written: all at once as it is made, or as the stream
// reaches each record (data_file_fields_missing_defer; for a pass that visits the records
// anyway).
enum new_field_values { new_field_values_now, new_field_values_as_reached };

// Appends a field named name (cut to 8 characters) to the data file of d, with storage type
// type_letter ("1", "2", "4", "8" or "S"), activation "A", not protected, scale not stated; the
// length is 1, 2, 4 or 8 for the numbers and length for "S". The field is not made active.
// Every observation of the new field holds the missing value when it returns (with
// new_field_values_as_reached, for whatever reads or writes it then, in the file by the close).
// Returns its index, or -1 after "\nNew variable %s cannot be created!" (d is not a data file) or
// a message of data_file_field_define, or quietly when the missing values could not be written
// (the field is dropped again; the file's error state says so).
int field_create(data_set* d, const char* name, char type_letter, int length,
                 new_field_values values = new_field_values_now);

// Writes the descriptor of field slot i of f with the type string (blank-filled to the type
// width, also into f's type table) and the name (blank-filled to the name area). When i is at
// or beyond the fields in use, a new field goes to the first free slot, right after the last
// field in the record, and the count of fields in use grows by one in f and in the header.
// Returns 1; -1 after "\nMax.# of fields in current file is %d" + "\nNot space for field
// %.8s", "\nNo space in current file for new field:" + " %.8s" + "\nIncrease record length
// %d", "\nFieldname %.8s already in use!", or (quietly) when the file could not be written.
int data_file_field_define(data_file* f, int i, const char* type_string, int length,
                           const char* name);

// Drops the fields from index first on from the data file of d: its count of fields in use
// becomes first, in the file's header (written at once), in f and in d. Does nothing for another
// kind of data set or when first is not below the count. Returns 1, or -1 when the header could
// not be written (no message).
int dataset_fields_drop(data_set* d, int first);

// Writes the missing-value code of field i into record j (a field of another storage type is
// left alone).
void data_file_missing_save(data_file* f, int32_t j, int i);

// Writes the missing-value code of fields first .. m - 1 into records j1 .. j2 (those of
// 1 .. n). Each record is taken before its values are written, which keeps the writes in the
// stream's window, and they are written out at the end. Returns 1, or -1 at the first write
// that failed (no message).
int data_file_fields_missing_fill(data_file* f, int first, int32_t j1, int32_t j2);

// Writes the missing-value code of every field in use into record j.
void data_file_record_clear(data_file* f, int32_t j);

// Appends k records of missing values and counts them in f and in the header. Returns 1; -1
// when k is negative, the file would outgrow its 32-bit positions, a write failed (the
// stream's error state says so), or the record's block could not be had (errno ENOMEM); none
// of these shows a message.
int data_file_observations_add(data_file* f, int32_t k);
