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
#include <atomic>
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
#include <set>
#include <utility>
#include <vector>

namespace tagmend {
namespace {

// The temporary files being written, for the handler of the stopping
// signals. A signal handler can reach nothing but process-wide statics, so
// this one piece of state cannot live in the platform object: each slot holds
// the descriptor of the folder a temporary file stands in (kept open while
// the slot is active), the names the file has there (the one it is made
// under and the one it is then given, each with a flag that says it is
// written), the descriptor the run holds the file by, and a flag that says
// whether the slot is in use. A group replacement holds up to
// kMaxTemporaries temporary files at once.
//
// The slots are written while the signals may come: only the run writes
// them, and the handler removes a name only while it holds the very file
// that the slot's descriptor holds (device and inode), so a slot that a
// signal finds half-filled makes the handler remove nothing else. The run
// fills a slot before it sets its flag, writes a name before it sets that
// name's flag, and clears the flag before it fills the slot again. A slot
// is active from just before the creating open; until that open's
// descriptor is stored (a signal that comes while the system makes the
// file is handled before the open returns), the handler removes the file
// under the first name, a random one of the form reserved for this, if it
// is an empty regular file: the one the open made.
constexpr int kMaxTemporaries = 80;
constexpr size_t kMaxTemporaryName = 64;
struct TemporarySlot {
  int folder;
  volatile sig_atomic_t fd;  // -1 until the file is made
  char names[2][kMaxTemporaryName];
  volatile sig_atomic_t named[2];
};
TemporarySlot g_temporaries[kMaxTemporaries];
volatile sig_atomic_t g_temporaryActive[kMaxTemporaries] = {};

// Removes the file of one active slot under each name it has.
void RemoveSlotFile(const TemporarySlot& slot) {
  const int fd = slot.fd;
  struct stat held;
  if (fd < 0) {
    // Being made: under its first name, empty.
    if (slot.named[0] && ::fstatat(slot.folder, slot.names[0], &held, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(held.st_mode) && held.st_size == 0) {
      ::unlinkat(slot.folder, slot.names[0], 0);
    }
    return;
  }
  if (::fstat(fd, &held) != 0) return;
  for (int n = 0; n < 2; ++n) {
    if (!slot.named[n]) continue;
    struct stat st;
    if (::fstatat(slot.folder, slot.names[n], &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_ino == held.st_ino && st.st_dev == held.st_dev) {
      ::unlinkat(slot.folder, slot.names[n], 0);
    }
  }
}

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
    if (g_temporaryActive[i]) RemoveSlotFile(g_temporaries[i]);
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

// The stopping signals held back for the life of a scope: a replacement's
// swap and its undoing happen while no handler can run in between.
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

// The names of this program's temporary files. A file's own name is
// ".tagmend-i", the inode number it was made with, "-" and the fingerprint
// of the text it is made for (16 hexadecimal digits); it gets it at once
// (made without a name and linked, or made under a first name,
// ".tagmend-n-" and ten random letters and digits, and renamed). Its own
// name proves what a later run finds under it: the file the name was made
// for has that inode; any other file there came in by an exchange that
// swapped the run's file out of a name, and the run's file is the one with
// that inode and that text. Nothing but the making of a file ever gives a
// first name. Earlier versions named their files ".tagmend-<process id>-"
// and six letters and digits, which proves nothing.
constexpr char kTemporaryPrefix[] = ".tagmend-";
constexpr char kProvisionalPrefix[] = ".tagmend-n-";
constexpr char kOwnNamePrefix[] = ".tagmend-i";
constexpr size_t kProvisionalRandom = 10;
constexpr size_t kFingerprintDigits = 16;

// The fingerprint of a text, fed in pieces of any size: its bytes taken
// eight at a time as little-endian words (so that it is the same on every
// machine that shares the folder), each word mixed in by a multiplication
// and a rotation, the last short word padded with zeros, then the length,
// and at the end the finalizer of splitmix64. 16 hexadecimal digits.
class TextFingerprint {
 public:
  void Add(const char* bytes, size_t size) {
    length_ += size;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (carried_ > 0 && i < size) Carry(b[i++]);
    for (; i + 8 <= size; i += 8) {
      uint64_t word = 0;
      for (int k = 7; k >= 0; --k) word = word << 8 | b[i + static_cast<size_t>(k)];
      Mix(word);
    }
    while (i < size) Carry(b[i++]);
  }

  std::string Text() const {
    uint64_t hash = hash_;
    if (carried_ > 0) hash = Mixed(hash, carry_);
    hash ^= length_;
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9u;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebu;
    hash ^= hash >> 31;
    static const char kHex[] = "0123456789abcdef";
    std::string text(kFingerprintDigits, '0');
    for (size_t i = kFingerprintDigits; i-- > 0; hash >>= 4) text[i] = kHex[hash & 15];
    return text;
  }

 private:
  static uint64_t Mixed(uint64_t hash, uint64_t word) {
    const uint64_t product = (hash ^ word) * 0x9e3779b97f4a7c15u;
    return product << 29 | product >> 35;
  }
  void Mix(uint64_t word) { hash_ = Mixed(hash_, word); }
  void Carry(unsigned char byte) {
    carry_ |= static_cast<uint64_t>(byte) << (8 * carried_);
    if (++carried_ == 8) {
      Mix(carry_);
      carry_ = 0;
      carried_ = 0;
    }
  }

  uint64_t hash_ = 0x243f6a8885a308d3u;
  uint64_t carry_ = 0;
  unsigned carried_ = 0;
  uint64_t length_ = 0;
};

std::string FingerprintOf(const std::string& text) {
  TextFingerprint fingerprint;
  fingerprint.Add(text.data(), text.size());
  return fingerprint.Text();
}

bool AllOf(const std::string& text, size_t from, size_t count, const char* allowed) {
  if (text.size() < from + count) return false;
  return text.find_first_not_of(allowed, from) >= from + count;
}

constexpr char kDigitChars[] = "0123456789";
constexpr char kAlnumChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// What a name of this program's temporary form says.
struct TemporaryName {
  enum class Form { None, Provisional, Own, EarlierVersion };
  Form form = Form::None;
  uint64_t inode = 0;       // Own: the inode the file was made with
  std::string fingerprint;  // Own: of the text it was made for
};

TemporaryName ParseTemporaryName(const std::string& name) {
  TemporaryName parsed;
  const size_t prefix = std::strlen(kTemporaryPrefix);
  if (name.compare(0, prefix, kTemporaryPrefix) != 0) return parsed;
  const size_t provisional = std::strlen(kProvisionalPrefix);
  if (name.compare(0, provisional, kProvisionalPrefix) == 0) {
    if (name.size() == provisional + kProvisionalRandom &&
        AllOf(name, provisional, kProvisionalRandom, kAlnumChars)) {
      parsed.form = TemporaryName::Form::Provisional;
    }
    return parsed;
  }
  const size_t own = std::strlen(kOwnNamePrefix);
  if (name.compare(0, own, kOwnNamePrefix) == 0) {
    const size_t dash = name.find('-', own);
    const size_t digits = dash == std::string::npos ? 0 : dash - own;
    if (digits == 0 || digits > 20 || name[own] == '0' || !AllOf(name, own, digits, kDigitChars) ||
        name.size() != dash + 1 + kFingerprintDigits ||
        !AllOf(name, dash + 1, kFingerprintDigits, "0123456789abcdef")) {
      return parsed;
    }
    errno = 0;
    const unsigned long long inode = std::strtoull(name.c_str() + own, nullptr, 10);
    if (errno != 0) return parsed;
    parsed.form = TemporaryName::Form::Own;
    parsed.inode = inode;
    parsed.fingerprint = name.substr(dash + 1);
    return parsed;
  }
  // An earlier version's: the process id (no leading zero), "-" and six
  // letters and digits.
  const size_t dash = name.find('-', prefix);
  const size_t digits = dash == std::string::npos ? 0 : dash - prefix;
  if (digits > 0 && digits <= 10 && name[prefix] != '0' &&
      AllOf(name, prefix, digits, kDigitChars) && name.size() == dash + 7 &&
      AllOf(name, dash + 1, 6, kAlnumChars)) {
    parsed.form = TemporaryName::Form::EarlierVersion;
  }
  return parsed;
}

// What the temporary files of a platform share: the state of the random
// part of their names, and the files the run could not remove.
struct TemporaryLedger {
  uint64_t random = 1;
  std::vector<TemporaryNote> unremoved;
};

// Gives the file at `from` the name `to` in the same folder, never in the
// place of a file that has that name already (EEXIST then): a rename that
// refuses to replace (Linux), else a hard link and the old name removed,
// else (a file system without either) a rename once the name is seen free.
// 0 or the errno of the failure; *both is set when the file has kept the
// old name beside the new one.
int NameExclusively(int folder, const char* from, const char* to, bool* both) {
  *both = false;
  const auto unsupported = [](int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
  };
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (!unsupported(errno)) return errno;
#endif
  if (::linkat(folder, from, folder, to, 0) == 0) {
    if (::unlinkat(folder, from, 0) == 0) return 0;
    *both = true;
    return errno;
  }
  if (errno != EPERM && errno != EMLINK && !unsupported(errno)) return errno;
  struct stat st;
  if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

// The temporary file of one replacement, in the folder of the file it
// replaces, made exclusively and named as above. The run holds an exclusive
// lock (flock) on it from its creation until it is renamed into place or
// removed, so that a sweep, of this run or of another in whatever process
// namespace or container, can tell a file of a run still at work. From its
// creation until then, a stopping signal removes it; on every way out that
// does not rename it (a failure, an exception) it is closed and removed. A
// file that cannot be removed goes to the ledger's `unremoved`.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Discard(); }

  // Creates the file for the text `contents` with `mode` (the umask and the
  // folder's default ACL then decide, as for any new file). False with
  // errno set when no file could be made; path() then names the pattern,
  // for the message.
  bool Create(const FolderRef& folder, mode_t mode, const std::string& contents,
              TemporaryLedger* ledger) {
    folder_ = folder;
    ledger_ = ledger;
    const std::string fingerprint = FingerprintOf(contents);
    int err = EEXIST;
    bool unnamed = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
      names_[0].clear();
      names_[1].clear();
      err = unnamed ? CreateUnnamed(mode, fingerprint) : CreateNamed(mode, fingerprint);
      if (err == 0) return true;
      if (err == EOPNOTSUPP) {
        unnamed = false;  // the system or the file system cannot: the other way
        continue;
      }
      // EEXIST: a leftover has the name; ENOENT: a sweep took a first name
      // away. Another file is made.
      if (err != EEXIST && err != ENOENT) break;
    }
    errno = err;
    return false;
  }

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  std::string path() const { return folder_ ? folder_->At(name_) : name_; }

  // Closes the descriptor written through; false with errno set when the
  // close reports an error (a late write failure on some file systems). The
  // lock stays, on a second descriptor of the file, until it is renamed or
  // removed.
  bool Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    if (lock_ < 0) {
      lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (lock_ < 0) {
        lock_ = fd;  // no descriptor to spare: this one holds the lock
        return true;
      }
      if (slot_ >= 0) g_temporaries[slot_].fd = lock_;
    }
    return ::close(fd) == 0;
  }

  // The name no longer holds a file of this run to remove: the new file
  // stands under the name it replaced (or, after a swap that could not be
  // undone, the other file stands under this one).
  void Renamed() {
    holds_[0] = holds_[1] = false;
    Release();
    CloseAll();
  }

  // Closes and removes the file, under each name it has, if it is still
  // there; a name that holds another file by now is left to it.
  void Discard() {
    for (int n = 0; n < 2; ++n) {
      if (!holds_[n]) continue;
      holds_[n] = false;
      const int err = RemoveOwn(names_[n]);
      if (err != 0 && ledger_ != nullptr) {
        TemporaryNote note;
        note.kind = TemporaryNote::Kind::NotRemoved;
        note.name = folder_->At(names_[n]);
        note.code = PosixDosCode(err, note.name);
        ledger_->unremoved.push_back(std::move(note));
      }
    }
    Release();
    CloseAll();
  }

 private:
  // Where Linux makes a file without a name (O_TMPFILE): made, locked and
  // then linked under its own name, so that a kill before the link leaves
  // nothing and the file is locked from the moment it has a name. 0, an
  // errno, or EOPNOTSUPP where this way is not to be had.
  int CreateUnnamed(mode_t mode, const std::string& fingerprint) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (!TakeSlot()) return EMFILE;
    const int fd = ::openat(folder_->fd(), ".", O_TMPFILE | O_RDWR | kOpenFlags, mode);
    if (fd < 0) {
      const int err = errno;
      Release();
      // Without O_TMPFILE in the kernel the open takes a folder (EISDIR).
      return err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? EOPNOTSUPP : err;
    }
    fd_ = fd;
    g_temporaries[slot_].fd = fd;
    ::flock(fd, LOCK_EX | LOCK_NB);  // nobody else can reach it yet
    const int err = NameAfterInode(fingerprint);
    if (err != 0) {
      Discard();
      return err;
    }
    // Linked by the descriptor itself (which the system allows root, and
    // newer systems the file's maker), else through the process's own view
    // of it in /proc.
    const int folder = folder_->fd();
    const char* name = names_[1].c_str();
    int linked = ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
    if (linked == ENOENT) {
      const std::string own = "/proc/self/fd/" + std::to_string(fd);
      linked = ::linkat(AT_FDCWD, own.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (linked == 0) {
      holds_[1] = true;
      name_ = names_[1];
      return 0;
    }
    Discard();
    return linked == ENOENT || linked == EPERM || linked == EOPNOTSUPP ? EOPNOTSUPP : linked;
#else
    (void)mode;
    (void)fingerprint;
    return EOPNOTSUPP;
#endif
  }

  // Elsewhere: made exclusively under a first name, locked, and renamed to
  // its own. 0 or an errno.
  int CreateNamed(mode_t mode, const std::string& fingerprint) {
    names_[0] = kProvisionalPrefix + RandomPart(&ledger_->random, kProvisionalRandom);
    name_ = names_[0];
    if (!TakeSlot()) return EMFILE;
    const int fd =
        ::openat(folder_->fd(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, mode);
    if (fd < 0) {
      const int err = errno;
      Release();
      return err;
    }
    fd_ = fd;
    g_temporaries[slot_].fd = fd;
    holds_[0] = true;
    // A sweep that found the file in the moment before holds it now, and
    // removes it: another one is made.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      Discard();
      return EEXIST;
    }
    int err = NameAfterInode(fingerprint);
    if (err == 0) {
      bool both = false;
      err = NameExclusively(folder_->fd(), names_[0].c_str(), names_[1].c_str(), &both);
      if (err == 0 || both) {
        holds_[0] = both;
        holds_[1] = true;
        name_ = names_[1];
      }
    }
    if (err != 0) Discard();
    return err;
  }

  // The file's own name, from its inode, to the slot before the file takes it.
  int NameAfterInode(const std::string& fingerprint) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    names_[1] = kOwnNamePrefix + std::to_string(static_cast<unsigned long long>(st.st_ino)) + "-" +
                fingerprint;
    NameSlot(1);
    return 0;
  }

  static std::string RandomPart(uint64_t* state, size_t length) {
    // xorshift64*: the names need only be hard to guess ahead of a run and
    // unlikely to meet.
    std::string part(length, 'X');
    for (size_t i = 0; i < length; i += 6) {
      uint64_t x = *state;
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      *state = x;
      uint64_t value = x * 2685821657736338717u;
      for (size_t j = i; j < std::min(length, i + 6); ++j) {
        part[j] = kAlnumChars[value % 62];
        value /= 62;
      }
    }
    return part;
  }

  // Removes `name` while it holds this file: 0, or the errno of a refusal.
  int RemoveOwn(const std::string& name) const {
    struct stat st;
    if (::fstatat(folder_->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (inode_ != 0 && (st.st_ino != inode_ || st.st_dev != device_)) return 0;
    if (::unlinkat(folder_->fd(), name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    return errno;
  }

  // A free slot of the handler's, filled with the provisional name.
  bool TakeSlot() {
    int slot = 0;
    while (slot < kMaxTemporaries && g_temporaryActive[slot]) ++slot;
    if (slot == kMaxTemporaries) return false;
    TemporarySlot& s = g_temporaries[slot];
    s.folder = folder_->fd();
    s.fd = -1;
    s.named[0] = s.named[1] = 0;
    slot_ = slot;
    if (!names_[0].empty()) NameSlot(0);
    g_temporaryActive[slot] = 1;
    return true;
  }

  void NameSlot(int n) {
    if (slot_ < 0 || names_[n].size() >= kMaxTemporaryName) return;
    TemporarySlot& s = g_temporaries[slot_];
    std::memcpy(s.names[n], names_[n].c_str(), names_[n].size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.named[n] = 1;
  }

  void Release() {
    if (slot_ >= 0) {
      g_temporaryActive[slot_] = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    slot_ = -1;
  }

  void CloseAll() {
    if (fd_ >= 0) ::close(fd_);
    if (lock_ >= 0) ::close(lock_);
    fd_ = lock_ = -1;
  }

  FolderRef folder_;
  TemporaryLedger* ledger_ = nullptr;
  int fd_ = -1;    // written through, until Close
  int lock_ = -1;  // holds the lock from Close on
  int slot_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string names_[2];  // the provisional name, the file's own
  bool holds_[2] = {};    // which of them the file has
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
  // An entry that the file system takes only in part (a full disk, a quota,
  // a size limit) is cut back to where it began, so that no part of a line
  // stays; the failure is the one the rest of it meets.
  IoResult Append(const std::string& bytes) override {
    size_t done = 0;
    off_t start = -1;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      const int err = n < 0 ? errno : ENOSPC;  // a write that takes nothing: no room
      if (n <= 0) {
        if (done > 0) CutBack(start, done);
        return Failure(path_, err);
      }
      // Appended at the end: the entry begins where this part does.
      if (done == 0 && static_cast<size_t>(n) < bytes.size()) {
        start = ::lseek(fd_, 0, SEEK_CUR) - static_cast<off_t>(n);
      }
      done += static_cast<size_t>(n);
    }
    return IoResult::Ok();
  }

 private:
  // Cuts the file back to `start`, where the `written` bytes of an entry
  // began, while nothing of another writer follows them.
  void CutBack(off_t start, size_t written) const {
    struct stat st;
    if (start >= 0 && ::fstat(fd_, &st) == 0 && st.st_size == start + static_cast<off_t>(written)) {
      const int cut = ::ftruncate(fd_, start);
      (void)cut;  // what stays is the failure reported anyway
    }
  }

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

// The names of a folder and the inode numbers its listing gives them.
struct ListedName {
  std::string name;
  uint64_t inode = 0;
};

// 0, or the errno of a listing that failed.
int ListNames(const Folder& folder, std::vector<ListedName>* names) {
  names->clear();
  const int listing = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    const int err = errno;
    if (listing >= 0) ::close(listing);
    return err;
  }
  int failed = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      failed = errno;
      break;
    }
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back({name, static_cast<uint64_t>(e->d_ino)});
  }
  ::closedir(d);
  if (failed != 0) names->clear();
  return failed;
}

// The sweep of one folder's temporary files (Platform::RemoveStaleTemporaries).
// Every file is opened (never through a link) and locked before anything is
// done with it: a lock that is taken already is a run at work, and a sweep
// that holds the lock keeps a second sweep away from the file.
class TemporarySweep {
 public:
  explicit TemporarySweep(const Folder& folder) : folder_(folder) {}

  // 0, or the errno of a first listing that failed.
  int Run(std::vector<TemporaryNote>* notes) {
    std::vector<std::pair<std::string, TemporaryNote>> told;
    std::set<std::string> decided;
    std::vector<std::string> left;  // swapped-out files not put back
    // A file put back may free the name that another one came from (two
    // runs killed in exchanges of one name): the ones left are tried again.
    for (int pass = 0; pass < kMostPasses; ++pass) {
      const int err = ListNames(folder_, &listing_);
      if (err != 0) {
        if (pass == 0) return err;
        break;
      }
      std::vector<std::string> temporaries;
      for (const ListedName& entry : listing_) {
        if (entry.name.compare(0, std::strlen(kTemporaryPrefix), kTemporaryPrefix) == 0 &&
            decided.count(entry.name) == 0) {
          temporaries.push_back(entry.name);
        }
      }
      std::sort(temporaries.begin(), temporaries.end());
      left.clear();
      bool putBack = false;
      for (const std::string& name : temporaries) {
        const Outcome outcome = Deal(name, &told);
        if (outcome == Outcome::LeftSwappedOut) {
          left.push_back(name);
        } else {
          decided.insert(name);
          putBack = putBack || outcome == Outcome::PutBack;
        }
      }
      if (!putBack) break;
    }
    for (const std::string& name : left) {
      TemporaryNote note;
      note.kind = TemporaryNote::Kind::LeftSwappedOut;
      note.name = name;
      told.emplace_back(name, std::move(note));
    }
    std::stable_sort(told.begin(), told.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : told) notes->push_back(std::move(entry.second));
    return 0;
  }

 private:
  static constexpr int kMostPasses = 8;

  enum class Outcome {
    Told,            // a note went to `told`
    PutBack,         // the same, for a file put back
    LeftSwappedOut,  // a swapped-out file that could not be put back (yet)
    Nothing,         // not a file of this program's, gone, or of a run at work
  };

  void Tell(std::vector<std::pair<std::string, TemporaryNote>>* told, const std::string& temporary,
            TemporaryNote::Kind kind, const std::string& name, int code = kDosOk) const {
    TemporaryNote note;
    note.kind = kind;
    note.name = name;
    note.code = code;
    told->emplace_back(temporary, std::move(note));
  }

  // Removes the file under `name` while the name holds it (the file at
  // `st`); tells what became of it.
  Outcome RemoveFile(const std::string& name, const struct stat& st,
                     std::vector<std::pair<std::string, TemporaryNote>>* told) const {
    const int err = RemoveIfStill(name, st);
    if (err == ENOENT) return Outcome::Nothing;
    if (err != 0) {
      Tell(told, name, TemporaryNote::Kind::NotRemoved, name, PosixDosCode(err, folder_.At(name)));
      return Outcome::Told;
    }
    Tell(told, name, TemporaryNote::Kind::Removed, name);
    return Outcome::Told;
  }

  // 0 once `name`, still the file at `st`, is removed; ENOENT when it holds
  // that file no more; otherwise the errno of the refusal.
  int RemoveIfStill(const std::string& name, const struct stat& st) const {
    struct stat now;
    if (::fstatat(folder_.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
      return ENOENT;
    }
    if (::unlinkat(folder_.fd(), name.c_str(), 0) == 0) return 0;
    return errno;
  }

  // Opens `name` (no link followed, never blocking) and takes its lock.
  // 0, EWOULDBLOCK for a lock taken already, or another errno; *fd is open
  // on success and on EWOULDBLOCK.
  int OpenLocked(const std::string& name, Descriptor* fd, struct stat* st) const {
    // Nothing but a regular file is opened at all (a device could act on it).
    if (::fstatat(folder_.fd(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st->st_mode)) return ELOOP;
    if (!S_ISREG(st->st_mode)) return EISDIR;
    fd->reset(::openat(folder_.fd(), name.c_str(), O_RDONLY | kOpenFlags));
    if (fd->get() < 0) return errno;
    if (::fstat(fd->get(), st) != 0) return errno;
    if (!S_ISREG(st->st_mode)) return EISDIR;
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return errno;
    // The name still holds the file locked.
    struct stat now;
    if (::fstatat(folder_.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_ino != st->st_ino || now.st_dev != st->st_dev) {
      return ENOENT;
    }
    return 0;
  }

  Outcome Deal(const std::string& name, std::vector<std::pair<std::string, TemporaryNote>>* told) {
    const TemporaryName parsed = ParseTemporaryName(name);
    if (parsed.form == TemporaryName::Form::None) return Outcome::Nothing;
    Descriptor fd;
    struct stat st;
    const int err = OpenLocked(name, &fd, &st);
    if (err == EWOULDBLOCK) return Outcome::Nothing;  // a run at work
    // Gone, a link, a folder or a device: never a file of this program's.
    if (err == ENOENT || err == EISDIR || err == ENXIO || IsLinkRefusal(err)) {
      return Outcome::Nothing;
    }
    if (err == EACCES || err == EPERM) {
      // Another user's file that this run may not even open: it cannot be
      // told ended, so it is not removed.
      Tell(told, name, TemporaryNote::Kind::NotRemoved, name, PosixDosCode(err, folder_.At(name)));
      return Outcome::Told;
    }
    if (err != 0) {
      // No lock to be had on this file system: whether its run has ended
      // cannot be told.
      Tell(told, name, TemporaryNote::Kind::LeftUnproved, name);
      return Outcome::Told;
    }
    switch (parsed.form) {
      case TemporaryName::Form::Provisional:
        // Left in the moment between its creation and its own name: empty.
        if (st.st_size == 0) return RemoveFile(name, st, told);
        Tell(told, name, TemporaryNote::Kind::LeftUnproved, name);
        return Outcome::Told;
      case TemporaryName::Form::EarlierVersion:
        Tell(told, name, TemporaryNote::Kind::LeftUnproved, name);
        return Outcome::Told;
      case TemporaryName::Form::Own:
        if (static_cast<uint64_t>(st.st_ino) == parsed.inode) return RemoveFile(name, st, told);
        return PutBack(name, parsed, st, told);
      case TemporaryName::Form::None:
        break;
    }
    return Outcome::Nothing;
  }

  // The temporary `name` holds a file `swapped` that an exchange swapped
  // out of its name; the ended run's file has the inode and the text that
  // the temporary's name gives. Where one name of the folder holds that
  // file, unchanged, the two are exchanged again and the run's file goes.
  Outcome PutBack(const std::string& name, const TemporaryName& parsed, const struct stat& swapped,
                  std::vector<std::pair<std::string, TemporaryNote>>* told) const {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    std::string home;
    if (!FindRunFile(parsed.inode, swapped.st_dev, &home)) return Outcome::LeftSwappedOut;
    Descriptor runFile;
    struct stat st;
    const int err = OpenLocked(home, &runFile, &st);
    if (err == EWOULDBLOCK) return Outcome::Nothing;  // the run is at work yet
    if (err != 0 || static_cast<uint64_t>(st.st_ino) != parsed.inode ||
        st.st_dev != swapped.st_dev || !HoldsText(runFile.get(), parsed.fingerprint)) {
      return Outcome::LeftSwappedOut;
    }
    const int folder = folder_.fd();
    if (::renameat2(folder, name.c_str(), folder, home.c_str(), RENAME_EXCHANGE) != 0) {
      return Outcome::LeftSwappedOut;
    }
    struct stat out, back;
    const bool exchanged = ::fstatat(folder, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                           ::fstatat(folder, home.c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 &&
                           out.st_ino == st.st_ino && out.st_dev == st.st_dev &&
                           back.st_ino == swapped.st_ino && back.st_dev == swapped.st_dev;
    if (!exchanged) {
      // Another program changed one of the names meanwhile: undone.
      ::renameat2(folder, name.c_str(), folder, home.c_str(), RENAME_EXCHANGE);
      return Outcome::LeftSwappedOut;
    }
    Tell(told, name, TemporaryNote::Kind::PutBack, home);
    const int removed = RemoveIfStill(name, st);
    if (removed != 0 && removed != ENOENT) {
      Tell(told, name, TemporaryNote::Kind::NotRemoved, name,
           PosixDosCode(removed, folder_.At(name)));
    }
    return Outcome::PutBack;
#else
    // Without an exchange no run swaps a file out.
    (void)parsed;
    (void)swapped;
    (void)told;
    return name.empty() ? Outcome::Nothing : Outcome::LeftSwappedOut;
#endif
  }

  // The one name of the folder, other than a temporary file's, that holds
  // the file with `inode`: by the inode numbers of the listing, and where
  // none matches there (a file system whose listing tells other numbers),
  // by a look at each name.
  bool FindRunFile(uint64_t inode, dev_t device, std::string* home) const {
    std::vector<std::string> found;
    for (int look = 0; look < 2 && found.empty(); ++look) {
      for (const ListedName& entry : listing_) {
        if (entry.name.compare(0, std::strlen(kTemporaryPrefix), kTemporaryPrefix) == 0) continue;
        if (look == 0 && entry.inode != inode) continue;
        struct stat st;
        if (::fstatat(folder_.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_ino) == inode &&
            st.st_dev == device) {
          found.push_back(entry.name);
        }
      }
    }
    if (found.size() != 1) return false;
    *home = found.front();
    return true;
  }

  // Whether the file open at `fd` holds the text with `fingerprint`.
  static bool HoldsText(int fd, const std::string& fingerprint) {
    char buffer[65536];
    TextFingerprint text;
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      text.Add(buffer, static_cast<size_t>(n));
      at += n;
    }
    return text.Text() == fingerprint;
  }

  const Folder& folder_;
  std::vector<ListedName> listing_;
};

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
    temporaries_.random =
        (static_cast<uint64_t>(now.tv_nsec) << 20 ^ static_cast<uint64_t>(now.tv_sec) ^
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
    // The folder as the run entered it, links held to the rule.
    FolderRef folder;
    const IoResult opened = OpenFolder(systemDir, &folder);
    if (!opened.ok()) return opened;
    const int listing = ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (d == nullptr) {
      const int err = errno;
      if (listing >= 0) ::close(listing);
      // A folder that is not there (any more) is a path not found.
      if (err == ENOENT) return IoResult::Fail(kDosPathNotFound, std::strerror(err));
      return Failure(systemDir, err);
    }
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
                                  std::vector<TemporaryNote>* notes) override {
    notes->clear();
    const std::string systemDir = SystemPath(dir);
    FolderRef folder;
    const IoResult opened = OpenFolder(systemDir, &folder);
    if (!opened.ok()) return opened;
    const int err = TemporarySweep(*folder).Run(notes);
    return err == 0 ? IoResult::Ok() : Failure(systemDir, err);
  }

  void KeepFoldersOpen(bool keep) override {
    keepFolders_ = keep;
    if (!keep) keptFolders_.clear();
  }

  std::vector<TemporaryNote> TakeUnremovedTemporaries() override {
    std::vector<TemporaryNote> unremoved;
    unremoved.swap(temporaries_.unremoved);
    return unremoved;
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

  // The folder at `systemPath`, entered (EnterFolder) once while anything
  // in it is in use, and once per run while the run keeps its folders: the
  // listings, reads, replacements and time settings of a run's files all
  // work in the folder that was found first.
  IoResult OpenFolder(const std::string& systemPath, FolderRef* folder) {
    std::string key = systemPath;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    if (key.empty()) key = ".";
    auto known = folders_.find(key);
    if (known != folders_.end()) {
      *folder = known->second.lock();
      if (*folder) return IoResult::Ok();
    }
    int fd = AT_FDCWD;
    int linksLeft = kMostLinks;
    const int err = key == "." ? 0 : EnterFolder(AT_FDCWD, key, &linksLeft, &fd);
    if (err != 0) {
      // A folder that is not there: its path is not found.
      return err == ENOENT ? IoResult::Fail(kDosPathNotFound, std::strerror(err))
                           : Failure(key, err);
    }
    *folder = std::make_shared<const Folder>(fd, key);
    for (auto it = folders_.begin(); it != folders_.end();) {
      it = it->second.expired() ? folders_.erase(it) : std::next(it);
    }
    folders_[key] = *folder;
    if (keepFolders_) keptFolders_.push_back(*folder);
    return IoResult::Ok();
  }

  // Enters the folder that `path` names, one name at a time, from the folder
  // `from` (a descriptor, or AT_FDCWD for the current folder, which is
  // taken as it is) or, for an absolute path, from the root; no symbolic
  // link is followed by the system. A link met on the way is read and its
  // text entered the same way, and it is followed only when it belongs to
  // the running user or to the owner of the folder it leads to (so every
  // link of a chain is held to the rule); at most *linksLeft links in all.
  // 0 with *fd the folder's new descriptor (AT_FDCWD for the current folder
  // itself), or the errno of the failure: EACCES for a link that may not be
  // followed.
  int EnterFolder(int from, const std::string& path, int* linksLeft, int* fd) const {
    Descriptor held;  // the folder reached so far, when it is not `from`
    int at = from;
    if (!path.empty() && path[0] == '/') {
      held.reset(::openat(AT_FDCWD, "/", kFolderFlags));
      if (held.get() < 0) return errno;
      at = held.get();
    }
    for (size_t start = 0; start <= path.size();) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string step = path.substr(start, end - start);
      start = end + 1;
      if (step.empty() || step == ".") continue;
      int next = ::openat(at, step.c_str(), kFolderFlags | O_NOFOLLOW);
      if (next < 0) {
        const int err = errno;
        // A link, with O_NOFOLLOW and O_DIRECTORY, is "not a folder" (or a
        // loop); a look at the entry tells.
        if (err != ENOTDIR && !IsLinkRefusal(err)) return err;
        const int followed = FollowFolderLink(at, step, linksLeft, &next);
        if (followed < 0) return err;  // no link: the failure stands
        if (followed > 0) return followed;
      }
      held.reset(next);
      at = next;
    }
    if (held.get() >= 0) {
      *fd = held.release();
      return 0;
    }
    if (from == AT_FDCWD) {
      *fd = AT_FDCWD;
      return 0;
    }
    *fd = ::openat(from, ".", kFolderFlags);
    return *fd >= 0 ? 0 : errno;
  }

  // Follows the symbolic link `name` in the folder `at` to a folder, as
  // EnterFolder has it: 0 with *fd that folder, -1 when `name` is no link,
  // or the errno of the failure. The link is read between two looks at it,
  // so that its owner and its text are those of one and the same link.
  int FollowFolderLink(int at, const std::string& name, int* linksLeft, int* fd) const {
    struct stat before, after;
    char text[PATH_MAX];
    ssize_t length = -1;
    for (int attempt = 0; length < 0; ++attempt) {
      if (attempt == 4) return ELOOP;  // a link that is replaced over and over
      if (::fstatat(at, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      if (!S_ISLNK(before.st_mode)) return -1;
      length = ::readlinkat(at, name.c_str(), text, sizeof text);
      if (length < 0) return errno;
      if (static_cast<size_t>(length) >= sizeof text) return ENAMETOOLONG;
      if (::fstatat(at, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      if (!S_ISLNK(after.st_mode) || after.st_ino != before.st_ino ||
          after.st_dev != before.st_dev) {
        length = -1;  // the link was replaced while it was read
      }
    }
    if (--*linksLeft < 0) return ELOOP;
    if (length == 0) return ENOENT;
    int target = -1;
    const int err =
        EnterFolder(at, std::string(text, static_cast<size_t>(length)), linksLeft, &target);
    if (err != 0) return err;
    struct stat folder;
    const int looked = target == AT_FDCWD ? ::stat(".", &folder) : ::fstat(target, &folder);
    if (looked != 0 || (before.st_uid != euid_ && before.st_uid != folder.st_uid)) {
      const int refused = looked != 0 ? errno : EACCES;
      if (target != AT_FDCWD) ::close(target);
      return refused;
    }
    *fd = target;
    return 0;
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
      // Relative to the folder of the link, as the system reads it, and
      // with every link on the way held to the rule.
      int opened = -1;
      int linksLeft = kMostLinks;
      const int err = EnterFolder(fd, folderPart, &linksLeft, &opened);
      if (err != 0) return Failure(shown, err);
      if (opened == AT_FDCWD) opened = ::openat(AT_FDCWD, ".", kFolderFlags);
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
    if (!temp.Create(r->place.folder, r->exists ? 0600 : 0666, contents, &temporaries_)) {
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
  // The random part of the temporary files' names, and the files the run
  // could not remove.
  TemporaryLedger temporaries_;
  // The folders open now, by the path they were opened under, and those
  // that a run keeps open.
  std::map<std::string, std::weak_ptr<const Folder>> folders_;
  bool keepFolders_ = false;
  std::vector<FolderRef> keptFolders_;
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
