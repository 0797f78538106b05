#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

TEST(UsageEndToEnd, NoArgumentsShowBannerAndUsageAndLeaveNoLog) {
  TempDir dir;
  const ProgramRun run = RunTagmend(dir.path(), {});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(dir.Exists("TAGMEND.LOG"));
  int lines = 0;
  for (char c : run.out) lines += c == '\n';
  EXPECT_EQ(lines, 19);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tagmend::testing
