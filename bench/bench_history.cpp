// BuildBars over a whole history: 10^7 ticks over 20 trading days with a
// night session over midnight, at one-minute bars, and 10^5 ticks over the
// same days, where the cost of a call outside the tick loop (laying out each
// day's slots, emitting the bars) shows. Next to the limit (one
// plain pass that finds each tick's slot by a moving cursor over a grid laid
// out beforehand and folds it into that slot's bar) and to the per-day path
// (the day's slots, each slot's ticks gathered and put through MergeSecK).
// The call on 1, 2, 4 and 8 threads is set beside the read limit on as many
// threads (each reads its share of the four columns once).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data.h"
#include "read_once.h"
#include "suite.h"
#include "support/tick_columns.h"
#include "voKUtil/Aggregate.h"
#include "voKUtil/InfoBars.h"
#include "voKUtil/TradingCalendar.h"

namespace bench {
namespace {

constexpr std::size_t kTicks = 10'000'000;
constexpr std::size_t kFewTicks = 100'000;
constexpr std::size_t kManyTicks = 100'000'000;
constexpr std::size_t kDays = 20;
constexpr std::uint32_t kFirstDay = 20240311;  // a Monday
const char* const kTemplate = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00";

struct History : tick_columns::Ticks {
  KUtil::TradingCalendar calendar;
  KUtil::SessionTemplate sessions;
  std::vector<std::uint32_t> days;
};

// Seconds from 2024-03-01 00:00 (before the first night session) to the
// date's 00:00: days since an arbitrary origin are enough within one year,
// the library's own moments are not needed to lay the grid.
std::int64_t DayBase(std::uint32_t date) {
  std::int64_t n = 0;
  for (std::uint32_t d = 20240301; d < date; d = AddDays(d, 1)) ++n;
  return n * 86400;
}

std::int64_t Moment(std::uint32_t date, std::uint32_t time) {
  return DayBase(date) + SecondOfDay(time);
}

// A uniform number in [0, 1) of stream `seed`.
double Uniform(std::uint64_t seed, std::uint64_t i) {
  return static_cast<double>(Mix(seed, i) >> 11) * 0x1.0p-53;
}

// Ticks as a feed of one busy instrument writes them: each tick in a
// one-minute slot of the 20 trading days drawn at random (so the slots hold
// different numbers of ticks) at a random second of it, in time order, many
// to a second and each second's count unknown in advance; prices a random
// walk of steps with a standard deviation of 0.2, rounded to 0.1; whole
// volumes 1 to 19. The calendar has one holiday in the four weeks.
History MakeHistory(std::size_t ticks) {
  {
    History h;
    h.calendar.holidays = {20240329};
    h.sessions = KUtil::ParseSessionTemplate(kTemplate);
    h.days = KUtil::GetTradingDays(h.calendar, kFirstDay, AddDays(kFirstDay, 40));
    h.days.resize(kDays);
    std::vector<sec_time> slots;  // each one-minute slot's start
    for (const std::uint32_t day : h.days) {
      for (const auto& slot : KUtil::GetTradingDaySlots(FreqMin1, h.calendar, h.sessions, day)) {
        slots.push_back(slot.first);
      }
    }
    MinuteSlotTicks(slots, ticks, 21, h.date, h.time);
    h.price.reserve(ticks);
    h.volume.reserve(ticks);
    double walk = 3500.0;
    for (std::size_t i = 0; i < ticks; ++i) {
      // The sum of three uniforms less 1.5 has a standard deviation of 0.5.
      walk += (Uniform(13, i) + Uniform(14, i) + Uniform(15, i) - 1.5) * 0.4;
      h.price.push_back(std::round(walk * 10) / 10);
      h.volume.push_back(static_cast<double>(1 + Mix(5, i) % 19));
    }
    return h;
  }
}

// The history of `ticks` ticks, made once.
template <std::size_t ticks>
const History& Data() {
  return MadeOnce<MakeHistory, ticks>();
}

struct LimitBars {
  std::vector<double> open, high, low, close, volume;
  std::vector<std::size_t> slot;
};

// The grid of every slot of the history as moments, laid out once, outside
// the timed loop.
struct Grid {
  std::vector<std::int64_t> start, end;
};
const Grid& LimitGrid() {
  static const Grid g = [] {
    Grid g;
    const History& h = Data<kFewTicks>();  // every history has the same days
    for (const std::uint32_t day : h.days) {
      for (const auto& [s, e] : KUtil::GetTradingDaySlots(FreqMin1, h.calendar, h.sessions, day)) {
        g.start.push_back(Moment(s.calendarDate, s.timeOfDay));
        g.end.push_back(Moment(e.calendarDate, e.timeOfDay));
      }
    }
    return g;
  }();
  return g;
}

// One pass: the moment of each tick (its date's base kept while the date
// stays), the cursor moved on while the tick lies past the slot's end, the
// tick folded into the open bar, which is held in locals and stored when the
// slot changes.
LimitBars Limit(const History& h) {
  const Grid& g = LimitGrid();
  // At most one bar a slot: the columns are sized once, so that the loop
  // calls nothing and keeps its fold in registers.
  LimitBars out;
  for (auto* column : {&out.open, &out.high, &out.low, &out.close, &out.volume}) {
    column->resize(g.start.size());
  }
  out.slot.resize(g.start.size());
  std::size_t bars = 0;
  const auto store = [&out, &bars](std::size_t slot, double open, double high, double low,
                                   double close, double volume) {
    out.slot[bars] = slot;
    out.open[bars] = open;
    out.high[bars] = high;
    out.low[bars] = low;
    out.close[bars] = close;
    out.volume[bars] = volume;
    ++bars;
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t n = h.date.size();
  const std::size_t slots = g.start.size();
  const std::uint32_t* dates = h.date.data();
  const std::uint32_t* times = h.time.data();
  const double* prices = h.price.data();
  const double* volumes = h.volume.data();
  const std::int64_t* starts = g.start.data();
  const std::int64_t* ends = g.end.data();
  std::size_t s = 0;
  std::size_t bar = kNone;
  double first = 0, high = 0, low = 0, close = 0, volume = 0;
  std::uint32_t date = 0;
  std::int64_t base = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (dates[i] != date) {
      date = dates[i];
      base = DayBase(date);
    }
    const std::int64_t m = base + SecondOfDay(times[i]);
    while (s + 1 < slots && m >= ends[s] && !(m == ends[s] && starts[s + 1] != m)) ++s;
    if (m < starts[s]) continue;
    const double p = prices[i];
    if (bar != s) {
      if (bar != kNone) store(bar, first, high, low, close, volume);
      bar = s;
      first = high = low = close = p;
      volume = volumes[i];
      continue;
    }
    high = p < high ? high : p;
    low = p < low ? p : low;
    close = p;
    volume += volumes[i];
  }
  if (bar != kNone) store(bar, first, high, low, close, volume);
  for (auto* column : {&out.open, &out.high, &out.low, &out.close, &out.volume}) column->resize(bars);
  out.slot.resize(bars);
  return out;
}

// The per-day path: each trading day's slots, each slot's ticks gathered as
// tick_K records and put through MergeSecK.
std::vector<sec_K> PerDayPath(const History& h) {
  std::vector<sec_K> bars;
  std::size_t i = 0;
  std::vector<tick_K> group;
  for (const std::uint32_t day : h.days) {
    const auto slots = KUtil::GetTradingDaySlots(FreqMin1, h.calendar, h.sessions, day);
    for (std::size_t s = 0; s < slots.size(); ++s) {
      group.clear();
      const bool last = s + 1 == slots.size() || !(slots[s].second == slots[s + 1].first);
      for (; i < h.date.size(); ++i) {
        const sec_time t{day, h.date[i], h.time[i]};
        if (t < slots[s].first) continue;
        if (!(t < slots[s].second) && !(last && t == slots[s].second)) break;
        tick_K k;
        k.time = t;
        k.price = h.price[i];
        k.volume = h.volume[i];
        group.push_back(k);
      }
      if (group.empty()) continue;
      sec_K bar = KUtil::MergeSecK(group);
      bar.time = slots[s].first;
      bar.flags |= KUtil::RealBarFlag;
      bars.push_back(bar);
    }
  }
  return bars;
}

bool SameBars(const std::vector<sec_K>& a, const std::vector<sec_K>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Checks once per history that BuildBars, the per-day path and the limit
// agree on it.
template <std::size_t ticks>
void Check() {
  static std::once_flag checked;
  std::call_once(checked, [] {
    const History& h = Data<ticks>();
    const auto lib = KUtil::BuildSecBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false});
    const auto perDay = PerDayPath(h);
    const LimitBars limit = Limit(h);
    if (!lib.summary.sorted || lib.summary.used != ticks || !SameBars(lib.bars, perDay)) {
      Disagree("BuildBars against the per-day path");
    }
    bool same = limit.open.size() == lib.bars.size();
    for (std::size_t k = 0; same && k < limit.open.size(); ++k) {
      const sec_K& b = lib.bars[k];
      same = b.open == limit.open[k] && b.high == limit.high[k] && b.low == limit.low[k] &&
             b.close == limit.close[k] && b.volume == limit.volume[k];
    }
    if (!same) Disagree("BuildBars against its limit");
  });
}

template <std::size_t ticks>
auto BuildBarsBody() {
  Check<ticks>();
  return [] {
    const History& h = Data<ticks>();
    benchmark::DoNotOptimize(
        KUtil::BuildBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false}));
  };
}

