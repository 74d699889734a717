// The data tools on the files of other programs: every format velmo writes read back by velmo
// and by the program it belongs to (PSPP for SPSS's files, R's foreign for Stata's, Python's
// openpyxl for .xlsx), and files those programs write, made here from small data, imported
// with their labels, missing values and dates; files with special missing values, and SAS's
// .sas7bdat, made by ReadStat's own writer. A test whose program is not installed says so
// and is skipped (scripts/install-deps.sh installs them all).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <readstat.h>

#include "tests/support/e2e.h"

namespace {

// The paths of a program found in PATH, in its order.
std::vector<std::string> program_find_all(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::vector<std::string> found;
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string candidate = dirs.substr(at, colon - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) found.push_back(candidate);
        at = colon + 1;
    }
    return found;
}

// The first path of a program found in PATH, or "".
std::string program_find(const std::string& name) {
    const std::vector<std::string> found = program_find_all(name);
    return found.empty() ? "" : found[0];
}

struct formats_test : e2e_test {
    e2e_result velmo(const std::vector<std::string>& args) {
        e2e_run_options options;
        options.cwd = dir;
        return e2e_program_run(e2e_velmo_path(), args, options);
    }

    // Runs a program of PATH with the arguments in the scratch directory.
    e2e_result other(const std::string& program, const std::vector<std::string>& args) {
        e2e_run_options options;
        options.cwd = dir;
        return e2e_program_run(program.find('/') != std::string::npos ? program
                                                                      : program_find(program),
                               args, options);
    }

