// The FILE loop replaces its rules files in groups that share their flushes
// to disk. What it shows must be what a run that replaced each file on its
// own would show, and no file's line may appear before its file is replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modes/file_mode.h"
#include "run/messages.h"
#include "scan/rules_scan.h"
#include "support/fault_injector.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {
namespace {

// A group of replacements, and what the screen and the log showed when it
// was handed over.
struct Seen {
  std::vector<std::string> paths;
  std::string screen;
  std::string log;
};

struct Outcome {
  std::string screen;
  std::string errors;
  std::string log;
  std::vector<std::string> files;
  std::vector<std::string> tags;
  int16_t ok, changed, autoCreated, skipped;
  std::string index;
};

// The run of `grouped` showed and wrote, field by field, what `oneByOne`
// did.
void ExpectSameOutcome(const Outcome& grouped, const Outcome& oneByOne) {
  EXPECT_EQ(grouped.screen, oneByOne.screen);
  EXPECT_EQ(grouped.errors, oneByOne.errors);
  EXPECT_EQ(grouped.log, oneByOne.log);
  EXPECT_EQ(grouped.files, oneByOne.files);
  EXPECT_EQ(grouped.tags, oneByOne.tags);
  EXPECT_EQ(grouped.index, oneByOne.index);
  EXPECT_EQ(grouped.ok, oneByOne.ok);
  EXPECT_EQ(grouped.changed, oneByOne.changed);
  EXPECT_EQ(grouped.autoCreated, oneByOne.autoCreated);
  EXPECT_EQ(grouped.skipped, oneByOne.skipped);
}

constexpr FileTime kOldTime{1000000000, 0};

const char* const kNames[] = {"A.RUL", "B.RUL", "BB.RUL", "C.RUL", "D.RUL",
                              "E.RUL", "F.RUL", "G.RUL",  "I.RUL"};

// A folder with every outcome of the loop: "Ok", a mend, a header from the
// area list, a mend and a header (two replacements), a read-only file that
// needs a mend, an unknown line with its beep, a name the list lacks, a link
// to a file that an earlier one mends, and a file of many lines.
void MakeFolder(const TempDir& dir) {
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  dir.Write("rules/A.RUL", "Area        : A.AREA\r\nBe kind.\r\n");
  dir.Write("rules/B.RUL", "  Area: b.area\r\nModerator: Someone\r\n");
  dir.Write("rules/C.RUL", "No header at all.\r\n");
  dir.Write("rules/D.RUL", "  Topic: no area line\r\n");
  dir.Write("rules/E.RUL", "Area: e.area\r\n");
  ::chmod(dir.At("rules/E.RUL").c_str(), 0444);
  dir.Write("rules/F.RUL", "Area        : f.area\r\nModerator              x: far colon\r\n");
  dir.Write("rules/G.RUL", "Not in the list.\r\n");
#ifndef _WIN32  // no symbolic links for a test to make there
  EXPECT_EQ(::symlink("B.RUL", dir.At("rules/BB.RUL").c_str()), 0);
#endif
  std::string many = "Area: i.area\r\n";
  for (int n = 0; n < 900; ++n) many += "Line " + std::to_string(n) + "\tof a long text\r\n";
  dir.Write("rules/I.RUL", many);
  dir.Write("rules/FIDOGER.BBS",
            "C.RUL        [U] C.AREA - See C\r\nD.RUL        D.AREA - See D\r\n");
  dir.Write("fe/RULELIST.FE", std::string(64, '\0'));
  // One old time for every file: the index stamp is the newest file's, and
  // both loops are to write the same one, whatever the clock did between them.
  for (const char* name : kNames) SetExactMtime(dir.At(std::string("rules/") + name), kOldTime);
}

// One FILE loop over a fresh folder: its files replaced in groups, or each
// on its own.
Outcome RunLoop(bool grouped, size_t capacity = 0, size_t* largestGroup = nullptr,
                const char* noHandleFor = nullptr) {
  TempDir dir;
  MakeFolder(dir);
  TestPlatform test;
  test.stdoutTerminal = true;  // colours, so their order shows too
  test.stderrTerminal = true;  // beeps
  // Groups go on to the real system whole (the POSIX platform batches them),
  // and each is noted with what the screen and the log showed then.
  test.groupsWhole = true;
  FaultInjector platform(test, FaultInjector::Groups::Whole);
  const std::string logPath = dir.At("TAGMEND.LOG");
  std::vector<Seen> groups;
  platform.On(PlatformOp::ReplaceFiles).Before([&](PlatformCall& call) {
    Seen seen{{}, WithoutColourSequences(test.screen), ReadWholeFile(logPath)};
    for (const FileReplacement& file : *call.group) seen.paths.push_back(file.path);
    groups.push_back(seen);
  });
  // Room for `capacity` files at once; 0: what the system tells.
  if (capacity != 0) {
    platform.On(PlatformOp::ReplaceGroupCapacity).Instead([capacity](PlatformCall& call) {
      *call.groupCapacity = capacity;
    });
  }
  // The first read of one file finds no file handle (the limit was lowered
  // during the run); the next finds one.
  if (noHandleFor != nullptr) {
    platform.On(PlatformOp::OpenRead)
        .Path(std::string("rules/") + noHandleFor)
        .Nth(1)
        .Fail(kDosTooManyOpenFiles, "Too many open files");
  }
  RunContext ctx(platform);
  ctx.settings.rulesPath = dir.path() + "/rules/";
  ctx.settings.fePath = dir.path() + "/fe/";
  ctx.settings.areaListSupport = true;
  ctx.settings.areaListPath = AreaListPath(ctx.settings);
  ctx.settings.indexSupport = true;
  SetupColorScheme(ctx);
  OpenConsole(ctx, false);
  ctx.log.Open(logPath);
  ScanRulesDirectory(ctx);
#ifdef _WIN32
  EXPECT_EQ(ctx.table.count(), 8);  // no link
#else
  EXPECT_EQ(ctx.table.count(), 9);
#endif
  if (grouped) {
    ProcessRulesFiles(ctx);
    // No file's line before its group is replaced.
    EXPECT_FALSE(groups.empty());
    for (const Seen& seen : groups) {
      for (const std::string& path : seen.paths) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        EXPECT_EQ(seen.screen.find("Check : " + name), std::string::npos) << name;
        EXPECT_EQ(seen.log.find("Check : " + name), std::string::npos) << name;
        // ... and the line is there once the run is done, as the search
        // above looks for it.
        EXPECT_NE(WithoutColourSequences(test.screen).find("Check : " + name), std::string::npos)
            << name;
      }
    }
  } else {
    ProcessRulesFiles(ctx, Replacing::OneByOne);
  }
  ctx.console.Close();
  ctx.log.Close();
  if (largestGroup != nullptr) {
    *largestGroup = 0;
    for (const Seen& seen : groups) {
      *largestGroup = std::max(*largestGroup, seen.paths.size());
    }
  }

