#include "app/run_driver.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/cp437.h"
#include "base/text.h"
#include "config/configuration.h"
#include "index/rules_index.h"
#include "normalise/rules_files.h"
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

// Cuts every "/Q" out of the command; true when there was one.
bool TakeQuietSwitch(std::string* command) {
  if (FindText(*command, "/Q") == 0) return false;
  *command = RemoveAll(*command, "/Q");
  return true;
}

void TakeForceSwitch(RunContext& ctx, std::string* command) {
  if (FindText(*command, "-F") == 0) return;
  ctx.settings.force = 1;
  *command = RemoveAll(*command, "-F");
}

void TakeHoldDaysSwitch(RunContext& ctx, std::string* command) {
  const int p = FindText(*command, "-P:");
  if (p == 0) return;
  const size_t start = static_cast<size_t>(p) - 1;
  const size_t end = command->find(' ', start);
  const std::string switchText =
      command->substr(start, end == std::string::npos ? end : end - start);
  *command = RemoveAll(*command, switchText);
  ctx.settings.holdDays = ReadHoldDays(RemoveAll(switchText, "-P:"));
}

void ShowModeLine(RunContext& ctx, const std::string& mode) {
  ConsoleStatusLine(ctx, ColorSlot::White, "Mode  : ", ColorSlot::White, mode);
}

// Removes what killed runs (or a power loss) left in `prefix`, a folder as
// configured, and notes every removed file in the log.
void RemoveStaleTemporariesIn(RunContext& ctx, const std::string& prefix) {
  std::vector<std::string> removed;
  // A folder that cannot be listed is the scan's to report.
  ctx.platform.RemoveStaleTemporaries(prefix.empty() ? "." : prefix, &removed);
  for (const std::string& name : removed) {
    LogEntry(ctx, "  ", "  Info  : stale temporary file removed -> " + prefix + name);
  }
}

// The rules folder and, when it is another one, the FastEcho folder.
void RemoveStaleTemporaryFiles(RunContext& ctx) {
  const std::string rulesFolder = RulesFolderPrefix(ctx.settings.rulesPath);
  const std::string feFolder = RulesFolderPrefix(ctx.settings.fePath);
  RemoveStaleTemporariesIn(ctx, rulesFolder);
  if (feFolder != rulesFolder) RemoveStaleTemporariesIn(ctx, feFolder);
}

void RunFileMode(RunContext& ctx) {
  ShowModeLine(ctx, "FILE");
  ReadConfiguration(ctx);
  DetectAreaList(ctx);
  DetectIndexFile(ctx);
  RemoveStaleTemporaryFiles(ctx);
  ScanRulesDirectory(ctx);
  ProcessRulesFiles(ctx);
}

void RunIndexModeSteps(RunContext& ctx) {
  ShowModeLine(ctx, "INDEX");
  ReadConfiguration(ctx);
  DetectIndexFile(ctx);
  // The index is replaced through a temporary file in its folder as well.
  RemoveStaleTemporariesIn(ctx, RulesFolderPrefix(ctx.settings.fePath));
  ScanRulesDirectory(ctx);
  RunIndexMode(ctx);
}

void RefuseParameter(RunContext& ctx, const std::string& modeText) {
  WriteText(ctx.console, "Parameter <" + modeText + "> not (yet) supported!");
  EndLine(ctx.console);
  ctx.outcome.refused = true;
}

}  // namespace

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
  std::string tail = CommandTail(ctx.platform);
  const size_t firstNonBlank = tail.find_first_not_of(' ');
  tail.erase(0, firstNonBlank == std::string::npos ? tail.size() : firstNonBlank);
  std::string command = UpperText(tail);

  if (!command.empty()) {
    OpenRunLog(ctx);
    WriteRunHeader(ctx, command);
  }
  OpenConsole(ctx, TakeQuietSwitch(&command));
  TakeForceSwitch(ctx, &command);
  TakeHoldDaysSwitch(ctx, &command);

  SetupColorScheme(ctx);
  ShowBanner(ctx);
  ReportPendingLogLookup(ctx);

  const std::string modeText = RemoveAll(command, " ");
  if (modeText == "FILE") {
    RunFileMode(ctx);
  } else if (modeText == "INDEX") {
    RunIndexModeSteps(ctx);
  } else if (modeText.empty()) {
    ShowUsage(ctx);
  } else {
    RefuseParameter(ctx, modeText);
  }
  CloseChannels(ctx);
}

int ExitStatus(const RunContext& ctx) {
  if (ctx.outcome.refused) return 2;
  return ctx.outcome.failed ? 1 : 0;
}

int RunProgram(Platform& platform) {
  RunContext ctx(platform);
  RunDriver(ctx);
  return ExitStatus(ctx);
}

}  // namespace tagmend
