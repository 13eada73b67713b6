// LogwellImpl: the process's one engine, handed to clients as ILogwell (request 0) and ILogwell2
// (request 2000), the same object and table, and as ILogwell3 (request 3000) through its record
// view, an object of its own inside the engine (logwell/RecordView.h). It owns the logging pipeline
// (block factory, the client threads' rings, the shared message queue for threads without a ring,
// writer thread, trace log file) and holds a reference to the configuration object. A client
// thread takes blocks from those the writer gave back to it, then from the factory, and hands them
// over through its own ring (logwell/ThreadRings.h). Its reference count lives under EngineLock;
// the Release that takes the count from 1 to 0 destroys it with that lock held: the writer first
// writes every queued block (what another process's hold of the log's lock keeps from the file
// past the writer's stop bound is given up and counted), then the pruner stops, the cached blocks
// are freed and the log is closed (with the footer when enabled).
//
// GetEngine builds it; construction raises what starting the pipeline raises (library exceptions,
// PosixError when a thread cannot be started, std::bad_alloc), after undoing every step it had
// done, so a failed start leaves no thread and no memory behind. The operations may be called from
// any thread while the caller holds a reference; none raises to the caller.
//
// In the child of a fork the engine is inherited without its threads, with the parent's blocks in
// its rings and queue and the parent's lines in the log file's buffer, all of which are the
// parent's to write. Its first logging operation there (or its last Release) notices the new fork
// generation and adopts it: the parent's threads are forgotten without being joined, the queued
// blocks and every ring's idle blocks go back to the factory unwritten, every ring is free again
// (the forking thread claims a new one), the buffered bytes are dropped and the log is opened
// afresh; a logging operation then starts a writer and a pruner of the child's own.
//
// Lock order of the engine (each lock's header points here). A thread that holds locks of this
// table takes only locks further down it; all are recursive CriticalSections.
//
//   1. EngineLock (logwell/GetEngine.h): the engine's reference count, its building, destruction
//      and adoption after fork, and the fork participant's hold across fork.
//   1a. The rings' registry lock (ThreadRings::RegistryLock): a thread claiming its ring, a thread
//      ending (its idle blocks go back to the factory under it), the rings' creation and
//      destruction; held across fork.
//   2. OptionsMutex (logwell/config/Options.cpp): loading the options once, inside the engine's
//      start.
//   3. The log's named mutex (kem/osdep/Mutex.h, through TraceLogFileLock): the name's in-process
//      lock, then its lock file; the registry's lock (a leaf) only for a moment inside it.
//   4. TraceLogFile::lock (logwell/TraceLogFile.h): the line buffer, and the writer's blocks
//      between leaving the queue and returning to their factory; held across fork.
//   5. The time-locale cache's lock (kem/osdep/AbsTimeToString.cpp): a leaf, inside formatting.
//   6. MessageQueue's lock (logwell/MessageQueue.h): pops, new overflow marks and the slow path;
//      a leaf. Pushes that fit the ring take no lock.
//   7. TraceLogBufferFactory's lock (logwell/TraceLogBufferFactory.h): the cache's list and the
//      block count; a leaf. Taking and returning blocks through its lock-free stack takes no lock.
//   8. The site table's registration lock (logwell/SiteTable.cpp): a leaf, taken only by
//      RegisterSite on client threads; the writer reads the table without it.
//   The wake event of the writer, the pruner's stop event and a flush token's event hold their
//   own mutexes only inside Set and Wait, and take nothing there; a client in Flush waits on its
//   token's event with a time-out and holds no lock of this table meanwhile.
//
// Allowed, and where it happens:
//   EngineLock -> OptionsMutex                 the engine's start
//   EngineLock -> named mutex -> file lock     adoption after fork opens the log; the last Release
//                                              closes it with the footer
//   EngineLock -> registry -> file lock -> queue -> factory  fork preparation, in this order
//   EngineLock -> registry -> factory          the rings' destruction gives idle blocks back
//   registry -> factory                        a thread ends (its ring's idle blocks go back)
//   named mutex -> file lock -> queue          the writer takes a batch
//   named mutex -> file lock -> factory        the writer returns a batch, frees an ended
//                                              thread's ring
//   file lock -> time-locale cache             formatting a line's time
//   client thread -> queue, or -> factory      a drop's mark, a slow push, a block at the bound
// Forbidden:
//   anything -> EngineLock while holding another lock of this table. In particular the writer
//     ("TraceLogger") and the pruner ("TracePruner") never take EngineLock: the engine stops and
//     joins them while holding it.
//   file lock -> named mutex (the named mutex always comes first: its lock file excludes other
//     processes, and a thread waiting for it must not hold the file's lock).
//   queue <-> factory nested in either direction outside fork preparation, and either of them ->
//     any other lock: both are leaves.
// Submitting, getting a block and marking a drop take no lock beyond 6 and 7, and those only in
// the cases named above (a thread's first call takes the registry lock once to claim its ring).
// No thread waits for the named mutex's lock file without a bound but the writer while the engine
// runs: the start waits at most TraceLogFile::kStartLockWaitMs, adoption after fork (inside a
// logging call) only looks once, and the last Release waits at most the writer's stop bound
// (LoggingThread::kStopLockWaitMs) and then, unless that wait was in vain,
// TraceLogFile::kCloseLockWaitMs for the footer.
#ifndef OX_LOGWELL_LOGWELLIMPL_H
#define OX_LOGWELL_LOGWELLIMPL_H

