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
