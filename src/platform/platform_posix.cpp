// The Platform on Linux, the BSDs, macOS and other POSIX systems.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // sync_file_range
#endif
#include "platform/platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#define TAGMEND_HAVE_XATTR 1
#endif
#if defined(__linux__) && defined(F_SETLEASE) && defined(F_GETLEASE) && defined(F_SETSIG)
#define TAGMEND_HAVE_LEASES 1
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
#include <map>
#include <new>
#include <utility>
#include <vector>

namespace tagmend {
namespace {

// The temporary files being written, for the handler of the stopping
// signals. A signal handler can reach nothing but process-wide statics, so
// this one piece of state cannot live in the platform object: each slot holds
// the descriptor of the folder a temporary file stands in (kept open while
// the slot is active) and the file's name there, written only while those
// signals are blocked, and a flag that says whether it names a file to
// remove. A group replacement holds up to kMaxTemporaries temporary files at
// once.
constexpr int kMaxTemporaries = 80;
constexpr size_t kMaxTemporaryName = 64;
int g_temporaryFolder[kMaxTemporaries];
char g_temporaryName[kMaxTemporaries][kMaxTemporaryName];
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
    if (g_temporaryActive[i]) ::unlinkat(g_temporaryFolder[i], g_temporaryName[i], 0);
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

#if TAGMEND_HAVE_LEASES
// The signal a lease break is told by (named for each leased descriptor
// with F_SETSIG). Its default action would end the run; the run asks the
// lease itself (F_GETLEASE) at the moments that count, so the signal needs
// no more than to be taken.
constexpr int kLeaseBreakSignal = SIGIO;

void OnLeaseBreak(int) {}
#endif

void PrepareSignals() {
  // A closed pipe on standard output is a failed write, not the end of the
  // run, and a file size limit makes a write fail (EFBIG) instead of killing
  // the process in the middle of a file.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
#if TAGMEND_HAVE_LEASES
  struct sigaction lease {};
  lease.sa_handler = OnLeaseBreak;
  lease.sa_flags = SA_RESTART;
  sigemptyset(&lease.sa_mask);
  ::sigaction(kLeaseBreakSignal, &lease, nullptr);
#endif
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

// The stopping signals held back for the life of a scope: the handler's
// slots change, and a replacement's swap and its undoing happen, while no
// handler can run in between.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    const sigset_t stop = StopSignalSet();
    ::sigprocmask(SIG_BLOCK, &stop, &previous_);
  }
  ~StopSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Hands standard input, output and error that the program was started
// without to the null device, so that no file opened later takes descriptor
// 0, 1 or 2 (the screen would go into it). True when standard output was
// closed.
bool HoldStandardDescriptors() {
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    // The lowest free descriptor is this one: those below it are open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return outputClosed;
}

// A folder held open. Every name in it is reached through its descriptor
// (openat, fstatat, renameat), so that the folder is the one found when it
// was opened, whatever its path leads to later. The current folder is one
// the process holds already (AT_FDCWD): the program never changes it.
class Folder {
 public:
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Folder() {
    if (fd_ != AT_FDCWD) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }
  // The path of a name in it, for messages.
  std::string At(const std::string& name) const {
    if (path_ == ".") return name;
    return path_ == "/" ? "/" + name : path_ + "/" + name;
  }

 private:
  int fd_;
  std::string path_;
};
using FolderRef = std::shared_ptr<const Folder>;

// A folder is opened only to find names in it: on Linux without even the
// right to list it, as a path lookup would.
#if defined(O_PATH)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A name that needs neither a folder nor a link followed: the open of a
// regular file never blocks, is never the process's terminal, and is not
// handed to a program it starts.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The longest chain of symbolic links followed, as the system's own limit.
constexpr int kMostLinks = 40;

// An open of a name with O_NOFOLLOW that found a symbolic link (the BSDs
// say EMLINK).
bool IsLinkRefusal(int err) {
  return err == ELOOP || err == EMLINK;
}

// The temporary file of one replacement: ".tagmend-<pid>-" and six random
// letters and digits, in the folder of the file it replaces, created
// exclusively. From its creation until it is renamed or removed, a stopping
// signal removes it; on every way out that does not rename it (a failure, an
// exception) it is closed and removed.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Discard(); }

  // Creates the file with `mode` (the umask and the folder's default ACL
  // then decide, as for any new file). False with errno set when no file
  // could be made; path() then names the pattern, for the message.
  bool Create(const FolderRef& folder, mode_t mode, uint64_t* random) {
    folder_ = folder;
    const std::string stem = ".tagmend-" + std::to_string(static_cast<long>(::getpid())) + "-";
    name_ = stem + "XXXXXX";
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      name_ = stem + RandomPart(random);
      // The handler's slots change only while the handler cannot run.
      const StopSignalsBlocked blocked;
      int slot = 0;
      while (slot < kMaxTemporaries && g_temporaryActive[slot]) ++slot;
      if (slot == kMaxTemporaries) {
        err = EMFILE;
        break;
      }
      fd_ = ::openat(folder->fd(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, mode);
      err = fd_ >= 0 ? 0 : errno;
      if (fd_ >= 0) {
        std::memcpy(g_temporaryName[slot], name_.c_str(), name_.size() + 1);
        g_temporaryFolder[slot] = folder->fd();
        g_temporaryActive[slot] = 1;
        slot_ = slot;
        created_ = true;
      }
    }
    errno = err;
    return fd_ >= 0;
  }

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  std::string path() const { return folder_ ? folder_->At(name_) : name_; }

  // Closes the descriptor; false with errno set when the close reports an
  // error (a late write failure on some file systems).
  bool Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  // The name no longer holds a file of this run to remove: the new file
  // stands under the name it replaced (or, after a swap that could not be
  // undone, the other file stands under this one).
  void Renamed() {
    created_ = false;
    Release();
  }

  // Closes and removes the file, if it is still there.
  void Discard() {
    Close();
    if (created_) ::unlinkat(folder_->fd(), name_.c_str(), 0);
    created_ = false;
    Release();
  }

