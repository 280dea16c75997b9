// Exchange time zones (the companion library voKUtilZone): UTC epoch time
// stamps to exchange-local dates and times of day for an IANA zone name, read
// from the zone files (TZif) of a zone directory, and the whole-history bar
// call on such time stamps. libvoKUtil itself never reads a zone.
//
// A zone is an IANA name (America/Chicago, Etc/GMT+5), UTC, or a fixed offset
// as Arrow writes it (+08:00, -0530, +05). After a zone file's last
// transition its closing rule holds (daylight saving in 2038 and beyond).
// "localtime", absolute paths and names with empty, "." or ".." parts are
// refused: a name never chooses a file outside the zone directories.
//
// The zone directories are searched in order: those of the environment
// variable VOKUTIL_TZDIR (absolute paths joined by ':'), or when it is unset
// or empty the system's /usr/share/zoneinfo; then those given to
// AddZoneDirectory. VOKUTIL_TZDIR is read once, at the first zone looked up.
// A zone file is read once and kept (up to 256 zones) for every thread.
//
// A local time of day is hhmmss, the fraction of a second dropped (the
// moment is floored to its second, before the epoch too). The local clock is
// the exchange's own: on a spring-forward day the skipped hour has no time
// stamp, on a fall-back day the repeated hour comes twice.
#ifndef VOKUTIL_ZONE_H
#define VOKUTIL_ZONE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voKUtil/TradingCalendar.h"

#if defined(_WIN32)
#  if defined(VOKUTIL_ZONE_BUILDING)
#    define VOKUTIL_ZONE_API __declspec(dllexport)
#  else
#    define VOKUTIL_ZONE_API __declspec(dllimport)
#  endif
#else
#  define VOKUTIL_ZONE_API __attribute__((visibility("default")))
#endif

namespace KUtil {

// The unit of UTC epoch time stamps.
enum class TimestampUnit : std::int32_t {
  Seconds = 0,
  Milliseconds = 1,
  Microseconds = 2,
  Nanoseconds = 3,
};

// An exchange-local moment.
struct LocalTime {
  std::uint32_t calendarDate = InvalidValue;  // yyyymmdd
  std::uint32_t timeOfDay = InvalidValue;     // hhmmss
};

// True when `zone` is a fixed offset or a zone directory holds it.
VOKUTIL_ZONE_API bool IsKnownZone(std::string_view zone);

// Appends `directory` (an absolute path) to the zone directories of the
// process, once; the Python package adds the tzdata package's. Safe to call
// from any thread. Throws std::invalid_argument for a relative path.
// Example: AddZoneDirectory("/opt/venv/lib/python3.11/site-packages/tzdata/zoneinfo").
VOKUTIL_ZONE_API void AddZoneDirectory(std::string_view directory);

// The zone directories, in the order they are searched.
VOKUTIL_ZONE_API std::vector<std::string> ZoneDirectories();

// The local date and time of day in `zone` of one UTC epoch time stamp.
// Throws std::invalid_argument naming an unknown or refused zone (and, when
// no zone directory exists, saying how to get one), std::out_of_range for
// a time stamp outside the years 100 to 9999 of the local calendar.
VOKUTIL_ZONE_API LocalTime ToLocalTime(std::string_view zone, TimestampUnit unit,
                                       std::int64_t timestamp);

// ToLocalTime over `count` time stamps into the caller's columns, which must
// each hold `count` entries. Throws as ToLocalTime, naming the index; the
// output columns are then partly written.
VOKUTIL_ZONE_API void ToLocalTimes(std::string_view zone, TimestampUnit unit,
                                   const std::int64_t* timestamps, std::size_t count,
                                   std::uint32_t* calendarDate, std::uint32_t* timeOfDay);

// One instrument's ticks stamped in UTC, as contiguous columns.
struct UtcTickColumns {
  std::size_t count = 0;
  const std::int64_t* timestamp = nullptr;  // UTC epoch time stamps in `unit`
  TimestampUnit unit = TimestampUnit::Nanoseconds;
  const double* price = nullptr;
  const double* volume = nullptr;
  const std::uint32_t* tradeDate = nullptr;  // optional, as in TickColumns
};

// BuildBars on UTC ticks: each time stamp turned into `zone`'s local time,
// ties within a local second ordered by the time stamps themselves. A time
// stamp outside the years 100 to 9999 is counted under invalidTime. Throws
// std::invalid_argument for an unknown zone and as BuildBars.
VOKUTIL_ZONE_API BarsResult BuildBarsUtc(const UtcTickColumns& ticks, std::string_view zone,
                                         const TradingCalendar& calendar,
                                         const SessionTemplate& sessions,
                                         const BarOptions& options);

}  // namespace KUtil

#endif  // VOKUTIL_ZONE_H
