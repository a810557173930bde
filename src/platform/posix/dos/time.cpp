// DOS dates and times and host times.
#include "platform/posix/dos/internal.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace posixdos {

void DosDateTime(time_t t, WORD *date, WORD *time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {
    *date = (1 << 5) | 1; // 1980-01-01, the first day DOS can show
    *time = 0;
    return;
  }
  if (tm.tm_year > 207) {
    tm.tm_year = 207;
  }
  *date = static_cast<WORD>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) |
                            tm.tm_mday);
  *time = static_cast<WORD>((tm.tm_hour << 11) | (tm.tm_min << 5) |
                            (tm.tm_sec / 2));
}

time_t HostTime(WORD date, WORD time) {
  // Members of one archive mostly share a few stamps, and every conversion
  // looks at the time zone file again: the last one is kept.
  // A change of TZ between two runs in one process is seen.
  static bool known = false;
  static WORD lastDate = 0, lastTime = 0;
  static time_t last = 0;
  static std::string lastZone;
  const char *tz = std::getenv("TZ");
  const std::string zone =
      tz != nullptr ? std::string("=") + tz : std::string();
  if (known && date == lastDate && time == lastTime && zone == lastZone) {
    return last;
  }
  struct tm tm {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  last = mktime(&tm);
  lastDate = date;
  lastTime = time;
  lastZone = zone;
  known = true;
  return last;
}

// 100 ns steps since 1601, as the long-name find data gives times.
void FileTime(const struct timespec &ts, DWORD out[2]) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
      static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  out[0] = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  out[1] = static_cast<DWORD>(ticks >> 32);
}

} // namespace posixdos
