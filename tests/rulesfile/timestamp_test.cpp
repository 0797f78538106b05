#include "rulesfile/timestamp.h"

#include <gtest/gtest.h>

#include "modes/file_mode.h"
#include "normalise/rules_fixture.h"
#include "rulesfile/rules_files.h"
#include "rulesfile/status_line.h"
#include "support/status_lines.h"

namespace tagmend::testing {
namespace {

class TimeNotSetRemarkTest : public RulesFixture {
 protected:
  // The log line "X" with whatever the call told, and no line end.
  std::string LogAfter(const ReplaceResult& written) {
    ctx.log.Write("X");
    if (const auto remark = TimeNotSetRemark(written)) ShowStatusRemark(ctx, *remark);
    return Log();
  }
};

// The replacement itself gives the new file its exact old time, and nothing
// is reported.
TEST_F(TimeNotSetRemarkTest, TheReplacementGivesARewrittenFileItsExactTimeBack) {
  AddRulesFile("FOO.RUL", "Area: foo\r\n");
  LoadedRulesFile loaded = LoadRulesFile(platform, RulesPath("FOO.RUL"), LoadFor::Rewrite);
  ASSERT_EQ(loaded.status, LoadStatus::Loaded);
  RulesText& text = loaded.text;
  text.lines[0] = "Area        : FOO";
  const FileTime exact = ctx.table.entries[0].exactTime;
  EXPECT_EQ(text.exactTime, exact);  // the time of the text as read
  const ReplaceResult written = platform.ReplaceFile(RulesPath("FOO.RUL"), RewrittenText(text, {}),
                                                     &text.exactTime, &text.origin);
  ASSERT_TRUE(written.ok()) << written.reason;
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), exact);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Area        : FOO\r\n");
  EXPECT_EQ(LogAfter(written), "X");
}

// A new file that could not get its time stands replaced all the same; the
// failure goes where the time is told, in the log only.
TEST_F(TimeNotSetRemarkTest, ATimeThatCouldNotBeSetIsAFileIoErrorInTheLogOnly) {
  ReplaceResult written;
  written.timeError = 5;
  EXPECT_EQ(LogAfter(written), "X" + words::TimeError(5));
  EXPECT_EQ(test.screen, "");
}

TEST_F(TimeNotSetRemarkTest, ATimeThatWasSetIsNotReported) {
  EXPECT_EQ(LogAfter(IoResult::Ok()), "X");
}

// A preview replaces nothing, so no time can have failed: a platform that
// would tell a time error for a replacement has none to tell.
TEST_F(TimeNotSetRemarkTest, APreviewWroteNothingAndTellsNothing) {
  AddRulesFile("FOO.RUL", "Area:  FOO\r\n");
  ctx.settings.preview = true;
  ReplacementsLoseTheTime(5);
  ProcessRulesFiles(ctx);
  EXPECT_EQ(LogLines().at(0).substr(42), words::kModified);
  EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 0);
  EXPECT_FALSE(ctx.outcome.failed);
}

}  // namespace
}  // namespace tagmend::testing
