// Tests of option loading from real "logwell.ini" files in a temporary application-data directory:
// defaults, the boolean and integer texts, an integer out of range, name matching, the once-per-
// process rule, the header and footer switch and the configuration object's table. Each case
// starts from the state at library load through ResetOptionsForTesting.
#include "logwell/config/Options.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/IConv.h"
#include "logwell/config/IniReader.h"
#include "support/EngineDirectories.h"

namespace ox::logwell {
namespace {

// Builds the string from pointer and length, so a NUL inside the text would take part in a
// comparison instead of ending it.
std::string Narrow(const kem::WideString& text) {
    kem::NarrowString narrow = kem::osdep::WideToNarrow(text);
    return std::string(narrow.CStr(), narrow.Length());
}

// The option table and the loaded-once mark belong to the process, not to a test, so they are
// reset on both sides of each case: before, in case something else in the binary has loaded
// options, and after, so that nothing leaks into the next test.
class OptionsTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetOptionsForTesting(); }
    void TearDown() override { ResetOptionsForTesting(); }

    std::string IniPath() const { return sandbox_.directories.Ini(); }
    // A file of this process's user that nobody else may write, whatever the umask.
    void WriteIni(const std::string& text) const {
        filetest::WriteAll(IniPath(), text);
        // A failed ASSERT leaves only this helper, and the calling test carries on after it.
        ASSERT_EQ(chmod(IniPath().c_str(), 0644), 0);
    }

    // Loads afresh and expects success.
    Options* Reload() {
        // Without the reset, a second call in one test would get the options already loaded and
        // never look at the new file.
        ResetOptionsForTesting();
        StatusRecord status = {};
        Options* options = LoadOptionsOnce(&status);
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_EQ(status.code, 0);
        EXPECT_NE(options, nullptr);
        return options;
    }

    // gtest builds a new fixture object for each test, so each case has its own sandbox, which
    // exists before SetUp runs and until after TearDown.
    logwell_test::EngineSandbox sandbox_;
};

// intValue is compared for every kind but boolean, so the word option uses it too: its row holds
// 0, the index of "Classic" among its words.
struct Expected {
    OptionIndex index;
    const char* text;
    int32_t intValue;  // integer options
    bool boolValue;    // boolean options
};

// Keep the rows in table order. ExpectDefaults goes by the index field, but the table test reads
// kDefaults[i] as the row of optionTable[i].
const Expected kDefaults[] = {
    {kOptionLogTagNames, "False", 0, false},
    {kOptionBuffersToCache, "5", 5, false},
    {kOptionPruningTimerSecs, "10", 10, false},
    {kOptionInitialReserveCount, "128", 128, false},
    {kOptionWriteLogHeaderFooter, "False", 0, false},
    {kOptionMaxAllocatedBytes, "512000", 512000, false},
    {kOptionMaxFileSizeBytes, "65536", 65536, false},
    {kOptionFlushAfterEveryWrite, "False", 0, false},
    {kOptionMaxMessagesPerYield, "50", 50, false},
    {kOptionQueuedMessagesThreshold, "20", 20, false},
    {kOptionFlushTimerSecs, "10", 10, false},
    {kOptionRotateByRename, "False", 0, false},
    {kOptionBackupCount, "1", 1, false},
    {kOptionLogDroppedCount, "False", 0, false},
    {kOptionLineFormat, "Classic", 0, false},
};

void ExpectDefaults() {
    for (const Expected& option : kDefaults) {
        const OptionEntry& entry = optionTable[option.index];
        EXPECT_EQ(Narrow(entry.valueText), option.text) << entry.keyName;
        // Only the field that belongs to the kind is compared. After a reset boolValue is true, so
        // finding false for a boolean option also proves that the load wrote it.
        if (entry.valueKind != OptionKindBoolean) {
            EXPECT_EQ(entry.intValue, option.intValue) << entry.keyName;
        } else {
            EXPECT_EQ(entry.boolValue, option.boolValue) << entry.keyName;
        }
    }
}

