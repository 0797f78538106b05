/*
 * Byte-wise string helpers with positions counted from 1, and the recognition of line ends in text
 * that may arrive in pieces. FindLineEnd keeps no state: it answers for the bytes at hand, and its
 * caller says through `atEnd` whether more can follow. SplitTextLines takes the whole text at once
 * and leaves the splitting to ForEachTextLine.
 */
#include "run/text.h"

#include <cstring>
#include <utility>

namespace tagmend {

int FindText(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
  // An empty `what` would be found without ever moving `from` on, and the loop would not end.
  if (what.empty()) return text;
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(what, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out.append(with);
    from = at + what.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string MidText(const std::string& text, int from, int count) {
  // substr throws for a start past the end, so that is ruled out first; a count that is too large
  // it cuts itself: ("abcd", 3, 9) gives "cd".
  if (from < 1 || count <= 0 || static_cast<size_t>(from) > text.size()) return std::string();
  return text.substr(static_cast<size_t>(from) - 1, static_cast<size_t>(count));
}

std::string LeftText(const std::string& text, int count) {
  if (count <= 0) return std::string();
  return text.substr(0, static_cast<size_t>(count));
}

}  // namespace tagmend

namespace tagmend {

bool StartsWithByteOrderMark(const char* data, size_t n) {
  return n >= kByteOrderMarkLength && std::memcmp(data, kByteOrderMark, kByteOrderMarkLength) == 0;
}

LineEnd FindLineEnd(const char* data, size_t n, bool atEnd) {
  for (size_t i = 0; i < n; ++i) {
    switch (data[i]) {
      case '\n':
        return {LineEnd::Line, i, i + 1};
      case '\r':
        if (i + 1 < n) return {LineEnd::Line, i, data[i + 1] == '\n' ? i + 2 : i + 1};
        if (atEnd) return {LineEnd::Line, i, i + 1};
        // A CR as the last byte at hand is undecided, since its LF may come with the next piece.
        return {LineEnd::NeedMore, n, n};
      case '\x1a':
        return {LineEnd::TextEnd, i, i};
      default:
        break;
    }
  }
  if (atEnd) return {LineEnd::TextEnd, n, n};
  return {LineEnd::NeedMore, n, n};
}

std::vector<std::string> SplitTextLines(const std::string& contents) {
  std::vector<std::string> lines;
  ForEachTextLine(contents, [&lines](std::string line) {
    lines.push_back(std::move(line));
    return true;
  });
  return lines;
}

}  // namespace tagmend
