#include "normalise/timestamp.h"

#include <gtest/gtest.h>

#include "normalise/rules_files.h"
#include "normalise/rules_fixture.h"

namespace tagmend::testing {
namespace {

class RestoreFileTimestampTest : public RulesFixture {
 protected:
  // The log line "X" with whatever the call appended, and no line end.
  std::string LogAfter(const IoResult& written) {
    WriteText(ctx.log, "X");
    RestoreFileTimestamp(ctx, written);
    return Log();
  }
};

// The replacement itself gives the new file its exact old time: the file is
// not opened again to set it, and nothing is reported.
TEST_F(RestoreFileTimestampTest, TheReplacementGivesARewrittenFileItsExactTimeBack) {
  AddRulesFile("FOO.RUL", "Area: foo\r\n");
  IoResult failure;
  ASSERT_EQ(LoadRulesFile(ctx, RulesPath("FOO.RUL"), &failure), LoadStatus::Loaded);
  ctx.text.line(1) = "Area        : FOO";
  const FileTime exact = ctx.text.exactTime = ctx.table.entries[0].exactTime;
  const IoResult written = ReplaceRulesFile(ctx, RulesPath("FOO.RUL"), {});
  ASSERT_TRUE(written.ok()) << written.reason;
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), exact);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Area        : FOO\r\n");
  EXPECT_EQ(LogAfter(written), "X");
  EXPECT_EQ(platform.stampCalls, 0);
  EXPECT_FALSE(ctx.outcome.failed);
}

// A new file that could not get its time stands replaced all the same; the
// failure goes where the time is told, in the log only.
TEST_F(RestoreFileTimestampTest, ATimeThatCouldNotBeSetIsAFileIoErrorInTheLogOnly) {
  IoResult written;
  written.timeError = 5;
  EXPECT_EQ(LogAfter(written), "X                    File I/O-Error: 5 ");
  EXPECT_EQ(platform.screen, "");
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(RestoreFileTimestampTest, ATimeThatWasSetIsNotReported) {
  EXPECT_EQ(LogAfter(IoResult::Ok()), "X");
  EXPECT_FALSE(ctx.outcome.failed);
}

TEST_F(RestoreFileTimestampTest, APreviewWroteNothingAndTellsNothing) {
  ctx.settings.preview = 1;
  IoResult written;
  written.timeError = 5;
  EXPECT_EQ(LogAfter(written), "X");
  EXPECT_FALSE(ctx.outcome.failed);
}

}  // namespace
}  // namespace tagmend::testing
