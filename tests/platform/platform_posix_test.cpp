// The POSIX platform on a real folder: crash-safe replacement and what it
// keeps, opens that never block, DOS error codes, stopping signals, stale
// temporary files, and the case-insensitive lookup of the fixed names.
#include "platform/platform_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/platform.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::FaultInjector;
using testing::PlatformOp;
using testing::SystemPlatform;
using testing::TempDir;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReplaceFileTest, KeepsPermissionBitsAndLeavesNoTemporaryFile) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  ::chmod(dir.At("A.RUL").c_str(), 0640);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new text", nullptr).ok());
  EXPECT_EQ(dir.Read("A.RUL"), "new text");
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// Giving a file its owner back clears set-user-ID and set-group-ID, so the
// mode must come after the owner.
TEST(ReplaceFileTest, KeepsSetUserAndGroupIdBits) {
  for (const mode_t mode : {04755, 02755, 06750, 01644}) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
    TempDir dir;
    dir.Write("A.RUL", "old");
    ASSERT_EQ(::chmod(dir.At("A.RUL").c_str(), mode), 0);
    ASSERT_EQ(StatOf(dir.At("A.RUL")).st_mode & 07777, mode);
    ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", nullptr).ok());
    EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mode & 07777, mode);
  }
}

TEST(ReplaceFileTest, FollowsASymbolicLinkAndKeepsTheLink) {
  TempDir dir;
  dir.MakeDir("real");
  dir.Write("real/A.RUL", "old");
  ASSERT_EQ(::symlink("real/A.RUL", dir.At("LINK.RUL").c_str()), 0);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("LINK.RUL"), "new", nullptr).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.At("LINK.RUL")));
  EXPECT_EQ(dir.Read("real/A.RUL"), "new");
}

TEST(ReplaceFileTest, KeepsTheOwnerWhenRunAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  dir.Write("A.RUL", "old");
  ASSERT_EQ(::chown(dir.At("A.RUL").c_str(), 4321, 4322), 0);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", nullptr).ok());
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_uid, 4321u);
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_gid, 4322u);
}

TEST(ReplaceFileTest, NewFileCarriesTheGivenTimeFromTheStart) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  const FileTime kept{1'234'567'890, 123'456'789};
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", &kept).ok());
  const struct stat st = StatOf(dir.At("A.RUL"));
  EXPECT_EQ(st.st_mtim.tv_sec, kept.seconds);
  EXPECT_EQ(st.st_mtim.tv_nsec, kept.nanoseconds);
}

TEST(ReplaceFileTest, CreatesAMissingFileAndRefusesReadOnlyOnesAndFolders) {
  TempDir dir;
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.path() + "\\NEW.FE", "x", nullptr).ok());
  EXPECT_EQ(dir.Read("NEW.FE"), "x");

  dir.Write("RO.RUL", "old");
  ::chmod(dir.At("RO.RUL").c_str(), 0444);
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("RO.RUL"), "new", nullptr).code, kDosAccessDenied);
  EXPECT_EQ(dir.Read("RO.RUL"), "old");

  dir.MakeDir("D.RUL");
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("D.RUL"), "new", nullptr).code, kDosAccessDenied);
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("none/X.FE"), "new", nullptr).code,
            kDosPathNotFound);
  EXPECT_EQ(EntriesIn(dir.path()), 3u);
}

TEST(ErrorCodeTest, MissingFileMissingFolderAndFolderAsFile) {
  TempDir dir;
  dir.MakeDir("sub");
  std::string contents;
  EXPECT_EQ(SystemPlatform().ReadFile(dir.At("NONE.RUL"), &contents).code, kDosFileNotFound);
  EXPECT_EQ(SystemPlatform().ReadFile(dir.At("none/X.RUL"), &contents).code, kDosPathNotFound);
  EXPECT_EQ(SystemPlatform().ReadFile(dir.At("sub"), &contents).code, kDosAccessDenied);
}

