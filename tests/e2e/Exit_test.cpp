// Processes that end with their engine alive, judged line by line from the shared log: each
// thread's numbered lines are a run from its first, none twice, none torn, no byte that no client
// wrote, and every line submitted before the exit is there.
#include <stdio.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/ReliabilityClient.h"
#include "programs/NumberedMessages.h"

namespace logwell_e2e {
namespace {

using logwell_test_messages::MessageOfLine;
using logwell_test_messages::ParseNumbered;

// What the log of one run holds, per numbered source.
struct ExitReading {
    std::map<int, std::vector<int>> numbers;  // source -> its numbers in file order
    long badLines = 0;                        // torn, merged or foreign
    std::string firstBad;
    bool endsWithLineFeed = true;
};

ExitReading ReadExitLog(const std::string& text) {
    ExitReading reading;
    reading.endsWithLineFeed = text.empty() || text.back() == '\n';
    for (const std::string& line : SplitLines(text)) {
        const char* message = MessageOfLine(line);
        int source = -1, number = -1;
        if (message != nullptr && ParseNumbered("exit", message, &source, &number)) {
            reading.numbers[source].push_back(number);
        } else if (!IsHeaderOrFooterLine(line) && reading.badLines++ == 0) {
            reading.firstBad = line;
        }
    }
    return reading;
}

// "" when the numbers are exactly 0, 1, ..., k-1 in that order, else where they are not.
std::string RunFromFirst(const std::vector<int>& numbers) {
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != static_cast<int>(i)) {
            return "line " + std::to_string(i) + " of " + std::to_string(numbers.size()) +
                   " is number " + std::to_string(numbers[i]);
        }
    }
    return "";
}

struct ExitCase {
    const char* how;
    int threads;
    // Whether every thread submitted its lines before the exit; otherwise only thread 0 did, and
    // only its lines must all be in the file.
    bool allBeforeExit;
};

constexpr int kProcesses = 6;
constexpr int kLines = 5000;
constexpr int kRounds = 3;

TEST(ExitTest, ProcessesEndingWithTheEngineAliveLeaveOnlyWholeLinesInOrder) {
    const ExitCase cases[] = {
        {"exit", 1, true},     {"return", 1, true},  {"exit", 4, true},
        {"running", 4, false}, {"thread", 4, false},
    };
    // Flushed once per batch, with the default flush timer: lines wait in the queue at the exit.
    const char* ini = "[Logwell]\nTraceLog_MaxFileSizeBytes=100000000\n";
    for (const ExitCase& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.how) + " threads " + std::to_string(c.threads) + " round " +
                         std::to_string(round));
            ClientDirectories directories(ini);
            std::vector<std::unique_ptr<ClientProcess>> clients;
            for (int p = 0; p < kProcesses; ++p) {
                clients.push_back(
                    StartReliabilityClient(directories, "client" + std::to_string(p),
                                           {"exit", c.how, std::to_string(p),
                                            std::to_string(c.threads), std::to_string(kLines)}));
            }
            std::set<int> complete;  // sources whose lines were all submitted before the exit
            for (int p = 0; p < kProcesses; ++p) {
                const ClientRun run = clients[static_cast<size_t>(p)]->Wait();
                ASSERT_EQ(run.exitStatus, 0) << run.Report();
                for (const std::string& fact : run.facts) {
                    int thread = -1;
                    if (sscanf(fact.c_str(), "submitted %d", &thread) == 1 &&
                        (c.allBeforeExit || thread == 0)) {
                        complete.insert(p * 10 + thread);
                    }
                }
            }
            const ExitReading reading = ReadExitLog(ReadFile(ReliabilityLogPath(directories)));
            EXPECT_EQ(reading.badLines, 0) << reading.firstBad;
            EXPECT_TRUE(reading.endsWithLineFeed);
            for (const auto& entry : reading.numbers) {
                EXPECT_EQ(RunFromFirst(entry.second), "") << "source " << entry.first;
            }
            for (int source : complete) {
                const auto found = reading.numbers.find(source);
                EXPECT_TRUE(found != reading.numbers.end() &&
                            found->second.size() >= static_cast<size_t>(kLines))
                    << "source " << source << " submitted all its lines before the exit";
            }
            EXPECT_GE(complete.size(), static_cast<size_t>(kProcesses));
        }
    }
}

TEST(ExitTest, AnExitGivesUpWhenAnotherProcessHoldsTheLogsLock) {
    // The writer cannot take the log's lock while the holder lives: the exit waits for it only a
    // bounded time, and then ends with its own status, writing nothing.
    ClientDirectories directories("[Logwell]\nTraceLog_MaxFileSizeBytes=100000000\n");
    const std::string go = directories.Root() + "/go";
    auto client =
        StartReliabilityClient(directories, "client", {"exit", "exit", "0", "2", "200", go});
    ASSERT_TRUE(client->WaitForFact("ready"));
    auto holder = StartReliabilityClient(directories, "holder", {"hold-lock"});
    ASSERT_TRUE(holder->WaitForFact("holding"));
    FILE* file = fopen(go.c_str(), "we");
    ASSERT_NE(file, nullptr);
    fclose(file);
    const ClientRun run = client->Wait();
    EXPECT_EQ(run.exitStatus, 0) << run.Report();
    holder->Kill();
    const ExitReading reading = ReadExitLog(ReadFile(ReliabilityLogPath(directories)));
    EXPECT_EQ(reading.badLines, 0) << reading.firstBad;
    EXPECT_TRUE(reading.numbers.empty());
}

}  // namespace
}  // namespace logwell_e2e
