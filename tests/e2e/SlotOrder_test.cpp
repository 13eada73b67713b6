// The slot order of the interfaces, which is binary interface: the public headers put each
// operation in its slot, and the library's objects answer each operation in that slot (a client
// process calls them by slot number alone).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"
#include "logwell/logwell.h"

namespace logwell_e2e {
namespace {

using ox::logwell::LoggingBlock;

void* SlotOf(void* object, int slot) {
    return (*static_cast<void***>(object))[slot];
}

// Implementations that record which operation ran, with the virtual destructor after the
// interface's operations as the library's implementations have it.
class RecordingEngine : public ox::logwell::ILogwell2 {
  public:
    virtual ~RecordingEngine() = default;
    void AddRef() override { called = "AddRef"; }
    void Release() override { called = "Release"; }
    void SubmitLoggingBlock(LoggingBlock*) override { called = "SubmitLoggingBlock"; }
    LoggingBlock* GetLoggingBlock() override {
        called = "GetLoggingBlock";
        return nullptr;
    }
    bool GetLogTagNames() override {
        called = "GetLogTagNames";
        return false;
    }
    void GetLogDirectory(ox::kem::WideStringData*) override { called = "GetLogDirectory"; }
    void MarkLoggingOverflow() override { called = "MarkLoggingOverflow"; }
    void Reserved() override { called = "Reserved"; }
    std::string called;
};

class RecordingRecords : public ox::logwell::ILogwell3 {
  public:
    virtual ~RecordingRecords() = default;
    void AddRef() override { called = "AddRef"; }
    void Release() override { called = "Release"; }
    uint32_t GetFeatures() override {
        called = "GetFeatures";
        return 0;
    }
    LoggingBlock* GetLoggingBlock() override {
        called = "GetLoggingBlock";
        return nullptr;
    }
    void MarkLoggingOverflow() override { called = "MarkLoggingOverflow"; }
    uint32_t RegisterSite(const ox::logwell::LogSite*) override {
        called = "RegisterSite";
        return 0;
    }
    void SubmitRecord(LoggingBlock*, uint32_t, uint32_t, uint32_t) override {
        called = "SubmitRecord";
    }
    int32_t Flush(uint32_t) override {
        called = "Flush";
        return 0;
    }
    void GetCounters(ox::logwell::LogwellCounters*) override { called = "GetCounters"; }
    std::string called;
};

class RecordingConfiguration : public ox::logwell::ILogwellConfiguration {
  public:
    virtual ~RecordingConfiguration() = default;
    void AddRef() override { called = "AddRef"; }
    void Release() override { called = "Release"; }
    void DisableLogHeaderFooter() override { called = "DisableLogHeaderFooter"; }
    std::string called;
};

class RecordingFactory : public ox::logwell::ILoggingBlockFactory {
  public:
    LoggingBlock* GetLoggingBlock() override {
        called = "GetLoggingBlock";
        return nullptr;
    }
    void ReleaseLoggingBlock(LoggingBlock*) override { called = "ReleaseLoggingBlock"; }
    std::string called;
};

TEST(SlotOrderTest, HeadersPutEveryOperationInItsSlot) {
    RecordingEngine engine;
    void* e = &engine;
    using Void = void (*)(void*);
    reinterpret_cast<Void>(SlotOf(e, 0))(e);
    EXPECT_EQ(engine.called, "AddRef");
    reinterpret_cast<Void>(SlotOf(e, 1))(e);
    EXPECT_EQ(engine.called, "Release");
    reinterpret_cast<void (*)(void*, LoggingBlock*)>(SlotOf(e, 2))(e, nullptr);
    EXPECT_EQ(engine.called, "SubmitLoggingBlock");
    reinterpret_cast<LoggingBlock* (*)(void*)>(SlotOf(e, 3))(e);
    EXPECT_EQ(engine.called, "GetLoggingBlock");
    reinterpret_cast<bool (*)(void*)>(SlotOf(e, 4))(e);
    EXPECT_EQ(engine.called, "GetLogTagNames");
    reinterpret_cast<void (*)(void*, ox::kem::WideStringData*)>(SlotOf(e, 5))(e, nullptr);
    EXPECT_EQ(engine.called, "GetLogDirectory");
    reinterpret_cast<Void>(SlotOf(e, 6))(e);
    EXPECT_EQ(engine.called, "MarkLoggingOverflow");
    reinterpret_cast<Void>(SlotOf(e, 7))(e);
    EXPECT_EQ(engine.called, "Reserved");

    RecordingRecords records;
    void* r = &records;
    const char* const recordSlots[] = {
        "AddRef",       "Release",      "GetFeatures", "GetLoggingBlock", "MarkLoggingOverflow",
        "RegisterSite", "SubmitRecord", "Flush",       "GetCounters"};
    // Every slot is called with room for its arguments (all null or 0).
    using Wide = void (*)(void*, void*, uint32_t, uint32_t, uint32_t);
    for (int slot = 0; slot < 9; ++slot) {
        reinterpret_cast<Wide>(SlotOf(r, slot))(r, nullptr, 0, 0, 0);
        EXPECT_EQ(records.called, recordSlots[slot]) << slot;
    }

    RecordingConfiguration configuration;
    void* c = &configuration;
    reinterpret_cast<Void>(SlotOf(c, 0))(c);
    EXPECT_EQ(configuration.called, "AddRef");
    reinterpret_cast<Void>(SlotOf(c, 1))(c);
    EXPECT_EQ(configuration.called, "Release");
    reinterpret_cast<Void>(SlotOf(c, 2))(c);
    EXPECT_EQ(configuration.called, "DisableLogHeaderFooter");

    RecordingFactory factory;
    void* f = &factory;
    reinterpret_cast<LoggingBlock* (*)(void*)>(SlotOf(f, 0))(f);
    EXPECT_EQ(factory.called, "GetLoggingBlock");
    reinterpret_cast<void (*)(void*, LoggingBlock*)>(SlotOf(f, 1))(f, nullptr);
    EXPECT_EQ(factory.called, "ReleaseLoggingBlock");
}

TEST(SlotOrderTest, LibraryObjectsAnswerEveryOperationInItsSlot) {
    // Header and footer on in the file, so that only DisableLogHeaderFooter (configuration slot 2,
    // called before the engine starts) can keep them out of the log; tag names on, so that slot 4
    // answers something other than the default.
    ClientDirectories directories(
        "[Logwell]\nTraceLog_WriteLogHeaderFooter=True\nTraceLog_LogTagNames=True\n"
        "TraceLogThread_FlushTimerSecs=300\nTraceLogThread_QueuedMessagesThreshold=100000\n");
    LOGWELL_RUN_CLIENT(run, directories, "slots");
    EXPECT_EQ(run.Fact("same-table"), "yes");
    EXPECT_EQ(run.Fact("slot-3-block"), "non-null");
    EXPECT_EQ(run.Fact("slot-4-tag-names"), "true");
    EXPECT_EQ(run.Fact("slot-5-directory"), directories.LogDirectory());
    EXPECT_EQ(run.Fact("threads before-slot-1"), "TraceLogger=1 TracePruner=1");
    EXPECT_EQ(run.Fact("threads after-slot-1"), "TraceLogger=0 TracePruner=0");
    // Slot 2 submitted the message, slot 6 marked it (it was still queued), slot 1 wrote it.
    const std::vector<std::string> lines = SplitLines(directories.Snapshot("after-slot-1"));
    ASSERT_EQ(lines.size(), 2u) << directories.Snapshot("after-slot-1");
    EXPECT_EQ(MessageOf(lines[0]), "through the slots");
    EXPECT_EQ(lines[1], TimeOf(lines[0]) + " | " + kOverflowText);
}

TEST(SlotOrderTest, RecordViewAnswersEveryOperationInItsSlot) {
    ClientDirectories directories(
        "[Logwell]\nTraceLogThread_FlushTimerSecs=300\n"
        "TraceLogThread_QueuedMessagesThreshold=100000\n");
    const ClientRun run = directories.Run("slots", LOGWELL_RECORD_CLIENT_PROGRAM);
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    EXPECT_EQ(run.Fact("own-object"), "yes");
    EXPECT_EQ(run.Fact("own-table"), "yes");
    EXPECT_EQ(run.Fact("slot-2-features"), "7");
    EXPECT_EQ(run.Fact("slot-3-block"), "non-null");
    EXPECT_EQ(run.Fact("slot-5-site"), "1");
    EXPECT_EQ(run.Fact("slot-7-flush"), "0");
    EXPECT_EQ(run.Fact("slot-8-dropped"), "1");
    // AddRef and Release of the view count on the engine's count.
    EXPECT_EQ(run.Fact("threads after-view-release"), "TraceLogger=1 TracePruner=1");
    EXPECT_EQ(run.Fact("threads after-engine-release"), "TraceLogger=0 TracePruner=0");
    // Slot 4 marked a drop before anything was queued; slot 6 submitted a record of slot 5's site.
    const std::vector<std::string> lines = SplitLines(directories.Snapshot("released"));
    ASSERT_EQ(lines.size(), 2u) << directories.Snapshot("released");
    EXPECT_EQ(lines[0], std::string(" | ") + kOverflowText);
    EXPECT_EQ(MessageOf(lines[1]), "W through slot 6");
}

}  // namespace
}  // namespace logwell_e2e
