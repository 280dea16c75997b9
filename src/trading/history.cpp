// The bars of every trading day of a tick history in one call: the walk of
// history_walk.h over the ticks in the order given, or over their stable
// sort by moment when they are not in order.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "trading/bar_sink.h"
#include "trading/field_sink.h"
#include "trading/history_threads.h"
#include "trading/history_walk.h"
#include "trading/trading.h"
#include "trading/typed_ticks.h"

namespace KUtil {
namespace {

using detail::CalendarIndex;
using detail::ColumnSink;
using detail::DayGrids;
using detail::HistoryWalk;
using detail::Interval;
using detail::Moments;
using detail::SecSink;
using detail::WalkState;

}  // namespace

// The ticks out of order: those that come before the tick given before them,
// by the order key when there is one, else by their moments. A tick without
// a valid moment has no place in the time order (it counts as an invalid
// time alone), so without an order key the valid moments around it are
// compared. The pass in the order given completes exactly when this is 0,
// so the count is the same whichever path the ticks take.
std::size_t detail::CountOutOfOrder(const TickColumns& ticks, const std::vector<std::int64_t>& moment,
                                    std::int64_t invalid) {
  std::size_t count = 0;
  if (ticks.orderKey != nullptr) {
    for (std::size_t i = 1; i < ticks.count; ++i) count += ticks.orderKey[i] < ticks.orderKey[i - 1];
    return count;
  }
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < ticks.count; ++i) {
    if (moment[i] == invalid) continue;
    count += moment[i] < last;
    last = moment[i];
  }
  return count;
}

