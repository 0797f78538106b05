/*
 * Pins down the RULELIST.FE format and the decision to write it. The decoding tests feed hand-made
 * images to the reader, the encoding tests look at single bytes of the writer's output, and the
 * stamp tests set a clock and take the packed words apart. The later tests go through
 * WriteIndexAsARun: they fill ctx.settings and ctx.table first, run once, then compare the index,
 * the screen, the log and ctx.outcome. Settings, table and clock must be in place before that
 * call, since the run takes its decision and its stamp from them.
 */
#include "index/rules_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "index/index_fixture.h"
#include "index/index_reader.h"
#include "support/status_lines.h"

namespace tagmend {
namespace {

using testing::DecodedIndex;
using testing::DecodeRulesIndex;
using testing::Entry;
using testing::IndexFixture;
using testing::kTestClock;
using testing::LogError;
using testing::LogWrite;
using testing::ScreenError;
using testing::ScreenWrite;
namespace words = testing::words;

// Sets the entries alone, so the table's stamp keeps its default. Tests that later compare a
// written index with EncodeRulesIndex(ctx.table, 0) depend on this.
RulesFileTable TableOf(std::vector<RulesFileEntry> entries) {
  RulesFileTable table;
  table.entries = std::move(entries);
  return table;
}

// The header is as long as a record, so k = 0 gives the header and the first record is k = 1.
// substr throws when k starts past the end, which is why callers assert the image size first.
std::string Record(const std::string& image, size_t k) {
  return image.substr(k * kIndexRecordSize, kIndexRecordSize);
}

// ---- Reading an existing index ----------------------------------------------

using Records = std::vector<std::pair<std::string, std::string>>;

// Flattens to (tag, name), the order in which the records lie in the file and in which the
// expected lists are written.
Records Pairs(const std::vector<IndexRecord>& records) {
  Records pairs;
  for (const IndexRecord& record : records) pairs.emplace_back(record.areaTag, record.fileName);
  return pairs;
}

// Filled by position as name, image, records; the friend function between them is no data member
// and does not disturb that.
struct DecodeCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case name on a failure. Its
  // fallback for an unknown struct is a dump of the raw bytes.
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
  std::string image;
  Records records;
};

class DecodeIndexRecordsTest : public ::testing::TestWithParam<DecodeCase> {};

// The smaller of two limits decides: the count in the header and the number of whole records
// behind it.
TEST_P(DecodeIndexRecordsTest, TakesTheRecordsTheHeaderCountsAndTheLengthHolds) {
  EXPECT_EQ(Pairs(DecodeIndexRecords(GetParam().image)), GetParam().records);
}

// Two records by hand: "GER.A" / "A.RUL", and a tag of 51 characters (no
// NUL) / "ALT_BINA.RUL".
const std::string kTwoRecords = std::string("\0\x01\x02\0", 4) + std::string(60, '\0') + "GER.A" +
                                std::string(46, '\0') + "A.RUL" + std::string(8, '\0') +
                                std::string(51, 'T') + "ALT_BINA.RUL" + std::string(1, '\0');

// The full image is 64 + 2 * 64 = 192 bytes. Cut to 138 bytes it has 74 behind the header, which
// is one whole record and 10 bytes that are dropped, although the count still says two. At 63
// bytes even the header is incomplete, so its count is not used.
INSTANTIATE_TEST_SUITE_P(
    Images, DecodeIndexRecordsTest,
    ::testing::Values(DecodeCase{"TwoRecords",
                                 kTwoRecords,
                                 {{"GER.A", "A.RUL"}, {std::string(51, 'T'), "ALT_BINA.RUL"}}},
                      DecodeCase{"Empty", "", {}},
                      DecodeCase{"ShorterThanItsHeader", kTwoRecords.substr(0, 63), {}},
                      DecodeCase{"HeaderAlone", kTwoRecords.substr(0, 64), {}},
                      // The count says two, the file holds one whole record and a part.
                      DecodeCase{"CutInTheSecondRecord",
                                 kTwoRecords.substr(0, 64 * 2 + 10),
                                 {{"GER.A", "A.RUL"}}},
                      // The count says one: what follows is no record.
                      DecodeCase{"MoreThanCounted",
                                 std::string("\0\x01\x01\0", 4) + kTwoRecords.substr(4),
                                 {{"GER.A", "A.RUL"}}}),
    [](const ::testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.name); });

