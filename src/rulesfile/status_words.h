// The remarks and words that follow a rules file's name on its status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run/channels.h"

namespace tagmend {

inline constexpr const char* kModifiedWord = "Modified ";
inline constexpr const char* kOkWord = "Ok";
inline constexpr const char* kNameNotFoundWord = "Name not found, please check manual!";
inline constexpr const char* kAutoAddedWord = "AreaID auto added";
inline constexpr const char* kTooManyLinesRemark = "too many lines ";
inline constexpr const char* kUnknownLineRemark = "unknown line ";
inline constexpr const char* kTagReplacedRemark = "Tag replaced ";
inline constexpr const char* kUpperCaseRemark = "UCase for FE ";
inline constexpr const char* kFileIoErrorText = "File I/O-Error:";

// One remark or word of a status line, as the two channels show it: in
// the colour of `slot` (none: the colour stays as it is), `text` on the
// console and then the same in the log, `number` after it (as WriteNumber
// writes it); then `reportedLine` on the console only, which ends the
// console line and sounds a beep; then `logRemark` in the log only.
struct StatusRemark {
  std::optional<ColorSlot> slot;
  bool onConsole = true;  // false: the log only
  std::string text;
  std::optional<int16_t> number;
  std::optional<std::string> reportedLine;
  std::string logRemark;
};

// A word in `slot` on both channels.
StatusRemark StatusWord(ColorSlot slot, const std::string& word);

// "unknown line " (LightRed) on both channels; the line itself, after two
// blanks, on the console only, which ends its line there, with a beep.
StatusRemark UnknownLineRemark(const std::string& line);

// "File I/O-Error:" and the number field of `code`, LightRed, on both
// channels; the remark, if any, in the log after it.
StatusRemark FileIoErrorRemark(int code, const std::string& logRemark = std::string());

// A new file whose time could not be set: "File I/O-Error:" and the code,
// in the log only, under the status column of the report's lines.
StatusRemark TimeErrorRemark(int code);

}  // namespace tagmend
