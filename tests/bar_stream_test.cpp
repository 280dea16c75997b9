#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bar_expect.h"
#include "support/tick_columns.h"
#include "trading/bar_sink.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::BarColumns;
using KUtil::BarOptions;
using KUtil::BarRules;
using KUtil::BarStream;
using KUtil::BarStreamOptions;
using KUtil::BarsSummary;
using KUtil::LateTicks;
using KUtil::ParseSessionTemplate;
using KUtil::SessionTemplate;
using KUtil::TickColumns;
using KUtil::TradingCalendar;
using tick_columns::Slice;
using tick_columns::Ticks;

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Row(const BarColumns& b, std::size_t i) {
  return std::to_string(b.tradeDate[i]) + "/" + std::to_string(b.calendarDate[i]) + " " +
         std::to_string(b.timeOfDay[i]) + " o" + std::to_string(b.open[i]) + " h" + std::to_string(b.high[i]) +
         " l" + std::to_string(b.low[i]) + " c" + std::to_string(b.close[i]) + " v" + std::to_string(b.volume[i]) +
         " f" + std::to_string(b.flags[i]);
}

void Append(BarColumns& to, const BarColumns& from) { KUtil::detail::AppendBars(to, from); }

// Bars compared bit for bit, NaN prices included.
void ExpectSameBars(const BarColumns& got, const BarColumns& want) {
  ASSERT_EQ(got.tradeDate.size(), want.tradeDate.size());
  for (std::size_t i = 0; i < got.tradeDate.size(); ++i) {
    const bool same = got.tradeDate[i] == want.tradeDate[i] && got.calendarDate[i] == want.calendarDate[i] &&
                      got.timeOfDay[i] == want.timeOfDay[i] && SameDouble(got.open[i], want.open[i]) &&
                      SameDouble(got.high[i], want.high[i]) && SameDouble(got.low[i], want.low[i]) &&
                      SameDouble(got.close[i], want.close[i]) && SameDouble(got.volume[i], want.volume[i]) &&
                      got.flags[i] == want.flags[i];
    ASSERT_TRUE(same) << "bar " << i << ": " << Row(got, i) << " vs " << Row(want, i);
  }
}

struct History {
  TradingCalendar calendar;
  Ticks ticks;
};

// A history in time order over `days` calendar days from 2023-01-02 (a
// Monday): random holidays, days without the night session, early closes
// and weekend days with sessions; ticks at random moments of every day
// (breaks, weekends and holidays too), some on slot and session bounds and
// at midnight, in runs a second or two apart, a few at times that do not
// exist, and one price in `nanEvery` a NaN.
History Generate(std::mt19937& rng, int days, int ticksPerDay, int nanEvery) {
  History h;
  const auto all = tick_columns::CalendarDays(20230102);
  for (int d = 0; d < days; ++d) {
    const std::uint32_t date = all[static_cast<std::size_t>(d)];
    tick_columns::RollDay(rng, h.calendar, date, {6, 4, 6, 5});
    const std::uint32_t kBounds[] = {0, 23000, 90000, 101500, 103000, 110000, 113000, 150000, 210000, 240000};
    std::vector<std::uint32_t> times;
    for (int k = 0; k < ticksPerDay; ++k) {
      std::uint32_t at = rng() % 86401;
      if (rng() % 8 == 0) {
        const std::uint32_t b = kBounds[rng() % 10];
        at = b / 10000 * 3600 + b / 100 % 100 * 60;
      }
      const int run = static_cast<int>(rng() % 12);
      for (int r = 0; r <= run && at <= 86400; ++r) {
        const std::uint32_t t = at / 3600 * 10000 + at / 60 % 60 * 100 + at % 60;
        times.push_back(rng() % 60 == 0 && at < 86340 ? t / 100 * 100 + 60 + rng() % 40 : t);
        at += rng() % 3;
      }
    }
    std::sort(times.begin(), times.end());
    for (const std::uint32_t time : times) {
      const double price = rng() % static_cast<unsigned>(nanEvery) == 0
                               ? std::nan("")
                               : 100.0 + static_cast<double>(static_cast<int>(rng() % 400) - 200) / 4;
      h.ticks.Add(date, time, price == 100.0 && rng() % 2 ? -0.0 * price : price,
                  static_cast<double>(rng() % 50));
    }
  }
  return h;
}

// The moment of a tick as seconds, for choosing AdvanceTo moments; -1 for
// a time that does not exist.
std::int64_t Seconds(std::uint32_t date, std::uint32_t time) {
  if (time > 240000 || time / 100 % 100 > 59 || time % 100 > 59) return -1;
  return std::int64_t{date} * 100000 + time / 10000 * 3600 + time / 100 % 100 * 60 + time % 100;
}

std::size_t RealBars(const BarColumns& bars) {
  return static_cast<std::size_t>(
      std::count_if(bars.flags.begin(), bars.flags.end(), [](std::int32_t f) { return f & KUtil::RealBarFlag; }));
}

