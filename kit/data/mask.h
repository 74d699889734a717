// Masks and active fields: the specifications VAR/VARS and MASK that choose a command's fields
// and their roles, and the operations on the active list that statistical modules use.
//
// A field's activation letter (type string position 1) is "-" for an inactive field, "A" for an
// active one, and another letter for an active field with a role ("W" weight, ...); its scale
// letter is position 3. The letters are changed in memory only, for the rest of the run.
#pragma once

#include "kit/data/dataset.h"

constexpr int mask_words_max = 100; // words of a VAR or VARS value

// Applies VAR (or, without it, VARS) or else MASK to the activation letters of d and rebuilds
// its active list:
// - a field list "X,Y,Z(W)": the named fields in written order, with "A" or the letter after
//   "(" (a field named twice is listed once, with its last letter); every other field inactive;
// - "ALL,-X,Y" (no field named ALL): every field but those named, in field order;
// - MASK "#k" or "#k(letters)": the letters of type string position k (those not among the
//   letters become "-"), only for a data file and 0 <= k < the type width;
// - MASK letters: one activation letter per field in field order, the rest inactive.
// Nothing changes when none is given. Returns 1, or -1 after the message of field_find,
// "\n) missing in MASK!" or "\nIllegal MASK #" (and a key).
int mask_apply(data_set* d);

// Creates, as a field of storage type "type" holding missing values, every field that the VAR (or
// VARS) list names with one of the letters ("RES(R)" for "R") and the data set does not have;
// the data file is made writable first. It must have been opened with all slots. Returns 1, or
// -1 after the message of dataset_make_writable or field_create ("\nNew variable %s cannot be
// created!" for another kind of data set).
int mask_fields_create(data_set* d, const char* letters, char type);

// Orders the active list by activation letter (character codes ascending), fields with equal
// letters keeping their order. Returns 1, or -1 after "\nNot enough memory!" and a key.
int active_fields_sort(data_set* d);

// Removes from the active list, in order, every field whose scale letter is "-" and makes it
// inactive. Returns the new m_act.
int active_fields_scale_filter(data_set* d);

// Returns 1 when field i's scale letter suits a computation accepting the given letters: 0 for
// "-", else 1 when scale_check is 0, else whether the letter is among them.
int field_scale_ok(data_set* d, int i, const char* letters);
