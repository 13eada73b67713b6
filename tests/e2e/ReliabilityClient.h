// Support for the reliability tests: processes of the reliability_client program started in the
// directories of a ClientDirectories (LogwellClient.h), several at once where a case needs many
// processes of one executable, watched while they run (facts so far, a deadline, SIGKILL), and the
// paths of what they leave. Used from the test's main thread only.
#ifndef LOGWELL_TESTS_E2E_RELIABILITYCLIENT_H
#define LOGWELL_TESTS_E2E_RELIABILITYCLIENT_H

#include <signal.h>
#include <time.h>

#include <string>
#include <vector>

#include "e2e/LogwellClient.h"

namespace logwell_e2e {

// Ends a wait for a client that would otherwise never end; generous, never a measure of speed.
constexpr int kClientDeadlineSeconds = 240;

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

// One running reliability client: `reliability_client LIBRARY ARGUMENTS...` started in the root
// directory with OXPUBAPPDATADIR and OXKEMTMPSHAREDFILEDIR pointing into it; its standard output
// and error go to files named after tag.
class ClientProcess {
  public:
    ClientProcess(const ClientDirectories& directories, const std::string& tag,
                  const std::vector<std::string>& arguments)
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
        std::vector<std::string> words = {LOGWELL_RELIABILITY_CLIENT_PROGRAM,
                                          LOGWELL_SHARED_LIBRARY};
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
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(spawned);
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

    pid_t Pid() const { return pid_; }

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
            if (pid_ <= 0 || time(nullptr) >= deadline || Exited()) {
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
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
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
            usleep(5000);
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

    ClientRun Result() const {
        ClientRun run = finished_;
        run.facts = Facts();
        run.errors = ReadFile(err_);
        return run;
    }

  private:
    void Finish(int status) {
        finished_.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }

    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    ClientRun finished_;
};

// Runs one reliability client to its end.
inline ClientRun RunReliabilityClient(const ClientDirectories& directories,
                                      const std::vector<std::string>& arguments) {
    ClientProcess process(directories, "client", arguments);
    return process.Wait();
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
