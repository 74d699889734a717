// STAT's pass over the processors end to end: on data files of single-precision fields, cut into
// chunks of many sizes (VELMO_STAT_CHUNK) and taken by one, two or many workers (VELMO_WORKERS),
// the report, the edit field and the screen are those of the pass on one thread, byte for byte;
// and the numbers are those of independent computations: the moments of a long double two-pass
// computation, the extremes with their first observations and the counts of a table of distinct
// values counted here.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kit/frame/number_format.h"
#include "tests/basicstat/stat_report_text.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

constexpr int observations = 3000;
constexpr double missing = MISSING_VALUE;

// The fields of the data file, all single-precision values; W is the weight.
const std::vector<test_field> fields = {
    {"A", "4A  "}, // 1e4 + noise, two decimals: classes, widened as the values spread
    {"B", "4A  "}, // whole numbers 1 .. 12, some missing: distinct values all along
    {"C", "4A  "}, // a trend with noise: classes widened again and again
    {"D", "4A  "}, // skewed, some missing
    {"E", "4A  "}, // 25 distinct values until observation 2500, then more: classes formed late
    {"F", "4A  "}, // constant
    {"W", "4W R"}, // weights 1 .. 3, some missing or 0
    {"G", "4-  "}, // positive but for observation 2223 (inactive: for MEANS)
};

// The values as the file holds them (floats), by observation; missing as MISSING_VALUE.
std::vector<std::vector<double>> cores_rows() {
    std::mt19937_64 random(20270104);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::exponential_distribution<double> skewed(1.0);
    std::uniform_int_distribution<int> whole(1, 12), tenth(0, 9), weight(0, 40);
    std::vector<std::vector<double>> rows;
    for (int k = 0; k < observations; ++k) {
        std::vector<double> row(fields.size());
        row[0] = std::round((1e4 + 3 * noise(random)) * 100) / 100;
        row[1] = k % 17 == 3 ? missing : whole(random);
        row[2] = 0.25 * k + noise(random);
        row[3] = k % 50 == 7 ? missing : std::exp(skewed(random));
        row[4] = k < 2500 ? (k * 7) % 25 : k - 2000 + 0.5 * tenth(random);
        row[5] = 5;
        const int w = weight(random);
        row[6] = w == 0 ? missing : w == 1 ? 0 : 1 + w % 3;
        row[7] = k == 2222 ? -1 : 1 + k % 7;
        for (size_t i = 0; i < row.size(); ++i)
            if (row[i] != missing) row[i] = static_cast<float>(row[i]);
        rows.push_back(row);
    }
    return rows;
}

// A run of STAT over the file: the report file, the edit field after the run and the screen.
struct stat_output {
    std::string report, field, screen;
};

class stat_cores : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        rows = cores_rows();
        std::vector<std::vector<test_cell>> cells;
        for (const std::vector<double>& row : rows)
            cells.push_back(std::vector<test_cell>(row.begin(), row.end()));
        ASSERT_EQ(e2e_file_write(path("CORES.SVO"), data_file_bytes(fields, cells)), 1);
    }
    void TearDown() override {
        unsetenv("VELMO_STAT_CHUNK");
        unsetenv("VELMO_WORKERS");
        e2e_test::TearDown();
    }

    // Runs the command with the chunk size and the number of workers given ("" leaves STAT its
    // own choice), and the keys given to velmo run.
    stat_output run(const std::string& command, const std::string& chunk,
                    const std::string& workers, const std::string& keys = "", int status = 0) {
        if (chunk.empty())
            unsetenv("VELMO_STAT_CHUNK");
        else
            setenv("VELMO_STAT_CHUNK", chunk.c_str(), 1);
        if (workers.empty())
            unsetenv("VELMO_WORKERS");
        else
            setenv("VELMO_WORKERS", workers.c_str(), 1);
        EXPECT_EQ(e2e_field_write(path("field.edt"), {command}), 1);
        remove(path("OUT.TXT").c_str());
        std::vector<std::string> args = {"--output-file", "OUT.TXT"};
        if (!keys.empty()) args.insert(args.end(), {"--keys", keys});
        const e2e_result r = e2e_velmo_run(path("field.edt"), args);
        EXPECT_EQ(r.status, status) << r.out << r.err;
        return {e2e_file_read(path("OUT.TXT")), e2e_file_read(path("field.edt")), r.out};
    }

    std::vector<std::vector<double>> rows;
};

// The cuts ("CHUNK" or "CHUNK,SPAN" observations) and numbers of workers tried against the pass
// on one thread: chunks and spans of one observation, of sizes that cut the blocks of 64 and the
// reads oddly, a chunk one short of the whole range, with one, two and more workers than there
// are processors to share; and STAT's own choice.
const struct {
    const char* chunk;
    const char* workers;
} cuts[] = {
    {"1", "3"},       {"37", "1"},       {"37,5", "2"}, {"64", "9"},   {"97,1", "16"},
    {"1000,29", "2"}, {"2047,100", "5"}, {"2999", "2"}, {"5000", "4"}, {"", ""},
};

