// Tests of the values the engine really uses: a table of loaded values, the value used and whether
// a reason is given, then the same rules applied to the loaded table.
#include "logwell/config/EffectiveOptions.h"

#include <stdint.h>

#include <gtest/gtest.h>

#include "logwell/config/Options.h"

namespace ox::logwell {
namespace {

// Each row goes through ExplainOption, which reports what the engine makes of a loaded number: the
// value used, whether a reason is given, and whether the engine can start with it. The rows sit on
// the edges where a rule begins to apply, such as (1 << 30) - 1 against 1 << 30.
TEST(EffectiveOptionsTest, ExplainsEachOptionsUsedValue) {
    struct Row {
        OptionIndex index;
        int32_t loaded;
        // Wider than the loaded value because some results exceed 32 signed bits: a threshold of
        // -1 is used as UINT32_MAX, and 4294967 seconds become 4294967000 ms.
        int64_t used;
        bool explained;  // an adjustment text is given
        bool preventsStart;
    };
    // Bytes are divided by 568 to get blocks, rounding down: 512000 gives 901 and 567 gives 0. A
    // loaded -1 counts as the largest unsigned 64-bit number, and the quotient still fits the
    // signed column.
    const int64_t kUnlimitedBlocks = static_cast<int64_t>(UINT64_MAX / 568);
    // The pruning timer takes the absolute value first and then the cap, so -7 is used as 7 while
    // INT32_MIN, whose magnitude has no positive int32_t, ends at the cap.
    const Row rows[] = {
        {kOptionBuffersToCache, 5, 5, false, false},
        {kOptionBuffersToCache, -1, 0, true, false},
        {kOptionBuffersToCache, INT32_MIN, 0, true, false},
        {kOptionPruningTimerSecs, 10, 10, false, false},
        {kOptionPruningTimerSecs, 0, 1, true, false},
        {kOptionPruningTimerSecs, -7, 7, true, false},
        {kOptionPruningTimerSecs, (1 << 30) - 1, (1 << 30) - 1, false, false},
        {kOptionPruningTimerSecs, 1 << 30, (1 << 30) - 1, true, false},
        {kOptionPruningTimerSecs, INT32_MAX, (1 << 30) - 1, true, false},
        {kOptionPruningTimerSecs, INT32_MIN, (1 << 30) - 1, true, false},
        {kOptionInitialReserveCount, 128, 128, false, false},
        {kOptionInitialReserveCount, -1, -1, true, true},
        {kOptionMaxAllocatedBytes, 512000, 901, true, false},
        {kOptionMaxAllocatedBytes, 567, 0, true, false},
        {kOptionMaxAllocatedBytes, -1, kUnlimitedBlocks, true, false},
        {kOptionMaxFileSizeBytes, 65536, 65536, false, false},
        {kOptionMaxFileSizeBytes, 0, 0, true, false},
        {kOptionMaxFileSizeBytes, -3, -3, true, false},
        {kOptionMaxMessagesPerYield, 50, 50, false, false},
        {kOptionMaxMessagesPerYield, 0, 1, true, false},
        {kOptionMaxMessagesPerYield, INT32_MIN, 1, true, false},
        {kOptionQueuedMessagesThreshold, 20, 20, false, false},
        {kOptionQueuedMessagesThreshold, 1, 1, true, false},
        {kOptionQueuedMessagesThreshold, -1, UINT32_MAX, true, false},
        {kOptionBackupCount, 1, 1, false, false},
        {kOptionBackupCount, 4, 4, false, false},
        {kOptionBackupCount, 0, 1, true, false},
        {kOptionBackupCount, INT32_MIN, 1, true, false},
        {kOptionFlushTimerSecs, 10, 10000, false, false},
        {kOptionFlushTimerSecs, 0, 0, false, false},
        {kOptionFlushTimerSecs, 4294967, 4294967000, false, false},
        {kOptionFlushTimerSecs, 4294968, 704, true, false},    // 4294968000 mod 2^32
        {kOptionFlushTimerSecs, -1, 4294966296, true, false},  // (2^32 - 1) * 1000 mod 2^32
    };
    for (const Row& row : rows) {
        // The last argument is the boolean value, which plays no part for these number options.
        // With no block count passed, the queue threshold is not bounded here; the next test
        // covers the bound.
        EffectiveOption option = ExplainOption(row.index, row.loaded, false);
        SCOPED_TRACE(testing::Message() << optionTable[row.index].keyName << " = " << row.loaded);
        EXPECT_EQ(option.index, row.index);
        EXPECT_STREQ(option.keyName, optionTable[row.index].keyName);
        EXPECT_EQ(option.loaded, row.loaded);
        EXPECT_EQ(option.used, row.used);
        // A reason does not simply mean that the two numbers differ: 10 seconds used as 10000 ms
        // is a change of unit and has none, while a file size of 0 stays 0 and has one.
        EXPECT_EQ(option.adjustment != nullptr, row.explained);
        EXPECT_EQ(option.preventsStart, row.preventsStart);
        EXPECT_NE(option.unit, nullptr);
    }
    // The pruner's period, twice the seconds, always fits.
    for (int32_t loaded : {INT32_MIN, -1, 0, 1, INT32_MAX}) {
        int32_t secs = EffectivePruningTimerSecs(loaded);
        EXPECT_GE(secs, 1);
        // The largest case is (2^30 - 1) * 2 = 2147483646, one below INT32_MAX; a period one
        // second longer would overflow. The product is taken in 64 bits so the check itself cannot
        // wrap.
        EXPECT_LE(static_cast<int64_t>(secs) * 2, INT32_MAX);
    }
}

TEST(EffectiveOptionsTest, QueueThresholdIsNeverMoreThanTheBlocksThatCanExist) {
    struct Row {
        int32_t threshold;
        int32_t maxAllocatedBytes;
        int32_t buffersToCache;
        uint64_t blocks;
        int64_t used;
        bool explained;
    };
    // The limit is the larger of maxAllocatedBytes / 568 and the cached count: 5680 bytes give 10,
    // raised to 15 by 15 cached buffers. A threshold above the limit is lowered to it, after a
    // negative one has been read as unsigned.
    const Row rows[] = {
        {20, 512000, 5, 901, 20, false},
        {20, 5680, 5, 10, 10, true},   // ten blocks
        {20, 5680, 15, 15, 15, true},  // the cache made at start is more than the bound
        {20, 0, 1, 1, 1, true},        // one block in all
        {20, 0, 0, 0, 0, true},        // none: nothing can ever be queued
        {-1, 5680, 5, 10, 10, true},   // "unsigned" is more than any bound
        {-1, -1, 5, UINT64_MAX / 568, UINT32_MAX, true},
        {10, 5680, 5, 10, 10, false},  // exactly the bound
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.threshold << " with " << row.maxAllocatedBytes
                                        << " bytes and " << row.buffersToCache << " cached");
        // The same limit feeds the plain function and the explanation, so the two must agree on
        // the value used.
        const uint64_t blocks = EffectiveBlockLimit(row.maxAllocatedBytes, row.buffersToCache);
        EXPECT_EQ(blocks, row.blocks);
        EXPECT_EQ(EffectiveQueuedMessagesThreshold(row.threshold, blocks), row.used);
        const EffectiveOption option =
            ExplainOption(kOptionQueuedMessagesThreshold, row.threshold, false, blocks);
        EXPECT_EQ(option.used, row.used);
        EXPECT_EQ(option.adjustment != nullptr, row.explained);
    }
    // The writer's value comes from the loaded table's bound.
    ResetOptionsForTesting();
    LoadOptionsFrom(nullptr);
    // Written straight into the table after the defaults are loaded: 5680 / 568 = 10 blocks, so a
    // threshold of 20 drops to 10 and 7 stays.
    optionTable[kOptionMaxAllocatedBytes].intValue = 5680;
    EXPECT_EQ(EffectiveQueuedMessagesThreshold(20), 10u);
    EXPECT_EQ(EffectiveQueuedMessagesThreshold(7), 7u);
    // The table is shared by the whole process, so it is put back before another test reads it.
    ResetOptionsForTesting();
}

TEST(EffectiveOptionsTest, BooleansAreUsedAsLoaded) {
    for (OptionIndex index : {kOptionLogTagNames, kOptionWriteLogHeaderFooter,
                              kOptionFlushAfterEveryWrite, kOptionRotateByRename}) {
        // The loaded number is 0 in each call, so a result of 1 can come only from the boolean
        // argument.
        EXPECT_EQ(ExplainOption(index, 0, true).used, 1);
        EXPECT_EQ(ExplainOption(index, 0, false).used, 0);
        EXPECT_EQ(ExplainOption(index, 0, true).adjustment, nullptr);
    }
}

// The loaded index of the word; anything that names no format keeps Classic, and says why.
TEST(EffectiveOptionsTest, LineFormatsByWord) {
    struct Row {
        int32_t loaded;
        LineFormat used;
        const char* unit;
        bool explained;
    };
    const Row rows[] = {
        {0, LineFormat::kClassic, "Classic", false}, {1, LineFormat::kIso, "ISO", false},
        {2, LineFormat::kJson, "JSON", false},       {-1, LineFormat::kClassic, "Classic", true},
        {3, LineFormat::kClassic, "Classic", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.loaded);
        // The indexes -1 and 3 lie just outside the known range 0 to 2, one on each side.
        EXPECT_EQ(EffectiveLineFormat(row.loaded), row.used);
        const EffectiveOption option = ExplainOption(kOptionLineFormat, row.loaded, false);
        EXPECT_EQ(option.used, static_cast<int64_t>(row.used));
        // For this option the unit carries the word of the format used, not of the one loaded:
        // index 3 reports "Classic".
        EXPECT_STREQ(option.unit, row.unit);
        EXPECT_EQ(option.adjustment != nullptr, row.explained);
        EXPECT_FALSE(option.preventsStart);
    }
}

// The components that take their value straight from the loaded table (the log file, the engine's
// tag switch, the writer's flush timer) read it through these.
TEST(EffectiveOptionsTest, ReadsTheLoadedTable) {
    ResetOptionsForTesting();
    LoadOptionsFrom(nullptr);  // defaults
    EXPECT_EQ(EffectiveMaxFileSizeBytes(), 65536);
    EXPECT_FALSE(EffectiveFlushAfterEveryWrite());
    EXPECT_FALSE(EffectiveLogTagNames());
    EXPECT_FALSE(EffectiveWriteLogHeaderFooter());
    EXPECT_EQ(EffectiveFlushTimerMs(), 10000u);
    EXPECT_FALSE(EffectiveRotateByRename());
    EXPECT_EQ(EffectiveBackupCount(), 1);
    EXPECT_EQ(EffectiveLineFormat(), LineFormat::kClassic);

    // No reload follows, so the new values show only if the functions read the table when called.
    optionTable[kOptionFlushTimerSecs].intValue = -1;
    optionTable[kOptionWriteLogHeaderFooter].boolValue = true;
    EXPECT_EQ(EffectiveFlushTimerMs(), 4294966296u);
    EXPECT_TRUE(EffectiveWriteLogHeaderFooter());
    // Turns the header and footer off even though the table entry was just set to true.
    DisableLogHeaderFooter();
    EXPECT_FALSE(EffectiveWriteLogHeaderFooter());
    // The count is not the index of an option, and the answer is an empty explanation with a null
    // name.
    EXPECT_EQ(ExplainOption(kOptionCount, 0, false).keyName, nullptr);
    ResetOptionsForTesting();
}

}  // namespace
}  // namespace ox::logwell
