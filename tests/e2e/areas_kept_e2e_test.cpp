// RULELIST.FE is what FastEcho reads to find each area's rules: an area that
// drops out of it is lost to the sysop as surely as a lost file. These runs
// meet what real systems hold (folders that cannot be searched, files that
// cannot be read, files of many lines, paths longer than a DOS path, few
// file handles, odd file times) and check the index record by record, the
// screen, the log and the exit status.
#include <gtest/gtest.h>
#ifdef _WIN32
#include "support/windows_api.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Puts an index of these records in place of the system's empty one.
void WriteIndex(const TempDir& dir, const Pairs& records) {
  dir.Write("fe/RULELIST.FE", MakeIndexImage(records));
  SetOldTime(dir.At("fe/RULELIST.FE"));
}

#ifndef _WIN32
// The user a run as root is handed to, so that permission bits hold it back.
bool OtherUser(uid_t* uid, gid_t* gid) {
  const struct passwd* user = ::getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0) return false;
  *uid = user->pw_uid;
  *gid = user->pw_gid;
  return true;
}
#endif

// Hands every file in `dir` to the user the runs of RunAsOwner are made as:
// permission bits do not hold root back, so a test run as root gives the
// files (and later the run) to another user; any other user owns them
// already. False with *skipped set when that cannot be done. Called before
// a test takes its snapshot, since the owner is part of a file's state.
bool HandToOwner(const TempDir& dir, std::string* skipped) {
#ifndef _WIN32
  if (::geteuid() == 0) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!OtherUser(&uid, &gid) || ::access("/usr/bin/setpriv", X_OK) != 0) {
      *skipped = "running as root, and no other user or no setpriv to hand the run to";
      return false;
    }
    if (::chown(dir.path().c_str(), uid, gid) != 0) {
      *skipped = "cannot hand the test folder to another user";
      return false;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (::lchown(entry.path().c_str(), uid, gid) != 0) {
        *skipped = "cannot hand the test files to another user";
        return false;
      }
    }
  }
#endif
  (void)dir;
  (void)skipped;
  return true;
}

// Runs the program as the owner of the files HandToOwner handed over.
ProgramRun RunAsOwner(const TempDir& dir, const std::vector<std::string>& args) {
#ifndef _WIN32
  if (::geteuid() == 0) {
    uid_t uid = 0;
    gid_t gid = 0;
    OtherUser(&uid, &gid);
    std::vector<std::string> handed = {"--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(gid), "--clear-groups",
                                       TAGMEND_BINARY};
    handed.insert(handed.end(), args.begin(), args.end());
    RunOptions options;
    options.binary = "/usr/bin/setpriv";
    return RunTagmendWith(dir.path(), handed, options);
  }
#endif
  return RunTagmend(dir.path(), args);
}

const std::string kScreenZeros = ScreenReport(0, 0, 0, 0);
const std::string kLogZeros = LogReport(0, 0, 0, 0);

// ---- A rules folder that may be read but not searched -----------------------

struct UnsearchableCase {
  const char* name;
  friend void PrintTo(const UnsearchableCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  std::string screen;  // after the banner
  std::string log;     // after the run header
};

class UnsearchableFolderTest : public ::testing::TestWithParam<UnsearchableCase> {};

// Mode 644 on the rules folder, the run by its owner: the names can be read,
// what they are cannot. The folder cannot be listed (code 5), and no index
// is written, "-F" or not.
TEST_P(UnsearchableFolderTest, CannotBeListedAndTheIndexStays) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder's search permission is a POSIX permission bit";
#else
  const UnsearchableCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{"A.RUL", "Area        : GER.A\r\n"}, {"B.RUL", "Area        : GER.B\r\n"}});
  WriteIndex(dir, {{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}});
  std::string skipped;
  if (!HandToOwner(dir, &skipped)) GTEST_SKIP() << skipped;
  const auto before = Snapshot(dir.path());
  ASSERT_EQ(::chmod(dir.At("rules").c_str(), 0644), 0);

  const ProgramRun run = RunAsOwner(dir, c.args);
  ::chmod(dir.At("rules").c_str(), 0755);

  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_EQ(run.out, kBanner + c.screen);
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), kLogHead + c.log);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
#endif
}

