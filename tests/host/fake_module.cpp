// A stand-in module for the host's tests. Bound like a real module, it acts on the second word
// of its command line (the first is the command word, whatever it is):
//   OK                 ends normally
//   EXIT n             ends with status n
//   KILL [n]           writes "before the end" on the next line, then dies by signal n
//                      (default SIGKILL)
//   WRITE words...     writes the words, joined by blanks, on the next line from column 1
//   REPORT             writes an error-report line and ends with status 2
//   SAY words...       shows the words as a message
//   KEY                reads a key and writes "key=<code>" on the next line
//   HOLD words...      writes the words on the next line, then waits for a key
//   NAME name          writes "name=<current data name> seed=<seed>" on the next line, then
//                      makes name the current data name and adds one to the seed
//   LIMIT n            limits the size of files the host may write to n bytes
//   INFO               writes the host's values on the lines below, one "name=value" a line
//   STOP n [STAY]      writes its process id into the file module.pid of the working
//                      directory and "stop sent" on the next line, sends signal n to its parent
//                      (the host), then with STAY waits up to ten seconds for the host to pass
//                      the signal on; without STAY it ignores n itself and ends normally
//   MEMLIMIT           limits the host's address space to what it uses now, so that the host
//                      can map and allocate nothing more, and writes "limit set" on the next
//                      line
//   COUNT              reads the number on the next line, waits a fifth of a second (so that
//                      runs started together overlap), and writes the number plus one there
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/console.h"

namespace {

// Writes text on the line below the command line, from column 1, over a blank line.
void next_line_write(int offset, const std::string& text) {
    int line = edit_line_current() + offset;
    edit_line_write(blank_text, line, 1);
    edit_line_write(text.c_str(), line, 1);
}

// The command words from index first on, joined by blanks.
std::string words_join(int first) {
    std::string text;
    for (int i = first; i < command_word_count; ++i) {
        if (i > first) text += ' ';
        text += command_words[i];
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    host_link_bind(argv[1]);
    std::string action = command_word_count > 1 ? command_words[1] : "";
    if (action == "OK") return 0;
    if (action == "EXIT") return command_word_count > 2 ? atoi(command_words[2]) : 0;
    if (action == "KILL") {
        next_line_write(1, "before the end");
        raise(command_word_count > 2 ? atoi(command_words[2]) : SIGKILL);
        return 8;
    }
    if (action == "WRITE") {
        next_line_write(1, words_join(2));
        return 0;
    }
    if (action == "REPORT") {
        error_report(3, "VARFIND", "Variable AGE not found!");
        return module_status_failed;
    }
    if (action == "SAY") {
        screen_print(("\n" + words_join(2)).c_str());
        return 0;
    }
    if (action == "HOLD") {
        next_line_write(1, words_join(2));
        key_read();
        return 0;
    }
    if (action == "SLEEP") {
        // Ends after the milliseconds given without reading a key.
        const long ms = command_word_count > 2 ? atol(command_words[2]) : 0;
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000 * 1000};
        nanosleep(&pause, nullptr);
        return 0;
    }
    if (action == "KEY") {
        next_line_write(1, "key=" + std::to_string(key_read()));
        return 0;
    }
    if (action == "NAME") {
        next_line_write(1, std::string("name=") + host_link.active_data_name +
                               " seed=" + std::to_string(*host_link.random_seed));
        if (command_word_count > 2)
            snprintf(host_link.active_data_name, 256, "%s", command_words[2]);
        *host_link.random_seed = static_cast<uint16_t>(*host_link.random_seed + 1);
        return 0;
    }
    if (action == "LIMIT") {
        rlim_t size = command_word_count > 2 ? strtoul(command_words[2], nullptr, 10) : 0;
        struct rlimit limit = {size, size};
        return prlimit(getppid(), RLIMIT_FSIZE, &limit, nullptr) == 0 ? 0 : 7;
    }
    if (action == "STOP") {
        int sig = command_word_count > 2 ? atoi(command_words[2]) : SIGTERM;
        bool stay = command_word_count > 3 && std::string(command_words[3]) == "STAY";
        FILE* pid_file = fopen("module.pid", "w");
        if (pid_file != nullptr) {
            fprintf(pid_file, "%d\n", static_cast<int>(getpid()));
            fclose(pid_file);
        }
        next_line_write(1, "stop sent");
        if (!stay) signal(sig, SIG_IGN);
        kill(getppid(), sig);
        if (!stay) return 0;
        struct timespec pause = {10, 0};
        nanosleep(&pause, nullptr);
        return 10;
    }
    if (action == "MEMLIMIT") {
        std::string status_path = "/proc/" + std::to_string(getppid()) + "/status";
        FILE* status = fopen(status_path.c_str(), "r");
        unsigned long kib = 0;
        char line[256];
        while (status != nullptr && fgets(line, sizeof line, status) != nullptr)
            if (sscanf(line, "VmSize: %lu kB", &kib) == 1) break;
        if (status != nullptr) fclose(status);
        struct rlimit limit = {kib * 1024, kib * 1024};
        if (kib == 0 || prlimit(getppid(), RLIMIT_AS, &limit, nullptr) != 0) return 7;
        next_line_write(1, "limit set");
        return 0;
    }
    if (action == "COUNT") {
        std::string line(static_cast<size_t>(host_link.line_length) + 1, '\0');
        edit_line_read(line.data(), edit_line_current() + 1);
        long count = strtol(line.c_str() + 1, nullptr, 10);
        struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        next_line_write(1, std::to_string(count + 1));
        return 0;
    }
    if (action == "INFO") {
        const host_link_record& h = host_link;
        const std::string values[] = {
            "width=" + std::to_string(h.line_length),
            "lines=" + std::to_string(h.line_count),
            "shadows=" + std::to_string(h.shadow_line_count),
            "columns=" + std::to_string(h.window_columns),
            "mode=" + std::to_string(h.run_mode),
            "accuracy=" + std::to_string(h.accuracy),
            "results=" + std::to_string(h.results_level),
            "scale=" + std::to_string(h.scale_check),
            std::string("data=") + h.data_directory,
            std::string("system=") + h.system_directory,
            std::string("output=") + h.output_name,
        };
        int offset = 1;
        for (const std::string& v : values)
            next_line_write(offset++, v);
        return 0;
    }
    return 9;
}
