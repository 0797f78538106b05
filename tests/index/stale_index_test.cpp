// A FILE run that changed no file mends an index that holds other records
// than its own (a run killed between its rewrites and the index, or two runs
// that overlapped, left it), and leaves alone one that holds the same
// records, whatever its stamp. The preview shows the same decision.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "index/index_fixture.h"
#include "index/index_reader.h"
#include "index/rules_index.h"
#include "support/fault_injector.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::Entry;
using testing::FaultInjector;
using testing::MakeIndexImage;
using testing::PlatformOp;
using testing::ScreenIndexChanges;
using testing::ScreenWrite;
using testing::TempDir;
using testing::TestPlatform;
using testing::WithByte;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---- The comparison --------------------------------------------------------

struct DiffersCase {
  const char* name;
  std::string existing;
  std::string wanted;
  bool differs;
};

class IndexDiffersBeyondStampTest : public ::testing::TestWithParam<DiffersCase> {};

TEST_P(IndexDiffersBeyondStampTest, LooksAtEveryByteButTheStamp) {
  const DiffersCase& c = GetParam();
  EXPECT_EQ(IndexDiffersBeyondStamp(c.existing, c.wanted), c.differs);
}

const std::string kAB = MakeIndexImage({{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}, 0x1111, 0x2222);

INSTANTIATE_TEST_SUITE_P(
    Images, IndexDiffersBeyondStampTest,
    ::testing::Values(
        DiffersCase{"Same", kAB, kAB, false},
        DiffersCase{"OtherStamp", kAB,
                    MakeIndexImage({{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}, 0x7BC4, 0x5A21),
                    false},
        DiffersCase{"OnlyTheTimeWord", WithByte(kAB, 4, 9), kAB, false},
        DiffersCase{"OnlyTheDateWord", WithByte(kAB, 7, 9), kAB, false},
        DiffersCase{"FirstByte", WithByte(kAB, 0, 1), kAB, true},
        DiffersCase{"CountField", WithByte(kAB, 2, 3), kAB, true},
        DiffersCase{"ReservedHeaderByte", WithByte(kAB, 8, 1), kAB, true},
        DiffersCase{"LastReservedByte", WithByte(kAB, 63, 1), kAB, true},
        DiffersCase{"OneTag", MakeIndexImage({{"GER.A", "A.RUL"}, {"GER.X", "B.RUL"}}), kAB, true},
        DiffersCase{"PaddingBehindAName", WithByte(kAB, 64 * 2 + 63, 'x'), kAB, true},
        DiffersCase{"OneRecordLess", MakeIndexImage({{"GER.A", "A.RUL"}}), kAB, true},
        DiffersCase{"OtherOrder", MakeIndexImage({{"GER.B", "B.RUL"}, {"GER.A", "A.RUL"}}), kAB,
                    true},
        DiffersCase{"ABytePastTheEnd", kAB + "x", kAB, true}, DiffersCase{"Empty", "", kAB, true},
        DiffersCase{"ShorterThanTheStamp", kAB.substr(0, 5), kAB, true}),
    [](const ::testing::TestParamInfo<DiffersCase>& p) { return std::string(p.param.name); });

// ---- The decision of a run that changed no file -----------------------------

struct StaleCase {
  const char* name;
  std::optional<std::string> index;  // RULELIST.FE before the run; none when missing
  std::vector<RulesFileEntry> table;
  bool unreadable;
  int16_t holdDays;
  bool written;
};

class StaleIndexTest : public ::testing::TestWithParam<StaleCase> {
 protected:
  StaleIndexTest() {
    ctx.settings.fePath = dir.path() + "/";
    ctx.settings.rulesPath = dir.path() + "/rules/";
    ctx.settings.indexSupport = true;
    ctx.console.Open(false);
  }
  TempDir dir;
  TestPlatform test;
  FaultInjector platform{test};  // counts the clock's readings
  RunContext ctx{platform};
};

constexpr DosStamp kNewest = 0x5A217BC4;
constexpr FileTime kIndexTime{1'000'000'000, 250'000'000};

TEST_P(StaleIndexTest, WritesOnlyAnIndexThatHoldsOtherRecords) {
  const StaleCase& c = GetParam();
  ctx.table.entries = c.table;
  ctx.table.newestStamp = kNewest;
  ctx.settings.holdDays = c.holdDays;
  if (c.unreadable) {
    // Another program holds the index locked.
    platform.On(PlatformOp::OpenRead)
        .Path("RULELIST.FE")
        .Fail(kDosSharingViolation, "held by another program");
  }
  if (c.index) {
    dir.Write("RULELIST.FE", *c.index);
    ASSERT_TRUE(testing::SetExactMtime(dir.At("RULELIST.FE"), kIndexTime));
  }

  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);

  if (c.written) {
    EXPECT_EQ(test.screen, ScreenWrite(static_cast<int>(c.table.size())));
    // The table's records under the run's own stamp, as any index write.
    EXPECT_EQ(dir.Read("RULELIST.FE"), EncodeRulesIndex(ctx.table, kNewest));
  } else {
    EXPECT_EQ(test.screen, "");
    EXPECT_EQ(dir.Exists("RULELIST.FE"), c.index.has_value());
    if (c.index) {
      EXPECT_EQ(dir.Read("RULELIST.FE"), *c.index);
      EXPECT_EQ(testing::ExactMtime(dir.At("RULELIST.FE")), kIndexTime);
    }
    EXPECT_EQ(platform.calls(PlatformOp::Now), 0);  // hold days are not looked at
  }
  EXPECT_FALSE(ctx.outcome.failed);
}

const std::vector<RulesFileEntry> kTable = {Entry("A.RUL", "GER.A"), Entry("NOHEAD.RUL", "GER.N")};

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleIndexTest,
    ::testing::Values(
        StaleCase{"SameRecordsOtherStamp",
                  MakeIndexImage({{"GER.A", "A.RUL"}, {"GER.N", "NOHEAD.RUL"}}, 0x0001, 0x3A21),
                  kTable, false, 0, false},
        StaleCase{"SameRecordsAndHoldDays",
                  MakeIndexImage({{"GER.A", "A.RUL"}, {"GER.N", "NOHEAD.RUL"}}), kTable, false, 7,
                  false},
        // A run killed before its index: a created header's tag is missing.
        StaleCase{"OneTagDiffers", MakeIndexImage({{"GER.A", "A.RUL"}, {"", "NOHEAD.RUL"}}), kTable,
                  false, 0, true},
        StaleCase{"ARecordMissing", MakeIndexImage({{"GER.A", "A.RUL"}}), kTable, false, 0, true},
        StaleCase{"ARecordTooMany",
                  MakeIndexImage({{"GER.A", "A.RUL"}, {"GER.N", "NOHEAD.RUL"}, {"GER.X", "X.RUL"}}),
                  kTable, false, 0, true},
        StaleCase{"EmptyFile", std::string(), kTable, false, 0, true},
        StaleCase{"CannotBeRead", MakeIndexImage({{"GER.A", "A.RUL"}, {"GER.N", "NOHEAD.RUL"}}),
                  kTable, true, 0, true},
        // Nothing to mend where there is no index: as before.
        StaleCase{"NoIndex", std::nullopt, kTable, false, 0, false},
        // An empty scan never empties an index.
        StaleCase{"EmptyScan", MakeIndexImage({{"GER.A", "A.RUL"}}), {}, false, 0, false}),
    [](const ::testing::TestParamInfo<StaleCase>& p) { return std::string(p.param.name); });

TEST_F(StaleIndexTest, AFolderThatCouldNotBeListedWritesNoIndex) {
  ctx.table.entries = kTable;
  ctx.table.folderUnlisted = true;
  dir.Write("RULELIST.FE", "");
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_EQ(test.screen, "");
  EXPECT_EQ(dir.Read("RULELIST.FE"), "");
}

TEST_F(StaleIndexTest, WithoutIndexSupportNothingIsWritten) {
  ctx.settings.indexSupport = false;
  ctx.table.entries = kTable;
  dir.Write("RULELIST.FE", "");
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_EQ(test.screen, "");
  EXPECT_EQ(dir.Read("RULELIST.FE"), "");
}

// The preview decides the same way, and shows what the write would change.
TEST_F(StaleIndexTest, APreviewShowsTheSameDecision) {
  ctx.settings.preview = true;
  ctx.table.entries = kTable;
  const std::string stale = MakeIndexImage({{"GER.A", "A.RUL"}, {"", "NOHEAD.RUL"}});
  dir.Write("RULELIST.FE", stale);
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_EQ(test.screen, ScreenWrite(2) + ScreenIndexChanges(0, 0, 1));
  EXPECT_EQ(dir.Read("RULELIST.FE"), stale);
  EXPECT_TRUE(ctx.outcome.wouldChange);

  test.screen.clear();
  ctx.outcome.wouldChange = false;
  dir.Write("RULELIST.FE", MakeIndexImage({{"GER.A", "A.RUL"}, {"GER.N", "NOHEAD.RUL"}}, 1, 2));
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_EQ(test.screen, "");
  EXPECT_FALSE(ctx.outcome.wouldChange);
}

}  // namespace
}  // namespace tagmend
