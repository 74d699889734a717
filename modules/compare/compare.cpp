// COMPARE: the dispatcher to PAIRX and PAIRY.
#include "modules/compare/compare.h"

#include <cstdio>
#include <cstring>

#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/files.h"
#include "platform/host_memory.h"
#include "platform/process.h"

const char* compare_program_name(const char* second_operand) {
    return second_operand[0] == '#' ? "PAIRX.EXE" : "PAIRY.EXE";
}

int compare_path_build(const char* directory, const char* program, char* path) {
    size_t d = std::strlen(directory), p = std::strlen(program);
    path[0] = '\0';
    if (d + p + 1 > compare_path_size) return -1;
    std::memcpy(path, directory, d);
    std::memcpy(path + d, program, p + 1);
    return 1;
}

int compare_run(const char* argument) {
    if (command_word_count < 3) {
        screen_refuse("\nUsage: COMPARE data1(variable),data2(variable),...,L");
        return module_status_failed;
    }
    const char* program = compare_program_name(command_words[2]);
    char path[compare_path_size];
    const char* directory = host_link.system_directory ? host_link.system_directory : "";
    if (compare_path_build(directory, program, path) != 1) {
        // A cut path could start some other program.
        screen_refuse("\nSystem directory too long for %s (max %zu characters)!", program,
                      compare_path_size - 1 - std::strlen(program));
        return module_status_failed;
    }
    // The sibling is the module from now on: it gets the same argument and the host block.
    char resolved[4096];
    // Not found: the same silent end as a start that fails.
    if (program_resolve(path, resolved, sizeof resolved) != 1) return module_status_failed;
    const host_memory* memory = host_memory_current();
    if (memory != nullptr && memory->fd >= 0 && host_memory_pass(memory) != 1)
        return module_status_failed;
    // A sibling that cannot be started ends the module without a message, as a failed hand-over
    // does; its status tells the host.
    process_replace(resolved, argument);
    return module_status_failed;
}
