// The Windows platform with the one system call that puts a rewritten file in
// place open to tests: they make it fail and check what is left on disk.
#pragma once

#include <memory>
#include <string>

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

}  // namespace tagmend
