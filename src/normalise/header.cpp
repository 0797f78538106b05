#include "normalise/header.h"

#include <algorithm>

#include "normalise/header_line.h"
#include "run/messages.h"
#include "run/text.h"

namespace tagmend {

const std::array<TagLabelPair, 14> TagLabelPairs = {{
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

}  // namespace

void NormaliseHeader(RunContext& ctx) {
  HeaderScan& scan = ctx.headerScan;
  scan.limit = static_cast<int16_t>(std::min<int>(ctx.text.lineCount, kHeaderLines));

  for (scan.lineIndex = 1; scan.lineIndex <= scan.limit; ++scan.lineIndex) {
    NormaliseHeaderLine(ctx);
  }

  scan.tagReplaced = 0;
  for (scan.lineIndex = 1; scan.lineIndex <= scan.limit; ++scan.lineIndex) {
    for (const TagLabelPair& pair : TagLabelPairs)
      ReplaceTagLabel(ctx, pair.variant, pair.canonical);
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