std::string UnsearchableFileScreen() {
  return kScreenFileMode + kScreenReadConfig + ScreenError(words::IoError(5, "FIDOGER.BBS")) +
         kScreenIndexSupport + ScreenError(words::IoError(5, "rules\\")) + kScreenZeros;
}
std::string UnsearchableFileLog(const std::string& command) {
  return LogCall(command) + LogReadConfig() + LogError(words::IoError(5, "FIDOGER.BBS")) +
         LogIndexSupport() + LogError(words::IoError(5, "rules\\")) + kLogZeros;
}
const std::string kUnsearchableIndexScreen = kScreenIndexMode + kScreenReadConfig +
                                             kScreenIndexSupport +
                                             ScreenError(words::IoError(5, "rules\\"));
std::string UnsearchableIndexLog(const std::string& command) {
  return LogCall(command) + LogReadConfig() + LogIndexSupport() +
         LogError(words::IoError(5, "rules\\"));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnsearchableFolderTest,
    ::testing::Values(
        UnsearchableCase{"File", {"FILE"}, UnsearchableFileScreen(), UnsearchableFileLog("FILE")},
        UnsearchableCase{
            "ForcedFile", {"FILE", "-F"}, UnsearchableFileScreen(), UnsearchableFileLog("FILE -F")},
        UnsearchableCase{
            "Index", {"INDEX"}, kUnsearchableIndexScreen, UnsearchableIndexLog("INDEX")},
        UnsearchableCase{"ForcedIndex",
                         {"INDEX", "-F"},
                         kUnsearchableIndexScreen,
                         UnsearchableIndexLog("INDEX -F")}),
    [](const ::testing::TestParamInfo<UnsearchableCase>& p) { return std::string(p.param.name); });

// ---- Rules files that cannot be read -----------------------------------------

#ifdef _WIN32
constexpr int kLockedCode = 32;  // a sharing violation: an editor holds the file
#else
constexpr int kLockedCode = 5;  // mode 000, the run by the owner
#endif

// Keeps rules files from being read for its lifetime: on POSIX by their
// permission bits, on Windows as an editor, a virus scanner or a backup does,
// by holding them open without sharing.
class Unreadable {
 public:
  Unreadable(const TempDir& dir, const std::vector<std::string>& paths) : dir_(dir), paths_(paths) {
    for (const std::string& path : paths_) {
#ifdef _WIN32
      const std::wstring wide = std::filesystem::path(dir_.At(path)).wstring();
      handles_.push_back(CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
      EXPECT_NE(handles_.back(), INVALID_HANDLE_VALUE) << path;
#else
      EXPECT_EQ(::chmod(dir_.At(path).c_str(), 0), 0) << path;
#endif
    }
  }
  ~Unreadable() {
    Release();
  }
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;

  void Release() {
#ifdef _WIN32
    for (HANDLE handle : handles_) {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    handles_.clear();
#else
    for (const std::string& path : paths_) ::chmod(dir_.At(path).c_str(), 0644);
#endif
    paths_.clear();
  }

 private:
  const TempDir& dir_;
  std::vector<std::string> paths_;
#ifdef _WIN32
  std::vector<HANDLE> handles_;
#endif
};

struct UnreadableCase {
  const char* name;
  friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
  std::string command;
  std::vector<std::string> changed;  // besides the index
};

class UnreadableRulesFileTest : public ::testing::TestWithParam<UnreadableCase> {};

// B.RUL and D.RUL cannot be read. B keeps the area the index gave it, D,
// which the index never named, stands in it without a tag, in a FILE and an
// INDEX run alike; A and C are read as usual, and the run fails.
TEST_P(UnreadableRulesFileTest, KeepsTheTagTheIndexGaveIt) {
  const UnreadableCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{"A.RUL", "Area        : GER.A\r\n"},
                   {"B.RUL", "Area        : GER.B\r\n"},
                   {"C.RUL", "Area: ger.c\r\n"},
                   {"D.RUL", "Area        : GER.D\r\n"}});
  WriteIndex(dir, {{"GER.OLDA", "A.RUL"}, {"GER.OLDB", "B.RUL"}, {"GER.OLDC", "C.RUL"}});
  std::string skipped;
  if (!HandToOwner(dir, &skipped)) GTEST_SKIP() << skipped;
  const auto before = Snapshot(dir.path());

