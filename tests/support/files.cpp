#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tagmend::testing {

#ifdef _WIN32
namespace {

// A FILETIME counts 100 ns ticks since 1601-01-01 UTC.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochOffsetSeconds = 11644473600;

HANDLE OpenForTimes(const std::string& path, DWORD access) {
  const std::wstring wide = std::filesystem::path(path).wstring();
  return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileTime ExactMtime(const std::string& path) {
  const HANDLE file = OpenForTimes(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return FileTime{-1, -1};
  FILETIME written;
  const bool ok = GetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  if (!ok) return FileTime{-1, -1};
  const auto ticks = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) |
                                          written.dwLowDateTime);
  return FileTime{ticks / kTicksPerSecond - kEpochOffsetSeconds,
                  static_cast<int32_t>(ticks % kTicksPerSecond * 100)};
}

bool SetExactMtime(const std::string& path, const FileTime& t) {
  const HANDLE file = OpenForTimes(path, FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  const auto ticks = static_cast<uint64_t>((t.seconds + kEpochOffsetSeconds) * kTicksPerSecond +
                                           t.nanoseconds / 100);
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const bool ok = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return ok;
}

#else

FileTime ExactMtime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileTime{-1, -1};
#if defined(__APPLE__)
  return FileTime{static_cast<int64_t>(st.st_mtimespec.tv_sec),
                  static_cast<int32_t>(st.st_mtimespec.tv_nsec)};
#else
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int32_t>(st.st_mtim.tv_nsec)};
#endif
}

bool SetExactMtime(const std::string& path, const FileTime& t) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(t.seconds);
  times[1].tv_nsec = t.nanoseconds;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

#endif

std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(path, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tagmend::testing
