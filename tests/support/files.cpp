/*
 * Reads and sets modification times through the system's own calls, because the tests compare them
 * to the last tick or nanosecond. The Windows and POSIX halves define the same functions, so a
 * test sees one behaviour: failures come back as a value and not as an exception. The symbolic
 * link helper has a second way on Windows, through a host program under Wine, and RemovedAtEnd
 * cleans up such a link. The UTF-16 and folder helpers at the end are shared by both halves.
 */
#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include "support/windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#endif

namespace tagmend::testing {

#ifdef _WIN32
namespace {

// A FILETIME counts 100 ns ticks since 1601-01-01 UTC.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochOffsetSeconds = 11644473600;

// Backup semantics let a folder be opened like a file. All three share modes are given, so the
// open does not itself shut out other readers, writers or a deletion. The caller closes the
// handle.
HANDLE OpenForTimes(const std::string& path, DWORD access) {
  const std::wstring wide = std::filesystem::path(path).wstring();
  return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileTime ExactMtime(const std::string& path) {
  const HANDLE file = OpenForTimes(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return FileTime{-1, -1};
  FILETIME written;
  const bool ok = GetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  if (!ok) return FileTime{-1, -1};
  // Both halves are joined unsigned, so the low one is not sign-extended. For example
  // 116444736012345678 ticks are 11644473601 whole seconds, less the offset 1 second after 1970,
  // and the 2345678 ticks left over make 234567800 ns.
  const auto ticks = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) |
                                          written.dwLowDateTime);
  return FileTime{ticks / kTicksPerSecond - kEpochOffsetSeconds,
                  static_cast<int32_t>(ticks % kTicksPerSecond * 100)};
}

bool SetExactMtime(const std::string& path, const FileTime& t) {
  const HANDLE file = OpenForTimes(path, FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The reverse of ExactMtime. Nanoseconds below a tick are cut: 234567890 becomes 2345678 ticks
  // and reads back as 234567800, which is what AsStored gives.
  const auto ticks = static_cast<uint64_t>((t.seconds + kEpochOffsetSeconds) * kTicksPerSecond +
                                           t.nanoseconds / 100);
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // The null pointers leave the creation and access times as they are.
  const bool ok = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return ok;
}

std::wstring WideOf(const std::string& utf8) {
  // MultiByteToWideChar fails on a length of 0, so an empty text is answered here.
  if (utf8.empty()) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  // The first call only measures. As the length is given, no terminating NUL is counted or
  // written, and the string has exactly the converted units.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &out[0], size);
  return out;
}

namespace {

// Under Wine: the host's name of a Windows path, for a host program.
std::string HostPath(const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Looked up at run time because Windows itself does not export this function. A null result
  // therefore also tells that the program is not running under Wine.
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return std::string();
  char* name = unixName(path.c_str());
  if (name == nullptr) return std::string();
  std::string out = name;
  // The name comes from the process heap and belongs to the caller, so it is copied first and then
  // given back there.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

}  // namespace

bool MakeFileLink(const std::string& link, const std::string& target, std::string* why) {
  const std::wstring wideLink = WideOf(link);
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // The link must also be visible afterwards, since success of the call alone does not prove that
  // it exists.
  if (CreateSymbolicLinkW(wideLink.c_str(), WideOf(target).c_str(), kUnprivileged) &&
      GetFileAttributesW(wideLink.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  // Taken before HostPath, whose own system calls may replace the last error.
  const DWORD error = GetLastError();
  const std::string host = HostPath(wideLink);
  if (host.empty()) {
    *why = "this system makes no symbolic link (error " + std::to_string(error) +
           "; it needs a privilege or the developer mode)";
    return false;
  }
  // Wine starts a host program as any other.
  std::wstring command = L"/bin/ln -s \"" + WideOf(target) + L"\" \"" + WideOf(host) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
  // constant.
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    *why = "the host's ln could not be started (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Closing these handles does not end the process; it merely lets go of them.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine gives no handle to wait on for a host program: the link is looked
  // for until it is there.
  for (int tries = 0;
       tries < 300 && GetFileAttributesW(wideLink.c_str()) == INVALID_FILE_ATTRIBUTES; ++tries) {
    // 300 tries of 20 ms bound the wait to about 6 seconds.
    Sleep(20);
  }
  if (GetFileAttributesW(wideLink.c_str()) == INVALID_FILE_ATTRIBUTES) {
    *why = "the host's ln made no link at " + host;
    return false;
  }
  return true;
}

// DeleteFileW takes away the link itself and leaves the file it leads to.
RemovedAtEnd::~RemovedAtEnd() {
  DeleteFileW(WideOf(path_).c_str());
}

#else

// Removes the link and not its target. The error code overload keeps a failure from throwing out
// of the destructor, and a file already gone is no error.
RemovedAtEnd::~RemovedAtEnd() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

FileTime ExactMtime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileTime{-1, -1};
#if defined(__APPLE__)
  return FileTime{static_cast<int64_t>(st.st_mtimespec.tv_sec),
                  static_cast<int32_t>(st.st_mtimespec.tv_nsec)};
#else
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int32_t>(st.st_mtim.tv_nsec)};
#endif
}

bool SetExactMtime(const std::string& path, const FileTime& t) {
  struct timespec times[2];
  // The access time is omitted from the change; with UTIME_OMIT the seconds beside it are ignored.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(t.seconds);
  times[1].tv_nsec = t.nanoseconds;
  // Flag 0 follows a symbolic link, as stat does in ExactMtime, so both work on the same file.
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

#ifdef __linux__
bool SetAppendOnly(const std::string& path, bool on) {
  // O_DIRECTORY makes this fail on anything but a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // The flags read before are written back with one bit changed, so the folder's other
    // attributes survive.
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}
#endif

bool MakeFileLink(const std::string& link, const std::string& target, std::string* why) {
  std::error_code error;
  // The target is stored as written and need not exist. A name already taken by something else is
  // an error, and *why is set just in that case.
  std::filesystem::create_symlink(target, link, error);
  if (error) *why = error.message();
  return !error;
}

#endif

std::string Utf16(const std::u16string& text, bool bigEndian) {
  // Without surrogate handling: a pair is simply two units. The text "A" gives FF FE 41 00
  // little-endian and FE FF 00 41 big-endian.
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, and an error on the way ends the list with
  // the names found so far.
  for (auto it = std::filesystem::directory_iterator(path, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // The system lists in no set order; sorting by bytes makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tagmend::testing
