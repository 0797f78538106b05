#include "rulesfile/outcome.h"

#include <utility>

#include "normalise/area_tag.h"
#include "normalise/header.h"
#include "rulesfile/timestamp.h"

namespace tagmend {
namespace {

FileEnding Ending(StatusRemark word, RunCounters counts, bool failed = false) {
  return FileEnding{{std::move(word)}, counts, failed};
}

constexpr RunCounters kOneOk{1, 0, 0, 0};
constexpr RunCounters kOneSkipped{0, 0, 0, 1};

FileEnding NameNotFound() {
  return Ending(StatusWord(ColorSlot::LightMagenta, kNameNotFoundWord), kOneSkipped);
}

// A file without an area line, when the area list is there: the list's
// header, or why there is none.
void PlanHeaderFromAreaList(RulesFilePlan* plan, const AreaListAnswer& answer) {
  switch (answer.kind) {
    case AreaListAnswer::Kind::Unreadable:
      plan->ending = Ending(FileIoErrorRemark(answer.code), kOneSkipped, true);
      return;
    case AreaListAnswer::Kind::NotFound:
      plan->ending = NameNotFound();
      return;
    case AreaListAnswer::Kind::Header: {
      PlannedRewrite rewrite;
      rewrite.kind = PlannedRewrite::Kind::Header;
      rewrite.header = answer.header;
      rewrite.contents = RewrittenText(plan->text, rewrite.header);
      // The file now names its area, and the index gets that tag at once.
      rewrite.areaTag = AreaTagOf(rewrite.header.front());
      plan->rewrites.push_back(std::move(rewrite));
      return;
    }
  }
}

// A file that could not be loaded keeps no part in the counts of changed
// or good files, but its area stays in the index: a file of too many lines
// gives the tag of its first lines as they stand (`plan->text`), one that
// could not be read the tag the index had for it.
void PlanLoadFailure(RulesFilePlan* plan, const LoadedRulesFile& loaded,
                     const RulesFileEntry& entry, const RulesFileLookups& lookups) {
  if (loaded.status == LoadStatus::TooManyLines) {
    plan->areaTag = AreaTagAsItStands(plan->text.lines);
    plan->ending = Ending(StatusWord(ColorSlot::LightRed, kTooManyLinesRemark), kOneSkipped, true);
  } else {
    plan->areaTag = lookups.indexTag(entry.name);
    plan->ending =
        Ending(FileIoErrorRemark(loaded.failure.code, loaded.failure.remark), kOneSkipped, true);
  }
}

// What the normalisers tell, in this order: each unknown line the
// alignment met, then "Tag replaced ", then "UCase for FE ".
std::vector<StatusRemark> NormaliserRemarks(const NormalisedHeader& header,
                                            const ExtractedAreaTag& area) {
  std::vector<StatusRemark> remarks;
  for (const std::string& line : header.unknownLines) remarks.push_back(UnknownLineRemark(line));
  if (header.tagReplaced) remarks.push_back(StatusWord(ColorSlot::LightBlue, kTagReplacedRemark));
  if (area.changed) remarks.push_back(StatusWord(ColorSlot::Cyan, kUpperCaseRemark));
  return remarks;
}

}  // namespace

RulesFilePlan DecideRulesFile(LoadedRulesFile loaded, const RulesFileEntry& entry,
                              const std::string& path, const RunSettings& settings,
                              const RulesFileLookups& lookups) {
  RulesFilePlan plan;
  plan.path = path;
  plan.text = std::move(loaded.text);
  if (loaded.status != LoadStatus::Loaded) {
    PlanLoadFailure(&plan, loaded, entry, lookups);
    return plan;
  }
  RulesText& text = plan.text;
  // A file written anew between the scan and its read (a tosser put a new
  // one under the name) is mended from the text read, so it keeps the time
  // that text has: a rewrite must not date new rules back. Where the
  // platform cannot tell what it read, the scan's time stands.
  if (!text.origin) text.exactTime = entry.exactTime;

  const NormalisedHeader header = NormaliseHeader(text.lines);
  const ExtractedAreaTag area = ExtractAreaTag(text.lines);
  plan.remarks = NormaliserRemarks(header, area);
  plan.areaTag = area.tag;
  const bool mended = header.changed || area.changed;
  if (mended) {
    PlannedRewrite rewrite;
    rewrite.contents = RewrittenText(text, {});
    plan.rewrites.push_back(std::move(rewrite));
  }

  if (area.areaLineFound) {
    if (!mended) plan.ending = Ending(StatusWord(ColorSlot::LightGreen, kOkWord), kOneOk);
  } else if (!settings.areaListSupport) {
    plan.ending = NameNotFound();
  } else {
    plan.alone = mended;
    PlanHeaderFromAreaList(&plan, lookups.areaList(entry.name));
  }
  return plan;
}

void AddCounts(RunCounters& to, const RunCounters& counts) {
  to.ok = static_cast<int16_t>(to.ok + counts.ok);
  to.changed = static_cast<int16_t>(to.changed + counts.changed);
  to.autoCreated = static_cast<int16_t>(to.autoCreated + counts.autoCreated);
  to.skipped = static_cast<int16_t>(to.skipped + counts.skipped);
}

std::optional<UnflushedFile> UnflushedFileOf(const std::string& path,
                                             const ReplaceResult& written) {
  if (written.ok() || !written.inPlace) return std::nullopt;
  std::string folder;
  std::string name;
  SplitPath(path, &folder, &name);
  return UnflushedFile{written, name};
}

ConcludedFile ConcludeRulesFile(const RulesFilePlan& plan,
                                const std::vector<ReplaceResult>& results) {
  ConcludedFile file;
  file.words = plan.remarks;
  file.areaTag = plan.areaTag;
  for (size_t i = 0; i < plan.rewrites.size(); ++i) {
    const PlannedRewrite& rewrite = plan.rewrites[i];
    const ReplaceResult& written = results.at(i);
    if (!written.standsReplaced()) {
      // The file keeps what it had (after an earlier rewrite of it, that
      // one's text); it counts as neither changed nor created, and what
      // was to follow does not.
      file.words.push_back(FileIoErrorRemark(written.code, written.remark));
      ++file.counts.skipped;
      file.failed = true;
      return file;
    }
    if (const auto unflushed = UnflushedFileOf(plan.path, written)) {
      file.unflushed.push_back(*unflushed);
    }
    // Counted once it is on disk: a write that failed rebuilds no index.
    ++file.counts.changed;
    const std::optional<StatusRemark> time = TimeNotSetRemark(written);
    file.failed = file.failed || time.has_value();
    if (rewrite.kind == PlannedRewrite::Kind::Mended) {
      if (time) file.words.push_back(*time);
      file.words.push_back(StatusWord(ColorSlot::LightRed, kModifiedWord));
    } else {
      file.words.push_back(StatusWord(ColorSlot::LightMagenta, kAutoAddedWord));
      if (time) file.words.push_back(*time);
      ++file.counts.autoCreated;
      file.areaTag = rewrite.areaTag;
    }
  }
  file.words.insert(file.words.end(), plan.ending.words.begin(), plan.ending.words.end());
  AddCounts(file.counts, plan.ending.counts);
  file.failed = file.failed || plan.ending.failed;
  return file;
}

}  // namespace tagmend
