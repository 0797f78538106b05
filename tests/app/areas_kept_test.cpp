// Whole runs in which the system lets the program down half way: a folder
// listing that breaks off, a rules file another program holds locked. No
// area may drop out of RULELIST.FE for it, and the run must say what it could
// not do.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/fault_injector.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The real system, but every listing of the rules folder breaks off after
// `listed` entries with `code`.
void BreakRulesListing(FaultInjector& platform, size_t listed, int code) {
  platform.On(PlatformOp::ListDirectory).Path("rules").After([listed, code](PlatformCall& c) {
    if (!c.result->ok()) return;
    if (c.entries->size() > listed) c.entries->resize(listed);
    *c.result = IoResult::Fail(code, "injected read failure part way");
  });
}

// The rules files named in `locked` cannot be opened: they fail with `code`.
void LockRulesFiles(FaultInjector& platform, const std::vector<std::string>& locked, int code) {
  for (const std::string& name : locked) {
    platform.On(PlatformOp::OpenRead).Path("rules/" + name).Fail(code, "injected lock");
  }
}

struct Outcome {
  std::string screen;  // after the banner
  std::string log;
  int exitStatus;
};

Outcome RunIn(const TempDir& dir, TestPlatform& test, FaultInjector& platform,
              const std::vector<std::string>& args) {
  test.arguments = args;
  int status = -1;
  {
    ScopedCurrentDir cwd(dir.path());
    status = RunProgram(platform);
  }
  EXPECT_EQ(test.screen.compare(0, kBanner.size(), kBanner), 0) << test.screen;
  return Outcome{test.screen.substr(kBanner.size()), dir.Read("TAGMEND.LOG"), status};
}

// ---- A listing that breaks off part way --------------------------------------

struct BrokenListingCase {
  const char* name;
  friend void PrintTo(const BrokenListingCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  std::string screen;  // after the banner
  std::string log;     // after the run header
};

class BrokenListingTest : public ::testing::TestWithParam<BrokenListingCase> {};

// Five areas in the index; the listing breaks off after two rules files. The
// folder counts as one that cannot be listed: nothing is written, whatever
// the switches, and the run fails.
TEST_P(BrokenListingTest, IsAFolderThatCannotBeListedAndTheIndexStays) {
  const BrokenListingCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{"A.RUL", "Area: ger.a\r\n"},
                   {"B.RUL", "Area: ger.b\r\n"},
                   {"C.RUL", "Area: ger.c\r\n"},
                   {"D.RUL", "Area: ger.d\r\n"},
                   {"E.RUL", "Area: ger.e\r\n"}});
  const std::string index = MakeIndexImage({{"GER.A", "A.RUL"},
                                            {"GER.B", "B.RUL"},
                                            {"GER.C", "C.RUL"},
                                            {"GER.D", "D.RUL"},
                                            {"GER.E", "E.RUL"}});
  dir.Write("fe/RULELIST.FE", index);
  SetOldTime(dir.At("fe/RULELIST.FE"));
  const auto before = Snapshot(dir.path());

  TestPlatform test;
  FaultInjector platform(test);
  BreakRulesListing(platform, 2, 31);
  const Outcome run = RunIn(dir, test, platform, c.args);

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.screen, c.screen);
  EXPECT_EQ(run.log, kLogHead + c.log);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries, (Pairs{{"GER.A", "A.RUL"},
                                                                         {"GER.B", "B.RUL"},
                                                                         {"GER.C", "C.RUL"},
                                                                         {"GER.D", "D.RUL"},
                                                                         {"GER.E", "E.RUL"}}));
}

// A FILE run looks for the area list in the same folder first: that lookup
// meets the broken listing too.
const std::string kFileScreen =
    kScreenFileMode + kScreenReadConfig + ScreenError(words::IoError(31, "FIDOGER.BBS")) +
    kScreenIndexSupport + ScreenError(words::IoError(31, "rules\\")) + ScreenReport(0, 0, 0, 0);
std::string FileLog(const std::string& command) {
  return LogCall(command, kTestClock) + LogReadConfig(kTestClock) +
         LogError(words::IoError(31, "FIDOGER.BBS"), kTestClock) + LogIndexSupport(kTestClock) +
         LogError(words::IoError(31, "rules\\"), kTestClock) + LogReport(0, 0, 0, 0, kTestClock);
}
const std::string kIndexScreen = kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport +
                                 ScreenError(words::IoError(31, "rules\\"));
