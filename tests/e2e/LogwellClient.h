// Support for the end-to-end tests: a fresh set of directories per run (application data with its
// "tracelogs" directory and an optional logwell.ini, and the shared directory), client programs
// run in them against the built liblogwell.so (one scenario of logwell_client to its end, or any
// client started and watched as a process), and readers for what the clients reported and for the
// log files they left. Used from the test's main thread only.
#ifndef LOGWELL_TESTS_E2E_LOGWELLCLIENT_H
#define LOGWELL_TESTS_E2E_LOGWELLCLIENT_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programs/TextFiles.h"
#include "support/EngineDirectories.h"

extern char** environ;

namespace logwell_e2e {

using logwell_test_files::ReadFile;
using logwell_test_files::SplitLines;

// The message of a log line "TIME | MESSAGE", or the whole line when it has no " | ".
inline std::string MessageOf(const std::string& line) {
    size_t bar = line.find(" | ");
    return bar == std::string::npos ? line : line.substr(bar + 3);
}

// The time text of a log line "TIME | MESSAGE".
inline std::string TimeOf(const std::string& line) {
    size_t bar = line.find(" | ");
    return bar == std::string::npos ? std::string() : line.substr(0, bar);
}

constexpr const char* kOverflowText = "{ LOGGING OVERFLOW DETECTED }";
constexpr const char* kSeparator = "===================================================";

// The log's lines with times taken out: message lines become their message, header and footer
// lines their fixed words ("<started>", "<separator>", "<shutting down>"); other lines, such as a
// header's note, stay as they are.
inline std::vector<std::string> LogOutline(const std::string& log) {
    std::vector<std::string> outline;
    for (const std::string& line : SplitLines(log)) {
        if (line.rfind("Logwell Started at ", 0) == 0) {
            outline.push_back("<started>");
        } else if (line.rfind("Logwell shutting down at ", 0) == 0) {
            outline.push_back("<shutting down>");
        } else if (line == kSeparator) {
            outline.push_back("<separator>");
        } else {
            outline.push_back(MessageOf(line));
        }
    }
    return outline;
}

// A header and a footer as LogOutline shows them.
const std::vector<std::string> kHeaderOutline = {"", "<separator>", "<started>"};
const std::vector<std::string> kFooterOutline = {"<shutting down>", "<separator>", "", ""};

inline void AppendLines(std::vector<std::string>* to, const std::vector<std::string>& lines) {
    to->insert(to->end(), lines.begin(), lines.end());
}

struct ClientRun {
    int exitStatus = -1;             // the client's exit status, -1 when it did not exit
    int termSignal = 0;              // the signal that ended the client, 0 when none did
    std::vector<std::string> facts;  // its standard output, line by line
    std::string errors;              // its standard error
    bool skipped() const { return exitStatus == 77; }

    // The rest of the first fact that starts with key and a space; "<missing>" when none does.
    std::string Fact(const std::string& key) const {
        for (const std::string& fact : facts) {
            if (fact.compare(0, key.size() + 1, key + " ") == 0) {
                return fact.substr(key.size() + 1);
            }
        }
        return "<missing>";
    }
    std::string Report() const {
        std::string text = "exit status " + std::to_string(exitStatus) + "\nstdout:\n";
        for (const std::string& fact : facts) {
            text += "  " + fact + "\n";
        }
        return text + "stderr:\n" + errors;
    }
};

// The engine's directories (support/EngineDirectories.h) with what the clients leave in them.
class ClientDirectories : public logwell_test::EngineDirectories {
  public:
    // ini, when not null, becomes tracelogs/logwell.ini.
    explicit ClientDirectories(const char* ini = nullptr) : EngineDirectories(ini) {}

    std::string LogPath() const { return LogDirectory() + "/logwell_client_trace.log"; }
    std::string Log() const { return ReadFile(LogPath()); }
    // The copy of the log that the client took at the moment it reported "snapshot NAME".
    std::string Snapshot(const char* name) const {
        return ReadFile(Root() + "/snapshot-" + name + ".log");
    }

    // Lets an unprivileged user work in every directory (for scenarios that drop privileges).
    void OpenToEveryone() const {
        chmod(Root().c_str(), 0755);
        chmod(LogDirectory().c_str(), 0777);
        chmod(Shared().c_str(), 0777);
    }