// A configured path may hold a NUL byte. The system would end the path there
// and write to the file named by the part before it; such a path names no
// file at all, and the file before the NUL stays as it is.
TEST(ErrorCodeTest, APathWithANulByteNamesNoFile) {
  TempDir dir;
  dir.MakeDir("rules");
  dir.Write("rules/A.RUL", "Area        : A\r\n");
  const std::string nul = dir.At("rules/A.RUL") + std::string(1, '\0') + "\\";
  Platform& p = SystemPlatform();
  std::string contents;
  EXPECT_EQ(p.ReadFile(nul + "RULELIST.FE", &contents).code, kDosPathNotFound);
  EXPECT_EQ(p.ReplaceFile(nul + "RULELIST.FE", "index", nullptr).code, kDosPathNotFound);
  std::unique_ptr<AppendFile> log;
  EXPECT_EQ(p.OpenAppend(nul + "TAGMEND.LOG", &log).code, kDosPathNotFound);
  std::vector<DirEntry> entries;
  EXPECT_EQ(p.ListDirectory(dir.At("rules") + std::string(1, '\0') + "x", &entries).code,
            kDosPathNotFound);
  std::vector<TemporaryNote> notes;
  EXPECT_EQ(p.RemoveStaleTemporaries(dir.At("rules") + std::string(1, '\0'), &notes).code,
            kDosPathNotFound);
  EXPECT_EQ(dir.Read("rules/A.RUL"), "Area        : A\r\n");
  bool found = true;
  ResolveFixedName(p, nul + "RULELIST.FE", &found);
  EXPECT_FALSE(found);
}

// The rules of every platform, which refuse such paths, hand a group to the
// system whole, so that the group still shares its trips to the disk.
TEST(ErrorCodeTest, TheNulGuardPassesAGroupOnWhole) {
  TempDir dir;
  // Counts the groups that reach it.
  auto counting = std::make_unique<FaultInjector>(SystemPlatform());
  const FaultInjector& counted = *counting;
  const std::unique_ptr<Platform> guarded = EnforcePlatformRules(std::move(counting));
  std::vector<ReplaceResult> results;
  std::vector<FileReplacement> two = {{dir.At("A.RUL"), "a", FileTime{900000000, 0}, nullptr},
                                      {dir.At("B.RUL"), "b", FileTime{900000000, 0}, nullptr}};
  guarded->ReplaceFiles(&two, &results, nullptr);
  EXPECT_EQ(counted.calls(PlatformOp::ReplaceFiles), 1);
  EXPECT_EQ(dir.Read("B.RUL"), "b");
  // A group with a path to refuse goes one by one: the others are done.
  std::vector<FileReplacement> refused = {
      {dir.At("C.RUL"), "c", FileTime{900000000, 0}, nullptr},
      {dir.At("D.RUL") + std::string(1, '\0'), "d", FileTime{900000000, 0}, nullptr}};
  guarded->ReplaceFiles(&refused, &results, nullptr);
  EXPECT_EQ(counted.calls(PlatformOp::ReplaceFiles), 1);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(results[1].code, kDosPathNotFound);
  EXPECT_EQ(dir.Read("C.RUL"), "c");
}

TEST(ResolveFixedNameTest, FindsTheNameInAnyCaseAndPrefersTheExactSpelling) {
  TempDir dir;
  bool found = false;
  const std::string prefix = dir.path() + "\\";
  EXPECT_EQ(ResolveFixedName(SystemPlatform(), prefix + "RULELIST.FE", &found),
            prefix + "RULELIST.FE");
  EXPECT_FALSE(found);

  dir.MakeDir("RuleList.Fe");  // a folder never counts
  dir.Write("rulelist.fe", "");
  dir.Write("Rulelist.FE", "");
  EXPECT_EQ(ResolveFixedName(SystemPlatform(), prefix + "RULELIST.FE", &found),
            prefix + "Rulelist.FE");  // the byte-wise smallest of the matches
  EXPECT_TRUE(found);

  dir.Write("RULELIST.FE", "");
  EXPECT_EQ(ResolveFixedName(SystemPlatform(), prefix + "RULELIST.FE", &found),
            prefix + "RULELIST.FE");
}

