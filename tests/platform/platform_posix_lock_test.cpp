// The POSIX run lock: a write lock on TAGMEND.LCK in the rules folder,
// held by one holder at a time, in this process or another one, let go with
// its holder (a kill included), the file removed by a holder that ends; the
// file made with the mode the folder gives, a planted one trusted only when
// nobody who may not change the folder could open it; no lock at all for a
// folder that is not there, or that the run may not change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::FolderNames;
using testing::SystemPlatform;
using testing::TempDir;

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(PosixRunLockTest, HasOneHolderAtATimeWhateverThePathsSpelling) {
  TempDir dir;
  dir.MakeDir("rules");
  Platform& p = SystemPlatform();
  std::unique_ptr<RunLock> first;
  ASSERT_TRUE(p.LockRunFolder(dir.At("rules"), 0, nullptr, &first).ok());
  ASSERT_NE(first, nullptr);

  int told = 0;
  const auto waiting = [&told] { ++told; };
  for (const std::string& spelling :
       {dir.At("rules/"), dir.At("rules\\"), dir.At("rules/../rules/")}) {
    std::unique_ptr<RunLock> second;
    const IoResult refused = p.LockRunFolder(spelling, 0, waiting, &second);
    EXPECT_EQ(refused.code, kDosLockViolation) << spelling;
    EXPECT_EQ(second, nullptr) << spelling;
  }
  EXPECT_EQ(told, 3);  // once for each call that found it held
  // The lock adds its file to the folder, and leaves it in use for
  // everybody else.
  EXPECT_EQ(FolderNames(dir.At("rules")), std::vector<std::string>{"TAGMEND.LCK"});
  std::vector<DirEntry> entries;
  EXPECT_TRUE(p.ListDirectory(dir.At("rules"), &entries).ok());
  EXPECT_TRUE(p.ReplaceFile(dir.At("rules/A.RUL"), "Area        : A\r\n", nullptr).ok());

  // Let go, it leaves the folder as it found it.
  first.reset();
  EXPECT_EQ(FolderNames(dir.At("rules")), std::vector<std::string>{"A.RUL"});
  told = 0;
  std::unique_ptr<RunLock> again;
  EXPECT_TRUE(p.LockRunFolder(dir.At("rules/"), 0, waiting, &again).ok());
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(told, 0);
}

// Another process holds the folder's lock until it ends, however it ends.
TEST(PosixRunLockTest, IsHeldByAnotherProcessUntilItIsKilled) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<RunLock> held;
    const bool ok = SystemPlatform().LockRunFolder(dir.path(), 0, nullptr, &held).ok();
    const char byte = ok ? '1' : '0';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, '1');

  Platform& p = SystemPlatform();
  std::unique_ptr<RunLock> mine;
  EXPECT_EQ(p.LockRunFolder(dir.path(), 0, nullptr, &mine).code, kDosLockViolation);
  // The lock is a write lock on the file, which any tool that takes record
  // locks sees.
  const int fd = ::open(dir.At("TAGMEND.LCK").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_WRLCK);
  struct stat killedFile;
  ASSERT_EQ(::fstat(fd, &killedFile), 0);
  ::close(fd);

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The killed holder left its file behind, which the next holder takes
  // over and removes at its end.
  EXPECT_TRUE(p.LockRunFolder(dir.path(), 0, nullptr, &mine).ok());
  EXPECT_EQ(InodeOf(dir.At("TAGMEND.LCK")), killedFile.st_ino);
  mine.reset();
  EXPECT_FALSE(dir.Exists("TAGMEND.LCK"));
}

TEST(PosixRunLockTest, AFolderThatCannotBeOpenedHasNoLock) {
  TempDir dir;
  dir.Write("file", "not a folder");
  Platform& p = SystemPlatform();
  int told = 0;
  const auto waiting = [&told] { ++told; };
  for (const std::string& path : {dir.At("gone"), dir.At("gone/deeper/"), dir.At("file/"),
                                  dir.path() + std::string(1, '\0')}) {
    std::unique_ptr<RunLock> lock;
    EXPECT_EQ(p.LockRunFolder(path, 0, waiting, &lock).code, kDosPathNotFound) << path;
    EXPECT_EQ(lock, nullptr);
  }
  EXPECT_EQ(told, 0);
}

// The umask of the process for the life of a scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

struct MadeModeCase {
  const char* name;
  mode_t folder;
  mode_t lockFile;  // read and write for each class that may write the folder
};

class PosixRunLockMadeModeTest : public ::testing::TestWithParam<MadeModeCase> {};

