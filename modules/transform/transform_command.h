// The VAR command: "VAR <var>=<expression> TO <data>" (the single form) and
// "VAR <list_of_variables> TO <data>" (the list form, each target's expression a specification
// <var>=<expression> of the command's block).
#pragma once
#include "modules/transform/transform.h"

// Serves the bound command line; argument is the host-link argument (handed on for the "=#"
// form). Returns the program's exit status: 0, module_status_failed after a reported failure,
// or 1 when a name could not be resolved or a function program could not be started.
int transform_run(transform_state* s, const char* argument);

// The steps of a run, for the tests: reads and splits the command line, opens the data set,
// resolves the targets (making new fields), applies the masks, builds the name table, reads
// the selection and opens the INDATA sets. Returns 1, or -1 after the message (what was opened
// is closed by transform_state_release).
int transform_prepare(transform_state* s);

// Runs the pass over the observations. Returns 1, or -1 after the message.
int transform_pass(transform_state* s);

// Restores the expressions, records them in the targets' field descriptors (data files whose
// name area has room) and closes the data sets. result is the pass's; returns it, or -1 after
// "\nNot enough space on the disk!" when the pass went well but the file did not take the
// expressions.
int transform_finish(transform_state* s, int result);

// Drops the fields this run made from the data file's count of fields in use (the header's
// count is rewritten with the first new field's index).
void transform_fields_drop(transform_state* s);
