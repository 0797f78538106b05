// Times as the system gives them: a file's exact modification time and a
// broken-down local time.
#pragma once

#include <climits>
#include <cstdint>

namespace tagmend {

// A file's exact modification time: seconds since the epoch and nanoseconds.
struct FileTime {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  bool operator==(const FileTime& o) const {
    return seconds == o.seconds && nanoseconds == o.nanoseconds;
  }
  bool operator!=(const FileTime& o) const { return !(*this == o); }
};

// Broken-down local time.
struct LocalTime {
  int year = 1980;  // full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // 0-99, only for the clock
};

// The local time of a moment beyond what the system's conversion can
// express: before every date, or after every date.
inline constexpr LocalTime kFarPast{INT_MIN, 1, 1, 0, 0, 0, 0};
inline constexpr LocalTime kFarFuture{INT_MAX, 12, 31, 23, 59, 59, 0};

}  // namespace tagmend
