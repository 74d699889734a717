// velmo edit end to end: the real editor in a tmux window, driven by keys, with the real
// modules (or the host tests' stand-in module) behind the commands.
#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "tests/editor/tmux_screen.h"

namespace {

class edit_run_test : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        ASSERT_FALSE(tmux_program().empty()) << "tmux is missing (scripts/install-deps.sh)";
        field = path("f.edt");
    }
    void TearDown() override {
        tmux_stop(&screen);
        e2e_test::TearDown();
    }

    // Imports the example data file CITIES into the scratch directory.
    void cities_import() {
        e2e_result r = e2e_program_run(e2e_velmo_path(),
                                       {"data", "import",
                                        std::string(VELMO_SOURCE_DIR) + "/examples/data/CITIES.csv",
                                        "CITIES", "--data-dir", dir});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Starts velmo edit on the field (with the options) in a window of columns x rows and
    // waits for its status line.
    void start(const std::vector<std::string>& options = {}, int columns = 100, int rows = 30) {
        std::vector<std::string> command = {e2e_velmo_path(), "edit", "f.edt"};
        command.insert(command.end(), options.begin(), options.end());
        ASSERT_EQ(tmux_start(&screen, dir, columns, rows, command), 1) << screen.error;
    }

    // Waits for text on the screen, failing the test with the screen when it does not come.
    void expect_screen(const std::string& text) {
        ASSERT_TRUE(screen.started) << "no terminal to wait for: " << text;
        EXPECT_TRUE(tmux_wait(screen, text)) << "waiting for: " << text << "\n"
                                             << tmux_capture(screen);
    }

    // Moves the cursor to column 1 of the line by Ctrl-G.
    void line_go(int line) {
        tmux_keys(screen, {"C-g"});
        expect_screen("Go to line: ");
        tmux_type(screen, std::to_string(line));
        tmux_keys(screen, {"Enter"});
        expect_screen("line " + std::to_string(line) + " col");
    }

    // Waits for text on the screen read as one line (its rows joined by blanks, as a wrapped
    // text reads), failing the test with the screen when it does not come.
    void expect_joined(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string joined;
        while (std::chrono::steady_clock::now() < deadline) {
            joined.clear();
            for (const std::string& row : e2e_lines(tmux_capture(screen)))
                joined += row + " ";
            std::string squeezed; // runs of blanks as one
            for (char c : joined)
                if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
            if (squeezed.find(text) != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "waiting for: " << text << "\n" << tmux_capture(screen);
    }

    tmux_screen screen;
    std::string field;
};

// A DER and a CORR command typed into a new field, activated, saved: the screen shows the
// results and the messages, and the saved field is what velmo run makes of the same lines.
TEST_F(edit_run_test, commands_typed_and_activated) {
    cities_import();
    start();
    expect_screen("f.edt  line 1 col 1  INS");
    tmux_type(screen, "DER x^3+2*x,x");
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 1: DER ended");
    expect_screen("   3*x^2+2");
    line_go(6);
    tmux_type(screen, "CORR CITIES,CUR+1 VARS=POP,AREA");
    tmux_keys(screen, {"F2"});
    expect_screen("Line 6: CORR ended");
    tmux_keys(screen, {"F4"}); // the message area, folded away after the command
    expect_screen("Saving correlations in CORR.M");
    expect_screen("modified");
    tmux_keys(screen, {"C-s"});
    expect_screen("Saved f.edt");
    tmux_keys(screen, {"C-q"});
    EXPECT_EQ(tmux_wait_end(screen), 0);

    const std::string edited = e2e_file_read(field);
    ASSERT_EQ(e2e_field_write(path("g.edt"), {" DER x^3+2*x,x", "", "", "", "",
                                              " CORR CITIES,CUR+1 VARS=POP,AREA"}),
              1);
    e2e_result r = e2e_velmo_run(path("g.edt"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(edited, e2e_file_read(path("g.edt")));
    EXPECT_NE(edited.find("    3*x^2+2\n"), std::string::npos) << edited;
    EXPECT_FALSE(e2e_file_exists(field + ".recover"));
}

// SPACE during STAT's output offers to stop it, N stops it, and the editor goes on; the
// window follows resizes while the module waits for the answer. The data are long enough, and
// SPACE follows the activation key in the same burst, so that SPACE reaches STAT while it runs
// however busy the machine is.
TEST_F(edit_run_test, space_interrupts_and_resize) {
    std::string csv = "X,Y\n";
    for (int i = 1; i <= 200000; ++i)
        csv += std::to_string(i % 97) + "," + std::to_string(i % 13) + "\n";
    ASSERT_EQ(e2e_file_write(path("BIG.csv"), csv), 1);
    e2e_result imported = e2e_program_run(
        e2e_velmo_path(), {"data", "import", path("BIG.csv"), "BIG", "--data-dir", dir});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const std::string content = " STAT BIG,CUR+1\n\n TCHLOAD NOSUCH\n";
    ASSERT_EQ(e2e_file_write(field, content), 1);
    start({}, 130, 30);
    expect_screen("f.edt  line 1 col 1");
    // What a module writes to its standard output shows on the status line.
    line_go(3);
    tmux_keys(screen, {"Escape"});
    expect_screen("Press any key!");
    expect_screen("| Touch chain NOSUCH not found!");
    tmux_keys(screen, {"x"});
    expect_screen("Line 3: TCHLOAD failed (status 2): Touch chain NOSUCH not found!");
    line_go(1);
    tmux_keys(screen, {"F2", "Space"});
    expect_screen("Continue operation (Y/N)? ");
    tmux_resize(screen, 60, 12);
    expect_screen("The terminal is too small: velmo edit needs 80 columns and");
    tmux_resize(screen, 90, 20);
    expect_screen("Running STAT (line 1)");
    expect_screen("Continue operation (Y/N)? ");
    tmux_keys(screen, {"n"});
    expect_screen("Line 1: STAT failed (status 1)");
    tmux_resize(screen, 70, 20);
    expect_screen("The terminal is too small");
    tmux_resize(screen, 80, 14);
    expect_screen("f.edt  line 1 col 1");
    tmux_type(screen, "x");
    expect_screen("modified");
    EXPECT_EQ(e2e_file_read(field), content); // nothing is saved without Ctrl-S
    tmux_keys(screen, {"C-q"});
    expect_screen("Save changes to f.edt?");
    tmux_keys(screen, {"n"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
    EXPECT_EQ(e2e_file_read(field), content);
}

// A module that is killed, fails, is missing or waits for a key leaves the editor running
// and says so; keys and Ctrl-C reach the module.
TEST_F(edit_run_test, module_endings) {
    const std::string programs = path("programs");
    ASSERT_EQ(mkdir(programs.c_str(), 0755), 0);
    for (const char* name : {"basicstat", "correlate"})
        ASSERT_EQ(symlink(VELMO_FAKE_MODULE, (programs + "/" + name).c_str()), 0);
    ASSERT_EQ(
        e2e_field_write(field, {" STAT KILL", "", " STAT EXIT 4", " STAT KEY", "", " CORR KEY", "",
                                " DER x", " HELLO", " STAT SAY hello", "", " STAT LIMIT 10"}),
        1);
    start({"--program-dir", programs}, 160, 30);
    expect_screen("f.edt  line 1 col 1");
    struct {
        int line;
        std::vector<std::string> keys; // after Escape
        std::string status;
        std::string shown;
        bool message_area = false; // shown in the message area, which F4 unfolds
    } cases[] = {
        {1, {}, "Line 1: STAT killed by signal 9 (Killed)", "before the end"},
        {3, {}, "Line 3: STAT failed (status 4)", ""},
        {4, {"q"}, "Line 4: STAT ended", "key=113"},
        {6, {"C-c"}, "Line 6: CORR stopped by Ctrl-C", ""},
        {8, {}, "Line 8: DER: cannot start " + programs + "/derivative (not found)", ""},
        {9, {}, "Line 9: 'HELLO' is no command (F1 lists them)", ""},
        {10, {}, "Line 10: STAT ended", "\nhello\n", true}, // a row of the message area
    };
    for (const auto& c : cases) {
        line_go(c.line);
        tmux_keys(screen, {"Escape"});
        if (!c.keys.empty()) {
            expect_screen("Running");
            tmux_keys(screen, c.keys);
        }
        expect_screen(c.status);
        if (c.message_area) tmux_keys(screen, {"F4"});
        if (!c.shown.empty()) expect_screen(c.shown);
        if (c.message_area) tmux_keys(screen, {"F4"});
    }
    tmux_keys(screen, {"C-s"});
    expect_screen("Saved");
    const std::string saved = e2e_file_read(field);
    const std::vector<std::string> lines = e2e_lines(saved);
    EXPECT_TRUE(lines_hold(lines, {" STAT KILL", " before the end", " STAT EXIT 4", " STAT KEY",
                                   " key=113", " CORR KEY", ""}))
        << lines_text(lines);

    // A module that leaves the editor a file size limit of 10 bytes: a save fails as a full
    // disk would, the file keeps what was saved last, and the editor goes on.
    line_go(12);
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 12: STAT ended");
    tmux_type(screen, "x");
    tmux_keys(screen, {"C-s"});
    expect_screen("File too large");
    EXPECT_EQ(e2e_file_read(field), saved);
    tmux_keys(screen, {"C-q"});
    expect_screen("Save changes to f.edt?");
    tmux_keys(screen, {"n"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
    EXPECT_EQ(e2e_file_read(field), saved);
}

// Unsaved changes survive the editor's death in the recovery file, which the next velmo edit
// of the field offers; the field file itself keeps its last saved content.
TEST_F(edit_run_test, recovery_after_the_editor_is_killed) {
    struct {
        const char* label;
        int signal;
        bool wait_for_recovery; // SIGKILL: only what the editor wrote before
    } cases[] = {
        {"SIGKILL", SIGKILL, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(e2e_file_write(field, " first\n"), 1);
        start();
        expect_screen("f.edt  line 1 col 1");
        line_go(2);
        tmux_type(screen, std::string("second ") + c.label);
        expect_screen("second " + std::string(c.label));
        const std::string recovered = std::string(" first\n second ") + c.label + "\n";
        if (c.wait_for_recovery) {
            EXPECT_TRUE(file_wait(field + ".recover", recovered)) << c.label;
        }
        const int pid = atoi(tmux_value(screen, "pane_pid").c_str());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, c.signal), 0);
        tmux_wait_end(screen);
        tmux_stop(&screen);
        EXPECT_EQ(e2e_file_read(field), " first\n") << c.label;
        EXPECT_EQ(e2e_file_read(field + ".recover"), recovered) << c.label;

        start();
        expect_screen("holds unsaved changes");
        tmux_keys(screen, {"y"});
        expect_screen("second " + std::string(c.label));
        tmux_keys(screen, {"C-s"});
        expect_screen("Saved");
        tmux_keys(screen, {"C-q"});
        EXPECT_EQ(tmux_wait_end(screen), 0) << c.label;
        tmux_stop(&screen);
        EXPECT_EQ(e2e_file_read(field), recovered) << c.label;
        EXPECT_FALSE(e2e_file_exists(field + ".recover")) << c.label;
    }
}

// The host's FILE commands activated from lines: their output below the line, the data file
// changed by FILE INIT, a refusal on the status line.
TEST_F(edit_run_test, file_commands_from_lines) {
    cities_import();
    std::vector<std::string> lines(24, "");
    lines[0] = " FILE STATUS CITIES";
    lines[19] = " FILE INIT CITIES,5";
    lines[21] = " FILE INIT CITIES,many";
    ASSERT_EQ(e2e_field_write(field, lines), 1);
    start({}, 150, 40);
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 1: FILE ended");
    expect_screen("observations   10");
    expect_screen("3  POP       \"8A- \"");
    line_go(20);
    tmux_keys(screen, {"F2"});
    expect_screen("Line 20: FILE ended");
    expect_screen("CITIES.SVO: 15 observations");
    line_go(22);
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 22: FILE INIT: K must be a number of observations from 0 to 2147483647");
    e2e_result r =
        e2e_program_run(e2e_velmo_path(), {"data", "status", "CITIES", "--data-dir", dir});
    EXPECT_NE(r.out.find("observations   15\n"), std::string::npos) << r.out;
}

// SIGTERM while a module runs: the module gets it, what it wrote is dropped, and the editor's
// unsaved changes go to the recovery file before it ends.
TEST_F(edit_run_test, stop_signal_during_a_command) {
    const std::string programs = path("programs");
    ASSERT_EQ(mkdir(programs.c_str(), 0755), 0);
    ASSERT_EQ(symlink(VELMO_FAKE_MODULE, (programs + "/basicstat").c_str()), 0);
    ASSERT_EQ(e2e_file_write(field, " STAT HOLD partial\n"), 1);
    start({"--program-dir", programs});
    expect_screen("f.edt  line 1 col 1");
    line_go(3);
    tmux_type(screen, "mine");
    line_go(1);
    tmux_keys(screen, {"Escape"});
    expect_screen("   partial"); // written by the module, which now waits for a key
    const int pid = atoi(tmux_value(screen, "pane_pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    tmux_wait_end(screen);
    EXPECT_EQ(e2e_file_read(field), " STAT HOLD partial\n");
    EXPECT_EQ(e2e_file_read(field + ".recover"), " STAT HOLD partial\n\n mine\n");
}

// A shadow line is drawn in the colour of its attribute (the shadow 7: bright red) and moves
// with the characters of its line as they are edited; the message area shows each cell in the
// colour of its attribute.
TEST_F(edit_run_test, shadows_drawn_in_colour_and_kept) {
    ASSERT_EQ(e2e_file_write(field, " plain text\n red words here\n\f#SHADOWS\n2:  7777777\n"), 1);
    // The escape sequences between the text before a coloured run and the run itself.
    auto colour_before = [](const std::string& colours, const std::string& before,
                            const std::string& run) {
        size_t at = colours.find(run);
        if (at == std::string::npos) return std::string("(no ") + run + ")";
        size_t from = colours.rfind(before, at);
        return from == std::string::npos
                   ? std::string("(no ") + before + ")"
                   : colours.substr(from + before.size(), at - from - before.size());
    };
    start();
    expect_screen("red words here");
    std::string colours = tmux_capture_colours(screen);
    std::string codes = colour_before(colours, "r", "ed word");
    EXPECT_NE(codes.find("31"), std::string::npos) << colours; // red
    EXPECT_EQ(colour_before(colours, "   1", "plain text").find("31"), std::string::npos);
    line_go(2);
    tmux_type(screen, "XY");
    expect_screen("XYred words here");
    tmux_keys(screen, {"C-s"});
    expect_screen("Saved");
    EXPECT_EQ(e2e_file_read(field), " plain text\n XYred words here\n\f#SHADOWS\n2:    7777777\n");
    colours = tmux_capture_colours(screen);
    EXPECT_NE(colour_before(colours, "XYr", "ed word").find("31"), std::string::npos) << colours;

    // The message area in the attributes of its cells: a data file's error message in the
    // shadow 7, red too.
    line_go(4);
    tmux_type(screen, "STAT NOSUCH,CUR+1");
    tmux_keys(screen, {"Escape"});
    expect_screen("Press any key!");
    colours = tmux_capture_colours(screen);
    EXPECT_NE(colour_before(colours, "\n", "Cannot open Velmo data file").find("31"),
              std::string::npos)
        << colours;
    tmux_keys(screen, {"x"});
    expect_screen("Line 4: STAT failed (status 2)");
}

// The system's reason for a failure that a module's message leaves out follows the outcome on
// the status line, as velmo run gives it after the command.
TEST_F(edit_run_test, system_reason_on_the_status_line) {
    ASSERT_EQ(mkdir(path("CORR.M").c_str(), 0755), 0);
    ASSERT_EQ(
        e2e_field_write(field, {" DATA XY:(X,Y) 1 2 2 4.5 3 5 4 9 5 9.5 END", " CORR XY,CUR+1"}),
        1);
    start({}, 160, 30);
    expect_screen("f.edt  line 1 col 1");
    line_go(2);
    tmux_keys(screen, {"Escape"});
    expect_screen("Press any key!");
    tmux_keys(screen, {"x"});
    char data_dir[PATH_MAX]; // the field's directory, as the host gives it
    ASSERT_NE(realpath(dir.c_str(), data_dir), nullptr);
    expect_screen("Line 2: CORR failed (status 2): " + std::string(data_dir) +
                  "/CORR.M: Is a directory");
}

// Help, undo, search, save as, the quit question, and the field held against velmo run.
TEST_F(edit_run_test, help_undo_search_and_save_as) {
    ASSERT_EQ(e2e_field_write(field, {" one", " two", " three"}), 1);
    start();
    expect_screen("f.edt  line 1 col 1");
    e2e_result r = e2e_velmo_run(field);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    tmux_keys(screen, {"F1"});
    expect_screen("STAT <VELMO_data>,<output_line>");
    expect_screen("Esc or F2");
    tmux_keys(screen, {"q"});
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"C-f"});
    expect_screen("Search: ");
    tmux_type(screen, "thr");
    tmux_keys(screen, {"Enter"});
    expect_screen("line 3 col 1");
    tmux_keys(screen, {"C-k", "C-z", "End"});
    expect_screen("line 3 col 6");
    tmux_type(screen, "!");
    tmux_keys(screen, {"C-q"});
    expect_screen("Save changes to f.edt?");
    tmux_keys(screen, {"Escape"});
    expect_screen("modified");
    tmux_keys(screen, {"C-w"});
    expect_screen("Save as: ");
    tmux_type(screen, "g.edt");
    tmux_keys(screen, {"Enter"});
    expect_screen("Saved g.edt");
    // The editor holds the file it edits against velmo run, and lets the one before go.
    EXPECT_EQ(e2e_velmo_run(path("g.edt")).status, 1);
    EXPECT_EQ(e2e_velmo_run(field).status, 0);
    tmux_keys(screen, {"C-q"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
    EXPECT_EQ(e2e_file_read(path("g.edt")), " one\n two\n three!\n");
    EXPECT_EQ(e2e_file_read(field), " one\n two\n three\n");
}

// Bad input and a missing terminal end velmo edit at once with status 2, touching nothing.
TEST_F(edit_run_test, bad_input_changes_nothing) {
    ASSERT_EQ(e2e_file_write(path("long.edt"), " 1234567890\n"), 1);
    struct {
        std::vector<std::string> args; // after "edit"
        std::string message;
    } cases[] = {
        {{}, "velmo: no field file given (see 'velmo edit --help')\n"},
        {{"f.edt", "--out", "g.edt"}, "velmo: unknown option '--out' (see 'velmo edit --help')\n"},
        {{"f.edt", "--keys", "N"}, "velmo: unknown option '--keys' (see 'velmo edit --help')\n"},
        {{"f.edt", "12"}, "velmo: unexpected argument '12' (see 'velmo edit --help')\n"},
        {{"long.edt", "--width", "10"},
         "velmo: long.edt: line 1 is longer than the width 10 (11 bytes)\n"},
        {{"f.edt"}, "velmo: the editor needs a terminal as its standard input and output\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"edit"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e_run_options options;
        options.cwd = dir;
        e2e_result r = e2e_program_run(e2e_velmo_path(), args, options);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"long.edt"})) << c.message;
    }
    e2e_result help = e2e_program_run(e2e_velmo_path(), {"help"});
    EXPECT_NE(help.out.find("velmo edit FIELD [options]"), std::string::npos) << help.out;
}

// Typing that goes on without a pause still reaches the recovery file within about a second
// of the first change, and again while it goes on: a SIGKILL in the middle loses little.
TEST_F(edit_run_test, recovery_kept_while_typing_goes_on) {
    ASSERT_EQ(e2e_file_write(field, " first\n"), 1);
    start();
    expect_screen("f.edt  line 1 col 1");
    line_go(2);
    const std::string typed = "abcdefghijklmnop";
    bool written_while_typing = false;
    for (size_t i = 0; i < typed.size(); ++i) {
        tmux_type(screen, typed.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (i == 11) written_while_typing = e2e_file_exists(field + ".recover") != 0;
    }
    EXPECT_TRUE(written_while_typing);
    const int pid = atoi(tmux_value(screen, "pane_pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    tmux_wait_end(screen);
    const std::string kept = e2e_file_read(field + ".recover");
    ASSERT_EQ(kept.rfind(" first\n abcdefgh", 0), 0u) << kept;
    EXPECT_EQ(e2e_file_read(field), " first\n");
}

// Home stays in the text, Ctrl-T reaches the control column, Ctrl-D deletes a line, Ctrl-Y
// redoes what Ctrl-Z undid, Ctrl-Home and Ctrl-End go to the field's start and end, and F1
// says so (its arrows scroll, Left and Right too).
TEST_F(edit_run_test, keys_that_do_what_they_say) {
    ASSERT_EQ(e2e_field_write(field, {" one", " two", " three"}), 1);
    start();
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"End", "Home", "Home"});
    expect_screen("line 1 col 1 ");
    tmux_type(screen, "x");
    expect_screen("xone");
    tmux_keys(screen, {"C-t"});
    expect_screen("line 1 col 0 ");
    tmux_type(screen, "Ab");
    expect_screen("line 1 col 2 ");
    tmux_keys(screen, {"C-End"});
    expect_screen("line 3 col 6 ");
    tmux_keys(screen, {"C-Home"});
    expect_screen("line 1 col 1 ");
    line_go(2);
    tmux_keys(screen, {"C-d"});
    expect_screen("line 2 col 1 ");
    tmux_keys(screen, {"C-z", "C-z"});
    expect_screen("   1 A xone");
    expect_screen("   2   two");
    expect_screen("line 1 col 1 ");
    tmux_keys(screen, {"C-y"});
    expect_screen("   1 A bxone");
    tmux_keys(screen, {"C-y"});
    expect_screen("   2   three");
    tmux_keys(screen, {"C-y"});
    expect_screen("Nothing to redo");
    tmux_keys(screen, {"C-s"});
    expect_screen("Saved f.edt");
    EXPECT_EQ(e2e_file_read(field), "Abxone\n three\n");

    tmux_keys(screen, {"F1"});
    expect_screen("Commands (their words in upper case)");
    tmux_keys(screen, {"Right"});
    expect_screen("Ctrl-G                go to a line by its number");
    expect_screen("Ctrl-Y, Ctrl-Shift-Z  redo");
    expect_screen("Ctrl-Home, Ctrl-End   the start and the end of the field");
    expect_screen("Ctrl-T                to the control column");
    tmux_keys(screen, {"Left", "Up"});
    expect_screen("Commands (their words in upper case)");
    tmux_keys(screen, {"q"});
    expect_screen("f.edt  line 2 col 1");
    tmux_keys(screen, {"C-q"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
}

// A command's results that replace lines holding text are told, with the way back; results
// below the window are brought into it; a lower-case command word is named in upper case.
TEST_F(edit_run_test, results_told_where_they_went) {
    cities_import();
    std::vector<std::string> lines = {
        " DER x^2", " my note", "", "", "", " corr CITIES,CUR+1", " CORR CITIES,70 VARS=POP,AREA"};
    ASSERT_EQ(e2e_field_write(field, lines), 1);
    start();
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 1: DER ended: it wrote over 1 line that held text - Ctrl-Z undoes");
    expect_screen("   2*x");
    tmux_keys(screen, {"C-z"});
    expect_screen("my note");
    line_go(6);
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 6: 'corr' is no command: command words are upper case (did you mean "
                  "CORR?)");
    line_go(7);
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 7: CORR ended");
    expect_screen("line 70 col 1"); // the window went to the results, and the cursor with it
    expect_screen("  70   Means");
    tmux_keys(screen, {"C-q", "n"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
}

// Keys typed while a module runs go to it, as the status line says; those it never read come
// back to the field when it ends.
TEST_F(edit_run_test, keys_the_module_never_read_come_back) {
    const std::string programs = path("programs");
    ASSERT_EQ(mkdir(programs.c_str(), 0755), 0);
    ASSERT_EQ(symlink(VELMO_FAKE_MODULE, (programs + "/basicstat").c_str()), 0);
    ASSERT_EQ(e2e_field_write(field, {" STAT SLEEP 1500", "", " STAT KEY"}), 1);
    start({"--program-dir", programs});
    expect_screen("f.edt  line 1 col 1");
    line_go(2);
    line_go(1);
    tmux_keys(screen, {"Escape"});
    expect_screen("Running STAT (line 1): keys go to STAT  Ctrl-C stops it");
    tmux_type(screen, "ab");
    tmux_keys(screen, {"Down"});
    tmux_type(screen, "c");
    expect_screen("Line 1: STAT ended");
    expect_screen("   1   abSTAT SLEEP 1500");
    expect_screen("   2     c"); // Down kept the column
    // A module that reads one key takes only the first.
    line_go(3);
    tmux_keys(screen, {"Escape"});
    expect_screen("Running STAT (line 3)");
    tmux_type(screen, "qz");
    expect_screen("Line 3: STAT ended");
    expect_screen("key=113");
    expect_screen("   3   zSTAT KEY");
    tmux_keys(screen, {"C-q", "n"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
}

// At 80 x 24 the field takes every row but the status line once a command has ended, and the
// status line, the recovery question and F1 wrap what does not fit instead of cutting it.
TEST_F(edit_run_test, a_small_terminal_shows_everything) {
    ASSERT_EQ(e2e_field_write(field, {" corr CITIES,CUR+1", " DER x^2"}), 1);
    ASSERT_EQ(e2e_file_write(field + ".recover", " corr CITIES,CUR+1\n DER x^2\n mine\n"), 1);
    start({}, 80, 24);
    expect_joined("holds unsaved changes. Y: restore, N: discard, Esc: quit");
    tmux_keys(screen, {"n"});
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"Escape"});
    expect_joined("Line 1: 'corr' is no command: command words are upper case (did you mean "
                  "CORR?)");
    line_go(2);
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 2: DER ended");
    // The window shows the field from the command line on, on 23 rows.
    std::vector<std::string> rows = e2e_lines(tmux_capture(screen));
    ASSERT_GE(rows.size(), 23u);
    EXPECT_EQ(rows[0].substr(0, 4), "   2") << tmux_capture(screen);
    EXPECT_EQ(rows[22].substr(0, 4), "  24") << tmux_capture(screen);
    // F4: the message area again, on the field's last ten rows.
    tmux_keys(screen, {"F4"});
    const auto unfolded = [&] {
        const std::vector<std::string> now = e2e_lines(tmux_capture(screen));
        return now.size() > 13 && now[12].rfind("  14", 0) == 0 && now[13].rfind("  15", 0) != 0;
    };
    for (int i = 0; i < 600 && !unfolded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(unfolded()) << tmux_capture(screen);
    // On the DER line F1 opens DER's page, and F1 there the key list.
    tmux_keys(screen, {"F1"});
    expect_screen("DER: symbolic derivative of an expression");
    tmux_keys(screen, {"F1", "NPage"});
    expect_joined("Ctrl-T to the control column (column 0): the character typed there is the "
                  "line's label");
    tmux_keys(screen, {"q"});
    tmux_keys(screen, {"C-q", "n"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
}

// F1 on a command's line opens that command's page of the manual, which scrolls and searches;
// F1 there shows the key list, and F1 on a line without a command the key list at once.
TEST_F(edit_run_test, f1_opens_the_commands_page) {
    ASSERT_EQ(e2e_field_write(field, {" CORR CITIES,CUR+1", " a note"}), 1);
    start();
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"F1"});
    expect_screen("CORR: means, standard deviations and correlations");
    tmux_keys(screen, {"/"});
    expect_screen("Search: ");
    tmux_type(screen, "compared with r");
    tmux_keys(screen, {"Enter"});
    expect_screen("## Compared with R");
    tmux_keys(screen, {"/"});
    tmux_type(screen, "no such words");
    tmux_keys(screen, {"Enter"});
    expect_screen("'no such words' is not on this page");
    tmux_keys(screen, {"F1"});
    expect_screen("Commands (their words in upper case)");
    tmux_keys(screen, {"q"});
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"Down", "F1"});
    expect_screen("Commands (their words in upper case)");
    tmux_keys(screen, {"q"});
    tmux_keys(screen, {"C-q"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
}

// A paste is one change, undone at once, and one too large for the field is refused whole at
// once (10 MB), with the keys that stop things answering right after it.
TEST_F(edit_run_test, pastes_taken_whole) {
    ASSERT_EQ(e2e_field_write(field, {" one two"}), 1);
    ASSERT_EQ(e2e_file_write(path("small.txt"), "alpha\nbeta "), 1);
    ASSERT_EQ(e2e_file_write(path("big.txt"), std::string(10 * 1024 * 1024, 'x')), 1);
    start();
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"Right", "Right", "Right", "Right"});
    expect_screen("line 1 col 5 ");
    ASSERT_EQ(tmux_run(screen, {"load-buffer", "-b", "small", path("small.txt")}).status, 0);
    ASSERT_EQ(tmux_run(screen, {"paste-buffer", "-p", "-b", "small"}).status, 0);
    expect_screen("Pasted 11 bytes");
    expect_screen("   1   one alpha");
    expect_screen("   2   beta two");
    expect_screen("line 2 col 6 ");
    tmux_keys(screen, {"C-z"});
    expect_screen("   1   one two");
    ASSERT_EQ(tmux_run(screen, {"load-buffer", "-b", "big", path("big.txt")}).status, 0);
    ASSERT_EQ(tmux_run(screen, {"paste-buffer", "-p", "-b", "big"}).status, 0);
    expect_screen("The paste of 10485760 bytes is refused: it is more than the field can hold");
    tmux_keys(screen, {"C-q"}); // nothing changed since the undo: it quits at once
    EXPECT_EQ(tmux_wait_end(screen), 0);
    EXPECT_EQ(e2e_file_read(field), " one two\n");
}

// velmo run from a terminal: the module sets the terminal's mode once for its whole run and
// puts it back at its end, however often it asks the keyboard between observations (strace
// counts the switches); the results are those of a run without a terminal.
TEST_F(edit_run_test, run_from_a_terminal_switches_its_mode_once) {
    std::string strace;
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace"})
        if (access(candidate, X_OK) == 0) strace = candidate;
    ASSERT_FALSE(strace.empty()) << "strace is missing (scripts/install-deps.sh)";
    std::string csv = "X,Y\n";
    for (int i = 1; i <= 20000; ++i)
        csv += std::to_string(i % 97) + "," + std::to_string(i % 13) + "\n";
    ASSERT_EQ(e2e_file_write(path("BIG.csv"), csv), 1);
    e2e_result imported = e2e_program_run(
        e2e_velmo_path(), {"data", "import", path("BIG.csv"), "BIG", "--data-dir", dir});
    ASSERT_EQ(imported.status, 0) << imported.err;
    ASSERT_EQ(e2e_file_write(path("plain.edt"), " CORR BIG,CUR+1\n"), 1);
    e2e_result plain = e2e_velmo_run(path("plain.edt"));
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(e2e_file_write(field, " CORR BIG,CUR+1\n"), 1);
    // The leak checker of a sanitizer build cannot run under strace.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    const std::string options =
        std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    ASSERT_EQ(tmux_start(&screen, dir, 100, 30,
                         {"env", options, strace, "-f", "-qq", "-e", "trace=ioctl", "-o",
                          "trace.txt", e2e_velmo_path(), "run", "f.edt"}),
              1)
        << screen.error;
    EXPECT_EQ(tmux_wait_end(screen), 0) << tmux_capture(screen);
    EXPECT_EQ(e2e_file_read(field), e2e_file_read(path("plain.edt")));
    int switches = 0;
    for (const std::string& line : e2e_lines(e2e_file_read(path("trace.txt"))))
        if (line.find("TCSETS") != std::string::npos) ++switches;
    EXPECT_LE(switches, 2) << e2e_file_read(path("trace.txt")).substr(0, 2000);
    EXPECT_GE(switches, 1); // the module did ask the terminal
}

// The editor holds its file against velmo run --out, notices a change made to the file on
// disk, and asks before Ctrl-S writes over it.
TEST_F(edit_run_test, changes_on_disk_are_not_written_over_unseen) {
    ASSERT_EQ(e2e_field_write(field, {" one"}), 1);
    ASSERT_EQ(e2e_field_write(path("x.edt"), {" DER x^2"}), 1);
    start();
    expect_screen("f.edt  line 1 col 1");
    e2e_result r = e2e_velmo_run(path("x.edt"), {"--out", field});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo: " + field + " is in use by another velmo run (waited 3 seconds)\n");
    EXPECT_EQ(e2e_file_read(field), " one\n");

    ASSERT_EQ(e2e_file_write(field, " changed elsewhere\n"), 1);
    expect_screen("f.edt was changed on disk: Ctrl-S asks before writing over it");
    tmux_type(screen, "x");
    tmux_keys(screen, {"C-s"});
    expect_screen("f.edt was changed on disk since it was opened or saved. Y: write over it, N: "
                  "do not save");
    tmux_keys(screen, {"n"});
    expect_screen("Not saved: f.edt holds changes made elsewhere");
    EXPECT_EQ(e2e_file_read(field), " changed elsewhere\n");
    tmux_keys(screen, {"C-s"});
    expect_screen("f.edt was changed on disk since it was opened or saved.");
    tmux_keys(screen, {"y"});
    expect_screen("Saved f.edt");
    EXPECT_EQ(e2e_file_read(field), " xone\n");
    // What the editor wrote itself is no change on disk.
    tmux_type(screen, "y");
    tmux_keys(screen, {"C-s"});
    expect_screen("Saved f.edt");
    EXPECT_EQ(e2e_file_read(field), " xyone\n");
    tmux_keys(screen, {"C-q"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
    // Once the editor let it go, --out writes it.
    r = e2e_velmo_run(path("x.edt"), {"--out", field});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(e2e_file_read(field).find("2*x"), std::string::npos);
}

// A full field grows: a line split on the 1000-line field, and results past its line 1000,
// find room; with --lines its size stays and the results that did not fit are counted.
TEST_F(edit_run_test, a_full_field_grows) {
    cities_import();
    std::vector<std::string> lines(1000, "");
    lines[994] = " CORR CITIES,CUR+1 VARS=POP,AREA";
    lines[999] = " last";
    ASSERT_EQ(e2e_field_write(field, lines), 1);
    e2e_result full = e2e_velmo_run(field, {"--out", path("full.edt")});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("velmo: line 995: CORR ended, but "), std::string::npos) << full.err;
    EXPECT_NE(full.err.find(" result lines did not fit in the field (it ends at line 1000)"),
              std::string::npos)
        << full.err;

    start({"--lines", "1000"});
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"Enter"});
    expect_screen("The field is full: its last line is not blank");
    line_go(995);
    tmux_keys(screen, {"Escape"});
    expect_joined("result lines did not fit in the field (it ends at line 1000)");
    tmux_keys(screen, {"C-q", "n"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
    tmux_stop(&screen);

    start();
    expect_screen("f.edt  line 1 col 1");
    tmux_keys(screen, {"Enter"});
    expect_screen("f.edt  line 2 col 1");
    line_go(996);
    tmux_keys(screen, {"Escape"});
    expect_screen("Line 996: CORR ended");
    tmux_keys(screen, {"C-s"});
    expect_screen("Saved f.edt");
    tmux_keys(screen, {"C-q"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
    const std::vector<std::string> saved = e2e_field_read(field);
    ASSERT_GT(saved.size(), 1003u);
    EXPECT_EQ(saved[995], " CORR CITIES,CUR+1 VARS=POP,AREA");
    EXPECT_EQ(saved[996].rfind(" Means, std.devs and correlations of CITIES", 0), 0u) << saved[996];
    // The whole report: the 5 lines that fitted lines 996 to 1000 in the run without room, and
    // the ones it counted as not fitting.
    const size_t but = full.err.find("ended, but ");
    ASSERT_NE(but, std::string::npos) << full.err;
    const size_t dropped = std::stoul(full.err.substr(but + 11));
    EXPECT_EQ(saved.size(), 996 + 5 + dropped);
}

} // namespace
