#include "app/run_driver.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/cp437.h"
#include "base/text.h"
#include "config/configuration.h"
#include "index/rules_index.h"
#include "modes/file_mode.h"
#include "modes/index_mode.h"
#include "run/messages.h"
#include "run/screens.h"
#include "scan/rules_scan.h"

namespace tagmend {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the number at the start of `text`, 0 when there is none.
size_t NumberLength(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Cuts every occurrence of `what` out of the command; true when there was one.
bool TakeSwitch(std::string* command, const char* what) {
  if (FindText(*command, what) == 0) return false;
  *command = RemoveAll(*command, what);
  return true;
}

void TakeHoldDaysSwitch(std::string* command, int16_t* holdDays) {
  const int p = FindText(*command, "-P:");
  if (p == 0) return;
  const size_t start = static_cast<size_t>(p) - 1;
  const size_t end = command->find(' ', start);
  const std::string switchText =
      command->substr(start, end == std::string::npos ? end : end - start);
  *command = RemoveAll(*command, switchText);
  *holdDays = ReadHoldDays(RemoveAll(switchText, "-P:"));
}

void ShowModeLine(RunContext& ctx, const std::string& mode) {
  ConsoleStatusLine(ctx, ColorSlot::White, "Mode  : ", ColorSlot::White, mode);
}

// Deals with what killed runs (or a power loss) left in `prefix`, a folder
// as configured, and notes every file dealt with in the log. A preview
// touches nothing either.
void RemoveStaleTemporariesIn(RunContext& ctx, const std::string& prefix) {
  if (ctx.settings.preview) return;
  std::vector<TemporaryNote> notes;
  // A folder that cannot be listed is the scan's to report.
  ctx.platform.RemoveStaleTemporaries(prefix.empty() ? "." : prefix, &notes);
  for (const TemporaryNote& note : notes) LogTemporaryNote(ctx, note, prefix + note.name);
}

// The rules folder and, when it is another one, the FastEcho folder.
void RemoveStaleTemporaryFiles(RunContext& ctx) {
  const std::string rulesFolder = RulesFolderPrefix(ctx.settings.rulesPath);
  const std::string feFolder = RulesFolderPrefix(ctx.settings.fePath);
  RemoveStaleTemporariesIn(ctx, rulesFolder);
  if (feFolder != rulesFolder) RemoveStaleTemporariesIn(ctx, feFolder);
}

// How long a run waits for another one that works on the same system.
constexpr int kRunLockWaitSeconds = 60;

void ShowWaitingForOtherRun(RunContext& ctx) {
  const std::string text = "another run works on this system, waiting";
  ConsoleStatusLine(ctx, ColorSlot::White, "Info  : ", ColorSlot::Yellow, text);
  LogEntry(ctx, "  ", "  Info  : " + text);
  // The sysop (or the cron mail) sees at once why the run stands still.
  ctx.console.Flush();
}

// Two runs never work on one system at once: a run, a preview included,
// holds the lock of the rules folder from here to its end, and waits for a
// run that holds it. False when that run held it through the whole wait:
// this run then stops with an error line and has written nothing; so it
// does at a lock file that is not to be trusted (the line names the file,
// the log says why). A rules folder that cannot be opened has no lock to
// take (the scan reports it), and a run that may not open or make the lock
// file goes on without.
bool TakeRunLock(RunContext& ctx) {
  const std::string folder = RulesFolderAsConfigured(ctx.settings.rulesPath);
  const IoResult taken = ctx.platform.LockRunFolder(
      folder, kRunLockWaitSeconds, [&ctx] { ShowWaitingForOtherRun(ctx); }, &ctx.runLock);
  if (taken.code == kDosLockViolation) {
    ReportFileIoError(ctx, taken, ShownPathText(folder));
    return false;
  }
  if (taken.ok() || taken.remark.empty()) return true;
  ReportFileIoError(ctx, taken,
                    ShownPathText(RulesFolderPrefix(ctx.settings.rulesPath) + kRunLockFileName));
  return false;
}

// A preview's line on where the run looks: the name in 18 columns, as the
// index's preview line has it, then the full path the system reaches and
// what is there.
void ShowFullPath(RunContext& ctx, const std::string& what, const std::string& path,
                  const std::string& state) {
  const std::string name = what + std::string(what.size() < 18 ? 18 - what.size() : 0, ' ');
  ConsoleStatusLine(ctx, ColorSlot::White, "Info  : ", ColorSlot::Yellow,
                    name + ShownPathText(ctx.platform.FullPath(path)) + state);
}

// Before its first file a preview shows where the run looks, each place as
// the system takes it: the rules files it lists, the area list (a FILE run
// only; null in an INDEX run) and the index, there or not. A FEPath with a
// blank too few names another folder than it seems to, and the sysop sees
// which before a real run writes there. A preview writes no log, so these
// lines are the screen's alone, as its other lines of its own are.
void ShowWhereItLooks(RunContext& ctx, const FixedFileLookup* areaList,
                      const FixedFileLookup& index) {
  if (!ctx.settings.preview) return;
  ShowFullPath(ctx, "Rules-Files", ctx.settings.rulesPath + "*.RUL", "");
  if (areaList != nullptr) {
    ShowFullPath(ctx, kAreaListName, areaList->path, areaList->found ? "" : ", not found");
  }
  // A missing index is made where a rebuild would write it: "-F", or the
  // area list found (in a FILE run that rewrites a file).
  const bool made = IndexWriteWanted(ctx.settings, /*rebuild=*/true);
  ShowFullPath(ctx, kIndexName, index.path,
               index.found ? "" : (made ? ", new file" : ", not found"));
}

void RunFileMode(RunContext& ctx) {
  ShowModeLine(ctx, "FILE");
  ReadConfiguration(ctx);
  if (!TakeRunLock(ctx)) return;
  const OptionalFiles files = DetectOptionalFiles(ctx, DetectFor::FileRun);
  ShowWhereItLooks(ctx, &files.areaList, files.index);
  RemoveStaleTemporaryFiles(ctx);
  ScanRulesDirectory(ctx);
  ProcessRulesFiles(ctx);
}

void RunIndexModeSteps(RunContext& ctx) {
  ShowModeLine(ctx, "INDEX");
  ReadConfiguration(ctx);
  if (!TakeRunLock(ctx)) return;
  ShowWhereItLooks(ctx, nullptr, DetectOptionalFiles(ctx, DetectFor::IndexRun).index);
  // The index is replaced through a temporary file in its folder as well.
  RemoveStaleTemporariesIn(ctx, RulesFolderPrefix(ctx.settings.fePath));
  ScanRulesDirectory(ctx);
  RunIndexMode(ctx);
}

void RefuseParameter(RunContext& ctx, const std::string& modeText) {
  ctx.console.Write("Parameter <" + modeText + "> not (yet) supported!");
  ctx.console.End();
  ctx.outcome.refused = true;
}

// The last line of a preview.
void ShowNothingWritten(RunContext& ctx) {
  ConsoleStatusLine(ctx, ColorSlot::White, "Info  : ", ColorSlot::Yellow,
                    "Vorschau, keine Datei geschrieben");
}

// "--help" and "--version": a screen of their own, no log.
void ShowInformation(RunContext& ctx, InfoRequest request) {
  OpenConsole(ctx, false);
  SetupColorScheme(ctx);
  if (request == InfoRequest::Help) {
    ShowBanner(ctx);
    ShowHelp(ctx);
  } else {
    ShowVersion(ctx);
  }
  CloseChannels(ctx);
}

// Keeps the folders a run enters open for the rest of it.
class FoldersKept {
 public:
  explicit FoldersKept(Platform& platform) : platform_(platform) {
    platform_.KeepFoldersOpen(true);
  }
  ~FoldersKept() { platform_.KeepFoldersOpen(false); }
  FoldersKept(const FoldersKept&) = delete;
  FoldersKept& operator=(const FoldersKept&) = delete;

 private:
  Platform& platform_;
};

}  // namespace

InfoRequest InfoRequestOf(const std::string& commandText) {
  const std::string bare = RemoveAll(commandText, " ");
  if (bare == "--HELP" || bare == "/?" || bare == "-?") return InfoRequest::Help;
  if (bare == "--VERSION") return InfoRequest::Version;
  return InfoRequest::None;
}

CommandSwitches CutSwitches(std::string command) {
  CommandSwitches switches;
  switches.quiet = TakeSwitch(&command, "/Q");
  switches.force = TakeSwitch(&command, "-F");
  switches.preview = TakeSwitch(&command, "-D");
  TakeHoldDaysSwitch(&command, &switches.holdDays);
  switches.modeText = RemoveAll(command, " ");
  return switches;
}

std::string CommandTail(Platform& platform) {
  std::string tail;
  const std::vector<std::string> arguments = platform.Arguments();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += arguments[i];
  }
  return platform.LocaleIsUtf8() ? Utf8ToCp437(tail) : tail;
}