#include <stdint.h>

#include <atomic>
#include <memory>

#include "kem/RefCounted.h"
#include "kem/osdep/AtFork.h"
#include "logwell/ILogwell.h"
#include "logwell/ILogwell3.h"
#include "logwell/LoggingBlockOps.h"
#include "logwell/RecordView.h"
#include "logwell/TraceLogFile.h"

namespace ox {
namespace logwell {

class LoggingThread;
class MessageQueue;
class Options;
class ThreadRings;
class TraceLogBufferFactory;

class LogwellImpl
    : public kem::RefCountedImplementationEx<ILogwell2, kem::RefCountedCriticalSectionPolicy> {
  public:
    // Count 0; the pipeline is running when the constructor returns.
    LogwellImpl();
    // Clears the process's engine, stops the pipeline and closes the log. Runs under EngineLock.
    ~LogwellImpl() override;
    LogwellImpl(const LogwellImpl&) = delete;
    LogwellImpl& operator=(const LogwellImpl&) = delete;

    // Queues the block for the writer. A block that cannot be queued (the engine is stopping, or
    // it has no writer) goes back to the factory that made it. A null block is ignored.
    void SubmitLoggingBlock(LoggingBlock* block) override;
    // An empty block, or null when the memory bound is reached (or memory ran out).
    LoggingBlock* GetLoggingBlock() override;
    // The loaded "TraceLog_LogTagNames".
    bool GetLogTagNames() override;
    // Replaces the caller's string with the trace log directory, creating the directories above
    // it. On failure (memory) the string keeps its contents; a null pointer is ignored.
    void GetLogDirectory(kem::WideStringData* out) override;
    // Marks the newest queued block, or, with an empty queue, the point after the last message the
    // writer took: the writer adds an overflow line there.
    void MarkLoggingOverflow() override;
    void Reserved() override;

    // The engine as ILogwell3; valid as long as the engine.
    ILogwell3* Records() { return &records_; }
    // ILogwell3's operations (see logwell/ILogwell3.h). SubmitRecord takes only blocks of the
    // engine's own factory: another block goes back to its owner and counts as a dropped message.
    void SubmitRecord(LoggingBlock* block, uint32_t site, uint32_t flags, uint32_t length);
    int32_t Flush(uint32_t timeoutMs);
    void GetCounters(LogwellCounters* counters);

    // Fork handling, called with EngineLock held by the engine's fork participant: Prepare takes
    // the engine's own locks in their order (the log file's, the queue's, the factory's), Parent
    // releases them, Child makes them usable in the child.
    void PrepareFork() noexcept;
    void ParentAfterFork() noexcept;
    void ChildAfterFork() noexcept;

    // When the process exits, with EngineLock held: wakes the writer and waits until every line
    // queued so far is written (or counted lost), for at most timeoutMs. True when that happened;
    // false at the time-out, and at once for an engine inherited through fork that this process
    // never adopted (it has no writer of its own). Takes no lock without a bound.
    bool WriteQueuedAtExit(uint32_t timeoutMs) noexcept;

  private:
    // Adopts the engine for this process if it was inherited through fork. One comparison when
    // it was not.
    void AdoptIfInherited() noexcept {
        if (generation_.load(std::memory_order_acquire) != kem::osdep::ForkGeneration()) {
            AdoptAfterFork(true);
        }
    }
    // Under EngineLock: forgets what belongs to the parent and, with startPipeline, opens the log
    // (with the header when enabled) and starts this process's writer and pruner.
    void AdoptAfterFork(bool startPipeline) noexcept;

    // Queues a block for the writer, or gives it back to its owner when it cannot be queued.
    void Enqueue(LoggingBlock* block, bool urgent, RecordInfo* record);

    // Starts the pipeline; -1 when option loading reported a failure (then no writer exists).
    int32_t Initialize();
    // Stops and releases what Initialize made, in reverse order; safe on a partial start.
    void Shutdown() noexcept;

    std::unique_ptr<MessageQueue> queue_;
    std::unique_ptr<LoggingThread> writerThread_;
    std::unique_ptr<TraceLogBufferFactory> blockFactory_;
    std::unique_ptr<ThreadRings> rings_;  // the client threads' hand-over
    Options* options_ = nullptr;          // counted reference
    TraceLogFile logFile_;
    // Fork generation the pipeline belongs to; stored with release once adoption has finished.
    std::atomic<uint64_t> generation_;
    RecordView records_{this};
};

}  // namespace logwell
}  // namespace ox

#endif
