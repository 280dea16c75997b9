// Time bars with fields: the bars of BuildBars, bit for bit, and each field
// against a plain loop over the ticks of each bar, whose bar is found by
// making bars of that tick alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/tick_columns.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::BarFieldOptions;
using KUtil::InvalidDoubleValue;
using KUtil::RealBarFlag;
using KUtil::BarOptions;
using KUtil::BarRules;
using KUtil::SessionTemplate;
using KUtil::TickColumns;
using KUtil::TradingCalendar;

// Adds the columns that the base's Add does not fill, so whoever adds a tick must push one entry
// to each of these that the test uses; entry i of every column describes the same tick. Open
// interest and side reach BuildBarsWithFields as separate arguments, while the key travels inside
// TickColumns.
struct Ticks : tick_columns::Ticks {
  std::vector<double> openInterest;
  std::vector<std::int8_t> side;
  std::vector<std::int64_t> key;  // empty: no order key

  // Hides the base's Columns. The key pointer refers to this object's own vector, so the Ticks
  // must outlive the result and gain no keys while it is in use.
  TickColumns Columns() const {
    TickColumns c = tick_columns::Ticks::Columns();
    c.orderKey = key.empty() ? nullptr : key.data();
    return c;
  }
  // The copy carries no key, side or open interest: it serves only to learn which bar tick i falls
  // in, and a lone tick has no ties to break.
  Ticks Only(std::size_t i) const {
    Ticks one;
    one.Add(date[i], time[i], price[i], volume[i]);
    return one;
  }
};

// Days of ticks at any second (in breaks, at night, at times that do not
// exist), over a calendar with a holiday, a day without its night and an
// early close. `exact`: prices on a 1/8 grid and integer volumes, so every
// sum is exact in any order; else prices and volumes of general floats.
struct History {
  TradingCalendar calendar;
  Ticks ticks;
};

// The same seed gives the same history within one build, but each draw feeds the next, so adding
// or reordering a draw changes everything after it. Dates are made by adding to 20240304, which
// holds only up to the end of March; the eighth day, 20240311, is the early close, so fewer days
// would never reach it.
History Generated(std::uint32_t seed, bool exact, int days = 8, int perDay = 160) {
  std::mt19937 rng(seed);
  History h;
  h.calendar.holidays = {20240306};
  h.calendar.overrides.push_back({20240307, KUtil::DayOverrideKind::NoNight, 0, {}});
  h.calendar.overrides.push_back({20240311, KUtil::DayOverrideKind::EarlyClose, 110000, {}});
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double price = 3000.0;
  double interest = 5000.0;
  for (int d = 0; d < days; ++d) {
    const std::uint32_t date = 20240304 + static_cast<std::uint32_t>(d);
    std::vector<std::uint32_t> seconds;
    // With 160 ticks a day, the 54 whose k is a multiple of 3 fall at any second, and the other
    // 106 fall in 32400 to 35999, which is 09:00:00 to 09:59:59.
    for (int k = 0; k < perDay; ++k) {
      // Busy around the day sessions, so that bars hold many ticks.
      seconds.push_back(k % 3 == 0 ? static_cast<std::uint32_t>(rng() % 86400)
                                   : 32400 + static_cast<std::uint32_t>(rng() % 3600));
    }
    // Sorted before prices are drawn, so that the price walk follows the clock and an unshuffled
    // history counts as sorted input.
    std::sort(seconds.begin(), seconds.end());
    for (const std::uint32_t s : seconds) {
      // Packs seconds into HHMMSS: 34215 gives 9 * 10000 + 30 * 100 + 15 = 93015.
      std::uint32_t time = s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60;
      // About one tick in 60 gets second 61, as 93015 becomes 93061, to exercise ticks that must
      // be left out.
      if (rng() % 60 == 0) time = time / 100 * 100 + 61;  // no such second
      // The cast to int comes before the subtraction because rng() is unsigned and 0 - 2 would
      // wrap. Exact steps run from -0.25 to 0.25 in eighths, which a double holds without
      // rounding.
      price += exact ? static_cast<double>(static_cast<int>(rng() % 5) - 2) / 8 : (unit(rng) - 0.5) * 0.37;
      // About one tick in 12 has volume 0, a tick that is no trade: it still counts as a tick and
      // sets the open interest, but has no side.
      const double volume = rng() % 12 == 0 ? 0.0 : exact ? static_cast<double>(1 + rng() % 40) : 0.1 + unit(rng) * 9.3;
      interest += static_cast<double>(static_cast<int>(rng() % 7) - 3);
      h.ticks.date.push_back(date);
      h.ticks.time.push_back(time);
      h.ticks.price.push_back(price);
      h.ticks.volume.push_back(volume);
      h.ticks.openInterest.push_back(interest);
      h.ticks.side.push_back(static_cast<std::int8_t>(static_cast<int>(rng() % 3) - 1));
    }
  }
  return h;
}

