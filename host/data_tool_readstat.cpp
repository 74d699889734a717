// velmo data import and export of the files of SPSS (.sav, .zsav, .por), Stata (.dta) and SAS
// (.sas7bdat, read only, and .xpt), through ReadStat, which parses and writes them a row at a
// time.
//
// Import reads the file three times: the first reading learns the number of rows and the
// variables, the second the labels, the notes and (when the file does not say how many rows
// it has, or it has texts) the rows and the longest text of each variable, the third writes
// the values. What carries over: a variable's label goes into the name area after the field's
// name, with the unit of a date or time put after it; value labels and the file's label and
// notes become text lines ("VALUE LABELS SEX 1 "male" 2 "female""); every missing value (the
// system's, SPSS's user-defined ones, Stata's .a to .z, SAS's .A to .Z and ._) becomes Velmo's
// missing value, counted by kind. Export writes them back where the format has them.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <readstat.h>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"
#include "kit/data/data_save.h"
#include "kit/data/dataset.h"
#include "kit/frame/text_characters.h"

// The program a format belongs to, for the units of its dates and its missing values.
enum stat_family { family_spss, family_stata, family_sas };

struct stat_format {
    const char* extension; // with its ".", lower case
    const char* title;     // in messages: "SPSS .sav"
    stat_family family;
    readstat_error_t (*parse)(readstat_parser_t*, const char*, void*);
    readstat_error_t (*begin_writing)(readstat_writer_t*, void*, long); // nullptr: read only
    readstat_compress_t compression;
    size_t label_max;  // the longest variable label the format holds, in bytes
    size_t string_max; // the longest text of a variable
};

namespace {

constexpr stat_format stat_formats[] = {
    {".sav", "SPSS .sav", family_spss, readstat_parse_sav, readstat_begin_writing_sav,
     READSTAT_COMPRESS_NONE, 255, 32767},
    {".zsav", "SPSS .zsav", family_spss, readstat_parse_sav, readstat_begin_writing_sav,
     READSTAT_COMPRESS_BINARY, 255, 32767},
    {".por", "SPSS portable", family_spss, readstat_parse_por, readstat_begin_writing_por,
     READSTAT_COMPRESS_NONE, 255, 255},
    {".dta", "Stata .dta", family_stata, readstat_parse_dta, readstat_begin_writing_dta,
     READSTAT_COMPRESS_NONE, 80, 244},
    {".sas7bdat", "SAS .sas7bdat", family_sas, readstat_parse_sas7bdat, nullptr,
     READSTAT_COMPRESS_NONE, 256, 32767},
    {".xpt", "SAS transport", family_sas, readstat_parse_xport, readstat_begin_writing_xport,
     READSTAT_COMPRESS_NONE, 40, 200},
};

// The width of the text lines of value labels and notes that import writes.
constexpr size_t text_line_width = 80;
// The most text lines a data file takes.
constexpr size_t text_lines_max = 1000;

// ---- dates and times ----

// A display format of dates or times, by the start of its name, and the unit of its numbers.
struct date_format {
    stat_family family;
    const char* prefix;
    const char* unit;
};

// Longer prefixes before shorter ones that begin them ("DATETIME" before "DATE").
constexpr date_format date_formats[] = {
    {family_spss, "DATETIME", "seconds since 1582-10-14"},
    {family_spss, "YMDHMS", "seconds since 1582-10-14"},
    {family_spss, "DATE", "seconds since 1582-10-14"},
    {family_spss, "ADATE", "seconds since 1582-10-14"},
    {family_spss, "EDATE", "seconds since 1582-10-14"},
    {family_spss, "JDATE", "seconds since 1582-10-14"},
    {family_spss, "SDATE", "seconds since 1582-10-14"},
    {family_spss, "QYR", "seconds since 1582-10-14"},
    {family_spss, "MOYR", "seconds since 1582-10-14"},
    {family_spss, "WKYR", "seconds since 1582-10-14"},
    {family_spss, "DTIME", "seconds"},
    {family_spss, "MTIME", "seconds"},
    {family_spss, "TIME", "seconds"},
    {family_stata, "%tc", "milliseconds since 1960-01-01 00:00"},
    {family_stata, "%tC", "milliseconds since 1960-01-01 00:00"},
    {family_stata, "%td", "days since 1960-01-01"},
    {family_stata, "%d", "days since 1960-01-01"},
    {family_stata, "%tw", "weeks since 1960w1"},
    {family_stata, "%tm", "months since 1960m1"},
    {family_stata, "%tq", "quarters since 1960q1"},
    {family_stata, "%th", "half-years since 1960h1"},
    {family_stata, "%ty", "years"},
    {family_sas, "DATETIME", "seconds since 1960-01-01 00:00"},
    {family_sas, "E8601DT", "seconds since 1960-01-01 00:00"},
    {family_sas, "DATE", "days since 1960-01-01"},
    {family_sas, "MMDDYY", "days since 1960-01-01"},
    {family_sas, "DDMMYY", "days since 1960-01-01"},
    {family_sas, "YYMMDD", "days since 1960-01-01"},
    {family_sas, "MONYY", "days since 1960-01-01"},
    {family_sas, "WEEKDATE", "days since 1960-01-01"},
    {family_sas, "WORDDATE", "days since 1960-01-01"},
    {family_sas, "E8601DA", "days since 1960-01-01"},
    {family_sas, "JULIAN", "days since 1960-01-01"},
    {family_sas, "YYQ", "days since 1960-01-01"},
    {family_sas, "TIME", "seconds"},
    {family_sas, "HHMM", "seconds"},
    {family_sas, "TOD", "seconds"},
};

// The unit of the numbers of a variable with the display format, or nullptr when they are no
// dates or times.
const char* date_unit(stat_family family, const char* format) {
    if (format == nullptr) return nullptr;
    const std::string_view f(format);
    for (const date_format& d : date_formats) {
        const std::string_view p(d.prefix);
        if (d.family != family || f.substr(0, p.size()) != p) continue;
        // SPSS and SAS formats go on with a width (DATE11, DATE9.), Stata's with letters.
        const std::string_view rest = f.substr(p.size());
        if (family != family_stata && !rest.empty() &&
            rest.find_first_not_of("0123456789.") != std::string_view::npos)
            continue;
        return d.unit;
    }
    return nullptr;
}

// ---- import ----

// One variable of the file being imported.
struct stat_variable {
    std::string name;
    std::string label;
    std::string label_set; // the name of its value labels, or empty
    const char* unit = nullptr;
    bool text = false;
    size_t longest = 0; // the longest text seen, in bytes
    readstat_type_t type = READSTAT_TYPE_DOUBLE;
};

// One value label: the value as text, and the label.
struct value_label {
    std::string value, label;
};

// What the import learns and counts as it reads the file.
struct stat_reading {
    const stat_format* format = nullptr;
    int64_t rows = -1;     // from the file's metadata; -1 when it does not say
    int version = 0;       // the format's version, from the metadata
    int64_t rows_seen = 0; // rows whose values were read
    bool learn = true;     // variables, labels and notes are taken (not in the last reading)
    bool measure = false;  // rows and texts are measured
    std::vector<stat_variable> variables;
    std::map<std::string, std::vector<value_label>> label_sets;
    std::vector<std::string> notes;
    std::string file_label;
    std::string error; // the parser's own message
    // The writing of the values.
    data_set* d = nullptr;
    std::vector<field_plan>* fields = nullptr;
    int64_t system_missing = 0, user_missing = 0, special_missing = 0;
    std::string refusal;            // a value that does not fit its field
    int32_t record = 0;             // the observation whose record is being written, 0 for none
    int record_next = 0;            // the next field of that record
    std::vector<char> record_zeros; // the bytes after the last field of a record
};

// The shortest text that reads back to x.
std::string number_text(double x) {
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, x);
    return std::string(text, r.ptr);
}

