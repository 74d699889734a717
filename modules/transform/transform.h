// VAR: new values of fields from expressions, observation by observation, stored back into the
// data set. The state of one run lives in one record, transform_state; the expression language
// (expression.h), its conditions and strings (condition.h), the editorial functions
// (editorial.h) and the external function programs (external.h) all work on it.
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"

constexpr int indata_max = 12;            // further data sets named by INDATA (D1: ... D12:)
constexpr int editorial_slots = 255;      // values of the editorial stack
constexpr int conversion_size = 256;      // entries of the code conversion table
constexpr int transform_targets_max = 24; // targets: at most the words of the command line

// How the state's ending flag asks the run to end (exit status 1).
constexpr int ending_unresolved = 1; // a name could not be resolved: fields made are dropped
constexpr int ending_unstarted = 2;  // a function program could not be started
constexpr int ending_memory = 3;     // memory ran out for the compiled texts
constexpr int ending_unread = 4;     // a read of a data file failed (the kit has said so)

// The code conversion table's state.
constexpr int conversion_unprepared = 0;
constexpr int conversion_identity = 1;
constexpr int conversion_loaded = 2;

struct expression_cache; // compiled texts (expression_code.h)
struct observation_echo; // the observation-number display (kit/data/observation_pass.h)

// Runs an external function program for name (as written) with the k argument values; the
// result goes to *result. Returns 1, or -1 with the error flag set (or the run ending).
using external_function_runner = int (*)(struct transform_state* s, const char* name,
                                         const double* arguments, int k, double* result);

// One target of the command: its name (type suffix cut off) and the field receiving its values.
struct transform_target {
    char name[data_name_size] = {};
    int field = -1;
    int entry = -1; // list form: the name table entry of its specification, -1 when none
};

// The state of one VAR run.
struct transform_state {
    data_set data;                                      // the data set VAR works on
    data_set indata[indata_max];                        // INDATA sets, D1: first
    char indata_names[indata_max][data_name_size] = {}; // their names as INDATA gives them
    int indata_count = 0;

    // The command.
    int list_form = 0; // 1: targets' expressions are specifications
    transform_target targets[transform_targets_max];
    int target_count = 0;
    char expression[data_message_size] = {};         // single form: the text after the first "="
    int string_target = 0;                           // single form: the target is str(...)
    char target_description[data_message_size] = {}; // its "(field,start,length)"
    int first_new_field = -1; // index of the first field this run made, or -1

    // The name table: the kit's specification tables in VAR's form. Entries 0 ..
    // field_entries - 1 are the active fields that are not targets (entry_field gives each
    // one's field), then the specifications, then MISSING, ORDER and N.
    int field_entries = 0;
    int16_t* entry_field = nullptr;
    // A data file's fields are loaded when an expression first takes them in an observation:
    // per field entry the observation whose value it holds, -1 for none. Other data sets load
    // every field entry as each observation begins (fields_on_demand 0).
    int32_t* entry_loaded = nullptr;
    int fields_on_demand = 0;
    int order_entry = -1;
    int n_entry = -1;
    unsigned char* hidden = nullptr;     // per entry: name hidden while its expression runs
    unsigned char* evaluating = nullptr; // per entry: its expression is being evaluated
    int entries = 0;                     // entries of the per-entry arrays
    // The entries first_text .. end_text - 1 hold every text of the name table; only they are
    // put back as each observation begins (an evaluated text is taken out for the observation).
    int first_text = 0;
    int end_text = 0;

    // Evaluation.
    int32_t observation = 0; // the observation being processed (ORDER), 0 before the pass
    int stored = 0;          // targets stored so far in that observation (1 .. stored)
    int16_t error = 0;       // set by any failure inside an evaluation, never cleared
    int16_t memory_out = 0;  // memory ran out for the compiled texts (stays set for the run)
    int16_t lag = 0;         // pending lag index, 0 when none
    int ending = 0;          // ending_unresolved, ending_unstarted, ...: the run ends once
                             // the evaluation has unwound
    int nesting = 0;         // evaluations in progress, one inside the other
    expression_cache* cache = nullptr;
    observation_echo* echo = nullptr; // the pass's display, whose pending text goes first

    // Editorial stack.
    double stack[editorial_slots] = {};
    int16_t stack_count = 0;

    // RND: the generator's state and whether a call with x != 0 has seeded it.
    uint32_t random_next = 1;
    int random_started = 0;

    // Code conversion.
    unsigned char conversion[conversion_size] = {};
    int conversion_state = conversion_unprepared;

    // Steps that repeated operations may still take in this run, or -1 for no bound (fuzzers
    // set one); when they are used up a loop fails with "\nToo many steps in %s".
    int64_t loop_steps_left = -1;

    // Bytes of the chunks the compiled texts' arenas take at a time, 0 for their own sizes
    // (tests make it 1, so that every block is a chunk of its own and each can fail).
    size_t arena_chunk_size = 0;

    // External function programs (tests and fuzzers put a stand-in here).
    external_function_runner external = nullptr;
};

// Empties the state: closes the data sets, releases the per-entry arrays and compiled texts.
// The specification tables are the kit's and are released by spec_release.
void transform_state_release(transform_state* s);
