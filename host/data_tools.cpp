// velmo data import | create | extend | export | status, and velmo matrix show.
//
// The tools bind the kit to a small host image of their own (unattended, no screen echo, keys
// that never wait) and do their work through the kit's data file, saving and matrix
// operations. A file a tool makes is written under a hidden temporary name in the target's
// directory and renamed into place only when it is complete; on any failure, and on SIGINT,
// SIGTERM or SIGHUP, the temporary file is removed.
#include "host/data_tools.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <csv.h>

#include "host/host_image.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"
#include "kit/data/data_save.h"
#include "kit/data/dataset.h"
#include "kit/data/matrix_file.h"
#include "kit/frame/host_link.h"
#include "kit/frame/number_format.h"
#include "platform/files.h"
#include "platform/host_memory.h"

namespace {

// Room for growth of a new data file, unless the options say otherwise.
constexpr long spare_fields_default = 16;
constexpr long spare_bytes_default = 64;
constexpr long name_width_default = 64;
constexpr int type_width = 4;          // type strings: storage, activation, protection, scale
constexpr int text_width_default = 72; // text lines of the file's description
constexpr long name_table_max = 65535; // what the field tables of one open may take
constexpr int field_name_max = 8;

// ---- messages ----

// The tool being run, for its messages ("velmo data import").
std::string tool_name = "velmo data";

// Shows a refusal of bad input and returns the status for it.
int refuse(const std::string& text) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", tool_name.c_str(), text.c_str());
    return velmo_status_usage;
}

// Shows a failure of the work itself and returns the status for it.
int fail(const std::string& text) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", tool_name.c_str(), text.c_str());
    return velmo_status_failed;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// "1 observation", "2 observations".
std::string counted(int64_t count, const char* thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// ---- options ----

enum option_id {
    option_data_dir,
    option_type,
    option_rename,
    option_cut_names,
    option_fields,
    option_spare_fields,
    option_spare_bytes,
    option_name_width,
    option_text,
    option_replace,
    option_crlf,
    option_help,
};

constexpr unsigned option_bit(option_id id) {
    return 1u << id;
}

// One option: its name, whether it takes a value, and the range of a number.
struct tool_option {
    std::string_view name;
    option_id id;
    bool takes_value;
    bool number;
    long low, high;
};

constexpr tool_option tool_options_all[] = {
    {"--data-dir", option_data_dir, true, false, 0, 0},
    {"--type", option_type, true, false, 0, 0},
    {"--rename", option_rename, true, false, 0, 0},
    {"--cut-names", option_cut_names, false, false, 0, 0},
    {"--fields", option_fields, true, false, 0, 0},
    {"--spare-fields", option_spare_fields, true, true, 0, 32767},
    {"--spare-bytes", option_spare_bytes, true, true, 0, 32767},
    {"--name-width", option_name_width, true, true, 8, 1024},
    {"--text", option_text, true, false, 0, 0},
    {"--replace", option_replace, false, false, 0, 0},
    {"--crlf", option_crlf, false, false, 0, 0},
    {"--help", option_help, false, false, 0, 0},
};

// The parsed command line of a tool.
struct tool_arguments {
    std::vector<std::string> positional;
    std::string data_dir;
    std::vector<std::string> types, renames;
    std::string fields;
    bool fields_given = false;
    std::vector<std::string> texts;
    long spare_fields = -1, spare_bytes = -1, name_width = name_width_default;
    bool cut_names = false, replace = false, crlf = false, help = false;
};

// Parses the arguments of a tool that takes the options listed in allowed. Returns 1, or -1
// with *message set.
int arguments_parse(int argc, char** argv, unsigned allowed, tool_arguments* out,
                    std::string* message) {
    for (int k = 0; k < argc; ++k) {
        std::string_view word = argv[k];
        if (word.size() < 2 || word.substr(0, 2) != "--") {
            out->positional.emplace_back(word);
            continue;
        }
        std::string_view value;
        bool value_inline = false;
        size_t equals = word.find('=');
        if (equals != std::string_view::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
            value_inline = true;
        }
        const tool_option* option = nullptr;
        for (const tool_option& o : tool_options_all)
            if (o.name == word && (allowed & option_bit(o.id)) != 0) option = &o;
        if (option == nullptr) {
            *message = "unknown option " + std::string(word) + " (see 'velmo help')";
            return -1;
        }
        if (option->takes_value && !value_inline) {
            if (k + 1 >= argc) {
                *message = "option " + std::string(word) + " wants a value";
                return -1;
            }
            value = argv[++k];
        } else if (!option->takes_value && value_inline) {
            *message = "option " + std::string(word) + " takes no value";
            return -1;
        }
        long number = 0;
        if (option->number) {
            std::string text(value);
            char* end = nullptr;
            errno = 0;
            number = text.empty() ? 0 : strtol(text.c_str(), &end, 10);
            if (text.empty() || errno != 0 || *end != '\0' || number < option->low ||
                number > option->high) {
                *message = "option " + std::string(word) + " wants a number from " +
                           std::to_string(option->low) + " to " + std::to_string(option->high) +
                           ", not " + quoted(value);
                return -1;
            }
        }
        switch (option->id) {
        case option_data_dir:
            out->data_dir = value;
            if (!out->data_dir.empty() && out->data_dir.back() != '/' &&
                out->data_dir.back() != '\\')
                out->data_dir += '/';
            break;
        case option_type:
            out->types.emplace_back(value);
            break;
        case option_rename:
            out->renames.emplace_back(value);
            break;
        case option_cut_names:
            out->cut_names = true;
            break;
        case option_fields:
            out->fields = value;
            out->fields_given = true;
            break;
        case option_spare_fields:
            out->spare_fields = number;
            break;
        case option_spare_bytes:
            out->spare_bytes = number;
            break;
        case option_name_width:
            out->name_width = number;
            break;
        case option_text:
            out->texts.emplace_back(value);
            break;
        case option_replace:
            out->replace = true;
            break;
        case option_crlf:
            out->crlf = true;
            break;
        case option_help:
            out->help = true;
            break;
        }
    }
    return 1;
}

// Splits a list option's values at commas.
std::vector<std::string> list_split(const std::vector<std::string>& values) {
    std::vector<std::string> items;
    for (const std::string& value : values) {
        size_t at = 0;
        while (at <= value.size()) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            items.push_back(value.substr(at, comma - at));
            at = comma + 1;
        }
    }
    return items;
}

// ---- the kit's host ----

// The host image the kit works on while a tool runs.
struct tool_host {
    host_image image;
    bool bound = false;
};

