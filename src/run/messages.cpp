/*
 * Builds the console and log lines of a run and opens and closes both channels. Timed log lines
 * come together in LogEntry and coloured console lines in ConsoleStatusLine; the error forms
 * combine the two. Failures end up in ctx.outcome through NoteFailure. The log opens before the
 * console, so a failed folder lookup waits in the context until the console can show it.
 */
#include "run/messages.h"

namespace tagmend {
namespace {

// The size test must come first: with a shorter text the unsigned subtraction would wrap and
// compare would throw.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The log entry of what became of a temporary file, where the run did it
// (a file that could not be removed is a failure of its own, below). The
// name or path follows the text.
struct TemporaryEntry {
  TemporaryNote::Kind kind;
  const char* text;
};

// NotRemoved has no row here, because LogTemporaryNote turns it into an error entry before it
// searches this table. A kind without a row would be logged nowhere.
constexpr TemporaryEntry kTemporaryEntries[] = {
    {TemporaryNote::Kind::Removed, "  Info  : stale temporary file removed -> "},
    {TemporaryNote::Kind::PutBack, "  Info  : swapped-out file put back -> "},
    {TemporaryNote::Kind::LeftSwappedOut,
     "  Info  : swapped-out file left, its name holds another file -> "},
    {TemporaryNote::Kind::LeftUnproved, "  Info  : temporary file left, not provably stale -> "},
};

// The log's half of a failure on `name`: its code, and the remark that
// tells what the code alone does not; the run counts as one in which
// something could not be done.
void LogFileIoError(RunContext& ctx, const IoResult& failure, const std::string& name) {
  // NumberText puts a blank before a code that is not negative, so code 5 on A.TMP reads "File
  // I/O-Error: 5 -> A.TMP", followed by a blank and the remark if there is one.
  LogEntry(ctx, "! ",
           "  Error : File I/O-Error:" + NumberText(static_cast<int16_t>(failure.code)) + " -> " +
               name + (failure.remark.empty() ? std::string() : " " + failure.remark));
  NoteFailure(ctx);
}

}  // namespace

void LogTemporaryNote(RunContext& ctx, const TemporaryNote& note, const std::string& path) {
  const std::string where = ShownPathText(path);
  if (note.kind == TemporaryNote::Kind::NotRemoved) {
    // LogFileIoError prints only the code and the remark, so the empty second argument never
    // shows.
    IoResult failure = IoResult::Fail(note.code, std::string());
    failure.remark = "cannot be removed";
    LogFileIoError(ctx, failure, where);
    return;
  }
  for (const TemporaryEntry& entry : kTemporaryEntries) {
    if (entry.kind == note.kind) LogEntry(ctx, "  ", entry.text + where);
  }
}

void ReportUnremovedTemporaries(RunContext& ctx) {
  for (const TemporaryNote& note : ctx.platform.TakeUnremovedTemporaries()) {
    LogTemporaryNote(ctx, note, note.name);
  }
}

void SetupColorScheme(RunContext& ctx) {
  // Where the PC asked its display adapter, a terminal says so in its name.
  const std::string term = ctx.platform.GetEnv("TERM");
  const bool mono = EndsWith(term, "-m") || EndsWith(term, "-mono");
  // Until this runs, ctx.colors holds zeros and every slot would come out black on black.
  ctx.colors = mono ? kMonochromeDisplayScheme : kColorDisplayScheme;
}

// On the monochrome scheme Yellow, slot 14, becomes colour 15. The console drops a number equal to
// its current one, so repeated calls cost no output.
void SetColor(RunContext& ctx, ColorSlot slot) {
  ctx.console.SetColorNumber(ctx.colors[slot]);
}

std::string TimeText(RunContext& ctx) {
  return TimeTextAt(ctx.platform.Now());
}

void OpenRunLog(RunContext& ctx) {
  bool found = false;
  const std::string path =
      ResolveFixedName(ctx.platform, "TAGMEND.LOG", &found, &ctx.pendingLogLookup);
  if (!ctx.log.Open(path)) NoteFailure(ctx);
}

// Storing Ok afterwards makes a second call do nothing.
void ReportPendingLogLookup(RunContext& ctx) {
  if (ctx.pendingLogLookup.ok()) return;
  ReportFileIoError(ctx, ctx.pendingLogLookup, "TAGMEND.LOG");
  ctx.pendingLogLookup = IoResult::Ok();
}

void WriteRunHeader(RunContext& ctx, const std::string& commandText) {
  ctx.log.Write(std::string("----------  TAGMEND v") + kProgramVersion +
                "  (c) the TAGMEND authors, all rights reserved");
  ctx.log.End();
  LogEntry(ctx, "# ", "  Aufruf: " + commandText);
}

void OpenConsole(RunContext& ctx, bool quiet) {
  ctx.console.Open(quiet);
}

void CloseChannels(RunContext& ctx) {
  ctx.console.Close();
  ctx.log.Close();
  // Asked only after both Close calls, since the console's last flush and the log's unfinished
  // line can themselves fail.
  if (ctx.log.failed() || ctx.console.failed()) NoteFailure(ctx);
}

void Beep(RunContext& ctx) {
  if (ctx.platform.StderrIsTerminal()) ctx.console.WriteError("\a");
}

void ConsoleStatusLine(RunContext& ctx, ColorSlot labelSlot, const std::string& label,
                       ColorSlot textSlot, const std::string& text) {
  SetColor(ctx, ColorSlot::LightGray);
  ctx.console.Write(kStatusBullet);
  SetColor(ctx, labelSlot);
  ctx.console.Write(label);
  SetColor(ctx, textSlot);
  ctx.console.Write(text);
  ctx.console.End();
}

// Nothing separates the time from rest, so callers start rest with their own blanks: "! " and "
// Error : x" give "! 12:30:00  Error : x".
void LogEntry(RunContext& ctx, const std::string& marker, const std::string& rest) {
  ctx.log.Write(marker + TimeText(ctx) + rest);
  ctx.log.End();
}

// Unlike ReportFileIoError, this leaves ctx.outcome alone; a caller whose error should count as a
// failure also calls NoteFailure.
void ReportError(RunContext& ctx, const std::string& text) {
  ConsoleStatusLine(ctx, ColorSlot::LightRed, "Error : ", ColorSlot::LightRed, text);
  LogEntry(ctx, "! ", "  Error : " + text);
}

void ReportFileIoError(RunContext& ctx, const IoResult& failure, const std::string& name) {
  // The console line leaves out the remark, which only the log's line carries.
  ConsoleStatusLine(
      ctx, ColorSlot::LightRed, "Error : ", ColorSlot::LightRed,
      "File I/O-Error:" + NumberText(static_cast<int16_t>(failure.code)) + " -> " + name);
  LogFileIoError(ctx, failure, name);
}

void ReportUnlistedFixedName(RunContext& ctx, const IoResult& listing,
                             const std::string& resolved) {
  if (listing.ok()) return;
  std::string dir;
  std::string name;
  SplitPath(resolved, &dir, &name);
  ReportFileIoError(ctx, listing, name);
}

}  // namespace tagmend
