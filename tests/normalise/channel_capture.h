// A run context whose screen, standard error and log a test can read back.
#pragma once

#include <string>

#include "run/context.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {

class ChannelCapture {
 public:
  // `colours`: the screen is a terminal, so colour changes show as escapes.
  explicit ChannelCapture(bool colours = false) {
    platform.stderrTerminal = true;  // every beep leaves a BEL in `errors`
    platform.stdoutTerminal = colours;
    ctx.colors = kColorDisplayScheme;
    ctx.console.Open(false);
    ctx.log.Open(dir.At("TAGMEND.LOG"));
  }

  const std::string& Screen() const { return platform.screen; }
  int Beeps() const { return static_cast<int>(platform.errors.size()); }

  // Everything written to the log, the unfinished line included.
  std::string LogText() {
    ctx.log.Close();
    return dir.Read("TAGMEND.LOG");
  }

  TempDir dir;
  TestPlatform platform;
  RunContext ctx{platform};
};

}  // namespace tagmend::testing