// Lays out the image and binds the kit to it. Returns 1, or -1.
int tool_host_open(tool_host* h) {
    host_settings settings;
    settings.line_count = 1;
    settings.run_mode = 2; // failures with a code go to the report buffer
    settings.interrupt_check = 0;
    settings.keys_scripted = 1; // a key read never waits
    if (host_image_create(settings, 0, &h->image) != 1) return -1;
    reinterpret_cast<host_block_header*>(h->image.memory.base)->echo = 0;
    host_memory_use(&h->image.memory);
    char message[256];
    if (host_link_bind_checked(host_image_argument(&h->image).c_str(), message, sizeof message) !=
        1) {
        host_memory_use(nullptr);
        host_image_release(&h->image);
        return -1;
    }
    h->bound = true;
    return 1;
}

void tool_host_close(tool_host* h) {
    if (!h->bound) return;
    host_memory_use(nullptr);
    host_image_release(&h->image);
    h->bound = false;
}

// Empties the report buffer before a kit operation.
void report_clear() {
    if (host_link.report_buffer != nullptr) host_link.report_buffer[0] = '\0';
}

// The message of the report line a kit operation left, or fallback when it left none.
std::string report_message(const std::string& fallback) {
    if (host_link.report_buffer == nullptr) return fallback;
    std::string_view line(host_link.report_buffer, strnlen(host_link.report_buffer, 512));
    // "\376\376\376@code@context@message@"
    size_t at = 0;
    for (int k = 0; k < 3 && at != std::string_view::npos; ++k) {
        at = line.find('@', at);
        if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos || line.size() < at + 1 || line.back() != '@') return fallback;
    return std::string(line.substr(at, line.size() - at - 1));
}

// ---- paths and files ----

// The path of a file name as the kit would resolve it: the data directory in front unless the
// name holds a drive, and extension appended when none of the name's last four characters is
// a "." (with all_but_first, a name shorter than four characters is looked at from its
// second character on).
std::string file_path(const tool_arguments& a, const std::string& name, const char* extension,
                      bool all_but_first) {
    std::string path = path_has_drive(name.c_str()) ? name : a.data_dir + name;
    std::string_view tail = path;
    if (tail.size() > 4)
        tail = tail.substr(tail.size() - 4);
    else if (all_but_first && !tail.empty())
        tail = tail.substr(1);
    if (tail.find('.') == std::string_view::npos) path += extension;
    return path;
}

// The Linux path of a system path (an existing file is matched case-insensitively).
std::string linux_path(const std::string& path) {
    char out[4096];
    if (path_translate(path.c_str(), out, sizeof out) != 1) return path;
    return out;
}

// The temporary file being written, removed by the signal handler.
char temporary_pending[4096];

void temporary_signal(int sig) {
    if (temporary_pending[0] != '\0') unlink(temporary_pending);
    signal(sig, SIG_DFL);
    raise(sig);
}

// A file written under a temporary name next to its target.
struct output_file {
    std::string target, temporary;
    bool active = false;
};

// Makes the temporary file for target (empty). Returns 1, or -1 with *message set.
int output_begin(output_file* o, const std::string& target, std::string* message) {
    o->target = target;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    o->temporary = dir + "/." + base + "-XXXXXX.TMP";
    if (o->temporary.size() >= sizeof temporary_pending) {
        *message = "the path " + quoted(target) + " is too long";
        return -1;
    }
    int fd = mkstemps(o->temporary.data(), 4);
    if (fd < 0) {
        *message = "cannot write " + target + ": " + strerror(errno);
        return -1;
    }
    close(fd);
    memcpy(temporary_pending, o->temporary.c_str(), o->temporary.size() + 1);
    // Signals the caller has not set aside remove the temporary file before they end us.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (signal(sig, temporary_signal) == SIG_IGN) signal(sig, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN); // a write past the size limit fails like any other
    o->active = true;
    return 1;
}

// Removes the temporary file.
void output_abort(output_file* o) {
    if (!o->active) return;
    unlink(o->temporary.c_str());
    temporary_pending[0] = '\0';
    o->active = false;
}

// Syncs the temporary file, gives it the target's permission bits (or a new file's), and
// renames it over the target. Returns 1, or -1 with *message set (the temporary is removed).
int output_commit(output_file* o, std::string* message) {
    struct stat st;
    mode_t mode;
    if (stat(o->target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int error = 0;
    int fd = open(o->temporary.c_str(), O_RDWR);
    if (fd < 0 || fchmod(fd, mode) != 0 || fsync(fd) != 0) error = errno;
    if (fd >= 0) close(fd);
    if (error == 0 && rename(o->temporary.c_str(), o->target.c_str()) != 0) error = errno;
    if (error != 0) {
        *message = "cannot write " + o->target + ": " + strerror(error);
        output_abort(o);
        return -1;
    }
    temporary_pending[0] = '\0';
    o->active = false;
    return 1;
}

// Copies the file at from into the (open) temporary of o. Returns 1, or -1 with *message set.
int file_copy(const std::string& from, output_file* o, std::string* message) {
    FILE* in = fopen(from.c_str(), "rb");
    FILE* out = in != nullptr ? fopen(o->temporary.c_str(), "wb") : nullptr;
    int result = in != nullptr && out != nullptr ? 1 : -1;
    char buffer[65536];
    size_t n;
    while (result == 1 && (n = fread(buffer, 1, sizeof buffer, in)) > 0)
        if (fwrite(buffer, 1, n, out) != n) result = -1;
    if (in != nullptr && ferror(in)) result = -1;
    if (in != nullptr) fclose(in);
    if (out != nullptr && fclose(out) != 0) result = -1;
    if (result != 1) *message = "cannot copy " + from + ": " + strerror(errno);
    return result;
}

// ---- CSV ----

// The reading of a CSV file row by row.
struct csv_reading {
    std::vector<std::string> cells;
    long line = 0;     // the line being read
    long row_line = 0; // the first line of the row being read, 0 before it starts
    int (*row)(void* context, const std::vector<std::string>& cells, long line,
               std::string* message) = nullptr;
    void* context = nullptr;
    std::string* message = nullptr;
    int stopped = 0;
};

void csv_cell(void* text, size_t length, void* data) {
    auto* r = static_cast<csv_reading*>(data);
    if (r->stopped) return;
    r->cells.emplace_back(text != nullptr ? static_cast<const char*>(text) : "", length);
}

void csv_row(int, void* data) {
    auto* r = static_cast<csv_reading*>(data);
    if (!r->stopped && r->row(r->context, r->cells, r->row_line, r->message) != 1) r->stopped = 1;
    r->cells.clear();
    r->row_line = 0;
}

// Reads the CSV file at path (RFC 4180 quoting, LF or CRLF line ends, an optional UTF-8 byte
// order mark) and hands each row with the number of its first line to row. Blank lines are
// passed over. Returns 1; -1 with *message set when the file cannot be read, its quoting is
// broken, or row refused a row.
int csv_read(const std::string& path,
             int (*row)(void*, const std::vector<std::string>&, long, std::string*), void* context,
             std::string* message) {
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *message = "cannot read " + path + ": " + strerror(errno);
        return -1;
    }
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
        fclose(in);
        *message = "out of memory";
        return -1;
    }
    csv_reading r;
    r.row = row;
    r.context = context;
    r.message = message;
    char* text = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int result = 1;
    while (result == 1 && !r.stopped && (length = getline(&text, &capacity, in)) > 0) {
        ++r.line;
        const char* start = text;
        if (r.line == 1 && length >= 3 && memcmp(text, "\xef\xbb\xbf", 3) == 0) {
            start += 3;
            length -= 3;
        }
        if (r.row_line == 0 && strspn(start, " \t\r\n") < static_cast<size_t>(length))
            r.row_line = r.line;
        size_t taken =
            csv_parse(&parser, start, static_cast<size_t>(length), csv_cell, csv_row, &r);
        if (!r.stopped && taken != static_cast<size_t>(length)) {
            *message = csv_error(&parser) == CSV_EPARSE
                           ? "line " + std::to_string(r.line) + ": malformed quoting"
                           : std::string("out of memory");
            result = -1;
        }
    }
    if (result == 1 && ferror(in)) {
        *message = "cannot read " + path + ": " + strerror(errno);
        result = -1;
    }
    if (result == 1 && !r.stopped && csv_fini(&parser, csv_cell, csv_row, &r) != 0) {
        *message = "line " + std::to_string(r.row_line) + ": a quoted cell is not closed";
        result = -1;
    }
    if (r.stopped) result = -1;
    free(text);
    csv_free(&parser);
    fclose(in);
    return result;
}

