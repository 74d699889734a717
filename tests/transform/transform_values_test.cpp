// What VAR stores through velmo run: the values a new field holds before the pass writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/transform/transform_run_support.h"

namespace {

// Three observations of A (8) and B (4), with room for new fields.
std::string ab_file() {
    return data_file_bytes({{"A", "8A  "}, {"B", "4A  "}}, {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}},
                           {64, 4, 6, 40});
}

struct transform_values : transform_run_fixture {
    void SetUp() override {
        transform_run_fixture::SetUp();
        put("D.SVO", ab_file());
    }
};

TEST_F(transform_values, a_new_field_holds_missing_values_before_the_pass_reads_it) {
    // The first command fails and drops T1 and T2, whose values stay in the records' bytes;
    // the fields made next take the same places and must not read those bytes.
    e2e_result r =
        run({" VAR T1:8,T2:8 TO D", " T1=A*1000", "*..........", " VAR W:8 TO D", " W=W+1",
             "*..........", " VAR Z:8=if(Z[1]=MISSING)then(-1)else(Z[1]+5) TO D"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Value of T2 not found!"), std::string::npos) << r.out;
    svo_file f = data();
    ASSERT_EQ(f.m, 4);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(f.value("W", j), MISSING_VALUE) << j;
        EXPECT_EQ(f.value("Z", j), -1) << j;
    }
}

} // namespace
