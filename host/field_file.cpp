// Edit-field files: parsing, formatting, atomic saving, and the copy between a field and the
// host's memory image.
#include "host/field_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int line_number_max = 32767;

// Splits content into file lines: "\n" ends a line, a final line without one still counts,
// and a "\r" before the "\n" is dropped.
std::vector<std::string_view> content_lines(std::string_view content) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < content.size()) {
        size_t end = content.find('\n', at);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Checks one file line against the width. Returns 1, or -1 with *message set.
int line_check(std::string_view line, int number, int width, std::string* message) {
    if (line.size() > static_cast<size_t>(width)) {
        *message = "line " + std::to_string(number) + " is longer than the width " +
                   std::to_string(width) + " (" + std::to_string(line.size()) + " bytes)";
        return -1;
    }
    if (line.find('\0') != std::string_view::npos) {
        *message = "line " + std::to_string(number) + " holds a NUL byte";
        return -1;
    }
    return 1;
}

// Parses the owner list of a shadow line ("12,14:" or ":") into *owners; *rest gets the bytes
// after the ":". Returns 1, or -1 when the list is malformed or a number is out of range.
int shadow_owners_parse(std::string_view line, std::vector<int>* owners, std::string_view* rest) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return -1;
    std::string_view list = line.substr(0, colon);
    *rest = line.substr(colon + 1);
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view word = list.substr(at, comma - at);
        if (word.empty() || word.size() > 5) return -1;
        int value = 0;
        for (char c : word) {
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > line_number_max) return -1;
        owners->push_back(value);
        at = comma + 1;
        if (comma + 1 == list.size()) return -1; // a trailing comma
    }
    return 1;
}

// Returns the line as the file holds it: NUL and newline bytes blank, trailing blanks dropped.
std::string line_for_file(std::string_view line) {
    std::string text(line);
    for (char& c : text)
        if (c == '\0' || c == '\n') c = ' ';
    size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Directory part of a path ("." when it has none) and the name after it.
void path_split(const std::string& path, std::string* dir, std::string* name) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir->assign(1, '.');
        *name = path;
    } else {
        *dir = path.substr(0, slash == 0 ? 1 : slash);
        *name = path.substr(slash + 1);
    }
}

// Writes all bytes to the descriptor. Returns 1, or -1 with errno set.
int descriptor_write(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 1;
}

// Sets *message to what failed, with the reason of errno.
int failure_set(std::string* message, const std::string& what, int error) {
    *message = what + ": " + strerror(error);
    return -1;
}

// Sets *message for a file that file_regular_open or file_lock_take refused.
int open_failure(const char* path, int code, std::string* message) {
    const std::string what = std::string("cannot read ") + path;
    if (code == file_lock_not_regular && errno != EISDIR) {
        *message = what + ": not a regular file";
        return -1;
    }
    return failure_set(message, what, errno);
}

// Reads the whole regular file open on fd, refusing one larger than field_file_size_max.
// Returns 1, or -1 with *message set.
int descriptor_read(int fd, const char* path, std::string* content, std::string* message) {
    struct stat st;
    if (fstat(fd, &st) != 0) return failure_set(message, std::string("cannot read ") + path, errno);
    if (st.st_size > field_file_size_max) {
        *message = std::string(path) + " is larger than a field file can be (" +
                   std::to_string(st.st_size) + " bytes, at most " +
                   std::to_string(field_file_size_max) + ")";
        return -1;
    }
    content->reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure_set(message, std::string("cannot read ") + path, errno);
        if (n == 0) return 1;
        // A file that grows while it is read is held to the same bound.
        if (content->size() + static_cast<size_t>(n) > static_cast<size_t>(field_file_size_max)) {
            *message = std::string(path) + " is larger than a field file can be";
            return -1;
        }
        content->append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

int field_text_parse(std::string_view content, int width, field_text* out, std::string* message) {
    *out = field_text{};
    std::vector<std::string_view> lines = content_lines(content);
    std::set<int> owned;
    bool shadows = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        int number = static_cast<int>(i + 1);
        if (!shadows && line == field_shadow_marker) {
            shadows = true;
            continue;
        }
        if (!shadows) {
            if (line_check(line, number, width, message) != 1) return -1;
            out->lines.emplace_back(line);
            continue;
        }
        field_shadow shadow;
        std::string_view text;
        if (shadow_owners_parse(line, &shadow.owners, &text) != 1) {
            *message = "line " + std::to_string(number) + " is not a shadow line (lines:text)";
            return -1;
        }
        if (line_check(text, number, width, message) != 1) return -1;
        for (int owner : shadow.owners)
            if (!owned.insert(owner).second) {
                *message = "line " + std::to_string(number) + ": line " + std::to_string(owner) +
                           " has a second shadow line";
                return -1;
            }
        shadow.text = text;
        out->shadows.push_back(std::move(shadow));
    }
    return 1;
}

