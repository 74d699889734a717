// Observation selection: the conditions IND, CASES and SELECT of a command, read once after the
// data set is open, and the test of one observation against them.
//
// A condition is a numeric interval "field,lower,upper" (field a name, "#k" or ORDER, the
// observation number; one bound: upper = lower; none: both 1) or a text list
// "field:item1,item2,..." on a field of storage type "S". SELECT names other specifications
// joined by "*" (and) and "+" (or), "and" binding tighter.
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"

// Slot field values besides a field index.
constexpr int16_t selection_order = -1;  // the observation number
constexpr int16_t selection_unused = -2; // slot not in use

// One condition slot.
struct selection_condition {
    int16_t field = selection_unused; // field index, selection_order or selection_unused
    char form = '0';                  // '0' numeric interval, '1' text list
    char connective = 0;              // slot k >= 3: '*' or '+' joining it to slot k - 1
    double lower = 0, upper = 0;      // the bounds of a numeric interval
    const char* list = nullptr;       // the item list of a text condition
    const char* last_item = nullptr;  // the list's last item
};

// The selection state of the run. Slot 0 holds IND, slot 1 CASES, slots 2 .. count - 1 the
// SELECT conditions in written order; count is 0 when no selection is in force. The slots, the
// copy of the SELECT value and the text buffer lie in one block from the bounded allocator,
// which dataset_close releases.
struct selection_state {
    int32_t count = 0;
    selection_condition* conditions = nullptr; // count slots, at the start of the block
    char* select_copy = nullptr;               // the SELECT value the slot names were taken from
    char* text = nullptr;                      // work buffer for a text value
    int32_t text_size = 0;
};

extern selection_state selection;

// Reads IND, CASES and SELECT for the open data set d into the selection state. Returns 1 (also
// when none is given: nothing is then allocated), or -1 after "\nNot enough memory!" or
// "Error in %s specification!" (naming IND, CASES or a specification that SELECT names). In an
// unattended run (run_mode_unattended) that error and "Variable %s not a string!" are written as
// report lines (codes 10 and 11, context CONDITIONS) and the program ends with status 1.
int conditions_init(data_set* d);

// Returns true when observation j of d passes every condition in force (always when none is).
bool observation_selected(data_set* d, int32_t j);

// Returns 1 when d is a data file and every condition in force is a numeric interval on the
// observation number or on a field that data_file_record_value decodes, so that
// observation_selected_record can judge an observation from its record's bytes; else 0.
int selection_record_ready(const data_set* d);

// As observation_selected for observation j of a data file whose record bytes are at record,
// when selection_record_ready(d) is 1: reads nothing but the record, d's tables and the
// selection state, so that several threads may judge observations at once.
bool observation_selected_record(const data_set* d, const unsigned char* record, int32_t j);

// Returns 1 when d is a Velmo data file and every condition in force is a numeric interval on
// the observation number or on a single-precision field inside the record
// (data_file_single_position), so that observation_record_selected can judge an observation from
// its record's bytes alone; else 0. With no selection in force it returns 1.
int selection_from_records(const data_set* d);

// As observation_selected for observation j whose record's bytes are record, when
// selection_from_records(d) holds: reads nothing but the record, so that many threads may ask at
// once.
bool observation_record_selected(const data_set* d, int32_t j, const unsigned char* record);

// Releases the selection state's storage once and sets count to 0 (dataset_close calls it).
void conditions_release();
