/*
 * Parses unified diffs out of captured screen lines and replays them on the old text, so a test
 * can compare the outcome with the file a real run writes. TakeShownDiffs comes first: it splits
 * the lines into diffs and the rest, checking each header and hunk length. ApplyShownDiff then
 * checks what parsing cannot, that the hunks fit the old lines and each other. Both stop at the
 * first fault and describe it in *problem.
 */
#include "support/shown_diff.h"

namespace tagmend::testing {
namespace {

// A number of at most six digits at *at.
bool ReadNumber(const std::string& text, size_t* at, size_t* value) {
  const size_t from = *at;
  *value = 0;
  // Six digits keep the value below 1000000, so it cannot overflow; a seventh stays unread and
  // fails the caller's next match.
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - from < 6) {
    *value = *value * 10 + static_cast<size_t>(text[(*at)++] - '0');
  }
  return *at > from;
}

// `sign`, a start and, unless it is 1, "," and a count.
bool ReadRange(const std::string& text, size_t* at, char sign, size_t* start, size_t* count) {
  if (*at >= text.size() || text[*at] != sign) return false;
  ++*at;
  if (!ReadNumber(text, at, start)) return false;
  *count = 1;
  if (*at < text.size() && text[*at] == ',') {
    ++*at;
    if (!ReadNumber(text, at, count)) return false;
  }
  return true;
}

bool ReadHunkHeader(const std::string& header, ShownHunk* hunk) {
  size_t at = 3;
  // The order matters: each step moves `at` to where the next one reads, and && stops at the first
  // mismatch.
  return header.compare(0, 3, "@@ ") == 0 &&
         ReadRange(header, &at, '-', &hunk->oldStart, &hunk->oldCount) &&
         header.compare(at++, 1, " ") == 0 &&
         ReadRange(header, &at, '+', &hunk->newStart, &hunk->newCount) &&
         header.substr(at) == " @@";
}

bool Fault(std::string* problem, const std::string& what) {
  *problem = what;
  return false;
}

// Where a range starts among the lines before it: an empty range names the
// line before it.
size_t LinesBefore(size_t start, size_t count) {
  // "-3,2" has 2 lines before it, "-3,0" has 3. A start of 0 with a count above 0 would wrap
  // around, so TakeShownDiffs refuses it.
  return count == 0 ? start : start - 1;
}

}  // namespace

// *lines is replaced only on success, while *diffs is appended to and keeps the diffs read before
// a fault.
bool TakeShownDiffs(std::vector<std::string>* lines, std::vector<ShownDiff>* diffs,
                    std::string* problem) {
  std::vector<std::string> rest;
  size_t i = 0;
  while (i < lines->size()) {
    const std::string& line = (*lines)[i++];
    if (line.compare(0, 4, "--- ") != 0) {
      rest.push_back(line);
      continue;
    }
    ShownDiff diff;
    diff.path = line.substr(4);
    if (i == lines->size() || (*lines)[i++] != "+++ " + diff.path + " (mended)") {
      return Fault(problem, "a diff without its +++ line: " + line);
    }
    while (i < lines->size() && (*lines)[i].compare(0, 3, "@@ ") == 0) {
      ShownHunk hunk;
      if (!ReadHunkHeader((*lines)[i], &hunk) || (hunk.oldStart == 0 && hunk.oldCount > 0) ||
          (hunk.newStart == 0 && hunk.newCount > 0)) {
        return Fault(problem, "a hunk header not as diff -u prints it: " + (*lines)[i]);
      }
      ++i;
      size_t olds = 0;
      size_t news = 0;
      // The counts, not the prefixes, end a hunk: a removed line "-- x" shows as "--- x" and must
      // not start a new diff.
      while (olds < hunk.oldCount || news < hunk.newCount) {
        if (i == lines->size()) return Fault(problem, "a hunk cut short in " + diff.path);
        const std::string& body = (*lines)[i++];
        const char kind = body.empty() ? '?' : body[0];
        if (kind != ' ' && kind != '-' && kind != '+') {
          return Fault(problem, "a hunk line of no kind in " + diff.path + ": " + body);
        }
        olds += kind != '+';
        news += kind != '-';
        hunk.lines.push_back(body);
      }
      // With "@@ -1 +1 @@", the lines "-a", "-b", "+c" end the loop at 2 old and 1 new.
      if (olds != hunk.oldCount || news != hunk.newCount) {
        return Fault(problem, "a hunk longer than its header says in " + diff.path);
      }
      diff.hunks.push_back(hunk);
    }
    if (diff.hunks.empty()) return Fault(problem, "a diff without a hunk: " + diff.path);
    diffs->push_back(diff);
  }
  *lines = rest;
  return true;
}

bool ApplyShownDiff(const std::vector<std::string>& old, const ShownDiff& diff,
                    std::vector<std::string>* result, std::string* problem) {
  std::vector<std::string>& out = *result;
  // `old` must not be *result, which is emptied here; after a fault it holds a partial text.
  out.clear();
  size_t next = 0;  // the next old line not yet taken
  for (const ShownHunk& hunk : diff.hunks) {
    const size_t from = LinesBefore(hunk.oldStart, hunk.oldCount);
    // A start before `next` means overlapping or unordered hunks.
    if (from < next || from > old.size()) return Fault(problem, "a hunk out of place");
    while (next < from) out.push_back(old[next++]);
    if (out.size() != LinesBefore(hunk.newStart, hunk.newCount)) {
      return Fault(problem, "a hunk whose new start does not fit");
    }
    for (const std::string& line : hunk.lines) {
      const std::string text = line.substr(1);
      if (line[0] == '+') {
        out.push_back(text);
        continue;
      }
      // Context and removed lines both use up an old line, but only context is copied.
      if (next == old.size() || old[next] != text) {
        return Fault(problem, "a hunk line that is not the old text's: " + line);
      }
      if (line[0] == ' ') out.push_back(text);
      ++next;
    }
  }
  while (next < old.size()) out.push_back(old[next++]);
  return true;
}

}  // namespace tagmend::testing
