// The POSIX platform's folder listings, each whole or a failure, with what
// every entry leads to; and the sweep of the temporary files that runs
// which have ended left behind: removed where their own name proves them a
// run's own text, put back where an exchange had swapped a file out.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // renameat2
#endif
#include <dirent.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

// The names of a folder and the inode numbers its listing gives them.
struct ListedName {
  std::string name;
  uint64_t inode = 0;
};

// The entries of an open folder, "." and ".." left out, in readdir's
// order, read through a descriptor of its own.
class FolderListing {
 public:
  explicit FolderListing(int folderFd) {
    const int fd = OpenFolderToRead(folderFd);
    dir_ = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir_ == nullptr) {
      error_ = errno;
      if (fd >= 0) ::close(fd);
    }
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  // The errno of the open, or of the read that ended the listing; 0 when
  // neither failed.
  int error() const { return error_; }
  // The listing's descriptor, to look entries up from.
  int fd() const { return ::dirfd(dir_); }

  // The next entry; null at the end of the folder or when the read fails.
  const struct dirent* Next() {
    if (dir_ == nullptr) return nullptr;
    for (;;) {
      errno = 0;
      const struct dirent* e = ::readdir(dir_);
      if (e == nullptr) {
        error_ = errno;
        return nullptr;
      }
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return e;
    }
  }

 private:
  DIR* dir_ = nullptr;
  int error_ = 0;
};

// 0, or the errno of a listing that failed.
int ListNames(const Folder& folder, std::vector<ListedName>* names) {
  names->clear();
  FolderListing listing(folder.fd());
  while (const struct dirent* e = listing.Next()) {
    names->push_back({e->d_name, static_cast<uint64_t>(e->d_ino)});
  }
  if (listing.error() != 0) names->clear();
  return listing.error();
}