// Returns the text without leading and trailing blanks and tabs.
std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Reads a cell as a decimal number: digits, sign, point and exponent only, the whole cell,
// finite and not so large that it would count as missing. Returns 1 with *x set, or 0.
int cell_number(std::string_view cell, double* x) {
    std::string_view t = trimmed(cell);
    if (t.empty() || t.size() > 400 ||
        t.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
        return 0;
    char text[408];
    memcpy(text, t.data(), t.size());
    text[t.size()] = '\0';
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (end != text + t.size() || errno == ERANGE || !std::isfinite(v) || std::fabs(v) > 1e303)
        return 0;
    *x = v;
    return 1;
}

// Whether a number fits a storage type without loss of its kind: integers in range for "1"
// and "2", numbers not read as missing for "4", any number for "8".
bool number_fits(double x, char type) {
    switch (type) {
    case '1':
        return x == std::trunc(x) && x >= 0 && x <= 254;
    case '2':
        return x == std::trunc(x) && x >= -32768 && x <= 32766;
    case '4':
        return std::fabs(x) <= 1e37;
    case '8':
        return true;
    default:
        return false;
    }
}

// ---- field lists ----

// One field of a new data file.
struct field_plan {
    std::string header; // the CSV header cell, or the name in --fields
    std::string name;   // the field name, at most 8 characters
    char type = 0;      // forced storage type, 0 = chosen from the values
    int length = 0;     // forced text length, 0 = the longest value
    // What the values allow, from the first pass over them.
    bool fits_1 = true, fits_2 = true, fits_8 = true;
    size_t longest = 0;
};

// Parses a storage type text: 1, 2, 4, 8, S or S<length>. Returns 1, or -1.
int type_parse(std::string_view text, char* type, int* length) {
    if (text.size() == 1 && std::string_view("1248Ss").find(text[0]) != std::string_view::npos) {
        *type = text[0] == 's' ? 'S' : text[0];
        *length = 0;
        return 1;
    }
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's')) return -1;
    int n = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < 1 || n > 32767) return -1;
    *type = 'S';
    *length = n;
    return 1;
}

// Checks a field name and makes it one of at most 8 characters (cut when cut_names is set).
// Returns 1, or -1 with *message set.
int name_check(field_plan* f, int column, bool cut_names, std::string* message) {
    const std::string where = "column " + std::to_string(column);
    std::string name(trimmed(f->name));
    if (name.empty()) {
        *message = where + " has no name";
        return -1;
    }
    for (char c : name)
        if (c == ' ' || c == ',' || c == '\t' || static_cast<unsigned char>(c) < 32 || c == 127) {
            *message = where + ": the name " + quoted(name) +
                       " holds a blank, a comma or a control character";
            return -1;
        }
    if (name.size() > field_name_max) {
        if (!cut_names) {
            *message = where + ": the name " + quoted(name) +
                       " is longer than 8 characters (see --cut-names and --rename)";
            return -1;
        }
        name.resize(field_name_max);
    }
    f->name = name;
    return 1;
}

// Makes the names unique: a repeated name is refused, or with cut_names numbered (its end
// replaced by 2, 3, ...). Returns 1, or -1 with *message set.
int names_unique(std::vector<field_plan>* fields, bool cut_names, std::string* message) {
    for (size_t k = 0; k < fields->size(); ++k) {
        auto used = [&](const std::string& name) {
            for (size_t i = 0; i < k; ++i)
                if ((*fields)[i].name == name) return static_cast<int>(i);
            return -1;
        };
        field_plan& f = (*fields)[k];
        int other = used(f.name);
        if (other < 0) continue;
        if (!cut_names) {
            *message = "column " + std::to_string(k + 1) + ": the name " + quoted(f.name) +
                       " is already the name of column " + std::to_string(other + 1) +
                       " (see --cut-names and --rename)";
            return -1;
        }
        for (int number = 2; used(f.name) >= 0; ++number) {
            std::string suffix = std::to_string(number);
            std::string base = f.name.substr(0, field_name_max - suffix.size());
            f.name = base + suffix;
        }
    }
    return 1;
}

// ---- making a data file ----

// The layout of a new data file.
struct file_plan {
    int16_t len = 0, m1 = 0, l1 = 0, lt = 0;
    std::vector<std::string> texts;
    int32_t n = 0;
};

