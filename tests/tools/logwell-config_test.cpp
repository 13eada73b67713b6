// Tests of the logwell-config program, run as built: a table of configuration files with the key
// lines the tool must print for each and its exit status, then the paths and directory checks, the
// --ini and --dir forms, and usage errors. Every run gets fresh directories (application data with
// "tracelogs", and the shared directory) through OXPUBAPPDATADIR and OXKEMTMPSHAREDFILEDIR; the
// program runs in a forked child, as user 65534 where a case needs an unprivileged user.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"
#include "support/EngineDirectories.h"

namespace {

using namespace std::string_literals;

// What one run of the tool left behind. ToolDirectories::Run fills it after the child has ended,
// and the tests then search the text line by line. A status of -1 stands for a failed fork or a
// death by signal as well, so an expected 0, 1 or 2 cannot be met by a crash.
struct ToolRun {
    int status = -1;  // the exit status, -1 when the program did not exit
    std::string out;
    std::string err;

    // Cuts the standard output at each newline. Empty lines inside the text are kept, a final
    // newline adds no empty line after it, and a last line without one still counts: "a\n\nb"
    // gives "a", "" and "b". Empty output gives no lines.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos) {
                end = out.size();
            }
            lines.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // True when one line of the output holds every fragment.
    bool HasLine(const std::vector<std::string>& fragments) const {
        // The fragments are plain substrings and may stand in any order, but they must share one
        // line: a warning with the right line number and another with the right key do not add up
        // to a match. With no output there is no line, so even an empty list of fragments gives
        // false.
        for (const std::string& line : Lines()) {
            bool all = true;
            for (const std::string& fragment : fragments) {
                all = all && line.find(fragment) != std::string::npos;
            }
            if (all) {
                return true;
            }
        }
        return false;
    }
    // Added to the failure messages of the tests. It includes standard error, since that is where
    // the child explains a failure to change user, enter the directory or execute the program.
    std::string Report() const {
        return "exit status " + std::to_string(status) + "\nstdout:\n" + out + "stderr:\n" + err;
    }
};

// Exit statuses of the child when the tool never ran; its standard error says why.
constexpr int kCannotStart = 126;
// Both values lie apart from the 0, 1 and 2 that the tests expect of the tool, so a child that
// never reached it cannot pass for a result. ReportsLogFilesTheEngineCannotUse checks for both to
// skip its unprivileged part when run as root.
constexpr int kCannotExecute = 127;

// How a run departs from the usual one. Left at its defaults, the tool as built runs as the
// current user in the root of the test's directories, with the two directory variables set to
// them.
struct RunOptions {
    bool unprivileged = false;             // run as user and group 65534 (the caller is root)
    std::vector<std::string> environment;  // NAME=VALUE set after the two directories
    std::string workingDirectory;          // empty: the root of the test's directories
    std::string program;                   // empty: the tool as built
};

