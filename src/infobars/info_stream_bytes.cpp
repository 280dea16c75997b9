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
#include "records/little_endian.h"

namespace KUtil {
namespace {

// The saved layout: "VKIS", the version, the fingerprint, then the state
// field by field, all little-endian.
constexpr std::uint8_t kMagic[4] = {'V', 'K', 'I', 'S'};
constexpr std::uint32_t kVersion = 1;

// Fields as bytes: flags as one byte, enums as int32, sizes as uint64.
template <typename T>
void Put(std::vector<std::uint8_t>& bytes, T value) {
  if constexpr (std::is_same_v<T, bool>) {
    detail::StoreLittleEndian(static_cast<std::uint8_t>(value), bytes);
  } else if constexpr (std::is_enum_v<T>) {
    detail::StoreLittleEndian(static_cast<std::int32_t>(value), bytes);
  } else if constexpr (std::is_same_v<T, std::size_t>) {
    detail::StoreLittleEndian(static_cast<std::uint64_t>(value), bytes);
  } else {
    detail::StoreLittleEndian(value, bytes);
  }
}

struct Out {
  std::vector<std::uint8_t> bytes;
  template <typename T>
  void operator()(const T& value) {
    Put(bytes, value);
  }
};

class In {
 public:
  explicit In(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  template <typename T>
  void operator()(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      const auto b = Load<std::uint8_t>();
      if (b > 1) Fail("a flag is neither 0 nor 1");
      value = b == 1;
    } else if constexpr (std::is_enum_v<T>) {
      value = static_cast<T>(Load<std::int32_t>());
    } else if constexpr (std::is_same_v<T, std::size_t>) {
      value = static_cast<std::size_t>(Load<std::uint64_t>());
    } else {
      value = Load<T>();
    }
  }
  template <typename T>
  T Load() {
    if (bytes_.size() - at_ < sizeof(T)) Fail("the bytes end early");
    const T value = detail::LoadLittleEndian<T>(bytes_.data() + at_);
    at_ += sizeof(T);
    return value;
  }
  std::size_t Left() const { return bytes_.size() - at_; }
  [[noreturn]] static void Fail(const std::string& why) {
    throw std::invalid_argument("InfoBarStream::Restore: not a saved stream: " + why);
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// An EWMA's held value; its span comes from the options.
template <typename IO>
void EwmaFields(IO& io, detail::Ewma& e) {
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
  io(f.first);
  io(f.last);
  io(f.tradeDay);
  io(f.firstTime);
  io(f.lastTime);
  io(f.lastDate);
  io(f.lastClock);
  io(f.lastOpenInterest);
  detail::InfoTally& t = w.tally;
  BarsSummary& s = t.summary;
  io(s.ticks);
  io(s.used);
  io(s.outsideSessions);
  io(s.nonTradingDay);
  io(s.tradeDateMismatch);
  io(s.invalidTime);
  io(s.outOfOrder);
  io(s.sorted);
  io(s.tradingDays);
  io(s.bars);
  io(s.firstLeftOut);
  io(t.partialBars);
  io(t.droppedBars);
  io(t.droppedTicks);
}

// The fingerprint's hash: FNV-1a over the fields' little-endian bytes.
class Hash {
 public:
  template <typename T>
  void operator()(const T& value) {
    std::vector<std::uint8_t> bytes;
    Put(bytes, value);
    for (const std::uint8_t b : bytes) hash_ = (hash_ ^ b) * 0x100000001b3ull;
  }
  void operator()(const SessionTemplate& t) {
    (*this)(t.sessionCodes.size());
    for (const std::int32_t code : t.sessionCodes) (*this)(code);
    (*this)(t.nightCount);
    (*this)(t.nightOpening);
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace

namespace detail {

std::uint64_t InfoStreamFingerprint(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                    const InfoBarOptions& o, const InfoStreamOptions& stream) {
  Hash h;
  h(calendar.weekend);
  std::vector<std::uint32_t> holidays = calendar.holidays;
  std::sort(holidays.begin(), holidays.end());
  h(holidays.size());
  for (const std::uint32_t day : holidays) h(day);
  std::vector<const DayOverride*> overrides;
  for (const DayOverride& d : calendar.overrides) overrides.push_back(&d);
  std::stable_sort(overrides.begin(), overrides.end(),
                   [](const DayOverride* a, const DayOverride* b) { return a->date < b->date; });
  h(overrides.size());
  for (const DayOverride* d : overrides) {
    h(d->date);
    h(d->kind);
    h(d->closeTime);
    h(d->sessions);
  }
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
  out(st.walk.history.size());
  for (const double m : st.walk.history) out(m);
  return out.bytes;
}

InfoBarStreamState* RestoreInfoBarStreamState(const std::vector<std::uint8_t>& bytes,
                                              const TradingCalendar& calendar, const SessionTemplate& sessions,
                                              const InfoBarOptions& options,
                                              const InfoStreamOptions& streamOptions) {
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
  if (days > options.lookbackDays || days > in.Left() / sizeof(double)) In::Fail("the day history is too long");
  st->walk.history.resize(days);
  for (double& m : st->walk.history) in(m);
  if (in.Left() != 0) In::Fail("bytes follow the saved stream");
  const detail::Forming& f = st->walk.bar;
  if (st->walk.open && (f.first != detail::Forming::kHeld || f.last != detail::Forming::kHeld)) {
    In::Fail("the forming bar refers to ticks");
  }
  // Every saved stream holds signs of -1, 0 or 1.
  const auto sign = [](int b) { return b >= -1 && b <= 1; };
  if (!sign(st->walk.previousSign) || !sign(f.runSide)) In::Fail("a trade's sign is not -1, 0 or 1");
  return st.release();
}

}  // namespace KUtil
