/*
 * Checks how KUtil::BuildInfoBars cuts trade ticks into bars that close once a running measure
 * (ticks, volume or value) reaches a threshold. A test fills a Ticks by hand or draws a History
 * from a generator with a fixed seed, adjusts an InfoBarOptions, runs the builder, then compares
 * the bar columns and summary counters with values worked out by hand, by a second count or by
 * another run. The refusal tests instead expect std::invalid_argument and look in its message for
 * the option, tick or date at fault. The tests share no mutable state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/info_history.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::InfoBarOptions;
using KUtil::InfoBarsResult;
using KUtil::Overshoot;
using KUtil::ParseSessionTemplate;
using KUtil::SessionTemplate;
using KUtil::TickColumns;
using KUtil::TradingCalendar;

using info_history::Generate;
using info_history::Hhmmss;
using info_history::History;
using info_history::kTemplates;
using info_history::Ticks;

// The starting options for the tests here, valid as they stand for a positive finite theta. Tests
// change single settings on the returned copy, so a new default set here reaches nearly all of
// them.
InfoBarOptions VolumeBars(double theta, Overshoot policy = Overshoot::Keep) {
  InfoBarOptions o;
  o.clock = KUtil::InfoClock::Volume;
  o.threshold = theta;
  o.overshoot = policy;
  // Open interest is masked out because it needs a column of its own, and asking for it without
  // that column is refused. Tests that call the builder without an oi pointer depend on this.
  o.fields = KUtil::InfoFieldAll & ~KUtil::InfoFieldOpenInterest;
  return o;
}

// With a threshold that is never reached each trading day is one partial
// bar: the trading day's bar of BuildBars, from the same ticks, counted the
// same way.
TEST(InfoBars, AnUnreachedThresholdGivesTheDayBarsOfBuildBars) {
  const std::uint32_t seed = 11;
  // One generator runs through all templates, so each template gets a different history, and a
  // failure for a later template depends on the draws made for the earlier ones.
  std::mt19937 rng(seed);
  for (const char* text : kTemplates) {
    SCOPED_TRACE(std::string(text) + " seed " + std::to_string(seed));
    const SessionTemplate sessions = ParseSessionTemplate(text);
    const History h = Generate(rng, 120, 60);
    // 1e300 stands for a threshold out of reach. It has to be finite, since an infinite threshold
    // is refused.
    const auto info = KUtil::BuildInfoBars(h.ticks.Columns(), h.calendar, sessions, VolumeBars(1e300));
    const auto days = KUtil::BuildBars(h.ticks.Columns(), h.calendar, sessions, {FreqDay, false});
    const auto& a = info.bars.bars;
    const auto& b = days.bars;
    // The sizes are asserted first, so that a different number of bars stops the test before the
    // column comparisons add noise.
    ASSERT_EQ(a.tradeDate.size(), b.tradeDate.size());
    EXPECT_EQ(a.tradeDate, b.tradeDate);
    EXPECT_EQ(a.open, b.open);
    EXPECT_EQ(a.high, b.high);
    EXPECT_EQ(a.low, b.low);
    EXPECT_EQ(a.close, b.close);
    EXPECT_EQ(a.volume, b.volume);
    // The flags are compared whole rather than by bit, so a stray bit such as InfoBarSplit would
    // fail here too.
    for (const std::int32_t flags : a.flags) EXPECT_EQ(flags, KUtil::RealBarFlag | KUtil::InfoBarPartial);
    const auto& s = info.summary;
    const auto& t = days.summary;
    EXPECT_EQ(s.ticks, t.ticks);
    EXPECT_EQ(s.used, t.used);
    EXPECT_EQ(s.outsideSessions, t.outsideSessions);
    EXPECT_EQ(s.nonTradingDay, t.nonTradingDay);
    EXPECT_EQ(s.invalidTime, t.invalidTime);
    EXPECT_EQ(s.firstLeftOut, t.firstLeftOut);
    EXPECT_EQ(s.tradingDays, t.tradingDays);
    EXPECT_EQ(info.partialBars, a.tradeDate.size());
    // The random history must really hold ticks of each rejected kind. Otherwise the counter
    // comparisons above could pass by matching zero with zero.
    EXPECT_GT(s.outsideSessions, 0u);
    EXPECT_GT(s.nonTradingDay, 0u);
    EXPECT_GT(s.invalidTime, 0u);
  }
}

// A time of day that does not exist among ticks of a session is left out,
// whatever the time: each such time alone between ticks inside.
TEST(InfoBars, EveryTimeThatDoesNotExistIsLeftOut) {
  const SessionTemplate sessions = ParseSessionTemplate("00:00-23:59");
  Ticks t;
  // Four good ticks, of which the one at index 2 is overwritten in the loop. Its neighbours, 1 and
  // 235858, enclose every time tried, so the input stays in time order.
  for (const std::uint32_t time : {0u, 1u, 2u, 235858u}) t.Add(20240314, time, 10, 1);
  std::size_t checked = 0;
  for (std::uint32_t time = 3; time < 235858; ++time) {
    // Skips the times that do exist. The hour needs no test, because the loop ends below 235858
    // and so the hour is at most 23. For example 126000 has minute 60 and is tried, while 125959
    // is skipped.
    if (time % 100 < 60 && time / 100 % 100 < 60) continue;
    t.time[2] = time;
    const auto r = KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, sessions, VolumeBars(100));
    if (r.summary.invalidTime != 1 || r.summary.used != 3) {
      ADD_FAILURE() << "time " << time << ": " << r.summary.invalidTime << " invalid, " << r.summary.used << " used";
      // Stops at the first wrong time, as one fault in the time check could otherwise report many
      // thousands of failures.
      break;
    }
    ++checked;
  }
  // Guards against a skip condition that lets too little through. The loop as written tries 149460
  // times: 235855 values less the 86395 that are real times of day.
  EXPECT_GT(checked, 90000u);
}

// Scope by session: no bar holds ticks of two sessions, and with an
// unreached threshold every session with ticks is one bar.
TEST(InfoBars, TheSessionScopeCutsAtEverySession) {
  std::mt19937 rng(12);
  const SessionTemplate sessions = ParseSessionTemplate(kTemplates[0]);
  const History h = Generate(rng, 40, 80);
  InfoBarOptions o = VolumeBars(1e300);
  o.scope = KUtil::InfoScope::Session;
  const auto info = KUtil::BuildInfoBars(h.ticks.Columns(), h.calendar, sessions, o);
  // The expected bars, counted without the builder: one entry for each pair of trading day and
  // session index that holds at least one tick. Being a set, it counts a session once however many
  // ticks fall in it.
  std::set<std::pair<std::uint32_t, std::size_t>> held;
  for (std::size_t i = 0; i < h.ticks.date.size(); ++i) {
    const auto day = KUtil::FindTradingDay(h.calendar, sessions, h.ticks.date[i], h.ticks.time[i]);
    // A tick that belongs to no trading day can open no bar, and its day could not be used to look
    // up sessions.
    if (day == KUtil::InvalidValue) continue;
    const auto list = KUtil::GetTradingDaySessions(h.calendar, sessions, day);
    const sec_time at{day, h.ticks.date[i], h.ticks.time[i]};
    for (std::size_t k = 0; k < list.size(); ++k) {
      // Both ends of a session count as inside: the test is first <= at <= second, written with
      // operator< alone.
      if (!(at < list[k].first) && !(list[k].second < at)) {
        // The first session that contains the tick takes it, so a tick is never entered under two
        // sessions.
        held.insert({day, k});
        break;
      }
    }
  }
  EXPECT_EQ(info.bars.bars.tradeDate.size(), held.size());
  // Shows that the sessions really cut: with more than two filled sessions per trading day on
  // average, bars cut only by day could not match the count above.
  EXPECT_GT(held.size(), 2 * info.summary.tradingDays);
}

// Where the trade that reaches theta goes, at theta - eps, theta, theta + eps
// and 5 theta.
TEST(InfoBars, ThresholdEdgesByPolicy) {
  constexpr double kTheta = 100.0;
  // A power of two, so that sums such as 100 + 1/1024 are exact in a double and the volumes can be
  // compared with plain equality.
  constexpr double kEps = 1.0 / 1024;
  constexpr std::int32_t kPartial = KUtil::RealBarFlag | KUtil::InfoBarPartial;
  constexpr std::int32_t kSplit = KUtil::RealBarFlag | KUtil::InfoBarSplit;
  // Each case gives the policy, two trade volumes, and the volume and flags of each expected bar.
  // With Split, a first trade of 500 fills five bars of 100, all flagged split, and the trade of 1
  // is left as a partial bar without the split bit. With Carry, 100 + eps and then 100 - eps close
  // two bars, because the running sum reaches 200; under Keep the second bar would still be short
  // of 100.
  const struct {
    Overshoot policy;
    std::vector<double> volumes;
    std::vector<double> barVolumes;
    std::vector<std::int32_t> flags;
  } kCases[] = {
      {Overshoot::Keep, {kTheta - kEps, 1}, {kTheta - kEps + 1}, {KUtil::RealBarFlag}},
      {Overshoot::Keep, {kTheta, 1}, {kTheta, 1}, {KUtil::RealBarFlag, kPartial}},
      {Overshoot::Keep, {kTheta + kEps, 1}, {kTheta + kEps, 1}, {KUtil::RealBarFlag, kPartial}},
      {Overshoot::Keep, {5 * kTheta, 1}, {5 * kTheta, 1}, {KUtil::RealBarFlag, kPartial}},
      {Overshoot::Carry, {kTheta - kEps, 1}, {kTheta - kEps + 1}, {KUtil::RealBarFlag}},
      {Overshoot::Carry, {kTheta, 1}, {kTheta, 1}, {KUtil::RealBarFlag, kPartial}},
      // The excess eps counts toward the second bar, which holds eps + 1.
      {Overshoot::Carry, {kTheta + kEps, 1}, {kTheta + kEps, 1}, {KUtil::RealBarFlag, kPartial}},
      {Overshoot::Carry, {kTheta + kEps, kTheta - kEps}, {kTheta + kEps, kTheta - kEps},
       {KUtil::RealBarFlag, KUtil::RealBarFlag}},
      // Bars 1 to 4 are jumped over; the next trade opens bar 5.
      {Overshoot::Carry, {5 * kTheta, 1}, {5 * kTheta, 1}, {KUtil::RealBarFlag, kPartial}},
      {Overshoot::Split, {kTheta - kEps, 1}, {kTheta, 1 - kEps}, {kSplit, kSplit | KUtil::InfoBarPartial}},
      {Overshoot::Split, {kTheta, 1}, {kTheta, 1}, {KUtil::RealBarFlag, kPartial}},
      {Overshoot::Split, {kTheta + kEps, 1}, {kTheta, kEps + 1}, {kSplit, kSplit | KUtil::InfoBarPartial}},
      {Overshoot::Split, {5 * kTheta, 1}, {kTheta, kTheta, kTheta, kTheta, kTheta, 1},
       {kSplit, kSplit, kSplit, kSplit, kSplit, kPartial}},
  };
  const SessionTemplate sessions = ParseSessionTemplate("09:00-15:00");
  for (const auto& c : kCases) {
    SCOPED_TRACE("policy " + std::to_string(static_cast<int>(c.policy)) + " first volume " +
                 std::to_string(c.volumes[0]));
    Ticks t;
    for (std::size_t k = 0; k < c.volumes.size(); ++k) {
      // Adding k to the time gives consecutive seconds only while k stays below 60; the cases here
      // have two trades each.
      t.Add(20240314, 93000 + static_cast<std::uint32_t>(k), 10.0, c.volumes[k]);
    }
    const auto r = KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, sessions, VolumeBars(kTheta, c.policy));
    EXPECT_EQ(r.bars.bars.volume, c.barVolumes);
    EXPECT_EQ(r.bars.bars.flags, c.flags);
    // A trade cut into several pieces still counts as one used tick.
    EXPECT_EQ(r.summary.used, c.volumes.size());
    // At a constant price of 10 the turnover of all bars must be ten times the volume put in, so
    // this catches a split that loses a piece or counts one twice.
    double turnover = 0.0;
    for (const double x : r.bars.turnover) turnover += x;
    EXPECT_EQ(turnover, 10.0 * std::accumulate(c.volumes.begin(), c.volumes.end(), 0.0));
  }
}

// Carry numbers the trades by floor(C / theta) of the running sum before
// each; where the quotient rounds (thetas and volumes off a binary grid) the
// bars still break exactly where that division says, with fields and without.
TEST(InfoBars, CarryBreaksWhereTheQuotientOfTheRunningSumSays) {
  const struct {
    double theta;
    double volume;  // the first of each three ticks; the others 3 and 7 times it
  } kCases[] = {{0.1, 0.1}, {0.3, 0.1}, {0.7, 0.1}, {1.1, 0.37}, {3.0, 0.1}, {1e-3, 1e-4}, {9.9, 3.3}};
  const SessionTemplate sessions = ParseSessionTemplate("09:00-15:00");
  for (const auto& c : kCases) {
    for (const std::uint32_t fields : {0u, KUtil::InfoFieldAll & ~KUtil::InfoFieldOpenInterest}) {
      SCOPED_TRACE("theta " + std::to_string(c.theta) + " volume " + std::to_string(c.volume) + " fields " +
                   std::to_string(fields));
      // With theta 3.0 and volume 0.1 the sums before the trades run 0, 0.1, 0.4, 1.1, 1.2, 1.5,
      // 2.2, 2.3, 2.6, 3.3. The first nine give quotient 0 and share a bar, and the tenth gives 1
      // and opens the next.
      Ticks t;
      std::vector<std::int64_t> ticksPerBar;
      // The id starts at -1, which no quotient of a sum from zero upwards can equal, so the first
      // tick always opens a bar and back() below has an element to count in.
      double sum = 0.0, id = -1.0;
      for (std::uint32_t k = 0; k < 3000; ++k) {
        const double v = c.volume * (k % 3 == 0 ? 1 : k % 3 == 1 ? 3 : 7);
        // Starts at 09:30:00 and adds a second per tick, which ends at 10:19:59. All ticks stay in
        // one session of one day, so only the threshold can cut.
        t.Add(20240314, Hhmmss(9 * 3600 + 1800 + k), 10.0, v);
        const double bar = std::floor(sum / c.theta);
        // Any change of the number opens one bar, even when it jumps by more than one. The numbers
        // passed over make no empty bars.
        if (bar != id) ticksPerBar.push_back(0);
        id = bar;
        ++ticksPerBar.back();
        // Added after the bar is chosen, so the trade that reaches the threshold stays in the bar
        // it completes. Adding in tick order, one trade at a time, also fixes the rounding that
        // the expected breaks depend on.
        sum += v;
      }
      InfoBarOptions o = VolumeBars(c.theta, Overshoot::Carry);
      // The tick counts are what the test reads, so they are requested in both rounds; the round
      // with 0 asks for them and nothing else.
      o.fields = fields | KUtil::InfoFieldTicks;
      const auto r = KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, sessions, o);
      EXPECT_EQ(r.bars.ticks, ticksPerBar);
    }
  }
}

// With keepPartial off, the unfinished bar of each day disappears from the output but is still
// accounted for in droppedBars and droppedTicks. The sum also restarts each day: if the left-over
// 80 ran on into the second day, the ten ticks would close three bars of 120 instead of two.
TEST(InfoBars, DroppedPartialBarsAreCounted) {
  Ticks t;
  for (std::uint32_t day : {20240314u, 20240315u}) {
    for (std::uint32_t k = 0; k < 5; ++k) t.Add(day, 93000 + k, 10.0, 40.0);
  }
  InfoBarOptions o = VolumeBars(100.0);
  o.keepPartial = false;
  const auto r = KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, ParseSessionTemplate("09:00-15:00"), o);
  // Per day: 120 closes a bar, 80 is dropped.
  EXPECT_EQ(r.bars.bars.volume, (std::vector<double>{120, 120}));
  // The used count leaves the dropped ticks out, so 6 used and 4 dropped make up the ten ticks
  // given.
  EXPECT_EQ(r.droppedBars, 2u);
  EXPECT_EQ(r.droppedTicks, 4u);
  EXPECT_EQ(r.summary.used, 6u);
}

// The builder must put ticks in time order itself and report that it had to. The same ticks go in
// twice, once in order and once shuffled, and both runs must give equal bars.
TEST(InfoBars, ShuffledInputMakesTheBarsOfSortedInput) {
  std::mt19937 rng(13);
  History h = Generate(rng, 30, 40);
  // One tick a second at most, so the order of equal moments plays no part.
  Ticks unique;
  for (std::size_t i = 0; i < h.ticks.date.size(); ++i) {
    // Keeps the first tick of each run with equal date and time. Comparing with the direct
    // neighbour is enough because the history comes in time order, which the sorted flag checked
    // below confirms.
    if (i > 0 && h.ticks.date[i] == h.ticks.date[i - 1] && h.ticks.time[i] == h.ticks.time[i - 1]) continue;
    unique.Add(h.ticks.date[i], h.ticks.time[i], h.ticks.price[i], h.ticks.volume[i]);
  }
  // Shuffles row indices instead of the columns, so the date, time, price and volume of a tick
  // stay together.
  std::vector<std::size_t> order(unique.date.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), rng);
  Ticks shuffled;
  for (const std::size_t i : order) shuffled.Add(unique.date[i], unique.time[i], unique.price[i], unique.volume[i]);
  const SessionTemplate sessions = ParseSessionTemplate(kTemplates[0]);
  const auto a = KUtil::BuildInfoBars(unique.Columns(), h.calendar, sessions, VolumeBars(90));
  const auto b = KUtil::BuildInfoBars(shuffled.Columns(), h.calendar, sessions, VolumeBars(90));
  EXPECT_TRUE(a.summary.sorted);
  EXPECT_FALSE(b.summary.sorted);
  EXPECT_GT(b.summary.outOfOrder, 0u);
  EXPECT_EQ(a.bars.bars.volume, b.bars.bars.volume);
  EXPECT_EQ(a.bars.bars.close, b.bars.bars.close);
  EXPECT_EQ(a.bars.lastTime, b.bars.lastTime);
}

// Each case names the option that the message must blame. All but that fault is kept sound, so a
// refusal cannot come from something else.
TEST(InfoBars, RefusesOptionsThatCannotMakeBarsByName) {
  // Applies one change to sound volume options and returns the result, which lets a case be
  // written as the single thing it gets wrong.
  const auto with = [](auto change) {
    InfoBarOptions o = VolumeBars(10);
    change(o);
    return o;
  };
  // A complete and valid EWMA setup. Cases call it first and then spoil one value; the check at
  // the end of the test proves that the setup itself is accepted.
  const auto ewma = [](InfoBarOptions& o) {
    o.kind = KUtil::InfoBarKind::Imbalance;
    o.mode = KUtil::ThresholdMode::Ewma;
    o.barSpan = 5;
    o.tradeSpan = 5;
    o.initialExpectedTrades = 10;
    o.hMin = 1;
  };
  const struct {
    const char* name;
    InfoBarOptions options;
  } kCases[] = {
      {"fields", with([](InfoBarOptions& o) { o.fields = 0x800; })},
      {"threshold", with([](InfoBarOptions& o) { o.threshold = 0; })},
      {"threshold", with([](InfoBarOptions& o) { o.threshold = -5; })},
      {"threshold", with([](InfoBarOptions& o) { o.threshold = std::nan(""); })},
      {"threshold", with([](InfoBarOptions& o) { o.threshold = INFINITY; })},
      {"multiplier", with([](InfoBarOptions& o) { o.multiplier = 0; })},
      {"overshoot", with([](InfoBarOptions& o) { o.clock = KUtil::InfoClock::Tick; o.overshoot = Overshoot::Split; })},
      {"overshoot", with([](InfoBarOptions& o) { o.kind = KUtil::InfoBarKind::Runs; o.overshoot = Overshoot::Carry; })},
      {"overshoot", with([](InfoBarOptions& o) {
         // The day threshold is well formed, so it is the combination of settings that is refused,
         // and it is reported under overshoot rather than dayThresholds.
         o.overshoot = Overshoot::Carry;
         o.scope = KUtil::InfoScope::Never;
         o.mode = KUtil::ThresholdMode::PerDay;
         o.dayThresholds = {{20240314, 5}};
       })},
      {"dayThresholds", with([](InfoBarOptions& o) { o.mode = KUtil::ThresholdMode::PerDay; o.dayThresholds = {{20240314, 0}}; })},
      {"dayThresholds", with([](InfoBarOptions& o) { o.mode = KUtil::ThresholdMode::PerDay; o.dayThresholds = {{20240314, 1}, {20240314, 2}}; })},
      {"barsPerDay", with([](InfoBarOptions& o) { o.mode = KUtil::ThresholdMode::BarsPerDay; o.initialThreshold = 5; })},
      {"initialThreshold", with([](InfoBarOptions& o) { o.mode = KUtil::ThresholdMode::BarsPerDay; o.barsPerDay = 5; })},
      {"lookbackDays", with([](InfoBarOptions& o) {
         // The other values this mode needs are filled in, as leaving out barsPerDay or
         // initialThreshold would be refused under its own name.
         o.mode = KUtil::ThresholdMode::BarsPerDay; o.barsPerDay = 5; o.initialThreshold = 5; o.lookbackDays = 0;
       })},
      {"mode", with([&](InfoBarOptions& o) { ewma(o); o.kind = KUtil::InfoBarKind::Threshold; })},
      {"hMin", with([&](InfoBarOptions& o) { ewma(o); o.hMin = 0; })},
      {"hMin", with([&](InfoBarOptions& o) { ewma(o); o.hMin = std::nan(""); })},
      {"barSpan", with([&](InfoBarOptions& o) { ewma(o); o.barSpan = 0.5; })},
      {"tradeSpan", with([&](InfoBarOptions& o) { ewma(o); o.tradeSpan = std::nan(""); })},
      {"initialExpectedTrades", with([&](InfoBarOptions& o) { ewma(o); o.initialExpectedTrades = 0; })},
      {"minExpectedTrades", with([&](InfoBarOptions& o) { ewma(o); o.minExpectedTrades = 9; o.maxExpectedTrades = 8; })},
      {"clock", with([](InfoBarOptions& o) { o.clock = static_cast<KUtil::InfoClock>(7); })},
  };
  Ticks t;
  // One ordinary tick inside the session, so the options are the only thing left to refuse.
  t.Add(20240314, 93000, 10, 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The colon is part of the expected text, so a longer option name that merely begins with this
    // one does not match.
    const std::string want = std::string("InfoBarOptions.") + c.name + ":";
    try {
      KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, ParseSessionTemplate("09:00-15:00"), c.options);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      // Searching backwards from position 0 can only match at the very start, so this asks whether
      // the message begins with the wanted text.
      EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
    }
  }
  // Sound EWMA options pass.
  EXPECT_NO_THROW(KUtil::CheckInfoBarOptions(with(ewma)));
}

// A price or volume that is not usable, or a side outside -1, 0 and 1, is refused wherever the
// tick lies, even where it would not have entered a bar. Each kind of bad value is tried in each
// place.
TEST(InfoBars, RefusesTicksItCannotMeasure) {
  const struct {
    double price, volume;
    std::int8_t side;
    const char* field;
  } kCases[] = {
      {std::nan(""), 1, 0, "price"},
      {INFINITY, 1, 0, "price"},
      {10, -1, 0, "volume"},
      {10, std::nan(""), 0, "volume"},
      {10, 1, 2, "side"},
  };
  // The bad tick in a session, in a break (left out), on a day without its
  // threshold (a fault of its own, which the bad tick comes before), and
  // in a split trade.
  const struct {
    const char* where;
    std::uint32_t time;
    bool noThreshold;
    Overshoot policy;
  } kPlaces[] = {
      {"in a session", 93001, false, Overshoot::Keep},
      {"left out", 160000, false, Overshoot::Keep},
      {"on a day without its threshold", 93001, true, Overshoot::Keep},
      {"split", 93001, false, Overshoot::Split},
  };
  for (const auto& c : kCases) {
    for (const auto& place : kPlaces) {
      SCOPED_TRACE(std::string(c.field) + " " + place.where);
      Ticks t;
      t.Add(20240314, 93000, 10, 1);
      // The bad tick is the second one, and the message counts from zero, hence the "tick 1"
      // expected below.
      t.Add(20240314, place.time, c.price, c.volume);
      t.Add(20240314, 170000, 10, 1);
      // The side column has one entry per tick, with the value under test at the index of the bad
      // tick.
      const std::int8_t sides[] = {1, c.side, 1};
      InfoBarOptions o = VolumeBars(5, place.policy);
      if (place.noThreshold) {
        o.mode = KUtil::ThresholdMode::PerDay;
        // Only the following day gets a threshold, so the day of these ticks has none. That would
        // be refused too, but the message must name the bad tick.
        o.dayThresholds = {{20240315, 5}};
      }
      try {
        KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, ParseSessionTemplate("09:00-15:00"), o, sides);
        ADD_FAILURE() << "not refused";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("tick 1: ") + c.field), std::string::npos) << e.what();
      }
    }
  }
}

// The fields are made only when asked for, and asking for them changes no
// bar: each kind, clock and policy gives the same bars with and without
// them, and a field asked for alone equals the same field among all.
TEST(InfoBars, FieldsOnlyWhenAskedForAndTheBarsTheSame) {
  std::mt19937 rng(21);
  const SessionTemplate sessions = ParseSessionTemplate(kTemplates[0]);
  History h = Generate(rng, 30, 400);
  std::vector<std::int8_t> sides(h.ticks.date.size());
  // The cast to int comes before the subtraction because the generator's result is unsigned, and 0
  // - 1 would wrap there. The sides come out as -1, 0 or 1.
  for (auto& side : sides) side = static_cast<std::int8_t>(static_cast<int>(rng() % 3) - 1);
  const auto threshold = [](KUtil::InfoClock clock, Overshoot policy) {
    // The threshold follows the unit of the clock: a number of ticks, a volume, or price times
    // volume. One number for all three would give far too few or far too many bars on some clocks.
    InfoBarOptions o = VolumeBars(clock == KUtil::InfoClock::Tick ? 40 : clock == KUtil::InfoClock::Volume ? 500 : 50000, policy);
    o.clock = clock;
    return o;
  };
  const auto ewma = [](KUtil::InfoBarKind kind, KUtil::InfoClock clock) {
    InfoBarOptions o = VolumeBars(1);
    o.kind = kind;
    o.clock = clock;
    o.mode = KUtil::ThresholdMode::Ewma;
    o.barSpan = 5;
    o.tradeSpan = 50;
    o.initialExpectedTrades = 30;
    // Scaled by clock for the same reason as the thresholds above.
    o.hMin = clock == KUtil::InfoClock::Tick ? 5 : clock == KUtil::InfoClock::Volume ? 50 : 5000;
    o.maxTrades = 200;
    return o;
  };
  std::vector<InfoBarOptions> kCases;
  for (const auto clock : {KUtil::InfoClock::Tick, KUtil::InfoClock::Volume, KUtil::InfoClock::Value}) {
    kCases.push_back(threshold(clock, Overshoot::Keep));
    kCases.push_back(threshold(clock, Overshoot::Carry));
    // Split is left out for the tick clock, where the options check refuses it.
    if (clock != KUtil::InfoClock::Tick) kCases.push_back(threshold(clock, Overshoot::Split));
    if (clock == KUtil::InfoClock::Tick) {
      InfoBarOptions zeros = threshold(clock, Overshoot::Keep);
      zeros.countZeroVolume = true;
      kCases.push_back(zeros);
    }
    // The EWMA cases keep the default Keep policy of VolumeBars; Runs together with Carry, for
    // one, is refused.
    kCases.push_back(ewma(KUtil::InfoBarKind::Imbalance, clock));
    kCases.push_back(ewma(KUtil::InfoBarKind::Runs, clock));
    InfoBarOptions consecutive = ewma(KUtil::InfoBarKind::Runs, clock);
    consecutive.runsRule = KUtil::RunsRule::Consecutive;
    kCases.push_back(consecutive);
  }
  for (const bool withSides : {false, true}) {
    for (const auto& all : kCases) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(all.kind)) + " clock " +
                   std::to_string(static_cast<int>(all.clock)) + " policy " +
                   std::to_string(static_cast<int>(all.overshoot)) + (withSides ? " sides" : ""));
      // A null pointer means that no side column is given, so both ways of calling the builder are
      // covered.
      const std::int8_t* side = withSides ? sides.data() : nullptr;
      InfoBarOptions none = all;
      none.fields = 0;
      InfoBarOptions some = all;
      some.fields = KUtil::InfoFieldVwap | KUtil::InfoFieldSellVolume | KUtil::InfoFieldLastTime;
      const auto a = KUtil::BuildInfoBars(h.ticks.Columns(), h.calendar, sessions, all, side);
      const auto b = KUtil::BuildInfoBars(h.ticks.Columns(), h.calendar, sessions, none, side);
      const auto c = KUtil::BuildInfoBars(h.ticks.Columns(), h.calendar, sessions, some, side);
      // Makes sure there are bars to compare; otherwise the equalities below would hold for empty
      // columns as well.
      ASSERT_GT(a.bars.bars.tradeDate.size(), 20u);
      for (const auto* r : {&b, &c}) {
        EXPECT_EQ(r->bars.bars.tradeDate, a.bars.bars.tradeDate);
        EXPECT_EQ(r->bars.bars.timeOfDay, a.bars.bars.timeOfDay);
        EXPECT_EQ(r->bars.bars.open, a.bars.bars.open);
        EXPECT_EQ(r->bars.bars.high, a.bars.bars.high);
        EXPECT_EQ(r->bars.bars.low, a.bars.bars.low);
        EXPECT_EQ(r->bars.bars.close, a.bars.bars.close);
        EXPECT_EQ(r->bars.bars.volume, a.bars.bars.volume);
        EXPECT_EQ(r->bars.bars.flags, a.bars.bars.flags);
        EXPECT_EQ(r->summary.used, a.summary.used);
        EXPECT_EQ(r->partialBars, a.partialBars);
      }
      // With no field requested, the optional columns must stay empty, while the price, volume and
      // flag columns checked above are still filled.
      EXPECT_TRUE(b.bars.turnover.empty() && b.bars.vwap.empty() && b.bars.trades.empty() &&
                  b.bars.ticks.empty() && b.bars.buyVolume.empty() && b.bars.sellVolume.empty() &&
                  b.bars.firstTime.empty() && b.bars.lastTime.empty() && b.bars.imbalance.empty() &&
                  b.bars.threshold.empty() && b.bars.openInterest.empty());
      EXPECT_TRUE(c.bars.turnover.empty() && c.bars.buyVolume.empty() && c.bars.firstTime.empty());
      EXPECT_EQ(c.bars.sellVolume, a.bars.sellVolume);
      EXPECT_EQ(c.bars.lastTime, a.bars.lastTime);
      // Asserted rather than expected, because the byte comparison that follows reads
      // a.bars.vwap.size() values from both arrays.
      ASSERT_EQ(c.bars.vwap.size(), a.bars.vwap.size());
      // Compares bytes because a NaN is unequal to itself under ==, so identical columns holding
      // one would fail an ordinary comparison.
      EXPECT_EQ(std::memcmp(c.bars.vwap.data(), a.bars.vwap.data(), a.bars.vwap.size() * sizeof(double)), 0);
    }
  }
}

// Open interest: the value at the bar's last tick; asked for without its
// column, refused by name.
TEST(InfoBars, OpenInterestIsTheLastInTheBar) {
  Ticks t;
  const double oi[] = {100, 101, 102, 103, 104, 105};
  // Two trades of 2 fill a bar of 4: ticks 0 and 1 end on 101, ticks 2 and 3 on 103, and tick 5
  // alone leaves a partial bar at 105.
  for (std::uint32_t k = 0; k < 6; ++k) t.Add(20240314, 93000 + k, 10, 2);
  // The new time also lies after that of the last tick, so if it were taken in time order the
  // third bar would end on 104.
  t.time[4] = 160000;  // left out: outside the session
  InfoBarOptions o = VolumeBars(4);
  o.fields = KUtil::InfoFieldOpenInterest;
  const auto r = KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, ParseSessionTemplate("09:00-15:00"), o,
                                      nullptr, oi);
  EXPECT_EQ(r.bars.openInterest, (std::vector<double>{101, 103, 105}));
  try {
    // The same options and ticks as above with only the open interest pointer missing, so the
    // refusal must come from the requested field.
    KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, ParseSessionTemplate("09:00-15:00"), o);
    ADD_FAILURE() << "not refused";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("InfoBarOptions.fields"), std::string::npos) << e.what();
  }
}

// A trading day without its threshold is refused by name, not given some
// other day's.
TEST(InfoBars, RefusesATradingDayWithoutItsThreshold) {
  Ticks t;
  t.Add(20240314, 93000, 10, 1);
  t.Add(20240315, 93000, 10, 1);
  InfoBarOptions o = VolumeBars(5);
  o.mode = KUtil::ThresholdMode::PerDay;
  // Covers the first day only. The second day has a tick inside the session, and its date is what
  // the message must contain.
  o.dayThresholds = {{20240314, 5}};
  try {
    KUtil::BuildInfoBars(t.Columns(), TradingCalendar{}, ParseSessionTemplate("09:00-15:00"), o);
    ADD_FAILURE() << "not refused";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("20240315"), std::string::npos) << e.what();
  }
}

}  // namespace

namespace {

// A given trading date that is not the calendar's leaves the tick out, and
// an order key orders the ticks of one second and stamps the bars.
TEST(InfoBars, TradeDatesAndOrderKeys) {
  Ticks t;
  t.Add(20240314, 93000, 10.0, 60);
  t.Add(20240314, 93000, 11.0, 60);
  t.Add(20240314, 93001, 12.0, 60);
  t.Add(20240314, 93002, 13.0, 60);
  const std::vector<std::uint32_t> tradeDate = {20240314, 20240314, 20240315, 20240314};
  // The first two ticks share a second but their keys fall from 20 to 10, which is why the input
  // counts as unsorted although its times never go back.
  const std::vector<std::int64_t> key = {20, 10, 30, 40};
  TickColumns c = t.Columns();
  // The columns hold plain pointers into these two vectors, so both must stay alive and unresized
  // until the builder has returned.
  c.tradeDate = tradeDate.data();
  c.orderKey = key.data();
  const auto r = KUtil::BuildInfoBars(c, TradingCalendar{}, ParseSessionTemplate("09:00-15:00"), VolumeBars(100));
  EXPECT_EQ(r.summary.tradeDateMismatch, 1u);
  // The index refers to the input as given, counted from zero: the third tick claims 20240315
  // while the calendar puts it on 20240314.
  EXPECT_EQ(r.summary.firstLeftOut, 2u);
  EXPECT_FALSE(r.summary.sorted);
  // The key puts 11.0 before 10.0; the third tick is left out.
  EXPECT_EQ(r.bars.bars.open, (std::vector<double>{11.0, 13.0}));
  // In key order 11.0 and 10.0 bring 60 + 60 = 120, which closes the first bar at 10.0. The tick
  // at 13.0 then makes a partial bar alone.
  EXPECT_EQ(r.bars.bars.close, (std::vector<double>{10.0, 13.0}));
  // With an order key given, the first and last times of a bar are the keys of its first and last
  // ticks, not times of day.
  EXPECT_EQ(r.bars.firstTime, (std::vector<std::int64_t>{10, 40}));
  EXPECT_EQ(r.bars.lastTime, (std::vector<std::int64_t>{20, 40}));
}

}  // namespace
