// A rules file is either its old bytes or its new bytes, whatever goes wrong
// while it is rewritten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>

#include "modes/file_mode.h"
#include "normalise/rules_fixture.h"
#include "support/files.h"
#include "support/status_lines.h"

namespace tagmend::testing {
namespace {

std::vector<std::string> FolderEntries(const std::string& path) {
  return FolderNames(path);
}

TEST_F(RulesFixture, FailedReplaceLeavesTheOriginalAndReportsTheCode) {
  const std::string original = "Area        : fido.ger\r\nKeep me.\r\n";
  AddRulesFile("FOO.RUL", original);
  platform.On(PlatformOp::ReplaceFile).Fail(39, "injected");
  ProcessRulesFiles(ctx);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), original);
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), kOldTime);
  const std::vector<std::string> log = LogLines();
  // The normalisers' remarks may come first; nothing may follow.
  const std::string tail = words::IoError(39);
  ASSERT_GE(log.at(0).size(), tail.size());
  EXPECT_EQ(log.at(0).substr(log.at(0).size() - tail.size()), tail);
  EXPECT_EQ(log.at(0).find(words::kModified), std::string::npos);
  EXPECT_EQ(ctx.counters.changed, 0);
  EXPECT_EQ(ctx.counters.skipped, 1);
  // Read but not rewritten: the index keeps the file's area.
  EXPECT_EQ(ctx.table.entries[0].areaTag, "FIDO.GER");
  EXPECT_TRUE(ctx.outcome.failed);
}

// The system refuses to let the file grow past a limit while the new text is
// written: the write stops halfway, as on a full disk.
TEST(ReplaceFileCrashSafety, WriteThatStopsHalfwayLeavesTheOriginalAndNoTemporaryFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork and a file size limit (setrlimit), which Windows lacks";
#else
  TempDir dir;
  const std::string original = "Area        : FIDO.GER\r\nThe old text.\r\n";
  dir.Write("FOO.RUL", original);
  const std::string bigger(256 * 1024, 'x');

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    limit.rlim_cur = 16 * 1024;
    limit.rlim_max = 16 * 1024;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    std::signal(SIGXFSZ, SIG_IGN);
    const ReplaceResult result = SystemPlatform().ReplaceFile(dir.At("FOO.RUL"), bigger, nullptr);
    ::_exit(result.ok() ? 0 : result.code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);    // the failure was seen
  EXPECT_NE(WEXITSTATUS(status), 100);  // and it was the write that failed

  EXPECT_EQ(dir.Read("FOO.RUL"), original);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"FOO.RUL"});
#endif
}

TEST(ReplaceFileCrashSafety, ReadOnlyFileIsRefusedWithoutATrace) {
  TempDir dir;
  dir.Write("RO.RUL", "old");
  ASSERT_EQ(::chmod(dir.At("RO.RUL").c_str(), 0444), 0);
  const ReplaceResult result = SystemPlatform().ReplaceFile(dir.At("RO.RUL"), "new", nullptr);
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(dir.Read("RO.RUL"), "old");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"RO.RUL"});
}

}  // namespace
}  // namespace tagmend::testing
