// Builds an edit field from the fuzz bytes (one line per "\n"-separated piece, the first
// character the control column) and opens every DATA line's data set, read-only and as
// a labelled table, loading every value and text (a bounded number) before closing it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_host.h"
#include "host/host_image.h"
#include "kit/data/data_block.h"
#include "kit/data/dataset.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "platform/host_memory.h"
#include "platform/host_link_table.h"

namespace {

constexpr int field_lines = 128;
constexpr int line_length = 81;
constexpr int64_t loads_max = 2048;

host_image image;
char data_directory[256];

void data_directory_remove() {
    rmdir(data_directory);
}

// Binds the kit once to a host in memory: an unattended run whose keys never block, whose
// messages are not echoed, and whose data directory is an empty temporary directory (so names
// that fall through to files find none).
void fuzz_host_bind() {
    static bool bound = false;
    if (bound) return;
    const char* tmp = getenv("TMPDIR");
    snprintf(data_directory, sizeof data_directory, "%s/velmo_fuzz_XXXXXX",
             tmp != nullptr && *tmp ? tmp : "/tmp");
    if (mkdtemp(data_directory) == nullptr) abort();
    atexit(data_directory_remove);
    host_settings settings;
    settings.line_length = line_length;
    settings.line_count = field_lines;
    settings.text_columns = line_length - 1;
    settings.run_mode = run_mode_unattended;
    settings.data_directory = std::string(data_directory) + "/";
    fuzz_host_open(settings, &image);
    bound = true;
}

// Loads every value and text of an open data set, a bounded number of them.
void values_load(data_set* d) {
    int64_t loads = 0;
    char text[256];
    for (int32_t j = 1; j <= d->n && loads < loads_max; ++j, ++loads)
        for (int i = 0; i < d->m && loads < loads_max; ++i, ++loads) {
            double x = 0;
            data_value_load_unchecked(d, j, i, &x);
            if (d->kind != dataset_kind_block) {
                data_alpha_load(d, j, i, text, sizeof text);
                if (strnlen(text, sizeof text) >= sizeof text) abort();
            }
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host_bind();
    for (int j = 1; j <= field_lines; ++j)
        memset(host_image_line(&image, j), ' ', line_length);
    size_t at = 0;
    for (int j = 1; j <= field_lines && at < size; ++j) {
        const void* end = memchr(data + at, '\n', size - at);
        size_t length =
            end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) - at : size - at;
        char* line = host_image_line(&image, j);
        memcpy(line, data + at, length < line_length ? length : line_length);
        // Lines hold no NUL bytes.
        for (int c = 0; c < line_length; ++c)
            if (line[c] == '\0') line[c] = ' ';
        at += length + 1;
    }
    char buffer[line_length + 1];
    for (int j = 1; j <= field_lines; ++j) {
        edit_line_read(buffer, j);
        char* words[2];
        if (split_words(buffer + 1, words, 2) < 2 || strcmp(words[0], "DATA") != 0) continue;
        char name[line_length + 1];
        strcpy(name, words[1]);
        char* colon = strchr(name, ':');
        if (colon != nullptr) *colon = '\0';
        data_set d;
        if (dataset_open_readonly(name, &d) == 1) values_load(&d);
        dataset_close(&d);
        if (data_table_open(name, &d, 0) == 1) values_load(&d);
        dataset_close(&d);
    }
    return 0;
}
