// AtFork: the process's one pthread_atfork registration, the list of fork participants it runs, the
// fork generation and the store of inherited objects.
//
// The list is sorted by rank and guarded by listMutex, a plain mutex that the prepare handler holds
// across the fork: a participant cannot come or go while the handlers run. Every piece of state
// here is constant-initialised, so participants that are static objects of other files may
// register during static initialisation in any order.
#include "kem/osdep/AtFork.h"

#include <pthread.h>

#include <new>

namespace ox {
namespace kem {
namespace osdep {

namespace detail {
std::atomic<uint64_t> forkGeneration{0};
}

namespace {

pthread_mutex_t listMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t handlersOnce = PTHREAD_ONCE_INIT;

// Kept objects, pushed without a lock (a fork may come at any moment, and a lock held by another
// thread then would stay held in the child).
struct KeptObject {
    const void* object;
    KeptObject* next;
};
std::atomic<KeptObject*> keptObjects{nullptr};

}  // namespace

struct ForkParticipantList {
    static ForkParticipant* head;  // ascending rank; guarded by listMutex

    // Parent and child handlers run the list backwards: innermost locks are released first.
    static void FinishBackwards(ForkParticipant* from, bool inChild) {
        if (from == nullptr) {
            return;
        }
        FinishBackwards(from->next_, inChild);
        if (inChild) {
            from->ChildAfterFork();
        } else {
            from->ParentAfterFork();
        }
    }

    static void Prepare() {
        pthread_mutex_lock(&listMutex);
        for (ForkParticipant* p = head; p != nullptr; p = p->next_) {
            p->PrepareFork();
        }
    }
    static void Parent() {
        FinishBackwards(head, false);
        pthread_mutex_unlock(&listMutex);
    }
    static void Child() {
        detail::forkGeneration.fetch_add(1, std::memory_order_acq_rel);
        FinishBackwards(head, true);
        // A plain mutex: unlocking it does not depend on the thread's identifier, which is new in
        // the child.
        pthread_mutex_unlock(&listMutex);
    }

    static void Install() { pthread_atfork(&Prepare, &Parent, &Child); }

    static void Insert(ForkParticipant* participant) {
        ForkParticipant** link = &head;
        while (*link != nullptr && (*link)->rank_ <= participant->rank_) {
            link = &(*link)->next_;
        }
        participant->next_ = *link;
        *link = participant;
    }
    static void Remove(ForkParticipant* participant) {
        for (ForkParticipant** link = &head; *link != nullptr; link = &(*link)->next_) {
            if (*link == participant) {
                *link = participant->next_;
                return;
            }
        }
    }
};

ForkParticipant* ForkParticipantList::head = nullptr;

ForkParticipant::ForkParticipant(int rank) noexcept : rank_(rank) {
    if (pthread_once(&handlersOnce, &ForkParticipantList::Install) != 0) {
        return;
    }
    pthread_mutex_lock(&listMutex);
    ForkParticipantList::Insert(this);
    registered_ = true;
    pthread_mutex_unlock(&listMutex);
}

ForkParticipant::~ForkParticipant() {
    if (!registered_) {
        return;
    }
    pthread_mutex_lock(&listMutex);
    ForkParticipantList::Remove(this);
    pthread_mutex_unlock(&listMutex);
}

void KeepInheritedObject(const void* object) noexcept {
    if (object == nullptr) {
        return;
    }
    // Without memory the object stays unreferenced; it is never destroyed either way.
    KeptObject* kept = new (std::nothrow) KeptObject{object, keptObjects.load()};
    if (kept == nullptr) {
        return;
    }
    while (!keptObjects.compare_exchange_weak(kept->next, kept)) {
    }
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
