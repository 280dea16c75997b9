#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/tick_columns.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::BarOptions;
using KUtil::ParseCalendar;
using KUtil::ParseSessionTemplate;
using KUtil::SessionTemplate;
using KUtil::TickColumns;
using KUtil::TradingCalendar;

using tick_columns::Ticks;

using tick_columns::SameBits;

std::string Show(const sec_K& b) {
  return std::to_string(b.time.tradeDate) + "/" + std::to_string(b.time.calendarDate) + " " +
         std::to_string(b.time.timeOfDay) + " v" + std::to_string(b.volume) + " o" +
         std::to_string(b.open) + " h" + std::to_string(b.high) + " l" + std::to_string(b.low) +
         " c" + std::to_string(b.close) + " f" + std::to_string(b.flags);
}

void ExpectSameBars(const std::vector<sec_K>& got, const std::vector<sec_K>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(SameBits(got[i], want[i])) << "bar " << i << ": " << Show(got[i]) << " vs "
                                           << Show(want[i]);
  }
}

// Seconds of a date and time, for ordering the reference's ticks.
std::int64_t Moment(std::uint32_t date, std::uint32_t time) {
  return std::int64_t{date} * 100000 + (time / 10000 * 3600 + time / 100 % 100 * 60 + time % 100);
}

// The per-day path: each tick's trading day from FindTradingDay, its slot
// from that day's GetTradingDaySlots (start <= t < end, or t at the end of a
// session when no slot starts there), each slot's ticks through MergeSecK,
// stamped with the slot's start and flagged as a real bar.
std::vector<sec_K> PerDayPath(const Ticks& ticks, const TradingCalendar& calendar,
                              const SessionTemplate& sessions, FrequencyType freq) {
  std::map<std::uint32_t, std::vector<std::size_t>> byDay;
  std::vector<std::size_t> order(ticks.date.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return Moment(ticks.date[a], ticks.time[a]) < Moment(ticks.date[b], ticks.time[b]);
  });
  for (const std::size_t i : order) {
    const std::uint32_t day = KUtil::FindTradingDay(calendar, sessions, ticks.date[i], ticks.time[i]);
    if (day != KUtil::InvalidValue) byDay[day].push_back(i);
  }
  std::vector<sec_K> bars;
  for (const auto& [day, indices] : byDay) {
    const auto slots = KUtil::GetTradingDaySlots(freq, calendar, sessions, day);
    const auto sessionsOfDay = KUtil::GetTradingDaySessions(calendar, sessions, day);
    std::vector<std::vector<tick_K>> groups(slots.size());
    for (const std::size_t i : indices) {
      const sec_time t{day, ticks.date[i], ticks.time[i]};
      std::size_t found = slots.size();
      for (std::size_t s = 0; s < slots.size() && found == slots.size(); ++s) {
        if (!(t < slots[s].first) && t < slots[s].second) found = s;
      }
      for (std::size_t s = 0; s < slots.size() && found == slots.size(); ++s) {
        for (const auto& session : sessionsOfDay) {
          if (slots[s].second == t && session.second == t) found = s;
        }
      }
      EXPECT_LT(found, slots.size()) << "a tick of trading day " << day << " in no slot";
      if (found == slots.size()) continue;
      tick_K k;
      k.time = t;
      k.price = ticks.price[i];
      k.volume = ticks.volume[i];
      groups[found].push_back(k);
    }
    for (std::size_t s = 0; s < slots.size(); ++s) {
      if (groups[s].empty()) continue;
      sec_K bar = KUtil::MergeSecK(groups[s]);
      bar.time = slots[s].first;
      bar.flags |= KUtil::RealBarFlag;
      bars.push_back(bar);
    }
  }
  return bars;
}

// A generated history: random holidays, night drops, early closes and
// special sessions over `days` calendar days from 2023-01-02, and ticks at
// random moments of every calendar day (breaks, weekends and holidays too),
// some on exact slot and session bounds, a few NaN prices.
struct History {
  TradingCalendar calendar;
  Ticks ticks;
};

