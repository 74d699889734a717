// External function programs and the code conversion table.
//
// A function name that is neither built in nor user-defined is served by the program
// <system directory>F\<name>.EXE (or the name as a path when it holds ":" or begins with "."),
// started as a child with the decimal far address of a call block (function_call.h) in a
// shared block of its own; the text after the name's first "." is passed as the suffix.
#pragma once
#include "modules/transform/transform.h"

// Runs the function program for name (as written) with the k arguments. Returns 1 with
// *result when the program reported success; -1 with the error flag set after its message
// when it reported failure, and after "\nFunction %s failed (exit status %d)!" or
// "\nFunction %s failed (signal %d)!" when it ended abnormally without reporting. A program
// that cannot be started shows "\nFunction %s not available!\n" (or "\nNot enough memory!\n")
// and "\nPress any key!" with message_shadow "1", waits for a key and sets the state's ending
// flag: the run ends with exit status 1.
int external_function(transform_state* s, const char* name, const double* arguments, int k,
                      double* result);

// Builds the program path and the suffix for a function name: path gets the program's system
// path (path_size bytes), suffix the text after the first "." (suffix_size bytes). Returns 1,
// or -1 when they do not fit.
int external_path_build(const char* name, const char* system_directory, char* path,
                        size_t path_size, char* suffix, size_t suffix_size);

// Prepares the code conversion table at the first call of the run: identity, or the 256 bytes
// of the file FILTER names (<system directory>SYS\<name> unless the name holds ":" or begins
// with "."; a shorter file gives 255 for the missing entries). Returns 1, or -1 after "\nCode
// conversion file %s not found!" and a key.
int conversion_prepare(transform_state* s);

// Replaces every byte of text by its table entry when the table was loaded from a file.
void conversion_apply(const transform_state* s, char* text);

// Releases the shared block of the calls, if one was made.
void external_release();