// Nanoseconds since the epoch of a file's last change of its inode (ctime),
// which no call but the system's own sets: an exchange sets it on both files.
int64_t ChangedAt(const struct stat& st) {
#if defined(__APPLE__)
  return static_cast<int64_t>(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
#else
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
}

// How far apart the change times of the two files of one exchange may be:
// the system sets each in the same call, to a clock that may tick between
// the two, on some file systems in whole seconds.
constexpr int64_t kOneExchange = 1000000000;

// The sweep of one folder's temporary files (Platform::RemoveStaleTemporaries).
// One listing, and one look at each temporary name; where a temporary holds
// a file that an exchange swapped out, a look at the name that file came
// from, found by the inode numbers of the listing (or, on a file system
// whose listing tells other numbers than its files do, by one look at each
// name of the folder, once). Nothing is done on a name or a number alone:
// anyone who may make files in the folder can make those. A file is removed
// only where it has the inode its name was made from and no other name (a
// run's file never has another; a name linked to someone else's file does);
// a swapped-out file goes back only where it and the file under its old
// name have one owner, one link each, and change times of one exchange
// (which no user can give a file of another, nor set at all), and the file
// under the name still holds the ended run's text. Every file acted on is
// opened (never through a link) and locked first: a lock taken already is a
// run at work, and a sweep that holds the lock keeps a second one away.
class TemporarySweep {
 public:
  explicit TemporarySweep(const Folder& folder) : folder_(folder) {}

  // 0, or the errno of a listing that failed.
  int Run(std::vector<TemporaryNote>* notes) {
    const int err = ListNames(folder_, &listing_);
    if (err != 0) return err;
    const size_t prefix = std::strlen(kTemporaryPrefix);
    std::vector<std::string> temporaries;
    for (const ListedName& entry : listing_) {
      if (entry.name.compare(0, prefix, kTemporaryPrefix) == 0) {
        temporaries.push_back(entry.name);
        listedInode_[entry.name] = entry.inode;
      } else {
        byListedInode_.emplace(entry.inode, entry.name);
      }
    }
    std::sort(temporaries.begin(), temporaries.end());
    for (const std::string& name : temporaries) Deal(name);
    // What still waits for its run file to come to a name (PutBackAt) stays.
    for (const auto& waiting : waiting_) {
      Tell(waiting.second, TemporaryNote::Kind::LeftSwappedOut, waiting.second);
    }
    std::stable_sort(told_.begin(), told_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : told_) notes->push_back(std::move(entry.second));
    return 0;
  }

 private:
  void Tell(const std::string& temporary, TemporaryNote::Kind kind, const std::string& name,
            int code = kDosOk) {
    TemporaryNote note;
    note.kind = kind;
    note.name = name;
    note.code = code;
    told_.emplace_back(temporary, std::move(note));
  }

  // Removes the file under `name` while the name holds it (the file at
  // `st`), and tells what became of it.
  void RemoveFile(const std::string& name, const struct stat& st) {
    const int err = RemoveIfStill(name, st);
    if (err == ENOENT) return;
    if (err != 0) {
      Tell(name, TemporaryNote::Kind::NotRemoved, name, PosixDosCode(err, folder_.At(name)));
      return;
    }
    Tell(name, TemporaryNote::Kind::Removed, name);
  }

  // 0 once `name`, still the file at `st`, is removed; ENOENT when it holds
  // that file no more; otherwise the errno of the refusal.
  int RemoveIfStill(const std::string& name, const struct stat& st) const {
    if (!NameHolds(folder_.fd(), name, st)) return ENOENT;
    if (::unlinkat(folder_.fd(), name.c_str(), 0) == 0) return 0;
    return errno;
  }

  // Opens `name`, the regular file looked at as `st` (no link followed,
  // never blocking), and takes its lock. 0, EWOULDBLOCK for a lock taken
  // already, ENOENT when the name holds another file now, or another errno.
  int OpenLocked(const std::string& name, const struct stat& st, Descriptor* fd) const {
    fd->reset(::openat(folder_.fd(), name.c_str(), O_RDONLY | kOpenFlags));
    if (fd->get() < 0) return errno;
    struct stat opened;
    if (::fstat(fd->get(), &opened) != 0) return errno;
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) return ENOENT;
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return errno;
    // The name still holds the file locked.
    return NameHolds(folder_.fd(), name, st) ? 0 : ENOENT;
  }

  // What a failed OpenLocked of the temporary `name` tells: true when it
  // is done with (a run at work, gone, told).
  bool Refused(const std::string& name, int err) {
    if (err == 0) return false;
    if (err == EWOULDBLOCK || err == ENOENT || err == ENXIO || IsLinkRefusal(err)) return true;
    if (err == EACCES || err == EPERM) {
      // Another user's file that this run may not even open: it cannot be
      // told ended, so it is not removed.
      Tell(name, TemporaryNote::Kind::NotRemoved, name, PosixDosCode(err, folder_.At(name)));
    } else {
      // No lock to be had on this file system: whether its run has ended
      // cannot be told.
      Tell(name, TemporaryNote::Kind::LeftUnproved, name);
    }
    return true;
  }

  void Deal(const std::string& name) {
    const TemporaryName parsed = ParseTemporaryName(name);
    if (parsed.form == TemporaryName::Form::None) return;
    struct stat st;
    // Nothing but a regular file is opened at all (a device could act on
    // it); a link, a folder or a name gone is never a file of this program's.
    if (::fstatat(folder_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == EACCES || errno == EPERM) Refused(name, errno);
      return;
    }
    if (!S_ISREG(st.st_mode)) return;
    const auto listed = listedInode_.find(name);
    if (listed != listedInode_.end() && listed->second != static_cast<uint64_t>(st.st_ino)) {
      listingTellsInodes_ = false;
    }
    Descriptor fd;
    switch (parsed.form) {
      case TemporaryName::Form::Provisional:
        // Left in the moment between its creation and its own name: empty.
        if (Refused(name, OpenLocked(name, st, &fd))) return;
        if (st.st_size == 0 && st.st_nlink == 1) {
          RemoveFile(name, st);
        } else {
          Tell(name, TemporaryNote::Kind::LeftUnproved, name);
        }
        return;
      case TemporaryName::Form::EarlierVersion:
        if (Refused(name, OpenLocked(name, st, &fd))) return;
        Tell(name, TemporaryNote::Kind::LeftUnproved, name);
        return;
      case TemporaryName::Form::Own:
        if (static_cast<uint64_t>(st.st_ino) == parsed.inode) {
          if (Refused(name, OpenLocked(name, st, &fd))) return;
          // A second name (a link planted to another file) proves the
          // file no run's own.
          if (st.st_nlink == 1) {
            RemoveFile(name, st);
          } else {
            Tell(name, TemporaryNote::Kind::LeftUnproved, name);
          }
          return;
        }
        PutBack(name, parsed, st);
        return;
      case TemporaryName::Form::None:
        break;
    }
  }

  // The temporary `name` holds a file `swapped` that an exchange swapped
  // out of its name; the ended run's file has the inode and the text that
  // the temporary's name gives. Where one name of the folder holds that
  // file, and the proofs hold, the two are exchanged again and the run's
  // file goes.
  void PutBack(const std::string& name, const TemporaryName& parsed, const struct stat& swapped) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    std::string home;
    struct stat st;
    if (!FindRunFile(parsed.inode, swapped.st_dev, &home, &st)) {
      waiting_.emplace(parsed.inode, name);
      return;
    }
    if (!OfOneExchange(st, swapped)) {
      Tell(name, TemporaryNote::Kind::LeftUnproved, name);
      return;
    }
    Descriptor runFile;
    Descriptor out;
    const int locked = OpenLocked(home, st, &runFile);
    if (locked == EWOULDBLOCK) return;  // the run is at work yet
    if (locked != 0 || !HoldsFingerprint(runFile.get(), parsed.fingerprint)) {
      Tell(name, TemporaryNote::Kind::LeftSwappedOut, name);
      return;
    }
    if (Refused(name, OpenLocked(name, swapped, &out))) return;
    const int folder = folder_.fd();
    if (::renameat2(folder, name.c_str(), folder, home.c_str(), RENAME_EXCHANGE) != 0) {
      Tell(name, TemporaryNote::Kind::LeftSwappedOut, name);
      return;
    }
    if (!NameHolds(folder, name, st) || !NameHolds(folder, home, swapped)) {
      // Another program changed one of the names meanwhile: undone.
      ::renameat2(folder, name.c_str(), folder, home.c_str(), RENAME_EXCHANGE);
      Tell(name, TemporaryNote::Kind::LeftSwappedOut, name);
      return;
    }
    Tell(name, TemporaryNote::Kind::PutBack, home);
    const int removed = RemoveIfStill(name, st);
    if (removed != 0 && removed != ENOENT) {
      Tell(name, TemporaryNote::Kind::NotRemoved, name, PosixDosCode(removed, folder_.At(name)));
    }
    runFile.reset(-1);
    out.reset(-1);  // its lock, which the next one takes
    PutBackAt(home, swapped);
#else
    // Without an exchange no run swaps a file out.
    (void)parsed;
    (void)swapped;
    Tell(name, TemporaryNote::Kind::LeftSwappedOut, name);
#endif
  }

  // Of one owner, one name each, from one exchange: else, whatever its name
  // and text, the file `run` is not shown to be the ended run's, nor
  // `swapped` the file it swapped out.
  static bool OfOneExchange(const struct stat& run, const struct stat& swapped) {
    return run.st_uid == swapped.st_uid && run.st_nlink == 1 && swapped.st_nlink == 1 &&
           std::llabs(ChangedAt(run) - ChangedAt(swapped)) <= kOneExchange;
  }

  // The file `back` is at `home` again: a temporary that names it (an
  // earlier run's, killed in an exchange of the same name) is dealt with
  // now.
  void PutBackAt(const std::string& home, const struct stat& back) {
    const uint64_t inode = static_cast<uint64_t>(back.st_ino);
    byListedInode_.emplace(inode, home);
    if (stated_) byInode_.emplace(inode, home);
    const auto next = waiting_.find(inode);
    if (next == waiting_.end()) return;
    const std::string earlier = next->second;
    waiting_.erase(next);
    Deal(earlier);
  }

  // The one name of the folder, other than a temporary file's, that holds
  // the regular file with `inode` now (*st: that file): by the inode
  // numbers of the listing, or, where the listing tells other numbers than
  // the files have, by a look at each name, made once per sweep.
  bool FindRunFile(uint64_t inode, dev_t device, std::string* home, struct stat* st) {
    const std::multimap<uint64_t, std::string>* names = &byListedInode_;
    if (!listingTellsInodes_) {
      StatEveryName();
      names = &byInode_;
    }
    const auto found = names->equal_range(inode);
    std::string only;
    int count = 0;
    for (auto it = found.first; it != found.second; ++it) {
      if (it->second == only) continue;
      only = it->second;
      ++count;
    }
    if (count != 1) return false;
    if (::fstatat(folder_.fd(), only.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_ino) != inode ||
        st->st_dev != device) {
      return false;
    }
    *home = only;
    return true;
  }

  void StatEveryName() {
    if (stated_) return;
    stated_ = true;
    for (const auto& entry : byListedInode_) {
      struct stat st;
      if (::fstatat(folder_.fd(), entry.second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        byInode_.emplace(static_cast<uint64_t>(st.st_ino), entry.second);
      }
    }
  }

  // Whether the file open at `fd` holds the text with `fingerprint`.
  static bool HoldsFingerprint(int fd, const std::string& fingerprint) {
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
  // The names of the folder, temporaries left out, by the inode numbers of
  // the listing, and (once needed) by those of the files themselves.
  std::multimap<uint64_t, std::string> byListedInode_;
  std::multimap<uint64_t, std::string> byInode_;
  bool stated_ = false;
  bool listingTellsInodes_ = true;
  std::map<std::string, uint64_t> listedInode_;  // of the temporaries
  // Temporaries whose run file stands under no name of its own, by its inode.
  std::multimap<uint64_t, std::string> waiting_;
  std::vector<std::pair<std::string, TemporaryNote>> told_;
};

}  // namespace