// With burst > 1 each random moment starts a run of up to `burst` ticks a
// second or two apart (some at the same second), as a busy feed writes them,
// now and then at a time that does not exist (a second of 60 or more).
History Generate(std::mt19937& rng, int days, int ticksPerDay, int burst = 1) {
  History h;
  const auto all = tick_columns::CalendarDays(20230102);
  for (int d = 0; d < days; ++d) {
    const std::uint32_t date = all[static_cast<std::size_t>(d)];
    tick_columns::RollDay(rng, h.calendar, date, {5, 3, 3, 3});
    const std::uint32_t kBounds[] = {0, 23000, 90000, 101500, 103000, 113000, 150000, 210000, 230000, 240000};
    std::vector<std::uint32_t> times;
    for (int k = 0; k < ticksPerDay; ++k) {
      std::uint32_t second = rng() % 86401;
      std::uint32_t time = second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60;
      if (rng() % 10 == 0) time = kBounds[rng() % 10];
      if (rng() % 7 == 0) time = time / 100 * 100;  // on a minute
      times.push_back(time);
      const int run = burst > 1 ? static_cast<int>(rng() % static_cast<unsigned>(burst)) : 0;
      std::uint32_t at = time / 10000 * 3600 + time / 100 % 100 * 60 + time % 100;
      for (int r = 0; r < run && at < 86400; ++r) {
        at = std::min<std::uint32_t>(at + rng() % 3, 86400);
        const std::uint32_t next = at / 3600 * 10000 + at / 60 % 60 * 100 + at % 60;
        times.push_back(rng() % 40 == 0 && at < 86400 ? next / 100 * 100 + 60 + rng() % 40 : next);
      }
    }
    std::sort(times.begin(), times.end());  // in time order, as a feed writes them
    for (const std::uint32_t time : times) {
      const double price = rng() % 200 == 0 ? std::nan("") : 100.0 + static_cast<double>(rng() % 400) / 4;
      h.ticks.Add(date, time, price, static_cast<double>(rng() % 50));
    }
  }
  return h;
}

TEST(BuildBars, EqualsThePerDayPathOnGeneratedHistories) {
  const char* const kTemplates[] = {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00",
                                    "21:00-23:00,09:00-10:15,10:30-11:30,13:30-15:00",
                                    "17:00-16:00; night=previous-calendar-day",
                                    "09:30-11:30,13:00-15:00"};
  const FrequencyType kFreqs[] = {FreqMin1, FreqMin5, FreqMin30, FreqMin60};
  const std::uint32_t seed = 7;
  std::mt19937 rng(seed);
  for (const char* text : kTemplates) {
    for (const FrequencyType freq : kFreqs) {
      SCOPED_TRACE(std::string(text) + " freq " + std::to_string(freq) + " seed " + std::to_string(seed));
      const SessionTemplate sessions = ParseSessionTemplate(text);
      const History h = Generate(rng, 730, 24);  // two years of days
      const auto result = KUtil::BuildSecBars(h.ticks.Columns(), h.calendar, sessions, {freq, false});
      ExpectSameBars(result.bars, PerDayPath(h.ticks, h.calendar, sessions, freq));

      // Every tick is counted once; each one in a session lands in exactly
      // one bar of its own trading day, so the volumes of each day add up.
      const auto& s = result.summary;
      EXPECT_EQ(s.ticks, h.ticks.date.size());
      EXPECT_EQ(s.used + s.outsideSessions + s.nonTradingDay + s.tradeDateMismatch + s.invalidTime, s.ticks);
      std::map<std::uint32_t, double> inputVolume;
      std::size_t inSessions = 0;
      for (std::size_t i = 0; i < h.ticks.date.size(); ++i) {
        const auto day = KUtil::FindTradingDay(h.calendar, sessions, h.ticks.date[i], h.ticks.time[i]);
        if (day == KUtil::InvalidValue) continue;
        inputVolume[day] += h.ticks.volume[i];
        ++inSessions;
      }
      EXPECT_EQ(s.used, inSessions);
      EXPECT_TRUE(s.sorted);
      std::map<std::uint32_t, double> barVolume;
      for (const sec_K& b : result.bars) barVolume[b.time.tradeDate] += b.volume;
      for (auto& [day, v] : inputVolume) EXPECT_DOUBLE_EQ(barVolume[day], v) << day;
      EXPECT_EQ(barVolume.size(), inputVolume.size());
    }
  }
}

