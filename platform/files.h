// Files: the system's path conventions translated for Linux. "\" separates directories; a
// name "holds a drive" when it holds ":" or begins with "/". Opening an existing file falls
// back to a case-insensitive match of each path component.
#pragma once
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "platform/fault.h"

// Returns 1 when the name holds a drive (it then gets no directory prefix), else 0.
int path_has_drive(const char* name);

// Where path_build looks for a "." before it appends an extension.
enum path_extension_rule {
    path_extension_never,      // nothing is appended
    path_extension_name_tail,  // none among the last four characters of the name (data files,
                               // touch chains)
    path_extension_name_later, // none among the name's last four, of a shorter name among all
                               // but its first (matrix files loaded)
    path_extension_name_any,   // none anywhere in the name (matrix files saved)
};

// Builds the path of a file name into out (size bytes): directory (which ends in its
// separator; nullptr for none) in front unless the name holds a drive, then extension appended
// as rule says (a tail shorter than four characters is looked at whole). Returns 1, or -1 when
// the path does not fit (out then holds the path without the extension, or as much of it as
// fits).
int path_build(char* out, size_t size, const char* directory, const char* name,
               const char* extension, path_extension_rule rule);

// Translates a system path into a Linux path in out (size bytes): "\" becomes "/", and when
// the exact file is absent, each component is matched case-insensitively against the
// existing entries. Returns 1, or -1 when the result does not fit.
int path_translate(const char* name, char* out, size_t size);

// Opens a file by a system path with a stdio mode ("rb", "r+b", "wb", "ab", ...). Modes that
// need an existing file use the case-insensitive match; creating modes use the exact name
// (or an existing file's case-insensitive match when there is one). A file opened for reading
// or update ("r" modes) must be a regular file: anything else (a FIFO, a device, a directory)
// is refused without blocking, errno EINVAL (EISDIR for a directory). Returns the stream, or
// nullptr with errno set.
FILE* file_open(const char* name, const char* mode);

// Resolves a program name such as "PAIRX.EXE": the exact name, else case-insensitively,
// else without the ".EXE" suffix (again exact, then case-insensitively). Returns 1 with the
// Linux path in out, or -1 when nothing matches.
int program_resolve(const char* name, char* out, size_t size);

// Seconds since the epoch.
time_t clock_seconds();

// How a name given to file_replace_open is to be read.
enum file_name_kind {
    file_name_system, // a system path: translated as path_translate does
    file_name_linux,  // a Linux path, used as it is
};

// Longest path file_replace handles, its NUL included.
constexpr size_t file_replace_path_size = 4096;

// A file written whole. The new content goes to a temporary file in the directory of the file
// it replaces and takes that file's place only when it is complete, so that a failed or
// interrupted write leaves the earlier file as it was and nothing else behind. The temporary
// file has no name where the file system allows it (a program killed in the middle leaves
// nothing); elsewhere it is a hidden name removed on every failure and when SIGINT, SIGTERM or
// SIGHUP ends the program. A name that is a symbolic link is written through: the file the link
// leads to is replaced and the link stays a link. The new file keeps the permission bits of the one
// it replaces (a new file gets those of an ordinary created one). A target that exists and is a
// device (a printer, /dev/null) is written directly; a FIFO, a socket or a directory is refused
// (errno EINVAL, EISDIR): a FIFO would make the writer wait for a reader.
struct file_replace {
    FILE* stream = nullptr; // the new content, open for reading and writing
    int fd = -1;            // the descriptor of stream
    int direct = 0;         // 1: a device written in place
    int unnamed = 0;        // 1: the temporary file has no name yet
    int pending = -1;       // the slot of a named temporary file in the signal cleanup
    int ready = 0;          // 1: complete and synced, waiting only to take its place
    unsigned mode = 0;      // the permission bits the new file gets
    char path[file_replace_path_size] = {};      // the file replaced, its links followed
    char temporary[file_replace_path_size] = {}; // the named temporary file, else empty
};

// Opens the temporary file for name (a system path unless kind says otherwise). Returns 1, or -1
// with errno set when the name does not fit, its links cannot be followed, or no temporary file can
// be made in its directory.
int file_replace_open(const char* name, file_replace* out, file_name_kind kind = file_name_system);

// Opens another stream on the new content with a stdio mode ("r+b", "rb"), for a writer that
// closes its own stream (the caller closes it before the commit). Returns the stream, or
// nullptr with errno set.
FILE* file_replace_stream_open(const file_replace* replace, const char* mode);

// Writes size bytes straight to the new content's descriptor, past the stream (whose buffer
// would have to be allocated): for a writer that has its content whole, also when memory is
// short. Do not mix it with writes to the stream. Returns 1, or -1 with errno set.
int file_replace_write(file_replace* replace, const void* bytes, size_t size);

// Flushes and syncs the new content and makes it ready to take the place of the target, leaving
// the target as it is: a writer of several files that belong together readies them all, then
// commits them one after the other. An unnamed file gets a name only at its commit (linked, and
// renamed over an existing target), so that a program killed before leaves nothing behind. Returns
// 1 (also when it was ready already), or -1 with errno set after any write error (the temporary
// file is then gone).
int file_replace_ready(file_replace* replace);

// Readies the new content when that is not done yet, puts it in the place of the target,
// closes the stream and syncs the directory. Returns 1, or -1 with errno set after any write error
// (the temporary file is then gone and the target left as it was).
int file_replace_commit(file_replace* replace);

// Removes the hidden temporary files of replacements of path (a Linux path) that their writers
// left when they were killed between the link and the rename, as far as it can prove them
// abandoned (no writer holds them). file_replace_open does it for its target.
void file_replace_abandoned_remove(const char* path);

// Closes and removes the temporary file; the target stays as it was. errno is kept.
void file_replace_abandon(file_replace* replace);

// The failure hook of the tests (platform/fault.h): the file_replace_ready (or the commit that
// readies) it fails finds the disk full (ENOSPC), as a write of the new content would; the new
// content is dropped and the target left as it was. calls counts the readyings.
extern fault_countdown file_replace_fault;

// Whether file_replace_open may use a temporary file without a name (1, the default) or must
// name it (0): tests use it to run the named path on any file system.
void file_replace_unnamed_allow(int allowed);
