/*
 * Turns numpy columns into the library's bar and tick records and turns records back into columns.
 * Reading runs in two stages: while the GIL is held, each column is looked up and its type and
 * length settled; then a loop without the GIL copies the rows into records and checks them, naming
 * the first bad row. Integer columns of other widths are either narrowed into a new array or
 * described in place by a typed pointer, whose array must stay held as long as the pointer is
 * used. Writing makes one pass per field and hands the memory to numpy, so a result does not
 * depend on the records it came from.
 */
#include "columns.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <chrono>
#include <cstdlib>
#include <new>

#include "ticks.h"
#include "words.h"

namespace vokutil_python {
namespace {

// One output column per field, filled from the records without the GIL.
template <typename Record, typename Get>
auto Field(const std::vector<Record>& records, Get get) {
  using T = decltype(get(records.front()));
  // The element type is whatever `get` returns, so the type of the record's member decides the
  // dtype of the numpy column. The call on records.front() is only inside decltype and is never
  // run, so an empty list gives an empty column.
  std::vector<T> values;
  values.reserve(records.size());
  for (const Record& record : records) values.push_back(get(record));
  return ToArray(std::move(values));
}

// Copies the bars that exist and drops the null ones, so a row number is no slot number: bars at
// slots 0 and 2 with a null between them become rows 0 and 1.
template <typename T>
std::vector<T> Present(const std::vector<std::shared_ptr<const T>>& bars) {
  std::vector<T> values;
  values.reserve(bars.size());
  for (const auto& bar : bars) {
    if (bar) values.push_back(*bar);
  }
  return values;
}

// Row checks of the bar readers, with the row in place of kutil's line.
[[noreturn]] void FailRow(size_t row, const std::string& what) {
  throw std::invalid_argument("row " + std::to_string(row) + ": " + what);
}

// A real calendar date of the library's range, 0100-01-01 to 9999-12-31.
void CheckDate(size_t row, const char* name, std::uint32_t date) {
  // Splits the number by its decimal digits: 20230229 gives year 2023, month 2 and day 29, which
  // ok() refuses because 2023 is no leap year.
  const std::chrono::year_month_day civil{std::chrono::year(static_cast<int>(date / 10000)),
                                          std::chrono::month(date / 100 % 100),
                                          std::chrono::day(date % 100)};
  // The range test stands beside ok() because ok() alone would accept years before 100, and
  // because a number above 99991231 has a year part of more than four digits.
  if (date < 1000101 || date > 99991231 || !civil.ok()) {
    FailRow(row, std::string("field ") + name + ": " + std::to_string(date) +
                     " is not a date yyyymmdd");
  }
}

void CheckTime(size_t row, std::uint32_t time) {
  // The upper bound alone is not enough: 126000 is below 235959, but its middle digits are 60, so
  // the minute test refuses it.
  if (time > 235959 || time % 100 > 59 || time / 100 % 100 > 59) {
    FailRow(row, "field time: " + std::to_string(time) + " is not a time of day hhmmss");
  }
}

template <typename Bar>
void CheckPrices(size_t row, const Bar& bar) {
  // An empty text from FindBarFault means the bar passed; otherwise that text becomes the message,
  // with the row put before it.
  if (const std::string fault = KUtil::FindBarFault(bar); !fault.empty()) FailRow(row, fault);
}

std::string Describe(const sec_time& t) {
  return std::to_string(t.tradeDate) + " " + std::to_string(t.calendarDate) + " " +
         TimeText(t.timeOfDay);
}

// Memory for a new column, left uninitialised (the pass writes every entry).
// A large one is asked for in huge pages where the system has them: a fresh
// column of 10^7 entries otherwise costs ten thousand page faults, more than
// the pass that fills it.
void* NewColumnMemory(size_t bytes) {
  constexpr size_t kHugePage = size_t{1} << 21;
  void* memory = nullptr;
#ifdef MADV_HUGEPAGE
  if (bytes >= kHugePage) {
    // Rounded up to whole huge pages, since aligned_alloc may demand a size that is a multiple of
    // the alignment: 3,000,000 bytes become 2 pages, 4,194,304 bytes.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    memory = std::aligned_alloc(kHugePage, rounded);
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);  // a hint; failure costs nothing
  }
#endif
  // Reached for small columns, on systems without the hint, and when the aligned request failed.
  // Zero bytes ask for one, because malloc(0) may return null and null has to mean failure here.
  // Memory from either path is released with std::free.
  if (memory == nullptr) memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

std::optional<IntegerArray> IntegerArrayOf(nb::handle given, const char* name, size_t rows) {
  IntegerArray column;
  // The false forbids conversion, so the array found is the caller's own memory and not a
  // converted copy; a float list or a strided array ends here with no value.
  if (!nb::try_cast(given, column.array, false)) return std::nullopt;
  const nb::dlpack::dtype type = column.array.dtype();
  const bool isSigned = type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int);
  const bool integer = isSigned || type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::UInt);
  if (!integer || type.lanes != 1) return std::nullopt;
  // Only integer columns get this far, so a column of another dtype and the wrong length yields no
  // value and not this error.
  if (column.array.shape(0) != rows) {
    throw std::invalid_argument(std::string("column ") + name + " holds " +
                                std::to_string(column.array.shape(0)) + " rows, not " + std::to_string(rows));
  }
  using KUtil::IntegerType;
  switch (type.bits) {
    case 8:
      column.ref.type = isSigned ? IntegerType::Int8 : IntegerType::UInt8;
      break;
    case 16:
      column.ref.type = isSigned ? IntegerType::Int16 : IntegerType::UInt16;
      break;
    case 32:
      column.ref.type = isSigned ? IntegerType::Int32 : IntegerType::UInt32;
      break;
    case 64:
      column.ref.type = isSigned ? IntegerType::Int64 : IntegerType::UInt64;
      break;
    default:
      throw std::invalid_argument(std::string("column ") + name + ": integers of " + std::to_string(type.bits) +
                                  " bits are not taken");
  }
  // A plain pointer into the array: it is valid only while `array` in the same struct, or another
  // reference to that array, is held.
  column.ref.data = column.array.data();
  column.ref.field = name;
  return column;
}

