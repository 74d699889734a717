// Files on Linux under the system's path conventions: "\" separates directories, and a name
// that is not found exactly is looked up component by component without regard to case, so
// that DATA1.SVO finds data1.svo.
#include "platform/files.h"
#include "platform/text.h"

#include "platform/file_lock.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <span>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr char exe_suffix[] = ".EXE";
constexpr size_t exe_suffix_length = sizeof exe_suffix - 1;

// Folds an ASCII letter to lower case; other bytes stay as they are.
unsigned char byte_fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Returns 1 when a and b (of equal length n) differ only in the case of ASCII letters.
int name_equal_folded(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (byte_fold(static_cast<unsigned char>(a[i])) !=
            byte_fold(static_cast<unsigned char>(b[i])))
            return 0;
    return 1;
}

// Paths are built in fixed buffers of PATH_MAX bytes: a path that does not fit is refused
// (ENAMETOOLONG), and looking a file up takes no memory.

// Returns 1 when the path names an existing entry (a dangling link counts as absent).
int path_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? 1 : 0;
}

// Finds the entry of directory dir whose name matches the n bytes of component without regard
// to case. When several match, the smallest name in byte order is taken so the choice never
// depends on the order of the directory. Returns 1 with the entry's name (n bytes and a NUL)
// in found, or -1.
int component_match(const char* dir, const char* component, size_t n, char* found) {
    DIR* d = opendir(dir[0] == '\0' ? "." : dir);
    if (d == nullptr) return -1;
    int result = -1;
    while (struct dirent* entry = readdir(d)) {
        if (strlen(entry->d_name) != n || !name_equal_folded(entry->d_name, component, n)) continue;
        if (result != 1 || strcmp(entry->d_name, found) < 0) {
            memcpy(found, entry->d_name, n + 1);
            result = 1;
        }
    }
    closedir(d);
    return result;
}

// Rewrites a Linux path into out (PATH_MAX bytes) so that every component that is absent
// exactly is replaced by an existing entry matching it without regard to case. Components from
// the first one that has no match at all stay as written. Returns 1, or -1 when the path does
// not fit.
int path_match(const char* path, char* out) {
    const size_t length = strlen(path);
    if (length >= PATH_MAX) return -1;
    if (path_exists(path)) {
        memcpy(out, path, length + 1);
        return 1;
    }
    size_t used = 0;
    size_t at = 0;
    if (path[0] == '/') {
        out[used++] = '/';
        at = 1;
    }
    out[used] = '\0';
    bool matching = true;
    while (at <= length) {
        const char* slash = strchr(path + at, '/');
        const size_t end = slash != nullptr ? static_cast<size_t>(slash - path) : length;
        const char* component = path + at;
        const size_t n = end - at;
        if (used + n + (end < length ? 1 : 0) >= PATH_MAX) return -1;
        // out holds the directory so far: the component goes after it.
        char found[NAME_MAX + 1];
        const bool looked = matching && n > 0 && !(n == 1 && component[0] == '.') &&
                            !(n == 2 && component[0] == '.' && component[1] == '.');
        int matched = 0;
        if (looked) {
            memcpy(out + used, component, n);
            out[used + n] = '\0';
            if (!path_exists(out)) {
                out[used] = '\0';
                if (n <= NAME_MAX && component_match(out, component, n, found) == 1)
                    matched = 1;
                else
                    matching = false;
            }
        }
        memcpy(out + used, matched ? found : component, n);
        used += n;
        if (end < length) out[used++] = '/';
        out[used] = '\0';
        at = end + 1;
    }
    return 1;
}

// Returns 1 when the path names an existing entry that is not a directory.
int program_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

// Finds a program by its Linux path: exactly, else without regard to case. Returns 1 with the
// path in found (PATH_MAX bytes), or -1.
int program_find(const char* path, char* found) {
    if (strlen(path) >= PATH_MAX) return -1;
    if (program_exists(path)) {
        memcpy(found, path, strlen(path) + 1);
        return 1;
    }
    char matched[PATH_MAX];
    if (path_match(path, matched) == 1 && strcmp(matched, path) != 0 && program_exists(matched)) {
        memcpy(found, matched, strlen(matched) + 1);
        return 1;
    }
    return -1;
}

