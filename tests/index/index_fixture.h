// A run context over a fresh folder for the index tests: the FastEcho folder
// is the temp folder itself, the rules live in its "rules" folder, the screen
// is captured, TAGMEND.LOG is written into the temp folder, and a test can
// fail, change or count the run's calls (support/fault_injector.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "index/rules_index.h"
#include "run/context.h"
#include "support/fault_injector.h"
#include "support/system_state.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {

inline RulesFileEntry Entry(const std::string& name, const std::string& tag = "") {
  RulesFileEntry entry;
  entry.name = StoredName(name);
  entry.realName = name;
  entry.areaTag = tag;
  return entry;
}

// An index image with the byte at `at` set to `value`.
inline std::string WithByte(std::string image, size_t at, char value) {
  image.at(at) = value;
  return image;
}

// The index written as a run writes it once its files are done: from the
// table, against the index there is then, replaced or, in a preview, only
// compared with it.
inline void WriteIndexAsARun(RunContext& ctx, bool rebuild) {
  ExistingIndex existing(ctx.platform, IndexPath(ctx.settings));
  WriteRulesIndex(ctx, existing, rebuild,
                  ctx.settings.preview ? IndexWrite::ShowChanges : IndexWrite::Replace);
}

class IndexFixture : public ::testing::Test {
 protected:
  IndexFixture() {
    dir.MakeDir("rules");
    ctx.settings.fePath = dir.path() + "/";
    ctx.settings.rulesPath = dir.path() + "/rules/";
    ctx.console.Open(false);
    ctx.log.Open(dir.At("TAGMEND.LOG"));
  }

  std::string Log() {
    ctx.log.Close();
    return dir.Read("TAGMEND.LOG");
  }
  std::string Index() const { return dir.Read("RULELIST.FE"); }

  TempDir dir;
  TestPlatform test;  // the surroundings, and the screen the run wrote
  // What the run goes through: it counts the clock's readings
  // (calls(PlatformOp::Now)), so a test can tell that nothing looked at it.
  FaultInjector platform{test};
  RunContext ctx{platform};
};

}  // namespace tagmend::testing
