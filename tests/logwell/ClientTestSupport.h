// Test support for the C++ client helper: a fake engine (ILogwell2 and its block factory) with a
// fake record view (ILogwell3) that renders each record's line as the writer does, fake
// GetInterface functions of two copies of a library, and ScenarioRun, which runs a test binary
// again in a child process in fresh engine directories and collects what it printed. Used from
// the test's main thread.
#ifndef LOGWELL_TESTS_LOGWELL_CLIENTTESTSUPPORT_H
#define LOGWELL_TESTS_LOGWELL_CLIENTTESTSUPPORT_H

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"
#include "logwell/Client.h"
#include "programs/TextFiles.h"
#include "support/EngineDirectories.h"

extern char** environ;

namespace logwell_client_test {

using namespace ox::logwell;

// An engine with a few blocks of its own, which are also their own factory's.
class FakeEngine : public ILogwell2, public ILoggingBlockFactory {
  public:
    explicit FakeEngine(size_t count = 2) : blocks(new LoggingBlock[count]) {
        for (size_t i = 0; i < count; ++i) {
            blocks[i].owner = this;
            free.push_back(&blocks[i]);
        }
    }
    void AddRef() override { ++references; }
    void Release() override { --references; }
    void SubmitLoggingBlock(LoggingBlock* block) override { submitted.push_back(block); }
    LoggingBlock* GetLoggingBlock() override {
        if (free.empty()) {
            return nullptr;
        }
        LoggingBlock* block = free.back();
        free.pop_back();
        ++taken;
        return block;
    }
    void ReleaseLoggingBlock(LoggingBlock* block) override {
        ++givenBack;
        free.push_back(block);
    }
    bool GetLogTagNames() override { return tagNames; }
    void GetLogDirectory(ox::kem::WideStringData*) override {}
    void MarkLoggingOverflow() override { ++overflowMarks; }
    void Reserved() override {}

    // The text of the newest submitted block, and that block back for the next message.
    std::string TakeText() {
        if (submitted.empty()) {
            return "<nothing submitted>";
        }
        LoggingBlock* block = submitted.back();
        submitted.pop_back();
        free.push_back(block);
        return std::string(block->text + block->textOffset);
    }

    std::unique_ptr<LoggingBlock[]> blocks;
    bool tagNames = true;
    int references = 0;
    int overflowMarks = 0;
    int taken = 0;
    int givenBack = 0;
    std::vector<LoggingBlock*> free;
    std::vector<LoggingBlock*> submitted;
};

// What a fake library keeps of a registered site, for the rest of the process (as a library does).
struct RegisteredSite {
    uint8_t level;
    uint8_t syntax;
    int32_t line;
    std::string tag;  // "<null>" for none
    std::string file;
    std::string format;  // "<null>" for none
    std::vector<uint8_t> kinds;
};

// The record view of a FakeEngine: one reference count with it, its blocks. It registers sites in
// its library's table (index = position + 1), keeps what was submitted, and renders a record's
// line as the writer does: a registered site's mark, tag (with the option on) and, with
// kRecordLocate, location in front of the text of each of its lines. With formatsArguments it
// answers a site with a format as one whose argument records it formats (it keeps their bytes).
class FakeRecords : public ILogwell3 {
  public:
    struct Record {
        uint32_t site;
        uint32_t flags;
        std::string text;
    };

    FakeRecords(FakeEngine& engine, std::vector<RegisteredSite>& sites_)
        : sites(sites_), engine_(engine) {}

    void AddRef() override { engine_.AddRef(); }
    void Release() override { engine_.Release(); }
    uint32_t GetFeatures() override { return features; }
    LoggingBlock* GetLoggingBlock() override { return engine_.GetLoggingBlock(); }
    void MarkLoggingOverflow() override { engine_.MarkLoggingOverflow(); }
    uint32_t RegisterSite(const LogSite* site) override {
        sites.push_back(
            {site->level, site->syntax, site->line, site->tag != nullptr ? site->tag : "<null>",
             site->file != nullptr ? site->file : "<null>",
             site->format != nullptr ? site->format : "<null>",
             std::vector<uint8_t>(site->argumentKinds, site->argumentKinds + site->argumentCount)});
        const uint32_t index = static_cast<uint32_t>(sites.size());
        return formatsArguments && site->syntax != kSiteText ? index | kSiteFormatsArguments
                                                             : index;
    }
    void SubmitRecord(LoggingBlock* block, uint32_t site, uint32_t flags,
                      uint32_t length) override {
        records.push_back({site, flags, std::string(block->text, length)});
        engine_.free.push_back(block);
    }
    int32_t Flush(uint32_t timeoutMs) override {
        flushTimeouts.push_back(timeoutMs);
        return flushResult;
    }
    void GetCounters(LogwellCounters* counters) override {
        EXPECT_EQ(counters->size, sizeof(LogwellCounters));
        counters->droppedMessages = 7;
        counters->droppedSinceOverflowLine = 5;
        counters->lostLines = 3;
    }

