// The fixture of the VAR tests that run velmo: the data file D.SVO of the scratch directory as
// read back, the screen lines as one text, and how VAR ended.
#pragma once
#include <string>

#include "tests/support/e2e.h"
#include "tests/transform/svo_reader.h"

struct transform_run_fixture : e2e_module_test {
    svo_file data() { return svo_read(path("D.SVO")); }

    // The screen lines as one text, for messages that span lines.
    std::string screen() {
        std::string text;
        for (const std::string& line : out)
            text += line + "\n";
        return text;
    }

    // Whether velmo reports that VAR ended with the exit status.
    static bool ended_with(const e2e_result& r, int status) {
        return r.status == 1 && r.err.find("VAR failed (status " + std::to_string(status) + ")") !=
                                    std::string::npos;
    }
};
