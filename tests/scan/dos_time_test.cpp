/*
 * Checks how a local time is packed into the 16-bit DOS date and time words. One parameterized
 * test runs each case through the joint function and the two single ones, so the three must agree.
 * The cases cover rounding to two-second steps and the clamping of years before 1980 and after
 * 2107.
 */
#include "scan/dos_time.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tagmend {
namespace {

struct WordsCase {
  const char* name;
  // GoogleTest finds this by argument lookup and prints the case name instead of raw bytes.
  friend void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }
  LocalTime time;
  uint16_t date;
  uint16_t timeWord;
};

class DosWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(DosWordsTest, PacksAndClamps) {
  // Neither start value is an expected result, so an output left unwritten shows up.
  uint16_t date = 0x1234;
  uint16_t time = 0x5678;
  DosWordsOf(GetParam().time, &date, &time);
  EXPECT_EQ(date, GetParam().date);
  EXPECT_EQ(time, GetParam().timeWord);
  EXPECT_EQ(DosDateWord(GetParam().time), GetParam().date);
  EXPECT_EQ(DosTimeWord(GetParam().time), GetParam().timeWord);
}

// The year counts from 1980 in the top seven bits. 17:30:00 packs as 0x8800 | 0x03C0 = 0x8BC0,
// with bit 15 set; 2107-12-31 as 0xFE00 | 0x0180 | 0x1F = 0xFF9F.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosWordsTest,
    ::testing::Values(
        // 2026: year field 46; 14:03:27 has 13 two-second steps.
        WordsCase{"Ordinary",
                  {2026, 12, 22, 14, 3, 27, 0},
                  (46 << 9) | (12 << 5) | 22,
                  (14 << 11) | (3 << 5) | 13},
        WordsCase{
            "OddSecondRoundsDown", {2000, 2, 29, 0, 0, 59, 99}, (20 << 9) | (2 << 5) | 29, 29},
        WordsCase{
            "AfternoonSetsBit15", {2024, 5, 6, 17, 30, 0, 0}, (44 << 9) | (5 << 5) | 6, 0x8BC0},
        WordsCase{"FirstDosSecond", {1980, 1, 1, 0, 0, 0, 0}, 0x0021, 0x0000},
        WordsCase{"FirstOddSecond", {1980, 1, 1, 0, 0, 1, 0}, 0x0021, 0x0000},
        // Within 1980 the words are the file's own, not the clamp's.
        WordsCase{"Mid1980", {1980, 6, 15, 12, 0, 0, 0}, 0x00CF, 0x6000},
        WordsCase{"LastSecondBefore1980", {1979, 12, 31, 23, 59, 59, 0}, 0x0021, 0x0000},
        WordsCase{"Epoch", {1970, 1, 1, 0, 0, 0, 0}, 0x0021, 0x0000},
        WordsCase{"BeforeEpoch", {1901, 6, 1, 12, 0, 0, 0}, 0x0021, 0x0000},
        WordsCase{"Last2107Stamp", {2107, 12, 31, 23, 59, 58, 0}, 0xFF9F, 0xBF7D},
        WordsCase{"Last2107Second", {2107, 12, 31, 23, 59, 59, 0}, 0xFF9F, 0xBF7D},
        WordsCase{"Early2107", {2107, 1, 1, 0, 0, 0, 0}, (127 << 9) | (1 << 5) | 1, 0x0000},
        WordsCase{"First2108Second", {2108, 1, 1, 0, 0, 0, 0}, 0xFF9F, 0xBF7D},
        WordsCase{"FarFuture", {3000, 7, 15, 8, 0, 0, 0}, 0xFF9F, 0xBF7D}),
    [](const ::testing::TestParamInfo<WordsCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend
