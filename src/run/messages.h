// Channel management and the message forms every part of the program uses.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

void SetupColorScheme(RunContext& ctx);
void SetColor(RunContext& ctx, ColorSlot slot);
std::string TimeText(RunContext& ctx);

void OpenRunLog(RunContext& ctx);
void WriteRunHeader(RunContext& ctx, const std::string& commandText);
void OpenConsole(RunContext& ctx, bool quiet);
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

// The error line of a file or folder that cannot be read, listed or written:
// "File I/O-Error:" + the number field of the code + "-> " + the name. The
// run then counts as one in which something could not be done.
void ReportFileIoError(RunContext& ctx, int code, const std::string& name);

}  // namespace tagmend
