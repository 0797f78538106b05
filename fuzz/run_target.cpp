// A whole run (FILE, INDEX, or whatever the command tail says) over a fuzzed
// system in memory, with the checks every run must pass: only printable
// bytes and colour sequences on the screen, whole log lines, an index of the
// exact layout, no file touched that the run did not report as rewritten,
// and every rewritten rules file keeping its body. Then the same run as a
// preview ("-D" added) over the same system: nothing on disk may change,
// and where both runs went well, the preview shows the run's own lines, its
// exit status tells whether the run changed something, and its diffs applied
// to the old files give the files the run wrote.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "base/cp437.h"
#include "fuzz_support.h"
#include "run/channels.h"
#include "support/shown_diff.h"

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

// A "-D" in the command tail (not a help form) makes the run a preview.
bool Preview(const MemoryPlatform& p) {
  MemoryPlatform copy;
  copy.arguments = p.arguments;
  copy.utf8 = p.utf8;
  const std::string command = UpperText(CommandTail(copy));
  return InfoRequestOf(command) == InfoRequest::None && CutSwitches(command).preview;
}

void CheckRun(const MemoryPlatform& before, const MemoryPlatform& after, int status) {
  const int highest = Preview(after) ? 3 : 2;
  if (status < 0 || status > highest) Fail("an exit status out of range", std::to_string(status));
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

// ---- The preview ------------------------------------------------------------

bool SameFile(const MemoryFile& a, const MemoryFile& b) {
  return a.contents == b.contents && a.mtime == b.mtime && a.readOnly == b.readOnly;
}

void CheckNothingWritten(const MemoryPlatform& before, const MemoryPlatform& preview) {
  if (!preview.replaced.empty()) Fail("a preview that replaced a file", preview.replaced.front());
  if (!preview.appends.empty()) Fail("a preview that appended", preview.appends.front().first);
  for (const auto& [path, file] : before.files()) {
    const MemoryFile* now = preview.File(path);
    if (now == nullptr) Fail("a preview that removed a file", path);
    if (!SameFile(*now, file)) Fail("a preview that changed a file", path);
  }
  if (preview.files().size() != before.files().size()) Fail("a preview that made a file");
  if (preview.folders() != before.folders() || preview.specials() != before.specials()) {
    Fail("a preview that changed a folder");
  }
}

// The screen's lines without the colour sequences.
std::vector<std::string> PlainLines(const std::string& screen) {
  std::string plain;
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] != '\x1b') {
      plain.push_back(screen[i]);
      continue;
    }
    while (i < screen.size() && screen[i] != 'm') ++i;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = plain.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(plain.substr(start, end - start));
  }
  if (start != plain.size()) Fail("a screen whose last line has no end", Escaped(plain));
  return lines;
}

std::vector<std::string> ShownLines(const std::string& contents, bool utf8) {
  std::vector<std::string> lines = ReferenceSplit(contents).lines;
  for (std::string& line : lines) line = RenderForScreen(line, utf8);
  return lines;
}

bool IsIndexChange(const MemoryPlatform& before, const MemoryPlatform& after,
                   const std::string& path) {
  const MemoryFile* old = before.File(path);
  return old == nullptr || old->contents != after.File(path)->contents;
}

