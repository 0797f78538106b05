// The POSIX platform's files: reads (a rules file leased where the system
// gives leases, and held with its whole text while it may be replaced),
// appends of whole entries, times set, and the crash-safe replacement of a
// file by a temporary one beside it (written, flushed, with the original's
// owner, attributes, mode and time, then renamed or exchanged into place),
// which proves before it acts that the name still holds the file read, byte
// for byte; and the replacement of a group of files with shared flushes.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // renameat2, sync_file_range
#endif
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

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

// The first test of whether `st` is what an origin stands for: a regular
// file of the size and time it had; its text is compared after, and a file
// with another identity may pass (an overlay file system's copy of a file,
// or a copy put in its place, that hold the very text). An origin that
// keeps no text (a read only to look, which nothing replaces, or a new file
// whose text could not be kept) proves nothing.
bool LooksUnchanged(const struct stat& st, const FileOrigin& origin) {
  const auto* own = dynamic_cast<const PosixOrigin*>(&origin);
  if (own == nullptr || !own->keepsText) return false;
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

// Whether the lease on `fd`, taken anew, is refused because the file is
// open for writing: also by a writer whose open has not reached the lease
// yet (one that a listener of opens holds back).
bool LeaseRefused(int fd) {
#if TAGMEND_HAVE_LEASES
  return ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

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
  bool foundLeased = false;
  // The exchange put the new file in place, and the file that was read
  // stands under the temporary file's name until it is settled.
  bool swappedOut = false;
};

namespace {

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
          return IoResult::OutOfMemory();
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
  const int fd = OpenFolderToRead(folder.fd());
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

IoResult Refusal(Found found) {
  return found == Found::InUse ? IoResult::InUse() : ChangedDuringRun();
}

// The replacement is done: the file read, and any file opened to compare
// with it, are let go.
void LetGo(Replacement* r) {
  if (r->own != nullptr) r->own->Release();
  r->found.reset(-1);
}

// Whether `st` is the file read, as its origin still holds it open.
bool IsHeld(const Replacement& r, const struct stat& st) {
  return r.own != nullptr && r.own->held.get() >= 0 && IdentityOf(st) == r.own->identity;
}

// The first look at what `name` (in the target's folder) holds: a regular
// file of the size and time that were read, and, where it is the file
// read with a lease on it, no other program about to write it. Enough to
// leave a file that changed before anything is swapped.
Found FirstLook(const Replacement& r, const char* name, struct stat* st) {
  if (::fstatat(r.place.folder->fd(), name, st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !LooksUnchanged(*st, *r.read)) {
    return Found::Changed;
  }
  if (IsHeld(r, *st) && r.own->leased && LeaseBroken(r.own->held.get())) return Found::InUse;
  return Found::TheFileRead;
}

// What goes with the owner (extended attributes, ACLs), then the mode: a
// change of owner clears the set-user-id and set-group-id bits, so they
// come last. The attributes come from the file read, through the
// descriptor its origin holds, where that is the file found.
IoResult KeepAttributesAndMode(const Replacement& r) {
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

}  // namespace

// A rules file gets a lease on its read descriptor: one that cannot be
// had because the file is open for writing is in use. Read for a rewrite,
// the file stays held (descriptor and lease) with its origin, which also
// keeps the text read.
IoResult OpenForReading(FolderWalk& walk, bool leases, const std::string& path,
                        std::unique_ptr<InputFile>* file, ReadFor purpose) {
  const std::string p = SystemPath(path);
  Place place;
  Descriptor fd;
  struct stat st;
  const IoResult opened = walk.OpenFollowing(p, O_RDONLY, false, &place, &fd, &st);
  if (!opened.ok()) return opened;
  bool leased = false;
  if (purpose != ReadFor::Reading && leases) {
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

IoResult OpenForAppending(FolderWalk& walk, const std::string& path,
                          std::unique_ptr<AppendFile>* file) {
  const std::string p = SystemPath(path);
  Place place;
  Descriptor fd;
  struct stat st;
  const IoResult opened = walk.OpenFollowing(p, O_WRONLY | O_APPEND, true, &place, &fd, &st);
  if (!opened.ok()) return opened;
  // Read-only means the owner's write bit, for root as well.
  if ((st.st_mode & S_IWUSR) == 0) return Failure(p, EACCES);
  *file = std::make_unique<PosixAppendFile>(fd.release(), p);
  return IoResult::Ok();
}

IoResult Replacer::ReplaceFile(const std::string& path, const std::string& contents,
                               const FileTime* modifiedTime,
                               std::shared_ptr<const FileOrigin>* origin) {
  Replacement r;
  r.read = origin != nullptr ? *origin : nullptr;
  IoResult result = PrepareReplacement(path, &r);
  if (result.ok()) result = WriteTemporary(&r, contents, modifiedTime, true);
  if (result.ok()) result = MoveIntoPlace(&r);
  if (!result.ok()) {
    // The file as read is let go: a writer waits no longer.
    LetGo(&r);
    return result;
  }
  int unflushed = SyncFolder(*r.place.folder);
  if (r.swappedOut) {
    bool swappedBack = false;
    result = Settle(&r, &swappedBack);
    if (swappedBack) unflushed = SyncFolder(*r.place.folder);
  }
  LetGo(&r);
  if (!result.ok()) return result;
  if (origin != nullptr) *origin = r.replacedBy;
  result = unflushed == 0 ? IoResult::Ok() : Unflushed(*r.place.folder, unflushed);
  result.timeError = r.timeError;
  return result;
}

// Every temporary file of the group is written and its writing to disk
// started before the first is waited for; the renames follow in order,
// and each folder is flushed once at the end. A temporary file is renamed
// only once it is on disk, so a crash leaves every file old or new. A file
// that finds no file handle for its temporary (the limit was lowered
// during the run) waits until the files before it are done, and is tried
// again then: only one that finds none on its own fails.
void Replacer::ReplaceFiles(std::vector<FileReplacement>* group, std::vector<IoResult>* results,
                            const ReplacedCall& replaced) {
  results->assign(group->size(), IoResult::Ok());
  std::vector<std::unique_ptr<Replacement>> staged(group->size());
  size_t from = 0;  // the first file of the part under way
  for (size_t i = 0; i < group->size();) {
    const FileReplacement& file = (*group)[i];
    IoResult& result = (*results)[i];
    staged[i] = std::make_unique<Replacement>();
    Replacement& r = *staged[i];
    r.read = file.origin;
    result = PrepareReplacement(file.path, &r);
    if (result.ok()) result = WriteTemporary(&r, file.contents, &file.modifiedTime, false);
    if (result.ok()) StartWriteBack(r.temp.fd());
    if (result.code != kDosTooManyOpenFiles || from == i) {
      ++i;
      continue;
    }
    // The part before it is done first. The file before it waits too,
    // where it can: its handle is the one the part's folder flush needs.
    size_t to = i;
    if (to - from >= 2 && (*results)[to - 1].ok()) {
      --to;
      staged[to]->temp.Discard();
    }
    FinishPart(group, results, &staged, from, to, replaced);
    from = i = to;
  }
  FinishPart(group, results, &staged, from, group->size(), replaced);
}

// The files [from, to) of a group, their temporaries written: flushed,
// renamed or exchanged in order, settled, and told.
void Replacer::FinishPart(std::vector<FileReplacement>* group, std::vector<IoResult>* results,
                          std::vector<std::unique_ptr<Replacement>>* parts, size_t from, size_t to,
                          const ReplacedCall& replaced) {
  std::vector<std::unique_ptr<Replacement>>& staged = *parts;
  for (size_t i = from; i < to; ++i) {
    Replacement& r = *staged[i];
    if (!(*results)[i].ok()) continue;
    if (::fsync(r.temp.fd()) != 0) {
      (*results)[i] = Failure(r.temp.path(), errno);
      r.temp.Discard();
    }
  }
  // The renames and exchanges, in order, each folder flushed once after
  // them; then the files the exchanges swapped out are settled, as late as
  // the group allows, and a folder where one was swapped back is flushed
  // again.
  std::vector<const Folder*> folders;
  for (size_t i = from; i < to; ++i) {
    if ((*results)[i].ok()) (*results)[i] = MoveIntoPlace(staged[i].get());
    if (!(*results)[i].ok()) {
      LetGo(staged[i].get());
      continue;
    }
    const Folder* folder = staged[i]->place.folder.get();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  std::vector<int> unflushed(folders.size(), 0);
  for (size_t f = 0; f < folders.size(); ++f) unflushed[f] = SyncFolder(*folders[f]);
  std::vector<bool> again(folders.size(), false);
  for (size_t i = from; i < to; ++i) {
    Replacement& r = *staged[i];
    if (!(*results)[i].ok() || !r.swappedOut) continue;
    bool swappedBack = false;
    (*results)[i] = Settle(&r, &swappedBack);
    if (swappedBack) {
      again[std::find(folders.begin(), folders.end(), r.place.folder.get()) - folders.begin()] =
          true;
    }
  }
  for (size_t f = 0; f < folders.size(); ++f) {
    if (again[f]) unflushed[f] = SyncFolder(*folders[f]);
  }
  for (size_t i = from; i < to; ++i) {
    IoResult& result = (*results)[i];
    LetGo(staged[i].get());
    if (result.ok()) {
      result.timeError = staged[i]->timeError;
      (*group)[i].origin = staged[i]->replacedBy;
    }
    if (replaced) replaced(i, result);
  }
  // A folder that could not be flushed: its files stand replaced, but a
  // crash may yet bring the old ones back; told after the group's lines.
  for (size_t f = 0; f < folders.size(); ++f) {
    if (unflushed[f] == 0) continue;
    for (size_t i = from; i < to; ++i) {
      if ((*results)[i].ok() && staged[i]->place.folder.get() == folders[f]) {
        const int timeError = (*results)[i].timeError;
        (*results)[i] = Unflushed(*folders[f], unflushed[f]);
        (*results)[i].timeError = timeError;
      }
    }
  }
}

// Each file of a group holds its temporary file open until its rename,
// and the file it replaces from its read on; a few handles stay free for
// the rest (a folder to flush, the log, a file to compare). What the soft
// limit leaves beside the handles open now decides.
size_t Replacer::ReplaceGroupCapacity() const {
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

std::vector<TemporaryNote> Replacer::TakeUnremoved() {
  std::vector<TemporaryNote> unremoved;
  unremoved.swap(temporaries_.unremoved);
  return unremoved;
}

// The whole look: the first one, then, for a file read for a rewrite, its
// text byte for byte. The file read is read again through its own
// descriptor; another file under the name (one with another identity, or
// the file once it was let go) is opened without following a link, leased
// as the read was, and kept open in r->found until the replacement is done.
Found Replacer::LookAt(Replacement* r, const char* name) const {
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
  r->foundLeased = leased;
  return HoldsText(r->found.get(), r->own->text) ? Found::TheFileRead : Found::Changed;
}

// Finds the file that `path` names, following symbolic links as
// LinksAllowed lets, and refuses one that may not be replaced. A file that
// was read is looked at where the read found it, and must be unchanged.
IoResult Replacer::PrepareReplacement(const std::string& path, Replacement* r) {
  r->shown = SystemPath(path);
  const auto* own = dynamic_cast<const PosixOrigin*>(r->read.get());
  r->own = own;
  if (own != nullptr) {
    r->place.folder = own->folder;
    r->place.name = own->name;
  } else {
    IoResult located = walk_.Locate(r->shown, &r->place);
    if (!located.ok()) return located;
  }
  for (int step = 0;; ++step) {
    if (step > kMostLinks) return Failure(r->shown, ELOOP);
    const int folder = r->place.folder->fd();
    if (::fstatat(folder, r->place.name.c_str(), &r->st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Failure(r->shown, errno);
      // A new file: through a link only when every link is the running user's own.
      if (r->read) return ChangedDuringRun();
      if (!LinksAllowed(r->place, walk_.user(), false, 0)) return LinkRefused();
      r->exists = false;
      return IoResult::Ok();
    }
    if (S_ISLNK(r->st.st_mode) && own == nullptr) {
      const IoResult followed = walk_.FollowLink(r->shown, &r->place);
      if (!followed.ok()) return followed;
      continue;
    }
    break;
  }
  r->exists = true;
  if (r->read && !LooksUnchanged(r->st, *r->read)) return ChangedDuringRun();
  if (S_ISDIR(r->st.st_mode)) return Failure(r->shown, EISDIR);
  if (!S_ISREG(r->st.st_mode)) return NotRegular();
  if (!LinksAllowed(r->place, walk_.user(), true, r->st.st_uid)) return LinkRefused();
  // Read-only: the owner's write bit clear (for root too), or a file the
  // running user may not write by its bits and ACL, although the folder
  // would let the rename through.
  if ((r->st.st_mode & S_IWUSR) == 0) return ReadOnly();
  if (walk_.user() != 0 && !walk_.MayWrite(r->place)) return ReadOnly();
  return IoResult::Ok();
}

// Writes the new text to a temporary file beside the target, with the
// target's owner and group, its extended attributes, its mode and
// `modifiedTime`; flushed to disk when `flush`. A new file keeps the mode
// the system gave it. A time that cannot be set is noted in r->timeError,
// and the file is written all the same (with the time of its writing).
// The file stays open; on a failure it is closed and removed.
IoResult Replacer::WriteTemporary(Replacement* r, const std::string& contents,
                                  const FileTime* modifiedTime, bool flush) {
  // The rename splits a file with several hard links from its other names.
  TemporaryFile& temp = r->temp;
  if (!temp.Create(r->place.folder, r->exists ? 0600 : 0666, contents, &temporaries_)) {
    return Failure(temp.path(), errno);
  }
  const int fd = temp.fd();
  IoResult result = r->exists ? KeepOwner(r->st, temp.fd(), walk_.user()) : IoResult::Ok();
  if (result.ok()) result = WriteAll(fd, contents, temp.path());
  if (result.ok() && r->exists) result = KeepAttributesAndMode(*r);
  if (result.ok() && modifiedTime != nullptr) {
    if (const int err = SetModifiedTimeOf(fd, *modifiedTime); err != 0) {
      r->timeError = PosixDosCode(err, temp.path());
    }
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
IoResult Replacer::MoveIntoPlace(Replacement* r) {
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
bool Replacer::Exchanges() const {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return method_ == SwapMethod::Exchange;
#else
  return false;
#endif
}

// Swaps the new file with the one under the target's name in one step,
// then looks at the file that came out: the file that was read, with its
// text and no other program about to write it, stays out, under the
// temporary name, until Settle; any other is swapped back, untouched,
// before the file read is let go, so a writer that waits for the lease
// goes on with it under its name. *done is false where the system or the
// file system has no such exchange; nothing happened then.
IoResult Replacer::Exchange(Replacement* r, bool* done) {
  *done = false;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (!Exchanges()) return IoResult::Ok();
  TemporaryFile& temp = r->temp;
  const int folder = r->place.folder->fd();
  const char* name = r->place.name.c_str();
  const char* out = temp.name().c_str();
  if (::renameat2(folder, out, folder, name, RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (Unsupported(err)) return IoResult::Ok();
    *done = true;
    temp.Discard();
    // ENOENT: the name holds nothing any more; it is not brought back.
    return err == ENOENT ? ChangedDuringRun() : Failure(r->shown, err);
  }
  *done = true;
  if (afterExchange_) afterExchange_(temp.path());
  const Found found = LookAt(r, out);
  if (found == Found::TheFileRead) {
    // The file that was read, now under the temporary name, stays there,
    // held, until it is settled: a writer whose open found it under its
    // old name is still to be told from none.
    r->swappedOut = true;
    temp.SwappedOut(r->place.name);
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
  return IoResult::Fail(PosixDosCode(err, r->shown),
                        std::string(std::strerror(err)) + "; the file found is now " + temp.path());
#else
  (void)r;
  return IoResult::Ok();
#endif
}

// The file an exchange swapped out (r->swappedOut), looked at once more
// after the rest of its group: a writer whose open had looked its name up
// before the exchange, and reached the file only after the look that
// followed it, has broken the lease on it by now, or holds it open for
// writing, so that a new lease cannot be had (a listener that holds opens
// back, as virus scanners do, keeps a writer there); or it has written
// already. No writer: the file goes, and the new one stands. A writer: the
// two are exchanged back while the name still holds the new file, the new
// text goes, and the writer goes on with the file under its name once the
// lease is let go. Ok, the refusal, or the failure of a swap back (the
// file found is named then); *swappedBack tells that the folder changed
// again.
IoResult Replacer::Settle(Replacement* r, bool* swappedBack) {
  *swappedBack = false;
  r->swappedOut = false;
  TemporaryFile& temp = r->temp;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  const int folder = r->place.folder->fd();
  const char* name = r->place.name.c_str();
  const char* out = temp.name().c_str();
  const bool held = r->found.get() < 0;
  const int fd = held ? r->own->held.get() : r->found.get();
  const bool leased = held ? r->own->leased : r->foundLeased;
  struct stat now;
  if (fd < 0 || ::fstat(fd, &now) != 0) {
    temp.Renamed();
    return IoResult::Ok();  // nothing held to look at: as before the exchange's look
  }
  if (!NameHolds(folder, out, now)) {
    // Another program took it away from the temporary name: nothing of
    // this run's is left to remove.
    temp.Renamed();
    return IoResult::Ok();
  }
  Found found = Found::TheFileRead;
  if (leased && (LeaseBroken(fd) || LeaseRefused(fd))) {
    found = Found::InUse;
  } else if (!LooksUnchanged(now, *r->read) ||
             (r->own != nullptr && r->own->keepsText && !HoldsText(fd, r->own->text))) {
    found = Found::Changed;
  }
  const StopSignalsBlocked blocked;  // no handler between a look and what follows it
  if (found == Found::TheFileRead) {
    ::unlinkat(folder, out, 0);
    temp.Renamed();
    return IoResult::Ok();
  }
  struct stat home;
  const bool holdsNew = ::fstatat(folder, name, &home, AT_SYMLINK_NOFOLLOW) == 0 && temp.Is(home);
  if (holdsNew && (::renameat2(folder, out, folder, name, RENAME_EXCHANGE) == 0 ||
                   ::renameat(folder, out, folder, name) == 0)) {
    *swappedBack = true;
    temp.Discard();
    return Refusal(found);
  }
  // The name holds another file by now, or the swap back failed: the file
  // that was read stays under the temporary name, and the message names it.
  const std::string why = holdsNew ? std::strerror(errno) : "another file took its name";
  temp.Renamed();
  IoResult failed = Refusal(found);
  failed.reason = why + "; the file found is now " + temp.path();
  return failed;
#else
  (void)r;
  temp.Renamed();
  return IoResult::Ok();
#endif
}

}  // namespace tagmend::posix
