// The Windows platform with the system calls that tests replace open to
// them: the one that puts a rewritten file in place (tests make it fail and
// check what is left on disk) and the one that switches a console's mode.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tagmend {

// Moves a finished temporary file to its target's name (MoveFileExW).
class WindowsMoveCall {
 public:
  virtual ~WindowsMoveCall() = default;
  // 0 on success, otherwise the system's error code.
  virtual unsigned long Move(const std::wstring& from, const std::wstring& to, unsigned long flags);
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

// The Windows platform, moving rewritten files into place through `move` and
// setting console modes through `consoleMode` (the system's when null).
std::unique_ptr<Platform> MakeWindowsPlatform(
    std::unique_ptr<WindowsMoveCall> move,
    std::unique_ptr<WindowsConsoleModeCall> consoleMode = nullptr);

// What the program does on Ctrl+C, Ctrl+Break, a closed console window, a
// logoff or a shutdown (its console control handler): removes the
// temporary files the run holds, puts the console back as the run found it
// and ends the process with STATUS_CONTROL_C_EXIT, as the system's own
// handler would have ended it. False for any other event. Tests call it
// for the events they cannot send.
bool StopForConsoleEvent(unsigned long event);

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
