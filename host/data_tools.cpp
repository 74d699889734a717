// velmo data import | create | extend | export | status | update, and velmo matrix show: the
// command table, the options, the help text, and what the tools share.
//
// The tools bind the kit to a small host image of their own (unattended, no screen echo, keys
// that never wait) and do their work through the kit's data file, saving and matrix
// operations. A file a tool makes is written whole by file_replace: it reaches its place only
// when it is complete, and on any failure or signal nothing of it is left.
#include "host/data_tools.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <initializer_list>
#include <span>

#include "host/command_options.h"
#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/dataset.h"
#include "kit/frame/host_link.h"
#include "platform/host_memory.h"
#include "platform/host_link_table.h"

namespace {

// The tool being run, for its messages ("velmo data import").
std::string tool_name = "velmo data";

// ---- options ----

enum option_id {
    // Each id also stands for a bit in the unsigned masks built by with(), so there can be no more
    // ids than an unsigned has bits.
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
    option_missing,
    option_compact,
    option_help,
};

// One table serves all the tools; the mask in a tool's data_tool entry decides which rows it
// accepts. The two numbers after command_option_number are the smallest and largest value taken,
// as in 8 to 1024 for --name-width.
constexpr command_option tool_options[] = {
    {"--data-dir", option_data_dir, command_option_text},
    {"--type", option_type, command_option_text},
    {"--rename", option_rename, command_option_text},
    {"--cut-names", option_cut_names, command_option_flag},
    {"--fields", option_fields, command_option_text},
    {"--spare-fields", option_spare_fields, command_option_number, 0, 32767},
    {"--spare-bytes", option_spare_bytes, command_option_number, 0, 32767},
    {"--name-width", option_name_width, command_option_number, 8, 1024},
    {"--text", option_text, command_option_text},
    {"--replace", option_replace, command_option_flag},
    {"--crlf", option_crlf, command_option_flag},
    {"--missing", option_missing, command_option_text},
    {"--compact", option_compact, command_option_flag},
    {"--help", option_help, command_option_flag},
};

constexpr command_option_texts tool_option_texts = {
    "(see 'velmo help')",
    "",
    "wants a value",
    "\"",
};

// Takes one word of a tool's command line into the tool_arguments at context. Returns 1.
int tool_word_take(void* context, const command_option* option, const char* value, long number,
                   std::string*) {
    auto* out = static_cast<tool_arguments*>(context);
    // No option means a plain word, such as NAME or FILE. These words are kept in command-line
    // order, wherever options stand between them.
    if (option == nullptr) {
        out->positional.emplace_back(value);
        return 1;
    }
    // The switch runs over the enum and has no default, so a compiler that checks enum switches
    // can point out an id added without a case.
    switch (static_cast<option_id>(option->id)) {
    case option_data_dir:
        out->data_dir = value;
        // "data" becomes "data/", while "data/" and a name ending in a backslash stay as they are.
        // An empty value stays empty, because adding the slash would turn it into the root
        // directory.
        if (!out->data_dir.empty() && out->data_dir.back() != '/' && out->data_dir.back() != '\\')
            out->data_dir += '/';
        break;
    case option_type:
        // Options kept in lists add up when repeated: --type, --rename, --text and --missing. For
        // the others that take a value the last one given wins.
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
        // Tells an empty --fields "" from no --fields at all, as the text is empty in both cases.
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
    case option_missing:
        out->missing.emplace_back(value);
        // Records that the option was given whatever its text: the help defines --missing "" as no
        // missing-value texts at all, which differs from leaving the option out and keeping the
        // standard ones.
        out->missing_given = true;
        break;
    case option_compact:
        out->compact = true;
        break;
    case option_help:
        out->help = true;
        break;
    }
    // No word is refused here, and the texts of options such as --type or --fields are stored
    // unchecked.
    return 1;
}

// ---- the command table ----

// One data tool: its name, its function, the options it takes, and its help text.
struct data_tool {
    std::string_view name;
    // The result is the exit status, which group_dispatch returns unchanged.
    int (*run)(const tool_arguments& a);
    unsigned options; // command_option_bit of each option it takes
    // Printed as it stands, so it has to end with its own line break.
    const char* help;
};

// A group of tools under one prefix ("velmo data"), and the help text after theirs.
struct data_tool_group {
    const char* prefix;
    // Only a view: the tables it points to are constants at namespace scope and last as long as
    // the program.
    std::span<const data_tool> tools;
    const char* help_end;
};

// The help bit is set from the start, so each tool accepts --help without listing it:
// with({option_data_dir}) gives a mask of two bits. Being constexpr, it lets the tables below be
// built at compile time.
constexpr unsigned with(std::initializer_list<option_id> ids) {
    unsigned bits = command_option_bit(option_help);
    for (option_id id : ids)
        bits |= command_option_bit(id);
    return bits;
}

// The order here is the order of the help output. The ranges and defaults named in the texts are
// not derived from the code, so a change to tool_options has to be repeated in them by hand. The
// options shared by import and create are described once, at the end of the text of create, which
// therefore has to stay right after import.
constexpr data_tool data_tools[] = {
    {"import", import_command,
     with({option_data_dir, option_type, option_rename, option_cut_names, option_missing,
           option_compact, option_spare_fields, option_spare_bytes, option_name_width, option_text,
           option_replace}),
     "velmo data import FILE NAME [options]\n"
     "  Makes the Velmo data file NAME from FILE, read by its extension: .sav and\n"
     "  .zsav (SPSS), .por (SPSS portable), .dta (Stata), .sas7bdat and .xpt (SAS),\n"
     "  .xlsx (the first sheet of a workbook, its first row naming the fields, read as\n"
     "  a CSV file is), or else CSV; a file whose contents do not match its extension\n"
     "  is refused. From SPSS, Stata and SAS files: each variable becomes a field\n"
     "  (numbers type 8, texts S as long as the longest); its label goes into the name\n"
     "  area after the name, cut to the name width; a date or time becomes its number\n"
     "  with the unit put after the label (\"(days since 1960-01-01)\"); the value\n"
     "  labels become text lines (\"VALUE LABELS SEX 1 \"male\" 2 \"female\"\"), as do the\n"
     "  file's label and notes; system-missing values, SPSS's user-defined missing\n"
     "  values, Stata's .a to .z and SAS's .A to .Z and ._ become the missing value,\n"
     "  and the import says how many of each kind it mapped.\n"
     "  The CSV file's first row names the fields (RFC 4180 quoting, LF or CRLF line\n"
     "  ends, an optional UTF-8 byte order mark); it may be a pipe, or - for standard\n"
     "  input. An empty cell is a missing value, and so, in a column of numbers, are\n"
     "  the texts NA, NaN, nan, ., #N/A and NULL. Each column of numbers gets type 8\n"
     "  (doubles), so that any value computed into it later fits; a column of texts\n"
     "  gets S, as long as its longest text. A column of numbers with any other text\n"
     "  in it is refused with the line of the first. Names must take at most 8 bytes\n"
     "  (a letter beyond ASCII takes 2 to 4), be unique, hold no blanks, commas, \"=\"\n"
     "  or parentheses and not begin with \"#\"; every row must have as many cells as\n"
     "  the header. A first column without a name (the row names of R's write.csv) is\n"
     "  named ROW (ROW2, ... when ROW is taken), and the import says so.\n"
     "  --type COL:T[,...]  the type of a column: 1, 2, 4, 8, S or S<length>; a value\n"
     "                      that does not fit is refused with its line (for 4 also a\n"
     "                      number so small that its single would be 0)\n"
     "  --compact           give each column of numbers the smallest type its numbers\n"
     "                      allow: 1 (integers 0 to 254), 2 (integers -32768 to 32766)\n"
     "                      or 8; a value computed into it later that does not fit is\n"
     "                      stored as missing or cut to an integer\n"
     "  --rename OLD=NEW[,...]  the field name for the column named OLD\n"
     "  --cut-names         cut longer names to 8 bytes (never inside a character) and\n"
     "                      number repeated ones\n"
     "  --missing TEXT[,...]  the texts of missing values in columns of numbers, in\n"
     "                      place of NA, NaN, nan, ., #N/A and NULL (--missing \"\" for\n"
     "                      none)\n"},
    {"create", create_command,
     with({option_data_dir, option_fields, option_spare_fields, option_spare_bytes,
           option_name_width, option_text, option_replace}),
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
     "  --replace           replace an existing file\n"},
    {"extend", extend_command, with({option_data_dir}),
     "velmo data extend NAME K\n"
     "  Adds K observations of missing values to the data file NAME.\n"},
    {"export", export_command, with({option_data_dir, option_crlf}),
     "velmo data export NAME [FILE] [--crlf]\n"
     "  Writes the data in the format of FILE's extension: .sav, .zsav, .por, .dta\n"
     "  (Stata 12), .xpt, .xlsx, or else CSV (to standard output without FILE): the\n"
     "  field names, then one row per observation; a missing value is an empty cell\n"
     "  (system-missing), numbers are written so that they read back to the same\n"
     "  stored value. The text after a field's name becomes the variable's label, and\n"
     "  text lines \"VALUE LABELS NAME v \"label\" ...\" its value labels (other text\n"
     "  lines become notes of .sav, .zsav and .dta). Names go as the format holds\n"
     "  them: in upper case into .por, with _ for . into .dta and .xpt (the export\n"
     "  says how many it changed). --crlf ends CSV lines with CR LF.\n"},
    {"status", status_command, with({option_data_dir}),
     "velmo data status NAME\n"
     "  Shows the counts of the header, the text lines, and each field's name, type\n"
     "  string, position, length and the text after its name.\n"},
    {"update", update_command, with({option_data_dir}),
     "velmo data update NAME FIELD NEWNAME [TYPE]\n"
     "  Renames the field FIELD of the data file NAME to NEWNAME (at most 8 characters)\n"
     "  and, with TYPE, gives it that type string: the storage type stays, the letters\n"
     "  after it (activation, protection, scale, ...) may change. The text after the\n"
     "  field's name is kept.\n"},
};

// The options are checked against the same tool_options table as those of the data tools.
constexpr data_tool matrix_tools[] = {
    {"show", matrix_show_command, with({option_data_dir}),
     "velmo matrix show NAME [--data-dir DIR]\n"
     "  Shows a matrix file as a labelled table with its size, type and expression.\n"
     "  \".MAT\" is added when none of the name's last four characters is a \".\".\n"},
};

// The closing text states what holds for the whole group, including the exit statuses. A new tool
// in data_tools has to keep to them: 2 for bad input, 1 for a file that could not be written, and
// no file changed in either case.
constexpr data_tool_group data_group = {
    "velmo data", data_tools,
    "\n"
    "  NAME is looked for in the data directory (--data-dir DIR, default the current\n"
    "  directory) unless it holds a drive or begins with \"/\"; \".SVO\" is added when\n"
    "  none of its last four characters is a \".\". A file is written under a\n"
    "  temporary name and renamed into place when it is complete.\n"
    "  Exit status: 0 done, 1 a file could not be written, 2 bad input (the message\n"
    "  names the column or line); no file is changed unless the status is 0.\n"};

// The end text is empty, so the help stops after the last tool's own text.
constexpr data_tool_group matrix_group = {"velmo matrix", matrix_tools, ""};

// Writes the help of a group: each tool's, a blank line apart, then the group's end.
void group_help(const data_tool_group& group, FILE* out) {
    // The line break goes before each tool but the first, which leaves one blank line between
    // tools and none at the top.
    for (size_t k = 0; k < group.tools.size(); ++k)
        fprintf(out, "%s%s", k > 0 ? "\n" : "", group.tools[k].help);
    fputs(group.help_end, out);
}

// Runs the tool of the group named by argv[0].
int group_dispatch(const data_tool_group& group, int argc, char** argv) {
    // Set before anything can be refused, so an unknown subcommand is reported as "velmo data:
    // ..."; once the tool is found its name is added, as in "velmo data import: ...".
    tool_name = group.prefix;
    // Without a subcommand the help is an error message: it goes to standard error with the usage
    // status. Help that was asked for goes to standard output with status ok.
    if (argc < 1) {
        group_help(group, stderr);
        return velmo_status_usage;
    }
    // "velmo data --help" asks for the help as "velmo run --help" does.
    if (std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h") {
        group_help(group, stdout);
        return velmo_status_ok;
    }
    for (const data_tool& t : group.tools) {
        // The name is a string_view, so this compares the characters and not the pointers. The
        // match is exact; abbreviations are not accepted.
        if (t.name != argv[0]) continue;
        tool_name = std::string(group.prefix) + " " + argv[0];
        tool_arguments a;
        std::string message;
        // argv[0] is the subcommand, so parsing starts one word later. All the words are parsed
        // before the tool runs, so a wrong option is refused before the tool has touched a file.
        if (command_options_parse(argc - 1, argv + 1, tool_options, t.options, tool_option_texts,
                                  tool_word_take, &a, &message) != 1)
            return tool_refuse(message);
        // Looked at only after the whole line has parsed, so a wrong option next to --help is
        // still refused. The help shown is that of the whole group.
        if (a.help) {
            group_help(group, stdout);
            return velmo_status_ok;
        }
        return t.run(a);
    }
    // Reached only when no entry of the table has the name, since a match returns from inside the
    // loop.
    return tool_refuse("unknown subcommand " + quoted(argv[0]) + " (see 'velmo help')");
}

} // namespace

