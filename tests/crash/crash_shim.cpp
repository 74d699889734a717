// A library preloaded into the programs under test (LD_PRELOAD) that brings a crash or a full
// disk to them at a chosen moment, in the manner of crash-consistency testing. It counts the
// calls that change files (writes to regular files, syncs, truncations, renames, links and
// removals) of the program named by VELMO_CRASH_PROGRAM (its executable's base name) and:
//   VELMO_CRASH_KILL_AT=k      the k-th such call is not made: the program is killed (SIGKILL);
//   VELMO_CRASH_KILL_AFTER=us  the program is killed that many microseconds after it started;
//   VELMO_CRASH_FULL_AFTER=n   the disk has room for n more bytes: writes that make regular
//                              files longer take them, and once they are gone such a write is
//                              cut short, or fails with ENOSPC (writing over bytes a file has
//                              needs no room, as on a disk that allocates in place);
//   VELMO_CRASH_FILE_LIMIT=n   no file grows past n bytes (the system's file size limit, so
//                              that writes the C library makes on its own fail too: EFBIG);
//   VELMO_CRASH_OPEN_LIMIT=n   the program may hold n descriptors at most (ulimit -n);
//   VELMO_CRASH_COUNT=path     the count of calls is appended to the file at the program's end.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool acting = false;
long long kill_at = -1;
long long full_after = -1;
long long calls = 0;
long long written = 0;
const char* count_path = nullptr;

template <typename F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Counts one call; kills the program when it is the chosen one.
void step() {
    if (!acting) return;
    ++calls;
    if (kill_at >= 0 && calls >= kill_at) kill(getpid(), SIGKILL);
}

// How many of count bytes a write at position of fd may take; -1 with ENOSPC when none. The
// bytes past the file's end are counted against the room.
long long room(int fd, size_t count, long long position) {
    if (full_after < 0) return static_cast<long long>(count);
    struct stat st;
    const long long size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    const long long end = position + static_cast<long long>(count);
    const long long growth = end > size ? end - (position > size ? position : size) : 0;
    const long long left = full_after - written;
    if (growth <= left) {
        written += growth;
        return static_cast<long long>(count);
    }
    const long long allowed = (size > position ? size - position : 0) + (left > 0 ? left : 0);
    if (allowed <= 0) {
        errno = ENOSPC;
        return -1;
    }
    written = full_after;
    return allowed;
}

void* killer(void* argument) {
    const long long us = reinterpret_cast<long long>(argument);
    struct timespec t = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    kill(getpid(), SIGKILL);
    return nullptr;
}

__attribute__((constructor)) void shim_start() {
    const char* program = getenv("VELMO_CRASH_PROGRAM");
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (program == nullptr || n <= 0) return;
    exe[n] = '\0';
    const char* base = strrchr(exe, '/');
    base = base != nullptr ? base + 1 : exe;
    if (strcmp(base, program) != 0) return;
    acting = true;
    if (const char* k = getenv("VELMO_CRASH_KILL_AT")) kill_at = atoll(k);
    if (const char* f = getenv("VELMO_CRASH_FULL_AFTER")) full_after = atoll(f);
    count_path = getenv("VELMO_CRASH_COUNT");
    if (const char* open_limit = getenv("VELMO_CRASH_OPEN_LIMIT")) {
        const struct rlimit files = {static_cast<rlim_t>(atoll(open_limit)),
                                     static_cast<rlim_t>(atoll(open_limit))};
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (const char* limit = getenv("VELMO_CRASH_FILE_LIMIT")) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit size = {static_cast<rlim_t>(atoll(limit)),
                                    static_cast<rlim_t>(atoll(limit))};
        setrlimit(RLIMIT_FSIZE, &size);
    }
    if (const char* us = getenv("VELMO_CRASH_KILL_AFTER")) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, killer, reinterpret_cast<void*>(atoll(us))) == 0)
            pthread_detach(thread);
    }
}

__attribute__((destructor)) void shim_end() {
    if (!acting || count_path == nullptr) return;
    acting = false;
    FILE* out = fopen(count_path, "a");
    if (out == nullptr) return;
    fprintf(out, "%lld\n", calls);
    fclose(out);
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (!acting || !regular(fd)) return real(fd, bytes, count);
    step();
    const long long n = room(fd, count, static_cast<long long>(lseek(fd, 0, SEEK_CUR)));
    if (n < 0) return -1;
    return real(fd, bytes, static_cast<size_t>(n));
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t position) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (!acting || !regular(fd)) return real(fd, bytes, count, position);
    step();
    const long long n = room(fd, count, static_cast<long long>(position));
    if (n < 0) return -1;
    return real(fd, bytes, static_cast<size_t>(n), position);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t position) {
    return pwrite(fd, bytes, count, position);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (!acting || !regular(fd)) return real(fd, parts, count);
    step();
    size_t total = 0;
    for (int k = 0; k < count; ++k)
        total += parts[k].iov_len;
    if (room(fd, total, static_cast<long long>(lseek(fd, 0, SEEK_CUR))) <
        static_cast<long long>(total)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, parts, count);
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    step();
    return real(fd);
}

int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    step();
    return real(fd);
}

int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    step();
    return real(fd, length);
}

int ftruncate64(int fd, off_t length) {
    return ftruncate(fd, length);
}

int rename(const char* from, const char* to) {
    static auto real = next<int (*)(const char*, const char*)>("rename");
    step();
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    step();
    return real(from_dir, from, to_dir, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    step();
    return real(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
    static auto real = next<int (*)(const char*)>("unlink");
    step();
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    static auto real = next<int (*)(int, const char*, int)>("unlinkat");
    step();
    return real(dir, path, flags);
}

} // extern "C"
