// Trading calendars, session templates, the trading day of every tick and
// the bars of whole histories, over the library's calendar family.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <optional>
#include <tuple>

#include "bindings.h"
#include "columns.h"
#include "kutil_day.h"
#include "slot_bars.h"
#include "text.h"
#include "trading/trading.h"
#include "voKUtil/TradingCalendar.h"
#if VOKUTIL_PYTHON_ZONES
#include "voKUtil/Zone.h"
#endif

namespace vokutil_python {
namespace {

using kutil::InputError;
using KUtil::DayOverrideKind;
using KUtil::NightOpening;

constexpr const char* kPreviousTradingDay = "previous-trading-day";
constexpr const char* kPreviousCalendarDay = "previous-calendar-day";

// A product's sessions; compared and pickled through its text.
struct Template {
  KUtil::SessionTemplate value;

  static Template Parse(const std::string& text) { return {KUtil::ParseSessionTemplate(text)}; }
  std::string Text() const { return KUtil::FormatSessionTemplate(value); }
};

Template MakeTemplate(const std::vector<std::int32_t>& codes, std::uint32_t nightCount,
                      const std::string& opening) {
  Template t;
  t.value.sessionCodes = codes;
  t.value.nightCount = nightCount;
  if (opening == kPreviousTradingDay) {
    t.value.nightOpening = NightOpening::PreviousTradingDay;
  } else if (opening == kPreviousCalendarDay) {
    t.value.nightOpening = NightOpening::PreviousCalendarDay;
  } else {
    throw InputError("night_opening: " + kutil::Quote(opening) + " is not " +
                     kPreviousTradingDay + " or " + kPreviousCalendarDay);
  }
  KUtil::CheckSessionTemplate(t.value);
  return t;
}

// One override as Python sees and pickles it: (date, kind, close hhmmss,
// template text or "").
using OverrideState = std::tuple<std::uint32_t, int, std::uint32_t, std::string>;
using CalendarState = std::tuple<std::uint32_t, std::vector<std::uint32_t>, std::vector<OverrideState>>;

struct Calendar {
  KUtil::TradingCalendar value;

