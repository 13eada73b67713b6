// The site table: what a registration keeps (copies, by offset, in the table's own memory), which
// sites it refuses, and a full table.
#include "logwell/SiteTable.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ox {
namespace logwell {
namespace {

// Each fixture test gets a SiteTable laid over zeroed heap memory that the fixture owns, so its
// counts and indexes start from a known state. The tests fill a LogSite, pass it to Register, mask
// the index out of the result and read the entry back through Find, Text and Bytes. Refused sites
// and a full table both show up as a result of 0. The last test uses the process-wide table
// instead, so it can't rely on exact indexes.
struct FreeMemory {
    void operator()(void* memory) const { free(memory); }
};

class SiteTableTest : public ::testing::Test {
  protected:
    SiteTableTest() : memory_(calloc(1, SiteTable::MemorySize())), table_(memory_.get()) {}

    static LogSite Site(uint8_t level, uint8_t syntax, const char* format, const char* tag,
                        const char* file, int32_t line) {
        // Zeroing leaves argumentCount at 0 and argumentKinds null, so a test that needs arguments
        // sets both afterwards. The size must match the full struct, or Register refuses the site.
        LogSite site = {};
        site.size = sizeof site;
        site.level = level;
        site.syntax = syntax;
        site.line = line;
        site.format = format;
        site.tag = tag;
        site.file = file;
        return site;
    }

    // Builds the string from the stored length rather than up to the NUL, so a wrong length in the
    // entry fails the comparison too.
    std::string TextOf(uint32_t offset, uint32_t length) const {
        return std::string(table_.Text(offset), length);
    }