  ProgramRun run;
  {
    Unreadable locked(dir, {"rules/B.RUL", "rules/D.RUL"});
    run = RunAsOwner(dir, {c.command});
  }

  const std::string locked = words::IoError(kLockedCode);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  if (c.command == "FILE") {
    EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                           ScreenCheck("A.RUL", words::kOk) + ScreenCheck("B.RUL", locked) +
                           ScreenCheck("C.RUL", words::kUCase + words::kModified) +
                           ScreenCheck("D.RUL", locked) + ScreenWrite(4) +
                           ScreenReport(1, 1, 0, 2));
    EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
              kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport() +
                  LogCheck("A.RUL", words::kOk) + LogCheck("B.RUL", locked) +
                  LogCheck("C.RUL", words::kUCase + words::kModified) + LogCheck("D.RUL", locked) +
                  LogWrite(4) + LogReport(1, 1, 0, 2));
  } else {
    EXPECT_EQ(run.out, kBanner + kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport +
                           ScreenError(words::IoError(kLockedCode, "B.RUL")) +
                           ScreenError(words::IoError(kLockedCode, "D.RUL")) + ScreenWrite(4));
    EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
              kLogHead + LogCall("INDEX") + LogReadConfig() + LogIndexSupport() +
                  LogError(words::IoError(kLockedCode, "B.RUL")) +
                  LogError(words::IoError(kLockedCode, "D.RUL")) + LogWrite(4));
  }
  std::vector<std::string> changed = c.changed;
  changed.push_back("fe/RULELIST.FE");
  ExpectUntouchedBut(before, Snapshot(dir.path()), changed);
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"GER.A", "A.RUL"}, {"GER.OLDB", "B.RUL"}, {"GER.C", "C.RUL"}, {"", "D.RUL"}}));
}

INSTANTIATE_TEST_SUITE_P(Runs, UnreadableRulesFileTest,
                         ::testing::Values(UnreadableCase{"File", "FILE", {"rules/C.RUL"}},
                                           UnreadableCase{"Index", "INDEX", {}}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& p) {
                           return std::string(p.param.name);
                         });

#ifndef _WIN32
// Why this system gives no read lease on a file of the test's (a file
// system without them, leases switched off); empty when it does.
std::string NoLeasesHere(const TempDir& dir) {
  dir.Write("probe", "x");
  const int fd = ::open(dir.At("probe").c_str(), O_RDONLY);
#ifdef F_SETLEASE
  const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
#else
  const bool leased = false;
#endif
  const int err = errno;
  if (fd >= 0) ::close(fd);
  std::filesystem::remove(dir.At("probe"));
  return leased ? std::string() : std::string("no read leases here: ") + std::strerror(err);
}

class InUseRulesFileTest : public ::testing::TestWithParam<UnreadableCase> {};

