// The bars of every trading day of a tick history in one pass: a cursor
// walks the slots of one trading day after the other while the ticks, in
// time order, are folded into the bar of the slot that holds them.
#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "trading/trading.h"

namespace KUtil {
namespace {

using detail::CalendarIndex;
using detail::Interval;
using detail::kDaySeconds;

// The slots of one trading day with their bounds as moments. For day bars
// the slots are the sessions themselves and all of them make one bar.
struct DayGrid {
  std::int32_t day = 0;
  std::uint32_t tradeDate = InvalidValue;
  std::vector<Interval> slots;
  std::vector<std::int64_t> start;
  std::vector<std::int64_t> end;
  std::vector<bool> endsSession;  // the slot's end is its session's end

  bool Empty() const { return slots.empty(); }
  std::int64_t First() const { return start.front(); }
  std::int64_t Last() const { return end.back(); }
};

std::int64_t MomentOfStamp(const sec_time& t) {
  return *detail::MomentOf(t.calendarDate, t.timeOfDay);
}

// One bar's fold of ticks, exactly as MergeSecK folds them: the volume summed
// from 0.0 in order, open and close the first and last prices, and the
// extreme prices chosen as std::minmax_element chooses them (which decides
// which of several NaN-spoiled candidates wins), taken two by two.
struct Fold {
  std::size_t count = 0;
  double volume = 0.0;
  double open = 0.0;
  double close = 0.0;
  double low = 0.0;
  double high = 0.0;
  double pending = 0.0;  // the first of a pair still waiting for its second

  void Add(double price, double tickVolume) {
    volume += tickVolume;
    close = price;
    if (count == 0) {
      open = low = high = price;
    } else if (count == 1) {
      if (price < low) {
        low = price;
      } else {
        high = price;
      }
    } else if (count % 2 == 0) {
      pending = price;
    } else if (price < pending) {
      if (price < low) low = price;
      if (!(pending < high)) high = pending;
    } else {
      if (pending < low) low = pending;
      if (!(price < high)) high = price;
    }
    ++count;
  }

  // The low and high once every tick is in: a lone last element of an odd
  // count is compared on its own.
  void Finish() {
    if (count >= 3 && count % 2 == 1) {
      if (pending < low) {
        low = pending;
      } else if (!(pending < high)) {
        high = pending;
      }
    }
  }
};

struct Bar {
  sec_time time;
  double volume, close, open, high, low;
  std::int32_t flags;
};

struct ColumnSink {
  BarColumns& out;
  void operator()(const Bar& b) const {
    out.tradeDate.push_back(b.time.tradeDate);
    out.calendarDate.push_back(b.time.calendarDate);
    out.timeOfDay.push_back(b.time.timeOfDay);
    out.open.push_back(b.open);
    out.high.push_back(b.high);
    out.low.push_back(b.low);
    out.close.push_back(b.close);
    out.volume.push_back(b.volume);
    out.flags.push_back(b.flags);
  }
};

struct SecSink {
  std::vector<sec_K>& out;
  void operator()(const Bar& b) const {
    sec_K k;
    k.time = b.time;
    k.volume = b.volume;
    k.close = b.close;
    k.open = b.open;
    k.high = b.high;
    k.low = b.low;
    k.flags = b.flags;
    out.push_back(k);
  }
};

template <typename Sink>
class HistoryWalk {
 public:
  HistoryWalk(const TickColumns& ticks, const CalendarIndex& calendar,
              const SessionTemplate& sessions, const BarOptions& options, std::uint32_t length,
              Sink sink, BarsSummary& summary)
      : ticks_(ticks),
        calendar_(calendar),
        sessions_(sessions),
        options_(options),
        dayBars_(length >= kDaySeconds),
        sink_(sink),
        summary_(summary) {}