// Whether s is well-formed UTF-8.
bool utf8_valid(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// A text of the file as the data file keeps it, in UTF-8. Stata files before version 118 hold
// no word of their encoding: Stata wrote them in Windows-1252, R's foreign and other programs
// in UTF-8, so a text that is well-formed UTF-8 is taken as it is and any other is read as
// Windows-1252 (its five unused bytes as "?").
std::string stat_text(const stat_reading* r, const char* s) {
    if (s == nullptr) return {};
    if (r->format->family != family_stata || utf8_valid(s)) return s;
    // Windows-1252's characters 0x80-0x9F; 0 where the code page has none.
    static constexpr uint16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string text;
    for (const char* p = s; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const uint32_t u = c < 0x80 ? c : c < 0xA0 ? high[c - 0x80] : c;
        if (u == 0) {
            text += '?';
        } else if (u < 0x80) {
            text += static_cast<char>(u);
        } else if (u < 0x800) {
            text += static_cast<char>(0xC0 | (u >> 6));
            text += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (u >> 12));
            text += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return text;
}

int stat_metadata(readstat_metadata_t* metadata, void* context) {
    auto* r = static_cast<stat_reading*>(context);
    if (!r->learn) return READSTAT_HANDLER_OK;
    r->rows = readstat_get_row_count(metadata);
    r->version = readstat_get_file_format_version(metadata);
    const char* label = readstat_get_file_label(metadata);
    if (label != nullptr) r->file_label = stat_text(r, label);
    return READSTAT_HANDLER_OK;
}

int stat_note(int, const char* note, void* context) {
    auto* r = static_cast<stat_reading*>(context);
    if (r->learn && note != nullptr) r->notes.push_back(stat_text(r, note));
    return READSTAT_HANDLER_OK;
}

int stat_variable_take(int index, readstat_variable_t* variable, const char* val_labels,
                       void* context) {
    auto* r = static_cast<stat_reading*>(context);
    if (!r->learn) return READSTAT_HANDLER_OK;
    if (index != static_cast<int>(r->variables.size())) return READSTAT_HANDLER_ABORT;
    stat_variable v;
    const char* name = readstat_variable_get_name(variable);
    const char* label = readstat_variable_get_label(variable);
    v.name = name != nullptr ? name : "";
    v.label = stat_text(r, label);
    // A Stata file's name of value labels is an entry of a table of fixed width, which a broken
    // file leaves without its end: it is read to that width at most.
    const size_t set_width = r->format->family != family_stata ? std::string::npos
                             : r->version >= 118               ? 129
                             : r->version >= 110               ? 33
                                                               : 9;
    if (val_labels != nullptr)
        v.label_set = set_width == std::string::npos
                          ? std::string(val_labels)
                          : std::string(val_labels, strnlen(val_labels, set_width));
    v.type = readstat_variable_get_type(variable);
    v.text = readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_STRING;
    if (!v.text) v.unit = date_unit(r->format->family, readstat_variable_get_format(variable));
    r->variables.push_back(v);
    return READSTAT_HANDLER_OK;
}

// The text value of a value label as a text line gives it: in quotes, a quote in it doubled.
std::string label_value_quoted(std::string_view value) {
    std::string text = "\"";
    for (char c : value)
        text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

int stat_value_label_take(const char* set, readstat_value_t value, const char* label,
                          void* context) {
    auto* r = static_cast<stat_reading*>(context);
    if (!r->learn || set == nullptr || label == nullptr) return READSTAT_HANDLER_OK;
    std::string text;
    if (readstat_value_type(value) == READSTAT_TYPE_STRING) {
        // A text comes blank-filled to its variable's width (portable files, and .sav files
        // for most widths); the label is for the text as the field holds it, without them.
        text = label_value_quoted(right_trimmed(stat_text(r, readstat_string_value(value))));
    } else if (readstat_value_is_tagged_missing(value)) {
        text = std::string(".") + readstat_value_tag(value);
    } else if (readstat_value_is_system_missing(value)) {
        text = ".";
    } else {
        text = number_text(readstat_double_value(value));
    }
    r->label_sets[set].push_back({text, stat_text(r, label)});
    return READSTAT_HANDLER_OK;
}

void stat_error_take(const char* text, void* context) {
    auto* r = static_cast<stat_reading*>(context);
    if (text != nullptr && r->error.empty()) {
        r->error = text;
        while (!r->error.empty() && (r->error.back() == '\n' || r->error.back() == ' '))
            r->error.pop_back();
    }
}

// The first reading ends at the first value: the rows and the variables are known then.
int stat_value_stop(int, readstat_variable_t*, readstat_value_t, void*) {
    return READSTAT_HANDLER_ABORT;
}

// Counts the rows and measures the texts.
int stat_value_measure(int obs_index, readstat_variable_t* variable, readstat_value_t value,
                       void* context) {
    auto* r = static_cast<stat_reading*>(context);
    const int index = readstat_variable_get_index(variable);
    if (index < 0 || static_cast<size_t>(index) >= r->variables.size())
        return READSTAT_HANDLER_ABORT;
    if (obs_index >= r->rows_seen) r->rows_seen = static_cast<int64_t>(obs_index) + 1;
    stat_variable& v = r->variables[static_cast<size_t>(index)];
    if (readstat_value_type(value) == READSTAT_TYPE_STRING) {
        const size_t n = stat_text(r, readstat_string_value(value)).size();
        if (n > v.longest) v.longest = n;
    }
    return READSTAT_HANDLER_OK;
}

// Whether text is one of the user-defined missing values of a text variable, trailing blanks
// aside.
bool text_defined_missing(std::string_view text, readstat_variable_t* variable) {
    const int ranges = readstat_variable_get_missing_ranges_count(variable);
    for (int k = 0; k < ranges; ++k) {
        readstat_value_t lo = readstat_variable_get_missing_range_lo(variable, k);
        const char* missing =
            readstat_value_type(lo) == READSTAT_TYPE_STRING ? readstat_string_value(lo) : nullptr;
        if (missing != nullptr && right_trimmed(std::string_view(missing)) == right_trimmed(text))
            return true;
    }
    return false;
}

// Stores one value in field index of observation j: a missing value of any kind as the missing
// value, counted. Returns READSTAT_HANDLER_OK, or READSTAT_HANDLER_ABORT with r->refusal set.
int stat_value_store(stat_reading* r, int32_t j, int index, readstat_variable_t* variable,
                     readstat_value_t value) {
    const field_plan& f = (*r->fields)[static_cast<size_t>(index)];
    data_file* file = &r->d->file;
    // The start of a refusal: made only when a value is refused.
    const auto where = [&]() {
        return "observation " + std::to_string(j) + ", variable " + f.header + ": ";
    };
    if (readstat_value_type(value) == READSTAT_TYPE_STRING) {
        const std::string text = stat_text(r, readstat_string_value(value));
        const char* s = text.c_str();
        if (s[0] == '\0') {
            data_file_missing_save(file, j, index);
            return READSTAT_HANDLER_OK;
        }
        // SPSS's user-defined missing texts (ReadStat gives them as ranges but does not
        // match texts against them): blanks, a text field's missing value.
        if (text_defined_missing(text, variable)) {
            ++r->user_missing;
            data_file_missing_save(file, j, index);
            return READSTAT_HANDLER_OK;
        }
        if (f.type != 'S') {
            r->refusal = where() + quoted(s) + " does not fit type " + std::string(1, f.type);
            return READSTAT_HANDLER_ABORT;
        }
        if (strlen(s) > static_cast<size_t>(f.length)) {
            r->refusal =
                where() + quoted(s) + " is longer than " + std::to_string(f.length) + " characters";
            return READSTAT_HANDLER_ABORT;
        }
        data_file_text_save(file, j, index, s);
        return READSTAT_HANDLER_OK;
    }
    if (readstat_value_is_system_missing(value)) {
        ++r->system_missing;
        data_file_missing_save(file, j, index);
        return READSTAT_HANDLER_OK;
    }
    if (readstat_value_is_tagged_missing(value)) {
        ++r->special_missing;
        data_file_missing_save(file, j, index);
        return READSTAT_HANDLER_OK;
    }
    if (readstat_value_is_defined_missing(value, variable)) {
        ++r->user_missing;
        data_file_missing_save(file, j, index);
        return READSTAT_HANDLER_OK;
    }
    const double x = readstat_double_value(value);
    if (!std::isfinite(x)) {
        ++r->system_missing;
        data_file_missing_save(file, j, index);
        return READSTAT_HANDLER_OK;
    }
    if (f.type == 'S') {
        const std::string text = number_text(x);
        if (text.size() > static_cast<size_t>(f.length)) {
            r->refusal = where() + quoted(text) + " is longer than " + std::to_string(f.length) +
                         " characters";
            return READSTAT_HANDLER_ABORT;
        }
        data_file_text_save(file, j, index, text.c_str());
        return READSTAT_HANDLER_OK;
    }
    if (!number_fits(x, f.type)) {
        r->refusal =
            where() + quoted(number_text(x)) + " does not fit type " + std::string(1, f.type);
        return READSTAT_HANDLER_ABORT;
    }
    data_value_save(r->d, j, index, x);
    return READSTAT_HANDLER_OK;
}

// Ends the record being written: the fields whose values did not come get the missing value,
// and the bytes after the last field are written too, so that the records reach the file as
// one stream rather than one write each.
void stat_record_finish(stat_reading* r) {
    if (r->record == 0) return;
    data_file* f = &r->d->file;
    for (int i = r->record_next; i < f->m; ++i)
        data_file_missing_save(f, r->record, i);
    const int used = f->m > 0 ? f->positions[f->m - 1] + f->lengths[f->m - 1] : 0;
    if (used < f->len)
        data_file_write(f, r->record_zeros.data(), f->len - used,
                        f->record_position + (r->record - 1) * f->len + used);
    r->record = 0;
    r->record_next = 0;
}

// Writes one value into its record, the records one after another as the rows come.
int stat_value_write(int obs_index, readstat_variable_t* variable, readstat_value_t value,
                     void* context) {
    auto* r = static_cast<stat_reading*>(context);
    const int index = readstat_variable_get_index(variable);
    if (index < 0 || static_cast<size_t>(index) >= r->fields->size() || obs_index < 0 ||
        obs_index >= r->d->file.n) {
        r->refusal = "the file changed while it was read";
        return READSTAT_HANDLER_ABORT;
    }
    if (obs_index >= r->rows_seen) r->rows_seen = static_cast<int64_t>(obs_index) + 1;
    const int32_t j = obs_index + 1;
    if (j != r->record) {
        stat_record_finish(r);
        r->record = j;
    }
    // Fields passed over get the missing value in their place.
    for (; r->record_next < index; ++r->record_next)
        data_file_missing_save(&r->d->file, j, r->record_next);
    if (index >= r->record_next) r->record_next = index + 1;
    return stat_value_store(r, j, index, variable, value);
}

// ---- reading a portable file ----

// A portable file is read through this: its translation table, where a writer gave one
// character to more than one position (PSPP writes the digits and "-" again for other
// characters), keeps each character at its first position only, as the file's reader must
// take it; ReadStat would take the last. ReadStat asks for a few bytes at a time: they come
// from a buffer of 64 KiB.
struct por_io {
    int fd = -1;
    // The bytes of the table that read as the filler "0": their offsets in the file.
    std::vector<off_t> duplicates;
    std::vector<unsigned char> buffer;
    off_t buffer_start = 0; // the file offset of the buffer's first byte
    size_t buffer_have = 0; // the bytes in the buffer
    off_t position = 0;     // the offset of the next byte to read
};

// The logical offsets of the translation table: after the 200 bytes of the vendor's header,
// 256 bytes; line ends are not counted.
constexpr int por_table_start = 200;
constexpr int por_table_size = 256;

int por_open(const char* path, void* context) {
    auto* io = static_cast<por_io*>(context);
    io->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (io->fd < 0) return -1;
    io->duplicates.clear();
    io->buffer.assign(65536, 0);
    io->buffer_start = 0;
    io->buffer_have = 0;
    io->position = 0;
    unsigned char head[2048];
    const ssize_t n = pread(io->fd, head, sizeof head, 0);
    bool seen[256] = {};
    int logical = 0;
    for (ssize_t k = 0; k < n && logical < por_table_start + por_table_size; ++k) {
        if (head[k] == '\r' || head[k] == '\n') continue;
        // Position 64 on (the digits, letters, punctuation): a byte seen before is a
        // duplicate; the filler "0" of the unused positions is no character.
        if (logical >= por_table_start + 64) {
            if (seen[head[k]] && head[k] != '0') io->duplicates.push_back(k);
            seen[head[k]] = true;
        }
        ++logical;
    }
    return io->fd;
}

int por_close(void* context) {
    auto* io = static_cast<por_io*>(context);
    const int result = io->fd >= 0 ? close(io->fd) : 0;
    io->fd = -1;
    return result;
}

readstat_off_t por_seek(readstat_off_t offset, readstat_io_flags_t whence, void* context) {
    auto* io = static_cast<por_io*>(context);
    off_t target = offset;
    if (whence == READSTAT_SEEK_CUR) target = io->position + offset;
    if (whence == READSTAT_SEEK_END) {
        struct stat st;
        if (fstat(io->fd, &st) != 0) return -1;
        target = st.st_size + offset;
    }
    if (target < 0) return -1;
    io->position = target;
    return target;
}

ssize_t por_read(void* into, size_t count, void* context) {
    auto* io = static_cast<por_io*>(context);
    auto* out = static_cast<unsigned char*>(into);
    size_t done = 0;
    while (done < count) {
        if (io->position < io->buffer_start ||
            io->position >= io->buffer_start + static_cast<off_t>(io->buffer_have)) {
            const ssize_t n = pread(io->fd, io->buffer.data(), io->buffer.size(), io->position);
            if (n < 0) return -1;
            io->buffer_start = io->position;
            io->buffer_have = static_cast<size_t>(n);
            for (off_t offset : io->duplicates)
                if (offset >= io->buffer_start && offset < io->buffer_start + n)
                    io->buffer[static_cast<size_t>(offset - io->buffer_start)] = '0';
            if (n == 0) break;
        }
        const size_t at = static_cast<size_t>(io->position - io->buffer_start);
        const size_t take = std::min(count - done, io->buffer_have - at);
        memcpy(out + done, io->buffer.data() + at, take);
        done += take;
        io->position += static_cast<off_t>(take);
    }
    return static_cast<ssize_t>(done);
}

readstat_error_t por_update(long, readstat_progress_handler, void*, void*) {
    return READSTAT_OK;
}

// One reading of the file with the value handler. Returns 1; -1 with *message set when the
// file is no file of the format or is broken; -2 when it cannot be read or memory runs out.
int stat_read(const std::string& path, stat_reading* r,
              int (*value)(int, readstat_variable_t*, readstat_value_t, void*),
              std::string* message) {
    readstat_parser_t* parser = readstat_parser_init();
    if (parser == nullptr) {
        *message = "out of memory";
        return -2;
    }
    readstat_set_metadata_handler(parser, stat_metadata);
    readstat_set_note_handler(parser, stat_note);
    readstat_set_variable_handler(parser, stat_variable_take);
    readstat_set_value_label_handler(parser, stat_value_label_take);
    readstat_set_error_handler(parser, stat_error_take);
    readstat_set_value_handler(parser, value);
    // Stata's texts are taken as their bytes, and stat_text reads them.
    if (r->format->family == family_stata) readstat_set_handler_character_encoding(parser, nullptr);
    por_io io;
    if (r->format->parse == readstat_parse_por) {
        readstat_set_open_handler(parser, por_open);
        readstat_set_close_handler(parser, por_close);
        readstat_set_seek_handler(parser, por_seek);
        readstat_set_read_handler(parser, por_read);
        readstat_set_update_handler(parser, por_update);
        readstat_set_io_ctx(parser, &io);
    }
    r->error.clear();
    errno = 0;
    const readstat_error_t e = r->format->parse(parser, path.c_str(), r);
    const int reason = errno;
    readstat_parser_free(parser);
    if (e == READSTAT_OK ||
        (e == READSTAT_ERROR_USER_ABORT && value == stat_value_stop && r->refusal.empty()))
        return 1;
    if (e == READSTAT_ERROR_USER_ABORT && !r->refusal.empty()) {
        *message = r->refusal;
        return -1;
    }
    if (e == READSTAT_ERROR_OPEN) {
        *message = "cannot read it" + reason_text(reason);
        return -1;
    }
    if (e == READSTAT_ERROR_READ || e == READSTAT_ERROR_SEEK) {
        *message = std::string("not a readable ") + r->format->title +
                   " file (it ends before its data do, or cannot be read" + reason_text(reason) +
                   ")";
        return -1;
    }
    if (e == READSTAT_ERROR_MALLOC) {
        *message = "out of memory";
        return -2;
    }
    *message = std::string("not a readable ") + r->format->title + " file (" +
               readstat_error_message(e) + (r->error.empty() ? "" : ": " + r->error) + ")";
    return -1;
}

// Appends the value labels of a variable as text lines: "VALUE LABELS NAME 1 "a" 2 "b"", as
// many lines as they take, each at most text_line_width bytes (a longer single label is cut).
void label_lines_add(const std::string& name, const std::vector<value_label>& labels,
                     std::vector<std::string>* texts) {
    const std::string head = "VALUE LABELS " + name;
    std::string line = head;
    bool any = false;
    for (const value_label& l : labels) {
        std::string label = l.label;
        for (char& c : label)
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        std::string item = " " + l.value + " \"";
        for (char c : label)
            item += c == '"' ? std::string("\"\"") : std::string(1, c);
        item += "\"";
        if (any && line.size() + item.size() > text_line_width) {
            texts->push_back(line);
            line = head;
        }
        if (head.size() + item.size() > text_line_width) {
            // Cut the label at whole characters, keeping its closing quote.
            const size_t room = text_line_width - head.size() - 1;
            item = item.substr(0, text_bytes_cut(item.data(), item.size(), room));
            if (!item.empty() && item.back() == '"' &&
                (item.size() < 2 || item[item.size() - 2] != '"'))
                item.pop_back();
            item += "\"";
        }
        line += item;
        any = true;
    }
    if (any) texts->push_back(line);
}

// Cuts text to at most width bytes at whole characters.
std::string text_cut(const std::string& text, size_t width) {
    if (text.size() <= width) return text;
    return text.substr(0, text_bytes_cut(text.data(), text.size(), width));
}

} // namespace

const stat_format* stat_format_of(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return nullptr;
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const stat_format& f : stat_formats)
        if (extension == f.extension) return &f;
    return nullptr;
}

int stat_import_run(const tool_arguments& a, const stat_format* format, const std::string& source,
                    const std::string& target, std::vector<std::string>* lines,
                    std::string* message) {
    // ReadStat reads the file by its path: it must be a regular file, read again and again.
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool absent = stat(source.c_str(), &st) != 0;
        *message = "cannot read " + source + ": " +
                   (absent                ? strerror(errno)
                    : S_ISDIR(st.st_mode) ? strerror(EISDIR)
                                          : "not a regular file (a file of this format is read "
                                            "more than once)");
        return velmo_status_usage;
    }
    stat_reading r;
    r.format = format;
    // First reading: the rows and the variables; second: labels and notes, and the rows and
    // texts measured when they must be.
    int read = stat_read(source, &r, stat_value_stop, message);
    bool any_text = false;
    for (const stat_variable& v : r.variables)
        any_text = any_text || v.text;
    if (read == 1) {
        const int64_t rows = r.rows;
        r.variables.clear();
        r.notes.clear();
        r.label_sets.clear();
        r.file_label.clear();
        // A row takes a bit of the file at least: a larger count is measured, not believed.
        r.measure = rows < 0 || any_text || rows > 8 * static_cast<int64_t>(st.st_size);
        read = stat_read(source, &r, r.measure ? stat_value_measure : stat_value_stop, message);
        if (!r.measure) r.rows_seen = rows;
    }
    if (read != 1) {
        *message = source + ": " + *message;
        return read == -2 ? velmo_status_failed : velmo_status_usage;
    }
    if (r.variables.empty()) {
        *message = source + ": no variables";
        return velmo_status_usage;
    }

    // The fields: names by the rules of the CSV import, types 8 (or the smallest lossless
    // type with --compact) and S, the label after the name.
    std::vector<field_plan> fields;
    for (const stat_variable& v : r.variables) {
        field_plan f;
        f.header = v.name;
        f.name = v.name;
        fields.push_back(f);
    }
    if (fields_name_and_type(&fields, list_split(a.renames), list_split(a.types), a.cut_names,
                             message) != 1) {
        *message = source + ": " + *message;
        return velmo_status_usage;
    }
    const size_t label_room = static_cast<size_t>(a.name_width) - 8;
    int64_t labels_cut = 0;
    for (size_t k = 0; k < fields.size(); ++k) {
        field_plan& f = fields[k];
        const stat_variable& v = r.variables[k];
        if (f.type == 0 && v.text) f.type = 'S';
        if (f.type == 0 && a.compact)
            f.type = v.type == READSTAT_TYPE_INT8 || v.type == READSTAT_TYPE_INT16 ? '2'
                     : v.type == READSTAT_TYPE_FLOAT                               ? '4'
                                                                                   : '8';
        if (f.type == 0) f.type = '8';
        if (f.type == 'S' && f.length == 0)
            f.length = v.longest > 0 ? static_cast<int>(std::min<size_t>(v.longest, 32767)) : 1;
        if (f.type != 'S') f.length = f.type - '0';
        std::string label = v.label;
        for (char& c : label)
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        if (v.unit != nullptr) label += (label.empty() ? "(" : " (") + std::string(v.unit) + ")";
        if (label.size() > label_room) ++labels_cut;
        f.text = text_cut(label, label_room);
    }

    // The text lines: those of --text, the file's label and notes, then the value labels.
    tool_arguments planned = a;
    std::vector<std::string> texts;
    if (!r.file_label.empty()) texts.push_back(text_cut(r.file_label, 1024));
    for (const std::string& note : r.notes) {
        std::string line = note;
        for (char& c : line)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        texts.push_back(text_cut(line, 1024));
    }
    int64_t label_sets_used = 0;
    for (size_t k = 0; k < fields.size(); ++k) {
        const auto set = r.label_sets.find(r.variables[k].label_set);
        if (r.variables[k].label_set.empty() || set == r.label_sets.end()) continue;
        label_lines_add(fields[k].name, set->second, &texts);
        ++label_sets_used;
    }
    size_t dropped = 0;
    if (planned.texts.size() + texts.size() > text_lines_max) {
        dropped = planned.texts.size() + texts.size() - text_lines_max;
        texts.resize(texts.size() > dropped ? texts.size() - dropped : 0);
    }
    planned.texts.insert(planned.texts.end(), texts.begin(), texts.end());

    file_plan plan;
    if (file_plan_make(planned, fields, r.rows_seen, &plan, message) != 1) {
        *message = source + ": " + *message;
        return velmo_status_usage;
    }
    tool_output out;
    if (tool_output_begin(&out, target, message) != 1) return velmo_status_failed;
    tool_host host;
    data_set d;
    int status = velmo_status_failed;
    if (tool_host_open(&host) != 1) {
        *message = "cannot lay out the kit's host memory" + reason_text(errno);
    } else if (data_file_make(&out, plan, fields, &d, message) == 1) {
        // The observations are counted in the header now and written whole, one after
        // another, as the rows are read (no record is written twice).
        d.file.n = plan.n;
        unsigned char count[4];
        for (int b = 0; b < 4; ++b)
            count[b] = static_cast<unsigned char>(static_cast<uint32_t>(plan.n) >> (8 * b));
        data_file_write(&d.file, count, 4, data_header_n);
        r.record_zeros.assign(static_cast<size_t>(d.file.len), '\0');
        bool ok = !data_file_error(&d.file);
        if (!ok) *message = "cannot write " + target + reason_text(data_file_error_reason(&d.file));
        r.learn = false;
        r.d = &d;
        r.fields = &fields;
        r.rows_seen = 0;
        if (ok) {
            read = stat_read(source, &r, stat_value_write, message);
            if (read == 1) stat_record_finish(&r);
            if (read != 1) {
                *message = source + ": " + *message;
                if (read == -1) status = velmo_status_usage;
                ok = false;
            }
        }
        if (ok && r.rows_seen > plan.n) {
            *message = source + " changed while it was read";
            ok = false;
        } else if (ok && r.rows_seen < plan.n) {
            *message = source + ": the file says it has " + counted(plan.n, "row") + " but holds " +
                       std::to_string(r.rows_seen);
            status = velmo_status_usage;
            ok = false;
        }
        if (!ok)
            dataset_close(&d);
        else if (data_file_finish(&d, target, message) == 1 &&
                 tool_output_commit(&out, message) == 1)
            status = velmo_status_ok;
    }
    tool_host_close(&host);
    if (status != velmo_status_ok) {
        tool_output_abort(&out);
        return status;
    }
    const int64_t missing = r.system_missing + r.user_missing + r.special_missing;
    if (missing > 0) {
        const char* special = format->family == family_stata ? "special missing (.a to .z)"
                                                             : "special missing (.A to .Z, ._)";
        std::string line =
            source + ": mapped to missing: " + std::to_string(r.system_missing) + " system-missing";
        if (format->family == family_spss)
            line += ", " + std::to_string(r.user_missing) + " user-defined missing";
        else
            line += ", " + std::to_string(r.special_missing) + " " + special;
        lines->push_back(line);
    }
    if (label_sets_used > 0)
        lines->push_back(source + ": value labels of " + counted(label_sets_used, "variable") +
                         " written into the text lines");
    if (labels_cut > 0)
        lines->push_back(source + ": " + counted(labels_cut, "label") + " cut to the " +
                         std::to_string(label_room) +
                         " bytes after the name in the name area (see --name-width)");
    if (dropped > 0)
        lines->push_back(source + ": " + counted(static_cast<int64_t>(dropped), "text line") +
                         " of labels and notes dropped: a data file holds at most 1000");
    lines->push_back(target + ": " + counted(plan.n, "observation") + ", " +
                     counted(static_cast<int64_t>(fields.size()), "field"));
    return status;
}

