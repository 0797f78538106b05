// DOS date and time words from a broken-down local time.
//
// A date word holds the year minus 1980 in bits 15-9, the month in bits 8-5
// and the day in bits 4-0; a time word holds the hour in bits 15-11, the
// minute in bits 10-5 and the seconds halved (rounded down) in bits 4-0.
// Times the format cannot hold are held at its ends: anything before 1980
// becomes 1980-01-01 00:00:00 (date 0021h, time 0000h), anything after 2107
// becomes 2107-12-31 23:59:58 (date FF9Fh, time BF7Dh).
#pragma once

#include <cstdint>

#include "base/times.h"

namespace tagmend {

inline constexpr uint16_t kFirstDosDate = 0x0021;
inline constexpr uint16_t kFirstDosTime = 0x0000;
inline constexpr uint16_t kLastDosDate = 0xFF9F;
inline constexpr uint16_t kLastDosTime = 0xBF7D;

void DosWordsOf(const LocalTime& t, uint16_t* date, uint16_t* time);
uint16_t DosDateWord(const LocalTime& t);
uint16_t DosTimeWord(const LocalTime& t);

}  // namespace tagmend