// ---- Where a run shows that it looks -------------------------------------------

struct FullPathCase {
  const char* name;
  std::string path;
  std::string expected;  // "<here>" stands for the current folder's name
};

class FullPathTest : public ::testing::TestWithParam<FullPathCase> {};

TEST_P(FullPathTest, IsThePathWithSlashesAfterTheCurrentFolder) {
  TempDir dir;
  testing::ScopedCurrentDir cwd(dir.path());
  const std::string here = std::filesystem::canonical(dir.path()).string();
  std::string expected = GetParam().expected;
  const size_t at = expected.find("<here>");
  if (at != std::string::npos) expected.replace(at, 6, here);
  EXPECT_EQ(SystemPlatform().FullPath(GetParam().path), expected);
}

// By hand: every "\" a "/", a relative path put after the current folder,
// nothing else changed (no "." or ".." taken out: the walk enters each name).
INSTANTIATE_TEST_SUITE_P(
    Paths, FullPathTest,
    ::testing::Values(
        FullPathCase{"Relative", "rules\\FIDOGER.BBS", "<here>/rules/FIDOGER.BBS"},
        FullPathCase{"NameAlone", "TAGMEND.CFG", "<here>/TAGMEND.CFG"},
        FullPathCase{"CurrentFolder", "", "<here>/"},
        FullPathCase{"DotsStay", ".\\..\\fe\\RULELIST.FE", "<here>/./../fe/RULELIST.FE"},
        FullPathCase{"Absolute", "/var/spool/fido/fe/RULELIST.FE",
                     "/var/spool/fido/fe/RULELIST.FE"},
        // "FEPath D:\FE\" with a blank too few: a folder in the root.
        FullPathCase{"RootWithBackslashes", "\\FE\\RULELIST.FE", "/FE/RULELIST.FE"},
        FullPathCase{"ADriveIsAName", "D:\\FE\\RULELIST.FE", "<here>/D:/FE/RULELIST.FE"},
        // A path that names no file is shown as it stands.
        FullPathCase{"NulByte", std::string("rules\\\0A.RUL", 12),
                     std::string("rules\\\0A.RUL", 12)}),
    [](const ::testing::TestParamInfo<FullPathCase>& param) { return param.param.name; });

TEST(FullPathTest, InTheRootOneSlashAndWithoutACurrentFolderRelative) {
  {
    testing::ScopedCurrentDir root("/");
    EXPECT_EQ(SystemPlatform().FullPath("fe\\RULELIST.FE"), "/fe/RULELIST.FE");
  }
  // A current folder that is gone has no name: the path stays relative.
  TempDir dir;
  dir.MakeDir("gone");
  testing::ScopedCurrentDir gone(dir.At("gone"));
  ASSERT_EQ(::rmdir(dir.At("gone").c_str()), 0);
  EXPECT_EQ(SystemPlatform().FullPath("fe\\RULELIST.FE"), "fe/RULELIST.FE");
}

// The names in a folder.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The value of an extended attribute; false when it cannot be read.
bool GetAttribute(const std::string& path, const char* name, std::string* value) {
  char buffer[4096];
  const ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
  if (n < 0) return false;
  value->assign(buffer, static_cast<size_t>(n));
  return true;
}

