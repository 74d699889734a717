// velmo run end to end, with a stand-in module program behind every command word (see
// fake_module.cpp for what it does with the second word of its command line).
#include <climits>
#include <string>
#include <vector>

#include "tests/host/host_run_fixture.h"

namespace {

// Each case must be refused before a module starts: exit status 2, exactly one message, nothing on
// standard output, and the field file and its directory as they were.
TEST_F(host_run_test, bad_input_changes_nothing) {
    const std::string content = " STAT WRITE changed\n\n";
    struct {
        const char* label;
        std::vector<std::string> args; // after "run"; FIELD: the field file, MISSING: no file
        std::string content;
        std::string message;
    } cases[] = {
        {"missing field",
         {"MISSING"},
         content,
         "velmo: cannot read MISSING: No such file or directory\n"},
        {"no field", {}, content, "velmo: no field file given (see 'velmo run --help')\n"},
        {"line longer than the width",
         {"FIELD", "--width", "10"},
         " 12345678\n 1234567890\n",
         "velmo: FIELD: line 2 is longer than the width 10 (11 bytes)\n"},
        {"NUL byte",
         {"FIELD"},
         std::string(" STAT \0\n", 8),
         "velmo: FIELD: line 1 holds a NUL byte\n"},
        {"LINE above the field",
         {"FIELD", "1", "1001"},
         content,
         "velmo: line 1001 is outside the field (lines 1 to 1000)\n"},
        {"LINE zero",
         {"FIELD", "0"},
         content,
         "velmo: line 0 is outside the field (lines 1 to 1000)\n"},
        {"LINE above --lines",
         {"FIELD", "--lines", "5", "6"},
         content,
         "velmo: line 6 is outside the field (lines 1 to 5)\n"},
        {"LINE not a number", {"FIELD", "1x"}, content, "velmo: '1x' is not a line number\n"},
        {"unknown option",
         {"FIELD", "--colour"},
         content,
         "velmo: unknown option '--colour' (see 'velmo run --help')\n"},
        {"option without value",
         {"FIELD", "--width"},
         content,
         "velmo: option --width needs a value\n"},
        {"flag with value",
         {"FIELD", "--unattended=1"},
         content,
         "velmo: option --unattended takes no value\n"},
        {"number out of range",
         {"FIELD", "--columns", "73"},
         content,
         "velmo: option --columns wants a number from 1 to 72, not '73'\n"},
        {"not a number",
         {"FIELD", "--accuracy=7x"},
         content,
         "velmo: option --accuracy wants a number from 1 to 20, not '7x'\n"},
        {"field longer than --lines",
         {"FIELD", "--lines", "1"},
         content + " x\n",
         "velmo: FIELD needs 3 lines, more than --lines 1\n"},
        {"shadow line beyond --lines",
         {"FIELD", "--lines", "2"},
         content + "\f#SHADOWS\n3:7\n",
         "velmo: FIELD needs 3 lines, more than --lines 2\n"},
        {"malformed shadow",
         {"FIELD"},
         content + "\f#SHADOWS\nx:7\n",
         "velmo: FIELD: line 4 is not a shadow line (lines:text)\n"},
        {"too many keys",
         {"FIELD", "--keys", std::string(1025, 'N')},
         content,
         "velmo: option --keys holds more than 1024 keys\n"},
        {"field too large",
         {"FIELD", "--width", "32766", "--lines", "32767"},
         content,
         "velmo: a field of 32767 lines of 32766 bytes does not fit the host memory\n"},
        {"data directory too long",
         {"FIELD", "--data-dir", std::string(255, 'd')},
         content,
         "velmo: the data directory is longer than 255 bytes\n"},
    };
    for (auto& c : cases) {
        ASSERT_EQ(e2e_file_write(field, c.content), 1);
        std::vector<std::string> args = {"run", "--program-dir", programs};
        const std::string missing = path("missing.edt");
        // Only an argument that is the whole placeholder is swapped for a path; the others pass as
        // they stand, even an empty list, which makes the "no field" case.
        for (const std::string& a : c.args)
            args.push_back(a == "FIELD" ? field : a == "MISSING" ? missing : a);
        e2e_run_options options;
        options.cwd = dir;
        e2e_result r = e2e_program_run(e2e_velmo_path(), args, options);
        std::string message = c.message;
        // Each search starts again at the front of the message until the placeholder is gone, so a
        // path must not hold its own placeholder, or the inner loop would not end.
        for (const auto& [name, value] : {std::pair{"FIELD", field}, std::pair{"MISSING", missing}})
            for (size_t at; (at = message.find(name)) != std::string::npos;)
                message.replace(at, strlen(name), value);
        // Status 2 stands for input refused up front; a module or a save that fails later gives 1,
        // as the tests below expect.
        EXPECT_EQ(r.status, 2) << c.label;
        EXPECT_EQ(r.err, message) << c.label;
        EXPECT_EQ(r.out, "") << c.label;
        EXPECT_EQ(e2e_file_read(field), c.content) << c.label;
        // The listing shows that no temporary file stays behind and that naming missing.edt did
        // not create it.
        EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"f.edt", "programs"})) << c.label;
    }
}

