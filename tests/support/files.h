// File helpers for tests that work alike on POSIX systems and on Windows:
// exact modification times and folder listings.
#pragma once

#include <cstdint>
#include <string>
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

// The names in a folder, without "." and "..", sorted.
std::vector<std::string> FolderNames(const std::string& path);

}  // namespace tagmend::testing
