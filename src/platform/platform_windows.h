// The Windows platform with the one system call that puts a rewritten file in
// place open to tests: they make it fail and check what is left on disk.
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

// The Windows platform, moving rewritten files into place through `move`.
std::unique_ptr<Platform> MakeWindowsPlatform(std::unique_ptr<WindowsMoveCall> move);

// The arguments of a command line, the program's name left out, as UTF-8:
// split as the C runtime of Windows splits them. (CommandLineToArgvW does
// the same, but it lives in shell32, and a console program that loads
// shell32, and with it user32, is no longer told of a logoff or a shutdown.)
std::vector<std::string> CommandLineArguments(const std::wstring& commandLine);

}  // namespace tagmend