// A child process that runs until it is killed (a live process id).
class LiveProcess {
 public:
  LiveProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~LiveProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The id of a process that has ended.
pid_t DeadProcessId() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A nightly run as root over files of the FidoNet user: the owner comes
// back first, then the mode, bits that a change of owner clears included.
TEST(ReplaceFileTest, KeepsSetUserIdAndSetGroupIdBitsOfAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  for (const mode_t mode : {04751u, 02755u, 06711u}) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
    TempDir dir;
    dir.Write("A.RUL", "old");
    ASSERT_EQ(::chown(dir.At("A.RUL").c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(dir.At("A.RUL").c_str(), mode), 0);  // after the owner: chown clears them
    ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", nullptr).ok());
    const struct stat st = StatOf(dir.At("A.RUL"));
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(dir.Read("A.RUL"), "new");
  }
}

TEST(ReplaceFileTest, KeepsUserExtendedAttributes) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  const std::string path = dir.At("A.RUL");
  if (::setxattr(path.c_str(), "user.note", "sysop's note", 12, 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
  }
  ASSERT_EQ(::setxattr(path.c_str(), "user.empty", "", 0, 0), 0);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(path, "new", nullptr).ok());
  std::string value;
  ASSERT_TRUE(GetAttribute(path, "user.note", &value));
  EXPECT_EQ(value, "sysop's note");
  ASSERT_TRUE(GetAttribute(path, "user.empty", &value));
  EXPECT_EQ(value, "");
  EXPECT_EQ(dir.Read("A.RUL"), "new");
}

bool HaveAclTools() {
  return std::system("command -v setfacl >/dev/null 2>&1") == 0;
}