// Runs of ticks within one second, one minute and one slot, cut by slot
// bounds, session ends, times that do not exist and midnight.
TEST(BuildBars, EqualsThePerDayPathOnDenseTicks) {
  const char* const kTemplates[] = {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00",
                                    "17:00-16:00; night=previous-calendar-day"};
  const FrequencyType kFreqs[] = {FreqSec1, FreqSec5, FreqMin1, FreqMin3, FreqMin60};
  const std::uint32_t seed = 19;
  std::mt19937 rng(seed);
  for (const char* text : kTemplates) {
    for (const FrequencyType freq : kFreqs) {
      SCOPED_TRACE(std::string(text) + " freq " + std::to_string(freq) + " seed " + std::to_string(seed));
      const SessionTemplate sessions = ParseSessionTemplate(text);
      const History h = Generate(rng, 8, 20, 40);
      const auto result = KUtil::BuildSecBars(h.ticks.Columns(), h.calendar, sessions, {freq, false});
      EXPECT_TRUE(result.summary.sorted);
      EXPECT_GT(result.summary.invalidTime, 0u);
      ExpectSameBars(result.bars, PerDayPath(h.ticks, h.calendar, sessions, freq));
    }
  }
}

// Ticks that follow one another closely but lie on another date, or at a
// time that does not exist, are told apart from a run in one slot.
TEST(BuildBars, EndsARunAtAnotherDateOrATimeThatDoesNotExist) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ticks;  // (date, time)
    std::size_t invalid;
  } kCases[] = {
      {"the next date at a later time", {{20240311, 90010}, {20240312, 90020}}, 0},
      {"a second of 60", {{20240311, 90059}, {20240311, 90060}, {20240311, 90100}}, 1},
      {"a minute of 60", {{20240311, 95959}, {20240311, 96000}, {20240311, 100000}}, 1},
      {"past 24:00", {{20240311, 235959}, {20240311, 240000}, {20240311, 240030}, {20240312, 10}}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ticks t;
    for (const auto& [date, time] : c.ticks) t.Add(date, time, 10.0 + time % 100, 1.0 + time % 7);
    const auto r = KUtil::BuildSecBars(t.Columns(), {}, sessions, {FreqMin1, false});
    EXPECT_EQ(r.summary.invalidTime, c.invalid);
    EXPECT_EQ(r.summary.used, c.ticks.size() - c.invalid);
    ExpectSameBars(r.bars, PerDayPath(t, {}, sessions, FreqMin1));
  }
}

// A tick that goes back within a second's or a minute's run sends the whole
// input through the sort, which gives the bars of the ticks in order.
TEST(BuildBars, SortsATickThatGoesBackWithinARun) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:30");
  const struct {
    const char* name;
    std::vector<std::uint32_t> times, ordered;
  } kCases[] = {
      {"a second back", {90010, 90020, 90019, 90030}, {90010, 90019, 90020, 90030}},
      {"to the slot before", {90010, 90100, 90105, 90059}, {90010, 90059, 90100, 90105}},
      {"after a time that does not exist", {90010, 90020, 90061, 90015}, {90010, 90015, 90020, 90061}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ticks given, ordered;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      given.Add(20240311, c.times[i], 10.0 + c.times[i] % 100, 1.0 + c.times[i] % 7);
      ordered.Add(20240311, c.ordered[i], 10.0 + c.ordered[i] % 100, 1.0 + c.ordered[i] % 7);
    }
    const auto fromGiven = KUtil::BuildSecBars(given.Columns(), {}, sessions, {FreqMin1, false});
    const auto fromOrdered = KUtil::BuildSecBars(ordered.Columns(), {}, sessions, {FreqMin1, false});
    EXPECT_FALSE(fromGiven.summary.sorted);
    EXPECT_TRUE(fromOrdered.summary.sorted);
    ExpectSameBars(fromGiven.bars, fromOrdered.bars);
  }
}

