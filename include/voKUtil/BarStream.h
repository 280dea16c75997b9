// voKUtil: the resumable bar stream, BuildBars one chunk of ticks at a time.
//
// A BarStream makes the bars of BuildBars (same calendar, template, options
// and rules) from ticks that come in chunks, as a live feed gives them, and
// emits each bar when it closes. The rules, written once here:
//
// - Parity. For ticks in time order, any split into chunks (empty ones
//   included) and AdvanceTo calls each no later than the next tick's moment,
//   the bars of Push, AdvanceTo and Finish, one after the other, are the bars
//   of one BuildBars call over all the ticks, bit for bit, and Summary().bars
//   is its summary. The stream and BuildBars are one walk.
// - Closing on time. The bar of slot [s, e) closes when a tick or AdvanceTo
//   reaches e + closeDelay. A slot that holds a tick exactly at its end (the
//   last slot of a session) closes only past e: at e + max(closeDelay, 1).
//   A tick in a later slot closes the bar at once, whatever the delay. With
//   fill bars, AdvanceTo emits the fill bar of each empty slot it closes
//   after the first real bar; past the last tick these are more bars than
//   BuildBars makes (it ends with the last real bar): a live view of quiet
//   slots.
// - Late ticks: a tick whose slot is closed (before the open bar's slot, or
//   closed by AdvanceTo) is dropped and counted (LateTicks::Drop), refused
//   (LateTicks::Error: std::invalid_argument, and the stream is left as it
//   was before the Push), or folded into its slot's bar when that slot is
//   among the last reviseWindow bars emitted (fill bars included): the bar is
//   emitted again flagged BarRevisedFlag, its open and close following the
//   ticks' moments (a late tick after the bar's ticks of its own moment), and
//   after it the fill bars that follow it, at its new close; a late tick in
//   an empty slot among them makes a new bar, flagged so too
//   (LateTicks::Revise). The last version of each bar is then the bar of
//   BuildBars, which sorts the ticks, for ticks late within the window (NaN
//   prices aside, whose extremes follow the ticks' order; volumes are summed
//   in arrival order, the same sum for whole volumes). Older late ticks
//   are dropped and counted. A tick pushed with its instant (Push with
//   instants) that is not before the latest instant met is not late: its
//   slot's bar is revised whatever the policy (a repeated local hour). A
//   tick in a break, on a holiday or with an invalid time is left out and
//   counted as by BuildBars, never late. A tick that goes back within the
//   open bar's slot is not late: it is folded in the order pushed.
// - Before the first tick AdvanceTo closes nothing. AdvanceTo to a moment
//   before an earlier AdvanceTo's, and Push, AdvanceTo or Finish after
//   Finish, throw std::logic_error.
//
// The caller owns the value: it holds no hidden or shared state, copies
// copy the whole stream, and Save gives bytes that Restore continues from
// exactly, in this process or another.
//
//   KUtil::BarStream stream(calendar, sessions, {FreqMin1, true});
//   for (const auto& chunk : feed) publish(stream.Push(chunk));
//   publish(stream.AdvanceTo(20240311, 150100));  // the day's last bar
//   publish(stream.Finish());
#ifndef VOKUTIL_BARSTREAM_H
#define VOKUTIL_BARSTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "voKUtil/Export.h"
#include "voKUtil/InfoBars.h"
#include "voKUtil/TradingCalendar.h"

