// velmo data import: a data file from a CSV file, in two passes over the CSV file: the first
// learns the fields, their types and the number of rows, the second writes the values.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/stat.h>

#include <csv.h>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"
#include "kit/data/data_save.h"
#include "kit/data/dataset.h"

namespace {

// ---- CSV ----

// What no data file can hold, and so no row of a CSV file may hold.
struct csv_limits {
    size_t cells_max = 0; // more cells than a data file has fields
    size_t token_max = 0; // the longest text that may stand for a missing value
};

// The reading of a CSV file row by row.
struct csv_reading {
    std::vector<std::string> cells;
    long line = 0;     // the line being read
    long row_line = 0; // the first line of the row being read, 0 before it starts
    int (*row)(void* context, const std::vector<std::string>& cells, long line,
               std::string* message) = nullptr;
    void* context = nullptr;
    std::string* message = nullptr;
    csv_limits limits;
    long row_bytes = 0; // the least record bytes the cells of the row so far take
    int stopped = 0;
};

// Returns the least bytes a cell takes in a record: a number or a missing value one byte at
// least, a text its length.
long cell_record_bytes(std::string_view cell, const csv_limits& limits);

// Stops the reading with a message about the row being read.
void csv_refuse(csv_reading* r, const std::string& text) {
    *r->message = "line " + std::to_string(r->row_line != 0 ? r->row_line : r->line) + ": " + text;
    r->stopped = 1;
}

void csv_cell(void* text, size_t length, void* data) {
    auto* r = static_cast<csv_reading*>(data);
    if (r->stopped) return;
    std::string_view cell(text != nullptr ? static_cast<const char*>(text) : "", length);
    r->row_bytes += cell_record_bytes(cell, r->limits);
    if (r->cells.size() + 1 > r->limits.cells_max) {
        const std::string most = std::to_string(r->limits.cells_max);
        csv_refuse(r, "more than " + most + " cells: a data file holds at most " + most +
                          " fields (with a name area of this width, see --name-width)");
        return;
    }
    if (r->row_bytes > record_bytes_max) {
        csv_refuse(r, "the row takes more than " + std::to_string(record_bytes_max) +
                          " bytes, the longest record of a data file");
        return;
    }
    r->cells.emplace_back(cell);
}

void csv_row(int, void* data) {
    auto* r = static_cast<csv_reading*>(data);
    if (!r->stopped && r->row(r->context, r->cells, r->row_line, r->message) != 1) r->stopped = 1;
    r->cells.clear();
    r->row_line = 0;
    r->row_bytes = 0;
}

// Whether bytes hold anything but blanks, tabs and line ends.
bool bytes_hold_text(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n')
            return true;
    return false;
}

// Reads the CSV file in (RFC 4180 quoting, LF or CRLF line ends, an optional UTF-8 byte order
// mark) from its start and hands each row with the number of its first line to row. Blank
// lines are passed over. The file is read a block at a time, and a row that no data file could
// hold (beyond the limits, or a cell or the row longer than a record) is refused as soon as it
// is seen. Returns 1; -1 with *message set when its quoting is broken, a row is too large, or
// row refused a row (bad input); -2 with *message set when the file cannot be read or memory
// runs out (a failure of the work).
int csv_read(FILE* in, const csv_limits& limits,
             int (*row)(void*, const std::vector<std::string>&, long, std::string*), void* context,
             std::string* message) {
    csv_parser parser;
    if (fseek(in, 0, SEEK_SET) != 0) {
        *message = std::string("cannot read it: ") + strerror(errno);
        return -2;
    }
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
        *message = "not enough memory";
        return -2;
    }
    csv_reading r;
    r.row = row;
    r.context = context;
    r.message = message;
    r.limits = limits;
    std::vector<char> buffer(64 * 1024);
    char* block = buffer.data();
    bool line_start = true;
    bool file_start = true;
    int result = 1;
    size_t have;
    while (result == 1 && !r.stopped && (have = fread(block, 1, buffer.size(), in)) > 0) {
        size_t at = 0;
        if (file_start && have >= 3 && memcmp(block, "\xef\xbb\xbf", 3) == 0) at = 3;
        file_start = false;
        // One piece per line, or per block of a long line.
        while (result == 1 && !r.stopped && at < have) {
            if (line_start) ++r.line;
            const void* newline = memchr(block + at, '\n', have - at);
            size_t end = newline != nullptr
                             ? static_cast<size_t>(static_cast<const char*>(newline) - block) + 1
                             : have;
            line_start = newline != nullptr;
            if (r.row_line == 0 && bytes_hold_text(block + at, end - at)) r.row_line = r.line;
            size_t taken = csv_parse(&parser, block + at, end - at, csv_cell, csv_row, &r);
            if (!r.stopped && taken != end - at) {
                const bool quoting = csv_error(&parser) == CSV_EPARSE;
                *message = quoting ? "line " + std::to_string(r.line) + ": malformed quoting"
                                   : std::string("not enough memory");
                result = quoting ? -1 : -2;
            }
            // A cell still being read that no field could hold ends the reading now.
            if (result == 1 && !r.stopped &&
                parser.entry_pos > static_cast<size_t>(record_bytes_max))
                csv_refuse(&r, "a cell longer than " + std::to_string(record_bytes_max) +
                                   " characters, the longest text of a data file");
            at = end;
        }
    }
    if (result == 1 && ferror(in)) {
        *message = std::string("cannot read it: ") + strerror(errno);
        result = -2;
    }
    if (result == 1 && !r.stopped && csv_fini(&parser, csv_cell, csv_row, &r) != 0) {
        *message = "line " + std::to_string(r.row_line) + ": a quoted cell is not closed";
        result = -1;
    }
    if (r.stopped) result = -1;
    csv_free(&parser);
    return result;
}

