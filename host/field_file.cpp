// Edit-field files: parsing, formatting, atomic saving, and the copy between a field and the
// host's memory image.
#include "host/field_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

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

// Returns the length of a line as its file holds it: up to its last byte that is not a blank
// (NUL and newline bytes count as blanks: they are written as blanks).
size_t line_file_length(std::string_view line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\0' || line[n - 1] == '\n'))
        --n;
    return n;
}

// Copies the first n bytes of a line to out as its file holds them: NUL and newline bytes as
// blanks. Returns the position after them.
char* line_file_copy(std::string_view line, size_t n, char* out) {
    for (size_t i = 0; i < n; ++i)
        *out++ = line[i] == '\0' || line[i] == '\n' ? ' ' : line[i];
    return out;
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
    size_t line_ends = 0, crlf_ends = 0;
    for (size_t i = 0; i < content.size(); ++i)
        if (content[i] == '\n') {
            ++line_ends;
            if (i > 0 && content[i - 1] == '\r') ++crlf_ends;
        }
    out->crlf = line_ends > 0 && crlf_ends == line_ends;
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

namespace {

// Where formatted field text goes: a buffer the caller has made large enough.
struct format_sink {
    char* at;
    const char* line_end;
    size_t line_end_size;
};

// Puts a line as its file holds it, then the line end.
void line_put(format_sink* sink, std::string_view line) {
    sink->at = line_file_copy(line, line_file_length(line), sink->at);
    memcpy(sink->at, sink->line_end, sink->line_end_size);
    sink->at += sink->line_end_size;
}

// Puts a line number as decimal digits.
void number_put(format_sink* sink, int number) {
    char digits[12];
    int n = snprintf(digits, sizeof digits, "%d", number);
    memcpy(sink->at, digits, static_cast<size_t>(n));
    sink->at += n;
}

format_sink sink_make(char* out, bool crlf) {
    return {out, crlf ? "\r\n" : "\n", crlf ? size_t{2} : size_t{1}};
}

// Bytes the format of n lines of at most width bytes and of owner line numbers below 32768
// may take: line ends, the marker line, and owner lists of at most 6 bytes an owner.
size_t format_bound(size_t lines, size_t bytes, size_t owners) {
    return bytes + (lines + 1) * 3 + field_shadow_marker.size() + owners * 6;
}

} // namespace

std::string field_text_format(const field_text& field) {
    size_t last = field.lines.size();
    while (last > 0 && line_file_length(field.lines[last - 1]) == 0)
        --last;
    size_t bytes = 0, owners = 0;
    for (const std::string& line : field.lines)
        bytes += line.size();
    for (const field_shadow& shadow : field.shadows) {
        bytes += shadow.text.size();
        owners += shadow.owners.size();
    }
    std::string content(format_bound(field.lines.size() + field.shadows.size(), bytes, owners),
                        '\0');
    format_sink sink = sink_make(content.data(), field.crlf);
    for (size_t j = 0; j < last; ++j)
        line_put(&sink, field.lines[j]);
    if (!field.shadows.empty()) {
        line_put(&sink, field_shadow_marker);
        for (const field_shadow& shadow : field.shadows) {
            for (size_t k = 0; k < shadow.owners.size(); ++k) {
                if (k > 0) *sink.at++ = ',';
                number_put(&sink, shadow.owners[k]);
            }
            *sink.at++ = ':';
            line_put(&sink, shadow.text);
        }
    }
    content.resize(static_cast<size_t>(sink.at - content.data()));
    return content;
}

int field_save_room_make(const host_image& image, field_save_room* room) {
    *room = field_save_room{};
    const auto lines = static_cast<size_t>(image.line_count + image.shadow_line_count);
    room->size = format_bound(lines, lines * static_cast<size_t>(image.line_length),
                              static_cast<size_t>(image.line_count));
    room->text = static_cast<char*>(malloc(room->size));
    // For each shadow line its first owner, for each line the next owner of its shadow line.
    room->owners = static_cast<int32_t*>(malloc((lines + 2) * sizeof(int32_t)));
    if (room->text == nullptr || room->owners == nullptr) {
        field_save_room_release(room);
        errno = ENOMEM;
        return -1;
    }
    return 1;
}

void field_save_room_release(field_save_room* room) {
    free(room->text);
    free(room->owners);
    *room = field_save_room{};
}

std::string_view field_image_format(const host_image& image, bool crlf, field_save_room* room) {
    const int count = image.line_count;
    const int shadows = image.shadow_line_count;
    const auto width = static_cast<size_t>(image.line_length);
    auto line_at = [&](int j) { return std::string_view(host_image_line(&image, j), width); };
    int last = count;
    while (last > 0 && line_file_length(line_at(last)) == 0)
        --last;
    format_sink sink = sink_make(room->text, crlf);
    for (int j = 1; j <= last; ++j)
        line_put(&sink, line_at(j));
    if (shadows > 0) {
        // Owner lists by chaining the lines of each shadow line, taken from the last line up
        // so that each list runs in increasing order.
        int32_t* first = room->owners;          // shadow line k at first[k - 1]
        int32_t* next = room->owners + shadows; // line j at next[j - 1]
        for (int k = 0; k < shadows; ++k)
            first[k] = 0;
        const uint16_t* table = host_image_shadow_table(&image);
        for (int j = count; j >= 1; --j) {
            int k = table[j] - count;
            if (table[j] <= count || k > shadows) continue;
            next[j - 1] = first[k - 1];
            first[k - 1] = j;
        }
        line_put(&sink, field_shadow_marker);
        for (int k = 1; k <= shadows; ++k) {
            for (int32_t j = first[k - 1]; j != 0; j = next[j - 1]) {
                if (j != first[k - 1]) *sink.at++ = ',';
                number_put(&sink, j);
            }
            *sink.at++ = ':';
            line_put(&sink, line_at(count + k));
        }
    }
    return std::string_view(room->text, static_cast<size_t>(sink.at - room->text));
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

int field_file_writable_check(const char* path, std::string* message) {
    char resolved[PATH_MAX];
    std::string file = path;
    if (realpath(path, resolved) != nullptr) {
        file = resolved;
        if (access(resolved, W_OK) != 0)
            return failure_set(message, std::string("cannot write ") + path, errno);
    } else if (errno != ENOENT) {
        return failure_set(message, std::string("cannot write ") + path, errno);
    }
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return failure_set(message, std::string("cannot save ") + path + " in " + dir, errno);
    return 1;
}

int field_file_write(const char* path, std::string_view content, std::string* message) {
    // The message is made only on failure: a save that succeeds allocates nothing here.
    auto failed = [&](int error) {
        return failure_set(message, std::string("cannot write ") + path, error);
    };
    file_replace replace;
    if (file_replace_open(path, &replace, file_name_linux) != 1) return failed(errno);
    if (file_replace_write(&replace, content.data(), content.size()) != 1) {
        file_replace_abandon(&replace);
        return failed(errno);
    }
    if (file_replace_commit(&replace) != 1) return failed(errno);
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
    const bool crlf = out->crlf;
    *out = field_text{};
    out->crlf = crlf;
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