namespace KUtil {

// Bit of BarColumns::flags beside RealBarFlag: the bar is a revision of a bar
// of the same slot emitted before (LateTicks::Revise); it replaces that bar.
inline constexpr std::int32_t BarRevisedFlag = 0x1000;

// What a stream does with a late tick.
enum class LateTicks : std::int32_t {
  Drop = 0,    // left out, counted in StreamSummary::lateDropped
  Error = 1,   // std::invalid_argument naming the row
  Revise = 2,  // folded into its closed slot's bar among the last reviseWindow bars
};

// The stream's own options beside BarOptions and BarRules.
struct BarStreamOptions {
  std::uint32_t closeDelay = 0;    // seconds after a slot's end before AdvanceTo closes it
  LateTicks late = LateTicks::Drop;
  std::uint32_t reviseWindow = 0;  // bars emitted last that Revise reaches
};

// What a stream made of its ticks so far: BuildBars' summary of them, and
// the late ticks. Every tick given is counted once: in bars.used, under one
// of bars' reasons for leaving a tick out, or in lateDropped. Without late
// ticks, `bars` is BuildBars' summary of the same ticks; outOfOrder counts
// the ticks before the latest moment met (a tick's or AdvanceTo's).
struct StreamSummary {
  BarsSummary bars;
  std::size_t late = 0;         // ticks whose slot was closed when they came (not those on the instant)
  std::size_t lateDropped = 0;  // late ticks left out
  std::size_t revisions = 0;    // bars emitted flagged BarRevisedFlag (a new bar counts in bars.bars too)
};

// The stream's state, opaque; the functions over it are the exported face
// of BarStream, whose members below call them (use the class).
struct BarStreamState;
VOKUTIL_API BarStreamState* NewBarStreamState(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                              const BarOptions& options, const BarRules& rules,
                                              const BarStreamOptions& streamOptions);
VOKUTIL_API BarStreamState* CopyBarStreamState(const BarStreamState& state);
VOKUTIL_API void DeleteBarStreamState(BarStreamState* state) noexcept;
VOKUTIL_API BarColumns PushBarStream(BarStreamState& state, const TickColumns& chunk);
VOKUTIL_API std::size_t PushBarStreamInto(BarStreamState& state, const TickColumns& chunk, BarColumns& out);
VOKUTIL_API std::size_t PushBarStreamTick(BarStreamState& state, std::uint32_t calendarDate, std::uint32_t timeOfDay,
                                          double price, double volume, BarColumns& out);
VOKUTIL_API std::size_t PushBarStreamOnInstants(BarStreamState& state, const TickColumns& chunk,
                                                const std::int64_t* instants, BarColumns& out);
VOKUTIL_API BarColumns AdvanceBarStream(BarStreamState& state, std::uint32_t calendarDate,
                                        std::uint32_t timeOfDay);
VOKUTIL_API BarColumns FinishBarStream(BarStreamState& state);
VOKUTIL_API BarColumns FormingBar(const BarStreamState& state);
VOKUTIL_API StreamSummary SummarizeBarStream(const BarStreamState& state);
VOKUTIL_API std::vector<std::uint8_t> SaveBarStream(const BarStreamState& state);
VOKUTIL_API BarStreamState* RestoreBarStreamState(const std::vector<std::uint8_t>& bytes,
                                                  const TradingCalendar& calendar,
                                                  const SessionTemplate& sessions);
// ---- A stream with fields (BarStream's constructor with BarFieldOptions).
VOKUTIL_API BarStreamState* NewFieldBarStreamState(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                                   const BarOptions& options, const BarRules& rules,
                                                   const BarStreamOptions& streamOptions,
                                                   const BarFieldOptions& fields);
VOKUTIL_API std::size_t PushFieldBarStream(BarStreamState& state, const TickColumns& chunk, const std::int8_t* sides,
                                           const double* openInterest, InfoBarColumns& out);
VOKUTIL_API std::size_t AdvanceFieldBarStream(BarStreamState& state, std::uint32_t calendarDate,
                                              std::uint32_t timeOfDay, InfoBarColumns& out);
VOKUTIL_API std::size_t FinishFieldBarStream(BarStreamState& state, InfoBarColumns& out);
VOKUTIL_API InfoBarColumns FormingFieldBar(const BarStreamState& state);
VOKUTIL_API BarFieldOptions BarStreamFields(const BarStreamState& state);

class BarStream {
 public:
  // A stream over the calendar and template (copied) with BuildBars' options
  // and rules. Throws std::invalid_argument as BuildBars does for a
  // frequency, template or calendar it refuses, and for a reviseWindow
  // without LateTicks::Revise.
  BarStream(const TradingCalendar& calendar, const SessionTemplate& sessions, const BarOptions& options,
            const BarRules& rules = BarRules{}, const BarStreamOptions& streamOptions = BarStreamOptions{})
      : state_(NewBarStreamState(calendar, sessions, options, rules, streamOptions)) {}
  // A stream that also gives the fields of BuildBarsWithFields (`fields`):
  // the calls with InfoBarColumns below give each bar with its fields, equal
  // to one BuildBarsWithFields call over all the ticks under the parity rule
  // above (a bar's fields fold as its ticks come; the forming bar's sums are
  // part of the stream's value, its copies and saved bytes). The tick rule
  // starts again each trading day, as there. The calls without fields give
  // the bars alone. A bar revised by a late tick (LateTicks::Revise) comes
  // with its fields, the late tick's taken in: turnover, trades and ticks
  // as the whole-history call sums them (in arrival order), firstTime,
  // lastTime and the open interest following the moments as open and close
  // do, and the tick's side where the push gives one; a late tick's place in
  // the tick rule is not known, so without a side it counts in neither
  // buyVolume nor sellVolume. Instants are not taken with fields. Throws
  // std::invalid_argument as the plain constructor does, and naming the
  // option ("BarFieldOptions.fields") as BuildBarsWithFields does.
  BarStream(const TradingCalendar& calendar, const SessionTemplate& sessions, const BarOptions& options,
            const BarRules& rules, const BarStreamOptions& streamOptions, const BarFieldOptions& fields)
      : state_(NewFieldBarStreamState(calendar, sessions, options, rules, streamOptions, fields)) {}
  BarStream(const BarStream& other) : state_(other.state_ ? CopyBarStreamState(*other.state_) : nullptr) {}
  BarStream& operator=(const BarStream& other) {
    if (this != &other) state_.reset(other.state_ ? CopyBarStreamState(*other.state_) : nullptr);
    return *this;
  }
  BarStream(BarStream&& other) noexcept = default;
  BarStream& operator=(BarStream&& other) noexcept = default;
  ~BarStream() = default;