// ---- export ----

namespace {

ssize_t stat_bytes_write(const void* bytes, size_t count, void* context) {
    FILE* out = static_cast<FILE*>(context);
    return fwrite(bytes, 1, count, out) == count ? static_cast<ssize_t>(count) : -1;
}

struct stat_writer_error {
    std::string text;
};

void stat_writer_error_take(const char* text, void* context) {
    auto* e = static_cast<stat_writer_error*>(context);
    if (text != nullptr && e->text.empty()) {
        e->text = text;
        while (!e->text.empty() && (e->text.back() == '\n' || e->text.back() == ' '))
            e->text.pop_back();
    }
}

// One value label of a text line: the value (a text's without its quotes) and its label.
struct label_pair {
    std::string value;
    bool text = false; // the value was in quotes: a text
    std::string label;
};

// Reads a quoted text at line[*at] (its quotes doubled inside) into *text, advancing *at past
// the closing quote. Returns 1, or -1 when there is no quote at *at or no closing one.
int quoted_text_read(std::string_view line, size_t* at, std::string* text) {
    if (*at >= line.size() || line[*at] != '"') return -1;
    ++*at;
    while (true) {
        if (*at >= line.size()) return -1;
        if (line[*at] == '"') {
            if (*at + 1 < line.size() && line[*at + 1] == '"') {
                *text += '"';
                *at += 2;
                continue;
            }
            ++*at;
            return 1;
        }
        *text += line[(*at)++];
    }
}

// Reads the value labels of a text line "VALUE LABELS NAME v "label" ...", v a number, a
// missing value's mark or a text in quotes: *name and the pairs. Returns 1, or -1 when the line
// is no such line.
int label_line_parse(std::string_view line, std::string* name, std::vector<label_pair>* pairs) {
    constexpr std::string_view head = "VALUE LABELS ";
    if (line.substr(0, head.size()) != head) return -1;
    size_t at = head.size();
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos || end == at) return -1;
    *name = std::string(line.substr(at, end - at));
    at = end;
    while (true) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at >= line.size()) return 1;
        label_pair pair;
        if (line[at] == '"') {
            pair.text = true;
            if (quoted_text_read(line, &at, &pair.value) < 0) return -1;
        } else {
            const size_t value_end = line.find(' ', at);
            if (value_end == std::string_view::npos) return -1;
            pair.value = std::string(line.substr(at, value_end - at));
            at = value_end;
        }
        if (at >= line.size() || line[at] != ' ') return -1;
        ++at;
        if (quoted_text_read(line, &at, &pair.label) < 0) return -1;
        pairs->push_back(pair);
    }
}