// The fewest leading ticks that make all the real bars of the history: the
// last of them lies in the last real bar, so AdvanceTo up to its moment
// fills only slots before that bar, as the whole-history call does.
std::size_t LastBarStart(const TickColumns& ticks, const TradingCalendar& calendar, const SessionTemplate& sessions,
                         const BarOptions& options, const BarRules& rules) {
  const auto bars = [&](std::size_t n) {
    return RealBars(KUtil::BuildBars(Slice(ticks, 0, n), calendar, sessions, options, rules).bars);
  };
  const std::size_t all = bars(ticks.count);
  std::size_t lo = 0;
  std::size_t hi = ticks.count;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (bars(mid) < all) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Pushes the ticks in random chunks (empty and single ticks among them, a
// single tick now and then by its values), now and then (with `advance`) advances to the next tick's own moment (up
// to the last real bar's first tick), and saves and restores the stream at
// random points.
// Returns every bar emitted.
BarColumns Streamed(std::mt19937& rng, const TickColumns& ticks, const TradingCalendar& calendar,
                    const SessionTemplate& sessions, const BarOptions& options, const BarRules& rules,
                    std::size_t largest, BarStream& stream, bool advance = true) {
  const std::size_t lastAdvance = advance ? LastBarStart(ticks, calendar, sessions, options, rules) : 0;
  BarColumns out;
  std::size_t at = 0;
  while (at < ticks.count) {
    const std::size_t n = std::min<std::size_t>(rng() % (largest + 1), ticks.count - at);
    const int how = static_cast<int>(rng() % 3);
    if (n == 1 && how == 2 && ticks.tradeDate == nullptr && ticks.orderKey == nullptr) {  // by its values
      const std::size_t rows = out.open.size();
      const std::size_t appended = stream.PushTick(ticks.calendarDate[at], ticks.timeOfDay[at], ticks.price[at],
                                                   ticks.volume[at], out);
      EXPECT_EQ(appended, out.open.size() - rows);
    } else if (how == 0) {
      Append(out, stream.Push(Slice(ticks, at, n)));
    } else {  // appended to the bars so far
      const std::size_t rows = out.open.size();
      const std::size_t appended = stream.Push(Slice(ticks, at, n), out);
      EXPECT_EQ(appended, out.open.size() - rows);
      EXPECT_EQ(out.flags.size(), out.open.size());
    }
    at += n;
    if (at < lastAdvance && rng() % 3 == 0 && Seconds(ticks.calendarDate[at], ticks.timeOfDay[at]) >= 0) {
      Append(out, stream.AdvanceTo(ticks.calendarDate[at], ticks.timeOfDay[at]));
    }
    if (rng() % 7 == 0) {
      const BarStream copy = stream;  // a copy continues as the original would
      stream = BarStream::Restore(copy.Save(), calendar, sessions);
    }
  }
  Append(out, stream.Finish());
  return out;
}

TEST(BarStream, ChoosesExtremesAsMinmaxElement) {
  const std::uint32_t seed = 3;
  std::mt19937 rng(seed);
  const double kValues[] = {1.0, 2.0, 2.0, -0.0, 0.0, std::nan(""), -1.0, 3.0};
  for (int round = 0; round < 4000; ++round) {
    std::vector<double> prices(1 + rng() % 9);
    for (double& p : prices) p = kValues[rng() % 8];
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    // One stream per split point of the bar's ticks into two chunks.
    const auto [low, high] = std::minmax_element(prices.begin(), prices.end());
    for (std::size_t cut = 0; cut <= prices.size(); ++cut) {
      TradingCalendar calendar;
      const SessionTemplate sessions = ParseSessionTemplate("09:00-15:00");
      Ticks t;
      for (std::size_t i = 0; i < prices.size(); ++i) t.Add(20240311, 90000 + static_cast<std::uint32_t>(i), prices[i]);
      BarStream stream(calendar, sessions, {FreqMin1, false});
      const TickColumns all = t.Columns();
      BarColumns out = stream.Push(Slice(all, 0, cut));
      Append(out, stream.Push(Slice(all, cut, prices.size() - cut)));
      Append(out, stream.Finish());
      ASSERT_EQ(out.low.size(), 1u);
      EXPECT_TRUE(SameDouble(out.low[0], *low)) << "cut " << cut;
      EXPECT_TRUE(SameDouble(out.high[0], *high)) << "cut " << cut;
    }
  }
}

// The parity contract over generated histories: any chunking, AdvanceTo to
// the next tick's moment, copies and restores in between give BuildBars'
// bars and summary.
TEST(BarStream, EqualsTheWholeHistoryCallUnderAnyChunking) {
  const char* const kTemplates[] = {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00",
                                    "17:00-16:00; night=previous-calendar-day", "09:30-11:30,13:00-15:00"};
  const struct {
    FrequencyType freq;
    std::uint32_t slotSeconds;
    bool fill;
    BarRules rules;
  } kCases[] = {
      {FreqMin1, 0, false, {}},
      {FreqMin1, 0, true, {}},
      {FreqMin5, 0, true, {KUtil::BreakTicks::NextSlot, KUtil::SessionEndTicks::NextSlot, KUtil::BarLabel::SlotStart}},
      {FreqMin30, 0, false, {KUtil::BreakTicks::NextSlot, KUtil::SessionEndTicks::LastSlot, KUtil::BarLabel::SlotEnd}},
      {FreqMin60, 0, true, {KUtil::BreakTicks::LeftOut, KUtil::SessionEndTicks::NextSlot, KUtil::BarLabel::SlotEnd}},
      {FreqSec5, 0, false, {}},
      {FreqMin1, 90, true, {}},
      {FreqDay, 0, false, {}},
      {FreqDay, 0, true, {KUtil::BreakTicks::NextSlot, KUtil::SessionEndTicks::NextSlot, KUtil::BarLabel::SlotEnd}},
  };
  const std::uint32_t seed = 11;
  std::mt19937 rng(seed);
  for (const char* text : kTemplates) {
    const SessionTemplate sessions = ParseSessionTemplate(text);
    for (const auto& c : kCases) {
      BarRules rules = c.rules;
      rules.slotSeconds = c.slotSeconds;
      const BarOptions options{c.freq, c.fill};
      const History h = Generate(rng, 40, 12, 25);
      const TickColumns ticks = h.ticks.Columns();
      const auto whole = KUtil::BuildBars(ticks, h.calendar, sessions, options, rules);
      ASSERT_TRUE(whole.summary.sorted);
      for (const std::size_t largest : {std::size_t{1}, std::size_t{7}, std::size_t{400}}) {
        SCOPED_TRACE(std::string(text) + " freq " + std::to_string(c.freq) + " fill " + std::to_string(c.fill) +
                     " rules " + std::to_string(static_cast<int>(rules.breaks)) +
                     std::to_string(static_cast<int>(rules.sessionEnd)) +
                     std::to_string(static_cast<int>(rules.label)) + " chunks up to " + std::to_string(largest) +
                     " seed " + std::to_string(seed));
        BarStream stream(h.calendar, sessions, options, rules);
        const BarColumns out = Streamed(rng, ticks, h.calendar, sessions, options, rules, largest, stream);
        ExpectSameBars(out, whole.bars);
        const auto summary = stream.Summary();
        ExpectSameSummary(summary.bars, whole.summary);
        EXPECT_EQ(summary.late, 0u);
      }
    }
  }
}

// With a trading-date column the stream takes the walk's general step.
TEST(BarStream, EqualsTheWholeHistoryCallWithTradingDates) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  const std::uint32_t seed = 5;
  std::mt19937 rng(seed);
  for (const bool fill : {false, true}) {
    SCOPED_TRACE("fill " + std::to_string(fill) + " seed " + std::to_string(seed));
    History h = Generate(rng, 30, 12, 20);
    for (std::size_t i = 0; i < h.ticks.date.size(); ++i) {
      const auto day = KUtil::FindTradingDay(h.calendar, sessions, h.ticks.date[i], h.ticks.time[i]);
      h.ticks.tradeDate.push_back(rng() % 30 == 0 || day == KUtil::InvalidValue ? h.ticks.date[i] : day);
    }
    const TickColumns ticks = h.ticks.Columns();
    const auto whole = KUtil::BuildBars(ticks, h.calendar, sessions, {FreqMin5, fill}, BarRules{});
    EXPECT_GT(whole.summary.tradeDateMismatch, 0u);
    BarStream stream(h.calendar, sessions, {FreqMin5, fill});
    const BarColumns out = Streamed(rng, ticks, h.calendar, sessions, {FreqMin5, fill}, {}, 50, stream);
    ExpectSameBars(out, whole.bars);
    ExpectSameSummary(stream.Summary().bars, whole.summary);
  }
}

// A history cut at trading-day bounds into pieces, each piece's stream
// restored from the saved state of the piece before in a fresh stream:
// the pieces' bars, fill bars included, are the whole history's.
TEST(BarStream, PiecesOfDaysContinueFromThePreviousPiece) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  const std::uint32_t seed = 23;
  std::mt19937 rng(seed);
  for (const bool fill : {false, true}) {
    SCOPED_TRACE("fill " + std::to_string(fill) + " seed " + std::to_string(seed));
    const History h = Generate(rng, 30, 10, 30);
    const TickColumns ticks = h.ticks.Columns();
    const auto whole = KUtil::BuildBars(ticks, h.calendar, sessions, {FreqMin5, fill}, BarRules{});
    // Cut before the first tick of every fifth trading day.
    std::vector<std::size_t> cuts;
    std::uint32_t lastDay = 0;
    std::size_t days = 0;
    for (std::size_t i = 0; i < h.ticks.date.size(); ++i) {
      const auto day = KUtil::FindTradingDay(h.calendar, sessions, h.ticks.date[i], h.ticks.time[i]);
      if (day == KUtil::InvalidValue || day == lastDay) continue;
      lastDay = day;
      if (++days % 5 == 0) cuts.push_back(i);
    }
    cuts.push_back(h.ticks.date.size());
    ASSERT_GT(cuts.size(), 3u);
    BarColumns out;
    std::vector<std::uint8_t> carried;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      BarStream piece = carried.empty() ? BarStream(h.calendar, sessions, {FreqMin5, fill})
                                        : BarStream::Restore(carried, h.calendar, sessions);
      Append(out, piece.Push(Slice(ticks, from, cut - from)));
      if (cut == h.ticks.date.size()) {
        Append(out, piece.Finish());
        ExpectSameSummary(piece.Summary().bars, whole.summary);
      }
      carried = piece.Save();
      from = cut;
    }
    ExpectSameBars(out, whole.bars);
  }
}

// Closing on time: the last slot of a session holds a tick at its end, so
// it closes only past the end, or at the end plus the close delay.
TEST(BarStream, ClosesSlotsOnTime) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  const struct {
    const char* name;
    std::uint32_t tickTime;  // one tick on 2024-03-11
    std::uint32_t delay;
    std::uint32_t advanceTo;
    std::size_t closed;      // bars AdvanceTo emits
  } kCases[] = {
      {"an ordinary slot closes at its end", 90030, 0, 90100, 1},
      {"not before its end", 90030, 0, 90059, 0},
      {"with a delay, at its end plus the delay", 90030, 5, 90105, 1},
      {"with a delay, not at its end", 90030, 5, 90104, 0},
      {"a session's last slot holds its end", 101430, 0, 101500, 0},
      {"and closes past it", 101430, 0, 101501, 1},
      {"a tick at the end itself", 101500, 0, 101500, 0},
      {"closes past the end", 101500, 0, 101501, 1},
      {"a session's last slot with a delay", 101500, 3, 101502, 0},
      {"closes at its end plus the delay", 101500, 3, 101503, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BarStreamOptions so;
    so.closeDelay = c.delay;
    BarStream stream(calendar, sessions, {FreqMin1, false}, {}, so);
    Ticks t;
    t.Add(20240311, c.tickTime, 10.0);
    EXPECT_EQ(stream.Push(t.Columns()).open.size(), 0u);
    EXPECT_EQ(stream.Forming().open.size(), 1u);
    EXPECT_EQ(stream.AdvanceTo(20240311, c.advanceTo).open.size(), c.closed);
    EXPECT_EQ(stream.Forming().open.size(), 1 - c.closed);
    // Whatever closed when, the stream's bars are BuildBars' bars.
    BarColumns out;
    Append(out, stream.Finish());
    EXPECT_EQ(out.open.size(), 1 - c.closed);
  }
}

// A tick exactly at a session's end after AdvanceTo(end) still falls into
// that session's last bar; after AdvanceTo past the end it is late.
TEST(BarStream, TickAtTheSessionEndAroundAdvanceTo) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  Ticks first;
  first.Add(20240311, 101430, 10.0);
  Ticks atEnd;
  atEnd.Add(20240311, 101500, 12.0, 2);
  Ticks both = first;
  both.Add(20240311, 101500, 12.0, 2);
  const auto whole = KUtil::BuildBars(both.Columns(), calendar, sessions, {FreqMin1, false});
  ASSERT_EQ(whole.bars.open.size(), 1u);

  BarStream before(calendar, sessions, {FreqMin1, false});
  BarColumns out = before.Push(first.Columns());
  Append(out, before.AdvanceTo(20240311, 101500));
  Append(out, before.Push(atEnd.Columns()));
  Append(out, before.Finish());
  ExpectSameBars(out, whole.bars);

  BarStream after(calendar, sessions, {FreqMin1, false});
  out = after.Push(first.Columns());
  Append(out, after.AdvanceTo(20240311, 101501));
  Append(out, after.Push(atEnd.Columns()));
  Append(out, after.Finish());
  ASSERT_EQ(out.open.size(), 1u);
  EXPECT_EQ(out.volume[0], 1.0);
  EXPECT_EQ(after.Summary().late, 1u);
  EXPECT_EQ(after.Summary().lateDropped, 1u);
}

// With fill bars, AdvanceTo emits the fill bar of each empty slot it closes;
// the next tick's bar follows without repeating them.
TEST(BarStream, AdvanceToEmitsFillBarsOfPassedSlots) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  Ticks t;
  t.Add(20240311, 90010, 10.0);
  t.Add(20240311, 90520, 11.0);
  const auto whole = KUtil::BuildBars(t.Columns(), calendar, sessions, {FreqMin1, true});
  ASSERT_EQ(whole.bars.open.size(), 6u);
  BarStream stream(calendar, sessions, {FreqMin1, true});
  const TickColumns all = t.Columns();
  EXPECT_EQ(stream.Push(Slice(all, 0, 1)).open.size(), 0u);
  const BarColumns advanced = stream.AdvanceTo(20240311, 90300);
  EXPECT_EQ(advanced.open.size(), 3u);  // 09:00 real, 09:01 and 09:02 filled
  BarColumns out = advanced;
  Append(out, stream.Push(Slice(all, 1, 1)));
  Append(out, stream.Finish());
  ExpectSameBars(out, whole.bars);
  // Past the last tick AdvanceTo goes on filling: the live view of quiet slots.
  BarStream live(calendar, sessions, {FreqMin1, true});
  EXPECT_EQ(live.Push(all).open.size(), 1u);
  // 09:01 to 09:04 filled, 09:05 real, 09:06 to 09:09 filled
  EXPECT_EQ(live.AdvanceTo(20240311, 91000).open.size(), 9u);
}

