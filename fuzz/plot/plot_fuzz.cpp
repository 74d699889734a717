// Fuzz target: PLOT run in the process on an edit field whose command line "PLOT D,60 " ends
// with the input's first line (the specification values), with the further input lines (at
// most 40, each cut at 100 characters) as the observations of the labelled table D of the fields
// A, B, C and E. IMAGE is read as IMAGX, so that no input writes files: the images are tested end
// to end. The picture must stay within its lines and the run must end by its result.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/host_image.h"
#include "kit/frame/host_link.h"
#include "modules/plot/plot.h"
#include "platform/host_memory.h"

namespace {

constexpr int data_lines_max = 40;
constexpr int line_length = 101;
constexpr int field_lines = 2 + data_lines_max + 2 + 510; // command, table, picture room

host_image* image_get() {
    static host_image image;
    static bool made = false;
    if (!made) {
        host_settings s;
        s.line_length = line_length;
        s.line_count = field_lines;
        s.keys_scripted = 1;
        s.interrupt_check = 0;
        if (host_image_create(s, 0, &image) != 1) abort();
        made = true;
    }
    host_memory_use(&image.memory);
    reinterpret_cast<host_block_header*>(image.memory.base)->echo = 0;
    return &image;
}

plot_state state;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    input.resize(strnlen(input.c_str(), input.size()));
    for (size_t at = input.find("IMAGE="); at != std::string::npos; at = input.find("IMAGE="))
        input[at + 4] = 'X';
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= input.size() && lines.size() < data_lines_max + 1) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(at, end - at);
        line.resize(std::min<size_t>(line.size(), line_length - 12));
        lines.push_back(line);
        at = end + 1;
    }
    std::vector<std::string> field = {" PLOT D,60 " + lines[0], " DATA D", " A B C E"};
    for (size_t k = 1; k < lines.size(); ++k)
        field.push_back(" " + lines[k]);

    host_image* image = image_get();
    for (int j = 1; j <= field_lines; ++j) {
        char* line = host_image_line(image, j);
        memset(line, ' ', line_length);
        if (static_cast<size_t>(j) <= field.size()) {
            const std::string& text = field[static_cast<size_t>(j - 1)];
            memcpy(line, text.data(), std::min<size_t>(text.size(), line_length));
        }
    }
    host_image_current_set(image, 1);
    char message[256];
    if (host_link_bind_checked(host_image_argument(image).c_str(), message, sizeof message) != 1)
        abort();
    const int status = plot_run(&state);
    if (status != 0 && status != module_status_failed) abort();
    state.~plot_state();
    new (&state) plot_state();
    return 0;
}
