// What the data tools share: their parsed command line, their messages, the kit's host they
// bind to, the paths of the files they name, the files they write, and the making of a new
// data file (import and create). Each tool lives in its own file (data_tool_import.cpp,
// data_tool_create.cpp, data_tool_export.cpp, data_tool_status.cpp, data_tool_matrix.cpp);
// data_tools.cpp holds the command table, the options and the help text.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_image.h"
#include "platform/file_lock.h"
#include "platform/files.h"

struct data_set;
struct data_file;

// The parsed command line of a tool.
struct tool_arguments {
    std::vector<std::string> positional;
    std::string data_dir;
    std::vector<std::string> types, renames, missing;
    bool missing_given = false;
    std::string fields;
    bool fields_given = false;
    std::vector<std::string> texts;
    long spare_fields = -1, spare_bytes = -1, name_width = 64;
    bool cut_names = false, replace = false, crlf = false, compact = false, help = false;
};

// ---- messages ----

// Shows a refusal of bad input under the tool's name ("velmo data import: ...") and returns
// the status for it.
int tool_refuse(const std::string& text);

// Shows a failure of the work itself under the tool's name and returns the status for it.
int tool_fail(const std::string& text);

// Shows a message under the tool's name and returns status.
int tool_message(const std::string& text, int status);

// ": " and the system's text of an errno value, or nothing for 0 (a reason not known).
std::string reason_text(int error);

// The text in double quotes.
std::string quoted(std::string_view text);

// "1 observation", "2 observations".
std::string counted(int64_t count, const char* thing);

// The text without leading and trailing blanks and tabs.
std::string_view trimmed(std::string_view text);

// The text without its trailing blanks.
std::string right_trimmed(std::string_view text);

// Splits a list option's values at commas.
std::vector<std::string> list_split(const std::vector<std::string>& values);

// ---- the kit's host ----

// The host image the kit works on while a tool runs: unattended, no screen echo, keys that
// never wait.
struct tool_host {
    host_image image;
    bool bound = false;
};

// Lays out the image and binds the kit to it. Returns 1, or -1.
int tool_host_open(tool_host* h);

// Unbinds the kit and releases the image (nothing when it is not bound).
void tool_host_close(tool_host* h);

// Empties the report buffer, and errno, before a kit operation.
void report_clear();

// The message of the report line a kit operation left since report_clear; when it left none,
// "out of memory" after a memory failure (errno ENOMEM), else fallback.
std::string report_message(const std::string& fallback);

// Opens the data file at path through the kit for reading (the kit's host bound). Returns 1,
// or -1 with *message set as the kit words the refusal (an absent file, no data file).
int tool_data_file_read_open(const std::string& path, data_file* f, std::string* message);

// ---- paths and files ----

// The Linux path of a file name as the kit resolves it (path_build: the data directory in
// front unless the name holds a drive, extension appended by rule); an existing file is
// matched case-insensitively.
std::string tool_file_path(const tool_arguments& a, const std::string& name, const char* extension,
                           path_extension_rule rule);

// A file a tool writes whole (file_replace): nothing reaches the target until the commit. An
// existing target is locked (file_lock) from the beginning to the end, so that two tools, or a
// tool and a velmo run, never write one file at once.
struct tool_output {
    file_replace replace;
    file_lock lock;
    std::string target;
    bool active = false;
};

// What may stand at the target of a tool_output besides a regular file.
enum tool_target_kind {
    tool_target_regular, // a data file: anything else is refused
    tool_target_device,  // a CSV file: a device (the standard output, a printer) is written
};

// How long a tool waits for a target that another velmo program holds.
constexpr int tool_lock_wait_ms = 3000;

// Opens the new content for target, after taking its lock (waiting up to tool_lock_wait_ms).
// Returns 1, or -1 with *message set (the target is in use, is not a regular file when kind
// wants one, or cannot be written).
int tool_output_begin(tool_output* o, const std::string& target, std::string* message,
                      tool_target_kind kind = tool_target_regular);

