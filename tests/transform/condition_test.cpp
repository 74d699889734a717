// Conditions with numeric and text relations, pos, the code conversion table of FILTER, and
// the messages of malformed conditions.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "modules/transform/condition.h"
#include "tests/transform/transform_support.h"

namespace {

using condition = transform_test;

// NAME holds "ABC DE", "X,Y   ", "HELLOS" and "abc   " in observations 1 to 4.
TEST_F(condition, relations_choose_the_part) {
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    struct {
        const char* text;
        int j;
        // Value the text must give. For pos it is a place counted from the field's first character
        // even when a start is given: pos(NAME,2,Y) on "X,Y   " is 3, so 10+3*2 gives 16.
        double x;
    } cases[] = {
        {"if(B>=2)then(1)else(0)", 1, 1},
        {"if(B<>2)then(1)else(0)", 1, 0},
        {"if(B<=2)then(1)else(0)", 1, 1},
        {"if(B<2)then(1)else(0)", 1, 0},
        {"if(B>2)then(1)else(0)", 1, 0},
        {"if(B=2)then(1)else(0)", 1, 1},
        {"if(B=2)then(A*10)else(UNKNOWN)", 1, 15}, // only the chosen part is evaluated
        {"if(B=3)then(1/0)else(A*10)", 1, 15},
        {"if(MISSING>B)then(1)else(0)", 1, 1}, // the missing value is the number 1e306
        {"if(A=MISSING)then(1)else(0)", 4, 1},
        {"if(str(NAME,1,3)=\"ABC\")then(1)else(0)", 1, 1},
        {"if(str(NAME,1,3)=\"ABC\")then(1)else(0)", 4, 0},
        {"if(str(NAME)=\"HELLOS\")then(1)else(0)", 3, 1},
        {"if(str(NAME)=\"X,Y\")then(1)else(0)", 2, 0}, // the field's trailing blanks count
        {"if(str(NAME,1,3)=\"X,Y\")then(1)else(0)", 2, 1},
        {"if(str(NAME,2)=\"BC DE\")then(1)else(0)", 1, 1},
        {"if(str(NAME,1,1)<str(NAME,2,1))then(1)else(0)", 1, 1},
        {"if(str(NAME,1,1)<\"a\")then(1)else(0)", 4, 0},
        {"if(str(NAME,4,9)=\"\")then(1)else(0)", 4, 0},   // three blanks remain
        {"if(str(NAME,N1,1)=\"S\")then(1)else(0)", 1, 0}, // start from a field: "C"
        {"if(str(NAME,N1+3,1)=\"S\")then(1)else(0)", 3, 0},
        {"if(str(NAME,N1-1,1)=\"S\")then(1)else(0)", 3, 1},
        {"if(str(NAME,99)=\"\")then(1)else(0)", 1, 1},
        {"if(str(NAME,1,3)>=\"ABD\")then(1)else(0)", 1, 0},
        {"if(str(NAME,1,3)<>\"ABD\")then(1)else(0)", 1, 1},
        {"if(str(NAME,1,3)<=\"ABC\")then(1)else(0)", 1, 1},
        {"if(str(NAME,1,3)<=\"ABB\")then(1)else(0)", 1, 0},
        {"if(str(NAME,1,3)>\"ABB\")then(1)else(0)", 1, 1},
        {"if(str(NAME,1,3)>\"ABC\")then(1)else(0)", 1, 0},
        {"pos(NAME,sp)", 1, 4},
        {"pos(NAME,SPACE)", 1, 4},
        {"pos(NAME,sp)", 3, 7}, // no blank: the one appended
        {"pos(NAME,comma)", 2, 2},
        {"pos(NAME,3,comma)", 2, 0},
        {"pos(NAME,2,comma)", 2, 2},
        {"pos(NAME,LL)", 3, 3},
        {"pos(NAME,ZZ)+10", 3, 10},
        {"10+pos(NAME,2,Y)*2", 2, 16},
        {"position(NAME,E)", 3, 2},
        {"pos(NAME)", 1, 0}, // the one argument is also the pattern: the text "NAME"
    };
    for (const auto& c : cases) {
        evaluation e = evaluate(c.text, c.j);
        // Result 1 says only that the text was evaluated: a condition that does not hold also
        // gives 1 and puts the value of its else part in x.
        EXPECT_EQ(e.result, 1) << c.text << e.shown;
        EXPECT_EQ(e.x, c.x) << c.text << " in " << c.j;
    }
}

// The name T occurs in its own field here, so a match can be told from a search that finds
// nothing; NAME in the default file never contains "NAME" and could only give 0.
TEST_F(condition, pos_with_one_argument_searches_the_field_for_its_name) {
    ASSERT_EQ(prepare(" VAR Z TO D", {},
                      data_file_bytes({{"T", "SA  ", 6}}, {{"xTyT"}, {"tt"}}, {8, 4, 4, 16})),
              1);
    // "xTyT" has a T at 2 and at 4, and the first one counts; "tt" below differs in case and gives
    // 0.
    EXPECT_EQ(evaluate("pos(T)", 1).x, 2);
    EXPECT_EQ(evaluate("pos(T)", 2).x, 0);
}

TEST_F(condition, malformed_conditions_show_their_message) {
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    struct {
        const char* text;
        // The whole message, compared exactly. An empty text marks a failure that shows nothing,
        // as when the chosen part is 1/0.
        const char* shown;
    } cases[] = {
        {"if(A>0)then(1)", "\nSyntax error in if(A>0)then(1)\nPress any key!"},
        {"if(A>0)then(1)else(2", "\nSyntax error in if(A>0)then(1)else(2\nPress any key!"},
        {"if(A>0)(1)else(2)", "\nSyntax error in if(A>0)(1)else(2)\nPress any key!"},
        {"if(A)then(1)else(2)",
         "\nrelation symbol =<> missing! in if(A)then(1)else(2)\nPress any key!"},
        {"if(A", "\nrelation symbol =<> missing! in if(A\nPress any key!"},
        // The first relation at any level is the condition's: here the inner one.
        {"if(if(A>0)then(1)else(0)=1)then(5)else(6)",
         "\nrelation symbol =<> missing! in if(A\nPress any key!"},
        {"if(str(A)=\"X\")then(1)else(0)", "\nA is not a string variable!\nPress any key!"},
        {"if(str(NOPE)=\"X\")then(1)else(0)", "\nVariable NOPE not found!\nPress any key!"},
        {"pos(A,sp)", "\nA is not a string variable!\nPress any key!"},
        {"pos()", "\nVariable  not found!\nPress any key!"},
        {"pos(NAME,1,2,3)", "\nsyntax error in pos(NAME,1,2,3)"},
        {"pos(NAME,sp", "\n) is missing in pos(NAME,sp"},
        {"pos(NAME,sp)X", "\nsyntax error in pos(NAME,sp)X"},
        {"if(B>0)then(1/0)else(0)", ""},
    };
    // The row that begins with if(if( fails because its outer condition is cut at the first ">":
    // the left side becomes "if(A", which is evaluated as a condition of its own and has no
    // relation.
    for (const auto& c : cases) {
        evaluation e = evaluate(c.text);
        EXPECT_EQ(e.result, -1) << c.text;
        EXPECT_EQ(e.error, 1) << c.text;
        EXPECT_EQ(e.shown, c.shown) << c.text;
    }
}

// Lets a test supply the table that FILTER names as a real file, written before the first
// comparison that needs it.
struct filter_test : transform_test {
    // Writes the code conversion file SYS/name of the system directory.
    void conversion_write(const std::string& name, const std::string& bytes) {
        // The result is ignored because the directory may exist from an earlier call, as when
        // UPPER and then SHORT are written in one test. dir must end with a separator, since SYS
        // is appended directly.
        mkdir((dir + "SYS").c_str(), 0700);
        file_bytes_write(dir + "SYS/" + name, bytes);
    }
};

TEST_F(filter_test, a_conversion_table_applies_to_both_sides) {
    std::string upper(256, '\0');
    // Entry c holds the byte that stands for c in comparisons: 'a' is 97 and maps to 65, 'A',
    // while bytes outside a to z map to themselves.
    for (int c = 0; c < 256; ++c)
        upper[static_cast<size_t>(c)] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    conversion_write("UPPER", upper);
    const char* text = "if(str(NAME,1,3)=\"ABC\")then(1)else(0)";
    ASSERT_EQ(prepare(" VAR Z TO D", {" FILTER=UPPER"}), 1);
    EXPECT_EQ(evaluate(text, 4).x, 1);
    // The literal is converted as well: "aBc" becomes "ABC" and equals the ABC of observation 1,
    // which the table leaves unchanged.
    EXPECT_EQ(evaluate("if(str(NAME,1,3)=\"aBc\")then(1)else(0)", 1).x, 1);
    // pos is not converted.
    EXPECT_EQ(evaluate("pos(NAME,B)", 4).x, 0);
    // Without FILTER the comparison is exact.
    ASSERT_EQ(prepare(" VAR Z TO D"), 1);
    EXPECT_EQ(evaluate(text, 4).x, 0);
    // A shorter file maps the missing entries to 255: "a" and "b" become equal.
    conversion_write("SHORT", std::string(3, 'x'));
    // A change of table needs a new prepare, since the state keeps the table it set up at its
    // first comparison. SHORT fills entries 0 to 2 only, so 97 and 98 both become 255.
    ASSERT_EQ(prepare(" VAR Z TO D", {" FILTER=SHORT"}), 1);
    EXPECT_EQ(evaluate("if(str(NAME,1,1)=\"b\")then(1)else(0)", 4).x, 1);
}

TEST_F(filter_test, a_missing_conversion_file_fails_the_comparison) {
    ASSERT_EQ(prepare(" VAR Z TO D", {" FILTER=NOPE"}), 1);
    evaluation e = evaluate("if(str(NAME)=\"x\")then(1)else(0)");
    EXPECT_EQ(e.result, -1);
    // The path shown is the one looked for.
    EXPECT_EQ(e.shown, "\nCode conversion file " + dir + "SYS/NOPE not found!\nPress any key!");
    // The table is prepared once: a second comparison does not look again.
    e = evaluate("if(str(NAME)=\"x\")then(1)else(0)");
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.shown, "");
}

TEST(text_compare, bytes_compare_unsigned_by_the_relation) {
    transform_state s;
    // With the identity conversion already in place, text_compare needs no FILTER file and takes
    // the bytes as they are.
    s.conversion_state = conversion_identity;
    struct {
        const char* left;
        char relation;
        const char* right;
        int result;
    } cases[] = {
        {"abc", relation_equal, "abc", 1},     {"abc", relation_less, "abd", 1},
        {"ab", relation_less, "abc", 1},       {"\xe4", relation_greater, "z", 1},
        {"abc", relation_unequal, "abc", 0},   {"b", relation_less_equal, "b", 1},
        {"b", relation_greater_equal, "c", 0}, {"", relation_equal, "", 1},
    };
    // "\xe4" is 228 as an unsigned byte but -28 as a signed one, so a signed comparison would put
    // it before "z", 122. "ab" is a prefix of "abc" and counts as less.
    for (const auto& c : cases)
        EXPECT_EQ(text_compare(&s, c.left, c.relation, c.right), c.result)
            << c.left << c.relation << c.right;
}

} // namespace
