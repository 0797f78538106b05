// The POSIX platform's replacement of one file: a temporary file beside it
// (written, flushed, with the original's owner, attributes, mode and time),
// then renamed or exchanged into place, once it is proved that the name
// still holds the file read, byte for byte.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {

bool LooksUnchanged(const struct stat& st, const FileOrigin& origin) {
  const auto* own = dynamic_cast<const PosixOrigin*>(&origin);
  if (own == nullptr || !own->keepsText) return false;
  const FileTime t = MtimeOf(st);
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == origin.size &&
         own->text.size() == origin.size && t.seconds == origin.mtime.seconds &&
         t.nanoseconds == origin.mtime.nanoseconds;
}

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

}  // namespace

int SyncFolder(const Folder& folder) {
  const int fd = OpenFolderToRead(folder.fd());
  if (fd < 0) return errno;
  const int err = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  return err;
}

IoResult Unflushed(const Folder& folder, int err) {
  return IoResult::Fail(PosixDosCode(err, folder.At(".")), std::strerror(err));
}

IoResult Refusal(Found found) {
  return found == Found::InUse ? IoResult::InUse() : ChangedDuringRun();
}

void LetGo(Replacement* r) {
  if (r->own != nullptr) r->own->Release();
  r->found.reset(-1);
  r->foundLeased = false;
}

namespace {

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

ReplaceResult Replacer::ReplaceFile(const std::string& path, const std::string& contents,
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
  if (r.swappedOut) result = Settle(&r);
  LetGo(&r);
  // Flushed once the file swapped out is settled: a crash keeps what the
  // run reports, the removal of that file included.
  const int unflushed = SyncFolder(*r.place.folder);
  if (!result.ok()) return result;
  if (origin != nullptr) *origin = r.replacedBy;
  ReplaceResult replaced;
  replaced.timeError = r.timeError;
  if (unflushed != 0) replaced.FailedInPlace(Unflushed(*r.place.folder, unflushed));
  return replaced;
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
  // An origin without its text never looks unchanged: past here it has one.
  if (first != Found::TheFileRead) return first;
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

}  // namespace tagmend::posix
