#include "voKUtil/Calendar.h"

#include <optional>

#include "records/day_number.h"

namespace KUtil {

namespace {

// Day number of the Saturday before the Sunday-to-Saturday week of `date`.
std::optional<std::int32_t> WeekKey(std::uint32_t date) {
  const auto n = detail::DayNumberOfDate(date);
  if (!n) return std::nullopt;
  return *n - static_cast<std::int32_t>(detail::Weekday(*n) + 1);
}

constexpr std::uint32_t Year(std::uint32_t date) { return date / 10000u; }
// Month field minus one, unsigned: a month field of 0 wraps to 4294967295.
constexpr std::uint32_t MonthIndex(std::uint32_t date) { return (date / 100u) % 100u - 1u; }

}  // namespace

bool IsSameWMQHY(FrequencyType freq, std::uint32_t dateA, std::uint32_t dateB) {
  if (Freq::IsWeek(freq)) {
    const auto a = WeekKey(dateA);
    const auto b = WeekKey(dateB);
    return a && b && *a == *b;
  }
  if (Freq::IsMonth(freq)) return dateA / 100u == dateB / 100u;
  if (Freq::IsQuarter(freq)) {
    return Year(dateA) == Year(dateB) && MonthIndex(dateA) / 3u == MonthIndex(dateB) / 3u;
  }
  if (Freq::IsHalfYear(freq)) {
    return Year(dateA) == Year(dateB) && MonthIndex(dateA) / 6u == MonthIndex(dateB) / 6u;
  }
  if (Freq::IsYear(freq)) return Year(dateA) == Year(dateB);
  return false;
}

}  // namespace KUtil
