// tagmend with a hold point, for the end-to-end tests only (never installed),
// on Windows: with TAGMEND_TEST_HOLD_HANDLE (an inherited handle, as a
// number) and TAGMEND_TEST_HOLD_AT set, the n-th file replacement writes its
// temporary file's path (UTF-8) and a line end to that handle once the file
// is complete, and then waits there until the process is ended from
// outside. With TAGMEND_TEST_HOLD_EVENT set too, it then waits for the event
// object TAGMEND_TEST_HOLD_GO (an inherited handle) and hands that console
// event to the program's own stop routine on a thread of its own, as the
// system does (a test cannot send a closed window, a logoff or a shutdown).
// TAGMEND_TEST_CONSOLE=no-escapes refuses virtual-terminal processing, as
// Windows 7 and 8.1 do. With TAGMEND_TEST_RUN_LOCK_WAIT set, a run waits
// that many seconds for another run's lock (support/lock_wait.h). Without
// these it is the program itself.
#include "support/windows_api.h"
// <windows.h> maps ReplaceFile to its A or W form.
#undef ReplaceFile

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/run_driver.h"
#include "platform/platform_windows.h"
#include "support/lock_wait.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

// A number from the environment; `otherwise` when it is not set.
long long EnvNumber(const char* name, long long otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : otherwise;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &out[0], size, nullptr, nullptr);
  return out;
}

DWORD WINAPI StopThread(void* event) {
  tagmend::StopForConsoleEvent(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(event)));
  return 0;
}

class HoldingMove : public tagmend::WindowsMoveCall {
 public:
  HoldingMove(HANDLE report, long long at, long long event, HANDLE go)
      : report_(report), at_(at), event_(event), go_(go) {}

  unsigned long Move(const std::wstring& from, const std::wstring& to,
                     unsigned long flags) override {
    if (++moves_ == at_) Hold(from);
    return WindowsMoveCall::Move(from, to, flags);
  }

 private:
  [[noreturn]] void Hold(const std::wstring& temporary) {
    const std::string line = Utf8(temporary) + "\n";
    DWORD written = 0;
    if (!WriteFile(report_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
      ExitProcess(126);
    }
    if (event_ >= 0) {
      if (WaitForSingleObject(go_, INFINITE) != WAIT_OBJECT_0) ExitProcess(124);
      void* event = reinterpret_cast<void*>(static_cast<uintptr_t>(event_));
      const HANDLE thread = CreateThread(nullptr, 0, StopThread, event, 0, nullptr);
      if (thread == nullptr) ExitProcess(125);
    }
    for (;;) Sleep(INFINITE);
  }

  HANDLE report_;
  long long at_;
  long long event_;
  HANDLE go_;
  long long moves_ = 0;
};

class NoEscapes : public tagmend::WindowsConsoleModeCall {
 public:
  bool SetMode(void* console, unsigned long mode) override {
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return WindowsConsoleModeCall::SetMode(console, mode);
  }
};

}  // namespace

int main() {
  const long long handle = EnvNumber("TAGMEND_TEST_HOLD_HANDLE", -1);
  const long long at = EnvNumber("TAGMEND_TEST_HOLD_AT", 0);
  std::unique_ptr<tagmend::WindowsMoveCall> move;
  const auto asHandle = [](long long value) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
  };
  if (handle >= 0 && at > 0) {
    move = std::make_unique<HoldingMove>(asHandle(handle), at,
                                         EnvNumber("TAGMEND_TEST_HOLD_EVENT", -1),
                                         asHandle(EnvNumber("TAGMEND_TEST_HOLD_GO", 0)));
  } else {
    move = std::make_unique<tagmend::WindowsMoveCall>();
  }
  std::unique_ptr<tagmend::WindowsConsoleModeCall> consoleMode;
  const char* console = std::getenv("TAGMEND_TEST_CONSOLE");
  if (console != nullptr && std::string(console) == "no-escapes") {
    consoleMode = std::make_unique<NoEscapes>();
  }
  const std::unique_ptr<tagmend::Platform> platform =
      tagmend::MakeWindowsPlatform(std::move(move), std::move(consoleMode));
  return tagmend::testing::RunWithLockWaitSetting(*platform, tagmend::RunProgram);
}