std::string IndexLog(const std::string& command) {
  return LogCall(command, kTestClock) + LogReadConfig(kTestClock) + LogIndexSupport(kTestClock) +
         LogError(words::IoError(31, "rules\\"), kTestClock);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BrokenListingTest,
    ::testing::Values(
        BrokenListingCase{"File", {"FILE"}, kFileScreen, FileLog("FILE")},
        BrokenListingCase{"ForcedFile", {"FILE", "-F"}, kFileScreen, FileLog("FILE -F")},
        BrokenListingCase{"Index", {"INDEX"}, kIndexScreen, IndexLog("INDEX")},
        BrokenListingCase{"ForcedIndex", {"INDEX", "-F"}, kIndexScreen, IndexLog("INDEX -F")}),
    [](const ::testing::TestParamInfo<BrokenListingCase>& p) { return std::string(p.param.name); });

// ---- Rules files another program holds locked ---------------------------------

struct LockedCase {
  const char* name;
  friend void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  std::string screen;  // after the banner
  std::string log;     // after the run header
};

class LockedRulesFileTest : public ::testing::TestWithParam<LockedCase> {};

// B.RUL and D.RUL are held open by an editor (Windows: error 32, a sharing
// violation). B keeps the area the index gave it; D, which the index never
// named, stands in it without a tag. The run goes on and fails.
TEST_P(LockedRulesFileTest, KeepsTheTagTheIndexHadForIt) {
  const LockedCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{"A.RUL", "Area        : GER.A\r\n"},
                   {"B.RUL", "Area        : GER.B\r\n"},
                   {"C.RUL", "Area: ger.c\r\n"},
                   {"D.RUL", "Area        : GER.D\r\n"}});
  dir.Write("fe/RULELIST.FE", MakeIndexImage({{"GER.OLDA", "A.RUL"}, {"GER.OLDB", "B.RUL"}}));
  SetOldTime(dir.At("fe/RULELIST.FE"));
  const auto before = Snapshot(dir.path());

  TestPlatform test;
  FaultInjector platform(test);
  LockRulesFiles(platform, {"B.RUL", "D.RUL"}, 32);
  const Outcome run = RunIn(dir, test, platform, c.args);

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.screen, c.screen);
  EXPECT_EQ(run.log, kLogHead + c.log);
  const bool file = c.args[0] == "FILE";
  ExpectUntouchedBut(before, Snapshot(dir.path()),
                     file ? std::vector<std::string>{"rules/C.RUL", "fe/RULELIST.FE"}
                          : std::vector<std::string>{"fe/RULELIST.FE"});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"GER.A", "A.RUL"}, {"GER.OLDB", "B.RUL"}, {"GER.C", "C.RUL"}, {"", "D.RUL"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LockedRulesFileTest,
    ::testing::Values(
        LockedCase{"File",
                   {"FILE"},
                   kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                       ScreenCheck("A.RUL", words::kOk) + ScreenCheck("B.RUL", words::IoError(32)) +
                       ScreenCheck("C.RUL", words::kUCase + words::kModified) +
                       ScreenCheck("D.RUL", words::IoError(32)) + ScreenWrite(4) +
                       ScreenReport(1, 1, 0, 2),
                   LogCall("FILE", kTestClock) + LogReadConfig(kTestClock) +
                       LogIndexSupport(kTestClock) + LogCheck("A.RUL", words::kOk, kTestClock) +
                       LogCheck("B.RUL", words::IoError(32), kTestClock) +
                       LogCheck("C.RUL", words::kUCase + words::kModified, kTestClock) +
                       LogCheck("D.RUL", words::IoError(32), kTestClock) + LogWrite(4, kTestClock) +
                       LogReport(1, 1, 0, 2, kTestClock)},
        LockedCase{
            "Index",
            {"INDEX"},
            kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport +
                ScreenError(words::IoError(32, "B.RUL")) +
                ScreenError(words::IoError(32, "D.RUL")) + ScreenWrite(4),
            LogCall("INDEX", kTestClock) + LogReadConfig(kTestClock) + LogIndexSupport(kTestClock) +
                LogError(words::IoError(32, "B.RUL"), kTestClock) +
                LogError(words::IoError(32, "D.RUL"), kTestClock) + LogWrite(4, kTestClock)}),
    [](const ::testing::TestParamInfo<LockedCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend::testing
