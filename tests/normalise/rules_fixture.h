// A rules folder of a test's own with a run context whose console and log are
// open, and a platform that a test can tell to fail, change or count calls
// (support/fault_injector.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/context.h"
#include "support/fault_injector.h"
#include "support/files.h"
#include "support/system_state.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {

// The exact modification time of a file; {-1, -1} when it cannot be read.
FileTime MtimeOf(const std::string& path);

// A time in the past with a sub-second part, as a rules file written long ago
// has, in the step the file system keeps times in.
inline constexpr FileTime kOldTime{1000000000, 123456789 / kFileTimeStep* kFileTimeStep};

class RulesFixture : public ::testing::Test {
 protected:
  RulesFixture();

  // Writes the file into the rules folder with kOldTime and appends its
  // table entry (stored name upper-cased, exact time from the file).
  void AddRulesFile(const std::string& realName, const std::string& contents);
  // An entry for a file that is not there.
  void AddMissingRulesFile(const std::string& realName);
  std::string RulesPath(const std::string& realName) const { return dir.At("rules/" + realName); }

  // The area list as a run's detection gives it where FIDOGER.BBS stands in
  // the rules folder under that name: supported, and read from there.
  void UseAreaList() {
    ctx.settings.areaListSupport = true;
    ctx.settings.areaListPath = AreaListPath(ctx.settings);
  }

  // Closes both channels and returns the log, or its lines without CR LF.
  std::string Log();
  std::vector<std::string> LogLines();
  std::vector<std::string> ScreenLines() const;

  // Every replacement is made, but tells `code` for the time it could not
  // give the new file.
  void ReplacementsLoseTheTime(int code);

  TempDir dir;
  TestPlatform test;  // the surroundings, and the screen the run wrote
  FaultInjector platform{test};
  RunContext ctx{platform};
};

}  // namespace tagmend::testing
