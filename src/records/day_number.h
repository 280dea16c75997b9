// The library's one calendar routine: Gregorian dates <-> serial day numbers,
// counted in days since 30 December 1899 (the OLE automation epoch), valid for
// the years 100 to 9999. Every date computation of the library goes through it.
#ifndef VOKUTIL_SRC_RECORDS_DAY_NUMBER_H
#define VOKUTIL_SRC_RECORDS_DAY_NUMBER_H

#include <chrono>
#include <cstdint>
#include <optional>

namespace KUtil::detail {

struct CivilDate {
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
};

inline constexpr std::chrono::sys_days kDayZero =
    std::chrono::sys_days{std::chrono::year{1899} / std::chrono::December / 30};

// Day number of a date, or nothing when the triple is not a real day of the
// years 100 to 9999 (the round trip through the day number must give the
// same year, month and day back).
constexpr std::optional<std::int32_t> DayNumber(std::int32_t year, std::uint32_t month,
                                                std::uint32_t day) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{month},
                                        std::chrono::day{day}};
  if (!ymd.ok()) return std::nullopt;  // 30 February and the like
  return static_cast<std::int32_t>((std::chrono::sys_days{ymd} - kDayZero).count());
}

// The date of a day number; the caller keeps it within the years 100 to 9999.
constexpr CivilDate FromDayNumber(std::int32_t dayNumber) {
  const std::chrono::year_month_day ymd{kDayZero + std::chrono::days{dayNumber}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day())};
}

// Weekday of a day number, 0 for Sunday to 6 for Saturday (day 0 is a Saturday).
constexpr std::uint32_t Weekday(std::int32_t dayNumber) {
  const std::int32_t r = (dayNumber + 6) % 7;
  return static_cast<std::uint32_t>(r < 0 ? r + 7 : r);
}

// Day number of a yyyymmdd date. The year field (0 to 429496) is tested
// whole: cutting it to 16 bits would read year 67560 as 2024.
constexpr std::optional<std::int32_t> DayNumberOfDate(std::uint32_t yyyymmdd) {
  return DayNumber(static_cast<std::int32_t>(yyyymmdd / 10000u), (yyyymmdd / 100u) % 100u,
                   yyyymmdd % 100u);
}

constexpr std::uint32_t ToYyyymmdd(const CivilDate& d) {
  return static_cast<std::uint32_t>(d.year) * 10000u + d.month * 100u + d.day;
}

static_assert(DayNumber(1899, 12, 30) == 0, "1899-12-30 is day 0");
static_assert(DayNumber(1900, 1, 1) == 2);
static_assert(Weekday(*DayNumber(1970, 1, 1)) == 4, "1970-01-01 is a Thursday");
static_assert(Weekday(*DayNumber(2024, 3, 10)) == 0, "2024-03-10 is a Sunday");
static_assert(!DayNumber(2023, 2, 29) && DayNumber(2024, 2, 29));
static_assert(!DayNumber(99, 12, 31) && !DayNumber(10000, 1, 1));
static_assert(FromDayNumber(*DayNumber(100, 1, 1)).year == 100);

// The yyyymmdd date after `date` as a signed 32-bit number, or -10101 (each
// of year, month and day -1) when `date` is not a valid date.
constexpr std::int32_t NextDate(std::uint32_t date) {
  const auto n = DayNumberOfDate(date);
  if (!n || *n >= *DayNumber(9999, 12, 31)) return -10101;
  return static_cast<std::int32_t>(ToYyyymmdd(FromDayNumber(*n + 1)));
}

static_assert(NextDate(20240228) == 20240229);
static_assert(NextDate(20231231) == 20240101);
static_assert(NextDate(20230230) == -10101);
static_assert(NextDate(99991231) == -10101, "the routine ends with the year 9999");
static_assert(NextDate(675600315) == -10101, "year 67560 is not 2024");

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_DAY_NUMBER_H
