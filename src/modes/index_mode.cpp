#include "modes/index_mode.h"

#include "index/index_mode_tag.h"
#include "index/rules_index.h"
#include "run/messages.h"
#include "scan/rules_scan.h"

namespace tagmend {
namespace {

void CollectAreaTag(RunContext& ctx, ExistingIndex& existing, RulesFileEntry& entry) {
  const IndexModeTag found = ReadIndexModeAreaTag(ctx.platform, RulesFilePath(ctx.settings, entry));
  if (!found.failure.ok()) {
    ReportFileIoError(ctx, found.failure, BareName(entry.name));
    // The area stays in the index with the tag it had there.
    entry.areaTag = existing.TagOf(entry.name);
    return;
  }
  if (found.tag) entry.areaTag = *found.tag;
}

}  // namespace

void RunIndexMode(RunContext& ctx) {
  ExistingIndex existing(ctx.platform, IndexPath(ctx.settings));
  for (RulesFileEntry& entry : ctx.table.entries) CollectAreaTag(ctx, existing, entry);
  // A preview shows what the new index would change.
  const IndexWrite write = ctx.settings.preview ? IndexWrite::ShowChanges : IndexWrite::Replace;
  // An INDEX run rebuilds whenever the index is supported.
  if (!FoundNoRulesFiles(ctx)) {
    WriteRulesIndex(ctx, existing, /*rebuild=*/true, write);
    return;
  }
  // No rules file at all is more likely a wrong path than a wish for an
  // empty index: the index stays as it is unless "-F" asks for it, and the
  // error stands where its "Write : " line would have stood, or right after.
  if (!ctx.settings.force) {
    ReportNoRulesFiles(ctx);
    return;
  }
  const DosStamp stamp = IndexStamp(ctx);
  ShowIndexWrite(ctx);
  ReportNoRulesFiles(ctx);
  FinishIndexWrite(ctx, existing, stamp, write);
}

}  // namespace tagmend
