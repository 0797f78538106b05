#include "config/configuration.h"

#include <limits>

#include "base/text.h"
#include "platform/platform.h"
#include "run/messages.h"

namespace tagmend {
namespace {

// A key line: its exact prefix and the column its value begins in.
struct KeyLine {
  const char* key;
  int valueColumn;
  std::string RunSettings::*field;
};

constexpr KeyLine kKeyLines[] = {
    {"RulesPath", 11, &RunSettings::rulesPath},
    {"FEPath", 10, &RunSettings::fePath},
};

void ReportUnknownLine(RunContext& ctx, const std::string& line) {
  SetColor(ctx, ColorSlot::LightRed);
  WriteText(ctx.console, kStatusBullet);
  WriteText(ctx.console, "Error : unknown line -> " + line);
  EndLine(ctx.console);
  LogEntry(ctx, "! ", "  Error : unknown line -> " + line);
}

void ApplyConfigurationLine(RunContext& ctx, const std::string& line) {
  if (!line.empty() && line[0] == ';') return;
  for (const KeyLine& key : kKeyLines) {
    if (LeftText(line, static_cast<int>(std::char_traits<char>::length(key.key))) == key.key) {
      // The whole value: a path cut short would name another folder.
      ctx.settings.*key.field = MidText(line, key.valueColumn, std::numeric_limits<int>::max());
      return;
    }
  }
  ReportUnknownLine(ctx, line);
}

void AnnounceFound(RunContext& ctx, const std::string& what) {
  ConsoleStatusLine(ctx, ColorSlot::White, "Info  : ", ColorSlot::Yellow, what + " Support");
  LogEntry(ctx, "  ", "  Info  : " + what + " Support!");
}

}  // namespace

void ReadConfiguration(RunContext& ctx) {
  bool found = false;
  const std::string path = FindFixedFile(ctx, "TAGMEND.CFG", &found);
  if (!found) {
    ReportError(ctx, "TAGMEND.CFG nicht gefunden");
    return;
  }
  ConsoleStatusLine(ctx, ColorSlot::White, "Read  : ", ColorSlot::White, "TAGMEND.CFG");
  LogEntry(ctx, "  ", "  Read  : TAGMEND.CFG");

  std::string contents;
  const IoResult read = ctx.platform.ReadFile(path, &contents);
  if (!read.ok()) {
    ReportFileIoError(ctx, read.code, "TAGMEND.CFG");
    return;
  }
  // Notepad marks the UTF-8 it saves with a byte order mark; without one the
  // file is CP437, as every file of the program is.
  const bool utf8 = StartsWithByteOrderMark(contents.data(), contents.size());
  for (const std::string& line : SplitTextLines(contents)) {
    ApplyConfigurationLine(ctx, utf8 ? PathTextFromUtf8(line) : line);
  }
}

void DetectAreaList(RunContext& ctx) {
  bool found = false;
  const std::string path =
      FindFixedFile(ctx, ctx.settings.rulesPath + ctx.settings.areaListName, &found);
  if (!found) return;
  ctx.settings.areaListPath = path;
  ctx.settings.areaListSupport = 1;
  AnnounceFound(ctx, "FIDOGER.BBS");
  ctx.settings.indexSupport = 1;
}

void DetectIndexFile(RunContext& ctx) {
  bool found = false;
  FindFixedFile(ctx, ctx.settings.fePath + "RULELIST.FE", &found);
  if (!found) {
    ReportError(ctx, "RULELIST.FE nicht gefunden");
    return;
  }
  AnnounceFound(ctx, "RULELIST.FE");
  ctx.settings.indexSupport = 1;
}

}  // namespace tagmend