// readdir's order means nothing; the scan sorts by name.
IoResult ListFolder(FolderWalk& walk, const std::string& dir, std::vector<DirEntry>* entries) {
  const std::string systemDir = SystemPath(dir);
  // The folder as the run entered it, links held to the rule.
  FolderRef folder;
  const IoResult opened = walk.OpenFolder(systemDir, &folder);
  if (!opened.ok()) return opened;
  FolderListing listing(folder->fd());
  if (const int err = listing.error(); err != 0) {
    // A folder that is not there (any more) is a path not found.
    if (err == ENOENT) return IoResult::Fail(kDosPathNotFound, std::strerror(err));
    return Failure(systemDir, err);
  }
  // A listing is whole or it is a failure: a read of the folder that
  // fails part way, or an entry whose kind cannot be found out, would
  // otherwise pass for a folder with fewer files.
  int failed = 0;
  while (const struct dirent* e = listing.Next()) {
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st;
    // Looked up from the open folder: no walk down the folder's path again.
    if (::fstatat(listing.fd(), e->d_name, &st, 0) == 0) {
      entry.regular = S_ISREG(st.st_mode);
      entry.folder = S_ISDIR(st.st_mode);
      if (entry.regular) {
        entry.mtime = MtimeOf(st);
        entry.identity = IdentityOf(st);
      }
    } else if (::fstatat(listing.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 &&
               errno != ENOENT) {
      // Not even the entry itself can be looked at (a folder that may be
      // read but not searched): what it is stays unknown. An entry that
      // is there, a link that leads nowhere, is no regular file.
      failed = errno;
      break;
    }
    entries->push_back(std::move(entry));
  }
  if (failed == 0) failed = listing.error();
  if (failed != 0) {
    entries->clear();
    return Failure(systemDir, failed);
  }
  return IoResult::Ok();
}

IoResult RemoveStaleTemporariesIn(FolderWalk& walk, const std::string& dir,
                                  std::vector<TemporaryNote>* notes) {
  const std::string systemDir = SystemPath(dir);
  FolderRef folder;
  const IoResult opened = walk.OpenFolder(systemDir, &folder);
  if (!opened.ok()) return opened;
  const int err = TemporarySweep(*folder).Run(notes);
  return err == 0 ? IoResult::Ok() : Failure(systemDir, err);
}

}  // namespace tagmend::posix
