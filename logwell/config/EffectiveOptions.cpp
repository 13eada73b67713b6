// EffectiveOptions: the engine's adjustments of loaded option values, in one place.
#include "logwell/config/EffectiveOptions.h"

#include "logwell/LoggingBlockOps.h"

namespace ox {
namespace logwell {

namespace {

// Twice this still fits in a signed 32-bit number, as the pruner's period needs.
constexpr int32_t kMaxPruningTimerSecs = (1 << 30) - 1;

}  // namespace

// A negative count is clamped before the cast, because -1 would otherwise become 2^64 - 1 and
// EffectiveBlockLimit, which takes the larger of its two numbers, would return that as the limit.
uint64_t EffectiveBuffersToCache(int32_t loaded) {
    return loaded < 0 ? 0 : static_cast<uint64_t>(loaded);
}

// The value is widened to 64 bits before it is negated, since the magnitude of -2147483648 does
// not fit in 32 signed bits. So -30 gives 30, 0 gives 1, and -2147483648 gives 2147483648, which
// the upper bound cuts to 1073741823.
int32_t EffectivePruningTimerSecs(int32_t loaded) {
    int64_t magnitude = loaded < 0 ? -static_cast<int64_t>(loaded) : loaded;
    if (magnitude < 1) {
        return 1;
    }
    if (magnitude > kMaxPruningTimerSecs) {
        return kMaxPruningTimerSecs;
    }
    return static_cast<int32_t>(magnitude);
}

int64_t EffectiveInitialReserveCount(int32_t loaded) {
    return loaded;
}

// The inner cast extends the sign and the outer one reads the result as unsigned, so -1 becomes
// 2^64 - 1, still about 3.2 x 10^16 blocks after the division. The remainder is dropped: with
// blocks of 568 bytes, 1000 bytes allow 1 block and 567 allow none.
uint64_t EffectiveMaxBlocks(int32_t loaded) {
    return static_cast<uint64_t>(static_cast<int64_t>(loaded)) / kLoggingBlockSize;
}

int64_t EffectiveMaxFileSizeBytes(int32_t loaded) {
    return loaded;
}

int32_t EffectiveBackupCount(int32_t loaded) {
    return loaded < 1 ? 1 : loaded;
}

int32_t EffectiveMaxMessagesPerYield(int32_t loaded) {
    return loaded < 1 ? 1 : loaded;
}

// With 567 bytes allowed and 10 blocks cached the bound is 0 and the result 10. Taken from the
// bound alone, the limit would pull the queue threshold down to 0.
uint64_t EffectiveBlockLimit(int32_t loadedMaxAllocatedBytes, int32_t loadedBuffersToCache) {
    const uint64_t bound = EffectiveMaxBlocks(loadedMaxAllocatedBytes);
    const uint64_t cached = EffectiveBuffersToCache(loadedBuffersToCache);
    return bound > cached ? bound : cached;
}

// The narrowing cast loses nothing, because it runs only when blockLimit is below a 32-bit number.
// With a limit of 100, a loaded 500 gives 100, and so does a loaded -1, which reads as 4294967295.
uint32_t EffectiveQueuedMessagesThreshold(int32_t loaded, uint64_t blockLimit) {
    const uint32_t threshold = static_cast<uint32_t>(loaded);
    return blockLimit < threshold ? static_cast<uint32_t>(blockLimit) : threshold;
}

uint32_t EffectiveQueuedMessagesThreshold(int32_t loaded) {
    return EffectiveQueuedMessagesThreshold(
        loaded,
        EffectiveBlockLimit(OptionInt(kOptionMaxAllocatedBytes), OptionInt(kOptionBuffersToCache)));
}

// The cast comes before the multiplication so that the product wraps as unsigned numbers do;
// overflow in signed arithmetic would be undefined. 4294968 seconds give 704 milliseconds, and -1
// gives 4294966296.
uint32_t EffectiveFlushTimerMs(int32_t loaded) {
    return static_cast<uint32_t>(loaded) * 1000u;
}

int64_t EffectiveMaxFileSizeBytes() {
    return EffectiveMaxFileSizeBytes(OptionInt(kOptionMaxFileSizeBytes));
}
int32_t EffectiveBackupCount() {
    return EffectiveBackupCount(OptionInt(kOptionBackupCount));
}
bool EffectiveRotateByRename() {
    return OptionBool(kOptionRotateByRename);
}
bool EffectiveFlushAfterEveryWrite() {
    return OptionBool(kOptionFlushAfterEveryWrite);
}
bool EffectiveLogTagNames() {
    return OptionBool(kOptionLogTagNames);
}
bool EffectiveLogDroppedCount() {
    return OptionBool(kOptionLogDroppedCount);
}
bool EffectiveWriteLogHeaderFooter() {
    return IsLogHeaderFooterEnabled();
}
uint32_t EffectiveFlushTimerMs() {
    return EffectiveFlushTimerMs(OptionInt(kOptionFlushTimerSecs));
}

// The number is matched case by case, not cast, so that one outside the enumeration cannot travel
// on as a LineFormat. Classic itself also takes the default branch.
LineFormat EffectiveLineFormat(int32_t loaded) {
    switch (loaded) {
        case static_cast<int32_t>(LineFormat::kIso):
            return LineFormat::kIso;
        case static_cast<int32_t>(LineFormat::kJson):
            return LineFormat::kJson;
        default:
            return LineFormat::kClassic;
    }
}
LineFormat EffectiveLineFormat() {
    return EffectiveLineFormat(OptionInt(kOptionLineFormat));
}

// No 32-bit threshold exceeds UINT64_MAX, so the queue threshold is explained as loaded; the other
// options do not look at the limit.
EffectiveOption ExplainOption(OptionIndex index, int32_t intValue, bool boolValue) {
    return ExplainOption(index, intValue, boolValue, UINT64_MAX);
}

// Fills in what holds for any option, then lets the switch replace the value, unit and reason of
// the numeric ones. The values come from the same EffectiveX functions the components use, so a
// rule changed there shows here too, but the texts and the conditions that choose them must be
// changed by hand.
EffectiveOption ExplainOption(OptionIndex index, int32_t intValue, bool boolValue,
                              uint64_t blockLimit) {
    EffectiveOption result = {};
    // This must precede the table access below. The caller gets an all-zero result, whose null
    // keyName and unit must not be printed.
    if (index >= kOptionCount) {
        return result;
    }
    const OptionEntry& entry = optionTable[index];
    result.index = index;
    result.keyName = entry.keyName;
    result.valueKind = entry.valueKind;
    // Only the argument that matches the entry's kind counts: a boolean option ignores intValue, a
    // numeric one ignores boolValue.
    result.loaded = entry.valueKind == OptionKindBoolean ? (boolValue ? 1 : 0) : intValue;
    result.used = result.loaded;
    result.unit = entry.valueKind == OptionKindBoolean ? "boolean" : "";
    result.adjustment = nullptr;
    result.preventsStart = false;

    switch (index) {
        case kOptionBuffersToCache:
            result.used = static_cast<int64_t>(EffectiveBuffersToCache(intValue));
            result.unit = "blocks";
            if (intValue < 0) {
                result.adjustment = "a negative count keeps no block cached: 0 is used";
            }
            break;
        case kOptionPruningTimerSecs:
            result.used = EffectivePruningTimerSecs(intValue);
            result.unit = "seconds";
            // The order of the tests matters. For 2000000000 the value used is 1073741823, which
            // is neither the loaded number nor its negation, so it was cut. For -30 it is 30, the
            // negation, so only the sign was dropped. A value such as -2000000000 is reported as
            // too long, not as negative.
            if (intValue == 0) {
                result.adjustment = "0 gives the pruner no period: 1 second is used";
            } else if (result.used != intValue && result.used != -static_cast<int64_t>(intValue)) {
                result.adjustment =
                    "too long for the pruner's period (twice the value must fit in 32 bits): "
                    "1073741823 seconds are used";
            } else if (intValue < 0) {
                result.adjustment = "a negative period works like its magnitude";
            }
            break;
        case kOptionInitialReserveCount:
            result.used = EffectiveInitialReserveCount(intValue);
            result.unit = "cache entries";
            // The negative number stays in `used` as loaded, and this is the one case that sets
            // preventsStart.
            if (intValue < 0) {
                result.adjustment =
                    "a negative count cannot be reserved: the engine does not start";
                result.preventsStart = true;
            }
            break;
        case kOptionMaxAllocatedBytes:
            result.used = static_cast<int64_t>(EffectiveMaxBlocks(intValue));
            result.unit = "blocks";
            // Negative values are sorted out first, because the next test casts to unsigned, where
            // -1 is huge and would be described as an ordinary division.
            if (intValue < 0) {
                result.adjustment =
                    "a negative value is taken as unsigned: the number of blocks is effectively "
                    "unlimited";
            } else if (static_cast<uint64_t>(intValue) < kLoggingBlockSize) {
                result.adjustment =
                    "less than one block of 568 bytes: only the blocks cached at start ever exist";
            } else {
                result.adjustment = "divided by the block size of 568 bytes";
            }
            break;
        case kOptionMaxFileSizeBytes:
            result.used = EffectiveMaxFileSizeBytes(intValue);
            result.unit = "bytes";
            // The value is used as loaded, yet it gets a note because its effect may surprise.
            if (intValue <= 0) {
                result.adjustment = "0 or less: the log is rotated after every line";
            }
            break;
        case kOptionMaxMessagesPerYield:
            result.used = EffectiveMaxMessagesPerYield(intValue);
            result.unit = "lines";
            if (intValue < 1) {
                result.adjustment = "0 or less would never write: 1 line per turn is used";
            }
            break;
        case kOptionQueuedMessagesThreshold:
            result.used = EffectiveQueuedMessagesThreshold(intValue, blockLimit);
            result.unit = "messages";
            // The comparison is with the unsigned reading, since that is what the function started
            // from; any difference therefore comes from blockLimit. A loaded -1 with a limit of
            // 100 gets this first note, and the note on negative values appears only when the
            // limit leaves 4294967295 standing.
            if (result.used != static_cast<uint32_t>(intValue)) {
                result.adjustment =
                    "more than the blocks that the memory bound and the blocks cached at start let "
                    "exist: the writer starts once every block is queued";
            } else if (intValue < 0) {
                result.adjustment =
                    "a negative value is taken as unsigned: the writer always waits the full "
                    "flush time";
            } else if (intValue <= 1) {
                result.adjustment = "0 or 1: the writer writes as soon as it wakes";
            }
            break;
        case kOptionFlushTimerSecs:
            result.used = EffectiveFlushTimerMs(intValue);
            result.unit = "milliseconds";
            // The right side is the exact product in 64 bits, so the two differ just when the
            // 32-bit one wrapped: 10 gives 10000 on both sides, 4294968 gives 704 against
            // 4294968000.
            if (result.used != static_cast<int64_t>(intValue) * 1000) {
                result.adjustment = "seconds x 1000 wraps around in 32 unsigned bits";
            }
            break;
        case kOptionBackupCount:
            result.used = EffectiveBackupCount(intValue);
            result.unit = "backups";
            if (intValue < 1) {
                result.adjustment = "fewer than 1 backup cannot be kept: 1 is used";
            }
            break;
        case kOptionLineFormat:
            result.used = static_cast<int64_t>(EffectiveLineFormat(intValue));
            result.unit = LineFormatName(EffectiveLineFormat(intValue));
            // Known formats come back as their own number, so a difference means that the default
            // branch replaced the loaded one.
            if (result.used != intValue) {
                result.adjustment =
                    "names no line format, which are Classic, ISO and JSON in any letter "
                    "case: Classic is used";
            }
            break;
        // The switches are used as loaded, so the general part above is already complete for them.
        // kOptionCount was turned away at the top.
        case kOptionLogTagNames:
        case kOptionWriteLogHeaderFooter:
        case kOptionFlushAfterEveryWrite:
        case kOptionRotateByRename:
        case kOptionLogDroppedCount:
        case kOptionCount:
            break;
    }
    return result;
}

}  // namespace logwell
}  // namespace ox
