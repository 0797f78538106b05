// Aligning one header line of a rules file: label in columns 1-12, colon in 13.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tagmend {

struct TagWord {
  const char* word;
  int16_t lineLimit;  // 0: every line of the header region; else the last line
};

// What AlignTagLine did to its line.
struct AlignedLine {
  bool changed = false;  // the line was rewritten
  // The tag word stands at the front, but the colon lies too far right: the
  // line, as it stands now, is to be reported as unknown.
  bool unknown = false;
};

// Aligns `line`, line `lineNumber` of its file, for `tagWord`, a word
// recognised up to line `lineLimit` (0: on every line).
AlignedLine AlignTagLine(std::string& line, int lineNumber, const std::string& tagWord,
                         int16_t lineLimit);

// What NormaliseHeaderLine did to its line.
struct NormalisedLine {
  bool changed = false;
  // One entry for each unknown-line report, in order: the line as it stood
  // when it was reported.
  std::vector<std::string> unknownLines;
};

// Tries every tag word of the table on `line`, line `lineNumber` of its
// file, in the order of the table; each word sees the line as the one
// before left it.
NormalisedLine NormaliseHeaderLine(std::string& line, int lineNumber);

}  // namespace tagmend
