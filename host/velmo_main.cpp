// velmo: the host of the Velmo modules. The first argument names a subcommand, found in the
// dispatch table below; each subcommand is its own file.
#include <csignal>
#include <cstdio>
#include <new>
#include <unistd.h>
#include <string_view>

#include "host/data_tools.h"
#include "host/manual.h"
#include "host/velmo_commands.h"
#include "platform/process.h"

namespace {

// One subcommand: its name, the function that runs it, the one that writes its help, and a
// line for the summary.
struct velmo_subcommand {
    std::string_view name;
    int (*run)(int argc, char** argv);
    void (*help)(FILE* out);
    const char* summary;
};

void help_help(FILE* out) {
    fprintf(out, "velmo help [PAGE]\n"
                 "  Without PAGE, shows this text and the list of the manual's pages. With a\n"
                 "  command word (CORR, FORECAST, ...) or a page name, shows that page of the\n"
                 "  manual; with a subcommand's name, that subcommand's help.\n");
}

constexpr velmo_subcommand subcommands[] = {
    {"run", run_command, run_command_help, "run the commands of an edit-field file"},
    {"edit", edit_command, edit_command_help, "edit an edit-field file and run its commands"},
    {"data", data_command, data_command_help, "import, create, extend, export or show a data file"},
    {"matrix", matrix_command, matrix_command_help, "show a matrix file"},
    {"help", help_command, help_help, "show the help of every subcommand"},
};

// Writes the summary of the subcommands.
void usage_write(FILE* out) {
    fprintf(out, "Usage: velmo SUBCOMMAND [ARGUMENTS]\n\nSubcommands:\n");
    for (const velmo_subcommand& s : subcommands)
        fprintf(out, "  %-6.*s %s\n", static_cast<int>(s.name.size()), s.name.data(), s.summary);
}

// Ends velmo after an allocation failure, as velmo_commands.h describes.
void memory_exhausted() {
    fflush(stdout);
    fputs("velmo: not enough memory\n", stderr);
    process_cleanups_run();
    fflush(nullptr);
    _exit(velmo_status_failed);
}

} // namespace

int help_command(int argc, char** argv) {
    if (argc > 1) {
        fprintf(stderr, "velmo: help takes one page name (see 'velmo help')\n");
        return velmo_status_usage;
    }
    if (argc == 1) {
        std::string_view word = argv[0];
        for (const velmo_subcommand& s : subcommands)
            if (word == s.name) {
                s.help(stdout);
                return velmo_status_ok;
            }
        const manual_page* page = manual_page_find(word);
        if (page == nullptr) {
            fprintf(stderr, "velmo: the manual has no page '%s' (see 'velmo help')\n", argv[0]);
            return velmo_status_usage;
        }
        manual_page_write(stdout, page);
        return velmo_status_ok;
    }
    usage_write(stdout);
    for (const velmo_subcommand& s : subcommands) {
        fputc('\n', stdout);
        s.help(stdout);
    }
    fprintf(stdout, "\nThe manual's pages (velmo help PAGE, or a command word such as CORR):\n");
    manual_list_write(stdout);
    return velmo_status_ok;
}

int main(int argc, char** argv) {
    // A write past the file size limit (ulimit -f) fails like any other and is reported, from
    // the sizing of the host memory block to the saving of a file; it never ends velmo unseen.
    // The modules velmo starts inherit this: their writes past the limit fail instead of
    // ending them with a temporary file left behind.
    signal(SIGXFSZ, SIG_IGN);
    std::set_new_handler(memory_exhausted);
    if (argc < 2) {
        usage_write(stderr);
        return velmo_status_usage;
    }
    std::string_view name = argv[1];
    if (name == "--help" || name == "-h") return help_command(argc - 2, argv + 2);
    for (const velmo_subcommand& s : subcommands)
        if (s.name == name) return s.run(argc - 2, argv + 2);
    fprintf(stderr, "velmo: unknown subcommand '%s' (see 'velmo help')\n", argv[1]);
    return velmo_status_usage;
}