// B.RUL and D.RUL are held open for writing by another program, an unpacker
// that writes them in place: they are in use (code 32, and the log says
// so), nothing of them is read, and the index keeps the area it gave B; D,
// which it never named, stands in it without a tag. In a FILE and an INDEX
// run alike; A and C are read as usual, and the run fails.
TEST_P(InUseRulesFileTest, IsNotReadAndKeepsTheTagTheIndexGaveIt) {
  const UnreadableCase& c = GetParam();
  TempDir dir;
  const std::string noLeases = NoLeasesHere(dir);
  if (!noLeases.empty()) GTEST_SKIP() << noLeases;
  MakeSystem(dir, {{"A.RUL", "Area        : GER.A\r\n"},
                   {"B.RUL", "Area        : GER.B\r\n"},
                   {"C.RUL", "Area: ger.c\r\n"},
                   {"D.RUL", "Area        : GER.D\r\n"}});
  WriteIndex(dir, {{"GER.OLDA", "A.RUL"}, {"GER.OLDB", "B.RUL"}, {"GER.OLDC", "C.RUL"}});
  const auto before = Snapshot(dir.path());

  std::vector<int> writers;
  for (const char* name : {"rules/B.RUL", "rules/D.RUL"}) {
    writers.push_back(::open(dir.At(name).c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_GE(writers.back(), 0) << name;
  }
  const ProgramRun run = RunTagmend(dir.path(), {c.command});
  for (const int fd : writers) ::close(fd);

  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  if (c.command == "FILE") {
    EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                           ScreenCheck("A.RUL", words::kOk) +
                           ScreenCheck("B.RUL", words::IoError(32)) +
                           ScreenCheck("C.RUL", words::kUCase + words::kModified) +
                           ScreenCheck("D.RUL", words::IoError(32)) + ScreenWrite(4) +
                           ScreenReport(1, 1, 0, 2));
    EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
              kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport() +
                  LogCheck("A.RUL", words::kOk) +
                  LogCheck("B.RUL", words::IoError(32) + words::kInUse) +
                  LogCheck("C.RUL", words::kUCase + words::kModified) +
                  LogCheck("D.RUL", words::IoError(32) + words::kInUse) + LogWrite(4) +
                  LogReport(1, 1, 0, 2));
  } else {
    EXPECT_EQ(run.out, kBanner + kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport +
                           ScreenError(words::IoError(32, "B.RUL")) +
                           ScreenError(words::IoError(32, "D.RUL")) + ScreenWrite(4));
    EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
              kLogHead + LogCall("INDEX") + LogReadConfig() + LogIndexSupport() +
                  LogError(words::IoError(32, "B.RUL in use by another program")) +
                  LogError(words::IoError(32, "D.RUL in use by another program")) + LogWrite(4));
  }
  std::vector<std::string> changed = c.changed;
  changed.push_back("fe/RULELIST.FE");
  ExpectUntouchedBut(before, Snapshot(dir.path()), changed);
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"GER.A", "A.RUL"}, {"GER.OLDB", "B.RUL"}, {"GER.C", "C.RUL"}, {"", "D.RUL"}}));
}

INSTANTIATE_TEST_SUITE_P(Runs, InUseRulesFileTest,
                         ::testing::Values(UnreadableCase{"File", "FILE", {"rules/C.RUL"}},
                                           UnreadableCase{"Index", "INDEX", {}}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& p) {
                           return std::string(p.param.name);
                         });
#endif

// ---- Rules files of more than 1000 lines -------------------------------------

std::string NumberedLines(int from, int count) {
  std::string text;
  for (int n = from; n < from + count; ++n) text += "r" + std::to_string(n) + "\r\n";
  return text;
}

// The run the sysop saw: a header the program itself created pushed the file
// over 1000 lines, and every later FILE run dropped its area from the index.
TEST(ManyLinesTest, FilePushedOverAThousandLinesByItsCreatedHeaderKeepsItsArea) {
  TempDir dir;
  const std::string big = NumberedLines(0, 998);
  MakeSystem(dir, {{"BIG.RUL", big},
                   {"O.RUL", "Area: o\r\n"},
                   {"FIDOGER.BBS", "BIG.RUL      BIG.AREA - x\r\n"}});

  const ProgramRun first = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(first.exitStatus, 0) << first.out;
  EXPECT_EQ(first.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenAreaListSupport +
                           kScreenIndexSupport + ScreenCheck("BIG.RUL", words::kAutoAdded) +
                           ScreenCheck("O.RUL", words::kUCase + words::kModified) + ScreenWrite(2) +
                           ScreenReport(0, 2, 1, 0));
  const std::string created =
      "Area        : BIG.AREA\r\nDescription : x\r\n"
      "Rulesfile   : BIG.RUL     \r\n"
      "Comment     : Auto-Created by TAGMEND v0.40\r\n" +
      std::string(78, '-') + "\r\n" + big;
  EXPECT_EQ(dir.Read("rules/BIG.RUL"), created);
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"BIG.AREA", "BIG.RUL"}, {"O", "O.RUL"}}));

  std::filesystem::remove(dir.At("TAGMEND.LOG"));
  dir.Write("rules/O.RUL", "Area: o2\r\n");
  const auto before = Snapshot(dir.path());
  const ProgramRun second = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(second.exitStatus, 1) << second.out;
  EXPECT_EQ(second.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenAreaListSupport +
                            kScreenIndexSupport + ScreenCheck("BIG.RUL", "too many lines ") +
                            ScreenCheck("O.RUL", words::kUCase + words::kModified) +
                            ScreenWrite(2) + ScreenReport(0, 1, 0, 1));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("FILE") + LogReadConfig() + LogAreaListSupport() +
                LogIndexSupport() + LogCheck("BIG.RUL", "too many lines ") +
                LogCheck("O.RUL", words::kUCase + words::kModified) + LogWrite(2) +
                LogReport(0, 1, 0, 1));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/O.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"BIG.AREA", "BIG.RUL"}, {"O2", "O.RUL"}}));
}

