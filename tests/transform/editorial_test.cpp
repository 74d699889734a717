// Editorial functions: textual substitution, user-defined functions, repeated operations with
// and without a running term, the editorial stack's bound, and their messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modules/transform/editorial.h"
#include "tests/transform/editorial_cases.h"
#include "tests/transform/transform_support.h"

namespace {

TEST(name_replace, replaces_every_occurrence_left_to_right) {
    struct {
        const char* text;
        const char* name;
        const char* result;
    } cases[] = {
        {"x*x+1", "x", "R*R+1"}, {"MAX(A,1)", "A", "MRX(R,1)"}, {"aaa", "aa", "Ra"}, {"", "x", ""},
        {"abc", "", "abc"},      {"abc", "abcd", "abc"},        {"xyx", "x", "RyR"},
    };
    for (const auto& c : cases) {
        char text[64];
        EXPECT_EQ(name_replace(c.text, c.name, "R", text, sizeof text), strlen(c.result));
        EXPECT_STREQ(text, c.result) << c.text << " " << c.name;
    }
}

// A result longer than the buffer is cut with its zero byte inside the buffer, and its whole
// length is still told (so that a caller can make room for it).
TEST(name_replace, cuts_at_the_buffer_and_tells_the_whole_length) {
    struct {
        const char* text;
        size_t size;
        const char* kept;
    } cases[] = {
        {"x*x", 1, ""},
        {"x*x", 4, "\3761*"},
        {"x*x", 5, "\3761*\376"},
        {"x*x", 6, "\3761*\3761"},
        {"x*x", 7, "\3761*\3761"},
        {"y", 2, "y"},
    };
    for (const auto& c : cases) {
        char text[8];
        memset(text, '#', sizeof text);
        const size_t whole = c.text[0] == 'y' ? 1 : 5;
        EXPECT_EQ(name_replace(c.text, "x", "\3761", text, c.size), whole) << c.size;
        EXPECT_STREQ(text, c.kept) << c.size;
        // Nothing is written beyond the buffer's size.
        for (size_t k = c.size; k < sizeof text; ++k)
            EXPECT_EQ(text[k], '#') << c.size << " " << k;
    }
    EXPECT_EQ(name_replace("x*x", "x", "\3761", nullptr, 0), 5u);
}

using editorial = transform_test;

TEST_F(editorial, values_of_the_case_table) {
    ASSERT_EQ(prepare(" VAR Z TO D", editorial_definitions), 1);
    for (const editorial_case& c : editorial_cases) {
        evaluation e = evaluate(c.text, c.observation);
        EXPECT_EQ(e.result, c.shown == nullptr ? 1 : -1) << c.label << e.shown;
        if (c.shown == nullptr)
            EXPECT_TRUE(same_value(e.x, c.value)) << c.label << ": " << e.x;
        else
            EXPECT_EQ(e.shown, c.shown) << c.label;
    }
}

// A call of a user-defined function at the same depth of the stack runs the body compiled at
// the call before (a loop's steps, a text evaluated again): the values stay those of the
// body with the arguments of each call, in every observation, nested or not, and a call with
// another number of arguments is still refused. Observation 1: A 1.5, B 2; 2: A -2, B 4.
TEST_F(editorial, calls_again_at_the_same_depth_give_their_own_values) {
    ASSERT_EQ(prepare(" VAR Z TO D", editorial_definitions), 1);
    struct {
        const char* text;
        double first, second; // in observations 1 and 2
    } cases[] = {
        {"for(i=1)to(3)sum(f(i,A))", 12, -9},                   // A * 6 + 3
        {"f(A,B)+(for(i=1)to(2)sum(f(i,i)))", 11, 0},           // A * B + 1 + 2 + 5
        {"twice(for(k=1)to(3)sum(sq(k)))", 392, 392},           // 14 * 14 * 2
        {"for(i=1)to(3)sum(for(j=1)to(2)sum(f(i,j)))", 24, 24}, // 3 i + 2 summed
        {"h(f(1,A),sq(B),1)", -2.5, -18},                       // A + 1 - B * B - 1
        {"ab(f(A,2))", 6, 6},                                   // (2 A + 1) A
        // 2 m m + m n + 1 for m <= n <= 2 (names that no other word of the text holds)
        {"for(n=1)to(2)sum(for(m=1)to(n)sum(twice(m)+f(m,n)))", 22, 22},
    };
    for (int round = 0; round < 3; ++round)
        for (const auto& c : cases) {
            const int observation = round == 1 ? 2 : 1;
            evaluation e = evaluate(c.text, observation);
            EXPECT_EQ(e.result, 1) << c.text << e.shown;
            EXPECT_EQ(e.x, observation == 1 ? c.first : c.second) << c.text << " " << round;
        }
    evaluation e = evaluate("f(1,2)+f(3)");
    EXPECT_EQ(e.result, -1);
    EXPECT_EQ(e.shown, "\nArgument error in function f\n\nPress any key!\n");
}

TEST_F(editorial, the_stack_holds_255_values) {
    // g(q) calls itself until q reaches 255: g(1) pushes 255 values, g(0) one more.
    ASSERT_EQ(prepare(" VAR Z TO D", {" g(q):=if(q<255)then(g(q+1))else(q*2)"}), 1);
    evaluation e = evaluate("g(1)");
    EXPECT_EQ(e.result, 1) << e.shown;
    EXPECT_EQ(e.x, 510);
    e = evaluate("g(0)");
    EXPECT_EQ(e.result, -1);
    EXPECT_EQ(e.shown, "\nStack overflow in editorial functions!\n\nPress any key!\n");
    // A successful call leaves the stack as it found it.
    EXPECT_EQ(evaluate("g(200)+for(i=1)to(3)sum(g(250))").result, -1);
    name_table_observation(&s, 1);
    double x = 0;
    ASSERT_EQ(expression_evaluate(&s, "g(200)+(for(i=1)to(3)sum(g(250)))", &x), 1);
    EXPECT_EQ(x, 510 + 3 * 510);
    EXPECT_EQ(s.stack_count, 0);
}

TEST_F(editorial, a_parameter_is_substituted_inside_other_names) {
    // The parameter A is also the A of MAX, which then names an external function.
    ASSERT_EQ(prepare(" VAR Z TO D", {" m(A):=MAX(A,1)"}), 1);
    stand_in_calls = 0;
    evaluation e = evaluate("m(5)");
    EXPECT_EQ(e.result, -1);
    EXPECT_EQ(stand_in_calls, 1);
}

} // namespace