    // The data file NAME as CSV.
    std::string csv_of(const std::string& name) {
        e2e_result r = velmo({"data", "export", name});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

#define SKIP_WITHOUT(program)                                                                      \
    if (program_find(program).empty()) GTEST_SKIP() << program " is not installed"

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil), for the dates the other programs count from their own epochs.
long days_from_civil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Data of every kind a field holds: integers, fractions, the smallest and a large double, a
// single, texts with a blank, a quote and a comma, and missing values in each.
const std::string mixed_csv = "ID,X,F,NAME\n"
                              "1,0.1,0.5,anna\n"
                              "2,,-1.25,\"b, \"\"c\"\"\"\n"
                              "3,1e-300,,\n"
                              "254,123456789.125,3,z\n";

// The same in the range of numbers that portable and transport files hold exactly.
const std::string plain_csv = "ID,X,F,NAME\n"
                              "1,0.1,0.5,anna\n"
                              "2,,-1.25,\"b, \"\"c\"\"\"\n"
                              "3,-0.001,,\n"
                              "254,123456789.125,3,z\n";

// Each format velmo writes reads back to the same values, by velmo.
TEST_F(formats_test, every_format_written_reads_back) {
    struct {
        const char* extension;
        const std::string& data;
    } cases[] = {{".sav", mixed_csv},  {".zsav", mixed_csv}, {".dta", mixed_csv},
                 {".xlsx", mixed_csv}, {".SAV", mixed_csv},  {".por", plain_csv},
                 {".xpt", plain_csv}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const char* extension = c.extension;
        ASSERT_EQ(e2e_file_write(path("m.csv"), c.data), 1);
        ASSERT_EQ(velmo({"data", "import", "m.csv", "M", "--type", "F:4", "--replace"}).status, 0);
        const std::string csv = csv_of("M");
        ASSERT_EQ(csv, c.data);
        const std::string file = std::string("m") + extension;
        e2e_result r = velmo({"data", "export", "M", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        r = velmo({"data", "import", file, "B", "--replace", "--type", "F:4"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(r.out.rfind("B.SVO")), "B.SVO: 4 observations, 4 fields\n");
        EXPECT_EQ(csv_of("B"), csv);
    }
}

// Names as R and CSV files have them go into the files of formats whose names are narrower:
// a portable file holds upper case only, Stata and SAS names hold "_" where R's have "."; the
// export says how many it changed, and two names that would then be one are refused.
TEST_F(formats_test, names_written_as_the_format_holds_them) {
    struct {
        const char* csv;
        const char* file;
        int status;
        const char* said;  // the export's line or message
        const char* again; // the file imported back, as CSV
    } cases[] = {
        {"mpg,Wt,a.b\n21,2.62,1\n", "x.por", 0,
         "x.por: 3 field names written in upper case, as SPSS portable files hold names\n",
         "MPG,WT,A.B\n21,2.62,1\n"},
        {"MPG,WT\n21,2.62\n", "x.por", 0, "", "MPG,WT\n21,2.62\n"},
        {"x,Y,X\n1,2,3\n", "x.por", 2,
         "velmo data export: fields x and X would both be X in the SPSS portable file (velmo data "
         "update renames a field)\n",
         nullptr},
        {"Ozone,Solar.R\n41,190\n", "x.dta", 0,
         "x.dta: 1 field name written with _ for ., as Stata .dta files hold names\n",
         "Ozone,Solar_R\n41,190\n"},
        {"Ozone,Solar.R\n41,190\n", "x.xpt", 0,
         "x.xpt: 1 field name written with _ for ., as SAS transport files hold names\n",
         "Ozone,Solar_R\n41,190\n"},
        {"Ozone,Solar.R\n41,190\n", "x.sav", 0, "", "Ozone,Solar.R\n41,190\n"},
        {"a.b,a_b\n1,2\n", "x.dta", 2,
         "velmo data export: fields a.b and a_b would both be a_b in the Stata .dta file (velmo "
         "data update renames a field)\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.csv);
        ASSERT_EQ(e2e_file_write(path("x.csv"), c.csv), 1);
        ASSERT_EQ(velmo({"data", "import", "x.csv", "X", "--replace"}).status, 0);
        e2e_result r = velmo({"data", "export", "X", c.file});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(c.status == 0 ? r.out : r.err, c.said);
        EXPECT_EQ(e2e_file_exists(path(c.file)), c.again != nullptr);
        if (c.again != nullptr) {
            ASSERT_EQ(velmo({"data", "import", c.file, "B", "--replace"}).status, 0);
            EXPECT_EQ(csv_of("B"), c.again);
        }
        std::remove(path(c.file).c_str());
    }
}

// Portable and transport files hold fewer numbers than doubles: each written file is read back,
// a value that does not come back refuses the export (nothing is written), one that comes back
// changed in its last digits is said.
TEST_F(formats_test, what_portable_and_transport_files_cannot_hold_is_said) {
    struct {
        const char* label;
        std::string value;
        const char* file;
        int status;
        std::string said; // the start of the message or line
    } cases[] = {
        {"transport underflow", "1e-80", "x.xpt", 2,
         "velmo data export: SAS transport files cannot hold 1 value of the data (observation 2, "
         "field X: 1e-80 reads back as 0); .sav, .zsav and .dta keep every double\n"},
        {"transport overflow", "1e80", "x.xpt", 2,
         "velmo data export: SAS transport files cannot hold 1 value of the data (observation 2, "
         "field X: 1e+80 reads back as "},
        {"portable large", "1e100", "x.por", 2,
         "velmo data export: SPSS portable files cannot hold 1 value of the data (observation "
         "2, field X: 1e+100 reads back as "},
        {"portable last digits", "1e-20", "x.por", 0,
         "x.por: 1 value read back from the SPSS portable file changed in their last digits (by "
         "at most "},
        {"transport exact", "0.1", "x.xpt", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(e2e_file_write(path("x.csv"), "X\n1.5\n" + c.value + "\n"), 1);
        ASSERT_EQ(velmo({"data", "import", "x.csv", "X", "--replace"}).status, 0);
        e2e_result r = velmo({"data", "export", "X", c.file});
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string& shown = c.status == 0 ? r.out : r.err;
        EXPECT_EQ(shown.substr(0, c.said.size()), c.said) << shown;
        if (c.said.empty()) {
            EXPECT_EQ(shown, "");
        }
        EXPECT_EQ(e2e_file_exists(path(c.file)), c.status == 0);
        std::remove(path(c.file).c_str());
    }
}

// A file whose contents are not of its extension's format is refused, and nothing is made.
TEST_F(formats_test, contents_that_do_not_match_the_extension_are_refused) {
    struct {
        const char* file;
        std::string content;
        std::string message;
    } cases[] = {
        {"a.sav", "A,B\n1,2\n",
         "a.sav: not a readable SPSS .sav file (it ends before its data do, or cannot be read)"},
        {"b.sav", "$FL2" + std::string(200, 'x'),
         "b.sav: not a readable SPSS .sav file (The file's timestamp string is invalid: Invalid "
         "time string (length=8): xxxxxxxx)"},
        {"a.dta", "A,B\n1,2\n",
         "a.dta: not a readable Stata .dta file (it ends before its data do, or cannot be read)"},
        {"a.xpt", std::string(80 * 3, 'x'),
         "a.xpt: not a readable SAS transport file (Invalid file, or file has unsupported "
         "features)"},
        {"a.sas7bdat", std::string(2048, '\0'),
         "a.sas7bdat: not a readable SAS .sas7bdat file (Invalid file, or file has unsupported "
         "features)"},
        {"a.xlsx", "A,B\n1,2\n", "a.xlsx: not an .xlsx workbook (no zip archive)"},
        {"e.dta", "",
         "e.dta: not a readable Stata .dta file (it ends before its data do, or "
         "cannot be read)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(e2e_file_write(path(c.file), c.content), 1);
        e2e_result r = velmo({"data", "import", c.file, "A"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "velmo data import: " + c.message + "\n");
        EXPECT_FALSE(e2e_file_exists(path("A.SVO")));
        std::remove(path(c.file).c_str());
    }
    // A file of no format, read as CSV; a workbook named as a directory.
    ASSERT_EQ(mkdir(path("d.xlsx").c_str(), 0755), 0);
    e2e_result r = velmo({"data", "import", "d.xlsx", "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velmo data import: cannot read d.xlsx: Is a directory\n");
    r = velmo({"data", "export", "NONE", "n.sav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velmo data export: Cannot open Velmo data file NONE.SVO!\n");
    EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"d.xlsx"});
}

// PSPP's system file: labels after the names, the value labels and the file's label in the
// text lines, the user-defined missing value and the system-missing one counted, a date as
// its seconds since 1582-10-14 with the unit in the label.
TEST_F(formats_test, spss_files_written_by_pspp) {
    SKIP_WITHOUT("pspp");
    ASSERT_EQ(e2e_file_write(path("make.sps"),
                             "DATA LIST LIST /ID (F4.0) X (F8.3) SEX (F1.0) NAME (A8) "
                             "BORN (DATE11).\n"
                             "BEGIN DATA\n"
                             "1 1.5 1 anna 01-JAN-2000\n"
                             "2 2.25 2 bob 15-MAR-1999\n"
                             "3 -7 9 \"c d\" 31-DEC-1970\n"
                             "4 . 1 \"\" 15-OCT-1582\n"
                             "END DATA.\n"
                             "VARIABLE LABELS X 'Weight in kg' SEX 'Sex of the person'.\n"
                             "VALUE LABELS SEX 1 'male' 2 'female' 9 'not said'.\n"
                             "MISSING VALUES SEX (9).\n"
                             "FILE LABEL 'Four people'.\n"
                             "SAVE OUTFILE='p.sav'.\n"
                             "SAVE OUTFILE='p.zsav' /ZCOMPRESSED.\n"
                             "EXPORT OUTFILE='p.por'.\n"),
              1);
    e2e_result r = other("pspp", {"make.sps"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto seconds = [](long y, unsigned m, unsigned d) {
        return std::to_string((days_from_civil(y, m, d) - days_from_civil(1582, 10, 14)) * 86400);
    };
    const std::string csv = "ID,X,SEX,NAME,BORN\n1,1.5,1,anna," + seconds(2000, 1, 1) +
                            "\n2,2.25,2,bob," + seconds(1999, 3, 15) + "\n3,-7,,c d," +
                            seconds(1970, 12, 31) + "\n4,,1,,86400\n";
    // The portable file has no file label: its value labels are the first text line.
    for (const char* file : {"p.sav", "p.zsav", "p.por"}) {
        SCOPED_TRACE(file);
        const bool portable = std::string(file) == "p.por";
        r = velmo({"data", "import", file, "P", "--replace"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(file) +
                             ": mapped to missing: 1 system-missing, 1 user-defined missing\n" +
                             file + ": value labels of 1 variable written into the text lines\n" +
                             "P.SVO: 4 observations, 5 fields\n");
        EXPECT_EQ(csv_of("P"), csv);
        r = velmo({"data", "status", "P"});
        const std::string labels = std::string(portable ? "     1" : "     2") +
                                   "  VALUE LABELS SEX 1 \"male\" 2 \"female\" 9 \"not said\"";
        EXPECT_NE(r.out.find(labels + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("     1  Four people\n") != std::string::npos, !portable) << r.out;
        for (const char* line :
             {"      2  X         \"8A- \"           8       8  Weight in kg",
              "      3  SEX       \"8A- \"          16       8  Sex of the person",
              "      4  NAME      \"SA- \"          24       4",
              "      5  BORN      \"8A- \"          28       8  (seconds since 1582-10-14)"})
            EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << r.out;
    }

    // Velmo's .sav, .zsav and .por read by PSPP: the same values, labels and value labels,
    // saved again by PSPP and imported once more.
    r = velmo({"data", "import", "p.sav", "P", "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : {"v.sav", "v.zsav", "v.por"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(velmo({"data", "export", "P", file}).status, 0);
        const std::string get = std::string(file) == "v.por"
                                    ? "IMPORT FILE='v.por'.\n"
                                    : "GET FILE='" + std::string(file) + "'.\n";
        ASSERT_EQ(e2e_file_write(path("back.sps"), get + "DISPLAY LABELS.\n"
                                                         "DISPLAY DICTIONARY /VARIABLES=SEX.\n"
                                                         "SAVE OUTFILE='back.sav'.\n"),
                  1);
        r = other("pspp", {"back.sps"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (const char* text : {"Weight in kg", "Sex of the person", "female", "not said"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text << r.out;
        r = velmo({"data", "import", "back.sav", "B", "--replace"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(csv_of("B"), csv);
    }
}

// Value labels of text variables: PSPP writes their values blank-filled to the variable's
// width (in portable files always, in .sav files for widths other than 8); they come in as the
// texts the field holds, without those blanks, a blank inside kept and a quote doubled. Velmo's
// .sav, .zsav and .por give them back to PSPP as the labels of those texts (PSPP's VALUELABEL
// of each observation); a .dta cannot hold them, and the export says so.
TEST_F(formats_test, text_value_labels_of_pspp_files) {
    SKIP_WITHOUT("pspp");
    ASSERT_EQ(e2e_file_write(path("make.sps"), "DATA LIST LIST /ID (F4.0) SEX (A8) G (A3).\n"
                                               "BEGIN DATA\n"
                                               "1 m a\n2 f \"b c\"\n3 x a\n"
                                               "END DATA.\n"
                                               "VALUE LABELS SEX 'm' 'male' 'f' 'female' "
                                               "/G 'a' 'first' 'b c' 'second \"one\"'.\n"
                                               "SAVE OUTFILE='t.sav'.\n"
                                               "SAVE OUTFILE='t.zsav' /ZCOMPRESSED.\n"
                                               "EXPORT OUTFILE='t.por'.\n"),
              1);
    e2e_result r = other("pspp", {"make.sps"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string labels =
        "     1  VALUE LABELS SEX \"f\" \"female\" \"m\" \"male\"\n"
        "     2  VALUE LABELS G \"a\" \"first\" \"b c\" \"second \"\"one\"\"\"\n";
    // PSPP's labels of each observation, as CSV rows of ID, SEX, G and the two labels.
    const std::string listed = "1.00,m,a,first,male\n2.00,f,b c,\"second \"\"one\"\"\",female\n"
                               "3.00,x,a,first,\n";
    for (const char* file : {"t.sav", "t.zsav", "t.por"}) {
        SCOPED_TRACE(file);
        r = velmo({"data", "import", file, "T", "--replace"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = velmo({"data", "status", "T"});
        EXPECT_NE(r.out.find(labels), std::string::npos) << r.out;
        for (const char* back : {"v.sav", "v.zsav", "v.por"}) {
            SCOPED_TRACE(back);
            std::remove(path(back).c_str());
            r = velmo({"data", "export", "T", back});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            const std::string get = std::string(back) == "v.por"
                                        ? "IMPORT FILE='v.por'.\n"
                                        : "GET FILE='" + std::string(back) + "'.\n";
            ASSERT_EQ(e2e_file_write(path("back.sps"), get + "STRING LG (A20) /LS (A20).\n"
                                                             "COMPUTE LG = VALUELABEL(G).\n"
                                                             "COMPUTE LS = VALUELABEL(SEX).\n"
                                                             "LIST ID SEX G LG LS.\n"),
                      1);
            r = other("pspp", {"-O", "format=csv", "-o", "-", "back.sps"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("ID,SEX,G,LG,LS\n" + listed), std::string::npos) << r.out;
            // And Velmo's own file comes in with the same lines.
            ASSERT_EQ(velmo({"data", "import", back, "B", "--replace"}).status, 0);
            r = velmo({"data", "status", "B"});
            EXPECT_NE(r.out.find(labels), std::string::npos) << r.out;
        }
    }
    std::remove(path("v.dta").c_str());
    r = velmo({"data", "export", "T", "v.dta"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "v.dta: 4 value labels not written (Stata .dta labels whole numbers only)\n");
}

// A text variable's user-defined missing values are missing values too (blanks), counted with
// the numbers' ones, trailing blanks aside.
TEST_F(formats_test, user_missing_texts_of_pspp_files) {
    SKIP_WITHOUT("pspp");
    ASSERT_EQ(e2e_file_write(path("make.sps"), "DATA LIST LIST /X (F8.2) S (A3).\n"
                                               "BEGIN DATA\n"
                                               "1 ab\n2 zz\n3 q\n-7 \"zz \"\n4 zzz\n"
                                               "END DATA.\n"
                                               "MISSING VALUES X (-7) S ('zz').\n"
                                               "SAVE OUTFILE='s.sav'.\n"
                                               "SAVE OUTFILE='s.zsav' /ZCOMPRESSED.\n"
                                               "EXPORT OUTFILE='s.por'.\n"),
              1);
    e2e_result r = other("pspp", {"make.sps"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* file : {"s.sav", "s.zsav", "s.por"}) {
        SCOPED_TRACE(file);
        r = velmo({"data", "import", file, "S", "--replace"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(file) +
                             ": mapped to missing: 0 system-missing, 3 user-defined missing\n"
                             "S.SVO: 5 observations, 2 fields\n");
        EXPECT_EQ(csv_of("S"), "X,S\n1,ab\n2,\n3,q\n,\n4,zzz\n");
    }
}

// R's foreign::write.dta: a factor's levels as value labels, variable labels, NA; and Velmo's
// .dta read by R's read.dta to the same values.
TEST_F(formats_test, stata_files_of_r_foreign) {
    SKIP_WITHOUT("Rscript");
    ASSERT_EQ(e2e_file_write(path("make.R"),
                             "library(foreign)\n"
                             "d <- data.frame(ID = 1:3, X = c(0.1, NA, 1e-300),\n"
                             "  NAME = c('a', 'b c', 'z'), F = factor(c('lo', 'hi', 'lo')))\n"
                             "attr(d, 'var.labels') <- c('the id', 'an x', 'a name', 'a level')\n"
                             "write.dta(d, 'r.dta')\n"),
              1);
    e2e_result r = other("Rscript", {"make.R"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = velmo({"data", "import", "r.dta", "R"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "r.dta: mapped to missing: 1 system-missing, 0 special missing (.a to .z)\n"
                     "r.dta: value labels of 1 variable written into the text lines\n"
                     "R.SVO: 3 observations, 4 fields\n");
    // R numbers a factor's levels in sorted order: hi 1, lo 2.
    EXPECT_EQ(csv_of("R"), "ID,X,NAME,F\n1,0.1,a,2\n2,,b c,1\n3,1e-300,z,2\n");
    r = velmo({"data", "status", "R"});
    for (const char* line : {"     2  VALUE LABELS F 1 \"hi\" 2 \"lo\"",
                             "      1  ID        \"8A- \"           0       8  the id",
                             "      4  F         \"8A- \"          19       8  a level"})
        EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << r.out;

    ASSERT_EQ(velmo({"data", "export", "R", "v.dta"}).status, 0);
    ASSERT_EQ(e2e_file_write(path("back.R"),
                             "library(foreign)\n"
                             "d <- read.dta('v.dta')\n"
                             "cat(attr(d, 'var.labels'), sep = '|'); cat('\\n')\n"
                             "cat(levels(d$F), sep = '|'); cat('\\n')\n"
                             "write.csv(d, 'back.csv', row.names = FALSE, na = '')\n"
                             "write.dta(d, 'back.dta')\n"),
              1);
    r = other("Rscript", {"back.R"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "the id|an x|a name|a level\nhi|lo\n");
    // The factor comes back with its labels as R's values.
    EXPECT_EQ(e2e_file_read(path("back.csv")),
              "\"ID\",\"X\",\"NAME\",\"F\"\n1,0.1,\"a\",\"lo\"\n2,,\"b c\",\"hi\"\n3,1e-300,\"z\","
              "\"lo\"\n");
    // And R's own file of it imports to the same values again.
    r = velmo({"data", "import", "back.dta", "B"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(csv_of("B"), csv_of("R"));
}

// A Stata file before version 118 does not say how its texts are encoded: R's write.dta writes
// them in UTF-8 and Stata in Windows-1252, and each comes in as the same UTF-8 text; Velmo's own
// .dta of a text that is not ASCII reads back to that text.
TEST_F(formats_test, texts_of_stata_files_in_either_encoding) {
    SKIP_WITHOUT("Rscript");
    struct {
        const char* file;
        const char* from; // the encoding R writes the texts in
    } cases[] = {{"u.dta", "UTF-8"}, {"w.dta", "CP1252"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The R script is ASCII; its texts are made from their code points.
        ASSERT_EQ(e2e_file_write(path("enc.R"),
                                 std::string("t <- c('ab', intToUtf8(c(67, 233)), "
                                             "intToUtf8(c(8364, 53)))\n"
                                             "d <- data.frame(N = iconv(t, 'UTF-8', '") +
                                     c.from +
                                     "'), X = 1:3)\n"
                                     "attr(d, 'var.labels') <- iconv(c(intToUtf8(c(71, 114, "
                                     "246, 223, 101)), 'x'), 'UTF-8', '" +
                                     c.from + "')\nforeign::write.dta(d, '" + c.file + "')\n"),
                  1);
        e2e_result r = other("Rscript", {"enc.R"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = velmo({"data", "import", c.file, "E", "--replace"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(csv_of("E"), "N,X\nab,1\nC\xC3\xA9,2\n\xE2\x82\xAC"
                               "5,3\n");
        r = velmo({"data", "status", "E"});
        EXPECT_NE(r.out.find("      1  N         \"SA- \"           0       4  Gr\xC3\xB6\xC3\x9F"
                             "e\n"),
                  std::string::npos)
            << r.out;
        ASSERT_EQ(velmo({"data", "export", "E", "v.dta"}).status, 0);
        ASSERT_EQ(velmo({"data", "import", "v.dta", "B", "--replace"}).status, 0);
        EXPECT_EQ(csv_of("B"), csv_of("E"));
    }
}

// Velmo's SAS transport file read by R's foreign::read.xport, to the same values.
TEST_F(formats_test, sas_transport_files_read_by_r_foreign) {
    SKIP_WITHOUT("Rscript");
    ASSERT_EQ(e2e_file_write(path("m.csv"), plain_csv), 1);
    ASSERT_EQ(velmo({"data", "import", "m.csv", "M", "--type", "F:4"}).status, 0);
    ASSERT_EQ(velmo({"data", "export", "M", "v.xpt"}).status, 0);
    ASSERT_EQ(e2e_file_write(path("back.R"), "library(foreign)\n"
                                             "d <- read.xport('v.xpt')\n"
                                             "write.csv(d, 'back.csv', row.names = FALSE, "
                                             "na = '')\n"),
              1);
    e2e_result r = other("Rscript", {"back.R"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(e2e_file_read(path("back.csv")),
              "\"ID\",\"X\",\"F\",\"NAME\"\n1,0.1,0.5,\"anna\"\n2,,-1.25,\"b, \"\"c\"\"\"\n"
              "3,-0.001,,\"\"\n254,123456789.125,3,\"z\"\n");
}

// A workbook written by openpyxl: shared and inline strings, numbers, empty cells and rows, a
// boolean and a formula's cached value; and Velmo's workbook read by openpyxl.
TEST_F(formats_test, xlsx_workbooks_of_openpyxl) {
    // The first Python of PATH that has openpyxl.
    std::string python;
    for (const std::string& candidate : program_find_all("python3"))
        if (python.empty() && other(candidate, {"-c", "import openpyxl"}).status == 0)
            python = candidate;
    if (python.empty()) GTEST_SKIP() << "python3-openpyxl is not installed";
    ASSERT_EQ(e2e_file_write(path("make.py"), "import openpyxl\n"
                                              "b = openpyxl.Workbook()\n"
                                              "s = b.active\n"
                                              "s.append(['ID', 'X', 'NAME'])\n"
                                              "s.append([1, 0.1, 'anna'])\n"
                                              "s.append([2, None, 'b, \"c\"'])\n"
                                              "s.append([])\n"
                                              "s.append([3, 1e-300, None])\n"
                                              "s.append([True, 123456789.125, '#N/A'])\n"
                                              "b.create_sheet('other').append(['not', 'read'])\n"
                                              "b.save('o.xlsx')\n"),
              1);
    e2e_result r = other(python, {"make.py"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = velmo({"data", "import", "o.xlsx", "O"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "O.SVO: 4 observations, 3 fields\n");
    EXPECT_EQ(csv_of("O"), "ID,X,NAME\n1,0.1,anna\n2,,\"b, \"\"c\"\"\"\n3,1e-300,\n"
                           "1,123456789.125,#N/A\n");

    ASSERT_EQ(velmo({"data", "export", "O", "v.xlsx"}).status, 0);
    ASSERT_EQ(e2e_file_write(path("back.py"),
                             "import openpyxl\n"
                             "s = openpyxl.load_workbook('v.xlsx').active\n"
                             "for row in s.iter_rows(values_only=True):\n"
                             "    print('|'.join('' if v is None else repr(v) for v in row))\n"),
              1);
    r = other(python, {"back.py"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // openpyxl's own workbook of it imports to the same values again.
    ASSERT_EQ(e2e_file_write(path("again.py"), "import openpyxl\n"
                                               "openpyxl.load_workbook('v.xlsx').save('b.xlsx')\n"),
              1);
    ASSERT_EQ(other(python, {"again.py"}).status, 0);
    ASSERT_EQ(velmo({"data", "import", "b.xlsx", "B"}).status, 0);
    EXPECT_EQ(csv_of("B"), csv_of("O"));
    EXPECT_EQ(r.out, "'ID'|'X'|'NAME'\n1|0.1|'anna'\n2||'b, \"c\"'\n3|1e-300|\n"
                     "1|123456789.125|'#N/A'\n");
}

// Writes a small file with ReadStat's own writer (begin is the format's begin_writing): an ID,
// a date with its display format and label, a text; the second row's date is the special
// missing value of tag (.A, or .a in Stata), the third's the system-missing value. Returns 1,
// or -1.
int tagged_file_write(const std::string& path,
                      readstat_error_t (*begin)(readstat_writer_t*, void*, long),
                      const char* date_format, char tag) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) return -1;
    readstat_writer_t* w = readstat_writer_init();
    readstat_set_data_writer(w, [](const void* bytes, size_t n, void* context) -> ssize_t {
        return fwrite(bytes, 1, n, static_cast<FILE*>(context)) == n ? static_cast<ssize_t>(n) : -1;
    });
    readstat_variable_t* id = readstat_add_variable(w, "ID", READSTAT_TYPE_DOUBLE, 0);
    readstat_variable_t* born = readstat_add_variable(w, "BORN", READSTAT_TYPE_DOUBLE, 0);
    readstat_variable_set_format(born, date_format);
    readstat_variable_set_label(born, "Birth");
    readstat_variable_t* name = readstat_add_variable(w, "NAME", READSTAT_TYPE_STRING, 8);
    int ok = begin(w, out, 3) == READSTAT_OK;
    const double ids[] = {1, 2, 3};
    for (int row = 0; ok && row < 3; ++row) {
        ok = readstat_begin_row(w) == READSTAT_OK &&
             readstat_insert_double_value(w, id, ids[row]) == READSTAT_OK;
        if (ok && row == 0) ok = readstat_insert_double_value(w, born, 14610) == READSTAT_OK;
        if (ok && row == 1) ok = readstat_insert_tagged_missing_value(w, born, tag) == READSTAT_OK;
        if (ok && row == 2) ok = readstat_insert_missing_value(w, born) == READSTAT_OK;
        ok = ok && readstat_insert_string_value(w, name, row == 1 ? "bo" : "anna") == READSTAT_OK &&
             readstat_end_row(w) == READSTAT_OK;
    }
    ok = ok && readstat_end_writing(w) == READSTAT_OK;
    readstat_writer_free(w);
    return fclose(out) == 0 && ok ? 1 : -1;
}

// SAS's .sas7bdat (which velmo only reads), and Stata's and SAS's special missing values, in
// files made by ReadStat's writer: the special missing value counted apart from the system's,
// the date's unit after its label.
TEST_F(formats_test, special_missing_values_and_sas_files) {
    struct {
        const char* file;
        readstat_error_t (*begin)(readstat_writer_t*, void*, long);
        const char* date_format;
        char tag;
        std::string said;
        std::string unit;
    } cases[] = {
        {"s.sas7bdat", readstat_begin_writing_sas7bdat, "DATE9", 'A',
         "1 system-missing, 1 special missing (.A to .Z, ._)", "(days since 1960-01-01)"},
        {"s.dta", readstat_begin_writing_dta, "%td", 'a',
         "1 system-missing, 1 special missing (.a to .z)", "(days since 1960-01-01)"},
        {"s.xpt", readstat_begin_writing_xport, "DATE9", 'A',
         "1 system-missing, 1 special missing (.A to .Z, ._)", "(days since 1960-01-01)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(tagged_file_write(path(c.file), c.begin, c.date_format, c.tag), 1);
        e2e_result r = velmo({"data", "import", c.file, "S", "--replace"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.file) + ": mapped to missing: " + c.said +
                             "\nS.SVO: 3 observations, 3 "
                             "fields\n");
        // 14610 days after 1960-01-01 is 2000-01-01.
        EXPECT_EQ(days_from_civil(1960, 1, 1) + 14610, days_from_civil(2000, 1, 1));
        EXPECT_EQ(csv_of("S"), "ID,BORN,NAME\n1,14610,anna\n2,,bo\n3,,anna\n");
        r = velmo({"data", "status", "S"});
        EXPECT_NE(r.out.find("\"8A- \"           8       8  Birth " + c.unit + "\n"),
                  std::string::npos)
            << r.out;
    }
}

// FILE IMPORT and FILE EXPORT on lines of the field do what the tools do, in the data
// directory, for every format.
TEST_F(formats_test, file_import_and_export_commands) {
    ASSERT_EQ(e2e_file_write(path("m.csv"), mixed_csv), 1);
    ASSERT_EQ(e2e_field_write(path("f.edt"), {" FILE IMPORT m.csv,M", "", " FILE EXPORT M,m.sav",
                                              "", " FILE IMPORT m.sav,S", ""}),
              1);
    e2e_result r = e2e_velmo_run(path("f.edt"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> field = e2e_field_read(path("f.edt"));
    ASSERT_EQ(field.size(), 7u) << lines_text(field);
    EXPECT_EQ(field[1].substr(field[1].size() - 32), "/M.SVO: 4 observations, 4 fields");
    EXPECT_EQ(field[3].substr(field[3].size() - 32), "/m.sav: 4 observations, 4 fields");
    EXPECT_NE(field[5].find("/m.sav: mapped to missing: 2 system-missing, 0 user-defined missing"),
              std::string::npos);
    EXPECT_EQ(field[6].substr(field[6].size() - 32), "/S.SVO: 4 observations, 4 fields");
    EXPECT_EQ(csv_of("S"), mixed_csv);

    // Every other format the same way, and a refusal as the tool's, the field unchanged below.
    ASSERT_EQ(e2e_file_write(path("p.csv"), plain_csv), 1);
    for (const char* file : {"p.zsav", "p.por", "p.dta", "p.xpt", "p.xlsx"}) {
        SCOPED_TRACE(file);
        const std::string export_line = std::string(" FILE EXPORT P,") + file;
        const std::string import_line = std::string(" FILE IMPORT ") + file + ",Q";
        ASSERT_EQ(e2e_field_write(path("f.edt"), {" FILE IMPORT p.csv,P", "", export_line, "",
                                                  import_line, "", ""}),
                  1);
        std::remove(path("P.SVO").c_str());
        std::remove(path("Q.SVO").c_str());
        std::remove(path(file).c_str());
        r = e2e_velmo_run(path("f.edt"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(csv_of("Q"), plain_csv);
    }
    ASSERT_EQ(e2e_file_write(path("bad.dta"), "A,B\n1,2\n"), 1);
    ASSERT_EQ(e2e_field_write(path("f.edt"), {" FILE IMPORT bad.dta,Z", ""}), 1);
    r = e2e_velmo_run(path("f.edt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("FILE IMPORT: " + dir), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad.dta: not a readable Stata .dta file"), std::string::npos) << r.err;
    EXPECT_EQ(e2e_field_read(path("f.edt")), (std::vector<std::string>{" FILE IMPORT bad.dta,Z"}));
    EXPECT_FALSE(e2e_file_exists(path("Z.SVO")));
}

} // namespace