    // Runs one scenario of the client (or of another client program that takes the same
    // arguments) in the root directory, with OXPUBAPPDATADIR and OXKEMTMPSHAREDFILEDIR pointing
    // into it, and waits for it to end.
    ClientRun Run(const char* scenario, const char* clientProgram = LOGWELL_CLIENT_PROGRAM) const;
};

// Ends a wait for a client that would otherwise never end; generous, never a measure of speed.
constexpr int kClientDeadlineSeconds = 240;

// One running client program: `PROGRAM LIBRARY ARGUMENTS...` started in the root directory of a
// set of directories, with OXPUBAPPDATADIR and OXKEMTMPSHAREDFILEDIR pointing into it; its
// standard output and error go to files named after tag. Several may run at once (processes of one
// executable sharing a log), and each can be watched while it runs, waited for with a deadline,
// or killed.
class ClientProcess {
  public:
    ClientProcess(const ClientDirectories& directories, const std::string& tag,
                  const std::string& program, const std::vector<std::string>& arguments)
        : out_(directories.Root() + "/" + tag + "-stdout.txt"),
          err_(directories.Root() + "/" + tag + "-stderr.txt") {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (strncmp(*entry, "OXPUBAPPDATADIR=", 16) != 0 &&
                strncmp(*entry, "OXKEMTMPSHAREDFILEDIR=", 22) != 0) {
                environment.push_back(*entry);
            }
        }
        environment.push_back("OXPUBAPPDATADIR=" + directories.AppData());
        environment.push_back("OXKEMTMPSHAREDFILEDIR=" + directories.Shared());
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(&entry[0]);
        }
        envp.push_back(nullptr);
        std::vector<std::string> words = {program, LOGWELL_SHARED_LIBRARY};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, directories.Root().c_str());
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const int spawned =
            posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
        }
    }
    // A client still running when the test ends is killed.
    ~ClientProcess() {
        if (pid_ > 0) {
            Kill();
        }
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // The facts printed so far.
    std::vector<std::string> Facts() const { return SplitLines(ReadFile(out_)); }

    // Waits until a fact starting with key has been printed; false when the client ended first or
    // the deadline passed.
    bool WaitForFact(const std::string& key) {
        const time_t deadline = time(nullptr) + kClientDeadlineSeconds;
        for (;;) {
            for (const std::string& fact : Facts()) {
                if (fact.compare(0, key.size(), key) == 0) {
                    return true;
                }
            }
            if (time(nullptr) >= deadline || Exited()) {
                return false;
            }
            usleep(5000);
        }
    }

    // True once the client has ended (it is then reaped, and Wait reports it).
    bool Exited() {
        if (pid_ <= 0) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            Finish(status);
            return true;
        }
        return false;
    }

    // Waits for the client to end; one still running at the deadline is killed and fails the test.
    ClientRun Wait() {
        const time_t deadline = time(nullptr) + kClientDeadlineSeconds;
        while (!Exited()) {
            if (time(nullptr) >= deadline) {
                ADD_FAILURE() << "client " << pid_ << " still running after "
                              << kClientDeadlineSeconds << " s: killed";
                Kill();
                break;
            }
            usleep(2000);
        }
        return Result();
    }

    // Kills the client with SIGKILL and reaps it.
    void Kill() {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        Finish(status);
    }

    // What the client reported: its exit status (-1 when it did not exit), facts and errors.
    ClientRun Result() const {
        ClientRun run = finished_;
        run.facts = Facts();
        run.errors = ReadFile(err_);
        return run;
    }

  private:
    void Finish(int status) {
        finished_.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        finished_.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        pid_ = -1;
    }

    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    ClientRun finished_;
};

inline ClientRun ClientDirectories::Run(const char* scenario, const char* clientProgram) const {
    ClientProcess process(*this, "client", clientProgram, {scenario});
    return process.Wait();
}

}  // namespace logwell_e2e

// Runs a scenario and stops the test when the client could not run it here (skip) or failed.
#define LOGWELL_RUN_CLIENT(run, directories, scenario)                          \
    const ::logwell_e2e::ClientRun run = (directories).Run(scenario);           \
    if (run.skipped()) {                                                        \
        GTEST_SKIP() << (run.facts.empty() ? std::string() : run.facts.back()); \
    }                                                                           \
    ASSERT_EQ(run.exitStatus, 0) << run.Report()

#endif