// The CSV input of an import, read twice: a file, or standard input ("-") or a pipe, which
// are read once into an unnamed temporary file.
struct csv_input {
    FILE* stream = nullptr;
    std::string shown;   // the name in messages
    bool copied = false; // read once into the temporary file: it cannot change between passes
};

// Opens path as the CSV input. Returns 1, or -1 with *message set.
int csv_input_open(const std::string& path, csv_input* in, std::string* message) {
    const bool standard = path == "-";
    in->shown = standard ? "standard input" : path;
    // A directory or a device is no CSV file (a device may never end); a FIFO is a pipe.
    struct stat named;
    if (!standard && stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) &&
        !S_ISFIFO(named.st_mode)) {
        *message = "cannot read " + in->shown + ": " +
                   (S_ISDIR(named.st_mode) ? strerror(EISDIR) : "not a regular file or a pipe");
        return -1;
    }
    FILE* source = standard ? stdin : fopen(path.c_str(), "rb");
    struct stat st;
    if (source == nullptr || fstat(fileno(source), &st) != 0) {
        *message = "cannot read " + in->shown + ": " + strerror(errno);
        if (source != nullptr && !standard) fclose(source);
        return -1;
    }
    if (S_ISREG(st.st_mode) && !standard) {
        in->stream = source;
        return 1;
    }
    FILE* copy = tmpfile();
    char buffer[65536];
    size_t n;
    bool ok = copy != nullptr;
    while (ok && (n = fread(buffer, 1, sizeof buffer, source)) > 0)
        ok = fwrite(buffer, 1, n, copy) == n;
    const int error = errno;
    if (ok && ferror(source)) ok = false;
    if (!standard) fclose(source);
    if (!ok || fflush(copy) != 0) {
        *message = "cannot read " + in->shown + ": " + strerror(error);
        if (copy != nullptr) fclose(copy);
        return -1;
    }
    in->stream = copy;
    in->copied = true;
    return 1;
}

void csv_input_close(csv_input* in) {
    if (in->stream != nullptr) fclose(in->stream);
    in->stream = nullptr;
}

// Reads a cell as a decimal number: digits, sign, point and exponent only, the whole cell,
// finite and not so large that it would count as missing. A number below the normal doubles
// is kept as the nearest subnormal; one that no double holds but 0 is no number. Returns 1 with
// *x set, or 0.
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
    const bool underflow = errno == ERANGE && v != 0 && std::fabs(v) < 1;
    if (end != text + t.size() || (errno == ERANGE && !underflow) || !std::isfinite(v) ||
        std::fabs(v) > 1e303)
        return 0;
    *x = v;
    return 1;
}

long cell_record_bytes(std::string_view cell, const csv_limits& limits) {
    double x = 0;
    std::string_view t = trimmed(cell);
    if (t.size() <= limits.token_max || cell_number(t, &x) == 1) return 1;
    return static_cast<long>(cell.size());
}

