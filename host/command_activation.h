// Activation of a command line: the command word of a line, the program that serves it, and
// the run of that program against the host's memory image. velmo run and velmo edit both
// activate their commands here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/host_image.h"
#include "host/host_session.h"
#include "platform/process.h"

// One command word, the module program that serves it, and the command's form.
struct command_program_entry {
    std::string_view word;
    const char* program;
    const char* usage;
    const char* specifications = nullptr; // lines naming the command's own specifications
};

// Every module's command word, in the order the help lists them.
extern const command_program_entry command_programs[];
extern const int command_program_count;

// Returns the command word of an edit-field line of length bytes: the first word of its
// command text, which begins after the first 0xFE byte of the line or else after the control
// column. Empty when the line holds no word.
std::string_view line_command_word(const char* line, int length);

// The program serving a command word, or nullptr when the word is no module's command.
const char* command_program(std::string_view word);

// 1 when the word is a command: a module's, or the host's own FILE.
int command_known(std::string_view word);

// How the host waits for a started module. velmo run waits plainly; the editor keeps its
// screen and keyboard going meanwhile. wait must return once the child has ended, with *end
// filled; it returns 1, or -1 when the child could not be waited for.
struct command_waiting {
    int (*wait)(void* context, int pid, process_end* end) = nullptr;
    void* context = nullptr;
    process_streams streams; // the module's standard streams
};

// How an activated command ended.
struct command_outcome {
    std::string word;     // the command word
    int ended = -1;       // 1: the module ended normally, -1: it failed or did not run
    int tried = 0;        // 1: the line held a command and its program was tried
    int stopped = 0;      // 1: a caught stop signal had come, so the program was not started
    int signal = 0;       // the signal that ended the module, 0 when it exited
    int interrupted = 0;  // 1: the module was ended by Ctrl-C (SIGINT)
    int host = 0;         // 1: the host's own command (FILE), run without a module
    int dropped = 0;      // results lines that fell past the field's last line
    int output_error = 0; // errno of the first failed write to the output file, 0: none
    std::vector<std::string> shown; // what the host's own command wrote below its line
    std::string message; // why it failed: "STAT failed (status 2)", "no command word", ...
    // The system's reason for a failure that the module's own message leaves out
    // ("/d/CORR.M: Is a directory"), as the kit noted it (host_reason_note); empty when none.
    std::string reason;
};

// Runs the command on line of the image: the current line is set (line_origin = origin,
// line_offset = line - origin + 1, so that the module's current line is line); a FILE command
// is done by the host itself (file_command.h, in the session's data directory); for any other
// the report buffer is cleared and the module program from the session's program directory
// is started with the table's address; a module that ends normally fails all the same when
// results lines fell past the field's end or the output file refused a write; waiting = nullptr
// waits plainly, with Ctrl-C ending only the module. Returns 1 when the command ended normally,
// else -1; *out tells how it ended either way.
int command_activate(host_image* image, const host_session& session, int line, int origin,
                     const command_waiting* waiting, command_outcome* out);
