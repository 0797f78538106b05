/*
 * Checks UnifiedDiff in three ways: a table compares its hunks, printed as text, with fixed
 * expected output, one large input checks what happens to a long changed middle, and 500
 * pseudo-random pairs are diffed and the hunks applied to the old text again. Both the printer and
 * the applier fetch a line's text through its kind and index: '+' points into the new lines, ' '
 * and '-' into the old ones. Those indexes count from 0, while the starts in a hunk header count
 * from 1.
 */
#include "base/line_diff.h"

#include <gtest/gtest.h>

#include <random>

namespace tagmend {
namespace {

using Lines = std::vector<std::string>;

// The hunks as `diff -u` prints them below its two name lines.
std::string Printed(const Lines& before, const Lines& after) {
  std::string out;
  for (const DiffHunk& hunk : UnifiedDiff(before, after)) {
    out += HunkHeader(hunk) + "\n";
    for (const DiffLine& line : hunk.lines) {
      out += line.kind;
      // at() throws on an index outside the list, so a wrong index fails the test instead of
      // reading past the end.
      out += (line.kind == '+' ? after : before).at(line.index) + "\n";
    }
  }
  return out;
}

// Both ends are included, so in Numbers(1, 20) the line "10" stands at index 9.
Lines Numbers(int from, int to) {
  Lines lines;
  for (int n = from; n <= to; ++n) lines.push_back(std::to_string(n));
  return lines;
}

// Works on its own copy and counts from 0; calls can be nested to change two lines of one text.
Lines With(Lines lines, size_t at, const std::string& text) {
  lines.at(at) = text;
  return lines;
}

struct DiffCase {
  const char* name;
  Lines before;
  Lines after;
  std::string printed;  // as GNU diff -u prints the same two files
};

class UnifiedDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiffTest, PrintsWhatDiffUPrints) {
  EXPECT_EQ(Printed(GetParam().before, GetParam().after), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnifiedDiffTest,
    ::testing::Values(
        DiffCase{"Same", Numbers(1, 9), Numbers(1, 9), ""}, DiffCase{"BothEmpty", {}, {}, ""},
        DiffCase{"OneLineOfOne", {"1"}, {"2"}, "@@ -1 +1 @@\n-1\n+2\n"},
        DiffCase{"IntoAnEmptyText", {}, {"1", "2"}, "@@ -0,0 +1,2 @@\n+1\n+2\n"},
        DiffCase{"EverythingRemoved", {"1", "2"}, {}, "@@ -1,2 +0,0 @@\n-1\n-2\n"},
        DiffCase{"ThreeLinesOfContext", Numbers(1, 20), With(Numbers(1, 20), 9, "X"),
                 "@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+X\n 11\n 12\n 13\n"},
        DiffCase{"SixLinesApartIsOneHunk", Numbers(1, 20),
                 With(With(Numbers(1, 20), 3, "X"), 10, "Y"),
                 "@@ -1,14 +1,14 @@\n 1\n 2\n 3\n-4\n+X\n 5\n 6\n 7\n 8\n 9\n 10\n-11\n+Y\n"
                 " 12\n 13\n 14\n"},
        DiffCase{"SevenLinesApartAreTwoHunks", Numbers(1, 20),
                 With(With(Numbers(1, 20), 3, "X"), 11, "Y"),
                 "@@ -1,7 +1,7 @@\n 1\n 2\n 3\n-4\n+X\n 5\n 6\n 7\n"
                 "@@ -9,7 +9,7 @@\n 9\n 10\n 11\n-12\n+Y\n 13\n 14\n 15\n"},
        DiffCase{"LinesPutInFront",
                 {"a", "b", "c", "d"},
                 {"H1", "H2", "a", "b", "c", "d"},
                 "@@ -1,3 +1,5 @@\n+H1\n+H2\n a\n b\n c\n"},
        DiffCase{"LastLineAdded", Numbers(1, 5), Numbers(1, 6),
                 "@@ -3,3 +3,4 @@\n 3\n 4\n 5\n+6\n"},
        DiffCase{"RemovedBeforeAdded",
                 {"a", "b", "c", "d"},
                 {"a", "X", "Y", "d"},
                 "@@ -1,4 +1,4 @@\n a\n-b\n-c\n+X\n+Y\n d\n"},
        DiffCase{"RepeatedLinesGiveTheShortestChange",
                 {"x", "a", "x", "b", "x"},
                 {"a", "x", "b"},
                 "@@ -1,5 +1,3 @@\n-x\n a\n x\n b\n-x\n"}),
    [](const ::testing::TestParamInfo<DiffCase>& p) { return std::string(p.param.name); });

// Too large a middle to compare line against line: it is shown as removed
// and added whole, and what the texts share at both ends stays context.
TEST(UnifiedDiffBoundTest, AHugeChangedMiddleIsRemovedAndAddedWhole) {
  // Each side has 1 + 2000 + 1 = 2002 lines, and no "old" line equals a "new" one. The hunk
  // therefore holds the head at 0, removed lines at 1 to 2000, added lines at 2001 to 4000 and the
  // foot at 4001.
  Lines before = {"head"};
  Lines after = {"head"};
  for (int n = 0; n < 2000; ++n) {
    before.push_back("old " + std::to_string(n % 7));
    after.push_back("new " + std::to_string(n % 7));
  }
  before.push_back("foot");
  after.push_back("foot");
  const std::vector<DiffHunk> hunks = UnifiedDiff(before, after);
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(HunkHeader(hunks[0]), "@@ -1,2002 +1,2002 @@");
  const std::vector<DiffLine>& lines = hunks[0].lines;
  ASSERT_EQ(lines.size(), 4002u);
  EXPECT_EQ(lines.front().kind, ' ');
  EXPECT_EQ(lines[1].kind, '-');
  EXPECT_EQ(lines[2000].kind, '-');
  EXPECT_EQ(lines[2001].kind, '+');
  EXPECT_EQ(lines[2001].index, 1u);
  EXPECT_EQ(lines.back().kind, ' ');
}

// A small applier, written apart from the diff: takes the old text, checks
// every context and removed line against it, and builds the new one.
Lines Applied(const Lines& before, const Lines& after, const std::vector<DiffHunk>& hunks) {
  Lines out;
  size_t next = 0;  // the next old line not yet taken
  for (const DiffHunk& hunk : hunks) {
    // With no old lines in the hunk, oldStart is already the number of old lines in front of it;
    // taking 1 off the 0 of "-0,0" would give a huge size_t.
    const size_t from = hunk.oldCount == 0 ? hunk.oldStart : hunk.oldStart - 1;
    // Hunks have to come in order and must not overlap, or old lines would be taken twice.
    EXPECT_LE(next, from);
    while (next < from) out.push_back(before.at(next++));
    size_t removed = 0;
    size_t added = 0;
    for (const DiffLine& line : hunk.lines) {
      if (line.kind == '+') {
        out.push_back(after.at(line.index));
        ++added;
        continue;
      }
      // Context and removed lines use up the old text one by one, without a gap.
      EXPECT_EQ(line.index, next);
      // A context line counts on both sides, as in the header: "-7,7 +7,7" is six context lines
      // plus one removed and one added.
      if (line.kind == ' ') out.push_back(before.at(next)), ++added;
      ++removed;
      ++next;
    }
    EXPECT_EQ(removed, hunk.oldCount);
    EXPECT_EQ(added, hunk.newCount);
  }
  while (next < before.size()) out.push_back(before[next++]);
  return out;
}

TEST(UnifiedDiffApplyTest, HunksAppliedToTheOldTextGiveTheNewOne) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(17);
  for (int round = 0; round < 500; ++round) {
    Lines before;
    Lines after;
    const int n = static_cast<int>(random() % 30);
    const int m = static_cast<int>(random() % 30);
    // Few different lines, so that many of them match.
    for (int i = 0; i < n; ++i)
      before.push_back(std::string(1, static_cast<char>('a' + random() % 4)));
    for (int i = 0; i < m; ++i)
      after.push_back(std::string(1, static_cast<char>('a' + random() % 4)));
    EXPECT_EQ(Applied(before, after, UnifiedDiff(before, after)), after) << round;
  }
}

}  // namespace
}  // namespace tagmend