using Stamp = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// Identifies a bar by trading day, calendar date and time, which is how the bars under test are
// matched to those of the plain loop.
Stamp StampOf(const KUtil::BarColumns& b, std::size_t k) {
  return {b.tradeDate[k], b.calendarDate[k], b.timeOfDay[k]};
}

// The fields of one bar, as a plain loop computes them.
struct Expected {
  // Here -1 in `first` marks a bar without ticks yet; real values, dates with times or the order
  // keys of these tests, are never negative.
  double turnover = 0, buy = 0, sell = 0;
  std::int64_t trades = 0, ticks = 0, first = -1, last = -1;
  double interest = 0;
};

// Each bar's fields from its ticks in processing order (a stable sort by
// date and time, ties by the order key), the tick rule over each trading
// day's trades.
std::map<Stamp, Expected> Reference(const History& h, const SessionTemplate& sessions, const BarOptions& options,
                                    const BarRules& rules, double multiplier, bool withSides) {
  const Ticks& t = h.ticks;
  std::vector<std::size_t> order(t.date.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices, not ticks, so the columns stay as the caller gave them. The key decides only
  // between equal date and time; without keys such ticks compare equal and the stable sort keeps
  // their input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (t.date[a] != t.date[b]) return t.date[a] < t.date[b];
    if (t.time[a] != t.time[b]) return t.time[a] < t.time[b];
    return !t.key.empty() && t.key[a] < t.key[b];
  });
  // Without fill bars a lone tick yields one bar or none, so row 0 below can only be the bar that
  // holds the tick.
  BarOptions alone = options;
  alone.fillBars = false;
  std::map<Stamp, Expected> out;
  std::uint32_t day = 0;
  bool have = false;
  double previous = 0;
  int previousSign = 0;
  for (const std::size_t i : order) {
    const Ticks one = t.Only(i);
    // The slot of a tick is taken from BuildBars itself, so this loop checks the fields
    // independently but not the choice of bar.
    const auto bar = KUtil::BuildBars(one.Columns(), h.calendar, sessions, alone, rules).bars;
    if (bar.tradeDate.empty()) continue;  // left out
    const Stamp stamp = StampOf(bar, 0);
    // The tick rule restarts on a change of trading day, not of calendar date, so a night session
    // that runs past midnight keeps its previous price and sign.
    if (std::get<0>(stamp) != day) {
      day = std::get<0>(stamp);
      have = false;
    }
    Expected& e = out[stamp];
    const double p = t.price[i];
    const double v = t.volume[i];
    int b = 0;
    if (v > 0) {
      // The tick rule: above the last trade is a buy, below it a sell, unchanged repeats the last
      // sign, and the day's first trade has none. Prices 10, 10.5, 10.5, 10.25 give 0, 1, 1, -1.
      const int rule = !have ? 0 : p > previous ? 1 : p < previous ? -1 : previousSign;
      // A side other than 0 overrides the rule. The result is stored as the previous sign either
      // way, so a later trade at the same price with side 0 inherits a sign that came from the
      // side column.
      b = withSides && t.side[i] != 0 ? t.side[i] : rule;
      have = true;
      previous = p;
      previousSign = b;
    }
    // The tests compare with EXPECT_EQ even for general floats, so both the order of this product
    // and the order in which ticks are added matter to the last bit.
    e.turnover += p * v * multiplier;
    if (b > 0) e.buy += v;
    if (b < 0) e.sell += v;
    e.trades += v > 0;
    ++e.ticks;
    // Without keys the time is date and time in one number: 20240304 and 90001 give
    // 20240304090001, which needs 64 bits.
    const std::int64_t when = t.key.empty() ? std::int64_t{t.date[i]} * 1000000 + t.time[i] : t.key[i];
    if (e.first < 0) e.first = when;
    e.last = when;
    // Set by every tick that is kept, trade or not, so the bar ends with the figure of its last
    // tick.
    e.interest = t.openInterest[i];
  }
  return out;
}

