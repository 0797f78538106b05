// The Platform on Windows.
//
// The program's texts are CP437 bytes; the wide-character system calls get
// paths converted from CP437 and hand names back converted to CP437 ('?' for
// a character CP437 lacks). The console is written in wide characters with
// its code page left alone, redirected output in the OEM code page; the
// console's mode and colours are put back when the platform goes away.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

// <windows.h> maps ReplaceFile to its A or W form; here it is the name of a
// Platform call.
#undef ReplaceFile

#include "platform/platform_windows.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>

#include "base/cp437.h"
#include "platform/platform.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tagmend {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---------------------------------------------------------------------------
// Text conversions.

// A path of the program (CP437) as the wide-character calls want it.
std::wstring WideFromCp437(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(static_cast<wchar_t>(b < 0x80 ? static_cast<char32_t>(b) : Cp437Glyph(b)));
  }
  return out;
}

// A name from the system as CP437; a lone surrogate becomes '?' like any
// character CP437 lacks.
std::string Cp437FromWide(const wchar_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != L'\0'; ++i) {
    auto c = static_cast<char32_t>(text[i]);
    const auto next = static_cast<char32_t>(text[i + 1]);
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    out.push_back(UnicodeToCp437(c));
  }
  return out;
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int wideLength = static_cast<int>(length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wideLength, &out[0], size, nullptr, nullptr);
  return out;
}

std::string Utf8FromWide(const std::wstring& text) {
  return Utf8FromWide(text.data(), text.size());
}

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int byteLength = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), byteLength, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), byteLength, &out[0], size);
  return out;
}

}  // namespace

std::string OemBytesFromUtf8(const std::string& utf8, unsigned codePage) {
  if (codePage == 437) return Utf8ToCp437(utf8);
  if (codePage == CP_UTF8 || utf8.empty()) return utf8;
  const std::wstring wide = WideFromUtf8(utf8);
  const int length = static_cast<int>(wide.size());
  // Without the "best fit" that would show U+263A as a smiley control byte.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, "?", nullptr);
  if (size <= 0) {
    flags = 0;  // a code page that knows no such flag
    size = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, "?", nullptr);
  }
  if (size <= 0) return Utf8ToCp437(utf8);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), length, &out[0], size, "?", nullptr);
  return out;
}

namespace {

// Line ends for the console and for redirected output: CR LF.
std::string WithCrLf(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out.push_back('\r');
    out.push_back(bytes[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The command line.

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// The program's name ends at the next quote when it begins with one, else at
// a blank; a backslash is no escape in it.
const wchar_t* SkipProgramName(const wchar_t* p) {
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    return *p == L'"' ? p + 1 : p;
  }
  while (*p != L'\0' && !IsBlank(*p)) ++p;
  return p;
}

// One argument from p on; returns where it ends. Blanks inside quotes belong
// to it; 2n backslashes before a quote are n backslashes and the quote opens
// or closes, 2n+1 are n backslashes and a quote; other backslashes are
// themselves; inside quotes, two quotes are one.
const wchar_t* ReadArgument(const wchar_t* p, std::wstring* arg) {
  bool quoted = false;
  while (*p != L'\0' && (quoted || !IsBlank(*p))) {
    if (*p == L'\\') {
      size_t backslashes = 0;
      while (*p == L'\\') {
        ++backslashes;
        ++p;
      }
      if (*p != L'"') {
        arg->append(backslashes, L'\\');
        continue;
      }
      arg->append(backslashes / 2, L'\\');
      if (backslashes % 2 == 0) continue;  // the quote opens or closes
      arg->push_back(L'"');
      ++p;
    } else if (*p == L'"') {
      if (quoted && p[1] == L'"') {
        arg->push_back(L'"');
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
    } else {
      arg->push_back(*p++);
    }
  }
  return p;
}

}  // namespace

std::vector<std::string> CommandLineArguments(const std::wstring& commandLine) {
  std::vector<std::string> arguments;
  const wchar_t* p = SkipProgramName(commandLine.c_str());
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == L'\0') return arguments;
    std::wstring arg;
    p = ReadArgument(p, &arg);
    arguments.push_back(Utf8FromWide(arg));
  }
}

namespace {

// ---------------------------------------------------------------------------
// Errors.

// The system's wording for an error code, as one line of UTF-8 without the
// closing full stop.
std::string SystemReason(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text = Utf8FromWide(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);

  std::string reason;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && (reason.empty() || reason.back() == ' ')) continue;
    reason.push_back(c);
  }
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  if (reason.empty()) reason = "system error " + std::to_string(code);
  return reason;
}

