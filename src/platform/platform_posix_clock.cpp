// The POSIX platform's clock: the time of day and a file's time in the
// local time of the system's time zone, and the monotonic clock that the
// wait for the run lock counts by.
#include <ctime>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {

LocalTime LocalNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  LocalTime t = LocalTimeOf(FileTime{static_cast<int64_t>(ts.tv_sec), 0});
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

LocalTime LocalTimeOf(const FileTime& ft) {
  const time_t seconds = static_cast<time_t>(ft.seconds);
  struct tm tm;
  LocalTime t;
  // A moment the system cannot express lies before or after every date.
  if (static_cast<int64_t>(seconds) != ft.seconds || ::localtime_r(&seconds, &tm) == nullptr) {
    return ft.seconds < 0 ? kFarPast : kFarFuture;
  }
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return t;
}

int64_t MonotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace tagmend::posix
