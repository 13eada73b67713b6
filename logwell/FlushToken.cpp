// Flush tokens: see FlushToken.h.
#include "logwell/FlushToken.h"

namespace ox {
namespace logwell {

namespace {

// The owner of every token: a token given back is reached.
class FlushTokenOwner final : public ILoggingBlockFactory {
  public:
    LoggingBlock* GetLoggingBlock() override { return nullptr; }
    void ReleaseLoggingBlock(LoggingBlock* block) override {
        if (FlushToken::Is(block)) {
            static_cast<FlushToken*>(block)->Reach();
        }
    }
};

FlushTokenOwner& TokenOwner() {
    // Never deleted, so a token given back during static destruction still finds its owner.
    static FlushTokenOwner* const owner = new FlushTokenOwner();
    return *owner;
}

}  // namespace

FlushToken::FlushToken() : LoggingBlock(), reached_(true, false) {
    owner = &TokenOwner();
    timestamp = kem::NoTime;
}

FlushToken* FlushToken::Make() {
    return new FlushToken();
}

bool FlushToken::Is(const LoggingBlock* block) noexcept {
    // The owner's address alone marks a token; null gives false.
    return block != nullptr && block->owner == &TokenOwner();
}

void FlushToken::Reach() noexcept {
    // Set must come before the hold is dropped: after that, the waiter's Leave may free the token
    // and the event in it.
    reached_.Set();
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

void FlushToken::Leave() noexcept {
    // fetch_sub returns the count before it: leaving after a time-out reads 2 and frees nothing,
    // then Reach reads 1 and deletes.
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

}  // namespace logwell
}  // namespace ox
