// Lines that a process submitted and never saw written, because it died by SIGKILL, written by the
// next start of the same program: once each, in order, before that start's own lines; never from a
// live process's file or another user's; never read out of bounds from a damaged file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"
#include "kem/osdep/FileTestSupport.h"
#include "logwell/ProcessMapping.h"

namespace logwell_e2e {
namespace {

// The writer waits 300 s for more lines: what a process logs stays queued until it ends.
constexpr const char* kSlowWriter =
    "[Logwell]\nTraceLogThread_FlushTimerSecs=300\nTraceLogThread_QueuedMessagesThreshold=100000\n";

std::string RecoverLog(const ClientDirectories& directories) {
    return ReadFile(directories.LogDirectory() + "/recover_client_trace.log");
}

std::vector<std::string> MappingFiles(const ClientDirectories& directories) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(directories.Shared() + "/unwritten", error)) {
        names.push_back(entry.path().string());
    }
    return names;
}

std::unique_ptr<ClientProcess> Start(const ClientDirectories& directories, const std::string& tag,
                                     const std::vector<std::string>& arguments) {
    return std::unique_ptr<ClientProcess>(
        new ClientProcess(directories, tag, LOGWELL_RECOVER_CLIENT_PROGRAM, arguments));
}

ClientRun RunClient(const ClientDirectories& directories, const std::string& tag,
                    const std::vector<std::string>& arguments) {
    return Start(directories, tag, arguments)->Wait();
}

// A process that logs count lines named name and dies by SIGKILL with all of them queued; its pid.
std::string Die(const ClientDirectories& directories, const std::string& name, int count) {
    const ClientRun run = RunClient(directories, name, {"die", std::to_string(count), name});
    EXPECT_EQ(run.Fact("submitted"), std::to_string(count)) << run.Report();
    const std::vector<std::string> files = MappingFiles(directories);
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) {
        return "";
    }
    const std::string base = files[0].substr(files[0].rfind('/') + 1);
    return base.substr(0, base.find('-'));
}

// The numbered lines of name (the note and each line's text as the log has them) as a process
// that recovered them writes them.
std::vector<std::string> Recovered(const std::string& pid, const std::string& name, int count) {
    std::vector<std::string> lines = {"Note: " + std::to_string(count) +
                                      " lines recovered from process " + pid +
                                      ", which ended before they were written."};
    for (int i = 0; i < count; ++i) {
        char text[64];
        snprintf(text, sizeof text, "%s%s line %04d", i % 3 == 2 ? "W " : "", name.c_str(), i);
        lines.push_back(text);
    }
    return lines;
}

// The log's lines: notes as they stand, other lines as their message text; every line but a note
// has a time unless untimed lines are allowed (a damaged file's).
std::vector<std::string> Lines(const std::string& log, bool untimed = false) {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(log)) {
        if (line.compare(0, 6, "Note: ") == 0) {
            lines.push_back(line);
            continue;
        }
        EXPECT_TRUE(untimed || !TimeOf(line).empty()) << line;
        lines.push_back(MessageOf(line));
    }
    return lines;
}

TEST(RecoveryTest, TheNextStartWritesAKilledProcesssLinesOnceInOrderBeforeItsOwn) {
    ClientDirectories directories(kSlowWriter);
    const std::string pid = Die(directories, "first", 300);
    EXPECT_EQ(Lines(RecoverLog(directories)), std::vector<std::string>{});

    const ClientRun second = RunClient(directories, "second", {"start", "second"});
    ASSERT_EQ(second.exitStatus, 0) << second.Report();
    std::vector<std::string> expected = Recovered(pid, "first", 300);
    expected.push_back("second own line");
    EXPECT_EQ(Lines(RecoverLog(directories)), expected);
    EXPECT_EQ(MappingFiles(directories), std::vector<std::string>{});

    // Nothing is left for a third start to write again.
    ASSERT_EQ(RunClient(directories, "third", {"start", "third"}).exitStatus, 0);
    expected.push_back("third own line");
    EXPECT_EQ(Lines(RecoverLog(directories)), expected);
}

// In JSON every recovered line is an object of the ended process, the note a warning among them.
TEST(RecoveryTest, RecoveredLinesTakeTheLogsFormatAndTheEndedProcesssId) {
    const std::string ini = std::string(kSlowWriter) + "TraceLog_LineFormat=JSON\n";
    ClientDirectories directories(ini.c_str());
    const std::string pid = Die(directories, "first", 20);
    ASSERT_EQ(RunClient(directories, "second", {"start", "second"}).exitStatus, 0);
    const std::vector<std::string> lines = SplitLines(RecoverLog(directories));
    const std::vector<std::string> expected = Recovered(pid, "first", 20);
    size_t next = 0;
    for (const std::string& line : lines) {
        if (next == expected.size() || line.find("\"event\"") != std::string::npos) {
            continue;  // the second start's own lines and its header
        }
        SCOPED_TRACE(line);
        EXPECT_EQ(line.front(), '{');
        EXPECT_NE(line.find("\"pid\":" + pid + ","), std::string::npos);
        // Classic's level mark is JSON's level.
        const std::string& text = expected[next];
        const bool warning = text.compare(0, 2, "W ") == 0;
        EXPECT_NE(line.find("\"msg\":\"" + text.substr(warning ? 2 : 0) + "\""), std::string::npos);
        EXPECT_EQ(line.find("\"level\":\"warn\"") != std::string::npos, warning || next == 0);
        ++next;
    }
    EXPECT_EQ(next, expected.size());
}

