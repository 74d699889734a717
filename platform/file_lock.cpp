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
    if (lock->fd >= 0) close(lock->fd);
    lock->fd = -1;
}
