/*
 * Packs a local time into DOS date and time words, clamping by year before packing; the
 * single-word functions take the same path and drop the other word.
 */
#include "base/dos_time.h"

namespace tagmend {
namespace {

constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;  // year field 127, the largest seven bits hold

// The year must already be in range, or it spills out of its seven bits. 2024-03-15 gives 5800h |
// 60h | 0Fh = 586Fh.
uint16_t PackDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - kFirstDosYear) << 9) | (month << 5) | day);
}

uint16_t PackTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace

void DosWordsOf(const LocalTime& t, uint16_t* date, uint16_t* time) {
  if (t.year < kFirstDosYear) {
    *date = kFirstDosDate;
    *time = kFirstDosTime;
    return;
  }
  if (t.year > kLastDosYear) {
    *date = kLastDosDate;
    *time = kLastDosTime;
    return;
  }
  *date = PackDate(t.year, t.month, t.day);
  *time = PackTime(t.hour, t.minute, t.second);
}

uint16_t DosDateWord(const LocalTime& t) {
  uint16_t date = 0;
  uint16_t time = 0;
  DosWordsOf(t, &date, &time);
  return date;
}

uint16_t DosTimeWord(const LocalTime& t) {
  uint16_t date = 0;
  uint16_t time = 0;
  DosWordsOf(t, &date, &time);
  return time;
}

}  // namespace tagmend
