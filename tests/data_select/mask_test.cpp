// Masks and active fields: VAR/VARS/MASK on a data file, the letter sort's exact order, the
// scale filter and the scale test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/data/dataset.h"
#include "kit/data/mask.h"
#include "kit/frame/host_link.h"
#include "kit/frame/specs.h"
#include "tests/support/data_files.h"
#include "tests/data_select/select_host.h"

namespace {

// Five fields with type strings of width 6: storage, activation, protection, scale, and two
// more characters that MASK=#4 and #5 select.
std::string fields_bytes() {
    // The one record gives each field a value. The second character of the type strings reads A,
    // W, -, A, A in file order, so Q alone starts out inactive, and the fifth characters read X,
    // Y, X, Z, Y.
    return data_file_bytes({{"A", "8A- X1", 8},
                            {"B", "8W-RY2", 8},
                            {"Q", "8--RX3", 8},
                            {"Z", "8A-IZ4", 8},
                            {"T", "SA--Y5", 4}},
                           {{1, 2, 3, 4, "t"}}, {.type = 6});
}

// Each call of apply opens the data set afresh, so a case never sees letters that an earlier case
// wrote into the type strings.
struct mask_test : select_host {
    data_set d;
    std::string messages;

    void SetUp() override {
        select_host::SetUp();
        file_bytes_write(dir + "FIELDS.SVO", fields_bytes());
        // Here a field is itself named ALL, which sets the field name against the word that stands
        // for every field.
        file_bytes_write(dir + "WITHALL.SVO",
                         data_file_bytes({{"ALL", "8A- ", 8}, {"B", "8A- ", 8}}, {{1, 2}}));
    }
    // Goes back in reverse order: the data set and the collected specifications are released
    // before the base takes the host down.
    void TearDown() override {
        dataset_close(&d);
        spec_release();
        select_host::TearDown();
    }
    // Opens the data set under a command whose block holds specification lines and applies
    // the masks. Returns the result of mask_apply.
    int apply(const std::vector<std::string>& spec_lines, const char* name = "FIELDS",
              std::vector<std::string> extra_lines = {}) {
        // Cases call apply in a loop, so the previous data set and specifications go first. The
        // first call closes a data set that was never opened, which dataset_close has to accept.
        dataset_close(&d);
        spec_release();
        std::vector<std::string> lines = {" CORR DATA"};
        for (const auto& s : spec_lines)
            lines.push_back(" " + s);
        // The starred line stands between the command's block and extra_lines, which can hold a
        // block of their own such as the DATA XY lines of the failure test.
        lines.push_back(" *..........");
        for (const auto& s : extra_lines)
            lines.push_back(s);
        open(lines, 1);
        EXPECT_GE(spec_collect(1), 0);
        EXPECT_EQ(dataset_open(name, &d), 1);
        // Output is captured around mask_apply alone, so messages holds nothing that opening the
        // data set may have printed.
        testing::internal::CaptureStdout();
        int result = mask_apply(&d);
        messages = testing::internal::GetCapturedStdout();
        return result;
    }
    // Follows the active list d.v, so the result shows the order of the fields as well as their
    // choice. Names are cut to three characters and lose their blanks, which is enough to tell the
    // test fields apart.
    std::string active_names() const {
        std::string out;
        for (int k = 0; k < d.m_act; ++k)
            out += std::string(d.names[d.v[k]]).substr(0, 3) + ",";
        out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
        return out;
    }
    // Reads the activation letter of all d.m fields in file order, inactive ones included, so a
    // letter that should have been cleared to '-' shows up too.
    std::string letters() const {
        std::string out;
        for (int i = 0; i < d.m; ++i)
            out += d.types[i][1];
        return out;
    }
};

TEST_F(mask_test, var_vars_and_mask_choose_fields_and_letters) {
    // In VARS=Z,Q(W),A(Y) a field without parentheses gets A, so the letters in file order become
    // Y-WA-, while the active list keeps the written order Z,Q,A. A minus starts the exclusions
    // and holds for the names after it: ALL,-Q,T drops both Q and T. In A,B,A(W) the second
    // mention changes the letter to W but not the place in the list. MASK=W-A leaves the fields
    // past its end at '-'.
    struct {
        const char* label;
        std::vector<std::string> specs;
        const char* active;
        const char* letters;
    } cases[] = {
        {"none_keeps_the_file_letters", {}, "A,B,Z,T,", "AW-AA"},
        {"list_in_written_order", {"VARS=B,A"}, "B,A,", "AA---"},
        {"list_with_roles", {"VARS=Z,Q(W),A(Y)"}, "Z,Q,A,", "Y-WA-"},
        {"list_by_number", {"VARS=#4,#1"}, "Z,A,", "A--A-"},
        {"var_wins_over_vars", {"VAR=Q", "VARS=A"}, "Q,", "--A--"},
        {"all_with_exclusions", {"VARS=ALL,-Q,T"}, "A,B,Z,", "AA-A-"},
        {"all_replaces_roles", {"VARS=ALL"}, "A,B,Q,Z,T,", "AAAAA"},
        {"vars_wins_over_mask", {"VARS=A", "MASK=AAAAA"}, "A,", "A----"},
        {"mask_shorter_than_fields", {"MASK=W-A"}, "A,Q,", "W-A--"},
        {"mask_longer_than_fields", {"MASK=AAAAAAAA"}, "A,B,Q,Z,T,", "AAAAA"},
        {"mask_column_4", {"MASK=#4"}, "A,B,Q,Z,T,", "XYXZY"},
        {"mask_column_4_accepted_letters", {"MASK=#4(XY)"}, "A,B,Q,T,", "XYX-Y"},
        {"mask_column_0", {"MASK=#0"}, "A,B,Q,Z,T,", "8888S"},
        {"mask_column_5_digits", {"MASK=#5(24)"}, "B,Z,", "-2-4-"},
        {"field_named_twice_listed_once", {"VARS=A,B,A(W)"}, "A,B,", "WA---"},
        {"letter_missing_after_parenthesis", {"VARS=Z("}, "Z,", "---A-"},
        {"empty_list", {"VARS="}, "", "-----"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A failed apply ends the test here and prints the captured messages, since the lists
        // below would mean nothing after it.
        ASSERT_EQ(apply(c.specs), 1) << messages;
        EXPECT_EQ(messages, "");
        EXPECT_EQ(active_names(), c.active);
        EXPECT_EQ(letters(), c.letters);
    }
    // A field named ALL: the word ALL names it.
    ASSERT_EQ(apply({"VARS=ALL"}, "WITHALL"), 1);
    // If ALL were taken as the word, field B would be active as well and its letter would be A.
    EXPECT_EQ(active_names(), "ALL,");
    EXPECT_EQ(letters(), "A-");
}

TEST_F(mask_test, failures_are_shown) {
    // Each failure message ends with this prompt.
    const std::string key = "\nPress any key!";
    struct {
        // The limits are tried one step outside: the file has five fields, so #6 is no field, and
        // type strings of width 6 have columns 0 to 5, so MASK=#6 is no column.
        const char* label;
        std::vector<std::string> specs;
        std::string messages;
    } cases[] = {
        {"listed_field_missing", {"VARS=A,NOPE"}, "\nVariable NOPE not found!" + key},
        {"listed_number_illegal", {"VARS=#6"}, "\nIllegal var #6" + key},
        {"excluded_field_missing", {"VARS=ALL,-NOPE"}, "\nVariable NOPE not found!" + key},
        {"parenthesis_not_closed", {"MASK=#4(XY"}, "\n) missing in MASK!" + key},
        {"column_past_the_type_strings", {"MASK=#6"}, "\nIllegal MASK #" + key},
        {"column_negative", {"MASK=#-1"}, "\nIllegal MASK #" + key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(apply(c.specs), -1);
        EXPECT_EQ(messages, c.messages);
    }
    // MASK=#k needs a data file.
    EXPECT_EQ(apply({"MASK=#1"}, "XY", {" DATA XY:(X,Y) 1 2 3 4"}), -1);
    EXPECT_EQ(messages, "\nIllegal MASK #" + key);
}

// A data set built in memory: only the type strings and the active list matter here.
struct letters_set {
    // type_texts owns the characters, types points into them, and d points into types and v. A
    // copy of the struct would still point into the first one's storage, so it is used in place.
    std::vector<std::string> type_texts;
    std::vector<char*> types;
    std::vector<int16_t> v;
    data_set d;

    explicit letters_set(const std::string& activation, const std::string& scales = "") {
        // Fields beyond the end of scales get a blank scale: activation AW with scales R gives
        // "8A-R" and "8W- ".
        for (size_t i = 0; i < activation.size(); ++i) {
            std::string t = "8";
            t += activation[i];
            t += '-';
            t += i < scales.size() ? scales[i] : ' ';
            type_texts.push_back(t);
        }
        // Pointers are taken only once type_texts is complete, because a push_back that
        // reallocates moves the strings and can leave earlier pointers dangling.
        for (auto& t : type_texts)
            types.push_back(t.data());
        for (size_t i = 0; i < activation.size(); ++i)
            v.push_back(static_cast<int16_t>(i));
        d.kind = dataset_kind_block;
        d.m = d.m_act = static_cast<int16_t>(activation.size());
        d.type_width = 4;
        d.types = types.data();
        d.v = v.data();
    }
    // The vectors own the arrays, so d lets go of its pointers before the members are destroyed.
    ~letters_set() { d = data_set{}; }
    std::vector<int16_t> active() const { return std::vector<int16_t>(d.v, d.v + d.m_act); }
};

TEST(active_fields_sort, orders_by_letter_keeping_equal_letters_in_order) {
    // With AWAW and the start list 3,1,2,0 the A fields come up as 2, then 0, and the W fields as
    // 3, then 1, giving 2,0,3,1. The codes 0x81 and 0xf0 must sort after A, which fails if they
    // are compared as signed characters.
    struct {
        const char* label;
        std::string letters;
        std::vector<int16_t> start; // the active list before sorting (empty: 0 .. m - 1)
        std::vector<int16_t> sorted;
    } cases[] = {
        {"two_a_keep_order", "AWAX", {}, {0, 2, 1, 3}},
        {"empty", "", {}, {}},
        {"one", "Z", {}, {0}},
        {"reversed", "ZYXWA", {}, {4, 3, 2, 1, 0}},
        {"all_equal", "AAAAAAA", {}, {0, 1, 2, 3, 4, 5, 6}},
        {"ties_keep_list_order", "AWAW", {3, 1, 2, 0}, {2, 0, 3, 1}},
        {"high_codes_last",
         "\x81"
         "A\xf0"
         "A",
         {},
         {1, 3, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        letters_set s(c.letters);
        // The copy overwrites elements in place and keeps the length, so d.v stays valid.
        if (!c.start.empty()) std::copy(c.start.begin(), c.start.end(), s.v.begin());
        ASSERT_EQ(active_fields_sort(&s.d), 1);
        EXPECT_EQ(s.active(), c.sorted);
    }
    // Longer lists of few distinct letters: the order of a stable sort by character code.
    for (int m : {9, 16, 33, 100}) {
        // The formula spreads six distinct characters over the list, starting W-YXW, so longer
        // lists hold many ties.
        std::string letters;
        for (int i = 0; i < m; ++i)
            letters += "WAXYA-T"[(i * 5 + i / 3) % 7];
        letters_set s(letters);
        std::vector<int16_t> expected = s.v;
        std::stable_sort(expected.begin(), expected.end(), [&](int16_t x, int16_t y) {
            return static_cast<unsigned char>(letters[x]) < static_cast<unsigned char>(letters[y]);
        });
        ASSERT_EQ(active_fields_sort(&s.d), 1);
        EXPECT_EQ(s.active(), expected) << m;
    }
}

// Only fields 0 and 2 have a scale letter other than '-'. The list 4,1,0,3,2 shrinks to 0,2 in its
// own order, the result is the new count, and the dropped fields lose their activation letter.
TEST(active_fields_scale_filter, drops_fields_without_a_scale) {
    letters_set s("AWAAX", "R-I--");
    const int16_t start[] = {4, 1, 0, 3, 2};
    std::copy(std::begin(start), std::end(start), s.v.begin());
    EXPECT_EQ(active_fields_scale_filter(&s.d), 2);
    EXPECT_EQ(s.active(), (std::vector<int16_t>{0, 2}));
    std::string letters;
    for (auto* t : s.types)
        letters += t[1];
    EXPECT_EQ(letters, "A-A--");
}

TEST_F(mask_test, field_scale_ok_by_letter_and_scale_check) {
    // A '-' scale is refused even where the list contains '-'. With check 0 another scale passes
    // without being listed, as N does. With check 1 or 2 the scale has to be in the list, and a
    // blank counts as a letter there: it passes in " RrF" and fails in "RrF".
    struct {
        char scale;
        int scale_check;
        const char* letters;
        int ok;
    } cases[] = {
        {'-', 0, " DSsIiRrF", 0}, {'-', 1, "-", 0},           {'N', 0, " DSsIiRrF", 1},
        {'N', 1, " DSsIiRrF", 0}, {'O', 2, " DOoSsIiRrF", 1}, {'R', 1, " RrF", 1},
        {' ', 1, " RrF", 1},      {' ', 2, "RrF", 0},         {'i', 1, " RrF", 0},
    };
    // The host is bound first, because the loop then changes scale_check in host_link directly.
    open({""});
    for (const auto& c : cases) {
        letters_set s("A", std::string(1, c.scale));
        host_link.scale_check = static_cast<int16_t>(c.scale_check);
        EXPECT_EQ(field_scale_ok(&s.d, 0, c.letters), c.ok)
            << "'" << c.scale << "' check " << c.scale_check << " in '" << c.letters << "'";
    }
}

} // namespace
