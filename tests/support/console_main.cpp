// A console of its own for the end-to-end tests (never installed, Windows
// only). Started without a window (CREATE_NO_WINDOW gives a process a fresh
// console), it runs
//   tagmend_console REPORT SEND PROGRAM [ARGS...]
// PROGRAM on that console and writes to the file REPORT what the console
// showed, one fact per line:
//   exit <exit code, hex>
//   codepage <before the run> <while it was held, or -> <after it>
//   mode <before> <after>                (hex)
//   attributes <before> <after>          (hex)
//   held <the held run's temporary file, or ->
//   held-existed <1 when that file was there while the run was held, else 0>
//   sent <ctrl-c, ctrl-break or none> <0 or the error of the sending>
//   row <screen row, UTF-8, trailing blanks cut>      (each row to the cursor)
//   colours <two hex digits per character of that row: its attributes>
// Before the run it sets the console's colours to white on blue (1F), so that
// the run's own colours, and their end, show. With TAGMEND_TEST_HOLD_AT set
// it hands the run a pipe to report its hold point through
// (TAGMEND_TEST_HOLD_HANDLE, see hold_main_windows.cpp); once the run is
// held and the facts above are taken, it lets the run go on
// (TAGMEND_TEST_HOLD_GO) and sends SEND to every process on the console,
// itself included.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "support/quoted.h"
#include "support/windows_api.h"

namespace {

using tagmend::testing::Quoted;

std::string Utf8(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  const int n = static_cast<int>(length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, n, &out[0], size, nullptr, nullptr);
  return out;
}

std::string Hex(unsigned long value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*lx", digits, value);
  return text;
}

struct ConsoleState {
  UINT codePage = 0;
  DWORD mode = 0;
  WORD attributes = 0;
};

ConsoleState StateOf(HANDLE screen) {
  ConsoleState state;
  state.codePage = GetConsoleOutputCP();
  GetConsoleMode(screen, &state.mode);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(screen, &info)) state.attributes = info.wAttributes;
  return state;
}

// The rows from the top to the cursor: their text and their attributes.
std::string ScreenRows(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info)) return std::string();
  const auto width = static_cast<DWORD>(info.dwSize.X);
  std::string report;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::vector<wchar_t> text(width);
    std::vector<WORD> attributes(width);
    DWORD got = 0;
    const COORD at{0, y};
    ReadConsoleOutputCharacterW(screen, text.data(), width, at, &got);
    ReadConsoleOutputAttribute(screen, attributes.data(), width, at, &got);
    size_t length = width;
    while (length > 0 && text[length - 1] == L' ') --length;
    std::string colours;
    for (size_t i = 0; i < length; ++i) colours += Hex(attributes[i] & 0xFF, 2);
    report += "row " + Utf8(text.data(), length) + "\n";
    report += "colours " + colours + "\n";
  }
  return report;
}

// The helper outlives the events it sends.
BOOL WINAPI KeepRunning(DWORD) {
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::wstring reportPath = argv[1];
  const std::wstring send = argv[2];
  std::wstring commandLine = Quoted(argv[3]);
  for (int i = 4; i < argc; ++i) commandLine += L" " + Quoted(argv[i]);
  SetConsoleCtrlHandler(KeepRunning, TRUE);

  const HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return 3;
  SetConsoleTextAttribute(screen, 0x1F);
  const ConsoleState before = StateOf(screen);

  // The hold point's pipe: the write end goes to the run.
  // and the event that lets a held run go on to stop itself.
  HANDLE holdRead = nullptr;
  HANDLE holdWrite = nullptr;
  HANDLE go = nullptr;
  const bool hold = GetEnvironmentVariableW(L"TAGMEND_TEST_HOLD_AT", nullptr, 0) != 0;
  if (hold) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&holdRead, &holdWrite, &inherit, 0)) return 4;
    SetHandleInformation(holdRead, HANDLE_FLAG_INHERIT, 0);
    go = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    if (go == nullptr) return 4;
    const auto number = [](HANDLE handle) {
      return std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    };
    SetEnvironmentVariableW(L"TAGMEND_TEST_HOLD_HANDLE", number(holdWrite).c_str());
    SetEnvironmentVariableW(L"TAGMEND_TEST_HOLD_GO", number(go).c_str());
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Wine fails a start now and then for no reason of the program's: three tries.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = CreateProcessW(argv[3], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process) != 0;
  }
  if (!started) return 5;
  CloseHandle(process.hThread);

  std::string held;
  bool heldExisted = false;
  std::string heldCodePage = "-";
  DWORD sendError = 0;
  if (hold) {
    CloseHandle(holdWrite);
    char c = 0;
    DWORD got = 0;
    while (ReadFile(holdRead, &c, 1, &got, nullptr) && got == 1 && c != '\n') held += c;
    CloseHandle(holdRead);
    if (!held.empty()) {
      const int size =
          MultiByteToWideChar(CP_UTF8, 0, held.data(), static_cast<int>(held.size()), nullptr, 0);
      std::wstring wide(static_cast<size_t>(size), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, held.data(), static_cast<int>(held.size()), &wide[0], size);
      heldExisted = GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
      heldCodePage = std::to_string(GetConsoleOutputCP());
      SetEvent(go);
      if (send == L"ctrl-c" || send == L"ctrl-break") {
        const DWORD event = send == L"ctrl-c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
        if (!GenerateConsoleCtrlEvent(event, 0)) {
          sendError = GetLastError();
          if (sendError == 0) sendError = ERROR_GEN_FAILURE;
        }
      }
    }
  }
  // A run that cannot end by itself (held, and nothing sent) is ended here.
  if (WaitForSingleObject(process.hProcess, hold && sendError != 0 ? 0 : 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  const ConsoleState after = StateOf(screen);

  std::string report;
  report += "exit " + Hex(status, 1) + "\n";
  report += "codepage " + std::to_string(before.codePage) + " " + heldCodePage + " " +
            std::to_string(after.codePage) + "\n";
  report += "mode " + Hex(before.mode, 1) + " " + Hex(after.mode, 1) + "\n";
  report += "attributes " + Hex(before.attributes, 2) + " " + Hex(after.attributes, 2) + "\n";
  report += "held " + (held.empty() ? std::string("-") : held) + "\n";
  report += std::string("held-existed ") + (heldExisted ? "1" : "0") + "\n";
  report += "sent " + Utf8(send.data(), send.size()) + " " + std::to_string(sendError) + "\n";
  report += ScreenRows(screen);

  FILE* out = _wfopen(reportPath.c_str(), L"wb");
  if (out == nullptr) return 6;
  std::fwrite(report.data(), 1, report.size(), out);
  std::fclose(out);
  return 0;
}
