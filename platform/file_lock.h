// Files that other programs may be using at the same time: opening only regular files (a FIFO or
// a device would block or never end), and advisory locks on whole files, so that two programs
// working on one file take turns instead of one silently undoing the other's work. A lock is
// taken on the file's open descriptor and ends when the descriptor is closed, also when the
// program ends in any way.
#pragma once

// Why a lock could not be taken (errno holds the reason of file_lock_failed).
constexpr int file_lock_failed = -1;      // the file cannot be opened or locked
constexpr int file_lock_not_regular = -2; // a FIFO, a device, a directory
constexpr int file_lock_busy = -3;        // another process held it for the whole wait

// How file_regular_open opens a file.
enum file_access { file_access_read, file_access_update };

// Opens the existing file at path for reading (or reading and writing), without blocking on a
// FIFO or a device, and keeps it open only when it is a regular file. Returns the descriptor
// (closed on exec), or file_lock_failed (errno set) or file_lock_not_regular (errno EISDIR for
// a directory, else EINVAL).
int file_regular_open(const char* path, file_access access = file_access_read);

// One held lock: the descriptor of the locked file (open for reading, closed on exec).
struct file_lock {
    int fd = -1;
};

// Opens the existing regular file at path for reading, without ever blocking on a FIFO or a
// device, and takes an exclusive advisory lock on it, trying again for up to wait_ms
// milliseconds while another process holds it. When the file at path was replaced while
// waiting (a writer renames its new file over the old one), the new file is opened and locked
// instead, so the holder always has the file path names. give_up, when not null, is asked
// between tries and ends the wait when it returns true. Returns 1 with *out holding the lock,
// or file_lock_failed, file_lock_not_regular or file_lock_busy (nothing is held then).
int file_lock_take(const char* path, int wait_ms, bool (*give_up)(), file_lock* out);

// Takes the lock of file_lock_take when the file at path exists; an absent file is no error
// and holds nothing (out->fd stays -1). Returns as file_lock_take, or 1.
int file_lock_take_existing(const char* path, int wait_ms, bool (*give_up)(), file_lock* out);

// Ends the lock and closes its descriptor (nothing when none is held).
void file_lock_release(file_lock* lock);

// How an open file is locked: shared by readers, exclusive to one writer.
enum file_lock_mode { file_lock_shared, file_lock_exclusive };

// Locks the open descriptor fd of a regular file in the mode, trying again for up to wait_ms
// milliseconds while another process holds a lock that conflicts. A program may open a file it
// holds locked already (by file_lock_take or by this call) again: the lock it holds then covers
// the new open too (an exclusive one is asked for by converting it), and *first (output) is 0;
// for the first lock on the file it is 1. The lock stays until every open it covers has been
// released by file_lock_descriptor_release, whatever descriptors are closed meanwhile. Returns 1,
// or file_lock_busy or file_lock_failed (errno set); nothing is held then.
int file_lock_descriptor_take(int fd, file_lock_mode mode, int wait_ms, int* first);

// Ends one open's hold of the lock that file_lock_descriptor_take gave for the file of fd (call
// it before fd is closed). Nothing happens for a file this program holds no lock on.
void file_lock_descriptor_release(int fd);

// Converts the lock this program holds on the file of fd to the mode, waiting up to wait_ms
// milliseconds. Returns 1, or file_lock_busy or file_lock_failed (the lock may then be lost).
int file_lock_descriptor_convert(int fd, file_lock_mode mode, int wait_ms);

// The mode of the lock this program holds on the file of fd, or -1 when it holds none.
int file_lock_descriptor_mode(int fd);
