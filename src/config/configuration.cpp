#include "config/configuration.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "base/text.h"
#include "platform/platform.h"
#include "run/messages.h"

namespace tagmend {
namespace {

// A key line: its exact prefix and the column its value begins in.
struct KeyLine {
  const char* key;
  int valueColumn;
  std::string RunSettings::*field;
};

constexpr KeyLine kKeyLines[] = {
    {"RulesPath", 11, &RunSettings::rulesPath},
    {"FEPath", 10, &RunSettings::fePath},
};

void ReportUnknownLine(RunContext& ctx, const std::string& line) {
  SetColor(ctx, ColorSlot::LightRed);
  ctx.console.Write(kStatusBullet);
  ctx.console.Write("Error : unknown line -> " + line);
  ctx.console.End();
  LogEntry(ctx, "! ", "  Error : unknown line -> " + line);
}

// One line of the configuration: its CP437 text, which the keys are matched
// against and an unknown line shows, and, where a Unicode file's paths are
// taken as Unicode, its UTF-8 text, which the values come from.
struct ConfigurationLine {
  std::string shown;
  std::string unicode;
  bool isUnicode = false;

  // The value from `column` on (counted in characters), as a path.
  std::string PathFrom(int column) const {
    if (isUnicode) return Utf8TextFrom(unicode, static_cast<size_t>(column));
    return PathTextFromCp437(MidText(shown, column, std::numeric_limits<int>::max()));
  }
};

void ApplyConfigurationLine(RunContext& ctx, const ConfigurationLine& line) {
  if (!line.shown.empty() && line.shown[0] == ';') return;
  for (const KeyLine& key : kKeyLines) {
    if (LeftText(line.shown, static_cast<int>(std::char_traits<char>::length(key.key))) ==
        key.key) {
      // The whole value: a path cut short would name another folder.
      ctx.settings.*key.field = line.PathFrom(key.valueColumn);
      return;
    }
  }
  ReportUnknownLine(ctx, line.shown);
}

// The byte order marks of UTF-16, which Notepad puts in front of what it
// saves as "Unicode" (little-endian) and "Unicode big endian".
bool StartsWith(const std::string& text, const char* prefix, size_t length) {
  return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}
constexpr const char kUtf16LittleEndianMark[] = "\xFF\xFE";
constexpr const char kUtf16BigEndianMark[] = "\xFE\xFF";

// Notepad marks the UTF-8 it saves with a byte order mark; without one the
// file is CP437, as every file of the program is. Where paths are Unicode,
// the values of a UTF-8 or UTF-16 file are taken as the characters they
// are; elsewhere a path is its bytes, and a file is read byte by byte.
std::vector<ConfigurationLine> ConfigurationLines(const std::string& contents) {
  const bool littleEndian = kUnicodePaths && StartsWith(contents, kUtf16LittleEndianMark, 2);
  const bool bigEndian = kUnicodePaths && StartsWith(contents, kUtf16BigEndianMark, 2);
  const bool isUnicode =
      littleEndian || bigEndian ||
      (kUnicodePaths && StartsWithByteOrderMark(contents.data(), contents.size()));
  const std::string utf16 =
      littleEndian || bigEndian ? Utf16ToUtf8(contents.substr(2), bigEndian) : std::string();
  std::vector<ConfigurationLine> lines;
  for (std::string& text : SplitTextLines(littleEndian || bigEndian ? utf16 : contents)) {
    ConfigurationLine line;
    line.isUnicode = isUnicode;
    if (isUnicode) {
      line.shown = Utf8ToCp437(text);
      line.unicode = std::move(text);
    } else {
      line.shown = std::move(text);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void AnnounceFound(RunContext& ctx, const std::string& what) {
  ConsoleStatusLine(ctx, ColorSlot::White, "Info  : ", ColorSlot::Yellow, what + " Support");
  LogEntry(ctx, "  ", "  Info  : " + what + " Support!");
}

// Looks a fixed name up in its folder (ResolveFixedName); a folder that
// cannot be listed is reported, and the file then counts as missing.
FixedFileLookup LookUp(RunContext& ctx, const std::string& path) {
  FixedFileLookup file;
  IoResult listing;
  file.path = ResolveFixedName(ctx.platform, path, &file.found, &listing);
  ReportUnlistedFixedName(ctx, listing, file.path);
  return file;
}

}  // namespace

void ReadConfiguration(RunContext& ctx) {
  const FixedFileLookup config = LookUp(ctx, "TAGMEND.CFG");
  const std::string& path = config.path;
  if (!config.found) {
    ReportError(ctx, "TAGMEND.CFG nicht gefunden");
    return;
  }
  ConsoleStatusLine(ctx, ColorSlot::White, "Read  : ", ColorSlot::White, "TAGMEND.CFG");
  LogEntry(ctx, "  ", "  Read  : TAGMEND.CFG");

  std::string contents;
  const IoResult read = ctx.platform.ReadFile(path, &contents);
  if (!read.ok()) {
    ReportFileIoError(ctx, read, "TAGMEND.CFG");
    return;
  }
  for (const ConfigurationLine& line : ConfigurationLines(contents)) {
    ApplyConfigurationLine(ctx, line);
  }
}

FixedFileLookup DetectAreaList(RunContext& ctx) {
  const FixedFileLookup list = LookUp(ctx, AreaListPath(ctx.settings));
  if (list.found) AnnounceFound(ctx, kAreaListName);
  return list;
}

FixedFileLookup DetectIndexFile(RunContext& ctx) {
  const FixedFileLookup index = LookUp(ctx, IndexPath(ctx.settings));
  if (!index.found) {
    ReportError(ctx, std::string(kIndexName) + " nicht gefunden");
    return index;
  }
  AnnounceFound(ctx, kIndexName);
  return index;
}

RunSupport SupportOf(bool areaListFound, bool indexFound) {
  struct Row {
    bool areaListFound;
    bool indexFound;
    RunSupport support;
  };
  // An INDEX run never looks for the area list: it counts as not found.
  static constexpr Row kRows[] = {
      // found: area list, index    supported: area list, index
      {false, false, {false, false}},
      {false, true, {false, true}},  // the index is rebuilt where it is
      {true, false, {true, true}},   // the area list's headers make a missing index
      {true, true, {true, true}},
  };
  for (const Row& row : kRows) {
    if (row.areaListFound == areaListFound && row.indexFound == indexFound) return row.support;
  }
  return RunSupport{};
}

OptionalFiles DetectOptionalFiles(RunContext& ctx, DetectFor run) {
  OptionalFiles files;
  if (run == DetectFor::FileRun) files.areaList = DetectAreaList(ctx);
  files.index = DetectIndexFile(ctx);
  const RunSupport support = SupportOf(files.areaList.found, files.index.found);
  ctx.settings.areaListSupport = support.areaList;
  ctx.settings.indexSupport = support.index;
  if (files.areaList.found) ctx.settings.areaListPath = files.areaList.path;
  return files;
}

}  // namespace tagmend