// Late ticks: dropped and counted, or refused with the stream left as it
// was; ticks that go back into the open slot are folded, those in a break
// or on a holiday are left out as by BuildBars.
TEST(BarStream, TakesLateTicksByItsPolicy) {
  const TradingCalendar calendar{KUtil::WeekdaySaturday | KUtil::WeekdaySunday, {20240312}, {}};
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  Ticks t;
  t.Add(20240311, 90010, 10.0);
  t.Add(20240311, 90530, 11.0);
  t.Add(20240311, 90510, 9.0);   // back within the open slot: folded
  t.Add(20240311, 90030, 50.0);  // late
  t.Add(20240311, 90559, 12.0);
  t.Add(20240311, 102000, 50.0);  // in the break: left out
  t.Add(20240312, 90000, 50.0);  // on the holiday, after the break tick

  BarStream drop(calendar, sessions, {FreqMin1, false});
  BarColumns out = drop.Push(t.Columns());
  Append(out, drop.Finish());
  ASSERT_EQ(out.open.size(), 2u);
  EXPECT_EQ(out.open[1], 11.0);
  EXPECT_EQ(out.low[1], 9.0);
  EXPECT_EQ(out.close[1], 12.0);
  EXPECT_EQ(out.volume[1], 3.0);
  const auto s = drop.Summary();
  EXPECT_EQ(s.late, 1u);
  EXPECT_EQ(s.lateDropped, 1u);
  EXPECT_EQ(s.bars.outsideSessions, 1u);
  EXPECT_EQ(s.bars.nonTradingDay, 1u);
  EXPECT_EQ(s.bars.used, 4u);
  EXPECT_EQ(s.bars.firstLeftOut, 3u);
  EXPECT_EQ(s.bars.used + s.bars.outsideSessions + s.bars.nonTradingDay + s.lateDropped, s.bars.ticks);

  BarStreamOptions refuse;
  refuse.late = LateTicks::Error;
  BarStream error(calendar, sessions, {FreqMin1, false}, {}, refuse);
  const TickColumns all = t.Columns();
  error.Push(Slice(all, 0, 2));
  const auto saved = error.Save();
  EXPECT_THROW(
      {
        try {
          error.Push(Slice(all, 2, 2));
        } catch (const std::invalid_argument& e) {
          EXPECT_NE(std::string(e.what()).find("row 1"), std::string::npos) << e.what();
          EXPECT_NE(std::string(e.what()).find("late"), std::string::npos) << e.what();
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_EQ(error.Save(), saved);  // as it was before the refused chunk
}

// Late ticks revised into their closed bars: the last version of every bar
// is the bar of the whole-history call, which sorts the ticks (open and close
// follow moments; whole volumes, so the sums do not depend on the order).
TEST(BarStream, RevisionsGiveTheBarsOfTheSortedTicks) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  const std::uint32_t seed = 29;
  std::mt19937 rng(seed);
  const struct {
    FrequencyType freq;
    bool fill;
    bool withTradeDates;
  } kCases[] = {{FreqMin1, false, false}, {FreqMin1, true, false}, {FreqMin5, false, false},
                {FreqMin5, true, true},   {FreqMin30, true, false}, {FreqMin1, false, true}};
  for (const auto& [freq, fill, withTradeDates] : kCases) {
    {
      SCOPED_TRACE("freq " + std::to_string(freq) + " fill " + std::to_string(fill) + " trading dates " +
                   std::to_string(withTradeDates) + " seed " + std::to_string(seed));
      const History h = Generate(rng, 20, 10, 1 << 30);  // no NaN prices
      // A tick in 12, from the second day on, comes a day or more late.
      Ticks given;
      std::vector<std::pair<std::size_t, std::size_t>> held;  // (tick, comes before this tick)
      const std::size_t n = h.ticks.date.size();
      std::size_t next = 0;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < held.size();) {
          if (held[k].second == i) {
            const std::size_t t = held[k].first;
            given.Add(h.ticks.date[t], h.ticks.time[t], h.ticks.price[t], h.ticks.volume[t]);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
          } else {
            ++k;
          }
        }
        if (h.ticks.date[i] > h.ticks.date[0] + 1 && rng() % 12 == 0) {
          std::size_t j = std::max(i + 1, next);
          while (j < n && h.ticks.date[j] <= h.ticks.date[i] + 1) ++j;  // a later date than the next
          next = j;
          held.push_back({i, j});
          continue;
        }
        given.Add(h.ticks.date[i], h.ticks.time[i], h.ticks.price[i], h.ticks.volume[i]);
      }
      for (const auto& [t, at] : held) given.Add(h.ticks.date[t], h.ticks.time[t], h.ticks.price[t], h.ticks.volume[t]);
      ASSERT_EQ(given.date.size(), n);
      if (withTradeDates) {
        // Each tick's own trading day: the walk's general step.
        for (std::size_t i = 0; i < n; ++i) {
          const auto day = KUtil::FindTradingDay(h.calendar, sessions, given.date[i], given.time[i]);
          given.tradeDate.push_back(day == KUtil::InvalidValue ? given.date[i] : day);
        }
      }
      // The whole-history call sorts them (stable: a late tick after the
      // ticks of its moment given before it).
      const auto whole = KUtil::BuildBars(given.Columns(), h.calendar, sessions, {freq, fill}, BarRules{});
      ASSERT_FALSE(whole.summary.sorted);

      BarStreamOptions so;
      so.late = LateTicks::Revise;
      so.reviseWindow = 1000000;
      BarStream stream(h.calendar, sessions, {freq, fill}, {}, so);
      const BarColumns out =
          Streamed(rng, given.Columns(), h.calendar, sessions, {freq, fill}, {}, 30, stream, /*advance=*/false);
      // The last version of each bar, by its stamp.
      std::map<std::uint64_t, std::size_t> last;
      for (std::size_t r = 0; r < out.open.size(); ++r) {
        last[std::uint64_t{out.calendarDate[r]} * 1000000 + out.timeOfDay[r]] = r;
      }
      BarColumns final;
      for (const auto& [stamp, r] : last) {
        BarColumns one;
        one.tradeDate = {out.tradeDate[r]};
        one.calendarDate = {out.calendarDate[r]};
        one.timeOfDay = {out.timeOfDay[r]};
        one.open = {out.open[r]};
        one.high = {out.high[r]};
        one.low = {out.low[r]};
        one.close = {out.close[r]};
        one.volume = {out.volume[r]};
        one.flags = {out.flags[r] & ~KUtil::BarRevisedFlag};
        Append(final, one);
      }
      ExpectSameBars(final, whole.bars);
      const auto summary = stream.Summary();
      EXPECT_GT(summary.late, 0u);
      EXPECT_GT(summary.revisions, 0u);
      EXPECT_EQ(summary.lateDropped, 0u);
      EXPECT_EQ(summary.bars.used, whole.summary.used);
    }
  }
}

// A revised last bar's close is the close of the fill bars after it, those
// emitted again and those still to come; a late tick older than the window
// is dropped.
TEST(BarStream, RevisionCarriesItsCloseToTheFillBars) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  BarStreamOptions so;
  so.late = LateTicks::Revise;
  so.reviseWindow = 3;
  BarStream stream(calendar, sessions, {FreqMin1, true}, {}, so);
  Ticks t;
  t.Add(20240311, 90010, 10.0);
  EXPECT_EQ(stream.Push(t.Columns()).open.size(), 0u);
  EXPECT_EQ(stream.AdvanceTo(20240311, 90300).open.size(), 3u);  // 09:00, fills 09:01 and 09:02
  Ticks late;
  late.Add(20240311, 90050, 12.0, 2);
  const BarColumns revised = stream.Push(late.Columns());
  ASSERT_EQ(revised.open.size(), 3u);  // 09:00 again, then its two fill bars
  EXPECT_EQ(revised.timeOfDay[0], 90000u);
  EXPECT_EQ(revised.close[0], 12.0);
  EXPECT_EQ(revised.volume[0], 3.0);
  EXPECT_EQ(revised.close[2], 12.0);
  for (const std::int32_t f : revised.flags) EXPECT_NE(f & KUtil::BarRevisedFlag, 0);
  Ticks later;
  later.Add(20240311, 90510, 11.0);
  EXPECT_EQ(stream.Push(later.Columns()).open.size(), 0u);
  const BarColumns end = stream.Finish();
  ASSERT_EQ(end.open.size(), 3u);  // 09:03 and 09:04 filled at the revised close, then 09:05
  EXPECT_EQ(end.close[0], 12.0);
  EXPECT_EQ(end.close[1], 12.0);
  EXPECT_EQ(end.close[2], 11.0);
  // A tick before the three bars kept is dropped.
  BarStream narrow(calendar, sessions, {FreqMin1, true}, {}, so);
  narrow.Push(t.Columns());
  narrow.AdvanceTo(20240311, 90500);  // 09:00, fills 09:01 to 09:04: 09:00 leaves the window
  EXPECT_EQ(narrow.Push(late.Columns()).open.size(), 0u);
  EXPECT_EQ(narrow.Summary().lateDropped, 1u);
  EXPECT_EQ(narrow.Summary().revisions, 0u);
}

