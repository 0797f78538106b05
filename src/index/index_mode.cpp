#include <new>
#include <string_view>

#include "base/cp437.h"
#include "base/text.h"
#include "index/rules_index.h"
#include "platform/text_file.h"
#include "run/messages.h"
#include "scan/rules_scan.h"

namespace tagmend {
namespace {

// Reads a rules file only as far as its area line, however long the file
// is. The area tag of that line, or nothing when the file has none; on a
// failure *failure holds it. The rules file itself is only read.
std::optional<std::string> FindIndexModeAreaTag(Platform& platform, const std::string& path,
                                                IoResult* failure) {
  TextLineReader reader(platform);
  std::optional<std::string> tag;
  if (reader.Open(path, ReadFor::Tag).ok()) {
    try {
      std::string_view line;
      while (!tag && reader.NextLineView(&line)) tag = IndexModeAreaTag(std::string(line));
    } catch (const std::bad_alloc&) {
      *failure = IoResult::Fail(kDosNotEnoughMemory, "not enough memory");
      return std::nullopt;
    }
  }
  *failure = reader.error();
  return tag;
}

void CollectAreaTag(RunContext& ctx, RulesFileEntry& entry) {
  IoResult failure;
  std::optional<std::string> tag =
      FindIndexModeAreaTag(ctx.platform, RulesFilePath(ctx.settings, entry), &failure);
  if (!failure.ok()) {
    ReportFileIoError(ctx, failure, BareName(entry.name));
    // The area stays in the index with the tag it had there.
    entry.areaTag = ExistingIndexTag(ctx, entry.name);
    return;
  }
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
  if (!FoundNoRulesFiles(ctx)) {
    WriteRulesIndex(ctx);
  } else if (!ctx.settings.force) {
    // No rules file at all is more likely a wrong path than a wish for an
    // empty index: the index stays as it is unless "-F" asks for it, and the
    // error stands where its "Write : " line would have stood.
    ReportNoRulesFiles(ctx);
  } else {
    WriteRulesIndex(ctx, ReportNoRulesFiles);
  }
}

}  // namespace tagmend