// Chooses the layout for the fields, the texts and n observations with the room the options
// ask for. Returns 1, or -1 with *message set when the file cannot hold them.
int file_plan_make(const tool_arguments& a, const std::vector<field_plan>& fields, int64_t n,
                   file_plan* out, std::string* message) {
    const long m = static_cast<long>(fields.size());
    const long l1 = a.name_width;
    // The field tables of one open of the file, long names included, must fit their limit.
    const long slots_max = name_table_max / (l1 + 5);
    if (m > slots_max) {
        *message = std::to_string(m) + " fields are too many: at most " +
                   std::to_string(slots_max) + " fit with a name area of " + std::to_string(l1);
        return -1;
    }
    long spare = a.spare_fields >= 0 ? a.spare_fields : spare_fields_default;
    if (m + spare > slots_max) {
        if (a.spare_fields >= 0) {
            *message = "--spare-fields " + std::to_string(spare) + " leaves room for at most " +
                       std::to_string(slots_max - m) + " more fields";
            return -1;
        }
        spare = slots_max - m;
    }
    long used = 0;
    for (const field_plan& f : fields)
        used += f.length;
    long spare_bytes = a.spare_bytes >= 0 ? a.spare_bytes : spare_bytes_default;
    if (used > 32767) {
        *message = "records of " + std::to_string(used) + " bytes are too long (at most 32767)";
        return -1;
    }
    if (used + spare_bytes > 32767) {
        if (a.spare_bytes >= 0) {
            *message = "--spare-bytes " + std::to_string(spare_bytes) +
                       " makes records longer than 32767 bytes";
            return -1;
        }
        spare_bytes = 32767 - used;
    }
    size_t lt = text_width_default;
    for (const std::string& t : a.texts)
        lt = t.size() > lt ? t.size() : lt;
    if (lt > 1024 || a.texts.size() > 1000) {
        *message = "the text lines are too long or too many (at most 1000 of 1024 characters)";
        return -1;
    }
    out->len = static_cast<int16_t>(used + spare_bytes);
    out->m1 = static_cast<int16_t>(m + spare);
    out->l1 = static_cast<int16_t>(l1);
    out->lt = a.texts.empty() ? 0 : static_cast<int16_t>(lt);
    out->texts = a.texts;
    int64_t records = data_file_header_size + static_cast<int64_t>(out->texts.size()) * out->lt +
                      static_cast<int64_t>(out->m1) * (out->l1 + 4 + type_width);
    if (records + n * out->len > INT32_MAX) {
        *message = std::to_string(n) + " observations of " + std::to_string(out->len) +
                   " bytes do not fit in one data file";
        return -1;
    }
    out->n = static_cast<int32_t>(n);
    return 1;
}

// Writes the empty data file of the plan (no fields, no observations) into path. Returns 1,
// or -1 with *message set.
int file_skeleton_write(const std::string& path, const file_plan& p, std::string* message) {
    data_file_header h;
    h.len = p.len;
    h.m1 = p.m1;
    h.l1 = p.l1;
    h.l2 = 4 + type_width;
    h.m2 = static_cast<int16_t>(p.texts.size());
    h.lt = p.lt;
    h.text_position = data_file_header_size;
    h.descriptor_position = h.text_position + h.m2 * h.lt;
    h.record_position = h.descriptor_position + h.m1 * (h.l1 + h.l2);
    std::string bytes(static_cast<size_t>(h.record_position), ' ');
    data_file_header_encode(&h, reinterpret_cast<unsigned char*>(bytes.data()));
    for (size_t t = 0; t < p.texts.size(); ++t)
        memcpy(&bytes[static_cast<size_t>(h.text_position) + t * h.lt], p.texts[t].data(),
               p.texts[t].size());
    // Free slots: position and length 0, blank type string and name.
    for (int k = 0; k < h.m1; ++k)
        memset(&bytes[static_cast<size_t>(h.descriptor_position) + k * (h.l1 + h.l2)], 0, 4);
    FILE* out = fopen(path.c_str(), "wb");
    bool ok = out != nullptr && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out != nullptr && fclose(out) != 0) ok = false;
    if (!ok) *message = "cannot write " + path + ": " + strerror(errno);
    return ok ? 1 : -1;
}

// Opens the new file at path through the kit and appends the fields. Returns 1, or -1 with
// *message set (d is then closed).
int file_fields_create(const std::string& path, const std::vector<field_plan>& fields, data_set* d,
                       std::string* message) {
    *d = data_set{};
    report_clear();
    if (data_file_open(path.c_str(), &d->file, 1, 0, 0, 1) != 1) {
        *message = report_message("cannot open " + path);
        return -1;
    }
    if (dataset_file_complete(d) != 1) {
        *message = "out of memory";
        return -1;
    }
    for (const field_plan& f : fields)
        if (field_create(d, f.name.c_str(), f.type, f.length) < 0) {
            *message = "cannot create the field " + f.name;
            dataset_close(d);
            return -1;
        }
    return 1;
}

// Ends the writing of a new file through the kit: everything buffered written, no write
// failed. Closes d. Returns 1, or -1 with *message set.
int file_finish(data_set* d, const std::string& target, std::string* message) {
    int result = data_file_flush(&d->file) == 1 && !data_file_error(&d->file) ? 1 : -1;
    dataset_close(d);
    if (result != 1) *message = "cannot write " + target;
    return result;
}

// Refuses an existing target unless --replace is given.
int target_free(const tool_arguments& a, const std::string& target, std::string* message) {
    struct stat st;
    if (!a.replace && stat(target.c_str(), &st) == 0) {
        *message = target + " exists (use --replace to replace it)";
        return -1;
    }
    return 1;
}

// ---- velmo data import ----

// What the import learns in its first pass over the CSV file.
struct import_scan {
    std::vector<field_plan> fields;
    std::vector<std::string> type_items, rename_items;
    bool cut_names = false;
    int64_t rows = 0;
};

