// FORECAST's saving end to end: the count of predicted values their field could not take.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

using forecast_saving = e2e_module_test;

TEST_F(forecast_saving, predicted_values_their_field_cannot_take_are_counted) {
    // A series near 1000 with a season of 4: every fitted value lies far beyond the 0 .. 254 of
    // a field of type 1.
    std::vector<std::vector<test_cell>> rows;
    for (int t = 0; t < 24; ++t)
        rows.push_back({1000 + 10.0 * t + 50 * std::sin(2 * M_PI * t / 4), MISSING_VALUE});
    put("FC.SVO", data_file_bytes({{"Y", "8A  "}, {"P", "1A  "}}, rows, {16, 4, 4, 32}));
    e2e_result r = run({" FORECAST FC,Y,P,CUR+1 PERIOD=4 AHEAD=0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" 24\n24 values of P did not fit type 1 and were stored as missing\n"),
              std::string::npos)
        << r.out;
}

} // namespace
