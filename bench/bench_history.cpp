// BuildBars over a whole history: 10^7 ticks over 20 trading days with a
// night session over midnight, at one-minute bars. Next to the limit (one
// plain pass that finds each tick's slot by a moving cursor over a grid laid
// out beforehand and folds it into that slot's bar) and to the per-day path
// (the day's slots, each slot's ticks gathered and put through MergeSecK).
#include <cstring>
#include <mutex>
#include <vector>

#include "data.h"
#include "suite.h"
#include "voKUtil/Aggregate.h"
#include "voKUtil/TradingCalendar.h"

namespace bench {
namespace {

constexpr std::size_t kTicks = 10'000'000;
constexpr std::size_t kDays = 20;
constexpr std::uint32_t kFirstDay = 20240311;  // a Monday
const char* const kTemplate = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00";

struct History {
  KUtil::TradingCalendar calendar;
  KUtil::SessionTemplate sessions;
  std::vector<std::uint32_t> days;
  std::vector<std::uint32_t> date, time;
  std::vector<double> price, volume;
  KUtil::TickColumns Columns() const {
    KUtil::TickColumns c;
    c.count = date.size();
    c.calendarDate = date.data();
    c.timeOfDay = time.data();
    c.price = price.data();
    c.volume = volume.data();
    return c;
  }
};

constexpr std::uint32_t SecondOfDay(std::uint32_t hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}

std::int64_t Moment(std::uint32_t date, std::uint32_t time) {
  // Days since an arbitrary origin are enough within one year: the library's
  // own moments are not needed to lay the grid.
  static thread_local std::uint32_t cachedDate = 0;
  static thread_local std::int64_t cachedBase = 0;
  if (date != cachedDate) {
    std::uint32_t d = 20240301;  // before the first night session
    std::int64_t n = 0;
    while (d < date) {
      d = AddDays(d, 1);
      ++n;
    }
    cachedDate = date;
    cachedBase = n * 86400;
  }
  return cachedBase + SecondOfDay(time);
}

// Ticks at every session second of each trading day, a few per second, in
// time order; the calendar has one holiday in the four weeks.
const History& Data() {
  static const History h = [] {
    History h;
    h.calendar.holidays = {20240329};
    h.sessions = KUtil::ParseSessionTemplate(kTemplate);
    h.days = KUtil::GetTradingDays(h.calendar, kFirstDay, AddDays(kFirstDay, 40));
    h.days.resize(kDays);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seconds;  // (date, time) of one second
    for (const std::uint32_t day : h.days) {
      for (const auto& [start, end] : KUtil::GetTradingDaySessions(h.calendar, h.sessions, day)) {
        for (sec_time t = start; t < end;) {
          seconds.emplace_back(t.calendarDate, t.timeOfDay);
          const std::uint32_t next = SecondOfDay(t.timeOfDay) + 1;
          t = next >= 86400 ? sec_time{day, static_cast<std::uint32_t>(AddDays(t.calendarDate, 1)), 0}
                            : sec_time{day, t.calendarDate, Hhmmss(next)};
        }
      }
    }
    h.date.reserve(kTicks);
    h.time.reserve(kTicks);
    h.price.reserve(kTicks);
    h.volume.reserve(kTicks);
    double price = 3000.0;  // a random walk in steps of one cent
    for (std::size_t i = 0; i < kTicks; ++i) {
      const auto& [date, time] = seconds[i * seconds.size() / kTicks];
      h.date.push_back(date);
      h.time.push_back(time);
      price += static_cast<double>(static_cast<int>(Mix(13, i) % 3) - 1) * 0.01;
      h.price.push_back(price);
      h.volume.push_back(static_cast<double>(1 + Mix(5, i) % 9));
    }
    return h;
  }();
  return h;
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
    const History& h = Data();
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

// One pass: the moment of each tick, the cursor moved on while the tick lies
// past the slot's end, the tick folded into the slot's bar.
LimitBars Limit() {
  const History& h = Data();
  const Grid& g = LimitGrid();
  LimitBars out;
  std::size_t s = 0;
  std::size_t open = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < h.date.size(); ++i) {
    const std::int64_t m = Moment(h.date[i], h.time[i]);
    while (s + 1 < g.start.size() && m >= g.end[s] && !(m == g.end[s] && g.start[s + 1] != m)) ++s;
    if (m < g.start[s]) continue;
    const double p = h.price[i];
    if (open != s) {
      open = s;
      out.slot.push_back(s);
      out.open.push_back(p);
      out.high.push_back(p);
      out.low.push_back(p);
      out.close.push_back(p);
      out.volume.push_back(h.volume[i]);
      continue;
    }
    out.high.back() = p < out.high.back() ? out.high.back() : p;
    out.low.back() = p < out.low.back() ? p : out.low.back();
    out.close.back() = p;
    out.volume.back() += h.volume[i];
  }
  return out;
}

// The per-day path: each trading day's slots, each slot's ticks gathered as
// tick_K records and put through MergeSecK.
std::vector<sec_K> PerDayPath() {
  const History& h = Data();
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

void Check() {
  static std::once_flag checked;
  std::call_once(checked, [] {
    const History& h = Data();
    const auto lib = KUtil::BuildSecBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false});
    const auto perDay = PerDayPath();
    const LimitBars limit = Limit();
    if (!lib.summary.sorted || lib.summary.used != kTicks || !SameBars(lib.bars, perDay)) {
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

void Register() {
  Pair(
      "History/BuildBars/1m_20days", kTicks,
      [] {
        Check();
        return [] {
          const History& h = Data();
          benchmark::DoNotOptimize(
              KUtil::BuildBars(h.Columns(), h.calendar, h.sessions, {FreqMin1, false}));
        };
      },
      [] {
        Check();
        return [] { benchmark::DoNotOptimize(Limit()); };
      });
  Pair(
      "History/PerDayPath/1m_20days", kTicks,
      [] {
        Check();
        return [] { benchmark::DoNotOptimize(PerDayPath()); };
      },
      [] {
        Check();
        return [] { benchmark::DoNotOptimize(Limit()); };
      });
}

Registration registration{Register};

}  // namespace
}  // namespace bench
