// The POSIX platform's reads and appends: a file opened for reading (a
// rules file leased where the system gives leases, and held with its whole
// text while it may be replaced) and the origin that tells its replacement
// where it stood and what it held; a file opened for appending whole
// entries.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

// The room made at once for the text of a file read for a rewrite; a longer
// one grows as it is read.
constexpr size_t kTextReserved = 1 << 20;

}  // namespace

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

bool LeaseBroken(int fd) {
#if TAGMEND_HAVE_LEASES
  return ::fcntl(fd, F_GETLEASE) != F_RDLCK;
#else
  (void)fd;
  return false;
#endif
}

namespace {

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

}  // namespace tagmend::posix