  // Folds tick i at local moment m, which is not earlier than the moment of
  // any tick before it.
  void Tick(std::size_t i, std::int64_t m) {
    if (!Place(m)) return LeaveOut(i, NoSlotReason(i));
    if (ticks_.tradeDate != nullptr && ticks_.tradeDate[i] != cur_.tradeDate) {
      return LeaveOut(i, &BarsSummary::tradeDateMismatch);
    }
    fold_.Add(ticks_.price[i], ticks_.volume[i]);
    ++summary_.used;
  }

  void LeaveOut(std::size_t i, std::size_t BarsSummary::*reason) {
    ++(summary_.*reason);
    summary_.firstLeftOut = std::min(summary_.firstLeftOut, i);
  }

  // Emits the open bar and, with fill bars, the rest of the current day.
  void Finish() {
    if (started_) FinishDay();
  }

 private:
  // Moves the cursor to the slot that holds m; false when none does.
  bool Place(std::int64_t m) {
    if (!started_) Seed(m);
    while (cur_.Empty() || m > cur_.Last() ||
           (m == cur_.Last() && !next_.Empty() && next_.First() == m)) {
      if (!nextExists_) return false;
      FinishDay();
      if (!options_.fillBars && !next_.Empty() && m > next_.Last()) {
        // A gap of whole trading days: start again near the moment's date
        // rather than walk every day of it.
        const std::int32_t day = SeedDay(m);
        if (day > next_.day) {
          Load(day);
          continue;
        }
      }
      Advance();
    }
    if (m < cur_.First()) return false;
    while (m > cur_.end[slot_] ||
           (m == cur_.end[slot_] &&
            (!cur_.endsSession[slot_] ||
             (slot_ + 1 < cur_.slots.size() && cur_.start[slot_ + 1] == m)))) {
      if (!dayBars_) CloseSlot();
      ++slot_;
    }
    return m >= cur_.start[slot_];
  }

  std::size_t BarsSummary::*NoSlotReason(std::size_t i) const {
    const auto day = detail::DayNumberOfDate(ticks_.calendarDate[i]);
    return day && calendar_.IsTradingDay(*day) ? &BarsSummary::outsideSessions
                                               : &BarsSummary::nonTradingDay;
  }

  DayGrid Grid(std::int32_t day) const {
    DayGrid g;
    g.day = day;
    g.tradeDate = detail::DateOf(day);
    const auto dated = detail::DaySessions(calendar_, sessions_, day);
    g.slots = dayBars_ ? dated : detail::SlotsOf(options_.freq, dated);
    std::vector<std::int64_t> sessionEnds;
    for (const Interval& s : dated) sessionEnds.push_back(MomentOfStamp(s.second));
    for (const Interval& s : g.slots) {
      g.start.push_back(MomentOfStamp(s.first));
      g.end.push_back(MomentOfStamp(s.second));
      g.endsSession.push_back(std::find(sessionEnds.begin(), sessionEnds.end(), g.end.back()) !=
                              sessionEnds.end());
    }
    return g;
  }

  // Makes the trading day before the moment's first possible trading day the
  // current one, so that the walk finds the moment's day from there.
  std::int32_t SeedDay(std::int64_t m) const {
    const auto day = static_cast<std::int32_t>((m - (m % kDaySeconds + kDaySeconds) % kDaySeconds) / kDaySeconds);
    std::optional<std::int32_t> first = calendar_.IsTradingDay(day) ? day : calendar_.Next(day);
    if (!first) first = day;
    const auto before = calendar_.Previous(*first);
    return before ? *before : *first;
  }

  void Seed(std::int64_t m) {
    started_ = true;
    Load(SeedDay(m));
  }

  void Load(std::int32_t day) {
    cur_ = Grid(day);
    slot_ = 0;
    dayHasBar_ = false;
    LoadNext();
  }

  void LoadNext() {
    const auto next = calendar_.Next(cur_.day);
    nextExists_ = next.has_value();
    next_ = next ? Grid(*next) : DayGrid{};
    if (!cur_.Empty() && !next_.Empty() && next_.First() < cur_.Last()) {
      throw std::invalid_argument("trading days " + std::to_string(cur_.tradeDate) + " and " +
                                  std::to_string(next_.tradeDate) + " have overlapping sessions");
    }
  }

