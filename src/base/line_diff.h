// The difference of two texts, line by line, in the hunks of a unified diff
// (the form `diff -u` prints).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tagmend {

// One line of a hunk: a line both texts hold (' ', `index` into the old
// text), one only the old text holds ('-', into the old text), or one only
// the new text holds ('+', into the new text).
struct DiffLine {
  char kind;
  size_t index;
};

// A stretch of changed lines with the unchanged lines around them. The
// ranges are as `diff -u` numbers them: lines count from 1, and an empty
// range starts at the line before it (0 before the first line).
struct DiffHunk {
  size_t oldStart = 0;
  size_t oldCount = 0;
  size_t newStart = 0;
  size_t newCount = 0;
  std::vector<DiffLine> lines;  // in order; within each change the removed lines first
};

// The hunks that turn `before` into `after`, each with up to `context`
// unchanged lines on either side; hunks whose context would touch are one.
// The change is a shortest one. Memory stays bounded: when the changed
// middle of the two texts (what lies between their common first and last
// lines) is too large to compare line against line, all of it is shown as
// removed and added.
std::vector<DiffHunk> UnifiedDiff(const std::vector<std::string>& before,
                                  const std::vector<std::string>& after, size_t context = 3);

// "@@ -a,b +c,d @@"; a count of 1 is left out, as `diff -u` does ("-a").
std::string HunkHeader(const DiffHunk& hunk);

}  // namespace tagmend