TEST(BuildBars, SortsShuffledInputAndSaysSo) {
  std::mt19937 rng(11);
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  const History h = Generate(rng, 60, 40);
  const auto sorted = KUtil::BuildSecBars(h.ticks.Columns(), h.calendar, sessions, {FreqMin5, false});
  // Shuffle ticks with distinct moments only, so the stable sort has a
  // single answer.
  Ticks unique;
  std::map<std::int64_t, bool> seen;
  for (std::size_t i = 0; i < h.ticks.date.size(); ++i) {
    // 24:00 is the next date's 00:00, so it would tie with it.
    if (h.ticks.time[i] != 240000 && seen.emplace(Moment(h.ticks.date[i], h.ticks.time[i]), true).second) {
      unique.Add(h.ticks.date[i], h.ticks.time[i], h.ticks.price[i], h.ticks.volume[i]);
    }
  }
  Ticks shuffled = unique;
  std::vector<std::size_t> order(unique.date.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), rng);
  for (std::size_t k = 0; k < order.size(); ++k) {
    shuffled.date[k] = unique.date[order[k]];
    shuffled.time[k] = unique.time[order[k]];
    shuffled.price[k] = unique.price[order[k]];
    shuffled.volume[k] = unique.volume[order[k]];
  }
  const auto fromUnique = KUtil::BuildSecBars(unique.Columns(), h.calendar, sessions, {FreqMin5, false});
  const auto fromShuffled = KUtil::BuildSecBars(shuffled.Columns(), h.calendar, sessions, {FreqMin5, false});
  ExpectSameBars(fromShuffled.bars, fromUnique.bars);
  EXPECT_TRUE(sorted.summary.sorted);
  EXPECT_FALSE(fromShuffled.summary.sorted);
  EXPECT_GT(fromShuffled.summary.outOfOrder, 0u);
  EXPECT_EQ(fromShuffled.summary.used, fromUnique.summary.used);
  EXPECT_EQ(fromShuffled.summary.outsideSessions, fromUnique.summary.outsideSessions);
}

// A small week that shows each rule: a Friday night before midnight for
// Monday, a tick in a break, one at a session's end, one on Saturday, one on
// a holiday, one whose source trading date disagrees, one at 25:00.
TEST(BuildBars, CountsEveryTickLeftOutByItsReason) {
  const TradingCalendar calendar = ParseCalendar("holiday,20240312\n");
  const SessionTemplate sessions = ParseSessionTemplate("21:00-23:00,09:00-10:15,10:30-11:30");
  Ticks t;
  t.Add(20240308, 90000, 10, 1);   // Friday 09:00: slot 09:00 of Friday
  t.Add(20240308, 101500, 11, 2);  // a session's end: Friday's 10:00 slot (30m)
  t.Add(20240308, 102000, 12, 3);  // break: left out
  t.Add(20240308, 220000, 13, 4);  // Friday night: Monday's 21:30 slot... 21:30 is 22:00's slot
  t.Add(20240309, 100000, 14, 5);  // Saturday: non-trading day
  t.Add(20240311, 93000, 15, 6);   // Monday
  t.Add(20240312, 93000, 16, 7);   // holiday
  t.Add(20240313, 250000, 17, 8);  // not a time
  t.tradeDate = {20240308, 20240308, 20240308, 20240311, 20240309, 20240311, 20240312, 20240313};
  t.tradeDate[5] = 20240308;       // disagrees with the calendar
  const auto r = KUtil::BuildSecBars(t.Columns(), calendar, sessions, {FreqMin30, false});
  const auto& s = r.summary;
  EXPECT_EQ(s.used, 3u);
  EXPECT_EQ(s.outsideSessions, 1u);
  EXPECT_EQ(s.nonTradingDay, 2u);
  EXPECT_EQ(s.tradeDateMismatch, 1u);
  EXPECT_EQ(s.invalidTime, 1u);
  EXPECT_EQ(s.firstLeftOut, 2u);
  EXPECT_EQ(s.tradingDays, 2u);
  ASSERT_EQ(r.bars.size(), 3u);
  EXPECT_EQ(r.bars[0].time, (sec_time{20240308, 20240308, 90000}));
  EXPECT_EQ(r.bars[1].time, (sec_time{20240308, 20240308, 100000}));
  EXPECT_EQ(r.bars[1].close, 11);
  EXPECT_EQ(r.bars[2].time, (sec_time{20240311, 20240308, 220000}));
  EXPECT_EQ(r.bars[2].volume, 4);
}

