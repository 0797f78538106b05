// Whole runs over a small system in which one platform call fails: the
// message on the right channel, the counters, the exit status, and every file
// on disk that the run did not change as it was, byte for byte and to the
// nanosecond of its modification time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "index/index_reader.h"
#include "support/fault_injector.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {
namespace {

// ---- The faults --------------------------------------------------------------

enum class Call {
  List,          // ListDirectory of a folder
  Open,          // OpenRead of a file
  Read,          // a Read of a file opened by OpenRead
  Replace,       // ReplaceFile (the temporary file, its flush, the rename, its time)
  Unflushed,     // ReplaceFile replaces the file, but its folder cannot be flushed
  LogOpen,       // OpenAppend
  LogAppend,     // an Append to the log
  TimeNotSet,    // ReplaceFile replaces the file, but cannot give it its time
  ConsoleWrite,  // WriteStdout of bytes that hold the target text
  ConsoleFlush,  // FlushStdout
};

struct Fault {
  Call call;
  std::string target;  // the path (or its last parts) the call is about; "." the current folder
  int nth;             // the nth call of that kind on that target fails
  int code;            // with this DOS code (the screen's calls have none: they give false)
};

bool FirstOpening(const PlatformCall& call) {
  return call.opening == 1;
}

// Makes `fault` happen on `platform`; the rule's hits() are the failures
// handed out. A failing call touches nothing.
FaultRule& Inject(FaultInjector& platform, const Fault& fault) {
  const int code = fault.code;
  // The nth call of `op` on the target.
  const auto nth = [&](PlatformOp op) -> FaultRule& {
    return platform.On(op).Path(fault.target).Nth(fault.nth);
  };
  switch (fault.call) {
    case Call::List:
      return nth(PlatformOp::ListDirectory).Fail(code);
    case Call::Open:
      return nth(PlatformOp::OpenRead).Fail(code);
    case Call::Read:
      // Counted within the first opening of the file.
      return nth(PlatformOp::Read).Where(FirstOpening).Fail(code);
    case Call::Replace:
      return nth(PlatformOp::ReplaceFile).Fail(code);
    case Call::Unflushed:
      return nth(PlatformOp::ReplaceFile).After([code](PlatformCall& c) {
        ASSERT_TRUE(c.result->ok()) << "the replacement failed before its fault";
        c.replacement->FailedInPlace(IoResult::Fail(code, "injected fault"));
      });
    case Call::TimeNotSet:
      return nth(PlatformOp::ReplaceFile).After([code](PlatformCall& c) {
        ASSERT_TRUE(c.result->ok()) << "the replacement failed before its fault";
        c.replacement->timeError = code;
      });
    case Call::LogOpen:
      return nth(PlatformOp::OpenAppend).Fail(code);
    case Call::LogAppend:
      // Counted within the first opening of the log.
      return nth(PlatformOp::Append).Where(FirstOpening).Fail(code);
    case Call::ConsoleWrite: {
      const std::string text = fault.target;
      return platform.On(PlatformOp::WriteStdout)
          .Where([text](const PlatformCall& c) { return c.bytes->find(text) != std::string::npos; })
          .Nth(fault.nth)
          .Instead([](PlatformCall& c) { *c.answer = false; });
    }
    case Call::ConsoleFlush:
      return platform.On(PlatformOp::FlushStdout).Nth(fault.nth).Instead([](PlatformCall& c) {
        *c.answer = false;
      });
  }
  throw std::invalid_argument("no such call");
}

// ---- The system --------------------------------------------------------------

// GOOD.RUL is in order, MEND.RUL needs its header mended, NEW.RUL gets one
// from the area list; the index lies in fe/.
const std::string kGood = "Area        : GOOD.ECHO\r\nBe nice.\r\n";
const std::string kMend = "Area: mend.echo\r\nBe kind.\r\n";
const std::string kNew = "No header here.\r\n";
const std::string kAreaList = "NEW.RUL      NEW.ECHO - A new echo\r\n";
const std::string kOldLog = "an earlier run\r\n";
const std::string kOldIndex = std::string(64, '\x01');
constexpr int64_t kOldSeconds = 1000000000;  // 2001-09-09

// The system of support/system_state.h with these rules files, an area
// list, an old index and an earlier run's log, each file with a time of its
// own, to the nanosecond.
void MakeSystemWithAreaList(const TempDir& dir) {
  MakeSystem(dir, {{"GOOD.RUL", kGood}, {"MEND.RUL", kMend}, {"NEW.RUL", kNew}});
  dir.Write("TAGMEND.LOG", kOldLog);
  dir.Write("rules/FIDOGER.BBS", kAreaList);
  dir.Write("fe/RULELIST.FE", kOldIndex);
  const char* const files[] = {"TAGMEND.CFG",    "TAGMEND.LOG",   "rules/GOOD.RUL",
                               "rules/MEND.RUL", "rules/NEW.RUL", "rules/FIDOGER.BBS",
                               "fe/RULELIST.FE"};
  int32_t nanoseconds = 111111111;
  for (const char* file : files) {
    ASSERT_TRUE(SetExactMtime(dir.At(file), FileTime{kOldSeconds, nanoseconds}));
    nanoseconds += 111111111;
  }
}

// ---- The expected lines ------------------------------------------------------

using words::IoError;

// The three rules files' Check lines in a run without a fault.
const std::string kScreenGood = ScreenCheck("GOOD.RUL", words::kOk);
const std::string kScreenMend = ScreenCheck("MEND.RUL", words::kUCase + words::kModified);
const std::string kScreenNew = ScreenCheck("NEW.RUL", words::kAutoAdded);
const std::string kLogGood = LogCheck("GOOD.RUL", words::kOk);
const std::string kLogMend = LogCheck("MEND.RUL", words::kUCase + words::kModified);
const std::string kLogNew = LogCheck("NEW.RUL", words::kAutoAdded);

// A run's screen or log as its lines, each with its end; a report is one
// piece, the last of a FILE run.
using Lines = std::vector<std::string>;

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Text(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// A line without its end: the start of a line with more words.
std::string Start(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

const Lines kLogStart = {kOldLog, kLogHead, LogCall("FILE")};

struct Counts {
  int16_t ok, changed, autoCreated, skipped;
};

struct FailCase {
  const char* name;
  friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
  const char* mode;
  std::optional<Fault> fault;
  Lines screen;        // after the banner
  Lines log;           // the whole log, times masked
  std::string errors;  // standard error
  Counts counts;
  int exitStatus;
  Lines changed;                   // files the run rewrites; every other file stays as it was
  std::optional<Lines> indexTags;  // the area tags of the new index (it must be in `changed`)
};

// What a run without a fault does.
const Lines kCleanScreen = {kScreenFileMode,     kScreenReadConfig, kScreenAreaListSupport,
                            kScreenIndexSupport, kScreenGood,       kScreenMend,
                            kScreenNew,          ScreenWrite(3),    ScreenReport(1, 2, 1, 0)};
const Lines kCleanLog = Join({kLogStart,
                              {LogReadConfig(), LogAreaListSupport(), LogIndexSupport(), kLogGood,
                               kLogMend, kLogNew, LogWrite(3), LogReport(1, 2, 1, 0)}});
const Lines kCleanChanged = {"rules/MEND.RUL", "rules/NEW.RUL", "fe/RULELIST.FE"};
const Lines kCleanTags = {"GOOD.ECHO", "MEND.ECHO", "NEW.ECHO"};

// A run whose configuration could not be read, its own lines on the screen
// and in the log given: the rules are looked for in the current folder,
// which holds none.
FailCase NoConfiguration(const char* name, Fault fault, const Lines& screenLines,
                         const Lines& logLines) {
  const Lines screen = Join({{kScreenFileMode},
                             screenLines,
                             {ScreenError(words::NotFound("RULELIST.FE")),
                              ScreenError(words::NoRulesFiles("")), ScreenReport(0, 0, 0, 0)}});
  const Lines log = Join({kLogStart,
                          logLines,
                          {LogError(words::NotFound("RULELIST.FE")),
                           LogError(words::NoRulesFiles("")), LogReport(0, 0, 0, 0)}});
  return FailCase{name, "FILE", fault, screen, log, "", {0, 0, 0, 0}, 1, {}, std::nullopt};
}

// The place of the line of `lines` that starts with `start`.
size_t LineAt(const Lines& lines, const std::string& start) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(start, 0) == 0) return i;
  }
  throw std::invalid_argument("no line starts with " + start);
}