// Copies a system path into out (PATH_MAX bytes) with every "\" turned into "/". Returns 1, or
// -1 when it does not fit.
int path_slashes(const char* name, char* out) {
    if (text_copy(out, PATH_MAX, name) != 1) return -1;
    for (char* c = out; *c != '\0'; ++c)
        if (*c == '\\') *c = '/';
    return 1;
}

// A stream on an open descriptor with a stdio mode; the descriptor is closed when no stream
// can be made. Returns the stream, or nullptr with errno set.
FILE* descriptor_stream(int fd, const char* mode) {
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

} // namespace

int path_has_drive(const char* name) {
    return name[0] == '/' || strchr(name, ':') != nullptr ? 1 : 0;
}

int path_build(char* out, size_t size, const char* directory, const char* name,
               const char* extension, path_extension_rule rule) {
    if (size == 0) return -1;
    const char* front = directory != nullptr && !path_has_drive(name) ? directory : "";
    int n = snprintf(out, size, "%s%s", front, name);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    const size_t length = static_cast<size_t>(n);
    const size_t name_length = strlen(name);
    const char* named = out + (length - name_length);
    const char* dot = nullptr;
    switch (rule) {
    case path_extension_never:
        return 1;
    case path_extension_name_tail:
        dot = strchr(named + (name_length > 4 ? name_length - 4 : 0), '.');
        break;
    case path_extension_name_later: {
        const size_t from = name_length >= 4 ? name_length - 4 : 1;
        dot = from < name_length ? strchr(named + from, '.') : nullptr;
        break;
    }
    case path_extension_name_any:
        dot = strchr(named, '.');
        break;
    }
    if (dot != nullptr) return 1;
    const size_t added = strlen(extension);
    if (length + added >= size) return -1;
    memcpy(out + length, extension, added + 1);
    return 1;
}

int path_translate(const char* name, char* out, size_t size) {
    char path[PATH_MAX], matched[PATH_MAX];
    if (path_slashes(name, path) != 1 || path_match(path, matched) != 1) return -1;
    return text_copy(out, size, matched);
}

FILE* file_open(const char* name, const char* mode) {
    char path[PATH_MAX];
    if (path_translate(name, path, sizeof path) != 1) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // A file read (or updated) in place must be a regular file: a FIFO or a device would
    // block the reader or never end; it is not even opened for reading.
    if (mode[0] == 'r') {
        int fd = file_regular_open(path, strchr(mode, '+') != nullptr ? file_access_update
                                                                      : file_access_read);
        return fd >= 0 ? descriptor_stream(fd, mode) : nullptr;
    }
    return fopen(path, mode);
}

int program_resolve(const char* name, char* out, size_t size) {
    char path[PATH_MAX], found[PATH_MAX];
    if (path_slashes(name, path) != 1) return -1;
    if (program_find(path, found) != 1) {
        const size_t length = strlen(path);
        if (length <= exe_suffix_length) return -1;
        size_t stem = length - exe_suffix_length;
        if (!name_equal_folded(path + stem, exe_suffix, exe_suffix_length)) return -1;
        path[stem] = '\0';
        if (program_find(path, found) != 1) return -1;
    }
    return text_copy(out, size, found);
}

time_t clock_seconds() {
    return time(nullptr);
}

// ---- file replacement ----