// A test's own directories, made without a logwell.ini, so each test writes the file it needs and
// sets its mode before calling Run. The variables are set in the forked child alone, which leaves
// the environment of the test process unchanged from one run to the next.
class ToolDirectories : public logwell_test::EngineDirectories {
  public:
    // Runs the tool once and waits for its end. A second call on the same object truncates and
    // reuses the two capture files, so calls must follow one another; each result has its own copy
    // of the text.
    ToolRun Run(const std::vector<std::string>& arguments, const RunOptions& options = {}) const {
        ToolRun run;
        const std::string outPath = Root() + "/tool-stdout.txt";
        const std::string errPath = Root() + "/tool-stderr.txt";
        // Files take the output rather than pipes, so the parent can simply wait: there is no pipe
        // buffer that could fill up and block the tool. If an open fails, its -1 makes dup2 fail
        // in the child, which then ends with kCannotStart.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The first element is both the path to execute and the tool's argv[0]; the arguments of
        // the test follow it.
        std::vector<std::string> argv = {options.program.empty() ? LOGWELL_CONFIG_PROGRAM
                                                                 : options.program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argp;
        // The pointers lead into the strings of argv, so argv must not grow or change once this
        // loop has run. execv takes the end of the list from the null pointer added after it.
        for (std::string& argument : argv) {
            argp.push_back(&argument[0]);
        }
        argp.push_back(nullptr);
        // The default directory matters to relative arguments: "--dir=appdata" finds the test's
        // own application data only because the tool starts in Root().
        const std::string cwd =
            options.workingDirectory.empty() ? Root() : options.workingDirectory;

        // The test process has no other threads, so the child may prepare itself before exec.
        pid_t child = fork();
        if (child == 0) {
            // The two directories come first so that an entry of options.environment can replace
            // them, as the test of relative directory variables does.
            setenv("OXPUBAPPDATADIR", AppData().c_str(), 1);
            setenv("OXKEMTMPSHAREDFILEDIR", Shared().c_str(), 1);
            for (const std::string& entry : options.environment) {
                // putenv keeps the pointer and makes no copy. The string belongs to options, which
                // stays alive in the child until exec replaces the process.
                putenv(const_cast<char*>(entry.c_str()));
            }
            // Done before the steps below, so that their dprintf messages land in the captured
            // standard error. The duplicates do not inherit O_CLOEXEC and stay open across exec,
            // while the original descriptors close there.
            if (dup2(out, 1) < 0 || dup2(err, 2) < 0) {
                _exit(kCannotStart);
            }
            // The order counts: supplementary groups, then group, then user. Once setuid has given
            // up root, the process may no longer change its groups, and the other two calls would
            // fail.
            if (options.unprivileged &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
                dprintf(2, "cannot become user 65534: %s\n", strerror(errno));
                _exit(kCannotStart);
            }
            // Entered after the change of user, so the unprivileged user itself needs search
            // permission on the directory. Root() is made with mode 0700, which a test has to
            // widen first.
            if (chdir(cwd.c_str()) != 0) {
                dprintf(2, "cannot enter %s: %s\n", cwd.c_str(), strerror(errno));
                _exit(kCannotStart);
            }
            // execv returns only when it fails, so the two lines after it need no condition. A
            // relative program path would be looked up from the directory just entered.
            execv(argp[0], argp.data());
            dprintf(2, "cannot execute %s: %s\n", argp[0], strerror(errno));
            // _exit rather than exit: the child holds a copy of the parent's stdio buffers and
            // exit handlers, and must neither print that text a second time nor run those
            // handlers.
            _exit(kCannotExecute);
        }
        close(out);
        close(err);
        int status = 0;
        // The status stays -1 unless the child was started, was waited for and ended by exiting;
        // WEXITSTATUS means nothing for a child killed by a signal.
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
        // Read after the wait, when the tool has written all it is going to write.
        run.out = filetest::ReadAll(outPath);
        run.err = filetest::ReadAll(errPath);
        return run;
    }
};

using Fragments = std::vector<std::string>;

// One row of the table: a configuration file, and what a run without arguments must make of it.
// The rule names the row in failure messages.
struct Case {
    const char* rule;
    std::string ini;  // written as tracelogs/logwell.ini unless it is kNoFile
    // 0 when the engine accepts the file, with or without warnings; 1 when it would refuse to
    // start.
    int status;
    std::vector<Fragments> present;   // each: fragments that one output line holds together
    std::vector<std::string> absent;  // text that no output line holds
};

// Compared with the whole text of a row, to tell a missing file from an empty one: an empty ini
// would still be written to disk.
const std::string kNoFile = "<no file>";

std::vector<Case> Cases() {
    // Some expected numbers are worked out. 512000 bytes giving 901 blocks and 5680 giving 10 both
    // fit a block of 568 bytes only, so a change of block size changes these rows. 254 zeros and
    // "77" make 256 bytes; the cut at 255 drops the last 7 and leaves a value of 7. 2147483648 is
    // one more than a signed 32-bit integer holds. The UTF-16 text needs its s suffix: as a plain
    // literal it would end at the first zero byte.
    return {
        {"no file: every default, nothing to warn about",
         kNoFile,
         0,
         {{"not found", "every option takes its default"},
          {"  TraceLog_LogTagNames ", "\"False\"", "default", "uses: false"},
          {"  TraceLog_MaxAllocatedBytes ", "\"512000\"", "default", "uses: 901 blocks"},
          {"  TraceLogThread_FlushTimerSecs ", "\"10\"", "default", "uses: 10000 milliseconds"},
          {"  TraceLog_RotateByRename ", "\"False\"", "default", "uses: false"},
          {"  TraceLog_BackupCount ", "\"1\"", "default", "uses: 1 backups"},
          {"  TraceLog_LineFormat ", "\"Classic\"", "default", "uses: Classic"},
          {"Result: the engine accepts this configuration (0 warnings)"}},
         {"warning:", "error:"}},
        {"a clean file: names in any case, quotes, comments",
         "; written by hand\n[logwell]\ntracelog_logtagnames = True\n"
         "TraceLog_MaxFileSizeBytes=\"100000\"\nTraceLogThread_FlushTimerSecs = 2\n",
         0,
         {{"  TraceLog_LogTagNames ", "\"True\"", "file, line 3", "uses: true"},
          {"  TraceLog_MaxFileSizeBytes ", "\"100000\"", "file, line 4", "uses: 100000 bytes"},
          {"  TraceLogThread_FlushTimerSecs ", "file, line 5", "uses: 2000 milliseconds"},
          {"  TraceLog_MaxAllocatedBytes ", "default"}},
         {"warning:", "error:"}},
        {"skipped lines, numbered as an editor numbers them",
         "\n\nTraceLog_LogTagNames=true\n[Logwell]\nno equals here\n = 5\n"
         "TraceLog_MaxFileSizeBytes =\n[Logwell\n[ ]\n",
         0,
         {{"warning: line 3: skipped, it comes before the first section header",
           "\"TraceLog_LogTagNames=true\""},
          {"warning: line 5: skipped, it holds no '='", "\"no equals here\""},
          {"warning: line 6: skipped, there is no key before the '='"},
          {"warning: line 7: skipped, the value after '=' is empty"},
          {"warning: line 8: skipped, the section header has no ']'", "stays [Logwell]"},
          {"warning: line 9: skipped, the section header names no section"},
          {"  TraceLog_LogTagNames ", "default"},
          {"  TraceLog_MaxFileSizeBytes ", "default", "uses: 65536 bytes"}},
         {"line 1:", "line 2:", "line 4:"}},
        {"booleans that a person reads as true but the library reads as false",
         "[Logwell]\nTraceLog_LogTagNames=1\nTraceLog_WriteLogHeaderFooter=yes\n"
         "TraceLog_FlushAfterEveryWrite=\"true \"\n",
         0,
         {{"warning: line 2: TraceLog_LogTagNames = \"1\" reads as false"},
          {"warning: line 3: TraceLog_WriteLogHeaderFooter = \"yes\" reads as false"},
          {"warning: line 4: TraceLog_FlushAfterEveryWrite = \"true \" reads as false"},
          {"  TraceLog_FlushAfterEveryWrite ", "uses: false"}},
         {}},
        {"booleans that read as they look; 'on' does not",
         "[Logwell]\nTraceLog_LogTagNames=TRUE\nTraceLog_WriteLogHeaderFooter=true\n"
         "TraceLog_FlushAfterEveryWrite=on\n",
         0,
         {{"  TraceLog_LogTagNames ", "uses: true"},
          {"  TraceLog_WriteLogHeaderFooter ", "uses: true (unless the program switches it off"},
          {"warning: line 4: TraceLog_FlushAfterEveryWrite = \"on\" reads as false"},
          {"(1 warning)"}},
         {"line 2:", "line 3:"}},
        {"integers cut short by the lenient conversion",
         "[Logwell]\nTraceLog_MaxFileSizeBytes=10 s\nTraceLogThread_FlushTimerSecs=1e6\n"
         "TraceLogBufferFactory_BuffersToCache=0x100\nTraceLogThread_QueuedMessagesThreshold=\"\"\n"
         "TraceLogThread_MaxMessagesPerYield=\" +7 "
         "\"\nTraceLogBufferFactory_InitialReserveCount=-0\n",
         0,
         {{"warning: line 2: TraceLog_MaxFileSizeBytes = \"10 s\" reads as 10", "ignores \" s\""},
          {"warning: line 3: TraceLogThread_FlushTimerSecs = \"1e6\" reads as 1", "\"e6\""},
          {"warning: line 4: TraceLogBufferFactory_BuffersToCache = \"0x100\" reads as 0",
           "\"x100\""},
          {"warning: line 5: TraceLogThread_QueuedMessagesThreshold = \"\" holds no digit"},
          {"  TraceLog_MaxFileSizeBytes ", "uses: 10 bytes"},
          {"  TraceLogThread_MaxMessagesPerYield ", "\" +7 \"", "uses: 7 lines"}},
         {"line 6:", "line 7:"}},
        {"an integer out of range stops the engine; the largest one loads",
         "[Logwell]\nTraceLog_MaxAllocatedBytes=2147483648\nTraceLog_MaxFileSizeBytes=2147483647\n",
         1,
         {{"error: line 2: TraceLog_MaxAllocatedBytes = \"2147483648\" is out of range",
           "0x8ABC7034"},
          {"  TraceLog_MaxAllocatedBytes ", "uses: nothing: the engine does not start"},
          {"  TraceLog_MaxFileSizeBytes ", "uses: 2147483647 bytes"},
          {"Result: the engine would refuse to start", "(1 error, 0 warnings)"}},
         {"line 3:"}},
        {"a negative reserve count stops the engine",
         "[Logwell]\nTraceLogBufferFactory_InitialReserveCount=-1\n",
         1,
         {{"error: line 2: TraceLogBufferFactory_InitialReserveCount = -1", "does not start"}},
         {}},
        {"values the engine turns into others; the default block division is no warning",
         "[Logwell]\nTraceLogThread_MaxMessagesPerYield=0\nTraceLogBufferFactory_PruningTimerSecs=-"
         "5\n"
         "TraceLog_MaxAllocatedBytes=100\nTraceLogThread_FlushTimerSecs=5000000\n"
         "TraceLog_BackupCount=0\n",
         0,
         {{"warning: line 2: TraceLogThread_MaxMessagesPerYield = 0", "1 line per turn"},
          {"  TraceLogThread_MaxMessagesPerYield ", "uses: 1 lines"},
          {"warning: line 3: TraceLogBufferFactory_PruningTimerSecs = -5", "magnitude"},
          {"warning: line 4: TraceLog_MaxAllocatedBytes = 100", "less than one block"},
          {"warning: line 5: TraceLogThread_FlushTimerSecs = 5000000", "wraps around"},
          {"warning: line 6: TraceLog_BackupCount = 0", "1 is used"},
          {"  TraceLog_BackupCount ", "uses: 1 backups"},
          // No block beyond the 5 cached at start: the default threshold of 20 is never reached.
          {"warning: TraceLogThread_QueuedMessagesThreshold = 20",
           "the writer starts once every block is queued"},
          {"(6 warnings)"}},
         {}},
        {"a memory bound of fewer blocks than the queue threshold",
         "[Logwell]\nTraceLog_MaxAllocatedBytes=5680\nTraceLogThread_QueuedMessagesThreshold=-1\n",
         0,
         {{"warning: line 3: TraceLogThread_QueuedMessagesThreshold = -1",
           "more than the blocks that the memory bound and the blocks cached at start let exist"},
          {"  TraceLogThread_QueuedMessagesThreshold ", "uses: 10 messages"},
          {"  TraceLog_MaxAllocatedBytes ", "uses: 10 blocks"},
          {"(1 warning)"}},
         {}},
        {"line formats: a word in any case is taken, anything else keeps Classic and says so",
         "[Logwell]\nTraceLog_LineFormat=json\n",
         0,
         {{"  TraceLog_LineFormat ", "\"json\"", "file, line 2", "uses: JSON"}},
         {"warning:"}},
        {"an unknown line format",
         "[Logwell]\nTraceLog_LineFormat=ISO-8601\n",
         0,
         {{"warning: line 2: TraceLog_LineFormat = \"ISO-8601\": names no line format, which are "
           "Classic, ISO and JSON in any letter case: Classic is used"},
          {"  TraceLog_LineFormat ", "uses: Classic (names no line format"}},
         {"reads as false"}},
        {"typos in keys and section names",
         "[Logwel]\nTraceLog_LogTagNames=true\n[Logwell]\nTraceLog_MaxFileSize=5\n"
         "TraceLogFlushTimerSecs=3\nSomethingElse=1\n[Other]\nx=1\n",
         0,
         {{"warning: line 1: section [Logwel] holds option keys (TraceLog_LogTagNames)",
           "did you mean [Logwell]?"},
          {"warning: line 4: TraceLog_MaxFileSize is no option",
           "did you mean TraceLog_MaxFileSizeBytes?"},
          {"warning: line 5: TraceLogFlushTimerSecs is no option",
           "did you mean TraceLogThread_FlushTimerSecs?"},
          {"warning: line 6: SomethingElse is no option and is ignored"},
          {"  TraceLog_LogTagNames ", "default", "uses: false"}},
         {"[Other]", "SomethingElse is no option and is ignored;"}},
        {"no section [Logwell] at all",
         "[Other]\nTraceLog_MaxFileSizeBytes=5\n",
         0,
         {{"warning: the file has no section [Logwell]"},
          {"section [Other] holds option keys (TraceLog_MaxFileSizeBytes)"}},
         {"did you mean"}},
        {"a key given twice: the later value is used",
         "[Logwell]\nTraceLog_MaxFileSizeBytes=1000\n\ntracelog_maxfilesizebytes=2000\n",
         0,
         {{"warning: line 4: TraceLog_MaxFileSizeBytes is set again (first on line 2)"},
          {"  TraceLog_MaxFileSizeBytes ", "\"2000\"", "file, line 4", "uses: 2000 bytes"}},
         {}},
        {"a UTF-16 file is read as empty",
         "\xFF\xFE[\0L\0o\0g\0w\0e\0l\0l\0]\0"s,
         0,
         {{"warning: the configuration file ", " starts with a UTF-16 or UTF-32 byte-order mark"},
          {"  TraceLog_LogTagNames ", "default"}},
         {}},
        {"a UTF-8 mark and CR LF line ends are fine",
         "\xEF\xBB\xBF[Logwell]\r\nTraceLog_MaxFileSizeBytes=5000\r\n",
         0,
         {{"  TraceLog_MaxFileSizeBytes ", "file, line 2", "uses: 5000 bytes"}},
         {"warning:"}},
        {"a value longer than 255 bytes is cut, which can change the number",
         "[Logwell]\nTraceLog_MaxFileSizeBytes=" + std::string(254, '0') + "77\n",
         0,
         {{"warning: line 2: the value of TraceLog_MaxFileSizeBytes is longer than 255 bytes"},
          {"  TraceLog_MaxFileSizeBytes ", "uses: 7 bytes"}},
         {}},
        {"a multi-line value is joined before the option reads it",
         "[Logwell]\nTraceLog_MaxFileSizeBytes Line1=12\nTraceLog_MaxFileSizeBytes Line2=34\n",
         0,
         {{"  TraceLog_MaxFileSizeBytes ", "\"1234\"", "file, line 2", "uses: 1234 bytes"}},
         {"warning:"}},
    };
}

TEST(LogwellConfigTest, TableOfFiles) {
    // Each row gets new directories, so no file or mode carries over from the row before. The
    // checks on the output are EXPECTs, which let the remaining rows run after a failure; a failed
    // chmod ends the whole test.
    for (const Case& row : Cases()) {
        ToolDirectories dirs;
        if (row.ini != kNoFile) {
            filetest::WriteAll(dirs.Ini(), row.ini);
            ASSERT_EQ(chmod(dirs.Ini().c_str(), 0644), 0);  // one the library trusts
        }
        ToolRun run = dirs.Run({});
        EXPECT_EQ(run.status, row.status) << row.rule << "\n" << run.Report();
        // Each entry looks for a line of its own, in no particular order, and two entries may be
        // met by the same line.
        for (const Fragments& fragments : row.present) {
            EXPECT_TRUE(run.HasLine(fragments))
                << row.rule << ": no line holds " << testing::PrintToString(fragments) << "\n"
                << run.Report();
        }
        for (const std::string& text : row.absent) {
            EXPECT_EQ(run.out.find(text), std::string::npos)
                << row.rule << ": unexpected " << text << "\n"
                << run.Report();
        }
        // This holds for the row without a file too: the tool names the path where it looked.
        EXPECT_TRUE(run.HasLine({"Configuration file: " + dirs.Ini()})) << run.Report();
    }
}

TEST(LogwellConfigTest, ShowsThePathsAndCreatesNothing) {
    ToolDirectories dirs;
    // Without --exe the log is named after the tool itself, hence logwell-config_trace.log.
    ToolRun own = dirs.Run({});
    EXPECT_EQ(own.status, 0) << own.Report();
    EXPECT_TRUE(own.HasLine({"trace log: ", dirs.LogDirectory() + "/logwell-config_trace.log"}))
        << own.Report();

    // A program name given as a path counts by its file name, and a relative --dir is taken from
    // the working directory.
    ToolRun named = dirs.Run({"--exe", "/opt/bin/myprog", "--dir=appdata"});
    // The two options are written in the two accepted forms, the value as the next argument and
    // the value after '='.
    EXPECT_EQ(named.status, 0) << named.Report();
    // The lock file stays below the shared directory of the environment, because --dir replaces
    // the application data directory only. The program's directory /opt/bin appears nowhere in
    // these names.
    const std::vector<Fragments> lines = {
        {"Application data directory: ", "appdata (from --dir)"},
        {"trace log directory: ", "/appdata/tracelogs (exists; this user can write there)"},
        {"trace log: ", "/appdata/tracelogs/myprog_trace.log (not created yet)"},
        {"backup: ", "/appdata/tracelogs/myprog_trace.bak (not created yet)"},
        {"lock file: ", dirs.Shared() + "/mutex/myprog_logwell"},
    };
    for (const Fragments& fragments : lines) {
        EXPECT_TRUE(named.HasLine(fragments)) << testing::PrintToString(fragments) << "\n"
                                              << named.Report();
    }
    // The engine would make the lock-file directory; the checker leaves it to the engine.
    EXPECT_TRUE(std::filesystem::is_empty(dirs.Shared()));

    // A directory that is not there is reported and stays absent.
    const std::string elsewhere = dirs.Root() + "/nowhere";
    // An absolute --dir this time. A missing log directory is a warning and keeps status 0: the
    // engine would start and log nothing.
    ToolRun missing = dirs.Run({"--dir", elsewhere});
    EXPECT_EQ(missing.status, 0) << missing.Report();
    EXPECT_TRUE(missing.HasLine(
        {"warning: the trace log directory " + elsewhere + "/tracelogs does not exist",
         "logs nothing"}))
        << missing.Report();
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST(LogwellConfigTest, ReportsALogWhoseFilesCannotExist) {
    ToolDirectories dirs;
    // A log name of 256 bytes; then numbered backups whose oldest name has 256 bytes.
    const std::string longName(246, 'n');
    // The limit is on the file name, not the path: 246 letters and the 10 bytes of "_trace.log"
    // make 256. No configuration file exists yet, so this run has the default of one backup.
    ToolRun run = dirs.Run({"--exe", longName});
    EXPECT_EQ(run.status, 1) << run.Report();
    EXPECT_TRUE(run.HasLine({"error: " + dirs.LogDirectory() + "/" + longName + "_trace.log",
                             "its name has 256 bytes, more than the 255 a file system takes",
                             "the engine does not start (error 0x8ABC7040, Path too long: "}))
        << run.Report();
    EXPECT_TRUE(run.HasLine({"Result: the engine would refuse to start"})) << run.Report();

    // Written only now, so that the run above is not affected. With ten backups the oldest name
    // ends in "_trace.bak.9", which is 12 bytes long.
    filetest::WriteAll(dirs.Ini(), "[Logwell]\nTraceLog_BackupCount=10\n");
    ASSERT_EQ(chmod(dirs.Ini().c_str(), 0644), 0);
    // 244 + 12 = 256 bytes for the oldest backup, while the log itself has 244 + 10 = 254 and
    // fits. The error must therefore come from the backup name.
    ToolRun backups = dirs.Run({"--exe", std::string(244, 'n')});
    EXPECT_EQ(backups.status, 1) << backups.Report();
    EXPECT_TRUE(backups.HasLine({"_trace.bak.9 cannot exist: its name has 256 bytes"}))
        << backups.Report();
    // 243 + 12 = 255 bytes, exactly the limit, which is still accepted.
    EXPECT_EQ(dirs.Run({"--exe", std::string(243, 'n')}).status, 0);  // every name fits
}

TEST(LogwellConfigTest, ReportsLogFilesTheEngineCannotUse) {
    ToolDirectories dirs;
    // The link has to bear the name of the log that a run without --exe looks at. Its target
    // exists, so the warning is about the link and not about a missing file.
    ASSERT_EQ(symlink("/etc/passwd", (dirs.LogDirectory() + "/logwell-config_trace.log").c_str()),
              0);
    ToolRun run = dirs.Run({});
    EXPECT_EQ(run.status, 0) << run.Report();
    EXPECT_TRUE(run.HasLine({"warning: the trace log ", "is a symbolic link"})) << run.Report();

    // A directory this user cannot write to. Root writes anywhere, so as root the tool runs as
    // an unprivileged user, from a copy in the test's own directory: that user may not be able to
    // reach the build tree.
    const bool root = geteuid() == 0;
    // The unprivileged user must be able to enter Root(), both as its working directory and to
    // reach the copy of the tool.
    ASSERT_EQ(chmod(dirs.Root().c_str(), 0755), 0);
    // Nobody has write permission now, not even the owner, but the directory can still be listed
    // and entered, so write access is all that is missing.
    ASSERT_EQ(chmod(dirs.LogDirectory().c_str(), 0555), 0);
    RunOptions options;
    // Only root can change its user. A test run by anyone else is already unprivileged and uses
    // the tool where it was built.
    options.unprivileged = root;
    if (root) {
        options.program = dirs.Root() + "/logwell-config";
        std::error_code error;
        // The overload with an error code does not throw on a failed copy, so the assertion below
        // can report the reason.
        std::filesystem::copy_file(LOGWELL_CONFIG_PROGRAM, options.program, error);
        ASSERT_FALSE(error) << "cannot copy the tool: " << error.message();
        ASSERT_EQ(chmod(options.program.c_str(), 0755), 0);
    }
    // Another program name keeps the symbolic link made above out of this run, whose log would be
    // other_trace.log.
    ToolRun locked = dirs.Run({"--exe", "other"}, options);
    // Comes before the expectations, as these two statuses say nothing about the tool. For a
    // caller who is not root they remain failures.
    if (root && (locked.status == kCannotStart || locked.status == kCannotExecute)) {
        GTEST_SKIP() << "user 65534 cannot run the tool here: " << locked.err;
    }
    EXPECT_EQ(locked.status, 0) << locked.Report();
    EXPECT_TRUE(
        locked.HasLine({"warning: the trace log directory ", "this user cannot write there"}))
        << locked.Report();
}

TEST(LogwellConfigTest, ChecksAFileGivenWithIni) {
    ToolDirectories dirs;
    // The file in the usual place is valid and the candidate is not, so status 1 shows that the
    // candidate was the one checked.
    filetest::WriteAll(dirs.Ini(), "[Logwell]\nTraceLog_MaxFileSizeBytes=100\n");
    const std::string candidate = dirs.Root() + "/candidate.ini";
    filetest::WriteAll(candidate, "[Logwell]\nTraceLog_MaxFileSizeBytes=-99999999999\n");
    ToolRun run = dirs.Run({"--ini", candidate});
    EXPECT_EQ(run.status, 1) << run.Report();
    EXPECT_TRUE(run.HasLine({"Configuration file: " + candidate})) << run.Report();
    EXPECT_TRUE(run.HasLine({"checked in place of " + dirs.Ini()})) << run.Report();
    EXPECT_TRUE(run.HasLine({"error: line 2: TraceLog_MaxFileSizeBytes", "out of range"}))
        << run.Report();

    // A candidate that the library would pass over in place of its own is checked all the same,
    // with the library's reason and fix.
    ASSERT_EQ(chmod(candidate.c_str(), 0666), 0);
    ToolRun open = dirs.Run({"--ini", candidate});
    EXPECT_EQ(open.status, 1) << open.Report();
    EXPECT_TRUE(open.HasLine({"warning: once in place of " + dirs.Ini() +
                                  ", the configuration file " + candidate + " is not used",
                              "mode 0666", "run: chmod o-w " + candidate}))
        << open.Report();
    EXPECT_TRUE(open.HasLine({"error: line 2: TraceLog_MaxFileSizeBytes", "out of range"}))
        << open.Report();

    // A file that was asked for by name and is not there is a usage error.
    ToolRun missing = dirs.Run({"--ini", dirs.Root() + "/absent.ini"});
    // Status 2 sets a wrong call apart from a configuration that the engine would refuse, which
    // gives 1. The message goes to standard error.
    EXPECT_EQ(missing.status, 2) << missing.Report();
    EXPECT_NE(missing.err.find("absent.ini does not exist"), std::string::npos) << missing.Report();
}

TEST(LogwellConfigTest, WarnsAboutADirectoryVariableTheLibraryIgnores) {
    ToolDirectories dirs;
    RunOptions options;
    // These replace the absolute paths that Run sets. Both values are ignored for being relative,
    // so this run looks at the default directories of the machine instead of the test's own.
    options.environment = {"OXPUBAPPDATADIR=relative/dir", "OXKEMTMPSHAREDFILEDIR=also/relative"};
    ToolRun run = dirs.Run({}, options);
    EXPECT_EQ(run.status, 0) << run.Report();
    EXPECT_TRUE(run.HasLine({"Application data directory: /var/local/oxlabs/ (the default)"}))
        << run.Report();
    EXPECT_TRUE(run.HasLine({"warning: OXPUBAPPDATADIR=\"relative/dir\" is no absolute path"}))
        << run.Report();
    EXPECT_TRUE(run.HasLine({"warning: OXKEMTMPSHAREDFILEDIR=\"also/relative\""})) << run.Report();
    EXPECT_TRUE(run.HasLine({"lock file: ", "/var/tmp/oxlabs/shared/mutex/"})) << run.Report();
}

// The library's own file when the engine passes it over: the tool says why, what it found and
// the command that makes the file count, and every option shows its default.
TEST(LogwellConfigTest, SaysWhyTheFileIsNotUsedAndHowToFixIt) {
    const bool root = geteuid() == 0;
    struct Row {
        const char* what;
        uint32_t mode;    // 0: a symbolic link to a file the library would trust
        bool otherOwner;  // owned by user 65534 (only as root)
        // Whether the value in the file takes effect. It decides which way the last two checks of
        // the loop must turn out.
        bool used;
        // Fragments of the line that explains the file's state; for the one row whose file is
        // used, that line is a remark and no warning.
        Fragments warning;
    };
    // The messages give the owner as a number, so the expected text depends on who runs the test.
    const std::string me = std::to_string(geteuid());
    const Row rows[] = {
        {"everyone may write",
         0666,
         false,
         false,
         {"warning: the configuration file ", " is not used", "user " + me + " with mode 0666",
          "run: chmod o-w "}},
        {"a symbolic link",
         0,
         false,
         false,
         {"warning: the configuration file ", " is a symbolic link", "put the file itself at"}},
        {"another user's",
         0644,
         true,
         false,
         {"is not used", "user 65534 with mode 0644", "run as root: chown root "}},
        {"another user's, everyone may write",
         0646,
         true,
         false,
         {"is not used", "mode 0646", "chown root ", " && chmod o-w "}},
        {"this user's",
         0644,
         false,
         true,
         {root ? "read; 1 section" : "(owned by user " + me + ": programs of other users"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Skips this row alone; the rows that need no chown are still checked for an ordinary
        // user.
        if (row.otherOwner && !root) {
            continue;  // only root can give a file to another user
        }
        ToolDirectories dirs;
        const std::string text = "[Logwell]\nTraceLog_MaxFileSizeBytes=1234\n";
        // The target gets mode 0644 and this user as its owner, so the link is the only ground for
        // passing the file over.
        if (row.mode == 0) {
            const std::string target = dirs.Root() + "/target.ini";
            filetest::WriteAll(target, text);
            ASSERT_EQ(chmod(target.c_str(), 0644), 0);
            ASSERT_EQ(symlink(target.c_str(), dirs.Ini().c_str()), 0);
        } else {
            filetest::WriteAll(dirs.Ini(), text);
            ASSERT_EQ(chmod(dirs.Ini().c_str(), row.mode), 0);
            if (row.otherOwner) {
                // The expected texts say "user 65534", so kNobody has to be that number.
                ASSERT_EQ(chown(dirs.Ini().c_str(), filetest::kNobody, filetest::kNobody), 0);
            }
        }
        ToolRun run = dirs.Run({});
        EXPECT_EQ(run.status, 0) << run.Report();
        EXPECT_TRUE(run.HasLine(row.warning)) << run.Report();
        // 1234 in the file and 65536 as the default tell the two cases apart. Comparing with
        // !row.used checks both directions: a file passed over must show the default, and a used
        // one must not.
        EXPECT_EQ(run.HasLine({"TraceLog_MaxFileSizeBytes ", "\"65536\"", "default"}), !row.used)
            << run.Report();
        EXPECT_EQ(run.HasLine({"not used: every option takes its default"}), !row.used)
            << run.Report();
    }
}

TEST(LogwellConfigTest, UsageErrorsAndHelp) {
    ToolDirectories dirs;
    // In order: an unknown option, an option without its value, an empty value, a stray argument,
    // an option given twice, and a program path that ends in '/' and so has no file name.
    const std::vector<std::vector<std::string>> wrong = {
        {"--bogus"},       {"--dir"}, {"--dir="}, {"extra"}, {"--ini", "a", "--ini", "b"},
        {"--exe", "dir/"},
    };
    for (const std::vector<std::string>& arguments : wrong) {
        ToolRun run = dirs.Run(arguments);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(arguments) << "\n" << run.Report();
        EXPECT_NE(run.err.find("logwell-config: "), std::string::npos) << run.Report();
        // A wrong call writes to standard error alone, so a script that reads the output gets no
        // half report.
        EXPECT_EQ(run.out, "") << run.Report();
    }
    ToolRun version = dirs.Run({"--version"});
    EXPECT_EQ(version.status, 0) << version.Report();
    // Only the major number is compared, so a new minor version does not break the test.
    EXPECT_TRUE(version.HasLine({"logwell-config 1."})) << version.Report();
    ToolRun help = dirs.Run({"--help"});
    EXPECT_EQ(help.status, 0) << help.Report();
    // rfind with position 0 can match at the very start only, so this checks that the help begins
    // with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: logwell-config ", 0), 0u) << help.Report();
}

}  // namespace