template <typename T>
nb::object NarrowedArray(nb::handle given, const char* name, size_t rows) {
  const std::optional<IntegerArray> column = IntegerArrayOf(given, name, rows);
  // An empty object covers two cases, a column that is no integer array and one that already has
  // the type T. In both the caller goes on with the given column.
  if (!column || column->array.dtype() == nb::dtype<T>()) return {};
  T* narrowed = static_cast<T*>(NewColumnMemory(rows * sizeof(T)));
  // Owns the memory before the pass starts, so when NarrowColumn refuses a value and throws, the
  // new column is freed on the way out.
  nb::capsule owner(narrowed, [](void* p) noexcept { std::free(p); });
  const void* from = column->ref.data;
  // The argument is used for its type alone, to pick the pointer type for the pass. The GIL is
  // given up only within this call, so it is held again for the cast below and also while an
  // exception travels on to Python.
  const auto narrow = [&](auto width) {
    nb::gil_scoped_release released;
    KUtil::NarrowColumn(static_cast<const decltype(width)*>(from), rows, narrowed, name);
  };
  using KUtil::IntegerType;
  switch (column->ref.type) {
    case IntegerType::Int8: narrow(std::int8_t{}); break;
    case IntegerType::UInt8: narrow(std::uint8_t{}); break;
    case IntegerType::Int16: narrow(std::int16_t{}); break;
    case IntegerType::UInt16: narrow(std::uint16_t{}); break;
    case IntegerType::Int32: narrow(std::int32_t{}); break;
    case IntegerType::UInt32: narrow(std::uint32_t{}); break;
    case IntegerType::Int64: narrow(std::int64_t{}); break;
    case IntegerType::UInt64: narrow(std::uint64_t{}); break;
  }
  return nb::cast(Out<T>(narrowed, {rows}, owner));
}

template <typename T>
In<T> IntegerColumn(const nb::dict& columns, const char* name, size_t rows) {
  if (!columns.contains(name)) throw std::invalid_argument(std::string("missing column ") + name);
  const nb::object narrowed = NarrowedArray<T>(columns[name], name, rows);
  // No new array was made, so Column reads the given one in place, or refuses it when its dtype is
  // not T.
  if (!narrowed.is_valid()) return Column<T>(columns, name, rows);
  return nb::cast<In<T>>(narrowed);
}

// The template bodies are in this file alone, so a further T needs a line here and its extern line
// in the header, or the callers will not link.
template nb::object NarrowedArray<std::uint32_t>(nb::handle, const char*, size_t);
template nb::object NarrowedArray<std::int32_t>(nb::handle, const char*, size_t);
template nb::object NarrowedArray<std::int64_t>(nb::handle, const char*, size_t);
template In<std::uint32_t> IntegerColumn(const nb::dict&, const char*, size_t);
template In<std::int32_t> IntegerColumn(const nb::dict&, const char*, size_t);
template In<std::int64_t> IntegerColumn(const nb::dict&, const char*, size_t);