TEST(RecoveryTest, TwoStartsAtOnceWriteEachLineOnce) {
    ClientDirectories directories(kSlowWriter);
    const std::string pid = Die(directories, "dead", 500);
    auto a = Start(directories, "a", {"start", "a"});
    auto b = Start(directories, "b", {"start", "b"});
    ASSERT_EQ(a->Wait().exitStatus, 0);
    ASSERT_EQ(b->Wait().exitStatus, 0);
    std::vector<std::string> lines = Lines(RecoverLog(directories));
    // The starts' own lines may come before or after the recovered ones of the other.
    std::vector<std::string> own;
    for (auto line = lines.begin(); line != lines.end();) {
        if (*line == "a own line" || *line == "b own line") {
            own.push_back(*line);
            line = lines.erase(line);
        } else {
            ++line;
        }
    }
    EXPECT_EQ(own.size(), 2u);
    EXPECT_EQ(lines, Recovered(pid, "dead", 500));
}

TEST(RecoveryTest, ALiveProcesssLinesWaitUntilItHasDied) {
    ClientDirectories directories(kSlowWriter);
    auto alive = Start(directories, "alive", {"wait", "50", "alive"});
    ASSERT_TRUE(alive->WaitForFact("submitted 50"));
    ASSERT_EQ(RunClient(directories, "early", {"start", "early"}).exitStatus, 0);
    EXPECT_EQ(Lines(RecoverLog(directories)), std::vector<std::string>{"early own line"});
    ASSERT_EQ(MappingFiles(directories).size(), 1u);

    filetest::WriteAll(directories.Root() + "/release", "");
    alive->Wait();
    const std::string file = MappingFiles(directories).at(0);
    const std::string base = file.substr(file.rfind('/') + 1);
    ASSERT_EQ(RunClient(directories, "late", {"start", "late"}).exitStatus, 0);
    std::vector<std::string> expected = {"early own line"};
    for (const std::string& line : Recovered(base.substr(0, base.find('-')), "alive", 50)) {
        expected.push_back(line);
    }
    expected.push_back("late own line");
    EXPECT_EQ(Lines(RecoverLog(directories)), expected);
}

TEST(RecoveryTest, AForkedChildNeverWritesItsParentsFile) {
    ClientDirectories directories(kSlowWriter);
    const ClientRun run = RunClient(directories, "forking", {"fork-die", "40"});
    if (run.errors.find("starting new threads after multi-threaded fork is not supported") !=
        std::string::npos) {
        GTEST_SKIP() << "this ThreadSanitizer runtime cannot start threads in the child of a "
                        "process with threads";
    }
    EXPECT_EQ(run.Fact("child-killed"), "yes") << run.Report();
    const std::vector<std::string> files = MappingFiles(directories);
    ASSERT_EQ(files.size(), 1u);
    const std::string base = files[0].substr(files[0].rfind('/') + 1);
    ASSERT_EQ(RunClient(directories, "next", {"start", "next"}).exitStatus, 0);
    // The child's lines died with it; the parent's are written once.
    EXPECT_EQ(Lines(RecoverLog(directories)),
              (std::vector<std::string>{
                  "Note: 2 lines recovered from process " + base.substr(0, base.find('-')) +
                      ", which ended before they were written.",
                  "parent before fork", "parent after fork", "next own line"}));
}

#ifdef LOGWELL_CONFIG_PROGRAM
TEST(RecoveryTest, TheConfigurationToolRecoversForAProgramThatDoesNotRunAgain) {
    ClientDirectories directories(kSlowWriter);
    const std::string pid = Die(directories, "dead", 30);
    std::string output;
    int status = -1;
    {
        logwell_test::ScopedEnvironmentVariable appData("OXPUBAPPDATADIR", directories.AppData());
        logwell_test::ScopedEnvironmentVariable shared("OXKEMTMPSHAREDFILEDIR",
                                                       directories.Shared());
        FILE* tool = popen(
            (std::string(LOGWELL_CONFIG_PROGRAM) + " --recover --exe recover_client").c_str(), "r");
        ASSERT_NE(tool, nullptr);
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, tool)) > 0) {
            output.append(buffer, got);
        }
        status = pclose(tool);
    }
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\n30 lines recovered; 0 files of live processes left alone, 0 of other "
                          "users not read\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(Lines(RecoverLog(directories)), Recovered(pid, "dead", 30));
    EXPECT_EQ(MappingFiles(directories), std::vector<std::string>{});
}
#endif

