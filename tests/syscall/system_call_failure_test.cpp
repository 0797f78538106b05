// The system platform with one system call failing underneath it: each step
// of a crash-safe replacement (temporary file, write, flush, mode, time,
// close, rename), the time restore, the reads, the folder listing and the
// log. The platform must hand back the DOS code of the failure and leave
// every file as it was, with no temporary file behind. Whole FILE runs, whose
// rules files are replaced as one group, meet a failing flush of each file
// and of each folder: every file ends old or new, and the run says which.
//
// The calls are interposed in this test program only: its own definitions of
// the C library functions take the place of the library's, pass through to
// them, and fail once when a test arms them.
#undef _FORTIFY_SOURCE  // the library's inline wrappers would stand in the way
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/split.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// What the interposed functions are to do. A C library function replaced
// by the program has no other place to find a test's wish than this one
// state of the test program.
struct ArmedFault {
  const char* call = nullptr;  // the function that fails
  int error = 0;               // with this errno
  int fired = 0;               // how often it failed
  int nth = 1;                 // the call of that function that fails (from 1)
  int seen = 0;                // how often it was called since it was armed
};

ArmedFault& Armed() {
  static ArmedFault fault;
  return fault;
}

bool Fire(const char* call) {
  ArmedFault& fault = Armed();
  if (fault.call == nullptr || std::strcmp(fault.call, call) != 0) return false;
  if (++fault.seen != fault.nth || fault.fired > 0) return false;
  ++fault.fired;
  errno = fault.error;
  return true;
}

// The flush of a folder (after a rename in it) counts apart from the flush
// of a file.
const char* FsyncCall(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsync folder" : "fsync";
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int mkstemp(char* pattern) {
  static auto real = Real<int (*)(char*)>("mkstemp");
  if (Fire("mkstemp")) return -1;
  return real(pattern);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (Fire("write")) return -1;
  return real(fd, bytes, count);
}

ssize_t read(int fd, void* bytes, size_t count) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (Fire("read")) return -1;
  return real(fd, bytes, count);
}

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  if (Fire(FsyncCall(fd))) return -1;
  return real(fd);
}

int fchmod(int fd, mode_t mode) __THROW {
  static auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (Fire("fchmod")) return -1;
  return real(fd, mode);
}

int futimens(int fd, const struct timespec times[2]) __THROW {
  static auto real = Real<int (*)(int, const struct timespec*)>("futimens");
  if (Fire("futimens")) return -1;
  return real(fd, times);
}

// A close that reports a failure (a delayed write error) has still closed.
int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  const int result = real(fd);
  if (Fire("close")) return -1;
  return result;
}

int rename(const char* from, const char* to) __THROW {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  if (Fire("rename")) return -1;
  return real(from, to);
}

int open(const char* path, int flags, ...) {
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (Fire("open")) return -1;
  return real(path, flags, mode);
}

DIR* opendir(const char* path) {
  static auto real = Real<DIR* (*)(const char*)>("opendir");
  if (Fire("opendir")) return nullptr;
  return real(path);
}

}  // extern "C"

