#include "normalise/area_tag.h"

#include <algorithm>
#include <string>

#include "base/cp437.h"
#include "base/text.h"
#include "run/messages.h"

namespace tagmend {
namespace {

const std::string kAreaLabel = "Area        :";
constexpr int kValueColumn = 15;  // column 14 keeps its character and is no part of the tag
constexpr int kTagLength = 80;

// Number of the first line that begins with the area label, 0 when none does.
int FindAreaLine(const RulesText& text) {
  const int last = std::min<int>(text.lineCount, static_cast<int>(text.lines.size()));
  for (int n = 1; n <= last; ++n) {
    if (text.lines[static_cast<size_t>(n) - 1].compare(0, kAreaLabel.size(), kAreaLabel) == 0) {
      return n;
    }
  }
  return 0;
}

// FastEcho keeps area tags in upper case and without blanks.
std::string FastEchoTag(const std::string& value) {
  return UpperText(RemoveAll(value, " "));
}

}  // namespace

std::string AreaTagOf(const std::string& areaLine) {
  return FastEchoTag(MidText(areaLine, kValueColumn, kTagLength));
}

std::string AreaTagAsItStands(const RulesText& text) {
  const int n = FindAreaLine(text);
  return n == 0 ? std::string() : AreaTagOf(text.lines[static_cast<size_t>(n) - 1]);
}

void ExtractAreaTag(RunContext& ctx) {
  RulesText& text = ctx.text;
  text.areaLineFound = 0;
  const int n = FindAreaLine(text);
  if (n == 0) return;

  std::string& line = text.line(n);
  const std::string value = MidText(line, kValueColumn, kTagLength);
  text.areaTag = FastEchoTag(value);
  if (text.areaTag != value) {
    // The whole value is brought into FastEcho's form; nothing behind the
    // first 80 characters is dropped.
    const std::string wholeValue = MidText(line, kValueColumn, static_cast<int>(line.size()));
    line = LeftText(line, kValueColumn - 1) + FastEchoTag(wholeValue);
    SetColor(ctx, ColorSlot::Cyan);
    WriteText(ctx.console, "UCase for FE ");
    WriteText(ctx.log, "UCase for FE ");
    text.changed = 1;
  }
  text.areaLineFound = 1;
}

}  // namespace tagmend
