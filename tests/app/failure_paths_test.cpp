// Whole runs over a small system in which one platform call fails: the
// message on the right channel, the counters, the exit status, and every file
// on disk that the run did not change as it was, byte for byte and to the
// nanosecond of its modification time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "index/index_reader.h"
#include "support/files.h"
#include "support/split.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {
namespace {

// ---- The failing platform ----------------------------------------------------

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
  int code;            // with this DOS code
};

std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool PathIs(const std::string& path, const std::string& target) {
  const std::string p = Slashed(path);
  if (p == target) return true;
  return p.size() > target.size() &&
         p.compare(p.size() - target.size(), target.size(), target) == 0 &&
         p[p.size() - target.size() - 1] == '/';
}

IoResult Injected(int code) {
  return IoResult::Fail(code, "injected fault");
}

class FailingInput : public InputFile {
 public:
  FailingInput(std::unique_ptr<InputFile> inner, int failAt, int code, int* fired)
      : inner_(std::move(inner)), failAt_(failAt), code_(code), fired_(fired) {}
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    if (++reads_ == failAt_) {
      *got = 0;
      ++*fired_;
      return Injected(code_);
    }
    return inner_->Read(buffer, capacity, got);
  }

 private:
  std::unique_ptr<InputFile> inner_;
  int failAt_;
  int code_;
  int* fired_;
  int reads_ = 0;
};

class FailingAppend : public AppendFile {
 public:
  FailingAppend(std::unique_ptr<AppendFile> inner, int failAt, int code, int* fired)
      : inner_(std::move(inner)), failAt_(failAt), code_(code), fired_(fired) {}
  IoResult Append(const std::string& bytes) override {
    if (++appends_ == failAt_) {
      ++*fired_;
      return Injected(code_);
    }
    return inner_->Append(bytes);
  }

 private:
  std::unique_ptr<AppendFile> inner_;
  int failAt_;
  int code_;
  int* fired_;
  int appends_ = 0;
};

// The test platform with at most one fault. A failing call touches nothing.
class FailingPlatform : public TestPlatform {
 public:
  explicit FailingPlatform(std::optional<Fault> fault) : fault_(std::move(fault)) {}

  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    if (Hits(Call::List, dir)) {
      entries->clear();
      return Injected(fault_->code);
    }
    return TestPlatform::ListDirectory(dir, entries);
  }
  using TestPlatform::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override {
    if (Hits(Call::Open, path)) return Injected(fault_->code);
    const IoResult opened = TestPlatform::OpenRead(path, file, purpose);
    if (opened.ok() && Hits(Call::Read, path)) {
      // Counted per opening: the nth read of this opening fails.
      *file = std::make_unique<FailingInput>(std::move(*file), fault_->nth, fault_->code, &fired);
    }
    return opened;
  }
  using TestPlatform::ReplaceFile;
  IoResult ReplaceFile(const std::string& path, const std::string& contents,
                       const FileTime* modifiedTime,
                       std::shared_ptr<const FileOrigin>* origin) override {
    if (Hits(Call::Replace, path)) return Injected(fault_->code);
    const IoResult replaced = TestPlatform::ReplaceFile(path, contents, modifiedTime, origin);
    if (replaced.ok() && Hits(Call::Unflushed, path)) {
      IoResult unflushed = Injected(fault_->code);
      unflushed.replaced = true;
      return unflushed;
    }
    if (replaced.ok() && Hits(Call::TimeNotSet, path)) {
      IoResult untimed = replaced;
      untimed.timeError = fault_->code;
      return untimed;
    }
    return replaced;
  }
  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    if (Hits(Call::LogOpen, path)) return Injected(fault_->code);
    const IoResult opened = TestPlatform::OpenAppend(path, file);
    if (opened.ok() && Hits(Call::LogAppend, path)) {
      *file = std::make_unique<FailingAppend>(std::move(*file), fault_->nth, fault_->code, &fired);
    }
    return opened;
  }
  bool WriteStdout(const std::string& bytes) override {
    if (fault_ && fault_->call == Call::ConsoleWrite &&
        bytes.find(fault_->target) != std::string::npos && Counted()) {
      return false;
    }
    return TestPlatform::WriteStdout(bytes);
  }
  bool FlushStdout() override {
    if (fault_ && fault_->call == Call::ConsoleFlush && Counted()) return false;
    return TestPlatform::FlushStdout();
  }

  int fired = 0;  // failures handed out

 private:
  bool Hits(Call call, const std::string& path) {
    if (!fault_ || fault_->call != call || !PathIs(path, fault_->target)) return false;
    // Reads and appends are counted within the first opening of the file.
    if (call == Call::Read || call == Call::LogAppend) return ++matched_ == 1;
    return Counted();
  }
  bool Counted() {
    if (++matched_ != fault_->nth) return false;
    ++fired;
    return true;
  }

  int matched_ = 0;

  std::optional<Fault> fault_;
};

