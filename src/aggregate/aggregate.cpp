#include "voKUtil/Aggregate.h"

#include <algorithm>
#include <cstddef>

#include "aggregate/tick_fold.h"
#include "records/bar_rules.h"
#include "records/record_of.h"
#include "records/sec_time_order.h"

namespace KUtil {

namespace {

using detail::IsRealBar;
using detail::RecordOf;

template <typename Ticks>
sec_K MergeTicks(const Ticks& ticks) {
  if (ticks.empty()) return sec_K{};
  // One pass for the volume and the extreme prices. A NaN makes the order
  // partial; minmax_element's choice then depends on how it pairs the ticks,
  // so that case asks minmax_element itself.
  detail::TickFold fold;
  for (const auto& item : ticks) {
    const tick_K* t = RecordOf(item);
    if (t == nullptr) return sec_K{};
    fold.Add(t->price, t->volume);
  }
  if (fold.unordered) {
    const auto [low, high] = std::minmax_element(
        ticks.begin(), ticks.end(),
        [](const auto& a, const auto& b) { return RecordOf(a)->price < RecordOf(b)->price; });
    fold.low = RecordOf(*low)->price;
    fold.high = RecordOf(*high)->price;
  }
  sec_K bar;
  bar.time = RecordOf(ticks.front())->time;
  bar.volume = fold.volume;
  bar.close = fold.close;
  bar.open = fold.open;
  bar.high = fold.high;
  bar.low = fold.low;
  bar.flags = 0;
  bar.firstSeq = -1;
  bar.lastSeq = -1;
  return bar;
}

template <typename Ticks>
day_K DayOfTicks(const Ticks& ticks) {
  // An empty input or a null tick gives the default bar, whose fields are
  // those of the default day_K.
  const sec_K bar = MergeTicks(ticks);
  return day_K{bar.time.tradeDate, bar.volume, bar.close, bar.open, bar.high, bar.low};
}

// One pass over the bars. While no real bar has been seen, high and low
// follow the faked bar with the latest time stamp (the first of equal ones);
// from the first real bar on they follow the real bars alone, since a real
// choice only yields to a real bar with a strictly higher high (lower low).
template <typename Bars>
day_K DayOfBars(const Bars& bars) {
  const std::size_t n = bars.size();
  if (n == 0 || RecordOf(bars.front()) == nullptr) return day_K{};
  double volume = 0.0;
  const sec_K* latestFaked = RecordOf(bars.front());
  std::size_t i = 0;
  for (; i < n; ++i) {
    const sec_K* b = RecordOf(bars[i]);
    if (b == nullptr) return day_K{};
    if (IsRealBar(*b)) break;
    volume += b->volume;
    if (detail::Earlier(latestFaked->time, b->time)) latestFaked = b;
  }
  day_K day;
  day.date = RecordOf(bars.front())->time.tradeDate;
  if (i == n) {
    day.volume = volume;
    day.close = RecordOf(bars.back())->close;
    day.high = latestFaked->high;
    day.low = latestFaked->low;
    return day;  // open stays InvalidDoubleValue: no bar is real
  }
  const sec_K* firstReal = RecordOf(bars[i]);
  double high = firstReal->high;
  double low = firstReal->low;
  for (; i < n; ++i) {
    const sec_K* b = RecordOf(bars[i]);
    if (b == nullptr) return day_K{};
    volume += b->volume;
    // Selects rather than branches: real and faked bars come in any order.
    // A NaN compares false and so never displaces the choice.
    const bool real = IsRealBar(*b);
    high = (real & (b->high > high)) ? b->high : high;
    low = (real & (b->low < low)) ? b->low : low;
  }
  day.volume = volume;
  day.close = RecordOf(bars.back())->close;
  day.open = firstReal->open;
  day.high = high;
  day.low = low;
  return day;
}

}  // namespace

sec_K MergeSecK(const std::vector<tick_K>& ticks) { return MergeTicks(ticks); }
sec_K MergeSecK(const std::vector<std::shared_ptr<const tick_K>>& ticks) {
  return MergeTicks(ticks);
}
day_K MergeDayK(const std::vector<tick_K>& ticks) { return DayOfTicks(ticks); }
day_K MergeDayK(const std::vector<std::shared_ptr<const tick_K>>& ticks) {
  return DayOfTicks(ticks);
}
day_K MergeDayK(const std::vector<sec_K>& bars) { return DayOfBars(bars); }
day_K MergeDayK(const std::vector<std::shared_ptr<const sec_K>>& bars) {
  return DayOfBars(bars);
}

day_K TickK2DayK(const tick_K& tick) {
  return day_K{tick.time.tradeDate, tick.volume, tick.price, tick.price, tick.price,
               tick.price};
}

}  // namespace KUtil
