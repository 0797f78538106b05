// What the Windows platform's replacement keeps of the original: its access
// rights, owner and group, compression, attributes, creation time and named
// streams.
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform_windows.h"
#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {
namespace {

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

}  // namespace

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

}  // namespace win
}  // namespace tagmend
