// tagmend with a hold point, for the end-to-end tests only (never installed):
// with TAGMEND_TEST_HOLD_FD and TAGMEND_TEST_HOLD_AT set, the n-th file
// replacement writes its temporary file's path and a line end to that
// descriptor once the file is complete, just before it takes the original's
// place, and then waits there: until a signal ends the process, or, with
// TAGMEND_TEST_RESUME_FD set, until a byte can be read from that descriptor
// (the test has then done to the original what a tosser would). With
// TAGMEND_TEST_SWAP=check the replacements look at the original just before
// the rename, as on systems without an atomic exchange. With
// TAGMEND_TEST_HOLD_STAGE=exchanged the hold point is right after an atomic
// exchange instead (the new file under the original's name, the original
// under the temporary's), before the file that came out is looked at. With
// TAGMEND_TEST_RUN_LOCK_WAIT set, a run waits that many seconds for another
// run's lock (support/lock_wait.h). Without these it is the program itself.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/run_driver.h"
#include "platform/platform_posix.h"
#include "support/lock_wait.h"

int main(int argc, char** argv) {
  const char* fdText = std::getenv("TAGMEND_TEST_HOLD_FD");
  const char* atText = std::getenv("TAGMEND_TEST_HOLD_AT");
  const char* resumeText = std::getenv("TAGMEND_TEST_RESUME_FD");
  const char* swapText = std::getenv("TAGMEND_TEST_SWAP");
  const char* stageText = std::getenv("TAGMEND_TEST_HOLD_STAGE");
  const int fd = fdText != nullptr ? std::atoi(fdText) : -1;
  const int at = atText != nullptr ? std::atoi(atText) : 0;
  const int resume = resumeText != nullptr ? std::atoi(resumeText) : -1;
  int replacements = 0;
  tagmend::BeforeReplaceHook hold;
  if (fd >= 0 && at > 0) {
    hold = [fd, at, resume, &replacements](const std::string& temporaryPath) {
      if (++replacements != at) return;
      const std::string line = temporaryPath + "\n";
      if (::write(fd, line.data(), line.size()) < 0) std::_Exit(126);
      if (resume >= 0) {
        char go = 0;
        if (::read(resume, &go, 1) != 1) std::_Exit(126);
        return;
      }
      for (;;) ::pause();
    };
  }
  const bool check = swapText != nullptr && std::strcmp(swapText, "check") == 0;
  const bool exchanged = stageText != nullptr && std::strcmp(stageText, "exchanged") == 0;
  tagmend::BeforeReplaceHook beforeSwap = exchanged ? nullptr : hold;
  tagmend::BeforeReplaceHook afterExchange = exchanged ? std::move(hold) : nullptr;
  const std::unique_ptr<tagmend::Platform> platform = tagmend::MakePosixPlatform(
      argc, argv, std::move(beforeSwap),
      check ? tagmend::SwapMethod::CheckThenRename : tagmend::SwapMethod::Exchange,
      std::move(afterExchange));
  return tagmend::testing::RunWithLockWaitSetting(*platform, tagmend::RunProgram);
}
