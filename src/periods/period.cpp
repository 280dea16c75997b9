/*
 * Tells whether two dates fall in the same week, month, quarter, half-year or year, by reducing
 * each date to a period key and comparing the keys.
 */
#include "voKUtil/Calendar.h"

#include <optional>

#include "periods/period_index.h"
#include "records/day_number.h"

namespace KUtil {

namespace {

// Day number of the Saturday before the Sunday-to-Saturday week of `date`.
std::optional<std::int32_t> WeekKey(std::uint32_t date) {
  const auto n = detail::DayNumberOfDate(date);
  if (!n) return std::nullopt;
  // Tuesday 20230815 has weekday 2, so 3 is subtracted, giving Saturday 20230812.
  return *n - static_cast<std::int32_t>(detail::Weekday(*n) + 1);
}

}  // namespace

bool IsSameWMQHY(FrequencyType freq, std::uint32_t dateA, std::uint32_t dateB) {
  if (Freq::IsWeek(freq)) {
    const auto a = WeekKey(dateA);
    const auto b = WeekKey(dateB);
    // A date without a day number matches nothing, not even itself.
    return a && b && *a == *b;
  }
  if (Freq::IsMonth(freq)) return dateA / 100u == dateB / 100u;
  if (Freq::IsQuarter(freq)) {
    return detail::YearOf(dateA) == detail::YearOf(dateB) &&
           detail::QuarterIndex(dateA) == detail::QuarterIndex(dateB);
  }
  if (Freq::IsHalfYear(freq)) {
    return detail::YearOf(dateA) == detail::YearOf(dateB) &&
           detail::HalfYearIndex(dateA) == detail::HalfYearIndex(dateB);
  }
  if (Freq::IsYear(freq)) return detail::YearOf(dateA) == detail::YearOf(dateB);
  // Any other frequency yields false even for equal dates, so the merge plan appends instead of
  // folding.
  return false;
}

}  // namespace KUtil