// A FILE run in which one of the rules files is not done: its status line
// and the report differ from the clean run.
FailCase FileNotDone(const char* name, Fault fault, const std::string& file,
                     const std::string& words, Counts counts, Lines changed, Lines tags) {
  Lines screen = kCleanScreen;
  Lines log = kCleanLog;
  screen[LineAt(screen, Start(ScreenCheck(file, "")))] = ScreenCheck(file, words);
  log[LineAt(log, Start(LogCheck(file, "")))] = LogCheck(file, words);
  screen.back() = ScreenReport(counts.ok, counts.changed, counts.autoCreated, counts.skipped);
  log.back() = LogReport(counts.ok, counts.changed, counts.autoCreated, counts.skipped);
  return FailCase{name, "FILE", fault, screen, log, "", counts, 1, changed, tags};
}

// A FILE run that does every file, as the clean run does, but shows the
// error line `error` after the status line of `after` (a rules file's Check
// line, RULELIST.FE's Write line).
FailCase DoneWithError(const char* name, Fault fault, const std::string& after,
                       const std::string& error, Lines changed, std::optional<Lines> tags) {
  const bool index = after == "RULELIST.FE";
  Lines screen = kCleanScreen;
  Lines log = kCleanLog;
  const size_t onScreen = LineAt(screen, Start(index ? ScreenWrite(3) : ScreenCheck(after, "")));
  screen.insert(screen.begin() + static_cast<std::ptrdiff_t>(onScreen) + 1, ScreenError(error));
  const size_t inLog = LineAt(log, Start(index ? LogWrite(3) : LogCheck(after, "")));
  log.insert(log.begin() + static_cast<std::ptrdiff_t>(inLog) + 1, LogError(error));
  return FailCase{name, "FILE", fault, screen, log, "", {1, 2, 1, 0}, 1, changed, tags};
}

