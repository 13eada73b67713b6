// Tests of the backup names and their shift on real files: which backup ends at which age for full
// sets, gaps and a count of 1, and links and FIFOs planted at backup names moved as entries, never
// followed or opened.
#include "logwell/BackupNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"

namespace ox {
namespace logwell {
namespace {

using filetest::Exists;
using filetest::ReadAll;
using filetest::WriteAll;

kem::NarrowString N(const std::string& text) {
    return kem::NarrowString(text.c_str());
}

TEST(BackupNamesTest, NewestKeepsTheBackupNameAndOlderOnesAreNumbered) {
    const kem::NarrowString newest = N("/d/p_trace.bak");
    EXPECT_STREQ(BackupName(newest, 0).CStr(), "/d/p_trace.bak");
    EXPECT_STREQ(BackupName(newest, 1).CStr(), "/d/p_trace.bak.1");
    EXPECT_STREQ(BackupName(newest, 12).CStr(), "/d/p_trace.bak.12");
}

TEST(BackupNamesTest, ShiftMovesEachBackupOneAgeOlderUpToTheFirstGap) {
    struct Case {
        const char* name;
        int32_t count;
        std::vector<std::string> before;  // contents by age; "" for no entry
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"count 1: nothing moves, the next backup replaces the newest", 1, {"a"}, {"a", ""}},
        {"first rotation", 3, {}, {"", "", ""}},
        {"room left", 3, {"a"}, {"", "a", ""}},
        {"full: the oldest is replaced", 3, {"a", "b", "c"}, {"", "a", "b"}},
        {"a gap: only the backups before it move", 4, {"a", "", "c"}, {"", "a", "c", ""}},
        {"a newest missing: nothing moves", 3, {"", "b"}, {"", "b", ""}},
        {"an age at the count is left alone", 2, {"a", "b", "old"}, {"", "a", "old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filetest::TempDir dir;
        const kem::NarrowString newest = N(dir / "p_trace.bak");
        for (size_t age = 0; age < c.before.size(); ++age) {
            if (!c.before[age].empty()) {
                WriteAll(BackupName(newest, static_cast<int32_t>(age)).CStr(), c.before[age]);
            }
        }
        ShiftBackups(newest, c.count);
        for (size_t age = 0; age < c.after.size(); ++age) {
            const std::string path = BackupName(newest, static_cast<int32_t>(age)).CStr();
            SCOPED_TRACE(path);
            EXPECT_EQ(Exists(path), !c.after[age].empty());
            EXPECT_EQ(ReadAll(path), c.after[age]);
        }
    }
}

TEST(BackupNamesTest, PlantedLinksAndFifosAreMovedAndReplacedWithoutBeingFollowed) {
    filetest::TempDir dir;
    const std::string target = dir / "precious";
    WriteAll(target, "keep me");
    const kem::NarrowString newest = N(dir / "p_trace.bak");
    const std::string bak = newest.CStr();
    ASSERT_EQ(::symlink(target.c_str(), bak.c_str()), 0);
    ASSERT_EQ(::mkfifo((bak + ".1").c_str(), 0600), 0);
    WriteAll(bak + ".2", "oldest");

    // A FIFO opened by mistake would block here; a link followed would move or empty the target.
    ShiftBackups(newest, 3);
    struct stat info;
    ASSERT_EQ(::lstat((bak + ".1").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::lstat((bak + ".2").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // Two more shifts push the link out past the oldest age: the link goes, its target stays.
    WriteAll(bak, "x");
    ShiftBackups(newest, 3);
    WriteAll(bak, "y");
    ShiftBackups(newest, 3);
    EXPECT_EQ(ReadAll(bak + ".1"), "y");
    EXPECT_EQ(ReadAll(bak + ".2"), "x");
    EXPECT_EQ(ReadAll(target), "keep me");
}

}  // namespace
}  // namespace logwell
}  // namespace ox
