// The day source of the whole-history call: the slot grid of each trading
// day of a calendar with a template, its bounds as moments.
#ifndef VOKUTIL_SRC_TRADING_DAY_GRIDS_H
#define VOKUTIL_SRC_TRADING_DAY_GRIDS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sessions/sessions.h"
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
  // such days have the same slots, moved by whole days. A shape's grid is cut
  // once and moved to each later day of that shape.
  DayGrid Grid(std::int32_t day) {
    const auto dated = fixedDay_ != nullptr ? *fixedDay_ : DaySessions(calendar_, sessions_, day);
    const std::uint32_t tradeDate = DateOf(day);
    std::vector<std::int64_t> shape;
    if (!ShapeOf(dated, day, tradeDate, shape)) return CutGrid(day, tradeDate, dated);
    for (const DayLayout& layout : layouts_) {
      if (layout.shape == shape) return Moved(layout, day, tradeDate);
    }
    DayGrid g = CutGrid(day, tradeDate, dated);
    if (layouts_.size() < kMaxLayouts) layouts_.push_back(LayoutOf(g, std::move(shape)));
    return g;
  }


 private:
  DayGrid CutGrid(std::int32_t day, std::uint32_t tradeDate, const std::vector<Interval>& dated) const {
    DayGrid g;
    g.day = day;
    g.tradeDate = tradeDate;
    g.slots = dayBars_ ? dated : CutSlotsOf(length_, dated);
    std::vector<std::int64_t> sessionEnds;
    sessionEnds.reserve(dated.size());
    for (const Interval& s : dated) sessionEnds.push_back(MomentOfStamp(s.second));
    g.start.reserve(g.slots.size());
    g.end.reserve(g.slots.size());
    g.endsSession.reserve(g.slots.size());
    for (const Interval& s : g.slots) {
      g.start.push_back(MomentOfStamp(s.first));
      g.end.push_back(MomentOfStamp(s.second));
      g.endsSession.push_back(std::find(sessionEnds.begin(), sessionEnds.end(), g.end.back()) !=
                              sessionEnds.end());
    }
    return g;
  }

  // The shape of a day's sessions: for each bound its date as days from the
  // trading day and its time of day. False when a bound is not of the
  // trading day or its date is not a valid one; such a day is cut on its own.
  static bool ShapeOf(const std::vector<Interval>& dated, std::int32_t day, std::uint32_t tradeDate,
                      std::vector<std::int64_t>& shape) {
    shape.reserve(dated.size() * 4);
    for (const Interval& s : dated) {
      for (const sec_time* t : {&s.first, &s.second}) {
        const auto n = DayNumberOfDate(t->calendarDate);
        if (!n || t->tradeDate != tradeDate) return false;
        shape.push_back(std::int64_t{*n} - day);
        shape.push_back(t->timeOfDay);
      }
    }
    return true;
  }

  // A day's grid as offsets from its trading day: each slot bound's date in
  // days and its moment in seconds.
  struct DayLayout {
    std::vector<std::int64_t> shape;
    std::int32_t firstOffset = 0;  // the least date offset; dates[k] is firstOffset + k
    std::size_t dateCount = 0;
    std::vector<std::int32_t> startDate, endDate;  // offsets of each slot's dates
    std::vector<std::uint32_t> startTime, endTime;
    std::vector<std::int64_t> start, end;  // moments less the trading day's 00:00
    std::vector<bool> endsSession;
  };
  static constexpr std::size_t kMaxLayouts = 16;

  static DayLayout LayoutOf(const DayGrid& g, std::vector<std::int64_t> shape) {
    DayLayout l;
    l.shape = std::move(shape);
    const std::int64_t base = std::int64_t{g.day} * kDaySeconds;
    // A bound's moment is its date's day number times a day plus the seconds
    // of its time, so the date offset comes back exactly.
    const auto offset = [&](std::int64_t moment, std::uint32_t time) {
      return static_cast<std::int32_t>((moment - *SecondsOfTime(time)) / kDaySeconds - g.day);
    };
    std::int32_t last = 0;
    for (std::size_t k = 0; k < g.slots.size(); ++k) {
      l.startDate.push_back(offset(g.start[k], g.slots[k].first.timeOfDay));
      l.endDate.push_back(offset(g.end[k], g.slots[k].second.timeOfDay));
      l.firstOffset = k == 0 ? l.startDate[k] : std::min(l.firstOffset, l.startDate[k]);
      last = k == 0 ? l.endDate[k] : std::max(last, l.endDate[k]);
      l.startTime.push_back(g.slots[k].first.timeOfDay);
      l.endTime.push_back(g.slots[k].second.timeOfDay);
      l.start.push_back(g.start[k] - base);
      l.end.push_back(g.end[k] - base);
    }
    l.dateCount = g.slots.empty() ? 0 : static_cast<std::size_t>(last - l.firstOffset) + 1;
    l.endsSession = g.endsSession;
    return l;
  }

  static DayGrid Moved(const DayLayout& l, std::int32_t day, std::uint32_t tradeDate) {
    DayGrid g;
    g.day = day;
    g.tradeDate = tradeDate;
    std::vector<std::uint32_t> dates(l.dateCount);
    for (std::size_t k = 0; k < l.dateCount; ++k) {
      dates[k] = DateOf(day + l.firstOffset + static_cast<std::int32_t>(k));
    }
    const std::size_t n = l.start.size();
    g.slots.resize(n);
    g.start.resize(n);
    g.end.resize(n);
    const std::int64_t base = std::int64_t{day} * kDaySeconds;
    for (std::size_t k = 0; k < n; ++k) {
      g.slots[k] = {{tradeDate, dates[static_cast<std::size_t>(l.startDate[k] - l.firstOffset)], l.startTime[k]},
                    {tradeDate, dates[static_cast<std::size_t>(l.endDate[k] - l.firstOffset)], l.endTime[k]}};
      g.start[k] = base + l.start[k];
      g.end[k] = base + l.end[k];
    }
    g.endsSession = l.endsSession;
    return g;
  }

  const CalendarIndex& calendar_;
  const SessionTemplate& sessions_;
  std::uint32_t length_;
  bool dayBars_;
  const std::vector<Interval>* fixedDay_;
  std::vector<DayLayout> layouts_;  // the grids cut so far, by the shape of their sessions
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_DAY_GRIDS_H
