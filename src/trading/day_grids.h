// The day source of the whole-history call: the slot grid of each trading
// day of a calendar with a template, its bounds as moments.
#ifndef VOKUTIL_SRC_TRADING_DAY_GRIDS_H
#define VOKUTIL_SRC_TRADING_DAY_GRIDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trading/trading.h"

namespace KUtil::detail {

// The slots of one trading day with their bounds as moments. For day bars
// the slots are the sessions themselves and all of them make one bar.
struct DayGrid {
  std::int32_t day = 0;
  std::uint32_t tradeDate = InvalidValue;
  std::vector<Interval> slots;
  std::vector<std::int64_t> start;
  std::vector<std::int64_t> end;
  std::vector<bool> endsSession;  // the slot's end is its session's end

  bool Empty() const { return slots.empty(); }
  std::int64_t First() const { return start.front(); }
  std::int64_t Last() const { return end.back(); }
};

class DayGrids {
 public:
  // With `fixedDay` every grid is cut from those dated sessions (the source
  // of a single day); else from the calendar's sessions of the day.
  // `length` is the slots' length in seconds.
  DayGrids(const CalendarIndex& calendar, const SessionTemplate& sessions, std::uint32_t length,
           bool dayBars, const std::vector<Interval>* fixedDay = nullptr)
      : calendar_(calendar), sessions_(sessions), length_(length), dayBars_(dayBars), fixedDay_(fixedDay) {}

  // The grid of a trading day. Most days of a history share the shape of
  // their sessions (each bound's calendar date as days from the trading day,
  // and its time of day); cutting slots only compares and steps dates, so
  // such days have the same slots, moved by whole days. A shape's grid is laid
  // out once and moved to each later day of that shape. Its slots come from
  // the cuts of its sessions, each of which is likewise cut once and moved:
  // the slots of a session depend on its times of day and on how many days
  // its end lies after its start, not on its dates.
  DayGrid Grid(std::int32_t day);

 private:
  // A day's grid cut from its dated sessions alone.
  DayGrid CutGrid(std::int32_t day, std::uint32_t tradeDate, const std::vector<Interval>& dated) const;

  // The shape of a day's sessions: for each bound its date as days from the
  // trading day and its time of day. False when a bound is not of the
  // trading day or its date is not a valid one; such a day is cut on its own.
  static bool ShapeOf(const std::vector<Interval>& dated, std::int32_t day, std::uint32_t tradeDate,
                      std::vector<std::int64_t>& shape);

  // Slot bounds as offsets from a base date: each bound's date in days and
  // its moment in seconds from the base date's 00:00.
  struct SlotBounds {
    std::vector<std::int32_t> startDate, endDate;
    std::vector<std::uint32_t> startTime, endTime;
    std::vector<std::int64_t> start, end;
    void Resize(std::size_t n) {
      startDate.resize(n);
      endDate.resize(n);
      startTime.resize(n);
      endTime.resize(n);
      start.resize(n);
      end.resize(n);
    }
  };

  // The slots of one session from its start date, keyed by the session's
  // times of day and its end's date offset.
  struct SessionCut : SlotBounds {
    std::uint32_t from = 0, to = 0;
    std::int64_t span = 0;
  };
  static constexpr std::size_t kMaxSessionCuts = 64;

  // The cut of a session whose bounds are valid dates of one trading day,
  // its end `span` days after its start.
  SessionCut CutSession(const Interval& session, std::int64_t span) const;

  // The cut of a session whose shape is at `shape`, made once; a new one is
  // added to cuts_, which must have room for it.
  const SessionCut& CutOf(const Interval& session, const std::int64_t* shape);

  // A day's grid as offsets from its trading day.
  struct DayLayout : SlotBounds {
    std::vector<std::int64_t> shape;
    std::int32_t firstOffset = 0;  // the least date offset; dates[k] is firstOffset + k
    std::size_t dateCount = 0;
    std::vector<bool> endsSession;
  };
  static constexpr std::size_t kMaxLayouts = 16;

  // The layout of a day of `shape` (ShapeOf of `dated`), its sessions' cuts
  // one after the other.
  DayLayout LayoutOfSessions(const std::vector<Interval>& dated, const std::vector<std::int64_t>& shape);

  // The grid of `day` from a layout of its shape.
  DayGrid Moved(const DayLayout& l, std::int32_t day, std::uint32_t tradeDate);

  const CalendarIndex& calendar_;
  const SessionTemplate& sessions_;
  std::uint32_t length_;
  bool dayBars_;
  const std::vector<Interval>* fixedDay_;
  std::vector<DayLayout> layouts_;  // the grids laid out so far, by the shape of their sessions
  std::vector<SessionCut> cuts_;     // the sessions cut so far
  std::vector<Interval> dated_;      // the current day's dated sessions
  std::vector<std::int64_t> shape_;  // and their shape
  std::vector<std::uint32_t> dates_;  // the calendar dates of the day being moved
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_DAY_GRIDS_H
