// The commands TCHSAVE and TCHLOAD: moving a touch chain between the edit field and a file.
#pragma once
#include "modules/touchchain/touch_chain.h"

// The program's state: the chain buffer and the file it goes to or comes from.
struct touchchain_state {
    touch_chain chain;
    char path[chain_path_size] = {};
};

// TCHSAVE name: stores the chain written on the lines below the command line into the file.
// Returns 1, or -1 after a reported failure (nothing is written to the file then).
int touch_chain_save(touchchain_state* state, const char* name);

// TCHLOAD name: writes the chain of the file as words on the lines below the command line.
// Returns 1, or -1 after a reported failure (lines already written stay).
int touch_chain_load(touchchain_state* state, const char* name);

// Serves the command of the bound command line. Returns the program's exit status: 0 after
// success or a silent end, module_status_failed after a failure.
int touchchain_run(touchchain_state* state);