int16_t ReadHoldDays(const std::string& text) {
  const size_t length = NumberLength(text);
  if (length == 0) return 0;
  const double value = std::nearbyint(std::strtod(text.substr(0, length).c_str(), nullptr));
  if (std::isnan(value)) return 0;
  if (value < -32768.0) return -32768;
  if (value > 32767.0) return 32767;
  return static_cast<int16_t>(value);
}

void RunDriver(RunContext& ctx) {
  const FoldersKept kept(ctx.platform);
  std::string tail = CommandTail(ctx.platform);
  const size_t firstNonBlank = tail.find_first_not_of(' ');
  tail.erase(0, firstNonBlank == std::string::npos ? tail.size() : firstNonBlank);
  const std::string command = UpperText(tail);

  const InfoRequest info = InfoRequestOf(command);
  if (info != InfoRequest::None) {
    ShowInformation(ctx, info);
    return;
  }
  const CommandSwitches switches = CutSwitches(command);
  ctx.settings.force = switches.force;
  ctx.settings.preview = switches.preview;
  ctx.settings.holdDays = switches.holdDays;

  // The run header records the command before its switches are cut; a
  // preview writes no file, the log included.
  if (!command.empty() && !switches.preview) {
    OpenRunLog(ctx);
    WriteRunHeader(ctx, command);
  }
  OpenConsole(ctx, switches.quiet);

  SetupColorScheme(ctx);
  ShowBanner(ctx);
  ReportPendingLogLookup(ctx);

  const std::string& modeText = switches.modeText;
  if (modeText == "FILE") {
    RunFileMode(ctx);
  } else if (modeText == "INDEX") {
    RunIndexModeSteps(ctx);
  } else if (modeText.empty()) {
    ShowUsage(ctx);
  } else {
    RefuseParameter(ctx, modeText);
  }
  ReportUnremovedTemporaries(ctx);
  if (switches.preview && (modeText == "FILE" || modeText == "INDEX")) {
    ShowNothingWritten(ctx);
  }
  CloseChannels(ctx);
  // Let go only once the log has its last line: the next run's lines follow.
  ctx.runLock.reset();
}

int ExitStatus(const RunContext& ctx) {
  if (ctx.outcome.refused) return 2;
  if (ctx.outcome.failed) return 1;
  return ctx.outcome.wouldChange ? 3 : 0;
}

int RunProgram(Platform& platform) {
  RunContext ctx(platform);
  RunDriver(ctx);
  return ExitStatus(ctx);
}

}  // namespace tagmend
