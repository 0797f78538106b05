#include "normalise/area_tag.h"

#include <cstddef>
#include <string>

#include "base/cp437.h"
#include "base/text.h"

namespace tagmend {
namespace {

const std::string kAreaLabel = "Area        :";
constexpr int kValueColumn = 15;  // column 14 keeps its character and is no part of the tag
constexpr int kTagLength = 80;

constexpr size_t kNoAreaLine = static_cast<size_t>(-1);

// Where the first line that begins with the area label stands in `lines`.
size_t FindAreaLine(const std::vector<std::string>& lines) {
  for (size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].compare(0, kAreaLabel.size(), kAreaLabel) == 0) return at;
  }
  return kNoAreaLine;
}

// FastEcho keeps area tags in upper case and without blanks.
std::string FastEchoTag(const std::string& value) {
  return UpperText(RemoveAll(value, " "));
}

}  // namespace

std::string AreaTagOf(const std::string& areaLine) {
  return FastEchoTag(MidText(areaLine, kValueColumn, kTagLength));
}

std::string AreaTagAsItStands(const std::vector<std::string>& lines) {
  const size_t at = FindAreaLine(lines);
  return at == kNoAreaLine ? std::string() : AreaTagOf(lines[at]);
}

ExtractedAreaTag ExtractAreaTag(std::vector<std::string>& lines) {
  ExtractedAreaTag result;
  const size_t at = FindAreaLine(lines);
  if (at == kNoAreaLine) return result;

  std::string& line = lines[at];
  const std::string value = MidText(line, kValueColumn, kTagLength);
  result.tag = FastEchoTag(value);
  if (result.tag != value) {
    // The whole value is brought into FastEcho's form; nothing behind the
    // first 80 characters is dropped.
    const std::string wholeValue = MidText(line, kValueColumn, static_cast<int>(line.size()));
    line = LeftText(line, kValueColumn - 1) + FastEchoTag(wholeValue);
    result.changed = true;
  }
  result.areaLineFound = true;
  return result;
}

}  // namespace tagmend