struct ManyLinesCase {
  const char* name;
  friend void PrintTo(const ManyLinesCase& c, std::ostream* os) { *os << c.name; }
  std::string text;  // more than 1000 lines
  std::string tag;   // in the index
};

class ManyLinesTest : public ::testing::TestWithParam<ManyLinesCase> {};

// The file is left as it is; its tag is the one its first 1000 lines give as
// they stand: tabs expanded, nothing aligned or renamed.
TEST_P(ManyLinesTest, IsLeftAsItIsAndKeepsTheTagOfItsFirstThousandLines) {
  const ManyLinesCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{"MANY.RUL", c.text}, {"ZZ.RUL", "Area: ger.zz\r\n"}});
  WriteIndex(dir, {{"GER.OLD", "MANY.RUL"}});
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1) << run.out;
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("MANY.RUL", "too many lines ") +
                         ScreenCheck("ZZ.RUL", words::kUCase + words::kModified) + ScreenWrite(2) +
                         ScreenReport(0, 1, 0, 1));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport() +
                LogCheck("MANY.RUL", "too many lines ") +
                LogCheck("ZZ.RUL", words::kUCase + words::kModified) + LogWrite(2) +
                LogReport(0, 1, 0, 1));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/ZZ.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{c.tag, "MANY.RUL"}, {"GER.ZZ", "ZZ.RUL"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ManyLinesTest,
    ::testing::Values(
        ManyLinesCase{"AlignedAreaLine", "Area        : fido.big\r\n" + NumberedLines(2, 1000),
                      "FIDO.BIG"},
        // The tab becomes eight blanks; column 14 holds one of them.
        ManyLinesCase{"TabBehindTheColon", "Area        :\tfido.tab\r\n" + NumberedLines(2, 1000),
                      "FIDO.TAB"},
        ManyLinesCase{"AreaLineAsLineOneThousand",
                      NumberedLines(1, 999) + "Area        : last.one\r\n" + NumberedLines(1001, 5),
                      "LAST.ONE"},
        // Not aligned: as it stands it is no area line.
        ManyLinesCase{"UnalignedLabel", "Area: fido.raw\r\n" + NumberedLines(2, 1000), ""},
        ManyLinesCase{"AreaLineBehindLineOneThousand",
                      NumberedLines(1, 1000) + "Area        : too.late\r\n", ""}),
    [](const ::testing::TestParamInfo<ManyLinesCase>& p) { return std::string(p.param.name); });

// ---- INDEX reads a file only up to its area line -----------------------------

// A 3 GB file whose first line is its area line, under an address space
// limit of 2 GB (ulimit -v 2000000): nothing behind that line is read.
TEST(HugeFileTest, IndexRunReadsOnlyUpToTheAreaLine) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no address space limit to set for a child";
#else
  if (kSanitized) GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
  TempDir dir;
  MakeSystem(dir, {{"BIG.RUL", "Area        : BIG\r\n"}});
  const std::string big = dir.At("rules/BIG.RUL");
  std::filesystem::resize_file(big, 3ULL << 30);  // sparse: the disk holds little of it
  SetOldTime(big);
  const FileTime bigTime = ExactMtime(big);

  RunOptions options;
  options.inChild = Limit(RLIMIT_AS, 2000000ULL << 10);
  const ProgramRun run = RunTagmendWith(dir.path(), {"INDEX"}, options);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            kBanner + kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport + ScreenWrite(1));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("INDEX") + LogReadConfig() + LogIndexSupport() + LogWrite(1));
  // The big file as it was (compared by its size and time: reading it back
  // would take long), and nothing new beside it.
  EXPECT_EQ(std::filesystem::file_size(big), 3ULL << 30);
  EXPECT_EQ(ExactMtime(big), bigTime);
  EXPECT_EQ(FolderNames(dir.At("rules")), std::vector<std::string>{"BIG.RUL"});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries, (Pairs{{"BIG", "BIG.RUL"}}));