  void Advance() {
    if (!nextExists_) return;
    cur_ = std::move(next_);
    slot_ = 0;
    dayHasBar_ = false;
    LoadNext();
  }

  void Emit(const sec_time& stamp, const Bar& values) {
    Bar b = values;
    b.time = stamp;
    sink_(b);
    ++summary_.bars;
    if (!dayHasBar_) ++summary_.tradingDays;
    dayHasBar_ = true;
  }

  // Emits the bar of the current slot (or day), or its fill bar.
  void CloseSlot() {
    if (cur_.Empty()) return;
    const sec_time& stamp = cur_.slots[dayBars_ ? 0 : slot_].first;
    if (fold_.count > 0) {
      fold_.Finish();
      Emit(stamp, {stamp, fold_.volume, fold_.close, fold_.open, fold_.high, fold_.low,
                   RealBarFlag});
      lastClose_ = fold_.close;
      haveClose_ = true;
      fold_ = Fold{};
    } else if (options_.fillBars && haveClose_) {
      Emit(stamp, {stamp, 0.0, lastClose_, lastClose_, lastClose_, lastClose_, 0});
    }
  }

  void FinishDay() {
    if (cur_.Empty()) return;
    if (dayBars_) {
      CloseSlot();
    } else {
      for (; slot_ < cur_.slots.size(); ++slot_) CloseSlot();
    }
    slot_ = cur_.slots.size() - 1;
  }

  const TickColumns& ticks_;
  const CalendarIndex& calendar_;
  const SessionTemplate& sessions_;
  const BarOptions& options_;
  bool dayBars_;
  Sink sink_;
  BarsSummary& summary_;

  bool started_ = false;
  DayGrid cur_;
  DayGrid next_;
  bool nextExists_ = false;
  std::size_t slot_ = 0;
  bool dayHasBar_ = false;
  Fold fold_;
  bool haveClose_ = false;
  double lastClose_ = 0.0;
};

// The local moment of tick i, with the date's day number cached between
// ticks of one date; nothing for an invalid date or time.
class Moments {
 public:
  explicit Moments(const TickColumns& ticks) : ticks_(ticks) {}
  std::optional<std::int64_t> operator()(std::size_t i) {
    const std::uint32_t date = ticks_.calendarDate[i];
    if (date != cachedDate_) {
      const auto day = detail::DayNumberOfDate(date);
      if (!day) return std::nullopt;
      cachedDate_ = date;
      cachedBase_ = std::int64_t{*day} * kDaySeconds;
    }
    const auto seconds = detail::SecondsOfTime(ticks_.timeOfDay[i]);
    if (!seconds) return std::nullopt;
    return cachedBase_ + *seconds;
  }

