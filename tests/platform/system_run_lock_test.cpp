// The run lock of the system's platform, as both operating system families
// keep it (an flock on the rules folder, or the hidden TAGMEND.LCK): what
// each holds and how another process meets it are the tests of each side.
#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::SystemPlatform;
using testing::TempDir;

// Told that it waits, the run takes the lock as soon as the holder lets go
// (here the holder lets go when told: no moment of the wait is timed).
TEST(SystemRunLockTest, WaitsUntilTheHolderLetsGo) {
  TempDir dir;
  Platform& p = SystemPlatform();
  std::unique_ptr<RunLock> holder;
  ASSERT_TRUE(p.LockRunFolder(dir.path(), 0, nullptr, &holder).ok());
  int told = 0;
  std::unique_ptr<RunLock> waiter;
  const IoResult taken = p.LockRunFolder(
      dir.path(), 3600,
      [&] {
        ++told;
        holder.reset();
      },
      &waiter);
  EXPECT_TRUE(taken.ok()) << taken.reason;
  EXPECT_NE(waiter, nullptr);
  EXPECT_EQ(told, 1);
}

// A holder that keeps the lock through a wait of many retries: the run is
// told once that it waits, not at each retry, and gives up with 33.
TEST(SystemRunLockTest, TellsOnceThroughAWaitOfManyRetries) {
  TempDir dir;
  Platform& p = SystemPlatform();
  std::unique_ptr<RunLock> holder;
  ASSERT_TRUE(p.LockRunFolder(dir.path(), 0, nullptr, &holder).ok());
  int told = 0;
  std::unique_ptr<RunLock> waiter;
  const IoResult waited = p.LockRunFolder(
      dir.path(), 1, [&told] { ++told; }, &waiter);
  EXPECT_EQ(waited.code, kDosLockViolation);
  EXPECT_EQ(waiter, nullptr);
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace tagmend
