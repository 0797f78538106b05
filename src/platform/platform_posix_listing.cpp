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
#include <cstring>
#include <set>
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
    if (!NameHolds(folder_.fd(), name, st)) return ENOENT;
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
    return NameHolds(folder_.fd(), name, *st) ? 0 : ENOENT;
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
    if (!NameHolds(folder, name, st) || !NameHolds(folder, home, swapped)) {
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

}  // namespace

// readdir's order means nothing; the scan sorts by name.
IoResult ListFolder(FolderWalk& walk, const std::string& dir, std::vector<DirEntry>* entries) {
  entries->clear();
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
  notes->clear();
  const std::string systemDir = SystemPath(dir);
  FolderRef folder;
  const IoResult opened = walk.OpenFolder(systemDir, &folder);
  if (!opened.ok()) return opened;
  const int err = TemporarySweep(*folder).Run(notes);
  return err == 0 ? IoResult::Ok() : Failure(systemDir, err);
}

}  // namespace tagmend::posix