    // The line the writer writes for record i.
    std::string Line(size_t i) const {
        const Record& record = records.at(i);
        if (record.site == 0) {
            return record.text;
        }
        const RegisteredSite& site = sites.at(record.site - 1);
        std::string line = std::string(1, "TDIWEF"[site.level]) + " ";
        if (site.tag != "<null>" && engine_.tagNames) {
            line += "[" + site.tag + "] ";
        }
        if ((record.flags & kRecordLocate) != 0) {
            line +=
                site.file.substr(site.file.rfind('/') + 1) + ":" + std::to_string(site.line) + ": ";
        }
        return line + record.text;
    }

    uint32_t features = kFeatureRecords | kFeatureFlush;
    bool formatsArguments = false;
    int32_t flushResult = kFlushWritten;
    std::vector<RegisteredSite>& sites;
    std::vector<Record> records;
    std::vector<uint32_t> flushTimeouts;

  private:
    FakeEngine& engine_;
};

// A copy of the library: what its GetInterface hands out now (records may be null for an older
// one), and its sites, which outlive every engine.
struct FakeLibrary {
    FakeEngine* engine = nullptr;
    FakeRecords* records = nullptr;
    std::vector<RegisteredSite> sites;
};

template <FakeLibrary* library>
void* FakeGetInterface(int32_t id, StatusRecord* status) {
    status->code = kStatusSuccess;
    if (id == kRequestLogwell2 && library->engine != nullptr) {
        return static_cast<ILogwell2*>(library->engine);
    }
    if (id == kRequestLogwell3 && library->records != nullptr) {
        return static_cast<ILogwell3*>(library->records);
    }
    status->code = kStatusUnknownRequest;
    return nullptr;
}

// Two copies of a library, for the tests of one program with both.
inline FakeLibrary libraryA;
inline FakeLibrary libraryB;
inline const GetInterfaceFunction getInterfaceA = &FakeGetInterface<&libraryA>;
inline const GetInterfaceFunction getInterfaceB = &FakeGetInterface<&libraryB>;

// A library copy with an engine of `blocks` blocks, with or without the record view (which, with
// formatsArguments, formats the argument records of sites with a format); it is the one that its
// FakeLibrary's GetInterface hands out while it lives.
struct LibraryCopy {
    LibraryCopy(FakeLibrary& slot_, bool withRecords, size_t blocks = 8,
                bool formatsArguments = false)
        : slot(slot_), engine(blocks), records(engine, slot_.sites) {
        records.formatsArguments = formatsArguments;
        slot.engine = &engine;
        slot.records = withRecords ? &records : nullptr;
    }
    ~LibraryCopy() {
        slot.engine = nullptr;
        slot.records = nullptr;
    }
    LibraryCopy(const LibraryCopy&) = delete;
    LibraryCopy& operator=(const LibraryCopy&) = delete;

    FakeLibrary& slot;
    FakeEngine engine;
    FakeRecords records;
};

// ---------------------------------------------------------------------------------------------
// A test binary run again as a client of the real engine.

// What the scenario printed, "key value" per line.
using Facts = std::map<std::string, std::string>;

inline std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::string();
    }
    path[length] = '\0';
    return path;
}

struct ScenarioOptions {
    std::string ini;  // when not empty, becomes tracelogs/logwell.ini
    // NAME=VALUE pairs for the child only; "@" in a value stands for the run's root directory.
    std::vector<std::string> environment;
    const char* program = nullptr;  // run instead of this test binary, without arguments
    // Changes the directories before the run (for example removes tracelogs).
    std::function<void(const logwell_test::EngineDirectories&)> prepare;
    // Runs as user and group 65534 (the caller is root), from a copy of the program in the run's
    // directory, which that user can reach wherever the tree is.
    bool unprivileged = false;
};

// A configuration whose writer waits an hour for more messages unless something asks for the
// lines (a flush, an urgent message, the engine's release), with tag names on.
constexpr const char* kSlowWriter =
    "[Logwell]\nTraceLog_LogTagNames=True\nTraceLogThread_FlushTimerSecs=3600\n"
    "TraceLogThread_QueuedMessagesThreshold=100000\n";

// Exit status of a child that could not be started as asked; its standard error says why.
constexpr int kCannotStart = 126;

class ScenarioRun {
  public:
    ScenarioRun(const char* scenario, const std::string& ini,
                const std::vector<std::string>& environment = {}, const char* program = nullptr)
        : ScenarioRun(scenario, Options(ini, environment, program)) {}

    ScenarioRun(const char* scenario, const ScenarioOptions& options)
        : program_(options.program != nullptr ? options.program : ExecutablePath()),
          dir_(options.ini.empty() ? nullptr : options.ini.c_str()) {
        if (options.prepare) {
            options.prepare(dir_);
        }
        Run(scenario, options);
    }

