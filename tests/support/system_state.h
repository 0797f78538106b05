// A small FidoNet system in a test's folder, and what its files hold and
// when they were last changed, to tell the files a run changed from the rest.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tagmend::testing {

inline const std::string kSystemConfig = "RulesPath rules\\\r\nFEPath   fe\\\r\n";

// What a file holds, when it was last changed (to the nanosecond), its
// permission bits and, on POSIX systems, its owner and group.
struct FileState {
  std::string bytes;
  FileTime mtime;
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
};

// The state of one file (a symbolic link followed).
FileState StateOf(const std::string& path);

bool operator==(const FileState& a, const FileState& b);

// Every regular file below `root` but the log, by relative path.
std::map<std::string, FileState> Snapshot(const std::string& root);

// Every file but those in `changed` is as it was, bytes and time, and no
// file has appeared but those in `changed`. The run lock's file of a run at
// work when `before` was taken may be gone (that run has ended since); one
// that appears is new as any other file.
void ExpectUntouchedBut(const std::map<std::string, FileState>& before,
                        const std::map<std::string, FileState>& after,
                        const std::vector<std::string>& changed);

// Sets a file's modification time to a fixed moment with a fraction of a
// second, so a kept time is told from a fresh one.
void SetOldTime(const std::string& path);

// A system with a configuration, an empty index and the given rules files,
// every file dated in the past.
void MakeSystem(const TempDir& dir, const std::map<std::string, std::string>& rules);

inline std::string Nul() {
  return std::string(1, '\0');
}

// The 12-character table form of a name, as the index stores it: the name,
// a NUL, blanks up to 12 (a name of 12 characters as it is).
inline std::string StoredName(const std::string& name) {
  if (name.size() >= 12) return name.substr(0, 12);
  return name + Nul() + std::string(11 - name.size(), ' ');
}

// The screen's and the log's form of a stored file name in a Check line.
inline std::string ScreenName(const std::string& name) {
  return name + std::string(18 - name.size(), ' ');
}
inline std::string LogName(const std::string& name) {
  if (name.size() >= 12) return name + std::string(22 - name.size(), ' ');
  return name + Nul() + std::string(21 - name.size(), ' ');
}

}  // namespace tagmend::testing
