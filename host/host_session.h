// A host session: the values the host gives the modules, where their programs are, and the
// edit-field file it serves. velmo run and velmo edit read their arguments into one, load the
// field through it and activate commands with it (command_activation.h).
#pragma once
#include <string>
#include <vector>

#include "host/field_file.h"
#include "host/host_image.h"
#include "platform/file_lock.h"

constexpr int host_line_count_default = 1000;
constexpr int host_line_number_max = 32767;
// How long a host waits for the field while another velmo holds it.
constexpr int host_field_lock_wait_ms = 3000;

// The subcommands an option belongs to.
enum host_option_use : unsigned {
    host_option_for_run = 1,
    host_option_for_edit = 2,
};

struct host_session {
    const char* command = "run"; // the subcommand, for messages ("see 'velmo run --help'")
    std::string field_path;
    std::string out_path;                // velmo run --out
    std::vector<std::string> line_words; // words after FIELD that are not options (LINE)
    bool help = false;
    bool data_dir_given = false;
    bool system_dir_given = false;
    int line_count = 0; // --lines; 0 = what the file needs, at least host_line_count_default
    std::string program_dir;
    host_settings settings;
    file_lock field_lock; // held from the loading of the field until the host releases it
    file_lock out_lock;   // --out's file when it exists, held as the field is
};

// Reads the arguments of a subcommand (after its name) into the session: the options that
// belong to use, FIELD and the words after it. Options may be written --name=value; "--"
// ends them. Returns 1, or -1 with *message set.
int host_arguments_parse(host_session* session, unsigned use, int argc, char** argv,
                         std::string* message);

// Loads the field file into *field, locked against other runs and editors (field_file_load:
// waiting up to host_field_lock_wait_ms, giving up when give_up says so), checks that the
// target (--out, else the field) may be written (an existing --out file is locked as the field
// is, field_file_in_use when another program holds it), and settles the session's geometry and
// directories: the line count (what the file needs, at least the default, at most --lines),
// the program directory (velmo's own unless given), the data directory (the field's) and the
// system directory (the programs'). Returns 1; -1 with *message set; or field_file_in_use
// with *message set when another program held the field. Nothing has been changed then (the
// lock may be held: the caller releases it).
int host_session_load(host_session* session, bool (*give_up)(), field_text* field,
                      std::string* message);