// The texts that stand for a missing value in a column of numbers, unless --missing gives
// others: those of R, SAS, SPSS, Stata, pandas, spreadsheets and SQL exports.
const char* const missing_texts_default[] = {"NA", "NaN", "nan", ".", "#N/A", "NULL"};

// Whether a cell is a missing value in a column of numbers: empty, blank, or one of the texts.
bool cell_missing(std::string_view cell, const std::vector<std::string>& texts) {
    const std::string_view t = trimmed(cell);
    if (t.empty()) return true;
    for (const std::string& text : texts)
        if (t == text) return true;
    return false;
}

} // namespace

bool number_fits(double x, char type) {
    switch (type) {
    case '1':
        return x == std::trunc(x) && x >= 0 && x <= 254;
    case '2':
        return x == std::trunc(x) && x >= -32768 && x <= 32766;
    case '4':
        return std::fabs(x) <= 1e37 && (x == 0 || static_cast<float>(x) != 0);
    case '8':
        return true;
    default:
        return false;
    }
}

int fields_name_and_type(std::vector<field_plan>* fields, const std::vector<std::string>& renames,
                         const std::vector<std::string>& types, bool cut_names,
                         std::string* message) {
    for (const std::string& item : renames) {
        // The last "=": a column named A=B is renamed by A=B=AB (no new name holds one).
        size_t equals = item.rfind('=');
        if (equals == std::string::npos) {
            *message = "--rename wants OLD=NEW, not " + quoted(item);
            return -1;
        }
        std::string old_name = item.substr(0, equals);
        bool found = false;
        for (field_plan& f : *fields)
            if (f.header == old_name) {
                f.name = item.substr(equals + 1);
                found = true;
            }
        if (!found) {
            *message = "--rename: no column is named " + quoted(old_name);
            return -1;
        }
    }
    const char* hint = " (see --cut-names and --rename)";
    for (size_t k = 0; k < (*fields).size(); ++k)
        if (name_check(&(*fields)[k], static_cast<int>(k + 1), cut_names, hint, message) != 1)
            return -1;
    if (names_unique(fields, cut_names, hint, message) != 1) return -1;
    for (const std::string& item : types) {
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
        for (field_plan& f : *fields)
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

namespace {

// Whether --rename names the column with the header old_name.
bool renamed(const std::vector<std::string>& renames, const std::string& old_name) {
    for (const std::string& item : renames) {
        const size_t equals = item.rfind('=');
        if (equals != std::string::npos && item.substr(0, equals) == old_name) return true;
    }
    return false;
}

// What the import learns of a column that its field plan does not hold.
struct column_scan {
    int64_t numbers = 0; // cells that are numbers
    long text_line = 0;  // the first line whose cell is neither a number nor missing
    std::string text;    // that cell
};

// What the import learns in its first pass over the CSV file.
struct import_scan {
    std::vector<field_plan> fields;
    std::vector<column_scan> columns;
    std::vector<std::string> type_items, rename_items, missing_texts;
    bool cut_names = false;
    std::vector<std::string> notes; // what the import did that the user did not ask for
    int64_t rows = 0;
};

// The name of a first column without a name, as R's write.csv writes its row names: ROW, or
// ROW2, ROW3, ... when another column has that name already.
std::string row_name_choose(const std::vector<field_plan>& fields) {
    for (int number = 1;; ++number) {
        const std::string name = number == 1 ? "ROW" : "ROW" + std::to_string(number);
        bool taken = false;
        for (const field_plan& f : fields)
            taken = taken || f.name == name || (f.name.empty() && f.header == name);
        if (!taken) return name;
    }
}

// First pass, header row: the field names, renamed and checked, and the forced types.
int import_header(import_scan* s, const std::vector<std::string>& cells, std::string* message) {
    for (const std::string& cell : cells) {
        field_plan f;
        f.header = std::string(trimmed(cell));
        f.name = f.header;
        s->fields.push_back(f);
    }
    s->columns.resize(s->fields.size());
    if (s->fields.size() > 1 && trimmed(s->fields[0].header).empty() &&
        !renamed(s->rename_items, "")) {
        s->fields[0].name = row_name_choose(s->fields);
        s->notes.push_back("column 1 has no name (R's row names): it is named " +
                           s->fields[0].name);
    }
    if (fields_name_and_type(&s->fields, s->rename_items, s->type_items, s->cut_names, message) !=
        1)
        return -1;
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
        column_scan& c = s->columns[k];
        const std::string& cell = cells[k];
        if (trimmed(cell).empty()) continue; // missing
        if (cell.size() > f.longest) f.longest = cell.size();
        if (f.type == 'S') {
            if (f.length > 0 && cell.size() > static_cast<size_t>(f.length)) {
                *message = "line " + std::to_string(line) + ", column " + f.header + ": " +
                           quoted(cell) + " is longer than " + std::to_string(f.length) +
                           " characters";
                return -1;
            }
            continue;
        }
        double x = 0;
        const bool number = cell_number(cell, &x) == 1;
        if (!number && cell_missing(cell, s->missing_texts)) continue;
        if (f.type != 0 && !(number && number_fits(x, f.type))) {
            *message = "line " + std::to_string(line) + ", column " + f.header + ": " +
                       quoted(cell) + " does not fit type " + std::string(1, f.type);
            if (number && f.type == '4' && std::fabs(x) < 1) *message += " (its single would be 0)";
            return -1;
        }
        if (number) {
            ++c.numbers;
            f.fits_1 = f.fits_1 && number_fits(x, '1');
            f.fits_2 = f.fits_2 && number_fits(x, '2');
        } else if (c.text_line == 0) {
            c.text_line = line;
            c.text = cell;
        }
    }
    if (s->rows > INT32_MAX) {
        *message = "line " + std::to_string(line) + ": too many observations";
        return -1;
    }
    return 1;
}

// Chooses the type of each column the options left open: a column of numbers (and missing
// values) gets type 8, or with compact the smallest numeric type its numbers allow; a column
// of texts the text type as long as its longest cell. A column of numbers with other text in it is
// refused with the first line of such text. Returns 1, or -1 with *message set.
int import_types_choose(import_scan* s, bool compact, std::string* message) {
    for (size_t k = 0; k < s->fields.size(); ++k) {
        field_plan& f = s->fields[k];
        const column_scan& c = s->columns[k];
        if (f.type == 0 && c.text_line != 0 && c.numbers > 0) {
            *message = "line " + std::to_string(c.text_line) + ", column " + f.header + ": " +
                       quoted(c.text) +
                       " is neither a number nor a missing value, in a column of numbers (--type " +
                       f.header +
                       ":S keeps the column as text, --missing names the texts of "
                       "missing values)";
            return -1;
        }
        if (f.type == 0 && c.text_line != 0)
            f.type = 'S';
        else if (f.type == 0)
            f.type = !compact ? '8' : f.fits_1 ? '1' : f.fits_2 ? '2' : '8';
        if (f.type == 'S' && f.length == 0)
            f.length = f.longest > 0 ? static_cast<int>(f.longest) : 1;
        if (f.type != 'S') f.length = f.type - '0';
    }
    return 1;
}

// Second pass: the values of each row into its observation.
struct import_write {
    data_set* d;
    const std::vector<std::string>* missing_texts;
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
            if (cell_number(cell, &x) != 1) continue; // a missing value
            data_value_save(w->d, w->j - 1, i, x);
        }
    }
    return 1;
}

