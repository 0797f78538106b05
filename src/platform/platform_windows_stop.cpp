// Stopping a Windows run: Ctrl+C, Ctrl+Break, a closed console window, a
// logoff or a shutdown.
//
// The system runs the console control handler on a thread of its own while
// the run goes on, so what the handler needs is process-wide: the temporary
// files the run holds and the consoles to put back as the run found them.
// One lock guards both and every step that creates, closes or hands on a
// temporary file; the handler keeps it until the process has ended, so no
// file can appear or change hands after it has removed the others.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform_windows.h"
#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {
namespace {

// A console screen as the run found it.
struct ConsoleScreen {
  HANDLE handle;
  DWORD mode;
  bool restoreMode;
  WORD attributes;
  bool restoreAttributes;
};

struct StopState {
  StopState() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::vector<TemporaryFile*> temporaries;
  std::vector<ConsoleScreen> consoles;
};

// Never destroyed: the handler may still run while the process ends.
StopState& Stopping() {
  static StopState* const state = new StopState();
  return *state;
}

// A full path as a sysop writes it: without the \\?\ in front that lets
// the system take it as it stands.
std::wstring ShownForm(const std::wstring& path) {
  static const std::wstring kShare = L"\\\\?\\UNC\\";
  static const std::wstring kLocal = L"\\\\?\\";
  if (path.compare(0, kShare.size(), kShare) == 0) return L"\\\\" + path.substr(kShare.size());
  if (path.compare(0, kLocal.size(), kLocal) == 0) return path.substr(kLocal.size());
  return path;
}

class StopLock {
 public:
  StopLock() { EnterCriticalSection(&Stopping().lock); }
  ~StopLock() { LeaveCriticalSection(&Stopping().lock); }
  StopLock(const StopLock&) = delete;
  StopLock& operator=(const StopLock&) = delete;
};

}  // namespace

// The handle written through shares reading and removal: the handle that
// holds the file after it is closed needs the one, the move into place the
// other. Any open without sharing (a sweep's) fails while either is open.
DWORD TemporaryFile::Create(const std::wstring& path, DWORD attributes,
                            std::vector<TemporaryNote>* unremoved) {
  StopLock lock;
  // A new file's handle has the rights asked for, whatever rights the file
  // is given.
  handle_ = CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE,
      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE | attributes,
      nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) return GetLastError();
  path_ = path;
  unremoved_ = unremoved;
  Stopping().temporaries.push_back(this);
  return ERROR_SUCCESS;
}

DWORD TemporaryFile::Close() {
  StopLock lock;
  if (handle_ == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
  if (hold_ == INVALID_HANDLE_VALUE) {
    hold_ = CreateFileW(path_.c_str(), FILE_READ_DATA | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  const DWORD error =
      CloseHandle(handle_) ? ERROR_SUCCESS : static_cast<DWORD>(CodeOf(GetLastError()));
  handle_ = INVALID_HANDLE_VALUE;
  return error;
}

void TemporaryFile::Placed() {
  StopLock lock;
  if (hold_ != INVALID_HANDLE_VALUE) CloseHandle(hold_);
  hold_ = INVALID_HANDLE_VALUE;
  path_.clear();
  Forget();
}

void TemporaryFile::Discard() {
  StopLock lock;
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  if (hold_ != INVALID_HANDLE_VALUE) CloseHandle(hold_);
  handle_ = hold_ = INVALID_HANDLE_VALUE;
  if (!path_.empty() && !DeleteFileW(path_.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && unremoved_ != nullptr) {
      TemporaryNote note;
      note.kind = TemporaryNote::Kind::NotRemoved;
      note.name = Utf8FromWide(ShownForm(path_));
      note.code = CodeOf(error);
      unremoved_->push_back(std::move(note));
    }
  }
  path_.clear();
  Forget();
}

void TemporaryFile::RemoveWhileStopping() {
  const HANDLE open = handle_ != INVALID_HANDLE_VALUE ? handle_ : hold_;
  if (open != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(open, FileDispositionInfo, &gone, sizeof gone);
  } else if (!path_.empty()) {
    DeleteFileW(path_.c_str());
  }
}

void TemporaryFile::Forget() {
  std::vector<TemporaryFile*>& held = Stopping().temporaries;
  held.erase(std::remove(held.begin(), held.end(), this), held.end());
}

void RememberConsole(const Stream& stream) {
  StopLock lock;
  Stopping().consoles.push_back(ConsoleScreen{stream.handle, stream.originalMode,
                                              stream.modeChanged, stream.originalAttributes,
                                              stream.attributesKnown});
}

void ForgetConsole(const Stream& stream) {
  StopLock lock;
  std::vector<ConsoleScreen>& consoles = Stopping().consoles;
  for (auto it = consoles.begin(); it != consoles.end(); ++it) {
    if (it->handle == stream.handle) {
      consoles.erase(it);
      break;
    }
  }
}

BOOL WINAPI OnConsoleStop(DWORD event) {
  return StopForConsoleEvent(event) ? TRUE : FALSE;
}

}  // namespace win

bool StopForConsoleEvent(unsigned long event) {
  using namespace win;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return false;
  }
  StopState& state = Stopping();
  EnterCriticalSection(&state.lock);  // kept: the process ends holding it
  for (TemporaryFile* file : state.temporaries) file->RemoveWhileStopping();
  for (const ConsoleScreen& console : state.consoles) {
    if (console.restoreAttributes) SetConsoleTextAttribute(console.handle, console.attributes);
    if (console.restoreMode) SetConsoleMode(console.handle, console.mode);
  }
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return true;
}

}  // namespace tagmend