  Outcome out{test.screen,
              test.errors,
              dir.Read("TAGMEND.LOG"),
              {},
              {},
              ctx.counters.ok,
              ctx.counters.changed,
              ctx.counters.autoCreated,
              ctx.counters.skipped,
              dir.Read("fe/RULELIST.FE")};
  for (const char* name : kNames) out.files.push_back(dir.Read(std::string("rules/") + name));
  for (const RulesFileEntry& entry : ctx.table.entries) out.tags.push_back(entry.areaTag);
  ::chmod(dir.At("rules/E.RUL").c_str(), 0644);
  return out;
}

TEST(ReplacementGroupTest, ShowsAndWritesExactlyWhatFilesDoneOneByOneDo) {
  const Outcome oneByOne = RunLoop(false);
  ExpectSameOutcome(RunLoop(true), oneByOne);

  // The folder really holds every case.
  EXPECT_NE(oneByOne.log.find(words::kModified), std::string::npos);
  EXPECT_NE(oneByOne.log.find(words::IoError(5)), std::string::npos);
  EXPECT_NE(oneByOne.log.find(words::kUnknownLine), std::string::npos);
  EXPECT_NE(oneByOne.errors.find('\a'), std::string::npos);
  EXPECT_EQ(oneByOne.autoCreated, 2);
  // BB is B under another name, next in turn: B's mend reaches it first,
  // so it is "Ok".
#ifndef _WIN32
  EXPECT_NE(oneByOne.log.find(LogCheck("BB.RUL", words::kOk, kTestClock)), std::string::npos);
#endif
}

// Where the file handles left allow few files at once (the platform says
// so), the groups are no larger, and what the run shows and writes is still
// what files done one by one give.
TEST(ReplacementGroupTest, GroupsHoldNoMoreFilesThanThePlatformHasRoomFor) {
  const Outcome oneByOne = RunLoop(false);
  for (const size_t capacity : {1u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "room for " << capacity);
    size_t largest = 0;
    const Outcome grouped = RunLoop(true, capacity, &largest);
    EXPECT_EQ(largest, capacity);
    ExpectSameOutcome(grouped, oneByOne);
  }
}

// A file that finds no file handle while its group holds others (the limit
// was lowered during the run) waits for the group to be replaced and is
// read then: the run shows and writes what files done one by one give.
TEST(ReplacementGroupTest, AFileThatFindsNoHandleIsReadAgainOnceTheGroupIsDone) {
  const Outcome oneByOne = RunLoop(false);
  for (const char* name : {"D.RUL", "F.RUL"}) {  // each read while others wait
    SCOPED_TRACE(name);
    ExpectSameOutcome(RunLoop(true, 0, nullptr, name), oneByOne);
  }
}

}  // namespace
}  // namespace tagmend::testing