// First pass, header row: the field names, renamed and checked, and the forced types.
int import_header(import_scan* s, const std::vector<std::string>& cells, std::string* message) {
    for (const std::string& cell : cells) {
        field_plan f;
        f.header = std::string(trimmed(cell));
        f.name = f.header;
        s->fields.push_back(f);
    }
    for (const std::string& item : s->rename_items) {
        size_t equals = item.find('=');
        if (equals == std::string::npos) {
            *message = "--rename wants OLD=NEW, not " + quoted(item);
            return -1;
        }
        std::string old_name = item.substr(0, equals);
        bool found = false;
        for (field_plan& f : s->fields)
            if (f.header == old_name) {
                f.name = item.substr(equals + 1);
                found = true;
            }
        if (!found) {
            *message = "--rename: no column is named " + quoted(old_name);
            return -1;
        }
    }
    for (size_t k = 0; k < s->fields.size(); ++k)
        if (name_check(&s->fields[k], static_cast<int>(k + 1), s->cut_names, message) != 1)
            return -1;
    if (names_unique(&s->fields, s->cut_names, message) != 1) return -1;
    for (const std::string& item : s->type_items) {
        size_t colon = item.rfind(':');
        char type = 0;
        int length = 0;
        if (colon == std::string::npos ||
            type_parse(std::string_view(item).substr(colon + 1), &type, &length) != 1) {
            *message = "--type wants COLUMN:TYPE with TYPE 1, 2, 4, 8, S or S<length>, not " +
                       quoted(item);
            return -1;
        }
        std::string column = item.substr(0, colon);
        bool found = false;
        for (field_plan& f : s->fields)
            if (f.header == column || f.name == column) {
                f.type = type;
                f.length = length;
                found = true;
            }
        if (!found) {
            *message = "--type: no column is named " + quoted(column);
            return -1;
        }
    }
    return 1;
}

int import_scan_row(void* context, const std::vector<std::string>& cells, long line,
                    std::string* message) {
    auto* s = static_cast<import_scan*>(context);
    if (s->fields.empty()) return import_header(s, cells, message);
    if (cells.size() != s->fields.size()) {
        *message = "line " + std::to_string(line) + " has " + std::to_string(cells.size()) +
                   (cells.size() == 1 ? " cell" : " cells") + ", the header has " +
                   std::to_string(s->fields.size());
        return -1;
    }
    ++s->rows;
    for (size_t k = 0; k < cells.size(); ++k) {
        field_plan& f = s->fields[k];
        const std::string& cell = cells[k];
        if (trimmed(cell).empty()) continue; // missing
        double x = 0;
        bool number = cell_number(cell, &x) == 1;
        if (f.type == 'S') {
            if (f.length > 0 && cell.size() > static_cast<size_t>(f.length)) {
                *message = "line " + std::to_string(line) + ", column " + f.header + ": " +
                           quoted(cell) + " is longer than " + std::to_string(f.length) +
                           " characters";
                return -1;
            }
        } else if (f.type != 0 && !(number && number_fits(x, f.type))) {
            *message = "line " + std::to_string(line) + ", column " + f.header + ": " +
                       quoted(cell) + " does not fit type " + std::string(1, f.type);
            return -1;
        }
        f.fits_1 = f.fits_1 && number && number_fits(x, '1');
        f.fits_2 = f.fits_2 && number && number_fits(x, '2');
        f.fits_8 = f.fits_8 && number;
        if (cell.size() > f.longest) f.longest = cell.size();
    }
    if (s->rows > INT32_MAX) {
        *message = "line " + std::to_string(line) + ": too many observations";
        return -1;
    }
    return 1;
}

// Second pass: the values of each row into its observation.
struct import_write {
    data_set* d;
    int32_t j = 0; // the observation of the row; 0 for the header row
};

int import_write_row(void* context, const std::vector<std::string>& cells, long, std::string*) {
    auto* w = static_cast<import_write*>(context);
    if (w->j++ == 0) return 1; // the header row
    data_file* f = &w->d->file;
    for (size_t k = 0; k < cells.size() && static_cast<int>(k) < f->m; ++k) {
        const int i = static_cast<int>(k);
        const std::string& cell = cells[k];
        if (trimmed(cell).empty()) continue; // the record holds missing values already
        if (f->types[i][0] == 'S') {
            data_file_text_save(f, w->j - 1, i, cell.c_str());
        } else {
            double x = 0;
            cell_number(cell, &x);
            data_value_save(w->d, w->j - 1, i, x);
        }
    }
    return 1;
}

int import_command(const tool_arguments& a) {
    if (a.positional.size() != 2)
        return refuse("usage: velmo data import FILE.csv NAME [options] (see 'velmo help')");
    const std::string& csv_path = a.positional[0];
    const std::string target = linux_path(file_path(a, a.positional[1], ".SVO", false));
    std::string message;
    if (target_free(a, target, &message) != 1) return refuse(message);

    import_scan scan;
    scan.type_items = list_split(a.types);
    scan.rename_items = list_split(a.renames);
    scan.cut_names = a.cut_names;
    if (csv_read(csv_path, import_scan_row, &scan, &message) != 1)
        return refuse(csv_path + ": " + message);
    if (scan.fields.empty()) return refuse(csv_path + ": no header row");
    for (field_plan& f : scan.fields) {
        if (f.type == 0) f.type = f.fits_1 ? '1' : f.fits_2 ? '2' : f.fits_8 ? '8' : 'S';
        if (f.type == 'S' && f.length == 0)
            f.length = f.longest > 0 ? static_cast<int>(f.longest) : 1;
        if (f.type == 'S' && f.length > 32767)
            return refuse(csv_path + ": column " + f.header +
                          " holds a text longer than 32767 characters");
        if (f.type != 'S') f.length = f.type - '0';
    }
    file_plan plan;
    if (file_plan_make(a, scan.fields, scan.rows, &plan, &message) != 1)
        return refuse(csv_path + ": " + message);

    output_file out;
    if (output_begin(&out, target, &message) != 1) return fail(message);
    tool_host host;
    data_set d;
    int status = velmo_status_failed;
    if (tool_host_open(&host) != 1) {
        message = "cannot lay out the kit's host memory";
    } else if (file_skeleton_write(out.temporary, plan, &message) == 1 &&
               file_fields_create(out.temporary, scan.fields, &d, &message) == 1) {
        import_write w{&d};
        bool ok = data_file_observations_add(&d.file, plan.n) == 1;
        if (!ok) message = "cannot write " + target;
        if (ok && csv_read(csv_path, import_write_row, &w, &message) != 1) {
            message = csv_path + ": " + message;
            ok = false;
        }
        if (ok && w.j - 1 != plan.n) {
            message = csv_path + " changed while it was read";
            ok = false;
        }
        if (!ok)
            dataset_close(&d);
        else if (file_finish(&d, target, &message) == 1 && output_commit(&out, &message) == 1)
            status = velmo_status_ok;
    }
    tool_host_close(&host);
    if (status != velmo_status_ok) {
        output_abort(&out);
        return fail(message);
    }
    printf("%s: %s, %s\n", target.c_str(), counted(plan.n, "observation").c_str(),
           counted(static_cast<int64_t>(scan.fields.size()), "field").c_str());
    return status;
}

