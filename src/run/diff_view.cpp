/*
 * Prints a preview's changes to the console, setting each diff line's colour before its text and
 * ending the line after it.
 */
#include "run/diff_view.h"

#include "base/line_diff.h"
#include "run/messages.h"

namespace tagmend {
namespace {

void DiffTextLine(RunContext& ctx, ColorSlot slot, const std::string& text) {
  SetColor(ctx, slot);
  ctx.console.Write(text);
  ctx.console.End();
}

}  // namespace

void ShowFileDiff(RunContext& ctx, const std::string& path, const std::vector<std::string>& before,
                  const std::vector<std::string>& after) {
  const std::vector<DiffHunk> hunks = UnifiedDiff(before, after);
  if (hunks.empty()) return;
  const std::string shown = ShownPathText(path);
  DiffTextLine(ctx, ColorSlot::LightGray, "--- " + shown);
  DiffTextLine(ctx, ColorSlot::LightGray, "+++ " + shown + " (mended)");
  for (const DiffHunk& hunk : hunks) {
    DiffTextLine(ctx, ColorSlot::LightGray, HunkHeader(hunk));
    // The kind decides which vector line.index counts in: removed and context lines come from
    // before, added ones from after. With one line inserted at the top, old index 0 is new index
    // 1, so reading the wrong vector shows the wrong text or runs past its end.
    for (const DiffLine& line : hunk.lines) {
      switch (line.kind) {
        case '-':
          DiffTextLine(ctx, ColorSlot::LightRed, "-" + before[line.index]);
          break;
        case '+':
          DiffTextLine(ctx, ColorSlot::LightGreen, "+" + after[line.index]);
          break;
        default:
          DiffTextLine(ctx, ColorSlot::LightGray, " " + before[line.index]);
          break;
      }
    }
  }
}

}  // namespace tagmend
