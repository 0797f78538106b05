// For the hold builds only: the wait for another run's lock, in seconds,
// from TAGMEND_TEST_RUN_LOCK_WAIT in place of the program's own, so that a
// test sees a run give up at once (0) or wait for as long as the test needs.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace tagmend::testing {

class LockWaitSetting : public PlatformWrapper {
 public:
  LockWaitSetting(Platform& target, int seconds) : PlatformWrapper(target), seconds_(seconds) {}

  IoResult LockRunFolder(const std::string& dir, int, const std::function<void()>& waiting,
                         std::unique_ptr<RunLock>* lock) override {
    return target().LockRunFolder(dir, seconds_, waiting, lock);
  }
  // The group goes to the system whole, as it does without this wrapper.
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<IoResult>* results,
                    const ReplacedCall& replaced) override {
    target().ReplaceFiles(group, results, replaced);
  }

 private:
  int seconds_;
};

// Runs the program on `platform`, with the wait TAGMEND_TEST_RUN_LOCK_WAIT
// sets when it is set.
inline int RunWithLockWaitSetting(Platform& platform, int (*run)(Platform&)) {
  const char* text = std::getenv("TAGMEND_TEST_RUN_LOCK_WAIT");
  if (text == nullptr || *text == '\0') return run(platform);
  LockWaitSetting set(platform, std::atoi(text));
  return run(set);
}

}  // namespace tagmend::testing
