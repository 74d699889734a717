// A host session: the option table of velmo run and velmo edit, and the loading of the field
// file with the defaults that follow from it.
#include "host/host_session.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "host/command_options.h"
#include "platform/host_link_table.h"
#include "platform/host_memory.h"

namespace {

// Each id ties a row of host_options to its case in session_word_take, so a new option needs an
// enumerator, a row and a case together, and a place in run_only as well when velmo edit must not
// take it.
enum option_id {
    option_out,
    option_data_dir,
    option_system_dir,
    option_program_dir,
    option_output_file,
    option_accuracy,
    option_results,
    option_scale_check,
    option_unattended,
    option_keys,
    option_width,
    option_lines,
    option_columns,
    option_help,
};

// The options of velmo run and velmo edit; run_only marks those of velmo run alone.
constexpr command_option host_options[] = {
    {"--out", option_out, command_option_text},
    {"--data-dir", option_data_dir, command_option_text},
    {"--system-dir", option_system_dir, command_option_text},
    {"--program-dir", option_program_dir, command_option_text},
    {"--output-file", option_output_file, command_option_text},
    {"--accuracy", option_accuracy, command_option_number, 1, 20},
    {"--results", option_results, command_option_number, 0, 32767},
    {"--scale-check", option_scale_check, command_option_number, -32768, 32767},
    {"--unattended", option_unattended, command_option_flag},
    {"--keys", option_keys, command_option_text},
    {"--width", option_width, command_option_number, 2, 32766},
    {"--lines", option_lines, command_option_number, 1, host_line_number_max},
    {"--columns", option_columns, command_option_number, 1, 72},
    {"--help", option_help, command_option_flag},
};

// host_arguments_parse gives velmo edit the complement of this mask. A run option left out of it
// would therefore be accepted by velmo edit too.
constexpr unsigned run_only = command_option_bit(option_out) |
                              command_option_bit(option_unattended) |
                              command_option_bit(option_keys);

// Ends a directory text with a separator unless it is empty or has one.
std::string directory_text(std::string dir) {
    // An empty text stays empty because a lone '/' would name the root directory. "data" becomes
    // "data/", while "data/" and "data\" stay as they are.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
}

// Takes one word after the subcommand's name: the field file, a further word, or an option.
// Returns 1, or -1 with *message set.
int session_word_take(void* context, const command_option* option, const char* value, long number,
                      std::string* message) {
    auto* s = static_cast<host_session*>(context);
    // A null option marks a plain word. With "t.fld 3 5" the field path is t.fld and line_words
    // holds "3" and "5", kept as text because the line count they are checked against is known
    // only after loading.
    if (option == nullptr) {
        if (s->field_path.empty())
            s->field_path = value;
        else
            s->line_words.emplace_back(value);
        return 1;
    }
    host_settings& settings = s->settings;
    // The casts to int16_t below rely on the bounds in host_options, which all lie within -32768
    // to 32767. Widening a row's range means checking the type of its setting.
    switch (static_cast<option_id>(option->id)) {
    case option_out:
        s->out_path = value;
        break;
    case option_data_dir:
        settings.data_directory = directory_text(value);
        // The flag, not the text, records that the option was given, so an explicitly empty
        // directory is not replaced by the field's own in host_session_load.
        s->data_dir_given = true;
        break;
    case option_system_dir:
        settings.system_directory = directory_text(value);
        s->system_dir_given = true;
        break;
    case option_program_dir:
        // No flag is needed here: an empty program_dir means not given. It is kept without an
        // added separator, which directory_text supplies when the system directory is derived from
        // it.
        s->program_dir = value;
        break;
    case option_output_file:
        settings.output_name = value;
        break;
    case option_accuracy:
        settings.accuracy = static_cast<int16_t>(number);
        break;
    case option_results:
        settings.results_level = static_cast<int16_t>(number);
        break;
    case option_scale_check:
        settings.scale_check = static_cast<int16_t>(number);
        break;
    case option_unattended:
        settings.run_mode = run_mode_unattended;
        break;
    case option_keys:
        // A text of exactly key_queue_size bytes still passes. The test comes before any setting
        // changes, so a refused text leaves the keys as they were.
        if (strlen(value) > key_queue_size) {
            *message = "option --keys holds more than " + std::to_string(key_queue_size) + " keys";
            return -1;
        }
        settings.keys = value;
        settings.keys_scripted = keys_from_queue;
        break;
    case option_width:
        settings.line_length = static_cast<int16_t>(number);
        break;
    case option_lines:
        // Kept in the session, where 0 means not given. The setting of the same name is filled by
        // host_session_load once the count has passed its checks.
        s->line_count = static_cast<int>(number);
        break;
    case option_columns:
        settings.window_columns = static_cast<int16_t>(number);
        break;
    case option_help:
        s->help = true;
        break;
    }
    return 1;
}

// Directory of the running program, from /proc/self/exe. Returns 1, or -1.
int program_directory(std::string* dir) {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return -1;
    path[n] = '\0';
    // "/opt/velmo" gives "/opt". A program directly under the root gives "/", since cutting at the
    // slash would leave an empty text.
    char* slash = strrchr(path, '/');
    if (slash == nullptr) return -1;
    *dir = slash == path ? "/" : std::string(path, static_cast<size_t>(slash - path));
    return 1;
}

// Absolute directory of the field file, with its trailing separator.
std::string field_directory(const std::string& field_path) {
    // "t.fld" gives ".", "/t.fld" gives "/" and "a/t.fld" gives "a".
    size_t slash = field_path.rfind('/');
    std::string dir = slash == std::string::npos ? "."
                      : slash == 0               ? "/"
                                                 : field_path.substr(0, slash);
    char resolved[PATH_MAX];
    // When the directory cannot be resolved, the text taken from the path stays in use, which may
    // be relative.
    if (realpath(dir.c_str(), resolved) != nullptr) dir = resolved;
    return directory_text(dir);
}

// Checks that a text fits its host buffer. Returns 1, or -1 with *message set.
int text_check(const std::string& text, const char* what, std::string* message) {
    // The strict comparison leaves one byte of the buffer for the terminating zero.
    if (text.size() < host_text_size) return 1;
    *message =
        std::string(what) + " is longer than " + std::to_string(host_text_size - 1) + " bytes";
    return -1;
}

} // namespace