namespace tagmend::testing {
namespace {

enum class Operation { Replace, StampTime, ReadFile, ListFolder, OpenLog };

struct SyscallCase {
  const char* name;
  friend void PrintTo(const SyscallCase& c, std::ostream* os) { *os << c.name; }
  Operation operation;
  const char* call;
  int error;
  int code;  // the DOS code the platform reports
};

struct Seen {
  std::vector<std::string> names;
  std::string bytes;
  struct stat st {};
};

Seen Look(const TempDir& dir) {
  Seen seen;
  DIR* d = ::opendir(dir.path().c_str());
  while (d != nullptr) {
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name != "." && name != "..") seen.names.push_back(name);
  }
  if (d != nullptr) ::closedir(d);
  seen.bytes = ReadWholeFile(dir.At("FOO.RUL"));
  ::stat(dir.At("FOO.RUL").c_str(), &seen.st);
  return seen;
}

class SystemCallFailureTest : public ::testing::TestWithParam<SyscallCase> {
 protected:
  void TearDown() override { Armed() = ArmedFault(); }
};

TEST_P(SystemCallFailureTest, ReportsTheDosCodeAndChangesNothing) {
  const SyscallCase& c = GetParam();
  Platform& platform = SystemPlatform();
  TempDir dir;
  const std::string path = dir.At("FOO.RUL");
  dir.Write("FOO.RUL", "Area        : FIDO.GER\r\nThe old text.\r\n");
  const FileTime old{1000000000, 123456789};
  ASSERT_EQ(platform.SetModifiedTime(path, old).openError, 0);
  const Seen before = Look(dir);
  std::unique_ptr<AppendFile> log;

  Armed() = ArmedFault{c.call, c.error, 0};
  int code = -1;
  switch (c.operation) {
    case Operation::Replace: {
      const FileTime kept{1000000000, 123456789};
      code = platform.ReplaceFile(path, "The new text, longer than the old.\r\n", &kept).code;
      break;
    }
    case Operation::StampTime: {
      const StampResult stamped = platform.SetModifiedTime(path, FileTime{1500000000, 0});
      code = stamped.openError != 0 ? stamped.openError : stamped.setError;
      break;
    }
    case Operation::ReadFile: {
      std::string contents;
      code = platform.ReadFile(path, &contents).code;
      break;
    }
    case Operation::ListFolder: {
      std::vector<DirEntry> entries;
      code = platform.ListDirectory(dir.path(), &entries).code;
      EXPECT_TRUE(entries.empty());
      break;
    }
    case Operation::OpenLog:
      code = platform.OpenAppend(path, &log).code;
      break;
  }
  const int fired = Armed().fired;
  Armed() = ArmedFault();
  log.reset();

  EXPECT_EQ(fired, 1) << c.call << " was never called";
  EXPECT_EQ(code, c.code);
  const Seen after = Look(dir);
  EXPECT_EQ(after.names, before.names);  // no temporary file left
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
  EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
  EXPECT_EQ(after.st.st_mode, before.st.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SystemCallFailureTest,
    ::testing::Values(
        // The temporary file cannot be made.
        SyscallCase{"TemporaryRefused", Operation::Replace, "mkstemp", EACCES, 5},
        SyscallCase{"TemporaryNoRoom", Operation::Replace, "mkstemp", ENOSPC, 39},
        SyscallCase{"TemporaryTooManyOpen", Operation::Replace, "mkstemp", EMFILE, 4},
        // The new text cannot be written.
        SyscallCase{"WriteDiskFull", Operation::Replace, "write", ENOSPC, 39},
        SyscallCase{"WriteOverQuota", Operation::Replace, "write", EDQUOT, 39},
        SyscallCase{"WriteOverSizeLimit", Operation::Replace, "write", EFBIG, 39},
        SyscallCase{"WriteDeviceError", Operation::Replace, "write", EIO, 31},
        // It cannot be flushed to disk.
        SyscallCase{"FlushDeviceError", Operation::Replace, "fsync", EIO, 31},
        SyscallCase{"FlushDiskFull", Operation::Replace, "fsync", ENOSPC, 39},
        // It cannot get the original's mode or time.
        SyscallCase{"ModeRefused", Operation::Replace, "fchmod", EPERM, 5},
        SyscallCase{"TimeRefused", Operation::Replace, "futimens", EPERM, 5},
        // Its close reports a late write error.
        SyscallCase{"CloseDeviceError", Operation::Replace, "close", EIO, 31},
        SyscallCase{"CloseOverQuota", Operation::Replace, "close", EDQUOT, 39},
        // It cannot take the original's place.
        SyscallCase{"RenameAcrossDevices", Operation::Replace, "rename", EXDEV, 31},
        SyscallCase{"RenameRefused", Operation::Replace, "rename", EACCES, 5},
        SyscallCase{"RenameReadOnlySystem", Operation::Replace, "rename", EROFS, 5},
        SyscallCase{"RenameBusy", Operation::Replace, "rename", EBUSY, 31},
        // Setting the time back after a rewrite.
        SyscallCase{"StampOpenTooManyOpen", Operation::StampTime, "open", EMFILE, 4},
        SyscallCase{"StampOpenBusy", Operation::StampTime, "open", ETXTBSY, 5},
        SyscallCase{"StampSetRefused", Operation::StampTime, "futimens", EPERM, 5},
        SyscallCase{"StampSetDeviceError", Operation::StampTime, "futimens", EIO, 31},
        // Reading a file.
        SyscallCase{"OpenTooManyOpen", Operation::ReadFile, "open", EMFILE, 4},
        SyscallCase{"OpenNoMemory", Operation::ReadFile, "open", ENOMEM, 8},
        SyscallCase{"OpenLinkLoop", Operation::ReadFile, "open", ELOOP, 3},
        SyscallCase{"ReadDeviceError", Operation::ReadFile, "read", EIO, 31},
        // Listing a folder.
        SyscallCase{"ListTooManyOpen", Operation::ListFolder, "opendir", EMFILE, 4},
        SyscallCase{"ListRefused", Operation::ListFolder, "opendir", EACCES, 5},
        // Opening the log.
        SyscallCase{"LogOpenReadOnlySystem", Operation::OpenLog, "open", EROFS, 5},
        SyscallCase{"LogOpenNoRoom", Operation::OpenLog, "open", ENOSPC, 39}),
    [](const ::testing::TestParamInfo<SyscallCase>& p) { return std::string(p.param.name); });

// A log line that cannot be written is reported and leaves the log as it was.
TEST(SystemCallFailureLogTest, FailedAppendReportsDiskFullAndWritesNothing) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.Write("TAGMEND.LOG", "an earlier run\r\n");
  std::unique_ptr<AppendFile> log;
  ASSERT_TRUE(platform.OpenAppend(dir.At("TAGMEND.LOG"), &log).ok());
  Armed() = ArmedFault{"write", ENOSPC, 0};
  const IoResult appended = log->Append("a new line\r\n");
  const int fired = Armed().fired;
  Armed() = ArmedFault();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(appended.code, 39);
  log.reset();
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), "an earlier run\r\n");
}

