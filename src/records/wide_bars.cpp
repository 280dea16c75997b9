// BuildBars over integer columns of any width. Dates and times both of
// int64, int32 or uint64 (the types of pandas, Polars and Arrow) are read by
// the whole-history walk in their own type, which refuses a value no uint32
// holds. Other widths in time order go to the walk through a BarStream in
// chunks that stay in cache, each chunk's columns narrowed just before it is
// pushed; the stream and BuildBars are one walk, so for such ticks its bars
// and summary are BuildBars'. At the first sign that the ticks are not so (a
// tick out of order or late), or at any fault of either way, the columns are
// narrowed whole and given to BuildBars, whose result and messages are then
// the answer: a value that does not fit is named by the narrowing, column
// after column, before anything BuildBars refuses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/narrow.h"
#include "trading/bar_sink.h"
#include "trading/typed_ticks.h"
#include "voKUtil/BarStream.h"
#include "voKUtil/Records.h"
#include "voKUtil/WideTicks.h"

namespace KUtil {
namespace {

// Ticks pushed at a time: their narrowed columns (128 KiB each) and values
// (512 KiB) stay in a second-level cache of 1 MiB until the walk has read
// them; smaller chunks measured slower, the stream's cost per push showing.
constexpr std::size_t kChunk = 16 * detail::kNarrowBlock;

// Calls fn with the column's data as a pointer to its own element type.
template <typename Fn>
decltype(auto) WithElements(const IntegerColumnRef& column, Fn&& fn) {
  switch (column.type) {
    case IntegerType::Int8:
      return fn(static_cast<const std::int8_t*>(column.data));
    case IntegerType::Int16:
      return fn(static_cast<const std::int16_t*>(column.data));
    case IntegerType::Int32:
      return fn(static_cast<const std::int32_t*>(column.data));
    case IntegerType::Int64:
      return fn(static_cast<const std::int64_t*>(column.data));
    case IntegerType::UInt8:
      return fn(static_cast<const std::uint8_t*>(column.data));
    case IntegerType::UInt16:
      return fn(static_cast<const std::uint16_t*>(column.data));
    case IntegerType::UInt32:
      return fn(static_cast<const std::uint32_t*>(column.data));
    case IntegerType::UInt64:
      return fn(static_cast<const std::uint64_t*>(column.data));
  }
  throw std::invalid_argument("field " + std::string(column.field) + ": integer type " +
                              std::to_string(static_cast<std::int32_t>(column.type)) + " is none");
}

// A column the walk reads as it is: none, or uint32 already.
bool ReadInPlace(const IntegerColumnRef& column) {
  return column.data == nullptr || column.type == IntegerType::UInt32;
}

const std::uint32_t* InPlace(const IntegerColumnRef& column) {
  return static_cast<const std::uint32_t*>(column.data);
}

// The columns, each named, as BuildBars' ticks: where they are not uint32
// already, narrowed whole into new memory left uninitialised (the pass
// writes every entry).
struct Narrowed {
  TickColumns ticks;
  std::unique_ptr<std::uint32_t[]> dates, times, tradeDates;
};

void NarrowWhole(const IntegerColumnRef& column, std::string_view name, std::size_t count,
                 std::unique_ptr<std::uint32_t[]>& store, const std::uint32_t*& to) {
  if (ReadInPlace(column)) {
    to = InPlace(column);
    return;
  }
  store = std::make_unique_for_overwrite<std::uint32_t[]>(count);
  const std::string_view field = column.field.empty() ? name : column.field;
  WithElements(column, [&](const auto* from) { NarrowColumn(from, count, store.get(), field); });
  to = store.get();
}

// rows [begin, begin + length) of a column that is not uint32 into `to`;
// false when a value does not fit (the whole path then names it).
bool NarrowChunk(const IntegerColumnRef& column, std::size_t begin, std::size_t length, std::uint32_t* to) {
  return WithElements(column, [&](const auto* from) {
    std::uint64_t bad = 0;
    std::size_t done = 0;
    for (; done + detail::kNarrowBlock <= length; done += detail::kNarrowBlock) {
      bad |= detail::CopyCounting(from + begin + done, detail::kNarrowBlock, to + done);
    }
    bad |= detail::CopyCounting(from + begin + done, length - done, to + done);
    return bad == 0;
  });
}

// Nonzero when a tick's values are not ones BarRules::checkValues takes (a
// price that is no finite number, a volume that is none or below 0): the
// test of detail::TickValuesValid on the numbers' bits, in 64-bit shifts,
// adds and ors that x86's baseline vectorises, where its float compares do
// not vectorise (they may trap).
inline std::uint64_t ValuesFault(double price, double volume) {
  std::uint64_t p = 0;
  std::uint64_t v = 0;
  std::memcpy(&p, &price, sizeof p);
  std::memcpy(&v, &volume, sizeof v);
  const auto notFinite = [](std::uint64_t bits) { return (((bits >> 52) & 0x7FF) + 1) >> 11; };
  const std::uint64_t magnitude = v << 1;  // zero for 0 and -0, which are 0 or above
  const std::uint64_t negative = (v >> 63) & ((magnitude | (0 - magnitude)) >> 63);
  return notFinite(p) | notFinite(v) | negative;
}

// Whether every tick of a chunk has values checkValues takes, in blocks of
// a length known when compiled, which compilers vectorise whole.
template <std::size_t kCount = 0>
bool ValuesValid(const double* price, const double* volume, std::size_t count = kCount) {
  std::uint64_t fault = 0;
  if constexpr (kCount == 0) {
    std::size_t done = 0;
    for (; done + detail::kNarrowBlock <= count; done += detail::kNarrowBlock) {
      fault |= ValuesValid<detail::kNarrowBlock>(price + done, volume + done) ? 0 : 1;
    }
    for (; done < count; ++done) fault |= ValuesFault(price[done], volume[done]);
  } else {
    for (std::size_t i = 0; i < kCount; ++i) fault |= ValuesFault(price[i], volume[i]);
  }
  return fault == 0;
}

// The chunked walk; nothing when the ticks are not in time order, a value
// does not fit, or the stream refuses anything (BuildBars then decides).
std::optional<BarsResult> Streamed(const WideTickColumns& ticks, const TradingCalendar& calendar,
                                   const SessionTemplate& sessions, const BarOptions& options,
                                   const BarRules& rules) {
  try {
    // The values are checked here, a chunk at a time; a bad one sends the
    // ticks to BuildBars, which names it.
    BarRules streamRules = rules;
    streamRules.checkValues = false;
    BarStream stream(calendar, sessions, options, streamRules);
    std::vector<std::uint32_t> dates(kChunk), times(kChunk), tradeDates(kChunk);
    const IntegerColumnRef* columns[] = {&ticks.calendarDate, &ticks.timeOfDay, &ticks.tradeDate};
    std::uint32_t* stores[] = {dates.data(), times.data(), tradeDates.data()};
    BarsResult result;
    for (std::size_t begin = 0; begin < ticks.count; begin += kChunk) {
      const std::size_t length = std::min(kChunk, ticks.count - begin);
      const std::uint32_t* chunkColumns[3] = {};
      for (int c = 0; c < 3; ++c) {
        const IntegerColumnRef& column = *columns[c];
        if (ReadInPlace(column)) {
          chunkColumns[c] = column.data == nullptr ? nullptr : InPlace(column) + begin;
        } else {
          if (!NarrowChunk(column, begin, length, stores[c])) return std::nullopt;
          chunkColumns[c] = stores[c];
        }
      }
      if (rules.checkValues && !ValuesValid(ticks.price + begin, ticks.volume + begin, length)) {
        return std::nullopt;
      }
      TickColumns chunk;
      chunk.count = length;
      chunk.calendarDate = chunkColumns[0];
      chunk.timeOfDay = chunkColumns[1];
      chunk.tradeDate = chunkColumns[2];
      chunk.price = ticks.price + begin;
      chunk.volume = ticks.volume + begin;
      stream.Push(chunk, result.bars);
      const StreamSummary so = stream.Summary();
      if (so.bars.outOfOrder != 0 || so.late != 0) return std::nullopt;
    }
    detail::AppendBars(result.bars, stream.Finish());
    result.summary = stream.Summary().bars;
    return result;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// Whether the walk reads the dates and times in their own type: both given,
// both of one of the types it is built for.
bool ReadTyped(const WideTickColumns& ticks) {
  const IntegerType type = ticks.calendarDate.type;
  return ticks.calendarDate.data != nullptr && ticks.timeOfDay.data != nullptr && ticks.timeOfDay.type == type &&
         (type == IntegerType::Int64 || type == IntegerType::Int32 || type == IntegerType::UInt64);
}

// The walk over dates and times read in their own type (ReadTyped); nothing
// when it refuses anything (BuildBars then decides).
std::optional<BarsResult> Typed(const WideTickColumns& ticks, const TradingCalendar& calendar,
                                const SessionTemplate& sessions, const BarOptions& options,
                                const BarRules& rules) {
  const IntegerType type = ticks.calendarDate.type;
  const auto walk = [&](const auto* dates, const auto* times) -> std::optional<BarsResult> {
    detail::TypedTicks<std::remove_cvref_t<decltype(*dates)>, std::remove_cvref_t<decltype(*times)>> typedTicks;
    typedTicks.count = ticks.count;
    typedTicks.calendarDate = dates;
    typedTicks.timeOfDay = times;
    typedTicks.price = ticks.price;
    typedTicks.volume = ticks.volume;
    typedTicks.orderKey = ticks.orderKey;
    try {
      // A trading-day column of another width (rare) is narrowed whole.
      std::unique_ptr<std::uint32_t[]> tradeDates;
      if (ReadInPlace(ticks.tradeDate)) {
        typedTicks.tradeDate = InPlace(ticks.tradeDate);
      } else {
        tradeDates = std::make_unique_for_overwrite<std::uint32_t[]>(ticks.count);
        if (!NarrowChunk(ticks.tradeDate, 0, ticks.count, tradeDates.get())) return std::nullopt;
        typedTicks.tradeDate = tradeDates.get();
      }
      return detail::BuildTypedBars(typedTicks, calendar, sessions, options, rules);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  };
  switch (type) {
    case IntegerType::Int64:
      // Read as uint64, the unsigned type of int64 (which may read any
      // int64): a value below 0 reads as one above 2^63 and so meets the
      // same refusal as any other value no uint32 holds, and every value
      // that fits reads as itself. The uint64 walk is then the int64 one:
      // one copy less of the walk, and its loops placed as uint64's are.
      return walk(static_cast<const std::uint64_t*>(ticks.calendarDate.data),
                  static_cast<const std::uint64_t*>(ticks.timeOfDay.data));
    case IntegerType::Int32:
      return walk(static_cast<const std::int32_t*>(ticks.calendarDate.data),
                  static_cast<const std::int32_t*>(ticks.timeOfDay.data));
    default:
      return walk(static_cast<const std::uint64_t*>(ticks.calendarDate.data),
                  static_cast<const std::uint64_t*>(ticks.timeOfDay.data));
  }
}

}  // namespace

BarsResult BuildBars(const WideTickColumns& ticks, const TradingCalendar& calendar,
                     const SessionTemplate& sessions, const BarOptions& options, const BarRules& rules) {
  const bool allInPlace =
      ReadInPlace(ticks.calendarDate) && ReadInPlace(ticks.timeOfDay) && ReadInPlace(ticks.tradeDate);
  // The chunks need every column a chunk reads; the order key's order is
  // BuildBars' alone.
  const bool chunked = !allInPlace && ticks.count != 0 && ticks.orderKey == nullptr &&
                       ticks.calendarDate.data != nullptr && ticks.timeOfDay.data != nullptr &&
                       ticks.price != nullptr && ticks.volume != nullptr;
  if (!allInPlace && ReadTyped(ticks)) {
    if (std::optional<BarsResult> result = Typed(ticks, calendar, sessions, options, rules)) {
      return std::move(*result);
    }
  } else if (chunked) {
    if (std::optional<BarsResult> result = Streamed(ticks, calendar, sessions, options, rules)) {
      return std::move(*result);
    }
  }
  Narrowed whole;
  whole.ticks.count = ticks.count;
  whole.ticks.price = ticks.price;
  whole.ticks.volume = ticks.volume;
  whole.ticks.orderKey = ticks.orderKey;
  NarrowWhole(ticks.calendarDate, "calendarDate", ticks.count, whole.dates, whole.ticks.calendarDate);
  NarrowWhole(ticks.timeOfDay, "timeOfDay", ticks.count, whole.times, whole.ticks.timeOfDay);
  NarrowWhole(ticks.tradeDate, "tradeDate", ticks.count, whole.tradeDates, whole.ticks.tradeDate);
  return BuildBars(whole.ticks, calendar, sessions, options, rules);
}

}  // namespace KUtil