// ---- The system --------------------------------------------------------------

// GOOD.RUL is in order, MEND.RUL needs its header mended, NEW.RUL gets one
// from the area list; the index lies in fe/.
const std::string kConfiguration = "RulesPath rules\\\r\nFEPath   fe\\\r\n";
const std::string kGood = "Area        : GOOD.ECHO\r\nBe nice.\r\n";
const std::string kMend = "Area: mend.echo\r\nBe kind.\r\n";
const std::string kNew = "No header here.\r\n";
const std::string kAreaList = "NEW.RUL      NEW.ECHO - A new echo\r\n";
const std::string kOldLog = "an earlier run\r\n";
const std::string kOldIndex = std::string(64, '\x01');
constexpr int64_t kOldSeconds = 1000000000;  // 2001-09-09

struct FileState {
  std::string bytes;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && seconds == o.seconds && nanoseconds == o.nanoseconds;
  }
};

// Every file under `root`, by its path relative to it.
std::map<std::string, FileState> Snapshot(const std::string& root) {
  std::map<std::string, FileState> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string path = item.path().string();
    const FileTime t = ExactMtime(path);
    if (t.seconds == -1 && t.nanoseconds == -1) continue;
    // With '/' between the parts on every system.
    const std::string relative = std::filesystem::relative(item.path(), root).generic_string();
    files[relative] = FileState{ReadWholeFile(path), t.seconds, t.nanoseconds};
  }
  return files;
}

void SetOldTime(const std::string& path, int64_t nanoseconds) {
  const StampResult stamped = SystemPlatform().SetModifiedTime(
      path, FileTime{kOldSeconds, static_cast<int32_t>(nanoseconds)});
  ASSERT_EQ(stamped.openError, 0);
  ASSERT_EQ(stamped.setError, 0);
}

void MakeSystem(const TempDir& dir) {
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  const std::pair<const char*, const std::string*> files[] = {
      {"TAGMEND.CFG", &kConfiguration}, {"TAGMEND.LOG", &kOldLog},
      {"rules/GOOD.RUL", &kGood},       {"rules/MEND.RUL", &kMend},
      {"rules/NEW.RUL", &kNew},         {"rules/FIDOGER.BBS", &kAreaList},
      {"fe/RULELIST.FE", &kOldIndex},
  };
  int64_t nanoseconds = 111111111;
  for (const auto& file : files) {
    dir.Write(file.first, *file.second);
    SetOldTime(dir.At(file.first), nanoseconds);  // each its own time, to the nanosecond
    nanoseconds += 111111111;
  }
}

// ---- The expected lines ------------------------------------------------------

const std::string kTime = "hh:mm:ss";

std::string Stored(const std::string& name) {
  return name + '\0' + std::string(11 - name.size(), ' ');
}

// A file's status line: console (NUL shown as a blank) and log.
std::string ScreenCheck(const std::string& name, const std::string& words) {
  return "? Check : " + name + std::string(12 - name.size(), ' ') + "      " + words;
}
std::string LogCheck(const std::string& name, const std::string& words) {
  return "+ " + kTime + "  Check : " + Stored(name) + std::string(10, ' ') + words;
}
std::string ScreenError(const std::string& text) {
  return "? Error : " + text;
}
std::string LogError(const std::string& text) {
  return "! " + kTime + "  Error : " + text;
}
std::string IoError(int code, const std::string& name) {
  return "File I/O-Error: " + std::to_string(code) + " -> " + name;
}

