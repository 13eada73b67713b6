// Runs: the parent side of the side-by-side program. Each configuration runs in a child process
// of its own (the program itself, re-executed with "--child ..."), with fresh temporary
// directories (under $TMPDIR, else /tmp) for the log, the lock files and the peers' files, which
// are removed afterwards;
// the child's "key value" lines come back as Figures. Also the statistics over passes and the
// texts of figures. Nothing here is thread-safe; the parent runs one child at a time.
#ifndef OX_BENCH_RUNS_H
#define OX_BENCH_RUNS_H

#include <stddef.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

using Figures = std::map<std::string, double>;

// Runs "self --lib library --child arguments..." with the environment pointed at fresh
// directories, and a logwell.ini of those lines when ini is not empty; the figures it printed,
// none when it failed (which is reported on standard error).
Figures RunConfiguration(const std::string& self, const std::string& library,
                         const std::vector<std::string>& arguments, const std::string& ini);

// The figure, NaN when the run did not report it.
double Get(const Figures& figures, const char* key);

// The middle and the extremes of a figure over passes (NaN values left out; all NaN when none
// is left).
struct Spread {
    double median;
    double min;
    double max;
    size_t count;
};
Spread SpreadOf(std::vector<double> values);

// "-" for NaN.
std::string Number(double value, int precision = 0);
std::string Ratio(double a, double b);

}  // namespace bench

#endif
