// The expression language: values of texts for one observation, the scanning messages, names
// and their order of lookup, lags, the built-in functions, RND's sequence, and the order in
// which a text's side effects happen.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "kit/frame/host_link.h"
#include "kit/frame/memory_block.h"
#include "tests/transform/editorial_cases.h"
#include "tests/transform/expression_cases.h"
#include "tests/transform/transform_support.h"

namespace {

using expression = transform_test;

TEST_F(expression, values_of_the_case_table) {
    ASSERT_EQ(prepare(" VAR Z TO D", {" P=A+1 Q=P*2 N=42 L=A[1]"}), 1);
    for (const expression_case& c : expression_cases) {
        evaluation e = evaluate(c.text, c.observation);
        EXPECT_EQ(e.result, 1) << c.label << ": " << e.shown;
        EXPECT_TRUE(same_value(e.x, c.value)) << c.label << ": " << e.x << " for " << c.value;
        EXPECT_EQ(e.shown, "") << c.label;
    }
}

TEST_F(expression, scanning_failures_show_their_message_with_the_text) {
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    const std::string many = "MAX(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15)";
    struct {
        const char* label;
        std::string text;
        std::string shown;
    } cases[] = {
        {"division_by_zero", "A/0", ""},
        {"operator_first", "*2", "\nsyntax error in *2"},
        {"operator_last", "1+", "\nsyntax error in 1+"},
        {"empty", "", "\nsyntax error in "},
        {"after_function", "LOG(2)3", "\nsyntax error in LOG(2)3"},
        {"lag_without_name", "[1]", "\nsyntax error in [1]"},
        {"lag_unclosed", "A[1", "\nsyntax error in A[1"},
        {"list_without_function", "(1,2)", "\nsyntax error in (1,2)"},
        {"no_arguments", "LOG()", "\nArguments missing in LOG()"},
        {"unclosed", "2*(1+2", "\n) is missing in 2*(1+2"},
        {"unopened", "1+2)", "\n( missing in 1+2)"},
        {"fourteen_arguments", many, "\nToo many arguments in " + many},
        {"in_an_argument", "MAX(1,*2)", "\nsyntax error in *2"},
        {"binomial_three", "C(1,2,3)", "\nC: Error in arguments"},
    };
    for (const auto& c : cases) {
        evaluation e = evaluate(c.text);
        EXPECT_EQ(e.result, -1) << c.label;
        EXPECT_EQ(e.error, 1) << c.label;
        EXPECT_EQ(e.ending, 0) << c.label;
        EXPECT_EQ(e.shown.substr(0, c.shown.size()), c.shown) << c.label;
        EXPECT_EQ(e.shown.size(), c.shown.size()) << c.label << ": " << e.shown;
    }
    // The message of a text too long to evaluate shows its start (the screen wraps it).
    evaluation e = evaluate(std::string(256, '1'));
    EXPECT_EQ(e.result, -1);
    EXPECT_EQ(e.shown.substr(0, 45), "\nExpression longer than 255 characters: 11111");
    // Thirteen arguments after three pending operators leave no slot for a fourteenth.
    EXPECT_EQ(evaluate("MAX(1,2,3,4,5,6,7,8,9,10,11,12,13,14)").x, 14);
    EXPECT_EQ(evaluate("1+2*3^MAX(1,2,3,4,5,6,7,8,9,10,11)").x, 1 + 2 * std::pow(3.0, 11));
    EXPECT_EQ(evaluate("1+2*3^MAX(1,2,3,4,5,6,7,8,9,10,11,12)").result, -1);
}

TEST_F(expression, a_name_that_cannot_be_resolved_ends_the_run) {
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    evaluation e = evaluate("A+UNKNOWN*2");
    EXPECT_EQ(e.result, -1);
    EXPECT_EQ(e.ending, ending_unresolved);
    EXPECT_EQ(e.shown, "\nValue of UNKNOWN not found!\nPress any key!");
    // Reading stops at the first failure: the text after it is never looked at.
    e = evaluate("A/0+UNKNOWN");
    EXPECT_EQ(e.ending, 0);
    EXPECT_EQ(e.shown, "");
    // A ")" too many is met before the name's value is needed.
    e = evaluate("1+UNKNOWN)");
    EXPECT_EQ(e.ending, 0);
    EXPECT_EQ(e.shown, "\n( missing in 1+UNKNOWN)");
}

TEST_F(expression, names_are_looked_up_in_the_table_order) {
    // A specification named like an active field is shadowed by it; one named N shadows the
    // built-in (so does ORDER); fields outside the table (the target Z) are read from the data
    // set.
    ASSERT_EQ(prepare(" VAR Z TO D", {" A=100 N=7 ORDER=5 B1=B*10"}), 1);
    EXPECT_EQ(evaluate("A", 2).x, -2);
    EXPECT_EQ(evaluate("N", 2).x, 7);
    EXPECT_EQ(evaluate("ORDER", 3).x, 5);
    EXPECT_EQ(evaluate("B1", 3).x, 0);
    EXPECT_EQ(evaluate("MISSING").x, MISSING_VALUE);
    EXPECT_EQ(evaluate("Z").x, MISSING_VALUE); // a new field holds missing values at once
    EXPECT_EQ(evaluate("#2", 2).x, 4);         // a field by number
    EXPECT_EQ(evaluate("a").result, -1);       // names are compared exactly
}

TEST_F(expression, lags_read_the_data_set_and_are_missing_outside_it) {
    ASSERT_EQ(prepare(" VAR Z TO D", {" P=B[-1]"}), 1);
    struct {
        const char* text;
        int32_t j;
        double x;
    } cases[] = {
        {"A[-1]", 1, MISSING_VALUE},
        {"A[-1]", 2, 1.5},
        {"A[1]", 4, MISSING_VALUE},
        {"A[0]", 2, -2},
        {"A[1+1]", 1, 3},
        {"B[-1.9]", 3, 4},
        {"A[-100000]", 3, MISSING_VALUE},
        {"-A[1]", 1, 2},
        {"P", 3, 4},
        {"N1[-2]*2", 3, 6},
        {"A[N1-4]", 1, MISSING_VALUE},
        {"2[1]+A", 1, 0}, // the pending lag goes to the next name: 2 + A[1]
    };
    for (const auto& c : cases) {
        evaluation e = evaluate(c.text, c.j);
        EXPECT_EQ(e.result, 1) << c.text << e.shown;
        EXPECT_EQ(e.x, c.x) << c.text << " in " << c.j;
    }
    evaluation e = evaluate("NOSUCH[1]", 2);
    EXPECT_EQ(e.result, -1);
    EXPECT_EQ(e.ending, 0);
    EXPECT_EQ(e.shown, "\nVariable NOSUCH not found!\nPress any key!");
    // Outside the data set the name is not even looked up.
    EXPECT_EQ(evaluate("NOSUCH[-1]", 1).x, MISSING_VALUE);
}

TEST_F(expression, functions_of_one_and_more_arguments) {
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    struct {
        const char* text;
        double x;
    } cases[] = {
        {"SQR(2)", std::sqrt(2.0)},
        {"sqrt(2)", std::sqrt(2.0)},
        {"SQRANYTHING(9)", 3},
        {"LOG(10)", std::log(10.0)},
        {"exp(1)", std::exp(1.0)},
        {"SIN(1)+COS(1)+TAN(1)", std::sin(1.0) + std::cos(1.0) + std::tan(1.0)},
        {"ARCTAN(1)+ARCSIN(0.5)+ARCCOS(0.5)", std::atan(1.0) + std::asin(0.5) + std::acos(0.5)},
        {"ABS(-3)", 3},
        {"INT(-0.5)", -1},
        {"INT(-1.5)", -2},
        {"INT(2.7)", 2},
        {"SGN(-4)+SGN(0)*10+SGN(5)*100", -1 + 0 + 100},
        {"IND(-3)+IND(0)+IND(0.1)*10", 10},
        {"-LOG(1+1)", -std::log(2.0)},
        {"MAX(1,5,3)", 5},
        {"max(2,-1)", 2},
        {"MIN(4,-2,7)", -2},
        {"MAX(A,MISSING)", MISSING_VALUE},
        {"MIN(A,MISSING)", 1.5},
        {"C(5,2)", 10},
        {"C(5,7)", 0},
        {"C(10,0)", 1},
        {"C(-1,0)", 0},
        {"C(6,4)", 15},
        {"C(1E300,5E299)", HUGE_VAL}, // the product ends once it is no longer finite
        {"LOG(MISSING)", MISSING_VALUE},
        {"FN(MISSING)", MISSING_VALUE}, // one missing argument: not called
        {"FN(1,MISSING)", 1001 + MISSING_VALUE},
        {"FN(2)", 1002},
        {"-FN(2)", -1002},
    };
    stand_in_calls = 0;
    for (const auto& c : cases) {
        evaluation e = evaluate(c.text);
        EXPECT_EQ(e.result, 1) << c.text << e.shown;
        EXPECT_EQ(e.x, c.x) << c.text;
    }
    EXPECT_EQ(stand_in_calls, 3);
    // c(5,2) is looked for as a user-defined, then an external function.
    evaluation e = evaluate("c(5,2)");
    EXPECT_EQ(e.result, -1);
    EXPECT_EQ(stand_in_calls, 4);
    // PROBIT against the normal quantile 1.959964 (within the approximation's 0.00045).
    EXPECT_NEAR(evaluate("PROBIT(0.975)").x, 1.959964, 0.00045);
    EXPECT_NEAR(evaluate("PROBIT(0.025)").x, -1.959964, 0.00045);
    EXPECT_NEAR(evaluate("PROBIT(0.5)").x, 0, 0.00045);
}

// The normal quantile of p (p < 0.5) by bisection on the tail erfc(-z / sqrt 2) / 2 in long
// double, which holds tails far below the smallest double's square.
long double normal_quantile(long double p) {
    long double low = -40, high = 0;
    for (int k = 0; k < 200; ++k) {
        long double z = (low + high) / 2;
        if (std::erfc(-z / std::sqrt(2.0L)) / 2 < p)
            low = z;
        else
            high = z;
    }
    return (low + high) / 2;
}

TEST_F(expression, probit_holds_its_accuracy_in_the_far_tails) {
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    for (const char* p : {"1E-10", "1E-100", "1E-160", "1E-200", "1E-300", "1E-320"}) {
        const double z = normal_quantile(std::strtold(p, nullptr));
        EXPECT_NEAR(evaluate(std::string("PROBIT(") + p + ")").x, z, 0.00045) << p;
    }
    EXPECT_NEAR(evaluate("PROBIT(1-1E-10)").x, -normal_quantile(1e-10L), 0.00045);
}

// The generator as the run's RND must draw it, written again here: x(n+1) = x(n) * 1103515245
// + 12345 modulo 2^32, giving bits 16..30.
struct reference_generator {
    uint32_t next = 1;
    int draw() {
        next = next * 1103515245u + 12345u;
        return static_cast<int>((next >> 16) & 0x7fff);
    }
    double value() { return draw() / 32768.0 + 0.000001; }
};

TEST_F(expression, rnd_follows_its_seeding_rules) {
    // RND(1) keeps the default start; the first call with x other than 0 seeds once.
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    reference_generator g;
    EXPECT_EQ(evaluate("RND(1)").x, g.value());
    EXPECT_EQ(evaluate("RND(7)").x, g.value()); // already started: 7 does not reseed
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    reference_generator seeded;
    seeded.next = 7;
    seeded.draw();
    EXPECT_EQ(evaluate("RND(7.9)").x, seeded.value());
    EXPECT_EQ(evaluate("RND(1)+RND(2)*0").x, seeded.value() + 0 * seeded.value());
    EXPECT_EQ(evaluate("RND(MISSING)").x, MISSING_VALUE); // no draw
    EXPECT_EQ(evaluate("RND(3)").x, seeded.value());

    // RND(0) reseeds from the host's seed word and the clock, and stores a new seed word.
    *host_link.random_seed = 40000;
    const time_t before = time(nullptr);
    const double x = evaluate("RND(0)").x;
    const time_t after = time(nullptr);
    bool matched = false;
    for (time_t t = before; t <= after; ++t) {
        reference_generator r;
        r.next = (40000u + (static_cast<uint32_t>(t) & 0xffffu)) & 0xffffu;
        r.draw();
        const int stored = r.draw() + 17;
        if (x == r.value() && *host_link.random_seed == stored) matched = true;
    }
    EXPECT_TRUE(matched) << x << " seed word " << *host_link.random_seed;
}

TEST_F(expression, specifications_are_evaluated_once_per_observation) {
    ASSERT_EQ(prepare(" VAR Z TO D", {" R=RND(1) S=R*0+FN(1)"}), 1);
    EXPECT_EQ(evaluate("R-R").x, 0);
    EXPECT_NE(evaluate("RND(1)-RND(1)").x, 0);
    stand_in_calls = 0;
    EXPECT_EQ(evaluate("S+S+S").x, 3 * 1001.0);
    EXPECT_EQ(stand_in_calls, 1);
    EXPECT_EQ(evaluate("S", 2).x, 1001);
    EXPECT_EQ(stand_in_calls, 2);
}

TEST_F(expression, a_specification_that_refers_to_itself_is_reported) {
    ASSERT_EQ(prepare(" VAR Z=Y TO D", {" Y=W+1 W=Y*2 V=V+1 U=A"}), 1);
    struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Y", "\nSpecification Y refers to itself!"},
        {"W+1", "\nSpecification W refers to itself!"},
        {"V", "\nSpecification V refers to itself!"},
    };
    for (const auto& c : cases) {
        evaluation e = evaluate(c.text);
        EXPECT_EQ(e.result, -1) << c.text;
        EXPECT_EQ(e.shown, c.shown) << c.text;
    }
    EXPECT_EQ(evaluate("U+U").x, 3);
}

