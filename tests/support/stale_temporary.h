// A temporary file as a killed run leaves it, for the tests of the sweep
// that the next run makes.
#pragma once

#include <string>

#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cstdio>
#endif

namespace tagmend::testing {

// Plants a file holding `bytes` in `folder` under the name a run gives its
// temporary file, and returns that name. On POSIX systems the name carries
// the file's own inode number (and `fingerprint`, which a sweep looks at
// only in a file swapped out): the sweep can prove it the run's own. On
// Windows it carries a process id that no system gives (they count by
// fours) and `number` in hexadecimal digits, to tell two apart.
inline std::string PlantStaleTemporary(const std::string& folder, const std::string& bytes,
                                       unsigned number = 0x5ea1ed,
                                       const std::string& fingerprint = "0123456789abcdef") {
#ifdef _WIN32
  (void)fingerprint;
  char name[48];
  std::snprintf(name, sizeof name, ".tagmend-4294967293-%08x", number);
  WriteWholeFile(folder + "/" + name, bytes);
  return name;
#else
  const std::string made = folder + "/made-" + std::to_string(number);
  WriteWholeFile(made, bytes);
  struct stat st {};
  if (::stat(made.c_str(), &st) != 0) return std::string();
  const std::string name =
      ".tagmend-i" + std::to_string(static_cast<unsigned long long>(st.st_ino)) + "-" + fingerprint;
  if (std::rename(made.c_str(), (folder + "/" + name).c_str()) != 0) return std::string();
  return name;
#endif
}

}  // namespace tagmend::testing
