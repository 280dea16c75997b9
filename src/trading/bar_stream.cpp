// The resumable bar stream's calls: the exported functions under
// BarStream, over the state of bar_stream_state.h.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "trading/bar_stream_state.h"

namespace KUtil {

// Drives a BarStreamState through free functions: one set makes, copies and deletes it, another
// pushes ticks, advances the clock and finishes, and the rest only read. The state comes out as an
// owning raw pointer, to be given back to DeleteBarStreamState. Calls with and without fields
// accept either kind of stream: HasFields picks the path, and one form hands over to the other
// where needed. Once Finish has run, pushing, advancing and finishing again throw logic_error,
// while the forming bar and the summary can still be asked for.
BarStreamState* NewBarStreamState(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                  const BarOptions& options, const BarRules& rules,
                                  const BarStreamOptions& streamOptions) {
  auto state = std::make_unique<BarStreamState>(calendar, sessions, options, rules, streamOptions);
  state->Check();
  return state.release();
}

// The copy constructor builds a new index and new grids over the copied calendar, so the copy does
// not depend on the original's lifetime. The lone-tick caches start empty in it and are filled
// again by later ticks.
BarStreamState* CopyBarStreamState(const BarStreamState& state) { return new BarStreamState(state); }

void DeleteBarStreamState(BarStreamState* state) noexcept { delete state; }

BarColumns PushBarStream(BarStreamState& state, const TickColumns& chunk) {
  BarColumns out;
  PushBarStreamInto(state, chunk, out);
  return out;
}

std::size_t PushBarStreamOnInstants(BarStreamState& state, const TickColumns& chunk, const std::int64_t* instants,
                                   BarColumns& out) {
  if (state.finished) throw std::logic_error("BarStream::Push: the stream is finished");
  // Only a null pointer can be noticed here; the caller must supply one instant for each tick of
  // the chunk. An empty chunk may come with null.
  if (chunk.count > 0 && instants == nullptr) throw std::invalid_argument("BarStream::Push: the instants are missing");
  if (state.HasFields()) throw std::invalid_argument("BarStream::Push: a stream with fields takes no instants");
  // The short path waits until onInstants is set, because the first push with instants must go
  // through Push, which sets it and thereby starts the keeping of closed bars. FoldInOpenSlot
  // changes the state when it succeeds, and does so only for a chunk of one tick, so instants[0]
  // is that tick's.
  if (state.onInstants && state.FoldInOpenSlot(chunk)) {
    state.latestInstant = std::max(state.latestInstant, instants[0]);
    return 0;
  }
  return state.Push(chunk, out, instants);
}

std::size_t PushBarStreamInto(BarStreamState& state, const TickColumns& chunk, BarColumns& out) {
  if (state.finished) throw std::logic_error("BarStream::Push: the stream is finished");
  if (state.HasFields()) {  // the bars of a stream with fields, without them
    // The bars go to a local first, so a push that throws leaves `out` untouched.
    InfoBarColumns wide;
    const std::size_t n = PushFieldBarStream(state, chunk, nullptr, nullptr, wide);
    detail::AppendBars(out, wide.bars);
    return n;
  }
  return state.PushLone(chunk, out);
}

std::size_t PushBarStreamTick(BarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay,
                              double price, double volume, BarColumns& out) {
  if (state.finished) throw std::logic_error("BarStream::Push: the stream is finished");
  if (state.HasFields()) {  // a one-tick chunk through the path that folds the fields
    TickColumns one;
    one.count = 1;
    // Pointers to the parameters are enough, since the chunk is read before this call returns.
    one.calendarDate = &calendarDate;
    one.timeOfDay = &timeOfDay;
    one.price = &price;
    one.volume = &volume;
    return PushBarStreamInto(state, one, out);
  }
  return state.PushTick(calendarDate, timeOfDay, price, volume, out);
}

namespace {

// The moment AdvanceTo moves to, checked.
std::int64_t AdvanceMoment(const BarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay) {
  if (state.finished) throw std::logic_error("BarStream::AdvanceTo: the stream is finished");
  const auto moment = detail::MomentOf(calendarDate, timeOfDay);
  if (!moment) {
    throw std::invalid_argument("BarStream::AdvanceTo: " + std::to_string(calendarDate) + " " +
                                std::to_string(timeOfDay) + " is not a date (yyyymmdd) and time (hhmmss)");
  }
  // An equal moment is accepted. `advanced` starts at the smallest int64, so a first call passes,
  // and it is compared with earlier advances only, not with the latest tick.
  if (*moment < state.advanced) {
    throw std::logic_error("BarStream::AdvanceTo: " + MomentText(*moment) + " goes back before " +
                           MomentText(state.advanced) + ", the moment advanced to before");
  }
  return *moment;
}

}  // namespace

BarColumns AdvanceBarStream(BarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay) {
  const std::int64_t moment = AdvanceMoment(state, calendarDate, timeOfDay);
  // Takes the plain columns out of the temporary; the field columns are dropped with it.
  if (state.HasFields()) return std::move(state.AdvanceTo<InfoBarColumns>(moment).bars);
  return state.AdvanceTo(moment);
}

BarColumns FinishBarStream(BarStreamState& state) {
  if (state.finished) throw std::logic_error("BarStream::Finish: the stream is finished already");
  if (state.HasFields()) return std::move(state.Finish<InfoBarColumns>().bars);
  return state.Finish();
}

BarColumns FormingBar(const BarStreamState& state) { return state.Forming(); }

// ---- A stream with fields.

BarStreamState* NewFieldBarStreamState(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                       const BarOptions& options, const BarRules& rules,
                                       const BarStreamOptions& streamOptions, const BarFieldOptions& fields) {
  auto state = std::make_unique<BarStreamState>(calendar, sessions, options, rules, streamOptions, fields);
  state->Check();
  return state.release();
}

std::size_t PushFieldBarStream(BarStreamState& state, const TickColumns& chunk, const std::int8_t* sides,
                               const double* openInterest, InfoBarColumns& out) {
  if (state.finished) throw std::logic_error("BarStream::Push: the stream is finished");
  // A stream without fields ignores `sides` and `openInterest` and leaves the field columns as
  // they are. The two push functions cannot call each other in a loop, as both branch on the same
  // flag.
  if (!state.HasFields()) return PushBarStreamInto(state, chunk, out.bars);
  detail::CheckBarFields(chunk, state.fieldOptions, sides, openInterest, "BarStream::Push");
  // Borrowed, not copied: the walk reads both through the state, and the Clear guard in Push sets
  // them back to null when it is destroyed.
  state.sides = sides;
  state.openInterest = openInterest;
  return state.Push(chunk, out);
}

namespace {

// The bars and fields of `more` after those of `out`; how many bars.
std::size_t AppendFieldBars(InfoBarColumns& out, InfoBarColumns&& more) {
  // Taking `more` over whole is right only if no column of `out` holds anything, or the caller's
  // earlier rows would be lost.
  if (out.bars.open.empty() && out.turnover.empty() && out.vwap.empty() && out.trades.empty() &&
      out.ticks.empty() && out.buyVolume.empty() && out.sellVolume.empty() && out.firstTime.empty() &&
      out.lastTime.empty() && out.openInterest.empty()) {
    // Counted before the move, which empties the source.
    const std::size_t n = more.bars.open.size();
    out = std::move(more);
    return n;
  }
  const auto add = [](auto& a, const auto& b) { a.insert(a.end(), b.begin(), b.end()); };
  detail::AppendBars(out.bars, more.bars);
  add(out.turnover, more.turnover);
  add(out.vwap, more.vwap);
  add(out.trades, more.trades);
  add(out.ticks, more.ticks);
  add(out.buyVolume, more.buyVolume);
  add(out.sellVolume, more.sellVolume);
  add(out.firstTime, more.firstTime);
  add(out.lastTime, more.lastTime);
  add(out.openInterest, more.openInterest);
  return more.bars.open.size();
}

}  // namespace

std::size_t AdvanceFieldBarStream(BarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay,
                                  InfoBarColumns& out) {
  const std::int64_t moment = AdvanceMoment(state, calendarDate, timeOfDay);
  if (!state.HasFields()) {
    BarColumns bars = state.AdvanceTo(moment);
    detail::AppendBars(out.bars, bars);
    return bars.open.size();
  }
  return AppendFieldBars(out, state.AdvanceTo<InfoBarColumns>(moment));
}

std::size_t FinishFieldBarStream(BarStreamState& state, InfoBarColumns& out) {
  if (state.finished) throw std::logic_error("BarStream::Finish: the stream is finished already");
  if (!state.HasFields()) {
    BarColumns bars = state.Finish();
    detail::AppendBars(out.bars, bars);
    return bars.open.size();
  }
  return AppendFieldBars(out, state.Finish<InfoBarColumns>());
}

InfoBarColumns FormingFieldBar(const BarStreamState& state) { return state.FormingWithFields(); }

BarFieldOptions BarStreamFields(const BarStreamState& state) { return state.fieldOptions; }

StreamSummary SummarizeBarStream(const BarStreamState& state) {
  StreamSummary s;
  s.bars = state.walk.summary;
  // With 7 ticks folded by the walk and 2 folded into revised bars, `used` is 9.
  s.bars.used = state.walk.used + state.revisedTicks;
  // One tick behind the latest moment makes this false, even if it still fell into the open slot.
  s.bars.sorted = s.bars.outOfOrder == 0;
  s.late = state.late;
  s.lateDropped = state.lateDropped;
  // Counts bars emitted again, not ticks: a late tick whose bar is followed by two fill bars adds
  // 3.
  s.revisions = state.revisions;
  return s;
}

}  // namespace KUtil