// Opens an existing regular file for reading (a FIFO, a device or a directory is refused
// without being opened for reading). Returns the stream, or nullptr with *message set
// ("cannot read PATH: reason").
FILE* tool_input_open(const std::string& path, std::string* message);

// Puts the new content in the place of the target. Returns 1, or -1 with *message set (the
// new content is then gone and the target as it was).
int tool_output_commit(tool_output* o, std::string* message);

// Drops the new content; the target stays as it was (nothing when no output is open).
void tool_output_abort(tool_output* o);

// Copies the file at from into the new content of o. Returns 1, or -1 with *message set.
int file_copy(const std::string& from, tool_output* o, std::string* message);

// Opens the data file target for a change made on a copy: the copy becomes the new content of
// o, the kit is bound to h, and the copy is open for update in d. Returns velmo_status_ok, or
// velmo_status_usage (the file cannot be read or is no data file) or velmo_status_failed with
// *message set; o and h are then to be released by the caller as after any failure
// (tool_output_abort, tool_host_close).
int tool_copy_open(const std::string& target, tool_output* o, tool_host* h, data_set* d,
                   std::string* message);

// Opens the data file being written in o through the kit for update (data_file_open_io, with
// arrays for every field slot when all_slots is 1), named by the target in its messages.
// Returns 1, or -1 with *message set.
int tool_output_data_open(tool_output* o, int all_slots, data_set* d, std::string* message);

// ---- making a data file (import and create) ----

// One field of a new data file.
struct field_plan {
    std::string header; // the CSV header cell, or the name in --fields
    std::string name;   // the field name, at most 8 bytes
    char type = 0;      // forced storage type, 0 = chosen from the values
    int length = 0;     // forced text length, 0 = the longest value
    std::string text;   // what the name area holds after the name (a label), or empty
    // What the values allow, from the first pass over them.
    bool fits_1 = true, fits_2 = true;
    size_t longest = 0;
};

// The layout of a new data file.
struct file_plan {
    int16_t len = 0, m1 = 0, l1 = 0, lt = 0;
    std::vector<std::string> texts;
    int32_t n = 0;
};

// The longest record of a data file, and so the longest text a field holds, in bytes.
constexpr long record_bytes_max = 32767;

// Returns how many fields a data file can hold with a name area of name_width bytes: the field
// tables of one open, long names included, must fit their limit.
long fields_max(long name_width);

// Whether a number fits a storage type without loss of its kind: integers in range for "1"
// and "2", numbers not read as missing and not so small that their single is 0 for "4", any
// number for "8".
bool number_fits(double x, char type);

// Parses a storage type text: 1, 2, 4, 8, S or S<length>. Returns 1, or -1.
int type_parse(std::string_view text, char* type, int* length);

// Checks a field name: not empty, no blank, comma or control character, nothing a command
// would read otherwise ("=", parentheses, a "#" first), at most 8 bytes (cut when cut_names is
// set, never inside a character). hint ends the messages that options could mend (import's
// " (see --cut-names and --rename)", or ""). Returns 1, or -1 with *message set.
int name_check(field_plan* f, int column, bool cut_names, const char* hint, std::string* message);

// Makes the names unique: a repeated name is refused (its message ending with hint), or with
// cut_names numbered (its end replaced by 2, 3, ...). Returns 1, or -1 with *message set.
int names_unique(std::vector<field_plan>* fields, bool cut_names, const char* hint,
                 std::string* message);

// Chooses the layout for the fields, the texts and n observations with the room the options
// ask for. Returns 1, or -1 with *message set when the file cannot hold them.
int file_plan_make(const tool_arguments& a, const std::vector<field_plan>& fields, int64_t n,
                   file_plan* out, std::string* message);

// Refuses an existing target unless --replace is given. Returns 1, or -1 with *message set.
int target_free(const tool_arguments& a, const std::string& target, std::string* message);

// Applies --rename (OLD=NEW, the last "=" parts them) to the fields by their header, then
// checks the names (name_check, names_unique with the import's hint) and applies --type
// (COLUMN:TYPE by header or name). Returns 1, or -1 with *message set.
int fields_name_and_type(std::vector<field_plan>* fields, const std::vector<std::string>& renames,
                         const std::vector<std::string>& types, bool cut_names,
                         std::string* message);

