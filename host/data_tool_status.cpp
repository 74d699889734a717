// velmo data status: the counts of a data file's header, its text lines and its fields.
#include <cstdarg>
#include <cstring>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"
#include "kit/frame/host_link.h"
#include "kit/frame/text_characters.h"

namespace {

// A line formatted as printf would.
std::string line_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 bytes is cut off, since vsnprintf keeps within the buffer and ends it with a
// null byte.
std::string line_format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

} // namespace

// Prints nothing itself: on velmo_status_ok the text is in *lines, otherwise *message holds the
// reason and the returned status is the exit status. The host is opened before the data file and
// closed after it on each path.
int status_lines(const tool_arguments& a, const std::string& name, std::vector<std::string>* lines,
                 std::string* message) {
    lines->clear();
    const std::string source = tool_file_path(a, name, ".SVO", path_extension_name_tail);
    tool_host host;
    if (tool_host_open(&host) != 1) {
        *message = "cannot lay out the kit's host memory" + reason_text(errno);
        return velmo_status_failed;
    }
    data_file f;
    report_clear();
    // Long names show the text after each field name; the open refuses them only when the
    // field tables would grow past their limit, and then the names alone are shown.
    int opened = data_file_open(source.c_str(), &f, 0, 1, 1, 0);
    // Only a failure that left no report is tried again, now with the fourth argument 0; a
    // reported failure stands. Clearing again also resets errno, so an ENOMEM left by the first
    // try cannot turn the second one's message into "out of memory".
    if (opened != 1 && host_link.report_buffer[0] == '\0') {
        report_clear();
        opened = data_file_open(source.c_str(), &f, 0, 0, 1, 0);
    }
    // The message is taken from the report buffer of the host link, so it must be built before the
    // host is closed.
    if (opened != 1) {
        *message = report_message("cannot open " + source);
        tool_host_close(&host);
        return velmo_status_usage;
    }
    // The furthest end of a field, not the sum of the lengths: fields at 0 with 8 bytes and at 10
    // with 4 give 14, so a gap between fields counts as in use.
    int used = 0;
    for (int i = 0; i < f.m; ++i)
        if (f.positions[i] + f.lengths[i] > used) used = f.positions[i] + f.lengths[i];
    lines->push_back(source);
    lines->push_back(line_format("  observations   %d", f.n));
    lines->push_back(line_format("  fields         %d of %d slots", f.m, f.m1));
    lines->push_back(line_format("  record length  %d bytes, %d in use", f.len, used));
    lines->push_back(line_format("  name area      %d characters", f.l1));
    // The type strings have 4 characters fewer than l2; the same difference bounds the read of
    // each type string below.
    lines->push_back(line_format("  type strings   %d characters", f.l2 - 4));
    lines->push_back(line_format("  text lines     %d of %d characters", f.m2, f.lt));
    // The null test covers a file that counts text lines but was opened without a table of them.
    for (int t = 0; t < f.m2 && f.texts != nullptr; ++t)
        lines->push_back(line_format("  %4d  %s", t + 1, right_trimmed(f.texts[t]).c_str()));
    if (f.m > 0) lines->push_back("  field  name      type      position  length  text");
    for (int i = 0; i < f.m; ++i) {
        std::string_view area(f.names[i]);
        std::string field_name = right_trimmed(area.substr(0, 8));
        // substr throws when its start lies past the end, so an area of 8 characters or fewer
        // gives an empty text instead.
        std::string rest = area.size() > 8 ? std::string(trimmed(area.substr(8))) : std::string();
        // strnlen stops at the width of the type strings, so one that fills it without a null byte
        // is still read within bounds.
        std::string type = "\"" + std::string(f.types[i], strnlen(f.types[i], f.l2 - 4)) + "\"";
        // The name in 8 columns, whatever bytes its characters take.
        const text_column column = text_column_fit(field_name.c_str(), 8);
        // Fields are numbered from 1, as in the line that update prints. The name is printed by
        // its byte count and then filled with blanks: "ID" takes 2 bytes and 6 blanks. The two
        // blanks before the text appear only when there is one, so lines do not end in blanks.
        lines->push_back(line_format("  %5d  %.*s%*s  %-8s  %8d  %6d%s%s", i + 1, column.bytes,
                                     field_name.c_str(), column.blanks, "", type.c_str(),
                                     f.positions[i], f.lengths[i], rest.empty() ? "" : "  ",
                                     rest.c_str()));
    }
    data_file_close(&f);
    tool_host_close(&host);
    return velmo_status_ok;
}

// The lines are printed only after the whole file has been looked at, so a refused file leaves
// standard output empty.
int status_command(const tool_arguments& a) {
    if (a.positional.size() != 1) return tool_refuse("usage: velmo data status NAME");
    std::vector<std::string> lines;
    std::string message;
    const int status = status_lines(a, a.positional[0], &lines, &message);
    if (status != velmo_status_ok) return tool_message(message, status);
    for (const std::string& line : lines)
        printf("%s\n", line.c_str());
    return fflush(stdout) == 0 ? velmo_status_ok : velmo_status_failed;
}