TEST(ReplaceFileTest, KeepsTheAccessAclAndTakesNoneFromTheFolder) {
  if (!HaveAclTools()) GTEST_SKIP() << "setfacl is not installed";
  TempDir dir;
  dir.Write("A.RUL", "old");
  dir.Write("B.RUL", "old");
  const std::string a = dir.At("A.RUL");
  const std::string b = dir.At("B.RUL");
  if (std::system(("setfacl -m u:4321:r,g:4322:rw '" + a + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system takes no ACLs";
  }
  ::chmod(b.c_str(), 0640);
  // New files in the folder would get this ACL; B.RUL has none of its own.
  ASSERT_EQ(std::system(("setfacl -d -m u:4323:rwx '" + dir.path() + "'").c_str()), 0);
  std::string before;
  ASSERT_TRUE(GetAttribute(a, "system.posix_acl_access", &before));
  const mode_t modeBefore = StatOf(a).st_mode & 07777;

  ASSERT_TRUE(SystemPlatform().ReplaceFile(a, "new", nullptr).ok());
  ASSERT_TRUE(SystemPlatform().ReplaceFile(b, "new", nullptr).ok());
  std::string after;
  ASSERT_TRUE(GetAttribute(a, "system.posix_acl_access", &after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(StatOf(a).st_mode & 07777, modeBefore);
  EXPECT_FALSE(GetAttribute(b, "system.posix_acl_access", &after));
  EXPECT_EQ(StatOf(b).st_mode & 07777, 0640u);
}

// A new index or log gets what the system gives any new file (mode 0666
// less the umask, or the folder's default ACL), as `touch` would: the
// program narrows nothing itself.
TEST(NewFileTest, GetsTheRightsTheSystemGivesANewFile) {
  TempDir dir;
  const mode_t saved = ::umask(002);
  const bool replaced = SystemPlatform().ReplaceFile(dir.At("RULELIST.FE"), "index", nullptr).ok();
  std::unique_ptr<AppendFile> log;
  const bool appended = SystemPlatform().OpenAppend(dir.At("TAGMEND.LOG"), &log).ok();
  log.reset();
  ::umask(saved);
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(appended);
  EXPECT_EQ(StatOf(dir.At("RULELIST.FE")).st_mode & 07777, 0664u);
  EXPECT_EQ(StatOf(dir.At("TAGMEND.LOG")).st_mode & 07777, 0664u);

  if (!HaveAclTools()) GTEST_SKIP() << "setfacl is not installed";
  dir.MakeDir("fe");
  if (std::system(("setfacl -d -m u:4323:rw,g::r,o::-,m::rwx '" + dir.At("fe") + "' 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "this file system takes no ACLs";
  }
  const int touched = ::open(dir.At("fe/touched").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(touched, 0);
  ::close(touched);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("fe/RULELIST.FE"), "index", nullptr).ok());
  ASSERT_TRUE(SystemPlatform().OpenAppend(dir.At("fe/TAGMEND.LOG"), &log).ok());
  log.reset();
  std::string expected;
  ASSERT_TRUE(GetAttribute(dir.At("fe/touched"), "system.posix_acl_access", &expected));
  for (const char* name : {"fe/RULELIST.FE", "fe/TAGMEND.LOG"}) {
    std::string acl;
    EXPECT_TRUE(GetAttribute(dir.At(name), "system.posix_acl_access", &acl)) << name;
    EXPECT_EQ(acl, expected) << name;  // the mask among it: rw-, not r-- or ---
    EXPECT_EQ(StatOf(dir.At(name)).st_mode & 07777, StatOf(dir.At("fe/touched")).st_mode & 07777)
        << name;
  }
}

// Read-only means the owner's write bit, for root too: such a log is not
// appended to.
TEST(OpenAppendTest, RefusesAFileWithoutTheOwnersWriteBit) {
  TempDir dir;
  dir.Write("TAGMEND.LOG", "an earlier run\r\n");
  ASSERT_EQ(::chmod(dir.At("TAGMEND.LOG").c_str(), 0444), 0);
  std::unique_ptr<AppendFile> log;
  const IoResult opened = SystemPlatform().OpenAppend(dir.At("TAGMEND.LOG"), &log);
  EXPECT_EQ(opened.code, kDosAccessDenied);
  EXPECT_EQ(opened.reason, std::strerror(EACCES));
  EXPECT_EQ(log, nullptr);
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), "an earlier run\r\n");
}

TEST(ReplaceFileTest, SplitsAHardLinkTheOtherNameKeepingTheOldText) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  ASSERT_EQ(::link(dir.At("A.RUL").c_str(), dir.At("B.RUL").c_str()), 0);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", nullptr).ok());
  EXPECT_EQ(dir.Read("A.RUL"), "new");
  EXPECT_EQ(dir.Read("B.RUL"), "old");
  EXPECT_EQ(StatOf(dir.At("B.RUL")).st_nlink, 1u);
}

// The temporary file's name tells the inode it was made with and the
// fingerprint of its text (of "new": 01289a61112a80ed), and the run
// holds its lock.
TEST(ReplaceFileTest, WritesThroughATemporaryFileNamedForItsInodeAndText) {
  TempDir dir;
  dir.MakeDir("sub");
  dir.Write("sub/A.RUL", "old");
  std::string seen;
  std::string textThen;
  std::string expected;
  bool locked = false;
  std::unique_ptr<Platform> platform =
      MakePosixPlatform(0, nullptr, [&](const std::string& temporary) {
        seen = temporary;
        textThen = testing::ReadWholeFile(temporary);
        expected = dir.At("sub/.tagmend-i") + std::to_string(StatOf(temporary).st_ino) +
                   "-01289a61112a80ed";
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0) ::close(fd);
      });
  ASSERT_TRUE(platform->ReplaceFile(dir.path() + "\\sub\\A.RUL", "new", nullptr).ok());
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(locked);
  EXPECT_EQ(textThen, "new");
  EXPECT_EQ(NamesIn(dir.At("sub")), std::set<std::string>{"A.RUL"});
}

TEST(ReplaceFileTest, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  SystemPlatform();  // a file size limit is then a failed write, not SIGXFSZ
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const IoResult result =
      SystemPlatform().ReplaceFile(dir.At("A.RUL"), std::string(5000, 'x'), nullptr);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(result.code, kDosDiskFull);
  EXPECT_EQ(dir.Read("A.RUL"), "old");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"A.RUL"});
}

