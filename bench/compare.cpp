// logwell_compare: Logwell beside its peers, in one run on one machine, measured so that the noise
// of a shared machine cannot pass for a difference.
//
//   logwell_compare [--lib PATH] [--control PATH] [--baseline PATH] [--passes N] [--quick]
//
// The variants: the library under test (--lib, by default the one built beside this program); a
// control (--control), a byte-identical copy of that library loaded from another path; a
// baseline (--baseline), a library built from another tree or commit; spdlog's async logger and
// its synchronous sink (when built with spdlog); quill (when built with its headers); and no
// library at all, the client's own work. Logwell is driven only through GetInterface, as a client
// would (Loggers.h): in the bursts through the C++ helper's `{}` macro with an integer argument
// (where built with {fmt}), beside "Logwell raw", the raw interface's snprintf into a block; in the
// other measurements through the raw interface, which can wait for a block without marking a drop.
// Every configuration runs in a child process of its own (Scenarios.h, Runs.h).
//
// Every pass runs every measurement of every variant; the order of the variants turns by one
// from pass to pass, so that none always runs first or after the same neighbour. A figure is the
// median of its passes. The control runs the same bits as the build under test, so the spread of
// the per-pass ratio control / Logwell shows how far two measurements of one library differ on
// this machine now: a ratio between variants means something only where it lies outside that
// spread. The goals are printed with the control's figures and that spread beside them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Loggers.h"
#include "Runs.h"
#include "Scenarios.h"

#ifdef LOGWELL_COMPARE_WITH_SPDLOG
#include <spdlog/version.h>
#endif

namespace {

using namespace bench;

constexpr int kMinimumPasses = 7;

// The memory bound of the default configuration: "TraceLog_MaxAllocatedBytes" / 568 blocks, with
// a mebibyte for everything else the process touches while it logs.
constexpr double kMemoryBoundKiB = (901.0 * 568.0) / 1024.0 + 1024.0;

struct Variant {
    std::string name;     // as printed
    std::string logger;   // a kind of MakeLogger
    std::string library;  // the liblogwell.so it loads, for Logwell's variants
    bool logwell;
    bool rotating;     // Logwell with its default configuration (rotation at 64 KiB), not the
                       // measurement's
    bool raw = false;  // Logwell through the raw interface in every measurement
};

struct Measurement {
    std::string key;
    std::vector<std::string> arguments;  // SCENARIO, then THREADS COUNT (the logger goes between)
    std::string ini;                     // Logwell's configuration for it
    std::vector<const Variant*> variants;
    bool everyPass;
    // Logwell's variants log through the C++ helper's `{}` macro (where built with it), else
    // through the raw interface, which waits for a block without marking a drop.
    bool helper = false;
};

// Figures of every run: [measurement][variant] -> one per pass.
using Results = std::map<std::string, std::map<std::string, std::vector<Figures>>>;

struct Table {
    const Results& results;

