// The POSIX platform's run lock: a write lock on the lock file TAGMEND.LCK
// in the rules folder, which only a user who may change the folder can open.
//
// A lock on the folder itself (flock on any descriptor of it) could be taken
// by every user who may read the folder, and so keep every run out. A write
// lock (fcntl F_WRLCK) wants a descriptor open for writing and a read lock
// one open for reading; the lock file grants both only to the classes of
// users (owner, group, others) that may write the folder, so nobody else can
// hold either. The lock is one of the open file description (Linux
// F_OFD_SETLK): two descriptors conflict even in one process; elsewhere a
// process lock (F_SETLK), as the program opens the file only once.
//
// The file is made when it is missing, and removed by the run that holds it
// at its end (or when a stopping signal ends the run), so that a finished
// run leaves the folder as it found it; one that a killed run left is taken
// over by the next. An existing file is trusted only when it is a regular
// file with one link whose owner may change the folder and whose mode grants
// nothing more than a file made here would.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // O_TMPFILE
#endif
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

#if defined(F_OFD_SETLK)
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

// How often a run that waits for the run lock tries it again.
constexpr int64_t kRunLockRetryNanoseconds = 100 * 1000 * 1000;
// How often the lock file's name may change under a run in a row before
// the run tries again only at the pace of a wait.
constexpr int kQuickRetries = 8;

// The read and write bits of each class.
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
constexpr mode_t kOtherReadWrite = S_IROTH | S_IWOTH;
constexpr mode_t kEveryWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// Removes the lock file `st` from the folder while the name still holds it.
void RemoveLockFile(int folder, const struct stat& st) {
  if (NameHolds(folder, kRunLockFileName, st)) ::unlinkat(folder, kRunLockFileName, 0);
}

// The run lock: the lock file, its lock and its name in the folder held.
class PosixRunLock : public RunLock {
 public:
  PosixRunLock(FolderRef folder, int fd, const struct stat& st)
      : folder_(std::move(folder)), fd_(fd), st_(st) {
    HoldRunLockSlot(folder_->fd(), kRunLockFileName, fd_.get());
  }
  // Removed while the lock is still held, and only when the name still
  // holds the file locked; a run waiting on it then finds the name empty or
  // another file there, and tries again.
  ~PosixRunLock() override {
    RemoveLockFile(folder_->fd(), st_);
    ReleaseRunLockSlot();
  }
  PosixRunLock(const PosixRunLock&) = delete;
  PosixRunLock& operator=(const PosixRunLock&) = delete;

 private:
  FolderRef folder_;
  Descriptor fd_;
  struct stat st_;
};

// Whether the user `uid` belongs to the group `gid`: for the running user
// (`self`) by the groups the process has, as the system judges its calls,
// for anybody else by the system's user and group database.
bool IsMember(uid_t uid, gid_t gid, uid_t self) {
  if (uid == self) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
  }
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (entry.pw_gid == gid) return true;
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    int count = static_cast<int>(groups.size());
#if defined(__APPLE__)
    // macOS counts groups as int.
    const int listed = ::getgrouplist(entry.pw_name, static_cast<int>(entry.pw_gid),
                                      reinterpret_cast<int*>(groups.data()), &count);
#else
    const int listed = ::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count);
#endif
    if (listed >= 0) {
      return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
    }
    groups.resize(static_cast<size_t>(std::max(count, static_cast<int>(groups.size()) * 2)));
  }
  return false;
}

// Whether the user `uid` may change the folder `folder` by its permission
// bits, class by class as the system judges them; root always may.
bool MayChangeFolder(uid_t uid, const struct stat& folder, uid_t self) {
  if (uid == 0) return true;
  if (uid == folder.st_uid) return (folder.st_mode & S_IWUSR) != 0;
  if (IsMember(uid, folder.st_gid, self)) return (folder.st_mode & S_IWGRP) != 0;
  return (folder.st_mode & S_IWOTH) != 0;
}