class ExistingIndexTest : public IndexFixture {
 protected:
  // Built with the fixture, before a test body has written any index. The path is therefore
  // settled here, from the settings the base fixture made, while the file itself must not be read
  // until the first TagOf.
  ExistingIndex existing{platform, IndexPath(ctx.settings)};
};

// The index found in any spelling, its names in any case, the first record
// of a name deciding. It is read once, at the first question: what the run
// writes later is not taken for what the index held.
TEST_F(ExistingIndexTest, GivesTheTagOfTheFirstRecordOfANameInAnyCase) {
  dir.Write("rulelist.fe", testing::MakeIndexImage(
                               {{"OLD.A", "a.rul"}, {"SECOND.A", "A.RUL"}, {"OLD.B", "B.RUL"}}));
  EXPECT_EQ(existing.TagOf(Entry("A.RUL").name), "OLD.A");
  EXPECT_EQ(existing.TagOf(Entry("B.RUL").name), "OLD.B");
  EXPECT_EQ(existing.TagOf(Entry("C.RUL").name), "");
  // C.RUL now has a record on disk, but the questions above have already loaded the old ones, so
  // the answer below stays empty.
  dir.Write("rulelist.fe", testing::MakeIndexImage({{"NEW.C", "C.RUL"}}));
  EXPECT_EQ(existing.TagOf(Entry("C.RUL").name), "");
  EXPECT_EQ(test.screen, "");
}

// A missing index is an ordinary state: the answer is the same empty tag as for an unknown name,
// with no message.
TEST_F(ExistingIndexTest, NoIndexGivesNoTag) {
  EXPECT_EQ(existing.TagOf(Entry("A.RUL").name), "");
  EXPECT_EQ(test.screen, "");
}

// ---- The file image -------------------------------------------------------

TEST(EncodeRulesIndexTest, HeaderBytesCountAndStampWordOrder) {
  // 300 does not fit in one byte (012Ch), so both bytes of the count are put to the test. The four
  // bytes of the stamp all differ, so a swap of bytes or of words would show.
  std::vector<RulesFileEntry> entries(300, Entry("A.RUL"));
  const std::string image = EncodeRulesIndex(TableOf(entries), 0x12345678u);
  ASSERT_EQ(image.size(), 64u * 301);
  EXPECT_EQ(image[0], '\0');
  EXPECT_EQ(image[1], '\x01');
  EXPECT_EQ(image.substr(2, 2), std::string("\x2C\x01"));  // 300, low byte first
  // Time word (low half of the stamp) first, then the date word.
  EXPECT_EQ(image.substr(4, 4), std::string("\x78\x56\x34\x12"));
  EXPECT_EQ(image.substr(8, 56), std::string(56, '\0'));
}

// Both words have bit 15 set. If either were widened as a signed number, the stamp would come out
// with other bytes. MakeDosStamp takes the date first, the file has the time first.
TEST(EncodeRulesIndexTest, StampWithBitFifteenSetIsWrittenUnchanged) {
  const std::string image = EncodeRulesIndex(RulesFileTable{}, MakeDosStamp(0xFF9F, 0xBF7D));
  EXPECT_EQ(image.substr(4, 4), std::string("\x7D\xBF\x9F\xFF"));
}

// The tag is given by its length, so a case can go past the field: 52 and 80 characters both end
// as the same 51 bytes.
struct TagFieldCase {
  const char* name;
  size_t tagLength;
  std::string field;  // the expected 51 bytes
};

class TagFieldTest : public ::testing::TestWithParam<TagFieldCase> {};

// A tag of 50 characters leaves one NUL, one of 51 leaves none. A reader must therefore stop at
// the end of the field and cannot count on finding a NUL.
TEST_P(TagFieldTest, FillsFiftyOneBytes) {
  const std::string tag(GetParam().tagLength, 'T');
  const std::string image = EncodeRulesIndex(TableOf({Entry("FIDO.RUL", tag)}), 0);
  ASSERT_EQ(image.size(), 128u);
  const std::string record = Record(image, 1);
  EXPECT_EQ(record.substr(0, 51), GetParam().field);
  // The name field is never pushed aside by a long tag.
  EXPECT_EQ(record.substr(51), std::string("FIDO.RUL\0\0\0\0\0", 13));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TagFieldTest,
    ::testing::Values(TagFieldCase{"Empty", 0, std::string(51, '\0')},
                      TagFieldCase{"Short", 8, std::string(8, 'T') + std::string(43, '\0')},
                      TagFieldCase{"Fifty", 50, std::string(50, 'T') + std::string(1, '\0')},
                      TagFieldCase{"FiftyOne", 51, std::string(51, 'T')},
                      TagFieldCase{"FiftyTwoCut", 52, std::string(51, 'T')},
                      TagFieldCase{"EightyCut", 80, std::string(51, 'T')}),
    [](const ::testing::TestParamInfo<TagFieldCase>& p) { return std::string(p.param.name); });

