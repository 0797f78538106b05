#include "normalise/rules_files.h"

#include <new>

#include "index/rules_index.h"
#include "normalise/area_list.h"
#include "normalise/area_tag.h"
#include "normalise/header.h"
#include "normalise/status_words.h"
#include "normalise/timestamp.h"
#include "platform/text_file.h"
#include "run/messages.h"
#include "run/text.h"

namespace tagmend {
namespace {

constexpr const char* kTabBlanks = "        ";

// A file that could not be loaded keeps no part in the counts of changed or
// good files and gives the index no tag.
void SkipRulesFile(RunContext& ctx, RulesFileEntry& entry) {
  ++ctx.counters.skipped;
  entry.areaTag.clear();
}

void ReportLoadFailure(RunContext& ctx, LoadStatus status, int code) {
  if (status == LoadStatus::TooManyLines) {
    AppendStatusWord(ctx, ColorSlot::LightRed, kTooManyLinesRemark);
    NoteFailure(ctx);
  } else {
    AppendFileIoError(ctx, code);
  }
}

// One line of the report: its label on each channel and its counter.
struct ReportLine {
  const char* consoleLabel;
  const char* logLabel;
  int16_t RunCounters::*counter;
};

constexpr ReportLine kReportLines[] = {
    {"Ok               ", "Ok                   ", &RunCounters::ok},
    {"          Changed          ", "                    Changed              ",
     &RunCounters::changed},
    {"          Auto-Created     ", "                    Auto-Created         ",
     &RunCounters::autoCreated},
    {"          Skipped          ", "                    Skipped              ",
     &RunCounters::skipped},
};

}  // namespace

void OpenFileStatusLine(RunContext& ctx, const std::string& name) {
  SetColor(ctx, ColorSlot::LightGray);
  WriteText(ctx.console, kStatusBullet);
  WriteText(ctx.log, "+ " + TimeText(ctx) + "  ");
  SetColor(ctx, ColorSlot::White);
  WriteText(ctx.console, "Check : ");
  WriteText(ctx.log, "Check : ");
  // All 12 characters, a NUL included: the status words line up for every name.
  SetColor(ctx, ColorSlot::LightCyan);
  WriteText(ctx.console, name);
  ZoneStep(ctx.console);
  WriteText(ctx.log, name);
  ZoneStep(ctx.log);
}

void EndFileStatusLine(RunContext& ctx) {
  EndLine(ctx.console);
  EndLine(ctx.log);
}

LoadStatus LoadRulesFile(RunContext& ctx, const std::string& path, int* errorCode) {
  RulesText& text = ctx.text;
  text.lineCount = 0;
  text.lines.clear();
  text.byteOrderMark = false;
  text.tail.clear();
  TextLineReader reader(ctx.platform);
  LoadStatus status = LoadStatus::Loaded;
  if (reader.Open(path).ok()) {
    try {
      std::string line;
      for (;;) {
        // A file of more lines than the text holds is left as it is; the
        // lines beyond are not even read.
        if (text.lines.size() == static_cast<size_t>(RulesText::kCapacity) && reader.MoreText()) {
          status = LoadStatus::TooManyLines;
          break;
        }
        if (!reader.NextLine(&line)) break;
        if (line.find('\t') != std::string::npos) line = ReplaceAll(line, "\t", kTabBlanks);
        text.lines.push_back(std::move(line));
      }
      if (status == LoadStatus::Loaded) reader.ReadTail(&text.tail);
    } catch (const std::bad_alloc&) {
      text.lines.clear();
      text.lines.shrink_to_fit();
      *errorCode = kDosNotEnoughMemory;
      return LoadStatus::ReadFailed;
    }
  }
  if (!reader.error().ok()) {
    text.lines.clear();
    text.tail.clear();
    *errorCode = reader.error().code;
    return LoadStatus::ReadFailed;
  }
  if (status != LoadStatus::Loaded) {
    text.lines.clear();
    return status;
  }
  text.byteOrderMark = reader.byteOrderMark();
  text.lineCount = static_cast<int16_t>(text.lines.size());
  return LoadStatus::Loaded;
}

std::string RewrittenText(const RulesText& text, const std::vector<std::string>& header) {
  std::string out;
  if (text.byteOrderMark) out += kByteOrderMark;
  out += JoinTextLines(header, static_cast<int>(header.size()));
  out += JoinTextLines(text.lines, text.lineCount);
  out += text.tail;
  return out;
}

bool WriteBackRulesFile(RunContext& ctx, const std::string& path) {
  RulesText& text = ctx.text;
  const IoResult written = ctx.platform.ReplaceFile(path, RewrittenText(text, {}), &text.exactTime);
  if (!written.ok()) {
    AppendFileIoError(ctx, written.code);
    return false;
  }
  // Counted once it is on disk: a write that failed rebuilds no index.
  ++ctx.counters.changed;
  RestoreFileTimestamp(ctx, path, text.fileDate, text.fileTime, text.exactTime);
  AppendStatusWord(ctx, ColorSlot::LightRed, kModifiedWord);
  return true;
}

void ConcludeRulesFile(RunContext& ctx, RulesFileEntry& entry) {
  const RulesText& text = ctx.text;
  if (text.changed == 1 && !WriteBackRulesFile(ctx, RulesFilePath(ctx.settings, entry))) {
    // Read but not rewritten: the file keeps its text, the index its area.
    ++ctx.counters.skipped;
    return;
  }
  if (text.areaLineFound == 1 && text.changed == 0) {
    ++ctx.counters.ok;
    AppendStatusWord(ctx, ColorSlot::LightGreen, kOkWord);
  }
  if (text.areaLineFound == 0) {
    if (ctx.settings.areaListSupport > 0) {
      CreateHeaderFromAreaList(ctx, entry.name, entry.realName);
      entry.areaTag = text.areaTag;
    } else {
      ReportNameNotFound(ctx);
    }
  }
}

void ProcessRulesFile(RunContext& ctx, RulesFileEntry& entry) {
  RulesText& text = ctx.text;
  text.changed = 0;
  text.areaTag.clear();
  text.fileDate = entry.date;
  text.fileTime = entry.time;
  text.exactTime = entry.exactTime;
  OpenFileStatusLine(ctx, entry.name);

  int code = 0;
  const LoadStatus load = LoadRulesFile(ctx, RulesFilePath(ctx.settings, entry), &code);
  if (load == LoadStatus::Loaded) {
    NormaliseHeader(ctx);
    ExtractAreaTag(ctx);
    entry.areaTag = text.areaTag;
    ConcludeRulesFile(ctx, entry);
  } else {
    ReportLoadFailure(ctx, load, code);
    SkipRulesFile(ctx, entry);
  }
  EndFileStatusLine(ctx);
}

void PrintRunReport(RunContext& ctx) {
  SetColor(ctx, ColorSlot::LightGray);
  WriteText(ctx.console, kStatusBullet);
  SetColor(ctx, ColorSlot::White);
  WriteText(ctx.console, "Report: ");
  SetColor(ctx, ColorSlot::Yellow);
  for (const ReportLine& line : kReportLines) {
    WriteText(ctx.console, line.consoleLabel);
    WriteNumber(ctx.console, ctx.counters.*line.counter);
    EndLine(ctx.console);
  }

  WriteText(ctx.log, "+ " + TimeText(ctx) + "  Report: ");
  for (const ReportLine& line : kReportLines) {
    WriteText(ctx.log, line.logLabel);
    WriteNumber(ctx.log, ctx.counters.*line.counter);
    EndLine(ctx.log);
  }
  WriteText(ctx.log, " ");
  EndLine(ctx.log);
}

void ProcessRulesFiles(RunContext& ctx) {
  const int16_t count = ctx.table.count();
  for (int16_t k = 1; k <= count; ++k) {
    ProcessRulesFile(ctx, ctx.table.entries[static_cast<size_t>(k) - 1]);
  }

  // Once, whatever the counters are; its lines come before the report.
  WriteRulesIndex(ctx);
  PrintRunReport(ctx);
}

}  // namespace tagmend
