// The Windows platform's standard streams: a console screen gets wide
// characters, with its colours as escape sequences or, where the console
// takes none (Windows 7 and 8.1), as console attributes of the same PC
// colours; a file or a pipe gets the OEM code page. The console's code page
// is never touched, and its mode and colours are put back at the end.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/cp437.h"
#include "platform/platform_windows.h"
#include "platform/platform_windows_internal.h"

namespace tagmend {

std::string OemBytesFromUtf8(const std::string& utf8, unsigned codePage) {
  if (codePage == 437) return Utf8ToCp437(utf8);
  if (codePage == CP_UTF8 || utf8.empty()) return utf8;
  const std::wstring wide = win::WideFromUtf8(utf8);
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

bool WindowsConsoleModeCall::SetMode(void* console, unsigned long mode) {
  return SetConsoleMode(console, mode) != 0;
}

namespace {

using namespace win;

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

}  // namespace

namespace win {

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
  RememberConsole(*stream);
}

void CloseStream(const Stream& stream) {
  if (!stream.console) return;
  if (stream.attributes && stream.currentAttributes != stream.originalAttributes) {
    SetConsoleTextAttribute(stream.handle, stream.originalAttributes);
  }
  if (stream.modeChanged) SetConsoleMode(stream.handle, stream.originalMode);
  ForgetConsole(stream);
}

bool WriteStream(Stream& stream, unsigned oemCodePage, const std::string& bytes) {
  const std::string text = WithCrLf(bytes);
  if (stream.console && stream.attributes) return WriteWithAttributes(stream, text);
  if (stream.console) return WriteConsoleText(stream.handle, text);
  const std::string oem = OemBytesFromUtf8(text, oemCodePage);
  return std::fwrite(oem.data(), 1, oem.size(), stream.file) == oem.size();
}

}  // namespace win
}  // namespace tagmend