// Gives a value only when calendarDate and time are both integer arrays and at least one of them
// is not uint32. A missing price or volume column, or a column of the wrong length, throws
// instead.
std::optional<WideTicks> WideTicksFrom(const nb::dict& columns) {
  if (columns.contains("timestamp") || !columns.contains("calendarDate") || !columns.contains("time")) {
    return std::nullopt;
  }
  WideTicks t;
  const size_t rows = Rows(columns, "price");
  t.calendarDate = IntegerArrayOf(columns["calendarDate"], "calendarDate", rows);
  t.time = IntegerArrayOf(columns["time"], "time", rows);
  if (!t.calendarDate || !t.time) return std::nullopt;
  // tradeDate has no say in this: with both of these uint32 there is no value, even when tradeDate
  // is int64.
  if (t.calendarDate->ref.type == KUtil::IntegerType::UInt32 && t.time->ref.type == KUtil::IntegerType::UInt32) {
    return std::nullopt;
  }
  if (columns.contains("tradeDate")) {
    t.tradeDate = IntegerArrayOf(columns["tradeDate"], "tradeDate", rows);
    if (!t.tradeDate) return std::nullopt;
  }
  t.price = Column<double>(columns, "price", rows);
  t.volume = Column<double>(columns, "volume", rows);
  t.columns.count = rows;
  // From here on `columns` holds pointers into the arrays kept in `t` beside it, so it must not be
  // used after `t` is gone.
  t.columns.calendarDate = t.calendarDate->ref;
  t.columns.timeOfDay = t.time->ref;
  if (t.tradeDate) t.columns.tradeDate = t.tradeDate->ref;
  t.columns.price = t.price->data();
  t.columns.volume = t.volume->data();
  return t;
}

// Takes the length of whatever object is there without looking at its type; the later Column calls
// hold every column to this count.
size_t Rows(const nb::dict& columns, const char* name) {
  if (!columns.contains(name)) throw std::invalid_argument(std::string("missing column ") + name);
  return nb::len(nb::object(columns[name]));
}

std::vector<sec_K> SecBarsFrom(const nb::dict& columns) {
  const size_t rows = Rows(columns, "time");
  const auto tradeDate = Column<std::uint32_t>(columns, "tradeDate", rows);
  const auto calendarDate = Column<std::uint32_t>(columns, "calendarDate", rows);
  const auto time = Column<std::uint32_t>(columns, "time", rows);
  const auto open = Column<double>(columns, "open", rows);
  const auto high = Column<double>(columns, "high", rows);
  const auto low = Column<double>(columns, "low", rows);
  const auto close = Column<double>(columns, "close", rows);
  const auto volume = Column<double>(columns, "volume", rows);
  const auto flags = Column<std::int32_t>(columns, "flags", rows);
  const auto firstSeq = Column<std::int32_t>(columns, "firstSeq", rows);
  const auto lastSeq = Column<std::int32_t>(columns, "lastSeq", rows);
  std::vector<sec_K> bars(rows);
  // The columns were all fetched above, as that needs the GIL. The loops below read only raw
  // memory and throw only C++ exceptions, and the GIL is taken back as `released` goes out of
  // scope, also on a throw.
  nb::gil_scoped_release released;
  for (size_t i = 0; i < rows; ++i) {
    sec_K& bar = bars[i];
    bar.time = {tradeDate(i), calendarDate(i), time(i)};
    bar.volume = volume(i);
    bar.close = close(i);
    bar.open = open(i);
    bar.high = high(i);
    bar.low = low(i);
    bar.flags = flags(i);
    bar.firstSeq = firstSeq(i);
    bar.lastSeq = lastSeq(i);
  }
  for (size_t i = 0; i < rows; ++i) {
    const sec_K& bar = bars[i];
    CheckDate(i, "tradeDate", bar.time.tradeDate);
    CheckDate(i, "calendarDate", bar.time.calendarDate);
    CheckTime(i, bar.time.timeOfDay);
    CheckPrices(i, bar);
    // Equal times pass, so several bars may share one time; only a step backwards is refused.
    if (i > 0 && bar.time < bars[i - 1].time) {
      FailRow(i, "time " + Describe(bar.time) + " is earlier than " + Describe(bars[i - 1].time) +
                     " on row " + std::to_string(i - 1) + "; rows must be in time order");
    }
  }
  return bars;
}

