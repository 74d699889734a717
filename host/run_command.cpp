// velmo run: loads an edit-field file into a host memory image, runs the module program of
// each command line against it, one after the other, and saves the field back.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "host/command_activation.h"
#include "host/command_options.h"
#include "host/field_file.h"
#include "host/host_image.h"
#include "host/host_session.h"
#include "host/velmo_commands.h"
#include "platform/process.h"
#include "platform/host_link_table.h"

namespace {

// The state of one run.
struct run_state {
    host_session session;
    std::vector<int> lines;
    field_text field;
    host_image image;
    // The field as it stood before the running command, put back when a stop signal ends it.
    unsigned char* field_before = nullptr;
    field_save_room save_room; // the field's file text is made here, with no allocation
    int stopped_line = 0;      // the line whose command a stop signal ended, 0 when none
    int failures = 0;
    bool interrupted = false;
    // The terminal's mode as the run found it (when standard input is a terminal).
    struct termios terminal;
    bool terminal_known = false;
};

// Puts the terminal back into the mode the run found it in when a module left it otherwise: a
// module puts it back as it ends, but not one ended by a signal or replaced by another
// program. Sets nothing when the mode is as it was.
void terminal_put_back(const run_state* s) {
    if (!s->terminal_known) return;
    struct termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0) return;
    const struct termios& was = s->terminal;
    if (now.c_iflag == was.c_iflag && now.c_oflag == was.c_oflag && now.c_cflag == was.c_cflag &&
        now.c_lflag == was.c_lflag && memcmp(now.c_cc, was.c_cc, sizeof now.c_cc) == 0)
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &was);
}

// Shows a message of the run on standard error, after what the modules have written.
void run_message(const std::string& text) {
    fflush(stdout);
    fprintf(stderr, "velmo: %s\n", text.c_str());
}

// Reports bad input and returns the status for it.
int usage_failure(const std::string& text) {
    run_message(text);
    return velmo_status_usage;
}

// Whether a stop signal has come (the wait for the field then ends).
bool stop_signal_came() {
    return process_stop_signal() != 0;
}

// Everything that can be checked before the run: the field file, the LINE arguments and the
// texts. The field file is locked against other runs from here on. Returns 1, or -1 with
// *message set, or field_file_in_use when another run holds the field; nothing has been
// changed then.
int run_prepare(run_state* s, std::string* message) {
    int loaded = host_session_load(&s->session, stop_signal_came, &s->field, message);
    if (loaded != 1) return loaded;
    const int line_count = s->session.line_count;
    for (const std::string& word : s->session.line_words) {
        long line = 0;
        if (command_number_parse(word.c_str(), LONG_MIN, LONG_MAX, &line) != 1) {
            *message = "'" + word + "' is not a line number";
            return -1;
        }
        if (line < 1 || line > line_count) {
            *message = "line " + word + " is outside the field (lines 1 to " +
                       std::to_string(line_count) + ")";
            return -1;
        }
        s->lines.push_back(static_cast<int>(line));
    }
    return 1;
}

// Runs the command on line (1-based) by its module program and reports how it ended.
// Returns 1 when the module ended normally, else -1.
int command_run(run_state* s, int line) {
    host_image* image = &s->image;
    if (command_known(line_command_word(host_image_line(image, line), image->line_length)))
        host_image_field_copy(image, s->field_before);
    command_outcome outcome;
    int ended = command_activate(image, s->session, line, line, nullptr, &outcome);
    terminal_put_back(s);
    // The host's own command shows what it wrote, as a module's messages are shown.
    for (const std::string& shown : outcome.shown)
        printf("%s\n", shown.c_str());
    if (outcome.stopped) {
        s->interrupted = true;
        return 1;
    }
    // A module may end in the middle of an echoed line; the host's own lines start afresh.
    auto* header = reinterpret_cast<host_block_header*>(image->memory.base);
    if (header->echo_column != 0) {
        fputc('\n', stdout);
        header->echo_column = 0;
    }
    if (s->session.settings.run_mode == run_mode_unattended && outcome.tried != 0) {
        std::string report = host_image_text(image, image->report_buffer, host_report_size);
        if (!report.empty()) {
            fwrite(report.data(), 1, report.size(), stdout);
            fputc('\n', stdout);
        }
    }
    // The system's reason for what a module reported goes on the host's line after it.
    const std::string reason = outcome.reason.empty() ? "" : ": " + outcome.reason;
    if (ended == 1) {
        if (!reason.empty())
            run_message("line " + std::to_string(line) + ": " + outcome.word + reason);
        return 1;
    }
    run_message("line " + std::to_string(line) + ": " + outcome.message + reason);
    if (outcome.interrupted) s->interrupted = true;
    // Ended by a stop signal passed on to it: what it wrote is no result; the field is saved
    // as the commands before it left it.
    if (outcome.signal != 0 && outcome.signal == process_stop_signal()) {
        host_image_field_restore(image, s->field_before);
        s->stopped_line = line;
        s->interrupted = true;
    }
    return -1;
}