TEST_F(OptionsTest, TableHoldsTheFifteenOptionsInOrder) {
    const char* keys[] = {"TraceLog_LogTagNames",
                          "TraceLogBufferFactory_BuffersToCache",
                          "TraceLogBufferFactory_PruningTimerSecs",
                          "TraceLogBufferFactory_InitialReserveCount",
                          "TraceLog_WriteLogHeaderFooter",
                          "TraceLog_MaxAllocatedBytes",
                          "TraceLog_MaxFileSizeBytes",
                          "TraceLog_FlushAfterEveryWrite",
                          "TraceLogThread_MaxMessagesPerYield",
                          "TraceLogThread_QueuedMessagesThreshold",
                          "TraceLogThread_FlushTimerSecs",
                          "TraceLog_RotateByRename",
                          "TraceLog_BackupCount",
                          "TraceLog_LogDroppedCount",
                          "TraceLog_LineFormat"};
    // Adding an option without extending this list, or the reverse, stops the build instead of
    // reading past the array.
    static_assert(sizeof keys / sizeof keys[0] == kOptionCount, "one key per option");
    for (uint32_t i = 0; i < kOptionCount; ++i) {
        EXPECT_STREQ(optionTable[i].keyName, keys[i]);
        // The std::string on one side makes this a comparison of characters; two plain pointers
        // would be compared as addresses.
        EXPECT_EQ(optionTable[i].defaultText, std::string(kDefaults[i].text));
        bool boolean = i == kOptionLogTagNames || i == kOptionWriteLogHeaderFooter ||
                       i == kOptionFlushAfterEveryWrite || i == kOptionRotateByRename ||
                       i == kOptionLogDroppedCount;
        EXPECT_EQ(optionTable[i].valueKind, boolean                  ? OptionKindBoolean
                                            : i == kOptionLineFormat ? OptionKindWord
                                                                     : OptionKindInteger);
        EXPECT_EQ(optionTable[i].words != nullptr, i == kOptionLineFormat);
        // Unloaded state.
        EXPECT_TRUE(optionTable[i].valueText.IsEmpty());
        EXPECT_EQ(optionTable[i].intValue, 0);
        EXPECT_TRUE(optionTable[i].boolValue);
    }
}

TEST_F(OptionsTest, WithoutAFileEveryOptionTakesItsDefault) {
    // Proves that the loader looks inside the sandbox. Otherwise a missing file here would say
    // nothing about the path it really reads.
    EXPECT_EQ(std::string(ConfigFilePath().CStr()), IniPath());
    Reload();
    ExpectDefaults();
    EXPECT_FALSE(IsLogHeaderFooterEnabled());
}

TEST_F(OptionsTest, NonRegularOrUnsupportedFilesGiveDefaults) {
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo(IniPath().c_str(), 0644), 0);  // must neither block nor fail
    Reload();
    ExpectDefaults();
    // Each case frees the path for the next one, since mkdir fails on a name that exists.
    ASSERT_EQ(unlink(IniPath().c_str()), 0);

    ASSERT_EQ(mkdir(IniPath().c_str(), 0755), 0);
    Reload();
    ExpectDefaults();
    ASSERT_EQ(rmdir(IniPath().c_str()), 0);

    // The text starts with the UTF-16 little-endian byte order mark. The rest would be a valid
    // file setting the size to 1, so getting 65536 shows that the mark alone made the loader pass
    // it over.
    WriteIni("\xFF\xFE[Logwell]\nTraceLog_MaxFileSizeBytes=1\n");
    Reload();
    ExpectDefaults();
}