// Where the run did everything it was asked, the preview says the same.
void CheckPreviewAgainstTheRun(const MemoryPlatform& before, const MemoryPlatform& run,
                               int runStatus, const MemoryPlatform& preview, int status) {
  if (Preview(run)) {
    // The first run was a preview already: a second "-D" changes nothing.
    if (preview.screen != run.screen || status != runStatus) Fail("two previews that differ");
    return;
  }
  if (runStatus != 0 || status == 1 || status == 2 || Quiet(preview) || preview.stdoutBroken) {
    return;
  }
  const bool utf8 = preview.utf8;
  std::vector<std::string> lines = PlainLines(preview.screen);
  std::vector<testing::ShownDiff> diffs;
  std::string problem;
  if (!TakeShownDiffs(&lines, &diffs, &problem)) Fail(problem, Escaped(preview.screen, 3000));
  const std::vector<std::string> runLines = PlainLines(run.screen);
  // Only a FILE or an INDEX run ends in the line that nothing was written.
  const std::string mode = RenderForScreen("\xFE Mode  : ", utf8);
  const bool modeRun = std::any_of(runLines.begin(), runLines.end(), [&mode](const std::string& l) {
    return l.compare(0, mode.size(), mode) == 0;
  });
  const std::string last = RenderForScreen("\xFE Info  : Vorschau, keine Datei geschrieben", utf8);
  if (modeRun) {
    if (lines.empty() || lines.back() != last) Fail("a preview without its last line");
    lines.pop_back();
    // Before its first file, where it looks: the rules files, the area list
    // (FILE), the index; lines of the preview's own.
    const std::string rules = RenderForScreen("\xFE Info  : Rules-Files       ", utf8);
    const auto at = std::find_if(lines.begin(), lines.end(), [&rules](const std::string& l) {
      return l.compare(0, rules.size(), rules) == 0;
    });
    if (at == lines.end()) Fail("a preview that does not show where it looks");
    auto end = at + 1;
    for (const char* next :
         {"\xFE Info  : FIDOGER.BBS       ", "\xFE Info  : RULELIST.FE       "}) {
      const std::string shown = RenderForScreen(next, utf8);
      if (end != lines.end() && end->compare(0, shown.size(), shown) == 0) ++end;
    }
    if (end - at < 2) Fail("a preview that does not show where the index is");
    lines.erase(at, end);
  }
  const std::string write = RenderForScreen("\xFE Write : ", utf8);
  const std::string index = RenderForScreen("\xFE Info  : RULELIST.FE       ", utf8);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i - 1].compare(0, write.size(), write) == 0 &&
        lines[i].compare(0, index.size(), index) == 0) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (lines != runLines) {
    Fail("a preview whose lines are not the run's",
         Escaped(preview.screen, 3000) + "\n---- the run:\n" + Escaped(run.screen, 3000));
  }

  std::set<std::string> rewritten;
  bool changed = false;
  for (const std::string& path : run.replaced) {
    if (IsIndexName(NameOfPath(path))) {
      changed = changed || IsIndexChange(before, run, path);
    } else {
      rewritten.insert(path);
      changed = true;
    }
  }
  if (status != (changed ? 3 : 0)) {
    Fail("a preview whose exit status does not tell what the run changed",
         std::to_string(status) + "\n" + Escaped(preview.screen, 3000));
  }

  std::set<std::string> diffed;
  for (const testing::ShownDiff& diff : diffs) {
    const std::string path = MemoryPlatform::Canonical(diff.path);
    if (before.File(path) == nullptr) continue;  // a name the screen could not show as it is
    if (rewritten.count(path) == 0) Fail("a diff of a file the run did not rewrite", path);
    diffed.insert(path);
    std::vector<std::string> applied;
    if (!ApplyShownDiff(ShownLines(before.File(path)->contents, utf8), diff, &applied, &problem)) {
      Fail(problem, path);
    }
    if (applied != ShownLines(run.File(path)->contents, utf8)) {
      Fail("a diff that does not give what the run wrote", path);
    }
  }
  for (const std::string& path : rewritten) {
    const bool differs =
        ShownLines(before.File(path)->contents, utf8) != ShownLines(run.File(path)->contents, utf8);
    if (differs && diffed.count(path) == 0 && RenderForScreen(path, utf8) == path) {
      Fail("a rewritten file without its diff", path);
    }
  }
}

void CheckPreview(const MemoryPlatform& before, const MemoryPlatform& run, int runStatus,
                  const MemoryPlatform& preview, int status) {
  if (status < 0 || status > 3) Fail("a preview exit status outside 0-3", std::to_string(status));
  CheckNothingWritten(before, preview);
  CheckScreen(preview.screen, preview.utf8, ColoursAllowed(preview));
  if (Quiet(preview) && !preview.screen.empty()) Fail("a quiet preview that wrote to the screen");
  CheckPreviewAgainstTheRun(before, run, runStatus, preview, status);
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

  MemoryPlatform preview = before;
  preview.arguments = {input.argument, "-D"};
  const int previewStatus = RunProgram(preview);
  CheckPreview(before, platform, status, preview, previewStatus);
  return 0;
}
