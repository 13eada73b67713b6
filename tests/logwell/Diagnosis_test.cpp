// Tests of the diagnosis: for a table of broken setups, the one finding each gives (its cause and
// the path, reason and fix in its text), nothing for a sound setup, the count beyond the caller's
// capacity, and the diagnostics object of request 3001, which answers also when the engine
// cannot start. Every case runs in fresh directories with the environment pointed at them; no
// engine is started.
#include "logwell/Diagnosis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"
#include "logwell/GetInterface.h"
#include "support/EngineDirectories.h"

namespace ox::logwell {
namespace {

using logwell_test::EngineDirectories;
using logwell_test::EngineEnvironment;
using logwell_test::ScopedEnvironmentVariable;

// Lays out real directories, breaks them one way at a time, and compares the cause and text of the
// records that Diagnose writes. The order in each test matters: directories first, then the
// environment that points at them, then the damage, then the diagnosis, which finds its paths
// through that environment. The start's status is passed in by hand. The table goes through
// DiagnoseNow, which returns just the records found, and Texts prints them when a check fails. The
// last two tests reach the same diagnosis through the shared object, once by its interface and
// once by its raw function table.
const kem::WideString kProgram(L"prog");

// logwell.ini with contents, 0644 whatever the umask (others must not write a file the library
// is to read).
void WriteIni(const EngineDirectories& d, const std::string& contents) {
    filetest::WriteAll(d.Ini(), contents);
    ASSERT_EQ(chmod(d.Ini().c_str(), 0644), 0);
}

// Diagnose returns how many findings there are, even when that is more than the room given, so the
// vector must have room for each cause. With a count above kCauseCount, resize would append blank
// records instead of failing.
std::vector<LogwellDiagnosis> DiagnoseNow(int32_t status, uint32_t flags = 0) {
    std::vector<LogwellDiagnosis> records(kCauseCount);
    const uint32_t count =
        Diagnose(kProgram, status, flags, records.data(), static_cast<uint32_t>(records.size()));
    records.resize(count);
    return records;
}

// No records give an empty string, so comparing with "" checks for no findings and also prints
// those that turn up.
std::string Texts(const std::vector<LogwellDiagnosis>& records) {
    std::string all;
    for (const LogwellDiagnosis& record : records) {
        all += std::to_string(record.cause) + ": " + record.text + "\n";
    }
    return all;
}

TEST(Diagnosis, ASoundSetupGivesNothing) {
    EngineDirectories dirs("[Logwell]\nTraceLog_MaxFileSizeBytes=1000\n");
    const EngineEnvironment environment(dirs);
    EXPECT_EQ(Texts(DiagnoseNow(kStatusSuccess)), "");
    // A null buffer with capacity 0 is a valid call that asks for the count alone.
    EXPECT_EQ(Diagnose(kProgram, kStatusSuccess, 0, nullptr, 0), 0u);
}

TEST(Diagnosis, EachBrokenSetupGivesItsCauseWithPathReasonAndFix) {
    // The effective user decides here, because permission checks on files go by it.
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void(const EngineDirectories&)> breakIt;
        int32_t status;  // what GetInterface gave for the engine
        uint32_t cause;
        std::vector<std::string> fragments;  // "@" stands for the test's root directory
    };
    // Each row must yield exactly one finding, even where the start also failed: a bad option or
    // lock directory replaces the general "did not start" finding. The last row breaks nothing, so
    // a failure status alone leads to that general finding.
    const Case cases[] = {
        {"no tracelogs directory",
         [](const EngineDirectories& d) { ASSERT_EQ(rmdir(d.LogDirectory().c_str()), 0); },
         kStatusSuccess,
         kCauseLogDirectoryMissing,
         {"the trace log directory @/appdata/tracelogs does not exist",
          "logs nothing for this user", "install -d -m 1777 @/appdata/tracelogs"}},
        {"the application-data directory is a file",
         [](const EngineDirectories& d) {
             // The inner directory goes first, since rmdir removes only empty ones. A plain file
             // then takes the parent's place, so tracelogs cannot be created below it.
             ASSERT_EQ(rmdir(d.LogDirectory().c_str()), 0);
             ASSERT_EQ(rmdir(d.AppData().c_str()), 0);
             filetest::WriteAll(d.AppData(), "");
         },
         kStatusSuccess,
         kCauseLogDirectoryUnusable,
         {"@/appdata/tracelogs cannot exist (a part of its path is no directory)",
          "point OXPUBAPPDATADIR at"}},
        {"a link where the log goes",
         [](const EngineDirectories& d) {
             ASSERT_EQ(symlink("/etc/passwd", (d.LogDirectory() + "/prog_trace.log").c_str()), 0);
         },
         kStatusSuccess,
         kCauseLogFileUnusable,
         {"the trace log @/appdata/tracelogs/prog_trace.log is a symbolic link",
          "nothing is logged", "remove the link"}},
        {"a log this user cannot write",
         [](const EngineDirectories& d) {
             filetest::WriteAll(d.LogDirectory() + "/prog_trace.log", "");
             // Mode 0444 denies writing to the owner too, so the test needs no second user.
             ASSERT_EQ(chmod((d.LogDirectory() + "/prog_trace.log").c_str(), 0444), 0);
         },
         kStatusSuccess,
         kCauseLogFileUnusable,
         {"prog_trace.log exists; this user cannot write it (owner user ", "mode 0444",
          "nothing is logged", "chmod a+w"}},
        {"logwell.ini that everyone may write",
         [](const EngineDirectories& d) {
             // WriteIni would set 0644, so this row writes the file itself. The chmod is needed
             // because a usual umask takes away the others' write bit.
             filetest::WriteAll(d.Ini(), "[Logwell]\n");
             ASSERT_EQ(chmod(d.Ini().c_str(), 0666), 0);
         },
         kStatusSuccess,
         kCauseConfigNotTrusted,
         {"the configuration file @/appdata/tracelogs/logwell.ini is not used", "mode 0666",
          "every option takes its default", "run: chmod o-w @/appdata/tracelogs/logwell.ini"}},
        {"logwell.ini as a link",
         [](const EngineDirectories& d) {
             // The target gets mode 0644, so the link is the only thing wrong.
             filetest::WriteAll(d / "real.ini", "[Logwell]\n");
             ASSERT_EQ(chmod((d / "real.ini").c_str(), 0644), 0);
             ASSERT_EQ(symlink((d / "real.ini").c_str(), d.Ini().c_str()), 0);
         },
         kStatusSuccess,
         kCauseConfigLink,
         {"logwell.ini is a symbolic link, which the library does not follow",
          "put the file itself at @/appdata/tracelogs/logwell.ini"}},
        {"an integer out of range",
         [](const EngineDirectories& d) {
             WriteIni(d, "[Logwell]\nTraceLog_MaxAllocatedBytes=99999999999\n");
         },
         kStatusUnableToConvert,
         kCauseOptionOutOfRange,
         {"TraceLog_MaxAllocatedBytes = \"99999999999\" is out of range (a whole number from "
          "-2147483648 to 2147483647 is needed): the engine does not start",
          "fix it in @/appdata/tracelogs/logwell.ini"}},
        {"a value that stops the start",
         [](const EngineDirectories& d) {
             // Unlike the row before, -1 fits the 32-bit range and converts; the value itself is
             // refused. Hence the other status, and a text that shows the number without quotation
             // marks.
             WriteIni(d, "[Logwell]\nTraceLogBufferFactory_InitialReserveCount=-1\n");
         },
         kStatusStandardException,
         kCauseOptionOutOfRange,
         {"TraceLogBufferFactory_InitialReserveCount = -1: ", "nothing is logged"}},
        {"the lock files' directory under a file",
         [](const EngineDirectories& d) {
             ASSERT_EQ(rmdir(d.Shared().c_str()), 0);
             filetest::WriteAll(d.Shared(), "");
         },
         kStatusSystemError,
         kCauseLockDirectory,
         {"the lock-file directory @/shared/mutex cannot exist", "the engine does not start",
          "point OXKEMTMPSHAREDFILEDIR at"}},
        {"a start refused for no reason found",
         [](const EngineDirectories&) {},
         kStatusUnexpected,
         kCauseEngineNotStarted,
         {"the engine did not start (status 0x80004005: an unexpected failure): nothing is "
          "logged; logwell-config shows"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The link row has the same cause but works for root as well, so the words of the first
        // fragment pick out the one row to skip.
        if (root && c.cause == kCauseLogFileUnusable &&
            c.fragments[0].find("cannot write") != std::string::npos) {
            // Root writes every file; the helper's test covers another user's log as user 65534.
            continue;
        }
        // Without logwell.ini unless the case writes one, so that tracelogs can go.
        EngineDirectories dirs;
        // Declared after dirs, so it is destroyed before the directories it points at.
        const EngineEnvironment environment(dirs);
        c.breakIt(dirs);
        // A failed ASSERT inside breakIt returns only from that lambda. Without this check the
        // diagnosis would be judged on a setup that was only half broken.
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        const std::vector<LogwellDiagnosis> records = DiagnoseNow(c.status);
        ASSERT_EQ(records.size(), 1u) << Texts(records);
        EXPECT_EQ(records[0].cause, c.cause) << Texts(records);
        const std::string text = records[0].text;
        // Taken by value, because the placeholder is replaced in the copy while the table stays
        // const.
        for (std::string fragment : c.fragments) {
            // With the root /tmp/x, "chmod o-w @/appdata" becomes "chmod o-w /tmp/x/appdata". The
            // search restarts at the front each time, so the root's path must not contain "@"
            // itself.
            for (size_t at; (at = fragment.find('@')) != std::string::npos;) {
                fragment.replace(at, 1, dirs.Root());
            }
            EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\nin: " << text;
        }
    }
}

TEST(Diagnosis, CountsBeyondTheCapacityAndKeepsEachTextOneLine) {
    EngineDirectories dirs("[Logwell]\n");
    // A line feed in the directory's name must not make a second line.
    const std::string appData = dirs / "two\nlines";
    // No tracelogs directory is made inside, which gives the test its second finding beside the
    // failed start.
    ASSERT_EQ(mkdir(appData.c_str(), 0755), 0);
    const ScopedEnvironmentVariable appDataVariable("OXPUBAPPDATADIR", appData);
    const ScopedEnvironmentVariable sharedVariable("OXKEMTMPSHAREDFILEDIR", dirs.Shared());

    LogwellDiagnosis one;
    // Two findings meet room for one: the return value is still 2, and the record kept is the
    // failed start, which comes before the missing directory.
    EXPECT_EQ(Diagnose(kProgram, kStatusUnexpected, 0, &one, 1), 2u);
    EXPECT_EQ(one.cause, kCauseEngineNotStarted);
    EXPECT_EQ(Diagnose(kProgram, kStatusUnexpected, 0, nullptr, 0), 2u);

    // A successful status leaves only the directory finding, so its text is now in the first
    // record.
    const std::vector<LogwellDiagnosis> records = DiagnoseNow(kStatusSuccess);
    ASSERT_EQ(records.size(), 1u) << Texts(records);
    EXPECT_EQ(records[0].cause, kCauseLogDirectoryMissing);
    const std::string text = records[0].text;
    EXPECT_NE(text.find("two\\nlines/tracelogs does not exist"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(Diagnosis, DropsNameTheBoundAndWhereToRaiseIt) {
    EngineDirectories dirs("[Logwell]\n");
    const EngineEnvironment environment(dirs);
    // The text quotes the limit in force, so options left by an earlier test must not count here,
    // nor these in a later one.
    ResetOptionsForTesting();
    // The setup is sound and the status is success, so the flag alone brings the finding.
    const std::vector<LogwellDiagnosis> records = DiagnoseNow(kStatusSuccess, kDiagnoseDrops);
    ResetOptionsForTesting();
    ASSERT_EQ(records.size(), 1u) << Texts(records);
    EXPECT_EQ(records[0].cause, kCauseMessagesDropped);
    // 512000 / 568 is 901.4, rounded down: 901 messages take 511768 bytes, and one more would need
    // 512336.
    EXPECT_NE(std::string(records[0].text)
                  .find("(TraceLog_MaxAllocatedBytes = 512000: 901 messages of 568 bytes)"),
              std::string::npos)
        << records[0].text;
    EXPECT_NE(
        std::string(records[0].text).find("raise TraceLog_MaxAllocatedBytes in " + dirs.Ini()),
        std::string::npos)
        << records[0].text;
}

TEST(Diagnosis, TheObjectOfRequest3001AnswersWhenTheEngineCannotStart) {
    // 2147483648 is one more than the largest 32-bit signed integer, so the value cannot be
    // converted.
    EngineDirectories dirs("[Logwell]\nTraceLog_MaxFileSizeBytes=2147483648\n");
    const EngineEnvironment environment(dirs);
    StatusRecord status = {0, nullptr, nullptr};
    auto* diagnostics =
        static_cast<ILogwellDiagnostics*>(GetInterface(kRequestLogwellDiagnostics, &status));
    ASSERT_NE(diagnostics, nullptr);
    EXPECT_EQ(status.code, kStatusSuccess);
    diagnostics->AddRef();
    // What GetInterface gives for the engine with this file; the options stay unloaded.
    LogwellDiagnosis records[4];
    ASSERT_EQ(diagnostics->Diagnose(kStatusUnableToConvert, 0, records, 4), 1u);
    EXPECT_EQ(records[0].cause, kCauseOptionOutOfRange);
    EXPECT_NE(std::string(records[0].text).find("TraceLog_MaxFileSizeBytes = \"2147483648\""),
              std::string::npos)
        << records[0].text;
    diagnostics->Release();
    // The same pointer after Release shows that one shared object serves each request.
    EXPECT_EQ(GetInterface(kRequestLogwellDiagnostics, &status), diagnostics);
}

// Slot order is binary interface: a client calls Diagnose by its slot number alone.
TEST(Diagnosis, TheObjectAnswersDiagnoseInSlot2) {
    EngineDirectories dirs;
    const EngineEnvironment environment(dirs);
    // This works because the directories were made without logwell.ini; rmdir would fail on a
    // directory that holds a file.
    ASSERT_EQ(rmdir(dirs.LogDirectory().c_str()), 0);
    // The cast to the interface comes before the one to void*, so that the address is that of the
    // interface part, whose first word points to the function table.
    void* object = static_cast<ILogwellDiagnostics*>(Diagnostics::Instance());
    void** table = *static_cast<void***>(object);
    using Diagnose = uint32_t (*)(void*, int32_t, uint32_t, LogwellDiagnosis*, uint32_t);
    LogwellDiagnosis record;
    // The object is passed as an explicit first argument, where a member function expects its
    // hidden this pointer.
    EXPECT_EQ(reinterpret_cast<Diagnose>(table[2])(object, kStatusSuccess, 0, &record, 1), 1u);
    EXPECT_EQ(record.cause, kCauseLogDirectoryMissing);
    // AddRef and Release (slots 0 and 1) count nothing: the object lives as long as the library.
    reinterpret_cast<void (*)(void*)>(table[0])(object);
    // Two releases follow one AddRef, so an object that counted would be gone before the call
    // below.
    reinterpret_cast<void (*)(void*)>(table[1])(object);
    reinterpret_cast<void (*)(void*)>(table[1])(object);
    EXPECT_EQ(static_cast<ILogwellDiagnostics*>(object)->Diagnose(kStatusSuccess, 0, nullptr, 0),
              1u);
}

}  // namespace
}  // namespace ox::logwell