// Loading and saving may change only blanks at the end of lines, empty lines at the end of the
// text and the line ends. Empty lines between texts stay, and so do the bytes above 127. CRLF is
// kept when all lines have it, also for a line that a module adds; a file that mixes both is saved
// with LF. Shadows keep their leading blanks and may name lines past the text, such as 900 of the
// default 1000.
TEST_F(host_run_test, field_round_trip) {
    struct {
        const char* label;
        std::string content;
        std::string saved;
    } cases[] = {
        {"labels and trailing blanks", "A first   \n  indented\n\nB\n   \n\n",
         "A first\n  indented\n\nB\n"},
        {"CRLF lines", "A x \r\n y\r\n", "A x\r\n y\r\n"},
        {"CRLF lines and a result", " STAT WRITE new\r\n\r\n", " STAT WRITE new\r\n new\r\n"},
        {"mixed line ends", "A x\r\n y\n", "A x\n y\n"},
        {"eight-bit text", " \xfe\x81\xff text\n", " \xfe\x81\xff text\n"},
        {"no final newline", " x", " x\n"},
        {"empty", "", ""},
        {"shadows", "A x\n y\n\f#SHADOWS\n2:  77  \n:\n1,3:1\n",
         "A x\n y\n\f#SHADOWS\n2:  77\n:\n1,3:1\n"},
        {"shadow of a line past the text", " x\n\f#SHADOWS\n900:7\n", " x\n\f#SHADOWS\n900:7\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(e2e_file_write(field, c.content), 1);
        e2e_result r = e2e_velmo_run(field, {"--program-dir", programs});
        EXPECT_EQ(r.status, 0) << c.label << r.err;
        // The whole file is compared byte by byte, so line ends and the final newline count too.
        EXPECT_EQ(e2e_file_read(field), c.saved) << c.label;
    }
}

TEST_F(host_run_test, out_writes_elsewhere) {
    e2e_result r = run({" STAT WRITE done", ""}, {"--out", path("out.edt")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The empty second line is the proof here: a save drops empty lines at the end, so a field
    // file that had been saved over would have lost it.
    EXPECT_EQ(e2e_file_read(field), " STAT WRITE done\n\n");
    EXPECT_EQ(e2e_field_read(path("out.edt")),
              (std::vector<std::string>{" STAT WRITE done", " done"}));
}

TEST_F(host_run_test, failed_save_keeps_the_old_field) {
    // The module limits the files the host may write, so that saving fails half way.
    const std::vector<std::string> lines = {" STAT LIMIT 16", " a line longer than sixteen bytes"};
    // The command itself succeeds; the status 1 and the message come from the save after it.
    e2e_result r = run(lines);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo: cannot write " + field + ": File too large\n");
    EXPECT_EQ(e2e_field_read(field), lines);
    // The half-written new content must be removed as well, not just kept away from the field
    // file.
    EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"f.edt", "programs"}));

    // Second way to fail: the new content can be written in full but cannot take the place of a
    // directory. The field " x" has no command, so the save alone can fail.
    ASSERT_EQ(mkdir(path("taken").c_str(), 0755), 0);
    r = run({" x"}, {"--out", path("taken")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo: cannot write " + path("taken") + ": Is a directory\n");
    EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"f.edt", "programs", "taken"}));
}

