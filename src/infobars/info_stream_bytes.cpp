// An information-bar stream as bytes and back: a versioned little-endian
// layout of its state, behind a fingerprint of the calendar, template and
// options it runs with.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "infobars/info_stream_state.h"
#include "records/state_bytes.h"

namespace KUtil {
namespace {

// The saved layout: "VKIS", the version, the fingerprint, then the state
// field by field, all little-endian.
constexpr std::uint8_t kMagic[4] = {'V', 'K', 'I', 'S'};
// Restore accepts this number alone, so a change to the order, type or number of the values
// written needs a new one; otherwise old bytes would be read into the wrong fields.
constexpr std::uint32_t kVersion = 1;

struct InfoStreamBytes {
  static constexpr const char* kRestore = "InfoBarStream::Restore";
};
using Out = detail::StateWriter;
using In = detail::StateReader<InfoStreamBytes>;

// An EWMA's held value; its span comes from the options.
template <typename IO>
void EwmaFields(IO& io, detail::Ewma& e) {
  // Both directions run the same four steps: a writer puts the copies out and Hold stores them
  // back as they were, while a reader overwrites them and Hold installs what it read. The weights
  // stay as the constructor set them from the span, which is why barSpan and tradeSpan are part of
  // the fingerprint.
  double value = e.Held();
  bool has = e.Has();
  io(value);
  io(has);
  e.Hold(value, has);
}

// Every field of the state but the day history, in one order for both ways
// (`io` is an Out or an In).
template <typename IO>
void Fields(IO& io, InfoBarStreamState& st) {
  // The bytes carry no field names, so position alone ties a value to its field. A field added to
  // the state but not here would come back from a restore with its initial value.
  io(st.position);
  io(st.late);
  io(st.lateDropped);
  io(st.haveLatest);
  io(st.latestMoment);
  io(st.latestStamp);
  io(st.latestKey);
  io(st.advanced);
  io(st.advancedMoment);
  io(st.finished);
  detail::InfoWalk& w = st.walk;
  io(w.day);
  io(w.session);
  io(w.theta);
  io(w.dayMeasure);
  io(w.dayTrades);
  io(w.dayHasBar);
  io(w.scopeSum);
  io(w.havePrevious);
  io(w.previousPrice);
  io(w.previousSign);
  EwmaFields(io, w.expect.barTrades);
  EwmaFields(io, w.expect.signedMeasure);
  EwmaFields(io, w.expect.buyShare);
  EwmaFields(io, w.expect.buyMeasure);
  EwmaFields(io, w.expect.sellMeasure);
  // The bar's fields follow whether or not a bar is open, so the reader needs no branch on this
  // flag.
  io(w.open);
  detail::Forming& f = w.bar;
  io(f.ticks);
  io(f.trades);
  io(f.ownTicks);
  io(f.volume);
  io(f.turnover);
  io(f.buyVolume);
  io(f.sellVolume);
  io(f.open);
  io(f.high);
  io(f.low);
  io(f.close);
  io(f.measure);
  io(f.signedSum);
  io(f.buySum);
  io(f.sellSum);
  io(f.run);
  io(f.runSide);
  io(f.threshold);
  io(f.barId);
  io(f.warmUp);
  io(f.flags);
  // For an open bar these rows must be kHeld, since the ticks they would index are gone after a
  // restore; the times, date, clock and open interest below stand in for them.
  io(f.first);
  io(f.last);
  io(f.tradeDay);
  io(f.firstTime);
  io(f.lastTime);
  io(f.lastDate);
  io(f.lastClock);
  io(f.lastOpenInterest);
  detail::InfoTally& t = w.tally;
  SummaryFields(io, t.summary);
  io(t.partialBars);
  io(t.droppedBars);
  io(t.droppedTicks);
}

}  // namespace

namespace detail {

std::uint64_t InfoStreamFingerprint(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                    const InfoBarOptions& o, const InfoStreamOptions& stream) {
  StateFingerprint h;
  h(calendar);
  h(sessions);
  h(o.kind);
  h(o.clock);
  h(o.multiplier);
  h(o.countZeroVolume);
  h(o.overshoot);
  h(o.runsRule);
  h(o.scope);
  h(o.keepPartial);
  h(o.mode);
  h(o.threshold);
  // Sorting a copy makes the fingerprint independent of the order in which the caller lists the
  // days: 20240105 then 20240102 gives the same value as the reverse.
  std::vector<std::pair<std::uint32_t, double>> days = o.dayThresholds;
  std::sort(days.begin(), days.end());
  h(days.size());
  for (const auto& [day, theta] : days) {
    h(day);
    h(theta);
  }
  h(o.barsPerDay);
  h(o.lookbackDays);
  h(o.initialThreshold);
  h(o.barSpan);
  h(o.tradeSpan);
  h(o.initialExpectedTrades);
  h(o.hMin);
  h(o.minExpectedTrades);
  h(o.maxExpectedTrades);
  h(o.carryExpectations);
  h(o.maxTrades);
  h(o.fields);
  h(stream.late);
  return h.Value();
}

}  // namespace detail

std::vector<std::uint8_t> SaveInfoBarStream(const InfoBarStreamState& state) {
  Out out;
  out.bytes.assign(kMagic, kMagic + 4);
  out(kVersion);
  out(state.config->fingerprint);
  InfoBarStreamState st = state;  // Fields takes the state both ways
  Fields(out, st);
  // The history varies in length, so its count goes first.
  out(st.walk.history.size());
  for (const double m : st.walk.history) out(m);
  return out.bytes;
}

// The caller owns the returned state. Until the last check passes a unique_ptr holds it, so an
// exception frees the half-filled state.
InfoBarStreamState* RestoreInfoBarStreamState(const std::vector<std::uint8_t>& bytes,
                                              const TradingCalendar& calendar, const SessionTemplate& sessions,
                                              const InfoBarOptions& options,
                                              const InfoStreamOptions& streamOptions) {
  // The configuration and EWMA spans come from the arguments, not the bytes; the fingerprint
  // comparison below ensures that they match those of the saved stream.
  std::unique_ptr<InfoBarStreamState> st(NewInfoBarStreamState(calendar, sessions, options, streamOptions));
  In in(bytes);
  for (const std::uint8_t b : kMagic) {
    if (in.Load<std::uint8_t>() != b) In::Fail("it does not start with VKIS");
  }
  const auto version = in.Load<std::uint32_t>();
  if (version != kVersion) In::Fail("layout version " + std::to_string(version) + " is not known");
  if (in.Load<std::uint64_t>() != st->config->fingerprint) {
    throw std::invalid_argument(
        "InfoBarStream::Restore: the stream was saved over another calendar, session template or options");
  }
  Fields(in, *st);
  std::size_t days = 0;
  in(days);
  // Checked before the resize, so that a corrupt count can't request a huge allocation. Dividing
  // the bytes left avoids the overflow that multiplying the count could cause: 80 bytes left allow
  // at most 10 days.
  if (days > options.lookbackDays || days > in.Left() / sizeof(double)) In::Fail("the day history is too long");
  st->walk.history.resize(days);
  for (double& m : st->walk.history) in(m);
  if (in.Left() != 0) In::Fail("bytes follow the saved stream");
  const detail::Forming& f = st->walk.bar;
  // Only an open bar is held to this, because a fresh Forming has rows of 0 and a stream without
  // an open bar may be saved that way.
  if (st->walk.open && (f.first != detail::Forming::kHeld || f.last != detail::Forming::kHeld)) {
    In::Fail("the forming bar refers to ticks");
  }
  // Every saved stream holds signs of -1, 0 or 1.
  const auto sign = [](int b) { return b >= -1 && b <= 1; };
  if (!sign(st->walk.previousSign) || !sign(f.runSide)) In::Fail("a trade's sign is not -1, 0 or 1");
  return st.release();
}

}  // namespace KUtil