namespace {

// Named temporary files still to be removed when a signal ends the program. A slot's path is
// written before it is marked used, so the handler only reads whole paths.
constexpr int pending_max = 16;
char pending_paths[pending_max][file_replace_path_size];
volatile sig_atomic_t pending_used[pending_max];
int pending_count = 0;

// The signals that remove the pending files, and what they did before.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction cleanup_saved[std::size(cleanup_signals)];

int unnamed_allowed = 1;

// Removes every pending temporary file, then lets the signal do what it did before.
void cleanup_signal(int sig) {
    for (int k = 0; k < pending_max; ++k)
        if (pending_used[k]) unlink(pending_paths[k]);
    for (size_t k = 0; k < std::size(cleanup_signals); ++k)
        if (cleanup_signals[k] == sig) sigaction(sig, &cleanup_saved[k], nullptr);
    raise(sig);
}

// Puts path among the pending files; the first one sets the handlers up for the signals that
// would end the program by their default action (a signal the program ignores or handles
// itself is left to it). Returns the slot, or -1 when every slot is taken.
int pending_add(const char* path) {
    int slot = -1;
    for (int k = 0; k < pending_max && slot < 0; ++k)
        if (!pending_used[k]) slot = k;
    if (slot < 0) return -1;
    memcpy(pending_paths[slot], path, strlen(path) + 1);
    pending_used[slot] = 1;
    if (pending_count++ == 0) {
        struct sigaction cleanup = {};
        cleanup.sa_handler = cleanup_signal;
        sigemptyset(&cleanup.sa_mask);
        for (size_t k = 0; k < std::size(cleanup_signals); ++k) {
            sigaction(cleanup_signals[k], nullptr, &cleanup_saved[k]);
            if ((cleanup_saved[k].sa_flags & SA_SIGINFO) == 0 &&
                cleanup_saved[k].sa_handler == SIG_DFL)
                sigaction(cleanup_signals[k], &cleanup, nullptr);
        }
    }
    return slot;
}

// Takes a slot off the pending files; the last one puts the handlers back.
void pending_remove(int slot) {
    if (slot < 0 || !pending_used[slot]) return;
    pending_used[slot] = 0;
    if (--pending_count == 0)
        for (size_t k = 0; k < std::size(cleanup_signals); ++k)
            sigaction(cleanup_signals[k], &cleanup_saved[k], nullptr);
}

// Follows the symbolic links of path's last component (a relative link from its own
// directory) into out. A link to nothing yields the path it names. Returns 1, or -1 with
// errno set (ELOOP after 40 links, ENAMETOOLONG when a path does not fit).
int links_follow(const char* path, char* out, size_t size) {
    char current[PATH_MAX];
    if (text_copy(current, sizeof current, path) != 1) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (lstat(current, &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == 40) {
            errno = ELOOP;
            return -1;
        }
        char link[file_replace_path_size];
        ssize_t n = readlink(current, link, sizeof link - 1);
        if (n < 0) return -1;
        link[n] = '\0';
        // A relative link goes after the directory of the link itself.
        const char* slash = strrchr(current, '/');
        const size_t kept =
            link[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - current + 1);
        if (kept + static_cast<size_t>(n) >= sizeof current) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(current + kept, link, static_cast<size_t>(n) + 1);
    }
    if (text_copy(out, size, current) != 1) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 1;
}

// The directory of a path ("." for a bare name) into out (PATH_MAX bytes; the path fits it).
void directory_of(const char* path, char* out) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        memcpy(out, ".", 2);
        return;
    }
    if (slash == path) {
        memcpy(out, "/", 2);
        return;
    }
    size_t n = static_cast<size_t>(slash - path);
    if (n >= PATH_MAX) n = PATH_MAX - 1;
    memcpy(out, path, n);
    out[n] = '\0';
}

// A fresh hidden name next to path: "DIR/.NAME." and six letters. Returns 1, or -1.
int hidden_name(const char* path, char* out, size_t size) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long counter = 0;
    const char* slash = strrchr(path, '/');
    const int dir_length = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u ^
                         static_cast<unsigned long>(time(nullptr)) ^ (++counter * 40503u);
    char suffix[7];
    for (char& c : std::span(suffix, 6)) {
        c = letters[seed % (sizeof letters - 1)];
        seed = seed / (sizeof letters - 1) + counter * 7919u;
    }
    suffix[6] = '\0';
    int n = snprintf(out, size, "%.*s.%s.%s", dir_length, path, path + dir_length, suffix);
    return n >= 0 && static_cast<size_t>(n) < size ? 1 : -1;
}

// The /proc name of an open descriptor, by which an unnamed file is linked.
struct descriptor_name_text {
    char text[32];
};
descriptor_name_text descriptor_name(int fd) {
    descriptor_name_text name;
    snprintf(name.text, sizeof name.text, "/proc/self/fd/%d", fd);
    return name;
}

