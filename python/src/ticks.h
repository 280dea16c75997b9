// The tick columns the bar calls read, and the local date and time of every
// tick: its own columns, or its UTC time stamp in the exchange's zone.
#ifndef VOKUTIL_PYTHON_TICKS_H
#define VOKUTIL_PYTHON_TICKS_H

#include <cstdint>
#include <optional>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "voKUtil/Zone.h"

#include "columns.h"

namespace vokutil_python {

template <typename T>
std::optional<In<T>> Optional(const nb::dict& columns, const char* name, size_t rows) {
  if (!columns.contains(name)) return std::nullopt;
  return Column<T>(columns, name, rows);
}

template <typename T>
std::optional<In<T>> OptionalIntegers(const nb::dict& columns, const char* name, size_t rows) {
  if (!columns.contains(name)) return std::nullopt;
  return IntegerColumn<T>(columns, name, rows);
}

// An allocator whose elements start uninitialised: the local dates and
// times are written by the conversion, the one pass over them, rather than
// zeroed first.
template <typename T>
struct DefaultInit : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInit<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct Ticks {
  size_t rows = 0;
  std::optional<In<std::uint32_t>> calendarDate, time, tradeDate;
  std::optional<In<std::int64_t>> timestamp;
  std::optional<In<double>> price, volume;
};

// The tick columns; price and volume only `withValues` (a tick's trading
// day needs its time alone).
Ticks TicksFrom(const nb::dict& columns, bool withValues = true);

// The ticks as the library's WideTickColumns, every column read in place:
// present only when the date and time columns are integers of which not
// both are uint32 and no timestamp column is given, so that the library's
// walk reads the widths itself (KUtil::BuildBars over WideTickColumns)
// rather than the columns being narrowed into new arrays first.
struct WideTicks {
  KUtil::WideTickColumns columns;
  std::optional<IntegerArray> calendarDate, time, tradeDate;
  std::optional<In<double>> price, volume;
};
std::optional<WideTicks> WideTicksFrom(const nb::dict& columns);

// The library's columns of the ticks: their local dates and times, from
// their own columns or their UTC time stamps converted to `tz` (ordered by
// the time stamps themselves within a local second). With `invalidAsZero` a
// time stamp outside the years 100 to 9999 gets date 0, which the library
// counts under invalidTime; else it is a ValueError.
// The conversion runs on up to `threads` threads (0: one a core).
struct LocalTicks {
  KUtil::TickColumns columns;
  std::vector<std::uint32_t, DefaultInit<std::uint32_t>> dateStore, timeStore;
};
void LocalTimesOf(const Ticks& t, const std::optional<std::string>& tz, const std::string& unit,
                  LocalTicks& local, bool invalidAsZero, std::uint32_t threads = 1);

// The local date and time (yyyymmdd, hhmmss) of a one-row time column set
// (calendarDate and time, or a timestamp in `tz`), as a stream's
// advance_to takes its moment.
std::pair<std::uint32_t, std::uint32_t> MomentOf(const nanobind::dict& columns, const std::optional<std::string>& tz,
                                                 const std::string& unit);

struct BarSettings;

// The bars of a history whose ticks come as UTC time stamps in `zone`
// (t.timestamp), their local times made as the library's walk reaches them,
// as HistoryBars gives them.
nanobind::tuple StampBars(const Ticks& t, const std::string& zone, KUtil::TimestampUnit unit,
                          const KUtil::TradingCalendar& calendar, const KUtil::SessionTemplate& sessions,
                          const BarSettings& settings, std::uint32_t threads);

// KUtil::ToLocalTimes cut into shares on up to `threads` threads (0: one a
// core); throws as the call on one thread.
void ToLocalTimesOnThreads(const std::string& zone, KUtil::TimestampUnit unit, const std::int64_t* stamps,
                           size_t count, std::uint32_t* date, std::uint32_t* time, std::uint32_t threads);

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_TICKS_H
