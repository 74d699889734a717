// VAR through velmo run on a terminal, on a data file that another program cuts short while the
// pass runs: SPACE stops the pass at its question, the file is cut, and Y lets the pass go on
// into the records that are gone. The run must end with the kit's message for the file, and
// the file must not get the new field of values computed from bytes that were not there.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/editor/tmux_screen.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

class var_cut_run : public e2e_test {
  protected:
    void TearDown() override {
        tmux_stop(&screen);
        e2e_test::TearDown();
    }
    tmux_screen screen;
};

// The screen as one text, its rows joined (long messages wrap).
std::string screen_text(const tmux_screen& t) {
    std::string text;
    for (char c : tmux_capture(t))
        if (c != '\n') text += c;
    return text;
}

TEST_F(var_cut_run, a_file_cut_during_the_pass_is_told_and_gets_no_new_field) {
    ASSERT_FALSE(tmux_program().empty()) << "tmux is missing (scripts/install-deps.sh)";
    // Enough observations, and work enough for each, that the pass runs for seconds.
    constexpr int observations = 400000;
    std::vector<std::vector<test_cell>> rows;
    rows.reserve(observations);
    for (int j = 1; j <= observations; ++j)
        rows.push_back({0.5 * j});
    const std::string before =
        data_file_bytes({{"A", "8A  "}}, rows, {.spare_slots = 1, .spare_bytes = 8});
    const size_t records = before.size() - static_cast<size_t>(observations) * 16;
    ASSERT_EQ(e2e_file_write(path("D.SVO"), before), 1);
    const std::vector<std::string> lines = {" VAR Z:8=for(i=1)to(200)sum(A*i) TO D"};
    ASSERT_EQ(e2e_field_write(path("f.edt"), lines), 1);

    ASSERT_EQ(tmux_start(&screen, dir, 100, 30, {e2e_velmo_path(), "run", "f.edt"}), 1)
        << screen.error;
    // SPACE at once: the pass finds it waiting at its first observations (or as it comes).
    tmux_keys(screen, {"Space"});
    ASSERT_TRUE(tmux_wait(screen, "Continue operation (Y/N)?")) << tmux_capture(screen);
    // Another program cuts the file to its first ten records.
    ASSERT_EQ(truncate(path("D.SVO").c_str(), static_cast<off_t>(records + 10 * 16)), 0);
    tmux_type(screen, "Y");
    const std::string message = "Cannot read Velmo data file " + path("D.SVO") + "!";
    const auto told = [&] { return screen_text(screen).find(message) != std::string::npos; };
    for (int k = 0; k < 600 && !told() && tmux_value(screen, "pane_dead") != "1"; ++k)
        usleep(50000);
    ASSERT_TRUE(told()) << tmux_capture(screen);
    ASSERT_TRUE(tmux_wait(screen, "Press any key!")) << tmux_capture(screen);
    tmux_keys(screen, {"Enter"});
    EXPECT_EQ(tmux_wait_end(screen), 1) << tmux_capture(screen);
    // The message came once, and no other after it.
    const std::string shown = screen_text(screen);
    EXPECT_EQ(shown.find(message), shown.rfind(message));
    EXPECT_EQ(shown.find("Error in"), std::string::npos) << tmux_capture(screen);
    // The run is put back: the header and the descriptors are as before (no field Z), and the
    // journal is gone. What another program cut stays cut.
    const std::string after = e2e_file_read(path("D.SVO"));
    ASSERT_GE(after.size(), records);
    EXPECT_EQ(after.substr(0, records), before.substr(0, records));
    EXPECT_FALSE(e2e_file_exists(path("D.SVO-journal")));
    EXPECT_EQ(e2e_field_read(path("f.edt")), lines);
}

} // namespace