// ---- The flush of the folder after the rename -----------------------------------

// The new file stands in its place, but a crash could still bring the old
// one back: a failure, with `replaced` set, and no temporary file.
TEST(SystemCallFailureFolderFlushTest, ReplaceFileStandsReplacedAndFails) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.Write("FOO.RUL", "old");
  Armed() = ArmedFault{"fsync folder", EIO, 0};
  const FileTime kept{1000000000, 5};
  const IoResult result = platform.ReplaceFile(dir.At("FOO.RUL"), "new", &kept);
  const int fired = Armed().fired;
  Armed() = ArmedFault();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(result.code, 31);
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(dir.Read("FOO.RUL"), "new");
  EXPECT_EQ(ExactMtime(dir.At("FOO.RUL")), kept);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"FOO.RUL"});
}

// A file of a group is told as soon as it stands replaced; the folder's
// flush comes after, and its failure then marks every file replaced in it.
TEST(SystemCallFailureFolderFlushTest, GroupIsToldFirstAndMarkedAfter) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.MakeDir("other");
  dir.Write("A.RUL", "old a");
  dir.Write("other/B.RUL", "old b");
  dir.Write("RO.RUL", "old ro");
  ::chmod(dir.At("RO.RUL").c_str(), 0444);
  const FileTime t{1000000000, 0};
  std::vector<IoResult> results;
  std::vector<IoResult> told;
  // Whichever of the two folders is flushed first fails.
  Armed() = ArmedFault{"fsync folder", ENOSPC, 0, 1, 0};
  platform.ReplaceFiles({{dir.At("A.RUL"), "new a", t},
                         {dir.At("other/B.RUL"), "new b", t},
                         {dir.At("RO.RUL"), "new ro", t}},
                        &results, [&](size_t, const IoResult& result) { told.push_back(result); });
  const int fired = Armed().fired;
  Armed() = ArmedFault();
  ::chmod(dir.At("RO.RUL").c_str(), 0644);
  EXPECT_EQ(fired, 1);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_TRUE(told[0].ok());
  EXPECT_TRUE(told[1].ok());
  EXPECT_EQ(told[2].code, 5);
  ASSERT_EQ(results.size(), 3u);
  // The file in the folder that failed is marked, the other one is not.
  const size_t marked = results[0].ok() ? 1 : 0;
  EXPECT_EQ(results[marked].code, 39);
  EXPECT_TRUE(results[marked].replaced);
  EXPECT_TRUE(results[1 - marked].ok());
  EXPECT_EQ(results[2].code, 5);
  EXPECT_FALSE(results[2].replaced);
  EXPECT_EQ(dir.Read("A.RUL"), "new a");
  EXPECT_EQ(dir.Read("other/B.RUL"), "new b");
  EXPECT_EQ(dir.Read("RO.RUL"), "old ro");
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"A.RUL", "RO.RUL", "other"}));
  EXPECT_EQ(FolderNames(dir.At("other")), std::vector<std::string>{"B.RUL"});
}