// A failure never reads as success, even if the system left no code.
int CodeOf(DWORD error) {
  return static_cast<int>(error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error);
}

IoResult Failure(DWORD error) {
  return IoResult::Fail(CodeOf(error), SystemReason(error));
}

// The failure of the system call just made; read before any other call.
IoResult LastFailure() {
  return Failure(GetLastError());
}

// ---------------------------------------------------------------------------
// Handles and times.

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Hands the handle on; this object no longer closes it.
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes now and tells whether the close went well.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// A FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochOffsetSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr int64_t kMinSeconds = -kEpochOffsetSeconds;
constexpr int64_t kMaxSeconds = INT64_MAX / kTicksPerSecond - kEpochOffsetSeconds - 1;

FileTime FromFiletime(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const auto t = static_cast<int64_t>(std::min<uint64_t>(ticks, INT64_MAX));
  FileTime out;
  out.seconds = t / kTicksPerSecond - kEpochOffsetSeconds;
  out.nanoseconds = static_cast<int32_t>((t % kTicksPerSecond) * 100);
  return out;
}

// False when the time lies outside what a FILETIME holds.
bool ToFiletime(const FileTime& t, FILETIME* ft) {
  if (t.seconds < kMinSeconds || t.seconds > kMaxSeconds || t.nanoseconds < 0 ||
      t.nanoseconds >= 1000000000) {
    return false;
  }
  const auto ticks = static_cast<uint64_t>((t.seconds + kEpochOffsetSeconds) * kTicksPerSecond +
                                           t.nanoseconds / 100);
  ft->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

LocalTime FromSystemTime(const SYSTEMTIME& st) {
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = std::min<int>(st.wSecond, 59);
  return t;
}

// ---------------------------------------------------------------------------
// Paths and folder entries.

// "dir" and a name in it; no separator is doubled ("C:\" stays "C:\"), and a
// drive stays a drive: "C:" and a name is the name in the current folder of
// drive C:, as cmd has it.
std::wstring JoinPath(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return L".\\" + name;
  const wchar_t last = dir.back();
  if (last == L'\\' || last == L'/' || (dir.size() == 2 && last == L':')) return dir + name;
  return dir + L"\\" + name;
}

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

// Opens whatever a path leads to (a folder too) for reading its attributes.
HANDLE OpenForAttributes(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Hidden and system files are out of service: the program passes them over
// as DOS did (a search for plain files only), never reporting them.
constexpr DWORD kConcealed = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// A folder entry as the program sees it, under its own (long) name: short
// 8.3 aliases differ from volume to volume, and through them "X.RULE" would
// pass for a rules file. A symbolic link or junction stands for what it
// points at; a link that leads nowhere is no regular file. False for an
// entry that is passed over: hidden or system, itself or what it points at.
bool ListedEntry(const std::wstring& dir, const WIN32_FIND_DATAW& data, DirEntry* entry) {
  *entry = DirEntry();
  if ((data.dwFileAttributes & kConcealed) != 0) return false;
  entry->name = Cp437FromWide(data.cFileName);

  DWORD attributes = data.dwFileAttributes;
  FILETIME written = data.ftLastWriteTime;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(data.dwReserved0)) {
    FileHandle target(OpenForAttributes(JoinPath(dir, data.cFileName)));
    BY_HANDLE_FILE_INFORMATION info;
    if (!target.valid() || !GetFileInformationByHandle(target.get(), &info)) return true;
    attributes = info.dwFileAttributes;
    written = info.ftLastWriteTime;
    if ((attributes & kConcealed) != 0) return false;
  }
  entry->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry->regular = !entry->folder && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  if (entry->regular) entry->mtime = FromFiletime(written);
  return true;
}

// ---------------------------------------------------------------------------
// Writing files.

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

// The temporary files' name: ".tagmend-", the process id, "-", and a part of
// hexadecimal digits that makes it unique. Nothing else has this form, so a
// later run can tell the leftovers of a killed one.
constexpr wchar_t kTempPrefix[] = L".tagmend-";

// The process id in a temporary file's name; false for any other name.
bool TempFileProcess(const std::wstring& name, DWORD* process) {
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
  if (id > 0xFFFFFFFFu) return false;
  *process = static_cast<DWORD>(id);
  return true;
}

// True while a process with this id runs (or cannot be asked about).
bool ProcessRuns(DWORD id) {
  if (id == GetCurrentProcessId()) return true;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  const bool exited = GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
  CloseHandle(process);
  return !exited;
}

// ---------------------------------------------------------------------------
// Stopping: Ctrl+C, Ctrl+Break, a closed console window, a logoff or a
// shutdown.
//
// The system runs the console control handler on a thread of its own while
// the run goes on, so what the handler needs is process-wide: the temporary
// files the run holds and the consoles to put back as the run found them.
// One lock guards both and every step that creates, closes or hands on a
// temporary file; the handler keeps it until the process has ended, so no
// file can appear or change hands after it has removed the others.

class TemporaryFile;

// A console screen as the run found it.
struct ConsoleScreen {
  HANDLE handle;
  DWORD mode;
  bool restoreMode;
  WORD attributes;
  bool restoreAttributes;
};

struct StopState {
  StopState() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::vector<TemporaryFile*> temporaries;
  std::vector<ConsoleScreen> consoles;
};

// Never destroyed: the handler may still run while the process ends.
StopState& Stopping() {
  static StopState* const state = new StopState();
  return *state;
}

class StopLock {
 public:
  StopLock() { EnterCriticalSection(&Stopping().lock); }
  ~StopLock() { LeaveCriticalSection(&Stopping().lock); }
  StopLock(const StopLock&) = delete;
  StopLock& operator=(const StopLock&) = delete;
};

// The temporary file of one replacement, created exclusively. From its
// creation until it has taken its target's place or is removed, stopping
// the run removes it; on every way out that does not place it (a failure,
// an exception) it is closed and removed.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Discard(); }

  // Creates `path` for writing, with the right to set its access rights
  // (it takes the original's) and to be removed while it is open. 0 or the
  // system's error.
  DWORD Create(const std::wstring& path) {
    StopLock lock;
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC | DELETE, 0,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return GetLastError();
    path_ = path;
    Stopping().temporaries.push_back(this);
    return ERROR_SUCCESS;
  }

  HANDLE handle() const { return handle_; }
  const std::wstring& path() const { return path_; }

  // Closes the file; 0 or the error the close reports.
  DWORD Close() {
    StopLock lock;
    if (handle_ == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
    const DWORD error =
        CloseHandle(handle_) ? ERROR_SUCCESS : static_cast<DWORD>(CodeOf(GetLastError()));
    handle_ = INVALID_HANDLE_VALUE;
    return error;
  }

  // The file stands under its target's name now: nothing is left to remove.
  void Placed() {
    StopLock lock;
    path_.clear();
    Forget();
  }

  // Closes and removes the file, if it is still there.
  void Discard() {
    StopLock lock;
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!path_.empty()) DeleteFileW(path_.c_str());
    path_.clear();
    Forget();
  }

  // For the handler, under the lock: an open file goes when its handle is
  // closed (with the process), a closed one at once. A file that has just
  // been renamed into place is no longer under this name and stays.
  void RemoveWhileStopping() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      FILE_DISPOSITION_INFO gone{TRUE};
      SetFileInformationByHandle(handle_, FileDispositionInfo, &gone, sizeof gone);
    } else if (!path_.empty()) {
      DeleteFileW(path_.c_str());
    }
  }

 private:
  void Forget() {
    std::vector<TemporaryFile*>& held = Stopping().temporaries;
    held.erase(std::remove(held.begin(), held.end(), this), held.end());
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
};