// Every field a time bar takes (or those without the signed volumes), open
// interest from a column of its own, the sides by the tick rule; checked once
// to give BuildBars' bars.
template <std::size_t ticks, std::uint32_t kFields = KUtil::InfoFieldTimeBars>
auto AllFieldsBody() {
  Check<ticks>();
  static const std::vector<double> interest = [] {
    const History& h = Data<ticks>();
    std::vector<double> v(h.price.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(100000 + i % 977);
    return v;
  }();
  KUtil::BarFieldOptions fields;
  fields.fields = kFields;
  fields.multiplier = 10;
  static std::once_flag checked;
  std::call_once(checked, [&] {
    const History& h = Data<ticks>();
    const auto with = KUtil::BuildBarsWithFields(h.Columns(), h.calendar, h.sessions, {FreqMin1, false}, {}, fields,
                                                 nullptr, interest.data());
    const auto plain = KUtil::BuildBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false});
    if (with.bars.bars.close != plain.bars.close || with.bars.bars.volume != plain.bars.volume ||
        with.bars.vwap.size() != plain.bars.close.size()) {
      Disagree("BuildBarsWithFields against BuildBars");
    }
  });
  return [fields] {
    const History& h = Data<ticks>();
    benchmark::DoNotOptimize(KUtil::BuildBarsWithFields(h.Columns(), h.calendar, h.sessions, {FreqMin1, false}, {},
                                                        fields, nullptr, interest.data()));
  };
}