int data_command(int argc, char** argv) {
    return group_dispatch(data_group, argc, argv);
}

int matrix_command(int argc, char** argv) {
    return group_dispatch(matrix_group, argc, argv);
}

void data_command_help(FILE* out) {
    group_help(data_group, out);
}

void matrix_command_help(FILE* out) {
    group_help(matrix_group, out);
}

// ---- messages ----

int tool_message(const std::string& text, int status) {
    // Standard output is buffered and standard error normally is not. The flush keeps earlier
    // output ahead of the message when both go to the same terminal or file.
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", tool_name.c_str(), text.c_str());
    // Handing the status back lets a caller report and leave in one statement, as tool_refuse and
    // tool_fail do.
    return status;
}

int tool_refuse(const std::string& text) {
    return tool_message(text, velmo_status_usage);
}

int tool_fail(const std::string& text) {
    return tool_message(text, velmo_status_failed);
}

std::string reason_text(int error) {
    // The colon and blank belong to the result, so a caller can append it without a test: "cannot
    // read it" becomes "cannot read it: Permission denied", and an error of 0 adds nothing.
    return error != 0 ? std::string(": ") + strerror(error) : std::string();
}

std::string quoted(std::string_view text) {
    // Quotation marks inside the text are not escaped.
    return "\"" + std::string(text) + "\"";
}