// ---- A FILE run whose rules files are replaced as one group ------------------

// The test platform, but a group of replacements goes to the system whole,
// as a run hands it over, so that the files share their flushes.
class GroupedPlatform : public TestPlatform {
 public:
  void ReplaceFiles(const std::vector<FileReplacement>& group, std::vector<IoResult>* results,
                    const ReplacedCall& replaced) override {
    target().ReplaceFiles(group, results, replaced);
  }
};

// Three rules files that all need a mend, and an index to rebuild.
const std::vector<std::string> kGroupNames = {"A.RUL", "B.RUL", "C.RUL"};
const FileTime kGroupTime{1000000000, 123456789};
const std::string kOldIndex(64, '\0');

std::string OldRules(const std::string& name) {
  return "Area: " + name.substr(0, 1) + ".echo\r\nThe rules of " + name + ".\r\n";
}
std::string NewRules(const std::string& name) {
  return "Area        : " + name.substr(0, 1) + ".ECHO\r\nThe rules of " + name + ".\r\n";
}

struct GroupRun {
  std::vector<std::string> screen;  // after the banner
  std::vector<std::string> log;     // the run's lines, times masked
  int exitStatus = -1;
  std::map<std::string, std::string> files;  // rules/ and fe/, by path
  std::set<std::string> names;               // every name in rules/ and fe/
  bool timesKept = true;                     // every rules file has its old time
  int fired = 0;
  int seen = 0;
};

// A FILE run over a fresh system with `call` failing at its nth call
// (nth 0: nothing fails, the calls are only counted).
GroupRun RunGroup(const char* call, int nth) {
  TempDir dir;
  dir.Write("TAGMEND.CFG", "RulesPath rules/\r\nFEPath   fe/\r\n");
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  for (const std::string& name : kGroupNames) {
    dir.Write("rules/" + name, OldRules(name));
    EXPECT_TRUE(SetExactMtime(dir.At("rules/" + name), kGroupTime));
  }
  dir.Write("fe/RULELIST.FE", kOldIndex);

  GroupedPlatform platform;
  platform.arguments = {"FILE"};
  RunContext ctx(platform);
  Armed() = ArmedFault{call, EIO, 0, nth == 0 ? INT_MAX : nth, 0};
  {
    ScopedCurrentDir cwd(dir.path());
    RunDriver(ctx);
  }
  GroupRun run;
  run.fired = Armed().fired;
  run.seen = Armed().seen;
  Armed() = ArmedFault();

  const std::vector<std::string> screen = SplitAt(platform.screen, "\n");
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i].rfind("? ", 0) == 0) {
      run.screen.assign(screen.begin() + static_cast<long>(i), screen.end());
      break;
    }
  }
  static const std::regex kEntryTime("^([#+! ] )[0-9]{2}:[0-9]{2}:[0-9]{2}(  )");
  for (const std::string& line : SplitAt(dir.Read("TAGMEND.LOG"), "\r\n")) {
    run.log.push_back(std::regex_replace(line, kEntryTime, "$1hh:mm:ss$2"));
  }
  run.exitStatus = ExitStatus(ctx);
  for (const char* folder : {"rules", "fe"}) {
    for (const std::string& name : FolderNames(dir.At(folder))) {
      const std::string path = std::string(folder) + "/" + name;
      run.names.insert(path);
      run.files[path] = dir.Read(path);
      if (path.rfind("rules/", 0) == 0 && !(ExactMtime(dir.At(path)) == kGroupTime)) {
        run.timesKept = false;
      }
    }
  }
  return run;
}