// Writes the new data file of the plan into o, with its fields, and leaves it open in d.
// Returns 1, or -1 with *message set (d is then closed).
int data_file_make(tool_output* o, const file_plan& plan, const std::vector<field_plan>& fields,
                   data_set* d, std::string* message);

// Ends the writing of a new file through the kit: everything buffered written, no write
// failed. Closes d. Returns 1, or -1 with *message set.
int data_file_finish(data_set* d, const std::string& target, std::string* message);

// ---- the tools ----

// The work of the tools that the host's FILE commands do too. Each returns velmo_status_ok
// with its output, or velmo_status_usage (bad input) or velmo_status_failed (the work failed)
// with *message set; the file is changed only with velmo_status_ok.

// The status of the data file name: its path, the counts, the text lines, one line per field.
int status_lines(const tool_arguments& a, const std::string& name, std::vector<std::string>* lines,
                 std::string* message);

// Adds count (a decimal number) observations of missing values to the data file name; *line
// tells how many it has then ("PATH: 12 observations").
int extend_run(const tool_arguments& a, const std::string& name, const std::string& count,
               std::string* line, std::string* message);

// Renames the field of the data file name to new_name, and gives it the type string type
// unless type is empty (the storage type must stay); the text after the field's name is kept.
// *line tells the field as it is then ("PATH: field 3 PEOPLE, type "2A"").
int update_run(const tool_arguments& a, const std::string& name, const std::string& field,
               const std::string& new_name, const std::string& type, std::string* line,
               std::string* message);

// ---- the formats of other programs (data_tool_readstat.cpp, data_tool_sheet.cpp) ----

// A statistical format that ReadStat reads (and, but for .sas7bdat, writes).
struct stat_format;

// The statistical format of a file by its extension (.sav, .zsav, .por, .dta, .sas7bdat,
// .xpt, in any case), or nullptr.
const stat_format* stat_format_of(const std::string& path);

// Imports the file at source in format into the data file target (checked free by the
// caller); *lines tells what was done (notes, then "TARGET: N observations, M fields").
// Returns velmo_status_ok, or velmo_status_usage / velmo_status_failed with *message set.
int stat_import_run(const tool_arguments& a, const stat_format* format, const std::string& source,
                    const std::string& target, std::vector<std::string>* lines,
                    std::string* message);

// Writes the data file open in f to the file in o in format. Returns velmo_status_ok, or
// velmo_status_usage (the format cannot hold the data) / velmo_status_failed with *message.
int stat_export_write(const stat_format* format, data_file* f, tool_output* o,
                      std::vector<std::string>* lines, std::string* message);

// Whether a file name ends in .xlsx (in any case).
bool sheet_path_is(const std::string& path);

// Writes the data file open in f as the first sheet of an .xlsx workbook into o. Returns
// velmo_status_ok, or velmo_status_failed with *message set.
int sheet_export_write(data_file* f, tool_output* o, std::string* message);

// The rows of the first sheet of the .xlsx workbook at path, each as the texts of its cells
// (empty for a cell that is absent), handed to row with the number of the row. Returns 1;
// -1 with *message set when the file is no workbook or row refused a row; -2 when it cannot be
// read.
int sheet_rows_read(const std::string& path, size_t cells_max,
                    int (*row)(void*, const std::vector<std::string>&, long, std::string*),
                    void* context, std::string* message);

// velmo data import and export of any format, also for FILE IMPORT and FILE EXPORT: *lines
// tells what was done. export_run writes a file (not standard output).
int import_run(const tool_arguments& a, const std::string& source, const std::string& name,
               std::vector<std::string>* lines, std::string* message);
int export_run(const tool_arguments& a, const std::string& name, const std::string& file,
               std::vector<std::string>* lines, std::string* message);

int import_command(const tool_arguments& a);
int create_command(const tool_arguments& a);
int extend_command(const tool_arguments& a);
int export_command(const tool_arguments& a);
int status_command(const tool_arguments& a);
int update_command(const tool_arguments& a);
int matrix_show_command(const tool_arguments& a);
