// One trading day's tools: sessions and slots, coarser bars, period bars,
// the faked-bar filter, the raw minute-tick buffer and historical blocks.
#include <cmath>
#include <limits>
#include <optional>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings.h"
#include "columns.h"
#include "period_fold.h"
#include "records/little_endian.h"
#include "slot_bars.h"
#include "text.h"

namespace vokutil_python {

using kutil::InputError;

// Gathers the four strings of a day into one argument struct and leaves their parsing and checking
// to Resolve. The tools below that need a day go through here, so they read the same input in the
// same way.
kutil::TradingDay DayOf(const std::string& tradeDate, const std::string& firstDate,
                        const std::string& resumeDate, const std::vector<std::string>& sessions) {
  kutil::TradingDayArgs args;
  args.tradeDate = tradeDate;
  args.firstDate = firstDate;
  args.resumeDate = resumeDate;
  args.sessions = sessions;
  return kutil::Resolve(args);
}

// Compares the trading date only; the calendar date of a bar may differ from it.
void CheckTradeDate(size_t row, std::uint32_t tradeDate, std::uint32_t expected) {
  if (tradeDate != expected) {
    throw InputError("row " + std::to_string(row) + ": trading date " + std::to_string(tradeDate) +
                     " is not trade_date " + std::to_string(expected));
  }
}

namespace {

using Bytes = In<std::uint8_t>;

// Passes on the dates and session codes as Resolve returned them, not the strings the caller gave.
nb::dict Sessions(const std::string& tradeDate, const std::string& firstDate,
                  const std::string& resumeDate, const std::vector<std::string>& sessions) {
  const kutil::TradingDay day = DayOf(tradeDate, firstDate, resumeDate, sessions);
  return IntervalColumns(
      KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes));
}

nb::dict Slots(const std::string& freq, const std::string& tradeDate,
               const std::string& firstDate, const std::string& resumeDate,
               const std::vector<std::string>& sessions) {
  return IntervalColumns(kutil::BarSlots(DayOf(tradeDate, firstDate, resumeDate, sessions), freq));
}

// Second bars of one day merged onto coarser slots, as kutil bars --coarsen
// places them: each slot's bars through MergeHighFreqSecK, bars outside the
// slots left out.
nb::dict Coarsen(const nb::dict& bars, const std::string& freq, const std::string& tradeDate,
                 const std::string& firstDate, const std::string& resumeDate,
                 const std::vector<std::string>& sessions) {
  // The day and its slots are worked out before the bars are read, so a bad date, session or
  // frequency is reported ahead of a bad row.
  const kutil::TradingDay day = DayOf(tradeDate, firstDate, resumeDate, sessions);
  const kutil::SlotList slots = kutil::BarSlots(day, freq);
  const std::vector<sec_K> values = SecBarsFrom(bars);
  // SecBarsFrom accepts bars of several days as long as they are in order; this narrows them to
  // the one day the slots were built for.
  for (size_t i = 0; i < values.size(); ++i) CheckTradeDate(i, values[i].time.tradeDate, day.tradeDate);
  std::vector<sec_K> coarse;
  {
    nb::gil_scoped_release released;
    using Shared = std::shared_ptr<const sec_K>;
    // The callback receives the bars of one slot and appends at most one coarse bar, so a slot
    // whose merge gives nothing adds no row. It captures coarse and slots by reference, so both
    // must outlive groups.
    kutil::SlotGroups<Shared> groups(slots, [&](size_t slot, std::vector<Shared>& group) {
      if (const auto merged = kutil::CoarseSlotBar(group, slots, slot)) coarse.push_back(*merged);
    });
    // Each bar is copied into a shared pointer because the merge works on groups of those; the
    // groups then do not point into values.
    for (const sec_K& bar : values) groups.Add(bar.time, std::make_shared<const sec_K>(bar));
    // Must follow the last Add and come before coarse is read, so that the group still being
    // collected is handed over too.
    groups.Finish();
  }
  return SecBarColumns(coarse);
}

// Folds day bars into longer periods. The folder relies on the order DayBarsFrom has enforced:
// strictly rising dates, one bar a day.
nb::dict Fold(const nb::dict& days, const std::string& period) {
  const FrequencyType freq = kutil::ParsePeriodFrequency(period);
  const std::vector<day_K> values = DayBarsFrom(days);
  std::vector<day_K> periods;
  {
    nb::gil_scoped_release released;
    kutil::PeriodFolder folder(freq);
    for (const day_K& day : values) {
      // Add gives back a bar only when the new day has closed a period; on the other days nothing
      // is appended.
      if (auto closed = folder.Add(day)) periods.push_back(*closed);
    }
    // The last period has no later day to close it, so it is fetched here. It is returned even if
    // the days given cover only part of it.
    if (auto open = folder.Current()) periods.push_back(*open);
  }
  return DayBarColumns(periods);
}

nb::dict FilterFaked(const nb::dict& bars, int minIndex) {
  const std::vector<sec_K> values = SecBarsFrom(bars);
  std::vector<sec_K> real;
  {
    // values and real are plain C++ vectors, so the filter can run without the GIL; it is held
    // again before the arrays are made.
    nb::gil_scoped_release released;
    real = KUtil::FilterFakedBar(values, minIndex);
  }
  return SecBarColumns(real);
}

// Bytes of one buffer entry: layout 50 holds integer prices, layout 74 doubles.
constexpr std::uint64_t kEntryBytes50 = 53;
constexpr std::uint64_t kEntryBytes74 = 61;

// The binding fills this struct by position. priceDivisor, lotSize and volumeBase are neighbouring
// doubles, so changing their order here without changing it there would compile and mix them up.
struct BufferArgs {
  int layout;
  std::string freq;
  // Entry numbers, not bytes; without a value they mean the first entry and the end of the buffer.
  std::optional<std::uint64_t> start, stop;
  std::uint64_t slotOffset;
  double priceDivisor, lotSize, volumeBase;
  bool zeroBased;
  // Its presence, not its value, chooses the conversion: a fill of 0 still selects the value form.
  std::optional<double> fill;
  bool filter;
  // Read only when filter is set.
  int minIndex;
};

// The second bars of entries [start, stop) of a buffer in memory, checked as
// kutil buffer checks a file: the range against the bytes before any entry
// is read.
nb::dict ReadBuffer(Bytes buffer, const BufferArgs& a, const std::string& tradeDate,
                    const std::string& firstDate, const std::string& resumeDate,
                    const std::vector<std::string>& sessions) {
  if (a.layout != 50 && a.layout != 74) {
    throw InputError("layout: " + std::to_string(a.layout) + " is not 50 or 74");
  }
  // Settles the size that all range arithmetic below uses, so the layout has to be checked first.
  const std::uint64_t entryBytes = a.layout == 50 ? kEntryBytes50 : kEntryBytes74;
  // Zero is refused for the two divisors but allowed for lotSize, which only has to be finite.
  if (!std::isfinite(a.priceDivisor) || a.priceDivisor == 0) {
    throw InputError("price_divisor: must be a number other than 0");
  }
  if (!std::isfinite(a.volumeBase) || a.volumeBase == 0) {
    throw InputError("volume_base: must be a number other than 0");
  }
  if (!std::isfinite(a.lotSize)) throw InputError("lot_size: must be a finite number");
  if (a.fill && !std::isfinite(*a.fill)) throw InputError("fill: must be a finite number");
  const kutil::SlotList slots =
      kutil::BarSlots(DayOf(tradeDate, firstDate, resumeDate, sessions), a.freq);

  const std::uint64_t bytes = buffer.shape(0);
  // Rounds down. With layout 50, a buffer of 120 bytes holds 120 / 53 = 2 entries and 14 bytes
  // over.
  const std::uint64_t entries = bytes / entryBytes;
  const std::string layoutName =
      "layout " + std::to_string(a.layout) + " (" + std::to_string(entryBytes) + " bytes each)";
  const std::uint64_t from = a.start.value_or(0);
  // Left-over bytes are an error only when the end is implied. For the 120 bytes above, leaving
  // out stop fails, while stop = 2 is accepted and the last 14 bytes are ignored.
  if (!a.stop && bytes % entryBytes != 0) {
    throw InputError("the buffer is " + std::to_string(bytes) +
                     " bytes, not a whole number of entries of " + layoutName +
                     "; is it the other layout? Give stop to read part of it");
  }
  const std::uint64_t to = a.stop.value_or(entries);
  // Comes before to - from is formed, since the unsigned difference would wrap to a huge count.
  // Equal values pass and describe an empty range.
  if (from > to) {
    throw InputError("start " + std::to_string(from) + " is after stop " + std::to_string(to));
  }
  // Once this holds, from * entryBytes cannot exceed the buffer size, so the pointer computed
  // below stays within the buffer or at its end.
  if (to > entries) {
    throw InputError("the buffer is " + std::to_string(bytes) + " bytes, " +
                     std::to_string(entries) + " entries of " + layoutName + "; the range " +
                     std::to_string(from) + " to " + std::to_string(to) + " needs " +
                     std::to_string(to) + " entries, so nothing was read");
  }
  // Written as a subtraction because slotOffset + to could itself wrap. As from is at most to, the
  // sum slotOffset + from is then covered as well.
  if (a.slotOffset > std::numeric_limits<std::uint64_t>::max() - to) {
    throw InputError("slot_offset: too large");
  }
  // The library numbers the entries of one call with an int.
  if (to - from > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw InputError("start/stop: the range holds more entries than one conversion takes (" +
                     std::to_string(std::numeric_limits<int>::max()) + ")");
  }

  // With layout 74 and start = 2, reading begins at byte 2 * 61 = 122.
  const unsigned char* data = buffer.data() + from * entryBytes;
  std::uint32_t lastSeq = 0;
  std::vector<sec_K> values;
  std::vector<std::shared_ptr<const sec_K>> shared;
  {
    nb::gil_scoped_release released;
    // Exactly one of values and shared is filled, depending on fill; the return statement repeats
    // this test to pick the same one.
    if (a.fill) {
      // The value form carries the cumulative volume from entry to entry,
      // counted from 0 at start.
      double cumAfterLast = 0;
      double cumBeforeLast = 0;
      // The slot position is slotOffset + from, so a range that starts later in the buffer keeps
      // its place in the day: offset 10 and start 5 begin at 15.
      KUtil::MinTickToSecK(lastSeq, values, a.layout, data, a.slotOffset + from, to - from, 0,
                           a.priceDivisor, a.lotSize, a.volumeBase, 0u, *a.fill, cumAfterLast,
                           cumBeforeLast, slots, a.zeroBased);
      if (a.filter) values = KUtil::FilterFakedBar(values, a.minIndex);
    } else {
      shared = KUtil::MinTickToSecK(lastSeq, a.layout, data, a.slotOffset + from, to - from, 0,
                                    a.priceDivisor, a.lotSize, a.volumeBase, slots, a.zeroBased);
      if (a.filter) {
        // The filter sees the bars kutil writes: the slots that saw trading.
        std::vector<std::shared_ptr<const sec_K>> traded;
        // The pointers can be moved out because shared is overwritten by the filter result right
        // after.
        for (auto& bar : shared) {
          if (bar) traded.push_back(std::move(bar));
        }
        shared = KUtil::FilterFakedBar(traded, a.minIndex);
      }
    }
  }
  // The GIL is held again here, which building the arrays needs. Without the filter, shared may
  // still hold null slots, and SecBarColumns leaves them out.
  return a.fill ? SecBarColumns(values) : SecBarColumns(shared);
}

// Header fields of a historical block that bound what the library reads.
constexpr std::size_t kRecordCountAt = 61;  // signed 32-bit
constexpr std::size_t kRecordSizeAt = 65;   // signed 16-bit
// The end of the record size field, 65 + 2 bytes. Longer headers are accepted and the rest is not
// checked here.
constexpr std::size_t kHeaderBytes = 67;
// Bytes a record of each kind must hold: the day record ends with its volume
// at 36, the second record with its flag character at 50.
constexpr std::int64_t kDayRecordBytes = 44;
constexpr std::int64_t kSecRecordBytes = 51;

using KUtil::detail::LoadLittleEndian;

// The records of a historical block whose header and packed records the
// caller holds, after checking that every record the header names lies in
// `data`.
nb::dict ReadHist(Bytes header, Bytes data, const std::string& kind, std::int32_t start,
                  std::optional<double> dpFactor, std::optional<double> lotSize) {
  const bool day = kind == "day";
  if (!day && kind != "second") throw InputError("kind: " + kutil::Quote(kind) + " is not day or second");
  // Equal flags mean both or neither was given. After this test, a missing dpFactor guarantees
  // that lotSize can be dereferenced below.
  if (dpFactor.has_value() == lotSize.has_value()) {
    throw InputError("give either dp_factor (prices scaled) or lot_size (volumes scaled)");
  }
  // Must precede the two loads below, which read at fixed offsets without a check of their own.
  if (header.shape(0) < kHeaderBytes) {
    throw InputError("header: " + std::to_string(header.shape(0)) + " bytes, a header holds " +
                     std::to_string(kHeaderBytes) + " or more");
  }
  // Widened to 64 bits so that the sum and product for needed cannot overflow: two 32-bit values
  // added and multiplied by a 16-bit one fit easily.
  const std::int64_t count = LoadLittleEndian<std::int32_t>(header.data() + kRecordCountAt);
  const std::int64_t size = LoadLittleEndian<std::int16_t>(header.data() + kRecordSizeAt);
  if (count < 0) throw InputError("header: negative record count " + std::to_string(count));
  if (start < 0) throw InputError("start: " + std::to_string(start) + " is negative");
  const std::int64_t least = day ? kDayRecordBytes : kSecRecordBytes;
  // Also turns away a zero or negative record size, which would make needed too small. With no
  // records the size is not used, so it is not judged.
  if (count > 0 && size < least) {
    throw InputError("header: record size " + std::to_string(size) + " is below the " +
                     std::to_string(least) + " bytes of a " + kind + " record");
  }
  // Counted from the front of data, including the records before start: start 2, count 3 and size
  // 44 need (2 + 3) * 44 = 220 bytes. A count of 0 needs none, whatever start is.
  const std::int64_t needed = count == 0 ? 0 : (start + count) * size;
  if (needed > static_cast<std::int64_t>(data.shape(0))) {
    throw InputError("data: " + std::to_string(data.shape(0)) + " bytes, but records " +
                     std::to_string(start) + " to " + std::to_string(start + count) + " of " +
                     std::to_string(size) + " bytes need " + std::to_string(needed));
  }
  // The holders and the block borrow the caller's bytes and refer to each other by address, so
  // they must stay in scope until the transform has returned.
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
      // The scaling follows whichever factor was given; the choice is the same for second bars
      // below.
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

// Registers the tools under their Python names. The argument names must stay in the order of the
// C++ parameters, since they are matched by position.
void AddDayTools(nb::module_& m) {
  using namespace nb::literals;
  m.def("sessions", &Sessions, "trade_date"_a, "first_date"_a, "resume_date"_a, "sessions"_a);
  m.def("slots", &Slots, "freq"_a, "trade_date"_a, "first_date"_a, "resume_date"_a,
        "sessions"_a);
  m.def("coarsen", &Coarsen, "bars"_a, "freq"_a, "trade_date"_a, "first_date"_a,
        "resume_date"_a, "sessions"_a);
  m.def("fold", &Fold, "days"_a, "period"_a);
  m.def("filter_faked", &FilterFaked, "bars"_a, "min_index"_a);
  // Takes the arguments one by one, as Python passes them, and packs them into BufferArgs; the
  // list in braces must follow the order of its fields.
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
  // noconvert makes an array of another dtype an error instead of converting it, which for raw
  // bytes would change what is read. none() lets Python pass None for the factor not used.
  m.def("read_hist", &ReadHist, "header"_a.noconvert(), "data"_a.noconvert(), "kind"_a,
        "start"_a, "dp_factor"_a.none(), "lot_size"_a.none());
}

}  // namespace vokutil_python
