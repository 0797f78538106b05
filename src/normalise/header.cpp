#include "normalise/header.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/text.h"
#include "normalise/header_line.h"

namespace tagmend {
namespace {

// The label spellings that become FastEcho's, in the order they are tried.
constexpr TagLabelPair TagLabelPairs[] = {
    {"AREA        :", "Area        :"}, {"TOPIC       :", "Topic       :"},
    {"LANGUAGE    :", "Language    :"}, {"MODERATOR   :", "Moderator   :"},
    {"CO-MODERATOR:", "Co-Moderator:"}, {"RULES       :", "Rules       :"},
    {"PERMISSION  :", "Permission  :"}, {"CoModerator :", "Co-Moderator:"},
    {"Comoderator :", "Co-Moderator:"}, {"Komoderator :", "Co-Moderator:"},
    {"CoMod       :", "Co-Moderator:"}, {"CoMod.      :", "Co-Moderator:"},
    {"Topic       :", "Description :"}, {"Thema       :", "Description :"},
};

constexpr int kHeaderLines = 20;
constexpr size_t kLabelLength = 13;  // every variant label: 12 characters and its colon

constexpr bool EveryVariantIsALabel() {
  for (const TagLabelPair& pair : TagLabelPairs) {
    size_t length = 0;
    while (pair.variant[length] != '\0') ++length;
    if (length != kLabelLength || pair.variant[length - 1] != ':') return false;
  }
  return true;
}
static_assert(EveryVariantIsALabel(),
              "MayHoldTagLabel looks for the colon of a 13-character label");

// A line without a colon from column 13 on holds none of the variant labels.
bool MayHoldTagLabel(const std::string& line) {
  return line.find(':', kLabelLength - 1) != std::string::npos;
}

// The variant labels (bit k for TagLabelPairs[k]) that occur in `line`.
// Each ends in a colon, so only the places before the line's colons are
// compared.
using LabelSet = uint32_t;
static_assert(std::size(TagLabelPairs) <= 32, "a LabelSet holds one bit per variant");

LabelSet HeldLabels(const std::string& line) {
  const size_t colon = kLabelLength - 1;
  LabelSet held = 0;
  for (size_t at = line.find(':', colon); at != std::string::npos; at = line.find(':', at + 1)) {
    const char* start = line.data() + at - colon;
    for (size_t k = 0; k < std::size(TagLabelPairs); ++k) {
      const char* label = TagLabelPairs[k].variant;
      if (start[0] == label[0] && std::memcmp(start, label, colon) == 0) held |= LabelSet{1} << k;
    }
  }
  return held;
}

}  // namespace

NormalisedHeader NormaliseHeader(std::vector<std::string>& lines) {
  NormalisedHeader result;
  const int limit = std::min<int>(static_cast<int>(lines.size()), kHeaderLines);

  for (int n = 1; n <= limit; ++n) {
    NormalisedLine line = NormaliseHeaderLine(lines[static_cast<size_t>(n) - 1], n);
    result.changed = result.changed || line.changed;
    for (std::string& unknown : line.unknownLines)
      result.unknownLines.push_back(std::move(unknown));
  }

  for (int n = 1; n <= limit; ++n) {
    std::string& line = lines[static_cast<size_t>(n) - 1];
    if (!MayHoldTagLabel(line)) continue;
    // Only the variants that the line holds are handed on, in table order.
    LabelSet held = HeldLabels(line);
    for (size_t k = 0; k < std::size(TagLabelPairs) && held != 0; ++k) {
      if ((held >> k & 1) == 0) continue;
      if (ReplaceTagLabel(line, TagLabelPairs[k].variant, TagLabelPairs[k].canonical)) {
        result.changed = true;
        result.tagReplaced = true;
      }
      held = HeldLabels(line);  // the line has changed
    }
  }
  return result;
}

bool ReplaceTagLabel(std::string& line, const std::string& variantLabel,
                     const std::string& canonicalLabel) {
  if (FindText(line, variantLabel) == 0) return false;
  line = ReplaceAll(line, variantLabel, canonicalLabel);
  return true;
}

}  // namespace tagmend