TEST_F(OptionsTest, OnlyAFileThatNobodyElseMayWriteIsRead) {
    struct Row {
        const char* what;
        uint32_t mode;  // of the file; 0 for a link to a usable file
        bool used;
    };
    // The write bit for others decides. 0664 lacks it and is used although the group may write;
    // 0646 has it and is refused although the group may not.
    const Row rows[] = {
        {"owner read-write", 0644, true},
        {"group may write", 0664, true},
        {"owner only", 0400, true},
        {"everyone may write", 0666, false},
        {"others may write, group not", 0646, false},
        {"symbolic link to a usable file", 0, false},
    };
    const std::string target = sandbox_.directories / "elsewhere.ini";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteIni("[Logwell]\nTraceLogThread_FlushTimerSecs=7\n");
        if (row.mode != 0) {
            ASSERT_EQ(chmod(IniPath().c_str(), row.mode), 0);
        } else {
            // The good file is moved and then linked to, so its content and mode stay usable and
            // the link itself is the only reason left for refusal.
            ASSERT_EQ(rename(IniPath().c_str(), target.c_str()), 0);
            ASSERT_EQ(symlink(target.c_str(), IniPath().c_str()), 0);
        }
        kem::osdep::ReadOnlyFile file;
        // The check is called directly first to see its details; the Reload below then shows that
        // the loader acts on the same verdict.
        const ConfigFileCheck check = OpenConfigFile(IniPath().c_str(), file);
        EXPECT_EQ(check.Usable(), row.used);
        EXPECT_EQ(file.IsOpen(), row.used);
        EXPECT_EQ(check.effectiveUser, geteuid());
        if (row.mode != 0) {
            EXPECT_EQ(check.ownership.owner, geteuid());
            // The mode is expected as bare permission bits, without the file type bits that stat
            // puts in st_mode.
            EXPECT_EQ(check.ownership.mode, row.mode);
        } else {
            EXPECT_EQ(check.open, kem::osdep::ReadOnlyFile::SymbolicLink);
        }
        file.Close();
        Reload();
        // 7 can only come from the file and 10 only from the default, so the number tells which
        // one was used.
        EXPECT_EQ(optionTable[kOptionFlushTimerSecs].intValue, row.used ? 7 : 10);
        // For the last row this removes the link and not the file it points to.
        ASSERT_EQ(unlink(IniPath().c_str()), 0);
    }
}

