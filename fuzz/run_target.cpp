// A whole run (FILE, INDEX, or whatever the command tail says) over a fuzzed
// system in memory, with the checks every run must pass: only printable
// bytes and colour sequences on the screen, whole log lines, an index of the
// exact layout, no file touched that the run did not report as rewritten,
// and every rewritten rules file keeping its body.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/cp437.h"
#include "fuzz_support.h"
#include "app/run_driver.h"

using namespace tagmend;
using namespace tagmend::fuzz;

namespace {

bool IsRulesName(const std::string& name) {
  const std::string upper = AsciiUpperName(name);
  return upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".RUL") == 0;
}

// "/Q" anywhere in the command tail makes the run quiet.
bool Quiet(const MemoryPlatform& p) {
  MemoryPlatform copy;
  copy.arguments = p.arguments;
  copy.utf8 = p.utf8;
  return UpperText(CommandTail(copy)).find("/Q") != std::string::npos;
}

void CheckRun(const MemoryPlatform& before, const MemoryPlatform& after, int status) {
  if (status < 0 || status > 2) Fail("an exit status outside 0-2", std::to_string(status));
  CheckScreen(after.screen, after.utf8, ColoursAllowed(after));
  if (Quiet(after) && !after.screen.empty()) Fail("a quiet run that wrote to the screen");
  CheckLogAppends(after);

  const std::set<std::string> replaced(after.replaced.begin(), after.replaced.end());
  // Every file that was not replaced is as it was, except the log and the
  // temporaries of dead runs, which a FILE run sweeps away.
  for (const auto& [path, file] : before.files()) {
    const std::string name = NameOfPath(path);
    const MemoryFile* now = after.File(path);
    if (now == nullptr) {
      if (name.compare(0, 9, ".tagmend-") == 0) continue;
      Fail("a file that disappeared", path);
    }
    if (AsciiUpperName(name) == "TAGMEND.LOG") {
      if (now->contents.compare(0, file.contents.size(), file.contents) != 0) {
        Fail("a log whose earlier lines changed", path);
      }
      continue;
    }
    if (replaced.count(path) != 0) continue;
    if (now->contents != file.contents) Fail("a file changed without being replaced", path);
    // A time restore on an unchanged file must not move its time.
    if (now->mtime != file.mtime) Fail("a file whose time changed", path);
  }
  for (const auto& [path, file] : after.files()) {
    if (before.File(path) != nullptr) continue;
    const std::string name = NameOfPath(path);
    if (AsciiUpperName(name) != "TAGMEND.LOG" && !IsIndexName(name)) {
      Fail("a file the run made up", path);
    }
  }

  std::multiset<std::string> rewritten;
  size_t indexWrites = 0;
  for (const std::string& path : after.replaced) {
    const std::string name = NameOfPath(path);
    const MemoryFile* now = after.File(path);
    if (IsIndexName(name)) {
      ++indexWrites;
      CheckIndexLayout(now->contents);
      continue;
    }
    if (!IsRulesName(name)) Fail("a replaced file that is neither rules file nor index", path);
    const MemoryFile* old = before.File(path);
    if (old == nullptr) Fail("a rules file the run created", path);
    CheckRewrittenRulesFile(path, old->contents, now->contents);
    if (now->mtime != old->mtime) {
      Fail("a rewritten rules file that did not keep its time", path);
    }
    rewritten.insert(AsciiUpperName(name));
  }
  if (indexWrites > 1) Fail("the index written more than once");

  // The log tells of exactly the rules files that were rewritten.
  const std::string log = AppendedLog(after);
  if (log.find("  Aufruf: ") != std::string::npos) {
    const std::multiset<std::string> reported = ReportedRewrites(log);
    if (reported != rewritten) {
      std::string detail = "reported:";
      for (const std::string& n : reported) detail += " " + Escaped(n);
      detail += "\nreplaced:";
      for (const std::string& n : rewritten) detail += " " + Escaped(n);
      Fail("the log and the rewritten files disagree", detail);
    }
  }
}

// True when a log line tells of something that could not be done.
bool TellsOfAFailure(const std::string& line) {
  static const std::string kErrors[] = {"File I/O-Error:", "no 8.3 name -> ",
                                        "not a regular file -> ", "no rules files -> ",
                                        "more than 3000 rules files"};
  if (line.compare(0, 2, "! ") == 0) {
    for (const std::string& e : kErrors) {
      if (line.compare(12, 8 + e.size(), "Error : " + e) == 0) return true;
    }
    return false;
  }
  // A file's status words stand behind its 12-character name.
  static const std::string kCheck = "  Check : ";
  if (line.compare(0, 2, "+ ") != 0 || line.compare(10, kCheck.size(), kCheck) != 0) return false;
  const std::string words = line.substr(10 + kCheck.size() + 12);
  return words.find("File I/O-Error:") != std::string::npos ||
         words.find("Timestamp-Err :") != std::string::npos ||
         words.find("too many lines ") != std::string::npos;
}

// The exit status says whether everything asked was done: 1 exactly when
// the log tells of a failure, the log could not be written or the screen
// could not be, 2 when the parameter was refused.
void CheckExitStatus(const MemoryPlatform& after, int status) {
  const std::string log = AppendedLog(after);
  if (log.find("  Aufruf: ") == std::string::npos || !after.errors.empty()) return;
  bool failure = false;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find("\r\n", start);
    failure = failure || TellsOfAFailure(log.substr(start, end - start));
    start = end + 2;
  }
  const bool refused = after.screen.find("> not (yet) supported!") != std::string::npos ||
                       (after.screen.empty() && status == 2);
  if (refused) return;
  const bool consoleFailed = after.stdoutBroken && status != 2 && !Quiet(after);
  const int expected = failure || consoleFailed ? 1 : 0;
  if (status != expected) {
    Fail("an exit status that does not tell what was done",
         std::to_string(status) + " instead of " + std::to_string(expected) + "\n" +
             Escaped(log, 4000));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const SystemInput input =
      ParseSystemInput(std::string(reinterpret_cast<const char*>(data), size));
  MemoryPlatform platform;
  platform.arguments = {input.argument};
  InstallSystem(input, &platform);
  const MemoryPlatform before = platform;
  const int status = RunProgram(platform);
  CheckRun(before, platform, status);
  CheckExitStatus(platform, status);
  return 0;
}
