// One instrument's ticks held as vectors, handed to BuildBars as columns,
// and the bars that come out compared bit for bit.
#ifndef VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H
#define VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H

#include <cstdint>
#include <cstring>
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

// Bars compared bit for bit: NaN prices must come out the same as well.
inline bool SameBits(const sec_K& a, const sec_K& b) {
  return a.time.tradeDate == b.time.tradeDate && a.time.calendarDate == b.time.calendarDate &&
         a.time.timeOfDay == b.time.timeOfDay && std::memcmp(&a.volume, &b.volume, 8) == 0 &&
         std::memcmp(&a.close, &b.close, 8) == 0 && std::memcmp(&a.open, &b.open, 8) == 0 &&
         std::memcmp(&a.high, &b.high, 8) == 0 && std::memcmp(&a.low, &b.low, 8) == 0 &&
         a.flags == b.flags && a.firstSeq == b.firstSeq && a.lastSeq == b.lastSeq;
}

}  // namespace tick_columns

#endif  // VOKUTIL_TESTS_SUPPORT_TICK_COLUMNS_H