// What a run shows and logs when each file ends as `words` say, with
// `errors` (error texts) after the files' lines or after the index line.
struct Expected {
  std::map<std::string, std::string> words;  // by name; "Modified" when absent
  std::vector<std::string> groupErrors;
  std::vector<std::string> indexErrors;
  int changed = 3;
  int skipped = 0;
};

std::string Words(const Expected& e, const std::string& name) {
  const auto found = e.words.find(name);
  return found == e.words.end() ? "UCase for FE Modified " : found->second;
}

std::vector<std::string> ExpectedScreen(const Expected& e) {
  std::vector<std::string> lines = {"? Mode  : FILE", "? Read  : TAGMEND.CFG",
                                    "? Info  : RULELIST.FE Support"};
  for (const std::string& name : kGroupNames) {
    lines.push_back("? Check : " + name + std::string(12 - name.size(), ' ') + "      " +
                    Words(e, name));
  }
  for (const std::string& error : e.groupErrors) lines.push_back("? Error : " + error);
  lines.push_back("? Write : RULELIST.FE       3 Rules");
  for (const std::string& error : e.indexErrors) lines.push_back("? Error : " + error);
  const std::string ok = " 0 ";
  lines.push_back("? Report: Ok               " + ok);
  lines.push_back("          Changed           " + std::to_string(e.changed) + " ");
  lines.push_back("          Auto-Created     " + ok);
  lines.push_back("          Skipped           " + std::to_string(e.skipped) + " ");
  return lines;
}

std::vector<std::string> ExpectedLog(const Expected& e) {
  std::vector<std::string> lines = {
      "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved",
      "# hh:mm:ss  Aufruf: FILE", "  hh:mm:ss  Read  : TAGMEND.CFG",
      "  hh:mm:ss  Info  : RULELIST.FE Support!"};
  for (const std::string& name : kGroupNames) {
    lines.push_back("+ hh:mm:ss  Check : " + name + '\0' + std::string(11 - name.size(), ' ') +
                    std::string(10, ' ') + Words(e, name));
  }
  for (const std::string& error : e.groupErrors) lines.push_back("! hh:mm:ss  Error : " + error);
  lines.push_back("+ hh:mm:ss  Write : RULELIST.FE           3 Rules");
  for (const std::string& error : e.indexErrors) lines.push_back("! hh:mm:ss  Error : " + error);
  lines.push_back("+ hh:mm:ss  Report: Ok                    0 ");
  lines.push_back("                    Changed               " + std::to_string(e.changed) + " ");
  lines.push_back("                    Auto-Created          0 ");
  lines.push_back("                    Skipped               " + std::to_string(e.skipped) + " ");
  lines.push_back(" ");
  return lines;
}

class GroupFlushFailureTest : public ::testing::Test {
 protected:
  void TearDown() override { Armed() = ArmedFault(); }

  // Every file old or new, as `stayedOld` says; no temporary file anywhere;
  // every rules file with its old time.
  static void ExpectFiles(const GroupRun& run, const std::set<std::string>& stayedOld) {
    std::set<std::string> names = {"fe/RULELIST.FE"};
    for (const std::string& name : kGroupNames) {
      names.insert("rules/" + name);
      const std::string& bytes = run.files.at("rules/" + name);
      EXPECT_EQ(bytes, stayedOld.count(name) != 0 ? OldRules(name) : NewRules(name)) << name;
    }
    EXPECT_EQ(run.names, names);  // no temporary file left
    EXPECT_TRUE(run.timesKept);
    const std::string& index = run.files.at("fe/RULELIST.FE");
    if (stayedOld.count("RULELIST.FE") != 0) {
      EXPECT_EQ(index, kOldIndex);
    } else {
      // A rules file left as it was keeps its area in the index.
      EXPECT_EQ(index.size(), 64u * 4);
      for (const char* tag : {"A.ECHO", "B.ECHO", "C.ECHO"}) {
        EXPECT_NE(index.find(tag), std::string::npos) << tag;
      }
    }
  }
};

