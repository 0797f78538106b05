// The Platform on Linux, the BSDs, macOS and other POSIX systems.
//
// A run may be root over folders that other users own, beside programs
// that write its files without waiting: every folder is entered one name at
// a time and held open, every file reached through descriptors, symbolic
// links followed only by the rule of platform.h, and a file is replaced only
// once it is proved to be the one read.
//
// This file holds the Platform itself and the errors and paths its parts
// share; the console, the clock, stopping, folders and links, temporary
// files, files, listings and the run lock have files of their own
// (platform_posix_*.cpp, see platform_posix_internal.h).
#include "platform/platform_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_posix_internal.h"

namespace tagmend {
namespace {

bool IsDirectory(const std::string& systemPath) {
  struct stat st;
  return ::stat(systemPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int PosixDosCode(int err, const std::string& systemPath) {
  switch (err) {
    case ENOENT:
      return IsDirectory(posix::ParentOf(systemPath)) ? kDosFileNotFound : kDosPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case ENOMEM:
      return kDosNotEnoughMemory;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kDosDiskFull;
    default:
      return kDosOther;
  }
}

namespace posix {

bool IsLinkRefusal(int err) {
  return err == ELOOP || err == EMLINK;
}

std::string SystemPath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string FullPathOf(const std::string& path) {
  const std::string systemPath = SystemPath(path);
  if (!systemPath.empty() && systemPath[0] == '/') return systemPath;
  // getcwd allocates the name whatever its length.
  std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
  if (!current) return systemPath;
  std::string full = current.get();
  if (full.empty() || full.back() != '/') full.push_back('/');
  return full + systemPath;
}

std::string ParentOf(const std::string& systemPath) {
  const size_t cut = systemPath.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return systemPath.substr(0, cut);
}

std::string NameOf(const std::string& systemPath) {
  const size_t cut = systemPath.find_last_of('/');
  return cut == std::string::npos ? systemPath : systemPath.substr(cut + 1);
}

FileTime MtimeOf(const struct stat& st) {
#if defined(__APPLE__)
  return FileTime{static_cast<int64_t>(st.st_mtimespec.tv_sec),
                  static_cast<int32_t>(st.st_mtimespec.tv_nsec)};
#else
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int32_t>(st.st_mtim.tv_nsec)};
#endif
}

FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

IoResult Failure(const std::string& systemPath, int err) {
  return IoResult::Fail(PosixDosCode(err, systemPath), std::strerror(err));
}

IoResult NotRegular() {
  return IoResult::Fail(kDosAccessDenied, "not a regular file");
}

IoResult ReadOnly() {
  return IoResult::Fail(kDosAccessDenied, "read-only file");
}

IoResult LinkRefused() {
  return IoResult::Fail(kDosAccessDenied, "symbolic link of another user not followed");
}

IoResult ChangedDuringRun() {
  return IoResult::Refused(kChangedDuringRunRemark);
}

}  // namespace posix

namespace {

using namespace posix;

class PosixPlatform : public Platform {
 public:
  // The order of the first steps is the one the system sees: the run's
  // user (FolderWalk), standard descriptors held, signals taken, the
  // locale, and the names' random part.
  PosixPlatform(int argc, char** argv, BeforeReplaceHook beforeReplace, SwapMethod method,
                BeforeReplaceHook afterExchange, LeaseUse leases)
      : replacer_(walk_, std::move(beforeReplace), method, std::move(afterExchange),
                  leases == LeaseUse::WhereTheSystemHasThem) {
    streams_.Hold();
    PrepareSignals();
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
    utf8_ = TakeLocaleOfEnvironment();
    replacer_.SeedNames();
  }

  std::vector<std::string> Arguments() override { return arguments_; }
  bool LocaleIsUtf8() override { return utf8_; }
  std::string GetEnv(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
  }
  bool StdoutIsTerminal() override { return streams_.OutputIsTerminal(); }
  bool StderrIsTerminal() override { return streams_.ErrorIsTerminal(); }
  bool WriteStdout(const std::string& bytes) override { return streams_.WriteOutput(bytes); }
  void WriteStderr(const std::string& bytes) override { streams_.WriteError(bytes); }
  bool FlushStdout() override { return streams_.FlushOutput(); }

  LocalTime Now() override { return LocalNow(); }
  LocalTime ToLocalTime(const FileTime& ft) override { return LocalTimeOf(ft); }

  IoResult LockRunFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting,
                         std::unique_ptr<RunLock>* lock) override {
    return LockRulesFolder(walk_, dir, waitSeconds, waiting, lock);
  }

  // readdir's order means nothing; the scan sorts by name.
  bool ListingInSearchOrder() override { return false; }
  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    return ListFolder(walk_, dir, entries);
  }

  using Platform::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override {
    return OpenForReading(walk_, replacer_.leases(), path, file, purpose);
  }

  using Platform::ReplaceFile;
  ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                            const FileTime* modifiedTime,
                            std::shared_ptr<const FileOrigin>* origin) override {
    return replacer_.ReplaceFile(path, contents, modifiedTime, origin);
  }
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& replaced) override {
    replacer_.ReplaceFiles(group, results, replaced);
  }
  size_t ReplaceGroupCapacity() override { return replacer_.ReplaceGroupCapacity(); }

  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    return OpenForAppending(walk_, path, file);
  }

  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<TemporaryNote>* notes) override {
    return RemoveStaleTemporariesIn(walk_, dir, notes);
  }

  void KeepFoldersOpen(bool keep) override { walk_.KeepFoldersOpen(keep); }

  std::string FullPath(const std::string& path) override { return FullPathOf(path); }

  std::vector<TemporaryNote> TakeUnremovedTemporaries() override {
    return replacer_.TakeUnremoved();
  }

 private:
  FolderWalk walk_;  // first: it asks the system for the run's user
  Replacer replacer_;
  StandardStreams streams_;
  std::vector<std::string> arguments_;
  bool utf8_ = false;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv) {
  return std::make_unique<WithPlatformRules<PosixPlatform>>(
      argc, argv, nullptr, SwapMethod::Exchange, nullptr, LeaseUse::WhereTheSystemHasThem);
}

std::unique_ptr<Platform> MakePosixPlatform(int argc, char** argv, BeforeReplaceHook beforeReplace,
                                            SwapMethod method, BeforeReplaceHook afterExchange,
                                            LeaseUse leases) {
  return std::make_unique<WithPlatformRules<PosixPlatform>>(
      argc, argv, std::move(beforeReplace), method, std::move(afterExchange), leases);
}

}  // namespace tagmend