// BuildBars on `threads` threads, its bars checked once against those of
// one thread.
template <std::size_t ticks, std::uint32_t threads>
auto ThreadedBody() {
  Check<ticks>();
  static std::once_flag checked;
  std::call_once(checked, [] {
    const History& h = Data<ticks>();
    const auto one = KUtil::BuildBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false});
    const auto many = KUtil::BuildBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false},
                                       KUtil::BarRules{}, KUtil::BuildOptions{threads});
    const auto same = [](const auto& a, const auto& b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
    };
    if (!same(one.bars.open, many.bars.open) || !same(one.bars.high, many.bars.high) ||
        !same(one.bars.low, many.bars.low) || !same(one.bars.close, many.bars.close) ||
        !same(one.bars.volume, many.bars.volume) || !same(one.bars.timeOfDay, many.bars.timeOfDay) ||
        one.summary.tradingDays != many.summary.tradingDays || one.summary.used != many.summary.used) {
      Disagree("BuildBars on threads against one thread");
    }
  });
  return [] {
    const History& h = Data<ticks>();
    benchmark::DoNotOptimize(KUtil::BuildBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false},
                                              KUtil::BarRules{}, KUtil::BuildOptions{threads}));
  };
}

// The read limit on `threads` threads: the four columns cut into equal
// shares, each summed once on a thread of its own (the calling thread takes
// the first), as a threaded bar builder must at least read them.
using ReadSums = ColumnSums;

