// UTC epoch time stamps to exchange-local dates and times over the system's
// time-zone database (Howard Hinnant's date/tz reading /usr/share/zoneinfo).
#include "voKUtil/Zone.h"

#include <date/tz.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace KUtil {
namespace {

using std::chrono::seconds;
using Seconds = date::sys_seconds;

const date::time_zone* Locate(std::string_view zone) {
  try {
    return date::locate_zone(zone);
  } catch (const std::runtime_error&) {
    throw std::invalid_argument("unknown time zone \"" + std::string(zone) + "\"");
  }
}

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

// The local calendar of the library: the years 100 to 9999. A UTC second
// more than a day outside them cannot be local inside them in any zone.
constexpr auto kFirstLocal = date::local_days{date::year{100} / 1 / 1};
constexpr auto kEndLocal = date::local_days{date::year{10000} / 1 / 1};
constexpr std::int64_t kFirstUtc = (std::int64_t{kFirstLocal.time_since_epoch().count()} - 1) * 86400;
constexpr std::int64_t kEndUtc = (std::int64_t{kEndLocal.time_since_epoch().count()} + 1) * 86400;

// Converts time stamps of one zone, keeping the offset of the last one for
// as long as it holds (one zone-database lookup per offset change).
class Converter {
 public:
  Converter(std::string_view zone, TimestampUnit unit) : zone_(Locate(zone)), perSecond_(PerSecond(unit)) {}

  // Nothing for a time stamp whose local date lies outside the years 100 to 9999.
  std::optional<LocalTime> operator()(std::int64_t timestamp) {
    // Floor to the second, before the epoch too.
    std::int64_t s = timestamp / perSecond_;
    if (timestamp % perSecond_ < 0) --s;
    if (s < kFirstUtc || s >= kEndUtc) return std::nullopt;
    if (!(s >= begin_ && s < end_)) {
      const date::sys_info info = zone_->get_info(Seconds{seconds{s}});
      begin_ = info.begin.time_since_epoch().count();
      end_ = info.end.time_since_epoch().count();
      offset_ = info.offset.count();
    }
    const std::int64_t local = s + offset_;
    const auto days = date::floor<date::days>(date::local_seconds{seconds{local}});
    if (days < kFirstLocal || days >= kEndLocal) return std::nullopt;
    const date::year_month_day ymd{days};
    const std::int64_t sod = local - std::int64_t{days.time_since_epoch().count()} * 86400;
    LocalTime out;
    out.calendarDate = static_cast<std::uint32_t>(static_cast<int>(ymd.year())) * 10000u +
                       static_cast<unsigned>(ymd.month()) * 100u + static_cast<unsigned>(ymd.day());
    out.timeOfDay = static_cast<std::uint32_t>(sod / 3600 * 10000 + sod / 60 % 60 * 100 + sod % 60);
    return out;
  }

 private:
  const date::time_zone* zone_;
  std::int64_t perSecond_;
  std::int64_t begin_ = 0;
  std::int64_t end_ = 0;  // empty range: the first time stamp looks up
  std::int64_t offset_ = 0;
};

[[noreturn]] void OutOfRange(std::int64_t timestamp, std::string_view zone, const std::string& where) {
  throw std::out_of_range("time stamp " + std::to_string(timestamp) + where +
                          " lies outside the years 100 to 9999 in " + std::string(zone));
}

}  // namespace

bool IsKnownZone(std::string_view zone) {
  try {
    Locate(zone);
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
  for (std::size_t i = 0; i < count; ++i) {
    const auto local = convert(timestamps[i]);
    if (!local) OutOfRange(timestamps[i], zone, " at index " + std::to_string(i));
    calendarDate[i] = local->calendarDate;
    timeOfDay[i] = local->timeOfDay;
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