// With checkValues a bad price or volume is refused by row wherever the walk
// meets it (its tight loop, its general step, a lone tick, a push with
// trading dates), before a late tick met earlier; the stream and the
// caller's columns stay as they were, and the good ticks pushed after give
// the whole-history call's bars.
TEST(BarStream, RefusesBadValuesLeavingTheStreamAsItWas) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:30");
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::size_t row;
    bool price;  // else the volume
    double value;
    LateTicks late;
    bool tradeDates;
    std::size_t chunk;  // ticks a push
    const char* message;
    bool byValues = false;  // the bad tick pushed by its values (chunk 1)
  } kCases[] = {
      {"tight loop, NaN price", 1, true, kNaN, LateTicks::Drop, false, 6, "row 1: field price: not a finite"},
      {"general step, infinite price", 2, true, -kInf, LateTicks::Drop, false, 6, "row 2: field price"},
      {"tight loop, negative volume", 3, false, -1.0, LateTicks::Drop, false, 6, "row 3: field volume: -1"},
      {"NaN volume", 5, false, kNaN, LateTicks::Drop, false, 6, "row 5: field volume: not a finite"},
      {"after a late tick refused", 5, true, kNaN, LateTicks::Error, false, 6, "row 5: field price"},
      {"after a late tick revised", 5, true, kNaN, LateTicks::Revise, false, 6, "row 5: field price"},
      {"trading dates", 3, true, kInf, LateTicks::Drop, true, 6, "row 3: field price"},
      {"a lone tick in the open slot", 1, true, kNaN, LateTicks::Drop, false, 1, "row 0: field price"},
      {"a lone tick closing a bar", 2, false, -0.5, LateTicks::Drop, false, 1, "row 0: field volume"},
      {"a tick by its values in the open slot", 1, true, kNaN, LateTicks::Drop, false, 1, "row 0: field price", true},
      {"a tick by its values closing a bar", 2, false, -0.5, LateTicks::Drop, false, 1, "row 0: field volume", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ticks before;  // pushed first: the bars of 09:00 and the open 09:01
    before.Add(20240311, 90000, 9.0);
    before.Add(20240311, 90100, 9.5);
    Ticks t;
    t.Add(20240311, 90110, 10.0);
    t.Add(20240311, 90111, 10.5, 2);  // in the tight loop's window
    t.Add(20240311, 90200, 11.0);     // a new slot: the general step
    t.Add(20240311, 90201, 11.5, 3);
    t.Add(20240311, 90030, 12.0);     // late
    t.Add(20240311, 90202, 12.5);
    if (c.tradeDates) {
      before.tradeDate.assign(before.date.size(), 20240311);
      t.tradeDate.assign(t.date.size(), 20240311);
    }
    Ticks bad = t;
    (c.price ? bad.price : bad.volume)[c.row] = c.value;
    BarRules rules;
    rules.checkValues = true;
    BarStreamOptions so;
    so.late = c.late;
    so.reviseWindow = c.late == LateTicks::Revise ? 4 : 0;
    BarStream stream(calendar, sessions, {FreqMin1, false}, rules, so);
    BarColumns out;
    stream.Push(before.Columns(), out);
    const TickColumns good = t.Columns();
    const TickColumns wrong = bad.Columns();
    // The good ticks before the bad one's chunk.
    const std::size_t from = c.row / c.chunk * c.chunk;
    for (std::size_t at = 0; at < from; at += c.chunk) stream.Push(Slice(good, at, c.chunk), out);
    const auto saved = stream.Save();
    const BarColumns had = out;
    try {
      if (c.byValues) {
        stream.PushTick(wrong.calendarDate[from], wrong.timeOfDay[from], wrong.price[from], wrong.volume[from], out);
      } else {
        stream.Push(Slice(wrong, from, std::min(c.chunk, t.date.size() - from)), out);
      }
      ADD_FAILURE() << "the bad value was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(stream.Save(), saved);
    ExpectSameBars(out, had);
    for (std::size_t at = from; at < t.date.size(); at += c.chunk) {
      const TickColumns chunk = Slice(good, at, std::min(c.chunk, t.date.size() - at));
      if (c.late == LateTicks::Error && at <= 4 && 4 < at + chunk.count) {
        EXPECT_THROW(stream.Push(chunk, out), std::invalid_argument);  // the late tick
        stream.Push(Slice(good, at, 4 - at), out);
        stream.Push(Slice(good, 5, at + chunk.count - 5), out);
      } else {
        stream.Push(chunk, out);
      }
    }
    Append(out, stream.Finish());
    Ticks all = before;
    for (std::size_t i = 0; i < t.date.size(); ++i) {
      if (i == 4 && c.late != LateTicks::Revise) continue;  // the late tick, left out
      all.Add(t.date[i], t.time[i], t.price[i], t.volume[i]);
      if (c.tradeDates) all.tradeDate.push_back(20240311);
    }
    const auto whole = KUtil::BuildBars(all.Columns(), calendar, sessions, {FreqMin1, false}, rules);
    if (c.late == LateTicks::Revise) {
      // The revised 09:00 bar comes again after the first; the last versions are the whole call's.
      ASSERT_EQ(out.open.size(), whole.bars.open.size() + 1);
      EXPECT_EQ(out.flags[2] & KUtil::BarRevisedFlag, KUtil::BarRevisedFlag);
      EXPECT_EQ(out.close[2], whole.bars.close[0]);
      EXPECT_EQ(out.volume[2], whole.bars.volume[0]);
    } else {
      ExpectSameBars(out, whole.bars);
    }
  }
}

// Ticks of a repeated local hour (a fall-back from UTC-4 to UTC-5 at 02:00)
// told with their instants: the second pass goes back in local time into
// closed slots but not in instant, so it is never late whatever the policy;
// it revises the bars, whose last versions are the whole-history call's
// over the local ticks, which it sorts. A tick that goes back in instant too
// is late as before.
TEST(BarStream, TicksOnTheInstantAreNotLateInARepeatedHour) {
  const TradingCalendar calendar{0, {}, {}};
  const SessionTemplate sessions = ParseSessionTemplate("00:00-03:00");
  Ticks t;
  std::vector<std::int64_t> instants;
  const auto add = [&](std::uint32_t time, std::int64_t offsetHours, double price, double volume) {
    t.Add(20241103, time, price, volume);
    const std::int64_t local = time / 10000 * 3600 + time / 100 % 100 * 60 + time % 100;
    instants.push_back(1730592000 + local + offsetHours * 3600);  // seconds since 1970
  };
  std::mt19937 rng(7);
  for (std::uint32_t minute = 30; minute < 120; ++minute) {  // 00:30 to 01:59 in EDT
    for (std::uint32_t second : {10u, 40u}) {
      add(minute / 60 * 10000 + minute % 60 * 100 + second, 4, 100.0 + rng() % 50 * 0.5, 1.0 + rng() % 9);
    }
  }
  for (std::uint32_t minute = 60; minute < 150; minute += 3) {  // 01:00 to 02:27 in EST
    add(minute / 60 * 10000 + minute % 60 * 100 + 45, 5, 100.0 + rng() % 50 * 0.5, 1.0 + rng() % 9);
  }
  const TickColumns all = t.Columns();
  const auto whole = KUtil::BuildBars(all, calendar, sessions, {FreqMin1, false}, BarRules{});
  ASSERT_FALSE(whole.summary.sorted);
  const struct {
    LateTicks late;
    std::uint32_t window;
    std::size_t chunk;
    bool restore;  // after every push
  } kCases[] = {
      {LateTicks::Drop, 0, 1, false},   {LateTicks::Drop, 0, 2, true},  {LateTicks::Error, 0, 7, false},
      {LateTicks::Revise, 3, 1, true},  {LateTicks::Drop, 0, 500, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("late " + std::to_string(static_cast<int>(c.late)) + " chunk " + std::to_string(c.chunk) +
                 " restore " + std::to_string(c.restore));
    BarStream stream(calendar, sessions, {FreqMin1, false}, {}, {0, c.late, c.window});
    BarColumns out;
    for (std::size_t at = 0; at < all.count; at += c.chunk) {
      const std::size_t n = std::min(c.chunk, all.count - at);
      stream.Push(Slice(all, at, n), instants.data() + at, out);
      if (c.restore) stream = BarStream::Restore(stream.Save(), calendar, sessions);
    }
    Append(out, stream.Finish());
    const auto summary = stream.Summary();
    EXPECT_EQ(summary.late, 0u);
    EXPECT_GT(summary.revisions, 0u);
    // outOfOrder is left out: the stream counts every tick before the latest
    // moment met, which the whole call counts otherwise for sorted input.
    EXPECT_EQ(summary.bars.used, whole.summary.used);
    EXPECT_EQ(summary.bars.bars, whole.summary.bars);
    EXPECT_EQ(summary.bars.ticks, whole.summary.ticks);
    EXPECT_EQ(summary.lateDropped, 0u);
    std::map<std::uint32_t, std::size_t> lastVersion;  // time of day -> row
    for (std::size_t i = 0; i < out.open.size(); ++i) lastVersion[out.timeOfDay[i]] = i;
    BarColumns last;
    for (const auto& entry : lastVersion) {
      const std::size_t i = entry.second;
      const auto one = [&](auto& to, const auto& from) { to.push_back(from[i]); };
      one(last.tradeDate, out.tradeDate);
      one(last.calendarDate, out.calendarDate);
      one(last.timeOfDay, out.timeOfDay);
      one(last.open, out.open);
      one(last.high, out.high);
      one(last.low, out.low);
      one(last.close, out.close);
      one(last.volume, out.volume);
      last.flags.push_back(out.flags[i] & ~KUtil::BarRevisedFlag);
    }
    ExpectSameBars(last, whole.bars);

    // A tick that goes back in instant as well is late.
    BarStream again(calendar, sessions, {FreqMin1, false}, {}, {0, c.late, c.window});
    BarColumns ignored;
    again.Push(Slice(all, 0, 100), instants.data(), ignored);
    const std::int64_t before = instants[10];
    if (c.late == LateTicks::Error) {
      EXPECT_THROW(again.Push(Slice(all, 10, 1), &before, ignored), std::invalid_argument);
    } else {
      again.Push(Slice(all, 10, 1), &before, ignored);
      EXPECT_EQ(again.Summary().late, 1u);
    }
  }
  BarStream stream(calendar, sessions, {FreqMin1, false});
  BarColumns out;
  EXPECT_THROW(stream.Push(all, nullptr, out), std::invalid_argument);
}

// Bytes saved in the first layout, which had no instants (version 1, and no
// flag and latest instant before the count of bars kept), restore and
// continue as the stream saved.
// The layouts before the last: version 2 had no fields after the kept bars
// (the fields given, 4 bytes, the multiplier, 8, and the open bar's fold of
// them, 84), version 1 neither the instants before the kept bars' count (a
// flag and 8 bytes). A stream without fields restores from them as it was.
TEST(BarStream, RestoresTheFirstLayouts) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:30");
  Ticks t;
  for (std::uint32_t i = 0; i < 40; ++i) t.Add(20240311, 90000 + i / 6 * 100 + i % 6 * 7, 10.0 + i % 5, 1);
  const TickColumns all = t.Columns();
  BarStream stream(calendar, sessions, {FreqMin1, true});
  stream.Push(Slice(all, 0, 20));
  const std::vector<std::uint8_t> saved = stream.Save();
  constexpr std::size_t kFieldTail = 4 + 8 + 84;
  ASSERT_GT(saved.size(), 4u + 4u + 17u + kFieldTail);
  BarColumns a = stream.Push(Slice(all, 20, 20));
  Append(a, stream.Finish());
  for (const std::uint8_t version : {std::uint8_t{2}, std::uint8_t{1}}) {
    SCOPED_TRACE(int{version});
    std::vector<std::uint8_t> bytes = saved;
    bytes.erase(bytes.end() - kFieldTail, bytes.end());
    bytes[4] = version;  // the version, little-endian after the mark
    if (version == 1) bytes.erase(bytes.end() - 17, bytes.end() - 8);
    BarStream restored = BarStream::Restore(bytes, calendar, sessions);
    EXPECT_EQ(restored.Save(), saved);
    BarColumns b = restored.Push(Slice(all, 20, 20));
    Append(b, restored.Finish());
    ExpectSameBars(b, a);
    bytes[4] = 4;
    EXPECT_THROW(BarStream::Restore(bytes, calendar, sessions), std::invalid_argument);
  }
}

// A stream fed one tick a push saves the bytes of one fed the same ticks in
// one chunk, mid-bar too (the open bar's carried choice of extremes is the
// same whichever path folded its ticks), NaN prices among them. The revise
// policy keeps the open bar's tick moments on both paths.
TEST(BarStream, LoneTicksSaveTheBytesOfOneChunk) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:30");
  const double kNaN = std::nan("");
  const struct {
    const char* name;
    std::vector<double> prices;
  } kCases[] = {
      {"ordered", {10.0, 12.0, 9.5, 11.0, 10.5, 13.0, 9.0}},
      {"a NaN among them", {10.0, 12.0, kNaN, 11.0, 8.0, 13.0, 9.0}},
      {"a NaN first", {kNaN, 12.0, 9.5, 11.0, 10.5, 13.0, 9.0}},
  };
  for (const auto& c : kCases) {
    for (std::size_t n = 1; n <= c.prices.size(); ++n) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " ticks");
      Ticks t;
      for (std::size_t i = 0; i < n; ++i) t.Add(20240311, 90000 + static_cast<std::uint32_t>(i) * 7, c.prices[i], 1);
      const TickColumns all = t.Columns();
      const BarStreamOptions revising{0, LateTicks::Revise, 3};
      BarStream lone(calendar, sessions, {FreqMin1, false}, {}, revising);
      for (std::size_t i = 0; i < n; ++i) lone.Push(Slice(all, i, 1));
      BarStream chunk(calendar, sessions, {FreqMin1, false}, {}, revising);
      chunk.Push(all);
      EXPECT_EQ(lone.Save(), chunk.Save());
    }
  }
}

