// The C++ side of the pandas comparison (bench/compare_pandas.py): the same
// generated data, the same work, and a --dump of the bars so the script can
// check that both sides agree before it compares their speed.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#include "data.h"
#include "suite.h"
#include "voFreq/Freq.h"
#include "voKUtil/Aggregate.h"
#include "voKUtil/Merge.h"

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
    // at or after the slot's end. A galloping search from the group's start
    // finds it: its probes stay among the ticks about to be copied, where a
    // binary search over the rest of the day would reach far into memory
    // that is not in the cache.
    const auto inSlot = [&](const tick_K& t) { return t.time < slot.second; };
    auto low = p;
    std::ptrdiff_t step = 1;
    while (ticks.end() - low > step && inSlot(low[step])) {
      low += step;
      step *= 2;
    }
    const auto high = ticks.end() - low > step ? low + step : ticks.end();
    const auto q = std::partition_point(low, high, inSlot);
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

// ---- one-second bars into one-minute bars (MergeHighFreqSecK) ----

using SharedSecs = std::vector<std::shared_ptr<const sec_K>>;
using SharedDays = std::vector<std::shared_ptr<const day_K>>;

// A day of real one-second bars: the rules of MergeHighFreqSecK and of
// resample('1min') coincide when every bar is real.
const SharedSecs& SecondBarsOfDay() {
  static const auto bars = Share(SecondBars(86400, kTickDate, 0, 600));
  return bars;
}

std::vector<sec_K> Values(const SharedSecs& bars) {
  std::vector<sec_K> out;
  for (const auto& b : bars) {
    if (b) out.push_back(*b);
  }
  return out;
}

void DumpSeconds() {
  PrintBars(Values(KUtil::MergeHighFreqSecK(SecondBarsOfDay(), MinuteSlots(), 0).first));
}

// ---- day bars into week, month, quarter and year bars (Merge) ----

constexpr std::size_t kDays = 2520;  // ten years of weekdays
const std::vector<day_K>& DaysValue() {
  static const auto days = DayBars(kDays, 20140102, 700);
  return days;
}
const SharedDays& DaysShared() {
  static const auto days = Share(DaysValue());
  return days;
}

// The engine's way: each day bar as it arrives is merged into the period
// series built so far, the stored part complete up to the previous day.
template <typename Series>
Series FoldBarByBar(FrequencyType freq, const Series& days) {
  Series series;
  std::uint32_t dbDate = 0;
  for (const auto& day : days) {
    const std::uint32_t date = Ref(day).date;
    series = KUtil::Merge(freq, series, dbDate, day, date).first;
    dbDate = date;
  }
  return series;
}

// A history folded in one pass: each day is merged into a series that holds
// only the open period bar. Merge folds into the last bar or appends a new
// one and passes every earlier bar through, so the bars are those of the
// bar-by-bar fold, without copying the history built so far on every day.
template <typename Series>
Series FoldInOnePass(FrequencyType freq, const Series& days) {
  Series series;
  Series open;
  for (const auto& day : days) {
    // dbDate 0 is no date: the skip test never holds.
    Series merged = KUtil::Merge(freq, open, 0u, day, Ref(day).date).first;
    if (merged.size() == 2) {
      series.push_back(std::move(merged.front()));
      merged.erase(merged.begin());
    }
    open = std::move(merged);
  }
  series.insert(series.end(), open.begin(), open.end());
  return series;
}

template <typename Series>
bool SameSeries(const Series& got, const std::vector<day_K>& want) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!SameDay(Ref(got[i]), want[i])) return false;
  }
  return true;
}

template <FrequencyType F>
void DumpPeriods() {
  std::printf("date,open,high,low,close,volume\n");
  for (const day_K& d : FoldBarByBar(F, DaysValue())) {
    std::printf("%u,%.17g,%.17g,%.17g,%.17g,%.17g\n", d.date, d.open, d.high, d.low, d.close,
                d.volume);
  }
}

template <FrequencyType F>
void PeriodCases(const std::string& period) {
  AddDump("days_to_" + period, DumpPeriods<F>);
  const std::string n = std::to_string(kDays);
  // The dump is the value bar-by-bar fold; the other three must give it too.
  static std::once_flag checked;
  const auto check = [] {
    std::call_once(checked, [] {
      const auto want = FoldBarByBar(F, DaysValue());
      if (!SameSeries(FoldBarByBar(F, DaysShared()), want) ||
          !SameSeries(FoldInOnePass(F, DaysValue()), want) ||
          !SameSeries(FoldInOnePass(F, DaysShared()), want)) {
        Disagree("bar-by-bar and one-pass period folds");
      }
    });
  };
  Case("Peer/DaysTo_" + period + "/value/" + n, kDays, [check] {
    check();
    return [&days = DaysValue()] { benchmark::DoNotOptimize(FoldBarByBar(F, days)); };
  });
  Case("Peer/DaysTo_" + period + "/shared/" + n, kDays, [check] {
    check();
    return [&days = DaysShared()] { benchmark::DoNotOptimize(FoldBarByBar(F, days)); };
  });
  Case("Peer/DaysTo_" + period + "/value/one_pass/" + n, kDays, [check] {
    check();
    return [&days = DaysValue()] { benchmark::DoNotOptimize(FoldInOnePass(F, days)); };
  });
  Case("Peer/DaysTo_" + period + "/shared/one_pass/" + n, kDays, [check] {
    check();
    return [&days = DaysShared()] { benchmark::DoNotOptimize(FoldInOnePass(F, days)); };
  });
}

void Register() {
  TicksCase<100000>();
  TicksCase<1000000>();

  AddDump("seconds_to_minute_bars", DumpSeconds);
  Case("Peer/SecondsToMinuteBars/86400", 86400, [] {
    return [&bars = SecondBarsOfDay(), &slots = MinuteSlots()] {
      benchmark::DoNotOptimize(KUtil::MergeHighFreqSecK(bars, slots, 0));
    };
  });

  PeriodCases<FreqWeek>("week");
  PeriodCases<FreqMonth>("month");
  PeriodCases<FreqQuarter>("quarter");
  PeriodCases<FreqYear>("year");
}

Registration registration{Register};

}  // namespace
}  // namespace bench
