// voKUtil: information bars as a resumable stream, BuildInfoBars one chunk
// of ticks at a time.
//
// An InfoBarStream makes the bars of BuildInfoBars (same calendar, template
// and options) from ticks that come in chunks, as a live feed gives them,
// and appends each bar to the caller's columns when it closes. The rules,
// written once here:
//
// - Parity. For ticks in time order, any split into chunks (empty ones and
//   single ticks included), AdvanceTo calls each no later than the next
//   tick's moment, copies and Save/Restore at any point, the bars of Push,
//   AdvanceTo and Finish, one after the other, are the bars of one
//   BuildInfoBars call over all the ticks, bit for bit, and after Finish the
//   summary is its summary. The stream and BuildInfoBars are one walk.
// - A bar closes on the tick that completes it. The bar forming when its
//   scope (trading day or session) ends is emitted flagged InfoBarPartial,
//   or dropped and counted (InfoBarOptions::keepPartial), when a tick of a
//   later scope comes, when AdvanceTo passes the scope's last second (a tick
//   at a session's end still belongs to it), or at Finish.
// - Late ticks: a tick whose moment comes before the latest one met (the
//   last tick folded into a bar, or an AdvanceTo), or at that moment with a
//   lower order key, is late: dropped and counted (LateTicks::Drop), or
//   refused (LateTicks::Error: std::invalid_argument naming the row, and
//   the stream left as it was before the Push). A bar's end depends on every
//   trade before it, so a closed bar is never revised: LateTicks::Revise is
//   refused. A tick outside every session, on a holiday, with a trading day
//   not the calendar's or with an invalid time is left out and counted as
//   by BuildInfoBars, never late.
// - Bad ticks (a price not finite, a volume not a finite number 0 or above,
//   a side not -1, 0 or 1) and a trading day without its threshold throw
//   std::invalid_argument as BuildInfoBars does, naming the row of the
//   chunk; the stream and the caller's columns are left as they were.
// - Push, AdvanceTo or Finish after Finish, and AdvanceTo to a moment before
//   an earlier AdvanceTo's, throw std::logic_error.
//
// The caller owns the value: it holds no hidden or shared mutable state,
// copies copy the whole stream, and Save gives bytes that Restore continues
// from exactly, in this process or another.
//
//   KUtil::InfoBarStream stream(calendar, sessions, options);
//   KUtil::InfoBarColumns bars;
//   for (const auto& chunk : feed) stream.Push(chunk, bars);  // bars grows as bars close
//   stream.AdvanceTo(20240311, 150001, bars);  // the day's partial bar
//   stream.Finish(bars);
#ifndef VOKUTIL_INFOBARSTREAM_H
#define VOKUTIL_INFOBARSTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "voKUtil/BarStream.h"
#include "voKUtil/Export.h"
#include "voKUtil/InfoBars.h"
#include "voKUtil/TradingCalendar.h"

namespace KUtil {

// The stream's own options beside InfoBarOptions.
struct InfoStreamOptions {
  LateTicks late = LateTicks::Drop;  // Drop or Error
};

// What a stream made of its ticks so far. Every tick given is counted once:
// in bars.used, under one of bars' reasons for leaving a tick out, in
// droppedTicks, in lateDropped, or in the bar still forming. After Finish,
// without late ticks, bars, partialBars, droppedBars and droppedTicks are
// those of BuildInfoBars over the same ticks.
struct InfoStreamSummary {
  BarsSummary bars;
  std::size_t partialBars = 0;   // emitted with InfoBarPartial
  std::size_t droppedBars = 0;   // forming bars dropped at a scope's end
  std::size_t droppedTicks = 0;  // the ticks of those bars
  std::size_t late = 0;          // late ticks met
  std::size_t lateDropped = 0;   // late ticks left out
};

// The stream's state, opaque; the functions over it are the exported face
// of InfoBarStream, whose members below call them (use the class).
struct InfoBarStreamState;
VOKUTIL_API InfoBarStreamState* NewInfoBarStreamState(const TradingCalendar& calendar,
                                                      const SessionTemplate& sessions,
                                                      const InfoBarOptions& options,
                                                      const InfoStreamOptions& streamOptions);
VOKUTIL_API InfoBarStreamState* CopyInfoBarStreamState(const InfoBarStreamState& state);
VOKUTIL_API void DeleteInfoBarStreamState(InfoBarStreamState* state) noexcept;
VOKUTIL_API std::size_t PushInfoBarStream(InfoBarStreamState& state, const TickColumns& chunk,
                                          const std::int8_t* sides, const double* openInterest,
                                          InfoBarColumns& out);
VOKUTIL_API std::size_t AdvanceInfoBarStream(InfoBarStreamState& state, std::uint32_t calendarDate,
                                             std::uint32_t timeOfDay, InfoBarColumns& out);
VOKUTIL_API std::size_t FinishInfoBarStream(InfoBarStreamState& state, InfoBarColumns& out);
VOKUTIL_API InfoBarColumns InfoFormingBar(const InfoBarStreamState& state);
VOKUTIL_API InfoStreamSummary SummarizeInfoBarStream(const InfoBarStreamState& state);
VOKUTIL_API std::vector<std::uint8_t> SaveInfoBarStream(const InfoBarStreamState& state);
VOKUTIL_API InfoBarStreamState* RestoreInfoBarStreamState(const std::vector<std::uint8_t>& bytes,
                                                          const TradingCalendar& calendar,
                                                          const SessionTemplate& sessions,
                                                          const InfoBarOptions& options,
                                                          const InfoStreamOptions& streamOptions);

class InfoBarStream {
 public:
  // A stream over the calendar and template (copied) with BuildInfoBars'
  // options. Throws std::invalid_argument as BuildInfoBars does for options
  // (CheckInfoBarOptions), a template or a calendar it refuses, and for
  // LateTicks::Revise.
  InfoBarStream(const TradingCalendar& calendar, const SessionTemplate& sessions, const InfoBarOptions& options,
                const InfoStreamOptions& streamOptions = InfoStreamOptions{})
      : state_(NewInfoBarStreamState(calendar, sessions, options, streamOptions)) {}
  InfoBarStream(const InfoBarStream& other)
      : state_(other.state_ ? CopyInfoBarStreamState(*other.state_) : nullptr) {}
  InfoBarStream& operator=(const InfoBarStream& other) {
    if (this != &other) state_.reset(other.state_ ? CopyInfoBarStreamState(*other.state_) : nullptr);
    return *this;
  }
  InfoBarStream(InfoBarStream&& other) noexcept = default;
  InfoBarStream& operator=(InfoBarStream&& other) noexcept = default;
  ~InfoBarStream() = default;