TEST_F(host_run_test, field_behind_a_link_is_saved_through_it) {
    // The field file is a link into another directory: the file it leads to gets the result,
    // keeps its permission bits, and the link stays a link.
    ASSERT_EQ(mkdir(path("kept").c_str(), 0755), 0);
    const std::string real = path("kept/real.edt");
    ASSERT_EQ(e2e_field_write(real, {" STAT WRITE changed"}), 1);
    // Under the usual umask of 022 a new file gets 0644, so 0604 shows whether the bits were
    // carried over from the old file or came from creating a new one.
    ASSERT_EQ(chmod(real.c_str(), 0604), 0);
    // The target is relative and therefore counts from the directory of the link, whatever the
    // working directory is. The call fails if the field file already exists, so nothing may write
    // it earlier in this test.
    ASSERT_EQ(symlink("kept/real.edt", field.c_str()), 0);
    // The field is already in place behind the link, so velmo is started on it as it stands,
    // without writing the lines first as run() does.
    e2e_result r = run_only();
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat looks at the link itself; the stat below follows it to the real file.
    ASSERT_EQ(lstat(field.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(e2e_field_read(real), (std::vector<std::string>{" STAT WRITE changed", " changed"}));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // Both directories are checked, since a temporary file could be left beside the link or beside
    // the file it leads to.
    EXPECT_EQ(e2e_dir_entries(path("kept")), std::set<std::string>{"real.edt"});
    EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"f.edt", "kept", "programs"}));
}

TEST_F(host_run_test, module_failures_are_reported_and_the_run_goes_on) {
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> saved;
        std::string err;
    } cases[] = {
        {"status",
         {" STAT EXIT 3", " CORR WRITE after", ""},
         {" STAT EXIT 3", " CORR WRITE after", " after"},
         "velmo: line 1: STAT failed (status 3)\n"},
        {"killed",
         {"", " LINREG KILL", "", " DER WRITE after", ""},
         {"", " LINREG KILL", " before the end", " DER WRITE after", " after"},
         "velmo: line 2: LINREG killed by signal 9 (Killed)\n"},
        {"two failures",
         {" VAR EXIT 1", " FORECAST EXIT 200"},
         {" VAR EXIT 1", " FORECAST EXIT 200"},
         "velmo: line 1: VAR failed (status 1)\nvelmo: line 2: FORECAST failed (status 200)\n"},
    };
    for (const auto& c : cases) {
        e2e_result r = run(c.lines);
        // One failed command is enough for status 1, even when a later one succeeds.
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(e2e_field_read(field), c.saved) << c.label;
    }
}

