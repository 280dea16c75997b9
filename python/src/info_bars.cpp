// Information bars (tick, volume, value, imbalance and runs bars) of whole
// histories: converts the columns and the options, releases the GIL, and
// returns the library's columns. The rules all live in the library.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <tuple>

#include "bindings.h"
#include "calendar.h"
#include "columns.h"
#include "info_bars.h"
#include "ticks.h"
#include "voKUtil/InfoBars.h"

namespace vokutil_python {
namespace {

// Turns a dict of Python columns and a dict of options into one call of KUtil::BuildInfoBars, and
// its result into a tuple of a column dict and a counts tuple. InfoBars reads the arguments while
// it holds the GIL, lets the GIL go for the library call, and builds the Python objects once it is
// back. OptionsOf, ColumnsOf and CountsOf also serve the stream binding, so a changed option key,
// column name or tuple position reaches both.
template <typename T>
T Get(const nb::dict& options, const char* name) {
  // A missing key raises KeyError here and a value of the wrong type fails in the cast, so an
  // option cannot quietly keep the library's default.
  return nb::cast<T>(options[name]);
}

}  // namespace

KUtil::InfoBarOptions OptionsOf(const nb::dict& d) {
  KUtil::InfoBarOptions o;
  // The enumerations arrive as plain ints and are cast as they are, so the Python side must number
  // them as the KUtil enums do.
  o.kind = static_cast<KUtil::InfoBarKind>(Get<int>(d, "kind"));
  o.clock = static_cast<KUtil::InfoClock>(Get<int>(d, "clock"));
  o.multiplier = Get<double>(d, "multiplier");
  o.countZeroVolume = Get<bool>(d, "count_zero_volume");
  o.overshoot = static_cast<KUtil::Overshoot>(Get<int>(d, "overshoot"));
  o.runsRule = static_cast<KUtil::RunsRule>(Get<int>(d, "runs"));
  o.scope = static_cast<KUtil::InfoScope>(Get<int>(d, "scope"));
  o.keepPartial = Get<bool>(d, "keep_partial");
  o.mode = static_cast<KUtil::ThresholdMode>(Get<int>(d, "mode"));
  o.threshold = Get<double>(d, "threshold");
  // A sequence of pairs, converted element by element; this needs nanobind's pair and vector
  // headers included above.
  o.dayThresholds = Get<std::vector<std::pair<std::uint32_t, double>>>(d, "day_thresholds");
  o.barsPerDay = Get<double>(d, "bars_per_day");
  o.lookbackDays = Get<std::uint32_t>(d, "lookback");
  o.initialThreshold = Get<double>(d, "initial_threshold");
  o.barSpan = Get<double>(d, "bar_span");
  o.tradeSpan = Get<double>(d, "trade_span");
  o.initialExpectedTrades = Get<double>(d, "initial_trades");
  o.hMin = Get<double>(d, "h_min");
  o.minExpectedTrades = Get<double>(d, "t_min");
  o.maxExpectedTrades = Get<double>(d, "t_max");
  o.carryExpectations = Get<bool>(d, "carry_expectations");
  o.maxTrades = Get<std::uint64_t>(d, "max_trades");
  // Every field; open interest where its column is given.
  o.fields = KUtil::InfoFieldAll & ~KUtil::InfoFieldOpenInterest;
  return o;
}

// Python gets a plain tuple of 14 entries, so the order is the contract: a count added in the
// middle would shift those after it.
nb::tuple CountsOf(const KUtil::BarsSummary& s, std::size_t partialBars, std::size_t droppedBars,
                   std::size_t droppedTicks) {
  // The library marks "no tick left out" with the largest size_t. It becomes None, so Python can
  // tell it from row 0, which is a real index.
  const nb::object firstLeftOut =
      s.firstLeftOut == static_cast<size_t>(-1) ? nb::none() : nb::cast(s.firstLeftOut);
  return nb::make_tuple(s.ticks, s.bars, s.tradingDays, s.used, s.outsideSessions,
                        s.nonTradingDay, s.tradeDateMismatch, s.invalidTime, s.outOfOrder,
                        s.sorted, firstLeftOut, partialBars, droppedBars, droppedTicks);
}

// Moves the vectors out of `c`, so the caller must not read its columns afterwards. It creates
// Python objects and so must run with the GIL held.
nb::dict ColumnsOf(KUtil::InfoBarColumns&& c, bool withOpenInterest) {
  nb::dict out;
  out["tradeDate"] = ToArray(std::move(c.bars.tradeDate));
  out["calendarDate"] = ToArray(std::move(c.bars.calendarDate));
  out["time"] = ToArray(std::move(c.bars.timeOfDay));
  out["open"] = ToArray(std::move(c.bars.open));
  out["high"] = ToArray(std::move(c.bars.high));
  out["low"] = ToArray(std::move(c.bars.low));
  out["close"] = ToArray(std::move(c.bars.close));
  out["volume"] = ToArray(std::move(c.bars.volume));
  out["flags"] = ToArray(std::move(c.bars.flags));
  out["turnover"] = ToArray(std::move(c.turnover));
  out["vwap"] = ToArray(std::move(c.vwap));
  out["trades"] = ToArray(std::move(c.trades));
  out["ticks"] = ToArray(std::move(c.ticks));
  out["buyVolume"] = ToArray(std::move(c.buyVolume));
  out["sellVolume"] = ToArray(std::move(c.sellVolume));
  out["firstTime"] = ToArray(std::move(c.firstTime));
  out["lastTime"] = ToArray(std::move(c.lastTime));
  out["imbalance"] = ToArray(std::move(c.imbalance));
  out["threshold"] = ToArray(std::move(c.threshold));
  if (withOpenInterest) out["openInterest"] = ToArray(std::move(c.openInterest));
  return out;
}

namespace {

// The information bars of a history: columns price, volume, calendarDate
// and time (or timestamp with tz, which then orders the ticks), optionally
// tradeDate, side (int8) and openInterest.
nb::tuple InfoBars(const nb::dict& columns, const Calendar& calendarObject,
                   const Template& templateObject, const nb::dict& optionValues,
                   std::optional<std::string> tz, const std::string& unit) {
  const Ticks t = TicksFrom(columns);
  // Both optional columns are read against the row count of the ticks, because the library
  // receives them as bare pointers without a length.
  const auto side = Optional<std::int8_t>(columns, "side", t.rows);
  const auto openInterest = Optional<double>(columns, "openInterest", t.rows);
  const KUtil::TradingCalendar& calendar = calendarObject.Value();
  // A reference, not a copy: the template object is an argument of the running call and outlives
  // the part without the GIL.
  const KUtil::SessionTemplate& sessions = templateObject.value;
  KUtil::InfoBarOptions options = OptionsOf(optionValues);
  // The same test decides the field bit here, the pointer given to the library and the
  // openInterest key of the result; the three must agree.
  if (openInterest) options.fields |= KUtil::InfoFieldOpenInterest;
  LocalTicks local;
  LocalTimesOf(t, tz, unit, local, false);
  // Refers into `local`, which therefore has to stay in scope until the library call ends.
  const KUtil::TickColumns& ticks = local.columns;
  KUtil::InfoBarsResult result;
  {
    // No Python object may be created or changed in this block. If the library throws, leaving the
    // block takes the GIL back before the exception reaches nanobind.
    nb::gil_scoped_release released;
    result = KUtil::BuildInfoBars(ticks, calendar, sessions, options, side ? side->data() : nullptr,
                                  openInterest ? openInterest->data() : nullptr);
  }
  nb::tuple counts = CountsOf(result.summary, result.partialBars, result.droppedBars, result.droppedTicks);
  return nb::make_tuple(ColumnsOf(std::move(result.bars), openInterest.has_value()), counts);
}

}  // namespace

void AddInfoBars(nb::module_& m) {
  using namespace nb::literals;
  // The flag values are taken from the library's constants, so Python needs no numbers of its own
  // to keep in step.
  m.attr("PARTIAL_FLAG") = KUtil::InfoBarPartial;
  m.attr("SPLIT_FLAG") = KUtil::InfoBarSplit;
  m.attr("WARM_UP_FLAG") = KUtil::InfoBarWarmUp;
  m.attr("CAPPED_FLAG") = KUtil::InfoBarCapped;
  // No argument has a default: the Python caller passes all six, with None for `tz` when there is
  // no zone.
  m.def("info_bars", &InfoBars, "ticks"_a, "calendar"_a, "template"_a, "options"_a, "tz"_a.none(),
        "unit"_a);
  AddInfoStream(m);
}

}  // namespace vokutil_python
