// The Platform on Linux, the BSDs, macOS and other POSIX systems.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // sync_file_range
#endif
#include "platform/platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#define TAGMEND_HAVE_XATTR 1
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace tagmend {
namespace {

// The temporary file being written, for the handler of the stopping signals.
// A signal handler can reach nothing but process-wide statics, so this one
// piece of state cannot live in the platform object: the path sits in a fixed
// buffer that is only written while those signals are blocked, and the flag
// says whether it names a file to remove.
// A group replacement holds up to kMaxTemporaries temporary files at once.
constexpr int kMaxTemporaries = 80;
char g_temporaryPath[kMaxTemporaries][PATH_MAX];
volatile sig_atomic_t g_temporaryActive[kMaxTemporaries] = {};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// Removes the half-written temporary file, then ends the process the way the
// signal would have ended it. Only async-signal-safe calls.
void OnStopSignal(int sig) {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_temporaryActive[i]) ::unlink(g_temporaryPath[i]);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(sig, &standard, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // only if the signal did not end the process
}

void PrepareSignals() {
  // A closed pipe on standard output is a failed write, not the end of the
  // run, and a file size limit makes a write fail (EFBIG) instead of killing
  // the process in the middle of a file.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int sig : kStopSignals) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0) continue;
    // A signal ignored by whoever started the run (nohup, a background job
    // of a shell without job control) stays ignored.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_mask = StopSignalSet();
    ::sigaction(sig, &action, nullptr);
  }
}

// The temporary file of one replacement: ".tagmend-<pid>-XXXXXX" in the
// folder of the file it replaces, created exclusively. From its creation
// until it is renamed or removed, a stopping signal removes it; on every way
// out that does not rename it (a failure, an exception) it is closed and
// removed.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Discard(); }

  // False with errno set when no file could be made; path() then names the
  // pattern, for the message.
  bool Create(const std::string& folder) {
    pattern_ = folder + "/.tagmend-" + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    if (pattern_.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    // The handler's buffers change only while the handler cannot run.
    const sigset_t stop = StopSignalSet();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &stop, &previous);
    int slot = 0;
    while (slot < kMaxTemporaries && g_temporaryActive[slot]) ++slot;
    int err = EMFILE;
    if (slot < kMaxTemporaries) {
      char* buffer = g_temporaryPath[slot];
      std::memcpy(buffer, pattern_.c_str(), pattern_.size() + 1);
      fd_ = ::mkstemp(buffer);  // O_CREAT | O_EXCL, mode 0600
      err = errno;
      if (fd_ >= 0) {
        g_temporaryActive[slot] = 1;
        slot_ = slot;
        path_ = buffer;
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
      }
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return fd_ >= 0;
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_.empty() ? pattern_ : path_; }

  // Closes the descriptor; false with errno set when the close reports an
  // error (a late write failure on some file systems).
  bool Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  // The file now stands under the name it replaced: nothing to remove.
  void Renamed() {
    path_.clear();
    Release();
  }

  // Closes and removes the file, if it is still there.
  void Discard() {
    Close();
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    Release();
  }

 private:
  void Release() {
    if (slot_ >= 0) g_temporaryActive[slot_] = 0;
    slot_ = -1;
  }

  int fd_ = -1;
  int slot_ = -1;
  std::string path_;
  std::string pattern_;
};

// Parses ".tagmend-<pid>-<anything>"; false for any other name.
bool TemporaryOwner(const std::string& name, pid_t* pid) {
  static const std::string kPrefix = ".tagmend-";
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  size_t i = kPrefix.size();
  long value = 0;
  const size_t digitsStart = i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digitsStart < 9) {
    value = value * 10 + (name[i] - '0');
    ++i;
  }
  const size_t digits = i - digitsStart;
  if (digits == 0 || name[digitsStart] == '0') return false;
  if (i >= name.size() || name[i] != '-') return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

// DOS paths use backslashes; the system call wants slashes.
std::string SystemPath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ParentOf(const std::string& systemPath) {
  const size_t cut = systemPath.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return systemPath.substr(0, cut);
}

bool IsDirectory(const std::string& systemPath) {
  struct stat st;
  return ::stat(systemPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int PosixDosCode(int err, const std::string& systemPath) {
  switch (err) {
    case ENOENT:
      return IsDirectory(ParentOf(systemPath)) ? kDosFileNotFound : kDosPathNotFound;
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

namespace {

// The DOS code and the system's own reason for a failed call on a path.
IoResult Failure(const std::string& systemPath, int err) {
  return IoResult::Fail(PosixDosCode(err, systemPath), std::strerror(err));
}

IoResult NotRegular() {
  return IoResult::Fail(kDosAccessDenied, "not a regular file");
}

// Closes a descriptor on every way out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens a file without ever blocking (a FIFO without a writer or reader, a
// device) and accepts nothing but a regular file: anything else fails with
// code 5, a folder as well. Reads and writes on the descriptor block again as
// usual.
IoResult OpenRegular(const std::string& systemPath, int flags, Descriptor* fd, struct stat* st) {
  const int opened = ::open(systemPath.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // ENXIO: a FIFO that nobody reads, or a device that is not there.
  if (opened < 0) return errno == ENXIO ? NotRegular() : Failure(systemPath, errno);
  fd->reset(opened);
  if (::fstat(opened, st) != 0) return Failure(systemPath, errno);
  if (S_ISDIR(st->st_mode)) return Failure(systemPath, EISDIR);
  if (!S_ISREG(st->st_mode)) return NotRegular();
  const int status = ::fcntl(opened, F_GETFL);
  if (status >= 0) ::fcntl(opened, F_SETFL, status & ~O_NONBLOCK);
  return IoResult::Ok();
}

#if TAGMEND_HAVE_XATTR
// A list or a value that can grow between asking for its size and reading it.
template <typename Call>
bool ReadSized(const Call& call, std::string* out) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return false;
    out->assign(static_cast<size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t got = call(&(*out)[0], out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Gives the new file `to` the extended attributes of the file at `from`
// (symbolic links followed), its ACLs among them (system.posix_acl_access),
// in every namespace this process may read. An attribute that cannot be
// read or set (no permission, no support on this file system) is left out:
// the text matters more than its attributes.
void CopyAttributes(const std::string& from, int to) {
  try {
    std::string list;
    if (!ReadSized(
            [&](char* buffer, size_t size) { return ::listxattr(from.c_str(), buffer, size); },
            &list)) {
      return;
    }
    std::vector<std::string> names;
    for (size_t start = 0; start < list.size();) {
      const size_t end = list.find('\0', start);
      const size_t stop = end == std::string::npos ? list.size() : end;
      if (stop > start) names.push_back(list.substr(start, stop - start));
      start = stop + 1;
    }
    // A new file takes up its folder's default ACL; the replacement is to
    // have the original's own ACL, or none.
    static const char kAccessAcl[] = "system.posix_acl_access";
    if (std::find(names.begin(), names.end(), kAccessAcl) == names.end()) {
      ::fremovexattr(to, kAccessAcl);
    }
    for (const std::string& name : names) {
      std::string value;
      const bool read = ReadSized(
          [&](char* buffer, size_t size) {
            return ::getxattr(from.c_str(), name.c_str(), buffer, size);
          },
          &value);
      if (read) ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0);
    }
  } catch (const std::bad_alloc&) {
    // Attributes too big to hold are left out as well.
  }
}
#endif

IoResult WriteAll(int fd, const std::string& bytes, const std::string& systemPath) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure(systemPath, errno);
    }
    done += static_cast<size_t>(n);
  }
  return IoResult::Ok();
}

class PosixAppendFile : public AppendFile {
 public:
  PosixAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixAppendFile() override { ::close(fd_); }
  // One write per call, so lines of two runs sharing a log never interleave.
  IoResult Append(const std::string& bytes) override {
    for (;;) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure(path_, errno);
      if (static_cast<size_t>(n) == bytes.size()) return IoResult::Ok();
      // A short write (a full disk): hand the rest on as a further write.
      return WriteAll(fd_, bytes.substr(static_cast<size_t>(n)), path_);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixInputFile() override { ::close(fd_); }
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure(path_, errno);
      *got = static_cast<size_t>(n);
      return IoResult::Ok();
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixPlatform : public Platform {
 public:
  PosixPlatform(int argc, char** argv, BeforeReplaceHook beforeReplace)
      : beforeReplace_(std::move(beforeReplace)) {
    PrepareSignals();
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    std::string upper = codeset ? codeset : "";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    utf8_ = upper == "UTF-8" || upper == "UTF8";
  }

  std::vector<std::string> Arguments() override { return arguments_; }
  bool LocaleIsUtf8() override { return utf8_; }
  std::string GetEnv(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
  }
  bool StdoutIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool StderrIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }
  // A write to standard output that failed once (a closed pipe, a full disk)
  // stays failed: the stream's error flag also catches a failure of a flush
  // whose result nobody looked at, the one before a line to standard error.
  bool WriteStdout(const std::string& bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           !std::ferror(stdout);
  }
  void WriteStderr(const std::string& bytes) override {
    std::fflush(stdout);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
  }
  bool FlushStdout() override { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

  LocalTime Now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    LocalTime t = ToLocalTime(FileTime{static_cast<int64_t>(ts.tv_sec), 0});
    t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return t;
  }

  LocalTime ToLocalTime(const FileTime& ft) override {
    const time_t seconds = static_cast<time_t>(ft.seconds);
    struct tm tm;
    LocalTime t;
    if (::localtime_r(&seconds, &tm) == nullptr) return t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return t;
  }

  // readdir's order means nothing; the scan sorts by name.
  bool ListingInSearchOrder() override { return false; }

  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    entries->clear();
    const std::string systemDir = SystemPath(dir);
    DIR* d = ::opendir(systemDir.c_str());
    // A folder that is not there is a path not found, whatever its parent.
    if (d == nullptr && errno == ENOENT)
      return IoResult::Fail(kDosPathNotFound, std::strerror(errno));
    if (d == nullptr) return Failure(systemDir, errno);
    while (struct dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = name;
      struct stat st;
      // Looked up from the open folder: no walk down the folder's path again.
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) {
        entry.regular = S_ISREG(st.st_mode);
        entry.folder = S_ISDIR(st.st_mode);
        if (entry.regular) {
          entry.mtime = MtimeOf(st);
          entry.identity.device = static_cast<uint64_t>(st.st_dev);
          entry.identity.inode = static_cast<uint64_t>(st.st_ino);
        }
      }
      entries->push_back(std::move(entry));
    }
    ::closedir(d);
    return IoResult::Ok();
  }

  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file) override {
    const std::string p = SystemPath(path);
    // Non-blocking, so that a FIFO named like the file cannot stop the run.
    Descriptor fd;
    struct stat st;
    const IoResult opened = OpenRegular(p, O_RDONLY, &fd, &st);
    if (!opened.ok()) return opened;
    *file = std::make_unique<PosixInputFile>(fd.release(), p);
    return IoResult::Ok();
  }

  IoResult ReplaceFile(const std::string& path, const std::string& contents,
                       const FileTime* modifiedTime) override {
    Replacement r;
    IoResult result = PrepareReplacement(path, &r);
    if (!result.ok()) return result;
    result = WriteTemporary(&r, contents, modifiedTime, true);
    if (!result.ok()) return result;
    result = MoveIntoPlace(&r);
    if (!result.ok()) return result;
    return SyncDirectory(ParentOf(r.target));
  }

  // Every temporary file of the group is written and its writing to disk
  // started before the first is waited for; the renames follow in order,
  // and each folder is flushed once at the end. A temporary file is renamed
  // only once it is on disk, so a crash leaves every file old or new.
  void ReplaceFiles(const std::vector<FileReplacement>& group, std::vector<IoResult>* results,
                    const ReplacedCall& replaced) override {
    results->assign(group.size(), IoResult::Ok());
    std::vector<Replacement> staged(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
      IoResult& result = (*results)[i];
      result = PrepareReplacement(group[i].path, &staged[i]);
      if (result.ok()) {
        result = WriteTemporary(&staged[i], group[i].contents, &group[i].modifiedTime, false);
      }
      if (result.ok()) StartWriteBack(staged[i].temp.fd());
    }
    for (size_t i = 0; i < group.size(); ++i) {
      Replacement& r = staged[i];
      if (!(*results)[i].ok()) continue;
      if (::fsync(r.temp.fd()) != 0) {
        (*results)[i] = Failure(r.temp.path(), errno);
        r.temp.Discard();
      }
    }
    std::vector<std::string> folders;
    for (size_t i = 0; i < group.size(); ++i) {
      if ((*results)[i].ok()) (*results)[i] = MoveIntoPlace(&staged[i]);
      if (replaced) replaced(i, (*results)[i]);
      if (!(*results)[i].ok()) continue;
      const std::string folder = ParentOf(staged[i].target);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
      }
    }
    for (const std::string& folder : folders) {
      const IoResult flushed = SyncDirectory(folder);
      if (flushed.ok()) continue;
      for (size_t i = 0; i < group.size(); ++i) {
        if ((*results)[i].ok() && ParentOf(staged[i].target) == folder) (*results)[i] = flushed;
      }
    }
  }

  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    const std::string p = SystemPath(path);
    Descriptor fd;
    struct stat st;
    const IoResult opened = OpenRegular(p, O_WRONLY | O_APPEND | O_CREAT, &fd, &st);
    if (!opened.ok()) return opened;
    *file = std::make_unique<PosixAppendFile>(fd.release(), p);
    return IoResult::Ok();
  }

  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<std::string>* removed) override {
    removed->clear();
    const std::string systemDir = SystemPath(dir);
    DIR* d = ::opendir(systemDir.c_str());
    if (d == nullptr) return Failure(systemDir, errno);
    const pid_t self = ::getpid();
    std::vector<std::string> stale;
    while (struct dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      pid_t owner = 0;
      if (!TemporaryOwner(name, &owner) || owner == self) continue;
      // Only a process that is gone: one of another user still runs (EPERM).
      if (::kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::closedir(d);
    std::sort(stale.begin(), stale.end());
    for (const std::string& name : stale) {
      const std::string full = systemDir + "/" + name;
      struct stat st;
      if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::unlink(full.c_str()) == 0) removed->push_back(name);
    }
    return IoResult::Ok();
  }

  StampResult SetModifiedTime(const std::string& path, const FileTime& t) override {
    StampResult result;
    const std::string p = SystemPath(path);
    Descriptor fd;
    struct stat st;
    const IoResult opened = OpenRegular(p, O_WRONLY, &fd, &st);
    if (!opened.ok()) {
      result.openError = opened.code;
      return result;
    }
    if ((st.st_mode & S_IWUSR) == 0) {
      result.openError = kDosAccessDenied;
      return result;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(t.seconds);
    times[1].tv_nsec = t.nanoseconds;
    if (::futimens(fd.get(), times) != 0) result.setError = PosixDosCode(errno, p);
    return result;
  }

 private:
  // Looks at the file about to be replaced; a stat never blocks, whatever
  // the name stands for. *exists is false when there is none (a dangling
  // link included: the new file takes its name).
  static IoResult CheckTarget(const std::string& target, struct stat* st, bool* exists) {
    *exists = false;
    if (::stat(target.c_str(), st) != 0) {
      return errno == ENOENT ? IoResult::Ok() : Failure(target, errno);
    }
    if (S_ISDIR(st->st_mode)) return Failure(target, EISDIR);
    if (!S_ISREG(st->st_mode)) return NotRegular();
    *exists = true;
    return IoResult::Ok();
  }

  // Owner and group first (where the system allows), then what goes with
  // the owner (extended attributes, ACLs), then the mode: a change of owner
  // clears the set-user-id and set-group-id bits, so they come last.
  static IoResult KeepMetadata(const struct stat* st, const std::string& target, int fd,
                               const std::string& temp) {
    mode_t mode;
    if (st != nullptr) {
      if (::fchown(fd, st->st_uid, st->st_gid) != 0) {
        // Where it is not allowed the new text still matters more; a
        // nightly run as root does not take files from the FidoNet user.
      }
#if TAGMEND_HAVE_XATTR
      CopyAttributes(target, fd);
#else
      (void)target;
#endif
      mode = st->st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) return Failure(temp, errno);
    return IoResult::Ok();
  }

  static FileTime MtimeOf(const struct stat& st) {
#if defined(__APPLE__)
    return FileTime{static_cast<int64_t>(st.st_mtimespec.tv_sec),
                    static_cast<int32_t>(st.st_mtimespec.tv_nsec)};
#else
    return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int32_t>(st.st_mtim.tv_nsec)};
#endif
  }

  // A file replacement under way: the file to be replaced and the
  // temporary file that is to take its place.
  struct Replacement {
    std::string target;  // the file itself, a symbolic link resolved
    struct stat st {};   // the target as it was, when it exists
    bool exists = false;
    TemporaryFile temp;  // removed with the replacement unless renamed
  };

  // Finds the file that `path` names and refuses one that may not be
  // replaced.
  static IoResult PrepareReplacement(const std::string& path, Replacement* r) {
    r->target = SystemPath(path);
    const IoResult checked = CheckTarget(r->target, &r->st, &r->exists);
    if (!checked.ok()) return checked;
    if (r->exists) {
      if ((r->st.st_mode & S_IWUSR) == 0) {
        return IoResult::Fail(kDosAccessDenied, "read-only file");
      }
      // Replace the file a symbolic link points at, not the link.
      struct stat lst;
      if (::lstat(r->target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(r->target.c_str(), nullptr);
        if (real == nullptr) return Failure(r->target, errno);
        r->target = real;
        std::free(real);
      }
    }
    return IoResult::Ok();
  }

  // Writes the new text to a temporary file beside the target, with the
  // target's owner where allowed, its extended attributes, its mode and
  // `modifiedTime`; flushed to disk when `flush`. The file stays open; on a
  // failure it is closed and removed.
  static IoResult WriteTemporary(Replacement* r, const std::string& contents,
                                 const FileTime* modifiedTime, bool flush) {
    // The rename splits a file with several hard links from its other names.
    TemporaryFile& temp = r->temp;
    if (!temp.Create(ParentOf(r->target))) return Failure(temp.path(), errno);
    const int fd = temp.fd();
    IoResult result = WriteAll(fd, contents, temp.path());
    if (result.ok()) {
      result = KeepMetadata(r->exists ? &r->st : nullptr, r->target, fd, temp.path());
    }
    if (result.ok() && modifiedTime != nullptr) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = static_cast<time_t>(modifiedTime->seconds);
      times[1].tv_nsec = modifiedTime->nanoseconds;
      if (::futimens(fd, times) != 0) result = Failure(temp.path(), errno);
    }
    if (result.ok() && flush && ::fsync(fd) != 0) result = Failure(temp.path(), errno);
    if (!result.ok()) temp.Discard();
    return result;
  }

  // Closes the written temporary file and renames it over the target, so a
  // reader (or a crash) sees the old file or the new one; on a failure the
  // temporary file is removed and the target stays as it was.
  IoResult MoveIntoPlace(Replacement* r) {
    TemporaryFile& temp = r->temp;
    if (!temp.Close()) {
      const IoResult failed = Failure(temp.path(), errno);
      temp.Discard();
      return failed;
    }
    if (beforeReplace_) beforeReplace_(temp.path());
    if (::rename(temp.path().c_str(), r->target.c_str()) != 0) {
      const IoResult failed = Failure(r->target, errno);
      temp.Discard();
      return failed;
    }
    temp.Renamed();
    return IoResult::Ok();
  }

  // Starts writing a file's data to disk without waiting for it, so that the
  // flushes of a group overlap.
  static void StartWriteBack(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
  }

  // Flushes a folder to disk after a rename in it, so that the new name
  // survives a crash. A failure has `replaced` set: the renames are done.
  // A file system that cannot flush a folder at all (EINVAL) keeps its
  // names without being asked.
  static IoResult SyncDirectory(const std::string& dir) {
    IoResult result;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      result = Failure(dir, errno);
    } else {
      if (::fsync(fd) != 0 && errno != EINVAL) result = Failure(dir, errno);
      ::close(fd);
    }
    result.replaced = !result.ok();
    return result;
  }

  BeforeReplaceHook beforeReplace_;
  std::vector<std::string> arguments_;
  bool utf8_ = false;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv) {
  return RefuseNulPaths(std::make_unique<PosixPlatform>(argc, argv, nullptr));
}

std::unique_ptr<Platform> MakePosixPlatform(int argc, char** argv,
                                            BeforeReplaceHook beforeReplace) {
  return RefuseNulPaths(std::make_unique<PosixPlatform>(argc, argv, std::move(beforeReplace)));
}

}  // namespace tagmend