// Compares bytes because == would take 0.0 and -0.0 as equal and a NaN as different from itself.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void ExpectSameBars(const KUtil::BarColumns& a, const KUtil::BarColumns& b) {
  EXPECT_EQ(a.tradeDate, b.tradeDate);
  EXPECT_EQ(a.calendarDate, b.calendarDate);
  EXPECT_EQ(a.timeOfDay, b.timeOfDay);
  EXPECT_TRUE(SameBits(a.open, b.open));
  EXPECT_TRUE(SameBits(a.high, b.high));
  EXPECT_TRUE(SameBits(a.low, b.low));
  EXPECT_TRUE(SameBits(a.close, b.close));
  EXPECT_TRUE(SameBits(a.volume, b.volume));
  EXPECT_EQ(a.flags, b.flags);
}

// Every field of every bar against the plain loop, and the bars against
// BuildBars', over templates with night sessions, bar lengths, the boundary
// rules, fill bars, shuffled input, order keys and a side column.
TEST(BarFields, EveryFieldEqualsAPlainLoopOverEachBarsTicks) {
  const BarRules own;
  BarRules next;
  next.breaks = KUtil::BreakTicks::NextSlot;
  next.sessionEnd = KUtil::SessionEndTicks::NextSlot;
  next.label = KUtil::BarLabel::SlotEnd;
  // Slots of 70 seconds do not divide the 4500 seconds of 09:00-10:15 or the 3600 of 10:30-11:30,
  // so neither session ends on a whole slot.
  BarRules seventy;
  seventy.slotSeconds = 70;
  const struct {
    const char* what;
    const char* sessions;
    FrequencyType freq;
    const BarRules* rules;
    bool fill, exact, shuffled, keys, sides;
    double multiplier;
  } kCases[] = {
      {"1m night", "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", FreqMin1, &own, false, true, false, false, false, 1},
      {"1m fill", "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", FreqMin1, &own, true, true, false, false, true, 10},
      {"5m next slot", "09:00-10:15,10:30-11:30,13:30-15:00", FreqMin5, &next, true, true, false, false, false, 1},
      {"70s general floats", "09:00-10:15,10:30-11:30", FreqMin1, &seventy, false, false, false, false, true, 300},
      {"day bars", "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", FreqDay, &own, true, false, false, false, false, 1},
      {"day bars next slot", "09:00-10:15,10:30-11:30,13:30-15:00", FreqDay, &next, false, true, false, false, true, 1},
      {"shuffled", "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", FreqMin1, &own, true, false, true, false, true, 1},
      {"order keys, shuffled", "09:00-10:15,10:30-11:30,13:30-15:00", FreqMin5, &own, false, true, true, true, false, 1},
  };
  std::uint32_t seed = 7;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
    // The trace above names the seed that makes this history; the increment then gives the next
    // case its own, and the shuffle below already uses the incremented value.
    History h = Generated(seed++, c.exact);
    if (c.keys) {
      // Keys rise in the order of generation and move with their ticks in the shuffle, so they
      // restore the original order among ticks of the same second.
      for (std::size_t i = 0; i < h.ticks.date.size(); ++i) h.ticks.key.push_back(static_cast<std::int64_t>(i) * 3);
    }
    if (c.shuffled) {
      // Neighbours swapped now and then: out of order, so the ticks are sorted.
      std::mt19937 rng(seed);
      Ticks& t = h.ticks;
      // Each swap moves all columns of a row together; one left behind would give ticks another
      // tick's volume or side. Going upwards, a tick may be carried several places by successive
      // swaps.
      for (std::size_t i = 1; i < t.date.size(); ++i) {
        if (rng() % 4 != 0) continue;
        std::swap(t.date[i], t.date[i - 1]);
        std::swap(t.time[i], t.time[i - 1]);
        std::swap(t.price[i], t.price[i - 1]);
        std::swap(t.volume[i], t.volume[i - 1]);
        std::swap(t.openInterest[i], t.openInterest[i - 1]);
        std::swap(t.side[i], t.side[i - 1]);
        if (!t.key.empty()) std::swap(t.key[i], t.key[i - 1]);
      }
    }
    const SessionTemplate sessions = KUtil::ParseSessionTemplate(c.sessions);
    const BarOptions options{c.freq, c.fill};
    BarFieldOptions fields;
    fields.fields = KUtil::InfoFieldTimeBars;
    fields.multiplier = c.multiplier;
    const auto got = KUtil::BuildBarsWithFields(h.ticks.Columns(), h.calendar, sessions, options, *c.rules, fields,
                                                c.sides ? h.ticks.side.data() : nullptr, h.ticks.openInterest.data());
    const auto plain = KUtil::BuildBars(h.ticks.Columns(), h.calendar, sessions, options, *c.rules);
    ExpectSameBars(got.bars.bars, plain.bars);
    EXPECT_EQ(got.summary.used, plain.summary.used);
    EXPECT_EQ(got.summary.sorted, plain.summary.sorted);
    // The flag tells whether the input was already in order, not whether it had to be sorted: it
    // is true for the unshuffled cases.
    EXPECT_EQ(got.summary.sorted, !c.shuffled);

    const auto expected = Reference(h, sessions, options, *c.rules, c.multiplier, c.sides);
    const auto& x = got.bars;
    const std::size_t n = x.bars.tradeDate.size();
    // These sizes are asserted rather than expected because the loop below indexes every column up
    // to n.
    ASSERT_EQ(x.turnover.size(), n);
    ASSERT_EQ(x.vwap.size(), n);
    ASSERT_EQ(x.trades.size(), n);
    ASSERT_EQ(x.ticks.size(), n);
    ASSERT_EQ(x.buyVolume.size(), n);
    ASSERT_EQ(x.sellVolume.size(), n);
    ASSERT_EQ(x.firstTime.size(), n);
    ASSERT_EQ(x.lastTime.size(), n);
    ASSERT_EQ(x.openInterest.size(), n);
    EXPECT_TRUE(x.imbalance.empty() && x.threshold.empty());
    std::size_t real = 0, fills = 0;
    // The open interest of the last real bar, which fill bars repeat; 0 until there has been one.
    double interest = 0;
    for (std::size_t k = 0; k < n; ++k) {
      SCOPED_TRACE("bar " + std::to_string(k));
      if ((x.bars.flags[k] & RealBarFlag) == 0) {
        ++fills;
        EXPECT_EQ(x.turnover[k], 0.0);
        EXPECT_EQ(x.vwap[k], InvalidDoubleValue);
        EXPECT_EQ(x.trades[k], 0);
        EXPECT_EQ(x.ticks[k], 0);
        EXPECT_EQ(x.buyVolume[k], 0.0);
        EXPECT_EQ(x.sellVolume[k], 0.0);
        EXPECT_EQ(x.firstTime[k], 0);
        EXPECT_EQ(x.lastTime[k], 0);
        EXPECT_EQ(x.openInterest[k], interest);
        continue;
      }
      ++real;
      const auto it = expected.find(StampOf(x.bars, k));
      ASSERT_NE(it, expected.end());
      const Expected& e = it->second;
      EXPECT_EQ(x.turnover[k], e.turnover);
      // A real bar can consist of ticks with volume 0 only, and then has no average price.
      // Dividing by the multiplier undoes its part in the turnover, so the result is a price
      // again.
      const double vwap = x.bars.volume[k] > 0 ? e.turnover / (x.bars.volume[k] * c.multiplier) : InvalidDoubleValue;
      EXPECT_EQ(x.vwap[k], vwap);
      // With exact sums only the division rounds, and rounding cannot carry the quotient past a
      // low or high that is itself a double. General floats also round in the sums, so the bound
      // is not tested for them.
      if (c.exact && x.bars.volume[k] > 0) {
        EXPECT_GE(x.vwap[k], x.bars.low[k]);
        EXPECT_LE(x.vwap[k], x.bars.high[k]);
      }
      EXPECT_EQ(x.trades[k], e.trades);
      EXPECT_EQ(x.ticks[k], e.ticks);
      EXPECT_EQ(x.buyVolume[k], e.buy);
      EXPECT_EQ(x.sellVolume[k], e.sell);
      EXPECT_EQ(x.firstTime[k], e.first);
      EXPECT_EQ(x.lastTime[k], e.last);
      EXPECT_EQ(x.openInterest[k], e.interest);
      interest = e.interest;
    }
    // Each real bar was found among the expected ones above; equal counts then show that no
    // expected bar is missing from the result.
    EXPECT_EQ(real, expected.size());
    // Guards against a history so thin that the comparisons above would pass with little to
    // compare.
    EXPECT_GT(real, c.freq == FreqDay ? 4u : 20u);
    if (c.fill && c.freq != FreqDay) {
      EXPECT_GT(fills, 0u);
    }
  }
}

