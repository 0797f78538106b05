#include "base/text.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define TAGMEND_LINE_END_SSE2 1
#endif

namespace tagmend {

int FindText(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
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
  if (from < 1 || count <= 0 || static_cast<size_t>(from) > text.size()) return std::string();
  return text.substr(static_cast<size_t>(from) - 1, static_cast<size_t>(count));
}

std::string LeftText(const std::string& text, int count) {
  if (count <= 0) return std::string();
  return text.substr(0, static_cast<size_t>(count));
}

}  // namespace tagmend

namespace tagmend {

namespace {

// True when one of the eight bytes at `data` is below 1Bh (CR, LF, Ctrl-Z
// and the other control bytes).
bool HasByteBelow1B(const char* data) {
  uint64_t word;
  std::memcpy(&word, data, sizeof word);
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  return ((word - kOnes * 0x1B) & ~word & kHighBits) != 0;
}

// The offset of the first CR, LF or Ctrl-Z in data[from, n), sixteen bytes
// at a time; where none is among the whole blocks, the offset behind them.
size_t SkipToLineEndByte(const char* data, size_t from, size_t n) {
  size_t i = from;
#if TAGMEND_LINE_END_SSE2
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i sub = _mm_set1_epi8('\x1a');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                     _mm_cmpeq_epi8(v, sub));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#else
  (void)data;
  (void)n;
#endif
  return i;
}

}  // namespace

bool StartsWithByteOrderMark(const char* data, size_t n) {
  return n >= kByteOrderMarkLength && std::memcmp(data, kByteOrderMark, kByteOrderMarkLength) == 0;
}

LineEnd FindLineEnd(const char* data, size_t n, bool atEnd) {
  for (size_t i = SkipToLineEndByte(data, 0, n); i < n; ++i) {
    // Every byte above Ctrl-Z is text; only the three below need a look.
    // Eight bytes at a time while none of them is one.
    while (i + 8 <= n && !HasByteBelow1B(data + i)) i += 8;
    if (i == n) break;
    if (static_cast<unsigned char>(data[i]) > 0x1A) continue;
    switch (data[i]) {
      case '\n':
        return {LineEnd::Line, i, i + 1};
      case '\r':
        if (i + 1 < n) return {LineEnd::Line, i, data[i + 1] == '\n' ? i + 2 : i + 1};
        if (atEnd) return {LineEnd::Line, i, i + 1};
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
