// Observation selection: IND, CASES and SELECT alone and together, and their failures with the
// exact messages and report lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/data/dataset.h"
#include "kit/data/selection.h"
#include "kit/frame/host_link.h"
#include "kit/frame/specs.h"
#include "tests/support/data_files.h"
#include "tests/data_select/select_host.h"

namespace {

// The value stored for a missing number. It is an ordinary large double, so an interval that stops
// below it leaves the observation out, while one whose upper bound is 1e306 takes it in.
constexpr double missing = 1e306;

// j: NAME AGE X
// 1: ANN   30  1
// 2: BOB   40  2
// 3: ANNA  25  1
// 4: CARL  50  3
// 5: DORA  --  1
// 6: (blank) 60 2
std::string people_bytes() {
    // The type strings are four characters wide to match the default type width of
    // data_file_bytes. A record takes 6 + 8 + 8 = 22 bytes, and the three descriptors of 16 bytes
    // put the first record at byte 64 + 48 = 112.
    return data_file_bytes({{"NAME", "SA- ", 6}, {"AGE", "8A- ", 8}, {"X", "8A- ", 8}},
                           {{"ANN", 30, 1},
                            {"BOB", 40, 2},
                            {"ANNA", 25, 1},
                            {"CARL", 50, 3},
                            {"DORA", missing, 1},
                            {"", 60, 2}});
}

// Each case goes through the same steps: prepare lays out the command block, collects its
// specifications and opens PEOPLE, then conditions_init turns the specifications into the global
// selection state, which observation_selected consults.
struct selection_test : select_host {
    // Closed at the start of each prepare and again in TearDown, so dataset_close is also called
    // on it before it has been opened.
    data_set d;
    std::string messages;

