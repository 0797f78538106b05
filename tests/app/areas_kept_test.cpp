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
#include "support/system_state.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool EndsWith(const std::string& path, const std::string& tail) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
}

// The real system, but the rules folder's listing breaks off after a few
// entries, and the rules files named in `locked` cannot be opened.
class BreakingPlatform : public TestPlatform {
 public:
  size_t listedBeforeFailure = 0;
  int listingCode = 0;  // 0: the listing is whole
  std::vector<std::string> locked;
  int lockedCode = 0;

  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    const IoResult listed = TestPlatform::ListDirectory(dir, entries);
    if (listingCode == 0 || !listed.ok() || !EndsWith(dir, "rules")) return listed;
    if (entries->size() > listedBeforeFailure) entries->resize(listedBeforeFailure);
    return IoResult::Fail(listingCode, "injected read failure part way");
  }
  using TestPlatform::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override {
    for (const std::string& name : locked) {
      if (EndsWith(path, "rules/" + name)) return IoResult::Fail(lockedCode, "injected lock");
    }
    return TestPlatform::OpenRead(path, file, purpose);
  }
};

struct Outcome {
  std::string screen;  // after the banner
  std::string log;
  int exitStatus;
};

Outcome RunIn(const TempDir& dir, BreakingPlatform& platform,
              const std::vector<std::string>& args) {
  platform.arguments = args;
  int status = -1;
  {
    ScopedCurrentDir cwd(dir.path());
    status = RunProgram(platform);
  }
  EXPECT_EQ(platform.screen.compare(0, kBanner.size(), kBanner), 0) << platform.screen;
  return Outcome{platform.screen.substr(kBanner.size()), dir.Read("TAGMEND.LOG"), status};
}

const std::string kLogHead =
    "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved\r\n";

const std::string kScreenZeros =
    "? Report: Ok                0 \n"
    "          Changed           0 \n"
    "          Auto-Created      0 \n"
    "          Skipped           0 \n";
const std::string kLogZeros =
    "+ 14:03:27  Report: Ok                    0 \r\n"
    "                    Changed               0 \r\n"
    "                    Auto-Created          0 \r\n"
    "                    Skipped               0 \r\n"
    " \r\n";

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

  BreakingPlatform platform;
  platform.listedBeforeFailure = 2;
  platform.listingCode = 31;
  const Outcome run = RunIn(dir, platform, c.args);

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
    "? Mode  : FILE\n"
    "? Read  : TAGMEND.CFG\n"
    "? Error : File I/O-Error: 31 -> FIDOGER.BBS\n"
    "? Info  : RULELIST.FE Support\n"
    "? Error : File I/O-Error: 31 -> rules\\\n" +
    kScreenZeros;
std::string FileLog(const std::string& command) {
  return "# 14:03:27  Aufruf: " + command +
         "\r\n"
         "  14:03:27  Read  : TAGMEND.CFG\r\n"
         "! 14:03:27  Error : File I/O-Error: 31 -> FIDOGER.BBS\r\n"
         "  14:03:27  Info  : RULELIST.FE Support!\r\n"
         "! 14:03:27  Error : File I/O-Error: 31 -> rules\\\r\n" +
         kLogZeros;
}
const std::string kIndexScreen =
    "? Mode  : INDEX\n"
    "? Read  : TAGMEND.CFG\n"
    "? Info  : RULELIST.FE Support\n"
    "? Error : File I/O-Error: 31 -> rules\\\n";
std::string IndexLog(const std::string& command) {
  return "# 14:03:27  Aufruf: " + command +
         "\r\n"
         "  14:03:27  Read  : TAGMEND.CFG\r\n"
         "  14:03:27  Info  : RULELIST.FE Support!\r\n"
         "! 14:03:27  Error : File I/O-Error: 31 -> rules\\\r\n";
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

  BreakingPlatform platform;
  platform.locked = {"B.RUL", "D.RUL"};
  platform.lockedCode = 32;
  const Outcome run = RunIn(dir, platform, c.args);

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
    ::testing::Values(LockedCase{"File",
                                 {"FILE"},
                                 "? Mode  : FILE\n"
                                 "? Read  : TAGMEND.CFG\n"
                                 "? Info  : RULELIST.FE Support\n"
                                 "? Check : A.RUL             Ok\n"
                                 "? Check : B.RUL             File I/O-Error: 32 \n"
                                 "? Check : C.RUL             UCase for FE Modified \n"
                                 "? Check : D.RUL             File I/O-Error: 32 \n"
                                 "? Write : RULELIST.FE       4 Rules\n"
                                 "? Report: Ok                1 \n"
                                 "          Changed           1 \n"
                                 "          Auto-Created      0 \n"
                                 "          Skipped           2 \n",
                                 "# 14:03:27  Aufruf: FILE\r\n"
                                 "  14:03:27  Read  : TAGMEND.CFG\r\n"
                                 "  14:03:27  Info  : RULELIST.FE Support!\r\n"
                                 "+ 14:03:27  Check : " +
                                     LogName("A.RUL") +
                                     "Ok\r\n"
                                     "+ 14:03:27  Check : " +
                                     LogName("B.RUL") +
                                     "File I/O-Error: 32 \r\n"
                                     "+ 14:03:27  Check : " +
                                     LogName("C.RUL") +
                                     "UCase for FE Modified \r\n"
                                     "+ 14:03:27  Check : " +
                                     LogName("D.RUL") +
                                     "File I/O-Error: 32 \r\n"
                                     "+ 14:03:27  Write : RULELIST.FE           4 Rules\r\n"
                                     "+ 14:03:27  Report: Ok                    1 \r\n"
                                     "                    Changed               1 \r\n"
                                     "                    Auto-Created          0 \r\n"
                                     "                    Skipped               2 \r\n"
                                     " \r\n"},
                      LockedCase{"Index",
                                 {"INDEX"},
                                 "? Mode  : INDEX\n"
                                 "? Read  : TAGMEND.CFG\n"
                                 "? Info  : RULELIST.FE Support\n"
                                 "? Error : File I/O-Error: 32 -> B.RUL\n"
                                 "? Error : File I/O-Error: 32 -> D.RUL\n"
                                 "? Write : RULELIST.FE       4 Rules\n",
                                 "# 14:03:27  Aufruf: INDEX\r\n"
                                 "  14:03:27  Read  : TAGMEND.CFG\r\n"
                                 "  14:03:27  Info  : RULELIST.FE Support!\r\n"
                                 "! 14:03:27  Error : File I/O-Error: 32 -> B.RUL\r\n"
                                 "! 14:03:27  Error : File I/O-Error: 32 -> D.RUL\r\n"
                                 "+ 14:03:27  Write : RULELIST.FE           4 Rules\r\n"}),
    [](const ::testing::TestParamInfo<LockedCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend::testing
