// tagmend with a hold point, for the end-to-end tests only (never installed):
// with TAGMEND_TEST_HOLD_FD and TAGMEND_TEST_HOLD_AT set, the n-th file
// replacement writes its temporary file's path and a line end to that
// descriptor once the file is complete, and then waits there until a signal
// ends the process. Without them it is the program itself.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform_posix.h"
#include "app/run_driver.h"

int main(int argc, char** argv) {
  const char* fdText = std::getenv("TAGMEND_TEST_HOLD_FD");
  const char* atText = std::getenv("TAGMEND_TEST_HOLD_AT");
  const int fd = fdText != nullptr ? std::atoi(fdText) : -1;
  const int at = atText != nullptr ? std::atoi(atText) : 0;
  int replacements = 0;
  tagmend::BeforeReplaceHook hold;
  if (fd >= 0 && at > 0) {
    hold = [fd, at, &replacements](const std::string& temporaryPath) {
      if (++replacements != at) return;
      const std::string line = temporaryPath + "\n";
      if (::write(fd, line.data(), line.size()) < 0) std::_Exit(126);
      for (;;) ::pause();
    };
  }
  const std::unique_ptr<tagmend::Platform> platform =
      tagmend::MakePosixPlatform(argc, argv, std::move(hold));
  return tagmend::RunProgram(*platform);
}