#endif
}

// ---- A rules folder that holds no rules file ----------------------------------

enum class IndexAfter { Kept, HeaderOnly, None };

struct NoRulesCase {
  const char* name;
  friend void PrintTo(const NoRulesCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  bool index;          // the system has its index of two areas
  std::string rules;   // the RulesPath line's value
  std::string screen;  // between the configuration line and the report
  std::string log;     // the same in the log
  IndexAfter after;
};

class NoRulesFilesTest : public ::testing::TestWithParam<NoRulesCase> {};

// A mistyped path, a job started in the wrong folder: a run that finds no
// rules file did not do what it was started for, in either mode, whether or
// not an index is there. Only "-F" replaces an index by an empty one.
TEST_P(NoRulesFilesTest, IsAnErrorAndOnlyForceEmptiesTheIndex) {
  const NoRulesCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{"README.TXT", "Rules go here.\r\n"}});
  dir.Write("TAGMEND.CFG", "RulesPath " + c.rules + "\r\nFEPath   fe\\\r\n");
  SetOldTime(dir.At("TAGMEND.CFG"));
  if (c.index) {
    WriteIndex(dir, {{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}});
  } else {
    std::filesystem::remove(dir.At("fe/RULELIST.FE"));
  }
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), c.args);
  EXPECT_EQ(run.exitStatus, 1) << run.out;
  const bool file = c.args[0] == "FILE";
  std::string command;
  for (const std::string& arg : c.args) command += (command.empty() ? "" : " ") + arg;
  EXPECT_EQ(run.out, kBanner + ScreenLine("Mode", c.args[0]) + kScreenReadConfig + c.screen +
                         (file ? kScreenZeros : ""));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall(command) + LogReadConfig() + c.log + (file ? kLogZeros : ""));
  switch (c.after) {
    case IndexAfter::Kept:
      ExpectUntouchedBut(before, Snapshot(dir.path()), {});
      EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
                (Pairs{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
      break;
    case IndexAfter::HeaderOnly: {
      auto after = Snapshot(dir.path());
      if (!c.index) after.erase("fe/RULELIST.FE");  // created, as asked
      ExpectUntouchedBut(before, after, {"fe/RULELIST.FE"});
      EXPECT_EQ(dir.Read("fe/RULELIST.FE"), std::string("\0\x01", 2) + std::string(62, '\0'));
      break;
    }
    case IndexAfter::None:
      ExpectUntouchedBut(before, Snapshot(dir.path()), {});
      EXPECT_FALSE(dir.Exists("fe/RULELIST.FE"));
      break;
  }
}

const std::string kIndexFound = kScreenIndexSupport;
const std::string kIndexFoundLog = LogIndexSupport();
const std::string kIndexMissing = ScreenError(words::NotFound("RULELIST.FE"));
const std::string kIndexMissingLog = LogError(words::NotFound("RULELIST.FE"));
const std::string kWriteEmpty = ScreenWrite(0);
const std::string kWriteEmptyLog = LogWrite(0);
const std::string kNoRules = ScreenError("no rules files -> rules\\*.RUL");
const std::string kNoRulesLog = LogError("no rules files -> rules\\*.RUL");

INSTANTIATE_TEST_SUITE_P(
    Runs, NoRulesFilesTest,
    ::testing::Values(NoRulesCase{"File",
                                  {"FILE"},
                                  true,
                                  "rules\\",
                                  kIndexFound + kNoRules,
                                  kIndexFoundLog + kNoRulesLog,
                                  IndexAfter::Kept},
                      NoRulesCase{"ForcedFile",
                                  {"FILE", "-F"},
                                  true,
                                  "rules\\",
                                  kIndexFound + kWriteEmpty + kNoRules,
                                  kIndexFoundLog + kWriteEmptyLog + kNoRulesLog,
                                  IndexAfter::HeaderOnly},
                      NoRulesCase{"FileWithoutIndex",
                                  {"FILE"},
                                  false,
                                  "rules\\",
                                  kIndexMissing + kNoRules,
                                  kIndexMissingLog + kNoRulesLog,
                                  IndexAfter::None},
                      NoRulesCase{"Index",
                                  {"INDEX"},
                                  true,
                                  "rules\\",
                                  kIndexFound + kNoRules,
                                  kIndexFoundLog + kNoRulesLog,
                                  IndexAfter::Kept},
                      NoRulesCase{"ForcedIndex",
                                  {"INDEX", "-F"},
                                  true,
                                  "rules\\",
                                  kIndexFound + kWriteEmpty + kNoRules,
                                  kIndexFoundLog + kWriteEmptyLog + kNoRulesLog,
                                  IndexAfter::HeaderOnly},
                      NoRulesCase{"IndexWithoutIndex",
                                  {"INDEX"},
                                  false,
                                  "rules\\",
                                  kIndexMissing + kNoRules,
                                  kIndexMissingLog + kNoRulesLog,
                                  IndexAfter::None},
                      NoRulesCase{"ForcedIndexWithoutIndex",
                                  {"INDEX", "-F"},
                                  false,
                                  "rules\\",
                                  kIndexMissing + kWriteEmpty + kNoRules,
                                  kIndexMissingLog + kWriteEmptyLog + kNoRulesLog,
                                  IndexAfter::HeaderOnly},
                      // No separator at the end: "rules*.RUL" in the current folder.
                      NoRulesCase{"PathWithoutItsSeparator",
                                  {"FILE"},
                                  true,
                                  "rules",
                                  kIndexFound + ScreenError("no rules files -> rules*.RUL"),
                                  kIndexFoundLog + LogError("no rules files -> rules*.RUL"),
                                  IndexAfter::Kept}),
    [](const ::testing::TestParamInfo<NoRulesCase>& p) { return std::string(p.param.name); });

// ---- Few file handles --------------------------------------------------------

// prlimit --nofile=12: the rewrites are grouped only as far as the handles
// left allow, so 31 files to mend give what 31 rewrites one by one give.
TEST(FewFileHandlesTest, GroupedRewritesGiveTheOneByOneResult) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit on a process's file handles to set";
#else
  if (kSanitized) GTEST_SKIP() << "a sanitizer needs file handles of its own";
  TempDir dir;
  std::map<std::string, std::string> rules;
  std::string screen;
  std::string log;
  Pairs records;
  for (int n = 10; n < 41; ++n) {
    const std::string name = "F" + std::to_string(n) + ".RUL";
    rules[name] = "Area: ger.f" + std::to_string(n) + "\r\n";
    screen += ScreenCheck(name, words::kUCase + words::kModified);
    log += LogCheck(name, words::kUCase + words::kModified);
    records.emplace_back("GER.F" + std::to_string(n), name);
  }
  MakeSystem(dir, rules);
  const auto before = Snapshot(dir.path());

  RunOptions options;
  options.inChild = [] {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);  // whatever the test process holds
    Limit(RLIMIT_NOFILE, 12)();
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport + screen +
                         ScreenWrite(31) + ScreenReport(0, 31, 0, 0));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), kLogHead + LogCall("FILE") + LogReadConfig() +
                                                       LogIndexSupport() + log + LogWrite(31) +
                                                       LogReport(0, 31, 0, 0));
  const auto after = Snapshot(dir.path());
  for (const auto& [name, text] : rules) {
    const std::string path = "rules/" + name;
    EXPECT_EQ(after.at(path).bytes, "Area        : GER.F" + name.substr(1, 2) + "\r\n") << name;
    EXPECT_EQ(after.at(path).mtime, before.at(path).mtime) << name;
  }
  EXPECT_EQ(FolderNames(dir.At("rules")).size(), 31u);  // no temporary file left
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries, records);
#endif
}

