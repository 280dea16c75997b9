// Histories of ticks for the information-bar tests: columns built from named
// fields, and generated days with every kind of tick the walk must place.
#ifndef VOKUTIL_TESTS_SUPPORT_INFO_HISTORY_H
#define VOKUTIL_TESTS_SUPPORT_INFO_HISTORY_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "voKUtil/KUtil.h"

namespace info_history {

using KUtil::TickColumns;
using KUtil::TradingCalendar;

struct Ticks {
  std::vector<std::uint32_t> date, time;
  std::vector<double> price, volume;
  std::vector<std::int8_t> side;

  void Add(std::uint32_t d, std::uint32_t t, double p, double v) {
    date.push_back(d);
    time.push_back(t);
    price.push_back(p);
    volume.push_back(v);
  }
  TickColumns Columns() const {
    TickColumns c;
    c.count = date.size();
    c.calendarDate = date.data();
    c.timeOfDay = time.data();
    c.price = price.data();
    c.volume = volume.data();
    return c;
  }
};

struct History {
  TradingCalendar calendar;
  Ticks ticks;
};

inline std::uint32_t Hhmmss(std::uint32_t second) {
  return second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60;
}

// Days of ticks at any second of the day (some in breaks, at night, on
// weekends, now and then at a time that does not exist), with holidays,
// nights dropped and early closes in the calendar; prices on a 1/8 grid,
// integer volumes, some 0.
inline History Generate(std::mt19937& rng, int days, int ticksPerDay) {
  History h;
  const auto all = KUtil::GetTradingDays(TradingCalendar{0, {}, {}}, 20230102, 20301231);
  double price = 100.0;
  for (int d = 0; d < days; ++d) {
    const std::uint32_t date = all[static_cast<std::size_t>(d)];
    const bool weekday = KUtil::IsTradingDay(TradingCalendar{}, date);
    const unsigned roll = rng() % 100;
    if (weekday && roll < 6) {
      h.calendar.holidays.push_back(date);
    } else if (weekday && roll < 10) {
      h.calendar.overrides.push_back({date, KUtil::DayOverrideKind::NoNight, 0, {}});
    } else if (weekday && roll < 14) {
      h.calendar.overrides.push_back({date, KUtil::DayOverrideKind::EarlyClose, 110000, {}});
    }
    std::vector<std::uint32_t> times;
    for (int k = 0; k < ticksPerDay; ++k) {
      std::uint32_t time = Hhmmss(rng() % 86400);
      if (rng() % 50 == 0) time = time / 100 * 100 + 61;  // no such second
      times.push_back(time);
    }
    std::sort(times.begin(), times.end());
    for (const std::uint32_t time : times) {
      price += static_cast<double>(static_cast<int>(rng() % 5) - 2) / 8;
      h.ticks.Add(date, time, price, rng() % 20 == 0 ? 0.0 : static_cast<double>(1 + rng() % 30));
    }
  }
  return h;
}

inline const char* const kTemplates[] = {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00",
                                  "17:00-16:00; night=previous-calendar-day",
                                  "09:30-11:30,13:00-15:00"};

}  // namespace info_history

#endif  // VOKUTIL_TESTS_SUPPORT_INFO_HISTORY_H
