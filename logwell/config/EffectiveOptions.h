// EffectiveOptions: the values the engine really works with, derived from the loaded option table,
// and the reason wherever one differs from the loaded value or is read in a way a person might not
// expect. This is the one place for those rules: the pipeline's components take their values from
// here, and ExplainOption tells a person what each option does to the engine.
//
// Each EffectiveX(loaded) is a pure function of a loaded value, applied by the component that was
// handed the loaded value; EffectiveX() reads the loaded table itself, for the components that take
// their value straight from it, and is called after LoadOptionsOnce has returned. Nothing here
// raises or locks, except that the header and footer switch is read through
// IsLogHeaderFooterEnabled.
#ifndef LOGWELL_CONFIG_EFFECTIVEOPTIONS_H
#define LOGWELL_CONFIG_EFFECTIVEOPTIONS_H

#include <stdint.h>

#include "logwell/LineFormat.h"
#include "logwell/config/Options.h"

namespace ox {
namespace logwell {

// Blocks made at start and kept cached by the pruner: a negative value counts as 0.
uint64_t EffectiveBuffersToCache(int32_t loaded);

// Seconds between regular prunes: the magnitude, at least 1 and at most 2^30 - 1, so that twice it
// fits in 32 signed bits.
int32_t EffectivePruningTimerSecs(int32_t loaded);

// Cache entries reserved at start, sign-extended. A negative count cannot be reserved: the engine
// does not start.
int64_t EffectiveInitialReserveCount(int32_t loaded);

// Most blocks that may exist at once: the value sign-extended, taken as unsigned and divided by the
// block size, so a negative value is an effectively unlimited bound.
uint64_t EffectiveMaxBlocks(int32_t loaded);

// The log's rotation threshold in bytes, sign-extended; 0 or less rotates after every line.
int64_t EffectiveMaxFileSizeBytes(int32_t loaded);
int64_t EffectiveMaxFileSizeBytes();

// Backups of the log kept at rotation: less than 1 counts as 1.
int32_t EffectiveBackupCount(int32_t loaded);
int32_t EffectiveBackupCount();

bool EffectiveFlushAfterEveryWrite();
// At the size limit the log is renamed to its backup and a new one started, instead of being
// copied to the backup and emptied in place.
bool EffectiveRotateByRename();
bool EffectiveLogTagNames();
// Each overflow line is followed by a line with the number of messages it stands for.
bool EffectiveLogDroppedCount();
// The header and footer switch after any DisableLogHeaderFooter.
bool EffectiveWriteLogHeaderFooter();

// Lines written per hold of the log's lock: 0 or less counts as 1.
int32_t EffectiveMaxMessagesPerYield(int32_t loaded);

// Most blocks that can exist at once: those the memory bound allows, or the blocks cached at start
// where they are more (they are made whatever the bound).
uint64_t EffectiveBlockLimit(int32_t loadedMaxAllocatedBytes, int32_t loadedBuffersToCache);

// Queue length at which the writer starts at once, as unsigned (a negative value is so large that
// the writer waits the full flush time), but never more than blockLimit, the blocks that can exist:
// a queue that can never reach the threshold would leave the writer to its flush timer while every
// further message is dropped.
uint32_t EffectiveQueuedMessagesThreshold(int32_t loaded, uint64_t blockLimit);
// The same with the block limit of the loaded table.
uint32_t EffectiveQueuedMessagesThreshold(int32_t loaded);

// Longest extra wait for more messages in milliseconds: seconds x 1000 in 32 unsigned bits, which
// wraps for values beyond 4294967 seconds or below 0.
uint32_t EffectiveFlushTimerMs(int32_t loaded);
uint32_t EffectiveFlushTimerMs();

// How each line of the log is written: a text that names none of the formats keeps Classic.
LineFormat EffectiveLineFormat(int32_t loaded);
LineFormat EffectiveLineFormat();

// What one option does to the engine.
struct EffectiveOption {
    OptionIndex index;
    const char* keyName;
    int32_t valueKind;  // OptionKind
    int64_t loaded;     // intValue, or 1 / 0 for a boolean
    int64_t used;       // the value the engine works with, counted in `unit`
    const char* unit;   // what `used` counts, e.g. "blocks", "milliseconds"; for a word option
                        // the word the engine works with, `used` being its index
    // Why `used` is not simply the loaded value, or how the engine reads it; null when the engine
    // uses the loaded value as it stands.
    const char* adjustment;
    bool preventsStart;  // the engine refuses to start with this value
};

// From loaded values (those of the process's table, or of a copy of an entry loaded elsewhere).
// blockLimit is the EffectiveBlockLimit of the same configuration, which the queue threshold
// depends on.
EffectiveOption ExplainOption(OptionIndex index, int32_t intValue, bool boolValue,
                              uint64_t blockLimit);
// The same as though any number of blocks could exist.
EffectiveOption ExplainOption(OptionIndex index, int32_t intValue, bool boolValue);

}  // namespace logwell
}  // namespace ox

#endif
