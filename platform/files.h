// Files: the system's path conventions translated for Linux. "\" separates directories; a
// name "holds a drive" when it holds ":" or begins with "/". Opening an existing file falls
// back to a case-insensitive match of each path component.
#pragma once
#include <cstddef>
#include <cstdio>
#include <ctime>

// Returns 1 when the name holds a drive (it then gets no directory prefix), else 0.
int path_has_drive(const char* name);

// Translates a system path into a Linux path in out (size bytes): "\" becomes "/", and when
// the exact file is absent, each component is matched case-insensitively against the
// existing entries. Returns 1, or -1 when the result does not fit.
int path_translate(const char* name, char* out, size_t size);

// Opens a file by a system path with a stdio mode ("rb", "r+b", "wb", "ab", ...). Modes that
// need an existing file use the case-insensitive match; creating modes use the exact name
// (or an existing file's case-insensitive match when there is one).
FILE* file_open(const char* name, const char* mode);

// Resolves a program name such as "PAIRX.EXE": the exact name, else case-insensitively,
// else without the ".EXE" suffix (again exact, then case-insensitively). Returns 1 with the
// Linux path in out, or -1 when nothing matches.
int program_resolve(const char* name, char* out, size_t size);

// Seconds since the epoch.
time_t clock_seconds();

// A file written whole under a temporary name in its directory and renamed over its target
// when complete, so that a failed write never leaves a half-written file (and never destroys
// the earlier file of that name).
struct file_replace {
    FILE* stream = nullptr;
    char path[4096] = {};
    char temporary[4096] = {};
};

// Opens the temporary file for binary writing. Returns 1, or -1 when it cannot be created.
int file_replace_open(const char* name, file_replace* out);

// Flushes, syncs and closes the stream and renames the file over its target. Returns 1, or -1
// after any write error (the temporary file is then removed and the target left as it was).
int file_replace_commit(file_replace* replace);

// Closes and removes the temporary file; the target stays as it was.
void file_replace_abandon(file_replace* replace);