BOOL WINAPI OnConsoleStop(DWORD event) {
  return StopForConsoleEvent(event) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// The console and redirected output.

// One standard stream. A console screen is written as wide characters, and
// its code page is never touched (a run ended from outside could not put it
// back); its colours are escape sequences where it takes them (Windows 10
// and later) and console attributes where it does not (Windows 7 and 8.1).
// Any other target (a file, a pipe, NUL) gets the text in the OEM code page
// in binary mode, as `type`, `more` and the DOS-era mail tools read it.
struct Stream {
  FILE* file = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool console = false;
  bool escapes = false;     // the console takes escape sequences
  bool attributes = false;  // otherwise: colours as attributes, from these
  bool attributesKnown = false;
  WORD originalAttributes = 0;
  WORD currentAttributes = 0;
  DWORD originalMode = 0;
  bool modeChanged = false;
};

void OpenStream(DWORD id, FILE* file, WindowsConsoleModeCall& consoleMode, Stream* stream) {
  stream->file = file;
  stream->handle = GetStdHandle(id);
  DWORD mode = 0;
  stream->console = stream->handle != INVALID_HANDLE_VALUE && stream->handle != nullptr &&
                    GetFileType(stream->handle) == FILE_TYPE_CHAR &&
                    GetConsoleMode(stream->handle, &mode) != 0;
  if (!stream->console) {
    // A process started without a standard stream has no descriptor for it.
    const int descriptor = _fileno(file);
    if (descriptor >= 0) _setmode(descriptor, _O_BINARY);
    return;
  }
  stream->originalMode = mode;
  const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (wanted == mode) {
    stream->escapes = true;
  } else if (consoleMode.SetMode(stream->handle, wanted)) {
    stream->escapes = true;
    stream->modeChanged = true;
  }
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (GetConsoleScreenBufferInfo(stream->handle, &screen)) {
    stream->attributes = !stream->escapes;
    stream->attributesKnown = true;
    stream->originalAttributes = screen.wAttributes;
    stream->currentAttributes = screen.wAttributes;
  }
  // Stopping the run puts the console back too.
  StopLock lock;
  Stopping().consoles.push_back(ConsoleScreen{stream->handle, stream->originalMode,
                                              stream->modeChanged, stream->originalAttributes,
                                              stream->attributesKnown});
}

// Puts the console back as the run found it.
void CloseStream(const Stream& stream) {
  if (!stream.console) return;
  if (stream.attributes && stream.currentAttributes != stream.originalAttributes) {
    SetConsoleTextAttribute(stream.handle, stream.originalAttributes);
  }
  if (stream.modeChanged) SetConsoleMode(stream.handle, stream.originalMode);
  StopLock lock;
  std::vector<ConsoleScreen>& consoles = Stopping().consoles;
  for (auto it = consoles.begin(); it != consoles.end(); ++it) {
    if (it->handle == stream.handle) {
      consoles.erase(it);
      break;
    }
  }
}

// Writes UTF-8 text to a console screen in pieces the console takes on every
// version, never cutting a surrogate pair.
bool WriteConsoleText(HANDLE console, const std::string& utf8) {
  const std::wstring text = WideFromUtf8(utf8);
  constexpr size_t kPiece = 8192;
  size_t done = 0;
  while (done < text.size()) {
    size_t count = std::min(kPiece, text.size() - done);
    const wchar_t last = text[done + count - 1];
    if (count > 1 && done + count < text.size() && last >= 0xD800 && last <= 0xDBFF) --count;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + done, static_cast<DWORD>(count), &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

// The escape sequence at text[at] (ESC [ parameters m) as console attributes
// on top of `attributes`: 0 is the console's own colours, 40 a black
// background, 30-37 and 90-97 a foreground in the ANSI order, taken back to
// the PC colour number it stands for. Returns the sequence's length.
size_t ReadColourSequence(const std::string& text, size_t at, WORD original, WORD* attributes) {
  // ANSI order (black, red, green, yellow, blue, magenta, cyan, white) to the
  // PC order (black, blue, green, cyan, red, magenta, brown, gray).
  static constexpr WORD kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  size_t i = at + 1;
  if (i >= text.size() || text[i] != '[') return 1;
  ++i;
  WORD result = *attributes;
  int parameter = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      parameter = std::min(parameter * 10 + (c - '0'), 1000);
      continue;
    }
    if (c != ';' && c != 'm') return i + 1 - at;  // no colour sequence: left out
    if (parameter == 0) {
      result = original;
    } else if (parameter == 40) {
      result = static_cast<WORD>(
          result & ~(BACKGROUND_BLUE | BACKGROUND_GREEN | BACKGROUND_RED | BACKGROUND_INTENSITY));
    } else if ((parameter >= 30 && parameter <= 37) || (parameter >= 90 && parameter <= 97)) {
      const WORD pc = static_cast<WORD>(kPcOfAnsi[parameter % 10] | (parameter >= 90 ? 8 : 0));
      result = static_cast<WORD>((result & ~0x000F) | pc);
    }
    parameter = 0;
    if (c == 'm') {
      *attributes = result;
      return i + 1 - at;
    }
  }
  return text.size() - at;
}

// A console without escape sequences: the text between them is written as
// it is, and each colour sequence becomes the console attributes of the same
// PC colour.
bool WriteWithAttributes(Stream& stream, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const size_t escape = text.find('\x1b', done);
    const size_t end = escape == std::string::npos ? text.size() : escape;
    if (end > done && !WriteConsoleText(stream.handle, text.substr(done, end - done))) return false;
    if (escape == std::string::npos) break;
    WORD attributes = stream.currentAttributes;
    done = escape + ReadColourSequence(text, escape, stream.originalAttributes, &attributes);
    if (attributes != stream.currentAttributes &&
        SetConsoleTextAttribute(stream.handle, attributes)) {
      stream.currentAttributes = attributes;
    }
  }
  return true;
}