// A FILE run that does every file, as the clean run does, but whose log
// tells `words` for `file`.
FailCase LogTellsOtherWords(const char* name, Fault fault, const std::string& file,
                            const std::string& words) {
  Lines log = kCleanLog;
  log[LineAt(log, Start(LogCheck(file, "")))] = LogCheck(file, words);
  return FailCase{name, "FILE",       fault, kCleanScreen,  log,
                  "",   {1, 2, 1, 0}, 1,     kCleanChanged, kCleanTags};
}

// An INDEX run reads the files only as far as their area lines and writes
// nothing but the index.
const Lines kIndexLogStart = {kOldLog, kLogHead, LogCall("INDEX")};
const Lines kIndexTags = {"GOOD.ECHO", "MEND.ECHO", ""};

FailCase IndexRun(const char* name, std::optional<Fault> fault, const Lines& screenErrors,
                  const Lines& logErrors, bool written, const Lines& tags) {
  Lines screen = {kScreenIndexMode, kScreenReadConfig, kScreenIndexSupport};
  Lines log = Join({kIndexLogStart, {LogReadConfig(), LogIndexSupport()}});
  // A file's error line comes before the index line, the index's own after it.
  const bool indexError = fault && fault->call == Call::Replace;
  if (!indexError) {
    screen.insert(screen.end(), screenErrors.begin(), screenErrors.end());
    log.insert(log.end(), logErrors.begin(), logErrors.end());
  }
  if (written || indexError) {
    screen.push_back(ScreenWrite(3));
    log.push_back(LogWrite(3));
  }
  if (indexError) {
    screen.insert(screen.end(), screenErrors.begin(), screenErrors.end());
    log.insert(log.end(), logErrors.begin(), logErrors.end());
  }
  const Lines changed = written ? Lines{"fe/RULELIST.FE"} : Lines{};
  // It counts nothing (it has no report): it asks for its index itself.
  return FailCase{name,         "INDEX",
                  fault,        screen,
                  log,          "",
                  {0, 0, 0, 0}, fault ? 1 : 0,
                  changed,      written ? std::optional<Lines>(tags) : std::nullopt};
}