// The rows of a CSV file or of the first sheet of a workbook, read twice.
struct row_input {
    csv_input csv;
    std::string sheet; // the path of a workbook, else empty
    csv_limits limits;
};

// Reads all rows of the input in, each handed to row. Returns as csv_read.
int rows_read(row_input* in, int (*row)(void*, const std::vector<std::string>&, long, std::string*),
              void* context, std::string* message) {
    if (!in->sheet.empty())
        return sheet_rows_read(in->sheet, in->limits.cells_max, row, context, message);
    return csv_read(in->csv.stream, in->limits, row, context, message);
}

// Imports a CSV file or a workbook's first sheet (two passes over its rows).
int rows_import_run(const tool_arguments& a, const std::string& source, const std::string& target,
                    std::vector<std::string>* lines, std::string* message) {
    import_scan scan;
    scan.type_items = list_split(a.types);
    scan.rename_items = list_split(a.renames);
    if (a.missing_given)
        scan.missing_texts = list_split(a.missing);
    else
        scan.missing_texts.assign(std::begin(missing_texts_default),
                                  std::end(missing_texts_default));
    scan.cut_names = a.cut_names;
    row_input in;
    if (sheet_path_is(source)) {
        in.sheet = source;
        in.csv.shown = source;
        struct stat st;
        if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *message = "cannot read " + source + ": " +
                       (stat(source.c_str(), &st) != 0 ? strerror(errno)
                        : S_ISDIR(st.st_mode)          ? strerror(EISDIR)
                                                       : "not a regular file");
            return velmo_status_usage;
        }
    } else if (csv_input_open(source, &in.csv, message) != 1) {
        return velmo_status_usage;
    }
    const std::string shown = in.csv.shown;
    in.limits.cells_max = static_cast<size_t>(fields_max(a.name_width));
    for (const std::string& token : scan.missing_texts)
        in.limits.token_max =
            token.size() > in.limits.token_max ? token.size() : in.limits.token_max;
    int status = velmo_status_ok;
    const int scanned = rows_read(&in, import_scan_row, &scan, message);
    if (scanned != 1) {
        *message = shown + ": " + *message;
        status = scanned == -2 ? velmo_status_failed : velmo_status_usage;
    } else if (scan.fields.empty()) {
        *message = shown + ": no header row";
        status = velmo_status_usage;
    } else if (import_types_choose(&scan, a.compact, message) != 1) {
        *message = shown + ": " + *message;
        status = velmo_status_usage;
    }
    file_plan plan;
    if (status == velmo_status_ok &&
        file_plan_make(a, scan.fields, scan.rows, &plan, message) != 1) {
        *message = shown + ": " + *message;
        status = velmo_status_usage;
    }
    if (status != velmo_status_ok) {
        csv_input_close(&in.csv);
        return status;
    }

    tool_output out;
    if (tool_output_begin(&out, target, message) != 1) {
        csv_input_close(&in.csv);
        return velmo_status_failed;
    }
    tool_host host;
    data_set d;
    status = velmo_status_failed;
    if (tool_host_open(&host) != 1) {
        *message = "cannot lay out the kit's host memory" + reason_text(errno);
    } else if (data_file_make(&out, plan, scan.fields, &d, message) == 1) {
        import_write w{&d, &scan.missing_texts};
        bool ok = data_file_observations_add(&d.file, plan.n) == 1;
        if (!ok) *message = "cannot write " + target + reason_text(data_file_error_reason(&d.file));
        if (ok && rows_read(&in, import_write_row, &w, message) != 1) {
            *message = shown + ": " + *message;
            ok = false;
        }
        if (ok && w.j - 1 != plan.n) {
            *message = shown + " changed while it was read";
            ok = false;
        }
        if (!ok)
            dataset_close(&d);
        else if (data_file_finish(&d, target, message) == 1 &&
                 tool_output_commit(&out, message) == 1)
            status = velmo_status_ok;
    }
    tool_host_close(&host);
    csv_input_close(&in.csv);
    if (status != velmo_status_ok) {
        tool_output_abort(&out);
        return status;
    }
    for (const std::string& note : scan.notes)
        lines->push_back(shown + ": " + note);
    lines->push_back(target + ": " + counted(plan.n, "observation") + ", " +
                     counted(static_cast<int64_t>(scan.fields.size()), "field"));
    return status;
}

} // namespace

int import_run(const tool_arguments& a, const std::string& source, const std::string& name,
               std::vector<std::string>* lines, std::string* message) {
    const std::string target = tool_file_path(a, name, ".SVO", path_extension_name_tail);
    if (target_free(a, target, message) != 1) return velmo_status_usage;
    if (const stat_format* format = stat_format_of(source))
        return stat_import_run(a, format, source, target, lines, message);
    return rows_import_run(a, source, target, lines, message);
}

int import_command(const tool_arguments& a) {
    if (a.positional.size() != 2)
        return tool_refuse("usage: velmo data import FILE NAME [options] (see 'velmo help')");
    std::vector<std::string> lines;
    std::string message;
    const int status = import_run(a, a.positional[0], a.positional[1], &lines, &message);
    if (status != velmo_status_ok) return tool_message(message, status);
    for (const std::string& line : lines)
        printf("%s\n", line.c_str());
    return status;
}