const std::string kScreenMode = "? Mode  : FILE";
const std::string kScreenRead = "? Read  : TAGMEND.CFG";
const std::string kScreenAreaList = "? Info  : FIDOGER.BBS Support";
const std::string kScreenIndex = "? Info  : RULELIST.FE Support";
const std::string kScreenGood = ScreenCheck("GOOD.RUL", "Ok");
const std::string kScreenMend = ScreenCheck("MEND.RUL", "UCase for FE Modified ");
const std::string kScreenNew = ScreenCheck("NEW.RUL", "AreaID auto added");
const std::string kScreenWrite = "? Write : RULELIST.FE       3 Rules";

const std::string kLogSeparator =
    "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved";
const std::string kLogCall = "# " + kTime + "  Aufruf: FILE";
const std::string kLogRead = "  " + kTime + "  Read  : TAGMEND.CFG";
const std::string kLogAreaList = "  " + kTime + "  Info  : FIDOGER.BBS Support!";
const std::string kLogIndex = "  " + kTime + "  Info  : RULELIST.FE Support!";
const std::string kLogGood = LogCheck("GOOD.RUL", "Ok");
const std::string kLogMend = LogCheck("MEND.RUL", "UCase for FE Modified ");
const std::string kLogNew = LogCheck("NEW.RUL", "AreaID auto added");
const std::string kLogWrite = "+ " + kTime + "  Write : RULELIST.FE           3 Rules";

using Lines = std::vector<std::string>;

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Lines ScreenReport(int ok, int changed, int created, int skipped) {
  auto n = [](int v) { return " " + std::to_string(v) + " "; };
  return {"? Report: Ok               " + n(ok), "          Changed          " + n(changed),
          "          Auto-Created     " + n(created), "          Skipped          " + n(skipped)};
}
Lines LogReport(int ok, int changed, int created, int skipped) {
  auto n = [](int v) { return " " + std::to_string(v) + " "; };
  return {"+ " + kTime + "  Report: Ok                   " + n(ok),
          "                    Changed              " + n(changed),
          "                    Auto-Created         " + n(created),
          "                    Skipped              " + n(skipped), " "};
}

const Lines kLogStart = {"an earlier run", kLogSeparator, kLogCall};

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
const Lines kCleanScreen = Join({{kScreenMode, kScreenRead, kScreenAreaList, kScreenIndex,
                                  kScreenGood, kScreenMend, kScreenNew, kScreenWrite},
                                 ScreenReport(1, 2, 1, 0)});
const Lines kCleanLog =
    Join({kLogStart,
          {kLogRead, kLogAreaList, kLogIndex, kLogGood, kLogMend, kLogNew, kLogWrite},
          LogReport(1, 2, 1, 0)});
const Lines kCleanChanged = {"rules/MEND.RUL", "rules/NEW.RUL", "fe/RULELIST.FE"};
const Lines kCleanTags = {"GOOD.ECHO", "MEND.ECHO", "NEW.ECHO"};

// The lines of a run whose configuration could not be read: the rules are
// looked for in the current folder, which holds none.
Lines NoConfigurationScreen(const Lines& configurationLines) {
  return Join({{kScreenMode},
               configurationLines,
               {ScreenError("RULELIST.FE nicht gefunden"), ScreenError("no rules files -> *.RUL")},
               ScreenReport(0, 0, 0, 0)});
}
Lines NoConfigurationLog(const Lines& configurationLines) {
  return Join({kLogStart,
               configurationLines,
               {LogError("RULELIST.FE nicht gefunden"), LogError("no rules files -> *.RUL")},
               LogReport(0, 0, 0, 0)});
}

// A FILE run in which one of the rules files is not done: its status line
// and the report differ from the clean run.
FailCase FileNotDone(const char* name, Fault fault, const std::string& file,
                     const std::string& words, Counts counts, Lines changed, Lines tags) {
  Lines screen = kCleanScreen;
  Lines log = kCleanLog;
  for (std::string& line : screen) {
    if (line.rfind("? Check : " + file, 0) == 0) line = ScreenCheck(file, words);
  }
  for (std::string& line : log) {
    if (line.rfind(LogCheck(file, ""), 0) == 0) line = LogCheck(file, words);
  }
  screen.resize(screen.size() - 4);
  log.resize(log.size() - 5);
  const Lines screenReport =
      ScreenReport(counts.ok, counts.changed, counts.autoCreated, counts.skipped);
  const Lines logReport = LogReport(counts.ok, counts.changed, counts.autoCreated, counts.skipped);
  screen.insert(screen.end(), screenReport.begin(), screenReport.end());
  log.insert(log.end(), logReport.begin(), logReport.end());
  return FailCase{name, "FILE", fault, screen, log, "", counts, 1, changed, tags};
}

