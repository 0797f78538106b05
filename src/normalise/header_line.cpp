#include "normalise/header_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "base/text.h"

namespace tagmend {
namespace {

// The tag words, in the order they are tried.
constexpr TagWord TagWordTable[] = {
    {"Area", 5},        {"Description", 8}, {"Topic", 8},        {"Thema", 8},
    {"Moderator", 8},   {"Language", 0},    {"Sprache", 0},      {"Autor", 0},
    {"Verfasser", 0},   {"CoModerator", 0}, {"Comoderator", 0},  {"Co-Moderator", 0},
    {"Komoderator", 0}, {"CoMod", 0},       {"CoMod.", 0},       {"Rulesfile", 0},
    {"Rules", 0},       {"Permission", 0},  {"Permisson", 0},    {"Date", 0},
    {"Datum", 0},       {"Stand", 0},       {"Fassung", 0},      {"Version", 0},
    {"CharSet", 0},     {"Charset", 0},     {"AREA", 5},         {"TOPIC", 8},
    {"LANGUAGE", 0},    {"MODERATOR", 0},   {"CO-MODERATOR", 0}, {"RULES", 0},
    {"PERMISSION", 0},  {"Co-Mod", 0},      {"FAQ Keeper", 0},   {"Revision", 0},
    {"Comment", 0},
};

constexpr int kLastWordColumn = 4;  // a tag word further right is no label
constexpr int kLabelColumn = 13;    // the colon of an aligned tag line
constexpr int kLastReportLine = 7;  // unknown lines further down are not reported
constexpr int kFirstFarColon = 20;  // a colon from here on is not a label's
constexpr int kCollapsePasses = 10;

bool AllBlanks(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

// Each pass takes one blank away from every colon followed by two or more.
std::string CollapseColonBlanks(std::string line) {
  for (int pass = 0; pass < kCollapsePasses; ++pass) line = ReplaceAll(line, ":  ", ": ");
  return line;
}

// Everything behind the colon at `colon` (from 1): a re-laid line keeps its
// whole value, however long.
std::string ValueBehind(const std::string& line, int colon) {
  return line.substr(static_cast<size_t>(colon));
}

// A colon left of column 13: the label is padded up to it.
std::string PadLabel(const std::string& line, int colon) {
  const std::string laid = LeftText(line, colon - 1) +
                           std::string(static_cast<size_t>(kLabelColumn - colon), ' ') + ":" +
                           ValueBehind(line, colon);
  return CollapseColonBlanks(laid);
}

// A colon a little right of column 13: the label is cut after column 12.
std::string CutLabel(const std::string& line, int colon) {
  return LeftText(line, kLabelColumn - 1) + ":" + ValueBehind(line, colon);
}

// For every byte value, the tag words (bit k for entry k of TagWordTable)
// that begin with it.
using WordSet = uint64_t;
static_assert(std::size(TagWordTable) <= 64, "a WordSet holds one bit per tag word");

constexpr std::array<WordSet, 256> WordsByFirstCharacter() {
  std::array<WordSet, 256> sets{};
  for (size_t k = 0; k < std::size(TagWordTable); ++k) {
    sets[static_cast<unsigned char>(TagWordTable[k].word[0])] |= WordSet{1} << k;
  }
  return sets;
}
constexpr std::array<WordSet, 256> kWordsByFirstCharacter = WordsByFirstCharacter();

// The tag words that begin with a character in one of the columns where a
// tag word may start; only they can occur there.
WordSet CandidateWords(const std::string& line) {
  WordSet words = 0;
  const size_t front = std::min(line.size(), static_cast<size_t>(kLastWordColumn));
  for (size_t at = 0; at < front; ++at) {
    words |= kWordsByFirstCharacter[static_cast<unsigned char>(line[at])];
  }
  return words;
}

// True when `word` occurs in `line` starting in one of the columns up to
// kLastWordColumn; AlignTagLine changes nothing on a line where it does not.
bool StartsNearFront(const std::string& line, const char* word) {
  const size_t front = std::min(line.size(), static_cast<size_t>(kLastWordColumn));
  for (size_t at = 0; at < front; ++at) {
    if (line[at] != word[0]) continue;
    const size_t length = std::strlen(word);
    if (at + length <= line.size() && std::memcmp(line.data() + at, word, length) == 0) return true;
  }
  return false;
}

}  // namespace

NormalisedLine NormaliseHeaderLine(std::string& line, int lineNumber) {
  NormalisedLine result;
  // Most lines hold none of the words near their start; AlignTagLine would
  // leave them as they are, so it is asked only for the words that may be
  // there, in the order of the table.
  WordSet words = CandidateWords(line);
  for (size_t k = 0; words >> k != 0; ++k) {
    if ((words >> k & 1) == 0) continue;
    const TagWord& entry = TagWordTable[k];
    if (!StartsNearFront(line, entry.word)) continue;
    const AlignedLine aligned = AlignTagLine(line, lineNumber, entry.word, entry.lineLimit);
    result.changed = result.changed || aligned.changed;
    if (aligned.unknown) result.unknownLines.push_back(line);
    // With the words of the table this changes nothing: a re-laid line has
    // this word in column 1 (blanks removed), or its columns 1-4 as they
    // were or blank (a colon there padded), and no word begins in columns
    // 2-4 of a word tried before it. Looked at again all the same, so that
    // a word added to the table cannot slip through.
    words = CandidateWords(line);
  }
  return result;
}

AlignedLine AlignTagLine(std::string& line, int lineNumber, const std::string& tagWord,
                         int16_t lineLimit) {
  AlignedLine result;
  if (lineLimit > 0 && lineNumber > lineLimit) return result;

  // An indented tag word moves to column 1; other characters before it stay.
  const int word = FindText(line, tagWord);
  if (word >= 2 && word <= kLastWordColumn && AllBlanks(LeftText(line, word - 1))) {
    line.erase(0, static_cast<size_t>(word) - 1);
    result.changed = true;
  }
  if (word == 0 || word > kLastWordColumn) return result;

  const int colon = FindText(line, ":");
  if (colon == kLabelColumn || colon == 0) return result;
  if (colon < kLabelColumn) {
    line = PadLabel(line, colon);
    result.changed = true;
  } else if (colon < kFirstFarColon) {
    line = CutLabel(line, colon);
    result.changed = true;
  } else if (lineNumber <= kLastReportLine) {
    result.unknown = true;
  }
  return result;
}

}  // namespace tagmend
