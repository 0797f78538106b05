// One run at a time: a run takes the lock of the rules folder right after
// reading TAGMEND.CFG and holds it to its end; a run that finds it held
// says so, waits, and when the other run holds it through the whole wait,
// stops with error 33 and writes nothing. Through the in-memory platform,
// whose lock a test takes and holds as another run would.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "support/e2e.h"
#include "support/fault_injector.h"
#include "support/memory_platform.h"
#include "support/status_lines.h"

namespace tagmend::testing {
namespace {

constexpr FileTime kOld{1'600'000'000, 123'456'789};
const std::string kWaiting = ScreenInfo(words::kLockWaiting);

// A system with a file to mend, one to give a header from the area list,
// an index, and a temporary file that a killed run left.
void MakeSystem(MemoryPlatform* p, const std::string& rulesPath = "rules\\") {
  p->AddFile("TAGMEND.CFG", "RulesPath " + rulesPath + "\r\nFEPath   fe\\\r\n", kOld);
  p->AddFile("rules\\A.RUL", "Area: ger.a\r\nRule 1.\r\n", kOld);
  p->AddFile("rules\\NOHEAD.RUL", "No header.\r\n", kOld);
  p->AddFile("rules\\FIDOGER.BBS", "NOHEAD.RUL   GER.NOHEAD - Without a header\r\n", kOld);
  p->AddFile("rules\\.tagmend-n-0123456789", "", kOld);  // left by a killed run
  p->AddFile("fe\\RULELIST.FE", "", kOld);
}

std::map<std::string, MemoryFile> FilesButLog(const MemoryPlatform& p) {
  std::map<std::string, MemoryFile> files = p.files();
  files.erase("TAGMEND.LOG");
  return files;
}

void ExpectSameFiles(const std::map<std::string, MemoryFile>& before,
                     const std::map<std::string, MemoryFile>& after) {
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [path, file] : before) {
    ASSERT_EQ(after.count(path), 1u) << path << " is gone";
    EXPECT_EQ(after.at(path).contents, file.contents) << path;
    EXPECT_EQ(after.at(path).mtime, file.mtime) << path;
    EXPECT_EQ(after.at(path).inode, file.inode) << path << " was replaced";
  }
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  std::string screen;  // after the banner; "" for a quiet run
  std::string log;     // the whole log; "" where there is none
};

class RunLockHeldTest : public ::testing::TestWithParam<RefusedCase> {};

// Another run holds the lock through the whole wait: the waiting line, the
// error line with the rules folder as configured, nothing else of the run
// (no detection, no sweep, no scan, no index, no report), nothing written
// but the log, status 1.
TEST_P(RunLockHeldTest, StopsWithError33AndWritesNothing) {
  const RefusedCase& c = GetParam();
  MemoryPlatform p;
  p.arguments = c.args;
  MakeSystem(&p);
  std::unique_ptr<RunLock> otherRun;
  ASSERT_TRUE(p.LockRunFolder("rules", 0, nullptr, &otherRun).ok());
  p.lockWaits.clear();
  const auto before = FilesButLog(p);

  EXPECT_EQ(RunProgram(p), 1);
  EXPECT_EQ(p.screen, c.screen.empty() ? "" : kBanner + c.screen);
  EXPECT_EQ(p.Contents("TAGMEND.LOG"), c.log);
  EXPECT_EQ(p.HasFile("TAGMEND.LOG"), !c.log.empty());
  ExpectSameFiles(before, FilesButLog(p));
  EXPECT_TRUE(p.replaced.empty());
  // The program's own wait: a minute.
  EXPECT_EQ(p.lockWaits, std::vector<int>{60});
  EXPECT_TRUE(p.RunLockHeld("rules"));  // still the other run's
}

const std::string kRefusedScreen =
    kScreenReadConfig + kWaiting + ScreenError(words::IoError(33, "rules\\"));
const std::string kRefusedLog = LogReadConfig(kTestClock) +
                                LogInfo(words::kLockWaiting, kTestClock) +
                                LogError(words::IoError(33, "rules\\"), kTestClock);

INSTANTIATE_TEST_SUITE_P(
    Runs, RunLockHeldTest,
    ::testing::Values(RefusedCase{"FileRun",
                                  {"FILE"},
                                  kScreenFileMode + kRefusedScreen,
                                  kLogHead + LogCall("FILE", kTestClock) + kRefusedLog},
                      RefusedCase{"IndexRun",
                                  {"INDEX", "-F"},
                                  kScreenIndexMode + kRefusedScreen,
                                  kLogHead + LogCall("INDEX -F", kTestClock) + kRefusedLog},
                      RefusedCase{
                          "Preview",
                          {"FILE", "-D"},
                          kScreenFileMode + kRefusedScreen + ScreenInfo(words::kNothingWritten),
                          ""},
                      RefusedCase{"QuietRun",
                                  {"FILE", "/Q"},
                                  "",
                                  kLogHead + LogCall("FILE /Q", kTestClock) + kRefusedLog}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// The other run ends while this one waits: this one then takes the lock and
// does its whole work, the waiting line in front of it.
TEST(RunLockTest, TakesTheLockWhenTheOtherRunEndsDuringTheWait) {
  MemoryPlatform p;
  p.arguments = {"FILE"};
  MakeSystem(&p);
  std::unique_ptr<RunLock> otherRun;
  ASSERT_TRUE(p.LockRunFolder("rules\\", 0, nullptr, &otherRun).ok());
  p.whileLockWaited = [&otherRun] { otherRun.reset(); };

  EXPECT_EQ(RunProgram(p), 0);
  EXPECT_EQ(p.screen, kBanner + kScreenFileMode + kScreenReadConfig + kWaiting +
                          kScreenAreaListSupport + kScreenIndexSupport +
                          ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                          ScreenCheck("NOHEAD.RUL", words::kAutoAdded) + ScreenWrite(2) +
                          ScreenReport(0, 2, 1, 0));
  EXPECT_NE(p.Contents("TAGMEND.LOG")
                .find(LogReadConfig(kTestClock) + LogInfo(words::kLockWaiting, kTestClock) +
                      LogAreaListSupport(kTestClock)),
            std::string::npos)
      << p.Contents("TAGMEND.LOG");
  EXPECT_FALSE(p.HasFile("rules/.tagmend-n-0123456789"));  // the sweep came after the lock
  EXPECT_FALSE(p.RunLockHeld("rules"));
}

// The lock is held while the run replaces files and until its channels are
// closed, and let go when the run ends; a run that finds it free shows no
// waiting line.
TEST(RunLockTest, IsHeldFromTheConfigurationToTheEndOfTheRun) {
  MemoryPlatform p;
  p.arguments = {"FILE"};
  MakeSystem(&p);
  FaultInjector watching(p);
  // Whether the lock is held at each replacement, each flush of the screen
  // and the last read of each file (by its path in the one form).
  std::vector<bool> heldAtReplace;
  std::vector<bool> heldAtFlush;
  std::map<std::string, bool> heldAtRead;
  watching.On(PlatformOp::ReplaceFile).Before([&](PlatformCall&) {
    heldAtReplace.push_back(p.RunLockHeld("rules"));
  });
  watching.On(PlatformOp::FlushStdout).Before([&](PlatformCall&) {
    heldAtFlush.push_back(p.RunLockHeld("rules"));
  });
  watching.On(PlatformOp::ReadFile).Before([&](PlatformCall& call) {
    heldAtRead[MemoryPlatform::Canonical(call.path)] = p.RunLockHeld("rules");
  });
  EXPECT_EQ(RunProgram(watching), 0);
  EXPECT_EQ(p.screen.find("another run"), std::string::npos);
  // TAGMEND.CFG is read before the lock is taken; every replacement (two
  // rules files and the index) is made under it.
  EXPECT_EQ(heldAtRead.at("TAGMEND.CFG"), false);
  EXPECT_EQ(heldAtReplace, (std::vector<bool>{true, true, true}));
  // Still held when the channels are closed at the end.
  EXPECT_EQ(heldAtFlush, std::vector<bool>{true});
  EXPECT_FALSE(p.RunLockHeld("rules"));
  EXPECT_EQ(p.lockWaits, std::vector<int>{60});
}

// Where the lock is taken: the rules folder as configured, "." for a rules
// path without a folder part, and the current folder when TAGMEND.CFG is
// missing; a rules folder that is not there has no lock, and the run goes
// on to report it as before.
struct FolderCase {
  const char* name;
  std::string config;  // TAGMEND.CFG, none when empty
  std::string locked;  // the folder another run holds
  std::string shown;   // the error line's name
};

class RunLockFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(RunLockFolderTest, IsTheRulesFolderAsConfigured) {
  const FolderCase& c = GetParam();
  MemoryPlatform p;
  p.arguments = {"FILE"};
  if (!c.config.empty()) p.AddFile("TAGMEND.CFG", c.config, kOld);
  p.AddFile("rules\\A.RUL", "Area        : GER.A\r\n", kOld);
  std::unique_ptr<RunLock> otherRun;
  ASSERT_TRUE(p.LockRunFolder(c.locked, 0, nullptr, &otherRun).ok());
  EXPECT_EQ(RunProgram(p), 1);
  EXPECT_NE(p.screen.find(kWaiting + ScreenError(words::IoError(33, c.shown))), std::string::npos)
      << p.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RunLockFolderTest,
    ::testing::Values(FolderCase{"Backslash", "RulesPath rules\\\r\n", "rules", "rules\\"},
                      FolderCase{"Slash", "RulesPath ./rules/\r\n", "rules", "./rules/"},
                      FolderCase{"NamePrefixInTheCurrentFolder", "RulesPath rules\r\n", ".", "."},
                      FolderCase{"NoConfiguration", "", ".", "."}),
    [](const ::testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

TEST(RunLockTest, AMissingRulesFolderHasNoLockAndIsReportedAsBefore) {
  MemoryPlatform p;
  p.arguments = {"FILE"};
  p.AddFile("TAGMEND.CFG", "RulesPath gone\\\r\n", kOld);
  EXPECT_EQ(RunProgram(p), 1);
  EXPECT_EQ(p.screen, kBanner + kScreenFileMode + kScreenReadConfig +
                          ScreenError(words::NotFound("RULELIST.FE")) +
                          ScreenError(words::IoError(3, "gone\\")) + ScreenReport(0, 0, 0, 0));
  EXPECT_EQ(p.lockWaits, std::vector<int>{60});
}

struct LockFileCase {
  const char* name;
  IoResult taken;           // what the platform's lock gives
  bool stops;               // the run stops with the lock file's error line
  const char* logged = "";  // the log's remark after the file's name
};

class RunLockFileTest : public ::testing::TestWithParam<LockFileCase> {};

// A lock file that is not to be trusted stops the run as a lock held
// through the wait does: the error line names the file in the rules folder
// as configured, the log adds the remark, nothing is written, status 1. A
// run that may not open or make the lock file (a failure without a remark)
// goes on without a lock, and does its whole work.
TEST_P(RunLockFileTest, StopsOnlyAtALockFileNotToBeTrusted) {
  const LockFileCase& c = GetParam();
  MemoryPlatform p;
  p.arguments = {"FILE"};
  MakeSystem(&p);
  FaultInjector lock(p);
  lock.On(PlatformOp::LockRunFolder).Fail(c.taken);
  const auto before = FilesButLog(p);

  const int status = RunProgram(lock);
  if (c.stops) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(p.screen, kBanner + kScreenFileMode + kScreenReadConfig +
                            ScreenError(words::IoError(5, "rules\\TAGMEND.LCK")));
    EXPECT_EQ(
        p.Contents("TAGMEND.LOG"),
        kLogHead + LogCall("FILE", kTestClock) + LogReadConfig(kTestClock) +
            LogError(words::IoError(5, std::string("rules\\TAGMEND.LCK ") + c.logged), kTestClock));
    ExpectSameFiles(before, FilesButLog(p));
    EXPECT_TRUE(p.replaced.empty());
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(p.screen, kBanner + kScreenFileMode + kScreenReadConfig + kScreenAreaListSupport +
                            kScreenIndexSupport +
                            ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                            ScreenCheck("NOHEAD.RUL", words::kAutoAdded) + ScreenWrite(2) +
                            ScreenReport(0, 2, 1, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    LockFiles, RunLockFileTest,
    ::testing::Values(
        LockFileCase{"NotAFileOfItsOwn", IoResult::Refused(kLockFileNotOwnRemark), true,
                     "lock file not a file of its own"},
        LockFileCase{"OpenToOthers", IoResult::Refused(kLockFileOpenRemark), true,
                     "lock file open to others"},
        LockFileCase{"MayNotBeMade", IoResult::Fail(kDosAccessDenied, "Permission denied"), false},
        LockFileCase{"ReadOnlyFileSystem",
                     IoResult::Fail(kDosAccessDenied, "Read-only file system"), false},
        LockFileCase{"NoSuchLock", IoResult::Fail(kDosOther, "No locks available"), false}),
    [](const ::testing::TestParamInfo<LockFileCase>& p) { return std::string(p.param.name); });

// Screens that read no configuration take no lock.
TEST(RunLockTest, NoLockWithoutAMode) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help"}, {"--version"}, {"SORT"}}) {
    MemoryPlatform p;
    p.arguments = args;
    std::unique_ptr<RunLock> otherRun;
    ASSERT_TRUE(p.LockRunFolder(".", 0, nullptr, &otherRun).ok());
    p.lockWaits.clear();
    RunProgram(p);
    EXPECT_TRUE(p.lockWaits.empty()) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(p.screen.find("another run"), std::string::npos);
  }
}

}  // namespace
}  // namespace tagmend::testing