 private:
  static std::string RandomPart(uint64_t* state) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // xorshift64*: the names need only be hard to guess ahead of a run and
    // unlikely to meet.
    uint64_t x = *state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    *state = x;
    uint64_t value = x * 2685821657736338717u;
    std::string part(6, 'X');
    for (char& c : part) {
      c = kDigits[value % 62];
      value /= 62;
    }
    return part;
  }

  void Release() {
    if (slot_ >= 0) g_temporaryActive[slot_] = 0;
    slot_ = -1;
  }

  FolderRef folder_;
  int fd_ = -1;
  int slot_ = -1;
  bool created_ = false;
  std::string name_;
};

// Handles a file of a replacement group holds while it waits for its rename
// (its temporary file, and the file as it was read), and those kept free
// beside a group.
constexpr size_t kDescriptorsPerGroupFile = 2;
constexpr size_t kReservedDescriptors = 4;

// The room made at once for the text of a file read for a rewrite; a longer
// one grows as it is read.
constexpr size_t kTextReserved = 1 << 20;

// The descriptors the process has open, below `limit`: from the system's
// folder of them where it has one, otherwise by asking each number.
size_t OpenDescriptorCount(size_t limit) {
#if defined(__linux__)
  const char* const kOwnDescriptors = "/proc/self/fd";
#elif defined(__APPLE__)
  const char* const kOwnDescriptors = "/dev/fd";
#else
  const char* const kOwnDescriptors = nullptr;
#endif
  if (kOwnDescriptors != nullptr) {
    if (DIR* d = ::opendir(kOwnDescriptors)) {
      size_t count = 0;
      while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++count;
      }
      ::closedir(d);
      return count > 0 ? count - 1 : 0;  // the listing's own descriptor
    }
  }
  constexpr size_t kMostAsked = 65536;
  size_t count = 0;
  for (size_t fd = 0; fd < std::min(limit, kMostAsked); ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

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

std::string NameOf(const std::string& systemPath) {
  const size_t cut = systemPath.find_last_of('/');
  return cut == std::string::npos ? systemPath : systemPath.substr(cut + 1);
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

IoResult ReadOnly() {
  return IoResult::Fail(kDosAccessDenied, "read-only file");
}

IoResult LinkRefused() {
  return IoResult::Fail(kDosAccessDenied, "symbolic link of another user not followed");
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

// The file a read found: the folder it stands in, held open, and its name
// there. A file read for a rewrite keeps its whole text as read, and its
// read descriptor (with the lease on it, where there is one) until its
// replacement is done; the new file a replacement made keeps its text, too.
class PosixOrigin : public FileOrigin {
 public:
  PosixOrigin(FolderRef where, std::string called, const struct stat& st)
      : folder(std::move(where)), name(std::move(called)) {
    identity = IdentityOf(st);
    size = static_cast<uint64_t>(st.st_size);
    mtime = MtimeOf(st);
  }
  // Closing the descriptor ends the lease: a writer that waits for it goes on.
  void Release() const override {
    held.reset(-1);
    leased = false;
  }
  FolderRef folder;
  std::string name;
  bool keepsText = false;  // `text` is the whole text the file held
  std::string text;
  mutable Descriptor held;      // the file itself, open for reading; -1 once let go
  mutable bool leased = false;  // with a read lease on it
};

// Whether `st` is the file an origin stands for, unchanged.
bool SameFile(const struct stat& st, const FileOrigin& origin) {
  const FileTime t = MtimeOf(st);
  return S_ISREG(st.st_mode) && IdentityOf(st) == origin.identity &&
         static_cast<uint64_t>(st.st_size) == origin.size && t.seconds == origin.mtime.seconds &&
         t.nanoseconds == origin.mtime.nanoseconds;
}

// The first test of whether `st` is what an origin stands for: a regular
// file of the size and time it had. For an origin that keeps its text, the
// text is compared after, and a file with another identity may pass (an
// overlay file system's copy of a file, or a copy put in its place, that
// hold the very text); for any other it must be the very file.
bool LooksUnchanged(const struct stat& st, const FileOrigin& origin) {
  const auto* own = dynamic_cast<const PosixOrigin*>(&origin);
  if (own == nullptr || !own->keepsText) return SameFile(st, origin);
  const FileTime t = MtimeOf(st);
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == origin.size &&
         own->text.size() == origin.size && t.seconds == origin.mtime.seconds &&
         t.nanoseconds == origin.mtime.nanoseconds;
}

// Whether the file open at `fd` holds `text` and nothing more, read from its
// start: from the page cache, for a file read a moment ago.
bool HoldsText(int fd, const std::string& text) {
  char buffer[64 * 1024];
  size_t done = 0;
  for (;;) {
    // A byte more than is left: a file that has grown shows it in one read.
    const size_t want = std::min(sizeof buffer, text.size() - done + 1);
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    const auto got = static_cast<size_t>(n);
    if (got > text.size() - done || std::memcmp(buffer, text.data() + done, got) != 0) {
      return false;
    }
    done += got;
    // A read of a regular file comes back short only at its end.
    if (got < want) return done == text.size();
  }
}

// Takes a read lease on the read descriptor of a rules file, where the
// system gives one: refused because the file is open for writing (EAGAIN),
// the file is in use. Any other refusal (a file system without leases,
// leases switched off, a non-root run on another user's file) leaves the
// read without one, and nothing is said: the comparison of the text still
// stands.
IoResult TakeLease(int fd, bool* leased) {
  *leased = false;
#if TAGMEND_HAVE_LEASES
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETSIG, kLeaseBreakSignal);
    *leased = true;
  } else if (errno == EAGAIN) {
    return IoResult::InUse();
  }
#else
  (void)fd;
#endif
  return IoResult::Ok();
}

// Whether another program has opened (or truncated) the file since the
// lease on `fd` was taken: the break waits for the lease to be let go.
bool LeaseBroken(int fd) {
#if TAGMEND_HAVE_LEASES
  return ::fcntl(fd, F_GETLEASE) != F_RDLCK;
#else
  (void)fd;
  return false;
#endif
}

IoResult ChangedDuringRun() {
  return IoResult::Refused(kChangedDuringRunRemark);
}

// Where a path leads: the folder (held open) that holds its last name, that
// name there, and the owners of the symbolic links followed on the way.
struct Place {
  FolderRef folder;
  std::string name;
  std::vector<uid_t> linkOwners;
};

// A link may be followed when it belongs to the running user (`self`) or,
// where it leads to a file, to that file's owner; every link of a chain must.
bool LinksAllowed(const Place& place, uid_t self, bool exists, uid_t owner) {
  return std::all_of(place.linkOwners.begin(), place.linkOwners.end(),
                     [&](uid_t link) { return link == self || (exists && link == owner); });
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

// A new file takes up its folder's default ACL; the replacement is to have
// the original's own ACL, or none.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// Gives the new file `to` the extended attributes of the original `from`,
// its ACLs among them (system.posix_acl_access), in every namespace this
// process may read. An attribute that cannot be read or set (no permission,
// no support on this file system) is left out: the text matters more than
// its attributes.
void CopyAttributes(int from, int to) {
  try {
    std::string list;
    if (!ReadSized([&](char* buffer, size_t size) { return ::flistxattr(from, buffer, size); },
                   &list)) {
      ::fremovexattr(to, kAccessAcl);
      return;
    }
    std::vector<std::string> names;
    for (size_t start = 0; start < list.size();) {
      const size_t end = list.find('\0', start);
      const size_t stop = end == std::string::npos ? list.size() : end;
      if (stop > start) names.push_back(list.substr(start, stop - start));
      start = stop + 1;
    }
    if (std::find(names.begin(), names.end(), kAccessAcl) == names.end()) {
      ::fremovexattr(to, kAccessAcl);
    }
    for (const std::string& name : names) {
      std::string value;
      const bool read = ReadSized(
          [&](char* buffer, size_t size) { return ::fgetxattr(from, name.c_str(), buffer, size); },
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

// Reads through a descriptor that stays non-blocking: a file of /proc or a
// device driver's that would make the run wait fails instead (EAGAIN). A
// read for a rewrite reads through the descriptor its origin holds, and
// puts every byte read into the origin's text.
class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::string path, std::shared_ptr<PosixOrigin> origin)
      : owned_(fd), fd_(fd), path_(std::move(path)), origin_(std::move(origin)) {}
  // A read for a rewrite: the origin holds the descriptor.
  PosixInputFile(std::string path, std::shared_ptr<PosixOrigin> origin)
      : fd_(origin->held.get()), path_(std::move(path)), origin_(std::move(origin)) {}
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure(path_, errno);
      *got = static_cast<size_t>(n);
      if (origin_->keepsText && n > 0) {
        try {
          origin_->text.append(buffer, *got);
        } catch (const std::bad_alloc&) {
          return IoResult::Fail(kDosNotEnoughMemory, "not enough memory");
        }
      }
      return IoResult::Ok();
    }
  }
  std::shared_ptr<const FileOrigin> origin() const override { return origin_; }

 private:
  Descriptor owned_;  // the descriptor, when the origin does not hold it
  int fd_;
  std::string path_;
  std::shared_ptr<PosixOrigin> origin_;
};

// Starts writing a file's data to disk without waiting for it, so that the
// flushes of a group overlap.
void StartWriteBack(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE)
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

// Flushes a folder's entries (a rename in it) to disk, so that the new name
// survives a crash: 0, or the errno of the failure. A file system that cannot
// flush a folder at all (EINVAL) keeps its names without being asked.
int SyncFolder(const Folder& folder) {
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  return err;
}

// A replacement whose folder could not be flushed after the rename: the
// failure, with `replaced` set, as the new file stands in its place.
IoResult Unflushed(const Folder& folder, int err) {
  IoResult result = IoResult::Fail(PosixDosCode(err, folder.At(".")), std::strerror(err));
  result.replaced = true;
  return result;
}

// The run lock: an flock on a descriptor of the rules folder, let go when
// the descriptor is closed (by this object or by the end of the process).
class PosixRunLock : public RunLock {
 public:
  explicit PosixRunLock(int fd) : fd_(fd) {}
  ~PosixRunLock() override { ::close(fd_); }
  PosixRunLock(const PosixRunLock&) = delete;
  PosixRunLock& operator=(const PosixRunLock&) = delete;

 private:
  int fd_;
};

// How often a run that waits for the run lock tries it again.
constexpr int64_t kRunLockRetryNanoseconds = 100 * 1000 * 1000;

int64_t MonotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class PosixPlatform : public Platform {
 public:
  PosixPlatform(int argc, char** argv, BeforeReplaceHook beforeReplace, SwapMethod method,
                BeforeReplaceHook afterExchange, LeaseUse leases)
      : beforeReplace_(std::move(beforeReplace)),
        afterExchange_(std::move(afterExchange)),
        method_(method),
        leases_(leases == LeaseUse::WhereTheSystemHasThem) {
    stdoutClosed_ = HoldStandardDescriptors();
    PrepareSignals();
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    std::string upper = codeset ? codeset : "";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    utf8_ = upper == "UTF-8" || upper == "UTF8";
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    random_ = (static_cast<uint64_t>(now.tv_nsec) << 20 ^ static_cast<uint64_t>(now.tv_sec) ^
               static_cast<uint64_t>(::getpid()) << 40) |
              1u;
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
  // A standard output that was closed at the start takes nothing.
  bool WriteStdout(const std::string& bytes) override {
    if (stdoutClosed_) return false;
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           !std::ferror(stdout);
  }
  void WriteStderr(const std::string& bytes) override {
    std::fflush(stdout);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
  }
  bool FlushStdout() override {
    return !stdoutClosed_ && std::fflush(stdout) == 0 && !std::ferror(stdout);
  }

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
    // A moment the system cannot express lies before or after every date.
    if (static_cast<int64_t>(seconds) != ft.seconds || ::localtime_r(&seconds, &tm) == nullptr) {
      return ft.seconds < 0 ? kFarPast : kFarFuture;
    }
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return t;
  }

  // The folder is opened as every folder of the run is; the lock wants a
  // descriptor opened for reading (one opened only to find names in the
  // folder takes none). A lock that another process holds is tried again
  // until the wait is over.
  IoResult LockRunFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting,
                         std::unique_ptr<RunLock>* lock) override {
    lock->reset();
    const std::string systemDir = SystemPath(dir);
    FolderRef folder;
    const IoResult opened = OpenFolder(systemDir, &folder);
    if (!opened.ok()) return opened;
    Descriptor fd(::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Failure(systemDir, errno);
    const int64_t deadline =
        MonotonicNanoseconds() + static_cast<int64_t>(std::max(waitSeconds, 0)) * 1000000000;
    bool told = false;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) return Failure(systemDir, err);
      if (!told && waiting) waiting();
      told = true;
      const int64_t left = deadline - MonotonicNanoseconds();
      if (left <= 0) return IoResult::Fail(kDosLockViolation, "another run holds " + systemDir);
      const int64_t step = std::min<int64_t>(kRunLockRetryNanoseconds, left);
      struct timespec pause = {0, static_cast<long>(step)};
      ::nanosleep(&pause, nullptr);
    }
    *lock = std::make_unique<PosixRunLock>(fd.release());
    return IoResult::Ok();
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
    // A listing is whole or it is a failure: a read of the folder that
    // fails part way, or an entry whose kind cannot be found out, would
    // otherwise pass for a folder with fewer files.
    int failed = 0;
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(d);
      if (e == nullptr) {
        failed = errno;
        break;
      }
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
      } else if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                 errno != ENOENT) {
        // Not even the entry itself can be looked at (a folder that may be
        // read but not searched): what it is stays unknown. An entry that
        // is there, a link that leads nowhere, is no regular file.
        failed = errno;
        break;
      }
      entries->push_back(std::move(entry));
    }
    ::closedir(d);
    if (failed != 0) {
      entries->clear();
      return Failure(systemDir, failed);
    }
    return IoResult::Ok();
  }

  // A rules file gets a lease on its read descriptor: one that cannot be
  // had because the file is open for writing is in use. Read for a rewrite,
  // the file stays held (descriptor and lease) with its origin, which also
  // keeps the text read.
  using Platform::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override {
    const std::string p = SystemPath(path);
    Place place;
    Descriptor fd;
    struct stat st;
    const IoResult opened = OpenFollowing(p, O_RDONLY, false, &place, &fd, &st);
    if (!opened.ok()) return opened;
    bool leased = false;
    if (purpose != ReadFor::Reading && leases_) {
      const IoResult free = TakeLease(fd.get(), &leased);
      if (!free.ok()) return free;
    }
    auto origin = std::make_shared<PosixOrigin>(place.folder, place.name, st);
    if (purpose != ReadFor::Rewrite) {
      *file = std::make_unique<PosixInputFile>(fd.release(), p, std::move(origin));
      return IoResult::Ok();
    }
    origin->keepsText = true;
    try {
      origin->text.reserve(std::min<size_t>(origin->size, kTextReserved));
    } catch (const std::bad_alloc&) {
      // The text grows as it is read, or the read fails for want of memory.
    }
    origin->held.reset(fd.release());
    origin->leased = leased;
    *file = std::make_unique<PosixInputFile>(p, std::move(origin));
    return IoResult::Ok();
  }

  using Platform::ReplaceFile;
  IoResult ReplaceFile(const std::string& path, const std::string& contents,
                       const FileTime* modifiedTime,
                       std::shared_ptr<const FileOrigin>* origin) override {
    Replacement r;
    r.read = origin != nullptr ? *origin : nullptr;
    IoResult result = PrepareReplacement(path, &r);
    if (result.ok()) result = WriteTemporary(&r, contents, modifiedTime, true);
    if (result.ok()) result = MoveIntoPlace(&r);
    // Whatever became of it, the file as read is let go: a writer waits no longer.
    LetGo(&r);
    if (!result.ok()) return result;
    const int unflushed = SyncFolder(*r.place.folder);
    if (origin != nullptr) *origin = r.replacedBy;
    result = unflushed == 0 ? IoResult::Ok() : Unflushed(*r.place.folder, unflushed);
    result.timeError = r.timeError;
    return result;
  }

  // Every temporary file of the group is written and its writing to disk
  // started before the first is waited for; the renames follow in order,
  // and each folder is flushed once at the end. A temporary file is renamed
  // only once it is on disk, so a crash leaves every file old or new.
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<IoResult>* results,
                    const ReplacedCall& replaced) override {
    results->assign(group->size(), IoResult::Ok());
    std::vector<Replacement> staged(group->size());
    for (size_t i = 0; i < group->size(); ++i) {
      const FileReplacement& file = (*group)[i];
      IoResult& result = (*results)[i];
      staged[i].read = file.origin;
      result = PrepareReplacement(file.path, &staged[i]);
      if (result.ok())
        result = WriteTemporary(&staged[i], file.contents, &file.modifiedTime, false);
      if (result.ok()) StartWriteBack(staged[i].temp.fd());
    }
    for (size_t i = 0; i < group->size(); ++i) {
      Replacement& r = staged[i];
      if (!(*results)[i].ok()) continue;
      if (::fsync(r.temp.fd()) != 0) {
        (*results)[i] = Failure(r.temp.path(), errno);
        r.temp.Discard();
      }
    }
    std::vector<const Folder*> folders;
    for (size_t i = 0; i < group->size(); ++i) {
      if ((*results)[i].ok()) (*results)[i] = MoveIntoPlace(&staged[i]);
      LetGo(&staged[i]);
      if ((*results)[i].ok()) {
        (*results)[i].timeError = staged[i].timeError;
        (*group)[i].origin = staged[i].replacedBy;
        const Folder* folder = staged[i].place.folder.get();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
          folders.push_back(folder);
        }
      }
      if (replaced) replaced(i, (*results)[i]);
    }
    for (const Folder* folder : folders) {
      const int unflushed = SyncFolder(*folder);
      if (unflushed == 0) continue;
      for (size_t i = 0; i < group->size(); ++i) {
        if ((*results)[i].ok() && staged[i].place.folder.get() == folder) {
          const int timeError = (*results)[i].timeError;
          (*results)[i] = Unflushed(*folder, unflushed);
          (*results)[i].timeError = timeError;
        }
      }
    }
  }

  // Each file of a group holds its temporary file open until its rename,
  // and the file it replaces from its read on; a few handles stay free for
  // the rest (a folder to flush, the log, a file to compare). What the soft
  // limit leaves beside the handles open now decides.
  size_t ReplaceGroupCapacity() override {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return kMaxTemporaries;
    }
    const size_t allowed = static_cast<size_t>(limit.rlim_cur);
    const size_t used = OpenDescriptorCount(allowed) + kReservedDescriptors;
    if (allowed <= used) return 1;
    const size_t files = (allowed - used) / kDescriptorsPerGroupFile;
    return std::max<size_t>(1, std::min<size_t>(files, kMaxTemporaries));
  }

  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    const std::string p = SystemPath(path);
    Place place;
    Descriptor fd;
    struct stat st;
    const IoResult opened = OpenFollowing(p, O_WRONLY | O_APPEND, true, &place, &fd, &st);
    if (!opened.ok()) return opened;
    // Read-only means the owner's write bit, for root as well.
    if ((st.st_mode & S_IWUSR) == 0) return Failure(p, EACCES);
    *file = std::make_unique<PosixAppendFile>(fd.release(), p);
    return IoResult::Ok();
  }

  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<std::string>* removed) override {
    removed->clear();
    const std::string systemDir = SystemPath(dir);
    FolderRef folder;
    IoResult result = OpenFolder(systemDir, &folder);
    if (!result.ok()) return result;
    const int listing = ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (d == nullptr) {
      result = Failure(systemDir, errno);
      if (listing >= 0) ::close(listing);
      return result;
    }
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
      struct stat st;
      if (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode)) {
        continue;
      }
      if (::unlinkat(folder->fd(), name.c_str(), 0) == 0) removed->push_back(name);
    }
    return IoResult::Ok();
  }

  using Platform::SetModifiedTime;
  StampResult SetModifiedTime(const std::string& path, const FileTime& t,
                              const FileOrigin* origin) override {
    StampResult result;
    const std::string p = SystemPath(path);
    Descriptor fd;
    struct stat st;
    const auto* own = dynamic_cast<const PosixOrigin*>(origin);
    if (own != nullptr) {
      // The file a replacement just put there, under its name in its folder.
      const int opened = ::openat(own->folder->fd(), own->name.c_str(), O_WRONLY | kOpenFlags);
      if (opened < 0) {
        // Nothing, or something else than a file, stands there now.
        const int err = errno;
        const bool gone = err == ENOENT || err == ENXIO || IsLinkRefusal(err);
        result.openError = gone ? kDosFileNotFound : PosixDosCode(err, p);
        return result;
      }
      fd.reset(opened);
      if (::fstat(opened, &st) != 0) {
        result.openError = PosixDosCode(errno, p);
        return result;
      }
      if (!(IdentityOf(st) == own->identity)) {
        // Another file took the name meanwhile: it keeps its own time.
        result.openError = kDosFileNotFound;
        return result;
      }
    } else {
      Place place;
      const IoResult opened = OpenFollowing(p, O_WRONLY, false, &place, &fd, &st);
      if (!opened.ok()) {
        result.openError = opened.code;
        return result;
      }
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
  // A file replacement under way: the file to be replaced and the
  // temporary file that is to take its place.
  struct Replacement {
    std::string shown;  // the path as given, for messages
    Place place;        // where the file stands, links followed
    struct stat st {};  // the file as it is, when it exists
    bool exists = false;
    std::shared_ptr<const FileOrigin> read;        // the file as it was read, if it was
    const PosixOrigin* own = nullptr;              // `read`, where it is this platform's
    TemporaryFile temp;                            // removed with the replacement unless renamed
    std::shared_ptr<const FileOrigin> replacedBy;  // the new file, once it is written
    int timeError = kDosOk;                        // the new file could not get the time asked for
    // A file found under the name in place of the one read (or after that
    // was let go), opened to compare its text, and leased meanwhile.
    Descriptor found;
  };

  // What a look at the name finds where the file read should stand.
  enum class Found { TheFileRead, Changed, InUse };

  static IoResult Refusal(Found found) {
    return found == Found::InUse ? IoResult::InUse() : ChangedDuringRun();
  }

  // The replacement is done: the file read, and any file opened to compare
  // with it, are let go.
  static void LetGo(Replacement* r) {
    if (r->own != nullptr) r->own->Release();
    r->found.reset(-1);
  }

  // Whether `st` is the file read, as its origin still holds it open.
  static bool IsHeld(const Replacement& r, const struct stat& st) {
    return r.own != nullptr && r.own->held.get() >= 0 && IdentityOf(st) == r.own->identity;
  }

  // The first look at what `name` (in the target's folder) holds: a regular
  // file of the size and time that were read, and, where it is the file
  // read with a lease on it, no other program about to write it. Enough to
  // leave a file that changed before anything is swapped.
  static Found FirstLook(const Replacement& r, const char* name, struct stat* st) {
    if (::fstatat(r.place.folder->fd(), name, st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !LooksUnchanged(*st, *r.read)) {
      return Found::Changed;
    }
    if (IsHeld(r, *st) && r.own->leased && LeaseBroken(r.own->held.get())) return Found::InUse;
    return Found::TheFileRead;
  }

  // The whole look: the first one, then, for a file read for a rewrite, its
  // text byte for byte. The file read is read again through its own
  // descriptor; another file under the name (one with another identity, or
  // the file once it was let go) is opened without following a link, leased
  // as the read was, and kept open in r->found until the replacement is done.
  Found LookAt(Replacement* r, const char* name) const {
    struct stat st;
    const Found first = FirstLook(*r, name, &st);
    if (first != Found::TheFileRead || r->own == nullptr || !r->own->keepsText) return first;
    if (IsHeld(*r, st)) {
      return HoldsText(r->own->held.get(), r->own->text) ? Found::TheFileRead : Found::Changed;
    }
    r->found.reset(::openat(r->place.folder->fd(), name, O_RDONLY | kOpenFlags));
    struct stat opened;
    if (r->found.get() < 0 || ::fstat(r->found.get(), &opened) != 0 ||
        !(IdentityOf(opened) == IdentityOf(st)) || !LooksUnchanged(opened, *r->read)) {
      return Found::Changed;
    }
    bool leased = false;
    if (leases_ && !TakeLease(r->found.get(), &leased).ok()) return Found::InUse;
    return HoldsText(r->found.get(), r->own->text) ? Found::TheFileRead : Found::Changed;
  }

  // The folder at `systemPath`, opened once while anything in it is in use:
  // the reads, replacements and time settings of a run's files all work in
  // the folder that was found first.
  IoResult OpenFolder(const std::string& systemPath, FolderRef* folder) {
    auto known = folders_.find(systemPath);
    if (known != folders_.end()) {
      *folder = known->second.lock();
      if (*folder) return IoResult::Ok();
    }
    int fd = AT_FDCWD;
    if (systemPath != ".") {
      fd = ::openat(AT_FDCWD, systemPath.c_str(), kFolderFlags);
      if (fd < 0) {
        const int err = errno;
        // A folder that is not there: its path is not found.
        return err == ENOENT ? IoResult::Fail(kDosPathNotFound, std::strerror(err))
                             : Failure(systemPath, err);
      }
    }
    *folder = std::make_shared<const Folder>(fd, systemPath);
    for (auto it = folders_.begin(); it != folders_.end();) {
      it = it->second.expired() ? folders_.erase(it) : std::next(it);
    }
    folders_[systemPath] = *folder;
    return IoResult::Ok();
  }

  // The folder that holds the last name of `systemPath`, and that name. A
  // path that ends in a separator names its folder itself (".").
  IoResult Locate(const std::string& systemPath, Place* place) {
    place->linkOwners.clear();
    std::string folder = ParentOf(systemPath);
    place->name = NameOf(systemPath);
    if (place->name.empty()) {
      folder = systemPath;
      place->name = ".";
    }
    return OpenFolder(folder, &place->folder);
  }

  // One step along the symbolic link at place->name: place then names what
  // the link points at, in the folder the link's text leads to, and the
  // link's owner is noted. The link is read between two looks at it, so
  // that its owner and its text are those of one and the same link.
  IoResult FollowLink(const std::string& shown, Place* place) {
    const int fd = place->folder->fd();
    for (int attempt = 0; attempt < 4; ++attempt) {
      struct stat before, after;
      if (::fstatat(fd, place->name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return Failure(shown, errno);
      }
      if (!S_ISLNK(before.st_mode)) return IoResult::Ok();  // no link now: look again
      char text[PATH_MAX];
      const ssize_t length = ::readlinkat(fd, place->name.c_str(), text, sizeof text);
      if (length < 0) return Failure(shown, errno);
      if (static_cast<size_t>(length) >= sizeof text) return Failure(shown, ENAMETOOLONG);
      if (::fstatat(fd, place->name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) {
        return Failure(shown, errno);
      }
      if (!S_ISLNK(after.st_mode) || after.st_ino != before.st_ino ||
          after.st_dev != before.st_dev) {
        continue;  // the link was replaced while it was read
      }
      const std::string target(text, static_cast<size_t>(length));
      if (target.empty()) return Failure(shown, ENOENT);
      place->linkOwners.push_back(before.st_uid);
      if (target.find('/') == std::string::npos) {
        place->name = target;
        return IoResult::Ok();
      }
      std::string folderPart = ParentOf(target);
      std::string name = NameOf(target);
      if (name.empty()) {
        folderPart = target;
        name = ".";
      }
      // Relative to the folder of the link, as the system reads it.
      const int opened = ::openat(fd, folderPart.c_str(), kFolderFlags);
      if (opened < 0) return Failure(shown, errno);
      const std::string folderPath =
          folderPart[0] == '/' ? folderPart : place->folder->At(folderPart);
      place->folder = std::make_shared<const Folder>(opened, folderPath);
      place->name = name;
      return IoResult::Ok();
    }
    return Failure(shown, ELOOP);
  }

  // Opens the regular file that `systemPath` leads to, with `access`
  // (O_RDONLY, O_WRONLY | O_APPEND, ...), following symbolic links only as
  // LinksAllowed lets; with `create` a missing file is made (mode 0666: the
  // umask and the folder's default ACL decide). Never blocks, and the
  // descriptor stays non-blocking. *place is where the file stands.
  IoResult OpenFollowing(const std::string& systemPath, int access, bool create, Place* place,
                         Descriptor* fd, struct stat* st) {
    IoResult result = Locate(systemPath, place);
    if (!result.ok()) return result;
    for (int step = 0; step <= kMostLinks; ++step) {
      const int folder = place->folder->fd();
      int opened = ::openat(folder, place->name.c_str(), access | kOpenFlags);
      if (opened < 0 && errno == ENOENT && create) {
        // Made through a link only when every link on the way is the
        // running user's own.
        if (!LinksAllowed(*place, euid_, false, 0)) return LinkRefused();
        opened =
            ::openat(folder, place->name.c_str(), access | O_CREAT | O_EXCL | kOpenFlags, 0666);
        if (opened < 0 && errno == EEXIST) continue;  // made meanwhile: open it as it is
      }
      if (opened < 0) {
        const int err = errno;
        if (IsLinkRefusal(err)) {
          result = FollowLink(systemPath, place);
          if (!result.ok()) return result;
          continue;
        }
        // ENXIO: a FIFO that nobody reads, or a device that is not there.
        return err == ENXIO ? NotRegular() : Failure(systemPath, err);
      }
      fd->reset(opened);
      if (::fstat(opened, st) != 0) return Failure(systemPath, errno);
      if (S_ISDIR(st->st_mode)) return Failure(systemPath, EISDIR);
      if (!S_ISREG(st->st_mode)) return NotRegular();
      if (!LinksAllowed(*place, euid_, true, st->st_uid)) {
        fd->reset(-1);
        return LinkRefused();
      }
      return IoResult::Ok();
    }
    return Failure(systemPath, ELOOP);
  }

  // Finds the file that `path` names, following symbolic links as
  // LinksAllowed lets, and refuses one that may not be replaced. A file that
  // was read is looked at where the read found it, and must be unchanged.
  IoResult PrepareReplacement(const std::string& path, Replacement* r) {
    r->shown = SystemPath(path);
    const auto* own = dynamic_cast<const PosixOrigin*>(r->read.get());
    r->own = own;
    if (own != nullptr) {
      r->place.folder = own->folder;
      r->place.name = own->name;
    } else {
      IoResult located = Locate(r->shown, &r->place);
      if (!located.ok()) return located;
    }
    for (int step = 0;; ++step) {
      if (step > kMostLinks) return Failure(r->shown, ELOOP);
      const int folder = r->place.folder->fd();
      if (::fstatat(folder, r->place.name.c_str(), &r->st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Failure(r->shown, errno);
        // A new file: through a link only when every link is the running user's own.
        if (r->read) return ChangedDuringRun();
        if (!LinksAllowed(r->place, euid_, false, 0)) return LinkRefused();
        r->exists = false;
        return IoResult::Ok();
      }
      if (S_ISLNK(r->st.st_mode) && own == nullptr) {
        const IoResult followed = FollowLink(r->shown, &r->place);
        if (!followed.ok()) return followed;
        continue;
      }
      break;
    }
    r->exists = true;
    if (r->read && !LooksUnchanged(r->st, *r->read)) return ChangedDuringRun();
    if (S_ISDIR(r->st.st_mode)) return Failure(r->shown, EISDIR);
    if (!S_ISREG(r->st.st_mode)) return NotRegular();
    if (!LinksAllowed(r->place, euid_, true, r->st.st_uid)) return LinkRefused();
    // Read-only: the owner's write bit clear (for root too), or a file the
    // running user may not write by its bits and ACL, although the folder
    // would let the rename through.
    if ((r->st.st_mode & S_IWUSR) == 0) return ReadOnly();
    if (euid_ != 0 && !MayWrite(r->place)) return ReadOnly();
    return IoResult::Ok();
  }

  // Whether the running user may write the file, by its permission bits and
  // its ACL.
  bool MayWrite(const Place& place) const {
    // The effective ids are asked for only where they differ from the real
    // ones: the plain call is the one every system answers with the ACL.
    return ::faccessat(place.folder->fd(), place.name.c_str(), W_OK,
                       realIdsAreEffective_ ? 0 : AT_EACCESS) == 0;
  }

  // The new file takes the original's owner and group; where the owner
  // cannot be given (a run by another user), the group is kept on its own,
  // and the file is not replaced: the owner would lose it.
  IoResult KeepOwner(const struct stat& st, const TemporaryFile& temp) const {
    if (::fchown(temp.fd(), st.st_uid, st.st_gid) == 0) return IoResult::Ok();
    const bool groupKept = ::fchown(temp.fd(), static_cast<uid_t>(-1), st.st_gid) == 0;
    if (groupKept && st.st_uid == euid_) return IoResult::Ok();
    return IoResult::Refused(kOwnerNotKeptRemark);
  }

  // What goes with the owner (extended attributes, ACLs), then the mode: a
  // change of owner clears the set-user-id and set-group-id bits, so they
  // come last. The attributes come from the file read, through the
  // descriptor its origin holds, where that is the file found.
  static IoResult KeepAttributesAndMode(const Replacement& r) {
    const int fd = r.temp.fd();
#if TAGMEND_HAVE_XATTR
    Descriptor opened;
    int original = IsHeld(r, r.st) ? r.own->held.get() : -1;
    if (original < 0) {
      opened.reset(::openat(r.place.folder->fd(), r.place.name.c_str(), O_RDONLY | kOpenFlags));
      original = opened.get();
    }
    if (original >= 0) {
      CopyAttributes(original, fd);
    } else {
      ::fremovexattr(fd, kAccessAcl);
    }
#endif
    if (::fchmod(fd, r.st.st_mode & 07777) != 0) return Failure(r.temp.path(), errno);
    return IoResult::Ok();
  }

  // Writes the new text to a temporary file beside the target, with the
  // target's owner and group, its extended attributes, its mode and
  // `modifiedTime`; flushed to disk when `flush`. A new file keeps the mode
  // the system gave it. A time that cannot be set is noted in r->timeError,
  // and the file is written all the same (with the time of its writing).
  // The file stays open; on a failure it is closed and removed.
  IoResult WriteTemporary(Replacement* r, const std::string& contents, const FileTime* modifiedTime,
                          bool flush) {
    // The rename splits a file with several hard links from its other names.
    TemporaryFile& temp = r->temp;
    if (!temp.Create(r->place.folder, r->exists ? 0600 : 0666, &random_)) {
      return Failure(temp.path(), errno);
    }
    const int fd = temp.fd();
    IoResult result = r->exists ? KeepOwner(r->st, temp) : IoResult::Ok();
    if (result.ok()) result = WriteAll(fd, contents, temp.path());
    if (result.ok() && r->exists) result = KeepAttributesAndMode(*r);
    if (result.ok() && modifiedTime != nullptr) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = static_cast<time_t>(modifiedTime->seconds);
      times[1].tv_nsec = modifiedTime->nanoseconds;
      if (::futimens(fd, times) != 0) r->timeError = PosixDosCode(errno, temp.path());
    }
    if (result.ok() && flush && ::fsync(fd) != 0) result = Failure(temp.path(), errno);
    struct stat written;
    if (result.ok() && ::fstat(fd, &written) != 0) result = Failure(temp.path(), errno);
    if (!result.ok()) {
      temp.Discard();
      return result;
    }
    auto made = std::make_shared<PosixOrigin>(r->place.folder, r->place.name, written);
    if (r->own != nullptr && r->own->keepsText) {
      // A further replacement of the new file proves it by this text.
      try {
        made->text = contents;
        made->keepsText = true;
      } catch (const std::bad_alloc&) {
        // Without it a further replacement finds the file changed.
      }
    }
    r->replacedBy = std::move(made);
    return IoResult::Ok();
  }

  // Closes the written temporary file and puts it in the target's place, so
  // a reader (or a crash) sees the old file or the new one; on a failure the
  // temporary file is removed and the target stays as it was. A file that
  // was read is replaced only while its name still holds it, unchanged.
  IoResult MoveIntoPlace(Replacement* r) {
    TemporaryFile& temp = r->temp;
    if (!temp.Close()) {
      const IoResult failed = Failure(temp.path(), errno);
      temp.Discard();
      return failed;
    }
    // A file changed since its read (a group's other files were written
    // meanwhile), or one that another program opened for writing, is left
    // before anything is swapped; the exchange then only closes the moment
    // that is left.
    if (r->read && Exchanges()) {
      struct stat st;
      const Found found = FirstLook(*r, r->place.name.c_str(), &st);
      if (found != Found::TheFileRead) {
        temp.Discard();
        return Refusal(found);
      }
    }
    if (beforeReplace_) beforeReplace_(temp.path());
    if (r->read) {
      const StopSignalsBlocked blocked;  // no handler between a swap and its undoing
      bool exchanged = false;
      const IoResult swapped = Exchange(r, &exchanged);
      if (exchanged) return swapped;
      const Found found = LookAt(r, r->place.name.c_str());
      if (found != Found::TheFileRead) {
        temp.Discard();
        return Refusal(found);
      }
    }
    const int folder = r->place.folder->fd();
    if (::renameat(folder, temp.name().c_str(), folder, r->place.name.c_str()) != 0) {
      const IoResult failed = Failure(r->shown, errno);
      temp.Discard();
      return failed;
    }
    temp.Renamed();
    return IoResult::Ok();
  }

  // Whether replacements go by the atomic exchange (where the file system
  // has it).
  bool Exchanges() const {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    return method_ == SwapMethod::Exchange;
#else
    return false;
#endif
  }

  // Swaps the new file with the one under the target's name in one step,
  // then looks at the file that came out: the file that was read, with its
  // text and no other program about to write it, stays out (and goes); any
  // other is swapped back, untouched, before the file read is let go, so a
  // writer that waits for the lease goes on with it under its name. *done
  // is false where the system or the file system has no such exchange;
  // nothing happened then.
  IoResult Exchange(Replacement* r, bool* done) {
    *done = false;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (!Exchanges()) return IoResult::Ok();
    TemporaryFile& temp = r->temp;
    const int folder = r->place.folder->fd();
    const char* name = r->place.name.c_str();
    const char* out = temp.name().c_str();
    if (::renameat2(folder, out, folder, name, RENAME_EXCHANGE) != 0) {
      const int err = errno;
      if (err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP) {
        return IoResult::Ok();
      }
      *done = true;
      temp.Discard();
      // ENOENT: the name holds nothing any more; it is not brought back.
      return err == ENOENT ? ChangedDuringRun() : Failure(r->shown, err);
    }
    *done = true;
    if (afterExchange_) afterExchange_(temp.path());
    const Found found = LookAt(r, out);
    if (found == Found::TheFileRead) {
      ::unlinkat(folder, out, 0);  // the file that was read, now under the temporary name
      temp.Renamed();
      return IoResult::Ok();
    }
    // Another file came out, or one about to be written: it goes back under
    // its name, the new text goes.
    if (::renameat2(folder, out, folder, name, RENAME_EXCHANGE) == 0 ||
        ::renameat(folder, out, folder, name) == 0) {
      temp.Discard();
      return Refusal(found);
    }
    // It could not be put back: it stays under the temporary name, and the
    // message names that.
    const int err = errno;
    temp.Renamed();
    return IoResult::Fail(
        PosixDosCode(err, r->shown),
        std::string(std::strerror(err)) + "; the file found is now " + temp.path());
#else
    (void)r;
    return IoResult::Ok();
#endif
  }

  BeforeReplaceHook beforeReplace_;
  BeforeReplaceHook afterExchange_;
  SwapMethod method_;
  const bool leases_;  // rules files are read with a lease where the system has them
  // The run's user, which a run never changes.
  const uid_t euid_ = ::geteuid();
  const bool realIdsAreEffective_ = ::getuid() == euid_ && ::getgid() == ::getegid();
  std::vector<std::string> arguments_;
  bool utf8_ = false;
  bool stdoutClosed_ = false;
  uint64_t random_ = 1;
  // The folders open now, by the path they were opened under.
  std::map<std::string, std::weak_ptr<const Folder>> folders_;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv) {
  return RefuseNulPaths(std::make_unique<PosixPlatform>(argc, argv, nullptr, SwapMethod::Exchange,
                                                        nullptr, LeaseUse::WhereTheSystemHasThem));
}

std::unique_ptr<Platform> MakePosixPlatform(int argc, char** argv, BeforeReplaceHook beforeReplace,
                                            SwapMethod method, BeforeReplaceHook afterExchange,
                                            LeaseUse leases) {
  return RefuseNulPaths(std::make_unique<PosixPlatform>(argc, argv, std::move(beforeReplace),
                                                        method, std::move(afterExchange), leases));
}

}  // namespace tagmend