// Whether line (1-based) of the image still holds the text it was loaded with.
bool line_as_loaded(const run_state* s, int line) {
    const char* text = host_image_line(&s->image, line);
    const auto width = static_cast<size_t>(s->image.line_length);
    const std::string& loaded = s->field.lines[static_cast<size_t>(line - 1)];
    const size_t n = loaded.size() < width ? loaded.size() : width;
    if (memcmp(text, loaded.data(), n) != 0) return false;
    for (size_t i = n; i < width; ++i)
        if (text[i] != ' ') return false;
    return true;
}

// Runs the LINE arguments in order, or else, from the top, every line that held a command
// when the field was loaded. A line that a module writes is never run as a command (results
// may begin with a command word); a command line whose text an earlier command changed is
// skipped with a note.
void commands_run(run_state* s) {
    if (!s->lines.empty()) {
        for (int line : s->lines) {
            if (command_run(s, line) != 1) ++s->failures;
            if (s->interrupted) return;
        }
        return;
    }
    std::vector<int> command_lines;
    const int loaded = static_cast<int>(s->field.lines.size());
    for (int line = 1; line <= loaded && line <= s->image.line_count; ++line) {
        std::string_view word =
            line_command_word(host_image_line(&s->image, line), s->image.line_length);
        if (command_known(word)) command_lines.push_back(line);
    }
    for (int line : command_lines) {
        if (!line_as_loaded(s, line)) {
            run_message("line " + std::to_string(line) +
                        ": skipped: an earlier command wrote over it");
            continue;
        }
        if (command_run(s, line) != 1) ++s->failures;
        if (s->interrupted) return;
    }
}

// Saves the run's field from its image into its target; allocates nothing when it succeeds.
// Returns 1, or -1 with *message set.
int run_field_save(run_state* s, std::string* message) {
    std::string_view content = field_image_format(s->image, s->field.crlf, &s->save_room);
    const host_session& session = s->session;
    const std::string& target = session.out_path.empty() ? session.field_path : session.out_path;
    return field_file_write(target.c_str(), content, message);
}

// The run whose field is saved when memory runs out, from its first command to its saving.
run_state* run_saving = nullptr;

// When velmo ends early (an allocation failed): the run ends here, and the field is saved as
// the modules left it.
process_cleanup run_cleanup;

void run_memory_exhausted(void*) {
    run_state* s = run_saving;
    run_saving = nullptr; // a failure while saving ends velmo at once
    if (s == nullptr) return;
    std::string message;
    const bool saved = run_field_save(s, &message) == 1;
    fprintf(stderr, saved ? "velmo: the field is saved as the modules left it\n"
                          : "velmo: the field could not be saved\n");
}

// Ends the run by the stop signal that came, after saying so.
[[noreturn]] void stop_finish(const run_state& s) {
    const int sig = process_stop_signal();
    std::string text = "stopped by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    if (s.stopped_line != 0)
        text += "; the field is saved as it stood before line " + std::to_string(s.stopped_line);
    run_message(text);
    process_stop_finish();
}

} // namespace

