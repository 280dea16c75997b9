// MergeDayK over a million second bars, value and shared.
#include <mutex>

#include "data.h"
#include "suite.h"
#include "voKUtil/Aggregate.h"

namespace bench {
namespace {

constexpr std::size_t kBars = 1000000;

const std::vector<sec_K>& ValueBars() {
  static const auto bars = SecondBars(kBars, 20240301, 30, 100);
  return bars;
}
const std::vector<std::shared_ptr<const sec_K>>& SharedBars() {
  static const auto bars = Share(ValueBars());
  return bars;
}

// The least any implementation must do: one pass that sums every volume,
// follows the high and low of the real bars and keeps the first real open.
// Before the first real bar the choice follows the latest faked time stamp.
template <typename Bars>
day_K LimitDayOfBars(const Bars& bars) {
  const std::size_t n = bars.size();
  if (n == 0) return day_K{};
  double volume = 0.0;
  std::size_t i = 0;
  const sec_K* latestFaked = &Ref(bars[0]);
  for (; i < n; ++i) {
    const sec_K& b = Ref(bars[i]);
    if (b.flags & KUtil::RealBarFlag) break;
    volume += b.volume;
    if (latestFaked->time < b.time) latestFaked = &b;
  }
  day_K day;
  day.date = Ref(bars[0]).time.tradeDate;
  day.close = Ref(bars[n - 1]).close;
  if (i == n) {
    day.volume = volume;
    day.high = latestFaked->high;
    day.low = latestFaked->low;
    return day;
  }
  const sec_K& first = Ref(bars[i]);
  double high = first.high, low = first.low;
  day.open = first.open;
  for (; i < n; ++i) {
    const sec_K& b = Ref(bars[i]);
    volume += b.volume;
    // Selects rather than branches: real and faked bars are interleaved at random.
    const bool real = (b.flags & KUtil::RealBarFlag) != 0;
    high = (real & (b.high > high)) ? b.high : high;
    low = (real & (b.low < low)) ? b.low : low;
  }
  day.volume = volume;
  day.high = high;
  day.low = low;
  return day;
}

template <typename Bars>
auto MergeDayKCase(const Bars& (*data)()) {
  return [data] {
    const Bars& bars = data();
    static std::once_flag checked;
    std::call_once(checked, [&] {
      if (!SameDay(KUtil::MergeDayK(bars), LimitDayOfBars(bars))) Disagree("MergeDayK");
    });
    return [&bars] { benchmark::DoNotOptimize(KUtil::MergeDayK(bars)); };
  };
}

template <typename Bars>
auto LimitCase(const Bars& (*data)()) {
  return [data] {
    const Bars& bars = data();
    return [&bars] { benchmark::DoNotOptimize(LimitDayOfBars(bars)); };
  };
}

void Register() {
  Pair("MergeDayK/value/1000000", kBars, MergeDayKCase(&ValueBars), LimitCase(&ValueBars));
  Pair("MergeDayK/shared/1000000", kBars, MergeDayKCase(&SharedBars), LimitCase(&SharedBars));
}

Registration registration{Register};

}  // namespace
}  // namespace bench
