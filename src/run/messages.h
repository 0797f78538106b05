// Channel management and the message forms every part of the program uses.
//
// Every form writes to the run's two channels as they stand: a channel that
// is not open (a preview's log, a quiet screen) or that failed takes nothing,
// and the other still gets its part. A form that tells of something that
// could not be done marks the run failed (NoteFailure) where it says so.
// Requires: the channels opened in the run's order (OpenRunLog, then
// OpenConsole) and the colour scheme set up before the first coloured line;
// nothing is written after CloseChannels.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

// Does: picks the colour scheme: the monochrome one when TERM ends in "-m"
// or "-mono", else the colour one.
void SetupColorScheme(RunContext& ctx);
// Does: makes the scheme's colour for `slot` the screen's foreground.
void SetColor(RunContext& ctx, ColorSlot slot);
// Does: the time of day now, as the log shows it (hh:mm:ss).
std::string TimeText(RunContext& ctx);

// Does: opens TAGMEND.LOG (any letter case) in the current folder for
// appending.
// On failure: a log that cannot be opened is told on standard error and
// marks the run failed; the run goes on without a log. A folder that cannot
// be listed is kept in ctx.pendingLogLookup for ReportPendingLogLookup.
void OpenRunLog(RunContext& ctx);
// The console opens after the log: a log folder that could not be listed is
// reported once it is open.
void ReportPendingLogLookup(RunContext& ctx);
// Does: the log's first two lines of a run: the program line, then the
// command text (upper-cased, before its switches are cut) after "Aufruf: ".
void WriteRunHeader(RunContext& ctx, const std::string& commandText);
// Does: opens the screen; a quiet one shows nothing.
void OpenConsole(RunContext& ctx, bool quiet);
// Does: ends the screen's colours and closes both channels, the log with any
// unfinished line.
// On failure: a channel that could not be written marks the run failed.
void CloseChannels(RunContext& ctx);

// One BEL on standard error when that is a terminal; quiet runs included.
void Beep(RunContext& ctx);

// Console: the bullet (LightGray), the label in `labelSlot`, the text in
// `textSlot`, line end.
void ConsoleStatusLine(RunContext& ctx, ColorSlot labelSlot, const std::string& label,
                       ColorSlot textSlot, const std::string& text);

// Log: the marker, the time of day, then `rest` as it stands, line end.
void LogEntry(RunContext& ctx, const std::string& marker, const std::string& rest);

// An error on both channels: "Error : " + text in LightRed on the console,
// "! " time "  Error : " + text in the log.
void ReportError(RunContext& ctx, const std::string& text);

// The error line of a file or folder that cannot be read, listed or written,
// for the failed call `failure`: "File I/O-Error:" + the number field of its
// code + "-> " + the name; its remark, if it has one, ends the log's line.
// The run then counts as one in which something could not be done.
void ReportFileIoError(RunContext& ctx, const IoResult& failure, const std::string& name);

// Tells in the log what became of a temporary file (Platform::
// RemoveStaleTemporaries): `path` is its name (or the name a file went
// back to) with its folder in front, shown as the log shows paths. One that could not be removed is
// an error entry, with its code, and the run is one in which something could not be done.
void LogTemporaryNote(RunContext& ctx, const TemporaryNote& note, const std::string& path);

// The temporary files of the run's own that could not be removed (a folder
// that lets files be made but not removed), each in the log with its code.
void ReportUnremovedTemporaries(RunContext& ctx);

// The error line of a fixed name's lookup (ResolveFixedName) whose folder
// could not be listed: "File I/O-Error:" with the listing's code on the name
// part of `resolved`, the path the lookup gave. Nothing when `listing` is ok.
void ReportUnlistedFixedName(RunContext& ctx, const IoResult& listing, const std::string& resolved);

}  // namespace tagmend