// ---- The run -----------------------------------------------------------------

// The log with the time of day of every entry's line masked.
std::string MaskTimes(const std::string& log) {
  static const std::regex kEntryTime("(^|\r\n)([#+! ] )[0-9]{2}:[0-9]{2}:[0-9]{2}(  )");
  return std::regex_replace(log, kEntryTime, std::string("$1$2") + kMaskedTime + "$3");
}

// The screen from its first status line on: the banner holds none.
std::string AfterBanner(const std::string& screen) {
  const size_t first = screen.rfind("? ", 0) == 0 ? 0 : screen.find("\n? ");
  return first == std::string::npos ? "" : screen.substr(first == 0 ? 0 : first + 1);
}

class FailurePathTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailurePathTest, ReportsAndKeepsEveryFile) {
  const FailCase& c = GetParam();
  TempDir dir;
  MakeSystemWithAreaList(dir);
  const std::map<std::string, FileState> before = Snapshot(dir.path());

  TestPlatform test;
  test.arguments = {c.mode};
  FaultInjector platform(test);
  const FaultRule* fault = c.fault ? &Inject(platform, *c.fault) : nullptr;
  RunContext ctx(platform);
  {
    ScopedCurrentDir cwd(dir.path());
    RunDriver(ctx);
  }
  EXPECT_EQ(fault == nullptr ? 0 : fault->hits(), c.fault ? 1 : 0) << "the fault was not met once";

  EXPECT_EQ(AfterBanner(test.screen), Text(c.screen));
  EXPECT_EQ(MaskTimes(dir.Read("TAGMEND.LOG")), Text(c.log));
  EXPECT_EQ(test.errors, c.errors);
  EXPECT_EQ(ctx.counters.ok, c.counts.ok);
  EXPECT_EQ(ctx.counters.changed, c.counts.changed);
  EXPECT_EQ(ctx.counters.autoCreated, c.counts.autoCreated);
  EXPECT_EQ(ctx.counters.skipped, c.counts.skipped);
  EXPECT_EQ(ExitStatus(ctx), c.exitStatus);

  const std::map<std::string, FileState> after = Snapshot(dir.path());
  for (const auto& [path, state] : before) {
    if (path == "TAGMEND.LOG") continue;  // compared line by line above
    const auto now = after.find(path);
    ASSERT_NE(now, after.end()) << path << " is gone";
    const bool mayChange = std::find(c.changed.begin(), c.changed.end(), path) != c.changed.end();
    if (!mayChange) {
      EXPECT_TRUE(now->second == state) << path << " changed";
    } else {
      EXPECT_NE(now->second.bytes, state.bytes) << path << " was to be rewritten";
      if (path.rfind("rules/", 0) == 0) {
        // A rewritten rules file keeps its time, to the nanosecond.
        EXPECT_EQ(now->second.mtime, state.mtime) << path;
      }
    }
  }
  for (const auto& item : after) {
    EXPECT_NE(before.count(item.first), 0u) << "left behind: " << item.first;
  }