// The name field has 13 bytes: twelve characters leave one NUL, five leave eight. The explicit
// length 13 keeps those NULs in the expected strings, which would otherwise end at the first one.
TEST(EncodeRulesIndexTest, NameFieldOfTwelveAndOfFiveCharacters) {
  const std::string image =
      EncodeRulesIndex(TableOf({Entry("ABCDEFGH.RUL", "X"), Entry("A.RUL", "Y")}), 0);
  ASSERT_EQ(image.size(), 192u);
  EXPECT_EQ(Record(image, 1).substr(51), std::string("ABCDEFGH.RUL\0", 13));
  EXPECT_EQ(Record(image, 2).substr(51), std::string("A.RUL\0\0\0\0\0\0\0\0", 13));
}

// The tag has a blank in front, lower-case letters, a byte above 7Fh and a tab at the end, so each
// kind of tidying would alter it.
TEST(EncodeRulesIndexTest, TagBytesAreTakenAsTheyAre) {
  // Nothing is upper-cased, trimmed or checked on the way into the index.
  const std::string tag = " fido.ger\x81\t";
  const std::string image = EncodeRulesIndex(TableOf({Entry("A.RUL", tag)}), 0);
  EXPECT_EQ(Record(image, 1).substr(0, tag.size()), tag);
}

TEST(EncodeRulesIndexTest, RoundTripThroughTheReader) {
  // The literal with 9Ah is split because B and E are hex digits and would be taken into the
  // escape. The 60-character tag cannot come back whole: the expected list has it cut to 51.
  const RulesFileTable table = TableOf({Entry("FIDO.RUL", "FIDO.GER"), Entry("NOTAG.RUL"),
                                        Entry("LONGNAME.RUL", std::string(60, 'L')),
                                        Entry("X.R",
                                              "\x9A"
                                              "BER")});
  // The time word 8000h sits right below the date word in the stamp, so a sign carried upwards
  // would damage the date 5A7Eh.
  const DecodedIndex index =
      DecodeRulesIndex(EncodeRulesIndex(table, MakeDosStamp(0x5A7E, 0x8000)));
  ASSERT_TRUE(index.valid);
  EXPECT_EQ(index.byte0, 0);
  EXPECT_EQ(index.byte1, 1);
  EXPECT_TRUE(index.reservedZero);
  EXPECT_EQ(index.date, 0x5A7E);
  EXPECT_EQ(index.time, 0x8000);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FIDO.GER", "FIDO.RUL"},
      {"", "NOTAG.RUL"},
      {std::string(51, 'L'), "LONGNAME.RUL"},
      {"\x9A"
       "BER",
       "X.R"}};
  EXPECT_EQ(index.entries, expected);
}

// ---- The hold stamp -------------------------------------------------------

struct HoldCase {
  // The expected values are bit fields of the date word, not a calendar date: a day of 0 or 30
  // February is a correct result here.
  const char* name;
  int year, month, day;
  int16_t holdDays;
  int yearField, monthField, dayField;
};

class HoldStampTest : public ::testing::TestWithParam<HoldCase> {};

// The days are added to the packed word as a plain number. The day takes the low 5 bits, the month
// the next 4, and the year since 1980 the 7 above, so a sum past 31 carries into the month after
// 32 days, whatever the month's real length.
TEST_P(HoldStampTest, DaysGoIntoThePackedDateWord) {
  testing::TestPlatform platform;
  RunContext ctx(platform);
  const HoldCase& c = GetParam();
  platform.clock = LocalTime{c.year, c.month, c.day, 9, 0, 0, 0};
  ctx.settings.holdDays = c.holdDays;
  const DosStamp stamp = CurrentHoldStamp(ctx);
  const unsigned date = stamp >> 16;
  EXPECT_EQ(date >> 9, static_cast<unsigned>(c.yearField));
  EXPECT_EQ((date >> 5) & 15u, static_cast<unsigned>(c.monthField));
  EXPECT_EQ(date & 31u, static_cast<unsigned>(c.dayField));
}

