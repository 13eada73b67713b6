// NamedMutex and its process-wide registry, MutexGlobalStatics.
//
// The registry maps each name (compared without letter case) to the number of NamedMutex records
// of that name, the process's lock depth for it, and the CriticalSection on which the process's
// threads queue before one of them waits in flock. registryLock guards the map and every entry's
// counters and is only held for the short map operations, never while waiting for a name's
// CriticalSection or for flock. Lock order within a name: its CriticalSection, then the file lock;
// Unlock releases them in the opposite order.
//
// The registry is created once per process (pthread_once) and reference counted: every record
// holds a reference, and a static owner holds one from creation until the process exits or the
// library is unloaded, so whichever goes last frees it.
//
// After a fork the child holds no name: the registry's fork participant takes registryLock across
// the fork and, in the child, frees every name's CriticalSection and sets every depth to 0. A
// record's descriptor shares its open file description, and with it the file lock, with the
// parent's; a flock on it would not exclude the parent, and unlocking it would release the
// parent's lock. So a record opens the lock file again before its first Lock in a new fork
// generation, and closes the inherited descriptor without ever locking it.
//
// A lock file removed while processes use it (a temporary-file cleaner) would split them: holders
// of the old file and creators of a new one would no longer exclude each other. So an outermost
// Lock, once its flock succeeds, checks that the descriptor still names the file at the lock path;
// if not, it unlocks, opens the path again (re-creating the file and, if needed, its directory)
// and locks that, so every process moves to the one file at the path. A removed file shows at once
// (fstat finds no name left); the path itself is looked up at most once a second, so a file
// renamed away, or replaced while it keeps another name, is noticed within a second. A removal
// while a process holds the name still lets one process that opens the new file in beside that
// holder, until the holder's next Lock.
//
// Each record keeps a pointer to its name's entry, which lives as long as any record of the name,
// so locking and unlocking look nothing up in the map.
#include "kem/osdep/Mutex.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <new>

#include "kem/RefCounted.h"
#include "kem/exception/Exception.h"
#include "kem/osdep/AtFork.h"
#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/CreateSharedUnixFile.h"
#include "kem/osdep/CriticalSection.h"
#include "kem/osdep/MonotonicClock.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/RetryOnEintr.h"
#include "kem/osdep/SharedFileOps.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

// Where the shared counter lies in the lock file (whose lock is taken on the whole file, so its
// contents are free for this).
constexpr off_t kSharedCounterOffset = 0;

// Longest time between two looks at the lock path while the lock file keeps a name.
constexpr int64_t kPathCheckIntervalNs = 1000000000;

// A bounded wait for a name looks again after a sleep that starts at kFirstSleepUs and doubles up
// to kLongestSleepUs: a name that another thread or process holds for a moment is taken soon after
// it is free, and one held for long costs a few hundred looks a second.
constexpr int64_t kFirstSleepUs = 50;
constexpr int64_t kLongestSleepUs = 5000;

// The time left until deadline (monotonic nanoseconds), or -1 when it has passed.
int64_t MicrosecondsUntil(int64_t deadline) {
    const int64_t left = deadline - MonotonicNanoseconds();
    return left < 0 ? -1 : left / 1000;
}

// Sleeps before the next look of a bounded wait: false, without sleeping, once the deadline has
// passed.
bool SleepBeforeNextLook(int64_t deadline, int64_t* sleepUs) {
    const int64_t left = MicrosecondsUntil(deadline);
    if (left < 0) {
        return false;
    }
    SleepMicroseconds(*sleepUs < left ? *sleepUs : left);
    *sleepUs = *sleepUs * 2 > kLongestSleepUs ? kLongestSleepUs : *sleepUs * 2;
    return true;
}

struct RegistryEntry {
    int64_t users = 0;                // NamedMutex records of this name in the process
    int64_t depth = 0;                // successful Lock calls not yet matched by Unlock
    CriticalSection* lock = nullptr;  // owned; exists while users > 0
};

struct NoCaseLess {
    bool operator()(const WideString& a, const WideString& b) const {
        return CompareNoCase(a, b) < 0;
    }
};

class MutexGlobalStatics;

// The one registry; null before it is created and again once it has been destroyed (at exit, when
// the static owner's reference and every record's are gone), so that a NamedMutex made after
// that raises instead of using freed memory.
std::atomic<MutexGlobalStatics*> globalStatics{nullptr};
pthread_once_t globalStaticsOnce = PTHREAD_ONCE_INIT;

class MutexGlobalStatics : public RefCountedThreadSafePolicy {
  public:
    MutexGlobalStatics() : RefCountedThreadSafePolicy(0) {}
    ~MutexGlobalStatics() override {
        MutexGlobalStatics* self = this;
        globalStatics.compare_exchange_strong(self, nullptr);
        for (auto& named : entries) {
            delete named.second.lock;
        }
    }

    CriticalSection registryLock;
    std::map<WideString, RegistryEntry, NoCaseLess> entries;
};

