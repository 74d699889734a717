// Path conventions: drives, "\" separators, the case-insensitive fallback, program names.
#include <climits>
#include <string>

#include "platform/files.h"
#include "tests/support/e2e.h"

namespace {

TEST(path_has_drive, cases) {
    struct {
        const char* name;
        int expected;
    } cases[] = {
        {"C:DATA1", 1}, {"A:\\X\\Y", 1}, {"/tmp/x", 1}, {"DATA1", 0},
        {"DATA\\X", 0}, {"\\ROOT", 0},   {"", 0},       {"x/y:z", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_has_drive(c.name), c.expected) << c.name;
}

class files_test : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        ASSERT_EQ(mkdir(path("Data").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("Data/sub").c_str(), 0755), 0);
        ASSERT_EQ(e2e_file_write(path("Data/data1.svo"), "one"), 1);
        ASSERT_EQ(e2e_file_write(path("Data/sub/Deep.M"), "deep"), 1);
        ASSERT_EQ(e2e_file_write(path("AB"), "upper"), 1);
        ASSERT_EQ(e2e_file_write(path("ab"), "lower"), 1);
    }

    // The translation of a name under the scratch directory, relative to it.
    std::string translated(const std::string& name) {
        char out[PATH_MAX];
        if (path_translate((dir + "\\" + name).c_str(), out, sizeof out) != 1) return "<none>";
        std::string text = out;
        return text.compare(0, dir.size() + 1, dir + "/") == 0 ? text.substr(dir.size() + 1)
                                                               : "<outside> " + text;
    }
};

TEST_F(files_test, translate_matches_each_component) {
    struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Data\\data1.svo", "Data/data1.svo"}, // exact
        {"DATA\\DATA1.SVO", "Data/data1.svo"}, // every component by case
        {"data/Data1.Svo", "Data/data1.svo"},  // "/" as well as "\"
        {"DATA\\SUB\\deep.m", "Data/sub/Deep.M"},
        {"DATA\\new.svo", "Data/new.svo"},       // missing last component: as written
        {"NODIR\\DATA1.SVO", "NODIR/DATA1.SVO"}, // nothing matches from the first miss on
        {"Ab", "AB"},                            // several matches: the smallest name
        {"ab", "ab"},                            // an exact name always wins
        {"DATA\\.\\data1.svo", "Data/./data1.svo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translated(c.name), c.expected) << c.name;
}

TEST_F(files_test, translate_refuses_a_short_buffer) {
    char out[8];
    EXPECT_EQ(path_translate("ABCDEFGH", out, sizeof out), -1);
    EXPECT_EQ(path_translate("ABCDEFG", out, sizeof out), 1);
    EXPECT_STREQ(out, "ABCDEFG");
}

TEST_F(files_test, open_reads_by_case_and_creates_exact_names) {
    FILE* f = file_open((dir + "\\DATA\\DATA1.SVO").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, f), 3u);
    EXPECT_STREQ(buffer, "one");
    fclose(f);

    // A creating mode writes over the file that matches by case ...
    f = file_open((dir + "\\DATA\\DATA1.SVO").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("two", f);
    fclose(f);
    EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "two");
    // ... and makes a new file under the name as written, in the matched directory.
    f = file_open((dir + "\\DATA\\NEW.M").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(e2e_dir_entries(path("Data")), (std::set<std::string>{"NEW.M", "data1.svo", "sub"}));

    EXPECT_EQ(file_open((dir + "\\DATA\\MISSING").c_str(), "rb"), nullptr);
}

TEST_F(files_test, replace_keeps_the_old_file_until_the_new_one_is_whole) {
    file_replace r;
    ASSERT_EQ(file_replace_open((dir + "\\DATA\\DATA1.SVO").c_str(), &r), 1);
    fputs("new", r.stream);
    // Until the commit the old contents stand, and an abandoned write leaves them.
    EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "one");
    file_replace_abandon(&r);
    EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "one");
    EXPECT_EQ(e2e_dir_entries(path("Data")), (std::set<std::string>{"data1.svo", "sub"}));

    ASSERT_EQ(file_replace_open((dir + "\\DATA\\DATA1.SVO").c_str(), &r), 1);
    fputs("new", r.stream);
    ASSERT_EQ(file_replace_commit(&r), 1);
    EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "new");
    EXPECT_EQ(e2e_dir_entries(path("Data")), (std::set<std::string>{"data1.svo", "sub"}));

    // A device is written in place, and its write error is reported.
    ASSERT_EQ(file_replace_open("/dev/full", &r), 1);
    fputs("x", r.stream);
    EXPECT_EQ(file_replace_commit(&r), -1);
}

TEST_F(files_test, program_resolve_tries_case_then_without_suffix) {
    ASSERT_EQ(e2e_file_write(path("pairx"), ""), 1);
    ASSERT_EQ(e2e_file_write(path("PAIRY.EXE"), ""), 1);
    ASSERT_EQ(e2e_file_write(path("Tool.exe"), ""), 1);
    ASSERT_EQ(e2e_file_write(path("!HASH#"), ""), 1);
    struct {
        const char* name;
        const char* expected; // relative to the scratch directory, nullptr: no match
    } cases[] = {
        {"PAIRX.EXE", "pairx"},   {"PAIRY.EXE", "PAIRY.EXE"}, {"pairy.exe", "PAIRY.EXE"},
        {"TOOL.EXE", "Tool.exe"}, {"!HASH#", "!HASH#"},       {"PAIRZ.EXE", nullptr},
        {"SUB.EXE", nullptr},     {".EXE", nullptr},          {"Data", nullptr},
    };
    for (const auto& c : cases) {
        char out[PATH_MAX];
        int result = program_resolve((dir + "\\" + c.name).c_str(), out, sizeof out);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, -1) << c.name;
        } else {
            ASSERT_EQ(result, 1) << c.name;
            EXPECT_EQ(std::string(out), dir + "/" + c.expected) << c.name;
        }
    }
    char small[4];
    EXPECT_EQ(program_resolve((dir + "\\PAIRX.EXE").c_str(), small, sizeof small), -1);
}

} // namespace
