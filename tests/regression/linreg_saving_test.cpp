// LINREG's saving end to end: fields for the residuals and predicted values made when the data
// file has none, and the count of values their fields could not take.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/regression/least_squares.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/transform/svo_reader.h"

namespace {

using linreg_saving = e2e_module_test;

TEST_F(linreg_saving, residual_and_predicted_fields_are_made_when_missing) {
    // The range 2 .. 4 of the file: the first and the last observation keep the new fields'
    // missing values.
    put("LR.SVO", data_file_bytes({{"X", "8A  "}, {"Y", "8A  "}},
                                  {{1.0, 2.0}, {2.0, 4.5}, {3.0, 5.0}, {4.0, 9.0}, {5.0, 9.5}},
                                  {64, 4, 4, 32}));
    e2e_result r = run({" LINREG R,CUR+2 VARS=X(X),Y(Y),RES(R),PRED(P)", " DATA R IN LR 2 4"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const least_squares ls = least_squares_solve({{2}, {3}, {4}}, {4.5, 5.0, 9.0});
    svo_file f = svo_read(path("LR.SVO"));
    ASSERT_EQ(f.m, 4);
    for (const char* name : {"RES", "PRED"}) {
        const svo_field& made = f.fields[static_cast<size_t>(f.field(name))];
        EXPECT_EQ(made.type, "8A- ") << name;
        EXPECT_EQ(made.length, 8) << name;
        EXPECT_EQ(f.value(name, 1), MISSING_VALUE) << name;
        EXPECT_EQ(f.value(name, 5), MISSING_VALUE) << name;
    }
    for (int j = 2; j <= 4; ++j) {
        const long double fitted = ls.b[0] + ls.b[1] * j;
        EXPECT_NEAR(f.value("RES", j), static_cast<double>(ls.residuals[j - 2]), 1e-12) << j;
        EXPECT_NEAR(f.value("PRED", j), static_cast<double>(fitted), 1e-12) << j;
    }
    // A DATA table cannot take a new field.
    r = run({" LINREG T,CUR+4 VARS=X(X),Y(Y),E(R)", " DATA T", " X Y", " 1 2", " 2 5", " 3 5"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\nNew variable E cannot be created!\nPress any key!"), std::string::npos)
        << r.out;
}

TEST_F(linreg_saving, values_their_fields_cannot_take_are_counted) {
    // Y = 11 X + 0.5 with residuals -1.25 3.75 -3.75 1.25: in a field of type 1 the negative ones
    // are stored as missing and the others lose their fraction; the fitted values 11.5, 22.5,
    // 33.5, 44.5 lose theirs.
    put("T1.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}, {"E", "1R  "}, {"F", "1P  "}},
                                  {{1.0, 10.25, 0.0, 0.0},
                                   {2.0, 26.25, 0.0, 0.0},
                                   {3.0, 29.75, 0.0, 0.0},
                                   {4.0, 45.75, 0.0, 0.0}}));
    e2e_result r = run({" LINREG T1,3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" 1 2 3 4\n2 values of E did not fit type 1 and were stored as missing\n"
                         "2 values of E had their fractions cut to fit type 1\n"
                         "4 values of F had their fractions cut to fit type 1\n"),
              std::string::npos)
        << r.out;
}

} // namespace