// The read and write bits a lock file owned by `file`'s owner and group may
// have in `folder`: each class only where every user in it may change the
// folder.
mode_t LockFileMode(const struct stat& file, const struct stat& folder, uid_t self) {
  mode_t mode = 0;
  const bool everybody = (folder.st_mode & kEveryWrite) == kEveryWrite;
  if (MayChangeFolder(file.st_uid, folder, self)) mode |= kOwnerReadWrite;
  if (everybody || (file.st_gid == folder.st_gid && (folder.st_mode & S_IWGRP) != 0)) {
    mode |= kGroupReadWrite;
  }
  if (everybody) mode |= kOtherReadWrite;
  return mode;
}

#if TAGMEND_HAVE_XATTR
bool HasAccessAcl(int fd) {
  return ::fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0;
}
#endif

// Why the lock file open at `fd` (looked at as `st`) is not to be trusted;
// nullptr when it is.
const char* Untrusted(int fd, const struct stat& st, const struct stat& folder, uid_t self) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return kLockFileNotOwnRemark;
  if (!MayChangeFolder(st.st_uid, folder, self)) return kLockFileOpenRemark;
  if ((st.st_mode & (kOwnerReadWrite | kGroupReadWrite | kOtherReadWrite) &
       ~LockFileMode(st, folder, self)) != 0) {
    return kLockFileOpenRemark;
  }
#if TAGMEND_HAVE_XATTR
  if (HasAccessAcl(fd)) return kLockFileOpenRemark;
#else
  (void)fd;
#endif
  return nullptr;
}

// A new lock file gets the folder's owner and group as root (root keeps it
// where the owner may not change the folder), otherwise the folder's group
// where the system lets it, and then the mode LockFileMode gives (never the
// umask's, nor an ACL the folder passes on).
void PrepareMadeFile(int fd, const struct stat& folder, uid_t self) {
  const bool toOwner = self == 0 && MayChangeFolder(folder.st_uid, folder, self);
  const bool given = toOwner && ::fchown(fd, folder.st_uid, folder.st_gid) == 0;
  // Where the folder's group cannot be given, the file keeps the maker's,
  // to which LockFileMode then grants nothing.
  [[maybe_unused]] const bool groupGiven =
      given || ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) == 0;
#if TAGMEND_HAVE_XATTR
  ::fremovexattr(fd, kAccessAcl);
#endif
  struct stat st;
  if (::fstat(fd, &st) == 0) ::fchmod(fd, LockFileMode(st, folder, self));
}

// What an open or a making of the lock file found.
enum class Opened { File, Again, NoLock, Refused };

// Tries the write lock on the whole file: 0, EAGAIN when another holds it,
// or the errno of a file system that takes no such lock.
int TryLock(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, kSetLock, &whole) == 0) return 0;
  return errno == EACCES ? EAGAIN : errno;
}

// Makes the missing lock file, its owner, group and mode given before any
// other run can open it: where Linux makes a file without a name, it is
// made so, given them, locked and only then named (a second run never finds
// a file it may not open yet, which would send it on without a lock);
// elsewhere it is made under its name with no rights, then given them.
// File with *fd; Again when another run made one first; NoLock with *err.
Opened MakeLockFile(int folderFd, const struct stat& folder, uid_t self, Descriptor* fd, int* err) {
#if defined(__linux__) && defined(O_TMPFILE)
  Descriptor unnamed(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0));
  if (unnamed.get() >= 0) {
    PrepareMadeFile(unnamed.get(), folder, self);
    TryLock(unnamed.get());  // nobody else can reach it yet
    const int linked = LinkUnnamed(unnamed.get(), folderFd, kRunLockFileName);
    if (linked == 0) {
      fd->reset(unnamed.release());
      return Opened::File;
    }
    if (linked == EEXIST) return Opened::Again;
    // No way to name it here: made under its name below.
  }
#endif
  fd->reset(::openat(folderFd, kRunLockFileName, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0));
  if (fd->get() < 0) {
    if (errno == EEXIST) return Opened::Again;
    *err = errno;
    return Opened::NoLock;
  }
  PrepareMadeFile(fd->get(), folder, self);
  return Opened::File;
}