TEST(BuildBars, FillBarsAndDayBars) {
  const TradingCalendar calendar;
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:00,10:30-11:00");
  Ticks t;
  t.Add(20240311, 91000, 10, 1);
  t.Add(20240311, 95000, 12, 2);
  t.Add(20240313, 103500, 9, 3);  // Tuesday passes without a tick
  const auto filled = KUtil::BuildSecBars(t.Columns(), calendar, sessions, {FreqMin30, true});
  // Monday: 09:00 real, 09:30 real, 10:30 fill; Tuesday: three fills;
  // Wednesday: 09:00, 09:30 fills, 10:30 real.
  ASSERT_EQ(filled.bars.size(), 9u);
  EXPECT_EQ(filled.bars[2].time, (sec_time{20240311, 20240311, 103000}));
  EXPECT_EQ(filled.bars[2].close, 12);
  EXPECT_EQ(filled.bars[2].volume, 0);
  EXPECT_EQ(filled.bars[2].flags, 0);
  EXPECT_EQ(filled.bars[5].time, (sec_time{20240312, 20240312, 103000}));
  EXPECT_EQ(filled.bars[8].flags, KUtil::RealBarFlag);
  EXPECT_EQ(filled.summary.tradingDays, 3u);

  const auto days = KUtil::BuildSecBars(t.Columns(), calendar, sessions, {FreqDay, false});
  ASSERT_EQ(days.bars.size(), 2u);
  std::vector<tick_K> monday(2);
  monday[0].time = {20240311, 20240311, 91000};
  monday[0].price = 10;
  monday[0].volume = 1;
  monday[1].time = {20240311, 20240311, 95000};
  monday[1].price = 12;
  monday[1].volume = 2;
  const day_K expected = KUtil::MergeDayK(monday);
  EXPECT_EQ(days.bars[0].time, (sec_time{20240311, 20240311, 90000}));
  EXPECT_EQ(days.bars[0].open, expected.open);
  EXPECT_EQ(days.bars[0].close, expected.close);
  EXPECT_EQ(days.bars[0].volume, expected.volume);
  EXPECT_EQ(days.bars[1].time, (sec_time{20240313, 20240313, 90000}));
}