 private:
  const TickColumns& ticks_;
  std::uint32_t cachedDate_ = InvalidValue;
  std::int64_t cachedBase_ = 0;
};

void CheckColumns(const TickColumns& ticks) {
  if (ticks.count == 0) return;
  const char* missing = ticks.calendarDate == nullptr ? "calendarDate"
                        : ticks.timeOfDay == nullptr  ? "timeOfDay"
                        : ticks.price == nullptr      ? "price"
                        : ticks.volume == nullptr     ? "volume"
                                                      : nullptr;
  if (missing != nullptr) {
    throw std::invalid_argument(std::string("BuildBars: the ") + missing + " column is missing");
  }
}

// The raw order of two ticks as given: by the order key when there is one,
// else by date and time of day.
bool Before(const TickColumns& ticks, std::size_t a, std::size_t b) {
  if (ticks.orderKey != nullptr) return ticks.orderKey[a] < ticks.orderKey[b];
  const std::uint64_t ka = std::uint64_t{ticks.calendarDate[a]} * 1000000u + ticks.timeOfDay[a];
  const std::uint64_t kb = std::uint64_t{ticks.calendarDate[b]} * 1000000u + ticks.timeOfDay[b];
  return ka < kb;
}

template <typename Sink>
BarsSummary Build(const TickColumns& ticks, const TradingCalendar& calendar,
                  const SessionTemplate& sessions, const BarOptions& options, Sink sink,
                  const std::function<void()>& reset) {
  CheckColumns(ticks);
  detail::CheckTemplate(sessions, "session template");
  CheckCalendar(calendar);
  const std::uint32_t length = Freq::ConvertSec(options.freq);
  if (length == 0) {
    throw std::invalid_argument("BuildBars: frequency " +
                                std::to_string(static_cast<std::int32_t>(options.freq)) +
                                " has no bar length in seconds");
  }
  const CalendarIndex index(calendar);

  // The fast path: one pass in the order given, abandoned at the first tick
  // whose local moment (or order key) goes back.
  {
    BarsSummary summary;
    summary.ticks = ticks.count;
    HistoryWalk<Sink> walk(ticks, index, sessions, options, length, sink, summary);
    Moments moments(ticks);
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    bool ordered = true;
    for (std::size_t i = 0; i < ticks.count; ++i) {
      if (i > 0 && ticks.orderKey != nullptr && ticks.orderKey[i] < ticks.orderKey[i - 1]) {
        ordered = false;
        break;
      }
      const auto m = moments(i);
      if (!m) {
        walk.LeaveOut(i, &BarsSummary::invalidTime);
        continue;
      }
      if (*m < last) {
        ordered = false;
        break;
      }
      last = *m;
      walk.Tick(i, *m);
    }
    if (ordered) {
      walk.Finish();
      return summary;
    }
  }

  // The sorted path: a stable sort by local moment, ties by the order key.
  reset();
  BarsSummary summary;
  summary.ticks = ticks.count;
  summary.sorted = false;
  for (std::size_t i = 1; i < ticks.count; ++i) summary.outOfOrder += Before(ticks, i, i - 1);
  std::vector<std::int64_t> moment(ticks.count);
  Moments moments(ticks);
  constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < ticks.count; ++i) moment[i] = moments(i).value_or(kInvalid);
  std::vector<std::size_t> order(ticks.count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (moment[a] != moment[b]) return moment[a] < moment[b];
    return ticks.orderKey != nullptr && ticks.orderKey[a] < ticks.orderKey[b];
  });
  HistoryWalk<Sink> walk(ticks, index, sessions, options, length, sink, summary);
  for (const std::size_t i : order) {
    if (moment[i] == kInvalid) {
      walk.LeaveOut(i, &BarsSummary::invalidTime);
    } else {
      walk.Tick(i, moment[i]);
    }
  }
  walk.Finish();
  return summary;
}

}  // namespace

BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                     const SessionTemplate& sessions, const BarOptions& options) {
  BarsResult result;
  result.summary = Build(ticks, calendar, sessions, options, ColumnSink{result.bars},
                         [&] { result.bars = BarColumns{}; });
  return result;
}

SecBarsResult BuildSecBars(const TickColumns& ticks, const TradingCalendar& calendar,
                           const SessionTemplate& sessions, const BarOptions& options) {
  SecBarsResult result;
  result.summary = Build(ticks, calendar, sessions, options, SecSink{result.bars},
                         [&] { result.bars.clear(); });
  return result;
}

std::vector<sec_K> ToSecBars(const BarColumns& bars) {
  std::vector<sec_K> out;
  out.reserve(bars.tradeDate.size());
  SecSink sink{out};
  for (std::size_t i = 0; i < bars.tradeDate.size(); ++i) {
    sink({{bars.tradeDate[i], bars.calendarDate[i], bars.timeOfDay[i]}, bars.volume[i],
          bars.close[i], bars.open[i], bars.high[i], bars.low[i], bars.flags[i]});
  }
  return out;
}

}  // namespace KUtil
