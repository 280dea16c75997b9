// One trading day's tools: sessions and slots, period bars, the faked-bar
// filter, the raw minute-tick buffer and historical blocks.
#include <cmath>
#include <limits>
#include <optional>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings.h"
#include "columns.h"
#include "one_day.h"
#include "ticks.h"
#include "words.h"

namespace vokutil_python {
namespace {

using InputError = std::invalid_argument;

using Bytes = In<std::uint8_t>;

// Each session of the day becomes one row, with its start and end as separate date and time
// columns.
nb::dict Sessions(const std::string& tradeDate, const std::string& firstDate,
                  const std::string& resumeDate, const std::vector<std::string>& sessions) {
  return IntervalColumns(DaySessions(tradeDate, firstDate, resumeDate, sessions));
}

nb::dict Slots(const std::string& freq, const std::string& tradeDate,
               const std::string& firstDate, const std::string& resumeDate,
               const std::vector<std::string>& sessions) {
  return IntervalColumns(DaySlots(freq, tradeDate, firstDate, resumeDate, sessions));
}

// One trading day's bars with fields (the columns of vokutil.bars(fields=))
// on the coarser slots of `freq` (a day: one slot from the day's first start
// to its last end), the fields of `fields` folded by CoarsenFieldBars.
nb::dict CoarsenFields(const nb::dict& bars, std::uint32_t fields, double multiplier, const std::string& freq,
                       const std::string& tradeDate, const std::string& firstDate, const std::string& resumeDate,
                       const std::vector<std::string>& sessions) {
  const Day day = DayOf(tradeDate, firstDate, resumeDate, sessions);
  const KUtil::BarLength length = AsArgument("freq", [&] { return KUtil::ParseBarLength(freq); });
  Intervals slots;
  // The day slot spans the breaks: sessions 09:00 to 11:30 and 13:30 to 15:00 give the single slot
  // 09:00 to 15:00. Without sessions `slots` stays empty and the check below refuses the call.
  if (length.freq == FreqDay) {
    const Intervals whole = KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
    if (!whole.empty()) slots.push_back({whole.front().first, whole.back().second});
  } else {
    slots = KUtil::GetSecTradeTime(length, day.tradeDate, day.firstDate, day.resumeDate, day.codes);
  }
  if (slots.empty()) throw std::invalid_argument("sessions: the sessions give no bar slots");
  // SecBarsFrom also demands the columns firstSeq and lastSeq, though they are not passed on to
  // the folding, and it has checked dates, prices and time order before the loop starts.
  const std::vector<sec_K> values = SecBarsFrom(bars);
  const size_t n = values.size();
  KUtil::InfoBarColumns in;
  for (size_t i = 0; i < n; ++i) {
    const sec_K& b = values[i];
    CheckTradeDate(i, b.time.tradeDate, day.tradeDate);
    in.bars.tradeDate.push_back(b.time.tradeDate);
    in.bars.calendarDate.push_back(b.time.calendarDate);
    in.bars.timeOfDay.push_back(b.time.timeOfDay);
    in.bars.open.push_back(b.open);
    in.bars.high.push_back(b.high);
    in.bars.low.push_back(b.low);
    in.bars.close.push_back(b.close);
    in.bars.volume.push_back(b.volume);
    in.bars.flags.push_back(b.flags);
  }
  // A column that is not given leaves its vector empty, which is how the library can tell that the
  // bars lack the field. A given one is copied, so the folding needs nothing from Python.
  const auto doubles = [&](const char* name, std::vector<double>& to) {
    if (const auto c = Optional<double>(bars, name, n)) to.assign(c->data(), c->data() + n);
  };
  const auto integers = [&](const char* name, std::vector<std::int64_t>& to) {
    if (const auto c = OptionalIntegers<std::int64_t>(bars, name, n)) to.assign(c->data(), c->data() + n);
  };
  doubles("turnover", in.turnover);
  integers("trades", in.trades);
  integers("ticks", in.ticks);
  doubles("buyVolume", in.buyVolume);
  doubles("sellVolume", in.sellVolume);
  integers("firstTime", in.firstTime);
  integers("lastTime", in.lastTime);
  doubles("openInterest", in.openInterest);
  KUtil::InfoBarColumns coarse;
  {
    // The try block lies inside the release, and its handler touches only C++ strings. The GIL is
    // back by the time the exception leaves this scope.
    nb::gil_scoped_release released;
    try {
      coarse = KUtil::CoarsenFieldBars(in, 0, n, slots, {fields, multiplier});
    } catch (const std::invalid_argument& e) {
      // The library's words without its name: "the bars have no trades field".
      const std::string what = e.what();
      const std::string call = "CoarsenFieldBars: ";
      // rfind with position 0 tests the beginning of the text only, so the name is cut off as a
      // prefix and left alone elsewhere: "CoarsenFieldBars: the bars have no trades field" becomes
      // "bars: the bars have no trades field".
      throw std::invalid_argument("bars: " + (what.rfind(call, 0) == 0 ? what.substr(call.size()) : what));
    }
  }
  return FieldBarColumnsOf(std::move(coarse), fields);
}

nb::dict Fold(const nb::dict& days, const std::string& period) {
  const FrequencyType freq = AsArgument(
      "period", [&] { return KUtil::ParseFrequencyName(period, KUtil::PeriodFrequencyNames); });
  // The folding can count on strictly rising dates, one bar a day, because DayBarsFrom throws on
  // anything else.
  const std::vector<day_K> values = DayBarsFrom(days);
  std::vector<day_K> periods;
  {
    nb::gil_scoped_release released;
    periods = KUtil::FoldPeriods(freq, values);
  }
  return DayBarColumns(periods);
}

// The bars are copied out of numpy first, so the filter works on its own records without the GIL,
// and the columns are built once it is held again.
nb::dict FilterFaked(const nb::dict& bars, int minIndex) {
  const std::vector<sec_K> values = SecBarsFrom(bars);
  std::vector<sec_K> real;
  {
    nb::gil_scoped_release released;
    real = KUtil::FilterFakedBar(values, minIndex);
  }
  return SecBarColumns(real);
}

// The options of read_buffer. They are filled by position from a braced list in AddDayTools, so
// the order of the fields is part of the contract: two neighbouring doubles swapped would compile
// and give wrong bars.
struct BufferArgs {
  int layout;
  std::string freq;
  // No start means entry 0; a missing stop is passed on as such, and CheckBufferRange settles the
  // end.
  std::optional<std::uint64_t> start, stop;
  // Added to the entry number in the buffer: with an offset of 10 and a start of 5, the first
  // entry converted is numbered 15.
  std::uint64_t slotOffset;
  double priceDivisor, lotSize, volumeBase;
  bool zeroBased;
  // Its presence, not its value, selects the form of the conversion: a fill of 0 still selects the
  // one that returns plain bars, while no fill selects shared bars.
  std::optional<double> fill;
  bool filter;
  int minIndex;
};

bool AllFinite(const sec_K& bar) {
  return std::isfinite(bar.open) && std::isfinite(bar.high) && std::isfinite(bar.low) &&
         std::isfinite(bar.close) && std::isfinite(bar.volume);
}

// The bars as kutil buffer makes them: those that cannot be right counted,
// the first of them named, and those with a value that is not finite left
// out, since no reader takes them back. The library judges the count: most
// bars faulty is an error (the other layout), some a warning.
template <typename Bars, typename Get>
void SiftBars(Bars& bars, int layout, Get get) {
  // Works on both forms of bars through `get`, which returns a pointer to the bar or null. For 100
  // entries with 1 null, 3 faulty and 1 of those not finite, `made` is 99, `faulty` is 3 and 98
  // bars are kept.
  std::uint64_t made = 0;
  std::uint64_t faulty = 0;
  sec_K firstFaulty;
  Bars kept;
  for (auto& bar : bars) {
    const sec_K* value = get(bar);
    // A null slot is neither counted nor kept, so the share of faulty bars is measured against
    // real bars only.
    if (value == nullptr) continue;
    ++made;
    if (!KUtil::FindBufferBarFault(*value).empty()) {
      // Copied, because the entry it points to is moved away or dropped before the judgement below
      // needs it.
      if (faulty++ == 0) firstFaulty = *value;
      if (!AllFinite(*value)) continue;
    }
    kept.push_back(std::move(bar));
  }
  // Judged on the full counts, so bars left out still weigh in. An empty text means there is
  // nothing to warn about.
  const std::string counted = KUtil::JudgeBufferBars(layout, made, faulty, firstFaulty);
  bars = std::move(kept);
  if (!counted.empty()) {
    // ReadBuffer calls this with the GIL released, and raising a Python warning needs it.
    nb::gil_scoped_acquire held;
    const std::string text = counted + "; those with values that are not finite were left out";
    // A nonzero result means the warning was turned into an exception, for instance by a filter
    // set to "error"; python_error carries that exception on to the caller.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 2) != 0) throw nb::python_error();
  }
}

// The second bars of entries [start, stop) of a buffer in memory, checked as
// kutil buffer checks a file: the range against the bytes before any entry
// is read, and the bars made against the layout.
nb::dict ReadBuffer(Bytes buffer, const BufferArgs& a, const std::string& tradeDate,
                    const std::string& firstDate, const std::string& resumeDate,
                    const std::vector<std::string>& sessions) {
  const std::uint64_t entryBytes = KUtil::BufferEntryBytes(a.layout);
  // Zero, NaN and infinity are refused before anything is converted. The lot size below may be
  // zero, but it must be finite.
  if (!std::isfinite(a.priceDivisor) || a.priceDivisor == 0) {
    throw InputError("price_divisor: must be a number other than 0");
  }
  if (!std::isfinite(a.volumeBase) || a.volumeBase == 0) {
    throw InputError("volume_base: must be a number other than 0");
  }
  if (!std::isfinite(a.lotSize)) throw InputError("lot_size: must be a finite number");
  if (a.fill && !std::isfinite(*a.fill)) throw InputError("fill: must be a finite number");
  const Intervals slots = DaySlots(a.freq, tradeDate, firstDate, resumeDate, sessions);

  const std::uint64_t from = a.start.value_or(0);
  if (a.stop && from > *a.stop) {
    throw InputError("start " + std::to_string(from) + " is after stop " + std::to_string(*a.stop));
  }
  // The end of the range, exclusive, checked against the length of the buffer in bytes. The
  // pointer below is formed from `from` only after this.
  const std::uint64_t to = KUtil::CheckBufferRange(a.layout, buffer.shape(0), from, a.stop);
  // Written as a subtraction so that the test itself cannot wrap around. It guards the sum of
  // offset and entry number below: with `to` at 100, an offset may be at most 100 below the
  // largest 64-bit value.
  if (a.slotOffset > std::numeric_limits<std::uint64_t>::max() - to) {
    throw InputError("slot_offset: too large");
  }
  // The library numbers the entries of one call with an int.
  if (to - from > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw InputError("start/stop: the range holds more entries than one conversion takes (" +
                     std::to_string(std::numeric_limits<int>::max()) + ")");
  }

  // `from` counts entries and the buffer is bytes, hence the product; the conversion then takes to
  // - from entries from here.
  const unsigned char* data = buffer.data() + from * entryBytes;
  std::uint32_t lastSeq = 0;
  // Only one of these two lists is filled, depending on `fill`, and the return statement picks by
  // the same test.
  std::vector<sec_K> values;
  std::vector<std::shared_ptr<const sec_K>> shared;
  {
    nb::gil_scoped_release released;
    if (a.fill) {
      // The value form carries the cumulative volume from entry to entry,
      // counted from 0 at start.
      double cumAfterLast = 0;
      double cumBeforeLast = 0;
      KUtil::MinTickToSecK(lastSeq, values, a.layout, data, a.slotOffset + from, to - from, 0,
                           a.priceDivisor, a.lotSize, a.volumeBase, 0u, *a.fill, cumAfterLast,
                           cumBeforeLast, slots, a.zeroBased);
      // Sifting comes before the filter, so the filter does not see the bars left out for values
      // that are not finite.
      SiftBars(values, a.layout, [](const sec_K& bar) { return &bar; });
      if (a.filter) values = KUtil::FilterFakedBar(values, a.minIndex);
    } else {
      shared = KUtil::MinTickToSecK(lastSeq, a.layout, data, a.slotOffset + from, to - from, 0,
                                    a.priceDivisor, a.lotSize, a.volumeBase, slots, a.zeroBased);
      SiftBars(shared, a.layout, [](const std::shared_ptr<const sec_K>& bar) { return bar.get(); });
      if (a.filter) {
        // The filter sees the bars kutil writes: the slots that saw trading.
        std::vector<std::shared_ptr<const sec_K>> traded;
        for (auto& bar : shared) {
          if (bar) traded.push_back(std::move(bar));
        }
        shared = KUtil::FilterFakedBar(traded, a.minIndex);
      }
    }
  }
  // Outside the release scope, since building numpy arrays and the dict needs the GIL.
  return a.fill ? SecBarColumns(values) : SecBarColumns(shared);
}

// The records of a historical block whose header and packed records the
// caller holds, after the library checked that every record the header names
// lies in `data`.
nb::dict ReadHist(Bytes header, Bytes data, const std::string& kind, std::int32_t start,
                  std::optional<double> dpFactor, std::optional<double> lotSize) {
  const bool day = kind == "day";
  if (!day && kind != "second") throw InputError("kind: " + Quote(kind) + " is not day or second");
  // True when both are given and when neither is, so exactly one is left below and reading lotSize
  // whenever dpFactor is empty is sound. A factor of 0 counts as given.
  if (dpFactor.has_value() == lotSize.has_value()) {
    throw InputError("give either dp_factor (prices scaled) or lot_size (volumes scaled)");
  }
  // Has to come before the structures below are used: they carry bare pointers without lengths, so
  // the conversion cannot check the range itself.
  KUtil::CheckHistBlock(day ? KUtil::HistDayRecords : KUtil::HistSecRecords, header.data(),
                        header.shape(0), start, data.shape(0));
  // The holders borrow the caller's memory, the block points to the holders and `hist` to the
  // block. All of them are locals of this function and must outlive the conversion calls.
  HistDataAdaptor::HistHolder headerHolder{nullptr, header.data()};
  HistDataAdaptor::HistHolder dataHolder{nullptr, data.data()};
  HistDataAdaptor::HistBlock block;
  block.header = &headerHolder;
  block.data = &dataHolder;
  block.start = start;
  const HistDataAdaptor::HistDataStruct hist{&block};
  if (day) {
    std::vector<std::shared_ptr<const day_K>> bars;
    {
      nb::gil_scoped_release released;
      bars = dpFactor ? KUtil::TransformDayKWithDP(hist, 1.0, *dpFactor)
                      : KUtil::TransformDayKWithLotSize(hist, *lotSize);
    }
    return DayBarColumns(bars);
  }
  std::vector<std::shared_ptr<const sec_K>> bars;
  {
    nb::gil_scoped_release released;
    bars = dpFactor ? KUtil::TransformSecKWithDP(hist, 1.0, *dpFactor)
                    : KUtil::TransformSecKWithLotSize(hist, *lotSize);
  }
  return SecBarColumns(bars);
}

}  // namespace

// Registers the functions with the module. The names given with _a are the keywords Python callers
// use, in the order of the C++ parameters, so neither can be reordered alone.
void AddDayTools(nb::module_& m) {
  using namespace nb::literals;
  m.def("sessions", &Sessions, "trade_date"_a, "first_date"_a, "resume_date"_a, "sessions"_a);
  m.def("slots", &Slots, "freq"_a, "trade_date"_a, "first_date"_a, "resume_date"_a,
        "sessions"_a);
  m.def("fold", &Fold, "days"_a, "period"_a);
  m.def("coarsen_fields", &CoarsenFields, "bars"_a, "fields"_a, "multiplier"_a, "freq"_a, "trade_date"_a,
        "first_date"_a, "resume_date"_a, "sessions"_a);
  m.def("filter_faked", &FilterFaked, "bars"_a, "min_index"_a);
  // The lambda takes the options as flat arguments and packs the first twelve after the buffer
  // into BufferArgs. With noconvert, a buffer that is not already a contiguous uint8 array is
  // refused and not copied; none() lets start, stop and fill be None.
  m.def(
      "read_buffer",
      [](Bytes buffer, int layout, const std::string& freq, std::optional<std::uint64_t> start,
         std::optional<std::uint64_t> stop, std::uint64_t slotOffset, double priceDivisor,
         double lotSize, double volumeBase, bool zeroBased, std::optional<double> fill,
         bool filter, int minIndex, const std::string& tradeDate, const std::string& firstDate,
         const std::string& resumeDate, const std::vector<std::string>& sessions) {
        return ReadBuffer(buffer,
                          {layout, freq, start, stop, slotOffset, priceDivisor, lotSize,
                           volumeBase, zeroBased, fill, filter, minIndex},
                          tradeDate, firstDate, resumeDate, sessions);
      },
      "buffer"_a.noconvert(), "layout"_a, "freq"_a, "start"_a.none(), "stop"_a.none(),
      "slot_offset"_a, "price_divisor"_a, "lot_size"_a, "volume_base"_a, "zero_based"_a,
      "fill"_a.none(), "filter"_a, "min_index"_a, "trade_date"_a, "first_date"_a,
      "resume_date"_a, "sessions"_a);
  // Both factors accept None, and ReadHist itself enforces that exactly one is given.
  m.def("read_hist", &ReadHist, "header"_a.noconvert(), "data"_a.noconvert(), "kind"_a,
        "start"_a, "dp_factor"_a.none(), "lot_size"_a.none());
}

}  // namespace vokutil_python
