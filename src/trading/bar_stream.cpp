// The resumable bar stream's calls: the exported functions under
// BarStream, over the state of bar_stream_state.h.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "trading/bar_stream_state.h"

namespace KUtil {

BarStreamState* NewBarStreamState(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                  const BarOptions& options, const BarRules& rules,
                                  const BarStreamOptions& streamOptions) {
  auto state = std::make_unique<BarStreamState>(calendar, sessions, options, rules, streamOptions);
  state->Check();
  return state.release();
}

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
  if (chunk.count > 0 && instants == nullptr) throw std::invalid_argument("BarStream::Push: the instants are missing");
  if (state.onInstants && state.FoldInOpenSlot(chunk)) {
    state.latestInstant = std::max(state.latestInstant, instants[0]);
    return 0;
  }
  return state.Push(chunk, out, instants);
}

std::size_t PushBarStreamInto(BarStreamState& state, const TickColumns& chunk, BarColumns& out) {
  if (state.finished) throw std::logic_error("BarStream::Push: the stream is finished");
  return state.PushLone(chunk, out);
}

std::size_t PushBarStreamTick(BarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay,
                              double price, double volume, BarColumns& out) {
  if (state.finished) throw std::logic_error("BarStream::Push: the stream is finished");
  return state.PushTick(calendarDate, timeOfDay, price, volume, out);
}

BarColumns AdvanceBarStream(BarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay) {
  if (state.finished) throw std::logic_error("BarStream::AdvanceTo: the stream is finished");
  const auto moment = detail::MomentOf(calendarDate, timeOfDay);
  if (!moment) {
    throw std::invalid_argument("BarStream::AdvanceTo: " + std::to_string(calendarDate) + " " +
                                std::to_string(timeOfDay) + " is not a date (yyyymmdd) and time (hhmmss)");
  }
  if (*moment < state.advanced) {
    throw std::logic_error("BarStream::AdvanceTo: " + MomentText(*moment) + " goes back before " +
                           MomentText(state.advanced) + ", the moment advanced to before");
  }
  return state.AdvanceTo(*moment);
}

BarColumns FinishBarStream(BarStreamState& state) {
  if (state.finished) throw std::logic_error("BarStream::Finish: the stream is finished already");
  return state.Finish();
}

BarColumns FormingBar(const BarStreamState& state) { return state.Forming(); }

StreamSummary SummarizeBarStream(const BarStreamState& state) {
  StreamSummary s;
  s.bars = state.walk.summary;
  s.bars.used = state.walk.used + state.revisedTicks;
  s.bars.sorted = s.bars.outOfOrder == 0;
  s.late = state.late;
  s.lateDropped = state.lateDropped;
  s.revisions = state.revisions;
  return s;
}

}  // namespace KUtil
