// voKUtil: BuildBars over date and time columns of any integer width.
//
// A caller whose ticks hold their dates and times as int64 (or any other
// integer width) hands them over as they are: dates and times both int64,
// both int32 or both uint64 are read by the walk in their own type, other
// widths checked and narrowed block by block while it walks the ticks, so no
// narrowed copy of a whole column is written and read again. The result is,
// bit for bit, that of NarrowColumn over each whole column followed by
// BuildBars, and so are the errors: a value that does not fit names its row
// of the whole input and its field, the columns checked in the order
// calendarDate, timeOfDay, tradeDate, before any fault BuildBars would find.
#ifndef VOKUTIL_WIDETICKS_H
#define VOKUTIL_WIDETICKS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "voKUtil/Export.h"
#include "voKUtil/TradingCalendar.h"

namespace KUtil {

// The element type of an integer column.
enum class IntegerType : std::int32_t {
  Int8 = 0,
  Int16 = 1,
  Int32 = 2,
  Int64 = 3,
  UInt8 = 4,
  UInt16 = 5,
  UInt32 = 6,
  UInt64 = 7,
};

// A column of TickColumns::count integers of `type`, read in place; no
// column when `data` is null. `field` names it in messages (the caller's
// word for it); empty, the TickColumns member's name.
struct IntegerColumnRef {
  const void* data = nullptr;
  IntegerType type = IntegerType::UInt32;
  std::string_view field;
};

// TickColumns with the dates, times and trading days of any integer width.
struct WideTickColumns {
  std::size_t count = 0;
  IntegerColumnRef calendarDate;  // exchange-local yyyymmdd
  IntegerColumnRef timeOfDay;     // exchange-local hhmmss
  const double* price = nullptr;
  const double* volume = nullptr;
  IntegerColumnRef tradeDate;  // optional, as TickColumns::tradeDate
  const std::int64_t* orderKey = nullptr;
};

// BuildBars(ticks, ...) with each integer column narrowed to uint32 first:
// the same bars and summary, the same exceptions. A value outside uint32
// throws std::invalid_argument "row R: field F: V is outside 0 to
// 4294967295", R counted from the first tick. Dates and times of one of the
// types int64, int32 and uint64 are read in place, in any order; other
// widths in time order are narrowed a block at a time as the walk reaches
// them, otherwise whole before BuildBars sorts them.
//   WideTickColumns ticks{n, {dates, IntegerType::Int64, "date"}, {times, IntegerType::Int64, "time"},
//                         prices, volumes};
//   BarsResult result = BuildBars(ticks, calendar, sessions, {FreqMin1, false}, BarRules{});
VOKUTIL_API BarsResult BuildBars(const WideTickColumns& ticks, const TradingCalendar& calendar,
                                 const SessionTemplate& sessions, const BarOptions& options,
                                 const BarRules& rules);

}  // namespace KUtil

#endif  // VOKUTIL_WIDETICKS_H
