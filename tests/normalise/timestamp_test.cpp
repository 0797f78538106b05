#include "normalise/timestamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "normalise/rules_fixture.h"

namespace tagmend::testing {
namespace {

class RestoreFileTimestampTest : public RulesFixture {
 protected:
  // The log line "X" with whatever the call appended, and no line end.
  std::string LogAfter(const std::string& path, const FileTime& t) {
    WriteText(ctx.log, "X");
    RestoreFileTimestamp(ctx, path, 0x2B29, 0x0E40, t);
    return Log();
  }
};

TEST_F(RestoreFileTimestampTest, GivesARewrittenFileItsExactTimeBack) {
  AddRulesFile("FOO.RUL", "old\r\n");
  const FileTime exact = ctx.table.entries[0].exactTime;
  ASSERT_TRUE(SystemPlatform().ReplaceFile(RulesPath("FOO.RUL"), "new\r\n", nullptr).ok());
  ASSERT_NE(MtimeOf(RulesPath("FOO.RUL")), exact);
  EXPECT_EQ(LogAfter(RulesPath("FOO.RUL"), exact), "X");
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), exact);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "new\r\n");
  EXPECT_FALSE(ctx.outcome.failed);
}

TEST_F(RestoreFileTimestampTest, StoredNameEndsThePathAtItsNul) {
  AddRulesFile("FOO.RUL", "x");
  const FileTime t{1234567890, 5 * kFileTimeStep};
  EXPECT_EQ(LogAfter(ctx.settings.rulesPath + StoredName("FOO.RUL"), t), "X");
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), t);
}

TEST_F(RestoreFileTimestampTest, MissingFileIsAnOpenErrorInTheLogOnly) {
  EXPECT_EQ(LogAfter(RulesPath("GONE.RUL"), kOldTime), "X                    File I/O-Error: 2 ");
  EXPECT_EQ(platform.screen, "");
  EXPECT_FALSE(dir.Exists("rules/GONE.RUL"));
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(RestoreFileTimestampTest, ReadOnlyFileKeepsItsTimeAndGivesCodeFive) {
  AddRulesFile("RO.RUL", "x");
  ASSERT_EQ(::chmod(RulesPath("RO.RUL").c_str(), 0444), 0);
  EXPECT_EQ(LogAfter(RulesPath("RO.RUL"), FileTime{1234567890, 0}),
            "X                    File I/O-Error: 5 ");
  EXPECT_EQ(MtimeOf(RulesPath("RO.RUL")), kOldTime);
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(RestoreFileTimestampTest, SetFailureIsATimestampError) {
  AddRulesFile("FOO.RUL", "x");
  platform.stampResult = StampResult{0, 31};
  EXPECT_EQ(LogAfter(RulesPath("FOO.RUL"), kOldTime), "X                    Timestamp-Err : 31 ");
  EXPECT_EQ(platform.screen, "");
  EXPECT_TRUE(ctx.outcome.failed);
}

}  // namespace
}  // namespace tagmend::testing
