// The examples of the manual are tests: each page of docs/ is read, every example on it (a
// block "```field", the edit field before the run, then a block "```result", the field after
// it, and optionally a block "```screen", what velmo run wrote) is run through velmo run in a
// scratch copy of examples/ with the tour's data files made, and the page's lines are compared
// with what the run gave. The words after "field" on the opening line are velmo run's options;
// the data directory is the copy, given as ".".
// The examples of one page run in order in one copy, so that a page can build on its earlier
// examples (a field VAR made, the CORR.M that CORR saved).
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

// One example of a page: where it stands, its options, the field before and after, and the
// screen when the page shows it.
struct docs_example {
    int line = 0;
    std::vector<std::string> options;
    std::vector<std::string> field;
    std::vector<std::string> result;
    std::vector<std::string> screen;
    bool has_result = false;
    bool has_screen = false;
};

std::string docs_dir() {
    return std::string(VELMO_SOURCE_DIR) + "/docs";
}

std::vector<std::string> docs_pages() {
    std::vector<std::string> pages;
    for (const std::string& name : e2e_dir_entries(docs_dir()))
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) pages.push_back(name);
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::vector<std::string> words_split(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// Reads the examples of a page; a "```result" or "```screen" block without its "```field"
// before it is an error of the page, reported as a failure.
std::vector<docs_example> docs_examples_read(const std::string& page) {
    std::vector<docs_example> examples;
    std::vector<std::string> lines = e2e_lines(e2e_file_read(docs_dir() + "/" + page));
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& opening = lines[i];
        if (opening.compare(0, 3, "```") != 0) continue;
        std::vector<std::string> words = words_split(opening.substr(3));
        std::string kind = words.empty() ? "" : words[0];
        std::vector<std::string> body;
        size_t j = i + 1;
        while (j < lines.size() && lines[j].compare(0, 3, "```") != 0)
            body.push_back(lines[j++]);
        EXPECT_LT(j, lines.size()) << page << ":" << i + 1 << ": block not closed";
        if (kind == "field") {
            docs_example example;
            example.line = static_cast<int>(i + 1);
            example.options.assign(words.begin() + 1, words.end());
            example.field = body;
            examples.push_back(example);
        } else if (kind == "result" || kind == "screen") {
            if (examples.empty()) {
                ADD_FAILURE() << page << ":" << i + 1 << ": " << kind << " block without a field";
            } else if (kind == "result") {
                examples.back().result = body;
                examples.back().has_result = true;
            } else {
                examples.back().screen = body;
                examples.back().has_screen = true;
            }
        }
        i = j;
    }
    return examples;
}

std::string lines_join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class docs_examples_test : public e2e_test, public testing::WithParamInterface<std::string> {};