namespace {

using detail::CountOutOfOrder;

// The columns of typed ticks that are no dates or times, as TickColumns:
// what the checks of values and the order key read.
const TickColumns& Untyped(const TickColumns& ticks) { return ticks; }

template <typename Ticks>
TickColumns Untyped(const Ticks& ticks) {
  TickColumns columns;
  columns.count = ticks.count;
  columns.price = ticks.price;
  columns.volume = ticks.volume;
  columns.orderKey = ticks.orderKey;
  return columns;
}

template <typename Ticks>
void CheckColumnsGiven(const Ticks& ticks, const char* call) {
  if (ticks.count == 0) return;
  const char* missing = ticks.calendarDate == nullptr ? "calendarDate"
                        : ticks.timeOfDay == nullptr  ? "timeOfDay"
                        : ticks.price == nullptr      ? "price"
                        : ticks.volume == nullptr     ? "volume"
                                                      : nullptr;
  if (missing != nullptr) {
    throw std::invalid_argument(std::string(call) + ": the " + missing + " column is missing");
  }
}

// The walk over a calendar with a template, or over one day's dated
// sessions (`fixedDay`, with a calendar that trades that day alone).
template <typename Sink, bool kRuled = false, typename Ticks>
BarsSummary Build(const Ticks& ticks, const TradingCalendar& calendar,
                  const SessionTemplate& sessions, const BarOptions& options, Sink sink,
                  const std::function<void()>& reset, bool* valid = nullptr,
                  const BarRules& rules = BarRules{}, const std::vector<Interval>* fixedDay = nullptr) {
  using Walk = HistoryWalk<Sink, kRuled, Ticks>;
  if (valid != nullptr) *valid = false;
  CheckColumnsGiven(ticks, "BuildBars");
  if (fixedDay == nullptr) {
    detail::CheckTemplate(sessions, "session template");
    CheckCalendar(calendar);
  }
  detail::CheckBarLength(options, rules, "BuildBars");
  const CalendarIndex index(calendar);
  if (fixedDay == nullptr) detail::CheckCalendarWithTemplate(index, calendar, sessions);

  const std::uint32_t slotLength = detail::SlotLength(options.freq, rules.slotSeconds);
  const bool dayBars = Walk::IsDayBars(options, rules);

  // The fast path: one pass in the order given, abandoned at the first tick
  // whose local moment (or order key) goes back.
  {
    WalkState state;
    state.summary.ticks = ticks.count;
    DayGrids grids(index, sessions, slotLength, dayBars, fixedDay);
    Walk walk(ticks, index, options, rules, grids, sink, std::move(state));
    using Step = typename Walk::Step;
    using Back = typename Walk::Back;
    Moments moments(ticks);
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    const auto step = [&](std::size_t k, std::size_t& i, std::int64_t& m) {
      i = k;
      if (k > 0 && ticks.orderKey != nullptr && ticks.orderKey[k] < ticks.orderKey[k - 1]) {
        return Step::Stop;
      }
      const std::int64_t moment = moments.MomentOrNone(k);
      if (moment == moments.kNone) return Step::InvalidTime;
      if (moment < last) return Step::Stop;
      last = m = moment;
      return Step::Tick;
    };
    const auto stop = [](std::size_t, std::int64_t) { return Back::Stop; };
    bool unchecked = false;
    const bool inOrder = ticks.orderKey != nullptr || ticks.tradeDate != nullptr
                             ? walk.Run(ticks.count, step)
                         : valid != nullptr ? walk.template RunInOrder<true>(*valid, last, stop)
                                            : walk.template RunInOrder<false>(unchecked, last, stop);
    if (inOrder) {
      walk.Finish();
      return walk.State().summary;
    }
  }

  // The sorted path: a stable sort by local moment, ties by the order key.
  reset();
  WalkState state;
  BarsSummary& summary = state.summary;
  summary.ticks = ticks.count;
  summary.sorted = false;
  std::vector<std::int64_t> moment(ticks.count);
  Moments moments(ticks);
  constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();
  static_assert(kInvalid == decltype(moments)::kNone);
  for (std::size_t i = 0; i < ticks.count; ++i) moment[i] = moments.MomentOrNone(i);
  summary.outOfOrder = CountOutOfOrder(Untyped(ticks), moment, kInvalid);
  std::vector<std::size_t> order(ticks.count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (moment[a] != moment[b]) return moment[a] < moment[b];
    return ticks.orderKey != nullptr && ticks.orderKey[a] < ticks.orderKey[b];
  });
  DayGrids grids(index, sessions, slotLength, dayBars, fixedDay);
  Walk walk(ticks, index, options, rules, grids, sink, std::move(state), order.data());
  using Step = typename Walk::Step;
  walk.Run(ticks.count, [&](std::size_t k, std::size_t& i, std::int64_t& m) {
    i = order[k];
    m = moment[i];
    return m == kInvalid ? Step::InvalidTime : Step::Tick;
  });
  walk.Finish();
  return walk.State().summary;
}

}  // namespace

void detail::CheckBarLength(const BarOptions& options, const BarRules& rules, const char* call) {
  if (Freq::ConvertSec(options.freq) == 0) {
    throw std::invalid_argument(std::string(call) + ": frequency " +
                                std::to_string(static_cast<std::int32_t>(options.freq)) +
                                " has no bar length in seconds");
  }
  CheckSlotSeconds(rules.slotSeconds);
}

void detail::CheckTickValues(const TickColumns& ticks) {
  if (ticks.count == 0 || ticks.price == nullptr || ticks.volume == nullptr) return;
  bool valid = true;
  for (std::size_t i = 0; i < ticks.count; ++i) {
    valid &= detail::TickValuesValid(ticks.price[i], ticks.volume[i]);
  }
  if (valid) return;
  for (std::size_t i = 0; i < ticks.count; ++i) {
    const std::string row = "row " + std::to_string(i) + ": field ";
    const double price = ticks.price[i];
    const double volume = ticks.volume[i];
    if (!std::isfinite(price)) throw std::invalid_argument(row + "price: not a finite number");
    if (!std::isfinite(volume)) throw std::invalid_argument(row + "volume: not a finite number");
    if (!(volume >= 0)) {
      char text[400];
      const auto written = std::to_chars(text, text + sizeof text, volume, std::chars_format::fixed);
      throw std::invalid_argument(row + "volume: " + std::string(text, written.ptr) +
                                  " is not a number 0 or above");
    }
  }
}

