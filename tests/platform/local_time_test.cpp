// A file time beyond what the system's local-time conversion can express is
// still a time: far in the past it gives the first DOS date and time, far in
// the future the last, never the first by accident.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "base/dos_time.h"
#include "platform/platform.h"
#include "support/memory_platform.h"
#include "support/test_platform.h"

namespace tagmend::testing {
namespace {

struct FarTimeCase {
  const char* name;
  friend void PrintTo(const FarTimeCase& c, std::ostream* os) { *os << c.name; }
  int64_t seconds;
  uint16_t date;
  uint16_t time;
};

class FarTimeTest : public ::testing::TestWithParam<FarTimeCase> {};

TEST_P(FarTimeTest, GivesTheEndOfTheDosRangeOnItsSide) {
  const FarTimeCase& c = GetParam();
  MemoryPlatform memory;
  for (Platform* platform : {&SystemPlatform(), static_cast<Platform*>(&memory)}) {
    uint16_t date = 0;
    uint16_t time = 0;
    DosWordsOf(platform->ToLocalTime(FileTime{c.seconds, 0}), &date, &time);
    EXPECT_EQ(date, c.date) << std::hex << date;
    EXPECT_EQ(time, c.time) << std::hex << time;
  }
}

INSTANTIATE_TEST_SUITE_P(Times, FarTimeTest,
                         ::testing::Values(
                             // os.utime(p, (1e17, 1e17)) on tmpfs: some three billion years ahead.
                             FarTimeCase{"FarFuture", 100000000000000000, 0xFF9F, 0xBF7D},
                             FarTimeCase{"LastSecondOfTheClock", INT64_MAX, 0xFF9F, 0xBF7D},
                             FarTimeCase{"FarPast", -100000000000000000, 0x0021, 0x0000},
                             FarTimeCase{"FirstSecondOfTheClock", INT64_MIN, 0x0021, 0x0000}),
                         [](const ::testing::TestParamInfo<FarTimeCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace tagmend::testing
