// The day source of the whole-history call: the slot grid of each trading
// day of a calendar with a template, its bounds as moments.
#ifndef VOKUTIL_SRC_TRADING_DAY_GRIDS_H
#define VOKUTIL_SRC_TRADING_DAY_GRIDS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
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
  // such days have the same slots, moved by whole days. A shape's grid is laid
  // out once and moved to each later day of that shape. Its slots come from
  // the cuts of its sessions, each of which is likewise cut once and moved:
  // the slots of a session depend on its times of day and on how many days
  // its end lies after its start, not on its dates.
  DayGrid Grid(std::int32_t day) {
    const std::vector<Interval>& dated =
        fixedDay_ != nullptr ? *fixedDay_ : (dated_ = DaySessions(calendar_, sessions_, day));
    const std::uint32_t tradeDate = DateOf(day);
    if (!ShapeOf(dated, day, tradeDate, shape_)) return CutGrid(day, tradeDate, dated);
    for (const DayLayout& layout : layouts_) {
      if (layout.shape == shape_) return Moved(layout, day, tradeDate);
    }
    DayLayout layout = LayoutOfSessions(dated, shape_);
    DayGrid g = Moved(layout, day, tradeDate);
    if (layouts_.size() < kMaxLayouts) layouts_.push_back(std::move(layout));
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
    shape.clear();
    for (const Interval& s : dated) {
      for (const sec_time* t : {&s.first, &s.second}) {
        if (t->tradeDate != tradeDate) return false;
        // Most bounds lie on the trading date itself.
        const auto n = t->calendarDate == tradeDate ? std::optional<std::int32_t>(day)
                                                    : DayNumberOfDate(t->calendarDate);
        if (!n) return false;
        shape.push_back(std::int64_t{*n} - day);
        shape.push_back(t->timeOfDay);
      }
    }
    return true;
  }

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
  SessionCut CutSession(const Interval& session, std::int64_t span) const {
    SessionCut c;
    c.from = session.first.timeOfDay;
    c.to = session.second.timeOfDay;
    c.span = span;
    const std::vector<Interval> one{session};
    const std::vector<Interval> slots = dayBars_ ? one : CutSlotsOf(length_, one);
    const std::uint32_t firstDate = session.first.calendarDate;
    const std::int32_t firstDay = *DayNumberOfDate(firstDate);
    // Dates within a session only go forward, so the last one converted is
    // kept.
    std::uint32_t seenDate = firstDate;
    std::int32_t seenOffset = 0;
    const auto offset = [&](std::uint32_t date) {
      if (date != seenDate) {
        seenDate = date;
        seenOffset = *DayNumberOfDate(date) - firstDay;
      }
      return seenOffset;
    };
    const auto moment = [](std::int32_t days, std::uint32_t time) {
      return std::int64_t{days} * kDaySeconds + *SecondsOfTime(time);
    };
    c.Resize(slots.size());
    for (std::size_t k = 0; k < slots.size(); ++k) {
      const auto& [from, to] = slots[k];
      c.startDate[k] = offset(from.calendarDate);
      c.startTime[k] = from.timeOfDay;
      c.start[k] = moment(c.startDate[k], from.timeOfDay);
      c.endDate[k] = offset(to.calendarDate);
      c.endTime[k] = to.timeOfDay;
      c.end[k] = moment(c.endDate[k], to.timeOfDay);
    }
    return c;
  }

  // The cut of a session whose shape is at `shape`, made once; a new one is
  // added to cuts_, which must have room for it.
  const SessionCut& CutOf(const Interval& session, const std::int64_t* shape) {
    const auto from = static_cast<std::uint32_t>(shape[1]);
    const auto to = static_cast<std::uint32_t>(shape[3]);
    const std::int64_t span = shape[2] - shape[0];
    for (const SessionCut& c : cuts_) {
      if (c.from == from && c.to == to && c.span == span) return c;
    }
    cuts_.push_back(CutSession(session, span));
    return cuts_.back();
  }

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
  DayLayout LayoutOfSessions(const std::vector<Interval>& dated, const std::vector<std::int64_t>& shape) {
    DayLayout l;
    l.shape = shape;
    std::vector<std::int64_t> sessionEnds;
    sessionEnds.reserve(dated.size());
    // Room for every session of the day, so that the cuts stay in place
    // while the day is laid out.
    if (cuts_.size() + dated.size() > kMaxSessionCuts) cuts_.clear();
    cuts_.reserve(cuts_.size() + dated.size());
    std::vector<const SessionCut*> cuts;
    cuts.reserve(dated.size());
    std::size_t n = 0;
    for (std::size_t k = 0; k < dated.size(); ++k) {
      const std::int64_t* bounds = &shape[4 * k];
      sessionEnds.push_back(bounds[2] * kDaySeconds + *SecondsOfTime(static_cast<std::uint32_t>(bounds[3])));
      cuts.push_back(&CutOf(dated[k], bounds));
      n += cuts.back()->start.size();
    }
    l.Resize(n);
    l.endsSession.resize(n);
    std::size_t at = 0;
    for (std::size_t k = 0; k < dated.size(); ++k) {
      const SessionCut& c = *cuts[k];
      const auto days = static_cast<std::int32_t>(shape[4 * k]);
      const std::int64_t base = shape[4 * k] * kDaySeconds;
      for (std::size_t j = 0; j < c.start.size(); ++j, ++at) {
        l.startDate[at] = days + c.startDate[j];
        l.endDate[at] = days + c.endDate[j];
        l.startTime[at] = c.startTime[j];
        l.endTime[at] = c.endTime[j];
        l.start[at] = base + c.start[j];
        l.end[at] = base + c.end[j];
        l.endsSession[at] = std::find(sessionEnds.begin(), sessionEnds.end(), l.end[at]) != sessionEnds.end();
      }
    }
    std::int32_t last = 0;
    for (std::size_t k = 0; k < n; ++k) {
      l.firstOffset = k == 0 ? l.startDate[k] : std::min(l.firstOffset, l.startDate[k]);
      last = k == 0 ? l.endDate[k] : std::max(last, l.endDate[k]);
    }
    l.dateCount = n == 0 ? 0 : static_cast<std::size_t>(last - l.firstOffset) + 1;
    return l;
  }

  DayGrid Moved(const DayLayout& l, std::int32_t day, std::uint32_t tradeDate) {
    DayGrid g;
    g.day = day;
    g.tradeDate = tradeDate;
    dates_.resize(l.dateCount);
    for (std::size_t k = 0; k < l.dateCount; ++k) {
      dates_[k] = DateOf(day + l.firstOffset + static_cast<std::int32_t>(k));
    }
    const auto date = [&](std::int32_t offset) { return dates_[static_cast<std::size_t>(offset - l.firstOffset)]; };
    const std::size_t n = l.start.size();
    g.slots.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      g.slots[k] = {{tradeDate, date(l.startDate[k]), l.startTime[k]},
                    {tradeDate, date(l.endDate[k]), l.endTime[k]}};
    }
    const std::int64_t base = std::int64_t{day} * kDaySeconds;
    g.start = l.start;
    g.end = l.end;
    for (std::int64_t& m : g.start) m += base;
    for (std::int64_t& m : g.end) m += base;
    g.endsSession = l.endsSession;
    return g;
  }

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