TEST_F(expression, a_long_chain_of_specifications_is_bounded) {
    // Each specification refers to the next; the last is deeper than the evaluator nests.
    std::vector<std::string> lines;
    for (int k = 0; k < 1300; k += 4) {
        std::string line;
        for (int i = k; i < k + 4; ++i)
            line += " V" + std::to_string(i) + "=V" + std::to_string(i + 1) + "+1";
        lines.push_back(line);
    }
    lines.push_back(" V1300=1");
    host_settings hs;
    hs.specmax = 2000;
    ASSERT_EQ(prepare(" VAR Z TO D", lines, default_file(), nullptr, &hs), 1);
    evaluation e = evaluate("V0");
    EXPECT_EQ(e.result, -1);
    EXPECT_NE(e.shown.find("\nExpressions nested too deeply in "), std::string::npos);
    EXPECT_EQ(evaluate("V500").x, 801);
}

// The compiled texts and the texts built while evaluating (function bodies and loop bodies with
// their references) take their memory from the kit's allocation: with each allocation of an
// evaluation failing in turn, once and from then on, the evaluation fails after the one memory
// message and the run is to end; nothing more is evaluated in the run, also once memory is there
// again. Without a failure the value is right, and evaluating the same text again takes no
// memory.
TEST_F(expression, memory_run_out_for_texts_ends_the_run) {
    struct {
        const char* text;
        double value; // in observation 1: A 1.5, B 2, NAME "ABC DE"
    } cases[] = {
        {"A*2+B", 5},
        {"f(A,B)+sq(B)", 8},                            // 1.5 * 2 + 1, 2 * 2
        {"for(i=1)to(4)sum(i*i)", 30},                  // 1 + 4 + 9 + 16
        {"for(k=1)to(3)sum(f(k,A))", 12},               // 1.5 * (1 + 2 + 3) + 3
        {"if(A<B)then(twice(A))else(0)", 4.5},          // 1.5 * 1.5 * 2
        {"pos(NAME,sp)+pos(NAME,2,C)", 7},              // 4, 3
        {"if(str(NAME,1,3)=\"ABC\")then(1)else(2)", 1}, // a text relation
    };
    // Chunks of the arenas' own size, and of one block each (every block can then fail).
    for (const size_t chunk : {size_t(0), size_t(1)})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (chunk ? ", a chunk a block" : ""));
            ASSERT_EQ(prepare(" VAR Z TO D", editorial_definitions), 1);
            s.arena_chunk_size = chunk;
            fault_countdown_set(&memory_fault, -1, 0);
            evaluation clean = evaluate(c.text);
            const int64_t calls = memory_fault.calls;
            EXPECT_EQ(clean.result, 1) << clean.shown;
            EXPECT_EQ(clean.x, c.value);
            EXPECT_GT(calls, 0);
            EXPECT_EQ(evaluate(c.text).x, c.value);
            EXPECT_EQ(memory_fault.calls, calls);
            for (int64_t call = 0; call < calls; ++call)
                for (int lasting = 0; lasting <= 1; ++lasting) {
                    SCOPED_TRACE("allocation " + std::to_string(call) + (lasting ? " on" : ""));
                    ASSERT_EQ(prepare(" VAR Z TO D", editorial_definitions), 1);
                    s.arena_chunk_size = chunk;
                    fault_countdown_set(&memory_fault, call, lasting);
                    evaluation failed = evaluate(c.text);
                    fault_countdown_set(&memory_fault, -1, 0);
                    EXPECT_EQ(failed.result, -1);
                    EXPECT_EQ(failed.shown, "\nNot enough memory!\nPress any key!");
                    EXPECT_EQ(failed.ending, ending_memory);
                    evaluation after = evaluate("A+1");
                    EXPECT_EQ(after.result, -1);
                    EXPECT_EQ(after.shown, "");
                }
        }
}

// The cache keeps the compiled form of 4096 texts built at run time; texts after those are
// compiled for their evaluation only, in memory that the next evaluation takes again: their
// values stay right, the texts kept still run, and no memory is taken for them.
TEST_F(expression, texts_beyond_the_cache_take_no_memory_of_their_own) {
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    auto text = [](int k) { return "A*" + std::to_string(k) + "+B"; };
    for (int k = 1; k <= 4200; ++k) {
        evaluation e = evaluate(text(k));
        ASSERT_EQ(e.result, 1) << k << e.shown;
        ASSERT_EQ(e.x, 1.5 * k + 2) << k;
    }
    fault_countdown_set(&memory_fault, -1, 0);
    for (int round = 0; round < 3; ++round)
        for (int k = 1; k <= 6000; k += 7) {
            evaluation e = evaluate(text(k));
            ASSERT_EQ(e.result, 1) << k << e.shown;
            ASSERT_EQ(e.x, 1.5 * k + 2) << k;
        }
    EXPECT_EQ(memory_fault.calls, 0);
}

} // namespace
