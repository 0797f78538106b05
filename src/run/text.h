// Text search and replacement as the program uses them everywhere: positions
// count from 1, one character is one byte, searches are exact.
#pragma once

#include <string>

namespace tagmend {

// Position (from 1) of the first occurrence of `what` in `text`, 0 when absent.
int FindText(const std::string& text, const std::string& what);

// Replaces every occurrence of `what` in one left-to-right pass without
// overlap; text just inserted, or brought together, is not searched again.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with);

// ReplaceAll with an empty replacement.
inline std::string RemoveAll(const std::string& text, const std::string& what) {
  return ReplaceAll(text, what, std::string());
}

// The characters from position `from` (counted from 1), at most `count` of them.
std::string MidText(const std::string& text, int from, int count);

// The first `count` characters (all of them when the text is shorter).
std::string LeftText(const std::string& text, int count);

}  // namespace tagmend

#include <vector>

namespace tagmend {

// Splits a text file into its lines: a line ends at CR (a LF right after it
// belongs to the line end; any other LF is part of the line), a last line
// without CR is read whole, and a Ctrl-Z byte ends the text.
std::vector<std::string> SplitTextLines(const std::string& contents);

// Hands the lines of a text file, split the same way, to `visit` one by one
// until it returns false.
template <typename Visit>
void ForEachTextLine(const std::string& contents, Visit visit) {
  const size_t n = contents.size();
  size_t pos = 0;
  while (pos < n && contents[pos] != '\x1a') {
    size_t end = pos;
    while (end < n && contents[end] != '\r' && contents[end] != '\x1a') ++end;
    if (end == n) {
      visit(contents.substr(pos));
      return;
    }
    if (!visit(contents.substr(pos, end - pos))) return;
    pos = end;
    if (contents[pos] == '\r') {
      ++pos;
      if (pos < n && contents[pos] == '\n') ++pos;
    }
  }
}

}  // namespace tagmend
