// The Platform on Windows.
//
// The program's texts are CP437 bytes, its paths UTF-8: the wide-character
// system calls get paths converted from UTF-8 and hand names back as UTF-8,
// and only what the screen and the log show of them is CP437 ('?' for a
// character CP437 lacks). The console is written in wide characters with
// its code page left alone, redirected output in the OEM code page; the
// console's mode and colours are put back when the platform goes away.
//
// This file holds the Platform itself, the text conversions, errors and
// times its parts share, and the command line; the console, the files, the
// listings and stopping have files of their own (platform_windows_*.cpp, see
// platform_windows_internal.h).
#include "platform/platform_windows.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {

// ---------------------------------------------------------------------------
// Text conversions.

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
// Errors.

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

int CodeOf(DWORD error) {
  return static_cast<int>(error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error);
}

IoResult Failure(DWORD error) {
  return IoResult::Fail(CodeOf(error), SystemReason(error));
}

IoResult LastFailure() {
  return Failure(GetLastError());
}

// ---------------------------------------------------------------------------
// Times.

FileTime FromFiletime(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const auto t = static_cast<int64_t>(std::min<uint64_t>(ticks, INT64_MAX));
  FileTime out;
  out.seconds = t / kTicksPerSecond - kEpochOffsetSeconds;
  out.nanoseconds = static_cast<int32_t>((t % kTicksPerSecond) * 100);
  return out;
}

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

}  // namespace win

// ---------------------------------------------------------------------------
// The command line.

namespace {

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
    arguments.push_back(win::Utf8FromWide(arg));
  }
}

namespace {

using namespace win;

class WindowsPlatform : public Platform {
 public:
  WindowsPlatform(std::unique_ptr<WindowsMoveCall> move,
                  std::unique_ptr<WindowsConsoleModeCall> consoleMode,
                  std::unique_ptr<WindowsTimeZoneCall> timeZone,
                  std::unique_ptr<WindowsAppendCall> append)
      : replacer_(std::move(move)), timeZone_(std::move(timeZone)), append_(std::move(append)) {
    if (!consoleMode) consoleMode = std::make_unique<WindowsConsoleModeCall>();
    if (!timeZone_) timeZone_ = std::make_unique<WindowsTimeZoneCall>();
    if (!append_) append_ = std::make_shared<WindowsAppendCall>();
    // A drive without its medium, or one that cannot be read, is an error
    // of the call that met it, never a dialog: a scheduled run has nobody
    // to answer one, and would wait for ever.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS);
    arguments_ = CommandLineArguments(GetCommandLineW());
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

  // The local time of the moment, with the daylight saving rule of its own
  // year (the rule of today would move the hour of an old file where the
  // rule has changed since), as far as the system's time zone data has it.
  LocalTime ToLocalTime(const FileTime& t) override {
    const FileTime held{std::min(std::max(t.seconds, kMinSeconds), kMaxSeconds), 0};
    FILETIME ft;
    SYSTEMTIME utc;
    // A moment the system cannot express lies before or after every date.
    if (!ToFiletime(held, &ft) || !FileTimeToSystemTime(&ft, &utc)) {
      return t.seconds < 0 ? kFarPast : kFarFuture;
    }
    SYSTEMTIME local;
    const TIME_ZONE_INFORMATION* rule = RuleOfYear(utc.wYear);
    if (rule != nullptr && SystemTimeToTzSpecificLocalTime(rule, &utc, &local)) {
      return FromSystemTime(local);
    }
    if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return FromSystemTime(local);
    return FromSystemTime(utc);
  }

  // FindFirstFile/FindNextFile order is the order the table keeps.
  bool ListingInSearchOrder() override { return true; }

  // Entries in the order the file system gives them, hidden and system
  // files left out.
  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    return ListFolder(dir, entries);
  }

  // A file that another program writes is not told apart when it is read
  // (no open can ask without making that program's open fail meanwhile):
  // the replacement finds it, by the text it compares and by the move that
  // cannot replace a file held open. A read for a rewrite keeps the text.
  using Platform::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override {
    return OpenForReading(path, file, purpose);
  }

  // The temporary files in `dir` that no run holds open go; a folder that
  // is not there has none.
  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<TemporaryNote>* notes) override {
    return RemoveStaleTemporariesIn(dir, notes);
  }
  std::vector<TemporaryNote> TakeUnremovedTemporaries() override {
    return replacer_.TakeUnremoved();
  }

  std::string FullPath(const std::string& path) override {
    return Utf8FromWide(FullSystemPath(path));
  }

  IoResult LockRunFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting,
                         std::unique_ptr<RunLock>* lock) override {
    return LockRulesFolder(dir, waitSeconds, waiting, lock);
  }

  // The new text goes to a temporary file beside the target, reaches the
  // disk, and only then takes the target's place. A file that was read is
  // replaced under the final path the read found, and only while that path
  // still holds it unchanged (for a read for a rewrite: the very text read),
  // looked at just before the move.
  using Platform::ReplaceFile;
  ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                            const FileTime* modifiedTime,
                            std::shared_ptr<const FileOrigin>* origin) override {
    return replacer_.Replace(path, contents, modifiedTime, origin);
  }

  // A hidden or system file at the name, passed over by the lookup, is
  // never written over.
  IoResult CheckCreate(const std::string& path) override { return CheckCreateAt(path); }

  // Each file is swapped into place on its own, as by ReplaceFile.
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& replaced) override {
    ReplaceFilesOneByOne(*this, group, results, replaced);
  }

  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    return OpenForAppending(path, file, append_);
  }

 private:
  // The rule of a year, asked for once a run (the system reads it from the
  // registry); null when there is none.
  const TIME_ZONE_INFORMATION* RuleOfYear(WORD year) {
    auto found = rules_.find(year);
    if (found == rules_.end()) {
      TIME_ZONE_INFORMATION rule{};
      std::optional<TIME_ZONE_INFORMATION> known;
      if (timeZone_->RuleOfYear(year, &rule)) known = rule;
      found = rules_.emplace(year, known).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  std::vector<std::string> arguments_;
  Stream stdout_;
  Stream stderr_;
  const UINT oemCodePage_ = GetOEMCP();
  Replacer replacer_;
  std::unique_ptr<WindowsTimeZoneCall> timeZone_;
  // Shared with every file opened for appending, which may outlive the
  // platform.
  std::shared_ptr<WindowsAppendCall> append_;
  std::map<WORD, std::optional<TIME_ZONE_INFORMATION>> rules_;
};

}  // namespace

bool WindowsTimeZoneCall::RuleOfYear(unsigned short year, _TIME_ZONE_INFORMATION* rule) {
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ||
      zone.DynamicDaylightTimeDisabled) {
    return false;
  }
  return GetTimeZoneInformationForYear(year, &zone, rule) != FALSE;
}

std::unique_ptr<Platform> MakeWindowsPlatform(std::unique_ptr<WindowsMoveCall> move,
                                              std::unique_ptr<WindowsConsoleModeCall> consoleMode,
                                              std::unique_ptr<WindowsTimeZoneCall> timeZone,
                                              std::unique_ptr<WindowsAppendCall> append) {
  return std::make_unique<WithPlatformRules<WindowsPlatform>>(
      std::move(move), std::move(consoleMode), std::move(timeZone), std::move(append));
}

// The arguments come from the wide command line, so argc and argv are not used.
std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return MakeWindowsPlatform(std::make_unique<WindowsMoveCall>());
}

}  // namespace tagmend
