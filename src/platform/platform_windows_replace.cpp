// The Windows platform's crash-safe replacement: a temporary file beside the
// original, written and flushed with what the original keeps, then moved
// over it in one step, once the name is proved to hold the file read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/platform_windows.h"
#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {

IoResult WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return LastFailure();
    if (written == 0) return Failure(ERROR_HANDLE_DISK_FULL);
    done += written;
  }
  return IoResult::Ok();
}

namespace {

// What a look at the name finds where the file read should stand.
enum class Found { TheFileRead, Changed, InUse };

IoResult Refusal(Found found) {
  return found == Found::InUse ? IoResult::InUse() : IoResult::Refused(kChangedDuringRunRemark);
}

// The first test of whether `info` is what an origin stands for: a regular
// file (no folder, no link) of the size and time it had. For an origin that
// keeps its text, the text is compared after, and a file with another
// identity may pass (a copy of the very text put in its place); for any
// other it must be the very file.
bool LooksUnchanged(const BY_HANDLE_FILE_INFORMATION& info, const FileOrigin& origin) {
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  const auto* own = dynamic_cast<const WindowsOrigin*>(&origin);
  const bool keepsText = own != nullptr && own->keepsText;
  return (keepsText ? own->text.size() == origin.size : IdentityOf(info) == origin.identity) &&
         SizeOf(info) == origin.size && FromFiletime(info.ftLastWriteTime) == origin.mtime;
}

// Whether the file open at `file`, read from its start, holds `text` and
// nothing more: from the cache, for a file read a moment ago.
bool HoldsText(HANDLE file, const std::string& text) {
  char buffer[16 * 1024];
  size_t done = 0;
  for (;;) {
    // A byte more than is left: a file that has grown shows it at once.
    const auto want = static_cast<DWORD>(std::min(sizeof buffer, text.size() - done + 1));
    DWORD got = 0;
    if (!::ReadFile(file, buffer, want, &got, nullptr)) return false;
    if (got == 0) return done == text.size();
    if (got > text.size() - done || std::memcmp(buffer, text.data() + done, got) != 0) {
      return false;
    }
    done += got;
  }
}

// What the name `path` (a link there not followed) holds of the file an
// origin stands for. The first look (`wholeText` false) goes by what the
// file system tells of the file (LooksUnchanged) alone. The whole look then
// reads a text that the origin keeps, byte for byte, through an open that
// lets every other program on: a file that another program keeps from being
// read is in use.
Found LookAt(const std::wstring& path, const FileOrigin& origin, bool wholeText) {
  const auto* own = dynamic_cast<const WindowsOrigin*>(&origin);
  const bool readText = wholeText && own != nullptr && own->keepsText;
  FileHandle file(CreateFileW(path.c_str(), readText ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                              kShareAll, nullptr, OPEN_EXISTING,
                              readText ? FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN
                                       : FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
  if (!file.valid()) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? Found::InUse : Found::Changed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) || !LooksUnchanged(info, origin)) {
    return Found::Changed;
  }
  if (readText && !HoldsText(file.get(), own->text)) return Found::Changed;
  return Found::TheFileRead;
}

// Whether another program holds the file at `path` open for writing, or
// keeps others from reading it: an open that lets no writer on fails then.
// Asked only once a move over the file has failed, since for the moment it
// lasts the open keeps a writer's own open away.
bool HeldOpenByAnotherProgram(const std::wstring& path) {
  FileHandle file(CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !file.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Whether a reader holds the file at `path` open without sharing its
// deletion (a virus scanner, a backup, FastEcho reading it): an open for
// deleting fails then, as the move over it did. Asked, as the question above,
// only once that move has failed; the open deletes nothing.
bool HeldAgainstDeletion(const std::wstring& path) {
  FileHandle file(CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !file.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Turns the path of an existing file into the one to replace: the file
// itself under its final, long name, also when the path leads there through
// a symbolic link or a short alias; *attributes are the file's. Refuses
// folders and read-only files.
IoResult ResolveTarget(std::wstring* target, DWORD* attributes) {
  FileHandle file(OpenForAttributes(*target));
  if (!file.valid()) return LastFailure();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return LastFailure();
  *attributes = info.dwFileAttributes;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Failure(ERROR_ACCESS_DENIED);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return IoResult::Fail(ERROR_ACCESS_DENIED, "read-only file");
  }
  // Not every file system names an open file; the long form of the path is
  // the next best.
  if (!FinalPath(file.get(), target)) *target = LongPath(*target);
  return IoResult::Ok();
}

// Writes the new text to `temp` with what the original keeps (its
// properties and named streams, when it `exists`), flushes it and closes
// it. The time goes with the new file (a move keeps it); one that cannot be
// set leaves the file to be replaced all the same, with the time of its
// writing, and *timeError tells why. *written is the new file's identity.
IoResult WriteNewFile(const std::wstring& target, bool exists, DWORD attributes,
                      const std::string& contents, const FileTime* modifiedTime,
                      TemporaryFile* temp, int* timeError, BY_HANDLE_FILE_INFORMATION* written) {
  IoResult result = IoResult::Ok();
  if (exists) {
    FileHandle original(CreateFileW(target.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (original.valid()) CopyKeptProperties(original.get(), attributes, temp->handle());
    result = CopyNamedStreams(target, temp->path());
  }
  if (result.ok()) result = WriteAll(temp->handle(), contents);
  if (result.ok() && !FlushFileBuffers(temp->handle())) result = LastFailure();
  if (result.ok() && modifiedTime != nullptr) {
    FILETIME time;
    if (!ToFiletime(*modifiedTime, &time)) {
      *timeError = ERROR_INVALID_PARAMETER;
    } else if (!SetFileTime(temp->handle(), nullptr, nullptr, &time)) {
      *timeError = CodeOf(GetLastError());
    }
  }
  if (result.ok() && !GetFileInformationByHandle(temp->handle(), written)) result = LastFailure();
  const DWORD closed = temp->Close();
  if (closed != ERROR_SUCCESS && result.ok()) result = Failure(closed);
  return result;
}

// The move keeps the file's index: the new file is the one written, and
// where the text read was kept, the new one is, for a further replacement.
std::shared_ptr<const FileOrigin> NewFileOrigin(const std::wstring& target,
                                                const BY_HANDLE_FILE_INFORMATION& written,
                                                const WindowsOrigin* read,
                                                const std::string& contents) {
  auto made = std::make_shared<WindowsOrigin>(target, written);
  if (read != nullptr && read->keepsText) {
    try {
      made->text = contents;
      made->keepsText = true;
    } catch (const std::bad_alloc&) {
      // Without it, a further replacement goes by identity, size and time.
    }
  }
  return made;
}

}  // namespace

ReplaceResult Replacer::Replace(const std::string& path, const std::string& contents,
                                const FileTime* modifiedTime,
                                std::shared_ptr<const FileOrigin>* origin) {
  const FileOrigin* read = origin != nullptr ? origin->get() : nullptr;
  const auto* own = dynamic_cast<const WindowsOrigin*>(read);
  std::wstring target = own != nullptr ? own->path : SystemPath(path);
  const bool exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  // A file changed since its read (a group's other files were written
  // meanwhile) is left before anything is written.
  if (read != nullptr && (!exists || LookAt(target, *read, false) != Found::TheFileRead)) {
    return IoResult::Refused(kChangedDuringRunRemark);
  }
  DWORD attributes = 0;
  if (exists) {
    const IoResult usable = ResolveTarget(&target, &attributes);
    if (!usable.ok()) return usable;
  }

  TemporaryFile temp;  // removed on every way out but its placing
  // An encrypted file's text is never written out in the clear: the new
  // file is encrypted from its creation on (or the rewrite fails).
  IoResult result = CreateTempBeside(target, attributes & FILE_ATTRIBUTE_ENCRYPTED, &temp);
  if (!result.ok()) return result;
  int timeError = kDosOk;
  BY_HANDLE_FILE_INFORMATION written;
  result =
      WriteNewFile(target, exists, attributes, contents, modifiedTime, &temp, &timeError, &written);
  // Just before the move, the name must hold the text that was read, byte
  // for byte: a rewrite in place within the time the file system can tell
  // apart (FAT's two seconds), with the same size, is a change too.
  if (result.ok() && read != nullptr) {
    const Found found = LookAt(target, *read, true);
    if (found != Found::TheFileRead) result = Refusal(found);
  }
  if (result.ok()) result = MoveIntoPlace(&temp, target, read != nullptr);
  if (!result.ok()) return result;
  if (origin != nullptr) *origin = NewFileOrigin(target, written, own, contents);
  ReplaceResult replaced;
  replaced.timeError = timeError;
  return replaced;
}

// One rename puts the new file in the original's place: the original never
// stands under another name, so no failure can leave it there. (ReplaceFileW
// moves the original aside first, and under Wine a failure after that step
// left it under the backup name.)
IoResult Replacer::MoveIntoPlace(TemporaryFile* temp, const std::wstring& target, bool wasRead) {
  const DWORD moved =
      move_->Move(temp->path(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (moved != ERROR_SUCCESS) {
    // No rename replaces a file that is open: a writer that opened the file
    // read meanwhile keeps it, and its text goes on under its name.
    if (wasRead && (moved == ERROR_ACCESS_DENIED || moved == ERROR_SHARING_VIOLATION)) {
      if (HeldOpenByAnotherProgram(target)) return IoResult::InUse();
      // A reader that keeps the file from being deleted keeps it from being
      // replaced: the move's own code, told from a read-only file by the
      // remark.
      if (HeldAgainstDeletion(target)) {
        IoResult held = Failure(moved);
        held.remark = kInUseRemark;
        return held;
      }
    }
    return Failure(moved);
  }
  temp->Placed();
  return IoResult::Ok();
}

// Creates a new file in the target's folder under a name no scan for
// *.RUL picks up, with the `attributes` given besides the archive one.
IoResult Replacer::CreateTempBeside(const std::wstring& target, DWORD attributes,
                                    TemporaryFile* temp) {
  const std::wstring folder = FolderPrefix(target);
  const std::wstring stem =
      std::wstring(kTempPrefix) + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The clock and a count: unique within the run, and unlikely to meet a
    // leftover of an earlier process with the same id.
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    wchar_t unique[17];
    std::swprintf(unique, 17, L"%08lx%08lx", static_cast<unsigned long>(ticks.LowPart),
                  static_cast<unsigned long>(tempCounter_++));
    const DWORD error = temp->Create(folder + stem + unique, attributes, &unremoved_);
    if (error == ERROR_SUCCESS) return IoResult::Ok();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Failure(error);
  }
  return Failure(ERROR_FILE_EXISTS);
}

std::vector<TemporaryNote> Replacer::TakeUnremoved() {
  std::vector<TemporaryNote> unremoved;
  unremoved.swap(unremoved_);
  return unremoved;
}

}  // namespace win

unsigned long WindowsMoveCall::Move(const std::wstring& from, const std::wstring& to,
                                    unsigned long flags) {
  return MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace tagmend
