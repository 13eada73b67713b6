// Tests of the reference-counting templates and policies: count semantics under each counting
// policy (destruction only on the step from 1 to 0), the count lock held during destruction, the
// static policy, atomic counting, C-heap allocation, and the slot order of the tables that clients
// call through.
#include "kem/RefCounted.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <thread>

// The tests read the count of objects that a Release left alive; at -O3 GCC 12 cannot tell that
// the delete in the policy's Release did not run and warns of a use after free.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

// A failed malloc must come back as null so that the allocation function can raise bad_alloc.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

namespace ox {
namespace kem {
namespace {

class ITest : public RefCountedInterface<ITest> {
  public:
    virtual int First() = 0;
    virtual int Second() = 0;

  protected:
    ~ITest() = default;
};

class ITest2 : public ITest {
  public:
    virtual int Third() = 0;

  protected:
    ~ITest2() = default;
};

struct Observations {
    int destroyed = 0;
    bool lockHeldDuringDestruction = false;
};

osdep::CriticalSection testLock;

// An object under policy P that reports its destruction and exposes its count.
template <typename P>
class Counted : public RefCountedImplementationEx<ITest2, P> {
  public:
    template <typename... Args>
    explicit Counted(Observations& seen, Args&&... args)
        : RefCountedImplementationEx<ITest2, P>(std::forward<Args>(args)...), seen_(seen) {}
    ~Counted() override {
        ++seen_.destroyed;
        seen_.lockHeldDuringDestruction = testLock.IsHeldByCurrentThread();
    }

    int First() override { return 1; }
    int Second() override { return 2; }
    int Third() override { return 3; }
    int32_t Count() const { return P::ReferenceCount(); }

