// The POSIX platform's run lock: an flock on a descriptor of the rules
// folder, which the system lets go when the descriptor is closed, by the
// lock or by the end of the process, however it ends.
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

// The run lock: an flock on a descriptor of the rules folder, let go when
// the descriptor is closed (by this object or by the end of the process).
class PosixRunLock : public RunLock {
 public:
  explicit PosixRunLock(int fd) : fd_(fd) {}

 private:
  Descriptor fd_;
};

// How often a run that waits for the run lock tries it again.
constexpr int64_t kRunLockRetryNanoseconds = 100 * 1000 * 1000;

}  // namespace

// The folder is opened as every folder of the run is; the lock wants a
// descriptor opened for reading (one opened only to find names in the
// folder takes none). A lock that another process holds is tried again
// until the wait is over.
IoResult LockRulesFolder(FolderWalk& walk, const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting, std::unique_ptr<RunLock>* lock) {
  lock->reset();
  const std::string systemDir = SystemPath(dir);
  FolderRef folder;
  const IoResult opened = walk.OpenFolder(systemDir, &folder);
  if (!opened.ok()) return opened;
  Descriptor fd(OpenFolderToRead(folder->fd()));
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

}  // namespace tagmend::posix