// ---- velmo data create ----

int create_command(const tool_arguments& a) {
    if (a.positional.size() != 1 || !a.fields_given)
        return refuse("usage: velmo data create NAME --fields \"NAME:TYPE,...\" [options]");
    const std::string target = linux_path(file_path(a, a.positional[0], ".SVO", false));
    std::string message;
    if (target_free(a, target, &message) != 1) return refuse(message);
    std::vector<field_plan> fields;
    for (const std::string& item : list_split({a.fields})) {
        size_t colon = item.rfind(':');
        field_plan f;
        if (colon == std::string::npos ||
            type_parse(std::string_view(item).substr(colon + 1), &f.type, &f.length) != 1 ||
            (f.type == 'S' && f.length == 0))
            return refuse("--fields wants NAME:TYPE with TYPE 1, 2, 4, 8 or S<length>, not " +
                          quoted(item));
        f.header = item.substr(0, colon);
        f.name = f.header;
        if (f.type != 'S') f.length = f.type - '0';
        if (name_check(&f, static_cast<int>(fields.size() + 1), false, &message) != 1)
            return refuse("--fields: " + message);
        fields.push_back(f);
    }
    if (names_unique(&fields, false, &message) != 1) return refuse("--fields: " + message);
    file_plan plan;
    if (file_plan_make(a, fields, 0, &plan, &message) != 1) return refuse(message);

    output_file out;
    if (output_begin(&out, target, &message) != 1) return fail(message);
    tool_host host;
    data_set d;
    int status = velmo_status_failed;
    if (tool_host_open(&host) != 1)
        message = "cannot lay out the kit's host memory";
    else if (file_skeleton_write(out.temporary, plan, &message) == 1 &&
             file_fields_create(out.temporary, fields, &d, &message) == 1 &&
             file_finish(&d, target, &message) == 1 && output_commit(&out, &message) == 1)
        status = velmo_status_ok;
    tool_host_close(&host);
    if (status != velmo_status_ok) {
        output_abort(&out);
        return fail(message);
    }
    printf("%s: %s\n", target.c_str(),
           counted(static_cast<int64_t>(fields.size()), "field").c_str());
    return status;
}

// ---- velmo data extend ----

int extend_command(const tool_arguments& a) {
    if (a.positional.size() != 2) return refuse("usage: velmo data extend NAME K");
    const std::string target = linux_path(file_path(a, a.positional[0], ".SVO", false));
    const std::string& count = a.positional[1];
    int32_t k = 0;
    auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), k);
    if (count.empty() || error != std::errc() || end != count.data() + count.size() || k < 0)
        return refuse("K must be a number of observations from 0 to 2147483647, not " +
                      quoted(count));
    std::string message;
    output_file out;
    if (output_begin(&out, target, &message) != 1) return fail(message);
    tool_host host;
    data_set d;
    int status = velmo_status_failed;
    int32_t n = 0;
    if (file_copy(target, &out, &message) != 1) {
        status = velmo_status_usage;
    } else if (tool_host_open(&host) != 1) {
        message = "cannot lay out the kit's host memory";
    } else {
        report_clear();
        if (data_file_open(out.temporary.c_str(), &d.file, 0, 0, 0, 1) != 1) {
            message = report_message("cannot open " + target);
            // The messages name the temporary copy: name the file itself instead.
            size_t at = message.find(out.temporary);
            if (at != std::string::npos) message.replace(at, out.temporary.size(), target);
            status = velmo_status_usage;
        } else if (data_file_observations_add(&d.file, k) != 1) {
            message = "cannot add " + count + " observations to " + target +
                      " (too many for one data file, or a write failed)";
            data_file_close(&d.file);
        } else {
            n = d.file.n;
            int written = data_file_flush(&d.file) == 1 && !data_file_error(&d.file);
            data_file_close(&d.file);
            if (!written)
                message = "cannot write " + target;
            else if (output_commit(&out, &message) == 1)
                status = velmo_status_ok;
        }
    }
    tool_host_close(&host);
    if (status != velmo_status_ok) {
        output_abort(&out);
        fflush(stdout);
        fprintf(stderr, "%s: %s\n", tool_name.c_str(), message.c_str());
        return status;
    }
    printf("%s: %s\n", target.c_str(), counted(n, "observation").c_str());
    return status;
}

// ---- velmo data export ----

// Writes a CSV cell, quoted when it holds a separator, a quote, a line end, or blanks at
// either end.
void csv_cell_write(FILE* out, std::string_view cell) {
    bool quote = cell.find_first_of(",\"\r\n") != std::string_view::npos ||
                 (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t' ||
                                    cell.back() == ' ' || cell.back() == '\t'));
    if (!quote) {
        fwrite(cell.data(), 1, cell.size(), out);
        return;
    }
    fputc('"', out);
    for (char c : cell) {
        if (c == '"') fputc('"', out);
        fputc(c, out);
    }
    fputc('"', out);
}

// The text of one value for the CSV file: empty for a missing value; integers plain; numbers
// in the shortest form that reads back to the same stored single or double; texts without
// their trailing blanks.
std::string value_text(data_file* f, int32_t j, int i, std::vector<char>* text) {
    const char type = f->types[i][0];
    if (type == 'S') {
        data_file_text_load(f, j, i, text->data(), text->size());
        std::string_view t(text->data());
        size_t last = t.find_last_not_of(' ');
        return last == std::string_view::npos ? std::string() : std::string(t.substr(0, last + 1));
    }
    if (type != '1' && type != '2' && type != '4' && type != '8') return {};
    double x = MISSING_VALUE;
    data_file_value_load(f, j, i, &x);
    if (x == MISSING_VALUE) return {};
    char number[64];
    std::to_chars_result r;
    if (type == '4')
        r = std::to_chars(number, number + sizeof number, static_cast<float>(x));
    else if (type == '8')
        r = std::to_chars(number, number + sizeof number, x);
    else
        r = std::to_chars(number, number + sizeof number, static_cast<long>(x));
    return std::string(number, r.ptr);
}