TEST_F(host_run_test, interrupt_stops_the_run_and_saves) {
    e2e_result r = run({" STAT KILL 2", "", " STAT WRITE never", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo: line 1: STAT killed by signal 2 (Interrupt)\n");
    EXPECT_EQ(e2e_field_read(field),
              (std::vector<std::string>{" STAT KILL 2", " before the end", " STAT WRITE never"}));
}

TEST_F(host_run_test, program_that_cannot_start) {
    // Two different causes are set up: compare is gone, while touchchain leads to a file that
    // exists but may not be executed. The second holds for root too, who also needs at least one
    // execute bit.
    ASSERT_EQ(unlink((programs + "/compare").c_str()), 0);
    ASSERT_EQ(e2e_file_write(programs + "/touchchain.data", ""), 1);
    ASSERT_EQ(unlink((programs + "/touchchain").c_str()), 0);
    ASSERT_EQ(symlink((programs + "/touchchain.data").c_str(), (programs + "/touchchain").c_str()),
              0);
    // TCHSAVE is started from the program touchchain, so a command word and its program's file
    // name can differ.
    e2e_result r = run({" COMPARE A,B", " TCHSAVE X", " STAT WRITE ran", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo: line 1: COMPARE: cannot start " + programs +
                         "/compare (not found)\nvelmo: line 2: TCHSAVE: cannot start " + programs +
                         "/touchchain (permission denied)\n");
    EXPECT_EQ(e2e_field_read(field).back(), " ran");
}

TEST_F(host_run_test, report_line_in_unattended_runs) {
    const std::vector<std::string> lines = {" STAT REPORT", " STAT OK", " STAT REPORT"};
    const std::string report = "\xfe\xfe\xfe@3@VARFIND@Variable AGE not found!@\n";
    e2e_result r = run(lines, {"--unattended"});
    EXPECT_EQ(r.status, 1);
    // One line per reporting command: the buffer is cleared before each command.
    EXPECT_EQ(r.out, report + report);
    EXPECT_EQ(r.err,
              "velmo: line 1: STAT failed (status 2)\nvelmo: line 3: STAT failed (status 2)\n");

    r = run(lines);
    // Without --unattended the same failing commands print no report line.
    EXPECT_EQ(r.out, "");
}

TEST_F(host_run_test, commands_run_in_field_order_as_loaded) {
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> saved;
        std::string err = "";
    } cases[] = {
        // A line that a module writes is not run, whatever its first word.
        {"written command does not run",
         {" STAT WRITE STAT WRITE done", "", ""},
         {" STAT WRITE STAT WRITE done", " STAT WRITE done"}},
        // A command line that an earlier command wrote over is skipped, with a note.
        {"overwritten command",
         {" STAT WRITE hello", " STAT WRITE never", ""},
         {" STAT WRITE hello", " hello"},
         "velmo: line 2: skipped: an earlier command wrote over it\n"},
        {"overwritten by another command",
         {" STAT WRITE DER WRITE other", " STAT WRITE never", "", " STAT WRITE last", ""},
         {" STAT WRITE DER WRITE other", " DER WRITE other", "", " STAT WRITE last", " last"},
         "velmo: line 2: skipped: an earlier command wrote over it\n"},
        // Written with the text it had, a command line still runs.
        {"same text written again",
         {" STAT WRITE STAT WRITE again", " STAT WRITE again", ""},
         {" STAT WRITE STAT WRITE again", " STAT WRITE again", " again"}},
        // Only the first word counts, case matters, "/" ends the words.
        {"command words",
         {" stat WRITE x", "", " DATA STAT WRITE x", "", " / STAT WRITE x", "", " ,STAT WRITE y",
          ""},
         {" stat WRITE x", "", " DATA STAT WRITE x", "", " / STAT WRITE x", "", " ,STAT WRITE y",
          " y"}},
        // The command text begins after the first 0xFE byte of a line.
        {"command mark",
         {" note \xfe"
          "STAT WRITE marked",
          "",
          "S\xfe"
          "DER WRITE z",
          ""},
         {" note \xfe"
          "STAT WRITE marked",
          " marked",
          "S\xfe"
          "DER WRITE z",
          " z"}},
        {"label in control column",
         {"ASTAT WRITE x", "", "A STAT WRITE y", ""},
         {"ASTAT WRITE x", " x", "A STAT WRITE y", " y"}},
    };
    for (const auto& c : cases) {
        e2e_result r = run(c.lines);
        // A skipped command leaves a note on standard error but does not count as a failure.
        EXPECT_EQ(r.status, 0) << c.label << r.err;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(e2e_field_read(field), c.saved) << c.label;
    }
}

TEST_F(host_run_test, lines_run_in_the_given_order_and_pass_name_and_seed_on) {
    const std::vector<std::string> lines = {" STAT NAME one",      "", " VAR NAME three", "",
                                            " STAT WRITE not run", ""};
    e2e_result r = run(lines, {"3", "1", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        e2e_field_read(field),
        (std::vector<std::string>{" STAT NAME one", " name=three seed=12346", " VAR NAME three",
                                  " name=one seed=12347", " STAT WRITE not run"}));

    r = run({" STAT OK", ""}, {"2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo: line 2: no command word\n");
}

TEST_F(host_run_test, options_reach_the_module) {
    char real_dir[PATH_MAX];
    // The default data directory is expected with its links resolved, so the test also holds where
    // the temporary directory is reached through a link.
    ASSERT_NE(realpath(dir.c_str(), real_dir), nullptr);
    struct {
        const char* label;
        // Values are given both as a separate argument and after "=". A directory gets a closing
        // slash only if it lacks one: "/d" becomes "/d/", while "/s/" stays. --unattended shows up
        // as mode 2 instead of 1.
        std::vector<std::string> args;
        std::vector<std::string> values;
    } cases[] = {
        {"defaults",
         {},
         {"width=101", "lines=1000", "shadows=0", "columns=72", "mode=1", "accuracy=7",
          "results=70", "scale=1", "data=" + std::string(real_dir) + "/",
          "system=" + programs + "/", "output="}},
        {"given",
         {"--width", "90", "--lines", "1200", "--columns", "40", "--unattended", "--accuracy", "12",
          "--results", "30", "--scale-check", "0", "--data-dir", "/d", "--system-dir=/s/",
          "--output-file", "RES.TXT"},
         {"width=90", "lines=1200", "shadows=0", "columns=40", "mode=2", "accuracy=12",
          "results=30", "scale=0", "data=/d/", "system=/s/", "output=RES.TXT"}},
    };
    for (const auto& c : cases) {
        e2e_result r = run({" STAT INFO"}, c.args);
        EXPECT_EQ(r.status, 0) << c.label << r.err;
        std::vector<std::string> expected = {" STAT INFO"};
        for (const std::string& v : c.values)
            expected.push_back(" " + v);
        EXPECT_EQ(e2e_field_read(field), expected) << c.label;
    }
}

TEST_F(host_run_test, keys_and_messages) {
    // The keys are used up across commands, not afresh for each: N is 78, the blank 32, and once
    // the text is spent the third command gets 13, a carriage return.
    e2e_result r = run({" STAT KEY", "", " STAT KEY", "", " STAT KEY", ""}, {"--keys", "N "});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e_field_read(field), (std::vector<std::string>{" STAT KEY", " key=78", " STAT KEY",
                                                               " key=32", " STAT KEY", " key=13"}));

    r = run({" STAT SAY hello there", " STAT SAY again"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each message is printed after an empty line and ends with a newline.
    EXPECT_EQ(r.out, "\nhello there\n\nagain\n");
}

TEST_F(host_run_test, no_shared_memory_object_is_left) {
    const std::set<std::string> before = e2e_dir_entries("/dev/shm");
    // The three commands end in different ways, normally, by a signal and with a failure status,
    // and none of them may leave an object behind.
    e2e_result r = run({" STAT OK", " STAT KILL", " STAT EXIT 4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e_dir_entries("/dev/shm"), before);
}

TEST(host_help, documents_run) {
    e2e_result r = e2e_program_run(e2e_velmo_path(), {"help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"velmo run FIELD [LINE ...] [options]", "--out FILE", "--data-dir DIR",
                             "--system-dir DIR", "--output-file NAME", "--accuracy N",
                             "--results N", "--scale-check N", "--unattended", "--keys TEXT",
                             "--width N", "--lines N", "--columns N", "#SHADOWS", "Exit status:"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    e2e_result run_help = e2e_program_run(e2e_velmo_path(), {"run", "--help"});
    EXPECT_EQ(run_help.status, 0);
    // The text of run --help must appear word for word within the full help, so the two cannot
    // drift apart.
    EXPECT_NE(r.out.find(run_help.out), std::string::npos);
    // Each subcommand's --help is its part of velmo help.
    for (std::vector<std::string> args : {std::vector<std::string>{"data", "--help"},
                                          {"data", "-h"},
                                          {"matrix", "--help"},
                                          {"edit", "--help"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        e2e_result own = e2e_program_run(e2e_velmo_path(), args);
        EXPECT_EQ(own.status, 0) << own.err;
        EXPECT_EQ(own.out, e2e_program_run(e2e_velmo_path(), {"help", args[0]}).out);
    }

    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "Usage: velmo SUBCOMMAND [ARGUMENTS]\n"},
        {{"frob"}, "velmo: unknown subcommand 'frob' (see 'velmo help')\n"},
    };
    for (const auto& c : cases) {
        e2e_result bad = e2e_program_run(e2e_velmo_path(), c.args);
        EXPECT_EQ(bad.status, 2);
        // Only the start is compared, since more text may follow the first line.
        EXPECT_EQ(bad.err.substr(0, c.err.size()), c.err);
    }
}

} // namespace