  private:
    Observations& seen_;
};

template <typename P>
Counted<P>* Make(Observations& seen) {
    return new Counted<P>(seen);
}
template <>
Counted<RefCountedCriticalSectionPolicy>* Make(Observations& seen) {
    return new Counted<RefCountedCriticalSectionPolicy>(seen, testLock);
}

template <typename P>
class CountingPolicy : public testing::Test {};
using CountingPolicies =
    testing::Types<RefCountedThreadUnsafePolicy, RefCountedCriticalSectionPolicy,
                   RefCountedThreadSafePolicy>;
TYPED_TEST_SUITE(CountingPolicy, CountingPolicies);

TYPED_TEST(CountingPolicy, DestroysOnlyOnTheStepFromOneToZero) {
    Observations seen;
    Counted<TypeParam>* object = Make<TypeParam>(seen);
    EXPECT_EQ(object->Count(), 0);
    object->Release();  // from 0: stores -1 and destroys nothing
    EXPECT_EQ(object->Count(), -1);
    EXPECT_EQ(seen.destroyed, 0);
    object->AddRef();
    object->AddRef();
    object->AddRef();
    object->Release();
    EXPECT_EQ(object->Count(), 1);
    EXPECT_EQ(seen.destroyed, 0);
    EXPECT_EQ(object->Third(), 3);
    object->Release();
    EXPECT_EQ(seen.destroyed, 1);
}

TEST(RefCountedCriticalSectionPolicy, DestroysUnderTheCountLockAndReleasesItAfterwards) {
    Observations seen;
    Counted<RefCountedCriticalSectionPolicy>* object = Make<RefCountedCriticalSectionPolicy>(seen);
    object->AddRef();
    testLock.Lock();  // recursive: counting from a thread that already holds the lock works
    object->AddRef();
    object->Release();
    testLock.Unlock();
    EXPECT_FALSE(testLock.IsHeldByCurrentThread());
    object->Release();
    EXPECT_EQ(seen.destroyed, 1);
    EXPECT_TRUE(seen.lockHeldDuringDestruction);
    EXPECT_FALSE(testLock.IsHeldByCurrentThread());
}

TEST(RefCountedCriticalSectionPolicy, CountsExactlyUnderConcurrentUse) {
    Observations seen;
    Counted<RefCountedCriticalSectionPolicy>* object = Make<RefCountedCriticalSectionPolicy>(seen);
    object->AddRef();
    auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            object->AddRef();
            object->Release();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(object->Count(), 1);
    object->Release();
    EXPECT_EQ(seen.destroyed, 1);
}

class StaticObject : public RefCountedImplementation<ITest, RefCountedStaticPolicy> {
  public:
    int First() override { return 1; }
    int Second() override { return 2; }
};

TEST(RefCountedStaticPolicy, CountingDoesNothing) {
    static StaticObject object;
    for (int i = 0; i < 5; ++i) {
        object.Release();
    }
    object.AddRef();
    EXPECT_EQ(object.Second(), 2);
    static_assert(!std::is_base_of<DLLAlloced, StaticObject>::value,
                  "static objects are not freed");
}

struct Registry : RefCountedThreadSafePolicy {
    explicit Registry(bool& destroyed) : destroyed_(destroyed) {}
    ~Registry() override { destroyed_ = true; }
    bool& destroyed_;
};

TEST(RefCountedThreadSafePolicy, CountsAtomicallyAndTheHolderThatSeesZeroDeletes) {
    bool destroyed = false;
    Registry* registry = new Registry(destroyed);
    auto work = [&] {
        for (int i = 0; i < 1000; ++i) {
            registry->Increment();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(registry->Increment(), 2001);
    for (int32_t expected = 2000; expected > 0; --expected) {
        ASSERT_EQ(registry->Decrement(), expected);
    }
    if (registry->Decrement() == 0) {
        delete static_cast<RefCountedThreadSafePolicy*>(registry);
    }
    EXPECT_TRUE(destroyed);
}

TEST(DLLAlloced, AllocatesFromTheCHeapAndRaisesBadAlloc) {
    EXPECT_THROW(DLLAlloced::operator new(SIZE_MAX / 2), std::bad_alloc);
    DLLAlloced::operator delete(nullptr);
    // Objects use these functions (the sanitizer build checks that allocation and release match).
    Observations seen;
    delete Make<RefCountedThreadUnsafePolicy>(seen);
    EXPECT_EQ(seen.destroyed, 1);
}

// Byte offset of a virtual operation's slot: the Itanium ABI stores 1 + the offset in a pointer to
// a virtual member function.
template <typename F>
ptrdiff_t SlotOffset(F function) {
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof raw == sizeof function, "Itanium member function pointer");
    memcpy(&raw, &function, sizeof raw);
    EXPECT_EQ(raw.pointer & 1, 1u) << "not a virtual operation";
    return static_cast<ptrdiff_t>(raw.pointer - 1);
}

TEST(RefCountedImplementation, TableHoldsTheInterfaceFirstAndTheDestructorLast) {
    using Object = Counted<RefCountedCriticalSectionPolicy>;
    const ptrdiff_t slot = sizeof(void*);
    EXPECT_EQ(SlotOffset(&Object::AddRef), 0 * slot);
    EXPECT_EQ(SlotOffset(&Object::Release), 1 * slot);
    EXPECT_EQ(SlotOffset(&Object::First), 2 * slot);
    EXPECT_EQ(SlotOffset(&Object::Second), 3 * slot);
    EXPECT_EQ(SlotOffset(&Object::Third), 4 * slot);
    EXPECT_EQ(SlotOffset(&StaticObject::Second), 3 * slot);

    // The interface is the first base, so a client's interface pointer is the object's address.
    Observations seen;
    Object* object = Make<RefCountedCriticalSectionPolicy>(seen);
    ITest2* client = object;
    EXPECT_EQ(static_cast<void*>(client), static_cast<void*>(object));
    // Slots 5 and 6: the destructor's complete and deleting entries. Calling the deleting entry
    // through the client's table destroys and frees the whole object.
    void** table = *reinterpret_cast<void***>(client);
    reinterpret_cast<void (*)(ITest2*)>(table[6])(client);
    EXPECT_EQ(seen.destroyed, 1);
}

}  // namespace
}  // namespace kem
}  // namespace ox