int export_command(const tool_arguments& a) {
    if (a.positional.empty() || a.positional.size() > 2)
        return refuse("usage: velmo data export NAME [FILE.csv] [--crlf]");
    const std::string source = linux_path(file_path(a, a.positional[0], ".SVO", false));
    std::string message;
    tool_host host;
    if (tool_host_open(&host) != 1) return fail("cannot lay out the kit's host memory");
    data_file f;
    report_clear();
    if (data_file_open(source.c_str(), &f, 0, 0, 0, 0) != 1) {
        message = report_message("cannot open " + source);
        tool_host_close(&host);
        return refuse(message);
    }
    output_file out;
    FILE* stream = stdout;
    int status = velmo_status_ok;
    if (a.positional.size() == 2) {
        if (output_begin(&out, a.positional[1], &message) != 1 ||
            (stream = fopen(out.temporary.c_str(), "wb")) == nullptr) {
            if (message.empty()) message = "cannot write " + a.positional[1];
            stream = nullptr;
            status = velmo_status_failed;
        }
    }
    if (stream != nullptr) {
        const char* end_of_line = a.crlf ? "\r\n" : "\n";
        int16_t longest = 1;
        for (int i = 0; i < f.m; ++i)
            longest = f.lengths[i] > longest ? f.lengths[i] : longest;
        std::vector<char> text(static_cast<size_t>(longest) + 1);
        for (int i = 0; i < f.m; ++i) {
            if (i > 0) fputc(',', stream);
            std::string_view name(f.names[i]);
            csv_cell_write(stream, name.substr(0, name.find_last_not_of(' ') + 1));
        }
        fputs(end_of_line, stream);
        for (int32_t j = 1; j <= f.n; ++j) {
            for (int i = 0; i < f.m; ++i) {
                if (i > 0) fputc(',', stream);
                csv_cell_write(stream, value_text(&f, j, i, &text));
            }
            fputs(end_of_line, stream);
        }
        bool ok = !data_file_error(&f) && !ferror(stream);
        if (stream != stdout) {
            if (fclose(stream) != 0) ok = false;
            if (!ok) message = "cannot write " + a.positional[1];
            if (ok && output_commit(&out, &message) != 1) ok = false;
        } else if (fflush(stdout) != 0) {
            ok = false;
            message = "cannot write the standard output";
        }
        if (!ok && data_file_error(&f)) message = "cannot read " + source;
        if (!ok) status = velmo_status_failed;
    }
    data_file_close(&f);
    tool_host_close(&host);
    if (status != velmo_status_ok) {
        output_abort(&out);
        return fail(message);
    }
    return status;
}

// ---- velmo data status ----

std::string right_trimmed(std::string_view text) {
    size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

int status_command(const tool_arguments& a) {
    if (a.positional.size() != 1) return refuse("usage: velmo data status NAME");
    const std::string source = linux_path(file_path(a, a.positional[0], ".SVO", false));
    tool_host host;
    if (tool_host_open(&host) != 1) return fail("cannot lay out the kit's host memory");
    data_file f;
    report_clear();
    // Long names show the text after each field name; the open refuses them only when the
    // field tables would grow past their limit, and then the names alone are shown.
    int opened = data_file_open(source.c_str(), &f, 0, 1, 1, 0);
    if (opened != 1 && host_link.report_buffer[0] == '\0') {
        report_clear();
        opened = data_file_open(source.c_str(), &f, 0, 0, 1, 0);
    }
    if (opened != 1) {
        std::string message = report_message("cannot open " + source);
        tool_host_close(&host);
        return refuse(message);
    }
    int used = 0;
    for (int i = 0; i < f.m; ++i)
        if (f.positions[i] + f.lengths[i] > used) used = f.positions[i] + f.lengths[i];
    printf("%s\n", source.c_str());
    printf("  observations   %d\n", f.n);
    printf("  fields         %d of %d slots\n", f.m, f.m1);
    printf("  record length  %d bytes, %d in use\n", f.len, used);
    printf("  name area      %d characters\n", f.l1);
    printf("  type strings   %d characters\n", f.l2 - 4);
    printf("  text lines     %d of %d characters\n", f.m2, f.lt);
    for (int t = 0; t < f.m2 && f.texts != nullptr; ++t)
        printf("  %4d  %s\n", t + 1, right_trimmed(f.texts[t]).c_str());
    if (f.m > 0) printf("  field  name      type      position  length  text\n");
    for (int i = 0; i < f.m; ++i) {
        std::string_view area(f.names[i]);
        std::string name = right_trimmed(area.substr(0, 8));
        std::string rest = area.size() > 8 ? std::string(trimmed(area.substr(8))) : std::string();
        std::string type = "\"" + std::string(f.types[i], strnlen(f.types[i], f.l2 - 4)) + "\"";
        printf("  %5d  %-8s  %-8s  %8d  %6d%s%s\n", i + 1, name.c_str(), type.c_str(),
               f.positions[i], f.lengths[i], rest.empty() ? "" : "  ", rest.c_str());
    }
    data_file_close(&f);
    tool_host_close(&host);
    return fflush(stdout) == 0 ? velmo_status_ok : velmo_status_failed;
}

// ---- velmo matrix show ----

const char* matrix_type_name(int type) {
    switch (type) {
    case matrix_symmetric:
        return "symmetric";
    case matrix_diagonal:
        return "diagonal";
    default:
        return "general";
    }
}

int matrix_show(const tool_arguments& a) {
    if (a.positional.size() != 1) return refuse("usage: velmo matrix show NAME");
    const std::string path = linux_path(file_path(a, a.positional[0], ".MAT", true));
    FILE* stream = fopen(path.c_str(), "rb");
    if (stream == nullptr) return refuse("Matrix file " + path + " not found!");
    matrix_header header;
    if (matrix_header_read(stream, &header) != 1) {
        fclose(stream);
        return refuse(path + " is not a matrix file!");
    }
    tool_host host;
    if (tool_host_open(&host) != 1) {
        fclose(stream);
        return fail("cannot lay out the kit's host memory");
    }
    double* values = nullptr;
    char* row_labels = nullptr;
    char* column_labels = nullptr;
    int m = 0, n = 0, lr = 0, lc = 0, type = 0;
    char expression[matrix_expression_size] = "";
    int loaded = matrix_stream_load(stream, path.c_str(), values, m, n, row_labels, column_labels,
                                    lr, lc, type, expression);
    fclose(stream);
    tool_host_close(&host);
    if (loaded != 1) {
        matrix_blocks_free(values, row_labels, column_labels);
        return refuse(path + ": the matrix or its labels take more than 65535 bytes");
    }
    // Columns as wide as their labels and numbers, two blanks apart.
    std::vector<std::string> texts(static_cast<size_t>(m) * n);
    size_t width = static_cast<size_t>(lc);
    for (int k = 0; k < m * n; ++k) {
        char number[64];
        number_convert(values[k], "", number);
        texts[k] = number;
        width = texts[k].size() > width ? texts[k].size() : width;
    }
    printf("%s\n", path.c_str());
    printf("  %d rows, %d columns, type %d (%s)\n", m, n, type, matrix_type_name(type));
    printf("  expression %s\n", expression);
    printf("%*s", lr, "");
    for (int j = 0; j < n; ++j)
        printf("  %*s", static_cast<int>(width),
               right_trimmed(std::string_view(column_labels + static_cast<size_t>(j) * lc, lc))
                   .c_str());
    printf("\n");
    for (int i = 0; i < m; ++i) {
        printf(
            "%-*s", lr,
            right_trimmed(std::string_view(row_labels + static_cast<size_t>(i) * lr, lr)).c_str());
        for (int j = 0; j < n; ++j)
            printf("  %*s", static_cast<int>(width), texts[i + static_cast<size_t>(m) * j].c_str());
        printf("\n");
    }
    matrix_blocks_free(values, row_labels, column_labels);
    return fflush(stdout) == 0 ? velmo_status_ok : velmo_status_failed;
}

// ---- dispatch ----

// One data tool: its name, its function, and the options it takes.
struct data_tool {
    std::string_view name;
    int (*run)(const tool_arguments& a);
    unsigned options; // option_bit of each option it takes
};

const data_tool data_tools[] = {
    {"import",
     import_command,
     {option_bit(option_data_dir) | option_bit(option_type) | option_bit(option_rename) |
      option_bit(option_cut_names) | option_bit(option_spare_fields) |
      option_bit(option_spare_bytes) | option_bit(option_name_width) | option_bit(option_text) |
      option_bit(option_replace) | option_bit(option_help)}},
    {"create",
     create_command,
     {option_bit(option_data_dir) | option_bit(option_fields) | option_bit(option_spare_fields) |
      option_bit(option_spare_bytes) | option_bit(option_name_width) | option_bit(option_text) |
      option_bit(option_replace) | option_bit(option_help)}},
    {"extend", extend_command, {option_bit(option_data_dir) | option_bit(option_help)}},
    {"export",
     export_command,
     {option_bit(option_data_dir) | option_bit(option_crlf) | option_bit(option_help)}},
    {"status", status_command, {option_bit(option_data_dir) | option_bit(option_help)}},
};

// Runs the tool named by argv[0] of the table, under the prefix.
template <size_t N>
int tool_dispatch(const char* prefix, const data_tool (&tools)[N], int argc, char** argv,
                  void (*help)(FILE*)) {
    tool_name = prefix;
    if (argc < 1) {
        help(stderr);
        return velmo_status_usage;
    }
    for (const data_tool& t : tools) {
        if (t.name != argv[0]) continue;
        tool_name = std::string(prefix) + " " + argv[0];
        tool_arguments a;
        std::string message;
        if (arguments_parse(argc - 1, argv + 1, t.options, &a, &message) != 1)
            return refuse(message);
        if (a.help) {
            help(stdout);
            return velmo_status_ok;
        }
        return t.run(a);
    }
    return refuse("unknown subcommand " + quoted(argv[0]) + " (see 'velmo help')");
}

const data_tool matrix_tools[] = {
    {"show", matrix_show, {option_bit(option_data_dir) | option_bit(option_help)}},
};

} // namespace

