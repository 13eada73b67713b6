// ConfigReport: the report of logwell-config. For one application-data directory it reads
// "logwell.ini" with the library's own reader and option loading, and prints each option with the
// value the library would load, where it came from and what the engine makes of it, followed by
// everything the library passes over in silence: a file it does not trust, skipped lines, keys
// that are no option, options in the wrong section, values that read otherwise than they look,
// and values that stop the engine or that it changes. It also shows where the engine would log
// and lock, and whether this user can write there. It changes nothing on disk. Single-threaded.
#ifndef LOGWELL_TOOLS_CONFIGREPORT_H
#define LOGWELL_TOOLS_CONFIGREPORT_H

#include <string>

namespace logwell_config {

constexpr int kExitAccepted = 0;  // the engine would accept the file
constexpr int kExitRefused = 1;   // the engine would refuse to start with it
constexpr int kExitUsage = 2;     // a usage error

struct Arguments {
    bool help = false;
    bool version = false;
    bool dirGiven = false;
    std::string dir;
    bool iniGiven = false;
    std::string ini;
    bool exeGiven = false;
    std::string exe;
    bool recover = false;
};

// Prints the report for the arguments to stdout (errors that end it early to stderr) and returns
// the exit status. May set OXPUBAPPDATADIR (for --dir), so that the library's own paths are shown.
// Raises what the library's modules raise, such as std::bad_alloc.
int RunConfigReport(const Arguments& arguments);

}  // namespace logwell_config

#endif
