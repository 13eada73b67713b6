// Tests of the fork handling of the support layer: participants run in rank order around fork and
// the child counts one more generation; a lock taken before the fork (by the forking thread, or by
// a thread that is gone) is free in the child. Each case forks the test process while it has no
// other thread; the child reports through its exit status, and a child that hangs is killed at a
// generous deadline.
#include "kem/osdep/AtFork.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "kem/osdep/CriticalSection.h"
#include "kem/osdep/SyncTestSupport.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

// Forks, runs body in the child and returns its exit status: body's result, or -1 when the child
// did not end by the deadline (it is killed) or did not exit normally.
int RunInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    const bool ended =
        WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records the order of its handlers in a shared text.
class RecordingParticipant : public ForkParticipant {
  public:
    RecordingParticipant(int rank, char name, std::string* record)
        : ForkParticipant(rank), name_(name), record_(record) {}
    void PrepareFork() noexcept override { Note('p'); }
    void ParentAfterFork() noexcept override { Note('a'); }
    void ChildAfterFork() noexcept override {
        Note('c');
        generationSeen_ = ForkGeneration();
    }
    uint64_t GenerationSeen() const { return generationSeen_; }

  private:
    void Note(char what) {
        *record_ += what;
        *record_ += name_;
        *record_ += ' ';
    }
    char name_;
    std::string* record_;
    uint64_t generationSeen_ = 0;
};

TEST(AtFork, ParticipantsPrepareOutsideInAndFinishInsideOut) {
    std::string record;
    // Registered out of rank order, and two of one rank in the order they came.
    RecordingParticipant inner(ForkParticipant::kRankLeaf, 'I', &record);
    RecordingParticipant outer(ForkParticipant::kRankEngine, 'O', &record);
    RecordingParticipant inner2(ForkParticipant::kRankLeaf, 'J', &record);
    const uint64_t before = ForkGeneration();

    const int child = RunInChild([&] {
        if (record != "pO pI pJ cJ cI cO ") {
            return 1;
        }
        if (ForkGeneration() != before + 1 || outer.GenerationSeen() != before + 1) {
            return 2;
        }
        // A grandchild counts once more.
        record.clear();
        const int grandchild = RunInChild([&] { return ForkGeneration() == before + 2 ? 0 : 3; });
        return grandchild;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(record, "pO pI pJ aJ aI aO ");
    EXPECT_EQ(ForkGeneration(), before);
}

TEST(AtFork, LocksHeldAtTheForkAreFreeInTheChild) {
    // Taken by the forking thread itself, before the fork and again by the participant.
    CriticalSection held;
    ForkHeldLock heldAcrossFork(held);
    held.Lock();
    // Left locked by a thread that ended before the fork (never destroyed: its mutex stays held).
    static CriticalSection* const abandoned = new CriticalSection();
    std::thread([] { abandoned->Lock(); }).join();

    const int child = RunInChild([&] {
        if (held.IsHeldByCurrentThread()) {
            return 1;
        }
        held.ResetInForkChild();  // once more: resetting a free lock changes nothing
        abandoned->ResetInForkChild();
        // Each lock works, and also from another thread of the child.
        for (CriticalSection* lock : {&held, abandoned}) {
            lock->Lock();
            lock->Unlock();
            std::thread([lock] {
                lock->Lock();
                lock->Unlock();
            }).join();
        }
        return 0;
    });
    EXPECT_EQ(child, 0);
    // In the parent the hold goes on as before the fork.
    EXPECT_TRUE(held.IsHeldByCurrentThread());
    held.Unlock();
    EXPECT_FALSE(held.IsHeldByCurrentThread());
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
