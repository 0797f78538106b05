#include "run/channels.h"

#include <cstdio>

#include "base/cp437.h"

namespace tagmend {

const ColorScheme kColorDisplayScheme = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const ColorScheme kMonochromeDisplayScheme = {
    {0, 0, 0, 15, 4, 5, 6, 7, 0, 9, 15, 7, 12, 13, 15, 15}};

void Channel::Write(const std::string& text) {
  column_ += static_cast<int>(text.size());
  Emit(text);
}

void Channel::End() {
  column_ = 0;
  EmitLineEnd();
}

std::string RenderForScreen(const std::string& text, bool utf8) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) {
      out.push_back(' ');
    } else if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else if (utf8) {
      AppendUtf8(Cp437Glyph(b), &out);
    } else {
      // On an 8-bit terminal 9Bh and 9Dh start control sequences too.
      out.push_back('?');
    }
  }
  return out;
}

std::string ColorSequence(int number) {
  // PC colour order (black, blue, green, cyan, red, magenta, brown, gray) to
  // the ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
  static constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The bright colours 8-15 are the 90s. No message uses the DarkGray slot,
  // so a run never sends 8 (nor 0-2 and 4-6): only this function's own test
  // sees the mapping of those numbers.
  const int base = number >= 8 ? 90 : 30;
  return "\x1b[0;40;" + std::to_string(base + kAnsiOf[number & 7]) + "m";
}

void ConsoleChannel::Open(bool quiet) {
  open_ = true;
  quiet_ = quiet;
  utf8_ = platform_.LocaleIsUtf8();
  colors_ = !quiet && platform_.StdoutIsTerminal() && platform_.GetEnv("NO_COLOR").empty() &&
            platform_.GetEnv("TERM") != "dumb";
}

void ConsoleChannel::Close() {
  if (!open_) return;
  if (colorEmitted_) Put("\x1b[0m");
  Flush();
  open_ = false;
}

void ConsoleChannel::Put(const std::string& bytes) {
  // A console that cannot be written to (a closed pipe, a full disk) gets
  // nothing more in this run; the run itself goes on.
  if (failed_) return;
  if (!platform_.WriteStdout(bytes)) failed_ = true;
}

void ConsoleChannel::WriteError(const std::string& bytes) {
  platform_.WriteStderr(bytes);
}

void ConsoleChannel::Flush() {
  if (!open_ || quiet_ || failed_) return;
  if (!platform_.FlushStdout()) failed_ = true;
}

void ConsoleChannel::SetColorNumber(int number) {
  if (!open_ || number == currentColor_) return;
  currentColor_ = number;
  if (!colors_) return;
  Put(ColorSequence(number));
  colorEmitted_ = true;
}

void ConsoleChannel::Emit(const std::string& text) {
  if (!open_ || quiet_) return;
  Put(RenderForScreen(text, utf8_));
}

void ConsoleChannel::EmitLineEnd() {
  if (!open_ || quiet_) return;
  Put("\n");
}

bool RunLog::Open(const std::string& path) {
  const IoResult result = platform_.OpenAppend(path, &file_);
  if (!result.ok()) {
    file_.reset();
    ReportFailure(result);
    return false;
  }
  return true;
}

void RunLog::Close() {
  if (!pending_.empty() && file_) {
    // An unfinished line still belongs to the log.
    const IoResult result = file_->Append(pending_);
    if (!result.ok()) ReportFailure(result);
  }
  pending_.clear();
  file_.reset();
}

void RunLog::Emit(const std::string& text) {
  if (!file_) return;
  // Only End() ends a log line: a CR or LF inside the data (an argument
  // may hold them) would split an entry into lines that read like entries
  // of their own.
  const size_t start = pending_.size();
  pending_ += text;
  for (size_t i = start; i < pending_.size(); ++i) {
    if (pending_[i] == '\r' || pending_[i] == '\n') pending_[i] = '?';
  }
}

void RunLog::EmitLineEnd() {
  if (!file_) return;
  pending_ += "\r\n";
  AppendLine(pending_);
  pending_.clear();
}

void RunLog::AppendLine(const std::string& line) {
  if (!file_) return;
  const IoResult result = file_->Append(line);
  if (!result.ok()) {
    file_.reset();
    ReportFailure(result);
  }
}

void RunLog::ReportFailure(const IoResult& result) {
  failed_ = true;
  platform_.WriteStderr("tagmend: cannot write TAGMEND.LOG: " + result.reason + "\n");
}

void ZoneStep(Channel& channel) {
  const int c = channel.column();
  channel.Write(std::string(static_cast<size_t>(14 - c % 14), ' '));
}

void TabTo(Channel& channel, int column) {
  // The next character is to land in `column` (from 1), i.e. at index column-1.
  if (channel.column() > column - 1) channel.End();
  const int blanks = column - 1 - channel.column();
  if (blanks > 0) channel.Write(std::string(static_cast<size_t>(blanks), ' '));
}

std::string NumberText(int16_t n) {
  const int value = n;
  if (value < 0) return "-" + std::to_string(-value);
  return " " + std::to_string(value);
}

void WriteNumber(Channel& channel, int16_t n) {
  channel.Write(NumberText(n) + " ");
}

std::string TimeTextAt(const LocalTime& t) {
  int seconds = (t.hour * 60 + t.minute) * 60 + t.second;
  if (t.hundredths >= 50) ++seconds;
  seconds %= 24 * 60 * 60;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

}  // namespace tagmend
