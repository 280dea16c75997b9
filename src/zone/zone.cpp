// UTC epoch time stamps to exchange-local dates and times over the rules of
// the zone files.
#include "voKUtil/Zone.h"

#include <limits>
#include <optional>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/day_number.h"
#include "zone/zone_rules.h"

namespace KUtil {
namespace {

// Units per second of each unit.
std::int64_t PerSecond(TimestampUnit unit) {
  switch (unit) {
    case TimestampUnit::Seconds: return 1;
    case TimestampUnit::Milliseconds: return 1000;
    case TimestampUnit::Microseconds: return 1000000;
    case TimestampUnit::Nanoseconds: return 1000000000;
  }
  throw std::invalid_argument("unknown time-stamp unit " +
                              std::to_string(static_cast<std::int32_t>(unit)));
}

// The local calendar of the library: the years 100 to 9999, as days since
// 1970-01-01. A UTC second more than a day outside them cannot be local
// inside them in any zone.
constexpr std::int64_t kEpochDay = *detail::DayNumber(1970, 1, 1);
constexpr std::int64_t kFirstLocal = *detail::DayNumber(100, 1, 1) - kEpochDay;
constexpr std::int64_t kEndLocal = *detail::DayNumber(9999, 12, 31) + 1 - kEpochDay;
constexpr std::int64_t kFirstUtc = (kFirstLocal - 1) * 86400;
constexpr std::int64_t kEndUtc = (kEndLocal + 1) * 86400;
static_assert(kEndLocal == 2932897, "10000-01-01 is day 2932897 of the epoch");

// Converts time stamps of one zone, keeping the offset of the last one for
// as long as it holds (one zone-database lookup per offset change), the
// local day of the last one (one day-number conversion per local day) and
// its local time (time stamps of one second share it), so that time stamps
// in order cost a multiplication and a comparison each.
class Converter {
 public:
  Converter(std::string_view zone, TimestampUnit unit)
      : zone_(zone::FindZone(zone)), perSecond_(PerSecond(unit)) {}

  // Nothing for a time stamp whose local date lies outside the years 100 to 9999.
  std::optional<LocalTime> operator()(std::int64_t timestamp) {
    LocalTime out;
    if (!Convert(timestamp, perSecond_, out)) return std::nullopt;
    return out;
  }

  // The same into `out`, false for nothing, with the unit's units per second
  // known to the compiler (and no optional, which the compiler passes through
  // memory).
  template <std::int64_t kPerSecond>
  bool In(std::int64_t timestamp, LocalTime& out) {
    return Convert(timestamp, kPerSecond, out);
  }

  std::int64_t PerSecondOfUnit() const { return perSecond_; }

 private:
  bool Convert(std::int64_t timestamp, std::int64_t perSecond, LocalTime& out) {
    // Floor to the second, before the epoch too.
    std::int64_t s = timestamp / perSecond;
    if (timestamp % perSecond < 0) --s;
    if (s < kFirstUtc || s >= kEndUtc) return false;
    if (s == second_) {
      out = last_;
      return true;
    }
    if (!(s >= span_.begin && s < span_.end)) span_ = zone_->SpanOf(s);
    const std::int64_t local = s + span_.offset;
    // |local| < 2^39, so the difference cannot overflow.
    std::int64_t sod = local - dayBegin_;
    if (!(sod >= 0 && sod < 86400)) {
      const std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
      if (days < kFirstLocal || days >= kEndLocal) return false;
      dayBegin_ = days * 86400;
      date_ = detail::ToYyyymmdd(detail::FromDayNumber(static_cast<std::int32_t>(days + kEpochDay)));
      sod = local - dayBegin_;
    }
    second_ = s;
    last_.calendarDate = date_;
    last_.timeOfDay = static_cast<std::uint32_t>(sod / 3600 * 10000 + sod / 60 % 60 * 100 + sod % 60);
    out = last_;
    return true;
  }

  std::shared_ptr<const zone::ZoneRules> zone_;
  std::int64_t perSecond_;
  zone::Span span_{0, 0, 0};  // empty: the first time stamp looks up
  // The local second of the last day's 00:00; the first time stamp sets it
  // (no local second lies a day from the minimum of int64).
  std::int64_t dayBegin_ = std::numeric_limits<std::int64_t>::min() / 2;
  std::uint32_t date_ = 0;
  // The UTC second of the last time stamp converted and its local time; no
  // valid second is the minimum of int64.
  std::int64_t second_ = std::numeric_limits<std::int64_t>::min();
  LocalTime last_;
};

[[noreturn]] void OutOfRange(std::int64_t timestamp, std::string_view zone, const std::string& where) {
  throw std::out_of_range("time stamp " + std::to_string(timestamp) + where +
                          " lies outside the years 100 to 9999 in " + std::string(zone));
}

}  // namespace

bool IsKnownZone(std::string_view zone) {
  try {
    zone::FindZone(zone);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

LocalTime ToLocalTime(std::string_view zone, TimestampUnit unit, std::int64_t timestamp) {
  Converter convert(zone, unit);
  const auto local = convert(timestamp);
  if (!local) OutOfRange(timestamp, zone, "");
  return *local;
}

void ToLocalTimes(std::string_view zone, TimestampUnit unit, const std::int64_t* timestamps,
                  std::size_t count, std::uint32_t* calendarDate, std::uint32_t* timeOfDay) {
  Converter convert(zone, unit);
  const auto run = [&](auto perSecond) {
    LocalTime local;
    for (std::size_t i = 0; i < count; ++i) {
      if (!convert.In<decltype(perSecond)::value>(timestamps[i], local)) {
        OutOfRange(timestamps[i], zone, " at index " + std::to_string(i));
      }
      calendarDate[i] = local.calendarDate;
      timeOfDay[i] = local.timeOfDay;
    }
  };
  switch (convert.PerSecondOfUnit()) {
    case 1: return run(std::integral_constant<std::int64_t, 1>{});
    case 1000: return run(std::integral_constant<std::int64_t, 1000>{});
    case 1000000: return run(std::integral_constant<std::int64_t, 1000000>{});
    default: return run(std::integral_constant<std::int64_t, 1000000000>{});
  }
}

BarsResult BuildBarsUtc(const UtcTickColumns& ticks, std::string_view zone,
                        const TradingCalendar& calendar, const SessionTemplate& sessions,
                        const BarOptions& options) {
  if (ticks.count > 0 && ticks.timestamp == nullptr) {
    throw std::invalid_argument("BuildBarsUtc: the timestamp column is missing");
  }
  Converter convert(zone, ticks.unit);
  std::vector<std::uint32_t> dates(ticks.count);
  std::vector<std::uint32_t> times(ticks.count);
  for (std::size_t i = 0; i < ticks.count; ++i) {
    // A time stamp outside the local calendar gets an invalid date, so the
    // batch counts it under invalidTime rather than wrap it into a day.
    const auto local = convert(ticks.timestamp[i]);
    dates[i] = local ? local->calendarDate : 0u;
    times[i] = local ? local->timeOfDay : 0u;
  }
  TickColumns local;
  local.count = ticks.count;
  local.calendarDate = dates.data();
  local.timeOfDay = times.data();
  local.price = ticks.price;
  local.volume = ticks.volume;
  local.tradeDate = ticks.tradeDate;
  local.orderKey = ticks.timestamp;
  return BuildBars(local, calendar, sessions, options);
}

}  // namespace KUtil
