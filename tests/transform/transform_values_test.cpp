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

TEST_F(transform_values, undefined_values_and_negated_missing_ones_are_stored_as_missing) {
    // A is 1, 3, 5; each command's field must hold the missing code, never NaN bytes, the text
    // "nan" or a negated missing value.
    const char* commands[] = {
        " VAR Q1:8=ARCSIN(A+1) TO D",        " VAR Q2:8=ARCCOS(2) TO D",
        " VAR Q3:8=-SQR(-1) TO D",           " VAR Q4:8=PROBIT(0) TO D",
        " VAR Q5:8=-LOG(0-A) TO D",          " VAR Q6:S8=ARCSIN(A+1) TO D",
        " VAR Q7:8=PROBIT(1.5) TO D",        " VAR Q8:8=(0-A)^0.5 TO D",
        " VAR Q9:8=-A[-1]-A[-2]-A[-3] TO D", " VAR R1:4=MAX(-A[-1],0.28)+A[-3] TO D",
        " VAR R2:8=SIN(-A[-3]+A) TO D",
    };
    for (const char* command : commands) {
        put("D.SVO", ab_file());
        e2e_result r = run({command});
        ASSERT_EQ(r.status, 0) << command << r.err;
        svo_file f = data();
        const svo_field& made = f.fields.back();
        for (int j = 1; j <= 3; ++j) {
            if (made.type[0] == 'S')
                EXPECT_EQ(f.text(made.name(), j), "        ") << command << " in " << j;
            else
                EXPECT_EQ(f.value(made.name(), j), MISSING_VALUE) << command << " in " << j;
        }
    }
}

TEST_F(transform_values, values_their_fields_cannot_take_are_counted_once_per_field) {
    // Ozone and Temp of type 1 (0 .. 254), as airquality's whole numbers import compactly.
    const std::string aq = data_file_bytes({{"Ozone", "1A  "}, {"Temp", "1A  "}, {"Code", "2A  "}},
                                           {{41.0, 67.0, 1.0},
                                            {135.0, 72.0, 2.0},
                                            {168.0, 74.0, 3.0},
                                            {18.0, 62.0, 4.0},
                                            {MISSING_VALUE, 56.0, 5.0}},
                                           {64, 4, 6, 40});
    const std::string numbers = "\n 1 2 3 4 5";
    struct {
        const char* command;
        std::string shown;
    } cases[] = {
        {" VAR Ozone=Ozone*2 TO D",
         numbers + "\n2 values of Ozone did not fit type 1 and were stored as missing\n"},
        // (Temp - 32) * 5 / 9 is whole for none of the five.
        {" VAR Temp=(Temp-32)*5/9 TO D",
         numbers + "\n5 values of Temp had their fractions cut to fit type 1\n"},
        // Temp * 3.5: 234.5, 252, 259, 217, 196; Code * 10000 + 0.5 up to 50000.5.
        {" VAR Temp,Code TO D / Temp=Temp*3.5 Code=Code*10000+0.5",
         numbers + "\n1 value of Temp did not fit type 1 and was stored as missing"
                   "\n1 value of Temp had its fraction cut to fit type 1"
                   "\n2 values of Code did not fit type 2 and were stored as missing"
                   "\n3 values of Code had their fractions cut to fit type 2\n"},
        // 335, 720, 1110, 1240, 1400 in three characters.
        {" VAR T:S3=Temp*Code*5 TO D",
         numbers + "\n3 values of T did not fit type S3 and were stored as missing\n"},
        {" VAR Ozone=Ozone/2+Code*0 TO D", numbers + "\n2 values of Ozone had their fractions "
                                                     "cut to fit type 1\n"},
        {" VAR Temp=Temp-62 TO D",
         numbers + "\n1 value of Temp did not fit type 1 and was stored as missing\n"},
        {" VAR Ozone=Ozone+1 TO D", numbers + "\n"},
    };
    for (const auto& c : cases) {
        put("D.SVO", aq);
        e2e_result r = run({c.command});
        ASSERT_EQ(r.status, 0) << c.command << r.err;
        EXPECT_EQ(screen(), c.shown) << c.command;
    }
    // A table's field counts the numbers its mask cannot show.
    e2e_result r = run({" VAR Y=X*1000 TO T", " DATA T,4,6,3,7", " X     Y", " 1     -", " 0.5   -",
                        " -     -", " ####  ###.#"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(screen(),
              "\n 1 2 3\n1 value of Y did not fit the mask ###.# and was stored as missing\n");
    EXPECT_EQ(field_from(4), (std::vector<std::string>{" 1         -", " 0.5   500.0",
                                                       " -         -", " ####  ###.#"}));
}

TEST_F(transform_values, a_table_line_never_becomes_the_mark_of_the_shadow_lines) {
    // Line 4 has a form feed as its label: "#SHADOWS" after it would make the field file end
    // its text there, and no later run could load it.
    const std::vector<std::string> lines = {" VAR str(NAME)=\"#SHADOWS\" TO T",
                                            " DATA T,4,5,3,6",
                                            " NAME",
                                            "\fANNA",
                                            " BERT",
                                            " ########"};
    e2e_result r = run(lines);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(screen(), "\n 1\nLine 4 would read as the mark of the shadow lines: not written!"
                        "\nPress any key!\n");
    EXPECT_EQ(field_from(4), (std::vector<std::string>{"\fANNA", " BERT", " ########"}));
    // The field loads again, and a line with a blank label takes the text.
    r = run({" VAR str(NAME)=\"#SHADOWS\" TO T", " DATA T,4,4,3,5", " NAME", " ANNA", " ########"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field_from(4), (std::vector<std::string>{" #SHADOWS", " ########"}));
}

} // namespace