// A counted reference to the registry; dropping the last one frees it.
class RegistryReference {
  public:
    RegistryReference() = default;
    ~RegistryReference() { Reset(); }
    RegistryReference(const RegistryReference&) = delete;
    RegistryReference& operator=(const RegistryReference&) = delete;

    void Take(MutexGlobalStatics* statics) {
        Reset();
        statics->Increment();
        statics_ = statics;
    }
    void Reset() {
        if (statics_ != nullptr && statics_->Decrement() == 0) {
            delete statics_;
        }
        statics_ = nullptr;
    }
    MutexGlobalStatics& Get() const { return *statics_; }

  private:
    MutexGlobalStatics* statics_ = nullptr;
};

void CreateGlobalStatics() {
    // Its destructor drops the process's own reference at exit or unload.
    static RegistryReference owner;
    // No exception may leave a pthread_once routine; without a registry every creation raises
    // std::bad_alloc.
    try {
        MutexGlobalStatics* statics = new MutexGlobalStatics;
        globalStatics.store(statics);
        owner.Take(statics);
    } catch (const std::bad_alloc&) {
    }
}

// Keeps the registry consistent across fork: registryLock is a leaf, so it is taken after every
// other lock of the library. In the child no thread of the parent holds a name any more.
class RegistryForkParticipant : public ForkParticipant {
  public:
    RegistryForkParticipant() noexcept : ForkParticipant(kRankLeaf) {}

    void PrepareFork() noexcept override {
        held_ = globalStatics.load();
        if (held_ != nullptr) {
            held_->registryLock.Lock();
        }
    }
    void ParentAfterFork() noexcept override {
        if (held_ != nullptr) {
            held_->registryLock.Unlock();
        }
    }
    void ChildAfterFork() noexcept override {
        if (held_ == nullptr) {
            return;
        }
        held_->registryLock.ResetInForkChild();
        for (auto& named : held_->entries) {
            if (named.second.lock != nullptr) {
                named.second.lock->ResetInForkChild();
            }
            named.second.depth = 0;
        }
    }

  private:
    MutexGlobalStatics* held_ = nullptr;  // the registry locked by PrepareFork
};

RegistryForkParticipant registryForkParticipant;

}  // namespace