int field_text_line_need(const field_text& field) {
    int need = static_cast<int>(field.lines.size());
    for (const field_shadow& shadow : field.shadows)
        for (int owner : shadow.owners)
            need = std::max(need, owner);
    return need;
}

std::string field_text_format(const field_text& field) {
    std::vector<std::string> lines;
    lines.reserve(field.lines.size());
    for (const std::string& line : field.lines)
        lines.push_back(line_for_file(line));
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    std::string content;
    for (const std::string& line : lines) {
        content += line;
        content += '\n';
    }
    if (field.shadows.empty()) return content;
    content += field_shadow_marker;
    content += '\n';
    for (const field_shadow& shadow : field.shadows) {
        for (size_t k = 0; k < shadow.owners.size(); ++k) {
            if (k > 0) content += ',';
            content += std::to_string(shadow.owners[k]);
        }
        content += ':';
        content += line_for_file(shadow.text);
        content += '\n';
    }
    return content;
}

int field_file_read(const char* path, std::string* content, std::string* message) {
    content->clear();
    int fd = file_regular_open(path);
    if (fd < 0) return open_failure(path, fd, message);
    int result = descriptor_read(fd, path, content, message);
    close(fd);
    return result;
}

int field_file_load(const char* path, int wait_ms, bool (*give_up)(), file_lock* lock,
                    std::string* content, std::string* message) {
    content->clear();
    int taken = file_lock_take(path, wait_ms, give_up, lock);
    if (taken == file_lock_busy) {
        *message = std::string(path) + " is in use by another velmo run (waited " +
                   std::to_string(wait_ms / 1000) + " seconds)";
        return field_file_in_use;
    }
    if (taken != 1) return open_failure(path, taken, message);
    if (descriptor_read(lock->fd, path, content, message) != 1) {
        file_lock_release(lock);
        return -1;
    }
    return 1;
}

int field_file_write(const char* path, std::string_view content, std::string* message) {
    std::string dir, name;
    path_split(path, &dir, &name);
    std::string temp = dir + "/." + name + ".XXXXXX";
    const std::string what = std::string("cannot write ") + path;
    int fd = mkstemp(temp.data());
    if (fd < 0) return failure_set(message, what, errno);
    // The new file gets the old file's permission bits, or those a new file would get.
    struct stat st;
    mode_t mode;
    if (stat(path, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int error = 0;
    if (fchmod(fd, mode) != 0 || descriptor_write(fd, content) != 1 || fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), path) != 0) error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        return failure_set(message, what, error);
    }
    // The rename itself is made durable by syncing the directory.
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return 1;
}

void field_image_fill(const field_text& field, host_image* image) {
    const auto width = static_cast<size_t>(image->line_length);
    for (size_t j = 0; j < field.lines.size() && j < static_cast<size_t>(image->line_count); ++j) {
        char* line = host_image_line(image, static_cast<int>(j + 1));
        memcpy(line, field.lines[j].data(), std::min(width, field.lines[j].size()));
    }
    uint16_t* table = host_image_shadow_table(image);
    for (size_t k = 0;
         k < field.shadows.size() && k < static_cast<size_t>(image->shadow_line_count); ++k) {
        const int number = image->line_count + static_cast<int>(k + 1);
        const field_shadow& shadow = field.shadows[k];
        memcpy(host_image_line(image, number), shadow.text.data(),
               std::min(width, shadow.text.size()));
        for (int owner : shadow.owners)
            if (owner >= 1 && owner <= image->line_count)
                table[owner] = static_cast<uint16_t>(number);
    }
}

void field_image_read(const host_image& image, field_text* out) {
    *out = field_text{};
    const auto width = static_cast<size_t>(image.line_length);
    out->lines.reserve(static_cast<size_t>(image.line_count));
    for (int j = 1; j <= image.line_count; ++j)
        out->lines.emplace_back(host_image_line(&image, j), width);
    out->shadows.resize(static_cast<size_t>(image.shadow_line_count));
    for (int k = 1; k <= image.shadow_line_count; ++k)
        out->shadows[static_cast<size_t>(k - 1)].text.assign(
            host_image_line(&image, image.line_count + k), width);
    const uint16_t* table = host_image_shadow_table(&image);
    for (int j = 1; j <= image.line_count; ++j) {
        int k = table[j] - image.line_count;
        if (table[j] > image.line_count && k <= image.shadow_line_count)
            out->shadows[static_cast<size_t>(k - 1)].owners.push_back(j);
    }
}