// What reading a written file back finds of its numbers.
struct export_check {
    data_file* f = nullptr;
    int64_t rounded = 0, lost = 0; // values back in their last digits only, or not at all
    double rounded_most = 0;       // the largest change of a rounded value, relative to it
    std::string first_lost;        // where the first value was lost, and what came back
};

// Compares a value read back from the written file with the value of the data file.
int export_check_value(int obs_index, readstat_variable_t* variable, readstat_value_t value,
                       void* context) {
    auto* c = static_cast<export_check*>(context);
    const int i = readstat_variable_get_index(variable);
    if (i < 0 || i >= c->f->m || c->f->types[i][0] == 'S' || obs_index < 0 || obs_index >= c->f->n)
        return READSTAT_HANDLER_OK;
    double x = MISSING_VALUE;
    data_file_value_load(c->f, obs_index + 1, i, &x);
    if (x == MISSING_VALUE) return READSTAT_HANDLER_OK;
    const bool missing = readstat_value_is_missing(value, variable) != 0;
    const double back = missing ? 0 : readstat_double_value(value);
    if (!missing && back == x) return READSTAT_HANDLER_OK;
    const double change = missing || x == 0 ? 1 : std::fabs(back - x) / std::fabs(x);
    if (change <= 1e-12) {
        ++c->rounded;
        c->rounded_most = change > c->rounded_most ? change : c->rounded_most;
        return READSTAT_HANDLER_OK;
    }
    if (c->lost++ == 0)
        c->first_lost =
            "observation " + std::to_string(obs_index + 1) + ", field " +
            right_trimmed(std::string_view(c->f->names[i], strnlen(c->f->names[i], 8))) + ": " +
            number_text(x) + " reads back as " +
            (missing ? std::string("missing") : number_text(back));
    return READSTAT_HANDLER_OK;
}