// The lock file gets read and write for each class of users that may write
// the folder, whatever the umask: nobody who may not change the folder can
// open it, nobody who may is kept from it.
TEST_P(PosixRunLockMadeModeTest, GivesTheLockFileTheClassesThatMayWriteTheFolder) {
  const MadeModeCase& c = GetParam();
  TempDir dir;
  dir.MakeDir("rules");
  ASSERT_EQ(::chmod(dir.At("rules").c_str(), c.folder), 0);
  const Umask mask(077);
  std::unique_ptr<RunLock> lock;
  ASSERT_TRUE(SystemPlatform().LockRunFolder(dir.At("rules"), 0, nullptr, &lock).ok());
  struct stat st;
  ASSERT_EQ(::lstat(dir.At("rules/TAGMEND.LCK").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, c.lockFile);
  EXPECT_EQ(st.st_size, 0);
  lock.reset();
  EXPECT_FALSE(dir.Exists("rules/TAGMEND.LCK"));
}

INSTANTIATE_TEST_SUITE_P(Folders, PosixRunLockMadeModeTest,
                         ::testing::Values(MadeModeCase{"OwnerOnly", 0700, 0600},
                                           MadeModeCase{"ReadableByAll", 0755, 0600},
                                           MadeModeCase{"GroupWrites", 0775, 0660},
                                           MadeModeCase{"GroupWritesButMayNotRead", 0730, 0660},
                                           MadeModeCase{"SetGroupId", 02775, 0660},
                                           MadeModeCase{"EverybodyWrites", 0777, 0666},
                                           MadeModeCase{"SharedSticky", 01777, 0666},
                                           // Others may write, the group may not: a member of the
                                           // group would be an other to the file.
                                           MadeModeCase{"OthersButNotTheGroup", 0757, 0600}),
                         [](const ::testing::TestParamInfo<MadeModeCase>& p) {
                           return std::string(p.param.name);
                         });

// As root, the lock file belongs to the folder's owner and group, so that
// a run of the owner takes it over; where the owner may not write the folder
// root keeps it (the owner could not open it either way).
TEST(PosixRunLockTest, ARootRunGivesTheLockFileTheFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  struct Case {
    mode_t folder;
    uid_t owner;
    gid_t group;
    mode_t lockFile;
  };
  for (const Case& c :
       {Case{0755, 4242, 4343, 0600}, Case{0775, 4242, 4343, 0660}, Case{0575, 0, 4343, 0660}}) {
    TempDir dir;
    dir.MakeDir("rules");
    ASSERT_EQ(::chown(dir.At("rules").c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(dir.At("rules").c_str(), c.folder), 0);
    std::unique_ptr<RunLock> lock;
    ASSERT_TRUE(SystemPlatform().LockRunFolder(dir.At("rules"), 0, nullptr, &lock).ok());
    struct stat st;
    ASSERT_EQ(::lstat(dir.At("rules/TAGMEND.LCK").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner) << std::oct << c.folder;
    EXPECT_EQ(st.st_gid, c.group) << std::oct << c.folder;
    EXPECT_EQ(st.st_mode & 07777, c.lockFile) << std::oct << c.folder;
  }
}

struct PlantCase {
  const char* name;
  // Plants what stands at rules/TAGMEND.LCK (the folder is 0755, the
  // test's own); false when this system cannot make it.
  std::function<bool(const TempDir&)> plant;
  const char* remark;
  bool rootOnly;
};

bool PlantFile(const TempDir& dir, mode_t mode) {
  dir.Write("rules/TAGMEND.LCK", "");
  return ::chmod(dir.At("rules/TAGMEND.LCK").c_str(), mode) == 0;
}

class PosixRunLockPlantedTest : public ::testing::TestWithParam<PlantCase> {};

// A lock file is trusted only when it is a regular file of its own that
// nobody who may not change the folder could open: anything else at its
// name stops the run with code 5 and a remark that says why, is left as it
// is, and nothing is made in its place.
TEST_P(PosixRunLockPlantedTest, RefusesALockFileThatIsNotToBeTrusted) {
  const PlantCase& c = GetParam();
  if (c.rootOnly && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  dir.MakeDir("rules");
  ASSERT_EQ(::chmod(dir.At("rules").c_str(), 0755), 0);
  if (!c.plant(dir)) GTEST_SKIP() << "this system cannot make it";
  struct stat planted;
  ASSERT_EQ(::lstat(dir.At("rules/TAGMEND.LCK").c_str(), &planted), 0);
  const std::vector<std::string> names = FolderNames(dir.At("rules"));

  int told = 0;
  std::unique_ptr<RunLock> lock;
  const IoResult refused = SystemPlatform().LockRunFolder(
      dir.At("rules"), 0, [&told] { ++told; }, &lock);
  EXPECT_EQ(refused.code, kDosAccessDenied);
  EXPECT_EQ(refused.remark, c.remark);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(told, 0);
  struct stat after;
  ASSERT_EQ(::lstat(dir.At("rules/TAGMEND.LCK").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, planted.st_ino);
  EXPECT_EQ(after.st_mode, planted.st_mode);
  EXPECT_EQ(after.st_uid, planted.st_uid);
  EXPECT_EQ(FolderNames(dir.At("rules")), names);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PosixRunLockPlantedTest,
    ::testing::Values(
        PlantCase{"LinkToAGoodFile",
                  [](const TempDir& dir) {
                    dir.Write("elsewhere", "");
                    return ::chmod(dir.At("elsewhere").c_str(), 0600) == 0 &&
                           ::symlink(dir.At("elsewhere").c_str(),
                                     dir.At("rules/TAGMEND.LCK").c_str()) == 0;
                  },
                  kLockFileNotOwnRemark, false},
        PlantCase{"HardLink",
                  [](const TempDir& dir) {
                    return PlantFile(dir, 0600) && ::link(dir.At("rules/TAGMEND.LCK").c_str(),
                                                          dir.At("rules/other").c_str()) == 0;
                  },
                  kLockFileNotOwnRemark, false},
        PlantCase{"Fifo",
                  [](const TempDir& dir) {
                    return ::mkfifo(dir.At("rules/TAGMEND.LCK").c_str(), 0600) == 0;
                  },
                  kLockFileNotOwnRemark, false},
        PlantCase{"Folder",
                  [](const TempDir& dir) {
                    dir.MakeDir("rules/TAGMEND.LCK");
                    return true;
                  },
                  kLockFileNotOwnRemark, false},
        // The old attack: a file any user may open for reading, and so lock.
        PlantCase{"ReadableByAll", [](const TempDir& dir) { return PlantFile(dir, 0644); },
                  kLockFileOpenRemark, false},
        PlantCase{"GroupMayRead", [](const TempDir& dir) { return PlantFile(dir, 0640); },
                  kLockFileOpenRemark, false},
        PlantCase{"OthersMayWrite", [](const TempDir& dir) { return PlantFile(dir, 0602); },
                  kLockFileOpenRemark, false},
        // Group bits on a group that is not the folder's.
        PlantCase{"AnotherGroup",
                  [](const TempDir& dir) {
                    return ::chmod(dir.At("rules").c_str(), 0775) == 0 && PlantFile(dir, 0660) &&
                           ::chown(dir.At("rules/TAGMEND.LCK").c_str(), 0, 4343) == 0;
                  },
                  kLockFileOpenRemark, true},
        // Its owner may not change the folder, but may change the file's
        // mode at any time.
        PlantCase{"OwnerMayNotChangeTheFolder",
                  [](const TempDir& dir) {
                    return PlantFile(dir, 0600) &&
                           ::chown(dir.At("rules/TAGMEND.LCK").c_str(), 4242, 0) == 0;
                  },
                  kLockFileOpenRemark, true}),
    [](const ::testing::TestParamInfo<PlantCase>& p) { return std::string(p.param.name); });

// A lock file that its holder removed at its end, or that another run put
// in its place, holds no lock for the run that waited on it: the run takes
// the file that the name holds, and waits for its holder.
TEST(PosixRunLockTest, TakesTheLockOnlyOnTheFileTheNameHolds) {
  TempDir dir;
  Platform& p = SystemPlatform();
  {
    std::unique_ptr<RunLock> holder;
    ASSERT_TRUE(p.LockRunFolder(dir.path(), 0, nullptr, &holder).ok());
    std::unique_ptr<RunLock> waiter;
    ASSERT_TRUE(p.LockRunFolder(
                     dir.path(), 3600, [&holder] { holder.reset(); }, &waiter)
                    .ok());
    ASSERT_NE(waiter, nullptr);
    // The waiter holds the file under the name: nobody else gets it.
    std::unique_ptr<RunLock> third;
    EXPECT_EQ(p.LockRunFolder(dir.path(), 0, nullptr, &third).code, kDosLockViolation);
    EXPECT_EQ(third, nullptr);
  }
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{});
  {
    std::unique_ptr<RunLock> holder;
    ASSERT_TRUE(p.LockRunFolder(dir.path(), 0, nullptr, &holder).ok());
    std::unique_ptr<RunLock> third;
    int told = 0;
    std::unique_ptr<RunLock> waiter;
    const IoResult waited = p.LockRunFolder(
        dir.path(), 1,
        [&] {
          ++told;
          holder.reset();
          EXPECT_TRUE(p.LockRunFolder(dir.path(), 0, nullptr, &third).ok());
        },
        &waiter);
    EXPECT_EQ(waited.code, kDosLockViolation);
    EXPECT_EQ(waiter, nullptr);
    EXPECT_EQ(told, 1);
    EXPECT_NE(third, nullptr);
  }
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{});
}

// A run that may not make the lock file (it may only read the folder) has
// no lock to take and goes on: a failure without a remark.
TEST(PosixRunLockTest, ARunThatMayOnlyReadTheFolderGoesOnWithoutALock) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may make a file in any folder; the end-to-end tests run a reader "
                    "as another user";
  }
  TempDir dir;
  dir.MakeDir("rules");
  ASSERT_EQ(::chmod(dir.At("rules").c_str(), 0555), 0);
  std::unique_ptr<RunLock> lock;
  const IoResult result = SystemPlatform().LockRunFolder(dir.At("rules"), 0, nullptr, &lock);
  EXPECT_EQ(result.code, kDosAccessDenied);
  EXPECT_EQ(result.remark, "");
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(FolderNames(dir.At("rules")), std::vector<std::string>{});
  ::chmod(dir.At("rules").c_str(), 0755);
}

}  // namespace
}  // namespace tagmend
