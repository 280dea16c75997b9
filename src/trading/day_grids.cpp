// The day grids of the whole-history call, laid out from the cuts of their
// sessions. Out of line, so that the walk's code does not change with them.
#include "trading/day_grids.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "sessions/sessions.h"

namespace KUtil::detail {

// Turns a trading day number into its slot grid, reusing earlier work at two levels: whole-day
// layouts found by shape and, below them, single-session cuts. Grid dates the sessions and has
// ShapeOf reduce them to offsets; a known shape goes straight to Moved, a new one first through
// LayoutOfSessions, CutOf and CutSession. Days that ShapeOf rejects go to CutGrid, which neither
// reads nor fills the caches. The caches and the scratch members dated_, shape_ and dates_ change
// during calls, so one instance must not serve two threads at once.
DayGrid DayGrids::Grid(std::int32_t day) {
  // Both arms are lvalues, so the reference binds without a copy; in the calendar case it refers
  // to dated_, which the next call overwrites.
  const std::vector<Interval>& dated =
      fixedDay_ != nullptr ? *fixedDay_ : (dated_ = DaySessions(calendar_, sessions_, day));
  const std::uint32_t tradeDate = DateOf(day);
  if (!ShapeOf(dated, day, tradeDate, shape_)) return CutGrid(day, tradeDate, dated);
  // A day without sessions has an empty shape, which is matched and kept like any other and gives
  // a grid without slots.
  for (const DayLayout& layout : layouts_) {
    if (layout.shape == shape_) return Moved(layout, day, tradeDate);
  }
  DayLayout layout = LayoutOfSessions(dated, shape_);
  DayGrid g = Moved(layout, day, tradeDate);
  // The grid is built before this because the move empties the layout. Once kMaxLayouts shapes are
  // held, a further shape is laid out again on each of its days.
  if (layouts_.size() < kMaxLayouts) layouts_.push_back(std::move(layout));
  return g;
}

DayGrid DayGrids::CutGrid(std::int32_t day, std::uint32_t tradeDate, const std::vector<Interval>& dated) const {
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
    // Slots form one flat list with no link to their session, so a session's last slot is
    // recognised by its end moment.
    g.endsSession.push_back(std::find(sessionEnds.begin(), sessionEnds.end(), g.end.back()) !=
                            sessionEnds.end());
  }
  return g;
}

bool DayGrids::ShapeOf(const std::vector<Interval>& dated, std::int32_t day, std::uint32_t tradeDate,
                       std::vector<std::int64_t>& shape) {
  shape.clear();
  for (const Interval& s : dated) {
    for (const sec_time* t : {&s.first, &s.second}) {
      // A false return leaves the shape partly filled; Grid then takes CutGrid and does not read
      // it.
      if (t->tradeDate != tradeDate) return false;
      // Most bounds lie on the trading date itself.
      const auto n = t->calendarDate == tradeDate ? std::optional<std::int32_t>(day)
                                                  : DayNumberOfDate(t->calendarDate);
      if (!n) return false;
      // Each session adds four numbers: start offset, start time, end offset, end time. One that
      // starts the evening before and ends on the trading day has offsets -1 and 0.
      shape.push_back(std::int64_t{*n} - day);
      shape.push_back(t->timeOfDay);
    }
  }
  return true;
}

DayGrids::SessionCut DayGrids::CutSession(const Interval& session, std::int64_t span) const {
  SessionCut c;
  c.from = session.first.timeOfDay;
  c.to = session.second.timeOfDay;
  c.span = span;
  const std::vector<Interval> one{session};
  const std::vector<Interval> slots = dayBars_ ? one : CutSlotsOf(length_, one);
  const std::uint32_t firstDate = session.first.calendarDate;
  // Dereferenced unchecked, because ShapeOf has already turned away days with a date that has no
  // day number.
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

const DayGrids::SessionCut& DayGrids::CutOf(const Interval& session, const std::int64_t* shape) {
  const auto from = static_cast<std::uint32_t>(shape[1]);
  const auto to = static_cast<std::uint32_t>(shape[3]);
  // Only the distance between the two dates counts: offsets -1 to 0 and 0 to 1 both give span 1,
  // so with equal times they share a cut.
  const std::int64_t span = shape[2] - shape[0];
  for (const SessionCut& c : cuts_) {
    if (c.from == from && c.to == to && c.span == span) return c;
  }
  cuts_.push_back(CutSession(session, span));
  return cuts_.back();
}

DayGrids::DayLayout DayGrids::LayoutOfSessions(const std::vector<Interval>& dated,
                                                const std::vector<std::int64_t>& shape) {
  DayLayout l;
  l.shape = shape;
  std::vector<std::int64_t> sessionEnds;
  sessionEnds.reserve(dated.size());
  // Room for every session of the day, so that the cuts stay in place
  // while the day is laid out.
  if (cuts_.size() + dated.size() > kMaxSessionCuts) cuts_.clear();
  // Clearing has to happen before any pointer into cuts_ is taken below. With 62 cuts held and 3
  // sessions, 65 exceeds 64 and the cache starts over.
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
    // A cut counts from its session's start date, the layout from the trading day. With a session
    // starting at -1, a slot bound at cut offset 1 lands on 0, the trading day itself.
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
  // Both ends count: offsets from -1 to 0 give two dates. A layout without slots needs none.
  l.dateCount = n == 0 ? 0 : static_cast<std::size_t>(last - l.firstOffset) + 1;
  return l;
}

DayGrid DayGrids::Moved(const DayLayout& l, std::int32_t day, std::uint32_t tradeDate) {
  DayGrid g;
  g.day = day;
  g.tradeDate = tradeDate;
  dates_.resize(l.dateCount);
  for (std::size_t k = 0; k < l.dateCount; ++k) {
    // Each date is converted once and then looked up by the slots. For day 100 and firstOffset -1,
    // dates_[0] is the date of day 99 and offset 0 reads dates_[1].
    dates_[k] = DateOf(day + l.firstOffset + static_cast<std::int32_t>(k));
  }
  const auto date = [&](std::int32_t offset) { return dates_[static_cast<std::size_t>(offset - l.firstOffset)]; };
  const std::size_t n = l.start.size();
  g.slots.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    g.slots[k] = {{tradeDate, date(l.startDate[k]), l.startTime[k]},
                  {tradeDate, date(l.endDate[k]), l.endTime[k]}};
  }
  // Layout moments may be negative, as they count from the trading day's 00:00. For day 100, a
  // start at -1 day plus t seconds becomes 99 days plus t.
  const std::int64_t base = std::int64_t{day} * kDaySeconds;
  g.start = l.start;
  g.end = l.end;
  for (std::int64_t& m : g.start) m += base;
  for (std::int64_t& m : g.end) m += base;
  g.endsSession = l.endsSession;
  return g;
}

}  // namespace KUtil::detail
