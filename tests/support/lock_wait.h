// For the hold builds only: the wait for another run's lock, in seconds,
// from TAGMEND_TEST_RUN_LOCK_WAIT in place of the program's own, so that a
// test sees a run give up at once (0) or wait for as long as the test needs.
#pragma once

#include <cstdlib>

#include "platform/platform.h"
#include "support/fault_injector.h"

namespace tagmend::testing {

// Runs the program on `platform`, with the wait TAGMEND_TEST_RUN_LOCK_WAIT
// sets when it is set. A group of replacements goes to the system whole, as
// it does without the setting.
inline int RunWithLockWaitSetting(Platform& platform, int (*run)(Platform&)) {
  const char* text = std::getenv("TAGMEND_TEST_RUN_LOCK_WAIT");
  if (text == nullptr || *text == '\0') return run(platform);
  const int seconds = std::atoi(text);
  FaultInjector set(platform, FaultInjector::Groups::Whole);
  set.On(PlatformOp::LockRunFolder).Before([seconds](PlatformCall& call) {
    *call.waitSeconds = seconds;
  });
  return run(set);
}

}  // namespace tagmend::testing