bool WriteStream(Stream& stream, unsigned oemCodePage, const std::string& bytes) {
  const std::string text = WithCrLf(bytes);
  if (stream.console && stream.attributes) return WriteWithAttributes(stream, text);
  if (stream.console) return WriteConsoleText(stream.handle, text);
  const std::string oem = OemBytesFromUtf8(text, oemCodePage);
  return std::fwrite(oem.data(), 1, oem.size(), stream.file) == oem.size();
}

// ---------------------------------------------------------------------------

class WindowsPlatform : public Platform {
 public:
  WindowsPlatform(std::unique_ptr<WindowsMoveCall> move,
                  std::unique_ptr<WindowsConsoleModeCall> consoleMode)
      : move_(std::move(move)) {
    if (!consoleMode) consoleMode = std::make_unique<WindowsConsoleModeCall>();
    ReadArguments();
    OpenStream(STD_OUTPUT_HANDLE, stdout, *consoleMode, &stdout_);
    OpenStream(STD_ERROR_HANDLE, stderr, *consoleMode, &stderr_);
    // Ctrl+C stays ignored where whoever started the run ignores it.
    SetConsoleCtrlHandler(OnConsoleStop, TRUE);
  }

  ~WindowsPlatform() override {
    SetConsoleCtrlHandler(OnConsoleStop, FALSE);
    std::fflush(stdout);
    std::fflush(stderr);
    // In the reverse order: both may be the same console screen.
    CloseStream(stderr_);
    CloseStream(stdout_);
  }

  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  std::vector<std::string> Arguments() override { return arguments_; }
  // Arguments arrive as UTF-8, and the screen is handed over as UTF-8: the
  // console gets it as wide characters, redirected output in the OEM code
  // page.
  bool LocaleIsUtf8() override { return true; }

