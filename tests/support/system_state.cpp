/*
 * Builds a small system on disk for a test and compares the state of its files before and after a
 * run. MakeSystem lays out the files and dates them; a test then takes a Snapshot on each side of
 * the run and hands both maps to ExpectUntouchedBut. Both maps are keyed by path relative to the
 * root, so the names listed as changed must take that form too.
 */
#include "support/system_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tagmend::testing {

bool operator==(const FileState& a, const FileState& b) {
  return a.bytes == b.bytes && a.mtime == b.mtime && a.mode == b.mode && a.uid == b.uid &&
         a.gid == b.gid;
}

FileState StateOf(const std::string& path) {
  FileState state{ReadWholeFile(path), ExactMtime(path)};
  std::error_code ec;
  // A failed status call does not throw here; it yields perms::unknown (0xFFFF), not 0.
  state.mode = static_cast<unsigned>(std::filesystem::status(path, ec).permissions());
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    state.uid = st.st_uid;
    state.gid = st.st_gid;
  }
#endif
  return state;
}

std::map<std::string, FileState> Snapshot(const std::string& root) {
  std::map<std::string, FileState> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::error_code ec;  // a link loop has no status
    if (!entry.is_regular_file(ec)) continue;
    // Forward slashes on every platform, which the search for '/' in isRunLock relies on.
    const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
    // Compares the whole relative path, so a log of that name in a subfolder is still recorded.
    if (relative == "TAGMEND.LOG") continue;
    files[relative] = StateOf(entry.path().string());
  }
  return files;
}

void ExpectUntouchedBut(const std::map<std::string, FileState>& before,
                        const std::map<std::string, FileState>& after,
                        const std::vector<std::string>& changed) {
  const auto listed = [&changed](const std::string& path) {
    return std::find(changed.begin(), changed.end(), path) != changed.end();
  };
  const auto isRunLock = [](const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1) == kRunLockFileName;
  };
  for (const auto& [path, state] : before) {
    if (listed(path)) continue;
    const auto it = after.find(path);
    if (it == after.end() && isRunLock(path)) continue;
    // ASSERT leaves the function at the first missing file, before the iterator is dereferenced;
    // later files and the search for new ones are then skipped.
    ASSERT_NE(it, after.end()) << path << " is gone";
    EXPECT_TRUE(it->second == state) << path << " changed";
  }
  for (const auto& [path, state] : after) {
    if (listed(path)) continue;
    EXPECT_NE(before.count(path), 0u) << path << " is new";
  }
}

void SetOldTime(const std::string& path) {
  SetExactMtime(path, FileTime{981173106, 500000000});
}

void MakeSystem(const TempDir& dir, const std::map<std::string, std::string>& rules) {
  dir.Write("TAGMEND.CFG", kSystemConfig);
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  dir.Write("fe/RULELIST.FE", "");
  for (const auto& [name, bytes] : rules) dir.Write("rules/" + name, bytes);
  // Runs last, since a later write would give its file a fresh time.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) SetOldTime(entry.path().string());
  }
}

}  // namespace tagmend::testing