// A stopping signal that arrives while the temporary file is complete but
// not yet renamed: the process ends by that signal, the temporary file is
// gone and the original is untouched.
class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, RemovesTheTemporaryFileAndEndsByTheSignal) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  const int sig = GetParam();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<Platform> platform =
        MakePosixPlatform(0, nullptr, [sig](const std::string&) { ::kill(::getpid(), sig); });
    platform->ReplaceFile(dir.At("A.RUL"), "new", nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_EQ(dir.Read("A.RUL"), "old");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"A.RUL"});
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// Calls that meet a FIFO (nobody at its other end) return at once with
// code 5 and leave it as it is.
TEST(NonBlockingOpenTest, EveryCallRefusesAFifoAtOnce) {
  TempDir dir;
  const std::string fifo = dir.At("TAGMEND.LOG");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::unique_ptr<AppendFile> append;
  EXPECT_EQ(SystemPlatform().OpenAppend(fifo, &append).code, kDosAccessDenied);
  std::unique_ptr<InputFile> input;
  EXPECT_EQ(SystemPlatform().OpenRead(fifo, &input).code, kDosAccessDenied);
  EXPECT_EQ(SystemPlatform().ReplaceFile(fifo, "new", nullptr).code, kDosAccessDenied);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"TAGMEND.LOG"});

  // A device as well (the terminal-less null device opens, but is no file).
  EXPECT_EQ(SystemPlatform().OpenRead("/dev/null", &input).code, kDosAccessDenied);
  EXPECT_EQ(SystemPlatform().OpenAppend("/dev/null", &append).code, kDosAccessDenied);
}

TEST(ErrorCodeTest, SystemErrorsGiveTheirDosCodes) {
  struct Case {
    int err;
    int code;
  };
  const Case cases[] = {
      {ENOSPC, kDosDiskFull},         {EDQUOT, kDosDiskFull},      {EFBIG, kDosDiskFull},
      {ELOOP, kDosPathNotFound},      {ENOTDIR, kDosPathNotFound}, {ENOMEM, kDosNotEnoughMemory},
      {EMFILE, kDosTooManyOpenFiles}, {EROFS, kDosAccessDenied},   {EIO, kDosOther}};
  for (const Case& c : cases) {
    EXPECT_EQ(PosixDosCode(c.err, "/"), c.code) << std::strerror(c.err);
  }
}

TEST(ErrorCodeTest, ALinkLoopIsPathNotFound) {
  TempDir dir;
  ASSERT_EQ(::symlink("B.RUL", dir.At("A.RUL").c_str()), 0);
  ASSERT_EQ(::symlink("A.RUL", dir.At("B.RUL").c_str()), 0);
  std::string contents;
  EXPECT_EQ(SystemPlatform().ReadFile(dir.At("A.RUL"), &contents).code, kDosPathNotFound);
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", nullptr).code, kDosPathNotFound);
}

