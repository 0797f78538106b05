// Platform helpers that need no system call of their own.
#include "platform/platform.h"

namespace tagmend {
namespace {

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    *dir = ".";
    *name = path;
    return;
  }
  *dir = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
  *name = path.substr(cut + 1);
}

std::string ResolveFixedName(Platform& platform, const std::string& path, bool* found) {
  *found = false;
  std::string dir;
  std::string name;
  SplitPath(path, &dir, &name);
  const size_t cut = path.find_last_of("/\\");
  const std::string prefix = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);

  std::string upper = name;
  for (char& c : upper) c = AsciiUpper(c);

  std::vector<DirEntry> entries;
  std::string best;
  if (platform.ListDirectory(dir, &entries).ok()) {
    for (const DirEntry& entry : entries) {
      if (!entry.regular || !SameIgnoringAsciiCase(entry.name, name)) continue;
      if (entry.name == name) {
        best = entry.name;
        break;
      }
      if (best.empty() || entry.name < best) best = entry.name;
    }
  }
  if (best.empty()) return prefix + upper;
  *found = true;
  return prefix + best;
}

}  // namespace tagmend
