// The Windows platform's files: paths as the wide-character calls want them,
// files opened for reading and for appending, times set back, and the
// crash-safe replacement (a temporary file beside the original, written and
// flushed, with the original's rights, attributes and creation time, then
// moved over it in one step).
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "platform/platform_windows.h"
#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {
namespace {

// The folder part of a full path, its final separator included.
std::wstring FolderPrefix(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// The absolute form of a path, so that the temporary file and the target are
// named alike for every call that gets them ("C:NAME" and "NAME" included).
std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring out(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, &out[0], nullptr);
  if (length == 0 || length >= size) return path;
  out.resize(length);
  return out;
}

// A path with every part in its long form: a file named by its short alias is
// replaced under its real name.
std::wstring LongPath(const std::wstring& path) {
  const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring out(size, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), &out[0], size);
  if (length == 0 || length >= size) return path;
  out.resize(length);
  return out;
}

// The path of the file an open handle stands for (symbolic links resolved).
bool FinalPath(HANDLE file, std::wstring* path) {
  const DWORD size = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) return false;
  std::wstring out(size, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, &out[0], size, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= size) return false;
  out.resize(length);
  *path = out;
  return true;
}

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

// The file a read found: its final path (symbolic links resolved) and what
// it was at the open, its volume and file index among it.
class WindowsOrigin : public FileOrigin {
 public:
  WindowsOrigin(std::wstring where, const BY_HANDLE_FILE_INFORMATION& info)
      : path(std::move(where)) {
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    mtime = FromFiletime(info.ftLastWriteTime);
  }
  std::wstring path;
};

// Whether the file at `path` (a link there not followed) is the one an
// origin stands for, unchanged.
bool StillTheFileRead(const std::wstring& path, const FileOrigin& origin) {
  FileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return false;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  const WindowsOrigin now(path, info);
  return now.identity == origin.identity && now.size == origin.size &&
         now.mtime.seconds == origin.mtime.seconds &&
         now.mtime.nanoseconds == origin.mtime.nanoseconds;
}

class WindowsInputFile : public InputFile {
 public:
  WindowsInputFile(HANDLE handle, std::shared_ptr<const FileOrigin> origin)
      : file_(handle), origin_(std::move(origin)) {}
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    DWORD read = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
    if (!::ReadFile(file_.get(), buffer, chunk, &read, nullptr)) return LastFailure();
    *got = read;
    return IoResult::Ok();
  }
  std::shared_ptr<const FileOrigin> origin() const override { return origin_; }

 private:
  FileHandle file_;
  std::shared_ptr<const FileOrigin> origin_;
};

class WindowsAppendFile : public AppendFile {
 public:
  explicit WindowsAppendFile(HANDLE file) : file_(file) {}
  // The handle holds only the right to append, so every write lands at the
  // current end of the file: one write per call keeps the lines of two runs
  // sharing a log apart.
  IoResult Append(const std::string& bytes) override { return WriteAll(file_.get(), bytes); }

 private:
  FileHandle file_;
};

// What the rewritten file keeps of the original before it takes its place:
// the access rights of its own (inherited ones come from the folder again),
// the attributes a user sets (the archive one it gets in any case) and the
// creation time. A right that cannot be read or copied is not worth failing
// the rewrite for.
void CopyKeptProperties(HANDLE original, HANDLE replacement) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(original, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SetSecurityInfo(replacement, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
  }
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(original, FileBasicInfo, &basic, sizeof basic)) {
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO kept{};
    kept.CreationTime = basic.CreationTime;
    // Changed content: a backup that goes by the archive attribute takes the
    // file up again, whatever the original had.
    kept.FileAttributes = (basic.FileAttributes & kKept) | FILE_ATTRIBUTE_ARCHIVE;
    SetFileInformationByHandle(replacement, FileBasicInfo, &kept, sizeof kept);
  }
}

// Turns the path of an existing file into the one to replace: the file
// itself under its final, long name, also when the path leads there through
// a symbolic link or a short alias. Refuses folders and read-only files.
IoResult ResolveTarget(std::wstring* target) {
  FileHandle file(OpenForAttributes(*target));
  if (!file.valid()) return LastFailure();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return LastFailure();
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

}  // namespace

std::wstring JoinPath(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return L".\\" + name;
  const wchar_t last = dir.back();
  if (last == L'\\' || last == L'/' || (dir.size() == 2 && last == L':')) return dir + name;
  return dir + L"\\" + name;
}

