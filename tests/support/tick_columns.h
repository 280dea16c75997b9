// One instrument's ticks held as vectors, handed to BuildBars as columns.
#ifndef VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H
#define VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H

#include <cstdint>
#include <vector>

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

}  // namespace tick_columns

#endif  // VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H