ReadSums ReadShare(const History& h, std::size_t begin, std::size_t end) {
  return ReadColumnsOnce(h.date.data(), h.time.data(), h.price.data(), h.volume.data(), begin, end);
}

ReadSums ReadOnThreads(const History& h, std::size_t threads) {
  const std::size_t n = h.date.size();
  // One share a cache line apart, so that no two threads write one line.
  struct alignas(64) Share {
    ReadSums sums;
  };
  std::vector<Share> shares(threads);
  const auto run = [&](std::size_t t) {
    shares[t].sums = ReadShare(h, n / threads * t, t + 1 == threads ? n : n / threads * (t + 1));
  };
  std::vector<std::thread> others;
  others.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) others.emplace_back(run, t);
  run(0);
  for (auto& t : others) t.join();
  ReadSums all;
  for (const Share& s : shares) {
    all.date += s.sums.date;
    all.time += s.sums.time;
    all.price += s.sums.price;
    all.volume += s.sums.volume;
  }
  return all;
}

template <std::size_t ticks, std::uint32_t threads>
auto ReadOnThreadsBody() {
  static std::once_flag checked;
  std::call_once(checked, [] {
    // Whole volumes: their sum is exact in any order, so the shares must
    // give the one-thread sum, and the bars' volumes add up to it.
    const History& h = Data<ticks>();
    const ReadSums sums = ReadOnThreads(h, threads);
    const auto bars = KUtil::BuildBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false});
    double volume = 0;
    for (const double v : bars.bars.volume) volume += v;
    if (sums.volume != volume || bars.summary.used != ticks) Disagree("the read limit on threads against BuildBars");
  });
  return [] { benchmark::DoNotOptimize(ReadOnThreads(Data<ticks>(), threads)); };
}

template <std::size_t ticks, std::uint32_t threads>
void ThreadCase(const std::string& name) {
  Case(name + std::to_string(threads), ticks, ThreadedBody<ticks, threads>)->UseRealTime();
  Case("Limit/" + name + std::to_string(threads), ticks, ReadOnThreadsBody<ticks, threads>)->UseRealTime();
}

template <std::size_t ticks>
void ThreadCases(const std::string& name) {
  ThreadCase<ticks, 1>(name);
  ThreadCase<ticks, 2>(name);
  ThreadCase<ticks, 4>(name);
  ThreadCase<ticks, 8>(name);
}

template <std::size_t ticks>
auto LimitBody() {
  Check<ticks>();
  return [] { benchmark::DoNotOptimize(Limit(Data<ticks>())); };
}

// 5000 holidays, one a weekday in turn from 2000 on.
const KUtil::TradingCalendar& ManyHolidays() {
  static const KUtil::TradingCalendar calendar = [] {
    KUtil::TradingCalendar c;
    const auto days = KUtil::GetTradingDays(c, 20000101, 20991231);
    for (std::size_t k = 0; k < 5000; ++k) c.holidays.push_back(days[k * 3]);
    return c;
  }();
  return calendar;
}

// One scalar query, IsTradingDay, on a calendar given as it is and indexed.
template <bool kIndexed, bool kHolidays>
auto IsTradingDayBody() {
  const KUtil::TradingCalendar calendar = kHolidays ? ManyHolidays() : KUtil::TradingCalendar{};
  auto indexed = std::make_shared<const KUtil::IndexedCalendar>(calendar);
  return [calendar, indexed] {
    if constexpr (kIndexed) {
      benchmark::DoNotOptimize(indexed->IsTradingDay(20240315));
    } else {
      benchmark::DoNotOptimize(KUtil::IsTradingDay(calendar, 20240315));
    }
  };
}