// Fields not asked for stay empty and change nothing else; the bars are
// BuildBars' with or without them.
TEST(BarFields, OnlyTheFieldsAskedFor) {
  const History h = Generated(3, true);
  const SessionTemplate sessions = KUtil::ParseSessionTemplate("09:00-10:15,10:30-11:30,13:30-15:00");
  const BarOptions options{FreqMin1, true};
  const BarRules rules;
  BarFieldOptions all;
  // Open interest is taken out because this test passes no column for it, and asking for it
  // without one is refused.
  all.fields = KUtil::InfoFieldTimeBars & ~KUtil::InfoFieldOpenInterest;
  BarFieldOptions some;
  some.fields = KUtil::InfoFieldVwap | KUtil::InfoFieldSellVolume | KUtil::InfoFieldLastTime;
  const auto a = KUtil::BuildBarsWithFields(h.ticks.Columns(), h.calendar, sessions, options, rules, all);
  const auto b = KUtil::BuildBarsWithFields(h.ticks.Columns(), h.calendar, sessions, options, rules, {});
  const auto c = KUtil::BuildBarsWithFields(h.ticks.Columns(), h.calendar, sessions, options, rules, some);
  const auto plain = KUtil::BuildBars(h.ticks.Columns(), h.calendar, sessions, options);
  for (const auto* r : {&a, &b, &c}) ExpectSameBars(r->bars.bars, plain.bars);
  EXPECT_TRUE(b.bars.turnover.empty() && b.bars.vwap.empty() && b.bars.trades.empty() && b.bars.ticks.empty() &&
              b.bars.buyVolume.empty() && b.bars.sellVolume.empty() && b.bars.firstTime.empty() &&
              b.bars.lastTime.empty() && b.bars.openInterest.empty());
  // The average price needs the turnover, yet the turnover column must stay empty when only the
  // average was asked for.
  EXPECT_TRUE(c.bars.turnover.empty() && c.bars.buyVolume.empty() && c.bars.firstTime.empty() &&
              c.bars.trades.empty() && c.bars.openInterest.empty());
  EXPECT_TRUE(SameBits(c.bars.vwap, a.bars.vwap));
  EXPECT_TRUE(SameBits(c.bars.sellVolume, a.bars.sellVolume));
  EXPECT_EQ(c.bars.lastTime, a.bars.lastTime);
}

