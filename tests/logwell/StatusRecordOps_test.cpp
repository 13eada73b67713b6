// Status records built the way an outside caller builds them (everything from malloc): SetCode,
// SetSuccess and ClearDetails release exactly what they say (the sanitizer build checks that
// nothing leaks or is freed twice) and leave the rest alone; a local record starts empty and
// releases what it holds at the end of its scope.
#include "logwell/StatusRecordOps.h"

#include <stdlib.h>
#include <wchar.h>

#include <initializer_list>

#include <gtest/gtest.h>

namespace ox {
namespace logwell {
namespace {

using kem::WideStringData;

WideStringData* NewDescription(const wchar_t* text) {
    auto* description = static_cast<WideStringData*>(::malloc(sizeof(WideStringData)));
    const size_t length = ::wcslen(text);
    description->begin = static_cast<wchar_t*>(::malloc((length + 1) * sizeof(wchar_t)));
    ::wcscpy(description->begin, text);
    description->end = description->capacityEnd = description->begin + length;
    return description;
}

// One entry per text; a null text makes an entry without a description.
StatusDetailList* NewDetails(std::initializer_list<const wchar_t*> texts) {
    auto* list = static_cast<StatusDetailList*>(::malloc(sizeof(StatusDetailList)));
    list->first = static_cast<StatusDetail*>(::malloc(texts.size() * sizeof(StatusDetail)));
    list->last = list->first;
    for (const wchar_t* text : texts) {
        list->last->code = -2;
        list->last->description = text != nullptr ? NewDescription(text) : nullptr;
        ++list->last;
    }
    return list;
}

TEST(StatusRecordTest, SetCodeReleasesOnlyTheDescription) {
    StatusRecord status{5, NewDescription(L"old"), NewDetails({L"kept"})};
    StatusDetailList* details = status.details;
    SetCode(&status, -1);
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(status.description, nullptr);
    EXPECT_EQ(status.details, details);

    SetCode(&status, 42);  // nothing left to release
    EXPECT_EQ(status.code, 42);
    ClearDetails(&status);
    EXPECT_EQ(status.details, nullptr);
}

TEST(StatusRecordTest, SetSuccessReleasesEverything) {
    const struct {
        const char* name;
        StatusDetailList* details;
    } cases[] = {
        {"three described entries", NewDetails({L"one", L"two", L"three"})},
        {"entries without descriptions", NewDetails({nullptr, L"two", nullptr})},
        {"no entries", NewDetails({})},
        {"no list", nullptr},
    };
    for (const auto& c : cases) {
        StatusRecord status{-1, NewDescription(L"failure"), c.details};
        SetSuccess(&status);
        EXPECT_EQ(status.code, 0) << c.name;
        EXPECT_EQ(status.description, nullptr) << c.name;
        EXPECT_EQ(status.details, nullptr) << c.name;
    }
    // A list whose entry array was never allocated.
    auto* empty = static_cast<StatusDetailList*>(::malloc(sizeof(StatusDetailList)));
    empty->first = empty->last = nullptr;
    StatusRecord status{-1, nullptr, empty};
    SetSuccess(&status);
    EXPECT_EQ(status.details, nullptr);
}

TEST(StatusRecordTest, ClearDetailsWithoutDetailsChangesNothing) {
    WideStringData* description = NewDescription(L"kept");
    StatusRecord status{-7, description, nullptr};
    ClearDetails(&status);
    EXPECT_EQ(status.code, -7);
    EXPECT_EQ(status.description, description);
    EXPECT_STREQ(status.description->begin, L"kept");
    SetSuccess(&status);
}

TEST(StatusRecordTest, LocalRecordStartsEmptyAndReleasesWhatItHolds) {
    LocalStatusRecord status;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.description, nullptr);
    EXPECT_EQ(status.details, nullptr);
    EXPECT_FALSE(Failed(&status));

    SetCode(&status, -1);
    EXPECT_TRUE(Failed(&status));
    // Filled as a caller might fill it; the destructor releases all of it.
    status.description = NewDescription(L"why");
    status.details = NewDetails({L"a", nullptr});
}

}  // namespace
}  // namespace logwell
}  // namespace ox