std::string counted(int64_t count, const char* thing) {
    // Adds a plain s for any count but 1: "1 row", "0 rows", "2 rows". A noun with an irregular
    // plural does not fit.
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string_view trimmed(std::string_view text) {
    // Blanks and tabs are removed at both ends, and a text of nothing else gives an empty view.
    // The result points into the caller's text, so it must not outlive it; a temporary string
    // passed in is gone after the full expression.
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string right_trimmed(std::string_view text) {
    // Unlike trimmed, this removes blanks only, not tabs, leaves the front alone and returns a
    // copy: " a  " becomes " a".
    size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::vector<std::string> list_split(const std::vector<std::string>& values) {
    std::vector<std::string> items;
    for (const std::string& value : values) {
        size_t at = 0;
        // The <= keeps empty items. "A," has size 2: the first pass stores "A" and moves to 2, the
        // second finds no further comma and stores "", then moves to 3 and ends. An empty value
        // likewise gives one empty item. A comma cannot be part of an item, as there is no
        // quoting.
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

int tool_host_open(tool_host* h) {
    host_settings settings;
    settings.line_count = 1;
    settings.run_mode = run_mode_unattended; // failures with a code go to the report buffer
    settings.interrupt_check = 0;
    settings.keys_scripted = 1; // a key read never waits
    // The steps build on each other: the image provides the memory, host_memory_use puts it to
    // use, and the link is then bound through the image's argument string. If no image can be made
    // there is nothing to undo.
    if (host_image_create(settings, 0, &h->image) != 1) return -1;
    // The memory begins with the header block, so its base address can be read as one. The echo is
    // turned off before the link is bound.
    reinterpret_cast<host_block_header*>(h->image.memory.base)->echo = 0;
    host_memory_use(&h->image.memory);
    char message[256];
    if (host_link_bind_checked(host_image_argument(&h->image).c_str(), message, sizeof message) !=
        1) {
        // Undone in reverse order: the memory is taken out of use before the image that owns it is
        // released.
        host_memory_use(nullptr);
        host_image_release(&h->image);
        return -1;
    }
    // Set only once all the steps have succeeded. tool_host_close goes by it, so closing a host
    // whose opening failed does not release the image a second time.
    h->bound = true;
    return 1;
}

void tool_host_close(tool_host* h) {
    // Makes a second close, or one without a successful open, do nothing.
    if (!h->bound) return;
    host_memory_use(nullptr);
    host_image_release(&h->image);
    h->bound = false;
}

void report_clear() {
    // The test for null allows a call while no report buffer is set. An emptied buffer makes
    // report_message use its fallback unless a new report arrives.
    if (host_link.report_buffer != nullptr) host_link.report_buffer[0] = '\0';
    // report_message reads ENOMEM as a sign of a memory failure, so a value left from earlier work
    // has to go.
    errno = 0;
}

std::string report_message(const std::string& fallback) {
    // The kit shows a memory failure instead of reporting it; its allocation says ENOMEM.
    const std::string failed = errno == ENOMEM ? std::string("out of memory") : fallback;
    // Without a buffer the choice made above is the whole answer: "out of memory" or the caller's
    // fallback.
    if (host_link.report_buffer == nullptr) return failed;
    std::string_view line(host_link.report_buffer,
                          strnlen(host_link.report_buffer, host_report_buffer_size));
    // HOST_REPORT_LINE_FORMAT: the mark, then "@code@context@message@".
    size_t at = 0;
    // Moves past three "@" signs to the start of the message. In "X@12@file@disk full@" they are
    // at 1, 4 and 9, so at ends as 10. With fewer than three it ends as npos.
    for (int k = 0; k < 3 && at != std::string_view::npos; ++k) {
        at = line.find('@', at);
        if (at != std::string_view::npos) ++at;
    }
    // A line with too few marks, with nothing after the third or without the closing "@" is not a
    // complete report, and the fallback is used instead of a fragment.
    if (at == std::string_view::npos || line.size() < at + 1 || line.back() != '@') return failed;
    // Only the closing "@" is dropped, so a message may contain that sign itself. In the example
    // above the size is 20, and 20 - 10 - 1 = 9 characters give "disk full".
    return std::string(line.substr(at, line.size() - at - 1));
}

int tool_data_file_read_open(const std::string& path, data_file* f, std::string* message) {
    // Must come before the open, or report_message could return a report that belongs to an
    // earlier failure.
    report_clear();
    if (data_file_open(path.c_str(), f, 0, 0, 0, 0) == 1) return 1;
    *message = report_message("cannot open " + path);
    return -1;
}

// ---- paths and files ----

std::string tool_file_path(const tool_arguments& a, const std::string& name, const char* extension,
                           path_extension_rule rule) {
    // Room for the directory, the name, the extension and a terminating null, whether or not the
    // rule ends up adding the extension.
    std::string path(a.data_dir.size() + name.size() + strlen(extension) + 1, '\0');
    path_build(path.data(), path.size(), a.data_dir.c_str(), name.c_str(), extension, rule);
    // The string was made at its largest size, so it is cut back to the text path_build left in
    // it; otherwise it would carry null characters at its end.
    path.resize(strlen(path.c_str()));
    char out[file_replace_path_size];
    // When the translation does not succeed, the path is returned as built and no error is
    // reported here.
    if (path_translate(path.c_str(), out, sizeof out) != 1) return path;
    return out;
}

int tool_output_begin(tool_output* o, const std::string& target, std::string* message,
                      tool_target_kind kind) {
    o->target = target;
    // Checked before anything is locked or opened, so this return has nothing to release.
    if (target.size() + 12 >= file_replace_path_size) {
        *message = "the path " + quoted(target) + " is too long";
        return -1;
    }
    // The lock is taken before the checks and the new file below. On success it stays with the
    // tool_output until tool_output_commit or tool_output_abort releases it, so a caller has to
    // end with one of the two.
    int locked = file_lock_take_existing(target.c_str(), tool_lock_wait_ms, nullptr, &o->lock);
    if (locked == file_lock_busy) {
        *message = target + " is in use by another velmo run or tool (waited " +
                   std::to_string(tool_lock_wait_ms / 1000) + " seconds)";
        return -1;
    }
    // Only a caller that asks for a regular target is refused here; for the other kind the
    // function goes on. EISDIR gives the system's own wording, and any other cause is named as not
    // a regular file.
    if (locked == file_lock_not_regular && kind == tool_target_regular) {
        *message = "cannot write " + target + ": " +
                   (errno == EISDIR ? strerror(errno) : "not a regular file");
        return -1;
    }
    if (locked == file_lock_failed) {
        *message = "cannot write " + target + ": " + strerror(errno);
        return -1;
    }
    // A file the user may not write is not replaced either: the new content would take its
    // place, and its mode, as if it could be written.
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Opening for writing is the test itself. Without O_TRUNC or O_CREAT it neither empties
        // the file nor makes one, and the descriptor is closed again at once.
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            *message = "cannot write " + target + ": " + strerror(errno);
            // The message is put together first, because releasing the lock may change errno. The
            // same order is kept in the next failure below.
            file_lock_release(&o->lock);
            return -1;
        }
        close(fd);
    }
    if (file_replace_open(target.c_str(), &o->replace, file_name_linux) != 1) {
        *message = "cannot write " + target + ": " + strerror(errno);
        file_lock_release(&o->lock);
        return -1;
    }
    // From here on there is something to undo. The failures above return with active not set, so
    // tool_output_abort does nothing after them.
    o->active = true;
    return 1;
}

int tool_output_commit(tool_output* o, std::string* message) {
    // Cleared before the attempt, so a tool_output_abort that follows does nothing, even if the
    // commit fails.
    o->active = false;
    int committed = file_replace_commit(&o->replace);
    if (committed != 1) *message = "cannot write " + o->target + ": " + strerror(errno);
    // Comes after the commit, so the target is replaced while the lock is still held, and after
    // the message, which needs errno unchanged.
    file_lock_release(&o->lock);
    return committed == 1 ? 1 : -1;
}

void tool_output_abort(tool_output* o) {
    // Lets a caller abort on any way out: after a commit, after a failed begin or a second time,
    // the call has no effect.
    if (!o->active) return;
    // The unfinished content is given up while the lock is still held; the target itself is not
    // touched here.
    file_replace_abandon(&o->replace);
    file_lock_release(&o->lock);
    o->active = false;
}

FILE* tool_input_open(const std::string& path, std::string* message) {
    // The path is a Linux path: it is opened as it stands.
    int fd = file_regular_open(path.c_str());
    FILE* stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    // From here the stream owns the descriptor, and fclose closes both.
    if (stream != nullptr) return stream;
    *message =
        "cannot read " + path + ": " +
        (fd == file_lock_not_regular && errno != EISDIR ? "not a regular file" : strerror(errno));
    // Reached with a valid descriptor only when fdopen failed. It then still belongs to this
    // function, and it is closed after the message has used errno.
    if (fd >= 0) close(fd);
    return nullptr;
}

int tool_output_data_open(tool_output* o, int all_slots, data_set* d, std::string* message) {
    *d = data_set{};
    // Needed before both calls below, since report_message serves the failure of either one and
    // looks at errno as well as the report.
    report_clear();
    // The data file is built in the replacement's stream, while the path handed on is the
    // target's. Nothing shows at the target until tool_output_commit. If no stream can be had, the
    // || below skips the open.
    FILE* stream = file_replace_stream_open(&o->replace, "r+b");
    if (stream == nullptr || data_file_open_io(o->target.c_str(), data_disk_io(stream), &d->file,
                                               all_slots, 0, 0, 1) != 1) {
        *message = report_message("cannot open " + o->target);
        return -1;
    }
    return 1;
}