// Whether the run of a temporary file has ended is told by its lock, never
// by the process id in a name of an earlier version: those are not proved
// the program's own text, and stay, named, whatever process they name.
TEST(StaleTemporariesTest, RemovesOnlyFilesProvedOwnAndLeavesEarlierNames) {
  TempDir dir;
  const LiveProcess live;
  const std::string dead = std::to_string(DeadProcessId());
  const std::string self = std::to_string(::getpid());
  const std::set<std::string> untouched = {
      ".tagmend-" + dead,  // not the pattern
      ".tagmend-0" + dead + "-abcdef",
      ".tagmend-x-abcdef",
      "A.RUL",
      dead + "-abcdef",
  };
  const std::vector<std::string> earlier = {
      ".tagmend-" + std::to_string(live.pid()) + "-aB3xYz",  // a run still at work
      ".tagmend-" + self + "-q1w2e3",                        // this process's own
      ".tagmend-" + dead + "-AAAAAA",
      ".tagmend-" + dead + "-zzzzzz",
  };
  for (const std::string& name : untouched) dir.Write(name, "x");
  for (const std::string& name : earlier) dir.Write(name, "half a file");
  dir.MakeDir(".tagmend-" + dead + "-folder");  // only files are dealt with
  // A file of an ended run under its own name, and one of a run at work
  // (its lock is held).
  dir.Write("made", "half a text");
  const std::string ended =
      ".tagmend-i" + std::to_string(StatOf(dir.At("made")).st_ino) + "-0123456789abcdef";
  ASSERT_EQ(::rename(dir.At("made").c_str(), dir.At(ended).c_str()), 0);
  dir.Write("held", "half a text");
  const std::string atWork =
      ".tagmend-i" + std::to_string(StatOf(dir.At("held")).st_ino) + "-0123456789abcdef";
  ASSERT_EQ(::rename(dir.At("held").c_str(), dir.At(atWork).c_str()), 0);
  const int lock = ::open(dir.At(atWork).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  std::vector<TemporaryNote> notes;
  ASSERT_TRUE(SystemPlatform().RemoveStaleTemporaries(dir.path() + "\\", &notes).ok());
  ::close(lock);
  std::vector<std::pair<std::string, TemporaryNote::Kind>> told;
  for (const TemporaryNote& note : notes) told.emplace_back(note.name, note.kind);
  std::vector<std::pair<std::string, TemporaryNote::Kind>> expectedNotes;
  for (const std::string& name : earlier) {
    expectedNotes.emplace_back(name, TemporaryNote::Kind::LeftUnproved);
  }
  expectedNotes.emplace_back(ended, TemporaryNote::Kind::Removed);
  std::sort(expectedNotes.begin(), expectedNotes.end());
  EXPECT_EQ(told, expectedNotes);
  std::set<std::string> expected = untouched;
  expected.insert(earlier.begin(), earlier.end());
  expected.insert(".tagmend-" + dead + "-folder");
  expected.insert(atWork);
  EXPECT_EQ(NamesIn(dir.path()), expected);

  EXPECT_FALSE(SystemPlatform().RemoveStaleTemporaries(dir.At("none"), &notes).ok());
  EXPECT_TRUE(notes.empty());
}

TEST(ReplaceFilesTest, EveryFileOnItsOwnInOrderWithTimesAndNoTemporaryFile) {
  TempDir dir;
  dir.Write("A.RUL", "old a");
  dir.Write("RO.RUL", "old ro");
  ::chmod(dir.At("RO.RUL").c_str(), 0444);
  ::chmod(dir.At("A.RUL").c_str(), 0600);
  const FileTime t1{900000000, 123456789};
  const FileTime t2{800000000, 7};
  std::vector<FileReplacement> group = {
      {dir.At("A.RUL"), "new a", t1, nullptr},
      {dir.At("RO.RUL"), "new ro", t1, nullptr},
      {dir.At("NO/SUCH.RUL"), "x", t1, nullptr},
      {dir.At("NEW.RUL"), "new file", t2, nullptr},
  };
  std::vector<ReplaceResult> results;
  std::vector<size_t> told;
  SystemPlatform().ReplaceFiles(&group, &results, [&](size_t i, const IoResult& result) {
    told.push_back(i);
    // Told once the file stands replaced: once the group's files are all in
    // place (a file swapped out is looked at once more after them).
    if (i == 0) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(dir.Read("A.RUL"), "new a");
    }
    if (i == 1) {
      EXPECT_EQ(result.code, kDosAccessDenied);
    }
  });
  EXPECT_EQ(told, (std::vector<size_t>{0, 1, 2, 3}));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(results[1].code, kDosAccessDenied);
  EXPECT_EQ(results[2].code, kDosPathNotFound);
  EXPECT_TRUE(results[3].ok());
  EXPECT_EQ(dir.Read("A.RUL"), "new a");
  EXPECT_EQ(dir.Read("RO.RUL"), "old ro");
  EXPECT_EQ(dir.Read("NEW.RUL"), "new file");
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mode & 07777, 0600u);
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mtim.tv_sec, t1.seconds);
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mtim.tv_nsec, t1.nanoseconds);
  EXPECT_EQ(StatOf(dir.At("NEW.RUL")).st_mtim.tv_nsec, t2.nanoseconds);
  EXPECT_EQ(EntriesIn(dir.path()), 3u);  // A, RO and NEW: no temporary file
  ::chmod(dir.At("RO.RUL").c_str(), 0644);
}

