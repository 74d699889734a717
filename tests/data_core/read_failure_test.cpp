// Reads of a data file that fail, or find the file shorter than it was at the open (cut by
// another program), are the stream's read failure: the values not read come as zeros, and the
// check a pass makes before it shows anything refuses them with the file's path.
#include <cerrno>
#include <cstring>
#include <string>

#include "kit/data/data_file.h"
#include "kit/data/observation_pass.h"
#include "tests/data_core/data_core_support.h"

namespace {

using read_failure_test = data_host_test;

constexpr int records_n = 30000; // 12-byte records: past several of the stream's windows

// Records of a single and a double whose values are the record's number j and -j.
std::string numbered_bytes(int n) {
    file_layout f;
    f.len = 12;
    f.fields = {{0, 4, "4A- ", "F"}, {4, 8, "8A- ", "D"}};
    for (int j = 1; j <= n; ++j)
        f.records += float_bytes(static_cast<float>(j)) + double_bytes(-j);
    return layout_bytes(f);
}

// Loads both fields of every record in turn. Returns the number of records whose values are not
// their own (j and -j); first_wrong, when not null, gets the first of them (0: none).
int values_wrong(data_file* d, int* first_wrong = nullptr) {
    int wrong = 0;
    if (first_wrong != nullptr) *first_wrong = 0;
    for (int j = 1; j <= d->n; ++j) {
        double x = -1, y = -1;
        data_file_value_load(d, j, 0, &x);
        data_file_value_load(d, j, 1, &y);
        if (x == j && y == -j) continue;
        if (wrong++ == 0 && first_wrong != nullptr) *first_wrong = j;
    }
    return wrong;
}

TEST_F(read_failure_test, a_failed_or_cut_read_is_told_and_a_whole_one_is_not) {
    const std::string bytes = numbered_bytes(records_n);
    const size_t records = bytes.size() - static_cast<size_t>(records_n) * 12;
    struct read_case {
        const char* label;
        int64_t
            failing_read; // the backend read of the pass from which on every one fails, -1: none
        size_t cut_to;    // the memory's size after the open, 0: as it was
        int failed;       // the pass's reads fail
        int reason;       // data_file_error_reason then
        int first_wrong;  // the first record whose values are not its own, 0: not known
    };
    const size_t last_record = records + static_cast<size_t>(records_n - 1) * 12;
    const read_case cases[] = {
        {"every read whole", -1, 0, 0, 0, 0},
        {"the pass's first read fails", 0, 0, 1, EIO, 0},
        {"a later read fails", 3, 0, 1, EIO, 0},
        {"cut in the middle of a record", -1, records + 12 * 20000 + 5, 1, ENODATA, 20001},
        {"cut after the last record's single", -1, last_record + 4, 1, ENODATA, records_n},
        {"cut to nothing", -1, 1, 1, ENODATA, 0},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.label);
        host();
        data_memory memory;
        ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
        data_file d;
        ASSERT_EQ(data_file_open_io("CUT", data_memory_io(&memory), &d, 0, 0, 0, 0), 1);
        // The open read the first window; the reads counted from here are the pass's.
        fault_countdown_set(&data_read_fault, c.failing_read, 1);
        if (c.cut_to > 0) memory.size = c.cut_to;
        int first_wrong = 0;
        const int wrong = values_wrong(&d, &first_wrong);
        const int64_t reads = data_read_fault.calls;
        fault_countdown_set(&data_read_fault, -1, 0);
        EXPECT_EQ(data_file_read_failed(&d), c.failed);
        EXPECT_EQ(data_file_error(&d), c.failed);
        EXPECT_EQ(data_file_error_reason(&d), c.reason);
        if (c.failed == 0) {
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(reads, 3); // the failing reads above are reads of this pass
            EXPECT_EQ(shown([&] { EXPECT_EQ(data_file_read_check(&d), 1); }), "");
        } else {
            EXPECT_GT(wrong, 0);
            EXPECT_EQ(shown([&] { EXPECT_EQ(data_file_read_check(&d), -1); }),
                      "\nCannot read Velmo data file CUT!\nPress any key!");
        }
        // A cut file's values are its own up to the cut.
        if (c.first_wrong > 0) {
            EXPECT_EQ(first_wrong, c.first_wrong);
        }
        data_file_close(&d);
        data_memory_release(&memory);
    }
}

