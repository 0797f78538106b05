// The Windows run lock (under Wine on a Linux host): the lock file
// TAGMEND.LCK in the rules folder, held open without sharing by one holder
// at a time, hidden from the listing, no temporary file for a sweep, gone
// with its holder; one that a crash left is taken over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/windows_api.h"

namespace tagmend {
namespace {

using testing::FolderNames;
using testing::SystemPlatform;
using testing::TempDir;
using testing::WideOf;

DWORD AttributesOf(const std::string& path) {
  return GetFileAttributesW(WideOf(path).c_str());
}

TEST(WindowsRunLockTest, IsAHiddenFileThatOneHolderAtATimeKeepsOpen) {
  TempDir dir;
  dir.MakeDir("rules");
  dir.Write("rules/A.RUL", "Area        : GER.A\r\n");
  Platform& p = SystemPlatform();
  std::unique_ptr<RunLock> first;
  ASSERT_TRUE(p.LockRunFolder(dir.At("rules\\"), 0, nullptr, &first).ok());
  const DWORD attributes = AttributesOf(dir.At("rules/TAGMEND.LCK"));
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);

  int told = 0;
  const auto waiting = [&told] { ++told; };
  for (const std::string& spelling : {dir.At("rules\\"), dir.At("rules"), dir.At("rules/")}) {
    std::unique_ptr<RunLock> second;
    EXPECT_EQ(p.LockRunFolder(spelling, 0, waiting, &second).code, kDosLockViolation) << spelling;
    EXPECT_EQ(second, nullptr);
  }
  EXPECT_EQ(told, 3);
  // The listing passes over it, and no sweep takes it for a temporary file.
  std::vector<DirEntry> entries;
  ASSERT_TRUE(p.ListDirectory(dir.At("rules"), &entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "A.RUL");
  std::vector<TemporaryNote> removed;
  EXPECT_TRUE(p.RemoveStaleTemporaries(dir.At("rules\\"), &removed).ok());
  EXPECT_TRUE(removed.empty());

  first.reset();
  EXPECT_EQ(FolderNames(dir.At("rules")), std::vector<std::string>{"A.RUL"});
  std::unique_ptr<RunLock> again;
  EXPECT_TRUE(p.LockRunFolder(dir.At("rules"), 0, waiting, &again).ok());
  EXPECT_EQ(told, 3);
}

// A program on another machine holds the file as a run there does: open,
// shared with nobody.
TEST(WindowsRunLockTest, AnotherHolderOfTheFileHoldsTheLock) {
  TempDir dir;
  const HANDLE other =
      CreateFileW(WideOf(dir.At("TAGMEND.LCK")).c_str(), GENERIC_READ | DELETE, 0, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  std::unique_ptr<RunLock> lock;
  EXPECT_EQ(SystemPlatform().LockRunFolder(dir.path(), 0, nullptr, &lock).code, kDosLockViolation);
  CloseHandle(other);
  EXPECT_TRUE(SystemPlatform().LockRunFolder(dir.path(), 0, nullptr, &lock).ok());
}

// A crash left the file behind, open to nobody: the next run takes it over,
// and it goes when that run lets go. A read-only one is no lock anybody
// holds: Windows refuses to open it for deletion (and the run goes on
// without a lock), Wine opens it; neither waits or gives 33.
TEST(WindowsRunLockTest, ALeftOverLockFileIsTakenOverAndAReadOnlyOneIsNoLock) {
  TempDir dir;
  dir.Write("TAGMEND.LCK", "");
  std::unique_ptr<RunLock> lock;
  ASSERT_TRUE(SystemPlatform().LockRunFolder(dir.path(), 0, nullptr, &lock).ok());
  lock.reset();
  EXPECT_EQ(AttributesOf(dir.At("TAGMEND.LCK")), INVALID_FILE_ATTRIBUTES);

  dir.Write("TAGMEND.LCK", "");
  ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At("TAGMEND.LCK")).c_str(), FILE_ATTRIBUTE_READONLY));
  int told = 0;
  const IoResult result = SystemPlatform().LockRunFolder(
      dir.path(), 3600, [&told] { ++told; }, &lock);
  EXPECT_TRUE(result.code == ERROR_ACCESS_DENIED || result.ok()) << result.code;
  EXPECT_EQ(lock != nullptr, result.ok());
  EXPECT_EQ(told, 0);
  lock.reset();
  SetFileAttributesW(WideOf(dir.At("TAGMEND.LCK")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsRunLockTest, AFolderThatIsNotThereHasNoLock) {
  TempDir dir;
  int told = 0;
  std::unique_ptr<RunLock> lock;
  EXPECT_EQ(SystemPlatform()
                .LockRunFolder(
                    dir.At("gone\\"), 0, [&told] { ++told; }, &lock)
                .code,
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace tagmend