TEST(BarStream, RefusesMisuse) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:30");
  BarStream stream(calendar, sessions, {FreqMin1, false});
  stream.AdvanceTo(20240311, 100000);
  EXPECT_THROW(stream.AdvanceTo(20240311, 95959), std::logic_error);
  EXPECT_THROW(stream.AdvanceTo(20240311, 96000), std::invalid_argument);
  stream.Finish();
  EXPECT_THROW(stream.Push(TickColumns{}), std::logic_error);
  EXPECT_THROW(stream.Finish(), std::logic_error);
  EXPECT_THROW(BarStream(calendar, sessions, {FreqMin1, false}, {}, {0, LateTicks::Drop, 3}), std::invalid_argument);
  EXPECT_THROW(BarStream(calendar, ParseSessionTemplate("09:00-11:30"), {static_cast<FrequencyType>(12345), false}),
               std::invalid_argument);
}

TEST(BarStream, RestoreRefusesAnotherCalendarOrTemplate) {
  const TradingCalendar calendar{KUtil::WeekdaySaturday | KUtil::WeekdaySunday, {20240312}, {}};
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  BarStream stream(calendar, sessions, {FreqMin5, true});
  Ticks t;
  t.Add(20240311, 90010, 10.0);
  stream.Push(t.Columns());
  const auto bytes = stream.Save();
  const TradingCalendar reordered{KUtil::WeekdaySaturday | KUtil::WeekdaySunday, {20240312}, {}};
  EXPECT_NO_THROW(BarStream::Restore(bytes, reordered, sessions));
  const TradingCalendar otherHoliday{KUtil::WeekdaySaturday | KUtil::WeekdaySunday, {20240313}, {}};
  EXPECT_THROW(BarStream::Restore(bytes, otherHoliday, sessions), std::invalid_argument);
  EXPECT_THROW(BarStream::Restore(bytes, calendar, ParseSessionTemplate("09:00-10:15,10:30-11:35")),
               std::invalid_argument);
  // Cut or lengthened bytes, and another mark, are not a saved stream.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } kBad[] = {
      {"empty", {}},
      {"cut", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)},
      {"longer", [&] { auto b = bytes; b.push_back(0); return b; }()},
      {"another mark", [&] { auto b = bytes; b[0] = 'X'; return b; }()},
      {"another version", [&] { auto b = bytes; b[4] = 9; return b; }()},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(BarStream::Restore(c.bytes, calendar, sessions), std::invalid_argument);
  }
}

// ---- Streams with fields

