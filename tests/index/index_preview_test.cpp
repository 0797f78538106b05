// A preview of the index: what the new RULELIST.FE would change against the
// one there is, record by record, and that nothing is written.
#include <gtest/gtest.h>

#include "index/index_fixture.h"
#include "index/rules_index.h"
#include "support/files.h"
#include "support/status_lines.h"

namespace tagmend {
namespace {

using testing::Entry;
using testing::IndexFixture;
using testing::ScreenError;
using testing::ScreenIndexChanges;
using testing::ScreenWrite;
using testing::WithByte;
namespace words = testing::words;

std::string Image(std::vector<RulesFileEntry> entries, DosStamp stamp = 0) {
  RulesFileTable table;
  table.entries = std::move(entries);
  return EncodeRulesIndex(table, stamp);
}

struct CompareCase {
  const char* name;
  std::string before;
  std::string after;
  int added;
  int removed;
  int changed;
  bool header;
  bool order;
};

class CompareRulesIndexTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareRulesIndexTest, CountsRecordsByTheirFileName) {
  const CompareCase& c = GetParam();
  const IndexChanges changes = CompareRulesIndex(c.before, c.after);
  EXPECT_EQ(changes.added, c.added);
  EXPECT_EQ(changes.removed, c.removed);
  EXPECT_EQ(changes.changed, c.changed);
  EXPECT_EQ(changes.headerChanged, c.header);
  EXPECT_EQ(changes.orderChanged, c.order);
}

const std::string kAB = Image({Entry("A.RUL", "A"), Entry("B.RUL", "B")});

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareRulesIndexTest,
    ::testing::Values(
        CompareCase{"Same", kAB, kAB, 0, 0, 0, false, false},
        CompareCase{"TagChanged", kAB, Image({Entry("A.RUL", "A"), Entry("B.RUL", "B2")}), 0, 0, 1,
                    false, false},
        CompareCase{"OneAddedInTheMiddle", kAB,
                    Image({Entry("A.RUL", "A"), Entry("AB.RUL", "X"), Entry("B.RUL", "B")}), 1, 0,
                    0, false, false},
        CompareCase{"OneRemoved", kAB, Image({Entry("B.RUL", "B")}), 0, 1, 0, false, false},
        CompareCase{"NewStamp", kAB,
                    Image({Entry("A.RUL", "A"), Entry("B.RUL", "B")}, MakeDosStamp(0x5A21, 1)), 0,
                    0, 0, true, false},
        CompareCase{"OtherOrder", Image({Entry("B.RUL", "B"), Entry("A.RUL", "A")}), kAB, 0, 0, 0,
                    false, true},
        // Bytes after a name's NUL are compared too: the record is rewritten.
        CompareCase{"PaddingBehindTheName", WithByte(kAB, 64 + 63, 'x'), kAB, 0, 0, 1, false,
                    false},
        CompareCase{"ReservedHeaderByte", WithByte(kAB, 40, 1), kAB, 0, 0, 0, true, false},
        CompareCase{"CountThatDoesNotFit", WithByte(kAB, 2, 5), kAB, 0, 0, 0, true, false},
        CompareCase{"HalfARecordBehind", kAB + "xyz", kAB, 0, 0, 0, true, false},
        // FastEcho reads as many records as the header counts.
        CompareCase{"CountBelowItsRecords", WithByte(kAB, 2, 1), kAB, 1, 0, 0, true, false},
        CompareCase{"ShorterThanAHeader", "old", kAB, 2, 0, 0, true, false},
        // Two records of one name in the old index: the second has no partner.
        CompareCase{"NameTwiceInTheOld", Image({Entry("A.RUL", "A"), Entry("A.RUL", "A2")}),
                    Image({Entry("A.RUL", "A")}), 0, 1, 0, false, false}),
    [](const ::testing::TestParamInfo<CompareCase>& p) { return std::string(p.param.name); });

class IndexPreviewTest : public IndexFixture {
 protected:
  IndexPreviewTest() {
    ctx.settings.preview = true;
    ctx.settings.force = true;
    ctx.table.entries = {Entry("A.RUL", "A"), Entry("B.RUL", "B")};
  }
};

TEST_F(IndexPreviewTest, ExistingIndexIsReadComparedAndLeftAsItIs) {
  const std::string old = Image({Entry("A.RUL", "OLD"), Entry("C.RUL", "C")});
  dir.Write("RULELIST.FE", old);
  const FileTime time{1'000'000'000, 0};
  ASSERT_TRUE(testing::SetExactMtime(dir.At("RULELIST.FE"), time));

  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);

  EXPECT_EQ(test.screen, ScreenWrite(2) + ScreenIndexChanges(1, 1, 1));
  EXPECT_EQ(Index(), old);
  EXPECT_EQ(testing::ExactMtime(dir.At("RULELIST.FE")), time);
  EXPECT_TRUE(ctx.outcome.wouldChange);
  EXPECT_FALSE(ctx.outcome.failed);
}

TEST_F(IndexPreviewTest, TheSameIndexAgainIsNoChange) {
  dir.Write("RULELIST.FE", Image(ctx.table.entries));
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_NE(test.screen.find(ScreenIndexChanges(0, 0, 0)), std::string::npos) << test.screen;
  EXPECT_FALSE(ctx.outcome.wouldChange);
}

TEST_F(IndexPreviewTest, AMissingIndexWouldBeNewAndStaysMissing) {
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_NE(test.screen.find(ScreenIndexChanges(2, 0, 0, ", new file")), std::string::npos)
      << test.screen;
  EXPECT_FALSE(dir.Exists("RULELIST.FE"));
  EXPECT_TRUE(ctx.outcome.wouldChange);
}

// What cannot be read cannot be compared: an error of the run, as the write
// of the real run would be one.
TEST_F(IndexPreviewTest, AnIndexThatCannotBeReadIsAnError) {
  dir.MakeDir("RULELIST.FE");
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_EQ(test.screen, ScreenWrite(2) + ScreenError(words::IoError(5, "RULELIST.FE")));
  EXPECT_TRUE(ctx.outcome.failed);
}

// A file far larger than any index is read only as far as an index can
// reach (a header and 65535 records) and a byte more, so it still differs.
// Its header counts three records, and FastEcho reads no more.
TEST_F(IndexPreviewTest, AHugeFileIsReadNoFurtherThanAnIndexReaches) {
  std::string huge(kIndexRecordSize * 70000, '\0');
  huge[2] = 3;
  dir.Write("RULELIST.FE", huge);
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_NE(test.screen.find(ScreenIndexChanges(2, 3, 0, ", header changed")), std::string::npos)
      << test.screen;
  EXPECT_TRUE(ctx.outcome.wouldChange);
  EXPECT_EQ(Index().size(), kIndexRecordSize * 70000);
}

TEST_F(IndexPreviewTest, NothingAskedForIsNothingShown) {
  ctx.settings.force = false;
  ctx.settings.indexSupport = true;
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_EQ(test.screen, "");
  EXPECT_FALSE(ctx.outcome.wouldChange);
}

}  // namespace
}  // namespace tagmend
