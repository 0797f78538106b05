// The Windows platform's files: paths as the wide-character calls want them,
// files opened for reading and for appending, times set back, and the
// crash-safe replacement (a temporary file beside the original, written and
// flushed, with the original's rights, attributes and creation time, then
// moved over it in one step).
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool IsDriveOnly(const std::wstring& path) {
  return path.size() == 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// A path that the system takes as it stands ("\\?\") or that names a
// device of its own ("\\.\").
bool IsVerbatim(const std::wstring& path) {
  return path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' &&
         (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
}

// A path of the program as wide characters, "/" as "\\".
std::wstring WideSystemText(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// The full form of a folder part ("" for the current folder, a drive alone
// for its current folder), with its final separator: the system makes it
// full as it makes every path, but with the separator after it, so that no
// part of it is taken for a device (only a last name is).
std::wstring FullFolder(const std::wstring& folder) {
  std::wstring asked = folder.empty() ? std::wstring(L".\\") : folder;
  if (!IsDriveOnly(asked) && !IsSeparator(asked.back())) asked.push_back(L'\\');
  const DWORD size = GetFullPathNameW(asked.c_str(), 0, nullptr, nullptr);
  std::wstring full;
  if (size != 0) {
    full.assign(size, L'\0');
    const DWORD length = GetFullPathNameW(asked.c_str(), size, &full[0], nullptr);
    full.resize(length != 0 && length < size ? length : 0);
  }
  if (full.empty()) full = asked;  // the system's calls will say what is wrong with it
  if (!IsSeparator(full.back())) full.push_back(L'\\');
  return full;
}

// "\\?\" in front of a full path, "\\?\UNC\" in front of a share's.
std::wstring Verbatim(const std::wstring& full) {
  if (IsVerbatim(full)) return full;
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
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

// The most of a file's text that a read for a rewrite reserves room for
// before it knows how much it reads.
constexpr size_t kTextReserved = 1 << 20;

// The file a read found: its final path (symbolic links resolved) and what
// it was at the open, its volume and file index among it. A file read for a
// rewrite keeps its whole text as read, for its replacement to compare with
// what the name holds by then. Its read handle is not kept: no rename can
// replace a file that is open anywhere, so a tosser that moves its own new
// file over it would fail for as long as the run held it.
class WindowsOrigin : public FileOrigin {
 public:
  WindowsOrigin(std::wstring where, const BY_HANDLE_FILE_INFORMATION& info)
      : path(std::move(where)) {
    identity = IdentityOf(info);
    size = SizeOf(info);
    mtime = FromFiletime(info.ftLastWriteTime);
  }
  std::wstring path;
  bool keepsText = false;  // `text` is the whole text the file held
  std::string text;
};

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

// Reads through its own handle; a read for a rewrite puts every byte read
// into the origin's text.
class WindowsInputFile : public InputFile {
 public:
  WindowsInputFile(HANDLE handle, std::shared_ptr<WindowsOrigin> origin)
      : file_(handle), origin_(std::move(origin)) {}
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    DWORD read = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
    if (!::ReadFile(file_.get(), buffer, chunk, &read, nullptr)) return LastFailure();
    *got = read;
    if (origin_ != nullptr && origin_->keepsText && read > 0) {
      try {
        origin_->text.append(buffer, read);
      } catch (const std::bad_alloc&) {
        return Failure(ERROR_NOT_ENOUGH_MEMORY);
      }
    }
    return IoResult::Ok();
  }
  std::shared_ptr<const FileOrigin> origin() const override { return origin_; }

 private:
  FileHandle file_;
  std::shared_ptr<WindowsOrigin> origin_;
};

class WindowsAppendFile : public AppendFile {
 public:
  WindowsAppendFile(HANDLE file, std::shared_ptr<WindowsAppendCall> append)
      : file_(file), append_(std::move(append)) {}
  // The handle holds only the right to append, so every write lands at the
  // current end of the file: one write per call keeps the lines of two runs
  // sharing a log apart. An entry that the file system takes only in part
  // (a full disk, a quota) is cut back to where it began, so that no part
  // of a line stays; the failure is the one the rest of it meets.
  IoResult Append(const std::string& bytes) override {
    size_t done = 0;
    LONGLONG start = -1;  // where the entry began, once a write has taken a part of it
    while (done < bytes.size()) {
      const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      DWORD error = append_->Write(file_.get(), bytes.data() + done, chunk, &written);
      // A write that takes nothing and says nothing: no room.
      if (error == ERROR_SUCCESS && written == 0) error = ERROR_HANDLE_DISK_FULL;
      if (written > 0 && done == 0 && (error != ERROR_SUCCESS || written < bytes.size())) {
        // Appended at the end: the entry begins where this part does.
        LARGE_INTEGER at{};
        LARGE_INTEGER position{};
        if (SetFilePointerEx(file_.get(), at, &position, FILE_CURRENT)) {
          start = position.QuadPart - static_cast<LONGLONG>(written);
        }
      }
      done += written;
      if (error != ERROR_SUCCESS) {
        if (done > 0) CutBack(start, done);
        return Failure(error);
      }
    }
    return IoResult::Ok();
  }

 private:
  // Cuts the file back to `start`, where the `written` bytes of an entry
  // began, while nothing of another writer follows them. The handle may
  // only append; the cut goes through one with the right to write, opened
  // on the very file.
  void CutBack(LONGLONG start, size_t written) const {
    LARGE_INTEGER size{};
    if (start < 0 || !GetFileSizeEx(file_.get(), &size) ||
        size.QuadPart != start + static_cast<LONGLONG>(written)) {
      return;
    }
    FileHandle cut(ReOpenFile(file_.get(), GENERIC_WRITE, kShareAll, 0));
    if (!cut.valid()) return;  // what stays is the failure reported anyway
    LARGE_INTEGER at{};
    at.QuadPart = start;
    if (SetFilePointerEx(cut.get(), at, nullptr, FILE_BEGIN)) SetEndOfFile(cut.get());
  }

  FileHandle file_;
  std::shared_ptr<WindowsAppendCall> append_;
};

// Privileges of the run's token switched on for as long as the object
// lives, and back to what they were after: the run uses them for the one
// call that needs them, never for a path it opens.
class EnabledPrivileges {
 public:
  explicit EnabledPrivileges(std::initializer_list<const wchar_t*> names) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      return;
    }
    token_ = token;
    std::vector<LUID_AND_ATTRIBUTES> wanted;
    for (const wchar_t* name : names) {
      LUID id;
      if (LookupPrivilegeValueW(nullptr, name, &id)) wanted.push_back({id, SE_PRIVILEGE_ENABLED});
    }
    if (wanted.empty()) return;
    std::vector<char> asked(sizeof(TOKEN_PRIVILEGES) + wanted.size() * sizeof(LUID_AND_ATTRIBUTES));
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(asked.data());
    privileges->PrivilegeCount = static_cast<DWORD>(wanted.size());
    std::copy(wanted.begin(), wanted.end(), privileges->Privileges);
    previous_.assign(asked.size(), '\0');
    DWORD length = 0;
    // Succeeds also when the token holds none of them (ERROR_NOT_ALL_ASSIGNED).
    if (AdjustTokenPrivileges(token_, FALSE, privileges, static_cast<DWORD>(previous_.size()),
                              reinterpret_cast<TOKEN_PRIVILEGES*>(previous_.data()), &length)) {
      changed_ = true;
    }
  }
  ~EnabledPrivileges() {
    if (changed_) {
      AdjustTokenPrivileges(token_, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(previous_.data()), 0,
                            nullptr, nullptr);
    }
    if (token_ != nullptr) CloseHandle(token_);
  }
  EnabledPrivileges(const EnabledPrivileges&) = delete;
  EnabledPrivileges& operator=(const EnabledPrivileges&) = delete;

 private:
  HANDLE token_ = nullptr;
  std::vector<char> previous_;
  bool changed_ = false;
};

// The owner and the group of the original go to the new file: a run by the
// owner gives them back as they are; a run by another account where it
// holds the privilege to restore files or to take their ownership (an
// elevated administrator, SYSTEM from a scheduled task); otherwise the new
// file is the running account's, as every file it creates.
void KeepOwner(HANDLE original, HANDLE replacement) {
  PSID owner = nullptr;
  PSID group = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(original, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &owner, &group,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  if (owner == nullptr || group == nullptr) {  // a file system that keeps none
    LocalFree(descriptor);
    return;
  }
  PSID newOwner = nullptr;
  PSID newGroup = nullptr;
  PSECURITY_DESCRIPTOR newDescriptor = nullptr;
  const bool same =
      GetSecurityInfo(replacement, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &newOwner, &newGroup,
                      nullptr, nullptr, &newDescriptor) == ERROR_SUCCESS &&
      newOwner != nullptr && newGroup != nullptr && EqualSid(owner, newOwner) &&
      EqualSid(group, newGroup);
  if (newDescriptor != nullptr) LocalFree(newDescriptor);
  if (!same) {
    constexpr SECURITY_INFORMATION kBoth = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
    if (SetSecurityInfo(replacement, SE_FILE_OBJECT, kBoth, owner, group, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      const EnabledPrivileges restore({L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"});
      if (SetSecurityInfo(replacement, SE_FILE_OBJECT, kBoth, owner, group, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        // The group at least, which needs no privilege.
        SetSecurityInfo(replacement, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group,
                        nullptr, nullptr);
      }
    }
  }
  LocalFree(descriptor);
}

// What the rewritten file keeps of the original before it takes its place,
// as ReplaceFileW keeps it: the access rights of its own (inherited ones
// come from the folder again), its owner and group (KeepOwner), its
// compression, the attributes a user sets (the archive one it gets in any
// case) and the creation time. None of these is the file's text, and none
// that cannot be read or set is worth failing the rewrite for.
void CopyKeptProperties(HANDLE original, DWORD originalAttributes, HANDLE replacement) {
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
  KeepOwner(original, replacement);
  // A new file is compressed as its folder is; the original may have been
  // compressed on its own, or not although its folder is.
  BY_HANDLE_FILE_INFORMATION created;
  if (GetFileInformationByHandle(replacement, &created) &&
      ((created.dwFileAttributes ^ originalAttributes) & FILE_ATTRIBUTE_COMPRESSED) != 0) {
    USHORT format = (originalAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0
                        ? static_cast<USHORT>(COMPRESSION_FORMAT_DEFAULT)
                        : static_cast<USHORT>(COMPRESSION_FORMAT_NONE);
    DWORD ignored = 0;
    DeviceIoControl(replacement, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0,
                    &ignored, nullptr);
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

// Copies one named stream ("path:name:$DATA") whole.
IoResult CopyStream(const std::wstring& from, const std::wstring& to) {
  FileHandle source(CreateFileW(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source.valid()) return LastFailure();
  FileHandle copy(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy.valid()) return LastFailure();
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(source.get(), &buffer[0], static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return LastFailure();
    }
    if (got == 0) break;
    const IoResult written = WriteAll(copy.get(), buffer.substr(0, got));
    if (!written.ok()) return written;
  }
  if (!FlushFileBuffers(copy.get())) return LastFailure();
  return IoResult::Ok();
}

// The original's named streams (a note an editor keeps beside the text, the
// mark of a download's zone, what a backup or a scanner stores there) go to
// the new file, each whole. They are data: one that cannot be copied fails
// the rewrite, and the original stays as it is. A file system without
// streams (FAT, a share that has none) lists none.
IoResult CopyNamedStreams(const std::wstring& original, const std::wstring& replacement) {
  WIN32_FIND_STREAM_DATA stream;
  const HANDLE find = FindFirstStreamW(original.c_str(), FindStreamInfoStandard, &stream, 0);
  if (find == INVALID_HANDLE_VALUE) return IoResult::Ok();
  IoResult result = IoResult::Ok();
  do {
    const std::wstring name = stream.cStreamName;  // ":name:$DATA"; "::$DATA" is the text
    if (name.size() < 2 || name[0] != L':' || name[1] == L':') continue;
    result = CopyStream(original + name, replacement + name);
  } while (result.ok() && FindNextStreamW(find, &stream));
  FindClose(find);
  return result;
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

IoResult OpenForReading(const std::string& path, std::unique_ptr<InputFile>* file,
                        ReadFor purpose) {
  FileHandle handle(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) return LastFailure();
  // Only disk files: a pipe or a device named like the file is refused.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return Failure(ERROR_ACCESS_DENIED);
  // What a replacement of it will look for under its name.
  std::shared_ptr<WindowsOrigin> origin;
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring where;
  if (GetFileInformationByHandle(handle.get(), &info) && FinalPath(handle.get(), &where)) {
    origin = std::make_shared<WindowsOrigin>(where, info);
    if (purpose == ReadFor::Rewrite) {
      origin->keepsText = true;
      try {
        origin->text.reserve(static_cast<size_t>(std::min<uint64_t>(origin->size, kTextReserved)));
      } catch (const std::bad_alloc&) {
        // The text grows as it is read, or the read fails for want of memory.
      }
    }
  }
  *file = std::make_unique<WindowsInputFile>(handle.Release(), std::move(origin));
  return IoResult::Ok();
}

IoResult OpenForAppending(const std::string& path, std::unique_ptr<AppendFile>* file,
                          std::shared_ptr<WindowsAppendCall> append) {
  const HANDLE handle = CreateFileW(SystemPath(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure();
  *file = std::make_unique<WindowsAppendFile>(handle, std::move(append));
  return IoResult::Ok();
}

IoResult CheckCreateAt(const std::string& path) {
  const std::wstring p = SystemPath(path);
  const DWORD own = GetFileAttributesW(p.c_str());
  // Nothing there: the write creates the file, or says what keeps it from it.
  if (own == INVALID_FILE_ATTRIBUTES) return IoResult::Ok();
  DWORD attributes = own;
  // A link stands for what it leads to, as in a listing: either hidden or
  // system takes it out of service.
  if ((own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FileHandle target(OpenForAttributes(p));
    BY_HANDLE_FILE_INFORMATION info;
    if (target.valid() && GetFileInformationByHandle(target.get(), &info)) {
      attributes |= info.dwFileAttributes;
    }
  }
  if ((attributes & kConcealed) != 0) return Failure(ERROR_ACCESS_DENIED);
  return IoResult::Ok();
}

namespace {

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

IoResult Replacer::Replace(const std::string& path, const std::string& contents,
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
  result.timeError = timeError;
  return result;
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

std::wstring FullSystemPath(const std::string& path) {
  const std::wstring wide = win::WideSystemText(path);
  if (win::IsVerbatim(wide)) return wide;
  const size_t folder = FolderPartLength(path);
  return win::FullFolder(win::WideSystemText(path.substr(0, folder))) +
         win::WideSystemText(path.substr(folder));
}

std::wstring SystemPath(const std::string& path) {
  return win::Verbatim(FullSystemPath(path));
}

std::wstring SystemFolderPath(const std::string& dir) {
  const std::wstring wide = win::WideSystemText(dir);
  if (win::IsVerbatim(wide)) return win::IsSeparator(wide.back()) ? wide : wide + L'\\';
  return win::Verbatim(win::FullFolder(wide));
}

unsigned long WindowsAppendCall::Write(void* file, const char* bytes, unsigned long size,
                                       unsigned long* written) {
  DWORD taken = 0;
  const BOOL ok = WriteFile(file, bytes, size, &taken, nullptr);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  *written = taken;
  return ok ? ERROR_SUCCESS : static_cast<unsigned long>(win::CodeOf(error));
}

unsigned long WindowsMoveCall::Move(const std::wstring& from, const std::wstring& to,
                                    unsigned long flags) {
  return MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace tagmend
