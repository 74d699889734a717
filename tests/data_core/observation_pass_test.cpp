// The scaffolding of the passes over observations: the integer text, and the echo of
// observation numbers in both forms, collected or shown at once, with the key toggle and the
// SPACE question, judged against what printf writes.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/data/observation_pass.h"
#include "tests/data_core/data_core_support.h"

namespace {

TEST(integer_text, as_printf_writes_it) {
    for (int64_t k : {int64_t{0}, int64_t{7}, int64_t{-7}, int64_t{10}, int64_t{99}, int64_t{-100},
                      int64_t{INT32_MAX}, int64_t{INT32_MIN}, INT64_MAX, INT64_MIN}) {
        char text[24], expected[24];
        snprintf(expected, sizeof expected, "%lld", static_cast<long long>(k));
        EXPECT_EQ(integer_text(k, text), static_cast<int>(strlen(expected))) << k;
        EXPECT_STREQ(text, expected);
    }
}

// The messages shown, without the line breaks the message area puts in.
std::string unwrapped(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\n') out += c;
    return out;
}

struct observation_pass_test : data_host_test {
    // Shows the numbers through an echo over a data set of the kind, calling for keys after
    // each, and returns what was shown.
    std::string echoed(const std::vector<int32_t>& numbers, int16_t kind,
                       observation_number_form form, observation_key_reading keys) {
        data_set d;
        d.kind = kind;
        observation_echo e;
        return unwrapped(shown([&] {
            observation_echo_start(&e, &d, form, keys);
            for (int32_t j : numbers) {
                observation_echo_number(&e, j);
                observation_echo_keys(&e);
            }
            observation_echo_flush(&e);
        }));
    }
};

TEST_F(observation_pass_test, numbers_shown_as_printf_writes_them) {
    host();
    std::vector<int32_t> runs;
    for (int32_t j = 1; j <= 130; ++j)
        runs.push_back(j); // counted on, past 9 and 99, in messages of at most 255 characters
    for (int32_t j : {998, 999, 1000, 1001, 5, 6, -3, -2, -1, 0, 1, 2, 9, 11, 12})
        runs.push_back(j); // jumps, negatives and 0
    runs.push_back(INT32_MAX - 1);
    runs.push_back(INT32_MAX);
    for (observation_number_form form : {observation_blank_before, observation_blank_after})
        for (int16_t kind : {dataset_kind_file, dataset_kind_block}) {
            std::string expected;
            for (int32_t j : runs) {
                char text[24];
                snprintf(text, sizeof text, form == observation_blank_before ? "% ld" : "%ld ",
                         static_cast<long>(j));
                expected += text;
            }
            EXPECT_EQ(echoed(runs, kind, form, observation_key_alone), expected)
                << "form " << form << ", kind " << kind;
        }
}

TEST_F(observation_pass_test, a_range_shows_what_its_numbers_show) {
    host();
    // Runs across 9, 99 and 9999, from and through 0 and the negatives, up to the largest
    // number, one after a jump, and more than a collected text holds.
    const struct {
        int32_t first, last;
    } ranges[] = {{1, 130}, {95, 105}, {9990, 10010}, {-12, 3}, {INT32_MAX - 3, INT32_MAX},
                  {7, 7},   {2, 1},    {1, 3000}};
    for (observation_number_form form : {observation_blank_before, observation_blank_after})
        for (int16_t kind : {dataset_kind_file, dataset_kind_block}) {
            std::vector<int32_t> numbers;
            data_set d;
            d.kind = kind;
            observation_echo e;
            const std::string got = unwrapped(shown([&] {
                observation_echo_start(&e, &d, form, observation_key_alone);
                for (const auto& r : ranges) {
                    observation_echo_range(&e, r.first, r.last);
                    for (int64_t j = r.first; j <= r.last; ++j)
                        numbers.push_back(static_cast<int32_t>(j));
                }
                observation_echo_flush(&e);
            }));
            EXPECT_EQ(got, echoed(numbers, kind, form, observation_key_alone))
                << "form " << form << ", kind " << kind;
        }
}

TEST_F(observation_pass_test, keys_toggle_the_display_and_space_offers_to_stop) {
    struct {
        const char* label;
        const char* keys;
        observation_key_reading reading;
        std::string expected;
    } cases[] = {
        // One key turns the display off; a second code after it is read with it.
        {"key", "a", observation_key_with_second_code, " 1"},
        {"key and second code", "ab", observation_key_with_second_code, " 1"},
        // Read alone, the second code turns the display on again.
        {"two keys", "ab", observation_key_alone, " 1 3 4 5"},
        // SPACE asks first; after Y the display goes on.
        {"space", " Y", observation_key_with_second_code, " 1 Continue operation (Y/N)? Y 2 3 4 5"},
    };
    for (const auto& c : cases) {
        host_settings s = settings();
        s.keys = c.keys;
        host_open(s, {});
        EXPECT_EQ(echoed({1, 2, 3, 4, 5}, dataset_kind_file, observation_blank_before, c.reading),
                  c.expected)
            << c.label;
    }
}

} // namespace
