// Tick columns whose dates and times keep the caller's integer type: the
// whole-history walk reads them as they are, so a wide column costs no
// narrowed copy. TickColumns is the same shape over uint32 columns.
#ifndef VOKUTIL_SRC_TRADING_TYPED_TICKS_H
#define VOKUTIL_SRC_TRADING_TYPED_TICKS_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "voKUtil/TradingCalendar.h"

namespace KUtil::detail {

template <typename Date, typename Time>
struct TypedTicks {
  std::size_t count = 0;
  const Date* calendarDate = nullptr;
  const Time* timeOfDay = nullptr;
  const double* price = nullptr;
  const double* volume = nullptr;
  const std::uint32_t* tradeDate = nullptr;
  const std::int64_t* orderKey = nullptr;
};

// Thrown by the walk at a date or time that no uint32 holds. The caller of
// the typed walk then narrows the columns, which names the row.
struct ColumnValueOutOfRange : std::invalid_argument {
  ColumnValueOutOfRange() : std::invalid_argument("a date or time column holds a value outside 0 to 4294967295") {}
};

// Whether the ticks' dates or times are of another type than uint32, so that
// each value the walk reads must be checked.
template <typename Ticks>
inline constexpr bool kTypedColumns =
    !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(Ticks::calendarDate)>>, std::uint32_t> ||
    !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(Ticks::timeOfDay)>>, std::uint32_t>;

// Throws ColumnValueOutOfRange unless both values fit uint32.
template <typename Date, typename Time>
inline void CheckColumnValues(Date date, Time time) {
  if (!std::in_range<std::uint32_t>(date) || !std::in_range<std::uint32_t>(time)) throw ColumnValueOutOfRange();
}

// BuildBars(ticks, calendar, sessions, options, rules) over typed columns;
// a value that does not fit throws ColumnValueOutOfRange (or whatever else
// the call refuses first). Instantiated for the pairs wide_bars.cpp reads.
template <typename Date, typename Time>
BarsResult BuildTypedBars(const TypedTicks<Date, Time>& ticks, const TradingCalendar& calendar,
                          const SessionTemplate& sessions, const BarOptions& options, const BarRules& rules);

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_TYPED_TICKS_H
