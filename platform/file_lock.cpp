// Advisory file locks on Linux: flock on a descriptor opened without blocking, checked against
// the path after every successful lock so that a file renamed into place meanwhile is seen.
#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int retry_pause_ms = 20;

// Milliseconds of a monotonic clock.
long long clock_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(int ms) {
    struct timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The files this program holds locks on. Each entry keeps a descriptor of its own on the locked
// open file (the lock lives as long as one is open), the mode held and the opens it covers.
struct held_lock {
    dev_t device;
    ino_t inode;
    int fd;
    file_lock_mode mode;
    int users;
};
constexpr int held_max = 64;
held_lock held[held_max];
int held_count = 0;

// The entry of the file of fd, or -1.
int held_find(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    for (int k = 0; k < held_count; ++k)
        if (held[k].device == st.st_dev && held[k].inode == st.st_ino) return k;
    return -1;
}

// Notes the lock just taken on fd. Returns 1, or -1 when it cannot be kept (the table is full,
// no descriptor is left).
int held_note(int fd, file_lock_mode mode) {
    struct stat st;
    if (held_count >= held_max || fstat(fd, &st) != 0) return -1;
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return -1;
    held[held_count++] = held_lock{st.st_dev, st.st_ino, kept, mode, 1};
    return 1;
}

void held_drop(int k) {
    if (--held[k].users > 0) return;
    close(held[k].fd);
    held[k] = held[--held_count];
}

// Tries the flock operation on fd until deadline. Returns 1, file_lock_busy or file_lock_failed.
int flock_wait(int fd, int operation, long long deadline) {
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) return 1;
        if (errno != EWOULDBLOCK && errno != EINTR) return file_lock_failed;
        if (clock_ms() >= deadline) return file_lock_busy;
        pause_ms(retry_pause_ms);
    }
}

// Returns true when fd is still the file that path names.
bool path_still_names(const char* path, int fd) {
    struct stat by_path, by_fd;
    if (stat(path, &by_path) != 0 || fstat(fd, &by_fd) != 0) return false;
    return by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
}

} // namespace

int file_regular_open(const char* path, file_access access) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = open(path, (access == file_access_update ? O_RDWR : O_RDONLY) | O_NONBLOCK |
                            O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return file_lock_failed;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return file_lock_failed;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return file_lock_not_regular;
    }
    // Reads of a regular file never block; the flag is dropped for clarity all the same.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int file_lock_take(const char* path, int wait_ms, bool (*give_up)(), file_lock* out) {
    out->fd = -1;
    const long long deadline = clock_ms() + wait_ms;
    for (;;) {
        int fd = file_regular_open(path);
        if (fd < 0) return fd;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (path_still_names(path, fd)) {
                out->fd = fd;
                held_note(fd, file_lock_exclusive);
                return 1;
            }
            // Replaced while we waited: lock the file that is there now.
            close(fd);
            continue;
        }
        int error = errno;
        close(fd);
        if (error != EWOULDBLOCK && error != EINTR) {
            errno = error;
            return file_lock_failed;
        }
        if (clock_ms() >= deadline || (give_up != nullptr && give_up())) return file_lock_busy;
        pause_ms(retry_pause_ms);
    }
}

int file_lock_take_existing(const char* path, int wait_ms, bool (*give_up)(), file_lock* out) {
    out->fd = -1;
    int result = file_lock_take(path, wait_ms, give_up, out);
    if (result == file_lock_failed && errno == ENOENT) return 1;
    return result;
}

void file_lock_release(file_lock* lock) {
    if (lock->fd >= 0) {
        const int k = held_find(lock->fd);
        if (k >= 0) held_drop(k);
        close(lock->fd);
    }
    lock->fd = -1;
}

int file_lock_descriptor_take(int fd, file_lock_mode mode, int wait_ms, int* first) {
    *first = 0;
    const long long deadline = clock_ms() + wait_ms;
    const int k = held_find(fd);
    if (k >= 0) {
        if (mode == file_lock_exclusive && held[k].mode != file_lock_exclusive) {
            const int taken = flock_wait(held[k].fd, LOCK_EX, deadline);
            if (taken != 1) return taken;
            held[k].mode = file_lock_exclusive;
        }
        ++held[k].users;
        return 1;
    }
    const int taken = flock_wait(fd, mode == file_lock_exclusive ? LOCK_EX : LOCK_SH, deadline);
    if (taken != 1) return taken;
    if (held_note(fd, mode) != 1) {
        const int error = errno;
        flock(fd, LOCK_UN);
        errno = error;
        return file_lock_failed;
    }
    *first = 1;
    return 1;
}

void file_lock_descriptor_release(int fd) {
    const int k = held_find(fd);
    if (k >= 0) held_drop(k);
}

int file_lock_descriptor_convert(int fd, file_lock_mode mode, int wait_ms) {
    const int k = held_find(fd);
    if (k < 0) return file_lock_failed;
    const int taken = flock_wait(held[k].fd, mode == file_lock_exclusive ? LOCK_EX : LOCK_SH,
                                 clock_ms() + wait_ms);
    if (taken == 1) held[k].mode = mode;
    return taken;
}

int file_lock_descriptor_mode(int fd) {
    const int k = held_find(fd);
    return k < 0 ? -1 : held[k].mode;
}
