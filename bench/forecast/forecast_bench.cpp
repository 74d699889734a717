// FORECAST timed end to end through velmo run on a seasonal series of 144 observations with
// PERIOD=12 and on one of 10,000 observations with the period judged; the same estimation in
// this process for its count of criterion evaluations; C=AUTO and INTERVAL on both series, end
// to end and in this process (the choice, the bounds); and one criterion evaluation on 10,000
// observations against one pass of plain arithmetic over the same arrays, in each family.
//
//   forecast_bench [ROUNDS]     (default 5; the best round counts)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "modules/forecast/forecast_auto.h"
#include "modules/forecast/forecast_estimate.h"
#include "modules/forecast/forecast_interval.h"
#include "platform/host_memory.h"

namespace {

// A seasonal series: a rising level, a season of period 12 and noise.
std::vector<float> series_make(int32_t n) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> y(n);
    for (int32_t i = 0; i < n; ++i) {
        const double phase = 2 * M_PI * (i + 1) / 12;
        y[i] = static_cast<float>(200 + 0.05 * i + 20 * sin(phase) + 6 * cos(2 * phase)) +
               noise(random);
    }
    return y;
}

int series_write(const std::string& path, const std::vector<float>& y) {
    size_t k = 0;
    return bench_data_write(path, static_cast<int32_t>(y.size()), 1, "4A  ",
                            [&](float* record) { record[0] = y[k++]; });
}

// A series record over the values (as the data file holds them), period s or judged.
int series_fill(hw_series* m, const std::vector<float>& y, double c) {
    m->nobs = static_cast<int32_t>(y.size());
    m->c = c;
    m->family = hw_family_of(c);
    if (hw_series_allocate(m, m->nobs + hw_period_max + 1) != 1) return -1;
    for (int32_t i = 1; i <= m->nobs; ++i)
        m->y[i] = y[i - 1];
    return 1;
}

// The plain pass: the arithmetic of one step of the additive model at every position, each
// from the arrays (no value carried from the step before), summing the squared differences.
__attribute__((noinline)) double plain_pass(hw_series* m, const hw_parameters& p) {
    const double a1 = 1 - p.alpha, g1 = 1 - p.gamma, b1 = 1 - p.beta;
    const int s = m->period;
    double sum = 0;
    for (int32_t i = 1; i <= m->nobs; ++i) {
        const double y = m->y[i], Ss = m->S[i - s];
        const double f = y + Ss;
        const double Li = a1 * (y + f) + p.alpha * (y - Ss);
        m->F[i] = f;
        m->L[i] = Li;
        m->S[i] = p.gamma * (y - Li) + g1 * Ss;
        m->T[i] = p.beta * (Li - y) + b1 * f;
        const double d = f - y;
        sum += d * d;
    }
    return sum;
}

// Best time per call of f over rounds of count calls.
template <typename F> double per_call(int rounds, int count, F f) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const double t = seconds_of([&] {
            for (int k = 0; k < count; ++k)
                f();
        });
        best = std::min(best, t / count);
    }
    return best;
}

// The whole estimation of the series in this process. Returns the criterion evaluations of
// the searches; *period gets the period used.
int64_t estimation_count(const std::vector<float>& y, int period, int* judged) {
    hw_series m;
    if (series_fill(&m, y, 1) != 1) return -1;
    m.period = period > 0 ? period : period_judge(&m, hw_period_max);
    *judged = m.period;
    hw_estimate e;
    outlier_record o;
    forecast_estimate(&m, &e, &o, m.period);
    hw_series_release(&m);
    return e.evaluations;
}

// Writes the one-line field and times velmo run on it; the best of rounds. Returns the time,
// or -1 when a run failed.
double line_run(const std::string& velmo, const std::string& field, const std::string& line,
                int rounds) {
    FILE* f = fopen(field.c_str(), "w");
    if (f == nullptr) return -1;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
    double best = 1e30;
    long peak = 0;
    for (int r = 0; r < rounds; ++r) {
        int result = 0;
        const double t = seconds_of([&] { result = bench_velmo_run(velmo, field, &peak); });
        if (result != 0) return -1;
        best = std::min(best, t);
    }
    return best;
}

// The C=AUTO choice in this process; *count gets the candidates.
double choice_time(const std::vector<float>& y, int period, int rounds, int* count) {
    std::vector<double> values(y.size() + 1);
    for (size_t i = 0; i < y.size(); ++i)
        values[i + 1] = y[i];
    auto_settings settings;
    settings.period = period > 0 ? period : -1;
    return per_call(rounds, 1, [&] {
        auto_choice choice;
        auto_choose(values.data(), static_cast<int32_t>(y.size()), settings, &choice);
        *count = choice.count;
    });
}

