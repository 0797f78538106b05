// What the parts of the Windows platform share (never included outside
// src/platform): platform_windows.cpp (the Platform itself, text, errors,
// times and the command line), platform_windows_console.cpp (the console and
// redirected output), platform_windows_paths.cpp (paths as the system calls
// want them), platform_windows_reads.cpp (reading and appending files, their
// origins), platform_windows_replace.cpp (the replacement of a file and its
// checks), platform_windows_kept.cpp (what a replacement keeps of the
// original), platform_windows_listing.cpp (folder listings and
// the leftovers of killed runs) and platform_windows_stop.cpp (Ctrl+C and the
// other console events that stop a run).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// <windows.h> maps ReplaceFile to its A or W form; here it is the name of a
// Platform call.
#undef ReplaceFile

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_windows.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tagmend::win {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Hidden and system files are out of service: the program passes them over
// as DOS did (a search for plain files only), never reporting them.
inline constexpr DWORD kConcealed = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// ---------------------------------------------------------------------------
// Text (platform_windows.cpp).

// The program holds paths and names as UTF-8 (kUnicodePaths): a name from
// the system is its UTF-8, a surrogate without its pair U+FFFD (which no
// listed rules file has: their names are ASCII).
std::string Utf8FromWide(const wchar_t* text, size_t length);
std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
// Line ends for the console and for redirected output: CR LF.
std::string WithCrLf(const std::string& bytes);

// ---------------------------------------------------------------------------
// Errors (platform_windows.cpp).

// The system's wording for an error code, as one line of UTF-8 without the
// closing full stop.
std::string SystemReason(DWORD code);
// A failure never reads as success, even if the system left no code.
int CodeOf(DWORD error);
IoResult Failure(DWORD error);
// The failure of the system call just made; read before any other call.
IoResult LastFailure();

// ---------------------------------------------------------------------------
// Handles and times (platform_windows.cpp).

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

 private:
  HANDLE handle_;
};

// A FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
inline constexpr int64_t kTicksPerSecond = 10000000;
inline constexpr int64_t kEpochOffsetSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
inline constexpr int64_t kMinSeconds = -kEpochOffsetSeconds;
inline constexpr int64_t kMaxSeconds = INT64_MAX / kTicksPerSecond - kEpochOffsetSeconds - 1;

FileTime FromFiletime(const FILETIME& ft);
// False when the time lies outside what a FILETIME holds.
bool ToFiletime(const FileTime& t, FILETIME* ft);
LocalTime FromSystemTime(const SYSTEMTIME& st);

// An open file's identity (its volume and its index there) and size.
inline FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}
inline uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// ---------------------------------------------------------------------------
// The console and redirected output (platform_windows_console.cpp).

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

void OpenStream(DWORD id, FILE* file, WindowsConsoleModeCall& consoleMode, Stream* stream);
// Puts the console back as the run found it.
void CloseStream(const Stream& stream);
bool WriteStream(Stream& stream, unsigned oemCodePage, const std::string& bytes);

// ---------------------------------------------------------------------------
// Stopping (platform_windows_stop.cpp).

// The console control handler (see StopForConsoleEvent).
BOOL WINAPI OnConsoleStop(DWORD event);

// A console screen that stopping the run puts back as the stream found it,
// from OpenStream to CloseStream.
void RememberConsole(const Stream& stream);
void ForgetConsole(const Stream& stream);

// The temporary file of one replacement, created exclusively. From its
// creation until it has taken its target's place or is removed, the run
// holds it open (a handle that lets it be moved, but keeps any open without
// sharing away): that is how a sweep of another run, on this machine or on
// another one sharing the folder, tells a file of a run at work. Stopping
// the run removes it then; on every way out that does not place it (a
// failure, an exception) it is closed and removed, and one that cannot be
// removed goes to the list given at its creation.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Discard(); }

  // Creates `path` for writing, with the right to set its access rights
  // and its owner (it takes the original's), to set how it is stored and to
  // be removed while it is open, and with `attributes` besides the archive
  // one (FILE_ATTRIBUTE_ENCRYPTED). 0 or the system's error.
  DWORD Create(const std::wstring& path, DWORD attributes = 0,
               std::vector<TemporaryNote>* unremoved = nullptr);

  HANDLE handle() const { return handle_; }
  const std::wstring& path() const { return path_; }

  // Closes the handle written through; 0 or the error the close reports.
  // A second handle holds the file open until it is placed or removed.
  DWORD Close();
  // The file stands under its target's name now: nothing is left to remove.
  void Placed();
  // Closes and removes the file, if it is still there.
  void Discard();
  // For the handler, under its lock: an open file goes when its handle is
  // closed (with the process), a closed one at once. A file that has just
  // been renamed into place is no longer under this name and stays.
  void RemoveWhileStopping();

 private:
  void Forget();

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE hold_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  std::vector<TemporaryNote>* unremoved_ = nullptr;
};

