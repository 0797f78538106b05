// The unified diffs that a preview shows under the files it would rewrite,
// read back from the screen's lines and applied to the old text, apart from
// the program's own diff code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tagmend::testing {

struct ShownHunk {
  size_t oldStart = 0;
  size_t oldCount = 0;
  size_t newStart = 0;
  size_t newCount = 0;
  std::vector<std::string> lines;  // each with its ' ', '-' or '+' in front
};

struct ShownDiff {
  std::string path;  // as the "--- " line names it
  std::vector<ShownHunk> hunks;
};

// Takes every diff out of the screen lines: a "--- " line, its "+++ " line
// with " (mended)", then hunks ("@@ -a,b +c,d @@", a count of 1 left out)
// as long as their headers say. What is left are the run's own lines. False,
// with *problem, at the first diff not in the form diff -u prints.
bool TakeShownDiffs(std::vector<std::string>* lines, std::vector<ShownDiff>* diffs,
                    std::string* problem);

// The old lines with the diff applied. False, with *problem, when a hunk is
// out of place or a context or removed line is not the old text's.
bool ApplyShownDiff(const std::vector<std::string>& old, const ShownDiff& diff,
                    std::vector<std::string>* result, std::string* problem);

}  // namespace tagmend::testing
