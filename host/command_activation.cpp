// Activation of a command line: command words, their programs, and one module run.
#include "host/command_activation.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include "host/file_command.h"
#include "platform/host_link_table.h"

namespace {

// Takes the command word from a line of the edit field, looks up the program that serves it, and
// runs that program as a child process with the image's argument string. The outcome comes from
// two places: the header at the base of the image's memory, reset before the start and read after
// it, and the way the process ended. FILE is the exception and is done here without a child. A
// return of 1 needs status 0 and nothing undelivered; a return of -1 comes with a message.
constexpr unsigned char command_mark = static_cast<unsigned char>(host_command_mark);

// Text for a start failure code.
const char* start_failure_text(int code) {
    // process_stopped never gets here from command_activate, which answers it before asking for
    // this text.
    switch (code) {
    case process_not_found:
        return "not found";
    case process_no_access:
        return "permission denied";
    case process_no_memory:
        return "not enough memory";
    default:
        return "cannot be started";
    }
}

} // namespace

// Words are matched exactly, so case counts. TCHSAVE and TCHLOAD share one program, so a program
// name does not identify its command.
const command_program_entry command_programs[] = {
    {"VAR", "transform", "VAR <var>=<expression> TO <data>, or VAR <list_of_variables> TO <data>"},
    {"STAT", "basicstat", "STAT <VELMO_data>,<output_line>"},
    {"CORR", "correlate", "CORR <VELMO_data>,<output_line>"},
    {"LINREG", "regression", "LINREG <VELMO_data>,<output_line>"},
    {"FORECAST", "forecast", "FORECAST <VELMO_data>,<variable>,<predictor>,L"},
    {"DER", "derivative", "DER <expression>[,<variable>]"},
    {"TCHSAVE", "touchchain", "TCHSAVE <name>  (the chain written below, up to END)"},
    {"TCHLOAD", "touchchain", "TCHLOAD <name>"},
    {"COMPARE", "compare", "COMPARE data1(variable),data2(variable),...,L"},
    {"PLOT", "plot", "PLOT <VELMO_data>,L",
     "Y fields against the observation number, or against X; P the fitted line,\n"
     "L and U a band. KIND=HISTOGRAM (classes as STAT's, CLASSMAX=), HEIGHT=20,\n"
     "CHARS=UTF8, IMAGE=name.svg|.png|.pdf, IMAGESIZE=800x500"},
};
// The host's own command, FILE, has no program: command_activate does it.
const int command_program_count = sizeof command_programs / sizeof command_programs[0];

std::string_view line_command_word(const char* line, int length) {
    // Without a mark the word is sought from index 1, past the control column: " PLOT D,60" gives
    // at 1, end 5 and "PLOT".
    int at = 1;
    for (int i = 0; i < length && line[i] != '\0'; ++i)
        if (static_cast<unsigned char>(line[i]) == command_mark) {
            at = i + 1;
            break;
        }
    auto separator = [](char c) { return c == ' ' || c == ','; };
    while (at < length && separator(line[at]))
        ++at;
    int end = at;
    while (end < length && line[end] != '\0' && !separator(line[end]))
        ++end;
    // The view points into the line itself, so it holds only while that text stays unchanged. A
    // blank line gives an empty view.
    return std::string_view(line + at, static_cast<size_t>(end - at));
}

const char* command_program(std::string_view word) {
    for (int k = 0; k < command_program_count; ++k)
        if (command_programs[k].word == word) return command_programs[k].program;
    return nullptr;
}

int command_known(std::string_view word) {
    // FILE is tested apart because the table has no entry for it.
    return command_program(word) != nullptr || word == file_command_word ? 1 : 0;
}

int command_activate(host_image* image, const host_session& session, int line, int origin,
                     const command_waiting* waiting, command_outcome* out) {
    *out = command_outcome{};
    std::string_view word = line_command_word(host_image_line(image, line), image->line_length);
    out->word = word;
    host_image_window_set(image, line, origin);
    if (word == file_command_word) {
        out->host = 1;
        std::string message;
        if (file_command_run(image, line, session.settings.data_directory, &out->shown, &message) !=
            1) {
            out->message = message;
            return -1;
        }
        out->ended = 1;
        return 1;
    }
    const char* program = command_program(word);
    if (program == nullptr) {
        out->message = "no command word";
        return -1;
    }
    out->tried = 1;
    // The reason, the dropped count and the output error are read back after the run; without this
    // reset, values left by an earlier command would be reported for this one.
    memset(image->memory.base + image->report_buffer, 0, host_report_size);
    auto* header = reinterpret_cast<host_block_header*>(image->memory.base);
    header->reason[0] = '\0';
    header->results_dropped = 0;
    header->output_error = 0;
    const std::string path = session.program_dir + "/" + program;
    const std::string argument = host_image_argument(image);
    process_end end;
    int started;
    if (waiting == nullptr) {
        started = process_child_run(path.c_str(), argument.c_str(), &end);
    } else {
        // The caller's wait must fill in end. If it does not return 1, the run takes the start
        // failure path below and end is not looked at.
        int pid = 0;
        started = process_child_start(path.c_str(), argument.c_str(), &waiting->streams, &pid);
        if (started == 1 && waiting->wait(waiting->context, pid, &end) != 1)
            started = process_failed;
    }
    // The length is bounded by the field's size, so a reason that fills it without a terminator is
    // still read within bounds.
    out->reason.assign(header->reason, strnlen(header->reason, sizeof header->reason));
    // The unsigned count is capped first, so a huge one cannot turn negative and slip past the
    // test for dropped lines.
    out->dropped = static_cast<int>(std::min<uint32_t>(header->results_dropped, INT32_MAX));
    out->output_error = header->output_error;
    // What the module could not deliver, which it does not check itself: results lines past
    // the field's last line, and writes the output file refused.
    std::string undelivered;
    if (out->dropped > 0)
        undelivered = std::to_string(out->dropped) +
                      (out->dropped == 1 ? " result line" : " result lines") +
                      " did not fit in the field (it ends at line " +
                      std::to_string(*host_image_value(image, 5)) + ")";
    if (out->output_error != 0)
        undelivered += (undelivered.empty() ? "" : "; ") + std::string("the output file ") +
                       session.settings.output_name + " could not be written (" +
                       strerror(out->output_error) + ")";
    // This must come before the general test, which would also catch this code; tried goes back to
    // 0 because no program ran.
    if (started == process_stopped) {
        out->tried = 0;
        out->stopped = 1;
        out->message = out->word + ": not started, the host is stopping";
        return -1;
    }
    if (started != 1) {
        out->message =
            out->word + ": cannot start " + path + " (" + start_failure_text(started) + ")";
        return -1;
    }
    if (end.signal != 0) {
        out->signal = end.signal;
        out->message = out->word + " killed by signal " + std::to_string(end.signal) + " (" +
                       strsignal(end.signal) + ")";
        if (end.signal == SIGINT) out->interrupted = 1;
        if (!undelivered.empty()) out->message += "; " + undelivered;
        return -1;
    }
    if (end.status != 0) {
        out->message = out->word + " failed (status " + std::to_string(end.status) + ")";
        if (!undelivered.empty()) out->message += "; " + undelivered;
        return -1;
    }
    // Status 0 is not enough: with lost output, ended stays 0 and the caller gets -1.
    if (!undelivered.empty()) {
        out->message = out->word + " ended, but " + undelivered;
        return -1;
    }
    out->ended = 1;
    return 1;
}