// ---------------------------------------------------------------------------
// Paths (platform_windows_paths.cpp).

// "dir" and a name in it; no separator is doubled ("C:\" stays "C:\"), and a
// drive stays a drive: "C:" and a name is the name in the current folder of
// drive C:, as cmd has it.
std::wstring JoinPath(const std::wstring& dir, const std::wstring& name);
// The folder part of a full path, its final separator included.
std::wstring FolderPrefix(const std::wstring& path);
// A path with every part in its long form: a file named by its short alias is
// replaced under its real name.
std::wstring LongPath(const std::wstring& path);
// The path of the file an open handle stands for (symbolic links resolved).
bool FinalPath(HANDLE file, std::wstring* path);

// ---------------------------------------------------------------------------
// Reads and appends (platform_windows_reads.cpp).

// Opens whatever a path leads to (a folder too) for reading its attributes.
HANDLE OpenForAttributes(const std::wstring& path);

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

// Opens a file for reading, for what `purpose` says: a read for a rewrite
// keeps the whole text read with the file's origin, for its replacement.
IoResult OpenForReading(const std::string& path, std::unique_ptr<InputFile>* file, ReadFor purpose);
// Opens a file for appending, each entry written through `append`.
IoResult OpenForAppending(const std::string& path, std::unique_ptr<AppendFile>* file,
                          std::shared_ptr<WindowsAppendCall> append);
// Platform::CheckCreate: refuses where a hidden or system file stands.
IoResult CheckCreateAt(const std::string& path);

// ---------------------------------------------------------------------------
// What a replacement keeps (platform_windows_kept.cpp).

// What the rewritten file keeps of the original before it takes its place,
// as ReplaceFileW keeps it: the access rights of its own (inherited ones
// come from the folder again), its owner and group (KeepOwner), its
// compression, the attributes a user sets (the archive one it gets in any
// case) and the creation time. None of these is the file's text, and none
// that cannot be read or set is worth failing the rewrite for.
void CopyKeptProperties(HANDLE original, DWORD originalAttributes, HANDLE replacement);

// The original's named streams (a note an editor keeps beside the text, the
// mark of a download's zone, what a backup or a scanner stores there) go to
// the new file, each whole. They are data: one that cannot be copied fails
// the rewrite, and the original stays as it is. A file system without
// streams (FAT, a share that has none) lists none.
IoResult CopyNamedStreams(const std::wstring& original, const std::wstring& replacement);

// ---------------------------------------------------------------------------
// The replacement (platform_windows_replace.cpp).

// The temporary files' name: ".tagmend-", the process id, "-", and a part of
// hexadecimal digits; the id and the part make it unique, and say nothing
// else. Nothing else has this form, and on Windows no file ever comes under
// such a name but the one a run made there (a replacement is one move from
// the temporary file to its target), so a file of this form that no run
// holds open is the leftover of a killed one, and holds its text.
inline constexpr wchar_t kTempPrefix[] = L".tagmend-";

// Writes all of `bytes` to `file`.
IoResult WriteAll(HANDLE file, const std::string& bytes);

// Puts rewritten files in place (Platform::ReplaceFile) through `move`.
class Replacer {
 public:
  explicit Replacer(std::unique_ptr<WindowsMoveCall> move) : move_(std::move(move)) {}
  ReplaceResult Replace(const std::string& path, const std::string& contents,
                        const FileTime* modifiedTime, std::shared_ptr<const FileOrigin>* origin);
  // The temporary files that could not be removed, each told once.
  std::vector<TemporaryNote> TakeUnremoved();

 private:
  IoResult CreateTempBeside(const std::wstring& target, DWORD attributes, TemporaryFile* temp);
  // Moves the written temporary file over `target`; a file that was read
  // (`wasRead`) and that another program holds open is in use.
  IoResult MoveIntoPlace(TemporaryFile* temp, const std::wstring& target, bool wasRead);

  std::unique_ptr<WindowsMoveCall> move_;
  unsigned tempCounter_ = 0;
  std::vector<TemporaryNote> unremoved_;
};

// ---------------------------------------------------------------------------
// Listings (platform_windows_listing.cpp).

// Platform::ListDirectory and Platform::RemoveStaleTemporaries, handed
// *entries and *notes empty and a dir without a NUL (WithPlatformRules).
IoResult ListFolder(const std::string& dir, std::vector<DirEntry>* entries);
IoResult RemoveStaleTemporariesIn(const std::string& dir, std::vector<TemporaryNote>* notes);

// ---------------------------------------------------------------------------
// The run lock (platform_windows_lock.cpp).

// Platform::LockRunFolder, handed *lock empty (WithPlatformRules).
IoResult LockRulesFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting, std::unique_ptr<RunLock>* lock);

}  // namespace tagmend::win
