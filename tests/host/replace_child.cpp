// A program killed in the middle of a file replacement, for the tests: replaces the file
// argv[1] (a Linux path), with a named temporary file when argv[2] is "named", writes part of
// the new content (and makes it ready to take its place when argv[2] is "readied", as a writer
// of several files does before committing them), says "ready unnamed", "ready readied" (still
// unnamed) or "ready named" on standard output and waits to be ended by a signal.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (strcmp(argv[2], "named") == 0) file_replace_unnamed_allow(0);
    file_replace replace;
    if (file_replace_open(argv[1], &replace, file_name_linux) != 1) return 1;
    fputs("the first half of the new content", replace.stream);
    if (fflush(replace.stream) != 0) return 1;
    const bool readied = strcmp(argv[2], "readied") == 0;
    if (readied && file_replace_ready(&replace) != 1) return 1;
    printf("ready %s\n", !replace.unnamed ? "named" : readied ? "readied" : "unnamed");
    fflush(stdout);
    for (;;)
        pause();
}
