// Keys a host feeds a module through its standard input: read in order, waited for, and Enter
// once the input has ended.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/host_memory.h"

namespace {

TEST(console_keys, keys_from_the_host_input) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    const int saved_input = dup(STDIN_FILENO);
    ASSERT_GE(saved_input, 0);
    ASSERT_EQ(dup2(keys[0], STDIN_FILENO), STDIN_FILENO);
    close(keys[0]);
    host_block_header* header = host_block_current();
    header->keys_scripted = keys_from_input;

    EXPECT_EQ(key_waiting(), 0);
    ASSERT_EQ(write(keys[1], " n", 2), 2);
    usleep(10000); // key_waiting asks the input at most every few milliseconds
    EXPECT_EQ(key_waiting(), 1);
    EXPECT_EQ(key_waiting(), 1); // the key stays waiting until it is read
    EXPECT_EQ(key_read(), ' ');
    key_push('q');
    EXPECT_EQ(key_read(), 'q'); // a pushed key comes first
    EXPECT_EQ(key_read(), 'n');
    close(keys[1]);
    EXPECT_EQ(key_read(), key_enter); // the input has ended

    header->keys_scripted = keys_from_terminal;
    dup2(saved_input, STDIN_FILENO);
    close(saved_input);
}

} // namespace
