// Support for the reliability tests: the reliability_client program started as a ClientProcess
// (LogwellClient.h) in a set of directories, the paths of the files it leaves, and the lost-write
// note of a log. Used from the test's main thread only.
#ifndef LOGWELL_TESTS_E2E_RELIABILITYCLIENT_H
#define LOGWELL_TESTS_E2E_RELIABILITYCLIENT_H

#include <memory>
#include <string>
#include <vector>

#include "e2e/LogwellClient.h"

namespace logwell_e2e {

// The reliability client's files in a set of directories.
inline std::string ReliabilityLogPath(const ClientDirectories& directories) {
    return directories.LogDirectory() + "/reliability_client_trace.log";
}
inline std::string ReliabilityBackupPath(const ClientDirectories& directories) {
    return directories.LogDirectory() + "/reliability_client_trace.bak";
}
inline std::string ReliabilityLockPath(const ClientDirectories& directories) {
    return directories.Shared() + "/mutex/reliability_client_logwell";
}

// Starts a reliability client with the given arguments; tag names its output files.
inline std::unique_ptr<ClientProcess> StartReliabilityClient(
    const ClientDirectories& directories, const std::string& tag,
    const std::vector<std::string>& arguments) {
    return std::unique_ptr<ClientProcess>(
        new ClientProcess(directories, tag, LOGWELL_RELIABILITY_CLIENT_PROGRAM, arguments));
}

// Runs one reliability client to its end.
inline ClientRun RunReliabilityClient(const ClientDirectories& directories,
                                      const std::vector<std::string>& arguments) {
    return StartReliabilityClient(directories, "client", arguments)->Wait();
}

// True for the lines of a header or footer (and the empty lines around them).
inline bool IsHeaderOrFooterLine(const std::string& line) {
    return line.empty() || line == kSeparator || line.rfind("Logwell Started at ", 0) == 0 ||
           line.rfind("Logwell shutting down at ", 0) == 0 || line.rfind("Note: ", 0) == 0;
}

// The number in the header note "Note: N log writes previously lost because of file error." of
// the last note in text, or 0 when there is none.
inline long LastLostWritesNote(const std::string& text) {
    long count = 0;
    for (const std::string& line : SplitLines(text)) {
        long n = 0;
        if (sscanf(line.c_str(), "Note: %ld log writes previously lost because of file error.",
                   &n) == 1) {
            count = n;
        }
    }
    return count;
}

}  // namespace logwell_e2e

// Runs a reliability client and stops the test when it could not run here (skip) or failed.
#define LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, ...)                                      \
    const ::logwell_e2e::ClientRun run =                                                           \
        ::logwell_e2e::RunReliabilityClient((directories), std::vector<std::string>{__VA_ARGS__}); \
    if (run.skipped()) {                                                                           \
        GTEST_SKIP() << (run.facts.empty() ? std::string() : run.facts.back());                    \
    }                                                                                              \
    ASSERT_EQ(run.exitStatus, 0) << run.Report()

#endif