// 30 March plus 5 gives 35 = 32 + 3, so month 4, day 3; plus 2 gives exactly 32, so month 4, day
// 0. For 1 December plus 130 the month and day bits make 12 * 32 + 1 + 130 = 515 = 512 + 3: the
// year goes up by one, the month becomes 0 and the day 3.
INSTANTIATE_TEST_SUITE_P(
    Calendar, HoldStampTest,
    ::testing::Values(HoldCase{"March30Plus5", 2026, 3, 30, 5, 46, 4, 3},
                      HoldCase{"March30Plus2", 2026, 3, 30, 2, 46, 4, 0},
                      HoldCase{"February27Plus3", 2026, 2, 27, 3, 46, 2, 30},
                      HoldCase{"December30Plus5", 2026, 12, 30, 5, 46, 13, 3},
                      HoldCase{"March1Plus40", 2026, 3, 1, 40, 46, 4, 9},
                      // Month 15 carries into the year field.
                      HoldCase{"December1Plus130", 2026, 12, 1, 130, 47, 0, 3},
                      // From 2044 the year field sets bit 15: still later, not negative.
                      HoldCase{"Year2044Plus5", 2044, 1, 1, 5, 64, 1, 6},
                      HoldCase{"Year2050Plus40", 2050, 6, 15, 40, 70, 7, 23}),
    [](const ::testing::TestParamInfo<HoldCase>& p) { return std::string(p.param.name); });

// The seconds have 5 bits and count in twos, so 45 becomes 22. The held day goes into the date
// word and leaves the time as the clock gave it.
TEST(HoldStampTimeTest, TimeWordHalvesTheSeconds) {
  testing::TestPlatform platform;
  RunContext ctx(platform);
  platform.clock = LocalTime{2026, 3, 30, 10, 16, 45, 99};
  ctx.settings.holdDays = 1;
  const unsigned time = CurrentHoldStamp(ctx) & 0xFFFFu;
  EXPECT_EQ(time >> 11, 10u);
  EXPECT_EQ((time >> 5) & 63u, 16u);
  EXPECT_EQ(time & 31u, 22u);
}

// A wrapped sum would make the index look decades older instead of newer: FF9Fh + 200 is 10067h,
// and its low word 0067h lies in 1980.
TEST(HoldStampTimeTest, SumIsHeldAtTheTopAndNeverWraps) {
  testing::TestPlatform platform;
  RunContext ctx(platform);
  ctx.settings.holdDays = 32767;
  platform.clock = LocalTime{2044, 1, 1, 12, 0, 0, 0};  // 8021h + 7FFFh passes FFFFh
  EXPECT_EQ(CurrentHoldStamp(ctx) >> 16, 0xFFFFu);

  ctx.settings.holdDays = 200;
  platform.clock = LocalTime{2107, 12, 31, 12, 0, 0, 0};  // FF9Fh
  EXPECT_EQ(CurrentHoldStamp(ctx) >> 16, 0xFFFFu);

  ctx.settings.holdDays = 96;
  EXPECT_EQ(CurrentHoldStamp(ctx) >> 16, 0xFFFFu);  // exactly FFFFh
  // One day below the limit shows that the cap does not set in early: FF9Fh + 95 is FFFEh.
  ctx.settings.holdDays = 95;
  EXPECT_EQ(CurrentHoldStamp(ctx) >> 16, 0xFFFEu);

  // A date word with bit 15 set plus days stays above the date itself.
  ctx.settings.holdDays = 20000;
  // 8021h + 4E20h is CE41h, still below the cap, so this checks the plain addition and not the
  // limit.
  platform.clock = LocalTime{2044, 1, 1, 12, 0, 0, 0};
  EXPECT_GT(CurrentHoldStamp(ctx) >> 16, 0x8021u);
}

// ---- Whether the index is written ----------------------------------------

struct DecisionCase {
  const char* name;
  int16_t changed;  // files the run changed: a rebuild is asked for when not 0
  bool indexSupport;
  bool force;
  bool written;
};