namespace {

using detail::CheckTickValues;

// The walk under `rules`; with checkValues the walk's own pass tells whether
// every tick's values are valid, and the columns are read again only when it
// could not tell (ticks out of order, a trading-date or order-key column) or
// found a bad tick, which is then reported by row before any other fault.
template <typename Sink, typename Ticks>
BarsSummary BuildRuled(const Ticks& ticks, const TradingCalendar& calendar,
                       const SessionTemplate& sessions, const BarOptions& options, Sink sink,
                       const std::function<void()>& reset, const BarRules& rules,
                       const std::vector<Interval>* fixedDay = nullptr) {
  if (!rules.checkValues) {
    return Build<Sink, true>(ticks, calendar, sessions, options, sink, reset, nullptr, rules,
                             fixedDay);
  }
  bool valid = false;
  BarsSummary summary;
  try {
    summary = Build<Sink, true>(ticks, calendar, sessions, options, sink, reset, &valid, rules,
                                fixedDay);
  } catch (const std::invalid_argument&) {
    CheckTickValues(Untyped(ticks));
    throw;
  }
  if (!valid) CheckTickValues(Untyped(ticks));
  return summary;
}

template <typename Ticks>
BarsResult RuledBars(const Ticks& ticks, const TradingCalendar& calendar, const SessionTemplate& sessions,
                     const BarOptions& options, const BarRules& rules) {
  BarsResult result;
  result.summary = BuildRuled(ticks, calendar, sessions, options, ColumnSink{result.bars},
                              [&] { result.bars = BarColumns{}; }, rules);
  return result;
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

BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                     const SessionTemplate& sessions, const BarOptions& options,
                     const BarRules& rules) {
  return RuledBars(ticks, calendar, sessions, options, rules);
}

BarsResult BuildDayBars(const TickColumns& ticks,
                        const std::vector<std::pair<sec_time, sec_time>>& daySessions,
                        const BarOptions& options, const BarRules& rules) {
  const auto fail = [](const std::string& message) {
    throw std::invalid_argument("day sessions: " + message);
  };
  if (daySessions.empty()) fail("no sessions");
  const std::uint32_t tradeDate = daySessions.front().first.tradeDate;
  if (!detail::DayNumberOfDate(tradeDate)) fail("trading day " + std::to_string(tradeDate) + " is not a real date");
  std::int64_t before = std::numeric_limits<std::int64_t>::min();
  for (std::size_t k = 0; k < daySessions.size(); ++k) {
    const auto& [start, end] = daySessions[k];
    const std::string which = "session " + std::to_string(k + 1);
    if (start.tradeDate != tradeDate || end.tradeDate != tradeDate) fail(which + " is of another trading day");
    const auto from = detail::MomentOf(start.calendarDate, start.timeOfDay);
    const auto to = detail::MomentOf(end.calendarDate, end.timeOfDay);
    if (!from || !to) fail(which + " has a bound that is no date and time");
    if (*to <= *from) fail(which + " does not end after it starts");
    if (*from < before) fail(which + " starts before the session before it ends");
    before = *to;
  }
  // A calendar that trades this day alone, so that the walk stays on it.
  TradingCalendar only{0x7Fu, {}, {}};
  only.overrides.push_back({tradeDate, DayOverrideKind::Sessions, 0, {}});
  BarsResult result;
  result.summary = BuildRuled(ticks, only, SessionTemplate{}, options, ColumnSink{result.bars},
                              [&] { result.bars = BarColumns{}; }, rules, &daySessions);
  return result;
}

FieldBarsResult BuildBarsWithFields(const TickColumns& ticks, const TradingCalendar& calendar,
                                    const SessionTemplate& sessions, const BarOptions& options,
                                    const BarRules& rules, const BarFieldOptions& fields,
                                    const std::int8_t* sides, const double* openInterest) {
  BarFieldColumns columns;
  columns.sides = sides;
  columns.openInterest = openInterest;
  return BuildBarsWithFields(ticks, calendar, sessions, options, rules, fields, columns);
}

FieldBarsResult BuildBarsWithFields(const TickColumns& ticks, const TradingCalendar& calendar,
                                    const SessionTemplate& sessions, const BarOptions& options,
                                    const BarRules& rules, const BarFieldOptions& fields,
                                    const BarFieldColumns& columns) {
  const std::int8_t* sides = columns.sides;
  const double* openInterest = columns.openInterest;
  const double* cumulative = columns.cumulativeTurnover;
  detail::CheckBarFields(ticks, fields, sides, openInterest);
  if (cumulative != nullptr) {
    for (std::size_t i = 0; i < ticks.count; ++i) {
      if (!std::isfinite(cumulative[i])) {
        throw std::invalid_argument("BuildBarsWithFields: tick " + std::to_string(i) +
                                    ": cumulative turnover is not a finite number");
      }
    }
  }
  FieldBarsResult result;
  const auto reset = [&] { result.bars = InfoBarColumns{}; };
  // BuildBars' own rules take BuildBars' own walk, which need not read them.
  const bool own = rules.breaks == BreakTicks::LeftOut && rules.sessionEnd == SessionEndTicks::LastSlot &&
                   rules.label == BarLabel::SlotStart && !rules.checkValues && rules.slotSeconds == 0;
  const auto run = [&](auto sink) {
    return own ? Build(ticks, calendar, sessions, options, sink, reset)
               : BuildRuled(ticks, calendar, sessions, options, sink, reset, rules);
  };
  const auto with = [&](auto sink) { result.summary = run(sink); };
  switch (fields.fields == 0 ? detail::Signs::None : detail::SignsOf(fields.fields, sides)) {
    case detail::Signs::None:
      if (fields.fields == 0) {
        with(ColumnSink{result.bars.bars});
      } else {
        with(detail::FieldSink<detail::Signs::None>(result.bars, ticks, fields, sides, openInterest, cumulative));
      }
      break;
    case detail::Signs::Rule:
      with(detail::FieldSink<detail::Signs::Rule>(result.bars, ticks, fields, sides, openInterest, cumulative));
      break;
    case detail::Signs::Sides:
      with(detail::FieldSink<detail::Signs::Sides>(result.bars, ticks, fields, sides, openInterest, cumulative));
      break;
  }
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

void detail::CheckTickColumns(const TickColumns& ticks, const char* call) { CheckColumnsGiven(ticks, call); }

template <typename Date, typename Time>
BarsResult detail::BuildTypedBars(const TypedTicks<Date, Time>& ticks, const TradingCalendar& calendar,
                                  const SessionTemplate& sessions, const BarOptions& options,
                                  const BarRules& rules) {
  return RuledBars(ticks, calendar, sessions, options, rules);
}

// The pairs of date and time types that pandas, Polars and Arrow hand over
// (both columns of one type; int64 columns are read as uint64); other widths
// are narrowed (wide_bars.cpp).
#define VOKUTIL_TYPED_BARS(Date, Time)                                                                  \
  template BarsResult detail::BuildTypedBars(const TypedTicks<Date, Time>&, const TradingCalendar&, \
                                             const SessionTemplate&, const BarOptions&, const BarRules&);
VOKUTIL_TYPED_BARS(std::int32_t, std::int32_t)
VOKUTIL_TYPED_BARS(std::uint64_t, std::uint64_t)
#undef VOKUTIL_TYPED_BARS

}  // namespace KUtil
