// A log entry is written whole or not at all: a file size limit that a line
// of TAGMEND.LOG runs into (as a full disk or a quota would) leaves the log
// with whole lines only, the run says that the log could not be written,
// goes on without it, and ends with 1. Every other file is written as in a
// run without the limit.
#include <gtest/gtest.h>

#ifdef _WIN32
TEST(LogEntriesEndToEnd, RunsOnPosixSystemsOnly) {
  GTEST_SKIP() << "file size limits (RLIMIT_FSIZE) are POSIX";
}
#else
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

const std::map<std::string, std::string> kRules = {
    {"A.RUL", "Area: ger.a\r\nRule 1.\r\n"},
    {"B.RUL", "Area        : GER.B\r\nRule B.\r\n"},
    {"C.RUL", "Area: ger.c\r\nRule C.\r\n"},
};

const std::string kScreen = kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                            ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                            ScreenCheck("B.RUL", words::kOk) +
                            ScreenCheck("C.RUL", words::kUCase + words::kModified) +
                            ScreenWrite(3) + ScreenReport(1, 2, 0, 0);

// The run's log, line by line, its times masked.
const std::vector<std::string> kLogLines = {
    kLogHead,
    LogCall("FILE"),
    LogReadConfig(),
    LogIndexSupport(),
    LogCheck("A.RUL", words::kUCase + words::kModified),
    LogCheck("B.RUL", words::kOk),
    LogCheck("C.RUL", words::kUCase + words::kModified),
    LogWrite(3),
    "+ hh:mm:ss  Report: Ok                    1 \r\n",
    "                    Changed               2 \r\n",
    "                    Auto-Created          0 \r\n",
    "                    Skipped               0 \r\n",
    " \r\n",
};

// What earlier runs left in the log.
const std::string kEarlier = std::string(299, '=') + "\n";

class LogEntriesEndToEnd : public ::testing::TestWithParam<size_t> {};

// The limit lets the log grow by `room` bytes.
TEST_P(LogEntriesEndToEnd, ASizeLimitLeavesWholeLinesOnly) {
  const size_t room = GetParam();
  TempDir dir;
  MakeSystem(dir, kRules);
  dir.Write("TAGMEND.LOG", kEarlier);
  const auto before = Snapshot(dir.path());

  RunOptions options;
  options.inChild = Limit(RLIMIT_FSIZE, kEarlier.size() + room);
  options.closeOutputAfter = 1 << 20;  // the screen through a pipe, which the limit leaves alone
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);

  // As many whole lines as the room takes, up to the first that it does not.
  std::string expected = kEarlier;
  bool whole = true;
  for (const std::string& line : kLogLines) {
    if (expected.size() + line.size() > kEarlier.size() + room) {
      whole = false;
      break;
    }
    expected += line;
  }
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), expected);
  EXPECT_EQ(run.out, kScreen);
  EXPECT_EQ(run.err, whole ? "" : "tagmend: cannot write TAGMEND.LOG: File too large\n");
  EXPECT_EQ(run.exitStatus, whole ? 0 : 1);
  ExpectUntouchedBut(before, Snapshot(dir.path()),
                     {"rules/A.RUL", "rules/C.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(dir.Read("rules/A.RUL"), "Area        : GER.A\r\nRule 1.\r\n");
  EXPECT_EQ(dir.Read("rules/C.RUL"), "Area        : GER.C\r\nRule C.\r\n");
}

// The limit falls in the first line, in the third, in a file's line, in the
// report, and behind the whole log.
INSTANTIATE_TEST_SUITE_P(Limits, LogEntriesEndToEnd,
                         ::testing::Values(40u, 120u, 250u, 420u, 5000u));

}  // namespace
}  // namespace tagmend::testing
#endif
