// Text search and replacement as the program uses them everywhere: positions
// count from 1, one character is one byte, searches are exact.
#pragma once

#include <string>

namespace tagmend {

// The letters a-z as A-Z, every other byte as it is: what DOS names are
// matched by, whatever their letter case.
inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline std::string AsciiUpperText(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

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

#include <cstddef>
#include <vector>

namespace tagmend {

// The UTF-8 byte order mark some editors put in front of a text file. It is
// no part of the first line and counts no columns.
inline constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr size_t kByteOrderMarkLength = 3;

// True when `data` (of `n` bytes) starts with the byte order mark.
bool StartsWithByteOrderMark(const char* data, size_t n);

// Where the line that begins at data[0] ends. A line ends at CR LF, at a lone
// CR or at a lone LF; a Ctrl-Z byte (1Ah) ends the text, and what stands
// before it on its line is still a line.
struct LineEnd {
  enum Kind {
    Line,      // a line of `length` bytes; the next one begins at `next`
    TextEnd,   // the text ends after `length` bytes (a last line when > 0):
               // at a Ctrl-Z, or at the end of the data when `atEnd`
    NeedMore,  // no line end in the data (a final CR may still take a LF)
  };
  Kind kind;
  size_t length;
  size_t next;
};
// `atEnd`: no bytes follow the `n` given.
LineEnd FindLineEnd(const char* data, size_t n, bool atEnd);

// Splits a whole text file into its lines (byte order mark left out).
std::vector<std::string> SplitTextLines(const std::string& contents);

// Hands the lines of a whole text file, split the same way, to `visit` one
// by one until it returns false.
template <typename Visit>
void ForEachTextLine(const std::string& contents, Visit visit) {
  const size_t n = contents.size();
  size_t pos = StartsWithByteOrderMark(contents.data(), n) ? kByteOrderMarkLength : 0;
  for (;;) {
    const LineEnd end = FindLineEnd(contents.data() + pos, n - pos, true);
    if (end.kind == LineEnd::TextEnd) {
      if (end.length > 0) visit(contents.substr(pos, end.length));
      return;
    }
    if (!visit(contents.substr(pos, end.length))) return;
    pos += end.next;
  }
}

}  // namespace tagmend