// IndexFixture is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class WriteDecisionTest : public IndexFixture,
                          public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(WriteDecisionTest, WritesOnlyWhenAsked) {
  const DecisionCase& c = GetParam();
  ctx.settings.indexSupport = c.indexSupport;
  ctx.settings.force = c.force;
  // With days to hold, making the stamp needs the clock. That gives the check for zero clock
  // readings below its meaning: the decision falls before any stamp is made.
  ctx.settings.holdDays = 5;
  ctx.table = TableOf({Entry("FIDO.RUL", "FIDO.GER")});
  // The records the run would write, under another stamp: only a change or
  // "-F" writes it again.
  const std::string old = EncodeRulesIndex(ctx.table, MakeDosStamp(0x1234, 0x5678));
  // The records must match the table. An index with other records is rewritten even when no file
  // changed, and "SupportedButUnchanged" would then fail.
  dir.Write("RULELIST.FE", old);

  testing::WriteIndexAsARun(ctx, /*rebuild=*/c.changed != 0);

  const std::string log = Log();
  if (c.written) {
    EXPECT_NE(test.screen.find(ScreenWrite(1)), std::string::npos);
    EXPECT_NE(log.find(LogWrite(1, kTestClock)), std::string::npos);
    EXPECT_EQ(Index().size(), 128u);
  } else {
    // Nothing shown, nothing written, and the clock (hold days) never read.
    EXPECT_EQ(test.screen, "");
    EXPECT_EQ(log, "");
    EXPECT_EQ(Index(), old);
    EXPECT_EQ(platform.calls(testing::PlatformOp::Now), 0);
  }
  EXPECT_FALSE(ctx.outcome.failed);
}

// A change counts only together with index support, and neither is enough alone. Force writes in
// all three of its rows, with or without the other two.
INSTANTIATE_TEST_SUITE_P(Flags, WriteDecisionTest,
                         ::testing::Values(DecisionCase{"NothingAsks", 0, 0, 0, false},
                                           DecisionCase{"SupportedButUnchanged", 0, 1, 0, false},
                                           DecisionCase{"ChangedButUnsupported", 3, 0, 0, false},
                                           DecisionCase{"ChangedAndSupported", 1, 1, 0, true},
                                           DecisionCase{"ManyChangedAndSupported", 7, 1, 0, true},
                                           DecisionCase{"ForceAlone", 0, 0, 1, true},
                                           DecisionCase{"ForceWithChanges", 2, 0, 1, true},
                                           DecisionCase{"ForceAndSupport", 0, 1, 1, true}),
                         [](const ::testing::TestParamInfo<DecisionCase>& p) {
                           return std::string(p.param.name);
                         });

struct StampChoiceCase {
  const char* name;
  int16_t holdDays;
  bool holdStamp;
};

class StampChoiceTest : public IndexFixture,
                        public ::testing::WithParamInterface<StampChoiceCase> {};

// The two candidate stamps lie far apart, newest file 1 January 2025 and clock 30 March 2026, so
// the date and time in the index show which one was used.
TEST_P(StampChoiceTest, NewestFileStampUnlessDaysAreHeld) {
  ctx.settings.force = true;
  ctx.settings.holdDays = GetParam().holdDays;
  ctx.table.newestStamp = MakeDosStamp(0x5A21, 0x7BC4);
  test.clock = LocalTime{2026, 3, 30, 10, 16, 45, 0};
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  const DecodedIndex index = DecodeRulesIndex(Index());
  ASSERT_TRUE(index.valid);
  if (GetParam().holdStamp) {
    // 30 March plus 5 days by the packed addition: year field 46, month 4, day 3. The time below
    // is 10:16:45 with the seconds halved to 22.
    EXPECT_EQ(index.date, 46 * 512 + 4 * 32 + 3);
    EXPECT_EQ(index.time, 10 * 2048 + 16 * 32 + 22);
  } else {
    EXPECT_EQ(index.date, 0x5A21);
    EXPECT_EQ(index.time, 0x7BC4);
  }
}

// Zero and negative days both mean that nothing is held. They are not subtracted from a date, down
// to the lowest value an int16_t can have.
INSTANTIATE_TEST_SUITE_P(HoldDays, StampChoiceTest,
                         ::testing::Values(StampChoiceCase{"None", 0, false},
                                           StampChoiceCase{"Negative", -3, false},
                                           StampChoiceCase{"MostNegative", -32768, false},
                                           StampChoiceCase{"FiveDays", 5, true}),
                         [](const ::testing::TestParamInfo<StampChoiceCase>& p) {
                           return std::string(p.param.name);
                         });

// ---- Writing the file ------------------------------------------------------

