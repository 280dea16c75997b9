#include <ctime>

#include "records/day_number.h"
#include "voKUtil/Calendar.h"
#include "voKUtil/Validity.h"

namespace KUtil {

// Every 64-bit time stamp reaches localtime_r unchanged, so one out of its
// range fails there instead of wrapping to another moment.
static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "time_t must be 64-bit");

std::uint32_t TransformDate(std::int64_t seconds, std::uint32_t fallback) {
  if (!IsDateValid(seconds)) return fallback;

  // Re-read TZ so that a zone changed since the last call is in force;
  // localtime_r itself need not do so.
  tzset();
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return fallback;

  // The date must be a real day of the years 100 to 9999, and the time of day
  // an ordinary one (a leap second is not). Such a date is positive and never
  // the marker, so it passes the date test.
  const std::int64_t year = static_cast<std::int64_t>(local.tm_year) + 1900;
  if (year < 100 || year > 9999) return fallback;
  const detail::CivilDate civil{static_cast<std::int32_t>(year),
                                static_cast<std::uint32_t>(local.tm_mon + 1),
                                static_cast<std::uint32_t>(local.tm_mday)};
  if (!detail::DayNumber(civil.year, civil.month, civil.day) || local.tm_hour < 0 ||
      local.tm_hour > 23 || local.tm_min < 0 || local.tm_min > 59 || local.tm_sec < 0 ||
      local.tm_sec > 59) {
    return fallback;
  }

  const std::uint32_t date = detail::ToYyyymmdd(civil);
  return date == 19700101u ? fallback : date;
}

}  // namespace KUtil