// With fill bars between a tick in the first slot of the first day and one in
// the last slot of the last, the bars are every slot of every trading day in
// between, each stamped as GetTradingDaySlots cuts that day: over months in
// which most days close early at a time of their own, so that hardly two
// days have the same sessions.
TEST(BuildBars, FillBarsStampEverySlotOfDaysOfManyShapes) {
  TradingCalendar calendar;
  const auto all = KUtil::GetTradingDays(TradingCalendar{}, 20230102, 20230731);
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k % 11 == 5) {
      calendar.holidays.push_back(all[k]);
    } else if (k % 13 == 7) {
      calendar.overrides.push_back({all[k], KUtil::DayOverrideKind::NoNight, 0, {}});
    } else if (k % 6 != 0) {
      const auto close = static_cast<std::uint32_t>((10 + k % 4) * 10000 + k * 7 % 60 * 100);
      calendar.overrides.push_back({all[k], KUtil::DayOverrideKind::EarlyClose, close, {}});
    }
  }
  calendar.overrides.push_back({20230311, KUtil::DayOverrideKind::Sessions, 0, ParseSessionTemplate("09:00-11:30")});
  const struct {
    const char* sessions;
    FrequencyType freq;
    std::uint32_t slotSeconds;
  } kCases[] = {
      {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", FreqMin1, 0},
      {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", FreqMin5, 420},
      {"17:00-16:00; night=previous-calendar-day", FreqMin15, 0},
      {"20:00-24:00,00:00-01:00,09:30-11:30,13:00-15:00", FreqMin30, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.sessions) + " freq " + std::to_string(c.freq) + " slot " +
                 std::to_string(c.slotSeconds));
    const SessionTemplate sessions = ParseSessionTemplate(c.sessions);
    const auto days = KUtil::GetTradingDays(calendar, 20230103, 20230728);
    std::vector<sec_time> want;
    std::size_t daysWithSlots = 0;  // a night drop leaves a template of nights alone no session
    for (const std::uint32_t day : days) {
      const auto slots = c.slotSeconds != 0 ? KUtil::GetTradingDaySlots(c.slotSeconds, calendar, sessions, day)
                                            : KUtil::GetTradingDaySlots(c.freq, calendar, sessions, day);
      for (const auto& slot : slots) want.push_back(slot.first);
      daysWithSlots += !slots.empty();
    }
    ASSERT_GT(want.size(), 2u);
    Ticks t;
    t.Add(want.front().calendarDate, want.front().timeOfDay, 10);
    t.Add(want.back().calendarDate, want.back().timeOfDay, 11);
    KUtil::BarRules rules;
    rules.slotSeconds = c.slotSeconds;
    const auto result = KUtil::BuildBars(t.Columns(), calendar, sessions, {c.freq, true}, rules);
    ASSERT_EQ(result.bars.tradeDate.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const sec_time got{result.bars.tradeDate[i], result.bars.calendarDate[i], result.bars.timeOfDay[i]};
      ASSERT_TRUE(got.tradeDate == want[i].tradeDate && got.calendarDate == want[i].calendarDate &&
                  got.timeOfDay == want[i].timeOfDay)
          << "bar " << i << ": " << got.tradeDate << "/" << got.calendarDate << " " << got.timeOfDay
          << ", want " << want[i].tradeDate << "/" << want[i].calendarDate << " " << want[i].timeOfDay;
    }
    EXPECT_EQ(result.summary.used, 2u);
    EXPECT_EQ(result.summary.tradingDays, daysWithSlots);
  }
}

TEST(BuildBars, ColumnsAndRecordsAgree) {
  std::mt19937 rng(3);
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-15:00");
  const History h = Generate(rng, 30, 50);
  const auto columns = KUtil::BuildBars(h.ticks.Columns(), h.calendar, sessions, {FreqMin15, true});
  const auto records = KUtil::BuildSecBars(h.ticks.Columns(), h.calendar, sessions, {FreqMin15, true});
  ExpectSameBars(KUtil::ToSecBars(columns.bars), records.bars);
  EXPECT_EQ(columns.summary.bars, records.bars.size());
}

TEST(BuildBars, RefusesMissingColumnsAndFrequencies) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-15:00");
  Ticks t;
  t.Add(20240311, 91000, 10, 1);
  TickColumns c = t.Columns();
  c.volume = nullptr;
  EXPECT_THROW(KUtil::BuildBars(c, {}, sessions, {}), std::invalid_argument);
  EXPECT_THROW(KUtil::BuildBars(t.Columns(), {}, sessions, {FreqWeek, false}), std::invalid_argument);
  EXPECT_THROW(KUtil::BuildBars(t.Columns(), {}, SessionTemplate{}, {}), std::invalid_argument);
  TradingCalendar twice;
  twice.holidays = {20240311, 20240311};
  EXPECT_THROW(KUtil::BuildBars(t.Columns(), twice, sessions, {}), std::invalid_argument);
  EXPECT_EQ(KUtil::BuildBars(TickColumns{}, {}, sessions, {}).summary.bars, 0u);
}

}  // namespace