void run_command_help(FILE* out) {
    fprintf(out,
            "velmo run FIELD [LINE ...] [options]\n"
            "  Loads the edit-field file FIELD, runs the command on each LINE in the order given\n"
            "  (or, with no LINE, from the top, every line whose first word was a command word\n"
            "  when FIELD was loaded: lines that modules write are not run, and a command line\n"
            "  that an earlier command wrote over is skipped with a note), and writes the field\n"
            "  back.\n"
            "\n"
            "  Command words and the programs that serve them (found next to velmo):\n"
            "    VAR transform, STAT basicstat, CORR correlate, LINREG regression,\n"
            "    FORECAST forecast, DER derivative, TCHSAVE and TCHLOAD touchchain,\n"
            "    COMPARE compare, PLOT plot.\n"
            "  PLOT <VELMO_data>,L draws the fields marked Y against the observation number\n"
            "    (against the field marked X when there is one), P as the fitted line and L\n"
            "    and U as a band, as text below line L; specifications KIND=HISTOGRAM (classes\n"
            "    as STAT's, CLASSMAX=n), HEIGHT=n lines (default 20), CHARS=UTF8, and\n"
            "    IMAGE=name.svg, .png or .pdf with IMAGESIZE=WIDTHxHEIGHT (default 800x500).\n"
            "  FILE is velmo's own command, on the data file named (in the data directory):\n"
            "    FILE STATUS <data>          the status that velmo data status shows\n"
            "    FILE INIT <data>,<k>        k more observations of missing values, as\n"
            "                                velmo data extend adds them\n"
            "    FILE UPDATE <data>,<field>,<new name>[,<type string>]\n"
            "                                the field renamed (and its type string changed),\n"
            "                                as velmo data update does it\n"
            "    FILE IMPORT <file>,<data>   the data file made from a CSV, .sav, .zsav,\n"
            "                                .por, .dta, .sas7bdat, .xpt or .xlsx file (in\n"
            "                                the data directory), as velmo data import\n"
            "                                makes it\n"
            "    FILE EXPORT <data>,<file>   the data file written in the format of the\n"
            "                                file's extension, as velmo data export writes it\n"
            "    What the data tool would print is written into the lines below the command\n"
            "    line (and shown); its refusal is the command's failure. The data file is\n"
            "    replaced whole, as the data tools replace it.\n"
            "  The command text of a line begins after its control column, or after the first\n"
            "  byte 0xFE of the line when it holds one.\n"
            "\n"
            "  Edit-field file: plain 8-bit text, one file line per edit-field line. The first\n"
            "  character of a line is the control column (a blank or a label), the rest is the\n"
            "  text; shorter lines are blank-filled, and trailing blanks and blank lines are\n"
            "  dropped on saving. Shadow lines follow a line holding exactly a form feed and\n"
            "  \"#SHADOWS\", one per line as LINES:TEXT (LINES: the lines that use the shadow\n"
            "  line, separated by commas). A file whose lines all end with CRLF is saved with\n"
            "  CRLF. Saving is atomic.\n"
            "\n"
            "Options:\n"
            "  --out FILE          write the field to FILE instead of FIELD (an existing FILE\n"
            "                      is held as FIELD is: not while velmo edit has it)\n"
            "  --data-dir DIR      data directory (default: the directory of FIELD)\n"
            "  --system-dir DIR    system directory (default: the directory of the programs)\n"
            "  --program-dir DIR   where the module programs are (default: velmo's directory)\n"
            "  --output-file NAME  output file the results are appended to (default: none)\n"
            "  --accuracy N        significant digits, 1 to 20 (default 7)\n"
            "  --results N         results level, 0 to 32767 (default 70)\n"
            "  --scale-check N     scale checking: 0 off, 2 strict, other values warn (default 1)\n"
            "  --unattended        unattended run: modules report failures as error-report lines\n"
            "                      instead of waiting for keys; each such line is printed after\n"
            "                      its command\n"
            "  --keys TEXT         keys the modules read, in order (at most 1024); once they are\n"
            "                      used up a key read gives Enter\n"
            "  --width N           line length, control column included, 2 to 32766 (default 101)\n"
            "  --lines N           number of lines (default: 1000, or more when FIELD needs more)\n"
            "  --columns N         window columns, 1 to 72 (default 72)\n"
            "  --help              show this text\n"
            "\n"
            "  Other values of the host: window of 23 lines, messages from row 16, 20000 bytes\n"
            "  and 400 entries for specifications, interrupt check on, random seed 12345, no\n"
            "  current data name. The current data name and the random seed pass from one\n"
            "  command to the next within a run.\n"
            "\n"
            "  Without --keys, keys come from the terminal when standard input is one, and\n"
            "  otherwise every key read gives Enter at once.\n"
            "\n"
            "Exit status:\n"
            "  0  every command's module ended normally\n"
            "  1  a command failed (a line \"velmo: line N: WORD ...\" on standard error names\n"
            "     it, the remaining commands still run; results lines that fell past the\n"
            "     field's last line and writes the output file refused fail the command too)\n"
            "     or the field could not be written\n"
            "     or stayed in use by another run for 3 seconds (one run at a time holds a\n"
            "     field, from loading it to saving it);\n"
            "     a module ended by Ctrl-C stops the run; the field is saved in every case\n"
            "  SIGTERM or SIGHUP: passed on to the running module; no further command runs, the\n"
            "     field is saved as the last finished command left it, and velmo ends by the\n"
            "     signal (status 128 + its number)\n"
            "  2  bad input (missing FIELD, a line longer than the width, a LINE outside the\n"
            "     field, an unknown option): nothing is run and no file is changed\n");
}

