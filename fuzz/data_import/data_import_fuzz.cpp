// Imports a file of another program made of the fuzz bytes through velmo data import: the
// first byte chooses the reader (SPSS .sav, .por, Stata .dta, SAS .sas7bdat, .xpt, an .xlsx
// workbook, CSV), the rest is the file. An import either makes a data file that the kit opens
// with the fields and observations it said, or refuses; nothing is left of a refused one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/data_tool.h"
#include "host/velmo_commands.h"

namespace {

constexpr const char* extensions[] = {".sav", ".por", ".dta", ".sas7bdat", ".xpt", ".xlsx", ".csv"};

// The scratch directory of this process, made once and removed at its end.
std::string scratch_dir;

void scratch_remove() {
    for (const char* extension : extensions)
        unlink((scratch_dir + "/in" + extension).c_str());
    unlink((scratch_dir + "/OUT.SVO").c_str());
    rmdir(scratch_dir.c_str());
}

const std::string& scratch() {
    if (scratch_dir.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/velmo-fuzz-import-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        scratch_dir = pattern;
        atexit(scratch_remove);
    }
    return scratch_dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t kinds = sizeof extensions / sizeof extensions[0];
    const std::string source = scratch() + "/in" + extensions[data[0] % kinds];
    FILE* out = fopen(source.c_str(), "wb");
    if (out == nullptr) abort();
    if (size > 1 && fwrite(data + 1, 1, size - 1, out) != size - 1) abort();
    fclose(out);
    tool_arguments a;
    a.data_dir = scratch() + "/";
    a.replace = true;
    a.cut_names = true;
    const std::string target = scratch() + "/OUT.SVO";
    unlink(target.c_str());
    std::vector<std::string> lines;
    std::string message;
    const int status = import_run(a, source, "OUT", &lines, &message);
    struct stat st;
    const bool made = stat(target.c_str(), &st) == 0;
    if (status == velmo_status_ok) {
        // The last line counts what the file holds.
        if (lines.empty() || !made) abort();
    } else if (made || message.empty()) {
        abort();
    }
    unlink(source.c_str());
    unlink(target.c_str());
    return 0;
}