  std::string GetEnv(const std::string& name) override {
    const std::wstring wideName = WideFromUtf8(name);
    std::wstring value(256, L'\0');
    for (;;) {
      const DWORD length =
          GetEnvironmentVariableW(wideName.c_str(), &value[0], static_cast<DWORD>(value.size()));
      if (length == 0) return std::string();  // unset or empty
      if (length < value.size()) {
        value.resize(length);
        return Utf8FromWide(value);
      }
      value.resize(length);  // the size it needs, terminator included
    }
  }

  // A terminal is a console screen that shows colours, by escape sequences
  // or by attributes.
  bool StdoutIsTerminal() override {
    return stdout_.console && (stdout_.escapes || stdout_.attributes);
  }
  bool StderrIsTerminal() override { return stderr_.console; }
  bool WriteStdout(const std::string& bytes) override {
    return WriteStream(stdout_, oemCodePage_, bytes);
  }
  void WriteStderr(const std::string& bytes) override {
    std::fflush(stdout);
    WriteStream(stderr_, oemCodePage_, bytes);
    std::fflush(stderr);
  }
  bool FlushStdout() override { return std::fflush(stdout) == 0; }

  LocalTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    LocalTime t = FromSystemTime(st);
    t.hundredths = st.wMilliseconds / 10;
    return t;
  }

  // The local time of the moment, with the daylight saving rule of its own date.
  LocalTime ToLocalTime(const FileTime& t) override {
    const FileTime held{std::min(std::max(t.seconds, kMinSeconds), kMaxSeconds), 0};
    FILETIME ft;
    SYSTEMTIME utc;
    // A moment the system cannot express lies before or after every date.
    if (!ToFiletime(held, &ft) || !FileTimeToSystemTime(&ft, &utc)) {
      return t.seconds < 0 ? kFarPast : kFarFuture;
    }
    SYSTEMTIME local;
    if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return FromSystemTime(local);
    return FromSystemTime(utc);
  }

  // FindFirstFile/FindNextFile order is the order the table keeps.
  bool ListingInSearchOrder() override { return true; }

  // Entries in the order the file system gives them, hidden and system
  // files left out.
  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    entries->clear();
    const std::wstring folder = WideFromCp437(dir);
    WIN32_FIND_DATAW data;
    // The basic level leaves the short aliases out; they are never used.
    const HANDLE find = FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // An empty root folder has not even "." and "..".
      if (error == ERROR_FILE_NOT_FOUND) return IoResult::Ok();
      return Failure(error);
    }
    IoResult result = IoResult::Ok();
    for (;;) {
      const bool dots =
          std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0;
      DirEntry entry;
      if (!dots && ListedEntry(folder, data, &entry)) entries->push_back(std::move(entry));
      if (!FindNextFileW(find, &data)) {
        // A listing that breaks off is no shorter folder: it fails whole.
        const DWORD error = GetLastError();
        if (error != ERROR_NO_MORE_FILES) {
          result = Failure(error);
          entries->clear();
        }
        break;
      }
    }
    FindClose(find);
    return result;
  }

  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file) override {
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

  // The temporary files in `dir` whose process has ended go; a folder that
  // is not there has none.
  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<std::string>* removed) override {
    removed->clear();
    const std::wstring folder = WideFromCp437(dir);
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(JoinPath(folder, std::wstring(kTempPrefix) + L"*").c_str(),
                                         FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return IoResult::Ok();
      return Failure(error);
    }
    IoResult result = IoResult::Ok();
    do {
      DWORD process = 0;
      const std::wstring name = data.cFileName;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
          !TempFileProcess(name, &process) || ProcessRuns(process)) {
        continue;
      }
      if (DeleteFileW(JoinPath(folder, name).c_str())) {
        removed->push_back(Cp437FromWide(name.c_str()));
      } else if (result.ok()) {
        result = LastFailure();
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return result;
  }

  // The new text goes to a temporary file beside the target, reaches the
  // disk, and only then takes the target's place. A file that was read is
  // replaced under the final path the read found, and only while that path
  // still holds it unchanged, looked at just before the move.
  using Platform::ReplaceFile;
  IoResult ReplaceFile(const std::string& path, const std::string& contents,
                       const FileTime* modifiedTime,
                       std::shared_ptr<const FileOrigin>* origin) override {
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
      FileHandle original(CreateFileW(target.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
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

  // Each file is swapped into place on its own, as by ReplaceFile.
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<IoResult>* results,
                    const ReplacedCall& replaced) override {
    ReplaceFilesOneByOne(*this, group, results, replaced);
  }

  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    const HANDLE handle = CreateFileW(WideFromCp437(path).c_str(), FILE_APPEND_DATA, kShareAll,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastFailure();
    *file = std::make_unique<WindowsAppendFile>(handle);
    return IoResult::Ok();
  }

  // With an origin, the file a replacement just put in place, under its
  // final path; a file that took that path meanwhile is not found.
  using Platform::SetModifiedTime;
  StampResult SetModifiedTime(const std::string& path, const FileTime& t,
                              const FileOrigin* origin) override {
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

 private:
  void ReadArguments() { arguments_ = CommandLineArguments(GetCommandLineW()); }

  // Turns the path of an existing file into the one to replace: the file
  // itself under its final, long name, also when the path leads there through
  // a symbolic link or a short alias. Refuses folders and read-only files.
  static IoResult ResolveTarget(std::wstring* target) {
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

  // Creates a new file in the target's folder under a name no scan for
  // *.RUL picks up.
  IoResult CreateTempBeside(const std::wstring& target, TemporaryFile* temp) {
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
      const DWORD error = temp->Create(folder + stem + unique);
      if (error == ERROR_SUCCESS) return IoResult::Ok();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Failure(error);
    }
    return Failure(ERROR_FILE_EXISTS);
  }

  std::vector<std::string> arguments_;
  Stream stdout_;
  Stream stderr_;
  const UINT oemCodePage_ = GetOEMCP();
  unsigned tempCounter_ = 0;
  std::unique_ptr<WindowsMoveCall> move_;
};

}  // namespace

unsigned long WindowsMoveCall::Move(const std::wstring& from, const std::wstring& to,
                                    unsigned long flags) {
  return MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
}

bool StopForConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return false;
  }
  StopState& state = Stopping();
  EnterCriticalSection(&state.lock);  // kept: the process ends holding it
  for (TemporaryFile* file : state.temporaries) file->RemoveWhileStopping();
  for (const ConsoleScreen& console : state.consoles) {
    if (console.restoreAttributes) SetConsoleTextAttribute(console.handle, console.attributes);
    if (console.restoreMode) SetConsoleMode(console.handle, console.mode);
  }
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return true;
}

bool WindowsConsoleModeCall::SetMode(void* console, unsigned long mode) {
  return SetConsoleMode(console, mode) != 0;
}

std::unique_ptr<Platform> MakeWindowsPlatform(std::unique_ptr<WindowsMoveCall> move,
                                              std::unique_ptr<WindowsConsoleModeCall> consoleMode) {
  return std::make_unique<WindowsPlatform>(std::move(move), std::move(consoleMode));
}

// The arguments come from the wide command line, so argc and argv are not used.
std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return RefuseNulPaths(MakeWindowsPlatform(std::make_unique<WindowsMoveCall>()));
}

}  // namespace tagmend
