// File helpers for tests that work alike on POSIX systems and on Windows:
// exact modification times and folder listings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tagmend::testing {

// The step in which the file system keeps modification times: 1 ns on POSIX
// systems, 100 ns on Windows.
#ifdef _WIN32
inline constexpr int32_t kFileTimeStep = 100;
#else
inline constexpr int32_t kFileTimeStep = 1;
#endif

// A time as the file system keeps it: the nanoseconds cut to its step.
inline FileTime AsStored(FileTime t) {
  t.nanoseconds -= t.nanoseconds % kFileTimeStep;
  return t;
}

// The exact modification time of a file (a symbolic link followed);
// {-1, -1} when it cannot be read.
FileTime ExactMtime(const std::string& path);
// Sets it; false when that fails.
bool SetExactMtime(const std::string& path, const FileTime& t);

// The UTF-16 bytes of a text, with the byte order mark in front, as Notepad
// saves "Unicode" (little-endian) and "Unicode big endian".
std::string Utf16(const std::u16string& text, bool bigEndian);

// The names in a folder, without "." and "..", sorted.
std::vector<std::string> FolderNames(const std::string& path);

#ifdef __linux__
// Sets or clears the append-only attribute of a folder (as chattr +a does);
// false where the file system or the process cannot.
bool SetAppendOnly(const std::string& path, bool on);
#endif

#ifdef _WIN32
// A UTF-8 text (a path) in the UTF-16 that the wide Windows calls take.
std::wstring WideOf(const std::string& utf8);
#endif

// Makes `link` (a path) a symbolic link to the file `target`, a name in the
// link's folder. False, with the reason in *why, when the system cannot:
// Windows wants a privilege or the developer mode for it. (Wine takes the
// call but makes no link; there the link is the host's own, which Windows
// programs under Wine see as the file it leads to.)
bool MakeFileLink(const std::string& link, const std::string& target, std::string* why);

// Removes a file (a link) when it goes out of scope: declared after the
// TempDir that holds the link, it goes first (under Wine the C++ library's
// remove_all never ends on a link of the host).
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
  ~RemovedAtEnd();
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::string path_;
};

}  // namespace tagmend::testing
