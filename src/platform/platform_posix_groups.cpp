// The POSIX platform's groups of replacements: every temporary file written
// and on its way to disk before the first is waited for, the renames in
// order, each folder flushed once; and how many files a group may hold with
// the file handles the process has left.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // sync_file_range
#endif
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

// Handles a file of a replacement group holds while it waits for its rename
// (its temporary file, and the file as it was read), and those kept free
// beside a group.
constexpr size_t kDescriptorsPerGroupFile = 2;
constexpr size_t kReservedDescriptors = 4;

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

// Starts writing a file's data to disk without waiting for it, so that the
// flushes of a group overlap.
void StartWriteBack(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE)
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

}  // namespace

// Every temporary file of the group is written and its writing to disk
// started before the first is waited for; the renames follow in order,
// and each folder is flushed once at the end. A temporary file is renamed
// only once it is on disk, so a crash leaves every file old or new. A file
// that finds no file handle for its temporary (the limit was lowered
// during the run) waits until the files before it are done, and is tried
// again then: only one that finds none on its own fails.
void Replacer::ReplaceFiles(std::vector<FileReplacement>* group,
                            std::vector<ReplaceResult>* results, const ReplacedCall& replaced) {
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
void Replacer::FinishPart(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                          std::vector<std::unique_ptr<Replacement>>* parts, size_t from, size_t to,
                          const ReplacedCall& replaced) {
  const std::vector<std::unique_ptr<Replacement>>& staged = *parts;
  for (size_t i = from; i < to; ++i) {
    Replacement& r = *staged[i];
    if (!(*results)[i].ok()) continue;
    if (::fsync(r.temp.fd()) != 0) {
      (*results)[i] = Failure(r.temp.path(), errno);
      r.temp.Discard();
    }
  }
  // The renames and exchanges, in order (a file that is done with is let go
  // at once: a writer waits no more); then the files the exchanges swapped
  // out are settled, as late as the group allows; then each folder is
  // flushed once, so that a crash keeps what the run reports, the removal of
  // a file swapped out included.
  std::vector<const Folder*> folders;
  for (size_t i = from; i < to; ++i) {
    Replacement& r = *staged[i];
    if ((*results)[i].ok()) (*results)[i] = MoveIntoPlace(&r);
    if (!(*results)[i].ok() || !r.swappedOut) LetGo(&r);
    if (!(*results)[i].ok()) continue;
    const Folder* folder = r.place.folder.get();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  for (size_t i = from; i < to; ++i) {
    Replacement& r = *staged[i];
    if (!(*results)[i].ok() || !r.swappedOut) continue;
    (*results)[i] = Settle(&r);
    LetGo(&r);
  }
  std::vector<int> unflushed(folders.size(), 0);
  for (size_t f = 0; f < folders.size(); ++f) unflushed[f] = SyncFolder(*folders[f]);
  for (size_t i = from; i < to; ++i) {
    ReplaceResult& result = (*results)[i];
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
        (*results)[i].FailedInPlace(Unflushed(*folders[f], unflushed[f]));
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

}  // namespace tagmend::posix