  // Folds a chunk of ticks (the columns of BuildInfoBars, with each trade's
  // side and each tick's open interest where given; they may be let go when
  // the call returns) and appends the bars it closed to `out`, in order;
  // returns how many. A push refused leaves `out` as it was.
  std::size_t Push(const TickColumns& chunk, InfoBarColumns& out) {
    return PushInfoBarStream(Use(), chunk, nullptr, nullptr, out);
  }
  std::size_t Push(const TickColumns& chunk, const std::int8_t* sides, InfoBarColumns& out) {
    return PushInfoBarStream(Use(), chunk, sides, nullptr, out);
  }
  std::size_t Push(const TickColumns& chunk, const std::int8_t* sides, const double* openInterest,
                   InfoBarColumns& out) {
    return PushInfoBarStream(Use(), chunk, sides, openInterest, out);
  }
  // Ends the scope whose last second the local moment (yyyymmdd, hhmmss) is
  // past, appending its forming bar flagged partial (or dropping it); returns
  // how many bars it appended. Throws std::invalid_argument for a date or
  // time that is none.
  std::size_t AdvanceTo(std::uint32_t calendarDate, std::uint32_t timeOfDay, InfoBarColumns& out) {
    return AdvanceInfoBarStream(Use(), calendarDate, timeOfDay, out);
  }
  // Ends the open scope as the end of the ticks does; the stream takes no
  // more ticks.
  std::size_t Finish(InfoBarColumns& out) { return FinishInfoBarStream(Use(), out); }
  // The forming bar as it stands (no entry when none is open), with the
  // fields asked for.
  InfoBarColumns Forming() const { return InfoFormingBar(Use()); }
  InfoStreamSummary Summary() const { return SummarizeInfoBarStream(Use()); }

  // The stream as bytes: a versioned little-endian layout with a fingerprint
  // of the calendar, template and options.
  std::vector<std::uint8_t> Save() const { return SaveInfoBarStream(Use()); }
  // The stream saved in `bytes`, over the same calendar, template and
  // options: throws std::invalid_argument for bytes that are not a whole
  // saved stream, or when the calendar, template or options differ from
  // those saved.
  static InfoBarStream Restore(const std::vector<std::uint8_t>& bytes, const TradingCalendar& calendar,
                               const SessionTemplate& sessions, const InfoBarOptions& options,
                               const InfoStreamOptions& streamOptions = InfoStreamOptions{}) {
    return InfoBarStream(RestoreInfoBarStreamState(bytes, calendar, sessions, options, streamOptions));
  }

 private:
  struct Delete {
    void operator()(InfoBarStreamState* state) const noexcept { DeleteInfoBarStreamState(state); }
  };
  explicit InfoBarStream(InfoBarStreamState* state) : state_(state) {}
  InfoBarStreamState& Use() const {
    if (!state_) throw std::logic_error("InfoBarStream: the stream was moved from");
    return *state_;
  }
  std::unique_ptr<InfoBarStreamState, Delete> state_;
};

}  // namespace KUtil

#endif  // VOKUTIL_INFOBARSTREAM_H