TEST_F(read_failure_test, the_unattended_run_reports_the_failure_line) {
    const std::string bytes = numbered_bytes(records_n);
    host({}, 2);
    data_memory memory;
    ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
    data_set d;
    ASSERT_EQ(data_file_open_io("CUT", data_memory_io(&memory), &d.file, 0, 0, 0, 0), 1);
    ASSERT_EQ(dataset_file_complete(&d), 1);
    memory.size = bytes.size() / 2;
    values_wrong(&d.file);
    EXPECT_EQ(dataset_read_check(&d), -1);
    EXPECT_EQ(report(), "\376\376\376@1@FILE OPEN@Cannot read Velmo data file CUT!@");
    dataset_close(&d);
    data_memory_release(&memory);
}

TEST_F(read_failure_test, a_file_whose_tables_cannot_be_read_is_not_called_damaged) {
    const std::string bytes = numbered_bytes(10);
    struct open_case {
        const char* label;
        int64_t failing_read;
        const char* message;
    };
    const open_case cases[] = {
        {"the first read fails", 0, "\nCannot read Velmo data file OPEN!\nPress any key!"},
        {"every read whole", -1, ""},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.label);
        host();
        data_memory memory;
        ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
        data_file d;
        fault_countdown_set(&data_read_fault, c.failing_read, 0);
        int result = 0;
        const std::string message = shown(
            [&] { result = data_file_open_io("OPEN", data_memory_io(&memory), &d, 0, 0, 0, 0); });
        fault_countdown_set(&data_read_fault, -1, 0);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(result, c.failing_read < 0 ? 1 : -1);
        if (result == 1) {
            EXPECT_EQ(values_wrong(&d), 0);
            data_file_close(&d);
        }
        data_memory_release(&memory);
    }
}

// A file whose last record ends with its last field, short of the record length, is whole:
// reading up to its end is no failure. Nor is reading back what the run wrote past the end.
TEST_F(read_failure_test, a_short_last_record_and_written_records_read_whole) {
    file_layout f;
    f.len = 12;
    f.fields = {{0, 4, "4A- ", "F"}};
    for (int j = 1; j <= records_n; ++j)
        f.records += float_bytes(static_cast<float>(j)) + std::string(8, ' ');
    std::string bytes = layout_bytes(f);
    bytes.resize(bytes.size() - 8);
    host();
    data_memory memory;
    ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
    data_file d;
    ASSERT_EQ(data_file_open_io("SHORT", data_memory_io(&memory), &d, 0, 0, 0, 1), 1);
    int wrong = 0;
    for (int j = 1; j <= records_n; ++j) {
        double x = -1;
        data_file_value_load(&d, j, 0, &x);
        wrong += x != j;
    }
    EXPECT_EQ(wrong, 0);
    // Bytes written far past the end, then read back after reading elsewhere.
    const int32_t beyond = static_cast<int32_t>(bytes.size()) + 200000;
    data_file_write(&d, "ABCD", 4, beyond);
    double x = -1;
    data_file_value_load(&d, 1, 0, &x);
    char back[5];
    data_file_read(&d, back, 4, beyond);
    EXPECT_EQ(std::string(back), "ABCD");
    EXPECT_EQ(x, 1);
    EXPECT_EQ(data_file_read_failed(&d), 0);
    EXPECT_EQ(data_file_error(&d), 0);
    data_file_close(&d);
    data_memory_release(&memory);
}

// A failed write leaves the file shorter than the stream knows; the write is what failed, and
// what the kit says.
TEST_F(read_failure_test, a_write_that_failed_first_stays_the_failure) {
    const std::string bytes = numbered_bytes(10);
    host();
    data_memory memory;
    ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
    data_file d;
    ASSERT_EQ(data_file_open_io("W", data_memory_io(&memory), &d, 0, 0, 0, 1), 1);
    const int32_t beyond = static_cast<int32_t>(bytes.size()) + 100000;
    fault_countdown_set(&data_write_fault, 0, 0);
    data_file_write(&d, "ABCD", 4, beyond);
    data_file_flush(&d);
    fault_countdown_set(&data_write_fault, -1, 0);
    char back[5];
    data_file_read(&d, back, 4, beyond - 2);
    EXPECT_EQ(data_file_error(&d), 1);
    EXPECT_EQ(data_file_read_failed(&d), 0);
    EXPECT_EQ(shown([&] { EXPECT_EQ(data_file_written(&d), -1); }),
              "\nCannot write to data W\nPress any key!");
    data_file_close(&d);
    data_memory_release(&memory);
}

} // namespace

