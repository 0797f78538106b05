#include "normalise/area_list.h"

#include <set>

#include "normalise/area_tag.h"
#include "normalise/rules_files.h"
#include "normalise/status_words.h"
#include "normalise/timestamp.h"
#include "platform/text_file.h"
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

void LoadAreaListTable(RunContext& ctx) {
  AreaListTable& table = ctx.areaList;
  table.loaded = true;
  table.failure = IoResult::Ok();
  table.lines.clear();
  // Only the lines of the listed rules files are kept: the list may be far
  // larger than the rules folder.
  std::set<std::string> wanted;
  for (const RulesFileEntry& entry : ctx.table.entries) wanted.insert(AreaListKey(entry.name));

  bool listed = false;
  const std::string listPath =
      !ctx.settings.areaListPath.empty()
          ? ctx.settings.areaListPath
          : ResolveFixedName(ctx.platform, ctx.settings.rulesPath + ctx.settings.areaListName,
                             &listed);
  TextLineReader reader(ctx.platform);
  if (reader.Open(listPath).ok()) {
    std::string line;
    while (reader.NextLine(&line)) {
      if (line.size() < static_cast<size_t>(kKeyLength)) continue;
      std::string key = line.substr(0, static_cast<size_t>(kKeyLength));
      // The first line for a name decides; later ones are never seen.
      if (wanted.count(key) != 0) table.lines.emplace(std::move(key), std::move(line));
    }
  }
  if (!reader.error().ok()) {
    table.failure = reader.error();
    table.lines.clear();
  }
}

void CreateHeaderFromAreaList(RunContext& ctx, const std::string& name,
                              const std::string& realName) {
  // The list is read once per run, at the first file that needs it.
  if (!ctx.areaList.loaded) LoadAreaListTable(ctx);
  if (!ctx.areaList.failure.ok()) {
    AppendFileIoError(ctx, ctx.areaList.failure.code);
    ++ctx.counters.skipped;
    return;
  }

  AreaListLine found;
  const auto listed = ctx.areaList.lines.find(AreaListKey(name));
  if (listed == ctx.areaList.lines.end() || !ParseAreaListLine(listed->second, &found)) {
    ReportNameNotFound(ctx);
    return;
  }

  const std::vector<std::string> header = AutoCreatedHeader(found);
  const std::string path = RulesFilePath(ctx.settings, name, realName);
  const IoResult written =
      ctx.platform.ReplaceFile(path, RewrittenText(ctx.text, header), &ctx.text.exactTime);
  if (!written.ok()) {
    // The file keeps what it had; it counts as neither changed nor created.
    AppendFileIoError(ctx, written.code);
    ++ctx.counters.skipped;
    return;
  }
  // The file now names its area, and the index gets that tag at once.
  ctx.text.areaTag = AreaTagOf(header.front());
  AppendStatusWord(ctx, ColorSlot::LightMagenta, kAutoAddedWord);
  RestoreFileTimestamp(ctx, path, ctx.text.fileDate, ctx.text.fileTime, ctx.text.exactTime);
  ++ctx.counters.changed;
  ++ctx.counters.autoCreated;
}

}  // namespace tagmend
