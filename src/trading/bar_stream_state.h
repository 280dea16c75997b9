// The state of a resumable bar stream (voKUtil/BarStream.h): the
// whole-history walk (history_walk.h) held between chunks of ticks, with the
// closing on time, the late ticks and the revisions that only a stream
// meets. bar_stream.cpp drives it, bar_stream_bytes.cpp saves and restores it.
#ifndef VOKUTIL_SRC_TRADING_BAR_STREAM_STATE_H
#define VOKUTIL_SRC_TRADING_BAR_STREAM_STATE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "voKUtil/BarStream.h"
#include "infobars/bar_fields.h"
#include "trading/bar_sink.h"
#include "trading/field_sink.h"
#include "trading/history_walk.h"
#include "trading/trading.h"

namespace KUtil {

using detail::Bar;
using detail::CalendarIndex;
using detail::ColumnSink;
using detail::DayGrids;
using detail::Moments;
using detail::WalkState;

// The stream's sink: the bars as columns, and with revisions on, the first
// and last positions of each real bar's ticks, in the order emitted.
struct StreamSink {
  BarColumns& out;
  std::vector<std::pair<std::size_t, std::size_t>>* closing;
  void Reserve(std::size_t extra) const { ColumnSink{out}.Reserve(extra); }
  void operator()(const Bar& b) const { ColumnSink{out}(b); }
  void Closing(const detail::Fold& fold) const {
    if (closing != nullptr) closing->push_back({fold.firstPosition, fold.lastPosition});
  }
};
using Walk = detail::HistoryWalk<StreamSink, true>;

// ---- Fields: a stream with fields walks with the sink of time bars with
// fields, the bars and their fields appended to InfoBarColumns; with
// revisions on, it tells the fields of each real bar, and the positions of
// its ticks, in the order emitted.
struct ClosedFields {
  detail::FieldSums sums;  // the count of ticks among them
  std::int64_t firstTime = 0;
  std::int64_t lastTime = 0;
  double interest = 0.0;
};
template <detail::Signs kSigns>
struct FieldStreamSink : detail::FieldSink<kSigns> {
  FieldStreamSink(InfoBarColumns& out, const TickColumns& ticks, const BarFieldOptions& fields,
                  const std::int8_t* sides, const double* openInterest, std::vector<ClosedFields>* closedFields,
                  std::vector<std::pair<std::size_t, std::size_t>>* closing)
      : detail::FieldSink<kSigns>(out, ticks, fields, sides, openInterest), closed(closedFields), positions(closing) {}
  void operator()(const Bar& b, detail::FieldFold& f, std::size_t count) {
    if (closed != nullptr && (b.flags & RealBarFlag) != 0) {
      ClosedFields c{f.sums, f.firstTime, f.lastTime, f.interest};
      c.sums.ticks = static_cast<std::int64_t>(count);
      closed->push_back(c);
    }
    detail::FieldSink<kSigns>::operator()(b, f, count);
  }
  void Closing(const detail::Fold& fold) const {
    if (positions != nullptr) positions->push_back({fold.firstPosition, fold.lastPosition});
  }
  std::vector<ClosedFields>* closed;
  std::vector<std::pair<std::size_t, std::size_t>>* positions;
};

// The bars of a call's output, and its rows.
inline BarColumns& BarsOf(BarColumns& out) { return out; }
inline BarColumns& BarsOf(InfoBarColumns& out) { return out.bars; }

// The sizes of every column of a call's output, to cut it back to when a
// push is refused.
struct OutSizes {
  std::size_t bars = 0;
  std::size_t fields[9] = {};
};
inline OutSizes SizesOf(const BarColumns& out) { return {out.open.size(), {}}; }
inline OutSizes SizesOf(const InfoBarColumns& out) {
  return {out.bars.open.size(),
          {out.turnover.size(), out.vwap.size(), out.trades.size(), out.ticks.size(), out.buyVolume.size(),
           out.sellVolume.size(), out.firstTime.size(), out.lastTime.size(), out.openInterest.size()}};
}
inline void CutTo(BarColumns& out, const OutSizes& sizes) { detail::ResizeBars(out, sizes.bars); }
inline void CutTo(InfoBarColumns& out, const OutSizes& sizes) {
  detail::ResizeBars(out.bars, sizes.bars);
  out.turnover.resize(sizes.fields[0]);
  out.vwap.resize(sizes.fields[1]);
  out.trades.resize(sizes.fields[2]);
  out.ticks.resize(sizes.fields[3]);
  out.buyVolume.resize(sizes.fields[4]);
  out.sellVolume.resize(sizes.fields[5]);
  out.firstTime.resize(sizes.fields[6]);
  out.lastTime.resize(sizes.fields[7]);
  out.openInterest.resize(sizes.fields[8]);
}

inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

// A moment as "yyyymmdd hh:mm:ss", for messages.
inline std::string MomentText(std::int64_t m) {
  const std::int32_t day = detail::DayOfMoment(m);
  const std::int64_t seconds = m - std::int64_t{day} * detail::kDaySeconds;
  char text[32];
  std::snprintf(text, sizeof text, "%u %02lld:%02lld:%02lld", detail::DateOf(day),
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// A stream's whole value: its own copies of the calendar, template and
// options, the walk's state, the stream's clock and counts, and with
// revisions the bars kept. The index and day grids are built over the copies
// (never copied: a copy builds its own).
struct BarStreamState {
  BarStreamState(const TradingCalendar& cal, const SessionTemplate& tmpl, const BarOptions& opts,
        const BarRules& r, const BarStreamOptions& so, const BarFieldOptions& f = BarFieldOptions{})
      : calendar(cal),
        sessions(tmpl),
        options(opts),
        rules(r),
        streamOptions(so),
        fieldOptions(f),
        index(calendar),
        grids(index, sessions, detail::SlotLength(options.freq, rules.slotSeconds),
              Walk::IsDayBars(options, rules)) {}

  BarStreamState(const BarStreamState& o)
      : calendar(o.calendar),
        sessions(o.sessions),
        options(o.options),
        rules(o.rules),
        streamOptions(o.streamOptions),
        fieldOptions(o.fieldOptions),
        index(calendar),
        grids(index, sessions, detail::SlotLength(options.freq, rules.slotSeconds),
              Walk::IsDayBars(options, rules)),
        walk(o.walk),
        position(o.position),
        last(o.last),
        closed(o.closed),
        advanced(o.advanced),
        finished(o.finished),
        late(o.late),
        lateDropped(o.lateDropped),
        revisions(o.revisions),
        revisedTicks(o.revisedTicks),
        kept(o.kept),
        openFirst(o.openFirst),
        openLast(o.openLast),
        onInstants(o.onInstants),
        latestInstant(o.latestInstant) {}
  BarStreamState& operator=(const BarStreamState&) = delete;

  // The checks of BuildBars, once, when the stream is made.
  void Check() const {
    detail::CheckTemplate(sessions, "session template");
    CheckCalendar(calendar);
    detail::CheckBarLength(options, rules, "BarStream");
    detail::CheckCalendarWithTemplate(index, calendar, sessions);
    const auto late = static_cast<std::int32_t>(streamOptions.late);
    if (late < 0 || late > 2) throw std::invalid_argument("BarStream: late policy " + std::to_string(late) + " is none");
    if (streamOptions.reviseWindow != 0 && streamOptions.late != LateTicks::Revise) {
      throw std::invalid_argument("BarStream: a revise window needs the late policy Revise");
    }
    if (HasFields()) detail::CheckBarFields(TickColumns{}, fieldOptions, nullptr, nullptr, "BarStream");
  }

  bool HasFields() const { return fieldOptions.fields != 0; }

  // Runs fn on the walk over `ticks` from the stream's state, which the walk
  // holds meanwhile and hands back, an exception's too.
  // `out` may hold bars before its first `rows`, which are the caller's.
  // With InfoBarColumns the walk is a stream with fields' (over the push's
  // `sides` and `openInterest`).
  template <typename Out, typename Fn>
  void WithWalk(const TickColumns& ticks, Out& out, std::size_t rows, Fn fn) {
    SettleCarried(walk);
    closing.clear();
    closingUsed = 0;
    closedFields.clear();
    std::vector<ClosedFields>* told = Keeping() ? &closedFields : nullptr;
    std::vector<std::pair<std::size_t, std::size_t>>* positions = Keeping() ? &closing : nullptr;
    keptRows = rows;
    if constexpr (std::is_same_v<Out, InfoBarColumns>) {
      switch (detail::SignsOf(fieldOptions.fields, sides)) {
        case detail::Signs::None:
          return Walking<FieldStreamSink<detail::Signs::None>>(ticks, fn, out, ticks, fieldOptions, sides,
                                                               openInterest, told, positions);
        case detail::Signs::Rule:
          return Walking<FieldStreamSink<detail::Signs::Rule>>(ticks, fn, out, ticks, fieldOptions, sides,
                                                               openInterest, told, positions);
        case detail::Signs::Sides:
          return Walking<FieldStreamSink<detail::Signs::Sides>>(ticks, fn, out, ticks, fieldOptions, sides,
                                                                openInterest, told, positions);
      }
    } else {
      Walking<StreamSink>(ticks, fn, out, positions);
    }
  }
  template <typename Sink, typename Fn, typename... SinkArgs>
  void Walking(const TickColumns& ticks, Fn& fn, SinkArgs&&... sinkArgs) {
    detail::HistoryWalk<Sink, true> w(ticks, index, options, rules, grids, Sink{std::forward<SinkArgs>(sinkArgs)...},
                                      std::move(walk), nullptr, position);
    w.SetStreamed();
    try {
      fn(w);
    } catch (...) {
      walk = std::move(w.State());
      throw;
    }
    walk = std::move(w.State());
  }

  // A tick whose moment m goes back before the latest moment met: folded
  // when it still falls into the open slot, else left out or late.
  template <typename W, typename Out, typename Choice>
  Choice Back(W& w, const TickColumns& ticks, Out& out, std::size_t k, std::int64_t m, Choice fold,
              Choice taken) {
    ++w.State().summary.outOfOrder;
    if (m >= closed && w.InOpenSlot(m)) return fold;
    const auto slot = SlotOf(w, m);
    if (!slot) {
      w.LeaveOut(k, w.NoSlotReason(k));
      return taken;
    }
    if (ticks.tradeDate != nullptr && ticks.tradeDate[k] != slot->stamp.tradeDate) {
      w.LeaveOut(k, &BarsSummary::tradeDateMismatch);
      return taken;
    }
    if (OnTheInstant(k) && Revise(w, ticks, *slot, m, k, out)) {
      // Not late: the local hour repeats (the fall-back of daylight saving
      // time), so the tick revises its slot's bar whatever the policy.
      ++revisedTicks;
      return taken;
    }
    ++late;
    if (streamOptions.late == LateTicks::Error) {
      throw std::invalid_argument("BarStream::Push: row " + std::to_string(k) + ": the tick at " + MomentText(m) +
                                  " is late: its slot has closed");
    }
    if (Revising() && Revise(w, ticks, *slot, m, k, out)) {
      // Counted apart: the walk's general step holds its count of used ticks
      // in a local while it asks about a tick.
      ++revisedTicks;
      return taken;
    }
    ++lateDropped;
    BarsSummary& summary = w.State().summary;
    summary.firstLeftOut = std::min(summary.firstLeftOut, position + k);
    return taken;
  }

  // The slot a tick at m would be folded into in time order, if any: of the
  // trading day before, of or after m's date. Its stamp, and its stamp as a
  // moment (bars' order).
  struct Located {
    sec_time stamp;
    std::int64_t at = 0;
  };
  template <typename W>
  std::optional<Located> SlotOf(const W& w, std::int64_t m) {
    const std::int32_t date = detail::DayOfMoment(m);
    std::vector<std::int32_t> days;
    if (const auto before = index.Previous(date)) days.push_back(*before);
    if (index.IsTradingDay(date)) days.push_back(date);
    if (const auto after = index.Next(date)) days.push_back(*after);
    const bool dayBars = Walk::IsDayBars(options, rules);
    const bool endGoesOn = rules.sessionEnd == SessionEndTicks::NextSlot;
    const bool label = rules.label == BarLabel::SlotEnd;
    for (const std::int32_t day : days) {
      const detail::DayGrid g = grids.Grid(day);
      if (g.Empty() || m < g.First() || m > g.Last()) continue;
      if (endGoesOn && m == g.Last()) continue;
      std::optional<std::int64_t> nextFirst;
      if (const auto next = index.Next(day)) {
        const detail::DayGrid n = grids.Grid(*next);
        if (!n.Empty()) nextFirst = n.First();
      }
      if (m == g.Last() && nextFirst && *nextFirst == m) continue;  // the next day's tick
      const std::size_t n = g.slots.size();
      std::optional<std::size_t> found;
      for (std::size_t k = 0; k < n && !found; ++k) {
        if (m < g.start[k]) {
          if (rules.breaks == BreakTicks::NextSlot || dayBars) found = k;
          break;
        }
        if (m < g.end[k] || (m == g.end[k] && (dayBars || w.HoldsEnd(g, k, nextFirst)))) found = k;
      }
      if (!found) continue;
      if (!dayBars && rules.breaks == BreakTicks::LeftOut && m < g.start[*found]) continue;
      const std::size_t k = dayBars ? (label ? n - 1 : 0) : *found;
      const sec_time stamp = label ? g.slots[k].second : g.slots[k].first;
      return Located{stamp, label ? g.end[k] : g.start[k]};
    }
    return std::nullopt;
  }

  bool Revising() const { return streamOptions.late == LateTicks::Revise; }
  // Whether closed bars are kept: for revisions, or for ticks that go back
  // in local time but not in instant.
  bool Keeping() const { return Revising() || onInstants; }
  // How many closed bars are kept: the revise window, and on instants the
  // slots of an hour besides (a repeated local hour).
  std::size_t KeptWindow() const {
    std::size_t window = streamOptions.reviseWindow;
    if (onInstants) {
      const std::int64_t length = detail::SlotLength(options.freq, rules.slotSeconds);
      window = std::max<std::size_t>(window, static_cast<std::size_t>(3600 / std::max<std::int64_t>(length, 1) + 2));
    }
    return window;
  }

  // Whether tick k of the push's instants is not before the latest instant
  // of the ticks before it; the instants of ticks k passes are taken in.
  bool OnTheInstant(std::size_t k) {
    if (instants == nullptr) return false;
    for (; instantsSeen < k; ++instantsSeen) latestInstant = std::max(latestInstant, instants[instantsSeen]);
    return instants[k] >= latestInstant;
  }

  // A closed bar the stream keeps for revisions: its values and the
  // moments of its open and close ticks.
  struct Kept {
    Bar bar;
    std::int64_t at = 0;  // the stamp as a moment
    bool real = false;
    std::int64_t openMoment = 0;
    std::int64_t closeMoment = 0;
    ClosedFields fields;  // with fields: a real bar's
  };

  // The late tick (price p, volume v at m) folded into its slot's kept bar,
  // which is emitted again with the fill bars after it, flagged
  // BarRevisedFlag; an empty slot among the kept bars gets a new bar. False
  // when the slot is older than every kept bar.
  // With fields (InfoBarColumns), the bar's fields take the tick too:
  // turnover, trades and ticks; its side where the push gives one (a late
  // tick's place in the tick rule is not known: without a side it is
  // unsigned); firstTime and lastTime, and the open interest, following the
  // moments as open and close do. The fill bars after it carry its open
  // interest.
  template <typename W, typename Out>
  bool Revise(W& w, const TickColumns& ticks, const Located& slot, std::int64_t m, std::size_t row, Out& out) {
    const double p = ticks.price[row];
    const double v = ticks.volume[row];
    Keep(BarsOf(out), ticks, position);  // the bars this chunk closed so far
    if (kept.empty() || slot.at < kept.front().at) return false;
    std::size_t i = 0;
    while (i < kept.size() && kept[i].at < slot.at) ++i;
    bool opens = true;  // the tick is the bar's first by moment, or its last
    bool closes = true;
    if (i == kept.size() || kept[i].at != slot.at) {
      Kept fresh;
      fresh.bar = Bar{slot.stamp, v, p, p, p, p, RealBarFlag};
      fresh.at = slot.at;
      fresh.real = true;
      fresh.openMoment = fresh.closeMoment = m;
      kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(i), fresh);
      ++w.State().summary.bars;
    } else {
      Kept& k = kept[i];
      Bar& b = k.bar;
      if (!k.real) {
        b = Bar{b.time, v, p, p, p, p, RealBarFlag};
        k.real = true;
        k.openMoment = k.closeMoment = m;
        k.fields = ClosedFields{};
      } else {
        b.volume += v;
        opens = m < k.openMoment;
        closes = m >= k.closeMoment;
        if (m < k.openMoment) {
          b.open = p;
          k.openMoment = m;
        }
        if (m >= k.closeMoment) {
          b.close = p;
          k.closeMoment = m;
        }
        b.low = detail::LowerPrice(p, b.low);
        b.high = detail::HigherPrice(p, b.high);
      }
    }
    if constexpr (std::is_same_v<Out, InfoBarColumns>) {
      ClosedFields& f = kept[i].fields;
      const int side = v > 0 && sides != nullptr ? sides[row] : 0;
      f.sums.Add(p, v, fieldOptions.multiplier, side);
      const std::int64_t when = detail::FieldTime(ticks, row);
      if (opens) f.firstTime = when;
      if (closes) {
        f.lastTime = when;
        if (openInterest != nullptr) f.interest = openInterest[row];
      }
    }
    Bar again = kept[i].bar;
    again.flags |= BarRevisedFlag;
    EmitKept(out, again, kept[i].fields);
    ++revisions;
    // The fill bars after it take its close (and its open interest).
    std::size_t j = i + 1;
    for (; j < kept.size() && !kept[j].real; ++j) {
      Bar& f = kept[j].bar;
      const double c = kept[i].bar.close;
      f.open = f.high = f.low = f.close = c;
      Bar fill = f;
      fill.flags |= BarRevisedFlag;
      EmitKept(out, fill, kept[i].fields);
      ++revisions;
    }
    // The last real bar's close is the close of the fill bars to come.
    if (j == kept.size() && w.State().haveClose) {
      w.State().lastClose = kept[i].bar.close;
      w.State().fields.lastInterest = kept[i].fields.interest;
    }
    return true;
  }

  // A kept bar emitted again: with fields, a real bar's, a fill bar the fill
  // rule with the open interest of `fields`.
  template <typename Out>
  void EmitKept(Out& out, const Bar& b, const ClosedFields& fields) const {
    ColumnSink{BarsOf(out)}(b);
    if constexpr (std::is_same_v<Out, InfoBarColumns>) {
      if ((b.flags & RealBarFlag) == 0) {
        detail::PushFields(out, fieldOptions.fields, detail::FieldSums{}, 0.0, fieldOptions.multiplier, 0, 0,
                           fields.interest);
      } else {
        detail::PushFields(out, fieldOptions.fields, fields.sums, b.volume, fieldOptions.multiplier,
                           fields.firstTime, fields.lastTime, fields.interest);
      }
    }
  }

  // Keeps the bars `out` gained from row `from` on (the last reviseWindow of
  // them): the real ones with the moments of their open and close ticks,
  // from `closing` (positions in `ticks`, or before them the open bar's).
  void Keep(const BarColumns& out, const TickColumns& ticks, std::size_t base) {
    if (!Keeping()) return;
    Moments moments(ticks);
    const auto momentAt = [&](std::size_t position, std::int64_t before) {
      if (position < base) return before;
      return moments(position - base).value_or(before);
    };
    for (std::size_t r = keptRows; r < out.open.size(); ++r) {
      if ((out.flags[r] & BarRevisedFlag) != 0) continue;
      Kept k;
      k.bar = Bar{{out.tradeDate[r], out.calendarDate[r], out.timeOfDay[r]}, out.volume[r], out.close[r],
                  out.open[r], out.high[r], out.low[r], out.flags[r]};
      k.at = detail::MomentOf(out.calendarDate[r], out.timeOfDay[r]).value_or(0);
      k.real = (out.flags[r] & RealBarFlag) != 0;
      if (k.real && closingUsed < closing.size()) {
        k.openMoment = momentAt(closing[closingUsed].first, openFirst);
        k.closeMoment = momentAt(closing[closingUsed].second, openLast);
        if (closingUsed < closedFields.size()) k.fields = closedFields[closingUsed];
        ++closingUsed;
      }
      kept.push_back(k);
    }
    keptRows = out.open.size();
    const std::size_t window = KeptWindow();
    if (kept.size() > window) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(window));
  }

  // The moments of the open bar's first and last ticks, kept at a chunk's end.
  void KeepOpenMoments(const detail::Fold& fold, const TickColumns& ticks, std::size_t base) {
    if (!Keeping() || fold.count == 0) return;
    Moments moments(ticks);
    if (fold.firstPosition >= base) openFirst = moments(fold.firstPosition - base).value_or(openFirst);
    if (fold.lastPosition >= base) openLast = moments(fold.lastPosition - base).value_or(openLast);
  }

  // Folds `ticks` and appends the bars they closed to `out`; returns how
  // many. With checkValues the walk over ticks in order tells on its way
  // whether their values are valid, and the columns are read again only
  // when it could not tell or found a bad tick, which is then reported by
  // row before any other fault; other pushes are checked first. A push
  // refused leaves the stream and `out` as they were. Out of line, so that
  // a lone tick's path (FoldInOpenSlot, tried first) pays none of its setup.
  //
  // With `at`, the ticks' instants (one a tick, on one clock): a tick whose
  // instant is not before the latest instant met is not late.
  // With InfoBarColumns, the fields of the bars too (a stream with fields).
  template <typename Out>
  [[gnu::noinline]] std::size_t Push(const TickColumns& ticks, Out& out, const std::int64_t* at = nullptr) {
    detail::CheckTickColumns(ticks, "BarStream::Push");
    struct Clear {
      BarStreamState& st;
      ~Clear() {
        st.instants = nullptr;
        st.sides = nullptr;
        st.openInterest = nullptr;
        st.before.reset();
      }
    } clear{*this};
    const bool inOrder = ticks.orderKey == nullptr && ticks.tradeDate == nullptr;
    const bool checkInWalk = rules.checkValues && inOrder;
    if (rules.checkValues && !inOrder) detail::CheckTickValues(ticks);
    if (streamOptions.late == LateTicks::Error || checkInWalk) before.emplace(Saved());
    BarColumns& bars = BarsOf(out);
    const std::size_t rows = bars.open.size();
    const OutSizes sizes = SizesOf(out);
    instants = at;
    instantsSeen = 0;
    if (at != nullptr) onInstants = true;
    const auto refuse = [&] {
      if (before) Restore(std::move(*before));
      CutTo(out, sizes);
    };
    try {
      bool valid = true;
      ReserveFor(ticks, bars);
      walk.summary.ticks += ticks.count;
      WithWalk(ticks, out, rows, [&](auto& w) {
        using W = std::remove_reference_t<decltype(w)>;
        if (inOrder) {
          if (checkInWalk) {
            RunInOrder<true>(w, ticks, out, valid);
          } else {
            bool unchecked = false;
            RunInOrder<false>(w, ticks, out, unchecked);
          }
        } else {
          Moments moments(ticks);
          w.Run(ticks.count, [&](std::size_t k, std::size_t& i, std::int64_t& m) {
            i = k;
            const auto moment = moments(k);
            if (!moment) return W::Step::InvalidTime;
            m = *moment;
            if (m < last) return Back(w, ticks, out, k, m, W::Step::Tick, W::Step::Taken);
            last = m;
            return W::Step::Tick;
          });
        }
        WalkState& s = w.State();
        if (s.fold.count > 0) s.carried = w.FoldedChoice(s.fold);
        if constexpr (W::kFields) w.SettleFields(s.fold);  // the open bar's ticks of this chunk
        Keep(bars, ticks, position);
        KeepOpenMoments(s.fold, ticks, position);
      });
      position += ticks.count;
      if (instants != nullptr && ticks.count > 0) {
        OnTheInstant(ticks.count - 1);
        latestInstant = std::max(latestInstant, instants[ticks.count - 1]);
      }
      if (!valid) detail::CheckTickValues(ticks);
    } catch (const std::invalid_argument&) {
      refuse();
      // A bad value is told before a late tick met earlier in the chunk.
      if (checkInWalk) detail::CheckTickValues(ticks);
      throw;
    } catch (...) {
      refuse();
      throw;
    }
    return bars.open.size() - rows;
  }

  // The walk's pass over ticks in time order, each kind of pass a function
  // of its own (inlined together into one, their tight loops were slower).
  template <bool kCheck, typename W, typename Out>
  [[gnu::noinline]] void RunInOrder(W& w, const TickColumns& ticks, Out& out, bool& valid) {
    w.template RunInOrder<kCheck>(valid, last, [&](std::size_t k, std::int64_t m) {
      return Back(w, ticks, out, k, m, W::Back::Fold, W::Back::Taken);
    });
  }

  // A lone tick in the open slot, a live feed's usual push: the walk's own
  // first test and fold (HistoryWalk::Run's) on its state, without a walk
  // made around them, and only what that tick changes; any other push goes
  // to the general path as it is. Returns the bars appended. A tick in the
  // minute of the tick before is folded with no call made (the other paths
  // are tail calls, so it needs no frame of its own); what a tick of
  // another minute needs is out of line.
  [[gnu::noinline]] std::size_t PushLone(const TickColumns& ticks, BarColumns& out) {
    Lone lone;
    if (ReadLone(ticks, lone) && haveCachedMinute && lone.date == cachedDate && lone.t - cachedMinute < 60u) {
      // Within the minute of the tick before: hhmm00 to hhmm59 are all times.
      if (FoldLone(cachedMinuteMoment + (lone.t - cachedMinute), lone.p, lone.v)) return 0;
      return Push(ticks, out);
    }
    return PushInNewMinute(ticks, out);
  }

  // A push that is not a lone tick in the cached minute: a lone tick of
  // another minute is still folded here when it is in the open slot.
  [[gnu::noinline]] std::size_t PushInNewMinute(const TickColumns& ticks, BarColumns& out) {
    if (FoldInOpenSlot(ticks)) return 0;
    return Push(ticks, out);
  }

  // One tick by its values: PushLone's test and fold on them, and for any
  // other tick the push of a chunk of it.
  std::size_t PushTick(std::uint32_t date, std::uint32_t t, double p, double v, BarColumns& out) {
    if ((!rules.checkValues || detail::TickValuesValid(p, v)) && haveCachedMinute && date == cachedDate &&
        t - cachedMinute < 60u && FoldLone(cachedMinuteMoment + (t - cachedMinute), p, v)) {
      return 0;
    }
    return PushTickAsChunk(date, t, p, v, out);
  }

  // The tick as a chunk of one, down the path of a one-tick push.
  [[gnu::noinline]] std::size_t PushTickAsChunk(std::uint32_t date, std::uint32_t t, double p, double v,
                                                BarColumns& out) {
    TickColumns one;
    one.count = 1;
    one.calendarDate = &date;
    one.timeOfDay = &t;
    one.price = &p;
    one.volume = &v;
    return PushInNewMinute(one, out);
  }

  // The same test and fold for any lone tick; false for any other push.
  bool FoldInOpenSlot(const TickColumns& ticks) {
    Lone lone;
    if (!ReadLone(ticks, lone)) return false;
    const std::int64_t m = LoneMoment(lone.date, lone.t);
    return m != kNever && FoldLone(m, lone.p, lone.v);
  }

  // The values of a push's one tick, when it is a lone tick the lean path
  // may take: no trade date or order key, every column there (else the
  // general path names the missing one), values valid when checked.
  struct Lone {
    std::uint32_t date = 0;
    std::uint32_t t = 0;
    double p = 0.0;
    double v = 0.0;
  };
  [[gnu::always_inline]] bool ReadLone(const TickColumns& ticks, Lone& lone) const {
    if (ticks.count != 1 || ((ticks.tradeDate != nullptr) | (ticks.orderKey != nullptr))) return false;
    const std::uint32_t* dates = ticks.calendarDate;
    const std::uint32_t* times = ticks.timeOfDay;
    const double* prices = ticks.price;
    const double* volumes = ticks.volume;
    if ((dates == nullptr) | (times == nullptr) | (prices == nullptr) | (volumes == nullptr)) return false;
    lone.p = prices[0];
    lone.v = volumes[0];
    if (rules.checkValues && !detail::TickValuesValid(lone.p, lone.v)) return false;
    lone.date = dates[0];
    lone.t = times[0];
    return true;
  }

  // The moment of a lone tick, from the cached minute or else decoded, the
  // caches set for the ticks after it; kNever for a date or time that is none.
  std::int64_t LoneMoment(std::uint32_t date, std::uint32_t t) {
    if (haveCachedMinute && date == cachedDate && t - cachedMinute < 60u) {
      return cachedMinuteMoment + (t - cachedMinute);
    }
    if (!haveCachedDate || date != cachedDate) {
      const auto day = detail::DayNumberOfDate(date);
      if (!day) return kNever;
      haveCachedDate = true;
      haveCachedMinute = false;
      cachedDate = date;
      cachedBase = std::int64_t{*day} * detail::kDaySeconds;
    }
    const auto seconds = detail::SecondsOfTime(t);
    if (!seconds) return kNever;
    const std::int64_t m = cachedBase + *seconds;
    if (t < 240000u) {
      haveCachedMinute = true;
      cachedMinute = t - t % 100u;
      cachedMinuteMoment = m - t % 100u;
    }
    return m;
  }

  // The lone tick (price p, volume v at m) folded when m is in the open slot.
  [[gnu::always_inline]] bool FoldLone(std::int64_t m, double p, double v) {
    if (m < walk.slotStart || m >= walk.slotEnd || m < closed) return false;
    detail::Fold& fold = walk.fold;
    if (fold.count == 0) openFirst = m;
    openLast = m;
    // The choice of extremes the chunk's end keeps (Walk::FoldedChoice):
    // over an ordered fold it is the fold's own and is made when the walk
    // needs it (SettleCarried); from a bar's first NaN on it is carried here.
    if (fold.unordered) {
      walk.carried.Add(p);
    } else if (p != p) {
      CarryFromFirstNaN(p);
    }
    fold.Add(p, v, position);
    ++walk.used;
    ++walk.summary.ticks;
    if (m < last) ++walk.summary.outOfOrder;
    last = std::max(last, m);
    ++position;
    return true;
  }

  // The open bar's choice of extremes from its first NaN price p on. Out of
  // line: inlined, its reads of the fold's extremes were made on every tick
  // as one wide load, which waits for the two stores of them the tick
  // before had made to be written.
  [[gnu::noinline, gnu::cold]] void CarryFromFirstNaN(double p) {
    const detail::Fold& fold = walk.fold;
    walk.carried = detail::MinMax::OfOrdered(fold.count, fold.low, fold.high, fold.close);
    walk.carried.Add(p);
  }

  // The choice of extremes carried over an ordered open bar, which a lone
  // tick's path leaves to be made here: before a walk reads it, and in the
  // bytes saved.
  static void SettleCarried(WalkState& w) {
    if (w.fold.count > 0 && !w.fold.unordered) {
      w.carried = detail::MinMax::OfOrdered(w.fold.count, w.fold.low, w.fold.high, w.fold.close);
    }
  }

  // Room for the bars a chunk likely closes, the slots between its first and
  // last moments, so that a chunk's columns are not grown bar by bar (the
  // walk reserves a day's bars when it enters a day).
  void ReserveFor(const TickColumns& ticks, BarColumns& out) const {
    if (ticks.count < 2) return;
    const auto first = detail::MomentOf(ticks.calendarDate[0], ticks.timeOfDay[0]);
    const auto end = detail::MomentOf(ticks.calendarDate[ticks.count - 1], ticks.timeOfDay[ticks.count - 1]);
    if (!first || !end || *end < *first) return;
    const std::int64_t length = detail::SlotLength(options.freq, rules.slotSeconds);
    const auto slots = static_cast<std::uint64_t>((*end - *first) / std::max<std::int64_t>(length, 1) + 2);
    ColumnSink{out}.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(slots, ticks.count)));
  }

  // What a push may change, kept while it runs so that a push refused
  // leaves the stream as it was.
  struct Undo {
    WalkState walk;
    std::size_t position = 0;
    std::int64_t last = 0;
    std::int64_t closed = 0;
    std::int64_t advanced = 0;
    std::size_t late = 0;
    std::size_t lateDropped = 0;
    std::size_t revisions = 0;
    std::size_t revisedTicks = 0;
    std::vector<Kept> kept;
    std::int64_t openFirst = 0;
    std::int64_t openLast = 0;
    bool onInstants = false;
    std::int64_t latestInstant = 0;
  };
  Undo Saved() const {
    return Undo{walk,      position,  last,     closed,    advanced,   late,         lateDropped,
                revisions, revisedTicks, kept, openFirst, openLast, onInstants, latestInstant};
  }
  void Restore(Undo&& o) {
    walk = std::move(o.walk);
    position = o.position;
    last = o.last;
    closed = o.closed;
    advanced = o.advanced;
    late = o.late;
    lateDropped = o.lateDropped;
    revisions = o.revisions;
    revisedTicks = o.revisedTicks;
    kept = std::move(o.kept);
    openFirst = o.openFirst;
    openLast = o.openLast;
    onInstants = o.onInstants;
    latestInstant = o.latestInstant;
  }


  template <typename Out = BarColumns>
  Out AdvanceTo(std::int64_t m) {
    Out out;
    WithWalk(TickColumns{}, out, 0, [&](auto& w) {
      w.AdvanceTo(m, streamOptions.closeDelay, closed);
      Keep(BarsOf(out), TickColumns{}, position);
    });
    advanced = m;
    last = std::max(last, closed);
    return out;
  }

  template <typename Out = BarColumns>
  Out Finish() {
    Out out;
    WithWalk(TickColumns{}, out, 0, [&](auto& w) {
      w.Finish();
      Keep(BarsOf(out), TickColumns{}, position);
    });
    finished = true;
    return out;
  }

  // The open bar, over a copy of the state: a question leaves the stream
  // as it is.
  BarColumns Forming() const {
    BarColumns out;
    DayGrids own(index, sessions, detail::SlotLength(options.freq, rules.slotSeconds),
                 Walk::IsDayBars(options, rules));
    const TickColumns none;
    Walk w(none, index, options, rules, own, StreamSink{out, nullptr}, walk, nullptr, position);
    w.SetStreamed();
    if (const auto bar = w.Forming()) ColumnSink{out}(*bar);
    return out;
  }

  // The same with the fields folded so far (settled at each push's end).
  InfoBarColumns FormingWithFields() const {
    InfoBarColumns out;
    out.bars = Forming();
    if (out.bars.open.empty() || !HasFields()) return out;
    detail::FieldSums sums = walk.fields.sums;
    sums.ticks = static_cast<std::int64_t>(walk.fold.count);
    const detail::FieldFold& f = walk.fields;
    detail::PushFields(out, fieldOptions.fields, sums, walk.fold.volume, fieldOptions.multiplier, f.firstTime,
                       f.lastTime, f.interest);
    return out;
  }

  const TradingCalendar calendar;
  const SessionTemplate sessions;
  const BarOptions options;
  const BarRules rules;
  const BarStreamOptions streamOptions;
  BarFieldOptions fieldOptions;  // fields 0: a stream without fields (set once, or by a restore)
  const CalendarIndex index;  // over `calendar`, this state's own copy
  DayGrids grids;

  WalkState walk;
  std::size_t position = 0;    // ticks pushed so far
  std::int64_t last = kNever;  // the latest moment met, a tick's or a closed slot's bound
  std::int64_t closed = kNever;  // ticks before it would fall into a slot already closed
  std::int64_t advanced = kNever;  // the moment of the last AdvanceTo
  bool finished = false;
  std::size_t late = 0;
  std::size_t lateDropped = 0;
  std::size_t revisions = 0;
  std::size_t revisedTicks = 0;  // late ticks folded into revised bars
  // With revisions: the last reviseWindow bars emitted, the open bar's first
  // and last tick moments, and (within one call) the real bars' positions
  // the sink was told and how many of them and of the call's rows are kept.
  std::vector<Kept> kept;
  std::int64_t openFirst = 0;
  std::int64_t openLast = 0;
  std::vector<std::pair<std::size_t, std::size_t>> closing;
  std::vector<ClosedFields> closedFields;  // with fields, beside `closing`
  std::size_t closingUsed = 0;
  std::size_t keptRows = 0;
  // Within a push that may be refused, what it may change as it was; a
  // member, not a local that each push would clear.
  std::optional<Undo> before;
  // Ticks told with their instants: the latest instant met, and within a
  // push the instants and how many of them have been taken in.
  bool onInstants = false;
  std::int64_t latestInstant = kNever;
  const std::int64_t* instants = nullptr;
  std::size_t instantsSeen = 0;
  // Within a push with fields, its columns of sides and open interest.
  const std::int8_t* sides = nullptr;
  const double* openInterest = nullptr;
  bool haveCachedDate = false;  // a lone tick's date and its 00:00 as a moment
  std::uint32_t cachedDate = 0;
  std::int64_t cachedBase = 0;
  bool haveCachedMinute = false;  // on cachedDate: a lone tick's hhmm00 and its moment
  std::uint32_t cachedMinute = 0;
  std::int64_t cachedMinuteMoment = 0;
};

}  // namespace KUtil

#endif  // VOKUTIL_SRC_TRADING_BAR_STREAM_STATE_H
