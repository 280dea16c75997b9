// The C++ side of the pandas comparison (bench/compare_pandas.py): the same
// generated data, the same work, and a --dump of the bars so the script can
// check that both sides agree before it compares their speed.
#include <algorithm>
#include <cstdio>

#include "data.h"
#include "suite.h"
#include "voKUtil/Aggregate.h"

namespace bench {
namespace {

constexpr std::uint32_t kTickDate = 20240315;
// A busy instrument's day, and ten times that.
template <std::size_t N>
const std::vector<tick_K>& Ticks() {
  static const auto ticks = DayTicks(N, kTickDate, 200);
  return ticks;
}
const Slots& MinuteSlots() {
  static const auto slots = DaySlots(kTickDate, 60);
  return slots;
}

// Groups a day's ticks by one-minute slot and makes each group's bar with
// MergeSecK, stamped with the slot's start: what resample('1min') does.
std::vector<sec_K> TicksToMinuteBars(const std::vector<tick_K>& ticks, const Slots& slots,
                                     std::vector<tick_K>& group) {
  std::vector<sec_K> bars;
  bars.reserve(slots.size());
  auto p = ticks.begin();
  for (const auto& slot : slots) {
    // The ticks are in time order: the slot's group ends at the first tick
    // at or after the slot's end.
    const auto q = std::partition_point(p, ticks.end(),
                                        [&](const tick_K& t) { return t.time < slot.second; });
    if (q != p) {
      group.assign(p, q);
      sec_K bar = KUtil::MergeSecK(group);
      bar.time = slot.first;
      bars.push_back(bar);
    }
    p = q;
  }
  return bars;
}

void PrintBars(const std::vector<sec_K>& bars) {
  std::printf("date,time,open,high,low,close,volume\n");
  for (const sec_K& b : bars) {
    std::printf("%u,%06u,%.17g,%.17g,%.17g,%.17g,%.17g\n", b.time.calendarDate, b.time.timeOfDay,
                b.open, b.high, b.low, b.close, b.volume);
  }
}

template <std::size_t N>
void DumpTicks() {
  std::vector<tick_K> group;
  PrintBars(TicksToMinuteBars(Ticks<N>(), MinuteSlots(), group));
}

template <std::size_t N>
void TicksCase() {
  const std::string n = std::to_string(N);
  AddDump("ticks_to_minute_bars/" + n, DumpTicks<N>);
  Case("Peer/TicksToMinuteBars/" + n, N, [] {
    return [&ticks = Ticks<N>(), &slots = MinuteSlots(), group = std::vector<tick_K>()]() mutable {
      benchmark::DoNotOptimize(TicksToMinuteBars(ticks, slots, group));
    };
  });
}

void Register() {
  TicksCase<100000>();
  TicksCase<1000000>();
}

Registration registration{Register};

}  // namespace
}  // namespace bench