// What a group may hold fits the file handles left: under a limit of 12,
// with only the standard streams open, a group of that many files is
// replaced whole and without a failure, and it holds more than one file. The
// child process stands for a run started with prlimit --nofile=12.
TEST(ReplaceFilesTest, AGroupOfTheSizeThePlatformHasRoomForFitsTheHandlesLeft) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    const struct rlimit limit = {12, 12};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    const size_t room = SystemPlatform().ReplaceGroupCapacity();
    if (room < 2 || room > 12) ::_exit(11);
    std::vector<FileReplacement> group;
    for (size_t i = 0; i < room; ++i) {
      group.push_back(
          {dir.At("F" + std::to_string(i) + ".RUL"), "text", FileTime{900000000, 0}, nullptr});
    }
    std::vector<ReplaceResult> results;
    SystemPlatform().ReplaceFiles(&group, &results, nullptr);
    for (const IoResult& result : results) {
      if (!result.ok()) ::_exit(20 + result.code);
    }
    ::_exit(results.size() == room ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: no room told, 20 + n: code n";
}

// The limit lowered during the run, after a group of files was read (each
// held with its lease for its replacement): the group finds handles for a
// few temporaries only, and goes on in parts, each once the one before is
// done; no file fails for want of a handle it would find on its own. The
// child process stands for a run that prlimit --nofile lowered meanwhile.
TEST(ReplaceFilesTest, AGroupThatFindsTooFewHandlesGoesOnInParts) {
  TempDir dir;
  constexpr int kFiles = 10;
  for (int i = 0; i < kFiles; ++i) dir.Write("F" + std::to_string(i) + ".RUL", "old text");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::unique_ptr<Platform> platform = MakePosixPlatform(0, nullptr, nullptr);
    std::vector<FileReplacement> group;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = dir.At("F" + std::to_string(i) + ".RUL");
      std::unique_ptr<InputFile> file;
      if (!platform->OpenRead(path, &file, ReadFor::Rewrite).ok()) ::_exit(10);
      char buffer[64];
      size_t got = 0;
      while (file->Read(buffer, sizeof buffer, &got).ok() && got > 0) {
      }
      group.push_back({path, "new text", FileTime{900000000, 0}, file->origin()});
    }
    // Room for three more handles than are open now.
    int open = 0;
    for (int fd = 0; fd < 1024; ++fd) open += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    const rlim_t lowered = static_cast<rlim_t>(open + 3);
    const struct rlimit limit = {lowered, lowered};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(11);
    std::vector<ReplaceResult> results;
    std::vector<size_t> told;
    platform->ReplaceFiles(&group, &results,
                           [&told](size_t i, const IoResult&) { told.push_back(i); });
    for (const IoResult& result : results) {
      if (!result.ok()) ::_exit(20 + result.code);
    }
    for (size_t i = 0; i < told.size(); ++i) {
      if (told[i] != i) ::_exit(12);  // in order, each once
    }
    ::_exit(told.size() == static_cast<size_t>(kFiles) ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: no read, 11: no limit, 12: told out of order, 13: not all told, 20 + n: code n";
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(dir.Read("F" + std::to_string(i) + ".RUL"), "new text");
  EXPECT_EQ(EntriesIn(dir.path()), static_cast<size_t>(kFiles));  // no temporary file
}

TEST(ReplaceFilesTest, LinkedFileIsReplacedAndTheLinkStays) {
  TempDir dir;
  dir.Write("REAL.RUL", "old");
  ASSERT_EQ(::symlink("REAL.RUL", dir.At("LINK.RUL").c_str()), 0);
  std::vector<ReplaceResult> results;
  std::vector<FileReplacement> linked = {
      {dir.At("LINK.RUL"), "new", FileTime{900000000, 0}, nullptr}};
  SystemPlatform().ReplaceFiles(&linked, &results, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(dir.Read("REAL.RUL"), "new");
  struct stat lst {};
  ASSERT_EQ(::lstat(dir.At("LINK.RUL").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

}  // namespace
}  // namespace tagmend
