#include "normalise/area_list.h"

#include "normalise/status_words.h"
#include "normalise/timestamp.h"
#include "run/text.h"

namespace tagmend {
namespace {

constexpr int kKeyLength = 12;
constexpr int kEntryColumn = 14;
constexpr int kEntryLength = 120;
constexpr int kDescriptionLength = 80;

// Flags the list keeps in front of an area tag (or anywhere in the entry).
constexpr const char* kEntryMarkers[] = {"[U] ", "[C] ", "[R] "};

}  // namespace

std::string AreaListKey(const std::string& storedName) {
  std::string key = LeftText(BareName(storedName), kKeyLength);
  key.append(static_cast<size_t>(kKeyLength) - key.size(), ' ');
  return key;
}

bool ParseAreaListLine(const std::string& line, AreaListLine* parsed) {
  parsed->key = LeftText(line, kKeyLength);
  std::string entry = MidText(line, kEntryColumn, kEntryLength);
  for (const char* marker : kEntryMarkers) entry = RemoveAll(entry, marker);
  parsed->entry = entry;
  const int dash = FindText(entry, "-");
  // Without a dash, or with the dash first, the tag would have a negative length.
  if (dash <= 1) return false;
  parsed->areaTag = LeftText(entry, dash - 2);
  parsed->description = MidText(entry, dash + 2, kDescriptionLength);
  return true;
}

bool FindAreaListLine(const std::string& listContents, const std::string& key,
                      AreaListLine* parsed) {
  bool usable = false;
  ForEachTextLine(listContents, [&](const std::string& line) {
    if (line.size() < static_cast<size_t>(kKeyLength)) return true;
    if (line.compare(0, static_cast<size_t>(kKeyLength), key) != 0) return true;
    // The first line for the name decides; later ones are never seen.
    usable = ParseAreaListLine(line, parsed);
    return false;
  });
  return usable;
}

std::vector<std::string> AutoCreatedHeader(const AreaListLine& line) {
  return {
      "Area        : " + line.areaTag,
      "Description : " + line.description,
      "Rulesfile   : " + line.key,
      std::string("Comment     : Auto-Created by TAGMEND v") + kProgramVersion,
      std::string(78, '-'),
  };
}

void CreateHeaderFromAreaList(RunContext& ctx, const std::string& name,
                              const std::string& realName) {
  // Found once at the start of the run; looked up here when no one did.
  bool listed = false;
  const std::string listPath =
      !ctx.settings.areaListPath.empty()
          ? ctx.settings.areaListPath
          : ResolveFixedName(ctx.platform, ctx.settings.rulesPath + ctx.settings.areaListName,
                             &listed);
  std::string list;
  const IoResult read = ctx.platform.ReadFile(listPath, &list);
  if (!read.ok()) {
    AppendFileIoError(ctx, read.code);
    ++ctx.counters.skipped;
    return;
  }

  AreaListLine found;
  if (!FindAreaListLine(list, AreaListKey(name), &found)) {
    ReportNameNotFound(ctx);
    return;
  }

  const std::vector<std::string> header = AutoCreatedHeader(found);
  const std::string contents = JoinTextLines(header, static_cast<int>(header.size())) +
                               JoinTextLines(ctx.text.lines, ctx.text.lineCount);
  const std::string path = RulesFilePath(ctx.settings, name, realName);
  const IoResult written = ctx.platform.ReplaceFile(path, contents, &ctx.text.exactTime);
  if (!written.ok()) {
    // The file keeps what it had; it counts as neither changed nor created.
    AppendFileIoError(ctx, written.code);
    ++ctx.counters.skipped;
    return;
  }
  AppendStatusWord(ctx, ColorSlot::LightMagenta, kAutoAddedWord);
  RestoreFileTimestamp(ctx, path, ctx.text.fileDate, ctx.text.fileTime, ctx.text.exactTime);
  ++ctx.counters.changed;
  ++ctx.counters.autoCreated;
}

}  // namespace tagmend
