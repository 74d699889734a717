// The host's FILE commands on edit-field lines under velmo run, against the data tools that
// do the same work: the same output (written below the command line), the same refusals, the
// same bytes of the changed file, and a file left untouched when the command is refused.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

struct file_command_test : e2e_test {
    void SetUp() override {
        e2e_test::SetUp();
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
        real_dir = resolved;
        // T: fields ID (type 2) and NAME (S3), a name area of 10 whose last two characters of
        // ID's hold text after the name, no observations.
        e2e_result r = velmo({"data", "create", "T", "--fields", "ID:2,NAME:S3", "--spare-fields",
                              "1", "--spare-bytes", "2", "--name-width", "10"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bytes = e2e_file_read(path("T.SVO"));
        const size_t id_name = 64 + 8; // the first descriptor's name area
        ASSERT_EQ(bytes.substr(id_name, 10), "ID        ");
        bytes.replace(id_name + 8, 2, "~x");
        ASSERT_EQ(e2e_file_write(path("T.SVO"), bytes), 1);
    }

    // Runs velmo with the arguments in the scratch directory.
    e2e_result velmo(const std::vector<std::string>& args) {
        e2e_run_options options;
        options.cwd = dir;
        return e2e_program_run(e2e_velmo_path(), args, options);
    }

    // Runs the field of the lines under velmo run; field holds it afterwards.
    e2e_result run(const std::vector<std::string>& lines) {
        EXPECT_EQ(e2e_field_write(path("f.edt"), lines), 1);
        e2e_result r = e2e_velmo_run(path("f.edt"));
        field = e2e_field_read(path("f.edt"));
        return r;
    }

    std::vector<std::string> field;
    std::string real_dir; // the data directory of the field's run: dir without links
};

// The lines of a tool's output as the FILE command writes them: each after a blank control
// column.
std::vector<std::string> below(const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : e2e_lines(output))
        lines.push_back(" " + line);
    return lines;
}

TEST_F(file_command_test, file_commands_do_what_the_data_tools_do) {
    const std::string status = velmo({"data", "status", "T", "--data-dir", dir}).out;
    ASSERT_NE(status.find("1  ID        \"2A- \"           0       2  ~x\n"), std::string::npos)
        << status;
    e2e_result r = run({" FILE STATUS T", "", "", "", "", "", "", "", "", "", "", " FILE INIT T,3",
                        "", " FILE UPDATE T,ID,KEY,2W-R", ""});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string init = real_dir + "/T.SVO: 3 observations\n";
    const std::string update = real_dir + "/T.SVO: field 1 KEY, type \"2W-R\"\n";
    EXPECT_EQ(r.out, status + init + update); // shown as the tools print it
    std::vector<std::string> expected = {" FILE STATUS T"};
    for (const std::string& line : below(status))
        expected.push_back(line);
    expected.push_back(" FILE INIT T,3");
    expected.push_back(below(init)[0]);
    expected.push_back(" FILE UPDATE T,ID,KEY,2W-R");
    expected.push_back(below(update)[0]);
    EXPECT_EQ(field, expected) << lines_text(field);

    // The same work by the data tools on a second copy gives the same bytes.
    const std::string changed = e2e_file_read(path("T.SVO"));
    ASSERT_EQ(velmo({"data", "create", "U", "--fields", "ID:2,NAME:S3", "--spare-fields", "1",
                     "--spare-bytes", "2", "--name-width", "10"})
                  .status,
              0);
    std::string bytes = e2e_file_read(path("U.SVO"));
    bytes.replace(64 + 8 + 8, 2, "~x");
    ASSERT_EQ(e2e_file_write(path("U.SVO"), bytes), 1);
    EXPECT_EQ(velmo({"data", "extend", "U", "3"}).status, 0);
    r = velmo({"data", "update", "U", "ID", "KEY", "2W-R"});
    EXPECT_EQ(r.out, "U.SVO: field 1 KEY, type \"2W-R\"\n");
    EXPECT_EQ(e2e_file_read(path("U.SVO")), changed);
    // The renamed field keeps the text after its name.
    EXPECT_EQ(changed.substr(64, 18), std::string("\0\0\2\0", 4) + "2W-RKEY     ~x");

    // A type string left out keeps the type; a shorter one is blank-filled.
    r = velmo({"data", "update", "U", "NAME", "TEXT"});
    EXPECT_EQ(r.out, "U.SVO: field 2 TEXT, type \"SA- \"\n");
    r = velmo({"data", "update", "U", "TEXT", "TEXT", "S-"});
    EXPECT_EQ(r.out, "U.SVO: field 2 TEXT, type \"S-  \"\n");

    r = velmo({"help"});
    for (const char* text : {"FILE STATUS <data>", "FILE INIT <data>,<k>",
                             "FILE UPDATE <data>,<field>,<new name>[,<type string>]",
                             "velmo data update NAME FIELD NEWNAME [TYPE]"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// Each refusal says in the field's run what the data tool says, and changes no file.
TEST_F(file_command_test, refusals_are_the_data_tools_and_change_nothing) {
    ASSERT_EQ(e2e_file_write(path("JUNK.SVO"), "not a data file at all"), 1);
    struct {
        std::string line;              // the FILE command
        std::vector<std::string> tool; // the data tool's arguments, none when it has no such case
        std::string message;
    } cases[] = {
        {" FILE STATUS NONE", {"status", "NONE"}, "Cannot open Velmo data file NONE.SVO!"},
        {" FILE STATUS JUNK", {"status", "JUNK"}, "JUNK.SVO is not a Velmo data file!"},
        {" FILE INIT T,-3",
         {"extend", "T", "-3"},
         "K must be a number of observations from 0 to 2147483647, not \"-3\""},
        {" FILE INIT T,many",
         {"extend", "T", "many"},
         "K must be a number of observations from 0 to 2147483647, not \"many\""},
        {" FILE UPDATE T,NOPE,X", {"update", "T", "NOPE", "X"}, "Variable NOPE not found!"},
        {" FILE UPDATE T,ID,NAME", {"update", "T", "ID", "NAME"}, "Fieldname NAME already in use!"},
        {" FILE UPDATE T,ID,LONGNAME9",
         {"update", "T", "ID", "LONGNAME9"},
         "the new name \"LONGNAME9\" must have 1 to 8 characters, none of them a blank or a comma"},
        {" FILE UPDATE T,ID,KEY,8A",
         {"update", "T", "ID", "KEY", "8A"},
         "the type string \"8A\" would change the storage type \"2\" of ID; only the letters "
         "after it can change"},
        {" FILE UPDATE T,ID,KEY,2A-R9",
         {"update", "T", "ID", "KEY", "2A-R9"},
         "the type string \"2A-R9\" is longer than the 4 characters of the type strings of "
         "T.SVO"},
    };
    const std::string before = e2e_file_read(path("T.SVO"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        e2e_result r = run({c.line, ""});
        EXPECT_EQ(r.status, 1);
        std::string form = c.line.substr(6, c.line.find(' ', 6) - 6);
        std::string message = c.message;
        // In the field the data directory is the field's own, named in full.
        for (const char* name : {"NONE.SVO", "JUNK.SVO", "T.SVO"})
            if (size_t at = message.find(name); at != std::string::npos)
                message.replace(at, 0, real_dir + "/");
        EXPECT_EQ(r.err, "velmo: line 1: FILE " + form + ": " + message + "\n");
        EXPECT_EQ(field, (std::vector<std::string>{c.line}));
        std::vector<std::string> args = {"data"};
        args.insert(args.end(), c.tool.begin(), c.tool.end());
        r = velmo(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "velmo data " + c.tool[0] + ": " + c.message + "\n");
        EXPECT_EQ(e2e_file_read(path("T.SVO")), before);
        EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"JUNK.SVO", "T.SVO", "f.edt"}));
    }
    const std::string usage = "velmo: line 1: FILE: Usage: FILE STATUS <data>, FILE INIT "
                              "<data>,<k>, FILE UPDATE <data>,<field>,<new name>[,<type>], "
                              "FILE IMPORT <file>,<data>, FILE EXPORT <data>,<file>\n";
    for (const char* line : {" FILE", " FILE STATUS", " FILE INIT T", " FILE DROP T"}) {
        e2e_result r = run({line});
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.err, usage) << line;
    }
    // On the field's last line there is no room below.
    ASSERT_EQ(e2e_field_write(path("f.edt"), {" FILE INIT T,1"}), 1);
    e2e_result r = e2e_velmo_run(path("f.edt"), {"--lines", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo: line 1: FILE INIT: only 0 of its 1 lines fit below line 1\n");
}

// FILE INIT and FILE UPDATE refuse a data file the user may not write, as the tools do.
TEST_F(file_command_test, a_file_the_user_may_not_write_is_refused) {
    ASSERT_EQ(chmod(path("T.SVO").c_str(), 0444), 0);
    const std::string before = e2e_file_read(path("T.SVO"));
    e2e_run_options options;
    options.child_setup = e2e_permissions_obeyed;
    for (const char* line : {" FILE INIT T,3", " FILE UPDATE T,ID,KEY"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(e2e_field_write(path("f.edt"), {line, ""}), 1);
        e2e_result r = e2e_velmo_run(path("f.edt"), {}, options);
        EXPECT_EQ(r.status, 1);
        const std::string form = std::string(line).substr(6, 4) == "INIT" ? "INIT" : "UPDATE";
        EXPECT_EQ(r.err, "velmo: line 1: FILE " + form + ": cannot write " + real_dir +
                             "/T.SVO: Permission denied\n");
        EXPECT_EQ(e2e_file_read(path("T.SVO")), before);
    }
}

} // namespace