// The file an unprivileged user plants in a directory everyone may write decides nothing for a
// root program: not even a value that would stop the engine.
TEST_F(OptionsTest, AFilePlantedByAnotherUserIsIgnoredByRoot) {
    // Root is needed both to act as another user and to hand the file over with chown later.
    if (!filetest::RunningAsRoot()) {
        GTEST_SKIP() << "planting a file as another user needs root";
    }
    // The other user must be able to pass through the first two directories and create a file in
    // the third, which gets the open, sticky mode usual for /tmp.
    ASSERT_EQ(chmod(sandbox_.directories.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(sandbox_.directories.AppData().c_str(), 0755), 0);
    ASSERT_EQ(chmod(sandbox_.directories.LogDirectory().c_str(), 01777), 0);
    const std::string path = IniPath();
    // Reading this file would show in two ways: 7 replaces the default 5, and 99999999999 does not
    // fit an int32_t, so the load would throw.
    const std::string planted =
        "[Logwell]\nTraceLogBufferFactory_BuffersToCache=7\nTraceLog_MaxAllocatedBytes="
        "99999999999\n";
    auto plant = [&] {
        filetest::WriteAll(path, planted);
        return chmod(path.c_str(), 0644) == 0 ? 0 : 1;
    };
    ASSERT_EQ(filetest::RunInChild(plant, true), 0);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Confirms that the child really wrote as the other user; without this the next load might be
    // tried on root's own file.
    ASSERT_EQ(info.st_uid, filetest::kNobody);

    // Loaded in a process of its own, as an engine starting there would load it.
    auto load = [] {
        StatusRecord status = {};
        LoadOptionsOnce(&status);
        // 5 and 512000 are the defaults, so 0 is returned only if neither planted value was taken.
        return optionTable[kOptionBuffersToCache].intValue == 5 &&
                       optionTable[kOptionMaxAllocatedBytes].intValue == 512000
                   ? 0
                   : 1;
    };
    EXPECT_EQ(filetest::RunInChild(load), 0);

    // The same file in root's hands is read, and its out-of-range value stops the load.
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    // Tells the outcomes apart: 0 if the load throws after storing 7, 2 if it throws without
    // having stored it, 1 if it does not throw. BuffersToCache comes before MaxAllocatedBytes in
    // the table, so its value must already be there.
    auto refused = [] {
        StatusRecord status = {};
        try {
            LoadOptionsOnce(&status);
        } catch (const kem::exception::UnableToConvert&) {
            return optionTable[kOptionBuffersToCache].intValue == 7 ? 0 : 2;
        }
        return 1;
    };
    EXPECT_EQ(filetest::RunInChild(refused), 0);
}

TEST_F(OptionsTest, LoadingWithoutAReaderGivesDefaults) {
    LoadOptionsFrom(nullptr);
    ExpectDefaults();
}

TEST_F(OptionsTest, LoadOptionTellsWhereTheValueCameFromAndLeavesTheTableAlone) {
    IniReader* reader = IniReader::Create();
    ASSERT_NE(reader, nullptr);
    std::string text = "[Logwell]\nTraceLog_MaxFileSizeBytes=123\n";
    ASSERT_EQ(reader->ReadFromMemory(text.data(), text.size()), 0);
    // These are copies of table entries. LoadOption fills the entry it is given, which is why the
    // table's own valueText must still be empty at the end.
    OptionEntry fromFile = optionTable[kOptionMaxFileSizeBytes];
    OptionEntry fromDefault = optionTable[kOptionFlushTimerSecs];
    EXPECT_TRUE(LoadOption(fromFile, reader));
    EXPECT_FALSE(LoadOption(fromDefault, reader));
    reader->Destroy();
    EXPECT_EQ(fromFile.intValue, 123);
    EXPECT_EQ(fromDefault.intValue, 10);
    EXPECT_TRUE(optionTable[kOptionMaxFileSizeBytes].valueText.IsEmpty());
}

TEST_F(OptionsTest, OnlyTrueInAnyCaseIsTrue) {
    struct Row {
        const char* text;
        bool value;
    };
    // Blanks around a bare value are trimmed, but quotes protect those inside them: "  true  "
    // counts as true, while the quoted "true " keeps its blank and is false.
    const Row rows[] = {
        {"TRUE", true},     {"True", true},       {"tRuE", true},  {"  true  ", true},
        {"\"true\"", true}, {"1", false},         {"yes", false},  {"on", false},
        {"false", false},   {"\"true \"", false}, {"\"\"", false}, {"truex", false},
    };
    for (const Row& row : rows) {
        // The same text goes to two options, so one is checked in the table and the other through
        // the header and footer switch.
        WriteIni(std::string("[Logwell]\nTraceLog_LogTagNames=") + row.text +
                 "\nTraceLog_WriteLogHeaderFooter=" + row.text + "\n");
        Reload();
        EXPECT_EQ(optionTable[kOptionLogTagNames].boolValue, row.value) << row.text;
        EXPECT_EQ(IsLogHeaderFooterEnabled(), row.value) << row.text;
    }
}

TEST_F(OptionsTest, IntegerTexts) {
    struct Row {
        const char* text;
        int32_t value;
        const char* loadedText;
    };
    // Conversion skips leading blanks and stops at the first character that is not part of the
    // number: "1000 bytes" gives 1000, and the quoted "  77" gives 77 though its text keeps the
    // blanks.
    const Row rows[] = {
        {"2147483647", 2147483647, "2147483647"},
        {"-2147483648", INT32_MIN, "-2147483648"},
        {"-5", -5, "-5"},
        {"\"\"", 0, ""},       // quoted empty text is a value
        {"", 65536, "65536"},  // nothing after '=': the key is absent
        {"  1000 bytes ", 1000, "1000 bytes"},
        {"\"  77\"", 77, "  77"},
        {"-0", 0, "-0"},
    };
    for (const Row& row : rows) {
        WriteIni(std::string("[Logwell]\nTraceLog_MaxFileSizeBytes=") + row.text + "\n");
        Reload();
        EXPECT_EQ(optionTable[kOptionMaxFileSizeBytes].intValue, row.value) << row.text;
        // The text is checked as well because the number alone would not show whether blanks were
        // trimmed or kept.
        EXPECT_EQ(Narrow(optionTable[kOptionMaxFileSizeBytes].valueText), row.loadedText);
    }
}

// A word option takes the index of the word its text is, in any letter case, and -1 for any
// other text (the engine then keeps the default's meaning).
TEST_F(OptionsTest, WordTexts) {
    struct Row {
        const char* text;
        int32_t value;
    };
    // Nothing after '=' leaves the key absent, so the default gives 0, while a quoted empty text
    // is a value that matches no word and gives -1. "ISO 8601" and "ISOJSON" show that the whole
    // text must match, not just its start.
    const Row rows[] = {
        {"Classic", 0},   {"ISO", 1},      {"iso", 1},       {"JSON", 2},    {"\"json\"", 2},
        {"  Json ", 2},   {"", 0},         {"\"\"", -1},     {"Fancy", -1},  {"ISO 8601", -1},
        {"\" ISO\"", -1}, {"ISOJSON", -1}, {"Classic;", -1}, {"classic", 0},
    };
    for (const Row& row : rows) {
        WriteIni(std::string("[Logwell]\nTraceLog_LineFormat=") + row.text + "\n");
        Reload();
        EXPECT_EQ(optionTable[kOptionLineFormat].intValue, row.value) << row.text;
    }
}

TEST_F(OptionsTest, ValuesAreCutAfter255Bytes) {
    // The value is 302 characters long: 7, 300 blanks and an x. The x keeps the blanks from being
    // trimmed as trailing ones, so the cut leaves 7 and 254 blanks, which is still the number 7.
    WriteIni("[Logwell]\nTraceLog_MaxFileSizeBytes=7" + std::string(300, ' ') + "x\n");
    Reload();
    EXPECT_EQ(optionTable[kOptionMaxFileSizeBytes].valueText.Length(), 255u);
    EXPECT_EQ(optionTable[kOptionMaxFileSizeBytes].intValue, 7);
}

TEST_F(OptionsTest, NamesMatchInAnyCaseAndOtherSectionsAreIgnored) {
    // The first line stands before any section and the second value in a foreign one, so
    // BuffersToCache must stay at 5. The section name matches despite its blanks and capitals.
    WriteIni(
        "TraceLogBufferFactory_BuffersToCache=1\n"
        "[Other]\n"
        "TraceLogBufferFactory_BuffersToCache=2\n"
        "[ LOGWELL ]\n"
        "tracelogbufferfactory_pruningtimersecs = 3\n"
        "TRACELOG_FLUSHAFTEREVERYWRITE = true\n");
    Reload();
    EXPECT_EQ(optionTable[kOptionBuffersToCache].intValue, 5);
    EXPECT_EQ(optionTable[kOptionPruningTimerSecs].intValue, 3);
    EXPECT_TRUE(optionTable[kOptionFlushAfterEveryWrite].boolValue);
}

TEST_F(OptionsTest, IntegerOutOfRangeFailsEveryLoadUntilTheFileIsCorrected) {
    // MaxFileSizeBytes stands before the bad line in the file but after it in the table. It must
    // stay unloaded when the load fails, which shows that options are loaded in table order and
    // not in file order.
    const std::string head =
        "[Logwell]\n"
        "TraceLog_LogTagNames=true\n"
        "TraceLogBufferFactory_BuffersToCache=7\n"
        "TraceLogBufferFactory_PruningTimerSecs=3\n"
        "TraceLogBufferFactory_InitialReserveCount=9\n"
        "TraceLog_WriteLogHeaderFooter=false\n"
        "TraceLog_MaxFileSizeBytes=1000\n";
    WriteIni(head + "TraceLog_MaxAllocatedBytes=2147483648\n");
    // A marker that is neither the default nor the reset value, so the checks below can tell that
    // the failed conversion left intValue alone.
    optionTable[kOptionMaxAllocatedBytes].intValue = 77;
    // The second round, without a reset between, shows that a load that throws does not count as
    // the one load of the process.
    for (int attempt = 0; attempt < 2; ++attempt) {
        StatusRecord status = {};
        EXPECT_THROW(LoadOptionsOnce(&status), kem::exception::UnableToConvert);
        // Entries before the failing one are loaded.
        EXPECT_TRUE(optionTable[kOptionLogTagNames].boolValue);
        EXPECT_EQ(optionTable[kOptionBuffersToCache].intValue, 7);
        EXPECT_EQ(optionTable[kOptionPruningTimerSecs].intValue, 3);
        EXPECT_EQ(optionTable[kOptionInitialReserveCount].intValue, 9);
        EXPECT_FALSE(optionTable[kOptionWriteLogHeaderFooter].boolValue);
        // The failing one has its new text and its previous value.
        EXPECT_EQ(Narrow(optionTable[kOptionMaxAllocatedBytes].valueText), "2147483648");
        EXPECT_EQ(optionTable[kOptionMaxAllocatedBytes].intValue, 77);
        // Later ones are untouched.
        for (uint32_t i = kOptionMaxFileSizeBytes; i < kOptionCount; ++i) {
            EXPECT_TRUE(optionTable[i].valueText.IsEmpty()) << optionTable[i].keyName;
            EXPECT_EQ(optionTable[i].intValue, 0);
            EXPECT_TRUE(optionTable[i].boolValue);
        }
    }
    // 2147483647 is the largest int32_t, one less than the refused value. Again there is no reset,
    // so this call has to do the load that failed before.
    WriteIni(head + "TraceLog_MaxAllocatedBytes=2147483647\n");
    StatusRecord status = {};
    EXPECT_NE(LoadOptionsOnce(&status), nullptr);
    EXPECT_EQ(optionTable[kOptionMaxAllocatedBytes].intValue, 2147483647);
    EXPECT_EQ(optionTable[kOptionMaxFileSizeBytes].intValue, 1000);
    // The file does not name this option, so 10 shows that the load went on past the entry that
    // used to fail and filled in defaults.
    EXPECT_EQ(optionTable[kOptionFlushTimerSecs].intValue, 10);
}

TEST_F(OptionsTest, OptionsLoadOnceAndLaterEditsChangeNothing) {
    WriteIni("[Logwell]\nTraceLog_MaxFileSizeBytes=1000\n");
    Options* first = Reload();
    WriteIni("[Logwell]\nTraceLog_MaxFileSizeBytes=2000\n");
    StatusRecord status = {};
    // Calls LoadOptionsOnce directly, since Reload would reset first and pick up the 2000.
    EXPECT_EQ(LoadOptionsOnce(&status), first);
    EXPECT_EQ(first, Options::Instance());
    EXPECT_EQ(optionTable[kOptionMaxFileSizeBytes].intValue, 1000);
}

TEST_F(OptionsTest, ANegativeStatusLoadsNothingAndTheNextCallerLoads) {
    WriteIni("[Logwell]\nTraceLog_MaxFileSizeBytes=1000\n");
    StatusRecord failed = {};
    // The code is read as input too: a caller that has already failed gets the instance back, but
    // the load is skipped and not marked as done.
    failed.code = -1;
    EXPECT_EQ(LoadOptionsOnce(&failed), Options::Instance());
    EXPECT_EQ(failed.code, -1);
    EXPECT_TRUE(optionTable[kOptionMaxFileSizeBytes].valueText.IsEmpty());
    StatusRecord status = {};
    LoadOptionsOnce(&status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(optionTable[kOptionMaxFileSizeBytes].intValue, 1000);
}

TEST_F(OptionsTest, HeaderFooterCanBeSwitchedOffOnlyBeforeTheFreeze) {
    WriteIni("[Logwell]\nTraceLog_WriteLogHeaderFooter=True\n");
    ILogwellConfiguration* config = Reload();
    EXPECT_TRUE(IsLogHeaderFooterEnabled());
    config->AddRef();
    // Three releases against one AddRef would destroy an ordinary counted object; the calls after
    // the loop need it alive.
    for (int i = 0; i < 3; ++i) {
        config->Release();  // the static object ignores counting
    }
    config->DisableLogHeaderFooter();
    EXPECT_FALSE(IsLogHeaderFooterEnabled());

    // Loading again brings back True from the file, undoing the switch-off above. config stays
    // valid because each load returns the same static object.
    Reload();
    FreezeLogHeaderFooter();
    // Both ways of switching off, the interface method and the free function, must have no effect
    // after the freeze.
    config->DisableLogHeaderFooter();
    DisableLogHeaderFooter();
    EXPECT_TRUE(IsLogHeaderFooterEnabled());
}

TEST_F(OptionsTest, ConfigurationTableHasAddRefReleaseThenDisableLogHeaderFooter) {
    WriteIni("[Logwell]\nTraceLog_WriteLogHeaderFooter=True\n");
    ILogwellConfiguration* config = Reload();
    // Call through the table as a client compiled against the slot order does.
    using Slot = void (*)(ILogwellConfiguration*);
    // Relies on the usual C++ ABI of Unix systems, where the object starts with the pointer to its
    // virtual table and a method takes the object as its first ordinary argument. Reordering the
    // interface's methods would break this test and such clients alike.
    Slot* table = *reinterpret_cast<Slot**>(config);
    table[0](config);
    table[1](config);
    // Still enabled after the first two slots, so the change checked below comes from the third
    // alone.
    EXPECT_TRUE(IsLogHeaderFooterEnabled());
    table[2](config);
    EXPECT_FALSE(IsLogHeaderFooterEnabled());
}

TEST_F(OptionsTest, ConcurrentFirstCallsLoadOnce) {
    WriteIni("[Logwell]\nTraceLog_WriteLogHeaderFooter=True\nTraceLogThread_FlushTimerSecs=3\n");
    // Sized before the threads start: each one writes only its own element, so no lock is needed
    // and the vector never moves its storage.
    std::vector<Options*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&seen, i] {
            StatusRecord status = {};
            seen[i] = LoadOptionsOnce(&status);
            // Readers after LoadOptionsOnce see the loaded table without a lock.
            EXPECT_EQ(optionTable[kOptionFlushTimerSecs].intValue, 3);
            // The result depends on whether thread 0 has switched off yet, so it is not checked;
            // the call is there to read the switch while another thread may be writing it.
            IsLogHeaderFooterEnabled();
            // Thread 0 switches off after its own load call has returned. If another thread then
            // loaded again, True from the file would come back and the last check would fail.
            if (i == 0) {
                DisableLogHeaderFooter();
            }
        });
    }
    // Joining makes the writes to seen visible here, and must happen before the thread objects are
    // destroyed, or the program would terminate.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (Options* options : seen) {
        EXPECT_EQ(options, Options::Instance());
    }
    EXPECT_FALSE(IsLogHeaderFooterEnabled());
}

}  // namespace
}  // namespace ox::logwell