// ---- Paths longer than 80 characters -----------------------------------------

// A rules folder and a FastEcho folder deep below the current one, as under
// C:\Users\... or a deep spool: both paths are taken whole.
TEST(LongPathsTest, RulesPathAndFePathAreKeptWhole) {
  TempDir dir;
  const std::string rules =
      "fidonet-system-of-the-sysop/echomail-area-rules-for-fastecho/german-language-areas/";
  const std::string fe =
      "fidonet-system-of-the-sysop/fastecho-tosser-installation-folder/configuration-files/";
  ASSERT_GT(rules.size(), 80u);
  ASSERT_GT(fe.size(), 80u);
  dir.MakeDir(rules);
  dir.MakeDir(fe);
  dir.Write(rules + "LONG.RUL", "Area: ger.long\r\n");
  dir.Write(fe + "RULELIST.FE", "");
  dir.Write("TAGMEND.CFG", "RulesPath " + rules + "\r\nFEPath   " + fe + "\r\n");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) SetOldTime(entry.path().string());
  }
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("LONG.RUL", words::kUCase + words::kModified) +
                         ScreenWrite(1) + ScreenReport(0, 1, 0, 0));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport() +
                LogCheck("LONG.RUL", words::kUCase + words::kModified) + LogWrite(1) +
                LogReport(0, 1, 0, 0));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {rules + "LONG.RUL", fe + "RULELIST.FE"});
  EXPECT_EQ(dir.Read(rules + "LONG.RUL"), "Area        : GER.LONG\r\n");
  EXPECT_EQ(DecodeRulesIndex(dir.Read(fe + "RULELIST.FE")).entries,
            (Pairs{{"GER.LONG", "LONG.RUL"}}));
}

