#include "base/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace tagmend {
namespace {

// The most cells of the comparison table (two bytes each): a rules file of
// 1000 lines against its rewrite of 1005 needs about half of them.
constexpr size_t kMostCells = size_t{1} << 21;

enum class Step : char { Same, Remove, Add };

// Each line as a number, equal lines alike, so that the table compares numbers.
void NumberLines(const std::vector<std::string>& before, const std::vector<std::string>& after,
                 size_t front, size_t back, std::vector<uint32_t>* x, std::vector<uint32_t>* y) {
  std::unordered_map<std::string_view, uint32_t> numbers;
  const auto number = [&numbers](const std::string& line) {
    const auto next = static_cast<uint32_t>(numbers.size());
    return numbers.emplace(line, next).first->second;
  };
  for (size_t i = front; i + back < before.size(); ++i) x->push_back(number(before[i]));
  for (size_t j = front; j + back < after.size(); ++j) y->push_back(number(after[j]));
}

// The steps that turn the changed middle `x` into `y`: a longest common
// subsequence, taken from the front, removing before adding where both are
// as good.
void MiddleSteps(const std::vector<uint32_t>& x, const std::vector<uint32_t>& y,
                 std::vector<Step>* steps) {
  const size_t n = x.size();
  const size_t m = y.size();
  // common[i * (m + 1) + j]: the length of the longest common subsequence of
  // x[i..] and y[j..]; at most min(n, m), which the cell limit keeps small.
  std::vector<uint16_t> common((n + 1) * (m + 1), 0);
  const auto at = [&common, m](size_t i, size_t j) -> uint16_t& { return common[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      at(i, j) = x[i] == y[j] ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                              : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  size_t i = 0;
  size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && x[i] == y[j]) {
      steps->push_back(Step::Same);
      ++i;
      ++j;
    } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
      steps->push_back(Step::Remove);
      ++i;
    } else {
      steps->push_back(Step::Add);
      ++j;
    }
  }
}

std::vector<Step> EditSteps(const std::vector<std::string>& before,
                            const std::vector<std::string>& after) {
  const size_t n = before.size();
  const size_t m = after.size();
  size_t front = 0;
  while (front < n && front < m && before[front] == after[front]) ++front;
  size_t back = 0;
  while (back < n - front && back < m - front && before[n - 1 - back] == after[m - 1 - back]) {
    ++back;
  }
  std::vector<Step> steps(front, Step::Same);
  const size_t removed = n - front - back;
  const size_t added = m - front - back;
  if (removed == 0 || added == 0 || (removed + 1) * (added + 1) > kMostCells) {
    steps.insert(steps.end(), removed, Step::Remove);
    steps.insert(steps.end(), added, Step::Add);
  } else {
    std::vector<uint32_t> x;
    std::vector<uint32_t> y;
    NumberLines(before, after, front, back, &x, &y);
    MiddleSteps(x, y, &steps);
  }
  steps.insert(steps.end(), back, Step::Same);
  return steps;
}

std::string RangeText(size_t start, size_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + "," + std::to_string(count);
}

}  // namespace

std::vector<DiffHunk> UnifiedDiff(const std::vector<std::string>& before,
                                  const std::vector<std::string>& after, size_t context) {
  const std::vector<Step> steps = EditSteps(before, after);
  const size_t total = steps.size();
  // The old and the new line each step starts at.
  std::vector<size_t> oldAt(total + 1, 0);
  std::vector<size_t> newAt(total + 1, 0);
  for (size_t k = 0; k < total; ++k) {
    oldAt[k + 1] = oldAt[k] + (steps[k] != Step::Add ? 1 : 0);
    newAt[k + 1] = newAt[k] + (steps[k] != Step::Remove ? 1 : 0);
  }

  std::vector<DiffHunk> hunks;
  size_t k = 0;
  while (k < total) {
    if (steps[k] == Step::Same) {
      ++k;
      continue;
    }
    const size_t start = k >= context ? k - context : 0;
    size_t last = k;  // the last changed step of the hunk
    for (size_t j = k + 1; j < total;) {
      if (steps[j] != Step::Same) {
        last = j++;
        continue;
      }
      size_t next = j;
      while (next < total && steps[next] == Step::Same) ++next;
      // Changes that few unchanged lines apart share one hunk.
      if (next == total || next - j > 2 * context) break;
      j = next;
    }
    const size_t end = std::min(total, last + 1 + context);

    DiffHunk hunk;
    hunk.oldCount = oldAt[end] - oldAt[start];
    hunk.newCount = newAt[end] - newAt[start];
    hunk.oldStart = oldAt[start] + (hunk.oldCount > 0 ? 1 : 0);
    hunk.newStart = newAt[start] + (hunk.newCount > 0 ? 1 : 0);
    for (size_t s = start; s < end; ++s) {
      switch (steps[s]) {
        case Step::Same:
          hunk.lines.push_back({' ', oldAt[s]});
          break;
        case Step::Remove:
          hunk.lines.push_back({'-', oldAt[s]});
          break;
        case Step::Add:
          hunk.lines.push_back({'+', newAt[s]});
          break;
      }
    }
    hunks.push_back(std::move(hunk));
    k = end;
  }
  return hunks;
}

std::string HunkHeader(const DiffHunk& hunk) {
  return "@@ -" + RangeText(hunk.oldStart, hunk.oldCount) + " +" +
         RangeText(hunk.newStart, hunk.newCount) + " @@";
}

}  // namespace tagmend