bool SameDoubles(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void ExpectSameFields(const KUtil::InfoBarColumns& got, const KUtil::InfoBarColumns& want) {
  ExpectSameBars(got.bars, want.bars);
  EXPECT_TRUE(SameDoubles(got.turnover, want.turnover));
  EXPECT_TRUE(SameDoubles(got.vwap, want.vwap));
  EXPECT_TRUE(SameDoubles(got.buyVolume, want.buyVolume));
  EXPECT_TRUE(SameDoubles(got.sellVolume, want.sellVolume));
  EXPECT_TRUE(SameDoubles(got.openInterest, want.openInterest));
  EXPECT_EQ(got.trades, want.trades);
  EXPECT_EQ(got.ticks, want.ticks);
  EXPECT_EQ(got.firstTime, want.firstTime);
  EXPECT_EQ(got.lastTime, want.lastTime);
}

// The columns of a history's fields: a side and an open interest a tick.
struct FieldColumns {
  std::vector<std::int8_t> sides;
  std::vector<double> interest;
};

FieldColumns FieldColumnsOf(std::mt19937& rng, std::size_t n) {
  FieldColumns c;
  double interest = 5000.0;
  for (std::size_t i = 0; i < n; ++i) {
    c.sides.push_back(static_cast<std::int8_t>(static_cast<int>(rng() % 3) - 1));
    interest += static_cast<double>(static_cast<int>(rng() % 7) - 3);
    c.interest.push_back(interest);
  }
  return c;
}

// Streamed with fields: random chunks (empty and single ticks among them),
// each with its slice of the sides (or none) and open interest; AdvanceTo
// the next tick's moment now and then; copies and restores in between; and
// now and then the forming bar with its fields against the whole-history
// call over the ticks so far, whose last bar it is.
KUtil::InfoBarColumns StreamedWithFields(std::mt19937& rng, const TickColumns& ticks, const FieldColumns& columns,
                                         bool withSides, const TradingCalendar& calendar,
                                         const SessionTemplate& sessions, const BarOptions& options,
                                         const BarRules& rules, const KUtil::BarFieldOptions& fields,
                                         std::size_t largest, BarStream& stream) {
  const std::size_t lastAdvance = LastBarStart(ticks, calendar, sessions, options, rules);
  const std::int8_t* sides = withSides ? columns.sides.data() : nullptr;
  KUtil::InfoBarColumns out;
  std::size_t at = 0;
  while (at < ticks.count) {
    const std::size_t n = std::min<std::size_t>(rng() % (largest + 1), ticks.count - at);
    const std::size_t rows = out.bars.open.size();
    const std::size_t appended =
        stream.Push(Slice(ticks, at, n), sides != nullptr ? sides + at : nullptr, columns.interest.data() + at, out);
    EXPECT_EQ(appended, out.bars.open.size() - rows);
    at += n;
    if (at < lastAdvance && rng() % 3 == 0 && Seconds(ticks.calendarDate[at], ticks.timeOfDay[at]) >= 0) {
      EXPECT_EQ(out.vwap.size(), out.bars.open.size());
      stream.AdvanceTo(ticks.calendarDate[at], ticks.timeOfDay[at], out);
    }
    if (rng() % 7 == 0) {
      const BarStream copy = stream;  // a copy continues as the original would
      stream = BarStream::Restore(copy.Save(), calendar, sessions);
    }
    if (rng() % 13 == 0) {
      const KUtil::InfoBarColumns forming = stream.FormingWithFields();
      if (!forming.bars.open.empty()) {
        BarOptions realOnly = options;
        realOnly.fillBars = false;
        const auto sofar = KUtil::BuildBarsWithFields(Slice(ticks, 0, at), calendar, sessions, realOnly, rules,
                                                      fields, sides, columns.interest.data())
                               .bars;
        const std::size_t last = sofar.bars.open.size() - 1;
        EXPECT_EQ(forming.bars.timeOfDay[0], sofar.bars.timeOfDay[last]);
        EXPECT_TRUE(SameDouble(forming.turnover[0], sofar.turnover[last]));
        EXPECT_TRUE(SameDouble(forming.vwap[0], sofar.vwap[last]));
        EXPECT_TRUE(SameDouble(forming.buyVolume[0], sofar.buyVolume[last]));
        EXPECT_EQ(forming.ticks[0], sofar.ticks[last]);
        EXPECT_EQ(forming.firstTime[0], sofar.firstTime[last]);
        EXPECT_EQ(forming.lastTime[0], sofar.lastTime[last]);
        EXPECT_TRUE(SameDouble(forming.openInterest[0], sofar.openInterest[last]));
      }
    }
  }
  stream.Finish(out);
  return out;
}

// The fields of a stream are those of one BuildBarsWithFields call under any
// chunking, AdvanceTo, copies and restores: the sums of a bar that spans
// chunks, the tick rule across them and its new start each trading day, the
// first and last ticks of chunks before, and the fill bars' open interest.
TEST(BarStream, FieldsEqualTheWholeHistoryCallUnderAnyChunking) {
  const char* const kTemplates[] = {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", "09:30-11:30,13:00-15:00"};
  const struct {
    FrequencyType freq;
    bool fill;
    BarRules rules;
  } kCases[] = {
      {FreqMin1, false, {}},
      {FreqMin1, true, {}},
      {FreqMin5, true, {KUtil::BreakTicks::NextSlot, KUtil::SessionEndTicks::NextSlot, KUtil::BarLabel::SlotStart}},
      {FreqMin60, true, {KUtil::BreakTicks::LeftOut, KUtil::SessionEndTicks::NextSlot, KUtil::BarLabel::SlotEnd}},
      {FreqDay, true, {}},
  };
  const std::uint32_t seed = 29;
  std::mt19937 rng(seed);
  KUtil::BarFieldOptions fields;
  fields.fields = KUtil::InfoFieldTimeBars;
  fields.multiplier = 2.5;
  for (const char* text : kTemplates) {
    const SessionTemplate sessions = ParseSessionTemplate(text);
    for (const auto& c : kCases) {
      const BarOptions options{c.freq, c.fill};
      const History h = Generate(rng, 30, 12, 25);
      const TickColumns ticks = h.ticks.Columns();
      const FieldColumns columns = FieldColumnsOf(rng, ticks.count);
      for (const bool withSides : {false, true}) {
        const auto whole = KUtil::BuildBarsWithFields(ticks, h.calendar, sessions, options, c.rules, fields,
                                                      withSides ? columns.sides.data() : nullptr,
                                                      columns.interest.data());
        for (const std::size_t largest : {std::size_t{1}, std::size_t{9}, std::size_t{400}}) {
          SCOPED_TRACE(std::string(text) + " freq " + std::to_string(c.freq) + " fill " + std::to_string(c.fill) +
                       " sides " + std::to_string(withSides) + " chunks up to " + std::to_string(largest) +
                       " seed " + std::to_string(seed));
          BarStream stream(h.calendar, sessions, options, c.rules, BarStreamOptions{}, fields);
          const auto out = StreamedWithFields(rng, ticks, columns, withSides, h.calendar, sessions, options,
                                              c.rules, fields, largest, stream);
          ExpectSameFields(out, whole.bars);
          ExpectSameSummary(stream.Summary().bars, whole.summary);
        }
      }
    }
  }
}

// Only the fields asked for; the calls without fields give the bars alone,
// and a stream without fields leaves the field columns empty.
TEST(BarStream, FieldsAskedForAndTheCallsWithoutThem) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:30");
  Ticks t;
  for (std::uint32_t i = 0; i < 40; ++i) t.Add(20240311, 90000 + i / 6 * 100 + i % 6 * 7, 10.0 + i % 5, 1 + i % 3);
  const TickColumns all = t.Columns();
  KUtil::BarFieldOptions fields;
  fields.fields = KUtil::InfoFieldVwap | KUtil::InfoFieldTrades;
  const auto whole = KUtil::BuildBarsWithFields(all, calendar, sessions, {FreqMin1, false}, {}, fields);
  BarStream stream(calendar, sessions, {FreqMin1, false}, {}, {}, fields);
  EXPECT_EQ(stream.Fields().fields, fields.fields);
  KUtil::InfoBarColumns out;
  stream.Push(Slice(all, 0, 25), nullptr, nullptr, out);
  stream.Push(Slice(all, 25, 15), nullptr, nullptr, out);
  stream.Finish(out);
  ExpectSameFields(out, whole.bars);
  EXPECT_TRUE(out.turnover.empty());
  EXPECT_TRUE(out.buyVolume.empty());

  BarStream plain(calendar, sessions, {FreqMin1, false}, {}, {}, fields);
  BarColumns bars = plain.Push(Slice(all, 0, 25));
  Append(bars, plain.Push(Slice(all, 25, 15)));
  Append(bars, plain.Finish());
  ExpectSameBars(bars, whole.bars.bars);

  BarStream without(calendar, sessions, {FreqMin1, false});
  KUtil::InfoBarColumns none;
  without.Push(all, nullptr, nullptr, none);
  without.Finish(none);
  ExpectSameBars(none.bars, whole.bars.bars);
  EXPECT_TRUE(none.vwap.empty());
  EXPECT_TRUE(none.trades.empty());
}

TEST(BarStream, FieldsRefuseWhatTheyCannotTake) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:30");
  Ticks t;
  for (std::uint32_t i = 0; i < 10; ++i) t.Add(20240311, 90000 + i * 13, 10.0 + i % 5, 1);
  const TickColumns all = t.Columns();
  const std::vector<std::int8_t> badSides = {0, 1, -1, 2, 0, 0, 0, 0, 0, 0};
  const struct {
    const char* what;
    std::uint32_t fields;
    double multiplier;
    BarStreamOptions streamOptions;
  } kRefused[] = {
      {"imbalance", KUtil::InfoFieldImbalance, 1.0, {}},
      {"unknown bits", 0x10000, 1.0, {}},
      {"multiplier 0", KUtil::InfoFieldVwap, 0.0, {}},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(BarStream(calendar, sessions, {FreqMin1, false}, {}, c.streamOptions, {c.fields, c.multiplier}),
                 std::invalid_argument);
  }
  BarStream stream(calendar, sessions, {FreqMin1, false}, {}, {},
                   {KUtil::InfoFieldBuyVolume | KUtil::InfoFieldOpenInterest, 1.0});
  KUtil::InfoBarColumns out;
  stream.Push(Slice(all, 0, 3), badSides.data(), std::vector<double>(3, 1.0).data(), out);
  const KUtil::InfoBarColumns before = out;
  const std::vector<double> interest(10, 7.0);
  try {
    stream.Push(Slice(all, 3, 7), badSides.data() + 3, interest.data(), out);
    ADD_FAILURE() << "a side of 2 taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("BarStream::Push: tick 0: side 2"), std::string::npos) << e.what();
  }
  EXPECT_THROW(stream.Push(Slice(all, 3, 7), nullptr, nullptr, out), std::invalid_argument);  // no open interest
  std::vector<std::int64_t> instants(10, 0);
  BarColumns bars;
  EXPECT_THROW(stream.Push(Slice(all, 3, 7), instants.data(), bars), std::invalid_argument);
  ExpectSameFields(out, before);
  // Refused pushes changed nothing: the rest gives the whole-history bars.
  stream.Push(Slice(all, 3, 7), nullptr, interest.data(), out);
  stream.Finish(out);
  std::vector<std::int8_t> sides(10, 0);
  std::copy(badSides.begin(), badSides.begin() + 3, sides.begin());
  std::vector<double> allInterest(10, 7.0);
  std::fill(allInterest.begin(), allInterest.begin() + 3, 1.0);
  const auto whole = KUtil::BuildBarsWithFields(all, calendar, sessions, {FreqMin1, false}, {},
                                                {KUtil::InfoFieldBuyVolume | KUtil::InfoFieldOpenInterest, 1.0},
                                                sides.data(), allInterest.data());
  ExpectSameFields(out, whole.bars);
}