TEST_F(stat_cores, EveryCutGivesTheReportOfOneThread) {
    const char* const commands[] = {
        " STAT CORES,3 VARS=A,B,C,D,E,F RESULTS=40",
        " STAT CORES,3 RESULTS=40 FRACTILES=0.1,0.9",
        " STAT CORES,3 VARS=B,E,W(W) CLASSMAX=8 RESULTS=40",
        // Selections judged from the records: the observation number, and fields of the data,
        // one of them the weight, joined by "and" and "or".
        " STAT CORES,3 IND=ORDER,100,2900 VARS=A,C,E RESULTS=40",
        " STAT CORES,3 SELECT=P1*P2+P3 P1=B,3,8 P2=W,2,3 P3=ORDER,1,40 RESULTS=40",
        " STAT CORES,3 VARS=A,D,W(W) IND=D,1,4 CASES=ORDER,7,2990 RESULTS=40",
        // MEANS, with weights and missing values.
        " STAT CORES,3 VARS=A,D,W(W) MEANS=G,A,H,Q,3,-2.5",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const stat_output one = run(command, "0", "");
        ASSERT_NE(one.report.find("Variable: "), std::string::npos) << one.report;
        for (const auto& cut : cuts) {
            SCOPED_TRACE(std::string("chunk ") + cut.chunk + ", workers " + cut.workers);
            const stat_output many = run(command, cut.chunk, cut.workers);
            EXPECT_EQ(many.report, one.report);
            EXPECT_EQ(many.field, one.field);
            EXPECT_EQ(many.screen, one.screen);
        }
    }
}

TEST_F(stat_cores, AValueNotPositiveEndsARunWithMeansWhereItComes) {
    // G is -1 in observation 2223: the numbers up to it, the message, no report; before it,
    // a selection that leaves it out gives the report.
    const char* const commands[] = {" STAT CORES,3 VARS=A,G MEANS=G,H RESULTS=40",
                                    " STAT CORES,3 VARS=G,W(W) MEANS=A"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const stat_output one = run(command, "0", "", "", 1);
        ASSERT_NE(one.screen.find("2223 \nOnly positive data values permitted in moment means"),
                  std::string::npos)
            << one.screen.substr(one.screen.size() > 300 ? one.screen.size() - 300 : 0);
        for (const auto& cut : cuts) {
            SCOPED_TRACE(std::string("chunk ") + cut.chunk + ", workers " + cut.workers);
            const stat_output many = run(command, cut.chunk, cut.workers, "", 1);
            EXPECT_EQ(many.screen, one.screen);
            EXPECT_EQ(many.field, one.field);
            EXPECT_EQ(many.report, one.report);
        }
    }
    const stat_output left_out = run(" STAT CORES,3 VARS=A,G MEANS=G IND=ORDER,1,2222", "97", "3");
    EXPECT_NE(left_out.report.find("Geometric mean"), std::string::npos) << left_out.report;
}

TEST_F(stat_cores, SpaceOffersToStopAndTheAnswerNEndsTheRun) {
    const char* const command = " STAT CORES,3 VARS=A,B,C RESULTS=40";
    const stat_output one = run(command, "0", "");
    for (const char* workers : {"1", "4"}) {
        SCOPED_TRACE(std::string("workers ") + workers);
        // N: the program ends between chunks, the workers stopped; nothing is written.
        const stat_output stopped = run(command, "97", workers, " N", 1);
        EXPECT_NE(stopped.screen.find("Continue operation (Y/N)? "), std::string::npos)
            << stopped.screen;
        EXPECT_EQ(stopped.field, std::string(command) + "\n");
        EXPECT_EQ(stopped.screen.find("Basic statistics"), std::string::npos);
        // Y: the run goes on to the same report.
        const stat_output went_on = run(command, "97", workers, " Y");
        EXPECT_NE(went_on.screen.find("Continue operation (Y/N)? Y"), std::string::npos);
        EXPECT_EQ(went_on.report, one.report);
        EXPECT_EQ(went_on.field, one.field);
    }
}

// The lines of a variable's block.
std::vector<std::string> block_lines(const std::string& report, const std::string& name) {
    const std::vector<std::string> lines = e2e_lines(report);
    std::vector<std::string> block;
    size_t at = 0;
    while (at < lines.size() && lines[at] != "Variable: " + name)
        ++at;
    for (++at; at < lines.size() && lines[at].rfind("Variable: ", 0) != 0; ++at)
        block.push_back(lines[at]);
    return block;
}

