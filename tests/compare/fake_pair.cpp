// A stand-in for the sibling programs PAIRX and PAIRY, built only for the tests: it records
// the name it was started by and the argument it got in the file PAIR.LOG of the data
// directory, and writes a marker into the line below the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    host_link_build_set(host_build_entry54);
    host_link_bind(argv[1]);
    const char* slash = std::strrchr(argv[0], '/');
    std::string name = slash != nullptr ? slash + 1 : argv[0];
    std::string log = std::string(host_link.data_directory) + "PAIR.LOG";
    FILE* file = std::fopen(log.c_str(), "w");
    if (file == nullptr) return 4;
    std::fprintf(file, "%s\n%s\n%d\n", name.c_str(), argv[1], argc);
    std::fclose(file);
    std::string marker = name + " got";
    for (int i = 1; i < command_word_count; ++i)
        marker += std::string(" ") + command_words[i];
    edit_line_write(marker.c_str(), edit_line_current() + 1, 1);
    return 0;
}