HANDLE OpenForAttributes(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

IoResult OpenForReading(const std::string& path, std::unique_ptr<InputFile>* file) {
  FileHandle handle(CreateFileW(WideFromCp437(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) return LastFailure();
  // Only disk files: a pipe or a device named like the file is refused.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return Failure(ERROR_ACCESS_DENIED);
  // What a replacement of it will look for under its name.
  std::shared_ptr<const FileOrigin> origin;
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring where;
  if (GetFileInformationByHandle(handle.get(), &info) && FinalPath(handle.get(), &where)) {
    origin = std::make_shared<WindowsOrigin>(where, info);
  }
  *file = std::make_unique<WindowsInputFile>(handle.Release(), std::move(origin));
  return IoResult::Ok();
}

IoResult OpenForAppending(const std::string& path, std::unique_ptr<AppendFile>* file) {
  const HANDLE handle = CreateFileW(WideFromCp437(path).c_str(), FILE_APPEND_DATA, kShareAll,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure();
  *file = std::make_unique<WindowsAppendFile>(handle);
  return IoResult::Ok();
}

StampResult StampModifiedTime(const std::string& path, const FileTime& t,
                              const FileOrigin* origin) {
  StampResult result;
  const auto* own = dynamic_cast<const WindowsOrigin*>(origin);
  const std::wstring p = own != nullptr ? own->path : WideFromCp437(path);
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    result.openError = CodeOf(GetLastError());
    return result;
  }
  // A link's own attributes say nothing; the open below refuses a
  // read-only file it leads to.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    result.openError = ERROR_ACCESS_DENIED;
    return result;
  }
  FileHandle file(CreateFileW(p.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    result.openError = CodeOf(GetLastError());
    return result;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (own != nullptr && GetFileInformationByHandle(file.get(), &info) &&
      !(WindowsOrigin(p, info).identity == own->identity)) {
    result.openError = ERROR_FILE_NOT_FOUND;
    return result;
  }
  FILETIME written;
  if (!ToFiletime(t, &written)) {
    result.setError = ERROR_INVALID_PARAMETER;
  } else if (!SetFileTime(file.get(), nullptr, nullptr, &written)) {
    result.setError = CodeOf(GetLastError());
  }
  return result;
}

IoResult Replacer::Replace(const std::string& path, const std::string& contents,
                           const FileTime* modifiedTime,
                           std::shared_ptr<const FileOrigin>* origin) {
  const FileOrigin* read = origin != nullptr ? origin->get() : nullptr;
  const auto* own = dynamic_cast<const WindowsOrigin*>(read);
  std::wstring target = own != nullptr ? own->path : FullPath(WideFromCp437(path));
  const bool exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (read != nullptr && (!exists || !StillTheFileRead(target, *read))) {
    return IoResult::Refused(kChangedDuringRunRemark);
  }
  if (exists) {
    const IoResult usable = ResolveTarget(&target);
    if (!usable.ok()) return usable;
  }

  TemporaryFile temp;  // removed on every way out but its placing
  IoResult result = CreateTempBeside(target, &temp);
  if (!result.ok()) return result;
  if (exists) {
    FileHandle original(CreateFileW(target.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (original.valid()) CopyKeptProperties(original.get(), temp.handle());
  }
  result = WriteAll(temp.handle(), contents);
  if (result.ok() && !FlushFileBuffers(temp.handle())) result = LastFailure();
  if (result.ok() && modifiedTime != nullptr) {
    FILETIME written;
    if (!ToFiletime(*modifiedTime, &written)) {
      result = IoResult::Fail(ERROR_INVALID_PARAMETER, "time out of range");
    } else if (!SetFileTime(temp.handle(), nullptr, nullptr, &written)) {
      result = LastFailure();
    }
  }
  BY_HANDLE_FILE_INFORMATION written;
  if (result.ok() && !GetFileInformationByHandle(temp.handle(), &written)) {
    result = LastFailure();
  }
  const DWORD closed = temp.Close();
  if (closed != ERROR_SUCCESS && result.ok()) result = Failure(closed);
  if (result.ok() && read != nullptr && !StillTheFileRead(target, *read)) {
    result = IoResult::Refused(kChangedDuringRunRemark);
  }
  if (!result.ok()) return result;
  // One rename puts the new file in the original's place: the original
  // never stands under another name, so no failure can leave it there.
  // (ReplaceFileW moves the original aside first, and under Wine a failure
  // after that step left it under the backup name.)
  const DWORD moved =
      move_->Move(temp.path(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (moved != ERROR_SUCCESS) return Failure(moved);
  temp.Placed();
  // The move keeps the file's index: the new file is the one written.
  if (origin != nullptr) *origin = std::make_shared<WindowsOrigin>(target, written);
  return IoResult::Ok();
}

// Creates a new file in the target's folder under a name no scan for
// *.RUL picks up.
IoResult Replacer::CreateTempBeside(const std::wstring& target, TemporaryFile* temp) {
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
    const DWORD error = temp->Create(folder + stem + unique, &unremoved_);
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