    const logwell_test::EngineDirectories& Directories() const { return dir_; }
    std::string AppData() const { return dir_.AppData(); }
    std::string LogDirectory() const { return dir_.LogDirectory(); }
    // The message part of every line of the trace log; the time parts go to times.
    std::vector<std::string> Messages(std::vector<std::string>* times = nullptr) const {
        const std::string log =
            LogDirectory() + "/" + program_.substr(program_.rfind('/') + 1) + "_trace.log";
        std::vector<std::string> messages;
        for (const std::string& line :
             logwell_test_files::SplitLines(logwell_test_files::ReadFile(log))) {
            const size_t bar = line.find(" | ");
            messages.push_back(bar == std::string::npos ? "<no bar> " + line
                                                        : line.substr(bar + 3));
            if (times != nullptr) {
                times->push_back(line.substr(0, bar));
            }
        }
        return messages;
    }
    // The lines the child wrote on standard error.
    std::vector<std::string> ErrorLines() const { return logwell_test_files::SplitLines(errors); }

    int exitStatus = -1;
    Facts facts;
    std::string output;
    std::string errors;  // what the child wrote on standard error

  private:
    static ScenarioOptions Options(const std::string& ini,
                                   const std::vector<std::string>& environment,
                                   const char* program) {
        ScenarioOptions options;
        options.ini = ini;
        options.environment = environment;
        options.program = program;
        return options;
    }

    void Run(const char* scenario, const ScenarioOptions& options) {
        // The parent never starts an engine, so pointing its own environment at the run's
        // directories is safe, and the child inherits them.
        const logwell_test::EngineEnvironment directories(dir_);
        std::string program = program_;
        if (options.unprivileged) {
            program = dir_ / program_.substr(program_.rfind('/') + 1);
            std::error_code error;
            std::filesystem::copy_file(program_, program, error);
            if (error || chmod(program.c_str(), 0755) != 0 ||
                chmod(dir_.Root().c_str(), 0755) != 0) {
                ADD_FAILURE() << "cannot copy " << program_ << ": " << error.message();
                return;
            }
        }
        const std::string out = dir_ / "scenario-output.txt";
        const std::string err = dir_ / "scenario-errors.txt";
        std::string argument = std::string("--client-scenario=") + scenario;
        char* argv[] = {&program[0], scenario[0] != '\0' ? &argument[0] : nullptr, nullptr};
        std::vector<std::string> variables = options.environment;
        for (std::string& variable : variables) {
            for (size_t at; (at = variable.find('@')) != std::string::npos;) {
                variable.replace(at, 1, dir_.Root());
            }
        }
        for (char** variable = environ; *variable != nullptr; ++variable) {
            variables.push_back(*variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(&variable[0]);
        }
        envp.push_back(nullptr);
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The test process has no other threads, so the child may prepare itself before exec.
        const pid_t child = fork();
        if (child == 0) {
            if (dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
                _exit(kCannotStart);
            }
            if (options.unprivileged &&
                (setgroups(0, nullptr) != 0 || setgid(filetest::kNobody) != 0 ||
                 setuid(filetest::kNobody) != 0)) {
                dprintf(2, "cannot become user 65534: %s\n", strerror(errno));
                _exit(kCannotStart);
            }
            execve(program.c_str(), argv, envp.data());
            dprintf(2, "cannot execute %s: %s\n", program.c_str(), strerror(errno));
            _exit(kCannotStart);
        }
        close(outFd);
        close(errFd);
        if (child < 0) {
            ADD_FAILURE() << "cannot fork: " << strerror(errno);
            return;
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        output = logwell_test_files::ReadFile(out);
        errors = logwell_test_files::ReadFile(err);
        for (const std::string& line : logwell_test_files::SplitLines(output)) {
            const size_t space = line.find(' ');
            facts[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
    }

    std::string program_;
    logwell_test::EngineDirectories dir_;
};

// Prints a fact of a scenario, "KEY VALUE", for the test to judge.
inline void Fact(const char* key, const std::string& value) {
    printf("%s %s\n", key, value.c_str());
}
inline void Fact(const char* key, LogResult result) {
    Fact(key, LogResultName(result));
}

// The main of a test binary with scenarios: with --client-scenario=NAME it runs that scenario
// and exits with its code, else it runs the tests, with the helper's environment variables unset
// so that the runner's own settings decide nothing.
inline int ScenarioMain(int argc, char** argv, int (*runScenario)(const std::string& name)) {
    const std::string scenario = "--client-scenario=";
    if (argc == 2 && strncmp(argv[1], scenario.c_str(), scenario.size()) == 0) {
        const int code = runScenario(argv[1] + scenario.size());
        fflush(stdout);
        return code;
    }
    for (const char* variable : {"LOGWELL_LEVEL", "LOGWELL_FLUSH_LEVEL", "LOGWELL_QUIET"}) {
        unsetenv(variable);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace logwell_client_test

#endif
