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
// under the temporary's), before the file that came out is looked at; with
// TAGMEND_TEST_HOLD_STAGE=both the n-th replacement is held at both points,
// first before it takes the original's place, then after the exchange. With
// TAGMEND_TEST_RUN_LOCK_WAIT set, a run waits that many seconds for another
// run's lock (support/lock_wait.h). Without these it is the program itself.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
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
  // Holds at one point of the n-th replacement; `counts` says whether this
  // point begins a replacement.
  std::function<void(const std::string&, bool)> holdAt;
  if (fd >= 0 && at > 0) {
    holdAt = [fd, at, resume, &replacements](const std::string& temporaryPath, bool counts) {
      if (counts) ++replacements;
      if (replacements != at) return;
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
  const std::string stage = stageText != nullptr ? stageText : "";
  tagmend::BeforeReplaceHook beforeSwap;
  tagmend::BeforeReplaceHook afterExchange;
  if (holdAt && stage != "exchanged") {
    beforeSwap = [holdAt](const std::string& path) { holdAt(path, true); };
  }
  if (holdAt && (stage == "exchanged" || stage == "both")) {
    const bool counts = stage == "exchanged";
    afterExchange = [holdAt, counts](const std::string& path) { holdAt(path, counts); };
  }
  const std::unique_ptr<tagmend::Platform> platform = tagmend::MakePosixPlatform(
      argc, argv, std::move(beforeSwap),
      check ? tagmend::SwapMethod::CheckThenRename : tagmend::SwapMethod::Exchange,
      std::move(afterExchange));
  return tagmend::testing::RunWithLockWaitSetting(*platform, tagmend::RunProgram);
}