struct NamedMutex::Record {
    explicit Record(const WideString& givenName) : name(givenName) {}
    // Also the clean-up of a creation that failed part-way.
    ~Record() {
        if (descriptor != -1) {
            CloseFile(descriptor);
        }
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Opens the lock file again if the descriptor was inherited from a parent process. Call with
    // the name's CriticalSection held. Raises what Reopen raises; the inherited descriptor is kept
    // (and never locked) until a reopening succeeds.
    void OwnDescriptor() {
        const uint64_t now = ForkGeneration();
        if (generation == now) {
            return;
        }
        Reopen();
        generation = now;
    }

    // Takes the file lock. With `verify`, repeats until the locked file is the one at the lock
    // path. With a deadline (monotonic nanoseconds; -1 for none) it looks without blocking until
    // then and gives false when the lock was not free by then. Call with the name's
    // CriticalSection held; raises PosixError when flock fails and what Reopen raises, holding no
    // file lock then.
    bool LockFile(bool verify, int64_t deadline) {
        int64_t sleepUs = kFirstSleepUs;
        for (;;) {
            const int operation = deadline < 0 ? LOCK_EX : LOCK_EX | LOCK_NB;
            if (RetryOnEintr([&] { return flock(descriptor, operation); }) != 0) {
                if (errno != EWOULDBLOCK || deadline < 0) {
                    OX_RAISE(PosixError());
                }
                if (!SleepBeforeNextLook(deadline, &sleepUs)) {
                    return false;
                }
                continue;
            }
            if (!verify || NamesLockFile()) {
                return true;
            }
            RetryOnEintr([&] { return flock(descriptor, LOCK_UN); });
            Reopen();
        }
    }

    // False when the lock file is gone from the lock path or another file stands there. A file
    // that lost its last name shows in fstat at once; one renamed away, or a path that names a
    // new file while the old one lives on under another name, is looked up at most once every
    // kPathCheckIntervalNs. A descriptor or path that cannot be examined counts as unchanged:
    // reopening would fail too.
    bool NamesLockFile() {
        FileIdentity opened;
        if (DescribeDescriptor(descriptor, &opened) != 0) {
            return true;
        }
        if (opened.links == 0) {
            return false;
        }
        const int64_t now = MonotonicNanoseconds();
        if (checkedPathNs >= 0 && now - checkedPathNs < kPathCheckIntervalNs) {
            return true;
        }
        checkedPathNs = now;
        return PathNamesFile(path.CStr(), opened, true);
    }

    // Replaces the descriptor with a new one on the lock path, re-creating the file and, if it is
    // gone too, the directory. Raises what CreateSharedUnixFile and CreateSharedUnixDir raise,
    // keeping the old descriptor then.
    void Reopen() {
        int reopened;
        try {
            reopened = CreateSharedUnixFile(path.CStr());
        } catch (const OSException& error) {
            if (error.GetSystemError() != ENOENT) {
                throw;
            }
            CreateSharedUnixDir(directory);
            reopened = CreateSharedUnixFile(path.CStr());
        }
        CloseFile(descriptor);
        descriptor = reopened;
        checkedPathNs = -1;
    }

    int descriptor = -1;
    int64_t checkedPathNs = -1;      // when the lock path was last compared with descriptor, or -1
    uint64_t generation = 0;         // fork generation in which descriptor was opened
    RegistryEntry* entry = nullptr;  // this name's entry; it lives as long as any record of it
    WideString name;
    WideString directory;  // the shared directory of lock files
    NarrowString path;     // the lock file
    RegistryReference registry;
};

NamedMutex::NamedMutex(const WideString& name) : record_(nullptr) {
    std::unique_ptr<Record> record(new Record(name));
    pthread_once(&globalStaticsOnce, &CreateGlobalStatics);
    MutexGlobalStatics* statics = globalStatics.load();
    if (statics == nullptr) {
        throw std::bad_alloc();
    }
    record->registry.Take(statics);
    record->directory = GetSharedDirectory(WideString(L"mutex"));
    record->path = GetSharedFilePath(WideString(L"mutex"), name);
    record->generation = ForkGeneration();
    record->descriptor = CreateSharedUnixFile(record->path.CStr());

    MutexGlobalStatics& registry = record->registry.Get();
    CriticalSectionLock hold(registry.registryLock);
    auto found = registry.entries.find(name);
    if (found == registry.entries.end()) {
        std::unique_ptr<CriticalSection> lock(new CriticalSection);
        found = registry.entries.emplace(name, RegistryEntry()).first;
        found->second.lock = lock.release();
    }
    ++found->second.users;
    record->entry = &found->second;
    record_ = record.release();
}

NamedMutex::~NamedMutex() {
    {
        MutexGlobalStatics& registry = record_->registry.Get();
        CriticalSectionLock hold(registry.registryLock);
        auto found = registry.entries.find(record_->name);
        if (--found->second.users == 0) {
            delete found->second.lock;
            registry.entries.erase(found);
        }
    }
    delete record_;  // closes the lock file and drops the registry reference
}

void NamedMutex::Lock() {
    LockUntil(-1);
}

bool NamedMutex::TryLockFor(uint32_t timeoutMs) {
    return LockUntil(MonotonicNanoseconds() + static_cast<int64_t>(timeoutMs) * 1000000);
}

bool NamedMutex::LockUntil(int64_t deadline) {
    MutexGlobalStatics& registry = record_->registry.Get();
    // The entry and its lock exist for as long as this record does.
    CriticalSection* lock = record_->entry->lock;
    // A nested Lock keeps the file its outer Lock verified: moving to another file would leave the
    // name unguarded for a moment while this thread holds it.
    const bool outermost = !lock->IsHeldByCurrentThread();
    if (deadline < 0) {
        lock->Lock();
    } else {
        // Another thread of this process holds the name, perhaps waiting for the file lock itself.
        int64_t sleepUs = kFirstSleepUs;
        while (!lock->TryLock()) {
            if (!SleepBeforeNextLook(deadline, &sleepUs)) {
                return false;
            }
        }
    }
    try {
        record_->OwnDescriptor();
        if (!record_->LockFile(outermost, deadline)) {
            lock->Unlock();
            return false;
        }
    } catch (...) {
        lock->Unlock();
        throw;
    }
    CriticalSectionLock hold(registry.registryLock);
    ++record_->entry->depth;
    return true;
}

void NamedMutex::Unlock() {
    MutexGlobalStatics& registry = record_->registry.Get();
    CriticalSection* lock;
    int64_t depth;
    {
        CriticalSectionLock hold(registry.registryLock);
        RegistryEntry& entry = *record_->entry;
        lock = entry.lock;
        // A thread that does not hold the name changes nothing, as with CriticalSection: it must
        // neither upset the holder's depth nor release its file lock.
        if (!lock->IsHeldByCurrentThread()) {
            return;
        }
        depth = --entry.depth;
    }
    if (depth == 0) {
        const int descriptor = record_->descriptor;
        RetryOnEintr([&] { return flock(descriptor, LOCK_UN); });
    }
    lock->Unlock();
}

bool NamedMutex::ReadSharedCounter(uint64_t* value) const {
    unsigned char bytes[sizeof(uint64_t)];
    const ssize_t n = RetryOnEintr(
        [&] { return ::pread(record_->descriptor, bytes, sizeof bytes, kSharedCounterOffset); });
    if (n < 0) {
        return false;
    }
    // Fewer bytes than a whole number: nobody has stored one in this file.
    uint64_t result = 0;
    if (n == static_cast<ssize_t>(sizeof bytes)) {
        memcpy(&result, bytes, sizeof result);
    }
    *value = result;
    return true;
}

bool NamedMutex::WriteSharedCounter(uint64_t value) {
    unsigned char bytes[sizeof(uint64_t)];
    memcpy(bytes, &value, sizeof bytes);
    return RetryOnEintr([&] {
               return ::pwrite(record_->descriptor, bytes, sizeof bytes, kSharedCounterOffset);
           }) == static_cast<ssize_t>(sizeof bytes);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