TEST_P(docs_examples_test, page_shows_what_the_programs_give) {
    const std::string page = GetParam();
    std::vector<docs_example> examples = docs_examples_read(page);
    if (examples.empty()) GTEST_SKIP() << page << " has no examples";
    // The examples' data: a copy of examples/ with the tour's data files made in it.
    std::string work = path("work");
    std::string copy = "cp -r '" + std::string(VELMO_SOURCE_DIR) + "/examples/.' '" + work + "'";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(system(copy.c_str()), 0);
    std::string build = std::string(VELMO_BIN_DIR);
    build.resize(build.rfind('/'));
    std::string data = std::string(VELMO_SOURCE_DIR) + "/scripts/demo-data.sh '" + build + "' '" +
                       work + "' >/dev/null";
    ASSERT_EQ(system(data.c_str()), 0);
    for (const docs_example& example : examples) {
        SCOPED_TRACE(page + ":" + std::to_string(example.line));
        EXPECT_TRUE(example.has_result) << "an example without its result block";
        std::string field = work + "/example.edt";
        ASSERT_EQ(e2e_field_write(field, example.field), 1);
        // The data directory as "." (the run's working directory is the copy), so that the
        // paths the commands show are the same in every run.
        std::vector<std::string> options = {"--data-dir", "."};
        options.insert(options.end(), example.options.begin(), example.options.end());
        e2e_result run = e2e_velmo_run(field, options);
        EXPECT_EQ(run.signal, 0);
        if (example.has_result) {
            EXPECT_EQ(lines_join(e2e_field_read(field)), lines_join(example.result));
        }
        if (example.has_screen) {
            EXPECT_EQ(run.out + run.err, lines_join(example.screen));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(docs, docs_examples_test, testing::ValuesIn(docs_pages()),
                         [](const testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param.substr(0, param.param.size() - 3);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(docs_examples_test);

// velmo help PAGE shows the page of the command, found by any of its command words in any
// case; a word the manual does not know is refused.
class docs_help_test : public e2e_test {};

TEST_F(docs_help_test, shows_a_commands_page) {
    struct {
        const char* word;
        const char* holds; // a text the page shows
        int status;
    } cases[] = {
        {"DER", "# DER", 0},
        {"der", "# DER", 0},
        {"NOSUCH", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        e2e_result r = e2e_program_run(e2e_velmo_path(), {"help", c.word});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
        if (c.status != 0) {
            EXPECT_EQ(r.err, std::string("velmo: the manual has no page '") + c.word +
                                 "' (see 'velmo help')\n");
        }
    }
}

// Each command's page names every specification the command reads, so that velmo help CMD is
// a reference: the table lists them command by command, and a page that leaves one out fails.
TEST_F(docs_help_test, every_specification_is_on_its_commands_page) {
    struct {
        const char* word;
        std::vector<std::string> specifications;
    } commands[] = {
        {"CORR", {"VARS", "VAR", "MASK", "IND", "CASES", "SELECT", "RESULTS"}},
        {"STAT",
         {"VARS", "VAR", "MASK", "IND", "CASES", "SELECT", "RESULTS", "CLASSMAX", "FRACTILES",
          "MEANS", "#MASK"}},
        {"LINREG", {"VARS", "VAR", "MASK", "IND", "CASES", "SELECT", "RESULTS"}},
        {"VAR", {"VARS", "MASK", "IND", "CASES", "SELECT", "INDATA", "FILTER"}},
        {"FORECAST", {"IND", "PERIOD", "AHEAD", "PAR", "C", "OUTLIER", "INTERVAL"}},
        {"PLOT",
         {"VARS", "VAR", "MASK", "IND", "CASES", "SELECT", "KIND", "CLASSMAX", "HEIGHT", "CHARS",
          "IMAGE", "IMAGESIZE"}},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.word);
        e2e_result r = e2e_program_run(e2e_velmo_path(), {"help", c.word});
        ASSERT_EQ(r.status, 0);
        for (const std::string& name : c.specifications)
            EXPECT_NE(r.out.find("`" + name), std::string::npos) << name << " is not on the page";
    }
}

// A failure whose message does not say what to do gets the advice on velmo's line after the
// command, in interactive and unattended runs alike; other failures get none.
TEST_F(docs_help_test, messages_point_at_the_page) {
    struct {
        const char* label;
        std::vector<std::string> field;
        const char* line; // velmo's line about the command
    } cases[] = {
        {"no regressors",
         {" DATA XY:(X,Y) 1 2 2 4.5 3 5 END", " LINREG XY,CUR+1"},
         "velmo: line 2: LINREG failed (status 2): mark regressors with (X) in VARS, see velmo "
         "help LINREG\n"},
        {"usage of CORR",
         {" CORR"},
         "velmo: line 1: CORR failed (status 2): see velmo help CORR\n"},
        {"usage of VAR", {" VAR"}, "velmo: line 1: VAR failed (status 2): see velmo help VAR\n"},
        {"no advice",
         {" DATA XY:(X,Y) 1 2 2 END", " CORR XY,CUR+1 VARS=Z"},
         "velmo: line 2: CORR failed (status 2)\n"},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"", "--unattended"}) {
            SCOPED_TRACE(std::string(c.label) + " " + mode);
            ASSERT_EQ(e2e_field_write(path("f.edt"), c.field), 1);
            std::vector<std::string> args;
            if (*mode != '\0') args.push_back(mode);
            e2e_result r = e2e_velmo_run(path("f.edt"), args);
            EXPECT_EQ(r.err, c.line);
        }
    }
}

} // namespace