// Late ticks revise their bars' fields: with a side for every trade (a late
// tick's place in the tick rule is not known, its side is) and sums exact in
// any order, the last version of every bar is the bar of the whole-history
// call, which sorts the ticks, fields and all; copies and restores between
// pushes carry the kept bars' fields.
TEST(BarStream, RevisedBarsCarryTheirFields) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  const std::uint32_t seed = 31;
  std::mt19937 rng(seed);
  KUtil::BarFieldOptions fields;
  fields.fields = KUtil::InfoFieldTimeBars;
  fields.multiplier = 2.0;
  for (const FrequencyType freq : {FreqMin1, FreqMin5}) {
    for (const bool fill : {false, true}) {
      SCOPED_TRACE("freq " + std::to_string(freq) + " fill " + std::to_string(fill) + " seed " +
                   std::to_string(seed));
      const History h = Generate(rng, 12, 10, 1 << 30);  // no NaN prices; prices on a 1/4 grid, whole volumes
      const std::size_t n = h.ticks.date.size();
      // Every 9th tick from the 200th on comes 40 ticks late.
      std::vector<std::size_t> order;
      std::vector<std::pair<std::size_t, std::size_t>> held;  // (tick, given after this many others)
      for (std::size_t i = 0; i < n; ++i) {
        if (i >= 200 && i % 9 == 0) {
          held.push_back({i, order.size() + 40});
        } else {
          order.push_back(i);
        }
        while (!held.empty() && held.front().second <= order.size()) {
          order.push_back(held.front().first);
          held.erase(held.begin());
        }
      }
      for (const auto& [t, at] : held) order.push_back(t);
      ASSERT_EQ(order.size(), n);
      Ticks given;
      FieldColumns columns;
      double interest = 100.0;
      for (const std::size_t i : order) {
        given.Add(h.ticks.date[i], h.ticks.time[i], h.ticks.price[i], h.ticks.volume[i]);
        columns.sides.push_back(static_cast<std::int8_t>(rng() % 2 == 0 ? 1 : -1));
        columns.interest.push_back(interest += static_cast<double>(i % 5));
      }
      const TickColumns ticks = given.Columns();
      const auto whole = KUtil::BuildBarsWithFields(ticks, h.calendar, sessions, {freq, fill}, {}, fields,
                                                    columns.sides.data(), columns.interest.data());
      ASSERT_FALSE(whole.summary.sorted);
      BarStreamOptions so;
      so.late = LateTicks::Revise;
      so.reviseWindow = 1000000;
      BarStream stream(h.calendar, sessions, {freq, fill}, {}, so, fields);
      KUtil::InfoBarColumns out;
      for (std::size_t at = 0; at < n;) {
        const std::size_t k = std::min<std::size_t>(1 + rng() % 30, n - at);
        stream.Push(Slice(ticks, at, k), columns.sides.data() + at, columns.interest.data() + at, out);
        at += k;
        if (rng() % 5 == 0) stream = BarStream::Restore(BarStream(stream).Save(), h.calendar, sessions);
      }
      stream.Finish(out);
      EXPECT_GT(stream.Summary().revisions, 0u);
      // The last version of each bar, by its stamp.
      std::map<std::uint64_t, std::size_t> last;
      for (std::size_t r = 0; r < out.bars.open.size(); ++r) {
        last[std::uint64_t{out.bars.calendarDate[r]} * 1000000 + out.bars.timeOfDay[r]] = r;
      }
      ASSERT_EQ(last.size(), whole.bars.bars.open.size());
      std::size_t w = 0;
      for (const auto& [stamp, r] : last) {
        SCOPED_TRACE("bar " + std::to_string(w) + " " + Row(out.bars, r));
        EXPECT_EQ(out.bars.timeOfDay[r], whole.bars.bars.timeOfDay[w]);
        EXPECT_EQ(out.bars.volume[r], whole.bars.bars.volume[w]);
        EXPECT_EQ(out.turnover[r], whole.bars.turnover[w]);
        EXPECT_EQ(out.vwap[r], whole.bars.vwap[w]);
        EXPECT_EQ(out.trades[r], whole.bars.trades[w]);
        EXPECT_EQ(out.ticks[r], whole.bars.ticks[w]);
        EXPECT_EQ(out.buyVolume[r], whole.bars.buyVolume[w]);
        EXPECT_EQ(out.sellVolume[r], whole.bars.sellVolume[w]);
        EXPECT_EQ(out.firstTime[r], whole.bars.firstTime[w]);
        EXPECT_EQ(out.lastTime[r], whole.bars.lastTime[w]);
        EXPECT_EQ(out.openInterest[r], whole.bars.openInterest[w]);
        ++w;
      }
    }
  }
}

}  // namespace