namespace {

// A matrix file read as a data set and cut by another program after the open: the elements past
// the cut load as 0 and the check refuses them with the file's path; a whole file passes.
TEST_F(read_failure_test, a_matrix_file_cut_after_the_open_is_told) {
    std::vector<std::string> rows, columns = {"A", "B"};
    std::vector<std::vector<double>> values;
    for (int r = 1; r <= 3000; ++r) {
        rows.push_back("R" + std::to_string(r));
        values.push_back({r + 0.5, -r * 2.0});
    }
    const std::string bytes = matrix_file_bytes(rows, columns, values);
    struct cut_case {
        const char* label;
        size_t cut_to; // 0: not cut
        int first_wrong;
    };
    // Rows of 24 bytes after a 256-byte head and 16 bytes of column labels.
    const cut_case cases[] = {
        {"whole", 0, 0},
        {"cut inside row 2001", 256 + 16 + 24 * 2000 + 12, 2001},
        {"cut after row 2999", 256 + 16 + 24 * 2999, 3000},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.label);
        host();
        file_bytes_write(dir + "M.M", bytes);
        data_set d;
        ASSERT_EQ(matrix_data_set_open("M.M", &d), 1);
        if (c.cut_to > 0) {
            ASSERT_EQ(truncate((dir + "M.M").c_str(), static_cast<off_t>(c.cut_to)), 0);
        }
        int first_wrong = 0;
        for (int j = 1; j <= d.n && first_wrong == 0; ++j) {
            double a = -1, b = -1;
            matrix_data_set_load(&d, j, 1, &a);
            matrix_data_set_load(&d, j, 2, &b);
            if (a != j + 0.5 || b != -j * 2.0) first_wrong = j;
        }
        for (int j = 1; j <= d.n; ++j) {
            double a = -1;
            matrix_data_set_load(&d, j, 1, &a);
        }
        EXPECT_EQ(first_wrong, c.first_wrong);
        EXPECT_EQ(dataset_read_failed(&d), c.cut_to > 0);
        EXPECT_EQ(shown([&] { EXPECT_EQ(dataset_read_check(&d), c.cut_to > 0 ? -1 : 1); }),
                  c.cut_to > 0 ? "\nCannot read matrix file " + dir + "M.M!\nPress any key!" : "");
        dataset_close(&d);
    }
}

} // namespace

namespace {

// A file opened read-only of which a read failed is not opened again for writing: what would be
// written may come of the values it did not give.
TEST_F(read_failure_test, a_file_whose_read_failed_is_not_reopened_for_writing) {
    const std::string bytes = numbered_bytes(records_n);
    struct reopen_case {
        const char* label;
        int64_t failing_read;
        const char* message;
    };
    const reopen_case cases[] = {
        {"a read failed", 0, "\nCannot read Velmo data file %s!\nPress any key!"},
        {"every read whole", -1, ""},
    };
    for (const reopen_case& c : cases) {
        SCOPED_TRACE(c.label);
        file_bytes_write(dir + "RO.SVO", bytes);
        host();
        data_file d;
        ASSERT_EQ(data_file_open("RO", &d, 0, 0, 0, 0), 1);
        fault_countdown_set(&data_read_fault, c.failing_read, 0);
        values_wrong(&d);
        fault_countdown_set(&data_read_fault, -1, 0);
        std::string expected = c.message;
        const size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, dir + "RO.SVO");
        int result = 0;
        EXPECT_EQ(shown([&] { result = data_file_reopen_writable("RO", &d); }), expected);
        EXPECT_EQ(result, c.failing_read < 0 ? 1 : -1);
        data_file_close(&d);
        EXPECT_EQ(file_bytes_read(dir + "RO.SVO"), bytes);
    }
}

} // namespace