TEST(RecoveryTest, AnotherUsersFileIsNeverRead) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving the file to another user needs root";
    }
    ClientDirectories directories(kSlowWriter);
    Die(directories, "dead", 20);
    const std::string file = MappingFiles(directories).at(0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(RunClient(directories, "next", {"start", "next"}).exitStatus, 0);
    EXPECT_EQ(Lines(RecoverLog(directories)), std::vector<std::string>{"next own line"});
    EXPECT_EQ(MappingFiles(directories), std::vector<std::string>{file});
}

// Bytes written over a dead process's file before the next start.
struct Damage {
    const char* what;
    size_t (*offset)(const ox::logwell::MappingHeader& header);
    size_t length;
    bool lines;  // whether its lines may still be recovered (otherwise none are)
};

// A recoverer killed part-way has marked the run it was writing taken before writing it: the next
// one goes on after that run, so no line is written twice (the killed run is the one loss).
TEST(RecoveryTest, AKilledRecoverersTakenLinesAreNotWrittenAgain) {
    ClientDirectories directories(kSlowWriter);
    const std::string pid = Die(directories, "first", 300);
    const std::string file = MappingFiles(directories).at(0);
    // What a recoverer killed while it wrote its second run of 64 leaves behind: 128 taken.
    const uint64_t taken = 128;
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &taken, sizeof taken,
                     static_cast<off_t>(offsetof(ox::logwell::MappingHeader, recovered))),
              static_cast<ssize_t>(sizeof taken));
    close(fd);

    ASSERT_EQ(RunClient(directories, "second", {"start", "second"}).exitStatus, 0);
    const std::vector<std::string> all = Recovered(pid, "first", 300);
    std::vector<std::string> expected = {"Note: 172 lines recovered from process " + pid +
                                         ", which ended before they were written."};
    expected.insert(expected.end(), all.begin() + 1 + taken, all.end());
    expected.push_back("second own line");
    EXPECT_EQ(Lines(RecoverLog(directories)), expected);
    EXPECT_EQ(MappingFiles(directories), std::vector<std::string>{});
}

TEST(RecoveryTest, ADamagedFileIsSkippedOrReadWithinItsBounds) {
    using ox::logwell::MappingHeader;
    const Damage damages[] = {
        {"magic", [](const MappingHeader&) { return size_t{0}; }, 8, false},
        {"ring count", [](const MappingHeader&) { return offsetof(MappingHeader, ringSlots); }, 4,
         false},
        {"slab offset", [](const MappingHeader&) { return offsetof(MappingHeader, slabOffset); }, 8,
         false},
        {"log path length",
         [](const MappingHeader&) { return offsetof(MappingHeader, logPathLength); }, 4, false},
        {"ring heads and tails",
         [](const MappingHeader& h) { return static_cast<size_t>(h.ringsOffset); }, 4096, true},
        {"cells",
         [](const MappingHeader& h) {
             return static_cast<size_t>(h.ringsOffset + h.ringSize * h.ringSlots);
         },
         4096, true},
        {"site table", [](const MappingHeader& h) { return static_cast<size_t>(h.siteOffset); },
         8192, true},
        {"blocks", [](const MappingHeader& h) { return static_cast<size_t>(h.slabOffset); }, 65536,
         true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        ClientDirectories directories(kSlowWriter);
        Die(directories, "dead", 100);
        const std::string file = MappingFiles(directories).at(0);
        MappingHeader header;
        {
            const std::string bytes = ReadFile(file);
            ASSERT_GE(bytes.size(), sizeof header);
            memcpy(static_cast<void*>(&header), bytes.data(), sizeof header);
        }
        std::string garbage(damage.length, '\0');
        for (size_t i = 0; i < garbage.size(); ++i) {
            garbage[i] = static_cast<char>(0xA5 ^ (i * 131));
        }
        const int fd = open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(
            pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>(damage.offset(header))),
            static_cast<ssize_t>(garbage.size()));
        close(fd);

        const ClientRun next = RunClient(directories, "next", {"start", "next"});
        ASSERT_EQ(next.exitStatus, 0) << next.Report();
        const std::vector<std::string> lines = Lines(RecoverLog(directories), true);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "next own line");
        if (!damage.lines) {
            EXPECT_EQ(lines.size(), 1u);
        }
        // Read or not, the file is gone: nothing in it can ever be trusted more.
        EXPECT_EQ(MappingFiles(directories), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace logwell_e2e
