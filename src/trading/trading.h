// Internal declarations of the trading-calendar family: the indexed form of a
// calendar, the dating of a template on one trading day, and moments as
// seconds since day 0 of the library's day numbers.
#ifndef VOKUTIL_SRC_TRADING_TRADING_H
#define VOKUTIL_SRC_TRADING_TRADING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/day_number.h"
#include "voKUtil/TradingCalendar.h"

namespace KUtil::detail {

using Interval = std::pair<sec_time, sec_time>;

inline constexpr std::int64_t kDaySeconds = 86400;

// Seconds of an hhmmss time of day, or nothing unless hh <= 24, mm, ss < 60
// and the time is at most 240000.
constexpr std::optional<std::int32_t> SecondsOfTime(std::uint32_t hhmmss) {
  if (hhmmss > 240000u || hhmmss / 100u % 100u > 59u || hhmmss % 100u > 59u) return std::nullopt;
  return static_cast<std::int32_t>(hhmmss / 10000u * 3600u + hhmmss / 100u % 100u * 60u +
                                   hhmmss % 100u);
}

// The moment (date, time) as seconds since 1899-12-30 00:00; 240000 of a day
// and 000000 of the next are the same number. Nothing for an invalid date or
// time. Range: |day number| < 3.0e6, so the product fits 64 bits easily.
constexpr std::optional<std::int64_t> MomentOf(std::uint32_t date, std::uint32_t hhmmss) {
  const auto day = DayNumberOfDate(date);
  const auto seconds = SecondsOfTime(hhmmss);
  if (!day || !seconds) return std::nullopt;
  return std::int64_t{*day} * kDaySeconds + *seconds;
}

static_assert(MomentOf(20240315, 240000) == MomentOf(20240316, 0));
static_assert(!MomentOf(20240315, 240001) && !MomentOf(20240315, 96000));
static_assert(!MomentOf(2147483648u, 0) && !MomentOf(20240315, 2147483648u));

// The moment of a dated session bound; every bound DaySessions gives is a
// valid date and time.
inline std::int64_t MomentOfStamp(const sec_time& t) { return *MomentOf(t.calendarDate, t.timeOfDay); }

// The day number of a moment's date, 240000 read as 000000 of the next day
// (floor division: day numbers before 1899-12-30 are negative).
constexpr std::int32_t DayOfMoment(std::int64_t moment) {
  const std::int64_t r = moment % kDaySeconds;
  return static_cast<std::int32_t>((moment - (r < 0 ? r + kDaySeconds : r)) / kDaySeconds);
}

static_assert(DayOfMoment(*MomentOf(20240315, 240000)) == *DayNumberOfDate(20240316));
static_assert(DayOfMoment(*MomentOf(1000101, 120000)) == *DayNumberOfDate(1000101));

// The first and last day numbers of the library's dates, the years 100 to 9999.
inline constexpr std::int32_t kFirstDay = *DayNumber(100, 1, 1);
inline constexpr std::int32_t kLastDay = *DayNumber(9999, 12, 31);

// The yyyymmdd date of a day number.
constexpr std::uint32_t DateOf(std::int32_t dayNumber) { return ToYyyymmdd(FromDayNumber(dayNumber)); }

// A calendar with its holidays and overrides sorted for lookups.
class CalendarIndex {
 public:
  explicit CalendarIndex(const TradingCalendar& calendar);

  bool IsTradingDay(std::int32_t dayNumber) const;
  // The override of a date, or null.
  const DayOverride* Override(std::uint32_t date) const;
  // The next (previous) trading day's day number, or nothing up to the end
  // (from the start) of the years 100 to 9999.
  std::optional<std::int32_t> Next(std::int32_t dayNumber) const;
  std::optional<std::int32_t> Previous(std::int32_t dayNumber) const;

 private:
  std::optional<std::int32_t> Step(std::int32_t dayNumber, std::int32_t direction) const;

  std::uint32_t weekend_;
  std::vector<std::int32_t> holidays_;  // day numbers, sorted
  std::vector<const DayOverride*> overrides_;
  std::vector<std::int32_t> sessionDays_;  // the days whose override gives sessions, sorted
  // The first and last trading days of the calendar (kLastDay + 1 and
  // kFirstDay - 1 when it has none), so that a walk past them ends at once.
  std::int32_t firstTradingDay_ = kFirstDay;
  std::int32_t lastTradingDay_ = kLastDay;
};

// The checks of a calendar together with a template, which every query that
// dates sessions makes before it reads them: the template and every override
// template sound, every early close a time, no early close that leaves its
// day no session, and no override day whose sessions overlap those of the
// trading day before or after it. Throws std::invalid_argument naming the
// date.
void CheckCalendarWithTemplate(const CalendarIndex& calendar, const TradingCalendar& source,
                               const SessionTemplate& sessions);

// Throws std::invalid_argument with `what` before the template's fault.
void CheckTemplate(const SessionTemplate& sessions, const std::string& what);
// CheckTemplate of an override's own sessions, named "sessions of DATE".
void CheckOverrideTemplate(const SessionTemplate& sessions, std::uint32_t date);

// The dated sessions of trading day `tradeDate` (which must trade) under a
// sound template, the day's override applied. Sessions that would be dated
// outside the years 100 to 9999 are left out: no tick can lie in them.
std::vector<Interval> DaySessions(const CalendarIndex& calendar, const SessionTemplate& sessions,
                                  std::int32_t tradeDay);

// Whether a tick's price is a finite number and its volume a finite number
// 0 or above (x - x is 0 for a finite x only); without branches, for passes
// over whole columns.
constexpr bool TickValuesValid(double price, double volume) {
  return (price - price == 0) & (volume >= 0) & (volume - volume == 0);
}

// Text helpers shared by the template and calendar parsers.
std::string_view Trim(std::string_view s);
std::string Quoted(std::string_view s);
// Digits only, of a length in [minLength, maxLength] (at most 9), as a number.
std::optional<std::uint32_t> Digits(std::string_view s, std::size_t minLength,
                                    std::size_t maxLength);
// hh:mm (up to 24:00) as hhmm.
std::optional<std::uint32_t> ParseClock(std::string_view s);

// hh:mm of an hhmmss time or an hhmm half of a code, for messages and texts.
std::string ClockText(std::uint32_t hhmmss);

// Throws std::invalid_argument "CALL: the NAME column is missing" when ticks
// are given without one of the columns every tick needs.
void CheckTickColumns(const TickColumns& ticks, const char* call);

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_TRADING_H
