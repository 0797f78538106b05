// A rules folder of a test's own with a run context whose console and log are
// open, and a platform that can be told to fail one kind of call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/context.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend::testing {

class FaultPlatform : public TestPlatform {
 public:
  int failReplaceWith = 0;  // ReplaceFile fails with this code, touching nothing
  int timeErrorWith = 0;    // ReplaceFile replaces, but tells this code for the time it set
  std::optional<StampResult> stampResult;  // SetModifiedTime reports this, touching nothing
  int replaceCalls = 0;
  int stampCalls = 0;  // SetModifiedTime, which no rewrite needs
  // Called with the path and the number of the call before each replacement
  // goes on: a tosser that changes the file there.
  std::function<void(const std::string& path, int call)> beforeReplace;

  using TestPlatform::ReplaceFile;
  IoResult ReplaceFile(const std::string& path, const std::string& contents,
                       const FileTime* modifiedTime,
                       std::shared_ptr<const FileOrigin>* origin) override {
    ++replaceCalls;
    if (beforeReplace) beforeReplace(path, replaceCalls);
    if (failReplaceWith != 0) return IoResult::Fail(failReplaceWith, "injected");
    IoResult result = TestPlatform::ReplaceFile(path, contents, modifiedTime, origin);
    if (result.ok()) result.timeError = timeErrorWith;
    return result;
  }
  using TestPlatform::SetModifiedTime;
  StampResult SetModifiedTime(const std::string& path, const FileTime& t,
                              const FileOrigin* origin) override {
    ++stampCalls;
    if (stampResult) return *stampResult;
    return TestPlatform::SetModifiedTime(path, t, origin);
  }
};

// The 12-character table form of a name: the name, NUL, blanks up to 12.
std::string StoredName(const std::string& bare);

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

  // Closes both channels and returns the log, or its lines without CR LF.
  std::string Log();
  std::vector<std::string> LogLines();
  std::vector<std::string> ScreenLines() const;

  TempDir dir;
  FaultPlatform platform;
  RunContext ctx{platform};
};

}  // namespace tagmend::testing