int run_command(int argc, char** argv) {
    run_state s;
    std::string message;
    if (host_arguments_parse(&s.session, host_option_for_run, argc, argv, &message) != 1)
        return usage_failure(message);
    if (s.session.help) {
        run_command_help(stdout);
        return velmo_status_ok;
    }
    // SIGTERM and SIGHUP end the run after the running command, with the field saved.
    if (process_stop_signals_catch() != 1) {
        run_message(std::string("cannot catch the stop signals: ") + strerror(errno));
        return velmo_status_failed;
    }
    int prepared = run_prepare(&s, &message);
    if (prepared == field_file_in_use) {
        run_message(message);
        return velmo_status_failed;
    }
    if (prepared != 1) return usage_failure(message);
    if (process_stop_signal() != 0) stop_finish(s);

    if (host_image_create(s.session.settings, static_cast<int>(s.field.shadows.size()), &s.image) !=
        1) {
        run_message(std::string("cannot create the host memory block: ") + strerror(errno));
        return velmo_status_failed;
    }
    field_image_fill(s.field, &s.image);
    // Everything the run needs from here to the saving of the field is obtained now.
    s.field_before = static_cast<unsigned char*>(malloc(host_image_field_size(&s.image)));
    if (s.field_before == nullptr || field_save_room_make(s.image, &s.save_room) != 1) {
        run_message("not enough memory for the run");
        free(s.field_before);
        host_image_release(&s.image);
        return velmo_status_failed;
    }
    if (host_memory_pass(&s.image.memory) != 1) {
        run_message(std::string("cannot pass the host memory block on: ") + strerror(errno));
        free(s.field_before);
        field_save_room_release(&s.save_room);
        host_image_release(&s.image);
        return velmo_status_failed;
    }
    s.terminal_known = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &s.terminal) == 0;
    run_saving = &s;
    process_cleanup_add(&run_cleanup, run_memory_exhausted, nullptr);
    commands_run(&s);

    int saved = run_field_save(&s, &message);
    process_cleanup_remove(&run_cleanup);
    run_saving = nullptr;
    free(s.field_before);
    field_save_room_release(&s.save_room);
    host_image_release(&s.image);
    // The next run waiting for the field finds the saved one in its place.
    file_lock_release(&s.session.field_lock);
    file_lock_release(&s.session.out_lock);
    if (saved != 1) run_message(message);
    if (process_stop_signal() != 0) stop_finish(s);
    if (saved != 1) return velmo_status_failed;
    return s.failures == 0 && !s.interrupted ? velmo_status_ok : velmo_status_failed;
}