  // Folds a chunk of ticks (the columns of BuildBars; they may be let go when
  // the call returns) and returns the bars it closed, in order.
  BarColumns Push(const TickColumns& chunk) { return PushBarStream(Use(), chunk); }
  // The same, the bars appended to the caller's `out` (a feed's columns,
  // reused from push to push, so a tick that closes nothing costs no
  // columns); returns how many it appended. A push refused leaves `out` as
  // it was.
  std::size_t Push(const TickColumns& chunk, BarColumns& out) { return PushBarStreamInto(Use(), chunk, out); }
  // One tick given by its values, as a feed's callback has them: the same
  // as Push of a chunk of that one tick (its bars appended to `out`, the
  // count returned, a tick refused leaving `out` as it was), without the
  // columns to set up; a tick in the open slot folds at the least cost.
  std::size_t PushTick(std::uint32_t calendarDate, std::uint32_t timeOfDay, double price, double volume,
                       BarColumns& out) {
    return PushBarStreamTick(Use(), calendarDate, timeOfDay, price, volume, out);
  }
  // The same for ticks whose local moments come from instants (UTC time
  // stamps in the exchange's zone): `instants` holds each tick's instant,
  // on one clock for the whole stream (say seconds since 1970). A tick whose
  // instant is not before the latest instant met is not late even when its
  // local moment goes back into a closed slot (the repeated hour of a
  // fall-back of daylight saving time): it revises its slot's bar, which is
  // emitted again flagged BarRevisedFlag as a late tick's under
  // LateTicks::Revise, whatever the late policy, when the slot is among the
  // bars emitted last (the revise window, and an hour of slots besides);
  // an older slot's tick is late. Throws std::invalid_argument when
  // `instants` is null for ticks.
  std::size_t Push(const TickColumns& chunk, const std::int64_t* instants, BarColumns& out) {
    return PushBarStreamOnInstants(Use(), chunk, instants, out);
  }
  // Closes what has closed by the local moment (yyyymmdd, hhmmss) and
  // returns those bars. Throws std::invalid_argument for a date or time that
  // is none.
  BarColumns AdvanceTo(std::uint32_t calendarDate, std::uint32_t timeOfDay) {
    return AdvanceBarStream(Use(), calendarDate, timeOfDay);
  }
  // Emits the open bar; the stream takes no more ticks.
  BarColumns Finish() { return FinishBarStream(Use()); }
  // The open bar as it stands (no entry when none is open).
  BarColumns Forming() const { return FormingBar(Use()); }

  // With fields: Push, AdvanceTo and Finish appending the bars and their
  // fields to the caller's `out` (each returns how many bars it appended; a
  // push refused leaves `out` as it was), and the open bar with its fields
  // so far. `sides` (-1, 0 or +1 a tick) and `openInterest` are the chunk's
  // columns as BuildBarsWithFields takes them, either null; they may be let
  // go when the call returns. On a stream without fields the field columns
  // stay empty.
  std::size_t Push(const TickColumns& chunk, const std::int8_t* sides, const double* openInterest,
                   InfoBarColumns& out) {
    return PushFieldBarStream(Use(), chunk, sides, openInterest, out);
  }
  std::size_t AdvanceTo(std::uint32_t calendarDate, std::uint32_t timeOfDay, InfoBarColumns& out) {
    return AdvanceFieldBarStream(Use(), calendarDate, timeOfDay, out);
  }
  std::size_t Finish(InfoBarColumns& out) { return FinishFieldBarStream(Use(), out); }
  InfoBarColumns FormingWithFields() const { return FormingFieldBar(Use()); }
  // The fields the stream gives (fields 0 for a stream without).
  BarFieldOptions Fields() const { return BarStreamFields(Use()); }
  StreamSummary Summary() const { return SummarizeBarStream(Use()); }

  // The stream as bytes: a versioned little-endian layout that carries the
  // options and a fingerprint of the calendar and template.
  std::vector<std::uint8_t> Save() const { return SaveBarStream(Use()); }
  // The stream saved in `bytes`, over the same calendar and template: throws
  // std::invalid_argument for bytes that are not a saved stream, or when the
  // calendar or template differs from the one saved.
  static BarStream Restore(const std::vector<std::uint8_t>& bytes, const TradingCalendar& calendar,
                           const SessionTemplate& sessions) {
    return BarStream(RestoreBarStreamState(bytes, calendar, sessions));
  }

 private:
  struct Delete {
    void operator()(BarStreamState* state) const noexcept { DeleteBarStreamState(state); }
  };
  explicit BarStream(BarStreamState* state) : state_(state) {}
  BarStreamState& Use() const {
    if (!state_) throw std::logic_error("BarStream: the stream was moved from");
    return *state_;
  }
  std::unique_ptr<BarStreamState, Delete> state_;
};

}  // namespace KUtil

#endif  // VOKUTIL_BARSTREAM_H
