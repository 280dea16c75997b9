/*
 * Tests a stream that builds bars from ticks pushed a chunk at a time, taking the call that gets
 * the whole history at once as the reference. Generated histories go through random chunk sizes,
 * with advances, copies and save/restore between pushes, and must give the same bars bit for bit.
 * Smaller tests use one or two hand-made mornings whose ticks have volume 1, so that bar sizes can
 * be counted by hand. They pin when a scope ends, which ticks are late, what a refused chunk
 * leaves behind and which bytes restore. A stream is pushed to, then finished once, and its
 * summary is read last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bar_expect.h"
#include "support/info_history.h"
#include "support/tick_columns.h"
#include "voKUtil/KUtil.h"

namespace {

using info_history::Generate;
using info_history::History;
using info_history::kTemplates;
using info_history::Ticks;
using tick_columns::Slice;
using KUtil::InfoBarColumns;
using KUtil::InfoBarKind;
using KUtil::InfoBarOptions;
using KUtil::InfoBarStream;
using KUtil::InfoClock;
using KUtil::InfoScope;
using KUtil::InfoStreamOptions;
using KUtil::Overshoot;
using KUtil::ParseSessionTemplate;
using KUtil::SessionTemplate;
using KUtil::ThresholdMode;
using KUtil::TickColumns;

// The bits of each double, so that -0.0 and 0.0 differ and NaN equals itself.
std::vector<std::uint64_t> Bits(const std::vector<double>& v) {
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes, so
  // the copy is skipped for it.
  std::vector<std::uint64_t> bits(v.size());
  if (!v.empty()) std::memcpy(bits.data(), v.data(), v.size() * sizeof(double));
  return bits;
}

// Compares column by column with EXPECT, so one run reports every column that differs. Doubles go
// through Bits because a plain comparison would fail on equal NaN values and pass on zeros of
// different sign.
void ExpectSameBars(const InfoBarColumns& a, const InfoBarColumns& b) {
  EXPECT_EQ(a.bars.tradeDate, b.bars.tradeDate);
  EXPECT_EQ(a.bars.calendarDate, b.bars.calendarDate);
  EXPECT_EQ(a.bars.timeOfDay, b.bars.timeOfDay);
  EXPECT_EQ(Bits(a.bars.open), Bits(b.bars.open));
  EXPECT_EQ(Bits(a.bars.high), Bits(b.bars.high));
  EXPECT_EQ(Bits(a.bars.low), Bits(b.bars.low));
  EXPECT_EQ(Bits(a.bars.close), Bits(b.bars.close));
  EXPECT_EQ(Bits(a.bars.volume), Bits(b.bars.volume));
  EXPECT_EQ(a.bars.flags, b.bars.flags);
  EXPECT_EQ(Bits(a.turnover), Bits(b.turnover));
  EXPECT_EQ(Bits(a.vwap), Bits(b.vwap));
  EXPECT_EQ(a.trades, b.trades);
  EXPECT_EQ(a.ticks, b.ticks);
  EXPECT_EQ(Bits(a.buyVolume), Bits(b.buyVolume));
  EXPECT_EQ(Bits(a.sellVolume), Bits(b.sellVolume));
  EXPECT_EQ(a.firstTime, b.firstTime);
  EXPECT_EQ(a.lastTime, b.lastTime);
  EXPECT_EQ(Bits(a.imbalance), Bits(b.imbalance));
  EXPECT_EQ(Bits(a.threshold), Bits(b.threshold));
  EXPECT_EQ(Bits(a.openInterest), Bits(b.openInterest));
}

// The extra columns a history may carry: sides, open interest, order keys.
struct Extras {
  // One value for each tick, from -1, 0 and 1.
  std::vector<std::int8_t> sides;
  std::vector<double> openInterest;
  // Stays empty unless keys were asked for, so its data() may be used as a column only in the
  // cases that have keys.
  std::vector<std::int64_t> keys;
};

// Takes two draws a tick from the generator, whether keys are wanted or not. Sides and open
// interest for a seed therefore do not depend on the keys flag.
Extras MakeExtras(std::mt19937& rng, std::size_t n, bool keys) {
  Extras e;
  for (std::size_t i = 0; i < n; ++i) {
    // The remainder is made an int before 1 is taken off: the generator's values are unsigned, and
    // 0 - 1 would wrap round instead of giving -1.
    e.sides.push_back(static_cast<std::int8_t>(static_cast<int>(rng() % 3) - 1));
    e.openInterest.push_back(static_cast<double>(rng() % 1000));
    // Keys rise strictly, 1000, 1007, 1014 and so on, so they agree with the order of the rows and
    // make no tick late.
    if (keys) e.keys.push_back(static_cast<std::int64_t>(i) * 7 + 1000);
  }
  return e;
}

// Tells whether AdvanceTo may be given this time, as it throws on one that does not exist. 93099
// fails on its seconds (99) and 126000 on its minutes (60), while 240000 itself passes.
bool RealTime(std::uint32_t t) { return t <= 240000 && t % 100 < 60 && t / 100 % 100 < 60; }

struct Streamed {
  InfoBarColumns bars;
  KUtil::InfoStreamSummary summary;
};

// The ticks through a stream in chunks of random sizes (none, one, many),
// with AdvanceTo the next tick's moment, copies and Save/Restore between them.
Streamed StreamInChunks(std::mt19937& rng, const TickColumns& all, const KUtil::TradingCalendar& calendar,
                        const SessionTemplate& sessions, const InfoBarOptions& options, const std::int8_t* sides,
                        const double* openInterest) {
  // Every call appends to the same r.bars, so at the end it holds the bars of the whole history in
  // order, whichever call closed them.
  Streamed r;
  InfoBarStream stream(calendar, sessions, options);
  std::size_t at = 0;
  while (at < all.count) {
    const unsigned roll = rng() % 10;
    // A roll of 0 gives an empty chunk, 1 or 2 a single tick, and the rest 1 to 2000 ticks, cut to
    // what is left. An empty chunk leaves `at` where it is, and the loop goes round again with new
    // draws.
    const std::size_t len = std::min(all.count - at, roll == 0 ? 0 : roll < 3 ? 1 : 1 + rng() % 2000);
    // The side and open interest columns are moved on by `at` like the slice, so that row k of the
    // chunk keeps its own values. A null column has to stay null, not become an offset from null.
    stream.Push(Slice(all, at, len), sides != nullptr ? sides + at : nullptr,
                openInterest != nullptr ? openInterest + at : nullptr, r.bars);
    at += len;
    // Advancing to exactly the next tick's moment cannot make that tick late, since a tick is late
    // only when it lies before the latest moment. Generated times that do not exist are passed
    // over, because AdvanceTo would throw on them.
    if (at < all.count && rng() % 3 == 0 && RealTime(all.timeOfDay[at])) {
      stream.AdvanceTo(all.calendarDate[at], all.timeOfDay[at], r.bars);
    }
    switch (rng() % 8) {
      // Replaces the stream by one rebuilt from its own bytes. Anything the saved bytes failed to
      // carry would show up as a difference in later bars.
      case 0: stream = InfoBarStream::Restore(stream.Save(), calendar, sessions, options); break;
      case 1: {
        // Goes through the copy constructor and then copy assignment, so both have to carry the
        // whole state.
        const InfoBarStream copy(stream);
        stream = copy;
        break;
      }
      // The result is thrown away: the point is that looking at the forming bar must not change
      // what comes after.
      case 2: (void)stream.Forming(); break;
      default: break;
    }
  }
  // Finish comes before Summary so that the last, unfinished bar is counted there as partial or
  // dropped, as the whole call counts it.
  stream.Finish(r.bars);
  r.summary = stream.Summary();
  return r;
}

// Builds the settings the case table shares. In BarsPerDay mode the threshold argument also serves
// as the initial threshold. The PerDay and Ewma cases pass 0: the first gets its thresholds day by
// day in the test, the second starts from the expectations set here.
InfoBarOptions Options(InfoBarKind kind, InfoClock clock, Overshoot policy, ThresholdMode mode, double threshold) {
  InfoBarOptions o;
  o.kind = kind;
  o.clock = clock;
  o.overshoot = policy;
  o.mode = mode;
  o.threshold = threshold;
  if (mode == ThresholdMode::BarsPerDay) {
    o.barsPerDay = 7;
    o.lookbackDays = 3;
    o.initialThreshold = threshold;
  }
  if (mode == ThresholdMode::Ewma) {
    o.barSpan = 5;
    o.tradeSpan = 20;
    o.initialExpectedTrades = 12;
    o.hMin = 1;
  }
  return o;
}

// For cases that are handed an open interest column but do not ask for it. It also suits tests
// that push no such column at all, where asking for the field would be refused.
constexpr std::uint32_t kAllButOpenInterest = KUtil::InfoFieldAll & ~KUtil::InfoFieldOpenInterest;

// Every kind, clock, policy, scope and threshold mode, through each of the
// loops (with and without fields, a cap, EWMA weights that do not add up to
// exactly 1): the stream gives the bars and summary of the whole call.
TEST(InfoBarStream, AnyChunkingGivesTheBarsOfTheWholeCall) {
  using K = InfoBarKind;
  using C = InfoClock;
  using P = Overshoot;
  using M = ThresholdMode;
  // A false `sides` passes a null column, and a false `keys` leaves the order key unset. maxTrades
  // is 0 except in the two cases named as capped.
  const struct {
    const char* name;
    InfoBarOptions options;
    InfoScope scope;
    std::uint32_t fields;
    bool sides, keys, keepPartial;
    std::uint64_t maxTrades;
  } kCases[] = {
      {"volume keep", Options(K::Threshold, C::Volume, P::Keep, M::Fixed, 300), InfoScope::TradingDay, KUtil::InfoFieldAll, true, false, true, 0},
      {"volume keep bare", Options(K::Threshold, C::Volume, P::Keep, M::Fixed, 300), InfoScope::TradingDay, 0, false, false, true, 0},
      {"tick keep capped", Options(K::Threshold, C::Tick, P::Keep, M::Fixed, 37), InfoScope::Session, 0, false, true, true, 20},
      {"value carry", Options(K::Threshold, C::Value, P::Carry, M::Fixed, 40000), InfoScope::Session, kAllButOpenInterest, true, false, true, 0},
      {"volume carry whole history", Options(K::Threshold, C::Volume, P::Carry, M::Fixed, 250), InfoScope::Never, 0, false, true, true, 0},
      {"volume split dropped partial", Options(K::Threshold, C::Volume, P::Split, M::Fixed, 250), InfoScope::TradingDay, KUtil::InfoFieldAll, true, false, false, 0},
      {"value split", Options(K::Threshold, C::Value, P::Split, M::Fixed, 30000), InfoScope::Session, 0, false, false, true, 0},
      {"tick per day", Options(K::Threshold, C::Tick, P::Keep, M::PerDay, 0), InfoScope::TradingDay, kAllButOpenInterest, false, false, true, 0},
      {"volume bars per day", Options(K::Threshold, C::Volume, P::Keep, M::BarsPerDay, 300), InfoScope::TradingDay, 0, false, false, true, 0},
      {"imbalance tick ewma", Options(K::Imbalance, C::Tick, P::Keep, M::Ewma, 0), InfoScope::TradingDay, 0, false, false, true, 0},
      {"imbalance volume ewma fields", Options(K::Imbalance, C::Volume, P::Keep, M::Ewma, 0), InfoScope::Never, KUtil::InfoFieldAll, true, true, true, 0},
      {"imbalance volume fixed", Options(K::Imbalance, C::Volume, P::Keep, M::Fixed, 60), InfoScope::Session, 0, true, false, false, 0},
      {"runs volume book ewma capped", Options(K::Runs, C::Volume, P::Keep, M::Ewma, 0), InfoScope::TradingDay, 0, true, false, true, 50},
      {"runs tick consecutive ewma", Options(K::Runs, C::Tick, P::Keep, M::Ewma, 0), InfoScope::TradingDay, 0, false, false, true, 0},
      {"runs value bars per day", Options(K::Runs, C::Value, P::Keep, M::BarsPerDay, 20000), InfoScope::Session, kAllButOpenInterest, false, false, true, 0},
  };
  int index = 0;
  for (const auto& c : kCases) {
    for (const char* text : kTemplates) {
      // Each pair of case and template gets its own seed, counted up from 100. The trace prints
      // it, so a failing history can be generated again alone.
      const std::uint32_t seed = 100 + static_cast<std::uint32_t>(index++);
      SCOPED_TRACE(std::string(c.name) + " / " + text + " / seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const SessionTemplate sessions = ParseSessionTemplate(text);
      // The history, the extra columns and the chunk sizes all draw from one generator in this
      // order. An extra draw anywhere changes everything after it for the same seed.
      const History h = Generate(rng, 60, 120);
      const Extras extras = MakeExtras(rng, h.ticks.date.size(), c.keys);
      InfoBarOptions o = c.options;
      o.scope = c.scope;
      o.fields = c.fields;
      o.keepPartial = c.keepPartial;
      o.maxTrades = c.maxTrades;
      // These two settings have no column in the table and are found by the case's name. Renaming
      // a case without changing the text here would quietly run it with the defaults.
      if (std::string(c.name) == "runs tick consecutive ewma") o.runsRule = KUtil::RunsRule::Consecutive;
      if (std::string(c.name) == "imbalance volume ewma fields") {
        o.carryExpectations = true;
        o.barSpan = 10;  // weights that do not add up to exactly 1
      }
      if (o.mode == M::PerDay) {
        // A trading day without a threshold is refused, so this range must cover every trading day
        // of the generated history. Values run from 20 to 32 and change from day to day: 20230103
        // leaves 10 when divided by 13 and would get 30.
        for (const std::uint32_t day : KUtil::GetTradingDays(h.calendar, 20221201, 20231231)) {
          o.dayThresholds.push_back({day, 20.0 + day % 13});
        }
      }
      TickColumns all = h.ticks.Columns();
      if (c.keys) all.orderKey = extras.keys.data();
      const std::int8_t* sides = c.sides ? extras.sides.data() : nullptr;
      const double* oi = extras.openInterest.data();
      const auto whole = KUtil::BuildInfoBars(all, h.calendar, sessions, o, sides, oi);
      // Guards against a pass that proves nothing: two empty sets of bars would compare equal.
      ASSERT_GE(whole.bars.bars.flags.size(), 5u);
      // The generator runs on between rounds, so the second cuts the same history into other
      // chunks.
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Streamed s = StreamInChunks(rng, all, h.calendar, sessions, o, sides, oi);
        ExpectSameBars(s.bars, whole.bars);
        ExpectSameSummary(s.summary.bars, whole.summary);
        EXPECT_EQ(s.summary.partialBars, whole.partialBars);
        EXPECT_EQ(s.summary.droppedBars, whole.droppedBars);
        EXPECT_EQ(s.summary.droppedTicks, whole.droppedTicks);
        // The ticks arrive in order and the stream is never advanced beyond the next one, so any
        // late tick here would be an error of the stream.
        EXPECT_EQ(s.summary.late, 0u);
      }
    }
  }
}

// One trading day of the template "09:30-11:30,13:00-15:00" (Thursday
// 2024-03-14), a tick a second from 09:31:00 on, price 10, volume 1.
Ticks Morning(int count) {
  Ticks t;
  // The start is 32400 + 1860 = 34260 seconds, which is 09:31:00, so tick k comes k seconds after
  // it. Prices go round 10, 11, 12, so the tick at k = 4 costs 11. With volume 1 each, a bar of
  // threshold 7 holds seven ticks.
  for (int k = 0; k < count; ++k) t.Add(20240314, info_history::Hhmmss(9 * 3600 + 1860 + k), 10.0 + k % 3, 1.0);
  return t;
}

// Leaves kind, clock, scope and overshoot at their defaults. The two fields asked for are the ones
// the tests read to see how many ticks a bar took and where it ended.
InfoBarOptions VolumeBars(double theta) {
  InfoBarOptions o;
  o.threshold = theta;
  o.fields = KUtil::InfoFieldTicks | KUtil::InfoFieldLastTime;
  return o;
}

// AdvanceTo ends the scope of the forming bar once the moment is past the
// scope's last second, as the first tick of the next scope would.
TEST(InfoBarStream, AdvanceToEndsTheScopeOnlyPastItsLastSecond) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  const Ticks t = Morning(5);
  const struct {
    const char* name;
    InfoScope scope;
    bool keepPartial;
    std::uint32_t time;  // advanced to on 20240314
    std::size_t emitted;
  } kCases[] = {
      {"day, at the close", InfoScope::TradingDay, true, 150000, 0},
      {"day, past the close", InfoScope::TradingDay, true, 150001, 1},
      {"day, in the break", InfoScope::TradingDay, true, 120000, 0},
      {"session, at its end", InfoScope::Session, true, 113000, 0},
      {"session, past its end", InfoScope::Session, true, 113001, 1},
      {"session, dropped", InfoScope::Session, false, 113001, 0},
      {"history", InfoScope::Never, true, 235959, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Five ticks of volume 1 stay far below 100, so no bar closes by its size and whatever comes
    // out was closed by the end of its scope.
    InfoBarOptions o = VolumeBars(100);
    o.scope = c.scope;
    o.keepPartial = c.keepPartial;
    InfoBarStream stream(KUtil::TradingCalendar{}, sessions, o);
    InfoBarColumns out;
    EXPECT_EQ(stream.Push(t.Columns(), out), 0u);
    EXPECT_EQ(stream.AdvanceTo(20240314, c.time, out), c.emitted);
    ASSERT_EQ(out.bars.flags.size(), c.emitted);
    const auto summary = stream.Summary();
    // A dropped partial bar ends its scope too, though nothing is emitted. Testing keepPartial is
    // enough because the one case that drops also advances past its session's end, at 11:30:01.
    const bool ended = c.emitted == 1 || !c.keepPartial;
    EXPECT_EQ(stream.Forming().bars.flags.size(), ended ? 0u : 1u);
    if (c.emitted == 1) {
      EXPECT_EQ(out.bars.flags[0], KUtil::RealBarFlag | KUtil::InfoBarPartial);
      EXPECT_EQ(out.ticks, std::vector<std::int64_t>{5});
      // Date and time are packed into one number, the date times 1000000 plus the time. The fifth
      // tick is at 09:31:04.
      EXPECT_EQ(out.lastTime, std::vector<std::int64_t>{20240314093104});
      EXPECT_EQ(summary.partialBars, 1u);
      EXPECT_EQ(summary.bars.used, 5u);
    }
    if (!c.keepPartial) {
      EXPECT_EQ(summary.droppedBars, 1u);
      EXPECT_EQ(summary.droppedTicks, 5u);
    }
    // Finish emits nothing more once the scope has ended.
    EXPECT_EQ(stream.Finish(out), ended ? 0u : (c.keepPartial ? 1u : 0u));
  }
}

// The forming bar, its first and last tick kept across chunks, is the bar
// that Finish then emits (flagged partial).
TEST(InfoBarStream, TheFormingBarIsTheBarFinishEmits) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  const Ticks t = Morning(9);
  InfoBarOptions o = VolumeBars(100);
  // Push gets no open interest column below, so that field has to be left out. The others stay on
  // to have as much as possible compared.
  o.fields = KUtil::InfoFieldAll & ~KUtil::InfoFieldOpenInterest;
  InfoBarStream stream(KUtil::TradingCalendar{}, sessions, o);
  InfoBarColumns out;
  const TickColumns all = t.Columns();
  // Nine ticks in pieces of 4 and 5: the first time, 09:31:00, comes from one chunk and the last,
  // 09:31:08, from the other.
  stream.Push(Slice(all, 0, 4), out);
  stream.Push(Slice(all, 4, 5), out);
  // Must be taken before Finish, which closes the bar. `out` can then be compared with it whole,
  // because nine ticks never reach the threshold of 100 and no earlier bar is in `out`.
  InfoBarColumns forming = stream.Forming();
  ASSERT_EQ(forming.bars.flags.size(), 1u);
  EXPECT_EQ(forming.firstTime, std::vector<std::int64_t>{20240314093100});
  EXPECT_EQ(forming.lastTime, std::vector<std::int64_t>{20240314093108});
  EXPECT_EQ(forming.ticks, std::vector<std::int64_t>{9});
  stream.Finish(out);
  // The forming bar does not carry the partial flag, which is set when the bar is cut off. Adding
  // it leaves no other difference allowed.
  forming.bars.flags[0] |= KUtil::InfoBarPartial;
  ExpectSameBars(out, forming);
  // A copy of a finished stream can still be asked for its forming bar, and has none.
  EXPECT_EQ(InfoBarStream(stream).Forming().bars.flags.size(), 0u);
}

// A tick before the last one folded is late: dropped and counted, or
// refused with the stream as it was. Ticks the walk leaves out are counted
// for their reason, never late.
TEST(InfoBarStream, LateTicksAreDroppedOrRefused) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  const Ticks t = Morning(40);
  const TickColumns all = t.Columns();
  const InfoBarOptions o = VolumeBars(7);
  const auto whole = KUtil::BuildInfoBars(all, KUtil::TradingCalendar{}, sessions, o);
  const struct {
    const char* name;
    std::uint32_t date, time;  // of the tick pushed after 09:31:20, the last folded
    bool late;
    // Names the summary's counter that must go up by one; null when the tick is late or is taken
    // into a bar.
    std::size_t KUtil::BarsSummary::*reason;  // of a tick left out
  } kCases[] = {
      {"before the last tick", 20240314, 93105, true, nullptr},
      {"at the last tick", 20240314, 93120, false, nullptr},
      {"in the break the day before", 20240313, 120000, false, &KUtil::BarsSummary::outsideSessions},
      {"on a weekend before", 20240309, 100000, false, &KUtil::BarsSummary::nonTradingDay},
      {"at a time that is none", 20240314, 93099, false, &KUtil::BarsSummary::invalidTime},
  };
  for (const auto& c : kCases) {
    for (const auto policy : {KUtil::LateTicks::Drop, KUtil::LateTicks::Error}) {
      SCOPED_TRACE(std::string(c.name) + (policy == KUtil::LateTicks::Drop ? " drop" : " error"));
      InfoBarStream stream(KUtil::TradingCalendar{}, sessions, o, InfoStreamOptions{policy});
      InfoBarColumns out;
      stream.Push(Slice(all, 0, 20), out);
      // The odd tick between two of the day's.
      Ticks chunk;
      // The chunk is tick 20 (09:31:20), the odd tick, then tick 21. The odd tick is thus row 1 of
      // its chunk but row 21 of the stream. It is judged against 09:31:20, which comes in the same
      // chunk.
      chunk.Add(all.calendarDate[20], all.timeOfDay[20], all.price[20], all.volume[20]);
      chunk.Add(c.date, c.time, 99.0, 5.0);
      chunk.Add(all.calendarDate[21], all.timeOfDay[21], all.price[21], all.volume[21]);
      const auto saved = stream.Save();
      const std::size_t had = out.bars.flags.size();
      if (c.late && policy == KUtil::LateTicks::Error) {
        try {
          stream.Push(chunk.Columns(), out);
          ADD_FAILURE() << "a late tick was taken";
        } catch (const std::invalid_argument& e) {
          // The message counts rows within the chunk and not from the start of the stream.
          EXPECT_NE(std::string(e.what()).find("tick 1 at 20240314 93105 is late"), std::string::npos) << e.what();
        }
        // Tick 20 stood before the late one and was good by itself, yet it must not have been
        // folded either: a refusal takes back the whole chunk.
        EXPECT_EQ(stream.Save(), saved);
        EXPECT_EQ(out.bars.flags.size(), had);
        continue;
      }
      stream.Push(chunk.Columns(), out);
      stream.Push(Slice(all, 22, 18), out);
      stream.Finish(out);
      const auto s = stream.Summary();
      EXPECT_EQ(s.late, c.late ? 1u : 0u);
      EXPECT_EQ(s.lateDropped, c.late ? 1u : 0u);
      // 20 + 3 + 18 ticks were pushed. Late ticks and those left out count here as well, and only
      // `used` tells them apart.
      EXPECT_EQ(s.bars.ticks, 41u);
      if (c.reason != nullptr) {
        EXPECT_EQ(s.bars.*(c.reason), 1u);
        // The row is counted over all chunks: 20 ticks before the chunk plus row 1 in it.
        EXPECT_EQ(s.bars.firstLeftOut, 21u);
      }
      if (c.late || c.reason != nullptr) {
        ExpectSameBars(out, whole.bars);
        EXPECT_EQ(s.bars.used, 40u);
      } else {
        EXPECT_EQ(s.bars.used, 41u);  // folded in the order given
      }
    }
  }
}

// AdvanceTo moves the latest moment on: the ticks before it that come after
// are late.
TEST(InfoBarStream, TicksBeforeTheMomentAdvancedToAreLate) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  const Ticks t = Morning(40);
  const TickColumns all = t.Columns();
  const InfoBarOptions o = VolumeBars(7);
  InfoBarStream stream(KUtil::TradingCalendar{}, sessions, o);
  InfoBarColumns out;
  stream.Push(Slice(all, 0, 20), out);
  // Moves the latest moment from 09:31:19 to 09:31:25. The tick at 09:31:25 itself is still in
  // time.
  stream.AdvanceTo(20240314, 93125, out);
  stream.Push(Slice(all, 20, 20), out);
  stream.Finish(out);
  EXPECT_EQ(stream.Summary().lateDropped, 5u);  // 09:31:20 to 09:31:24
  Ticks kept = t;
  // Takes rows 20 to 24, the five late ticks, out of every column, so that the whole call sees
  // just the ticks the stream kept. Two loops are needed because the columns differ in type.
  for (auto* v : {&kept.date, &kept.time}) v->erase(v->begin() + 20, v->begin() + 25);
  for (auto* v : {&kept.price, &kept.volume}) v->erase(v->begin() + 20, v->begin() + 25);
  ExpectSameBars(out, KUtil::BuildInfoBars(kept.Columns(), KUtil::TradingCalendar{}, sessions, o).bars);
}

// With order keys a tick at the latest moment is late when its key is lower.
TEST(InfoBarStream, AtTheLatestMomentALowerOrderKeyIsLate) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  Ticks t = Morning(3);
  // At the same second as the last tick of Morning(3), so the order key alone decides: 25 is below
  // 30 and the tick is late.
  t.Add(20240314, 93102, 10.0, 1.0);
  std::vector<std::int64_t> keys = {10, 20, 30, 25};
  TickColumns all = t.Columns();
  all.orderKey = keys.data();
  InfoBarStream stream(KUtil::TradingCalendar{}, sessions, VolumeBars(100));
  InfoBarColumns out;
  stream.Push(Slice(all, 0, 3), out);
  stream.Push(Slice(all, 3, 1), out);
  EXPECT_EQ(stream.Summary().lateDropped, 1u);
  // The columns point into this vector, so the next slice sees the new key. A key equal to the
  // latest one is not lower, and the count of late ticks stays at 1.
  keys[3] = 30;
  stream.Push(Slice(all, 3, 1), out);
  EXPECT_EQ(stream.Summary().lateDropped, 1u);
}

// A chunk that cannot be folded (a bad tick, a trading day without its
// threshold) is refused by name and leaves the stream and the caller's
// columns as they were; the stream then goes on as if it never came.
TEST(InfoBarStream, ARefusedChunkLeavesTheStreamAsItWas) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  Ticks t = Morning(30);
  // The second day starts at row 30, which is row 10 of the chunk that begins at row 20.
  for (int k = 0; k < 30; ++k) t.Add(20240315, info_history::Hhmmss(9 * 3600 + 1860 + k), 10.0, 1.0);
  const TickColumns all = t.Columns();
  const struct {
    const char* name;
    Overshoot policy;
    ThresholdMode mode;
    // Rows 7 and 3 select the damage done below; 99 matches neither, so that case pushes good
    // ticks.
    std::size_t badRow;  // of the chunk [20, 50); none when the threshold lacks
    const char* message;
  } kCases[] = {
      {"price", Overshoot::Keep, ThresholdMode::Fixed, 7, "tick 7: price"},
      {"volume, split", Overshoot::Split, ThresholdMode::Fixed, 3, "tick 3: volume"},
      {"threshold of the next day", Overshoot::Keep, ThresholdMode::PerDay, 99, "20240315"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InfoBarOptions o = VolumeBars(4);
    o.overshoot = c.policy;
    o.mode = c.mode;
    // Only the first day has an entry. In the PerDay case the chunk's first ten ticks could be
    // folded, and the refusal comes with the eleventh, so work already begun has to be undone.
    o.dayThresholds = {{20240314, 4.0}};
    Ticks bad = t;
    if (c.badRow == 7) bad.price[20 + 7] = std::numeric_limits<double>::quiet_NaN();
    if (c.badRow == 3) bad.volume[20 + 3] = -1.0;
    InfoBarStream stream(KUtil::TradingCalendar{}, sessions, o);
    InfoBarColumns out;
    stream.Push(Slice(all, 0, 20), out);
    const auto saved = stream.Save();
    // A copy, as the refused push is handed `out` itself and might have appended to it.
    const InfoBarColumns had = out;
    try {
      stream.Push(Slice(bad.Columns(), 20, 40), out);
      ADD_FAILURE() << "the chunk was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(stream.Save(), saved);
    ExpectSameBars(out, had);
    // No corrected chunk exists for this case, since its ticks of 20240315 would be refused again.
    if (c.mode == ThresholdMode::PerDay) continue;
    // The same rows with good values. If anything of the refused chunk had stayed, the bars would
    // differ from those of the whole call.
    stream.Push(Slice(all, 20, 40), out);
    stream.Finish(out);
    ExpectSameBars(out, KUtil::BuildInfoBars(all, KUtil::TradingCalendar{}, sessions, o).bars);
  }
}

// Bytes saved over one calendar, template or options are refused over
// others, and bytes cut short, lengthened or changed in their header are
// refused as not a saved stream.
TEST(InfoBarStream, RestoreRefusesOtherSetupsAndBrokenBytes) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  const Ticks t = Morning(10);
  const InfoBarOptions o = VolumeBars(4);
  InfoBarStream stream(KUtil::TradingCalendar{}, sessions, o);
  InfoBarColumns out;
  stream.Push(t.Columns(), out);
  const auto bytes = stream.Save();
  KUtil::TradingCalendar holiday;
  holiday.holidays = {20240101};
  InfoBarOptions other = o;
  other.threshold = 5;
  InfoBarOptions fields = o;
  fields.fields = 0;
  // Each entry differs from the saved setup in one thing, so that every part is shown to be
  // checked by itself. The template, for instance, closes one minute later.
  const struct {
    const char* name;
    KUtil::TradingCalendar calendar;
    SessionTemplate sessions;
    InfoBarOptions options;
    InfoStreamOptions stream;
  } kOthers[] = {
      {"calendar", holiday, sessions, o, {}},
      {"template", KUtil::TradingCalendar{}, ParseSessionTemplate("09:30-11:30,13:00-15:01"), o, {}},
      {"threshold", KUtil::TradingCalendar{}, sessions, other, {}},
      {"fields", KUtil::TradingCalendar{}, sessions, fields, {}},
      {"late ticks", KUtil::TradingCalendar{}, sessions, o, {KUtil::LateTicks::Error}},
  };
  for (const auto& c : kOthers) {
    SCOPED_TRACE(c.name);
    try {
      InfoBarStream::Restore(bytes, c.calendar, c.sessions, c.options, c.stream);
      ADD_FAILURE() << "restored over another setup";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("another"), std::string::npos) << e.what();
    }
  }
  // True only for the refusal that says the bytes are no saved stream. A restore that succeeds, or
  // one refused with another message, counts as false.
  const auto broken = [&](const std::vector<std::uint8_t>& b) {
    try {
      InfoBarStream::Restore(b, KUtil::TradingCalendar{}, sessions, o);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what()).find("not a saved stream") != std::string::npos;
    }
    return false;
  };
  // Tries every shorter length, starting with no bytes at all.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_TRUE(broken(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))))
        << "cut to " << n;
  }
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_TRUE(broken(longer));
  auto magic = bytes;
  magic[0] = 'X';
  EXPECT_TRUE(broken(magic));
  auto version = bytes;
  version[4] = 9;
  EXPECT_TRUE(broken(version));
  // The bytes as saved restore a stream that goes on as the one saved.
  InfoBarStream restored = InfoBarStream::Restore(bytes, KUtil::TradingCalendar{}, sessions, o);
  // Ten ticks at a threshold of 4 leave two in the forming bar, so both streams have a partial bar
  // to emit and the comparison is not of empty columns.
  InfoBarColumns a, b;
  stream.Finish(a);
  restored.Finish(b);
  ExpectSameBars(a, b);
}

// Bytes changed anywhere are refused or restore a stream that goes on
// without fault (whatever its counts then say): nothing read from them is
// used as a row or an index unchecked.
TEST(InfoBarStream, ChangedBytesNeverMakeAFaultyStream) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  const Ticks t = Morning(12);
  const TickColumns all = t.Columns();
  InfoBarOptions o = VolumeBars(5);
  o.fields = KUtil::InfoFieldAll & ~KUtil::InfoFieldOpenInterest;
  std::vector<std::int8_t> sides(12, 0);
  InfoBarStream stream(KUtil::TradingCalendar{}, sessions, o);
  InfoBarColumns out;
  // Seven ticks at a threshold of 5 close one bar and leave two ticks forming, so the saved bytes
  // describe a bar under way.
  stream.Push(Slice(all, 0, 7), sides.data(), out);
  const auto bytes = stream.Save();
  std::size_t restored = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // The masks flip the lowest bit, the highest bit or all eight: a byte 0x05 becomes 0x04, 0x85
    // or 0xfa.
    for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xff}}) {
      auto changed = bytes;
      changed[at] ^= flip;
      // std::invalid_argument is a std::logic_error, so both a refused restore and a later call
      // the stream rejects are accepted. An exception outside that family escapes and fails the
      // test.
      try {
        InfoBarStream again = InfoBarStream::Restore(changed, KUtil::TradingCalendar{}, sessions, o);
        ++restored;
        InfoBarColumns more;
        again.Push(Slice(all, 7, 5), sides.data() + 7, more);
        again.AdvanceTo(20240314, 150001, more);
        (void)again.Forming();
        again.Finish(more);
      } catch (const std::logic_error&) {
        // Refused, or a stream restored finished (or advanced past) that says so.
      }
    }
  }
  EXPECT_GT(restored, 0u);  // the state's values, unlike its header, are not checked one by one
}

// Settings that cannot work are refused as invalid arguments, while calls in the wrong order throw
// std::logic_error.
TEST(InfoBarStream, RefusesMisuse) {
  const SessionTemplate sessions = ParseSessionTemplate("09:30-11:30,13:00-15:00");
  const Ticks t = Morning(3);
  InfoBarColumns out;
  EXPECT_THROW(InfoBarStream(KUtil::TradingCalendar{}, sessions, VolumeBars(4), {KUtil::LateTicks::Revise}),
               std::invalid_argument);
  EXPECT_THROW(InfoBarStream(KUtil::TradingCalendar{}, sessions, VolumeBars(0)), std::invalid_argument);
  InfoBarOptions interest = VolumeBars(4);
  // The field is asked for but Push gets no column to take it from.
  interest.fields = KUtil::InfoFieldOpenInterest;
  EXPECT_THROW(InfoBarStream(KUtil::TradingCalendar{}, sessions, interest).Push(t.Columns(), out),
               std::invalid_argument);
  InfoBarStream stream(KUtil::TradingCalendar{}, sessions, VolumeBars(4));
  // The 30th of February, and below it a time with second 60: both have to be refused before they
  // move the latest moment.
  EXPECT_THROW(stream.AdvanceTo(20240230, 100000, out), std::invalid_argument);
  EXPECT_THROW(stream.AdvanceTo(20240314, 100060, out), std::invalid_argument);
  stream.AdvanceTo(20240314, 100000, out);
  // One second before the moment just advanced to: time cannot be moved back, though advancing to
  // the same moment again is not tested here.
  EXPECT_THROW(stream.AdvanceTo(20240314, 95959, out), std::logic_error);
  stream.Finish(out);
  EXPECT_THROW(stream.Push(t.Columns(), out), std::logic_error);
  EXPECT_THROW(stream.AdvanceTo(20240315, 100000, out), std::logic_error);
  EXPECT_THROW(stream.Finish(out), std::logic_error);
  // Summary may be read after Finish, so the throw below comes from the stream having been moved
  // from.
  InfoBarStream moved = std::move(stream);
  EXPECT_THROW((void)stream.Summary(), std::logic_error);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
