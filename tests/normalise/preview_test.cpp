// A FILE run as a preview: the same lines as the run, a diff under each file
// it would rewrite, and not one file written or stamped.
#include <gtest/gtest.h>

#include <filesystem>

#include "modes/file_mode.h"
#include "normalise/rules_fixture.h"
#include "support/status_lines.h"

namespace tagmend::testing {
namespace {

class PreviewTest : public RulesFixture {
 protected:
  PreviewTest() {
    ctx.settings.preview = true;
    ctx.settings.fePath = dir.path() + "/";
  }

  void ExpectUntouched(const std::string& name, const std::string& contents) {
    EXPECT_EQ(dir.Read("rules/" + name), contents) << name;
    EXPECT_EQ(MtimeOf(RulesPath(name)), kOldTime) << name;
  }
};

TEST_F(PreviewTest, ShowsEachRewriteUnderItsLineAndWritesNothing) {
  const std::string a = "Area: a\r\nbody\r\n";
  const std::string b = "Area        : B\r\n";
  // Mended first, then given a header: one diff from the old text to the last.
  const std::string c = "Thema: x\r\n\tsome\r\n";
  AddRulesFile("A.RUL", a);
  AddRulesFile("B.RUL", b);
  AddRulesFile("C.RUL", c);
  dir.Write("rules/FIDOGER.BBS", "C.RUL        C.AREA - the c area\r\n");
  UseAreaList();

  ProcessRulesFiles(ctx);

  const std::string path = ctx.settings.rulesPath;
  EXPECT_EQ(test.screen,
            ScreenCheck("A.RUL", words::kUCase + words::kModified) + "--- " + path +
                "A.RUL\n"
                "+++ " +
                path +
                "A.RUL (mended)\n"
                "@@ -1,2 +1,2 @@\n"
                "-Area: a\n"
                "+Area        : A\n"
                " body\n" +
                ScreenCheck("B.RUL", words::kOk) +
                ScreenCheck("C.RUL", words::kTagReplaced + words::kModified + words::kAutoAdded) +
                "--- " + path +
                "C.RUL\n"
                "+++ " +
                path +
                "C.RUL (mended)\n"
                "@@ -1,2 +1,7 @@\n"
                "-Thema: x\n"
                "-?some\n"
                "+Area        : C.AREA\n"
                "+Description : the c area\n"
                "+Rulesfile   : C.RUL       \n"
                "+Comment     : Auto-Created by TAGMEND v0.40\n"
                "+" +
                std::string(78, '-') +
                "\n"
                "+Description : x\n"
                "+        some\n" +
                ScreenReport(1, 3, 1, 0));
  EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 0);
  ExpectUntouched("A.RUL", a);
  ExpectUntouched("B.RUL", b);
  ExpectUntouched("C.RUL", c);
  EXPECT_TRUE(ctx.outcome.wouldChange);
  EXPECT_FALSE(ctx.outcome.failed);
  // The log, where there is one, gets the run's lines without the diffs.
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[2].substr(42), words::kTagReplaced + words::kModified + words::kAutoAdded);
}

TEST_F(PreviewTest, NothingToMendIsNoChangeAndNoDiff) {
  AddRulesFile("A.RUL", "Area        : A\r\n\tTabs stay, the file is not rewritten.\r\n");
  ProcessRulesFiles(ctx);
  EXPECT_EQ(test.screen.find("--- "), std::string::npos) << test.screen;
  EXPECT_FALSE(ctx.outcome.wouldChange);
}

// A preview reads what the run reads, so a file it cannot read is the same
// error; it does not know whether a write would fail, so a read-only file
// shows the rewrite the run would try.
TEST_F(PreviewTest, ReadErrorsAreTheRunsAndWritesAreTakenAsDone) {
  AddMissingRulesFile("GONE.RUL");
  const std::string readOnly = "Area: r\r\n";
  AddRulesFile("RO.RUL", readOnly);
  std::filesystem::permissions(RulesPath("RO.RUL"),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  ProcessRulesFiles(ctx);
  EXPECT_NE(test.screen.find(ScreenCheck("GONE.RUL", words::IoError(2)) +
                             ScreenCheck("RO.RUL", words::kUCase + words::kModified) + "--- "),
            std::string::npos)
      << test.screen;
  ExpectUntouched("RO.RUL", readOnly);
  EXPECT_TRUE(ctx.outcome.failed);
  EXPECT_TRUE(ctx.outcome.wouldChange);
}

}  // namespace
}  // namespace tagmend::testing
