// VAR through velmo run on real files: both forms, new fields of each type, the selection, the
// expressions recorded in the descriptors, the messages of the command, and what survives a
// failure part way.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/transform/transform_run_support.h"

namespace {

// Four observations of A (8), B (4), K (2) and NAME (S8); a name area of 64 characters and
// room for new fields.
std::string abk_file() {
    return data_file_bytes(
        {{"A", "8A  "}, {"B", "4A  "}, {"K", "2A  "}, {"NAME", "SA  ", 8}},
        {{1.5, 2, 3, "ANNA"}, {-2, 4, 5, "BERT"}, {3, 0.5, 7, "CARL"}, {6, 8, 9, "DORA"}},
        {64, 4, 6, 40});
}

struct transform_run : transform_run_fixture {
    void SetUp() override {
        transform_run_fixture::SetUp();
        put("D.SVO", abk_file());
    }
};

TEST_F(transform_run, single_form_makes_a_field_of_each_type) {
    struct {
        const char* command;
        const char* name;
        const char* type;
        int length;
        double values[4];
        std::vector<std::string> shown;
    } cases[] = {
        {" VAR X:8=A/3 TO D", "X", "8A- ", 8, {1.5 / 3, -2.0 / 3, 1, 2}, {"", " 1 2 3 4"}},
        {" VAR Y=B*K TO D", "Y", "4A- ", 4, {6, 20, 3.5, 72}, {"", " 1 2 3 4"}},
        {" VAR W:2=K*100 TO D", "W", "2A- ", 2, {300, 500, 700, 900}, {"", " 1 2 3 4"}},
        // -2 does not fit type 1.
        {" VAR V:1=K-5 TO D",
         "V",
         "1A- ",
         1,
         {MISSING_VALUE, 0, 2, 4},
         {"", " 1 2 3 4", "1 value of V did not fit type 1 and was stored as missing"}},
    };
    for (const auto& c : cases) {
        e2e_result r = run({c.command});
        ASSERT_EQ(r.status, 0) << c.command << r.err;
        EXPECT_EQ(out, c.shown);
        svo_file f = data();
        int i = f.field(c.name);
        ASSERT_GE(i, 0) << c.command;
        EXPECT_EQ(f.fields[i].type, c.type) << c.command;
        EXPECT_EQ(f.fields[i].length, c.length) << c.command;
        for (int j = 1; j <= 4; ++j) {
            double expected = c.values[j - 1];
            if (c.type[0] == '4' && expected != MISSING_VALUE)
                expected = static_cast<float>(expected);
            EXPECT_EQ(f.value(c.name, j), expected) << c.command << " in " << j;
        }
    }
    // An existing field keeps its type whatever the suffix; the others are untouched.
    ASSERT_EQ(run({" VAR K:8=K*2 TO D"}).status, 0);
    svo_file f = data();
    EXPECT_EQ(f.fields[f.field("K")].type, "2A  ");
    EXPECT_EQ(f.value("K", 4), 18);
    EXPECT_EQ(f.value("A", 2), -2);
    EXPECT_EQ(f.text("NAME", 3), "CARL    ");
}

TEST_F(transform_run, expressions_are_recorded_after_the_name) {
    ASSERT_EQ(run({" VAR X=A+1 TO D"}).status, 0);
    ASSERT_EQ(run({" VAR X=A+2 TO D"}).status, 0); // an earlier "~" text is replaced
    svo_file f = data();
    std::string area = f.fields[f.field("X")].area;
    EXPECT_EQ(area, "X        ~A+2" + std::string(64 - 13, ' '));
    // Other text after the name stays as it is.
    std::string bytes = abk_file();
    size_t at = bytes.find("A       ", 64) + 9;
    bytes.replace(at, 4, "note");
    put("D.SVO", bytes);
    ASSERT_EQ(run({" VAR A=A*2 TO D"}).status, 0);
    f = data();
    EXPECT_EQ(f.fields[0].area.substr(0, 14), "A        note ");
    EXPECT_EQ(f.value("A", 3), 6);
    // A list form records each target's specification.
    ASSERT_EQ(run({" VAR P,Q TO D", " P=A-1 Q=P*K"}).status, 0);
    f = data();
    EXPECT_EQ(f.fields[f.field("P")].area.substr(0, 16), "P        ~A-1   ");
    EXPECT_EQ(f.fields[f.field("Q")].area.substr(0, 16), "Q        ~P*K   ");
    EXPECT_EQ(f.value("Q", 2), static_cast<float>((-4 - 1) * 5));
}

TEST_F(transform_run, list_form_takes_the_specifications_of_the_block) {
    // Y uses the new X of the same observation; a target's own name inside its expression is
    // the stored value; a specification on the command line after " / " comes first.
    e2e_result r = run({" VAR X,Y,K TO D / K=K+1", " Y=X*2 X=A+1 K=0", "*..........", " Y=1000"});
    ASSERT_EQ(r.status, 0) << r.err;
    svo_file f = data();
    for (int j = 1; j <= 4; ++j) {
        const double a = std::vector<double>{1.5, -2, 3, 6}[j - 1];
        const double k = std::vector<double>{3, 5, 7, 9}[j - 1];
        EXPECT_EQ(f.value("X", j), static_cast<float>(a + 1)) << j;
        EXPECT_EQ(f.value("Y", j), static_cast<float>((a + 1) * 2)) << j;
        EXPECT_EQ(f.value("K", j), k + 1) << j;
    }
    // Without "TO" the current data set is used.
    r = run({" VAR Z=A TO D", " VAR Z2=Z+1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(data().value("Z2", 4), 7);
}

TEST_F(transform_run, unselected_observations_keep_old_values_and_get_missing_in_new_fields) {
    e2e_result r = run({" VAR A,NEW TO D / IND=K,4,8", " A=-A NEW=ORDER"});
    ASSERT_EQ(r.status, 0) << r.err;
    svo_file f = data();
    const double a[] = {1.5, 2, -3, 6}, created[] = {MISSING_VALUE, 2, 3, MISSING_VALUE};
    for (int j = 1; j <= 4; ++j) {
        EXPECT_EQ(f.value("A", j), a[j - 1]) << j;
        EXPECT_EQ(f.value("NEW", j), created[j - 1]) << j;
    }
    EXPECT_EQ(out, (std::vector<std::string>{"", " 2 3"}));
}

TEST_F(transform_run, cases_and_select_choose_the_observations) {
    struct {
        std::vector<std::string> field;
        double values[4];
    } cases[] = {
        {{" VAR C1=ORDER TO D / CASES=NAME:ANNA,DORA"}, {1, MISSING_VALUE, MISSING_VALUE, 4}},
        {{" VAR C2=ORDER TO D / SELECT=S1+S2", " S1=K,3,3 S2=ORDER,3,4"}, {1, MISSING_VALUE, 3, 4}},
        {{" VAR C3=ORDER TO D / SELECT=S1*S2", " S1=K,3,7 S2=ORDER,3,4"},
         {MISSING_VALUE, MISSING_VALUE, 3, MISSING_VALUE}},
    };
    for (const auto& c : cases) {
        e2e_result r = run(c.field);
        ASSERT_EQ(r.status, 0) << c.field[0] << r.err << r.out;
        svo_file f = data();
        const std::string name = c.field[0].substr(5, 2);
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ(f.value(name, j), c.values[j - 1]) << c.field[0] << " in " << j;
    }
}

TEST_F(transform_run, a_range_of_a_data_file_leaves_the_others_missing_in_new_fields) {
    e2e_result r = run({" VAR X=A*10 TO R", " DATA R IN D 2 3"});
    ASSERT_EQ(r.status, 0) << r.err;
    svo_file f = data();
    const double x[] = {MISSING_VALUE, -20, 30, MISSING_VALUE};
    for (int j = 1; j <= 4; ++j)
        EXPECT_EQ(f.value("X", j), x[j - 1]) << j;
    EXPECT_EQ(out, (std::vector<std::string>{"", " 2 3"}));
}

TEST_F(transform_run, new_fields_read_missing_wherever_nothing_was_stored_yet) {
    // 20000 records over several of the stream's windows, whose spare bytes hold the single
    // 7: a new field read anywhere before the pass stored into it must give the missing value,
    // never 7 (or what else the records held there). A is j % 7.
    constexpr int n = 20000;
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= n; ++j)
        rows.push_back({static_cast<double>(j % 7)});
    std::string before = data_file_bytes({{"A", "4A  "}}, rows, {8, 4, 2, 16});
    const size_t records = before.size() - static_cast<size_t>(n) * 20;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < 4; ++k)
            before.replace(records + static_cast<size_t>(j) * 20 + 4 + 4 * k, 4, float_bytes(7));
    constexpr double NA = MISSING_VALUE;
    auto a = [](int j) { return static_cast<double>(j % 7); };
    struct {
        const char* label;
        std::vector<std::string> field;
        const char* name;
        std::function<double(int)> value; // the expected value in observation j
    } cases[] = {
        {"a later observation", {" VAR Z=Z[1] TO D"}, "Z", [](int) { return NA; }},
        {"its own observation", {" VAR Z=Z+A TO D"}, "Z", [](int) { return NA; }},
        {"far ahead, then A",
         {" VAR Z=if(ORDER<=10)then(Z[15000])else(A) TO D"},
         "Z",
         [&](int j) { return j <= 10 ? NA : a(j); }},
        {"itself as INDATA", {" VAR Z=D1:Z[1] TO D / INDATA=D"}, "Z", [](int) { return NA; }},
        // The set read again for the new field keeps the selection of the observations.
        {"itself as INDATA, some observations",
         {" VAR Z=D1:A*2 TO D / INDATA=D IND=A,2,3"},
         "Z",
         [&](int j) { return a(j) == 2 || a(j) == 3 ? 2 * a(j) : NA; }},
        {"itself as INDATA, an ORDER range and SELECT",
         {" VAR Z=D1:A+A TO D / INDATA=D IND=ORDER,100,15000 SELECT=P+Q P=A,0,0 Q=A,6,6"},
         "Z",
         [&](int j) { return j >= 100 && j <= 15000 && (a(j) == 0 || a(j) == 6) ? 2 * a(j) : NA; }},
        {"a range",
         {" VAR Z=A TO R", " DATA R IN D 5000 6000"},
         "Z",
         [&](int j) { return j >= 5000 && j <= 6000 ? a(j) : NA; }},
        {"the second new field, ahead",
         {" VAR P,Q TO D", " P=Q[1] Q=A"},
         "P",
         [](int) { return NA; }},
        {"the second new field's values", {" VAR P,Q TO D", " P=Q[1] Q=A"}, "Q", a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        put("D.SVO", before);
        e2e_result r = run(c.field);
        ASSERT_EQ(r.status, 0) << r.err;
        svo_file f = data();
        int wrong = 0;
        for (int j = 1; j <= n; ++j)
            if (f.value(c.name, j) != c.value(j) || f.value("A", j) != a(j)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
    // What the earlier observations got is read back: a running sum, exact in a single.
    put("D.SVO", before);
    ASSERT_EQ(run({" VAR S=if(ORDER=1)then(A)else(S[-1]+A) TO D"}).status, 0);
    svo_file f = data();
    double sum = 0;
    int wrong = 0;
    for (int j = 1; j <= n; ++j) {
        sum += a(j);
        if (f.value("S", j) != sum) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(transform_run, refusals_show_their_messages) {
    const std::string key = "\nPress any key!\n";
    struct {
        std::vector<std::string> field;
        std::string shown;
    } cases[] = {
        {{" VAR"},
         "\nUsage:\nVAR <var>=<expression> TO <data>\nor\nVAR <list_of_variables> TO "
         "<data>" +
             key},
        {{" VAR / X=1"},
         "\nUsage:\nVAR <var>=<expression> TO <data>\nor\nVAR <list_of_variables> "
         "TO <data>" +
             key},
        {{" VAR X:3=A TO D"}, "\nUnknown type 3 for X!\nPermitted types are 1,2,4,8 and S." + key},
        {{" VAR X:=A TO D"}, "\nUnknown type   for X!\nPermitted types are 1,2,4,8 and S." + key},
        {{" VAR S:S0=A TO D"},
         "\nEnter the type of a string variable as Sn \nwhere n is an integer >0.                "
         " " +
             key},
        {{" VAR S:S=A TO D"},
         "\nEnter the type of a string variable as Sn \nwhere n is an integer >0.                "
         " " +
             key},
        {{" VAR X TO NOFILE"}, "\nCannot open Velmo data file "},
        {{" VAR Q=1 TO T", " DATA T", " A B", " 1 2"}, "\nVariable Q not found!" + key},
        // An unclosed parenthesis would take "TO D" into the expression.
        {{" VAR Z:8=A*(B TO D"}, "\n) is missing in Z:8=A*(B TO D" + key},
        {{" VAR Z:8=A+B"},
         "\nNo data set: write VAR ... TO <data>, or name one by an earlier command!" + key},
        // A second target of the form with one would be left out without a word.
        {{" VAR LO:8=MISSING,HI:8=MISSING TO D"},
         "\nVAR X=... sets one field: HI:8=MISSING is left over!" + key},
        {{" VAR (Z)=4 TO D"},
         "\nNew variable without a name cannot be created!\nA field name holds no ( ) = , or "
         "blank and does not begin with #." +
             key},
        {{" VAR B(X) TO D"},
         "\nNew variable B(X) cannot be created!\nA field name holds no ( ) = , or blank and "
         "does not begin with #." +
             key},
        // A length beyond every record, not one wrapped to 10.
        {{" VAR XA:S4294967306=1 TO D"},
         "\nNo space in current file for new field: XA\nIncrease record length 62" + key},
    };
    for (const auto& c : cases) {
        e2e_result r = run(c.field);
        EXPECT_TRUE(ended_with(r, 2)) << c.field[0] << r.err;
        EXPECT_EQ(screen().substr(0, c.shown.size()), c.shown) << c.field[0];
    }
    // Nothing was written by the refused commands.
    EXPECT_EQ(file_bytes_read(path("D.SVO")), abk_file());
}

// Words after TO <data> would leave that data set unused and the values written into the
// current one (here D, which STAT opened): the command is refused and D stays as it was.
TEST_F(transform_run, words_after_the_data_set_are_refused) {
    put("E.SVO", abk_file());
    e2e_result r = run({" STAT D", " VAR X:8=A*2 TO E IND=A"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    const std::string shown =
        "\nTO E must end the command: write specifications after \" / \"!\nPress any key!\n";
    EXPECT_NE(screen().find(shown), std::string::npos) << screen();
    EXPECT_EQ(file_bytes_read(path("D.SVO")), abk_file());
    EXPECT_EQ(file_bytes_read(path("E.SVO")), abk_file());
}

TEST_F(transform_run, fields_named_like_the_selection_specifications_are_refused) {
    put("D.SVO", data_file_bytes({{"A", "8A  "}, {"CASES", "8A  "}}, {{1.0, 2.0}}, {8, 4, 2, 16}));
    e2e_result r = run({" VAR X=A TO D"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\nField names IND, CASES and SELECT are not allowed!\nChange such a "
                        "name by FILE STATUS and FILE UPDATE.\nPress any key!\n");
    put("D.SVO", data_file_bytes({{"A", "8A  "}, {"CASESX", "8A  "}}, {{1.0, 2.0}}, {8, 4, 2, 16}));
    EXPECT_EQ(run({" VAR X=A+CASESX TO D"}).status, 0);
    EXPECT_EQ(data().value("X", 1), 3);
}

TEST_F(transform_run, masks_choose_the_active_fields) {
    put("D.SVO", data_file_bytes({{"A", "8A  "}, {"B", "8A  "}, {"CASES", "8A  "}},
                                 {{1.0, 2.0, 3.0}}, {8, 4, 2, 16}));
    // With CASES inactive the command runs; B inactive is no longer a name table entry, so the
    // specification B is found before the field.
    e2e_result r = run({" VAR X=A+B+CASES TO D / VARS=A", " B=100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(data().value("X", 1), 104);
    r = run({" VAR Y=A TO D / VARS=A,NOSUCH"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\nVariable NOSUCH not found!\nPress any key!\n");
    // The field made before the refusal stays, with missing values rather than the bytes its
    // place in the records held; so does one made before a refused type.
    EXPECT_EQ(data().value("Y", 1), MISSING_VALUE);
    put("D.SVO", abk_file());
    r = run({" VAR P:2,Q:S0 TO D"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    svo_file f = data();
    ASSERT_GE(f.field("P"), 0);
    EXPECT_EQ(f.fields[f.field("P")].type, "2A- ");
    EXPECT_EQ(f.value("P", 1), MISSING_VALUE);
    EXPECT_LT(f.field("Q"), 0);
}

TEST_F(transform_run, an_evaluation_error_keeps_what_earlier_observations_got) {
    // B is 0.5 in observation 3; INT(B) is 0 there.
    e2e_result r = run({" VAR X=A/INT(B) TO D"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\n 1 2 3\nError in A/INT(B)\nPress any key!\n");
    svo_file f = data();
    EXPECT_EQ(f.m, 5); // the new field stays, complete
    EXPECT_EQ(f.value("X", 1), static_cast<float>(1.5 / 2));
    EXPECT_EQ(f.value("X", 2), static_cast<float>(-2.0 / 4));
    EXPECT_EQ(f.value("X", 3), MISSING_VALUE);
    EXPECT_EQ(f.value("X", 4), MISSING_VALUE);
    EXPECT_EQ(f.value("A", 4), 6);
    // The expression of a failed run is recorded all the same.
    EXPECT_EQ(f.fields[4].area.substr(0, 20), "X        ~A/INT(B)  ");
    // In the list form the targets stored before the failing one keep their values in the
    // observation where the pass ended (K is 5 in observation 2).
    put("D.SVO", abk_file());
    r = run({" VAR X,Y,Z TO D", " X=A Y=1/(K-5) Z=B"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\n 1 2\nError in 1/(K-5)\nPress any key!\n");
    f = data();
    const double x[] = {1.5, -2, MISSING_VALUE, MISSING_VALUE};
    const double y[] = {static_cast<float>(1.0 / (3 - 5)), MISSING_VALUE, MISSING_VALUE,
                        MISSING_VALUE};
    const double z[] = {2, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE};
    for (int j = 1; j <= 4; ++j) {
        EXPECT_EQ(f.value("X", j), x[j - 1]) << j;
        EXPECT_EQ(f.value("Y", j), y[j - 1]) << j;
        EXPECT_EQ(f.value("Z", j), z[j - 1]) << j;
    }
    // A message of the data kit comes after the numbers shown before it.
    r = run({" VAR Y=if(ORDER<3)then(A)else(NOSUCH[-1]) TO D"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\n 1 2 3\nVariable NOSUCH not found!\nPress any key!\nError in "
                        "if(ORDER<3)then(A)else(NOSUCH[-1])\nPress any key!\n");
}

TEST_F(transform_run, a_name_without_a_value_drops_the_new_fields) {
    // Inside an expression the program ends at once with status 1; the values written before
    // stay in the file, the field made by this run is no longer counted.
    e2e_result r = run({" VAR X=if(ORDER<3)then(A)else(UNKNOWN) TO D"});
    EXPECT_TRUE(ended_with(r, 1)) << r.err;
    EXPECT_EQ(screen(), "\n 1 2 3\nValue of UNKNOWN not found!\nPress any key!\n");
    svo_file f = data();
    EXPECT_EQ(f.m, 4);
    EXPECT_EQ(f.value("A", 2), -2);
    // A list-form target without a specification: the same reset, the pass ends.
    put("D.SVO", abk_file());
    r = run({" VAR X,Y TO D", " X=A*2"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\n 1\nValue of Y not found!\nPress any key!\n");
    f = data();
    EXPECT_EQ(f.m, 4);
    EXPECT_EQ(f.n, 4);
}

TEST_F(transform_run, a_key_switches_the_observation_numbers) {
    put("D.SVO", data_file_bytes({{"A", "8A  "}}, std::vector<std::vector<test_cell>>(6, {1.0}),
                                 {8, 4, 2, 16}));
    e2e_result r = run({" VAR X=A TO D"}, {"--keys", "xx"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(out, (std::vector<std::string>{"", " 1 3 4 5 6"}));
}

TEST_F(transform_run, a_table_line_that_cannot_be_read_ends_the_pass) {
    // Line 5's value touches the digit after it.
    e2e_result r = run({" VAR Y=X*2 TO T", " DATA T,4,6,3,7", " X     Y", " 1     -", " 12345 -",
                        " 3     -", " ####  ###.##"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\n 1 2\nIncorrect mask for data on edit line 5!\nPress any key!\n");
    EXPECT_EQ(field_from(4),
              (std::vector<std::string>{" 1       2.00", " 12345 -", " 3     -", " ####  ###.##"}));
    // Read as an INDATA set while the pass goes over a data file, the table's message comes
    // after the numbers shown before it; the data file keeps the values stored so far.
    r = run({" VAR X=D1:Y TO D / INDATA=T", " DATA T,4,6,3,7", " Y", " 1", " 2", " 12345", " ##"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\n 1 2 3\nIncorrect mask for data on edit line 6!\nPress any key!\nError "
                        "in D1:Y\nPress any key!\n");
    const double x[] = {1, 2, MISSING_VALUE, MISSING_VALUE};
    for (int j = 1; j <= 4; ++j)
        EXPECT_EQ(data().value("X", j), x[j - 1]) << j;
}

TEST_F(transform_run, the_answer_n_ends_the_run_with_the_values_written) {
    // x switches the numbers off after observation 1 and on after 2; SPACE at the number of
    // observation 3 asks, and N ends the program before observation 3 is worked.
    put("D.SVO", data_file_bytes({{"A", "8A  "}}, std::vector<std::vector<test_cell>>(6, {2.0}),
                                 {8, 4, 2, 16}));
    e2e_result r = run({" VAR X:8=A*ORDER TO D"}, {"--keys", "xx N"});
    EXPECT_TRUE(ended_with(r, 1)) << r.err;
    EXPECT_EQ(screen(), "\n 1 3 \nContinue operation (Y/N)? \n");
    svo_file f = data();
    EXPECT_EQ(f.value("X", 1), 2);
    EXPECT_EQ(f.value("X", 2), 4);
    // The observations the pass did not work hold missing values in the new field.
    for (int j = 3; j <= 6; ++j)
        EXPECT_EQ(f.value("X", j), MISSING_VALUE) << j;
    // An existing target keeps its old value from the observation whose number got the answer.
    put("D.SVO",
        data_file_bytes({{"A", "8A  "}, {"Y", "8A  "}},
                        std::vector<std::vector<test_cell>>(4, {2.0, 7.0}), {8, 4, 2, 16}));
    r = run({" VAR Y=A*ORDER TO D"}, {"--keys", "xx N"});
    EXPECT_TRUE(ended_with(r, 1)) << r.err;
    EXPECT_EQ(screen(), "\n 1 3 \nContinue operation (Y/N)? \n");
    f = data();
    EXPECT_EQ(f.value("Y", 1), 2);
    EXPECT_EQ(f.value("Y", 2), 4);
    EXPECT_EQ(f.value("Y", 3), 7);
    EXPECT_EQ(f.value("Y", 4), 7);
}

TEST_F(transform_run, a_data_table_gets_its_values_in_the_mask) {
    e2e_result r = run({" VAR Y=X*2+0.25 TO T", " DATA T,4,6,3,7", " X     Y", " 1     -",
                        " 2.5   -", " -     -", " ####  ###.##"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field_from(4), (std::vector<std::string>{" 1       2.25", " 2.5     5.25",
                                                       " -          -", " ####  ###.##"}));
}

TEST_F(transform_run, string_assignment_replaces_part_of_a_field) {
    struct {
        const char* command;
        const char* texts[4];
    } cases[] = {
        {" VAR str(NAME,2,2)=\"XY\" TO D", {"AXYA    ", "BXYT    ", "CXYL    ", "DXYA    "}},
        {" VAR str(NAME,2,1)=\"XY\" TO D", {"AXNA    ", "BXRT    ", "CXRL    ", "DXRA    "}},
        {" VAR str(NAME,K)=\"#\"&comma&space TO D",
         {"AN#,    ", "BERT#,  ", "CARL  #,", "DORA    "}},
        {" VAR str(NAME,7)=\"TAIL TO D", {"ANNA  TA", "BERT  TA", "CARL  TA", "DORA  TA"}},
        {" VAR str(NAME)=str(NAME,3,2)&sp&str(NAME,1,2) TO D",
         {"NA AN   ", "RT BE   ", "RL CA   ", "RA DO   "}},
    };
    for (const auto& c : cases) {
        put("D.SVO", abk_file());
        e2e_result r = run({c.command});
        ASSERT_EQ(r.status, 0) << c.command << r.err << r.out;
        svo_file f = data();
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ(f.text("NAME", j), c.texts[j - 1]) << c.command << " in " << j;
    }
    // The expression is recorded with the field of the target.
    EXPECT_EQ(data().fields[3].area.substr(0, 41), "NAME     ~str(NAME,3,2)&sp&str(NAME,1,2) ");
}

TEST_F(transform_run, string_assignment_messages) {
    const std::string key = "\nPress any key!\n";
    struct {
        std::vector<std::string> field;
        std::string shown;
    } cases[] = {
        {{" VAR str(A)=\"X\" TO D"}, "\n 1\nA is not a string variable!" + key},
        {{" VAR str(NOPE)=\"X\" TO D"}, "\n 1\nVariable NOPE not found!" + key},
        {{" VAR str(NAME)=abc TO D"}, "\n 1\nError in abc" + key},
        {{" VAR str(NAME)=\"X\"\"Y\" TO D"}, "\n 1\n& or \" missing in \"X\"\"Y\"" + key},
        {{" VAR str(NAME)=sp&str(A) TO D"}, "\n 1\nA is not a string variable!" + key},
        {{" VAR str(X)=\"1\" TO T", " DATA T", " X", " 1"}, "\n 1\nCannot save data values!" + key},
    };
    for (const auto& c : cases) {
        e2e_result r = run(c.field);
        EXPECT_TRUE(ended_with(r, 2)) << c.field[0] << r.err;
        EXPECT_EQ(screen(), c.shown) << c.field[0];
    }
    // A protected field keeps its text.
    std::string bytes = abk_file();
    bytes.replace(bytes.find("SA  NAME"), 4, "SAP ");
    put("D.SVO", bytes);
    e2e_result p = run({" VAR str(NAME)=\"X\" TO D"});
    EXPECT_TRUE(ended_with(p, 2)) << p.err;
    EXPECT_EQ(screen(), "\n 1\nField NAME     is protected!\nPress any key!\n");
    EXPECT_EQ(data().text("NAME", 1), "ANNA    ");
    put("D.SVO", abk_file());
    // Nothing was stored (the expressions are recorded all the same).
    for (int j = 1; j <= 4; ++j)
        EXPECT_EQ(data().text("NAME", j), svo_read(path("D.SVO")).text("NAME", j));
    EXPECT_EQ(data().text("NAME", 1), "ANNA    ");
    // A masked table takes the text in its columns.
    e2e_result r = run({" VAR str(X,2)=\"AB\" TO T", " DATA T,4,5,3,6", " X    Y", " 12345 1",
                        " 678   2", " ##### #"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(field_from(4), (std::vector<std::string>{" 1AB45 1", " 6AB   2", " ##### #"}));
}

} // namespace