    void SetUp() override {
        select_host::SetUp();
        // The directory and the file name are joined without a separator, so dir has to end in
        // one.
        file_bytes_write(dir + "PEOPLE.SVO", people_bytes());
    }
    void TearDown() override {
        // The data set and the specifications are let go before the host under them is taken down.
        dataset_close(&d);
        spec_release();
        select_host::TearDown();
    }
    // Opens PEOPLE under a command whose block holds specification lines.
    void prepare(const std::vector<std::string>& spec_lines, int run_mode = 1) {
        // Tests call prepare once per table row, so the data set and specifications of the
        // previous row have to go before new ones are collected.
        dataset_close(&d);
        spec_release();
        std::vector<std::string> lines = {" CORR PEOPLE"};
        for (const auto& s : spec_lines)
            lines.push_back(" " + s);
        // The leading blank of each line is its control column. Run mode 2 is the unattended mode
        // that the death test asks for; the other tests keep 1.
        host_settings s = select_settings(dir);
        s.run_mode = static_cast<int16_t>(run_mode);
        open_with(s, lines, 1);
        EXPECT_GE(spec_collect(1), 0);
        EXPECT_EQ(dataset_open("PEOPLE", &d), 1);
    }
    // Prepares and reads the conditions. Returns the result of conditions_init.
    int init(const std::vector<std::string>& spec_lines) {
        prepare(spec_lines);
        // The capture starts after prepare, so messages holds what conditions_init printed and
        // nothing from collecting or opening.
        testing::internal::CaptureStdout();
        int result = conditions_init(&d);
        messages = testing::internal::GetCapturedStdout();
        return result;
    }
    // Observations count from 1 and are visited in order, so expected lists must be ascending.
    std::vector<int> selected() {
        std::vector<int> out;
        for (int32_t j = 1; j <= d.n; ++j)
            if (observation_selected(&d, j)) out.push_back(j);
        return out;
    }
};

// For SELECT, * binds tighter than +, wherever the lone name stands. With P1*P2+P3, X=1 holds for
// 1, 3 and 5 and AGE 26 to 100 for 1, 2, 4 and 6, which leaves 1; CARL adds 4, giving {1, 4}. IND,
// CASES and SELECT given together must all hold.
TEST_F(selection_test, conditions_select_observations) {
    struct {
        const char* label;
        std::vector<std::string> specs;
        std::vector<int> expected;
    } cases[] = {
        {"none", {}, {1, 2, 3, 4, 5, 6}},
        {"order_range", {"IND=ORDER,2,4"}, {2, 3, 4}},
        {"order_one_bound_any_case", {"IND=order,3"}, {3}},
        {"field_alone_means_1", {"IND=X"}, {1, 3, 5}},
        {"interval_skips_missing", {"IND=AGE,30,50"}, {1, 2, 4}},
        {"missing_held_by_upper_1e306", {"IND=AGE,30,1e306"}, {1, 2, 4, 5, 6}},
        {"field_by_number", {"IND=#3,2"}, {2, 6}},
        {"text_list_exact_items", {"CASES=NAME:ANN,BOB"}, {1, 2}},
        {"text_list_last_item", {"CASES=NAME:BOB"}, {2}},
        {"text_list_middle_item", {"CASES=NAME:CARL,ANN,DORA"}, {1, 4, 5}},
        {"text_list_blank_value", {"CASES=NAME:,"}, {6}},
        {"text_list_case_sensitive", {"CASES=NAME:ann"}, {}},
        {"ind_and_cases_both_hold", {"IND=AGE,20,35", "CASES=NAME:ANN,BOB,ANNA"}, {1, 3}},
        {"select_and_before_or",
         {"SELECT=P1*P2+P3", "P1=X,1", "P2=AGE,26,100", "P3=NAME:CARL"},
         {1, 4}},
        {"select_or_first", {"SELECT=P3+P1*P2", "P1=X,1", "P2=AGE,26,100", "P3=NAME:CARL"}, {1, 4}},
        {"select_two_groups_of_two",
         {"SELECT=A1*A2+B1*B2", "A1=X,1", "A2=ORDER,3,6", "B1=X,2,3", "B2=AGE,45,70"},
         {3, 4, 5, 6}},
        {"select_single_name", {"SELECT=P1", "P1=ORDER,6"}, {6}},
        {"ind_cases_and_select",
         {"IND=ORDER,1,5", "CASES=NAME:ANN,BOB,CARL,DORA", "SELECT=P1+P3", "P1=X,1",
          "P3=NAME:CARL"},
         {1, 4, 5}},
        {"earlier_line_wins", {"IND=ORDER,1", "IND=ORDER,2"}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The streamed messages are evaluated only on failure, after init has filled them.
        ASSERT_EQ(init(c.specs), 1) << messages;
        EXPECT_EQ(messages, "");
        EXPECT_EQ(selected(), c.expected);
    }
}

TEST_F(selection_test, no_conditions_allocate_nothing_and_close_releases_the_state) {
    // OTHER is none of the specifications read as conditions, so no array is allocated.
    ASSERT_EQ(init({"OTHER=1"}), 1);
    EXPECT_EQ(selection.count, 0);
    EXPECT_EQ(selection.conditions, nullptr);

    ASSERT_EQ(init({"SELECT=P1+P2", "P1=X,1", "P2=X,2"}), 1);
    // The count is 4 although neither IND nor CASES is given: the names of SELECT sit from index 2
    // on. The first name carries * and the second the + written before it.
    EXPECT_EQ(selection.count, 4);
    EXPECT_EQ(std::string({selection.conditions[2].connective, selection.conditions[3].connective}),
              "*+");
    // Closing the data set also clears the global selection. With no conditions left, an
    // observation counts as selected.
    dataset_close(&d);
    EXPECT_EQ(selection.count, 0);
    EXPECT_EQ(selection.conditions, nullptr);
    EXPECT_TRUE(observation_selected(&d, 3));
}

TEST_F(selection_test, field_names_of_vars_collection_are_not_conditions) {
    // VAR enters its field names first, without values: a field named IND is not the
    // specification IND.
    open_with(select_settings(dir), {" VAR PEOPLE / IND=ORDER,2"}, 1);
    // These entries carry no values and stand ahead of the real IND=ORDER,2, so a lookup by name
    // alone would stop at the wrong one.
    const char* names[] = {"IND", "CASES"};
    ASSERT_GE(spec_collect_var(1, names, 2), 0);
    ASSERT_EQ(dataset_open("PEOPLE", &d), 1);
    ASSERT_EQ(conditions_init(&d), 1);
    // A single bound means that value alone, so ORDER,2 leaves observation 2.
    EXPECT_EQ(selected(), std::vector<int>{2});
}

TEST_F(selection_test, errors_are_shown_and_end_the_reading) {
    // In this mode each message is followed by the key prompt, so a failure that reports both its
    // cause and the specification holding it shows the prompt twice. Scripted keys keep the prompt
    // from blocking.
    const std::string key = "\nPress any key!";
    struct {
        const char* label;
        std::vector<std::string> specs;
        std::string messages;
    } cases[] = {
        {"select_names_missing_spec",
         {"SELECT=P1*Q9", "P1=X,1"},
         "\nError in Q9 specification!" + key},
        {"select_condition_in_error",
         {"SELECT=P1", "P1=NOPE"},
         "\nVariable NOPE not found!" + key + "\nError in P1 specification!" + key},
        {"field_not_found",
         {"IND=NOSUCH,1"},
         "\nVariable NOSUCH not found!" + key + "\nError in IND specification!" + key},
        {"field_number_illegal",
         {"IND=#9"},
         "\nIllegal var #9" + key + "\nError in IND specification!" + key},
        {"text_list_on_a_number",
         {"CASES=AGE:30"},
         "\nVariable AGE not a string!" + key + "\nError in CASES specification!" + key},
        {"no_words", {"IND=,"}, "\nError in IND specification!" + key},
        {"empty_value", {"CASES="}, "\nError in CASES specification!" + key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(init(c.specs), -1);
        EXPECT_EQ(messages, c.messages);
        // A failure leaves no conditions behind, including those that were read before the bad
        // one, such as P1 when Q9 is missing.
        EXPECT_EQ(selection.count, 0);
    }
}

TEST_F(selection_test, unattended_errors_write_the_report_line_and_end_with_status_1) {
    struct {
        const char* label;
        std::vector<std::string> specs;
        std::string report;
    } cases[] = {
        {"select_names_missing_spec",
         {"SELECT=P1*Q9", "P1=X,1"},
         "\376\376\376@10@CONDITIONS@Error in Q9 specification!@"},
        {"field_not_found",
         {"IND=NOSUCH"},
         "\376\376\376@10@CONDITIONS@Error in IND specification!@"},
        {"text_list_on_a_number",
         {"CASES=AGE:30"},
         "\376\376\376@11@CONDITIONS@Variable AGE not a string!@"},
    };
    // The fast style forks at the EXPECT_EXIT statement, so the child starts with the block and
    // data set that prepare has just set up.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Mode 2 makes an error end the process, which is why conditions_init is called inside a
        // death test and not through init.
        prepare(c.specs, 2);
        EXPECT_EXIT(conditions_init(&d), testing::ExitedWithCode(1), "");
        // The host's block is shared with the ended child: its report line is there.
        EXPECT_EQ(report(), c.report);
    }
}

} // namespace

namespace {

// The people again, their numbers as single-precision fields, a double beside them.
std::string singles_bytes() {
    return data_file_bytes({{"NAME", "SA- ", 6}, {"AGE", "4A- "}, {"X", "4A- "}, {"D", "8A- "}},
                           {{"ANN", 30, 1, 1},
                            {"BOB", 40, 2, 1},
                            {"ANNA", 25, 1, 1},
                            {"CARL", 50, 3, 1},
                            {"DORA", missing, 1, 1},
                            {"", 60, 2, 1}});
}

TEST_F(selection_test, records_judge_numeric_selections_as_the_loads_do) {
    // Replaces the file written by SetUp; this has to come before the first init opens it.
    file_bytes_write(dir + "PEOPLE.SVO", singles_bytes());
    struct {
        const char* label;
        std::vector<std::string> specs;
        // 1 when the selection can be judged from the record bytes, 0 when it cannot. One
        // condition on a text or on the double field is enough for 0, even beside others that
        // qualify, as in P1+P3.
        int from_records;
    } cases[] = {
        {"none", {}, 1},
        {"order_range", {"IND=ORDER,2,4"}, 1},
        {"field_alone_means_1", {"IND=X"}, 1},
        {"interval_skips_missing", {"IND=AGE,30,50"}, 1},
        {"missing_held_by_upper_1e306", {"IND=AGE,30,1e306"}, 1},
        {"cases_interval", {"CASES=X,2,3"}, 1},
        {"select_and_before_or", {"SELECT=P1*P2+P3", "P1=X,1", "P2=AGE,26,100", "P3=ORDER,6"}, 1},
        {"select_two_groups_of_two",
         {"SELECT=A1*A2+B1*B2", "A1=X,1", "A2=ORDER,3,6", "B1=X,2,3", "B2=AGE,45,70"},
         1},
        {"a text list", {"CASES=NAME:ANN,BOB"}, 0},
        {"a double field", {"IND=D,1"}, 0},
        {"a text list among numbers", {"SELECT=P1+P3", "P1=X,1", "P3=NAME:CARL"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(init(c.specs), 1) << messages;
        ASSERT_EQ(selection_from_records(&d), c.from_records);
        // A selection that cannot be judged from records has no second answer to compare.
        if (c.from_records != 1) continue;
        std::vector<int> by_records;
        for (int32_t j = 1; j <= d.n; ++j) {
            const unsigned char* record = data_file_record_bytes(&d.file, j);
            ASSERT_NE(record, nullptr);
            // The same condition state is applied to the raw record here and through
            // observation_selected below; both ways must pick the same observations in the same
            // order.
            if (observation_record_selected(&d, j, record)) by_records.push_back(j);
        }
        EXPECT_EQ(by_records, selected());
    }
}

} // namespace
