// Opens a data file made of the fuzz bytes, held in memory, as a data set and loads every value
// and text of it (a bounded number), then writes a value back. The first byte chooses the open
// options; the rest is the file. An open either fails cleanly or gives tables whose every
// field lies inside the record. With option 16 (and the file open for update with all slots)
// a new field is made whose missing values go in as its records are reached: read from the
// last record back it is missing, and in the file after the close it is missing in every
// record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_host.h"
#include "host/host_image.h"
#include "kit/data/data_save.h"
#include "kit/data/dataset.h"
#include "kit/frame/host_link.h"
#include "platform/host_memory.h"
#include "platform/host_link_table.h"

namespace {

constexpr int64_t loads_max = 4096;

// Binds the kit once to a host in memory: an unattended run whose keys never block and whose
// messages are not echoed.
void fuzz_host_bind() {
    static bool bound = false;
    static host_image image;
    if (bound) return;
    host_settings settings;
    settings.line_count = 10;
    settings.run_mode = run_mode_unattended;
    fuzz_host_open(settings, &image);
    bound = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host_bind();
    if (size == 0) return 0;
    int options = data[0];
    data_memory memory;
    if (data_memory_set(&memory, data + 1, size - 1) != 1) return 0;
    data_set d;
    int result = data_file_open_io("FUZZ", data_memory_io(&memory), &d.file, options & 1,
                                   options & 2, options & 4, options & 8);
    if (result == 1) result = dataset_file_complete(&d);
    if (result == 1) {
        const data_file& f = d.file;
        for (int i = 0; i < f.m; ++i)
            if (f.positions[i] < 0 || f.lengths[i] < 0 || f.positions[i] + f.lengths[i] > f.len)
                abort();
        int64_t loads = 0;
        char text[256];
        for (int32_t j = 1; j <= d.n && loads < loads_max; ++j, ++loads)
            for (int i = 0; i < d.m && loads < loads_max; ++i, ++loads) {
                double x = 0;
                data_value_load_unchecked(&d, j, i, &x);
                if (data_alpha_load(&d, j, i, text, sizeof text) != 1) abort();
                if (strnlen(text, sizeof text) >= sizeof text) abort();
            }
        if (d.n > 0 && d.m > 0) {
            double x = 0;
            data_value_load_unchecked(&d, d.n, d.m - 1, &x);
            data_file_value_save(&d.file, d.n, d.m - 1, x, "fuzz text");
        }
    } else if (result != -1) {
        abort();
    }
    int made = -1;
    if (result == 1 && (options & 25) == 25)
        made = field_create(&d, "FZ", '4', 0, new_field_values_as_reached);
    if (made >= 0) {
        int64_t loads = 0;
        for (int32_t j = d.n; j >= 1 && loads < loads_max; j -= 1 + j / 8, ++loads) {
            double x = 0;
            data_value_load_unchecked(&d, j, made, &x);
            if (x != MISSING_VALUE && !data_file_error(&d.file)) abort();
        }
    }
    const bool failed = made >= 0 && data_file_error(&d.file);
    dataset_close(&d);
    if (made >= 0 && !failed) {
        // The file as the close left it holds the field's code in every record.
        data_file f;
        if (data_file_open_io("FUZZ", data_memory_io(&memory), &f, 0, 0, 0, 0) != 1 ||
            f.m != made + 1)
            abort();
        for (int32_t j = 1; j <= f.n && j <= loads_max; ++j) {
            double x = 0;
            data_file_value_load(&f, j, made, &x);
            if (x != MISSING_VALUE) abort();
        }
        data_file_close(&f);
    }
    data_memory_release(&memory);
    return 0;
}