// Opens the lock file, or makes it when it is missing (*made): File with
// *fd and *st; Again when the name changed in between; NoLock with *err
// when the run may not open or make it (it then goes on without a lock);
// Refused with *why for a file not to be trusted. A name that is no regular
// file is never opened (a device's open may do something).
Opened OpenLockFile(int folderFd, const struct stat& folder, uid_t self, Descriptor* fd,
                    struct stat* st, bool* made, int* err, const char** why) {
  *made = false;
  struct stat seen;
  if (::fstatat(folderFd, kRunLockFileName, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      *err = errno;
      return Opened::NoLock;
    }
    const Opened madeOne = MakeLockFile(folderFd, folder, self, fd, err);
    if (madeOne != Opened::File) return madeOne;
    *made = true;
  } else {
    if (!S_ISREG(seen.st_mode)) {
      *why = kLockFileNotOwnRemark;
      return Opened::Refused;
    }
    fd->reset(::openat(folderFd, kRunLockFileName, O_RDWR | kOpenFlags));
    if (fd->get() < 0) {
      if (errno == ENOENT) return Opened::Again;
      if (IsLinkRefusal(errno)) {
        *why = kLockFileNotOwnRemark;
        return Opened::Refused;
      }
      *err = errno;
      return Opened::NoLock;
    }
  }
  if (::fstat(fd->get(), st) != 0) {
    *err = errno;
    return Opened::NoLock;
  }
  *why = Untrusted(fd->get(), *st, folder, self);
  return *why == nullptr ? Opened::File : Opened::Refused;
}

}  // namespace

// A lock that another run holds is tried again until the wait is over; a
// lock taken on a file that the name no longer holds (its holder removed it
// at its end) is let go, and the file at the name is tried.
IoResult LockRulesFolder(FolderWalk& walk, const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting, std::unique_ptr<RunLock>* lock) {
  const std::string systemDir = SystemPath(dir);
  FolderRef folder;
  const IoResult opened = walk.OpenFolder(systemDir, &folder);
  if (!opened.ok()) return opened;
  struct stat folderSt;
  if (::fstat(folder->fd(), &folderSt) != 0) return Failure(systemDir, errno);
  const std::string lockPath = folder->At(kRunLockFileName);
  const int64_t deadline =
      MonotonicNanoseconds() + static_cast<int64_t>(std::max(waitSeconds, 0)) * 1000000000;
  bool told = false;
  int quickRetries = 0;
  // Waits one step; false once the wait is over.
  const auto pause = [deadline] {
    const int64_t left = deadline - MonotonicNanoseconds();
    if (left <= 0) return false;
    struct timespec step = {0,
                            static_cast<long>(std::min<int64_t>(kRunLockRetryNanoseconds, left))};
    ::nanosleep(&step, nullptr);
    return true;
  };
  const IoResult held = IoResult::Fail(kDosLockViolation, "another run holds " + systemDir);
  for (;; ++quickRetries) {
    // A name that keeps changing (someone who may change the folder makes
    // and removes files there) is tried at the pace of a wait.
    if (quickRetries > kQuickRetries && !pause()) return held;
    // From the making of the file to the handler's record of the lock (or
    // the file's removal), a stopping signal waits: it would leave the file
    // behind. A wait for another run's lock can be stopped.
    std::optional<StopSignalsBlocked> stopsWait;
    stopsWait.emplace();
    Descriptor fd;
    struct stat st;
    bool made = false;
    int err = 0;
    const char* why = nullptr;
    switch (OpenLockFile(folder->fd(), folderSt, walk.user(), &fd, &st, &made, &err, &why)) {
      case Opened::File:
        break;
      case Opened::Again:
        continue;
      case Opened::NoLock:
        return Failure(lockPath, err);
      case Opened::Refused:
        if (made) RemoveLockFile(folder->fd(), st);
        return IoResult::Refused(why);
    }
    int locked;
    while ((locked = TryLock(fd.get())) == EAGAIN) {
      stopsWait.reset();
      if (!told && waiting) waiting();
      told = true;
      if (!pause()) return held;
      stopsWait.emplace();
    }
    if (locked != 0) {
      // A file system that takes no such lock: the file made for it goes.
      if (made) RemoveLockFile(folder->fd(), st);
      return Failure(lockPath, locked);
    }
    if (NameHolds(folder->fd(), kRunLockFileName, st)) {
      *lock = std::make_unique<PosixRunLock>(folder, fd.release(), st);
      return IoResult::Ok();
    }
    // The lock is on a file that is gone: let go of it, and try the file
    // that the name holds now.
  }
}

}  // namespace tagmend::posix
