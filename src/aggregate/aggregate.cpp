#include "voKUtil/Aggregate.h"

#include <algorithm>
#include <cstddef>

namespace KUtil {

namespace {

// Value and shared inputs are read through one accessor, so both forms run
// the same code on the records the pointers designate.
const tick_K& Ref(const tick_K& t) { return t; }
const tick_K& Ref(const std::shared_ptr<const tick_K>& t) { return *t; }
const sec_K& Ref(const sec_K& b) { return b; }
const sec_K& Ref(const std::shared_ptr<const sec_K>& b) { return *b; }

template <typename T>
bool HasNull(const std::vector<T>&) { return false; }
template <typename T>
bool HasNull(const std::vector<std::shared_ptr<const T>>& v) {
  return std::any_of(v.begin(), v.end(), [](const auto& p) { return p == nullptr; });
}

// Volumes summed in the order given, starting from 0.0 (so -0.0 sums to 0.0).
template <typename Records>
double SumVolume(const Records& records) {
  double sum = 0.0;
  for (const auto& r : records) sum += Ref(r).volume;
  return sum;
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
  bar.volume = SumVolume(ticks);
  bar.close = Ref(ticks.back()).price;
  bar.open = Ref(ticks.front()).price;
  bar.high = Ref(*highest).price;
  bar.low = Ref(*lowest).price;
  bar.flags = 0;
  bar.firstSeq = -1;
  bar.lastSeq = -1;
  return bar;
}

// The day bar of ticks is their second bar without flags and sequences; an
// unusable input already gives the default sec_K, whose fields are those of
// the default day_K.
template <typename Ticks>
day_K DayOfTicks(const Ticks& ticks) {
  const sec_K bar = MergeTicks(ticks);
  return day_K{bar.time.tradeDate, bar.volume, bar.close, bar.open, bar.high, bar.low};
}

constexpr bool IsReal(const sec_K& b) { return (b.flags & 0x10) != 0; }

// A real choice only yields to a real bar with a strictly higher high; a faked
// choice yields to any real bar, or to a faked bar with a later time stamp.
bool TakesHigh(const sec_K& choice, const sec_K& q) {
  if (IsReal(choice)) return IsReal(q) && q.high > choice.high;
  return IsReal(q) || choice.time < q.time;
}

// The same for the low, with a strictly lower low.
bool TakesLow(const sec_K& choice, const sec_K& p) {
  if (IsReal(choice)) return IsReal(p) && p.low < choice.low;
  return IsReal(p) || p.time > choice.time;
}

template <typename Bars>
day_K DayOfBars(const Bars& bars) {
  if (bars.empty() || HasNull(bars)) return day_K{};
  const sec_K& first = Ref(bars.front());
  const sec_K* openBar = IsReal(first) ? &first : nullptr;  // first real bar
  const sec_K* highBar = &first;  // choices start with the first bar
  const sec_K* lowBar = &first;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const sec_K& b = Ref(bars[i]);
    if (openBar == nullptr && IsReal(b)) openBar = &b;
    if (TakesHigh(*highBar, b)) highBar = &b;
    if (TakesLow(*lowBar, b)) lowBar = &b;
  }
  day_K day;
  day.date = first.time.tradeDate;
  day.volume = SumVolume(bars);
  day.close = Ref(bars.back()).close;
  day.open = openBar ? openBar->open : InvalidDoubleValue;
  day.high = highBar->high;
  day.low = lowBar->low;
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