    std::vector<double> Values(const std::string& measurement, const std::string& variant,
                               const char* key) const {
        std::vector<double> values;
        const auto m = results.find(measurement);
        if (m != results.end()) {
            const auto v = m->second.find(variant);
            if (v != m->second.end()) {
                for (const Figures& figures : v->second) {
                    values.push_back(Get(figures, key));
                }
            }
        }
        return values;
    }
    Spread Of(const std::string& measurement, const std::string& variant, const char* key) const {
        return SpreadOf(Values(measurement, variant, key));
    }
    double Median(const std::string& measurement, const std::string& variant,
                  const char* key) const {
        return Of(measurement, variant, key).median;
    }
    // Per pass, a's figure over b's.
    Spread RatioOf(const std::string& measurement, const std::string& a, const std::string& b,
                   const char* key) const {
        const std::vector<double> top = Values(measurement, a, key);
        const std::vector<double> bottom = Values(measurement, b, key);
        std::vector<double> ratios;
        for (size_t i = 0; i < top.size() && i < bottom.size(); ++i) {
            ratios.push_back(bottom[i] != 0 ? top[i] / bottom[i] : NAN);
        }
        return SpreadOf(ratios);
    }
};

std::string WithSpread(const Spread& spread, int precision = 0) {
    if (spread.count == 0) {
        return "-";
    }
    return Number(spread.median, precision) + " [" + Number(spread.min, precision) + "-" +
           Number(spread.max, precision) + "]";
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    if (!first || !second) {
        return false;
    }
    return std::vector<char>(std::istreambuf_iterator<char>(first),
                             std::istreambuf_iterator<char>()) ==
           std::vector<char>(std::istreambuf_iterator<char>(second),
                             std::istreambuf_iterator<char>());
}

// One goal's line: the build under test's ratio to its limit, the control's, and the per-pass
// spread of control / Logwell. "met" when even the ends of that spread, applied to the ratio,
// meet the limit; "NOT" when neither does; "edge" in between: closer than the noise can tell.
struct GoalLine {
    std::string what;
    double value;    // Logwell's figure (a ratio of medians, or an absolute figure)
    double control;  // the control's
    double limit;
    bool atMost;
    Spread noise;  // per-pass control / Logwell of the figure the goal rests on (count 0: none)
    int precision;
};

void PrintGoal(const GoalLine& goal) {
    const auto meets = [&](double v) {
        return !std::isnan(v) && (goal.atMost ? v <= goal.limit : v >= goal.limit);
    };
    const char* verdict = "NOT";
    if (std::isnan(goal.value)) {
        verdict = "n/a";
    } else if (goal.noise.count == 0) {
        verdict = meets(goal.value) ? "met" : "NOT";
    } else {
        const bool low = meets(goal.value * goal.noise.min);
        const bool high = meets(goal.value * goal.noise.max);
        verdict = low && high ? "met" : (low || high || meets(goal.value)) ? "edge" : "NOT";
    }
    char limit[48];
    snprintf(limit, sizeof limit, "%s %.*f", goal.atMost ? "<=" : ">=", goal.precision, goal.limit);
    std::string noise = "";
    if (goal.noise.count > 0) {
        noise = ", control/Logwell " + Number(goal.noise.min, 2) + "-" + Number(goal.noise.max, 2);
    }
    printf("  %-4s %-52s %8s (%s)   control %s%s\n", verdict, goal.what.c_str(),
           Number(goal.value, goal.precision).c_str(), limit,
           Number(goal.control, goal.precision).c_str(), noise.c_str());
}

int RunAll(const std::string& self, const std::string& library, const std::string& control,
           const std::string& baseline, int passes, bool quick) {
    const unsigned cores = std::thread::hardware_concurrency();
    const uint64_t messages = quick ? 100000 : 1000000;
    const std::string noRotation = "TraceLog_MaxFileSizeBytes=2147483647\n";
    // Bursts end with a pause until every line is written; a short flush timer ends the pause
    // when the last few messages of a burst sit below the writer's threshold.
    const std::string burstIni = noRotation + "TraceLogThread_FlushTimerSecs=1\n";

    std::vector<Variant> all;
    all.push_back({"Logwell", "logwell", library, true, false});
    all.push_back({"control", "logwell", control, true, false});
    if (!baseline.empty()) {
        all.push_back({"baseline", "logwell", baseline, true, false});
    }
    all.push_back({"Logwell raw", "logwell-raw", library, true, false, true});
    all.push_back({"Logwell 64 KiB", "logwell", library, true, true});
    std::string peers;
#ifdef LOGWELL_COMPARE_WITH_SPDLOG
    all.push_back({"spdlog async", "spdlog-async", "", false, false});
    all.push_back({"spdlog sync", "spdlog-sync", "", false, false});
    peers += " spdlog " + std::to_string(SPDLOG_VER_MAJOR) + "." +
             std::to_string(SPDLOG_VER_MINOR) + "." + std::to_string(SPDLOG_VER_PATCH);
#endif
#ifdef LOGWELL_COMPARE_WITH_QUILL
    all.push_back({"quill", "quill", "", false, false});
    peers += " quill " + QuillVersion();
#endif
    all.push_back({"no library", "none", "", false, false});
    const auto find = [&](const char* name) -> const Variant* {
        for (const Variant& v : all) {
            if (v.name == name) {
                return &v;
            }
        }
        return nullptr;
    };
    const auto pick = [&](std::initializer_list<const char*> names) {
        std::vector<const Variant*> chosen;
        for (const Variant& v : all) {
            if (v.logwell && !v.rotating && !v.raw) {
                chosen.push_back(&v);
            }
        }
        for (const char* name : names) {
            if (const Variant* v = find(name)) {
                chosen.push_back(v);
            }
        }
        return chosen;
    };

    std::vector<Measurement> measurements;
    for (int threads : {1, 4, 8}) {
        const int bursts = std::max(20, (quick ? 2000 : 20000) / (100 * threads));
        measurements.push_back({"bursts-" + std::to_string(threads),
                                {"bursts", std::to_string(threads), std::to_string(bursts)},
                                burstIni,
                                pick({"Logwell raw", "spdlog async", "quill", "no library"}),
                                true,
                                true});
    }
    for (int producers : {1, 4}) {
        measurements.push_back({"throughput-" + std::to_string(producers),
                                {"throughput", std::to_string(producers), std::to_string(messages)},
                                noRotation,
                                pick({"Logwell 64 KiB", "spdlog async", "spdlog sync", "quill"}),
                                true});
    }
    measurements.push_back({"saturation-8",
                            {"saturation", "8", std::to_string(messages)},
                            noRotation,
                            pick({}),
                            true});
    const Variant floorVariant = {"floor", "-", library, false, false};
    measurements.push_back(
        {"floor", {"floor", "1", std::to_string(messages)}, "", {&floorVariant}, true});
    // The idle engine takes six seconds a run: once for the build under test and the control.
    measurements.push_back(
        {"idle", {"idle", "1", "0"}, "", {find("Logwell"), find("control")}, false});

    printf("Logwell beside%s, %d passes with the order turned each pass, %u cores%s\n",
           peers.empty() ? " no peer (built without spdlog and quill)" : peers.c_str(), passes,
           cores, quick ? " (quick)" : "");
    printf("  under test: %s\n  control:    %s (%s)\n", library.c_str(), control.c_str(),
           SameBytes(library, control) ? "byte-identical copy" : "NOT a copy of the same bytes");
    if (!baseline.empty()) {
        printf("  baseline:   %s\n", baseline.c_str());
    }
#ifndef LOGWELL_COMPARE_WITH_QUILL
    printf("  (no quill column: give bench/run the path of quill's headers with --quill)\n");
#endif

    const time_t start = time(nullptr);
    Results results;
    for (int pass = 0; pass < passes; ++pass) {
        fprintf(stderr, "pass %d/%d ", pass + 1, passes);
        for (const Measurement& m : measurements) {
            if (!m.everyPass && pass != 0) {
                continue;
            }
            const size_t n = m.variants.size();
            for (size_t i = 0; i < n; ++i) {
                const Variant& v = *m.variants[(i + static_cast<size_t>(pass)) % n];
                const std::string logger =
                    v.logwell && !v.raw ? (m.helper ? "logwell" : "logwell-raw") : v.logger;
                std::vector<std::string> arguments = {m.arguments[0], logger};
                arguments.insert(arguments.end(), m.arguments.begin() + 1, m.arguments.end());
                fprintf(stderr, ".");
                results[m.key][v.name].push_back(
                    RunConfiguration(self, v.library.empty() ? library : v.library, arguments,
                                     v.logwell && !v.rotating ? m.ini : std::string()));
            }
        }
        fprintf(stderr, "\n");
    }
    const Table table{results};
    const auto has = [&](const char* name) { return find(name) != nullptr; };

    // ---- Bursts.
    std::vector<std::string> burstColumns;
    for (const Variant* v : measurements[0].variants) {
        burstColumns.push_back(v->name);
    }
    printf(
        "\nCalling-thread latency, bursts of 100 messages per thread, ns per call: p50 [its\n"
        "lowest-highest pass] / p99.9 (medians of the passes)\n");
    for (int threads : {1, 4, 8}) {
        const std::string key = "bursts-" + std::to_string(threads);
        printf("%d thread%s\n", threads, threads == 1 ? "" : "s");
        for (const std::string& name : burstColumns) {
            printf("  %-15s %-22s / %-8s %s\n", name.c_str(),
                   WithSpread(table.Of(key, name, "median")).c_str(),
                   Number(table.Median(key, name, "p999")).c_str(),
                   table.Median(key, name, "drops") > 0 ? "(dropped messages)" : "");
        }
    }

    // ---- Throughput.
    printf(
        "\nEnd-to-end throughput, %llu messages from the first call to the last line in the "
        "file,\nM lines/s [lowest-highest pass]; context switches per 1000 lines\n",
        static_cast<unsigned long long>(messages));
    for (int producers : {1, 4}) {
        const std::string key = "throughput-" + std::to_string(producers);
        printf("%d producer%s\n", producers, producers == 1 ? "" : "s");
        for (const Variant* v : measurements[3].variants) {
            Spread lines = table.Of(key, v->name, "lines_per_second");
            lines = Spread{lines.median / 1e6, lines.min / 1e6, lines.max / 1e6, lines.count};
            printf("  %-15s %-22s switches %s\n", v->name.c_str(), WithSpread(lines, 2).c_str(),
                   Number(table.Median(key, v->name, "switches_per_1000_lines"), 3).c_str());
        }
    }
    printf(
        "Writer's CPU time per line (1 producer), ns: Logwell %s, control %s; fprintf floor %s\n",
        Number(table.Median("throughput-1", "Logwell", "writer_ns_per_line"), 1).c_str(),
        Number(table.Median("throughput-1", "control", "writer_ns_per_line"), 1).c_str(),
        Number(table.Median("floor", "floor", "floor_ns_per_line"), 1).c_str());

    // ---- Saturation and the idle engine.
    const auto peak = [&](const std::string& name) {
        std::vector<double> values;
        const std::vector<double> peaks = table.Values("saturation-8", name, "peak_rss_kib");
        const std::vector<double> idles = table.Values("saturation-8", name, "idle_rss_kib");
        for (size_t i = 0; i < peaks.size() && i < idles.size(); ++i) {
            values.push_back(peaks[i] - idles[i]);
        }
        return SpreadOf(values);
    };
    // Every pass: every drop marked by an overflow line, every other message written.
    const auto marked = [&](const std::string& name) {
        const auto& runs = results["saturation-8"][name];
        bool all = !runs.empty();
        for (const Figures& f : runs) {
            const bool dropsMarked = Get(f, "drops") == 0 || Get(f, "overflow_lines") > 0;
            all = all && dropsMarked && Get(f, "message_lines") == Get(f, "expected_message_lines");
        }
        return all;
    };
    printf(
        "\nSaturation, 8 threads back to back, %llu messages: drops %s, peak memory over the "
        "idle logger %s KiB (bound %s), every drop marked: %s\n",
        static_cast<unsigned long long>(messages),
        Number(table.Median("saturation-8", "Logwell", "drops")).c_str(),
        WithSpread(peak("Logwell")).c_str(), Number(kMemoryBoundKiB).c_str(),
        marked("Logwell") ? "yes" : "NO");
    printf("Idle engine: CPU time of its threads over 5 idle seconds, ms: Logwell %s, control %s\n",
           Number(table.Median("idle", "Logwell", "idle_engine_cpu_ms"), 2).c_str(),
           Number(table.Median("idle", "control", "idle_engine_cpu_ms"), 2).c_str());

    // ---- Goals.
    const auto versus = [&](const std::string& key, const char* figure, const char* peer,
                            const std::string& what, double limit, bool atMost) {
        const double peerMedian = table.Median(key, peer, figure);
        return GoalLine{what,
                        table.Median(key, "Logwell", figure) / peerMedian,
                        table.Median(key, "control", figure) / peerMedian,
                        limit,
                        atMost,
                        table.RatioOf(key, "control", "Logwell", figure),
                        2};
    };
    printf(
        "\nGoals: the ratio of medians for Logwell, the control's beside it, and the lowest and\n"
        "highest per-pass control/Logwell (the noise); \"edge\" where the noise could decide\n");
    for (int threads : {1, 4, 8}) {
        const std::string key = "bursts-" + std::to_string(threads);
        const std::string t = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        if (has("quill")) {
            PrintGoal(versus(key, "median", "quill", "burst p50, " + t + ": / quill's", 1.0, true));
        }
        if (has("spdlog async")) {
            PrintGoal(versus(key, "median", "spdlog async",
                             "burst p50, " + t + ": / spdlog async's", 0.25, true));
        }
        if (has("quill")) {
            PrintGoal(versus(key, "p999", "quill", "burst p99.9, " + t + ": / quill's", 1.0, true));
        }
    }
    if (has("quill")) {
        PrintGoal(versus("throughput-1", "lines_per_second", "quill",
                         "end-to-end, 1 producer: / quill's", 1.3, false));
    }
    if (has("spdlog sync")) {
        PrintGoal(versus("throughput-1", "lines_per_second", "spdlog sync",
                         "end-to-end, 1 producer: / spdlog sync's", 1.0, false));
    }
    if (has("quill")) {
        PrintGoal(versus("throughput-4", "lines_per_second", "quill",
                         "end-to-end, 4 producers: / quill's", 1.3, false));
    } else {
        printf("  (the goals against quill need its headers: bench/run --quill PATH)\n");
    }
    const auto absolute = [&](const std::string& what, const std::string& key, const char* figure,
                              double limit, int precision) {
        PrintGoal(GoalLine{what, table.Median(key, "Logwell", figure),
                           table.Median(key, "control", figure), limit, true, Spread{0, 0, 0, 0},
                           precision});
    };
    PrintGoal(GoalLine{"every drop marked (saturation, every pass)", marked("Logwell") ? 1.0 : 0.0,
                       marked("control") ? 1.0 : 0.0, 1.0, false, Spread{0, 0, 0, 0}, 0});
    absolute("allocations per message after warm-up (bursts, 1 thread)", "bursts-1",
             "allocations_per_message", 0, 5);
    absolute("allocations per message after warm-up (saturation)", "saturation-8",
             "allocations_per_message", 0, 5);
    PrintGoal(GoalLine{"peak memory over idle, KiB, highest pass (saturation)", peak("Logwell").max,
                       peak("control").max, kMemoryBoundKiB, true, Spread{0, 0, 0, 0}, 0});
    absolute("idle engine: CPU ms over 5 idle seconds", "idle", "idle_engine_cpu_ms", 1.0, 2);
    absolute("context switches per 1000 lines (1 producer)", "throughput-1",
             "switches_per_1000_lines", 1.0, 3);

    // ---- The baseline.
    if (!baseline.empty()) {
        printf(
            "\nAgainst the baseline: Logwell / baseline (ratio of medians) beside the lowest and "
            "highest\nper-pass control/Logwell; outside that spread, the difference is "
            "Logwell's\n");
        const auto row = [&](const std::string& what, const std::string& key, const char* figure) {
            const double ratio =
                table.Median(key, "Logwell", figure) / table.Median(key, "baseline", figure);
            const Spread noise = table.RatioOf(key, "control", "Logwell", figure);
            const bool within =
                !std::isnan(ratio) && noise.count > 0 && ratio >= noise.min && ratio <= noise.max;
            printf("  %-40s %6s   control/Logwell %s-%s   %s\n", what.c_str(),
                   Number(ratio, 2).c_str(), Number(noise.min, 2).c_str(),
                   Number(noise.max, 2).c_str(),
                   within ? "within the control's spread" : "outside the control's spread");
        };
        for (int threads : {1, 4, 8}) {
            const std::string key = "bursts-" + std::to_string(threads);
            row("burst p50, " + std::to_string(threads) + " thread(s)", key, "median");
            row("burst p99.9, " + std::to_string(threads) + " thread(s)", key, "p999");
        }
        row("end-to-end lines/s, 1 producer", "throughput-1", "lines_per_second");
        row("end-to-end lines/s, 4 producers", "throughput-4", "lines_per_second");
        printf(
            "  context switches per 1000 lines, 1 producer: Logwell %s, baseline %s, "
            "control %s\n",
            Number(table.Median("throughput-1", "Logwell", "switches_per_1000_lines"), 3).c_str(),
            Number(table.Median("throughput-1", "baseline", "switches_per_1000_lines"), 3).c_str(),
            Number(table.Median("throughput-1", "control", "switches_per_1000_lines"), 3).c_str());
    }

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) {
        // Other work on the machine moves every figure; the control shows by how much.
        printf("\nLoad average at the end: %.1f (1 min), %.1f (5 min), %u cores; %ld s in all\n",
               load[0], load[1], cores, static_cast<long>(time(nullptr) - start));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = LOGWELL_SHARED_LIBRARY_PATH;
    std::string control;
    std::string baseline;
    int passes = kMinimumPasses;
    bool quick = false;
    int first = 1;
    while (first < argc) {
        const std::string argument = argv[first];
        const bool valued = first + 1 < argc;
        if (argument == "--lib" && valued) {
            library = argv[++first];
        } else if (argument == "--control" && valued) {
            control = argv[++first];
        } else if (argument == "--baseline" && valued) {
            baseline = argv[++first];
        } else if (argument == "--passes" && valued) {
            passes = std::max(kMinimumPasses, atoi(argv[++first]));
        } else if (argument == "--quick") {
            quick = true;
        } else {
            break;
        }
        ++first;
    }
    if (first < argc && strcmp(argv[first], "--child") == 0) {
        return RunChild(argc - first + 1, argv + first - 1, library);
    }
    if (first < argc) {
        fprintf(stderr,
                "usage: logwell_compare [--lib PATH] [--control PATH] [--baseline PATH] "
                "[--passes N] [--quick]\n");
        return 2;
    }
    if (control.empty()) {
        fprintf(stderr, "logwell_compare: --control PATH (a copy of the library) is needed\n");
        return 2;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 1;
    }
    self[n] = '\0';
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return RunAll(self, library, control, baseline, passes, quick);
}