// The history's calendar with ten years of holidays and overrides around
// the 20 days (none in them, so the bars are the same): what a production
// calendar adds to every call.
const KUtil::TradingCalendar& LongCalendar() {
  static const KUtil::TradingCalendar calendar = [] {
    KUtil::TradingCalendar c = Data<kFewTicks>().calendar;
    const std::uint32_t from = AddDays(kFirstDay, -1);
    const std::uint32_t to = AddDays(kFirstDay, 40);
    const auto days = KUtil::GetTradingDays(c, 20150105, 20251231);
    for (std::size_t k = 0; k < days.size(); k += 5) {
      const std::uint32_t d = days[k];
      if (d >= from && d <= to) continue;
      switch (k / 5 % 8) {
        case 0:
        case 1:
        case 2:
          c.holidays.push_back(d);
          break;
        case 3:
          c.overrides.push_back({d, KUtil::DayOverrideKind::EarlyClose, 113000, {}});
          break;
        case 4:
          c.overrides.push_back({d, KUtil::DayOverrideKind::NoNight, 0, {}});
          break;
        case 5:
          c.overrides.push_back({d, KUtil::DayOverrideKind::Sessions, 0,
                                 KUtil::ParseSessionTemplate("09:00-11:30,13:30-15:00")});
          break;
        default:
          break;
      }
    }
    std::sort(c.holidays.begin(), c.holidays.end());
    KUtil::CheckCalendar(c, Data<kFewTicks>().sessions);
    return c;
  }();
  return calendar;
}

void Register() {
  // The ratio to the same query with no holidays: near 1 when indexed once.
  Pair("Calendar/IsTradingDay/indexed_5000_holidays", 1, IsTradingDayBody<true, true>,
       IsTradingDayBody<true, false>);
  Pair("Calendar/IsTradingDay/plain_5000_holidays", 1, IsTradingDayBody<false, true>,
       IsTradingDayBody<false, false>);
  Pair("History/BuildBars/1m_20days", kTicks, BuildBarsBody<kTicks>, LimitBody<kTicks>);
  // Time bars with every field against the same bars without them.
  Pair("History/BuildBarsWithFields/1m_20days_all_fields", kTicks, AllFieldsBody<kTicks>, BuildBarsBody<kTicks>);
  constexpr std::uint32_t kUnsigned =
      KUtil::InfoFieldTimeBars & ~(KUtil::InfoFieldBuyVolume | KUtil::InfoFieldSellVolume);
  Pair("History/BuildBarsWithFields/1m_20days_unsigned_fields", kTicks, AllFieldsBody<kTicks, kUnsigned>,
       BuildBarsBody<kTicks>);
  Pair(
      "History/PerDayPath/1m_20days", kTicks,
      [] {
        Check<kTicks>();
        return [] { benchmark::DoNotOptimize(PerDayPath(Data<kTicks>())); };
      },
      LimitBody<kTicks>);
  // BuildBars on 1, 2, 4 and 8 threads, timed by the wall clock; 10^8 ticks
  // under VOKUTIL_BENCH_MAX_TICKS (the smoke run stops at 10^7).
  const char* cap = std::getenv("VOKUTIL_BENCH_MAX_TICKS");
  const std::size_t most = cap != nullptr ? std::strtoull(cap, nullptr, 10) : ~std::size_t{0};
  ThreadCases<kTicks>("History/BuildBars/1m_20days_threads_");
  if (most >= kManyTicks) ThreadCases<kManyTicks>("History/BuildBars/1m_20days_100m_ticks_threads_");
  // About 5 ticks a slot: the per-call cost of laying out the days and
  // emitting the bars weighs as much as the ticks.
  Pair("History/BuildBars/1m_20days_100k_ticks", kFewTicks, BuildBarsBody<kFewTicks>,
       LimitBody<kFewTicks>);
  // The same call under a calendar of ten years, beside it under the
  // history's own: the ratio is the cost of the calendar's checks and index.
  Pair(
      "Calendar/BuildBars/1m_20days_100k_ticks_10y_calendar", kFewTicks,
      [] {
        const History& h = Data<kFewTicks>();
        const auto own = KUtil::BuildSecBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false});
        const auto longer = KUtil::BuildSecBars(h.Columns(), LongCalendar(), h.sessions, {FreqMin1, false});
        if (!SameBars(own.bars, longer.bars)) Disagree("BuildBars under a long calendar");
        return [] {
          const History& d = Data<kFewTicks>();
          benchmark::DoNotOptimize(KUtil::BuildBars(d.Columns(), LongCalendar(), d.sessions, {FreqMin1, false}));
        };
      },
      BuildBarsBody<kFewTicks>);
}

Registration registration{Register};

}  // namespace
}  // namespace bench
