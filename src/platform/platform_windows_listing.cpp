// The Windows platform's folder listings: every entry under its own long
// name (never a short 8.3 alias) with the identity of the file it reaches,
// hidden and system files passed over, in the order the system gives them;
// and the temporary files that killed runs left behind.
#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {
namespace {

// A folder entry (`name`, as the listing has it) as the program sees it,
// under its own (long) name: short 8.3 aliases differ from volume to
// volume, and through them "X.RULE" would pass for a rules file. A symbolic
// link or junction stands for what it points at; a link that leads nowhere
// is no regular file. Each regular file carries the identity of the file it reaches (the volume and
// the file's index there, as an open file has them), so that two names of one file are told apart.
// False for an entry that is passed over: hidden or system, itself or what it points at.
bool ListedEntry(const std::wstring& dir, DWORD volume, const FILE_ID_BOTH_DIR_INFO& data,
                 const std::wstring& name, DirEntry* entry) {
  *entry = DirEntry();
  if ((data.FileAttributes & kConcealed) != 0) return false;
  entry->name = Utf8FromWide(name);

  DWORD attributes = data.FileAttributes;
  FILETIME written{static_cast<DWORD>(data.LastWriteTime.LowPart),
                   static_cast<DWORD>(data.LastWriteTime.HighPart)};
  FileIdentity identity{volume, static_cast<uint64_t>(data.FileId.QuadPart)};
  // A reparse point has its tag where other entries have the size of
  // their extended attributes.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(data.EaSize)) {
    FileHandle target(OpenForAttributes(JoinPath(dir, name)));
    BY_HANDLE_FILE_INFORMATION info;
    if (!target.valid() || !GetFileInformationByHandle(target.get(), &info)) return true;
    attributes = info.dwFileAttributes;
    written = info.ftLastWriteTime;
    identity = IdentityOf(info);
    if ((attributes & kConcealed) != 0) return false;
  }
  entry->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry->regular = !entry->folder && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  if (entry->regular) {
    entry->mtime = FromFiletime(written);
    entry->identity = identity;
  }
  return true;
}

// Whether a name has the temporary files' form (the process id, then
// hexadecimal digits).
bool IsTemporaryName(const std::wstring& name) {
  const size_t prefix = std::wcslen(kTempPrefix);
  if (name.compare(0, prefix, kTempPrefix) != 0) return false;
  const size_t dash = name.find(L'-', prefix);
  if (dash == std::wstring::npos || dash == prefix || dash + 1 == name.size()) return false;
  uint64_t id = 0;
  for (size_t i = prefix; i < dash; ++i) {
    if (name[i] < L'0' || name[i] > L'9' || id > 0xFFFFFFFFu) return false;
    id = id * 10 + static_cast<uint64_t>(name[i] - L'0');
  }
  for (size_t i = dash + 1; i < name.size(); ++i) {
    if (!std::iswxdigit(name[i])) return false;
  }
  return id <= 0xFFFFFFFFu;
}

}  // namespace

IoResult ListFolder(const std::string& dir, std::vector<DirEntry>* entries) {
  const std::wstring folder = SystemFolderPath(dir);
  // The folder itself is opened and read, as FindFirstFile reads it (in
  // the same order), with the identity of each file in the same pass.
  FileHandle listed(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!listed.valid()) {
    const DWORD error = GetLastError();
    // A folder that is not there is a path that is not found, as a search
    // in it reports it.
    return Failure(error == ERROR_FILE_NOT_FOUND ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                 : error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(listed.get(), &info)) return LastFailure();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failure(ERROR_DIRECTORY);

  std::vector<uint64_t> buffer(64 * 1024 / sizeof(uint64_t));  // aligned for the records
  const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
  for (;;) {
    if (!GetFileInformationByHandleEx(listed.get(), FileIdBothDirectoryInfo, buffer.data(),
                                      bytes)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return IoResult::Ok();
      // A listing that breaks off is no shorter folder: it fails whole.
      entries->clear();
      return Failure(error);
    }
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto& data = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring name(data.FileName, data.FileNameLength / sizeof(wchar_t));
      DirEntry entry;
      if (name != L"." && name != L".." &&
          ListedEntry(folder, info.dwVolumeSerialNumber, data, name, &entry)) {
        entries->push_back(std::move(entry));
      }
      if (data.NextEntryOffset == 0) break;
      at += data.NextEntryOffset;
    }
  }
}

// A file that a run at work holds open cannot be opened without sharing
// (a sharing violation, on this machine and through a network share alike):
// it stays. One that is opened so is no run's any more, and no other program
// can open it until it is gone. The process id in the name says nothing.
IoResult RemoveStaleTemporariesIn(const std::string& dir, std::vector<TemporaryNote>* notes) {
  const std::wstring folder = SystemFolderPath(dir);
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(JoinPath(folder, std::wstring(kTempPrefix) + L"*").c_str(),
                                       FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return IoResult::Ok();
    return Failure(error);
  }
  do {
    const std::wstring name = data.cFileName;
    constexpr DWORD kNoFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.dwFileAttributes & kNoFile) != 0 || !IsTemporaryName(name)) continue;
    TemporaryNote note;
    note.name = Utf8FromWide(name);
    FileHandle file(CreateFileW(JoinPath(folder, name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND) continue;
      note.kind = TemporaryNote::Kind::NotRemoved;
      note.code = CodeOf(error);
    } else {
      FILE_DISPOSITION_INFO gone{TRUE};
      if (SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone)) {
        note.kind = TemporaryNote::Kind::Removed;
      } else {
        note.kind = TemporaryNote::Kind::NotRemoved;
        note.code = CodeOf(GetLastError());
      }
    }
    notes->push_back(std::move(note));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(notes->begin(), notes->end(),
            [](const TemporaryNote& a, const TemporaryNote& b) { return a.name < b.name; });
  return IoResult::Ok();
}

}  // namespace win
}  // namespace tagmend
