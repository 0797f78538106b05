// The Windows platform's paths as the wide-character calls want them: full,
// with "\\?\" in front, "/" as "\", and a file's final and long names.
#include <string>

#include "platform/platform_windows.h"
#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {
namespace {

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

}  // namespace

std::wstring FolderPrefix(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

std::wstring LongPath(const std::wstring& path) {
  const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring out(size, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), &out[0], size);
  if (length == 0 || length >= size) return path;
  out.resize(length);
  return out;
}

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

std::wstring JoinPath(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return L".\\" + name;
  const wchar_t last = dir.back();
  if (last == L'\\' || last == L'/' || (dir.size() == 2 && last == L':')) return dir + name;
  return dir + L"\\" + name;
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

}  // namespace tagmend