// Reads the file just written in o back (portable and transport files hold fewer numbers
// than doubles) and compares its numbers with f's. Returns velmo_status_ok, with a line in
// *lines when values came back changed in their last digits only; velmo_status_usage with
// *message set when a value did not come back (out of the format's range); velmo_status_failed
// when the file cannot be read back.
int export_verify(const stat_format* format, data_file* f, tool_output* o,
                  std::vector<std::string>* lines, std::string* message) {
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", o->replace.fd);
    export_check c;
    c.f = f;
    stat_reading r;
    r.format = format;
    readstat_parser_t* parser = readstat_parser_init();
    if (parser == nullptr) {
        *message = "out of memory";
        return velmo_status_failed;
    }
    readstat_set_value_handler(parser, export_check_value);
    por_io io;
    if (format->parse == readstat_parse_por) {
        readstat_set_open_handler(parser, por_open);
        readstat_set_close_handler(parser, por_close);
        readstat_set_seek_handler(parser, por_seek);
        readstat_set_read_handler(parser, por_read);
        readstat_set_update_handler(parser, por_update);
        readstat_set_io_ctx(parser, &io);
    }
    const readstat_error_t e = format->parse(parser, name, &c);
    readstat_parser_free(parser);
    if (e != READSTAT_OK) {
        *message =
            "cannot read " + o->target + " back to check it (" + readstat_error_message(e) + ")";
        return velmo_status_failed;
    }
    if (c.lost > 0) {
        *message = std::string(format->title) + " files cannot hold " + counted(c.lost, "value") +
                   " of the data (" + c.first_lost + "); .sav, .zsav and .dta keep every double";
        return velmo_status_usage;
    }
    if (c.rounded > 0) {
        char most[32];
        snprintf(most, sizeof most, "%.1g", c.rounded_most);
        lines->push_back(o->target + ": " + counted(c.rounded, "value") + " read back from the " +
                         format->title + " file changed in their last digits (by at most " + most +
                         " of the value); .sav, .zsav and .dta keep every double");
    }
    return velmo_status_ok;
}

} // namespace

