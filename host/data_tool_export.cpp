// velmo data export: a data file as CSV, to standard output or to a file.
#include <cerrno>
#include <charconv>
#include <cstring>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"

namespace {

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

// Writes the data of f as CSV to stream: the field names, then one row per observation.
void csv_write(data_file* f, FILE* stream, bool crlf) {
    const char* end_of_line = crlf ? "\r\n" : "\n";
    int16_t longest = 1;
    for (int i = 0; i < f->m; ++i)
        longest = f->lengths[i] > longest ? f->lengths[i] : longest;
    std::vector<char> text(static_cast<size_t>(longest) + 1);
    for (int i = 0; i < f->m; ++i) {
        if (i > 0) fputc(',', stream);
        std::string_view name(f->names[i], strnlen(f->names[i], 8));
        csv_cell_write(stream, name.substr(0, name.find_last_not_of(' ') + 1));
    }
    fputs(end_of_line, stream);
    for (int32_t j = 1; j <= f->n; ++j) {
        for (int i = 0; i < f->m; ++i) {
            if (i > 0) fputc(',', stream);
            csv_cell_write(stream, value_text(f, j, i, &text));
        }
        fputs(end_of_line, stream);
    }
}

} // namespace

int export_run(const tool_arguments& a, const std::string& name, const std::string& file,
               std::vector<std::string>* lines, std::string* message) {
    const std::string source = tool_file_path(a, name, ".SVO", path_extension_name_tail);
    const stat_format* format = stat_format_of(file);
    const bool sheet = sheet_path_is(file);
    tool_host host;
    if (tool_host_open(&host) != 1) {
        *message = "cannot lay out the kit's host memory" + reason_text(errno);
        return velmo_status_failed;
    }
    // Long names and the text lines: the labels and notes they hold go into the file.
    data_file f;
    report_clear();
    if (data_file_open(source.c_str(), &f, 0, 1, 1, 0) != 1) {
        *message = report_message("cannot open " + source);
        tool_host_close(&host);
        return velmo_status_usage;
    }
    tool_output out;
    int status = velmo_status_failed;
    if (tool_output_begin(&out, file, message,
                          format != nullptr || sheet ? tool_target_regular : tool_target_device) ==
        1) {
        if (format != nullptr) {
            status = stat_export_write(format, &f, &out, lines, message);
        } else if (sheet) {
            status = sheet_export_write(&f, &out, message);
        } else {
            csv_write(&f, out.replace.stream, a.crlf);
            status = velmo_status_ok;
            const bool read_failed = data_file_error(&f);
            if (read_failed || fflush(out.replace.stream) != 0 || ferror(out.replace.stream)) {
                *message = read_failed
                               ? "cannot read " + source + reason_text(data_file_error_reason(&f))
                               : "cannot write " + file + reason_text(errno);
                status = velmo_status_failed;
            }
        }
        if (status == velmo_status_ok && tool_output_commit(&out, message) != 1)
            status = velmo_status_failed;
    }
    const int32_t n = f.n;
    const int m = f.m;
    data_file_close(&f);
    tool_host_close(&host);
    if (status != velmo_status_ok) {
        tool_output_abort(&out);
        return status;
    }
    lines->push_back(file + ": " + counted(n, "observation") + ", " + counted(m, "field"));
    return status;
}

int export_command(const tool_arguments& a) {
    if (a.positional.empty() || a.positional.size() > 2)
        return tool_refuse("usage: velmo data export NAME [FILE] [--crlf]");
    if (a.positional.size() == 2) {
        std::vector<std::string> lines;
        std::string message;
        const int status = export_run(a, a.positional[0], a.positional[1], &lines, &message);
        if (status != velmo_status_ok) return tool_message(message, status);
        // What CSV export has always printed: nothing; the other formats say what was left out.
        for (size_t k = 0; k + 1 < lines.size(); ++k)
            printf("%s\n", lines[k].c_str());
        return status;
    }
    const std::string source = tool_file_path(a, a.positional[0], ".SVO", path_extension_name_tail);
    std::string message;
    tool_host host;
    if (tool_host_open(&host) != 1)
        return tool_fail("cannot lay out the kit's host memory" + reason_text(errno));
    data_file f;
    if (tool_data_file_read_open(source, &f, &message) != 1) {
        tool_host_close(&host);
        return tool_refuse(message);
    }
    csv_write(&f, stdout, a.crlf);
    bool ok = !data_file_error(&f) && !ferror(stdout);
    if (fflush(stdout) != 0) ok = false;
    // A failed write leaves its reason in errno; later writes to the stream do not run.
    const int reason = ferror(stdout) ? errno : 0;
    if (!ok)
        message = data_file_error(&f)
                      ? "cannot read " + source + reason_text(data_file_error_reason(&f))
                      : "cannot write the standard output" + reason_text(reason);
    data_file_close(&f);
    tool_host_close(&host);
    return ok ? velmo_status_ok : tool_fail(message);
}