    // Must stay declared before table_: members are initialized in declaration order, and table_
    // is constructed from this pointer. Destruction runs in reverse, so the memory outlives the
    // table.
    std::unique_ptr<void, FreeMemory> memory_;
    SiteTable table_;
};

TEST_F(SiteTableTest, KeepsItsOwnCopiesByOffsetInsideItsMemory) {
    // Entry 0 is present from the start and has no level, so a new table counts 1 and the first
    // registration gets index 1.
    ASSERT_EQ(table_.Count(), 1u);
    const SiteEntry* none = table_.Find(0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->level, kSiteNoLevel);

    // Writable arrays rather than literals, so the test can overwrite them after registering.
    char tag[] = "net";
    char file[] = "/src/deep/dir/server.cpp";
    char format[] = "{} apples";
    const uint8_t kinds[] = {3};
    LogSite site = Site(2, kSiteBraces, format, tag, file, 42);
    site.argumentCount = 1;
    site.argumentKinds = kinds;
    const uint32_t result = table_.Register(&site);
    // The result carries flag bits beside the index, so it has to be masked before it goes to
    // Find.
    const uint32_t index = result & kSiteIndexMask;
    EXPECT_EQ(index, 1u);
    // The writer's formatter decides; the answer is in the result and in the entry.
    const SiteEntry* entry = table_.Find(index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ((result & kSiteFormatsArguments) != 0, (entry->flags & kSiteEntryFormats) != 0);
    // The caller's texts may change or go away: the table has its own.
    memset(tag, 'X', 3);
    memset(format, 'X', 9);
    file[1] = 'X';
    EXPECT_EQ(TextOf(entry->tag, entry->tagLength), "net");
    EXPECT_EQ(TextOf(entry->format, entry->formatLength), "{} apples");
    // Only the last path component is kept: "/src/deep/dir/server.cpp" becomes "server.cpp".
    EXPECT_EQ(TextOf(entry->file, entry->fileLength), "server.cpp");
    EXPECT_EQ(entry->argumentCount, 1u);
    EXPECT_EQ(table_.Bytes(entry->kinds)[0], 3u);
    EXPECT_EQ(entry->line, 42);
    EXPECT_EQ(entry->level, 2u);
    // Offsets, not pointers: every text lies inside the table's memory, NUL-terminated.
    const char* base = static_cast<const char*>(table_.Memory());
    for (uint32_t offset : {entry->tag, entry->format, entry->file}) {
        EXPECT_GE(table_.Text(offset), base);
        EXPECT_LT(table_.Text(offset), base + SiteTable::MemorySize());
    }
    EXPECT_EQ(table_.Text(entry->tag)[entry->tagLength], '\0');

    // A text site keeps no format; a site without tag or file has none.
    LogSite text = Site(kSiteNoLevel, kSiteText, "ignored", nullptr, "bare.cpp", 0);
    const SiteEntry* second = table_.Find(table_.Register(&text) & kSiteIndexMask);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->formatLength, 0u);
    EXPECT_EQ(second->tagLength, 0u);
    EXPECT_EQ(TextOf(second->file, second->fileLength), "bare.cpp");
    EXPECT_EQ(table_.Count(), 3u);
    // Entry 0 and two registrations make indexes 0 to 2 valid; an index equal to the count finds
    // nothing.
    EXPECT_EQ(table_.Find(3), nullptr);
}

TEST_F(SiteTableTest, RefusesSitesItCannotKeep) {
    // Each text is one byte over its limit. The rows keep only pointers into these strings, so the
    // strings must outlive them.
    const std::string longTag(kMaxSiteTagBytes + 1, 't');
    const std::string longFormat(kMaxSiteFormatBytes + 1, 'f');
    const std::string longFile(kMaxSiteFileBytes + 1, 'p');
    const uint8_t kinds[1] = {0};
    struct Row {
        const char* what;
        LogSite site;
    };
    std::vector<Row> rows = {
        {"unknown level", Site(6, kSiteText, nullptr, nullptr, nullptr, 0)},
        {"unknown syntax", Site(1, 3, "x", nullptr, nullptr, 0)},
        {"formatted without a format", Site(1, kSiteBraces, nullptr, nullptr, nullptr, 0)},
        {"tag too long", Site(1, kSiteText, nullptr, longTag.c_str(), nullptr, 0)},
        {"format too long", Site(1, kSitePrintf, longFormat.c_str(), nullptr, nullptr, 0)},
        {"file too long", Site(1, kSiteText, nullptr, nullptr, longFile.c_str(), 0)},
    };
    rows.push_back({"kinds missing", Site(1, kSiteBraces, "{}", nullptr, nullptr, 0)});
    rows.back().site.argumentCount = 1;
    rows.push_back({"too many kinds", Site(1, kSiteBraces, "{}", nullptr, nullptr, 0)});
    // The array holds a single kind, so this row relies on the count being refused before that
    // many kinds are read.
    rows.back().site.argumentCount = kMaxSiteArguments + 1;
    rows.back().site.argumentKinds = kinds;
    rows.push_back({"size of an older layout", Site(1, kSiteText, nullptr, nullptr, nullptr, 0)});
    rows.back().site.size = sizeof(LogSite) - 8;
    for (const Row& row : rows) {
        EXPECT_EQ(table_.Register(&row.site), 0u) << row.what;
    }
    EXPECT_EQ(table_.Register(nullptr), 0u);
    // A refusal uses up no entry: after all the rows only entry 0 is there.
    EXPECT_EQ(table_.Count(), 1u);
}

TEST_F(SiteTableTest, AFullTableGivesIndexZero) {
    const LogSite site = Site(0, kSiteText, nullptr, "t", nullptr, 0);
    // Entry 0 takes one place, so kCapacity - 1 registrations fit. Registering the same site again
    // gives a new index each time, which lets one site fill the table.
    for (uint32_t i = 1; i < SiteTable::kCapacity; ++i) {
        ASSERT_EQ(table_.Register(&site), i);
    }
    EXPECT_EQ(table_.Register(&site), 0u);
    EXPECT_EQ(table_.Count(), SiteTable::kCapacity);
}

TEST(SiteTableProcessTest, IsOneTableForTheProcess) {
    SiteTable* table = SiteTable::Process();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(SiteTable::Process(), table);
    LogSite site = {};
    site.size = sizeof site;
    site.level = 1;
    const uint32_t index = table->Register(&site);
    // Other code in the process may have registered sites already, so only a nonzero index is
    // expected.
    EXPECT_NE(index, 0u);
    EXPECT_NE(table->Find(index), nullptr);
}

}  // namespace
}  // namespace logwell
}  // namespace ox
