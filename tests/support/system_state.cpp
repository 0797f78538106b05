#include "support/system_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace tagmend::testing {

bool operator==(const FileState& a, const FileState& b) {
  return a.bytes == b.bytes && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::map<std::string, FileState> Snapshot(const std::string& root) {
  std::map<std::string, FileState> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::error_code ec;  // a link loop has no status
    if (!entry.is_regular_file(ec)) continue;
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    if (relative == "TAGMEND.LOG") continue;
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    files[relative] = FileState{ReadWholeFile(entry.path().string()), st.st_mtim};
  }
  return files;
}

void ExpectUntouchedBut(const std::map<std::string, FileState>& before,
                        const std::map<std::string, FileState>& after,
                        const std::vector<std::string>& changed) {
  for (const auto& [path, state] : before) {
    if (std::find(changed.begin(), changed.end(), path) != changed.end()) continue;
    const auto it = after.find(path);
    ASSERT_NE(it, after.end()) << path << " is gone";
    EXPECT_TRUE(it->second == state) << path << " changed";
  }
  for (const auto& [path, state] : after) {
    EXPECT_NE(before.count(path), 0u) << path << " is new";
  }
}

void SetOldTime(const std::string& path) {
  struct timespec times[2] = {{981173106, 500000000}, {981173106, 500000000}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void MakeSystem(const TempDir& dir, const std::map<std::string, std::string>& rules) {
  dir.Write("TAGMEND.CFG", kSystemConfig);
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  dir.Write("fe/RULELIST.FE", "");
  for (const auto& [name, bytes] : rules) dir.Write("rules/" + name, bytes);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) SetOldTime(entry.path().string());
  }
}

}  // namespace tagmend::testing
