/*
 * Both channels are written piece by piece, and a line stays open until EndLine is called on its
 * channel. ShowFileStatusLine opens a file's line, hands its words in order to ShowStatusRemark,
 * closes the line and then reports unflushed folders. A colour set by one piece holds until the
 * next piece that sets one. PrintRunReport shows the counters as they stand in the context when it
 * is called, so the files' counts have to be added before.
 */
#include "normalise/status_line.h"

#include "run/messages.h"

namespace tagmend {
namespace {

// One line of the report: its label on each channel and its counter.
struct ReportLine {
  const char* consoleLabel;
  const char* logLabel;
  // A pointer to member, so that one table row serves both channels and reads whatever the context
  // holds at that moment.
  int16_t RunCounters::*counter;
};

// The first label has no indent because it continues the "Report: " line; the others bring their
// own, 10 blanks on the console and 20 in the log. The numbers so share a column: 10 + 17 = 27
// characters on the console, 20 + 21 = 41 in the log.
constexpr ReportLine kReportLines[] = {
    {"Ok               ", "Ok                   ", &RunCounters::ok},
    {"          Changed          ", "                    Changed              ",
     &RunCounters::changed},
    {"          Auto-Created     ", "                    Auto-Created         ",
     &RunCounters::autoCreated},
    {"          Skipped          ", "                    Skipped              ",
     &RunCounters::skipped},
};

void OpenFileStatusLine(RunContext& ctx, const std::string& name, const std::string& checkedAt) {
  SetColor(ctx, ColorSlot::LightGray);
  WriteText(ctx.console, kStatusBullet);
  WriteText(ctx.log, "+ " + checkedAt + "  ");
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

}  // namespace

void ShowStatusRemark(RunContext& ctx, const StatusRemark& remark) {
  if (remark.slot) SetColor(ctx, *remark.slot);
  if (remark.onConsole) {
    if (!remark.text.empty()) WriteText(ctx.console, remark.text);
    if (remark.number) WriteNumber(ctx.console, *remark.number);
  }
  // Outside the onConsole test: a log-only remark skips the console block above but is still
  // written here.
  if (!remark.text.empty()) WriteText(ctx.log, remark.text);
  if (remark.number) WriteNumber(ctx.log, *remark.number);
  if (remark.reportedLine) {
    // What follows for the file starts on a new console line, without a bullet.
    WriteText(ctx.console, "  " + *remark.reportedLine);
    // Only the console line ends; the log line stays open, so the file's log entry remains a
    // single line.
    EndLine(ctx.console);
    Beep(ctx);
  }
  // Comes last, so that it explains the number before it, as "changed during the run" does for
  // code 5.
  if (!remark.logRemark.empty()) WriteText(ctx.log, remark.logRemark);
}

void ShowFileStatusLine(RunContext& ctx, const std::string& storedName,
                        const std::string& checkedAt, const ConcludedFile& file) {
  OpenFileStatusLine(ctx, storedName, checkedAt);
  for (const StatusRemark& word : file.words) ShowStatusRemark(ctx, word);
  // Both lines are closed before any error is reported; otherwise the error text would run on in
  // the status line.
  EndLine(ctx.console);
  EndLine(ctx.log);
  // A rewrite whose folder could not be flushed has its own line after.
  for (const UnflushedFile& unflushed : file.unflushed) {
    ReportFileIoError(ctx, unflushed.code, unflushed.name);
  }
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
  // A line of one blank ends the report in the log; the console gets none.
  WriteText(ctx.log, " ");
  EndLine(ctx.log);
}

}  // namespace tagmend
