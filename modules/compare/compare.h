// COMPARE: checks the command and hands it over to the sibling program PAIRX or PAIRY.
#pragma once
#include <cstddef>

// The path of a started program is built in a buffer of this size.
constexpr size_t compare_path_size = 64;

// Returns the file name of the sibling that serves the command: "PAIRX.EXE" when the second
// data operand begins with "#", else "PAIRY.EXE".
const char* compare_program_name(const char* second_operand);

// Builds directory + program into path (compare_path_size bytes). Returns 1, or -1 when it
// does not fit (path is then empty).
int compare_path_build(const char* directory, const char* program, char* path);

// Serves the bound command line; argument is the host-link argument to hand on. Returns only
// when the hand-over did not happen: module_status_failed (after the usage text or the
// too-long message, or silently when the program cannot be started).
int compare_run(const char* argument);
