/*
 * Converts text between CP437, UTF-8 and UTF-16, and upper-cases CP437. The two glyph tables drive
 * both directions: a CP437 byte indexes them, while a Unicode character is looked up by searching
 * the high table. Text conversions work one character at a time, UTF-8 input passing through one
 * decoder and UTF-8 output through one encoder. Converting to CP437 and skipping characters share
 * that decoder, so both count a malformed byte as one character. No state is kept between calls.
 */
#include "base/cp437.h"

#include <algorithm>
#include <array>

namespace tagmend {
namespace {

// The screen glyphs of 01h-1Fh.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// The characters of 80h-FFh.
constexpr std::array<char32_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,   // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,   // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,   // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,   // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,   // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,   // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,   // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,   // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,   // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,   // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,   // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,   // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,   // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,   // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,   // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};  // F8

struct UpperPair {
  unsigned char small;
  unsigned char capital;
};

// The CP437 letters that have a capital of their own in the program's rule.
constexpr std::array<UpperPair, 7> kUpperPairs = {{
    {0x84, 0x8E},  // a umlaut
    {0x94, 0x99},  // o umlaut
    {0x81, 0x9A},  // u umlaut
    {0x82, 0x90},  // e acute
    {0xA4, 0xA5},  // n tilde
    {0x86, 0x8F},  // a ring
    {0x87, 0x80},  // c cedilla
}};

char UpperByte(char c) {
  // Where char is signed, 84h would be negative and match no entry of the pair table, so the
  // comparisons use the unsigned value.
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 'a' + 'A');
  for (const UpperPair& pair : kUpperPairs) {
    if (pair.small == b) return static_cast<char>(pair.capital);
  }
  return c;
}

// Decodes one UTF-8 character at text[*i]; returns false for a malformed one
// (and then skips exactly one byte).
bool DecodeUtf8(const std::string& text, size_t* i, char32_t* out) {
  const auto lead = static_cast<unsigned char>(text[*i]);
  int extra;
  char32_t c;
  // Needs *i below text.size(). On failure *out is left unset, so callers must test the result
  // before using it.
  if (lead < 0x80) {
    *out = lead;
    ++*i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    ++*i;
    return false;
  }
  // A sequence cut off by the end of the text is malformed: E2 82 alone gives 0 + 2 >= 2, and each
  // of its bytes then fails in turn.
  if (*i + static_cast<size_t>(extra) >= text.size()) {
    ++*i;
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[*i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      // Skipping only the lead byte lets the byte that broke the sequence be decoded afresh: C3 41
      // gives one failure and then 'A'.
      ++*i;
      return false;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The smallest value each length may encode, indexed by the number of continuation bytes. C0 80
  // decodes to 0, below 80h, and is refused as overlong; surrogates and values above 10FFFFh are
  // refused too.
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*i;
    return false;
  }
  *i += static_cast<size_t>(extra) + 1;
  *out = c;
  return true;
}

}  // namespace

std::string UpperText(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = UpperByte(c);
  return out;
}

char32_t Cp437Glyph(unsigned char byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  // The screen shows 7Fh as a house, so it must be caught before the ASCII range below returns it
  // unchanged.
  if (byte == 0x7F) return 0x2302;
  if (byte < 0x80) return byte;
  return kHighGlyphs[byte - 0x80];
}

char UnicodeToCp437(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  // The index found is the byte less 80h: U+20A7 stands at 1Eh and gives 9Eh.
  for (size_t k = 0; k < kHighGlyphs.size(); ++k) {
    if (kHighGlyphs[k] == c) return static_cast<char>(0x80 + k);
  }
  return '?';
}

// The value is not checked, so callers must keep surrogates and values above 10FFFFh out. U+20A7
// takes the three-byte branch and becomes E2 82 A7.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf8ToCp437(const std::string& utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t c;
    if (!DecodeUtf8(utf8, &i, &c)) {
      out.push_back('?');
      continue;
    }
    out.push_back(UnicodeToCp437(c));
  }
  return out;
}

std::string Cp437TextToUtf8(const std::string& cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes below 80h bypass Cp437Glyph, which would turn 7Fh into U+2302 and control bytes into
    // screen glyphs; UnicodeToCp437 maps those to '?', and the way back would be lost.
    AppendUtf8(b < 0x80 ? static_cast<char32_t>(b) : Cp437Glyph(b), &out);
  }
  return out;
}

std::string Utf8TextFrom(const std::string& utf8, size_t from) {
  size_t i = 0;
  // Starts at 1, so a `from` of 0 or 1 skips nothing. The decoder's result is ignored because it
  // advances on failure as well.
  for (size_t skipped = 1; skipped < from && i < utf8.size(); ++skipped) {
    char32_t ignored;
    DecodeUtf8(utf8, &i, &ignored);
  }
  return utf8.substr(std::min(i, utf8.size()));
}

std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  const auto unit = [&bytes, bigEndian](size_t at) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(bytes.size());
  // Halving rounds down, which drops a lone last byte.
  const size_t units = bytes.size() / 2;
  for (size_t k = 0; k < units; ++k) {
    const char32_t c = unit(2 * k);
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units) {
      const char32_t low = unit(2 * (k + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 10000h + F400h + 200h = 1F600h.
        AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), &out);
        ++k;
        continue;
      }
    }
    // After a high surrogate without its low one, only that unit is replaced; the next is read on
    // its own.
    AppendUtf8(c >= 0xD800 && c <= 0xDFFF ? kReplacement : c, &out);
  }
  return out;
}

}  // namespace tagmend
