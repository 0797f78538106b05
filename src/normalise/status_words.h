// The words and remarks that the FILE-mode loop and the header creation
// append to a rules file's open status line.
#pragma once

#include <string>
#include <vector>

#include "run/context.h"

namespace tagmend {

inline constexpr const char* kModifiedWord = "Modified ";
inline constexpr const char* kOkWord = "Ok";
inline constexpr const char* kNameNotFoundWord = "Name not found, please check manual!";
inline constexpr const char* kAutoAddedWord = "AreaID auto added";
inline constexpr const char* kTooManyLinesRemark = "too many lines ";
inline constexpr const char* kFileIoErrorText = "File I/O-Error:";

// The word in `slot` on the console, then the same text in the log; the
// line stays open.
void AppendStatusWord(RunContext& ctx, ColorSlot slot, const std::string& word);

// "File I/O-Error:" and the number field of `code`, LightRed, on both
// channels. The run has then failed to do something.
void AppendFileIoError(RunContext& ctx, int code);
// The same for a failed call, and in the log its remark, if it has one
// (a file changed during the run, an owner that cannot be kept).
void AppendFileIoError(RunContext& ctx, const IoResult& failure);

// A rewrite that stands in place but whose folder could not be flushed to
// disk (`written` failed with `replaced` set): the file's name and the code
// are kept for ReportUnflushed. Nothing for any other result.
void NoteUnflushed(RunContext& ctx, const std::string& path, const IoResult& written);

// One error line for each rewrite noted since: "File I/O-Error:", the code,
// "-> " and the file's name. The run has then failed to do something. Then
// the log entry of each temporary file that a rewrite could not remove.
void ReportUnflushed(RunContext& ctx);

// A file without an area line that gets no header: the word, and one more
// file skipped.
void ReportNameNotFound(RunContext& ctx);

// Lines 1..count of the text, each followed by CR LF.
std::string JoinTextLines(const std::vector<std::string>& lines, int count);

}  // namespace tagmend
