// logwell-config: answers "why is my setting not taken?" (see ConfigReport.h). This file holds
// the command line: the usage text, the arguments, and the exit status of a report that failed.
//
// A single-threaded command-line program. Exit status: 0 when the engine would accept the file, 1
// when it would refuse to start with it, 2 for a usage error.
#include <stdio.h>

#include <exception>
#include <string>

#include "ConfigReport.h"
#include "RecoverLines.h"
#include "ReportText.h"

namespace {

using namespace logwell_config;

// Turns the command line into an Arguments value and runs one of two jobs with it, the recovery or
// the report. Parsing covers the whole line before anything is acted on, so a usage error wins
// even when --help is present. After that help comes before version, and version before either
// job. An exception from a job ends in a message on stderr and a nonzero status.
const char kUsage[] =
    "Usage: logwell-config [--dir DIR] [--ini FILE] [--exe NAME]\n"
    "       logwell-config --recover [--dir DIR] [--exe NAME]\n"
    "       logwell-config --version\n"
    "\n"
    "Shows what the Logwell library reads from \"logwell.ini\", what the engine makes of each\n"
    "option, and everything in the file that the library ignores or reads differently than it\n"
    "looks.\n"
    "\n"
    "  --dir DIR   the public application-data directory (default: $OXPUBAPPDATADIR when it is\n"
    "              an absolute path, else /var/local/oxlabs/); the file is "
    "DIR/tracelogs/logwell.ini\n"
    "  --ini FILE  check FILE instead, for example before installing it; its owner and mode\n"
    "              are judged as the library would judge them in place\n"
    "  --exe NAME  the program whose log and lock-file paths are shown (default: this tool)\n"
    "  --recover   write to the log of NAME the lines that its processes left unwritten when\n"
    "              they died (killed before their writer wrote them), for a program that does\n"
    "              not run again; exit status 1 when a file had to be left\n"
    "  --version   show the version of Logwell that this tool belongs to\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 when the engine accepts the file, 1 when it would refuse to start with it,\n"
    "2 for a usage error.\n";

// Accepts "--name VALUE" and "--name=VALUE". Returns false with a message for a usage error.
bool ParseArguments(int argc, char** argv, Arguments* arguments, std::string* error) {
    // Starts at 1 because argv[0] is the program's name. The body also advances i when a value
    // stands in an argument of its own.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            arguments->help = true;
            continue;
        }
        if (argument == "--version") {
            arguments->version = true;
            continue;
        }
        if (argument == "--recover") {
            arguments->recover = true;
            continue;
        }
        struct Valued {
            const char* name;
            bool* given;
            std::string* value;
        };
        // Each row ties a name to the flag and string it fills, so the checks below are written
        // once for all valued options.
        const Valued valued[] = {
            {"--dir", &arguments->dirGiven, &arguments->dir},
            {"--ini", &arguments->iniGiven, &arguments->ini},
            {"--exe", &arguments->exeGiven, &arguments->exe},
        };
        bool matched = false;
        for (const Valued& option : valued) {
            std::string name = option.name;
            std::string value;
            if (argument == name) {
                if (i + 1 >= argc) {
                    *error = name + " needs a value";
                    return false;
                }
                // The next argument is taken as the value whatever it looks like, and the
                // increment keeps the outer loop from reading it again as an option.
                value = argv[++i];
            } else if (argument.compare(0, name.size() + 1, name + "=") == 0) {
                // For "--dir=/x" the comparison covers six characters, "--dir=", and the value
                // starts at index 6. "--directory=/x" does not match, since its sixth character is
                // "e".
                value = argument.substr(name.size() + 1);
            } else {
                continue;
            }
            // Reached by both "--dir=" and "--dir" followed by an empty argument, so a given
            // option never carries an empty string.
            if (value.empty()) {
                *error = name + " needs a value that is not empty";
                return false;
            }
            // The flag is shared by both spellings, so "--dir a --dir=b" is refused too. Repeating
            // --help, --version or --recover merely sets the same flag again.
            if (*option.given) {
                *error = name + " is given twice";
                return false;
            }
            *option.given = true;
            *option.value = value;
            matched = true;
            break;
        }
        // A leading dash decides the wording: "-x" is an unknown option, "foo" an unexpected
        // argument.
        if (!matched) {
            *error = argument.compare(0, 1, "-") == 0 ? "unknown option " + Quote(argument)
                                                      : "unexpected argument " + Quote(argument);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    std::string error;
    if (!ParseArguments(argc, argv, &arguments, &error)) {
        fprintf(stderr, "logwell-config: %s\nTry 'logwell-config --help'.\n", error.c_str());
        return kExitUsage;
    }
    if (arguments.help) {
        fputs(kUsage, stdout);
        return kExitAccepted;
    }
    if (arguments.version) {
        printf("logwell-config %s\n", LOGWELL_VERSION);
        return kExitAccepted;
    }
    try {
        int status = arguments.recover ? RunRecover(arguments) : RunConfigReport(arguments);
        fflush(stdout);
        return status;
    } catch (const std::exception& failure) {
        // stdout may still hold buffered lines of the report; flushing them first puts the error
        // message after them when both streams go to the same place.
        fflush(stdout);
        fprintf(stderr, "logwell-config: %s\n", failure.what());
        // A job that did not finish shares status 1 with a refused file, so a script never takes
        // it for an accepted one.
        return kExitRefused;
    }
}