int data_command(int argc, char** argv) {
    return tool_dispatch("velmo data", data_tools, argc, argv, data_command_help);
}

int matrix_command(int argc, char** argv) {
    return tool_dispatch("velmo matrix", matrix_tools, argc, argv, matrix_command_help);
}

void data_command_help(FILE* out) {
    fprintf(out,
            "velmo data import FILE.csv NAME [options]\n"
            "  Makes the Velmo data file NAME from a CSV file whose first row names the fields\n"
            "  (RFC 4180 quoting, LF or CRLF line ends, an optional UTF-8 byte order mark). An\n"
            "  empty cell is a missing value. Each column gets the smallest type its values\n"
            "  allow: 1 (integers 0 to 254), 2 (integers -32768 to 32766), 8 (other numbers),\n"
            "  or S as long as the longest text. Names must have at most 8 characters, be\n"
            "  unique, and hold no blanks or commas; every row must have as many cells as the\n"
            "  header.\n"
            "  --type COL:T[,...]  the type of a column: 1, 2, 4, 8, S or S<length>; a value\n"
            "                      that does not fit is refused with its line\n"
            "  --rename OLD=NEW[,...]  the field name for the column named OLD\n"
            "  --cut-names         cut longer names to 8 characters and number repeated ones\n"
            "\n"
            "velmo data create NAME --fields \"ID:2,NAME:S12,X:4\" [options]\n"
            "  Makes the data file NAME with the fields (types 1, 2, 4, 8, S<length>) and no\n"
            "  observations.\n"
            "\n"
            "  Options of import and create:\n"
            "  --spare-fields K    free field slots for new fields (default 16)\n"
            "  --spare-bytes B     free bytes in each record for new fields (default 64)\n"
            "  --name-width W      width of the name area of a field, 8 to 1024 (default 64;\n"
            "                      VAR keeps its expressions after the name)\n"
            "  --text LINE         a text line of the file's description (repeatable)\n"
            "  --replace           replace an existing file\n"
            "\n"
            "velmo data extend NAME K\n"
            "  Adds K observations of missing values to the data file NAME.\n"
            "\n"
            "velmo data export NAME [FILE.csv] [--crlf]\n"
            "  Writes the data as CSV (to standard output without FILE.csv): the field names,\n"
            "  then one row per observation; a missing value is an empty cell, numbers are\n"
            "  written so that they read back to the same stored value. --crlf ends the\n"
            "  lines with CR LF.\n"
            "\n"
            "velmo data status NAME\n"
            "  Shows the counts of the header, the text lines, and each field's name, type\n"
            "  string, position, length and the text after its name.\n"
            "\n"
            "  NAME is looked for in the data directory (--data-dir DIR, default the current\n"
            "  directory) unless it holds a drive or begins with \"/\"; \".SVO\" is added when\n"
            "  none of its last four characters is a \".\". A file is written under a\n"
            "  temporary name and renamed into place when it is complete.\n"
            "  Exit status: 0 done, 1 a file could not be written, 2 bad input (the message\n"
            "  names the column or line); no file is changed unless the status is 0.\n");
}

void matrix_command_help(FILE* out) {
    fprintf(out, "velmo matrix show NAME [--data-dir DIR]\n"
                 "  Shows a matrix file as a labelled table with its size, type and expression.\n"
                 "  \".MAT\" is added when none of the name's last four characters is a \".\".\n");
}
