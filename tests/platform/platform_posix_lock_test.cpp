// The POSIX run lock: an flock on the rules folder, held by one holder at a
// time, in this process or another one, let go with its holder (a kill
// included), and no lock at all for a folder that is not there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::SystemPlatform;
using testing::TempDir;

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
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
  // The lock leaves the folder as it is, and in use for everybody else.
  EXPECT_EQ(EntriesIn(dir.At("rules")), 0u);
  std::vector<DirEntry> entries;
  EXPECT_TRUE(p.ListDirectory(dir.At("rules"), &entries).ok());
  EXPECT_TRUE(p.ReplaceFile(dir.At("rules/A.RUL"), "Area        : A\r\n", nullptr).ok());

  first.reset();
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
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(p.LockRunFolder(dir.path(), 0, nullptr, &mine).ok());

  // The lock is an flock any other tool can see (and wait for).
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  mine.reset();
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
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

}  // namespace
}  // namespace tagmend
