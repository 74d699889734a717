// Files on Linux under the system's path conventions: "\" separates directories, and a name
// that is not found exactly is looked up component by component without regard to case, so
// that DATA1.SVO finds data1.svo.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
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

// Returns 1 when the path names an existing entry (a dangling link counts as absent).
int path_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? 1 : 0;
}

// Finds the entry of directory dir whose name matches component without regard to case.
// When several match, the smallest name in byte order is taken so the choice never depends on
// the order of the directory. Returns 1 with the entry's name in found, or -1.
int component_match(const std::string& dir, const std::string& component, std::string* found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return -1;
    int result = -1;
    while (struct dirent* entry = readdir(d)) {
        size_t n = strlen(entry->d_name);
        if (n != component.size() || !name_equal_folded(entry->d_name, component.data(), n))
            continue;
        if (result != 1 || strcmp(entry->d_name, found->c_str()) < 0) {
            *found = entry->d_name;
            result = 1;
        }
    }
    closedir(d);
    return result;
}

// Rewrites a Linux path so that every component that is absent exactly is replaced by an
// existing entry matching it without regard to case. Components from the first one that has
// no match at all stay as written.
std::string path_match(const std::string& path) {
    if (path_exists(path)) return path;
    std::string result;
    size_t at = 0;
    if (!path.empty() && path[0] == '/') {
        result = "/";
        at = 1;
    }
    bool matching = true;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string component = path.substr(at, slash - at);
        std::string dir = result;
        if (matching && !component.empty() && component != "." && component != "..") {
            std::string exact = result + component;
            std::string found;
            if (!path_exists(exact)) {
                if (component_match(dir, component, &found) == 1)
                    component = found;
                else
                    matching = false;
            }
        }
        result += component;
        if (slash < path.size()) result += '/';
        at = slash + 1;
    }
    return result;
}

// Copies text with its NUL into out (size bytes). Returns 1, or -1 when it does not fit.
int text_copy(const std::string& text, char* out, size_t size) {
    if (size == 0 || text.size() >= size) return -1;
    memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// Returns 1 when the path names an existing entry that is not a directory.
int program_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

// Finds a program by its Linux path: exactly, else without regard to case. Returns 1 with the
// path in found, or -1.
int program_find(const std::string& path, std::string* found) {
    if (program_exists(path)) {
        *found = path;
        return 1;
    }
    std::string matched = path_match(path);
    if (matched != path && program_exists(matched)) {
        *found = matched;
        return 1;
    }
    return -1;
}

// Turns every "\" of a system path into "/".
std::string path_slashes(const char* name) {
    std::string path = name;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

} // namespace

int path_has_drive(const char* name) {
    return name[0] == '/' || strchr(name, ':') != nullptr ? 1 : 0;
}

int path_translate(const char* name, char* out, size_t size) {
    return text_copy(path_match(path_slashes(name)), out, size);
}

FILE* file_open(const char* name, const char* mode) {
    char path[PATH_MAX];
    if (path_translate(name, path, sizeof path) != 1) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return fopen(path, mode);
}

int program_resolve(const char* name, char* out, size_t size) {
    std::string path = path_slashes(name);
    std::string found;
    if (program_find(path, &found) != 1) {
        if (path.size() <= exe_suffix_length) return -1;
        size_t stem = path.size() - exe_suffix_length;
        if (!name_equal_folded(path.c_str() + stem, exe_suffix, exe_suffix_length)) return -1;
        if (program_find(path.substr(0, stem), &found) != 1) return -1;
    }
    return text_copy(found, out, size);
}

time_t clock_seconds() {
    return time(nullptr);
}

int file_replace_open(const char* name, file_replace* out) {
    *out = file_replace{};
    if (path_translate(name, out->path, sizeof out->path) != 1) return -1;
    // A target that exists and is not a regular file (a device such as a printer or
    // /dev/null) is written directly: it cannot be replaced.
    struct stat st;
    if (stat(out->path, &st) == 0 && !S_ISREG(st.st_mode)) {
        out->stream = fopen(out->path, "wb");
        return out->stream != nullptr ? 1 : -1;
    }
    int n = snprintf(out->temporary, sizeof out->temporary, "%s.tmpXXXXXX", out->path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out->temporary) return -1;
    int fd = mkstemp(out->temporary);
    if (fd < 0) return -1;
    // Keep the mode an ordinary created file would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    out->stream = fdopen(fd, "wb");
    if (out->stream == nullptr) {
        close(fd);
        unlink(out->temporary);
        return -1;
    }
    return 1;
}

int file_replace_commit(file_replace* replace) {
    if (replace->stream == nullptr) return -1;
    int result = 1;
    if (fflush(replace->stream) != 0 || ferror(replace->stream)) result = -1;
    bool direct = replace->temporary[0] == '\0';
    if (result == 1 && !direct && fsync(fileno(replace->stream)) != 0) result = -1;
    if (fclose(replace->stream) != 0) result = -1;
    replace->stream = nullptr;
    if (direct) return result;
    if (result == 1 && rename(replace->temporary, replace->path) != 0) result = -1;
    if (result != 1) unlink(replace->temporary);
    return result;
}

void file_replace_abandon(file_replace* replace) {
    if (replace->stream != nullptr) fclose(replace->stream);
    replace->stream = nullptr;
    if (replace->temporary[0] != '\0') unlink(replace->temporary);
}