int host_arguments_parse(host_session* s, unsigned use, int argc, char** argv,
                         std::string* message) {
    const std::string help = std::string("(see 'velmo ") + s->command + " --help')";
    const command_option_texts texts = {help, "'", "needs a value", "'", true};
    // Only the run bit is looked at: host_option_for_edit alone (2 & 1 = 0) gets everything but
    // run_only, and a use with both bits counts as run.
    const unsigned allowed = (use & host_option_for_run) != 0 ? command_options_all : ~run_only;
    return command_options_parse(argc, argv, host_options, allowed, texts, session_word_take, s,
                                 message);
}

// The order matters: parsing needs the line length from the arguments, the geometry needs the
// parsed field, and the system directory needs the program directory. A failure after the first
// lock returns with it still held.
int host_session_load(host_session* s, bool (*give_up)(), field_text* field, std::string* message) {
    host_settings& settings = s->settings;
    if (s->field_path.empty()) {
        *message = std::string("no field file given (see 'velmo ") + s->command + " --help')";
        return -1;
    }
    std::string content;
    int loaded = field_file_load(s->field_path.c_str(), host_field_lock_wait_ms, give_up,
                                 &s->field_lock, &content, message);
    // Passed on unchanged so that the caller can tell a field in use from bad input; velmo run
    // gives the two different exit statuses.
    if (loaded != 1) return loaded;
    if (field_text_parse(content, settings.line_length, field, message) != 1) {
        *message = s->field_path + ": " + *message;
        return -1;
    }
    // The file --out names is locked as the field is: an editor that holds it would otherwise
    // put its own copy back over the results with its next save.
    struct stat field_st, out_st;
    // Device and inode are compared because two different paths, such as "t.fld" and "./t.fld",
    // can name one file. In that case field_lock already covers it and no second lock is taken. An
    // --out file that does not exist yet has nothing to lock.
    if (!s->out_path.empty() && stat(s->out_path.c_str(), &out_st) == 0 &&
        !(stat(s->field_path.c_str(), &field_st) == 0 && field_st.st_dev == out_st.st_dev &&
          field_st.st_ino == out_st.st_ino)) {
        // This wait comes on top of the one for the field, so loading can take two waits of 3000
        // ms.
        const int taken = file_lock_take_existing(s->out_path.c_str(), host_field_lock_wait_ms,
                                                  give_up, &s->out_lock);
        if (taken == file_lock_busy) {
            *message = s->out_path + " is in use by another velmo run (waited " +
                       std::to_string(host_field_lock_wait_ms / 1000) + " seconds)";
            return field_file_in_use;
        }
    }
    const int need = field_text_line_need(*field);
    const int shadows = static_cast<int>(field->shadows.size());
    // A field needing 40 lines gets 1000, one needing 1500 gets 1500.
    if (s->line_count == 0)
        s->line_count = need > host_line_count_default ? need : host_line_count_default;
    if (need > s->line_count) {
        *message = s->field_path + " needs " + std::to_string(need) + " lines, more than --lines " +
                   std::to_string(s->line_count);
        return -1;
    }
    // Shadow lines count towards the same limit: 32767 lines and one shadow line make 32768 and
    // are refused.
    if (s->line_count + shadows > host_line_number_max) {
        *message = s->field_path + ": " + std::to_string(s->line_count) + " lines and " +
                   std::to_string(shadows) + " shadow lines are more than " +
                   std::to_string(host_line_number_max);
        return -1;
    }
    // The field and the fixed buffers must fit one host block.
    const uint64_t field_bytes = static_cast<uint64_t>(s->line_count + shadows) *
                                 static_cast<uint64_t>(settings.line_length);
    // The 256 * 1024 bytes are the allowance for the fixed buffers. 1000 lines of 101 bytes count
    // as 101000 + 262144 = 363144 bytes.
    if (field_bytes + 256 * 1024 > host_memory_max) {
        *message = "a field of " + std::to_string(s->line_count + shadows) + " lines of " +
                   std::to_string(settings.line_length) + " bytes does not fit the host memory";
        return -1;
    }
    // The cast keeps the value because the check above holds the count to host_line_number_max.
    // Shadow lines are not included.
    settings.line_count = static_cast<int16_t>(s->line_count);
    // The results must have somewhere to go: a target the user may not write is refused now,
    // not after the modules ran.
    const std::string& target = s->out_path.empty() ? s->field_path : s->out_path;
    // The target is chosen by the same rule as in run_field_save; the two must agree, or the check
    // would cover a different file from the one written.
    if (field_file_writable_check(target.c_str(), message) != 1) return -1;
    // The running program is looked up only when --program-dir gave nothing, so a failure of that
    // lookup cannot stop a run that names its directory.
    if (s->program_dir.empty() && program_directory(&s->program_dir) != 1) {
        *message = "cannot find the directory of the velmo program";
        return -1;
    }
    // For a field "/work/t.fld" the data directory becomes "/work/".
    if (!s->data_dir_given) settings.data_directory = field_directory(s->field_path);
    if (!s->system_dir_given) settings.system_directory = directory_text(s->program_dir);
    // Checked last so that the defaults are covered too: a resolved directory can be longer than
    // the path the user typed.
    if (text_check(settings.data_directory, "the data directory", message) != 1 ||
        text_check(settings.system_directory, "the system directory", message) != 1 ||
        text_check(settings.output_name, "the output file name", message) != 1)
        return -1;
    return 1;
}
