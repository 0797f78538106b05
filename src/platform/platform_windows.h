// The Windows platform with the system calls that tests replace open to
// them: the one that puts a rewritten file in place (tests make it fail and
// check what is left on disk), the one that appends to the log (tests make
// it take an entry only in part), the one that switches a console's mode
// and the one that gives the time zone rule of a year.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

struct _TIME_ZONE_INFORMATION;  // <windows.h>

namespace tagmend {

// Moves a finished temporary file to its target's name (MoveFileExW).
class WindowsMoveCall {
 public:
  virtual ~WindowsMoveCall() = default;
  // 0 on success, otherwise the system's error code.
  virtual unsigned long Move(const std::wstring& from, const std::wstring& to, unsigned long flags);
};

// Appends bytes to the log through a handle that may only append
// (WriteFile). A full disk or a quota may take a write only in part, with or
// without a failure; a test makes it so.
class WindowsAppendCall {
 public:
  virtual ~WindowsAppendCall() = default;
  // 0 when the system took the write, otherwise its error code; *written
  // tells how many bytes it took either way (on success perhaps fewer than
  // `size`).
  virtual unsigned long Write(void* file, const char* bytes, unsigned long size,
                              unsigned long* written);
};

// Switches a console screen's mode (SetConsoleMode). Windows before 10
// refuses virtual-terminal processing; a test refuses it to see the colours
// of Windows 7 and 8.1.
class WindowsConsoleModeCall {
 public:
  virtual ~WindowsConsoleModeCall() = default;
  // False when the mode is refused.
  virtual bool SetMode(void* console, unsigned long mode);
};

// The daylight-saving rule of the system's time zone in one year
// (GetTimeZoneInformationForYear): Windows keeps the rules a zone had in the
// years they changed, and the zone's present rule for every other year. A
// test hands in rules the system's data lacks.
class WindowsTimeZoneCall {
 public:
  virtual ~WindowsTimeZoneCall() = default;
  // False when there is no rule of the year to be had (or the sysop has
  // turned the automatic daylight saving time off): the present settings
  // then stand. `rule` is a TIME_ZONE_INFORMATION.
  virtual bool RuleOfYear(unsigned short year, _TIME_ZONE_INFORMATION* rule);
};

// The Windows platform, moving rewritten files into place through `move`,
// setting console modes through `consoleMode`, asking for the time zone
// rule of a year through `timeZone` and appending to files through `append`
// (the system's calls when null).
std::unique_ptr<Platform> MakeWindowsPlatform(
    std::unique_ptr<WindowsMoveCall> move,
    std::unique_ptr<WindowsConsoleModeCall> consoleMode = nullptr,
    std::unique_ptr<WindowsTimeZoneCall> timeZone = nullptr,
    std::unique_ptr<WindowsAppendCall> append = nullptr);

// What the program does on Ctrl+C, Ctrl+Break, a closed console window, a
// logoff or a shutdown (its console control handler): removes the
// temporary files the run holds, puts the console back as the run found it
// and ends the process with STATUS_CONTROL_C_EXIT, as the system's own
// handler would have ended it. False for any other event. Tests call it
// for the events they cannot send.
bool StopForConsoleEvent(unsigned long event);

// A path of the program as every system call gets it: its full form with
// "\\?\" in front ("\\?\UNC\" for a share), which the system takes as it
// stands, so that no length limit applies and no name is a device (NUL.RUL
// is a file). The folder part is made full as the system makes it (the
// current folder, a drive's current folder for "C:NAME", "." and "..", "/"
// as "\"); the name after it is kept exactly. A path that is in that form
// already stays as it is.
std::wstring SystemPath(const std::string& path);
// The same full path without "\\?\" in front (one in that form already
// stays as it is): where a run shows that it looks.
std::wstring FullSystemPath(const std::string& path);
// The same for a folder, with its final separator.
std::wstring SystemFolderPath(const std::string& dir);

// Redirected output: UTF-8 text in the OEM code page `codePage`, '?' for
// what that code page cannot hold; code page 437 gives the program's own
// CP437 bytes.
std::string OemBytesFromUtf8(const std::string& utf8, unsigned codePage);

// The arguments of a command line, the program's name left out, as UTF-8:
// split as the C runtime of Windows splits them. (CommandLineToArgvW does
// the same, but it lives in shell32, and a console program that loads
// shell32, and with it user32, is no longer told of a logoff or a shutdown.)
std::vector<std::string> CommandLineArguments(const std::wstring& commandLine);

}  // namespace tagmend