// The bounds of 12 forecasts in the family of c after the estimation, in this process.
double bounds_time(const std::vector<float>& y, double c, int rounds) {
    hw_series m;
    if (series_fill(&m, y, c) != 1) return -1;
    m.period = 12;
    hw_estimate e;
    outlier_record o;
    forecast_estimate(&m, &e, &o, 12);
    std::vector<double> observed(m.nobs + 1), lower(13), upper(13);
    for (int32_t i = 1; i <= m.nobs; ++i)
        observed[i] = y[i - 1];
    const double t = per_call(rounds, 1, [&] {
        interval_bounds(&m, e.forward, hw_fitted_count(&m, 0), 95, 12, observed.data(),
                        lower.data(), upper.data());
    });
    hw_series_release(&m);
    return t;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const std::string velmo = std::string(VELMO_BIN_DIR) + "/velmo";
    const std::string dir = bench_dir_create("forecast-bench");
    if (dir.empty()) return 1;
    host_settings settings;
    settings.data_directory = dir + "/";
    settings.display_off = 1;
    host_image image;
    if (bench_host_open(settings, &image) != 1) return 1;
    // The estimation's screen lines stay out of the table.
    reinterpret_cast<host_block_header*>(image.memory.base)->echo = 0;

    struct run_case {
        const char* name;
        int32_t n;
        int period; // 0: judged
    };
    const run_case runs[] = {{"S144", 144, 12}, {"S10K", 10000, 0}};
    printf("forecast_bench: best of %d rounds\n\n", rounds);
    printf("%-6s %7s %7s %12s %14s %14s %12s\n", "series", "n", "period", "evaluations",
           "estimation", "per eval.", "velmo run");
    int status = 0;
    for (const run_case& k : runs) {
        const std::vector<float> y = series_make(k.n);
        const std::string data = dir + "/" + k.name + ".SVO";
        const std::string field = dir + "/" + k.name + ".edt";
        if (series_write(data, y) != 1) return 1;
        std::string line = std::string(" FORECAST ") + k.name + ",V1,-,3";
        if (k.period > 0) line += " PERIOD=" + std::to_string(k.period);
        FILE* f = fopen(field.c_str(), "w");
        if (f == nullptr) return 1;
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
        int period = 0;
        int64_t evaluations = 0;
        const double estimation =
            per_call(rounds, 1, [&] { evaluations = estimation_count(y, k.period, &period); });
        double run = 1e30;
        long peak = 0;
        fflush(stdout);
        for (int r = 0; r < rounds; ++r) {
            int result = 0;
            const double t = seconds_of([&] { result = bench_velmo_run(velmo, field, &peak); });
            if (result != 0) status = 1;
            run = std::min(run, t);
        }
        printf("%-6s %7ld %7d %12lld %12.3f ms %11.2f us %9.3f ms\n", k.name,
               static_cast<long>(k.n), period, static_cast<long long>(evaluations),
               estimation * 1e3, estimation / static_cast<double>(evaluations) * 1e6, run * 1e3);
    }

    // C=AUTO and INTERVAL, end to end and their own part in this process.
    printf("\n%-6s %-28s %12s %12s %s\n", "series", "specifications", "velmo run", "in process",
           "(what)");
    fflush(stdout);
    struct option_case {
        const char* name;
        int32_t n;
        const char* specs;
        int kind; // 0: the choice with the period given, 1: judged, 2: bounds C=1, 3: C=0
    };
    const option_case options[] = {
        {"S144", 144, " PERIOD=12 C=AUTO", 0},
        {"S144", 144, " C=AUTO", 1},
        {"S144", 144, " PERIOD=12 INTERVAL=95", 2},
        {"S144", 144, " PERIOD=12 C=0 INTERVAL=95", 3},
        {"S10K", 10000, " PERIOD=12 C=AUTO", 0},
        {"S10K", 10000, " C=AUTO", 1},
        {"S10K", 10000, " PERIOD=12 INTERVAL=95", 2},
        {"S10K", 10000, " PERIOD=12 C=0 INTERVAL=95", 3},
    };
    for (const option_case& k : options) {
        const std::vector<float> y = series_make(k.n);
        const std::string field = dir + "/" + k.name + "o.edt";
        fflush(stdout);
        const double run = line_run(
            velmo, field, std::string(" FORECAST ") + k.name + ",V1,-,3" + k.specs, rounds);
        if (run < 0) status = 1;
        int count = 0;
        double own = 0;
        char what[64];
        if (k.kind <= 1) {
            own = choice_time(y, k.kind == 0 ? 12 : 0, rounds, &count);
            snprintf(what, sizeof what, "(choice among %d candidates)", count);
        } else {
            own = bounds_time(y, k.kind == 2 ? 1 : 0, rounds);
            snprintf(what, sizeof what,
                     k.kind == 2 ? "(closed-form bounds, 12 ahead)"
                                 : "(2000 simulated paths, 12 ahead)");
        }
        printf("%-6s %-28s %9.3f ms %9.3f ms %s\n", k.name, k.specs, run * 1e3, own * 1e3, what);
        fflush(stdout);
    }

    // One evaluation on 10,000 observations against the plain pass, in each family.
    printf("\n%-16s %14s %14s %8s\n", "criterion, 10000", "evaluation", "plain pass", "ratio");
    struct family_case {
        const char* label;
        double c;
    };
    const std::vector<float> y = series_make(10000);
    for (const family_case& k : {family_case{"additive", 1}, family_case{"multiplicative", 0},
                                 family_case{"power 0.5", 0.5}}) {
        hw_series m;
        if (series_fill(&m, y, k.c) != 1) return 1;
        m.period = 12;
        hw_start(&m);
        const hw_parameters p{0.3, 0.2, 0.1};
        volatile double sink = 0;
        const double evaluation = per_call(rounds, 200, [&] { sink = sink + hw_criterion(&m, p); });
        const double plain = per_call(rounds, 200, [&] { sink = sink + plain_pass(&m, p); });
        printf("%-16s %11.2f us %11.2f us %7.2fx\n", k.label, evaluation * 1e6, plain * 1e6,
               evaluation / plain);
        hw_series_release(&m);
    }
    bench_host_close(&image);
    bench_dir_remove(dir);
    return status;
}
