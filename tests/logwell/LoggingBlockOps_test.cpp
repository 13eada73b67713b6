// Making and clearing blocks, and reading a block's message within its text array whatever the
// client left in textOffset and the text.
#include "logwell/LoggingBlockOps.h"

#include <string.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace ox {
namespace logwell {
namespace {

TEST(LoggingBlockTest, NewBlockIsEmptyWithoutTimeAndKnowsItsOwner) {
    ILoggingBlockFactory* owner = reinterpret_cast<ILoggingBlockFactory*>(0x1000);
    std::unique_ptr<LoggingBlock> block(NewLoggingBlock(owner));
    EXPECT_EQ(block->clientValue1, 0);
    EXPECT_EQ(block->textOffset, 0);
    EXPECT_EQ(block->clientValue2, 1);
    EXPECT_FALSE(block->overflow);
    EXPECT_EQ(block->owner, owner);
    EXPECT_EQ(block->timestamp, kem::NoTime);
    EXPECT_EQ(GetMessageView(*block).length, 0u);
}

TEST(LoggingBlockTest, ResetClearsClientFieldsAndKeepsTimeAndText) {
    std::unique_ptr<LoggingBlock> block(NewLoggingBlock(nullptr));
    block->clientValue1 = 7;
    block->textOffset = 3;
    block->clientValue2 = -4;
    block->overflow = true;
    block->timestamp = kem::AbsTime{123, 456};
    strcpy(block->text, "abcdef");

    ResetBlock(block.get());

    EXPECT_EQ(block->clientValue1, 0);
    EXPECT_EQ(block->textOffset, 0);
    EXPECT_EQ(block->clientValue2, 1);
    EXPECT_FALSE(block->overflow);
    EXPECT_EQ(block->timestamp, (kem::AbsTime{123, 456}));
    EXPECT_STREQ(block->text, "abcdef");
}

TEST(LoggingBlockTest, MessageStaysInsideTheTextArray) {
    const std::string full(kLoggingBlockTextSize, 'x');  // no NUL anywhere
    struct Case {
        int32_t offset;
        bool terminated;  // "hello" with its NUL at the offset, else the array is all 'x'
        std::string expected;
    } cases[] = {
        {0, true, "hello"},
        {500, true, "hello"},
        {0, false, full},
        {500, false, std::string(kLoggingBlockTextSize - 500, 'x')},
        {static_cast<int32_t>(kLoggingBlockTextSize) - 1, false, "x"},
        {static_cast<int32_t>(kLoggingBlockTextSize), false, ""},
        {100000, false, ""},
        {-1, false, ""},
        {INT32_MIN, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::unique_ptr<LoggingBlock> block(NewLoggingBlock(nullptr));
        memset(block->text, 'x', kLoggingBlockTextSize);
        if (c.terminated) {
            memcpy(block->text + c.offset, "hello", 6);
        }
        block->textOffset = c.offset;
        const MessageView view = GetMessageView(*block);
        EXPECT_EQ(std::string(view.text, view.length), c.expected);
    }
}

// A factory that counts what comes back and may refuse by raising.
class CountingFactory : public ILoggingBlockFactory {
  public:
    explicit CountingFactory(bool raises) : raises_(raises) {}
    LoggingBlock* GetLoggingBlock() override { return nullptr; }
    void ReleaseLoggingBlock(LoggingBlock*) override {
        ++released;
        if (raises_) {
            throw std::runtime_error("refused");
        }
    }
    int released = 0;

  private:
    bool raises_;
};

TEST(LoggingBlockTest, ReturnGoesToTheOwnerOnlyAndNeverRaises) {
    for (bool raises : {false, true}) {
        CountingFactory owner(raises);
        std::unique_ptr<LoggingBlock> block(NewLoggingBlock(&owner));
        ReturnToOwner(block.get());
        EXPECT_EQ(owner.released, 1);

        // Without an owner the block stays with whoever holds it.
        block->owner = nullptr;
        ReturnToOwner(block.get());
        ReturnToOwner(nullptr);
        EXPECT_EQ(owner.released, 1);
    }
}

}  // namespace
}  // namespace logwell
}  // namespace ox
