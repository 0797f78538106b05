// The real platform with the process surroundings fixed for a test: the
// arguments, the locale, the environment, a terminal or not, the clock, and
// the screen and standard error captured. File calls go to the real system
// (tests work in a TempDir); a test that fails or changes one of them wraps
// a TestPlatform in a FaultInjector (support/fault_injector.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tagmend::testing {

// The system platform of the test process, made once.
Platform& SystemPlatform();

class TestPlatform : public PlatformWrapper {
 public:
  TestPlatform() : PlatformWrapper(SystemPlatform()) {}
  // The same surroundings around another platform's file calls (the
  // Windows platform with a system call of a test's own).
  explicit TestPlatform(Platform& target) : PlatformWrapper(target) {}

  std::vector<std::string> arguments;
  bool utf8 = false;
  bool stdoutTerminal = false;
  bool stderrTerminal = false;
  std::map<std::string, std::string> env;
  LocalTime clock{2026, 12, 22, 14, 3, 27, 0};
  std::string screen;  // everything written to standard output
  std::string errors;  // everything written to standard error

  std::vector<std::string> Arguments() override { return arguments; }
  bool LocaleIsUtf8() override { return utf8; }
  std::string GetEnv(const std::string& name) override {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  }
  bool StdoutIsTerminal() override { return stdoutTerminal; }
  bool StderrIsTerminal() override { return stderrTerminal; }
  bool WriteStdout(const std::string& bytes) override {
    screen += bytes;
    return true;
  }
  void WriteStderr(const std::string& bytes) override { errors += bytes; }
  bool FlushStdout() override { return true; }
  LocalTime Now() override { return clock; }

  // A group of replacements goes to the system whole, as a run hands it
  // over, so that the files share their flushes; otherwise one by one
  // through ReplaceFile, so that a subclass that changes ReplaceFile
  // changes every replacement.
  bool groupsWhole = false;
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& replaced) override {
    if (groupsWhole) {
      target().ReplaceFiles(group, results, replaced);
    } else {
      PlatformWrapper::ReplaceFiles(group, results, replaced);
    }
  }
};

// Sets the process's current folder to `dir` for its lifetime.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir);
  ~ScopedCurrentDir();

 private:
  std::string previous_;
};

}  // namespace tagmend::testing
