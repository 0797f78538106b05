#include "normalise/header.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "normalise/header_line.h"
#include "run/messages.h"

namespace tagmend {

constexpr std::array<TagLabelPair, 14> TagLabelPairs = {{
    {"AREA        :", "Area        :"},
    {"TOPIC       :", "Topic       :"},
    {"LANGUAGE    :", "Language    :"},
    {"MODERATOR   :", "Moderator   :"},
    {"CO-MODERATOR:", "Co-Moderator:"},
    {"RULES       :", "Rules       :"},
    {"PERMISSION  :", "Permission  :"},
    {"CoModerator :", "Co-Moderator:"},
    {"Comoderator :", "Co-Moderator:"},
    {"Komoderator :", "Co-Moderator:"},
    {"CoMod       :", "Co-Moderator:"},
    {"CoMod.      :", "Co-Moderator:"},
    {"Topic       :", "Description :"},
    {"Thema       :", "Description :"},
}};

namespace {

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
bool MayHoldTagLabel(RunContext& ctx, int n) {
  // A line that is not loaded is no concern of ReplaceTagLabel either.
  if (n < 1 || n > ctx.text.lineCount || static_cast<size_t>(n) > ctx.text.lines.size()) {
    return false;
  }
  return ctx.text.line(n).find(':', kLabelLength - 1) != std::string::npos;
}

// The variant labels (bit k for TagLabelPairs[k]) that occur in `line`.
// Each ends in a colon, so only the places before the line's colons are
// compared.
using LabelSet = uint32_t;
static_assert(TagLabelPairs.size() <= 32, "a LabelSet holds one bit per variant");

LabelSet HeldLabels(const std::string& line) {
  const size_t colon = kLabelLength - 1;
  LabelSet held = 0;
  for (size_t at = line.find(':', colon); at != std::string::npos; at = line.find(':', at + 1)) {
    const char* start = line.data() + at - colon;
    for (size_t k = 0; k < TagLabelPairs.size(); ++k) {
      const char* label = TagLabelPairs[k].variant;
      if (start[0] == label[0] && std::memcmp(start, label, colon) == 0) held |= LabelSet{1} << k;
    }
  }
  return held;
}

}  // namespace

void NormaliseHeader(RunContext& ctx) {
  HeaderScan& scan = ctx.headerScan;
  scan.limit = static_cast<int16_t>(std::min<int>(ctx.text.lineCount, kHeaderLines));

  for (scan.lineIndex = 1; scan.lineIndex <= scan.limit; ++scan.lineIndex) {
    NormaliseHeaderLine(ctx);
  }

  scan.tagReplaced = 0;
  for (scan.lineIndex = 1; scan.lineIndex <= scan.limit; ++scan.lineIndex) {
    if (!MayHoldTagLabel(ctx, scan.lineIndex)) continue;
    // Only the variants that the line holds are handed on, in table order.
    LabelSet held = HeldLabels(ctx.text.line(scan.lineIndex));
    for (size_t k = 0; k < TagLabelPairs.size() && held != 0; ++k) {
      if ((held >> k & 1) == 0) continue;
      ReplaceTagLabel(ctx, TagLabelPairs[k].variant, TagLabelPairs[k].canonical);
      held = HeldLabels(ctx.text.line(scan.lineIndex));  // the line has changed
    }
  }

  if (scan.tagReplaced > 0) {
    SetColor(ctx, ColorSlot::LightBlue);
    WriteText(ctx.console, "Tag replaced ");
    WriteText(ctx.log, "Tag replaced ");
  }
}

void ReplaceTagLabel(RunContext& ctx, const std::string& variantLabel,
                     const std::string& canonicalLabel) {
  const int n = ctx.headerScan.lineIndex;
  if (n < 1 || n > ctx.text.lineCount || static_cast<size_t>(n) > ctx.text.lines.size()) return;
  std::string& line = ctx.text.line(n);
  if (FindText(line, variantLabel) == 0) return;
  ctx.text.changed = 1;
  ctx.headerScan.tagReplaced = 1;
  line = ReplaceAll(line, variantLabel, canonicalLabel);
}

}  // namespace tagmend