int stat_export_write(const stat_format* format, data_file* f, tool_output* o,
                      std::vector<std::string>* lines, std::string* message) {
    if (format->begin_writing == nullptr) {
        *message = std::string("cannot write ") + format->title +
                   " files (import only; .xpt is SAS's file for exchange)";
        return velmo_status_usage;
    }
    readstat_writer_t* writer = readstat_writer_init();
    if (writer == nullptr) {
        *message = "out of memory";
        return velmo_status_failed;
    }
    stat_writer_error error;
    readstat_set_data_writer(writer, stat_bytes_write);
    readstat_writer_set_error_handler(writer, stat_writer_error_take);
    if (format->compression != READSTAT_COMPRESS_NONE)
        readstat_writer_set_compression(writer, format->compression);
    // Stata 12's format: the one that R's foreign::read.dta and most other programs read.
    if (format->family == family_stata) readstat_writer_set_file_format_version(writer, 115);
    // The file's time is the data file's: the same data give the same bytes.
    struct stat source;
    if (stat(f->path, &source) == 0) readstat_writer_set_file_timestamp(writer, source.st_mtime);
    // Transport files of version 5: the version SAS, R's foreign and the FDA read.
    if (format->begin_writing == readstat_begin_writing_xport)
        readstat_writer_set_file_format_version(writer, 5);
    const bool stata = format->family == family_stata;

    // Value labels from the text lines: each set named after its field; other lines are notes.
    std::map<std::string, readstat_label_set_t*> sets;
    std::vector<std::string> notes;
    int64_t labels_skipped = 0;
    std::vector<std::string> field_names;
    for (int i = 0; i < f->m; ++i)
        field_names.push_back(
            right_trimmed(std::string_view(f->names[i], strnlen(f->names[i], 8))));
    for (int t = 0; t < f->m2 && f->texts != nullptr; ++t) {
        const std::string line = right_trimmed(f->texts[t]);
        std::string name;
        std::vector<label_pair> pairs;
        int field = -1;
        if (label_line_parse(line, &name, &pairs) == 1)
            for (int i = 0; i < f->m; ++i)
                if (field_names[static_cast<size_t>(i)] == name) field = i;
        if (field < 0) {
            if (!line.empty()) notes.push_back(line);
            continue;
        }
        const bool text_field = f->types[field][0] == 'S';
        // Stata labels whole numbers only: a text field's labels are left out.
        if (text_field && stata) {
            labels_skipped += static_cast<int64_t>(pairs.size());
            continue;
        }
        readstat_label_set_t*& set = sets[name];
        if (set == nullptr)
            set = readstat_add_label_set(writer,
                                         text_field ? READSTAT_TYPE_STRING
                                         : stata    ? READSTAT_TYPE_INT32
                                                    : READSTAT_TYPE_DOUBLE,
                                         ("L" + name).c_str());
        for (const auto& [value, text, label] : pairs) {
            if (text_field) {
                // A text the field can hold, as it holds it: without trailing blanks.
                const std::string held = right_trimmed(value);
                if (!text || held.empty() || held.size() > static_cast<size_t>(f->lengths[field])) {
                    ++labels_skipped;
                    continue;
                }
                // Blank-filled to the variable's width, as SPSS writes a text's value (a
                // portable file's reader compares the value so).
                std::string written = held;
                written.resize(static_cast<size_t>(f->lengths[field]), ' ');
                readstat_label_string_value(set, written.c_str(), label.c_str());
                continue;
            }
            double x = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
            if (text || ec != std::errc() || end != value.data() + value.size()) {
                ++labels_skipped; // a missing value's label, or a text's
                continue;
            }
            if (stata) {
                if (x != std::trunc(x) || std::fabs(x) > 2147483620.0) {
                    ++labels_skipped;
                    continue;
                }
                readstat_label_int32_value(set, static_cast<int32_t>(x), label.c_str());
            } else {
                readstat_label_double_value(set, x, label.c_str());
            }
        }
    }
    // A portable file holds its names in upper case, and Stata and SAS names hold no ".": each
    // name is written so ("Solar.R" as "Solar_R", as R's write.dta writes it), unless two
    // fields then share one.
    const bool portable = format->begin_writing == readstat_begin_writing_por;
    const bool no_dots = format->family == family_stata || format->family == family_sas;
    std::vector<std::string> written_names = field_names;
    int64_t names_changed = 0;
    for (size_t i = 0; i < written_names.size(); ++i) {
        for (char& c : written_names[i]) {
            if (portable && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (no_dots && c == '.') c = '_';
        }
        names_changed += written_names[i] != field_names[i];
        for (size_t k = 0; k < i; ++k)
            if (written_names[k] == written_names[i]) {
                readstat_writer_free(writer);
                *message = "fields " + field_names[k] + " and " + field_names[i] +
                           " would both be " + written_names[i] + " in the " + format->title +
                           " file (velmo data update renames a field)";
                return velmo_status_usage;
            }
    }
    std::vector<readstat_variable_t*> variables;
    for (int i = 0; i < f->m; ++i) {
        const char type = f->types[i][0];
        readstat_type_t t = READSTAT_TYPE_DOUBLE;
        size_t width = 0;
        if (type == 'S') {
            t = READSTAT_TYPE_STRING;
            width = static_cast<size_t>(f->lengths[i]);
        } else if (stata && (type == '1' || type == '2')) {
            t = READSTAT_TYPE_INT32;
        } else if (stata && type == '4') {
            t = READSTAT_TYPE_FLOAT;
        }
        readstat_variable_t* v =
            readstat_add_variable(writer, written_names[static_cast<size_t>(i)].c_str(), t, width);
        // The text after the name is the variable's label.
        std::string label;
        if (f->name_width > 8)
            label = std::string(trimmed(
                std::string_view(f->names[i]).substr(std::min<size_t>(8, strlen(f->names[i])))));
        if (!label.empty())
            readstat_variable_set_label(v, text_cut(label, format->label_max).c_str());
        auto set = sets.find(field_names[static_cast<size_t>(i)]);
        if (set != sets.end()) readstat_variable_set_label_set(v, set->second);
        variables.push_back(v);
    }
    if (format->family != family_sas)
        for (const std::string& note : notes)
            readstat_add_note(writer, text_cut(note, 80).c_str());

    int status = velmo_status_ok;
    readstat_error_t e = format->begin_writing(writer, o->replace.stream, f->n);
    for (size_t k = 0; e == READSTAT_OK && k < variables.size(); ++k) {
        e = readstat_validate_variable(writer, variables[k]);
        if (e != READSTAT_OK)
            *message = "field " + field_names[k] + ": " + format->title + " cannot hold it (" +
                       readstat_error_message(e) + ")";
    }
    if (e == READSTAT_OK) {
        e = readstat_validate_metadata(writer);
        if (e != READSTAT_OK)
            *message = std::string(format->title) + " cannot hold this file (" +
                       readstat_error_message(e) + ")";
    }
    if (e != READSTAT_OK) status = velmo_status_usage;
    int16_t longest = 1;
    for (int i = 0; i < f->m; ++i)
        longest = f->lengths[i] > longest ? f->lengths[i] : longest;
    std::vector<char> text(static_cast<size_t>(longest) + 1);
    for (int32_t j = 1; e == READSTAT_OK && j <= f->n; ++j) {
        e = readstat_begin_row(writer);
        // ReadStat's portable writer ends the text of a number of full length with a zero
        // byte one past the row it made: the row gets room after it.
        if (e == READSTAT_OK && j == 1 && format->begin_writing == readstat_begin_writing_por) {
            auto* row = static_cast<unsigned char*>(realloc(writer->row, writer->row_len + 64));
            if (row == nullptr) {
                e = READSTAT_ERROR_MALLOC;
            } else {
                memset(row + writer->row_len, 0, 64);
                writer->row = row;
            }
        }
        for (int i = 0; e == READSTAT_OK && i < f->m; ++i) {
            readstat_variable_t* v = variables[static_cast<size_t>(i)];
            if (f->types[i][0] == 'S') {
                data_file_text_load(f, j, i, text.data(), text.size());
                std::string value = right_trimmed(text.data());
                // The portable file is read back right only with its texts at full width.
                if (format->begin_writing == readstat_begin_writing_por)
                    value.resize(static_cast<size_t>(f->lengths[i]), ' ');
                e = value.empty() ? readstat_insert_missing_value(writer, v)
                                  : readstat_insert_string_value(writer, v, value.c_str());
                continue;
            }
            double x = MISSING_VALUE;
            data_file_value_load(f, j, i, &x);
            if (x == MISSING_VALUE)
                e = readstat_insert_missing_value(writer, v);
            else if (readstat_variable_get_type(v) == READSTAT_TYPE_INT32)
                e = readstat_insert_int32_value(writer, v, static_cast<int32_t>(x));
            else if (readstat_variable_get_type(v) == READSTAT_TYPE_FLOAT)
                e = readstat_insert_float_value(writer, v, static_cast<float>(x));
            else
                e = readstat_insert_double_value(writer, v, x);
        }
        if (e == READSTAT_OK) e = readstat_end_row(writer);
        if (e != READSTAT_OK) {
            *message = "observation " + std::to_string(j) + ": " + format->title +
                       " cannot hold it (" + readstat_error_message(e) +
                       (error.text.empty() ? "" : ": " + error.text) + ")";
            status = e == READSTAT_ERROR_WRITE ? velmo_status_failed : velmo_status_usage;
        }
    }
    if (e == READSTAT_OK) {
        e = readstat_end_writing(writer);
        if (e != READSTAT_OK) {
            *message = std::string(format->title) + ": " + readstat_error_message(e);
            status = e == READSTAT_ERROR_WRITE ? velmo_status_failed : velmo_status_usage;
        }
    }
    readstat_writer_free(writer);
    if (status == velmo_status_ok && data_file_error(f)) {
        *message = "cannot read " + std::string(f->path) + reason_text(data_file_error_reason(f));
        status = velmo_status_failed;
    }
    if (status == velmo_status_ok &&
        (fflush(o->replace.stream) != 0 || ferror(o->replace.stream))) {
        *message = "cannot write " + o->target + reason_text(errno);
        status = velmo_status_failed;
    }
    if (status == velmo_status_ok &&
        (format->family == family_sas || format->begin_writing == readstat_begin_writing_por))
        status = export_verify(format, f, o, lines, message);
    if (status == velmo_status_ok && names_changed > 0)
        lines->push_back(o->target + ": " + counted(names_changed, "field name") +
                         (portable ? " written in upper case, as " : " written with _ for ., as ") +
                         format->title + " files hold names");
    if (status == velmo_status_ok && labels_skipped > 0)
        lines->push_back(o->target + ": " + counted(labels_skipped, "value label") +
                         " not written (" + format->title +
                         (stata ? " labels whole numbers only)"
                                : " labels numbers, and texts as long as their field at most)"));
    return status;
}