// The keys are the ones SecBarsFrom looks up, so a name changed here has to change there too.
nb::dict SecBarColumns(const std::vector<sec_K>& bars) {
  nb::dict out;
  out["tradeDate"] = Field(bars, [](const sec_K& b) { return b.time.tradeDate; });
  out["calendarDate"] = Field(bars, [](const sec_K& b) { return b.time.calendarDate; });
  out["time"] = Field(bars, [](const sec_K& b) { return b.time.timeOfDay; });
  out["open"] = Field(bars, [](const sec_K& b) { return b.open; });
  out["high"] = Field(bars, [](const sec_K& b) { return b.high; });
  out["low"] = Field(bars, [](const sec_K& b) { return b.low; });
  out["close"] = Field(bars, [](const sec_K& b) { return b.close; });
  out["volume"] = Field(bars, [](const sec_K& b) { return b.volume; });
  out["flags"] = Field(bars, [](const sec_K& b) { return b.flags; });
  out["firstSeq"] = Field(bars, [](const sec_K& b) { return b.firstSeq; });
  out["lastSeq"] = Field(bars, [](const sec_K& b) { return b.lastSeq; });
  return out;
}

nb::dict SecBarColumns(const std::vector<std::shared_ptr<const sec_K>>& bars) {
  return SecBarColumns(Present(bars));
}

std::vector<day_K> DayBarsFrom(const nb::dict& columns) {
  const size_t rows = Rows(columns, "date");
  const auto date = Column<std::uint32_t>(columns, "date", rows);
  const auto open = Column<double>(columns, "open", rows);
  const auto high = Column<double>(columns, "high", rows);
  const auto low = Column<double>(columns, "low", rows);
  const auto close = Column<double>(columns, "close", rows);
  const auto volume = Column<double>(columns, "volume", rows);
  std::vector<day_K> bars(rows);
  nb::gil_scoped_release released;
  for (size_t i = 0; i < rows; ++i) {
    // The values are placed by position, and five of them are doubles: volume and close come
    // before open, so a swapped pair would still compile.
    bars[i] = day_K{date(i), volume(i), close(i), open(i), high(i), low(i)};
  }
  for (size_t i = 0; i < rows; ++i) {
    CheckDate(i, "date", bars[i].date);
    CheckPrices(i, bars[i]);
    // Stricter than the second bars: the same date twice, such as 20240105 after 20240105, is
    // refused as well.
    if (i > 0 && bars[i].date <= bars[i - 1].date) {
      FailRow(i, "date " + std::to_string(bars[i].date) + " does not come after " +
                     std::to_string(bars[i - 1].date) + " on row " + std::to_string(i - 1) +
                     "; day bars must be in date order, one a day");
    }
  }
  return bars;
}

nb::dict DayBarColumns(const std::vector<day_K>& bars) {
  nb::dict out;
  out["date"] = Field(bars, [](const day_K& b) { return b.date; });
  out["open"] = Field(bars, [](const day_K& b) { return b.open; });
  out["high"] = Field(bars, [](const day_K& b) { return b.high; });
  out["low"] = Field(bars, [](const day_K& b) { return b.low; });
  out["close"] = Field(bars, [](const day_K& b) { return b.close; });
  out["volume"] = Field(bars, [](const day_K& b) { return b.volume; });
  return out;
}

nb::dict DayBarColumns(const std::vector<std::shared_ptr<const day_K>>& bars) {
  return DayBarColumns(Present(bars));
}

// The trade date is taken from the start of each interval only; the one stored with the end does
// not appear in the result.
nb::dict IntervalColumns(const std::vector<std::pair<sec_time, sec_time>>& intervals) {
  using Interval = std::pair<sec_time, sec_time>;
  nb::dict out;
  out["tradeDate"] = Field(intervals, [](const Interval& s) { return s.first.tradeDate; });
  out["startDate"] = Field(intervals, [](const Interval& s) { return s.first.calendarDate; });
  out["startTime"] = Field(intervals, [](const Interval& s) { return s.first.timeOfDay; });
  out["endDate"] = Field(intervals, [](const Interval& s) { return s.second.calendarDate; });
  out["endTime"] = Field(intervals, [](const Interval& s) { return s.second.timeOfDay; });
  return out;
}

}  // namespace vokutil_python