// ---- A file time beyond what the system converts to local time ------------

struct FarTimeCase {
  const char* name;
  friend void PrintTo(const FarTimeCase& c, std::ostream* os) { *os << c.name; }
  int64_t seconds;
  uint16_t date;  // the index stamp's words
  uint16_t time;
};

class FarTimeTest : public ::testing::TestWithParam<FarTimeCase> {};

// os.utime(p, (1e17, 1e17)) on tmpfs: the index stamp, the newest file's, is
// the last DOS date and time, not the first.
TEST_P(FarTimeTest, StampsTheIndexWithTheEndOfTheDosRangeOnItsSide) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows file time ends in the year 30828, which the system converts";
#else
  const FarTimeCase& c = GetParam();
  // tmpfs keeps any time; most disk file systems hold it to a few centuries.
  std::error_code error;
  const bool tmpfs = std::filesystem::is_directory("/dev/shm", error);
  TempDir dir = tmpfs ? TempDir("/dev/shm") : TempDir();
  MakeSystem(dir, {{"FAR.RUL", "Area        : GER.FAR\r\n"}});
  const FileTime far{c.seconds, 0};
  if (!SetExactMtime(dir.At("rules/FAR.RUL"), far) || ExactMtime(dir.At("rules/FAR.RUL")) != far) {
    GTEST_SKIP() << "no file system here keeps the time " << c.seconds;
  }
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"INDEX"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out,
            kBanner + kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport + ScreenWrite(1));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("INDEX") + LogReadConfig() + LogIndexSupport() + LogWrite(1));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"fe/RULELIST.FE"});
  const DecodedIndex index = DecodeRulesIndex(dir.Read("fe/RULELIST.FE"));
  EXPECT_TRUE(index.valid);
  EXPECT_EQ(index.date, c.date) << std::hex << index.date;
  EXPECT_EQ(index.time, c.time) << std::hex << index.time;
  EXPECT_EQ(index.entries, (Pairs{{"GER.FAR", "FAR.RUL"}}));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Times, FarTimeTest,
    ::testing::Values(FarTimeCase{"FarFuture", 100000000000000000, 0xFF9F, 0xBF7D},
                      FarTimeCase{"FarPast", -100000000000000000, 0x0021, 0x0000}),
    [](const ::testing::TestParamInfo<FarTimeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend::testing
