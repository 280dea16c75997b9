// The year, quarter and half-year arithmetic of yyyymmdd dates, shared by
// the period test and the date of the record that opens a period. Unsigned
// 32-bit arithmetic throughout: a month field of 00 wraps to a huge index
// instead of overflowing, and so shares a period with no real month.
#ifndef VOKUTIL_SRC_PERIODS_PERIOD_INDEX_H
#define VOKUTIL_SRC_PERIODS_PERIOD_INDEX_H

#include <cstdint>

namespace KUtil::detail {

constexpr std::uint32_t YearOf(std::uint32_t date) { return date / 10000u; }
// Month field minus one: 0 to 11 for real months, 4294967295 for month 00.
constexpr std::uint32_t MonthIndex(std::uint32_t date) { return (date / 100u) % 100u - 1u; }
constexpr std::uint32_t QuarterIndex(std::uint32_t date) { return MonthIndex(date) / 3u; }
constexpr std::uint32_t HalfYearIndex(std::uint32_t date) { return MonthIndex(date) / 6u; }

static_assert(QuarterIndex(20230815) == 2 && HalfYearIndex(20230815) == 1);
static_assert(QuarterIndex(20230015) != QuarterIndex(20230115), "month 00 is in no quarter");

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_PERIODS_PERIOD_INDEX_H