// Opens the descriptor as the replacement's stream. Returns 1, or -1 (fd closed).
int stream_attach(file_replace* r, int fd) {
    r->fd = fd;
    r->stream = fdopen(fd, "w+b");
    if (r->stream != nullptr) return 1;
    int error = errno;
    close(fd);
    r->fd = -1;
    errno = error;
    return -1;
}

// Syncs the directory of path, making a rename in it durable. A file system that cannot sync
// a directory has nothing more to make durable.
void directory_sync(const char* path) {
    char dir[PATH_MAX];
    directory_of(path, dir);
    int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    fsync(dir_fd);
    close(dir_fd);
}

// Makes an entry under a fresh hidden name next to r's target by make(name), which returns 0
// or -1 with errno set; another name is tried while the name is taken. The name is among the
// pending files from before the entry exists. Returns 1 with the name in r->temporary, or -1
// with errno set (nothing is left then).
template <class make_function> int hidden_make(file_replace* r, make_function make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (hidden_name(r->path, r->temporary, sizeof r->temporary) != 1) {
            errno = ENAMETOOLONG;
            return -1;
        }
        r->pending = pending_add(r->temporary);
        if (make(r->temporary) == 0) return 1;
        int error = errno;
        pending_remove(r->pending);
        r->pending = -1;
        r->temporary[0] = '\0';
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

// Gives the unnamed content of r the name of its target: linked there at once when the target
// is absent, else linked under a hidden name that is renamed over it. Returns 1, or -1 with
// errno set (a hidden name made is left in r->temporary for the caller to remove).
int unnamed_link(file_replace* r) {
    const descriptor_name_text from = descriptor_name(r->fd);
    if (linkat(AT_FDCWD, from.text, AT_FDCWD, r->path, AT_SYMLINK_FOLLOW) == 0) return 1;
    if (errno != EEXIST) return -1;
    auto link = [&](const char* name) {
        return linkat(AT_FDCWD, from.text, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
    };
    if (hidden_make(r, link) != 1) return -1;
    r->unnamed = 0;
    return rename(r->temporary, r->path) == 0 ? 1 : -1;
}

} // namespace

// A writer holds a lock on its temporary file from its first moment (a named one has no
// permission bits until it is locked), so one that can be locked and has permission bits is
// proven abandoned.
void file_replace_abandoned_remove(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* base = slash == nullptr ? path : slash + 1;
    const size_t base_length = strlen(base);
    char dir[PATH_MAX];
    directory_of(path, dir);
    DIR* d = opendir(dir);
    if (d == nullptr) return;
    while (struct dirent* entry = readdir(d)) {
        const char* entry_name = entry->d_name;
        const size_t length = strlen(entry_name);
        if (length != base_length + 8 || entry_name[0] != '.' ||
            strncmp(entry_name + 1, base, base_length) != 0 || entry_name[base_length + 1] != '.')
            continue;
        bool letters = true;
        for (size_t k = base_length + 2; k < length; ++k)
            if (!isalnum(static_cast<unsigned char>(entry_name[k]))) letters = false;
        if (!letters) continue;
        char candidate[PATH_MAX];
        const int written = snprintf(candidate, sizeof candidate, "%s/%s", dir, entry_name);
        if (written < 0 || static_cast<size_t>(written) >= sizeof candidate) continue;
        const int fd = open(candidate, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat by_fd, by_name;
        if (fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) && (by_fd.st_mode & 0777) != 0 &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(candidate, &by_name) == 0 &&
            by_name.st_ino == by_fd.st_ino && by_name.st_dev == by_fd.st_dev)
            unlink(candidate);
        close(fd);
    }
    closedir(d);
}

int file_replace_open(const char* name, file_replace* out, file_name_kind kind) {
    *out = file_replace{};
    char given[file_replace_path_size];
    if (kind == file_name_system) {
        if (path_translate(name, given, sizeof given) != 1) {
            errno = ENAMETOOLONG;
            return -1;
        }
    } else if (text_copy(given, sizeof given, name) != 1) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (links_follow(given, out->path, sizeof out->path) != 1) return -1;
    struct stat st;
    if (stat(out->path, &st) == 0) {
        // A FIFO, a socket or a directory is no file to write whole: writing a FIFO would
        // wait for a reader.
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device cannot be replaced: it is written in place.
            out->direct = 1;
            out->stream = fopen(out->path, "wb");
            if (out->stream == nullptr) return -1;
            out->fd = fileno(out->stream);
            return 1;
        }
        out->mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        out->mode = 0666 & ~mask;
    }
    file_replace_abandoned_remove(out->path);
    char dir[PATH_MAX];
    directory_of(out->path, dir);
    int fd = -1;
    if (unnamed_allowed) {
        fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Linking it later goes through /proc: without /proc the file gets a name now.
        if (fd >= 0 && access(descriptor_name(fd).text, F_OK) != 0) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) out->unnamed = 1;
    }
    // Locked at once, and without permission bits until then (see abandoned_remove).
    if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
    auto create = [&](const char* temporary) {
        fd = open(temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0);
        if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
        return fd >= 0 ? 0 : -1;
    };
    if (fd < 0 && hidden_make(out, create) != 1) {
        int error = errno;
        *out = file_replace{};
        errno = error;
        return -1;
    }
    if (fchmod(fd, out->mode) != 0) {
        int error = errno;
        close(fd);
        file_replace_abandon(out);
        errno = error;
        return -1;
    }
    if (stream_attach(out, fd) != 1) {
        file_replace_abandon(out); // keeps errno
        return -1;
    }
    return 1;
}

