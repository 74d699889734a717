// The correlate program's build of the data kit: data files always open for update, and a
// missing file is named as the caller wrote it.
#include "kit/data/dataset.h"
#include "tests/data_core/data_core_support.h"

namespace {

using data_early_test = data_host_test;

// Both ways of opening a missing file are tried here, by dataset_open and by data_file_open, in
// run mode 1 where the message goes to the screen and in run mode 2 where it goes to the report.
TEST_F(data_early_test, missing_files_are_named_as_written) {
    host();
    // A blank is set first so that the check after the failed open can tell that this message
    // leaves message_shadow as it was.
    host_link.message_shadow = ' ';
    data_set d;
    EXPECT_EQ(shown([&] { EXPECT_EQ(dataset_open("nofile", &d), -1); }),
              "\nVelmo data file NOFILE not found!\nPress any key!");
    EXPECT_EQ(host_link.message_shadow, ' ');
    data_file f;
    host_image_text_set(&h.image, h.image.active_data_name, 256, "CURRENT");
    EXPECT_EQ(shown([&] { EXPECT_EQ(data_file_open("*", &f), -1); }),
              "\nVelmo data file CURRENT not found!\nPress any key!");
    host({}, 2);
    EXPECT_EQ(data_file_open("x", &f), -1);
    EXPECT_EQ(report(), "\376\376\376@1@FILE OPEN@Velmo data file x not found!@");
}

// The data set is opened through the read-only call, yet the save of 9 must reach the file without
// a recorded error. The one-byte record is the last byte of the file, so back() reads the stored
// value.
TEST_F(data_early_test, every_open_is_for_update) {
    file_layout f;
    f.len = 1;
    f.fields = {{0, 1, "1A- ", "X"}};
    f.records = "\x01";
    file_bytes_write(dir + "F.SVO", layout_bytes(f));
    host();
    data_set d;
    ASSERT_EQ(dataset_open_readonly("F", &d), 1);
    EXPECT_EQ(dataset_make_writable("F", &d), 1);
    data_file_value_save(&d.file, 1, 0, 9);
    EXPECT_EQ(data_file_flush(&d.file), 1);
    EXPECT_EQ(data_file_error(&d.file), 0);
    dataset_close(&d);
    EXPECT_EQ(file_bytes_read(dir + "F.SVO").back(), '\x09');
}

} // namespace
