#include "base/cp437.h"
#include "base/text.h"
#include "index/rules_index.h"
#include "run/messages.h"

namespace tagmend {
namespace {

// The area tag of the first area line of a rules file; nothing when the file
// has none. The rules file itself is only read.
std::optional<std::string> FindIndexModeAreaTag(const std::string& contents) {
  std::optional<std::string> tag;
  ForEachTextLine(contents, [&tag](const std::string& line) {
    tag = IndexModeAreaTag(line);
    return !tag;  // reading stops at the area line
  });
  return tag;
}

void CollectAreaTag(RunContext& ctx, RulesFileEntry& entry) {
  std::string contents;
  const IoResult read = ctx.platform.ReadFile(RulesFilePath(ctx.settings, entry), &contents);
  if (!read.ok()) {
    ReportFileIoError(ctx, read.code, BareName(entry.name));
    return;
  }
  std::optional<std::string> tag = FindIndexModeAreaTag(contents);
  if (tag) entry.areaTag = *tag;
}

}  // namespace

std::optional<std::string> IndexModeAreaTag(const std::string& line) {
  const std::string upper = UpperText(line);
  if (FindText(upper, "AREA") == 0) return std::nullopt;
  return RemoveAll(RemoveAll(RemoveAll(upper, " "), ":"), "AREA");
}

void RunIndexMode(RunContext& ctx) {
  for (RulesFileEntry& entry : ctx.table.entries) CollectAreaTag(ctx, entry);
  // An INDEX run rebuilds whenever the index is supported.
  ctx.counters.changed = 1;
  if (ctx.table.entries.empty() && !ctx.table.folderUnlisted && ctx.settings.force == 0 &&
      IndexWriteWanted(ctx)) {
    // No rules file at all is more likely a wrong path than a wish for an
    // empty index: the index stays as it is unless "-F" asks for it.
    ReportError(ctx, "no rules files -> " + ctx.settings.rulesPath + "*.RUL");
    NoteFailure(ctx);
    return;
  }
  WriteRulesIndex(ctx);
}

}  // namespace tagmend
