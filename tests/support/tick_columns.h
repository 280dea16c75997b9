// One instrument's ticks held as vectors, handed to BuildBars as columns,
// and the bars that come out compared bit for bit.
#ifndef VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H
#define VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "voKUtil/Sessions.h"
#include "voKUtil/TradingCalendar.h"

namespace tick_columns {

struct Ticks {
  std::vector<std::uint32_t> date, time, tradeDate;  // tradeDate: empty for none
  std::vector<double> price, volume;

  void Add(std::uint32_t d, std::uint32_t t, double p, double v = 1) {
    date.push_back(d);
    time.push_back(t);
    price.push_back(p);
    volume.push_back(v);
  }
  KUtil::TickColumns Columns() const {
    KUtil::TickColumns c;
    c.count = date.size();
    c.calendarDate = date.data();
    c.timeOfDay = time.data();
    c.price = price.data();
    c.volume = volume.data();
    c.tradeDate = tradeDate.empty() ? nullptr : tradeDate.data();
    return c;
  }
};

// Ticks [from, from + count) of `all` as columns; a column `all` lacks
// stays none.
inline KUtil::TickColumns Slice(const KUtil::TickColumns& all, std::size_t from, std::size_t count) {
  const auto at = [from](const auto* column) { return column == nullptr ? nullptr : column + from; };
  KUtil::TickColumns c = all;
  c.count = count;
  c.calendarDate = at(all.calendarDate);
  c.timeOfDay = at(all.timeOfDay);
  c.price = at(all.price);
  c.volume = at(all.volume);
  c.tradeDate = at(all.tradeDate);
  c.orderKey = at(all.orderKey);
  return c;
}

// Bars compared bit for bit: NaN prices must come out the same as well.
inline bool SameBits(const sec_K& a, const sec_K& b) {
  return a.time.tradeDate == b.time.tradeDate && a.time.calendarDate == b.time.calendarDate &&
         a.time.timeOfDay == b.time.timeOfDay && std::memcmp(&a.volume, &b.volume, 8) == 0 &&
         std::memcmp(&a.close, &b.close, 8) == 0 && std::memcmp(&a.open, &b.open, 8) == 0 &&
         std::memcmp(&a.high, &b.high, 8) == 0 && std::memcmp(&a.low, &b.low, 8) == 0 &&
         a.flags == b.flags && a.firstSeq == b.firstSeq && a.lastSeq == b.lastSeq;
}

// The odds, in percent, with which a generated calendar makes a weekday a
// holiday, a day without its night or a day that closes early at 11:00
// (each odd on top of the one before), and a weekend day one that trades
// 09:00-11:30.
struct DayOdds {
  unsigned holiday, noNight, earlyClose, weekendSessions;
};

// The calendar days from `first` on, for generated histories.
inline std::vector<std::uint32_t> CalendarDays(std::uint32_t first) {
  return KUtil::GetTradingDays(KUtil::TradingCalendar{0, {}, {}}, first, 20301231);
}

struct DayRoll {
  bool weekday;   // Monday to Friday
  unsigned roll;  // the draw, 0 to 99
};

// What a generated calendar makes of `date`, by one draw of `rng`.
inline DayRoll RollDay(std::mt19937& rng, KUtil::TradingCalendar& calendar, std::uint32_t date,
                       const DayOdds& odds) {
  const bool weekday = KUtil::IsTradingDay(KUtil::TradingCalendar{}, date);
  const unsigned roll = rng() % 100;
  const unsigned noNight = odds.holiday + odds.noNight;
  const unsigned earlyClose = noNight + odds.earlyClose;
  if (weekday && roll < odds.holiday) {
    calendar.holidays.push_back(date);
  } else if (weekday && roll < noNight) {
    calendar.overrides.push_back({date, KUtil::DayOverrideKind::NoNight, 0, {}});
  } else if (weekday && roll < earlyClose) {
    calendar.overrides.push_back({date, KUtil::DayOverrideKind::EarlyClose, 110000, {}});
  } else if (!weekday && roll < odds.weekendSessions) {
    calendar.overrides.push_back(
        {date, KUtil::DayOverrideKind::Sessions, 0, KUtil::ParseSessionTemplate("09:00-11:30")});
  }
  return {weekday, roll};
}

}  // namespace tick_columns

#endif  // VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H