FILE* file_replace_stream_open(const file_replace* replace, const char* mode) {
    int fd = dup(replace->fd);
    return fd >= 0 ? descriptor_stream(fd, mode) : nullptr;
}

int file_replace_write(file_replace* replace, const void* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(replace->fd, static_cast<const char*>(bytes) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 1;
}

fault_countdown file_replace_fault;

int file_replace_ready(file_replace* replace) {
    if (replace->stream == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (replace->ready) return 1;
    int error = 0;
    if (fflush(replace->stream) != 0 || ferror(replace->stream)) error = errno != 0 ? errno : EIO;
    if (error == 0 && fault_countdown_fails(&file_replace_fault)) error = ENOSPC;
    if (replace->direct) {
        if (error != 0) {
            fclose(replace->stream);
            replace->stream = nullptr;
            replace->fd = -1;
            errno = error;
            return -1;
        }
        replace->ready = 1;
        return 1;
    }
    if (error == 0 && fsync(replace->fd) != 0) error = errno;
    // An unnamed file stays unnamed until its commit: a program killed before then leaves
    // nothing behind, however long the files that belong with it take to be written.
    if (error != 0) {
        file_replace_abandon(replace);
        errno = error;
        return -1;
    }
    replace->ready = 1;
    return 1;
}

int file_replace_commit(file_replace* replace) {
    if (file_replace_ready(replace) != 1) return -1;
    if (replace->direct) {
        const int closed = fclose(replace->stream);
        const int error = closed != 0 ? errno : 0;
        replace->stream = nullptr;
        replace->fd = -1;
        errno = error;
        return error == 0 ? 1 : -1;
    }
    const int placed = replace->unnamed                                 ? unnamed_link(replace)
                       : rename(replace->temporary, replace->path) == 0 ? 1
                                                                        : -1;
    if (placed != 1) {
        const int error = errno;
        file_replace_abandon(replace);
        errno = error;
        return -1;
    }
    pending_remove(replace->pending);
    replace->pending = -1;
    replace->temporary[0] = '\0';
    fclose(replace->stream); // synced already: nothing is left to fail
    replace->stream = nullptr;
    replace->fd = -1;
    directory_sync(replace->path);
    return 1;
}

void file_replace_abandon(file_replace* replace) {
    int error = errno;
    if (replace->stream != nullptr) fclose(replace->stream);
    replace->stream = nullptr;
    replace->fd = -1;
    if (replace->temporary[0] != '\0') unlink(replace->temporary);
    replace->temporary[0] = '\0';
    pending_remove(replace->pending);
    replace->pending = -1;
    errno = error;
}

void file_replace_unnamed_allow(int allowed) {
    unnamed_allowed = allowed;
}