TEST_F(GroupFlushFailureTest, CleanRunFlushesEveryFileAndItsFolder) {
  const GroupRun clean = RunGroup("fsync", 0);
  EXPECT_EQ(clean.exitStatus, 0);
  EXPECT_EQ(clean.screen, ExpectedScreen({}));
  EXPECT_EQ(clean.log, ExpectedLog({}));
  ExpectFiles(clean, {});
  EXPECT_EQ(clean.seen, 4) << "flushes of files: the three rules files and the index";
  EXPECT_EQ(RunGroup("fsync folder", 0).seen, 2)
      << "flushes of folders: the rules folder and the FastEcho folder";
}

// Each file's flush failing once, whichever it is: that file stays as it
// was and is reported, every other file is replaced.
TEST_F(GroupFlushFailureTest, FileWhoseFlushFailsStaysOldAndIsReported) {
  std::set<std::string> failed;
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("file flush " + std::to_string(nth));
    const GroupRun run = RunGroup("fsync", nth);
    ASSERT_EQ(run.fired, 1) << "there was no flush " << nth << " of a file to fail";
    EXPECT_EQ(run.exitStatus, 1);
    std::string old;
    for (const std::string& name : kGroupNames) {
      if (run.files.at("rules/" + name) == OldRules(name)) old = name;
    }
    if (old.empty() && run.files.at("fe/RULELIST.FE") == kOldIndex) old = "RULELIST.FE";
    ASSERT_FALSE(old.empty()) << "every file was replaced";
    failed.insert(old);
    Expected e;
    if (old == "RULELIST.FE") {
      e.indexErrors = {"File I/O-Error: 31 -> RULELIST.FE"};
    } else {
      e.words[old] = "UCase for FE File I/O-Error: 31 ";
      e.changed = 2;
      e.skipped = 1;
    }
    EXPECT_EQ(run.screen, ExpectedScreen(e));
    EXPECT_EQ(run.log, ExpectedLog(e));
    ExpectFiles(run, {old});
  }
  EXPECT_EQ(failed, (std::set<std::string>{"A.RUL", "B.RUL", "C.RUL", "RULELIST.FE"}));
}

// A folder that cannot be flushed after the renames: its files are new (and
// counted so), but may not survive a crash, so each is reported once the
// group's lines are out, and the run fails.
TEST_F(GroupFlushFailureTest, FolderWhoseFlushFailsHasItsNewFilesReported) {
  Expected rulesFolder;
  for (const std::string& name : kGroupNames) {
    rulesFolder.groupErrors.push_back("File I/O-Error: 31 -> " + name);
  }
  Expected feFolder;
  feFolder.indexErrors = {"File I/O-Error: 31 -> RULELIST.FE"};
  std::set<std::string> seen;
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE("folder flush " + std::to_string(nth));
    const GroupRun run = RunGroup("fsync folder", nth);
    ASSERT_EQ(run.fired, 1) << "there was no flush " << nth << " of a folder to fail";
    EXPECT_EQ(run.exitStatus, 1);
    ExpectFiles(run, {});
    const bool rules = run.screen == ExpectedScreen(rulesFolder);
    const bool fe = run.screen == ExpectedScreen(feFolder);
    EXPECT_TRUE(rules || fe) << ::testing::PrintToString(run.screen);
    EXPECT_EQ(run.log, ExpectedLog(rules ? rulesFolder : feFolder));
    seen.insert(rules ? "rules" : fe ? "fe" : "?");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"rules", "fe"}));
}

}  // namespace
}  // namespace tagmend::testing
