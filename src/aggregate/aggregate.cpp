#include "voKUtil/Aggregate.h"

#include <algorithm>

namespace KUtil {

namespace {

// Value and shared inputs are read through one accessor, so both forms run
// the same code on the records the pointers designate.
const tick_K& Ref(const tick_K& t) { return t; }
const tick_K& Ref(const std::shared_ptr<const tick_K>& t) { return *t; }

template <typename T>
bool HasNull(const std::vector<T>&) { return false; }
template <typename T>
bool HasNull(const std::vector<std::shared_ptr<const T>>& v) {
  return std::any_of(v.begin(), v.end(), [](const auto& p) { return p == nullptr; });
}

template <typename Ticks>
sec_K MergeTicks(const Ticks& ticks) {
  if (ticks.empty() || HasNull(ticks)) return sec_K{};
  // minmax_element gives the first smallest and the last largest price.
  const auto [lowest, highest] = std::minmax_element(
      ticks.begin(), ticks.end(),
      [](const auto& a, const auto& b) { return Ref(a).price < Ref(b).price; });
  sec_K bar;
  bar.time = Ref(ticks.front()).time;
  bar.volume = 0.0;
  for (const auto& t : ticks) bar.volume += Ref(t).volume;
  bar.close = Ref(ticks.back()).price;
  bar.open = Ref(ticks.front()).price;
  bar.high = Ref(*highest).price;
  bar.low = Ref(*lowest).price;
  bar.flags = 0;
  bar.firstSeq = -1;
  bar.lastSeq = -1;
  return bar;
}

template <typename Ticks>
day_K DayOfTicks(const Ticks& ticks) {
  if (ticks.empty() || HasNull(ticks)) return day_K{};
  const sec_K bar = MergeTicks(ticks);
  return day_K{bar.time.tradeDate, bar.volume, bar.close, bar.open, bar.high, bar.low};
}

constexpr bool IsReal(const sec_K& b) { return (b.flags & 0x10) != 0; }

// The element's record, or null for an empty shared pointer.
const sec_K* Get(const sec_K& b) { return &b; }
const sec_K* Get(const std::shared_ptr<const sec_K>& b) { return b.get(); }

// One pass over the bars. While no real bar has been seen, high and low
// follow the faked bar with the latest time stamp (the first of equal ones);
// from the first real bar on they follow the real bars alone, since a real
// choice only yields to a real bar with a strictly higher high (lower low).
template <typename Bars>
day_K DayOfBars(const Bars& bars) {
  const std::size_t n = bars.size();
  if (n == 0 || Get(bars.front()) == nullptr) return day_K{};
  double volume = 0.0;
  const sec_K* latestFaked = Get(bars.front());
  std::size_t i = 0;
  for (; i < n; ++i) {
    const sec_K* b = Get(bars[i]);
    if (b == nullptr) return day_K{};
    if (IsReal(*b)) break;
    volume += b->volume;
    if (latestFaked->time < b->time) latestFaked = b;
  }
  day_K day;
  day.date = Get(bars.front())->time.tradeDate;
  if (i == n) {
    day.volume = volume;
    day.close = Get(bars.back())->close;
    day.high = latestFaked->high;
    day.low = latestFaked->low;
    return day;  // open stays InvalidDoubleValue: no bar is real
  }
  const sec_K* firstReal = Get(bars[i]);
  double high = firstReal->high;
  double low = firstReal->low;
  for (; i < n; ++i) {
    const sec_K* b = Get(bars[i]);
    if (b == nullptr) return day_K{};
    volume += b->volume;
    // Selects rather than branches: real and faked bars come in any order.
    // A NaN compares false and so never displaces the choice.
    const bool real = IsReal(*b);
    high = real & (b->high > high) ? b->high : high;
    low = real & (b->low < low) ? b->low : low;
  }
  day.volume = volume;
  day.close = Get(bars.back())->close;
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
