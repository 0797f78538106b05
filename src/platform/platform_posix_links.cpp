// The POSIX platform's folders and links: every folder a run works in is
// entered one name at a time from a folder held open, and a symbolic link
// met on the way or at a file's name is followed only where it belongs to
// the running user or to the owner of what it leads to; and what a new file
// takes over from the one it replaces besides its text (owner, group,
// extended attributes, ACLs), and whether the running user may write it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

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
#endif

// Reads the symbolic link `name` in the folder `at` between two looks at
// it, so that its owner and its text are those of one and the same link:
// 0 with *link and *text, -1 when `name` is no link, or the errno of the
// failure (ELOOP for a link replaced over and over while it is read).
int ReadSteadyLink(int at, const std::string& name, struct stat* link, std::string* text) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::fstatat(at, name.c_str(), link, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(link->st_mode)) return -1;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(at, name.c_str(), buffer, sizeof buffer);
    if (length < 0) return errno;
    if (static_cast<size_t>(length) >= sizeof buffer) return ENAMETOOLONG;
    struct stat after;
    if (::fstatat(at, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(after.st_mode) && after.st_ino == link->st_ino && after.st_dev == link->st_dev) {
      text->assign(buffer, static_cast<size_t>(length));
      return 0;
    }
  }
  return ELOOP;
}

}  // namespace

bool LinksAllowed(const Place& place, uid_t self, bool exists, uid_t owner) {
  return std::all_of(place.linkOwners.begin(), place.linkOwners.end(),
                     [&](uid_t link) { return link == self || (exists && link == owner); });
}

// The run's user, which a run never changes.
FolderWalk::FolderWalk()
    : euid_(::geteuid()), realIdsAreEffective_(::getuid() == euid_ && ::getgid() == ::getegid()) {}

IoResult FolderWalk::OpenFolder(const std::string& systemPath, FolderRef* folder) {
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
    return err == ENOENT ? IoResult::Fail(kDosPathNotFound, std::strerror(err)) : Failure(key, err);
  }
  *folder = std::make_shared<const Folder>(fd, key);
  for (auto it = folders_.begin(); it != folders_.end();) {
    it = it->second.expired() ? folders_.erase(it) : std::next(it);
  }
  folders_[key] = *folder;
  if (keepFolders_) keptFolders_.push_back(*folder);
  return IoResult::Ok();
}

void FolderWalk::KeepFoldersOpen(bool keep) {
  keepFolders_ = keep;
  if (!keep) keptFolders_.clear();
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
int FolderWalk::EnterFolder(int from, const std::string& path, int* linksLeft, int* fd) const {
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
// or the errno of the failure.
int FolderWalk::FollowFolderLink(int at, const std::string& name, int* linksLeft, int* fd) const {
  struct stat link;
  std::string text;
  const int read = ReadSteadyLink(at, name, &link, &text);
  if (read != 0) return read;
  if (--*linksLeft < 0) return ELOOP;
  if (text.empty()) return ENOENT;
  int target = -1;
  const int err = EnterFolder(at, text, linksLeft, &target);
  if (err != 0) return err;
  struct stat folder;
  const int looked = target == AT_FDCWD ? ::stat(".", &folder) : ::fstat(target, &folder);
  if (looked != 0 || (link.st_uid != euid_ && link.st_uid != folder.st_uid)) {
    const int refused = looked != 0 ? errno : EACCES;
    if (target != AT_FDCWD) ::close(target);
    return refused;
  }
  *fd = target;
  return 0;
}

IoResult FolderWalk::Locate(const std::string& systemPath, Place* place) {
  place->linkOwners.clear();
  std::string folder = ParentOf(systemPath);
  place->name = NameOf(systemPath);
  if (place->name.empty()) {
    folder = systemPath;
    place->name = ".";
  }
  return OpenFolder(folder, &place->folder);
}

IoResult FolderWalk::FollowLink(const std::string& shown, Place* place) {
  const int fd = place->folder->fd();
  struct stat link;
  std::string target;
  const int read = ReadSteadyLink(fd, place->name, &link, &target);
  if (read == -1) return IoResult::Ok();  // no link now: look again
  if (read != 0) return Failure(shown, read);
  if (target.empty()) return Failure(shown, ENOENT);
  place->linkOwners.push_back(link.st_uid);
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
  // Relative to the folder of the link, as the system reads it, and with
  // every link on the way held to the rule.
  int opened = -1;
  int linksLeft = kMostLinks;
  const int err = EnterFolder(fd, folderPart, &linksLeft, &opened);
  if (err != 0) return Failure(shown, err);
  if (opened == AT_FDCWD) opened = ::openat(AT_FDCWD, ".", kFolderFlags);
  if (opened < 0) return Failure(shown, errno);
  const std::string folderPath = folderPart[0] == '/' ? folderPart : place->folder->At(folderPart);
  place->folder = std::make_shared<const Folder>(opened, folderPath);
  place->name = name;
  return IoResult::Ok();
}

IoResult FolderWalk::OpenFollowing(const std::string& systemPath, int access, bool create,
                                   Place* place, Descriptor* fd, struct stat* st) {
  IoResult result = Locate(systemPath, place);
  if (!result.ok()) return result;
  for (int step = 0; step <= kMostLinks; ++step) {
    const int folder = place->folder->fd();
    int opened = ::openat(folder, place->name.c_str(), access | kOpenFlags);
    if (opened < 0 && errno == ENOENT && create) {
      // Made through a link only when every link on the way is the
      // running user's own.
      if (!LinksAllowed(*place, euid_, false, 0)) return LinkRefused();
      opened = ::openat(folder, place->name.c_str(), access | O_CREAT | O_EXCL | kOpenFlags, 0666);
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

bool FolderWalk::MayWrite(const Place& place) const {
  // The effective ids are asked for only where they differ from the real
  // ones: the plain call is the one every system answers with the ACL.
  return ::faccessat(place.folder->fd(), place.name.c_str(), W_OK,
                     realIdsAreEffective_ ? 0 : AT_EACCESS) == 0;
}

IoResult KeepOwner(const struct stat& st, int fd, uid_t self) {
  if (::fchown(fd, st.st_uid, st.st_gid) == 0) return IoResult::Ok();
  const bool groupKept = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
  if (groupKept && st.st_uid == self) return IoResult::Ok();
  return IoResult::Refused(kOwnerNotKeptRemark);
}

#if TAGMEND_HAVE_XATTR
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

}  // namespace tagmend::posix
