// Platform helpers that need no system call of their own.
#include "platform/platform.h"

#include <new>

#include "base/cp437.h"
#include "base/text.h"

namespace tagmend {
namespace {

// The sizes are compared first, so that one index is valid in both strings.
bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Windows names drives by a letter and a colon; elsewhere "C:" is a name
// like any other.
#ifdef _WIN32
constexpr bool kDriveLetters = true;
#else
constexpr bool kDriveLetters = false;
#endif

// "C:" and the like, where drives have letters.
bool IsDrive(const std::string& text) {
  // The size test stands before text[1] and text[0], so neither is read from a shorter text.
  if (!kDriveLetters || text.size() != 2 || text[1] != ':') return false;
  const char letter = AsciiUpper(text[0]);
  return letter >= 'A' && letter <= 'Z';
}

// Owns the platform ahead of the wrapper that forwards to it.
struct OwnedPlatform {
  explicit OwnedPlatform(std::unique_ptr<Platform> p) : owned(std::move(p)) {}
  std::unique_ptr<Platform> owned;
};

// Forwards to the platform it owns, a group whole.
class OwningWrapper : private OwnedPlatform, public PlatformWrapper {
 public:
  explicit OwningWrapper(std::unique_ptr<Platform> platform)
      : OwnedPlatform(std::move(platform)), PlatformWrapper(*owned) {}
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& replaced) override {
    owned->ReplaceFiles(group, results, replaced);
  }
};

}  // namespace

std::unique_ptr<Platform> EnforcePlatformRules(std::unique_ptr<Platform> platform) {
  return std::make_unique<WithPlatformRules<OwningWrapper>>(std::move(platform));
}

// Appends blocks until a read gives 0 bytes, which is the end of the file. After a failed read
// *contents keeps the blocks before it, so a caller has to go by the result and not by the text.
IoResult Platform::ReadFile(const std::string& path, std::string* contents) {
  contents->clear();
  std::unique_ptr<InputFile> file;
  const IoResult opened = OpenRead(path, &file);
  if (!opened.ok()) return opened;
  try {
    // Allocated inside the try, so that a failure here becomes code 8 too and no exception leaves
    // the call.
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
    // clear() alone may keep the capacity; this asks for the memory back while it is short.
    contents->shrink_to_fit();
    return IoResult::OutOfMemory();
  }
}

void ReplaceFilesOneByOne(Platform& platform, std::vector<FileReplacement>* group,
                          std::vector<ReplaceResult>* results, const ReplacedCall& replaced) {
  results->clear();
  for (FileReplacement& file : *group) {
    results->push_back(
        platform.ReplaceFile(file.path, file.contents, &file.modifiedTime, &file.origin));
    if (replaced) replaced(results->size() - 1, results->back());
  }
}

// For "rules\FIDOGER.BBS" the last separator is at index 5, so the length is 6 and the separator
// belongs to the folder part.
size_t FolderPartLength(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  if (cut != std::string::npos) return cut + 1;
  return IsDrive(path.substr(0, 2)) ? 2 : 0;
}

void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t length = FolderPartLength(path);
  *name = path.substr(length);
  // An empty folder part becomes ".", so that the folder can be listed or opened by name.
  if (length == 0) {
    *dir = ".";
    return;
  }
  *dir = path.substr(0, length);
  const char last = dir->back();
  const bool separator = last == '/' || last == '\\';
  // Drops one closing separator: "rules\" becomes "rules". A lone "\" stays, as it would become
  // empty, and so does "C:\" where drives have letters, since "C:" means the current folder of
  // that drive.
  if (separator && dir->size() > 1 && !IsDrive(dir->substr(0, dir->size() - 1))) dir->pop_back();
}

std::string PathTextFromCp437(const std::string& cp437) {
  return kUnicodePaths ? Cp437TextToUtf8(cp437) : cp437;
}

std::string ShownPathText(const std::string& path) {
  return kUnicodePaths ? Utf8ToCp437(path) : path;
}

std::string ResolveFixedName(Platform& platform, const std::string& path, bool* found,
                             IoResult* listing) {
  *found = false;
  if (listing != nullptr) *listing = IoResult::Ok();
  std::string dir;
  std::string name;
  SplitPath(path, &dir, &name);
  // Taken from the path and not from `dir`, so the result keeps the caller's form: a bare
  // "FIDOGER.BBS" comes back without "./" in front.
  const std::string prefix = path.substr(0, FolderPartLength(path));

  std::string upper = name;
  for (char& c : upper) c = AsciiUpper(c);

  std::vector<DirEntry> entries;
  std::string best;
  const IoResult listed = platform.ListDirectory(dir, &entries);
  // A folder that is not there holds no file; any other failure is reported.
  const bool absent = listed.code == kDosFileNotFound || listed.code == kDosPathNotFound;
  // *listing stays Ok for an absent folder; any other failure is passed on, though the name is
  // still returned as not found.
  if (!listed.ok() && !absent && listing != nullptr) *listing = listed;
  if (listed.ok()) {
    for (const DirEntry& entry : entries) {
      if (!entry.regular || !SameIgnoringAsciiCase(entry.name, name)) continue;
      // The exact spelling ends the search, even after another spelling was noted in `best`.
      if (entry.name == name) {
        best = entry.name;
        break;
      }
      // Keeping the smallest makes the choice independent of the listing's order: of "Fidoger.bbs"
      // and "fidoger.bbs" the first wins, as "F" sorts before "f".
      if (best.empty() || entry.name < best) best = entry.name;
    }
  }
  // Reached also when the listing failed; the upper-case name is then the one to use for the file.
  if (best.empty()) return prefix + upper;
  *found = true;
  return prefix + best;
}

}  // namespace tagmend