// A hand fixture: two one-minute bars with an empty minute between, the
// tick rule starting again on the next trading day.
TEST(BarFields, AHandFixtureWithAFillBarAndANewTradingDay) {
  Ticks t;
  // Add fills only the base's columns, so the open interest is pushed here to keep the columns
  // equally long.
  const auto add = [&](std::uint32_t date, std::uint32_t time, double p, double v, double oi) {
    t.Add(date, time, p, v);
    t.openInterest.push_back(oi);
  };
  add(20240304, 90001, 10.0, 100, 7);
  add(20240304, 90030, 10.5, 300, 8);
  add(20240304, 90040, 10.5, 0, 9);     // no trade: no sign, no volume, still a tick
  add(20240304, 90210, 10.25, 200, 6);  // a minute later: 09:01 is a fill bar
  add(20240305, 90005, 10.5, 50, 4);    // a new trading day: the first trade has no sign
  add(20240305, 90006, 10.5, 50, 5);    // unchanged: the previous trade's sign, 0
  const SessionTemplate sessions = KUtil::ParseSessionTemplate("09:00-10:00");
  BarFieldOptions fields;
  fields.fields = KUtil::InfoFieldTimeBars;
  fields.multiplier = 2;
  const auto r = KUtil::BuildBarsWithFields(t.Columns(), TradingCalendar{}, sessions, {FreqMin1, true}, {}, fields,
                                            nullptr, t.openInterest.data());
  const auto& x = r.bars;
  // 09:00, the fill 09:01, 09:02, then the fill bars to 10:00, 09:00 of the next day.
  ASSERT_EQ(x.bars.tradeDate.size(), 61u);
  EXPECT_EQ(x.bars.timeOfDay[0], 90000u);
  // 2 * (1000 + 3150) = 8300, and 8300 / (400 * 2) gives the average 10.375 below.
  EXPECT_EQ(x.turnover[0], 2 * (10.0 * 100 + 10.5 * 300));
  EXPECT_EQ(x.vwap[0], 10.375);
  EXPECT_EQ(x.trades[0], 2);
  EXPECT_EQ(x.ticks[0], 3);
  // Only the 300 at 10.5 count as bought: the first trade of the day has no sign, so its 100 are
  // in neither sum and buy plus sell is less than the bar's volume of 400.
  EXPECT_EQ(x.buyVolume[0], 300);
  EXPECT_EQ(x.sellVolume[0], 0);
  EXPECT_EQ(x.firstTime[0], 20240304090001);
  // The tick without volume at 09:00:40 is the bar's last, so it sets the last time and the open
  // interest of 9 although it is no trade.
  EXPECT_EQ(x.lastTime[0], 20240304090040);
  EXPECT_EQ(x.openInterest[0], 9);
  EXPECT_EQ(x.bars.flags[1], 0);
  EXPECT_EQ(x.vwap[1], InvalidDoubleValue);
  EXPECT_EQ(x.ticks[1], 0);
  EXPECT_EQ(x.openInterest[1], 9);
  EXPECT_EQ(x.sellVolume[2], 200);  // 10.25 after 10.5
  EXPECT_EQ(x.openInterest[2], 6);
  EXPECT_EQ(x.openInterest[59], 6);
  EXPECT_EQ(x.bars.tradeDate[60], 20240305u);
  EXPECT_EQ(x.buyVolume[60], 0);
  EXPECT_EQ(x.sellVolume[60], 0);
  EXPECT_EQ(x.trades[60], 2);

  // A side column names the side where it is not 0.
  const std::vector<std::int8_t> sides = {-1, 0, 1, 0, 1, 0};
  const auto s = KUtil::BuildBarsWithFields(t.Columns(), TradingCalendar{}, sessions, {FreqMin1, false}, {}, fields,
                                            sides.data(), t.openInterest.data());
  // Bar 0 sells 100 by side and buys 300 by the rule; the third tick's side counts for nothing,
  // its volume being 0. The next day's first 50 are bought by side, and the last 50, unchanged
  // with side 0, inherit that sign, making 100.
  EXPECT_EQ(s.bars.buyVolume, (std::vector<double>{300, 0, 100}));
  EXPECT_EQ(s.bars.sellVolume, (std::vector<double>{100, 200, 0}));
}

