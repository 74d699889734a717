// Shared pieces of the VAR tests: a host in memory whose data directory holds the test's data
// file, a VAR run prepared on it (command line on line 1, specifications below), and the
// evaluation of texts for one observation with the messages captured.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kit/frame/specs.h"
#include "modules/transform/expression.h"
#include "modules/transform/transform_command.h"
#include "tests/support/data_dir_host.h"
#include "tests/support/data_files.h"

// What one evaluation gave: its result, whether it failed, whether the run must end, and the
// messages it showed.
struct evaluation {
    int result = 0;
    double x = 0;
    int error = 0;
    int ending = 0;
    std::string shown;
};

// A stand-in for the external function programs: FN(x, ...) gives the sum of its arguments
// plus 1000 and counts its calls; any other name fails without a message.
inline int stand_in_calls = 0;
inline int stand_in_external(transform_state* s, const char* name, const double* x, int k,
                             double* result) {
    ++stand_in_calls;
    if (strcmp(name, "FN") != 0) {
        s->error = 1;
        return -1;
    }
    double sum = 1000;
    for (int i = 0; i < k; ++i)
        sum += x[i];
    *result = sum;
    return 1;
}

struct transform_test : data_dir_host {
    transform_state s;
    bool prepared = false;

    void TearDown() override {
        release();
        data_dir_host::TearDown();
    }
    void release() {
        if (prepared) {
            transform_state_release(&s);
            spec_release();
        }
        prepared = false;
        s.~transform_state();
        new (&s) transform_state();
    }

    // The fields A (8), B (8), N1 (2) and NAME (S6) with four observations, and room for new
    // fields.
    static std::string default_file() {
        return data_file_bytes({{"A", "8A  "}, {"B", "8A  "}, {"N1", "2A  "}, {"NAME", "SA  ", 6}},
                               {{1.5, 2, 3, "ABC DE"},
                                {-2, 4, 5, "X,Y"},
                                {3, 0.0, 7, "HELLOS"},
                                {MISSING_VALUE, 8, 9, "abc"}},
                               {8, 4, 4, 16});
    }

    // Writes the data file D.SVO (bytes) and an edit field whose line 1 is command, then
    // prepares the run. Returns what transform_prepare returned; the messages go to *shown.
    int prepare(const std::string& command, const std::vector<std::string>& lines = {},
                const std::string& bytes = default_file(), std::string* shown_out = nullptr,
                host_settings* settings = nullptr) {
        release();
        file_bytes_write(dir + "D.SVO", bytes);
        host_settings hs;
        if (settings != nullptr) hs = *settings;
        hs.line_length = 121;
        hs.line_count = static_cast<int16_t>(lines.size() + 40);
        hs.data_directory = dir;
        hs.system_directory = dir;
        hs.keys_scripted = 1;
        hs.interrupt_check = 0;
        std::vector<std::string> field = {command};
        field.insert(field.end(), lines.begin(), lines.end());
        host_open(hs, field, 1);
        s.external = stand_in_external;
        prepared = true;
        ::testing::internal::CaptureStdout();
        int result = transform_prepare(&s);
        std::string text = ::testing::internal::GetCapturedStdout();
        if (shown_out != nullptr) *shown_out = text;
        return result;
    }

    // Evaluates text for observation j.
    evaluation evaluate(const std::string& text, int32_t j = 1) {
        evaluation e;
        name_table_observation(&s, j);
        ::testing::internal::CaptureStdout();
        e.result = expression_evaluate(&s, text.c_str(), &e.x);
        e.shown = ::testing::internal::GetCapturedStdout();
        e.error = s.error;
        e.ending = s.ending;
        // Each evaluation starts afresh.
        s.error = 0;
        s.ending = 0;
        s.stack_count = 0;
        s.nesting = 0;
        return e;
    }
};

// Whether two doubles are the same value (NaN equal to NaN).
inline bool same_value(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}