TEST_F(stat_cores, NumbersAreThoseOfIndependentComputations) {
    // Weighted, in chunks of 37 observations by three workers.
    const stat_output out =
        run(" STAT CORES,3 VARS=A,B,D,W(W) RESULTS=40 MEANS=G,H", "301,37", "3");
    int considered = 0;
    for (const std::vector<double>& row : rows)
        considered += row[6] != missing && row[6] != 0;
    EXPECT_NE(out.report.find("Basic statistics: CORES N=" + std::to_string(considered) +
                              " Weight variable=W"),
              std::string::npos)
        << out.report;
    for (int i : {0, 1, 3}) {
        const std::string name = fields[i].name;
        SCOPED_TRACE(name);
        // Two passes in long double over the considered values.
        long double total = 0, sum = 0, logs = 0, inverses = 0;
        double min = HUGE_VAL, max = -HUGE_VAL;
        int min_obs = 0, max_obs = 0, n = 0;
        std::map<double, int> counts;
        for (size_t k = 0; k < rows.size(); ++k) {
            const double w = rows[k][6], x = rows[k][i];
            if (w == missing || w == 0 || x == missing) continue;
            total += w;
            sum += w * static_cast<long double>(x);
            logs += w * logl(x);
            inverses += w / static_cast<long double>(x);
            if (x < min) min = x, min_obs = static_cast<int>(k) + 1;
            if (x > max) max = x, max_obs = static_cast<int>(k) + 1;
            ++counts[x];
            ++n;
        }
        const long double mean = sum / total;
        long double squares = 0;
        for (const std::vector<double>& row : rows)
            if (row[6] != missing && row[6] != 0 && row[i] != missing)
                squares += row[6] * (row[i] - mean) * (row[i] - mean);
        const long double sd = sqrtl(squares * n / (total * (n - 1)));
        const std::vector<std::string> block = block_lines(out.report, name);
        ASSERT_GE(block.size(), 4u) << out.report;
        size_t at = 0;
        if (n < considered) {
            EXPECT_EQ(block[at++], "N(missing)=" + std::to_string(considered - n));
        }
        EXPECT_EQ(block[at++].substr(0, 4 + number_text(min, 7).size()),
                  "min=" + number_text(min, 7));
        EXPECT_NE(block[at - 1].find("in obs.#" + std::to_string(min_obs)), std::string::npos);
        EXPECT_NE(block[at].find("in obs.#" + std::to_string(max_obs)), std::string::npos);
        ++at;
        EXPECT_EQ(block[at].rfind(
                      "mean=" + number_text(mean, 7) + " stddev=" + number_text(sd, 7) + " ", 0),
                  0u)
            << block[at];
        // The geometric and the harmonic mean, weighted.
        const std::string geometric =
            "Geometric mean     M[0]=" + number_text(expl(logs / total), 7);
        const std::string harmonic = "Harmonic mean      M[-1]=" + number_text(total / inverses, 7);
        EXPECT_EQ(block[at + 1].rfind(geometric.substr(0, geometric.find_last_not_of(' ') + 1), 0),
                  0u)
            << block[at + 1];
        EXPECT_EQ(block[at + 2].rfind(harmonic.substr(0, harmonic.find_last_not_of(' ') + 1), 0),
                  0u)
            << block[at + 2];
        if (i != 1) continue;
        // B's table holds its distinct values: each with its count.
        for (const auto& [value, count] : counts) {
            char line[64];
            snprintf(line, sizeof line, "%8d %4d ", static_cast<int>(value), count);
            bool found = false;
            for (const std::string& l : block)
                found |= l.rfind(line, 0) == 0;
            EXPECT_TRUE(found) << "no line " << line;
        }
    }
}

TEST_F(stat_cores, RunsThatStayOnOneThreadAreUnchanged) {
    // A selection on a text, fields that are not single-precision: the pass on one thread,
    // whatever the chunk size asked for.
    const std::vector<test_field> doubles = {{"X", "8A  "}, {"Y", "4A  "}, {"T", "S   ", 4}};
    std::vector<std::vector<test_cell>> cells;
    for (size_t k = 0; k < rows.size(); ++k)
        cells.push_back(
            {rows[k][0], rows[k][3] == missing ? 1.0 : rows[k][3], k % 3 ? "ab" : "cd"});
    ASSERT_EQ(e2e_file_write(path("MIXED.SVO"), data_file_bytes(doubles, cells)), 1);
    const char* const commands[] = {
        " STAT MIXED,3 VARS=Y IND=T:cd RESULTS=40",
        " STAT MIXED,3 VARS=X,Y RESULTS=40",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const stat_output one = run(command, "0", "");
        const stat_output many = run(command, "53", "4");
        EXPECT_EQ(many.report, one.report);
        EXPECT_EQ(many.screen, one.screen);
    }
}

} // namespace