// A cumulative turnover column: each bar's turnover is the increment of the
// day's figure from the bar before it, the turnover of a tick left out (in
// the break) going to the next bar, and the figure starting again each
// trading day; ticks out of order, fill bars, day bars and the multiplier.
TEST(BarFields, TurnoverFromACumulativeColumn) {
  struct Row {
    std::uint32_t date, time;
    double price, volume, cumulative;
  };
  const Row kRows[] = {
      {20240311, 90010, 10.0, 100, 1000}, {20240311, 90040, 11.0, 300, 4300},
      {20240311, 102000, 12.0, 50, 4900},  // in the break: left out
      {20240311, 103005, 10.0, 200, 6900}, {20240312, 90005, 10.0, 10, 100},
  };
  const SessionTemplate sessions = KUtil::ParseSessionTemplate("09:00-10:15,10:30-11:30");
  const struct {
    const char* what;
    BarOptions options;
    double multiplier;
    bool shuffled;
    // The second bar's 2600 is 6900 - 4300 and includes the 600 of the tick in the break, so its
    // average is 2600 / 200 = 13 although it traded at 10. The multiplier leaves the turnover
    // alone and only divides the average: 4300 / (400 * 2) = 5.375.
    std::vector<std::uint32_t> times;
    std::vector<double> turnover, vwap;
  } kCases[] = {
      {"1m", {FreqMin1, false}, 1.0, false, {90000, 103000, 90000}, {4300, 2600, 100}, {10.75, 13, 10}},
      {"1m, multiplier 2", {FreqMin1, false}, 2.0, false, {90000, 103000, 90000}, {4300, 2600, 100},
       {5.375, 6.5, 5}},
      {"1m, out of order", {FreqMin1, false}, 1.0, true, {90000, 103000, 90000}, {4300, 2600, 100},
       {10.75, 13, 10}},
      {"day", {FreqDay, false}, 1.0, false, {90000, 90000}, {6900, 100}, {6900.0 / 600, 10}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Ticks t;
    std::vector<double> cumulative;
    std::vector<std::size_t> order = {0, 1, 2, 3, 4};
    // The cumulative figures are reordered with their ticks, so increments are right only if the
    // column is read in time order rather than input order.
    if (c.shuffled) order = {4, 1, 3, 0, 2};
    for (const std::size_t k : order) {
      t.Add(kRows[k].date, kRows[k].time, kRows[k].price, kRows[k].volume);
      cumulative.push_back(kRows[k].cumulative);
    }
    KUtil::BarFieldColumns columns;
    columns.cumulativeTurnover = cumulative.data();
    const auto r = KUtil::BuildBarsWithFields(t.Columns(), TradingCalendar{}, sessions, c.options, {},
                                              {KUtil::InfoFieldTurnover | KUtil::InfoFieldVwap, c.multiplier},
                                              columns);
    EXPECT_EQ(r.bars.bars.timeOfDay, c.times);
    EXPECT_EQ(r.bars.turnover, c.turnover);
    EXPECT_EQ(r.bars.vwap, c.vwap);
  }

  // Fill bars have turnover 0 and take nothing from the increments.
  Ticks t;
  std::vector<double> cumulative;
  for (const Row& row : kRows) {
    t.Add(row.date, row.time, row.price, row.volume);
    cumulative.push_back(row.cumulative);
  }
  KUtil::BarFieldColumns columns;
  columns.cumulativeTurnover = cumulative.data();
  const auto filled = KUtil::BuildBarsWithFields(t.Columns(), TradingCalendar{}, sessions, {FreqMin1, true}, {},
                                                 {KUtil::InfoFieldTurnover, 1.0}, columns);
  double sum = 0;
  for (std::size_t k = 0; k < filled.bars.turnover.size(); ++k) {
    if ((filled.bars.bars.flags[k] & RealBarFlag) == 0) {
      EXPECT_EQ(filled.bars.turnover[k], 0);
    }
    if (filled.bars.bars.tradeDate[k] == 20240311u) sum += filled.bars.turnover[k];
  }
  EXPECT_EQ(sum, 6900);  // the day's bars add up to its last figure

  // Changes the vector in place, so the pointer already stored in `columns` sees the NaN; the
  // message must name the tick by its zero-based index.
  cumulative[3] = std::nan("");
  try {
    KUtil::BuildBarsWithFields(t.Columns(), TradingCalendar{}, sessions, {FreqMin1, false}, {},
                               {KUtil::InfoFieldTurnover, 1.0}, columns);
    ADD_FAILURE() << "a NaN cumulative turnover taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("tick 3: cumulative turnover"), std::string::npos) << e.what();
  }
}

TEST(BarFields, RefusesWhatTimeBarsCannotHave) {
  Ticks t;
  t.date = {20240304, 20240304};
  t.time = {90001, 90002};
  t.price = {10, 11};
  t.volume = {1, 2};
  const std::vector<std::int8_t> badSide = {1, 2};
  const double interest[] = {1, 2};
  // Each case breaks one rule and names a part of the message, so a refusal for some other reason
  // fails the test too.
  const struct {
    const char* what;
    std::uint32_t fields;
    double multiplier;
    const std::int8_t* sides;
    const double* openInterest;
    const char* message;
  } kCases[] = {
      {"imbalance", KUtil::InfoFieldImbalance, 1, nullptr, nullptr, "BarFieldOptions.fields: imbalance"},
      {"threshold", KUtil::InfoFieldThreshold | KUtil::InfoFieldVwap, 1, nullptr, nullptr, "BarFieldOptions.fields: threshold"},
      {"unknown bits", 0x10000, 1, nullptr, nullptr, "BarFieldOptions.fields: unknown"},
      {"multiplier 0", KUtil::InfoFieldVwap, 0, nullptr, nullptr, "BarFieldOptions.multiplier"},
      {"multiplier NaN", KUtil::InfoFieldVwap, std::nan(""), nullptr, nullptr, "BarFieldOptions.multiplier"},
      {"open interest without its column", KUtil::InfoFieldOpenInterest, 1, nullptr, nullptr, "openInterest needs"},
      {"a side of 2", KUtil::InfoFieldBuyVolume, 1, badSide.data(), interest, "tick 1: side 2 is not -1, 0 or 1"},
  };
  const SessionTemplate sessions = KUtil::ParseSessionTemplate("09:00-10:00");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    BarFieldOptions o;
    o.fields = c.fields;
    o.multiplier = c.multiplier;
    try {
      KUtil::BuildBarsWithFields(t.Columns(), TradingCalendar{}, sessions, {}, {}, o, c.sides, c.openInterest);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace

namespace {

// The rows of each trading day in bars of a history.
std::vector<std::pair<std::size_t, std::size_t>> DayRows(const KUtil::BarColumns& b) {
  // Rows are half-open ranges: days A, A, B give {0, 2} and {2, 3}. The rows of a day must be
  // adjacent; k == 0 opens the first range, so back() has an element.
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  for (std::size_t k = 0; k < b.tradeDate.size(); ++k) {
    if (k == 0 || b.tradeDate[k] != b.tradeDate[k - 1]) rows.push_back({k, k});
    rows.back().second = k + 1;
  }
  return rows;
}

// One-minute bars with fields folded onto five-minute and day slots are the
// five-minute and day bars with fields made from the ticks.
TEST(BarFields, CoarsenedOneMinuteFieldsEqualCoarserFieldsFromTicks) {
  // Exact values are needed here: folding adds sums of minutes while the direct bars add ticks,
  // and only exact sums are equal in both orders.
  const History h = Generated(29, true, 8, 400);
  const SessionTemplate sessions = KUtil::ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  BarFieldOptions fields;
  fields.fields = KUtil::InfoFieldTimeBars;
  fields.multiplier = 10;
  const auto build = [&](FrequencyType freq) {
    return KUtil::BuildBarsWithFields(h.ticks.Columns(), h.calendar, sessions, {freq, false}, {}, fields,
                                      h.ticks.side.data(), h.ticks.openInterest.data())
        .bars;
  };
  const KUtil::InfoBarColumns fine = build(FreqMin1);
  for (const FrequencyType freq : {FreqMin5, FreqDay}) {
    SCOPED_TRACE(freq == FreqDay ? "day bars" : "5m bars");
    const KUtil::InfoBarColumns want = build(freq);
    KUtil::InfoBarColumns got;
    for (const auto& [begin, end] : DayRows(fine.bars)) {
      const std::uint32_t day = fine.bars.tradeDate[begin];
      auto slots = KUtil::GetTradingDaySlots(FreqMin5, h.calendar, sessions, day);
      // A day bar is one slot from the start of the day's first five-minute slot to the end of its
      // last, breaks included.
      if (freq == FreqDay) slots = {{slots.front().first, slots.back().second}};
      const auto part = KUtil::CoarsenFieldBars(fine, begin, end, slots, fields);
      ASSERT_EQ(part.turnover.size(), part.bars.tradeDate.size());
      const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
      append(got.bars.tradeDate, part.bars.tradeDate);
      append(got.bars.timeOfDay, part.bars.timeOfDay);
      append(got.bars.volume, part.bars.volume);
      append(got.bars.close, part.bars.close);
      append(got.turnover, part.turnover);
      append(got.vwap, part.vwap);
      append(got.trades, part.trades);
      append(got.ticks, part.ticks);
      append(got.buyVolume, part.buyVolume);
      append(got.sellVolume, part.sellVolume);
      append(got.firstTime, part.firstTime);
      append(got.lastTime, part.lastTime);
      append(got.openInterest, part.openInterest);
    }
    ASSERT_GT(want.bars.tradeDate.size(), 5u);
    EXPECT_EQ(got.bars.tradeDate, want.bars.tradeDate);
    EXPECT_EQ(got.bars.timeOfDay, want.bars.timeOfDay);
    EXPECT_EQ(got.bars.volume, want.bars.volume);
    EXPECT_EQ(got.bars.close, want.bars.close);
    EXPECT_EQ(got.turnover, want.turnover);
    EXPECT_TRUE(SameBits(got.vwap, want.vwap));
    EXPECT_EQ(got.trades, want.trades);
    EXPECT_EQ(got.ticks, want.ticks);
    EXPECT_EQ(got.buyVolume, want.buyVolume);
    EXPECT_EQ(got.sellVolume, want.sellVolume);
    EXPECT_EQ(got.firstTime, want.firstTime);
    EXPECT_EQ(got.lastTime, want.lastTime);
    EXPECT_EQ(got.openInterest, want.openInterest);
  }
}

TEST(BarFields, CoarseningRefusesFieldsTheBarsLack) {
  KUtil::InfoBarColumns bars;
  bars.bars.tradeDate = {20240304};
  bars.bars.calendarDate = {20240304};
  bars.bars.timeOfDay = {90000};
  bars.bars.open = bars.bars.high = bars.bars.low = bars.bars.close = {10};
  bars.bars.volume = {5};
  bars.bars.flags = {RealBarFlag};
  bars.turnover = {50};
  const std::vector<std::pair<sec_time, sec_time>> slots = {{{20240304, 20240304, 90000}, {20240304, 20240304, 90500}}};
  BarFieldOptions vwap;
  vwap.fields = KUtil::InfoFieldVwap;
  // The bars hold turnover but no average price, and the average is still made: 50 / 5 = 10, with
  // the multiplier left at its default.
  const auto r = KUtil::CoarsenFieldBars(bars, 0, 1, slots, vwap);
  EXPECT_EQ(r.vwap, (std::vector<double>{10}));
  BarFieldOptions trades;
  trades.fields = KUtil::InfoFieldTrades;
  // The number of trades cannot be derived from the columns present, so it is refused; the next
  // call is refused because its range ends at 2 and there is one row.
  EXPECT_THROW(KUtil::CoarsenFieldBars(bars, 0, 1, slots, trades), std::invalid_argument);
  EXPECT_THROW(KUtil::CoarsenFieldBars(bars, 0, 2, slots, vwap), std::invalid_argument);
}

}  // namespace