TEST_F(IndexFixture, ForceOverNoRulesFilesWritesTheBareHeader) {
  // Force writes even for an empty table; an unforced run with an empty table leaves an existing
  // index alone.
  ctx.settings.force = true;
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  const std::string image = Index();
  // The 62 zeros cover the count, the stamp and the reserved bytes: with no file there is no
  // newest stamp either.
  EXPECT_EQ(image, std::string("\0\x01", 2) + std::string(62, '\0'));
  EXPECT_NE(test.screen.find(ScreenWrite(0)), std::string::npos);
}

TEST_F(IndexFixture, StatusLineCountsEveryFileWithSevenAndElevenBlanks) {
  ctx.settings.force = true;
  for (int k = 0; k < 42; ++k) {
    // Files without a tag count as well.
    ctx.table.entries.push_back(Entry("R" + std::to_string(k) + ".RUL", k % 2 ? "TAG" : ""));
  }
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  // Compared as a whole, so the write line must be the one thing on the screen.
  EXPECT_EQ(test.screen, ScreenWrite(42));
  EXPECT_EQ(Log(), LogWrite(42, kTestClock));
  EXPECT_EQ(DecodeRulesIndex(Index()).count, 42);
}

TEST_F(IndexFixture, OlderLongerIndexIsReplacedWhole) {
  // 704 bytes of FFh against a new index of 192. Writing over the start without cutting the file
  // would leave 512 old bytes behind.
  dir.Write("RULELIST.FE", std::string(64 * 11, '\xFF'));
  ctx.settings.indexSupport = true;
  ctx.table = TableOf({Entry("A.RUL", "A"), Entry("B.RUL", "B")});
  // Takes the other way to a write: a rebuild with index support on and force off.
  testing::WriteIndexAsARun(ctx, /*rebuild=*/true);
  const std::string image = Index();
  EXPECT_EQ(image.size(), 64u * 3);
  EXPECT_EQ(image, EncodeRulesIndex(ctx.table, 0));
}

TEST_F(IndexFixture, ExistingIndexIsReplacedUnderItsOwnSpelling) {
  dir.Write("rulelist.fe", "old");
  ctx.settings.force = true;
  ctx.table = TableOf({Entry("A.RUL", "A")});
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  // Read under the lower-case name. On a case-sensitive file system an index written as
  // RULELIST.FE would be a second file, and this one would still hold "old".
  EXPECT_EQ(dir.Read("rulelist.fe"), EncodeRulesIndex(ctx.table, 0));
  int indexFiles = 0;
  // Leaves out the log and the rules folder and counts whatever else lies there, so a leftover
  // under any other name raises the count.
  for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
    indexFiles += item.path().filename() != "TAGMEND.LOG" && item.path().filename() != "rules";
  }
  EXPECT_EQ(indexFiles, 1);  // no upper-case twin, no temporary file left
}

TEST_F(IndexFixture, ReadOnlyIndexIsReportedAfterTheWriteLineAndKept) {
  const std::string old = std::string("\0\x01", 2) + std::string(62, '\x07');
  dir.Write("RULELIST.FE", old);
  // Takes the write bit from owner, group and others. On POSIX systems a rename over such a file
  // can still succeed if its folder is writable, so the old content is compared below as well as
  // the message.
  std::filesystem::permissions(dir.At("RULELIST.FE"),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  ctx.settings.force = true;
  ctx.table = TableOf({Entry("A.RUL", "A")});

  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);

  // The order matters: the write line is shown before the attempt, and the error follows it on the
  // screen and in the log.
  EXPECT_EQ(test.screen, ScreenWrite(1) + ScreenError(words::IoError(5, "RULELIST.FE")));
  EXPECT_EQ(Log(),
            LogWrite(1, kTestClock) + LogError(words::IoError(5, "RULELIST.FE"), kTestClock));
  EXPECT_EQ(Index(), old);
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(IndexFixture, MissingFastEchoFolderIsReportedAsPathNotFound) {
  // This folder is never created. The run must report it and must not make it, which the Exists
  // check below confirms.
  ctx.settings.fePath = dir.At("nofe/");
  ctx.settings.force = true;
  testing::WriteIndexAsARun(ctx, /*rebuild=*/false);
  EXPECT_NE(test.screen.find(ScreenWrite(0)), std::string::npos);
  EXPECT_NE(test.screen.find(ScreenError(words::IoError(3, "RULELIST.FE"))), std::string::npos);
  EXPECT_FALSE(dir.Exists("nofe"));
  EXPECT_TRUE(ctx.outcome.failed);
}

}  // namespace
}  // namespace tagmend
