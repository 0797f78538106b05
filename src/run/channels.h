// The two output channels of a run, the screen and TAGMEND.LOG, and the
// colour scheme of the screen.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace tagmend {

enum class ColorSlot : int {
  Black,
  Blue,
  Green,
  Cyan,
  Red,
  Magenta,
  Brown,
  LightGray,
  DarkGray,
  LightBlue,
  LightGreen,
  LightCyan,
  LightRed,
  LightMagenta,
  Yellow,
  White,
};

// PC text-mode colour number (0-15) of each slot.
struct ColorScheme {
  std::array<int16_t, 16> slots{};
  int16_t operator[](ColorSlot slot) const { return slots[static_cast<size_t>(slot)]; }
};

// The slot tables of a colour and of a monochrome display.
extern const ColorScheme kColorDisplayScheme;
extern const ColorScheme kMonochromeDisplayScheme;

// "\xFE " : the bullet that opens every console status line.
inline constexpr const char* kStatusBullet = "\xFE ";

// A text channel that counts its columns: the characters written since the
// last line end, from 0.
class Channel {
 public:
  virtual ~Channel() = default;
  void Write(const std::string& text);
  void End();
  int column() const { return column_; }

 protected:
  virtual void Emit(const std::string& text) = 0;
  virtual void EmitLineEnd() = 0;

 private:
  int column_ = 0;
};

// The screen: standard output, or nothing at all in a quiet run.
class ConsoleChannel : public Channel {
 public:
  explicit ConsoleChannel(Platform& platform) : platform_(platform) {}

  // Decides quietness, output encoding and colour use for the run.
  void Open(bool quiet);
  // Ends the run's colours and hands the output on.
  void Close();
  // Makes a PC colour number the foreground on black.
  void SetColorNumber(int number);
  // True once a write to the screen failed; nothing more is written then.
  bool failed() const { return failed_; }
  // Standard error (a beep), in order with the screen.
  void WriteError(const std::string& bytes);
  // Hands what the screen got so far on at once (a run about to wait shows
  // why, in a pipe too); nothing when the run is quiet.
  void Flush();

 protected:
  void Emit(const std::string& text) override;
  void EmitLineEnd() override;

 private:
  void Put(const std::string& bytes);

  Platform& platform_;
  bool failed_ = false;
  bool open_ = false;
  bool quiet_ = false;
  bool utf8_ = false;
  bool colors_ = false;
  bool colorEmitted_ = false;
  int currentColor_ = -1;
};

// TAGMEND.LOG: appended to; each finished line goes out in one write. A CR
// or LF in the text written is logged as '?', so every line stays whole.
class RunLog : public Channel {
 public:
  explicit RunLog(Platform& platform) : platform_(platform) {}

  // Opens the log for appending; false (after a line on standard error) when
  // it cannot be opened. The run then goes on without a log.
  bool Open(const std::string& path);
  void Close();
  bool isOpen() const { return file_ != nullptr; }
  // True once the log could not be opened or written.
  bool failed() const { return failed_; }

 protected:
  void Emit(const std::string& text) override;
  void EmitLineEnd() override;

 private:
  void ReportFailure(const IoResult& result);
  void AppendLine(const std::string& line);

  Platform& platform_;
  std::unique_ptr<AppendFile> file_;
  std::string pending_;
  bool failed_ = false;
};

// Renders CP437 bytes for a terminal: NUL as a blank; in UTF-8 every other
// byte as its CP437 character, in byte output every byte outside 20h-7Eh
// as '?'.
std::string RenderForScreen(const std::string& text, bool utf8);

// The escape sequence that makes PC colour `number` the foreground on black.
std::string ColorSequence(int number);

// Writing operations shared by every part of the program.
void ZoneStep(Channel& channel);
void TabTo(Channel& channel, int column);
void WriteNumber(Channel& channel, int16_t n);
std::string NumberText(int16_t n);
// hh:mm:ss with the hundredths rounded (50 and more add a second).
std::string TimeTextAt(const LocalTime& t);

}  // namespace tagmend
