// Platform helpers that need no system call of their own.
#include "platform/platform.h"

#include <algorithm>
#include <new>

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

bool HoldsNul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

IoResult NulInPath() {
  return IoResult::Fail(kDosPathNotFound, "the path holds a NUL byte");
}

// Owns the system's platform ahead of the wrapper that forwards to it.
struct OwnedPlatform {
  explicit OwnedPlatform(std::unique_ptr<Platform> p) : owned(std::move(p)) {}
  std::unique_ptr<Platform> owned;
};

class NulPathGuard : private OwnedPlatform, public PlatformWrapper {
 public:
  explicit NulPathGuard(std::unique_ptr<Platform> system)
      : OwnedPlatform(std::move(system)), PlatformWrapper(*owned) {}

  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    entries->clear();
    return HoldsNul(dir) ? NulInPath() : PlatformWrapper::ListDirectory(dir, entries);
  }
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file) override {
    return HoldsNul(path) ? NulInPath() : PlatformWrapper::OpenRead(path, file);
  }
  IoResult ReplaceFile(const std::string& path, const std::string& contents,
                       const FileTime* modifiedTime,
                       std::shared_ptr<const FileOrigin>* origin) override {
    return HoldsNul(path) ? NulInPath()
                          : PlatformWrapper::ReplaceFile(path, contents, modifiedTime, origin);
  }
  // The group goes to the system whole, so that it shares its trips to the
  // disk; only a group with a path to refuse goes one by one.
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<IoResult>* results,
                    const ReplacedCall& replaced) override {
    const bool refused = std::any_of(group->begin(), group->end(), [](const FileReplacement& file) {
      return HoldsNul(file.path);
    });
    if (refused) {
      ReplaceFilesOneByOne(*this, group, results, replaced);
    } else {
      owned->ReplaceFiles(group, results, replaced);
    }
  }
  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    return HoldsNul(path) ? NulInPath() : PlatformWrapper::OpenAppend(path, file);
  }
  StampResult SetModifiedTime(const std::string& path, const FileTime& t,
                              const FileOrigin* origin) override {
    if (!HoldsNul(path)) return PlatformWrapper::SetModifiedTime(path, t, origin);
    StampResult refused;
    refused.openError = kDosPathNotFound;
    return refused;
  }
  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<std::string>* removed) override {
    removed->clear();
    return HoldsNul(dir) ? NulInPath() : PlatformWrapper::RemoveStaleTemporaries(dir, removed);
  }
};

}  // namespace

std::unique_ptr<Platform> RefuseNulPaths(std::unique_ptr<Platform> system) {
  return std::make_unique<NulPathGuard>(std::move(system));
}

IoResult Platform::ReadFile(const std::string& path, std::string* contents) {
  contents->clear();
  std::unique_ptr<InputFile> file;
  const IoResult opened = OpenRead(path, &file);
  if (!opened.ok()) return opened;
  try {
    std::string buffer(65536, '\0');
    for (;;) {
      size_t got = 0;
      const IoResult read = file->Read(&buffer[0], buffer.size(), &got);
      if (!read.ok()) return read;
      if (got == 0) return IoResult::Ok();
      contents->append(buffer, 0, got);
    }
  } catch (const std::bad_alloc&) {
    contents->clear();
    contents->shrink_to_fit();
    return IoResult::Fail(kDosNotEnoughMemory, "not enough memory");
  }
}

void ReplaceFilesOneByOne(Platform& platform, std::vector<FileReplacement>* group,
                          std::vector<IoResult>* results, const ReplacedCall& replaced) {
  results->clear();
  for (FileReplacement& file : *group) {
    results->push_back(
        platform.ReplaceFile(file.path, file.contents, &file.modifiedTime, &file.origin));
    if (replaced) replaced(results->size() - 1, results->back());
  }
}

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

std::string ResolveFixedName(Platform& platform, const std::string& path, bool* found,
                             IoResult* listing) {
  *found = false;
  if (listing != nullptr) *listing = IoResult::Ok();
  std::string dir;
  std::string name;
  SplitPath(path, &dir, &name);
  const size_t cut = path.find_last_of("/\\");
  const std::string prefix = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);

  std::string upper = name;
  for (char& c : upper) c = AsciiUpper(c);

  std::vector<DirEntry> entries;
  std::string best;
  const IoResult listed = platform.ListDirectory(dir, &entries);
  // A folder that is not there holds no file; any other failure is reported.
  const bool absent = listed.code == kDosFileNotFound || listed.code == kDosPathNotFound;
  if (!listed.ok() && !absent && listing != nullptr) *listing = listed;
  if (listed.ok()) {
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