// An INDEX run reads the files only as far as their area lines and writes
// nothing but the index.
const Lines kIndexLogStart = {"an earlier run", kLogSeparator, "# " + kTime + "  Aufruf: INDEX"};
const Lines kIndexTags = {"GOOD.ECHO", "MEND.ECHO", ""};

FailCase IndexRun(const char* name, std::optional<Fault> fault, const Lines& screenErrors,
                  const Lines& logErrors, bool written, const Lines& tags) {
  Lines screen = {"? Mode  : INDEX", kScreenRead, kScreenIndex};
  Lines log = Join({kIndexLogStart, {kLogRead, kLogIndex}});
  // A file's error line comes before the index line, the index's own after it.
  const bool indexError = fault && fault->call == Call::Replace;
  if (!indexError) {
    screen.insert(screen.end(), screenErrors.begin(), screenErrors.end());
    log.insert(log.end(), logErrors.begin(), logErrors.end());
  }
  if (written || indexError) {
    screen.push_back(kScreenWrite);
    log.push_back(kLogWrite);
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

Lines MaskTimes(Lines lines) {
  static const std::regex kEntryTime("^([#+! ] )[0-9]{2}:[0-9]{2}:[0-9]{2}(  )");
  for (std::string& line : lines) line = std::regex_replace(line, kEntryTime, "$1" + kTime + "$2");
  return lines;
}

// The screen from its first status line on: the banner holds none.
Lines AfterBanner(const std::string& screen) {
  Lines lines = SplitAt(screen, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("? ", 0) == 0)
      return Lines(lines.begin() + static_cast<long>(i), lines.end());
  }
  return {};
}

class FailurePathTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailurePathTest, ReportsAndKeepsEveryFile) {
  const FailCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir);
  const std::map<std::string, FileState> before = Snapshot(dir.path());

  FailingPlatform platform(c.fault);
  platform.arguments = {c.mode};
  RunContext ctx(platform);
  {
    ScopedCurrentDir cwd(dir.path());
    RunDriver(ctx);
  }
  EXPECT_EQ(platform.fired, c.fault ? 1 : 0) << "the fault was not met once";

  EXPECT_EQ(AfterBanner(platform.screen), c.screen);
  EXPECT_EQ(MaskTimes(SplitAt(dir.Read("TAGMEND.LOG"), "\r\n")), c.log);
  EXPECT_EQ(platform.errors, c.errors);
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
        EXPECT_EQ(now->second.seconds, state.seconds) << path;
        EXPECT_EQ(now->second.nanoseconds, state.nanoseconds) << path;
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
        FailCase{"ConfigurationLookupUnlistable",
                 "FILE",
                 Fault{Call::List, ".", 2, 4},
                 NoConfigurationScreen({ScreenError(IoError(4, "TAGMEND.CFG")),
                                        ScreenError("TAGMEND.CFG nicht gefunden")}),
                 NoConfigurationLog({LogError(IoError(4, "TAGMEND.CFG")),
                                     LogError("TAGMEND.CFG nicht gefunden")}),
                 "",
                 {0, 0, 0, 0},
                 1,
                 {},
                 std::nullopt},
        // Without the area list NEW.RUL gets no header; the index is there.
        FailCase{
            "AreaListLookupUnlistable",
            "FILE",
            Fault{Call::List, "rules", 1, 5},
            Join({{kScreenMode, kScreenRead, ScreenError(IoError(5, "FIDOGER.BBS")), kScreenIndex,
                   kScreenGood, kScreenMend,
                   ScreenCheck("NEW.RUL", "Name not found, please check manual!"), kScreenWrite},
                  ScreenReport(1, 1, 0, 1)}),
            Join({kLogStart,
                  {kLogRead, LogError(IoError(5, "FIDOGER.BBS")), kLogIndex, kLogGood, kLogMend,
                   LogCheck("NEW.RUL", "Name not found, please check manual!"), kLogWrite},
                  LogReport(1, 1, 0, 1)}),
            "",
            {1, 1, 0, 1},
            1,
            {"rules/MEND.RUL", "fe/RULELIST.FE"},
            Lines{"GOOD.ECHO", "MEND.ECHO", ""}},
        // The area list still asks for an index, which is then written.
        FailCase{
            "IndexLookupUnlistable",
            "FILE",
            Fault{Call::List, "fe", 1, 4},
            Join({{kScreenMode, kScreenRead, kScreenAreaList,
                   ScreenError(IoError(4, "RULELIST.FE")),
                   ScreenError("RULELIST.FE nicht gefunden"), kScreenGood, kScreenMend, kScreenNew,
                   kScreenWrite},
                  ScreenReport(1, 2, 1, 0)}),
            Join({kLogStart,
                  {kLogRead, kLogAreaList, LogError(IoError(4, "RULELIST.FE")),
                   LogError("RULELIST.FE nicht gefunden"), kLogGood, kLogMend, kLogNew, kLogWrite},
                  LogReport(1, 2, 1, 0)}),
            "",
            {1, 2, 1, 0},
            1,
            kCleanChanged,
            kCleanTags},
        FailCase{
            "IndexLookupUnlistableAtWrite",
            "FILE",
            Fault{Call::List, "fe", 2, 4},
            Join({{kScreenMode, kScreenRead, kScreenAreaList, kScreenIndex, kScreenGood,
                   kScreenMend, kScreenNew, kScreenWrite, ScreenError(IoError(4, "RULELIST.FE"))},
                  ScreenReport(1, 2, 1, 0)}),
            Join({kLogStart,
                  {kLogRead, kLogAreaList, kLogIndex, kLogGood, kLogMend, kLogNew, kLogWrite,
                   LogError(IoError(4, "RULELIST.FE"))},
                  LogReport(1, 2, 1, 0)}),
            "",
            {1, 2, 1, 0},
            1,
            {"rules/MEND.RUL", "rules/NEW.RUL"},
            std::nullopt},
        // ---- The rules folder cannot be listed: no file is done, no index written.
        FailCase{"RulesFolderUnlistable",
                 "FILE",
                 Fault{Call::List, "rules", 2, 4},
                 Join({{kScreenMode, kScreenRead, kScreenAreaList, kScreenIndex,
                        ScreenError(IoError(4, "rules\\"))},
                       ScreenReport(0, 0, 0, 0)}),
                 Join({kLogStart,
                       {kLogRead, kLogAreaList, kLogIndex, LogError(IoError(4, "rules\\"))},
                       LogReport(0, 0, 0, 0)}),
                 "",
                 {0, 0, 0, 0},
                 1,
                 {},
                 std::nullopt},

        // ---- The configuration cannot be opened or read: no line of it counts.
        FailCase{"ConfigurationOpenFails",
                 "FILE",
                 Fault{Call::Open, "TAGMEND.CFG", 1, 5},
                 NoConfigurationScreen({kScreenRead, ScreenError(IoError(5, "TAGMEND.CFG"))}),
                 NoConfigurationLog({kLogRead, LogError(IoError(5, "TAGMEND.CFG"))}),
                 "",
                 {0, 0, 0, 0},
                 1,
                 {},
                 std::nullopt},
        // The first read brought the whole text; the failure comes after it.
        FailCase{"ConfigurationReadFails",
                 "FILE",
                 Fault{Call::Read, "TAGMEND.CFG", 2, 31},
                 NoConfigurationScreen({kScreenRead, ScreenError(IoError(31, "TAGMEND.CFG"))}),
                 NoConfigurationLog({kLogRead, LogError(IoError(31, "TAGMEND.CFG"))}),
                 "",
                 {0, 0, 0, 0},
                 1,
                 {},
                 std::nullopt},

        // ---- The area list cannot be opened or read when NEW.RUL needs it.
        FileNotDone("AreaListOpenFails", Fault{Call::Open, "rules/FIDOGER.BBS", 1, 5}, "NEW.RUL",
                    "File I/O-Error: 5 ", {1, 1, 0, 1}, {"rules/MEND.RUL", "fe/RULELIST.FE"},
                    {"GOOD.ECHO", "MEND.ECHO", ""}),
        FileNotDone("AreaListReadFails", Fault{Call::Read, "rules/FIDOGER.BBS", 2, 31}, "NEW.RUL",
                    "File I/O-Error: 31 ", {1, 1, 0, 1}, {"rules/MEND.RUL", "fe/RULELIST.FE"},
                    {"GOOD.ECHO", "MEND.ECHO", ""}),

        // ---- A rules file cannot be opened or read: skipped, no tag.
        FileNotDone("RulesFileOpenFails", Fault{Call::Open, "rules/MEND.RUL", 1, 5}, "MEND.RUL",
                    "File I/O-Error: 5 ", {1, 1, 1, 1}, {"rules/NEW.RUL", "fe/RULELIST.FE"},
                    {"GOOD.ECHO", "", "NEW.ECHO"}),
        FileNotDone("RulesFileFirstReadFails", Fault{Call::Read, "rules/GOOD.RUL", 1, 31},
                    "GOOD.RUL", "File I/O-Error: 31 ", {0, 2, 1, 1}, kCleanChanged,
                    {"", "MEND.ECHO", "NEW.ECHO"}),
        // Read whole, then the failure: nothing of what was read is written.
        FileNotDone("RulesFileLaterReadFails", Fault{Call::Read, "rules/MEND.RUL", 2, 8},
                    "MEND.RUL", "File I/O-Error: 8 ", {1, 1, 1, 1},
                    {"rules/NEW.RUL", "fe/RULELIST.FE"}, {"GOOD.ECHO", "", "NEW.ECHO"}),

        // ---- A mended rules file cannot be replaced (the temporary file
        // cannot be written or flushed, or the rename is refused): it keeps
        // its text and the index its area.
        FileNotDone("RulesRewriteDiskFull", Fault{Call::Replace, "rules/MEND.RUL", 1, 39},
                    "MEND.RUL", "UCase for FE File I/O-Error: 39 ", {1, 1, 1, 1},
                    {"rules/NEW.RUL", "fe/RULELIST.FE"}, kCleanTags),
        FileNotDone("RulesRewriteRefused", Fault{Call::Replace, "rules/MEND.RUL", 1, 5}, "MEND.RUL",
                    "UCase for FE File I/O-Error: 5 ", {1, 1, 1, 1},
                    {"rules/NEW.RUL", "fe/RULELIST.FE"}, kCleanTags),
        // An auto-created header that cannot be written: neither changed nor created.
        FileNotDone("AutoCreatedHeaderRefused", Fault{Call::Replace, "rules/NEW.RUL", 1, 39},
                    "NEW.RUL", "File I/O-Error: 39 ", {1, 1, 0, 1},
                    {"rules/MEND.RUL", "fe/RULELIST.FE"}, Lines{"GOOD.ECHO", "MEND.ECHO", ""}),
        // The index cannot be replaced: the error line after its "Write : " line.
        FailCase{
            "IndexReplaceFails",
            "FILE",
            Fault{Call::Replace, "fe/RULELIST.FE", 1, 39},
            Join({{kScreenMode, kScreenRead, kScreenAreaList, kScreenIndex, kScreenGood,
                   kScreenMend, kScreenNew, kScreenWrite, ScreenError(IoError(39, "RULELIST.FE"))},
                  ScreenReport(1, 2, 1, 0)}),
            Join({kLogStart,
                  {kLogRead, kLogAreaList, kLogIndex, kLogGood, kLogMend, kLogNew, kLogWrite,
                   LogError(IoError(39, "RULELIST.FE"))},
                  LogReport(1, 2, 1, 0)}),
            "",
            {1, 2, 1, 0},
            1,
            {"rules/MEND.RUL", "rules/NEW.RUL"},
            std::nullopt},

        // ---- A file is rewritten, but its folder cannot be flushed to disk
        // after: it counts as done, and its error line follows its status
        // line (the index's, its "Write : " line).
        FailCase{
            "RulesRewriteUnflushed",
            "FILE",
            Fault{Call::Unflushed, "rules/MEND.RUL", 1, 31},
            Join({{kScreenMode, kScreenRead, kScreenAreaList, kScreenIndex, kScreenGood,
                   kScreenMend, ScreenError(IoError(31, "MEND.RUL")), kScreenNew, kScreenWrite},
                  ScreenReport(1, 2, 1, 0)}),
            Join({kLogStart,
                  {kLogRead, kLogAreaList, kLogIndex, kLogGood, kLogMend,
                   LogError(IoError(31, "MEND.RUL")), kLogNew, kLogWrite},
                  LogReport(1, 2, 1, 0)}),
            "",
            {1, 2, 1, 0},
            1,
            kCleanChanged,
            kCleanTags},
        FailCase{"AutoCreatedHeaderUnflushed",
                 "FILE",
                 Fault{Call::Unflushed, "rules/NEW.RUL", 1, 39},
                 Join({{kScreenMode, kScreenRead, kScreenAreaList, kScreenIndex, kScreenGood,
                        kScreenMend, kScreenNew, ScreenError(IoError(39, "NEW.RUL")), kScreenWrite},
                       ScreenReport(1, 2, 1, 0)}),
                 Join({kLogStart,
                       {kLogRead, kLogAreaList, kLogIndex, kLogGood, kLogMend, kLogNew,
                        LogError(IoError(39, "NEW.RUL")), kLogWrite},
                       LogReport(1, 2, 1, 0)}),
                 "",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},
        FailCase{
            "IndexReplaceUnflushed",
            "FILE",
            Fault{Call::Unflushed, "fe/RULELIST.FE", 1, 31},
            Join({{kScreenMode, kScreenRead, kScreenAreaList, kScreenIndex, kScreenGood,
                   kScreenMend, kScreenNew, kScreenWrite, ScreenError(IoError(31, "RULELIST.FE"))},
                  ScreenReport(1, 2, 1, 0)}),
            Join({kLogStart,
                  {kLogRead, kLogAreaList, kLogIndex, kLogGood, kLogMend, kLogNew, kLogWrite,
                   LogError(IoError(31, "RULELIST.FE"))},
                  LogReport(1, 2, 1, 0)}),
            "",
            {1, 2, 1, 0},
            1,
            kCleanChanged,
            kCleanTags},

        // ---- The time cannot be set on a rewrite: the log says so where
        // the time is told, and the file is rewritten all the same.
        FailCase{"MendedTimeNotSet",
                 "FILE",
                 Fault{Call::TimeNotSet, "rules/MEND.RUL", 1, 5},
                 kCleanScreen,
                 Join({kLogStart,
                       {kLogRead, kLogAreaList, kLogIndex, kLogGood,
                        LogCheck("MEND.RUL", "UCase for FE " + std::string(20, ' ') +
                                                 "File I/O-Error: 5 Modified "),
                        kLogNew, kLogWrite},
                       LogReport(1, 2, 1, 0)}),
                 "",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},
        FailCase{"MendedTimeNotSetForADeviceError",
                 "FILE",
                 Fault{Call::TimeNotSet, "rules/MEND.RUL", 1, 31},
                 kCleanScreen,
                 Join({kLogStart,
                       {kLogRead, kLogAreaList, kLogIndex, kLogGood,
                        LogCheck("MEND.RUL", "UCase for FE " + std::string(20, ' ') +
                                                 "File I/O-Error: 31 Modified "),
                        kLogNew, kLogWrite},
                       LogReport(1, 2, 1, 0)}),
                 "",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},
        FailCase{"AutoCreatedTimeNotSet",
                 "FILE",
                 Fault{Call::TimeNotSet, "rules/NEW.RUL", 1, 5},
                 kCleanScreen,
                 Join({kLogStart,
                       {kLogRead, kLogAreaList, kLogIndex, kLogGood, kLogMend,
                        LogCheck("NEW.RUL",
                                 "AreaID auto added" + std::string(20, ' ') + "File I/O-Error: 5 "),
                        kLogWrite},
                       LogReport(1, 2, 1, 0)}),
                 "",
                 {1, 2, 1, 0},
                 1,
                 kCleanChanged,
                 kCleanTags},

        // ---- The log cannot be opened or written: one line on standard
        // error, the run goes on without a log.
        FailCase{"LogOpenFails",
                 "FILE",
                 Fault{Call::LogOpen, "TAGMEND.LOG", 1, 5},
                 kCleanScreen,
                 {"an earlier run"},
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
            {kScreenMode, kScreenRead, kScreenAreaList, kScreenIndex, kScreenGood, "? Check : "},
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