  CalendarState State() const {
    std::vector<OverrideState> overrides;
    for (const auto& o : value.overrides) {
      overrides.emplace_back(o.date, static_cast<int>(o.kind), o.closeTime,
                             o.kind == DayOverrideKind::Sessions
                                 ? KUtil::FormatSessionTemplate(o.sessions)
                                 : std::string());
    }
    return {value.weekend, value.holidays, overrides};
  }
};

Calendar CalendarOf(const CalendarState& state) {
  Calendar c;
  c.value.weekend = std::get<0>(state);
  c.value.holidays = std::get<1>(state);
  for (const auto& [date, kind, close, text] : std::get<2>(state)) {
    KUtil::DayOverride o;
    o.date = date;
    if (kind < 1 || kind > 3) throw InputError("override kind " + std::to_string(kind) + " is unknown");
    o.kind = static_cast<DayOverrideKind>(kind);
    o.closeTime = close;
    if (o.kind == DayOverrideKind::Sessions) o.sessions = KUtil::ParseSessionTemplate(text);
    c.value.overrides.push_back(o);
  }
  KUtil::CheckCalendar(c.value);
  return c;
}

// The intervals `of` each trading day from `first` to `last`, in order.
template <typename Of>
std::vector<std::pair<sec_time, sec_time>> OverDays(const Calendar& c, std::uint32_t first,
                                                    std::uint32_t last, Of of) {
  nb::gil_scoped_release released;
  if (first == last) return of(first);  // one day, a trading day or not
  std::vector<std::pair<sec_time, sec_time>> all;
  for (std::uint32_t day : KUtil::GetTradingDays(c.value, first, last)) {
    auto some = of(day);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

// A bar frequency by its kutil name; "day" gives one bar per trading day.
FrequencyType FrequencyOf(const std::string& name) {
  return name == "day" ? FreqDay : kutil::ParseIntradayFrequency(name);
}

#if VOKUTIL_PYTHON_ZONES
KUtil::TimestampUnit UnitOf(const std::string& unit) {
  if (unit == "s") return KUtil::TimestampUnit::Seconds;
  if (unit == "ms") return KUtil::TimestampUnit::Milliseconds;
  if (unit == "us") return KUtil::TimestampUnit::Microseconds;
  if (unit == "ns") return KUtil::TimestampUnit::Nanoseconds;
  throw InputError("timestamp_unit: " + kutil::Quote(unit) + " is not s, ms, us or ns");
}
#endif

[[maybe_unused]] void NoZones() {
  throw InputError(
      "tz: this build of vokutil has no time zones; install a vokutil wheel, or build it from source "
      "with the default -DVOKUTIL_BUILD_ZONE=ON");
}

// The tick columns every path reads, checked as kutil reads a tick file:
// finite prices, volumes not negative.
struct Ticks {
  size_t rows = 0;
  std::optional<In<std::uint32_t>> calendarDate, time, tradeDate;
  std::optional<In<std::int64_t>> timestamp;
  In<double> price, volume;
};

template <typename T>
std::optional<In<T>> Optional(const nb::dict& columns, const char* name, size_t rows) {
  if (!columns.contains(name)) return std::nullopt;
  return Column<T>(columns, name, rows);
}

// The tick columns; price and volume only `withValues` (a tick's trading
// day needs its time alone).
Ticks TicksFrom(const nb::dict& columns, bool withValues = true) {
  Ticks t;
  t.rows = Rows(columns, withValues ? "price" : columns.contains("timestamp") ? "timestamp" : "time");
  if (withValues) {
    t.price = Column<double>(columns, "price", t.rows);
    t.volume = Column<double>(columns, "volume", t.rows);
  }
  t.calendarDate = Optional<std::uint32_t>(columns, "calendarDate", t.rows);
  t.time = Optional<std::uint32_t>(columns, "time", t.rows);
  t.tradeDate = Optional<std::uint32_t>(columns, "tradeDate", t.rows);
  t.timestamp = Optional<std::int64_t>(columns, "timestamp", t.rows);
  return t;
}

// Run without the GIL. One pass without branches finds whether any row is
// bad; only then are the rows searched for the first.
void CheckTicks(const Ticks& t) {
  const double* price = t.price.data();
  const double* volume = t.volume.data();
  bool valid = true;
  for (size_t i = 0; i < t.rows; ++i) valid &= KUtil::detail::TickValuesValid(price[i], volume[i]);
  if (valid) return;
  for (size_t i = 0; i < t.rows; ++i) {
    if (!std::isfinite(t.price(i))) {
      throw InputError("row " + std::to_string(i) + ": field price: not a finite number");
    }
    if (!std::isfinite(t.volume(i))) {
      throw InputError("row " + std::to_string(i) + ": field volume: not a finite number");
    }
    if (!(t.volume(i) >= 0)) {
      throw InputError("row " + std::to_string(i) + ": field volume: " +
                       kutil::FormatNumber(t.volume(i)) + " is not a number 0 or above");
    }
  }
}

// The local tick columns as the library reads them.
KUtil::TickColumns LocalTicks(const Ticks& t) {
  if (!t.calendarDate || !t.time) {
    throw InputError("missing column calendarDate and time, or timestamp");
  }
  KUtil::TickColumns local;
  local.count = t.rows;
  local.calendarDate = t.calendarDate->data();
  local.timeOfDay = t.time->data();
  local.price = t.price.data();
  local.volume = t.volume.data();
  local.tradeDate = t.tradeDate ? t.tradeDate->data() : nullptr;
  return local;
}

// Local dates and times of UTC time stamps, or the given local columns.
struct LocalColumns {
  std::vector<std::uint32_t> dateStore, timeStore;
  const std::uint32_t* date = nullptr;
  const std::uint32_t* time = nullptr;
};

LocalColumns LocalOf(const Ticks& t, const std::optional<std::string>& tz, const std::string& unit) {
  LocalColumns local;
  if (t.timestamp) {
    if (!tz) throw InputError("tz: give the exchange's time zone for a timestamp column");
#if VOKUTIL_PYTHON_ZONES
    const KUtil::TimestampUnit u = UnitOf(unit);
    local.dateStore.resize(t.rows);
    local.timeStore.resize(t.rows);
    {
      nb::gil_scoped_release released;
      KUtil::ToLocalTimes(*tz, u, t.timestamp->data(), t.rows, local.dateStore.data(),
                          local.timeStore.data());
    }
    local.date = local.dateStore.data();
    local.time = local.timeStore.data();
    return local;
#else
    (void)unit;
    NoZones();
#endif
  }
  if (!t.calendarDate || !t.time) {
    throw InputError("missing column calendarDate and time, or timestamp");
  }
  local.date = t.calendarDate->data();
  local.time = t.time->data();
  return local;
}

Out<std::uint32_t> TradingDaysOf(const nb::dict& columns, const Calendar& calendar,
                                 const Template& sessions, std::optional<std::string> tz,
                                 const std::string& unit) {
  const Ticks t = TicksFrom(columns, false);
  const LocalColumns local = LocalOf(t, tz, unit);
  KUtil::CheckSessionTemplate(sessions.value);
  std::vector<std::uint32_t> days(t.rows);
  {
    nb::gil_scoped_release released;
    KUtil::FindTradingDays(calendar.value, sessions.value, t.rows, local.date, local.time,
                           days.data());
  }
  return ToArray(std::move(days));
}

nb::dict SummaryOf(const KUtil::BarsSummary& s) {
  nb::dict out;
  out["ticks"] = s.ticks;
  out["used"] = s.used;
  out["outside_sessions"] = s.outsideSessions;
  out["non_trading_days"] = s.nonTradingDay;
  out["trade_date_mismatch"] = s.tradeDateMismatch;
  out["invalid_time"] = s.invalidTime;
  out["unsorted"] = s.outOfOrder;
  out["sorted"] = s.sorted;
  out["trading_days"] = s.tradingDays;
  out["bars"] = s.bars;
  out["first_left_out"] =
      s.firstLeftOut == static_cast<size_t>(-1) ? nb::none() : nb::cast(s.firstLeftOut);
  return out;
}

nb::dict BarColumnsOf(KUtil::BarColumns&& bars) {
  const size_t n = bars.tradeDate.size();
  nb::dict out;
  out["tradeDate"] = ToArray(std::move(bars.tradeDate));
  out["calendarDate"] = ToArray(std::move(bars.calendarDate));
  out["time"] = ToArray(std::move(bars.timeOfDay));
  out["open"] = ToArray(std::move(bars.open));
  out["high"] = ToArray(std::move(bars.high));
  out["low"] = ToArray(std::move(bars.low));
  out["close"] = ToArray(std::move(bars.close));
  out["volume"] = ToArray(std::move(bars.volume));
  out["flags"] = ToArray(std::move(bars.flags));
  // The whole-history bars are not numbered.
  out["firstSeq"] = ToArray(std::vector<std::int32_t>(n, -1));
  out["lastSeq"] = ToArray(std::vector<std::int32_t>(n, -1));
  return out;
}

// The bars of every trading day of a history, in one library call.
nb::tuple HistoryBars(const nb::dict& columns, const Calendar& calendar, const Template& sessions,
                      const std::string& freq, bool fill, std::optional<std::string> tz,
                      const std::string& unit) {
  const Ticks t = TicksFrom(columns);
  KUtil::BarOptions options;
  options.freq = FrequencyOf(freq);
  options.fillBars = fill;
  KUtil::BarsResult result;
  if (t.timestamp) {
    if (!tz) throw InputError("tz: give the exchange's time zone for a timestamp column");
#if VOKUTIL_PYTHON_ZONES
    KUtil::UtcTickColumns utc;
    utc.count = t.rows;
    utc.timestamp = t.timestamp->data();
    utc.unit = UnitOf(unit);
    utc.price = t.price.data();
    utc.volume = t.volume.data();
    utc.tradeDate = t.tradeDate ? t.tradeDate->data() : nullptr;
    nb::gil_scoped_release released;
    CheckTicks(t);
    result = KUtil::BuildBarsUtc(utc, *tz, calendar.value, sessions.value, options);
#else
    NoZones();
#endif
  } else {
    const KUtil::TickColumns local = LocalTicks(t);
    nb::gil_scoped_release released;
    // The library checks the values in its own pass over ticks in order, so
    // the columns are read once; they are read again only when that pass
    // could not tell, or found a bad tick (which is then reported by row).
    // A bad tick is reported before any fault of the calendar or template.
    bool valid = false;
    try {
      result = KUtil::detail::BuildBarsCheckingValues(local, calendar.value, sessions.value,
                                                      options, valid);
    } catch (...) {
      CheckTicks(t);
      throw;
    }
    if (!valid) CheckTicks(t);
  }
  nb::dict summary = SummaryOf(result.summary);
  return nb::make_tuple(BarColumnsOf(std::move(result.bars)), summary);
}

// The bars of one trading day whose sessions the caller dates, exactly as
// kutil bars makes them: ticks in time order, a tick in a break (or at a
// session's end) to the next slot, ticks outside the slots left out and
// counted.
nb::tuple DayBars(const nb::dict& columns, const std::string& freq, const std::string& tradeDate,
                  const std::string& firstDate, const std::string& resumeDate,
                  const std::vector<std::string>& sessionCodes) {
  const kutil::TradingDay day = DayOf(tradeDate, firstDate, resumeDate, sessionCodes);
  const Ticks t = TicksFrom(columns);
  if (!t.calendarDate || !t.time) {
    throw InputError("missing column calendarDate and time (a timestamp column needs a calendar)");
  }
  std::vector<sec_K> bars;
  size_t leftOut = 0;
  {
    nb::gil_scoped_release released;
    CheckTicks(t);
    const bool wholeDay = freq == "day";
    const kutil::SlotList slots =
        wholeDay ? KUtil::GetSecTradeTime(FreqDay, day.tradeDate, day.firstDate, day.resumeDate,
                                          day.codes)
                 : kutil::BarSlots(day, freq);
    kutil::SlotGroups<tick_K> groups(slots, [&](size_t slot, std::vector<tick_K>& ticks) {
      bars.push_back(kutil::TickSlotBar(ticks, slots, slot));
    });
    sec_time previous;
    for (size_t i = 0; i < t.rows; ++i) {
      tick_K tick;
      tick.time = {t.tradeDate ? (*t.tradeDate)(i) : day.tradeDate, (*t.calendarDate)(i),
                   (*t.time)(i)};
      tick.price = t.price(i);
      tick.volume = t.volume(i);
      CheckTradeDate(i, tick.time.tradeDate, day.tradeDate);
      if (i > 0 && tick.time < previous) {
        throw InputError("row " + std::to_string(i) + ": time " +
                         std::to_string(tick.time.calendarDate) + " " +
                         kutil::FormatTime(tick.time.timeOfDay) +
                         " is earlier than the row before; rows must be in time order");
      }
      previous = tick.time;
      if (!groups.Add(tick.time, tick)) ++leftOut;
    }
    groups.Finish();
    if (wholeDay && !bars.empty()) {
      // The day bar of the slot bars, as kutil bars --day writes it, stamped
      // with the start of the day's first session.
      const day_K summary = KUtil::MergeDayK(bars);
      sec_K bar;
      bar.time = slots.front().first;
      bar.open = summary.open;
      bar.high = summary.high;
      bar.low = summary.low;
      bar.close = summary.close;
      bar.volume = summary.volume;
      bar.flags = KUtil::RealBarFlag;
      bars.assign(1, bar);
    }
  }
  KUtil::BarsSummary s;
  s.ticks = t.rows;
  s.used = t.rows - leftOut;
  s.outsideSessions = leftOut;
  s.tradingDays = bars.empty() ? 0 : 1;
  s.bars = bars.size();
  nb::dict summary = SummaryOf(s);
  return nb::make_tuple(SecBarColumns(bars), summary);
}

// The library call of HistoryBars alone, its result dropped: what the
// benchmarks set the module's bars() against.
void HistoryBarsCall(const nb::dict& columns, const Calendar& calendar, const Template& sessions,
                     const std::string& freq) {
  const Ticks t = TicksFrom(columns);
  const KUtil::TickColumns local = LocalTicks(t);
  KUtil::BarOptions options;
  options.freq = FrequencyOf(freq);
  nb::gil_scoped_release released;
  KUtil::BuildBars(local, calendar.value, sessions.value, options);
}

}  // namespace

void AddCalendar(nb::module_& m) {
  using namespace nb::literals;
  nb::class_<Template>(m, "SessionTemplate")
      .def(nb::init<>())
      .def_static("parse", &Template::Parse, "text"_a)
      .def_static("of_codes", &MakeTemplate, "codes"_a, "night_count"_a, "night_opening"_a)
      .def_prop_ro("codes", [](const Template& t) { return t.value.sessionCodes; })
      .def_prop_ro("night_count", [](const Template& t) { return t.value.nightCount; })
      .def_prop_ro("night_opening",
                   [](const Template& t) {
                     return std::string(t.value.nightOpening == NightOpening::PreviousTradingDay
                                            ? kPreviousTradingDay
                                            : kPreviousCalendarDay);
                   })
      .def("text", &Template::Text)
      .def("__getstate__", &Template::Text)
      .def("__setstate__",
           [](Template& t, const std::string& text) { new (&t) Template(Template::Parse(text)); });

  nb::class_<Calendar>(m, "Calendar")
      .def(nb::init<>())
      .def_static("parse",
                  [](const std::string& text, const std::string& source) {
                    return Calendar{KUtil::ParseCalendar(text, source)};
                  },
                  "text"_a, "source"_a)
      .def_static("of_state", &CalendarOf, "state"_a)
      .def("state", &Calendar::State)
      .def("__getstate__", &Calendar::State)
      .def("__setstate__",
           [](Calendar& c, const CalendarState& state) { new (&c) Calendar(CalendarOf(state)); })
      .def("is_trading_day",
           [](const Calendar& c, std::uint32_t date) { return KUtil::IsTradingDay(c.value, date); })
      .def("next_trading_day",
           [](const Calendar& c, std::uint32_t date) { return KUtil::NextTradingDay(c.value, date); })
      .def("previous_trading_day",
           [](const Calendar& c, std::uint32_t date) {
             return KUtil::PreviousTradingDay(c.value, date);
           })
      .def("trading_days",
           [](const Calendar& c, std::uint32_t first, std::uint32_t last) {
             std::vector<std::uint32_t> days;
             {
               nb::gil_scoped_release released;
               days = KUtil::GetTradingDays(c.value, first, last);
             }
             return ToArray(std::move(days));
           })
      .def("sessions",
           [](const Calendar& c, std::uint32_t first, std::uint32_t last, const Template& t) {
             return IntervalColumns(OverDays(c, first, last, [&](std::uint32_t day) {
               return KUtil::GetTradingDaySessions(c.value, t.value, day);
             }));
           })
      .def("slots", [](const Calendar& c, std::uint32_t first, std::uint32_t last,
                       const Template& t, const std::string& freq) {
        const FrequencyType f = FrequencyOf(freq);
        return IntervalColumns(OverDays(c, first, last, [&](std::uint32_t day) {
          return KUtil::GetTradingDaySlots(f, c.value, t.value, day);
        }));
      });

  m.def("trading_days_of", &TradingDaysOf, "ticks"_a, "calendar"_a, "template"_a, "tz"_a.none(),
        "timestamp_unit"_a);
  m.def("history_bars", &HistoryBars, "ticks"_a, "calendar"_a, "template"_a, "freq"_a, "fill"_a,
        "tz"_a.none(), "timestamp_unit"_a);
  m.def("_history_bars_call", &HistoryBarsCall, "ticks"_a, "calendar"_a, "template"_a, "freq"_a);
  m.def("day_bars", &DayBars, "ticks"_a, "freq"_a, "trade_date"_a, "first_date"_a,
        "resume_date"_a, "sessions"_a);
}

}  // namespace vokutil_python
