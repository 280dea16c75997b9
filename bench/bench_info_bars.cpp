// Information bars over a whole history: 10^7 ticks over 20 trading days
// with a night session over midnight, for each clock and policy and for
// imbalance and runs bars with EWMA thresholds (all without fields but one
// case of volume bars with every field), each next to one-minute
// BuildBars on the same ticks in the same run (registered as its baseline,
// so the report's ratio is information bars over time bars). The stream
// cases push the same ticks in chunks of 10^4 and one at a time, each next
// to the whole-history call of the same options.
#include <algorithm>
#include <vector>

#include "data.h"
#include "suite.h"
#include "voKUtil/InfoBarStream.h"
#include "voKUtil/InfoBars.h"
#include "voKUtil/TradingCalendar.h"

namespace bench {
namespace {

constexpr std::size_t kTicks = 10'000'000;
constexpr std::size_t kDays = 20;
constexpr std::uint32_t kFirstDay = 20240311;  // a Monday

struct Ticks {
  KUtil::TradingCalendar calendar;
  KUtil::SessionTemplate sessions;
  std::vector<std::uint32_t> date, time;
  std::vector<double> price, volume;
  KUtil::TickColumns Columns() const { return TickColumnsOf(*this); }
};

// The ticks spread evenly over the one-minute slots of the trading days
// (one holiday among them), a few to each second; prices a random walk of
// 0.1 steps, whole volumes 1 to 19.
Ticks MakeTicks() {
  Ticks t;
  t.calendar.holidays = {20240329};
  t.sessions = KUtil::ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  auto days = KUtil::GetTradingDays(t.calendar, kFirstDay, AddDays(kFirstDay, 40));
  days.resize(kDays);
  std::vector<sec_time> slots;
  for (const std::uint32_t day : days) {
    for (const auto& slot : KUtil::GetTradingDaySlots(FreqMin1, t.calendar, t.sessions, day)) {
      slots.push_back(slot.first);
    }
  }
  const std::size_t seconds = slots.size() * 60;
  t.date.reserve(kTicks);
  t.time.reserve(kTicks);
  t.price.reserve(kTicks);
  t.volume.reserve(kTicks);
  double walk = 3500.0;
  for (std::size_t i = 0; i < kTicks; ++i) {
    const std::size_t second = i * seconds / kTicks;
    const sec_time& start = slots[second / 60];
    const std::uint32_t s = start.timeOfDay / 10000 * 3600 + start.timeOfDay / 100 % 100 * 60;
    t.date.push_back(start.calendarDate);
    t.time.push_back(Hhmmss(s + static_cast<std::uint32_t>(second % 60)));
    walk += static_cast<double>(static_cast<int>(Mix(31, i) % 3) - 1) * 0.1;
    t.price.push_back(walk);
    t.volume.push_back(static_cast<double>(1 + Mix(32, i) % 19));
  }
  return t;
}

const Ticks& Data() {
  static const Ticks t = MakeTicks();
  return t;
}

// About one bar a minute on every clock.
KUtil::InfoBarOptions Options(KUtil::InfoBarKind kind, KUtil::InfoClock clock,
                              KUtil::Overshoot overshoot = KUtil::Overshoot::Keep) {
  KUtil::InfoBarOptions o;
  o.kind = kind;
  o.clock = clock;
  o.overshoot = overshoot;
  o.threshold = clock == KUtil::InfoClock::Tick ? 900 : clock == KUtil::InfoClock::Volume ? 9000 : 3.15e7;
  if (kind != KUtil::InfoBarKind::Threshold) {
    o.mode = KUtil::ThresholdMode::Ewma;
    o.barSpan = 20;
    o.tradeSpan = 5000;
    o.initialExpectedTrades = 900;
    o.hMin = clock == KUtil::InfoClock::Tick ? 30 : 300;
    o.maxTrades = 20000;
  }
  return o;
}

// Every field but open interest (the bench ticks have none).
KUtil::InfoBarOptions WithFields(KUtil::InfoBarOptions o) {
  o.fields = KUtil::InfoFieldAll & ~KUtil::InfoFieldOpenInterest;
  return o;
}

auto TimeBars() {
  return [] {
    const Ticks& t = Data();
    return [&t] {
      benchmark::DoNotOptimize(KUtil::BuildBars(t.Columns(), t.calendar, t.sessions, {FreqMin1, false}));
    };
  };
}

void Register() {
  using KUtil::InfoBarKind;
  using KUtil::InfoClock;
  using KUtil::Overshoot;
  const struct {
    const char* name;
    KUtil::InfoBarOptions options;
  } kCases[] = {
      {"tick_keep", Options(InfoBarKind::Threshold, InfoClock::Tick)},
      {"volume_keep", Options(InfoBarKind::Threshold, InfoClock::Volume)},
      {"volume_keep_fields", WithFields(Options(InfoBarKind::Threshold, InfoClock::Volume))},
      {"value_keep", Options(InfoBarKind::Threshold, InfoClock::Value)},
      {"volume_carry", Options(InfoBarKind::Threshold, InfoClock::Volume, Overshoot::Carry)},
      {"volume_split", Options(InfoBarKind::Threshold, InfoClock::Volume, Overshoot::Split)},
      {"imbalance_tick_ewma", Options(InfoBarKind::Imbalance, InfoClock::Tick)},
      {"runs_volume_ewma", Options(InfoBarKind::Runs, InfoClock::Volume)},
  };
  for (const auto& c : kCases) {
    const KUtil::InfoBarOptions options = c.options;
    Pair(std::string("InfoBars/") + c.name + "/20days", kTicks,
         [options] {
           const Ticks& t = Data();
           return [&t, options] {
             benchmark::DoNotOptimize(KUtil::BuildInfoBars(t.Columns(), t.calendar, t.sessions, options));
           };
         },
         TimeBars());
  }
}

// The ticks pushed through a stream `chunk` at a time, then finished.
auto Streamed(KUtil::InfoBarOptions options, std::size_t chunk) {
  return [options, chunk] {
    const Ticks& t = Data();
    return [&t, options, chunk] {
      KUtil::InfoBarStream stream(t.calendar, t.sessions, options);
      KUtil::InfoBarColumns bars;
      const KUtil::TickColumns all = t.Columns();
      for (std::size_t at = 0; at < all.count; at += chunk) {
        KUtil::TickColumns c = all;
        c.count = std::min(chunk, all.count - at);
        c.calendarDate += at;
        c.timeOfDay += at;
        c.price += at;
        c.volume += at;
        stream.Push(c, bars);
      }
      stream.Finish(bars);
      benchmark::DoNotOptimize(bars);
    };
  };
}

auto Whole(KUtil::InfoBarOptions options) {
  return [options] {
    const Ticks& t = Data();
    return [&t, options] {
      benchmark::DoNotOptimize(KUtil::BuildInfoBars(t.Columns(), t.calendar, t.sessions, options));
    };
  };
}

void RegisterStream() {
  using KUtil::InfoBarKind;
  using KUtil::InfoClock;
  const struct {
    const char* name;
    KUtil::InfoBarOptions options;
  } kCases[] = {
      {"volume_keep", Options(InfoBarKind::Threshold, InfoClock::Volume)},
      {"runs_volume_ewma", Options(InfoBarKind::Runs, InfoClock::Volume)},
  };
  for (const auto& c : kCases) {
    Pair(std::string("InfoBarStream/") + c.name + "/chunks_10000", kTicks, Streamed(c.options, 10000),
         Whole(c.options));
    Pair(std::string("InfoBarStream/") + c.name + "/single_ticks", kTicks, Streamed(c.options, 1),
         Whole(c.options));
  }
}

Registration registration{Register};
Registration streamRegistration{RegisterStream};

}  // namespace
}  // namespace bench