  if (c.indexTags) {
    const DecodedIndex index = DecodeRulesIndex(dir.Read("fe/RULELIST.FE"));
    ASSERT_TRUE(index.valid);
    Lines tags;
    for (const auto& entry : index.entries) tags.push_back(entry.first);
    EXPECT_EQ(tags, *c.indexTags);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailurePathTest,
    ::testing::Values(
        FailCase{"NoFault",
                 "FILE",
                 std::nullopt,
                 kCleanScreen,
                 kCleanLog,
                 "",
                 {1, 2, 1, 0},
                 0,
                 kCleanChanged,
                 kCleanTags},

        // ---- Fixed names looked up in a folder that cannot be listed: an
        // error line, then the file counts as missing. The log is opened
        // under its own name; its error line waits for the console.
        FailCase{"LogLookupUnlistable",
                 "FILE",
                 Fault{Call::List, ".", 1, 5},
                 Join({{ScreenError(IoError(5, "TAGMEND.LOG"))}, kCleanScreen}),
                 Join({kLogStart,
                       {LogError(IoError(5, "TAGMEND.LOG"))},
                       Lines(kCleanLog.begin() + 3, kCleanLog.end())}),
                 "",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},
        NoConfiguration(
            "ConfigurationLookupUnlistable", Fault{Call::List, ".", 2, 4},
            {ScreenError(IoError(4, "TAGMEND.CFG")), ScreenError(words::NotFound("TAGMEND.CFG"))},
            {LogError(IoError(4, "TAGMEND.CFG")), LogError(words::NotFound("TAGMEND.CFG"))}),
        // Without the area list NEW.RUL gets no header; the index is there.
        FailCase{"AreaListLookupUnlistable",
                 "FILE",
                 Fault{Call::List, "rules", 1, 5},
                 Lines{kScreenFileMode, kScreenReadConfig, ScreenError(IoError(5, "FIDOGER.BBS")),
                       kScreenIndexSupport, kScreenGood, kScreenMend,
                       ScreenCheck("NEW.RUL", words::kNameNotFound), ScreenWrite(3),
                       ScreenReport(1, 1, 0, 1)},
                 Join({kLogStart,
                       {LogReadConfig(), LogError(IoError(5, "FIDOGER.BBS")), LogIndexSupport(),
                        kLogGood, kLogMend, LogCheck("NEW.RUL", words::kNameNotFound), LogWrite(3),
                        LogReport(1, 1, 0, 1)}}),
                 "",
                 {1, 1, 0, 1},
                 1,
                 {"rules/MEND.RUL", "fe/RULELIST.FE"},
                 Lines{"GOOD.ECHO", "MEND.ECHO", ""}},
        // The area list still asks for an index, which is then written.
        FailCase{"IndexLookupUnlistable",
                 "FILE",
                 Fault{Call::List, "fe", 1, 4},
                 Lines{kScreenFileMode, kScreenReadConfig, kScreenAreaListSupport,
                       ScreenError(IoError(4, "RULELIST.FE")),
                       ScreenError(words::NotFound("RULELIST.FE")), kScreenGood, kScreenMend,
                       kScreenNew, ScreenWrite(3), ScreenReport(1, 2, 1, 0)},
                 Join({kLogStart,
                       {LogReadConfig(), LogAreaListSupport(), LogError(IoError(4, "RULELIST.FE")),
                        LogError(words::NotFound("RULELIST.FE")), kLogGood, kLogMend, kLogNew,
                        LogWrite(3), LogReport(1, 2, 1, 0)}}),
                 "",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},
        DoneWithError("IndexLookupUnlistableAtWrite", Fault{Call::List, "fe", 2, 4}, "RULELIST.FE",
                      IoError(4, "RULELIST.FE"), {"rules/MEND.RUL", "rules/NEW.RUL"}, std::nullopt),
        // ---- The rules folder cannot be listed: no file is done, no index written.
        FailCase{
            "RulesFolderUnlistable",
            "FILE",
            Fault{Call::List, "rules", 2, 4},
            Lines{kScreenFileMode, kScreenReadConfig, kScreenAreaListSupport, kScreenIndexSupport,
                  ScreenError(IoError(4, "rules\\")), ScreenReport(0, 0, 0, 0)},
            Join({kLogStart,
                  {LogReadConfig(), LogAreaListSupport(), LogIndexSupport(),
                   LogError(IoError(4, "rules\\")), LogReport(0, 0, 0, 0)}}),
            "",
            {0, 0, 0, 0},
            1,
            {},
            std::nullopt},

        // ---- The configuration cannot be opened or read: no line of it counts.
        NoConfiguration("ConfigurationOpenFails", Fault{Call::Open, "TAGMEND.CFG", 1, 5},
                        {kScreenReadConfig, ScreenError(IoError(5, "TAGMEND.CFG"))},
                        {LogReadConfig(), LogError(IoError(5, "TAGMEND.CFG"))}),
        // The first read brought the whole text; the failure comes after it.
        NoConfiguration("ConfigurationReadFails", Fault{Call::Read, "TAGMEND.CFG", 2, 31},
                        {kScreenReadConfig, ScreenError(IoError(31, "TAGMEND.CFG"))},
                        {LogReadConfig(), LogError(IoError(31, "TAGMEND.CFG"))}),

        // ---- The area list cannot be opened or read when NEW.RUL needs it.
        FileNotDone("AreaListOpenFails", Fault{Call::Open, "rules/FIDOGER.BBS", 1, 5}, "NEW.RUL",
                    IoError(5), {1, 1, 0, 1}, {"rules/MEND.RUL", "fe/RULELIST.FE"},
                    {"GOOD.ECHO", "MEND.ECHO", ""}),
        FileNotDone("AreaListReadFails", Fault{Call::Read, "rules/FIDOGER.BBS", 2, 31}, "NEW.RUL",
                    IoError(31), {1, 1, 0, 1}, {"rules/MEND.RUL", "fe/RULELIST.FE"},
                    {"GOOD.ECHO", "MEND.ECHO", ""}),

        // ---- A rules file cannot be opened or read: skipped, no tag.
        FileNotDone("RulesFileOpenFails", Fault{Call::Open, "rules/MEND.RUL", 1, 5}, "MEND.RUL",
                    IoError(5), {1, 1, 1, 1}, {"rules/NEW.RUL", "fe/RULELIST.FE"},
                    {"GOOD.ECHO", "", "NEW.ECHO"}),
        FileNotDone("RulesFileFirstReadFails", Fault{Call::Read, "rules/GOOD.RUL", 1, 31},
                    "GOOD.RUL", IoError(31), {0, 2, 1, 1}, kCleanChanged,
                    {"", "MEND.ECHO", "NEW.ECHO"}),
        // Read whole, then the failure: nothing of what was read is written.
        FileNotDone("RulesFileLaterReadFails", Fault{Call::Read, "rules/MEND.RUL", 2, 8},
                    "MEND.RUL", IoError(8), {1, 1, 1, 1}, {"rules/NEW.RUL", "fe/RULELIST.FE"},
                    {"GOOD.ECHO", "", "NEW.ECHO"}),

        // ---- A mended rules file cannot be replaced (the temporary file
        // cannot be written or flushed, or the rename is refused): it keeps
        // its text and the index its area.
        FileNotDone("RulesRewriteDiskFull", Fault{Call::Replace, "rules/MEND.RUL", 1, 39},
                    "MEND.RUL", words::kUCase + IoError(39), {1, 1, 1, 1},
                    {"rules/NEW.RUL", "fe/RULELIST.FE"}, kCleanTags),
        FileNotDone("RulesRewriteRefused", Fault{Call::Replace, "rules/MEND.RUL", 1, 5}, "MEND.RUL",
                    words::kUCase + IoError(5), {1, 1, 1, 1}, {"rules/NEW.RUL", "fe/RULELIST.FE"},
                    kCleanTags),
        // An auto-created header that cannot be written: neither changed nor created.
        FileNotDone("AutoCreatedHeaderRefused", Fault{Call::Replace, "rules/NEW.RUL", 1, 39},
                    "NEW.RUL", IoError(39), {1, 1, 0, 1}, {"rules/MEND.RUL", "fe/RULELIST.FE"},
                    Lines{"GOOD.ECHO", "MEND.ECHO", ""}),
        // The index cannot be replaced: the error line after its "Write : " line.
        DoneWithError("IndexReplaceFails", Fault{Call::Replace, "fe/RULELIST.FE", 1, 39},
                      "RULELIST.FE", IoError(39, "RULELIST.FE"),
                      {"rules/MEND.RUL", "rules/NEW.RUL"}, std::nullopt),

        // ---- A file is rewritten, but its folder cannot be flushed to disk
        // after: it counts as done, and its error line follows its status
        // line (the index's, its "Write : " line).
        DoneWithError("RulesRewriteUnflushed", Fault{Call::Unflushed, "rules/MEND.RUL", 1, 31},
                      "MEND.RUL", IoError(31, "MEND.RUL"), kCleanChanged, kCleanTags),
        DoneWithError("AutoCreatedHeaderUnflushed", Fault{Call::Unflushed, "rules/NEW.RUL", 1, 39},
                      "NEW.RUL", IoError(39, "NEW.RUL"), kCleanChanged, kCleanTags),
        DoneWithError("IndexReplaceUnflushed", Fault{Call::Unflushed, "fe/RULELIST.FE", 1, 31},
                      "RULELIST.FE", IoError(31, "RULELIST.FE"), kCleanChanged, kCleanTags),

        // ---- The time cannot be set on a rewrite: the log says so where
        // the time is told, and the file is rewritten all the same.
        LogTellsOtherWords("MendedTimeNotSet", Fault{Call::TimeNotSet, "rules/MEND.RUL", 1, 5},
                           "MEND.RUL", words::kUCase + words::TimeError(5) + words::kModified),
        LogTellsOtherWords("MendedTimeNotSetForADeviceError",
                           Fault{Call::TimeNotSet, "rules/MEND.RUL", 1, 31}, "MEND.RUL",
                           words::kUCase + words::TimeError(31) + words::kModified),
        LogTellsOtherWords("AutoCreatedTimeNotSet", Fault{Call::TimeNotSet, "rules/NEW.RUL", 1, 5},
                           "NEW.RUL", words::kAutoAdded + words::TimeError(5)),

        // ---- The log cannot be opened or written: one line on standard
        // error, the run goes on without a log.
        FailCase{"LogOpenFails",
                 "FILE",
                 Fault{Call::LogOpen, "TAGMEND.LOG", 1, 5},
                 kCleanScreen,
                 {kOldLog},
                 "tagmend: cannot write TAGMEND.LOG: injected fault\n",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},
        // The third line fails: the two before it stay, nothing follows.
        FailCase{"LogAppendFails",
                 "FILE",
                 Fault{Call::LogAppend, "TAGMEND.LOG", 3, 39},
                 kCleanScreen,
                 kLogStart,
                 "tagmend: cannot write TAGMEND.LOG: injected fault\n",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},

        // ---- The screen cannot be written or flushed: nothing more goes to
        // it, the run goes on.
        FailCase{
            "ConsoleWriteFails",
            "FILE",
            Fault{Call::ConsoleWrite, "MEND.RUL", 1, 0},
            {kScreenFileMode, kScreenReadConfig, kScreenAreaListSupport, kScreenIndexSupport,
             kScreenGood,
             // The start of MEND.RUL's line, written before the write that fails: byte for byte.
             "? Check : "},
            kCleanLog,
            "",
            {1, 2, 1, 0},
            1,
            kCleanChanged,
            kCleanTags},
        FailCase{"ConsoleFlushFails",
                 "FILE",
                 Fault{Call::ConsoleFlush, "", 1, 0},
                 kCleanScreen,
                 kCleanLog,
                 "",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},

        // ---- INDEX runs: a file that cannot be read gives its error line and
        // no tag; no rules file is ever written.
        IndexRun("IndexModeNoFault", std::nullopt, {}, {}, true, kIndexTags),
        IndexRun("IndexModeRulesFileOpenFails", Fault{Call::Open, "rules/MEND.RUL", 1, 5},
                 {ScreenError(IoError(5, "MEND.RUL"))}, {LogError(IoError(5, "MEND.RUL"))}, true,
                 {"GOOD.ECHO", "", ""}),
        IndexRun("IndexModeRulesFileReadFails", Fault{Call::Read, "rules/GOOD.RUL", 1, 31},
                 {ScreenError(IoError(31, "GOOD.RUL"))}, {LogError(IoError(31, "GOOD.RUL"))}, true,
                 {"", "MEND.ECHO", ""}),
        IndexRun("IndexModeIndexReplaceFails", Fault{Call::Replace, "fe/RULELIST.FE", 1, 39},
                 {ScreenError(IoError(39, "RULELIST.FE"))}, {LogError(IoError(39, "RULELIST.FE"))},
                 false, {}),
        // An unlisted folder is no empty one: no index, and no "no rules files".
        IndexRun("IndexModeRulesFolderUnlistable", Fault{Call::List, "rules", 1, 4},
                 {ScreenError(IoError(4, "rules\\"))}, {LogError(IoError(4, "rules\\"))}, false,
                 {})),
    [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend::testing
