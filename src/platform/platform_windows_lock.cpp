// The Windows platform's run lock: a file in the rules folder, TAGMEND.LCK,
// that a run holds open without sharing it with anybody. Another run, on
// this machine or on another one that shares the folder, gets a sharing
// violation when it opens the file, and waits. The file is opened with
// FILE_FLAG_DELETE_ON_CLOSE, so it goes with the last handle, also when the
// process is ended from outside; one that a crash left behind is open to
// nobody and taken over by the next run. It is hidden: a file of the run's
// own, not one for the sysop to look at.
#include <algorithm>
#include <string>

#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {
namespace {

class WindowsRunLock : public RunLock {
 public:
  explicit WindowsRunLock(HANDLE handle) : handle_(handle) {}
  // The system removes the file with its last handle.
  ~WindowsRunLock() override { CloseHandle(handle_); }
  WindowsRunLock(const WindowsRunLock&) = delete;
  WindowsRunLock& operator=(const WindowsRunLock&) = delete;

 private:
  HANDLE handle_;
};

// How often a run that waits for the lock tries it again.
constexpr DWORD kRetryMilliseconds = 100;

// Whether an open of the lock file that failed with `error` found the lock
// held: another run has the file open, or has just let it go and the file
// waits to be removed until the last handle on it (a virus scanner's, say)
// is closed, which the system tells as a denied access to a file that is
// there. A read-only file at that name is no lock anybody holds.
bool HeldByAnother(DWORD error, const std::wstring& path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

IoResult LockRulesFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting, std::unique_ptr<RunLock>* lock) {
  const std::wstring path = JoinPath(SystemFolderPath(dir), WideFromUtf8(kRunLockFileName));
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(std::max(waitSeconds, 0)) * 1000;
  bool told = false;
  for (;;) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      *lock = std::make_unique<WindowsRunLock>(handle);
      return IoResult::Ok();
    }
    const DWORD error = GetLastError();
    if (!HeldByAnother(error, path)) return Failure(error);
    if (!told && waiting) waiting();
    told = true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      return IoResult::Fail(ERROR_LOCK_VIOLATION, "another run holds " + Utf8FromWide(path));
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kRetryMilliseconds, deadline - now)));
  }
}

}  // namespace win
}  // namespace tagmend
