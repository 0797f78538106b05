/*
 * Writes the fixed screens to the console and the closing report to both channels. Usage rows are
 * lists of coloured pieces, and a colour stays in force until the next change, across line ends
 * too, so the order of rows decides how uncoloured text looks. The report walks one table twice,
 * once for each channel, so both show the same counters in the same order. Umlauts are CP437
 * bytes, which the console renders for the terminal.
 */
#include "run/screens.h"

#include <initializer_list>
#include <optional>

#include "run/messages.h"

namespace tagmend {
namespace {

// One line of the report: its label on each channel and its counter.
struct ReportLine {
  // The first label follows a prefix on its own line, 10 columns on the console and 20 in the log.
  // The later labels start with that many blanks, which keeps names and numbers aligned.
  const char* consoleLabel;
  const char* logLabel;
  // A pointer to member, so the constant table can name a counter without holding a run's context.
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

// One piece of a usage line: written after a colour change to its slot, or in
// the slot of the piece before it when it names none.
struct Segment {
  std::optional<ColorSlot> slot;
  const char* text;
};

using Row = std::initializer_list<Segment>;

// As wide as the columns left of a description: 9 for the program name, 8 for the command and 17
// for its switches. Changing one of these widths means changing the indent and the padding of the
// switch rows too.
constexpr const char* kIndent = "                                  ";  // 34 blanks

constexpr const char* kRightsLine = "Copyright (c) 2026 the TAGMEND authors. All rights reserved.";

// The row's pieces live only as long as the call that lists them, so a Row must not be kept for
// later.
void WriteRow(RunContext& ctx, Row row) {
  for (const Segment& segment : row) {
    if (segment.slot) SetColor(ctx, *segment.slot);
    ctx.console.Write(segment.text);
  }
  ctx.console.End();
}

// Sets no colour: the text continues in that of the row before it.
void WriteIndented(RunContext& ctx, const char* text) {
  ctx.console.Write(std::string(kIndent) + text);
  ctx.console.End();
}

// The usage screen; the long one also shows the preview and the quiet switch.
void ShowUsageScreen(RunContext& ctx, bool full) {
  using S = ColorSlot;
  WriteRow(ctx, {{S::White, "Aufruf:"}});
  ctx.console.End();
  // Both switch texts are padded to 17 characters, so the description starts in the same column on
  // the short and the long screen.
  WriteRow(ctx, {{S::LightGray, "TAGMEND  "},
                 {S::White, "FILE    "},
                 {S::Yellow, full ? "[-F] [-D]        " : "[-F]             "},
                 {S::LightGray, "Konvertiert Rules-Files ins FE v1.46 Format."}});
  WriteIndented(ctx, "Danach wird die Datei 'RULELIST.FE neu er-");
  WriteIndented(ctx, "stellt, sofern bereits eine Kopie vorgefunden");
  WriteIndented(ctx, "wurde.");
  // The first piece names no slot and keeps the LightGray that the FILE description left behind.
  WriteRow(ctx, {{std::nullopt, "TAGMEND  "},
                 {S::White, "INDEX   "},
                 {S::Yellow, full ? "[-P:Days] [-D]   " : "[-P:Days]        "},
                 {S::LightGray, "Erstellt eine komplette 'RULELIST.FE' ohne"}});
  WriteIndented(ctx, "die Rules zu \x84ndern. Allerdings vergi\xE1t FE");
  WriteIndented(ctx, "alle 'nichtkonformen' Rules bei Eintreffen ");
  WriteIndented(ctx, "neuerer Rules!");
  WriteRow(ctx, {{S::White, "<switches> "},
                 {S::Yellow, "      -F"},
                 {S::LightGray, "               RULELIST.FE immer erstellen."}});
  // The literal is split after \x84 because a hex escape takes in every hex digit that follows,
  // and the c of "chsten" is one. The same goes for the b after \x84 in the Errorlevel line, while
  // letters such as n or r end the escape by themselves.
  WriteRow(ctx, {{S::Yellow, "                 -P:Days"},
                 {S::LightGray,
                  "          FE interne Funktion f\x81r die n\x84"
                  "chsten Tage"}});
  WriteIndented(ctx, "ausschalten.");
  if (full) {
    WriteRow(ctx, {{S::Yellow, "                 -D"},
                   {S::LightGray, "               Vorschau: zeigt jede \x8Enderung als Diff,"}});
    WriteIndented(ctx, "schreibt aber keine Datei (auch kein Log).");
    WriteIndented(ctx,
                  "Errorlevel 3: es g\x84"
                  "be etwas zu \x84ndern.");
    WriteRow(ctx, {{S::Yellow, "                 /Q"},
                   {S::LightGray, "               Keine Ausgabe auf dem Bildschirm,"}});
    WriteIndented(ctx, "das Log wird trotzdem geschrieben.");
  }
  ctx.console.End();
}

}  // namespace

void ShowBanner(RunContext& ctx) {
  SetColor(ctx, ColorSlot::LightGray);
  ctx.console.End();
  SetColor(ctx, ColorSlot::White);
  ctx.console.Write(std::string("TAGMEND - FastEcho kompatible Rules, v") + kProgramVersion);
  SetColor(ctx, ColorSlot::LightCyan);
  // The title with version 0.40 takes 42 characters, so 8 blanks bring the next text to column 51.
  // A title longer than 50 characters would push that text onto a new line.
  TabTo(ctx.console, 51);
  ctx.console.Write("Utility f\x81r FastEcho");
  ctx.console.End();
  SetColor(ctx, ColorSlot::Yellow);
  ctx.console.Write("Written by the TAGMEND authors for FidoNet systems running FastEcho.");
  ctx.console.End();
  SetColor(ctx, ColorSlot::LightGray);
  ctx.console.Write(kRightsLine);
  ctx.console.End();
  ctx.console.End();
}

void ShowUsage(RunContext& ctx) {
  ShowUsageScreen(ctx, false);
}

void ShowHelp(RunContext& ctx) {
  ShowUsageScreen(ctx, true);
}

// Sets no colour, so it adds no escape sequences of its own to the output.
void ShowVersion(RunContext& ctx) {
  ctx.console.Write(std::string("tagmend ") + kProgramVersion);
  ctx.console.End();
  ctx.console.Write(kRightsLine);
  ctx.console.End();
}

void PrintRunReport(RunContext& ctx) {
  SetColor(ctx, ColorSlot::LightGray);
  ctx.console.Write(kStatusBullet);
  SetColor(ctx, ColorSlot::White);
  ctx.console.Write("Report: ");
  SetColor(ctx, ColorSlot::Yellow);
  for (const ReportLine& line : kReportLines) {
    ctx.console.Write(line.consoleLabel);
    // WriteNumber adds a blank on both sides of a count that is not negative: 12 is written as "
    // 12 ".
    WriteNumber(ctx.console, ctx.counters.*line.counter);
    ctx.console.End();
  }

  // Leaves the line open, so the Ok label and its count land behind the time on the same line.
  ctx.log.Write("+ " + TimeText(ctx) + "  Report: ");
  for (const ReportLine& line : kReportLines) {
    ctx.log.Write(line.logLabel);
    WriteNumber(ctx.log, ctx.counters.*line.counter);
    ctx.log.End();
  }
  // Closes the report with a log line that holds a single blank.
  ctx.log.Write(" ");
  ctx.log.End();
}

}  // namespace tagmend
