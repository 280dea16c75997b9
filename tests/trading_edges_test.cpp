// Hostile inputs to the trading calendar and the whole-history call: the ends
// of the library's date range, early closes that are no time, the no-value
// marker as a date or time, one moment written two ways, and fill bars and
// searches that must stay bounded by the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/session_spans.h"
#include "support/tick_columns.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::BarOptions;
using KUtil::DayOverride;
using KUtil::DayOverrideKind;
using KUtil::InvalidValue;
using KUtil::ParseCalendar;
using KUtil::ParseSessionTemplate;
using KUtil::SessionTemplate;
using KUtil::TickColumns;
using KUtil::TradingCalendar;

using session_spans::Span;
using session_spans::Spans;

using tick_columns::Ticks;

// The weekend mask is 0 and both lists are empty, so each valid date counts as a trading day. That
// isolates the session arithmetic from weekends, and it lets tests use GetTradingDays and
// NextTradingDay as a plain date lister and a plain "next calendar date".
const TradingCalendar kNoWeekend{0, {}, {}};

// Each case puts one moment through three routes that have to agree: the single lookup, the column
// lookup with one row, and a bar build from one tick. Dates are year, month and day run together
// as a number, so 1000101 is the first of January of the year 100 and 991231 lies in the year 99.
// Times work the same way: 10000 is 01:00:00.
TEST(CalendarEdges, DatesAtTheEndsOfTheRange) {
  const SessionTemplate night = ParseSessionTemplate("21:00-02:30,09:00-15:00; night=previous-calendar-day");
  const SessionTemplate evening = ParseSessionTemplate("13:00-24:00");
  const struct {
    const char* name;
    // A reference, not a copy: it binds to night or evening above, which must therefore be
    // declared before the table and outlive it.
    const SessionTemplate& sessions;
    // tradeDay is the expected answer, with InvalidValue for a moment that belongs to no trading
    // day inside the range. The evening of the last date is such a moment, because the night it
    // opens belongs to a date that cannot be written.
    std::uint32_t date, time, tradeDay;
  } kCases[] = {
      {"a day session of the first date", night, 1000101, 100000, 1000101},
      {"the first date's night after midnight", night, 1000101, 10000, 1000101},
      {"the first date's evening opens the next day's night", night, 1000101, 220000, 1000102},
      {"a day session of the last date", night, 99991231, 100000, 99991231},
      {"the last date's evening opens a night of the year 10000", night, 99991231, 220000, InvalidValue},
      {"the last date's session ends at its 24:00", evening, 99991231, 240000, 99991231},
      {"a date before the range", night, 991231, 220000, InvalidValue},
      {"a date after the range", night, 100000101, 10000, InvalidValue},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KUtil::FindTradingDay(kNoWeekend, c.sessions, c.date, c.time), c.tradeDay);
    std::uint32_t column = 0;
    KUtil::FindTradingDays(kNoWeekend, c.sessions, 1, &c.date, &c.time, &column);
    EXPECT_EQ(column, c.tradeDay);
    Ticks t;
    t.Add(c.date, c.time, 10);
    // Filling is switched on although there is one tick. The bar count of 1 further down then also
    // shows that no fill bars are made before or after that tick, even at the ends of the range.
    const auto r = KUtil::BuildBars(t.Columns(), kNoWeekend, c.sessions, {FreqMin1, true});
    EXPECT_EQ(r.summary.used, c.tradeDay == InvalidValue ? 0u : 1u);
    if (c.tradeDay != InvalidValue) {
      ASSERT_EQ(r.bars.tradeDate.size(), 1u);
      EXPECT_EQ(r.bars.tradeDate[0], c.tradeDay);
    }
  }
  // The first date keeps the part of its night after midnight; the part in
  // the year 99 is left out.
  EXPECT_EQ(Spans(KUtil::GetTradingDaySessions(kNoWeekend, night, 1000101), 1000101),
            (std::vector<Span>{{1000101, 0, 1000101, 23000}, {1000101, 90000, 1000101, 150000}}));
  // Works on a copy, since the shared calendar is const. The close at 12:00 shortens the
  // 09:00-15:00 session and leaves the remaining piece of the night, 00:00-02:30, as it was.
  TradingCalendar closing = kNoWeekend;
  closing.overrides.push_back({1000101, DayOverrideKind::EarlyClose, 120000, {}});
  EXPECT_EQ(Spans(KUtil::GetTradingDaySessions(closing, night, 1000101), 1000101),
            (std::vector<Span>{{1000101, 0, 1000101, 23000}, {1000101, 90000, 1000101, 120000}}));
  // Stepping past either end gives the marker instead of wrapping round or making up a date. With
  // no weekend and no holidays, the end of the range is the one thing that can stop these two
  // searches.
  EXPECT_EQ(KUtil::NextTradingDay(kNoWeekend, 99991231), InvalidValue);
  EXPECT_EQ(KUtil::PreviousTradingDay(kNoWeekend, 1000101), InvalidValue);
}

// CheckCalendar is not a step that callers must remember: the queries and the bar build refuse the
// same override on their own. A new query that takes a calendar belongs in this list.
TEST(CalendarEdges, AnEarlyCloseThatIsNoTimeIsRefusedByEveryQuery) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-15:00");
  // These fail in different ways: 240001 is one second past 24:00, 246000 and 96000 have a minute
  // of 60, and 2147483648 no longer fits a signed 32-bit number. 0 would read as midnight, yet it
  // is refused as a closing time too.
  const std::uint32_t kCloses[] = {999999, 240001, 246000, 2147483648u, 0, 96000};
  for (const std::uint32_t close : kCloses) {
    SCOPED_TRACE(close);
    TradingCalendar calendar;
    calendar.overrides.push_back({20240313, DayOverrideKind::EarlyClose, close, {}});
    EXPECT_THROW(KUtil::CheckCalendar(calendar), std::invalid_argument);
    EXPECT_THROW(KUtil::GetTradingDaySessions(calendar, sessions, 20240313), std::invalid_argument);
    EXPECT_THROW(KUtil::GetTradingDaySlots(FreqMin5, calendar, sessions, 20240313), std::invalid_argument);
    EXPECT_THROW(KUtil::FindTradingDay(calendar, sessions, 20240313, 100000), std::invalid_argument);
    Ticks t;
    t.Add(20240313, 100000, 10);
    EXPECT_THROW(KUtil::BuildBars(t.Columns(), calendar, sessions, {}), std::invalid_argument);
  }
}

// An early close is a time on the trading day's own date. Sessions that start at or after it go,
// the one it falls into is cut, and a day left with nothing is an error rather than a day off.
TEST(CalendarEdges, TheEarlyCloseRule) {
  const struct {
    const char* name;
    const char* sessions;
    const char* close;
    // Spans are start date, start time, end date, end time. For the close at 01:00 the night
    // 21:00-02:30 becomes 20241223 21:00 to 20241224 01:00, and the 09:00 session is dropped
    // because it starts later than the close.
    std::vector<Span> expected;  // empty: refused, it leaves no session
  } kCases[] = {
      {"a close in the day cuts that session and drops the later ones",
       "21:00-02:30,09:00-10:15,10:30-11:30", "11:00",
       {{20241223, 210000, 20241224, 23000}, {20241224, 90000, 20241224, 101500},
        {20241224, 103000, 20241224, 110000}}},
      {"a night ending on the trading day's date is cut too", "17:00-16:00; night=previous-calendar-day",
       "12:15", {{20241223, 170000, 20241224, 121500}}},
      {"a close inside the night drops every day session", "21:00-02:30,09:00-15:00", "01:00",
       {{20241223, 210000, 20241224, 10000}}},
      {"a close before the day's only session leaves none", "09:00-15:00", "08:00", {}},
      {"a close at the session's start leaves none", "09:00-15:00", "09:00", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SessionTemplate sessions = ParseSessionTemplate(c.sessions);
    const std::string text = std::string("close,20241224,") + c.close + "\n";
    // Parsed without a template, so this succeeds even for the refused cases: 08:00 is a proper
    // time of day, and whether it leaves a session can be told only once the sessions are known.
    const TradingCalendar calendar = ParseCalendar(text);
    if (c.expected.empty()) {
      EXPECT_THROW(KUtil::CheckCalendar(calendar, sessions), std::invalid_argument);
      EXPECT_THROW(KUtil::GetTradingDaySessions(calendar, sessions, 20241224), std::invalid_argument);
      // The moment asked about is on the day before the bad override. The refusal covers the
      // calendar as a whole and does not wait for a query that touches the faulty day.
      EXPECT_THROW(KUtil::FindTradingDay(calendar, sessions, 20241223, 100000), std::invalid_argument);
      // There are no ticks here, so the throw shows that the calendar is checked against the
      // template even when there is nothing to build.
      EXPECT_THROW(KUtil::BuildBars({}, calendar, sessions, {}), std::invalid_argument);
      try {
        ParseCalendar("# a close\n" + text, sessions, "cal.csv");
        // ADD_FAILURE records the failure without throwing, so a parse that wrongly succeeds
        // leaves the try block normally and is not mistaken for the expected exception.
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("cal.csv:2: early close ") + c.close + " of 20241224 leaves no session");
      }
    } else {
      EXPECT_NO_THROW(KUtil::CheckCalendar(calendar, sessions));
      EXPECT_EQ(Spans(KUtil::GetTradingDaySessions(calendar, sessions, 20241224), 20241224), c.expected);
    }
  }
}

// A night opens on the trading day before its own, so making Saturday a trading day affects both
// neighbours. Its own night lands on Friday, and Monday's night moves from Friday to Saturday. In
// the second case Monday's night opens at 21:00 on Saturday, while Saturday's session runs until
// 23:00.
TEST(CalendarEdges, AnOverrideOverlappingItsNeighbourIsRefusedWithItsLine) {
  const struct {
    const char* name;
    const char* sessions;
    const char* text;
    // The message names the override's date, the neighbour it collides with and on which side, so
    // the two refused cases cover "before" and "after" separately.
    const char* message;  // null: accepted
  } kCases[] = {
      {"a Saturday whose night opens inside Friday's session", "09:00-15:00",
       "# Saturday\nsessions,20241012,13:00-14:00,09:00-11:30\n",
       "cal.csv:2: the sessions of 20241012 overlap those of the trading day 20241011 before it"},
      {"a Saturday running into Monday's night, which opens on it", "21:00-02:30,09:00-15:00",
       "sessions,20241012,13:00-23:00\n",
       "cal.csv:1: the sessions of 20241012 overlap those of the trading day 20241014 after it"},
      {"a Saturday after Friday's session", "09:00-15:00", "sessions,20241012,16:00-17:00,09:00-11:30\n",
       nullptr},
      {"a Saturday before Monday's night", "21:00-02:30,09:00-15:00", "sessions,20241012,09:00-11:30\n",
       nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SessionTemplate sessions = ParseSessionTemplate(c.sessions);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(ParseCalendar(c.text, sessions, "cal.csv"));
      continue;
    }
    // Without a template the text is accepted, because an overlap exists only between the
    // override's sessions and those the template gives the neighbouring days. The calls below are
    // then made with a calendar that has passed the plain parse.
    const TradingCalendar calendar = ParseCalendar(c.text);
    EXPECT_THROW(KUtil::CheckCalendar(calendar, sessions), std::invalid_argument);
    EXPECT_THROW(KUtil::FindTradingDay(calendar, sessions, 20241011, 133000), std::invalid_argument);
    EXPECT_THROW(KUtil::BuildBars({}, calendar, sessions, {}), std::invalid_argument);
    try {
      ParseCalendar(c.text, sessions, "cal.csv");
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// InvalidValue is what lookups return for "no trading day", and here it comes in as input. It has
// to be answered with itself and counted as an invalid time, never compared as though it were a
// very late moment.
TEST(CalendarEdges, TheNoValueMarkerIsNoDateAndNoTime) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-15:00");
  const struct {
    const char* name;
    std::uint32_t date, time;
  } kCases[] = {
      {"the marker as the date", InvalidValue, 100000},
      {"the marker as the time", 20240313, InvalidValue},
      {"the marker as both", InvalidValue, InvalidValue},
      {"the marker's neighbour as the time", 20240313, InvalidValue - 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KUtil::FindTradingDay({}, sessions, c.date, c.time), InvalidValue);
    // The bad row is tried as the first row and between two good ones. In first place there is no
    // earlier good tick to measure against; in second place it must not make the good tick after
    // it look late.
    for (const bool first : {true, false}) {
      for (const bool fill : {false, true}) {
        SCOPED_TRACE(std::string(first ? "first" : "after a tick") + (fill ? ", fill bars" : ""));
        Ticks t;
        if (!first) t.Add(20240313, 100000, 10);
        t.Add(c.date, c.time, 11);
        t.Add(20240313, 100000, 12);
        const auto r = KUtil::BuildBars(t.Columns(), {}, sessions, {FreqMin1, fill});
        EXPECT_EQ(r.summary.invalidTime, 1u);
        // All rows but the bad one are used. Both good ticks are at 10:00:00, so they share one
        // minute bar, and its close is 12, the price of the later row, instead of the bad row's
        // 11.
        EXPECT_EQ(r.summary.used, t.date.size() - 1);
        // The count stays at 1 with filling on as well: a row without a valid moment must not
        // stretch the range that fill bars cover.
        ASSERT_EQ(r.bars.tradeDate.size(), 1u);
        EXPECT_EQ(r.bars.calendarDate[0], 20240313u);
        EXPECT_EQ(r.bars.timeOfDay[0], 100000u);
        EXPECT_EQ(r.bars.close[0], 12);
      }
    }
  }
}

// 24:00 of one date and 00:00 of the next are the same instant, so lookups must agree on them and
// bars must hold both in one place. The templates put that instant at a session's end, in the
// middle of a night, and at a night's end before a break.
TEST(CalendarEdges, OneMomentWrittenTwoWaysHasOneAnswer) {
  // The special days lie inside the range walked below: a Wednesday holiday and a Saturday that
  // trades with sessions of its own. The midnights on either side of them are covered along with
  // ordinary ones and weekends.
  const TradingCalendar calendar = ParseCalendar("holiday,20240320\nsessions,20240316,09:00-11:30\n");
  const char* const kTemplates[] = {
      "13:00-24:00",
      "21:00-24:00,00:00-02:30,09:00-15:00",
      "22:00-24:00,09:00-15:00",
      "17:00-24:00,00:00-16:00; night=previous-calendar-day",
      "09:00-11:00,13:00-24:00",
  };
  for (const char* text : kTemplates) {
    SCOPED_TRACE(text);
    const SessionTemplate sessions = ParseSessionTemplate(text);
    for (std::uint32_t date : KUtil::GetTradingDays(kNoWeekend, 20240310, 20240324)) {
      SCOPED_TRACE(date);
      // This steps with the calendar that has no weekend, so it is the next calendar date.
      // Stepping with the calendar under test would jump over weekends and the holiday, and the
      // two spellings would no longer name one instant.
      const std::uint32_t next = KUtil::NextTradingDay(kNoWeekend, date);
      const std::uint32_t atMidnight = KUtil::FindTradingDay(calendar, sessions, date, 240000);
      EXPECT_EQ(atMidnight, KUtil::FindTradingDay(calendar, sessions, next, 0));
      Ticks t;
      t.Add(date, 240000, 10);
      t.Add(next, 0, 11);
      const auto r = KUtil::BuildBars(t.Columns(), calendar, sessions, {FreqMin1, false});
      // The ticks arrive as 24:00 and then 00:00 of the following date. Neither is later than the
      // other, so neither may be counted as out of order.
      EXPECT_EQ(r.summary.outOfOrder, 0u);
      if (atMidnight == InvalidValue) {
        EXPECT_EQ(r.summary.used, 0u);
      } else {
        ASSERT_EQ(r.bars.tradeDate.size(), 1u);
        EXPECT_EQ(r.bars.tradeDate[0], atMidnight);
        // The volume of 2 proves that both spellings went into the same bar; a bar count of 1
        // alone would also hold if one of the ticks had been dropped.
        EXPECT_EQ(r.bars.volume[0], 2);
      }
    }
  }
  // A fixed example beside the comparisons above, which would also pass if both spellings were
  // wrong in the same way. The session ending at 24:00 on the 14th keeps its closing instant, so
  // 00:00 on the 15th belongs to the 14th.
  const SessionTemplate evening = ParseSessionTemplate("13:00-24:00");
  EXPECT_EQ(KUtil::FindTradingDay(kNoWeekend, evening, 20240314, 240000), 20240314u);
  EXPECT_EQ(KUtil::FindTradingDay(kNoWeekend, evening, 20240315, 0), 20240314u);
}

// Input already in time order and input that has to be sorted must report the same count. Rows
// without a valid moment are passed over when counting, so a good tick is compared with the last
// good one before it.
TEST(BuildBarsEdges, OutOfOrderDoesNotDependOnThePath) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:00,13:00-24:00");
  // Each case once as given and once with an unrelated swapped pair after it
  // (which forces the sort): the swap adds exactly one.
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ticks;
    std::size_t outOfOrder;
  } kCases[] = {
      {"a tick without a valid moment between two in order",
       {{20240313, 90000}, {20240313, 250000}, {20240313, 90100}}, 0},
      {"the marker as a date between two in order",
       {{20240313, 90000}, {InvalidValue, 90000}, {20240313, 90100}}, 0},
      {"24:00 and 00:00 of the next day, either way round",
       {{20240313, 230000}, {20240314, 0}, {20240313, 240000}}, 0},
      {"one tick going back", {{20240313, 90100}, {20240313, 90000}}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const bool swap : {false, true}) {
      SCOPED_TRACE(swap ? "with a swap after" : "as given");
      Ticks t;
      for (const auto& [d, time] : c.ticks) t.Add(d, time, 10);
      // 10:00 followed by 09:59 is one step back. Both are later than the ticks of every case, so
      // they cannot change how those ticks count among themselves. A case that expects 0 becomes
      // 1, and the one that expects 1 becomes 2.
      if (swap) {
        t.Add(20240315, 100000, 10);
        t.Add(20240315, 95900, 10);
      }
      const auto r = KUtil::BuildBars(t.Columns(), kNoWeekend, sessions, {FreqMin1, false});
      EXPECT_EQ(r.summary.outOfOrder, c.outOfOrder + (swap ? 1 : 0));
      // The sorted flag tells whether the input arrived in order, not whether a sort was carried
      // out, so it is true exactly when the count is 0.
      EXPECT_EQ(r.summary.sorted, r.summary.outOfOrder == 0);
    }
  }
}

// The break ticks carry the highest and the lowest price of the input. A day bar that took its
// extremes from whole stretches of the columns, without leaving out the breaks, would show 9999
// and 1.
TEST(BuildBarsEdges, ADayBarTakesItsExtremesFromTheTicksItUses) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  Ticks t;
  t.Add(20240313, 90000, 10);
  t.Add(20240313, 102000, 9999);  // in the break: left out
  t.Add(20240313, 102500, 1);     // in the break: left out
  t.Add(20240313, 103500, std::nan(""));
  t.Add(20240313, 110000, 11);
  std::vector<tick_K> used;
  // Rows 1 and 2 are the break ticks, so the reference is made from rows 0, 3 and 4. The NaN row
  // is kept: it lies in a session and counts as used, and its effect on the extremes must match
  // what MergeDayK does with it.
  for (const std::size_t i : {0u, 3u, 4u}) {
    tick_K k;
    k.time = {20240313, t.date[i], t.time[i]};
    k.price = t.price[i];
    k.volume = t.volume[i];
    used.push_back(k);
  }
  const day_K expected = KUtil::MergeDayK(used);
  const auto r = KUtil::BuildSecBars(t.Columns(), kNoWeekend, sessions, {FreqDay, false});
  EXPECT_EQ(r.summary.outsideSessions, 2u);
  ASSERT_EQ(r.bars.size(), 1u);
  // A NaN never compares equal to itself, so this check and the next also require the extremes to
  // be real numbers despite the NaN price among the ticks.
  EXPECT_EQ(r.bars[0].high, expected.high);
  EXPECT_EQ(r.bars[0].low, expected.low);
  // Stated apart from the reference, so the test still fails if the break tick should ever find
  // its way into the expected bar as well.
  EXPECT_NE(r.bars[0].high, 9999);
}

// Filling runs from the first used tick to the last used one. If a tick that is left out could
// extend it, the one a year later would add a bar for every slot of every trading day in between.
TEST(BuildBarsEdges, FillBarsEndWithTheLastTickUsed) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:00,10:30-11:00");
  const struct {
    const char* name;
    std::uint32_t date, time;  // a tick after the used ones, which is left out
  } kCases[] = {
      {"a Saturday tick", 20240316, 100000},
      {"a tick in the next Monday's break", 20240318, 101500},
      {"a tick a year on, on a weekend", 20250315, 100000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const FrequencyType freq : {FreqMin30, FreqDay}) {
      SCOPED_TRACE(freq);
      Ticks t;
      t.Add(20240313, 91000, 10);
      t.Add(20240314, 103500, 12);  // Wednesday's 10:30 slot, then Thursday's
      t.Add(c.date, c.time, 13);
      const auto r = KUtil::BuildSecBars(t.Columns(), {}, sessions, {freq, true});
      EXPECT_EQ(r.summary.used, 2u);
      // 30m: Wednesday's 09:00 real, 09:30 and 10:30 fills, Thursday's 09:00
      // and 09:30 fills, 10:30 real; day bars: one each.
      ASSERT_EQ(r.bars.size(), freq == FreqDay ? 2u : 6u);
      // The last bar is the one holding the 10:35 tick: the slot from 10:30 for 30 minutes, and
      // for the day bar the start of the first session, 09:00. The flag check then rules out a
      // fill bar at the end.
      EXPECT_EQ(r.bars.back().time, (sec_time{20240314, 20240314, freq == FreqDay ? 90000u : 103000u}));
      EXPECT_EQ(r.bars.back().flags, KUtil::RealBarFlag);
      EXPECT_EQ(r.summary.tradingDays, 2u);
    }
  }
}

TEST(CalendarEdges, SearchesPastTheLastTradingDayEndAtOnce) {
  // Every day from the year 9000 on is a holiday: the queries after it must
  // not walk to the year 9999 for each date they are asked.
  TradingCalendar calendar{0, {}, {}};
  // Lists each date of a thousand years, about 365,000 holidays. Walking day by day from the year
  // 9000 would take that many steps for one answer, so the search has to know where the last
  // trading day lies.
  calendar.holidays = KUtil::GetTradingDays(kNoWeekend, 90000101, 99991231);
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-15:00");
  // The weekend is empty, so 89991231 is the last trading day. It has no successor, the day before
  // it still finds it, and searching backwards from the far end of the range has to cross the
  // whole run of holidays to reach it.
  EXPECT_EQ(KUtil::NextTradingDay(calendar, 89991231), InvalidValue);
  EXPECT_EQ(KUtil::NextTradingDay(calendar, 89991230), 89991231u);
  EXPECT_EQ(KUtil::PreviousTradingDay(calendar, 99991231), 89991231u);
  std::vector<std::uint32_t> dates = KUtil::GetTradingDays(kNoWeekend, 90000101, 90001231);
  std::vector<std::uint32_t> times(dates.size(), 100000);
  std::vector<std::uint32_t> days(dates.size());
  // Asks about each date of the year 9000 in one call. The answers are all the marker, and
  // repeated failing searches are where a cost per date would add up.
  KUtil::FindTradingDays(calendar, sessions, dates.size(), dates.data(), times.data(), days.data());
  for (const std::uint32_t d : days) EXPECT_EQ(d, InvalidValue);
  // 22:00 on the last trading day falls in a night that belongs to the next trading day. As there
  // is none, the moment has no answer although its own date does trade.
  EXPECT_EQ(KUtil::FindTradingDay(calendar, sessions, 89991231, 220000), InvalidValue);
}

TEST(SessionTemplateEdges, TheNightPassesMidnightMoreThanOnce) {
  // Night codes alone, each starting before the one before it ended: with a
  // day session the second move would overlap it, without one the night's
  // own check names the fault before the 24-hour one does.
  SessionTemplate sessions;
  // A code is the start times 10000 plus the end, both as hours and minutes: 20:00-24:00,
  // 05:00-06:00, 01:00-02:00. 05:00 comes before 24:00, which moves the second session past
  // midnight, and 01:00 comes before 06:00, which would need a second move.
  sessions.sessionCodes = {20002400, 5000600, 1000200};
  sessions.nightCount = 3;
  try {
    KUtil::CheckSessionTemplate(sessions);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "session template: the night sessions pass midnight more than once");
  }
}

}  // namespace

namespace {

// Compares field by field, and looks at closeTime or sessions only for the kind of override that
// uses them. The lists are compared in order, so a round trip through text must keep the order in
// which holidays and overrides were given.
bool SameCalendar(const TradingCalendar& a, const TradingCalendar& b) {
  if (a.weekend != b.weekend || a.holidays != b.holidays || a.overrides.size() != b.overrides.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.overrides.size(); ++i) {
    const DayOverride& x = a.overrides[i];
    const DayOverride& y = b.overrides[i];
    if (x.date != y.date || x.kind != y.kind) return false;
    if (x.kind == DayOverrideKind::EarlyClose && x.closeTime != y.closeTime) return false;
    if (x.kind == DayOverrideKind::Sessions &&
        (x.sessions.sessionCodes != y.sessions.sessionCodes || x.sessions.nightCount != y.sessions.nightCount ||
         x.sessions.nightOpening != y.sessions.nightOpening)) {
      return false;
    }
  }
  return true;
}

// Builds 200 random but repeatable calendars, writes each as text and reads it back. The seed and
// the text are put in the trace, so a failing calendar can be rebuilt or read straight from the
// output.
TEST(CalendarText, FormatCalendarReadsBackAsTheSameCalendar) {
  const char* const kSessions[] = {"09:00-11:30", "21:00-02:30,09:00-15:00",
                                   "17:00-16:00; night=previous-calendar-day", "21:00-23:00,09:00-10:00; nights=1"};
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TradingCalendar calendar;
    calendar.weekend = rng() % 0x7Fu;  // never all seven days
    const auto days = KUtil::GetTradingDays(kNoWeekend, 20240101, 20241231);
    std::vector<std::uint32_t> picked;
    for (int k = 0; k < 12; ++k) picked.push_back(days[rng() % days.size()]);
    // The draws can hit the same date more than once, and a calendar may not name a date twice.
    // Sorting brings equal dates together for unique; the shuffle afterwards removes the order
    // again so that unsorted lists are tested too.
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    std::shuffle(picked.begin(), picked.end(), rng);
    for (const std::uint32_t date : picked) {
      // Looks at the weekend mask alone. Early closes and dropped nights are put only on dates
      // that trade under it, while a Sessions override may fall on any date, since it can turn a
      // day off into a trading day.
      const bool trades = KUtil::IsTradingDay({calendar.weekend, {}, {}}, date);
      switch (rng() % 4) {
        case 0: calendar.holidays.push_back(date); break;
        case 1:
          // The time is 10:00 plus 0 to 4 steps of ten minutes, with 30 seconds added about half
          // the time. For example 100000 + 3 * 1000 + 30 is 10:30:30, which makes sure that
          // seconds survive the text form.
          if (trades) calendar.overrides.push_back({date, DayOverrideKind::EarlyClose, static_cast<std::uint32_t>(100000 + rng() % 5 * 1000 + rng() % 2 * 30), {}});
          break;
        case 2: if (trades) calendar.overrides.push_back({date, DayOverrideKind::NoNight, 0, {}}); break;
        default:
          calendar.overrides.push_back(
              {date, DayOverrideKind::Sessions, 0, ParseSessionTemplate(kSessions[rng() % std::size(kSessions)])});
      }
    }
    // Confirms that the generator made a valid calendar, so that an exception from here points at
    // the draws and not at the formatting or parsing being tested.
    KUtil::CheckCalendar(calendar);
    const std::string text = KUtil::FormatCalendar(calendar);
    SCOPED_TRACE(text);
    EXPECT_TRUE(SameCalendar(ParseCalendar(text), calendar));
  }
  // Dates before the year 1000 keep their eight digits.
  const TradingCalendar early{0, {5541002}, {{1000101, DayOverrideKind::NoNight, 0, {}}}};
  // An empty weekend is still written, as the bare word. If the line were left out, the text would
  // read back with the default weekend instead of none.
  EXPECT_EQ(KUtil::FormatCalendar(early), "weekend\nholiday,05541002\nno-night,01000101\n");
  EXPECT_TRUE(SameCalendar(ParseCalendar(KUtil::FormatCalendar(early)), early));
  TradingCalendar unsound;
  // The thirtieth of February is no date. Formatting checks its input and throws, rather than
  // writing text that the parser would then refuse.
  unsound.holidays = {20240230};
  EXPECT_THROW(KUtil::FormatCalendar(unsound), std::invalid_argument);
}

// Each text goes to all three readers, so a row also shows that what one accepts the other two
// refuse. "11:30" is a time, but it must not pass as a date or a weekday.
TEST(CalendarText, TheReadersOfDatesTimesAndWeekdays) {
  const struct {
    const char* text;
    std::uint32_t date, time, weekday;  // InvalidValue: refused
  } kCases[] = {
      {"2024-03-15", 20240315, InvalidValue, InvalidValue},
      {" 20240315 ", 20240315, InvalidValue, InvalidValue},
      {"2024-0-315", InvalidValue, InvalidValue, InvalidValue},
      {"20240230", InvalidValue, InvalidValue, InvalidValue},
      {"00991231", InvalidValue, InvalidValue, InvalidValue},
      {"1000101", InvalidValue, InvalidValue, InvalidValue},
      {"01000101", 1000101, InvalidValue, InvalidValue},
      {"11:30", InvalidValue, 113000, InvalidValue},
      {"9:05:30", InvalidValue, 90530, InvalidValue},
      {"24:00", InvalidValue, 240000, InvalidValue},
      {"24:00:01", InvalidValue, InvalidValue, InvalidValue},
      {"11:3", InvalidValue, InvalidValue, InvalidValue},
      {"11:60", InvalidValue, InvalidValue, InvalidValue},
      {"Sat", InvalidValue, InvalidValue, KUtil::WeekdaySaturday},
      {"sunday", InvalidValue, InvalidValue, KUtil::WeekdaySunday},
      {"Saturnalia", InvalidValue, InvalidValue, InvalidValue},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Turns a refusal into InvalidValue so that one table covers both outcomes. Its two return
    // statements must have the same type, which means a reader passed in has to return the type of
    // InvalidValue.
    const auto read = [](auto reader, const char* text) {
      try {
        return reader(text);
      } catch (const std::invalid_argument&) {
        return InvalidValue;
      }
    };
    EXPECT_EQ(read(KUtil::ParseCalendarDate, c.text), c.date);
    EXPECT_EQ(read(KUtil::ParseTimeOfDay, c.text), c.time);
    EXPECT_EQ(read(KUtil::ParseWeekday, c.text), c.weekday);
  }
  // The expected value has non-zero seconds, so this fails if the calendar's close field cut the
  // time to whole minutes.
  EXPECT_EQ(ParseCalendar("close,20241224,11:30:15\n").overrides[0].closeTime, 113015u);
}

// Clock times and plain codes may be mixed in one list. A clock range across midnight is split
// into two codes, 21:00-02:30 giving 21002400 and 230, and an end of 00:00 is stored as 24:00. The
// plain code 15000900, which runs backwards, is refused rather than split.
TEST(SessionTemplateText, OneGrammarForTheSessionList) {
  const struct {
    const char* text;
    std::vector<std::int32_t> codes;  // empty: refused
  } kCases[] = {
      {" 09:00 - 10:15 ", {9001015}},
      {"21:00-02:30, 9001015", {21002400, 230, 9001015}},
      {"13:00-00:00", {13002400}},
      {"09:00-09:00", {}},
      {"10:15-09:00,", {}},
      {"25:00-26:00", {}},
      {"9001500; nights=0", {}},
      {"15000900", {}},
      {"09:00-10:15,09:30-11:00", {9001015, 9301100}},  // an overlap is the template's fault
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // No accepted list is empty, so an empty vector is free to stand for a refusal.
    if (c.codes.empty()) {
      EXPECT_THROW(KUtil::ParseSessionCodes(c.text), std::invalid_argument);
    } else {
      EXPECT_EQ(KUtil::ParseSessionCodes(c.text), c.codes);
    }
  }
}

}  // namespace

namespace {

// The index is meant to change speed and not answers, so the plain functions serve as the
// reference for each query on random calendars. A query added to IndexedCalendar needs its
// comparison in this loop.
TEST(IndexedCalendar, AnswersAsThePlainCalendar) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TradingCalendar calendar;
    const auto days = KUtil::GetTradingDays(kNoWeekend, 20240101, 20240630);
    for (const std::uint32_t date : days) {
      // One roll out of 100 decides for each date: 0 to 7 a holiday, 8 and 9 no night, 10 and 11
      // an early close, 12 and 13 special sessions on a day off. A roll whose condition on trading
      // fails leaves the date as it was, so a date gets at most one entry.
      const unsigned roll = rng() % 100;
      const bool trades = KUtil::IsTradingDay(TradingCalendar{}, date);
      if (roll < 8) {
        calendar.holidays.push_back(date);
      } else if (roll < 10 && trades) {
        calendar.overrides.push_back({date, DayOverrideKind::NoNight, 0, {}});
      } else if (roll < 12 && trades) {
        // 11:00 falls inside the 10:30-11:30 session, so the close cuts that session and drops the
        // afternoon, and the day is still left with sessions to look up.
        calendar.overrides.push_back({date, DayOverrideKind::EarlyClose, 110000, {}});
      } else if (roll < 14 && !trades) {
        calendar.overrides.push_back({date, DayOverrideKind::Sessions, 0, ParseSessionTemplate("09:00-11:30")});
      }
    }
    const KUtil::IndexedCalendar indexed(calendar);
    const KUtil::IndexedCalendar copy = indexed;  // shares the index
    // Equal addresses show that copying does not duplicate the calendar. Most comparisons below go
    // through the copy, which also shows that it answers in full.
    EXPECT_EQ(&copy.Calendar(), &indexed.Calendar());
    // The range begins a week before the first date that can carry an entry and ends ten days
    // after the last, so searches that run off either end of the listed days are compared as well.
    EXPECT_EQ(indexed.GetTradingDays(20231225, 20240710), KUtil::GetTradingDays(calendar, 20231225, 20240710));
    for (const std::uint32_t date : KUtil::GetTradingDays(kNoWeekend, 20231225, 20240710)) {
      SCOPED_TRACE(date);
      EXPECT_EQ(copy.IsTradingDay(date), KUtil::IsTradingDay(calendar, date));
      EXPECT_EQ(copy.NextTradingDay(date), KUtil::NextTradingDay(calendar, date));
      EXPECT_EQ(copy.PreviousTradingDay(date), KUtil::PreviousTradingDay(calendar, date));
      EXPECT_EQ(copy.GetTradingDaySessions(sessions, date), KUtil::GetTradingDaySessions(calendar, sessions, date));
      EXPECT_EQ(copy.TradingDayDates(sessions, date), KUtil::TradingDayDates(calendar, sessions, date));
      // The times are chosen at edges: both spellings of midnight, the night's end at 02:30, a
      // session start at 10:30, the day's end at 15:00, and one moment inside the morning and one
      // inside the night.
      for (const std::uint32_t time : {0u, 23000u, 100000u, 103000u, 150000u, 220000u, 240000u}) {
        EXPECT_EQ(copy.FindTradingDay(sessions, date, time), KUtil::FindTradingDay(calendar, sessions, date, time));
      }
    }
  }
  // A date listed twice is refused when the index is made, so the lookups behind it can count on
  // distinct dates.
  TradingCalendar twice;
  twice.holidays = {20240311, 20240311};
  EXPECT_THROW(KUtil::IndexCalendar(twice), std::invalid_argument);
}

// The result is the first and the last calendar date on which a tick of the trading day can be
// stamped, which is the range a caller has to load. A day that does not trade gives the marker in
// both places, as does a number that is no date.
TEST(IndexedCalendar, TheDatesThatHoldATradingDaysTicks) {
  const TradingCalendar calendar = ParseCalendar("holiday,20240527\nno-night,20240313\n");
  const struct {
    const char* name;
    const char* sessions;
    std::uint32_t tradeDate;
    // For the session ending at 24:00 the second date is the 15th, although the session never goes
    // beyond the 14th as written: its closing instant may also be stamped 00:00 of the next date.
    std::pair<std::uint32_t, std::uint32_t> dates;
  } kCases[] = {
      {"Monday's night opens on Friday", "21:00-02:30,09:00-15:00", 20240311, {20240308, 20240311}},
      {"a night over midnight midweek", "21:00-02:30,09:00-15:00", 20240312, {20240311, 20240312}},
      {"a day without its night", "21:00-02:30,09:00-15:00", 20240313, {20240313, 20240313}},
      {"a session to 24:00 holds 00:00 of the next date", "13:00-24:00", 20240314, {20240314, 20240315}},
      {"a Sunday evening opening", "17:00-16:00; night=previous-calendar-day", 20240311, {20240310, 20240311}},
      {"a holiday", "09:00-15:00", 20240527, {InvalidValue, InvalidValue}},
      {"a weekend", "09:00-15:00", 20240316, {InvalidValue, InvalidValue}},
      {"no date", "09:00-15:00", 20240230, {InvalidValue, InvalidValue}},
  };
  const KUtil::IndexedCalendar indexed(calendar);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SessionTemplate sessions = ParseSessionTemplate(c.sessions);
    EXPECT_EQ(KUtil::TradingDayDates(calendar, sessions, c.tradeDate), c.dates);
    EXPECT_EQ(indexed.TradingDayDates(sessions, c.tradeDate), c.dates);
  }
}

}  // namespace

namespace {

using KUtil::BarLabel;
using KUtil::BarRules;
using KUtil::BreakTicks;
using KUtil::SessionEndTicks;

using tick_columns::SameBits;

// The one-day fold of kutil's bars (its SlotGroups and TickSlotBar), written
// again as the reference: ticks in time order, each into the first slot that
// ends after it, one before the first slot or from the last slot's end on
// left out; each slot's ticks through MergeSecK, stamped with its start.
std::vector<sec_K> OneDayReference(const Ticks& t, std::uint32_t tradeDate,
                                   const std::vector<std::pair<sec_time, sec_time>>& slots) {
  std::vector<sec_K> bars;
  std::vector<tick_K> group;
  std::size_t slot = 0;
  // Finishes the current slot's bar. It reads slot for the time stamp, so it has to run before
  // slot moves on. A slot without ticks gives no bar, which matches a build with filling off.
  const auto close = [&] {
    if (group.empty()) return;
    sec_K bar = KUtil::MergeSecK(group);
    bar.time = slots[slot].first;
    bar.flags |= KUtil::RealBarFlag;
    bars.push_back(bar);
    group.clear();
  };
  for (std::size_t i = 0; i < t.date.size(); ++i) {
    const sec_time time{tradeDate, t.date[i], t.time[i]};
    // The end is exclusive: a tick exactly at a slot's end moves on to the next slot. Several
    // slots may be passed at once, and the repeated close() calls do nothing after the first
    // because the group is empty by then.
    while (slot < slots.size() && !(time < slots[slot].second)) {
      close();
      ++slot;
    }
    // Before the first slot there is nothing to join, so such a tick is dropped. For a later slot,
    // a tick before its start is in a break and is kept for that slot, which is the NextSlot rule
    // for breaks.
    if (slot == slots.size() || (slot == 0 && time < slots[0].first)) continue;
    tick_K k;
    k.time = time;
    k.price = t.price[i];
    k.volume = t.volume[i];
    group.push_back(k);
  }
  // The loop closes a group only when a later tick passes its slot, so the last one is still open
  // here. If slot has run off the end, its group was already closed on the way.
  if (slot < slots.size()) close();
  return bars;
}

// Runs random ticks through BuildDayBars and through the reference above. Slot bars must match it
// bit for bit; the day bar is compared with its merged sessions, where the volume may differ by
// rounding.
TEST(BarRules, TheOneDayRulesGiveKutilsOneDayBars) {
  const BarRules oneDay{BreakTicks::NextSlot, SessionEndTicks::NextSlot, BarLabel::SlotStart};
  const char* const kTemplates[] = {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", "09:00-11:30,13:00-15:00",
                                    "17:00-16:00; night=previous-calendar-day"};
  // The week has a holiday, a day cut at 11:00 and a day without its night, so the days drawn are
  // the 18th, 20th, 21st and 22nd, three of them next to or on a special day.
  const TradingCalendar calendar = ParseCalendar("holiday,20240319\nclose,20240321,11:00\nno-night,20240322\n");
  const FrequencyType kFreqs[] = {FreqMin1, FreqMin5, FreqMin30, FreqMin60, FreqDay};
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const char* text = kTemplates[rng() % std::size(kTemplates)];
    const SessionTemplate sessions = ParseSessionTemplate(text);
    const FrequencyType freq = kFreqs[rng() % std::size(kFreqs)];
    const auto days = KUtil::GetTradingDays(calendar, 20240318, 20240322);
    const std::uint32_t day = days[rng() % days.size()];
    SCOPED_TRACE("seed " + std::to_string(seed) + " " + text + " day " + std::to_string(day) + " freq " +
                 std::to_string(freq));
    const auto dated = KUtil::GetTradingDaySessions(calendar, sessions, day);
    // For day bars, one-minute slots are fetched instead: here they only supply bounds to place
    // ticks on, and day slots would offer little beyond the session ends already drawn.
    const auto slots = KUtil::GetTradingDaySlots(freq == FreqDay ? FreqMin1 : freq, calendar, sessions, day);
    if (dated.empty()) continue;  // a night-only template on a day without its night
    // Ticks over the day's span: in sessions, in breaks, on session ends and
    // slot bounds, in time order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stamps;
    for (int k = 0; k < 80; ++k) {
      const auto& [from, to] = dated[rng() % dated.size()];
      const auto& bound = slots[rng() % slots.size()];
      // Three of the four choices put the tick exactly on a session start, a session end or a
      // slot's end, because that is where the rules differ. The last one spreads ticks over the
      // day, breaks included.
      switch (rng() % 4) {
        case 0: stamps.push_back({from.calendarDate, from.timeOfDay}); break;
        case 1: stamps.push_back({to.calendarDate, to.timeOfDay}); break;
        case 2: stamps.push_back({bound.second.calendarDate, bound.second.timeOfDay}); break;
        default: {
          const std::uint32_t second = rng() % 86400;
          // Turns a second of the day into the number form of a time: 34215 gives 9 hours, 570 %
          // 60 = 30 minutes and 15 seconds, hence 93015.
          stamps.push_back({rng() % 2 ? from.calendarDate : to.calendarDate,
                            second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60});
        }
      }
    }
    std::sort(stamps.begin(), stamps.end());
    Ticks t;
    const auto first = dated.front().first;
    const auto last = dated.back().second;
    for (const auto& [d, time] : stamps) {
      const sec_time at{day, d, time};
      if (time >= 240000 || at < first || last < at) continue;  // the day's span only
      // One draw after another: the order in which a call's arguments are
      // evaluated is the compiler's choice.
      const bool noPrice = rng() % 97 == 0;
      const double price = noPrice ? std::nan("") : 100.0 + rng() % 50;
      double volume = static_cast<double>(rng() % 9);
      // Odd seeds add tenths, which binary floating point cannot hold exactly. The sum then
      // depends on the order of adding, so the bit comparison also pins that order; even seeds
      // keep whole numbers.
      if (seed % 2) volume += 0.1 * (rng() % 7);
      t.Add(d, time, price, volume);
    }
    const auto got = KUtil::ToSecBars(KUtil::BuildDayBars(t.Columns(), dated, {freq, false}, oneDay).bars);
    if (freq != FreqDay) {
      const auto want = OneDayReference(t, day, slots);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_TRUE(SameBits(got[k], want[k])) << "bar " << k;
      }
    } else {
      // kutil's former day bar: the bars of the day's sessions (its FreqDay
      // slots) merged by MergeDayK, stamped with the first session's start.
      // The walk sums the day's volumes in one run rather than session by
      // session, so the sum may differ by its rounding alone.
      const auto sessionSlots = KUtil::GetTradingDaySlots(FreqDay, calendar, sessions, day);
      const auto perSession = OneDayReference(t, day, sessionSlots);
      ASSERT_EQ(got.size(), perSession.empty() ? 0u : 1u);
      if (!perSession.empty()) {
        const day_K merged = KUtil::MergeDayK(perSession);
        EXPECT_EQ(got[0].time, dated.front().first);
        // Compares the bytes of the double, because a NaN open or close has to match too and would
        // never be equal by ==.
        EXPECT_EQ(std::memcmp(&got[0].open, &merged.open, 8), 0) << "open";
        EXPECT_EQ(std::memcmp(&got[0].close, &merged.close, 8), 0) << "close";
        // A NaN price makes the extremes depend on how the ticks are grouped
        // (the day's ticks in one run against each session's, then merged), as
        // it does the volume's rounding; they agree when every price is a number.
        if (std::none_of(t.price.begin(), t.price.end(), [](double p) { return std::isnan(p); })) {
          EXPECT_EQ(std::memcmp(&got[0].high, &merged.high, 8), 0) << "high";
          EXPECT_EQ(std::memcmp(&got[0].low, &merged.low, 8), 0) << "low";
        }
        // The tolerance is relative to the volume. When the day's volume is 0 it shrinks to 0 as
        // well, and then the two sums must be equal.
        EXPECT_NEAR(got[0].volume, merged.volume, 1e-12 * merged.volume);
      }
    }
    // The whole-history call with the same rules gives the same bars.
    for (const BarRules& rules : {oneDay, BarRules{}, BarRules{BreakTicks::NextSlot, SessionEndTicks::LastSlot, BarLabel::SlotEnd}}) {
      const auto day1 = KUtil::ToSecBars(KUtil::BuildDayBars(t.Columns(), dated, {freq, true}, rules).bars);
      const auto whole = KUtil::ToSecBars(KUtil::BuildBars(t.Columns(), calendar, sessions, {freq, true}, rules).bars);
      ASSERT_EQ(day1.size(), whole.size());
      for (std::size_t k = 0; k < day1.size(); ++k) {
        EXPECT_TRUE(SameBits(day1[k], whole[k])) << "bar " << k;
      }
    }
  }
}

// The six ticks sit at 09:00, 10:15 (a session's end), 10:20 (in the break), 10:30, 11:30 (the
// day's end) and 11:45 (after it). By default 10:15 goes to the 10:00 slot and 11:30 to the 11:15
// slot, while 10:20 and 11:45 are left out: four used.
TEST(BarRules, TheDefaultsAreBuildBars) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  Ticks t;
  for (const std::uint32_t time : {90000u, 101500u, 102000u, 103000u, 113000u, 114500u}) t.Add(20240313, time, time / 1000.0);
  const auto plain = KUtil::BuildBars(t.Columns(), {}, sessions, {FreqMin15, false});
  const auto ruled = KUtil::BuildBars(t.Columns(), {}, sessions, {FreqMin15, false}, BarRules{});
  EXPECT_EQ(KUtil::ToSecBars(plain.bars), KUtil::ToSecBars(ruled.bars));
  const struct {
    const char* name;
    BarRules rules;
    // With both rules on NextSlot, the ticks of 10:15, 10:20 and 10:30 share the 10:30 slot. The
    // 11:30 tick finds no slot after it and is dropped, so two bars hold four ticks. Labelling by
    // slot end changes the stamps but not which ticks are used.
    std::vector<std::uint32_t> stamps;
    std::size_t used;
  } kCases[] = {
      {"break ticks left out, an end tick in the last slot", {}, {90000, 100000, 103000, 111500}, 4},
      {"break ticks into the next slot", {BreakTicks::NextSlot, SessionEndTicks::LastSlot, BarLabel::SlotStart},
       {90000, 100000, 103000, 111500}, 5},
      {"an end tick into the next slot, none after the day's end",
       {BreakTicks::NextSlot, SessionEndTicks::NextSlot, BarLabel::SlotStart}, {90000, 103000}, 4},
      {"stamped with the slot's end", {BreakTicks::LeftOut, SessionEndTicks::LastSlot, BarLabel::SlotEnd},
       {91500, 101500, 104500, 113000}, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = KUtil::BuildBars(t.Columns(), {}, sessions, {FreqMin15, false}, c.rules);
    EXPECT_EQ(r.bars.timeOfDay, c.stamps);
    EXPECT_EQ(r.summary.used, c.used);
  }
  // BuildDayBars takes the dated sessions from its caller, so it checks them itself: an empty list
  // is refused, and so is a session that ends before it starts.
  EXPECT_THROW(KUtil::BuildDayBars(t.Columns(), {}, {}, BarRules{}), std::invalid_argument);
  const std::vector<std::pair<sec_time, sec_time>> reversed = {{{20240313, 20240313, 100000}, {20240313, 20240313, 90000}}};
  EXPECT_THROW(KUtil::BuildDayBars(t.Columns(), reversed, {}, BarRules{}), std::invalid_argument);
}


// A refused value must be reported by its row in the input, counted from 0, whatever path the
// build takes: long runs inside a minute, unsorted columns, given trading dates, or ticks that end
// up in no bar.
TEST(BarRules, CheckValuesRefusesTheFirstBadTickByRow) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const struct {
    const char* name;
    std::size_t row;
    double price, volume;
    bool unsorted;  // the columns out of time order: the walk's own pass cannot tell
    bool withTradeDate;
    const char* message;  // nullptr: accepted
  } kCases[] = {
      {"a NaN price", 5, nan, 1, false, false, "row 5: field price: not a finite number"},
      {"an infinite price", 0, -inf, 1, false, false, "row 0: field price: not a finite number"},
      {"a NaN volume in a run of one minute", 6, 100, nan, false, false, "row 6: field volume: not a finite number"},
      {"an infinite volume", 9, 100, inf, false, false, "row 9: field volume: not a finite number"},
      {"a negative volume", 3, 100, -1.5, false, false, "row 3: field volume: -1.5 is not a number 0 or above"},
      {"a NaN price in a break", 11, nan, 1, false, false, "row 11: field price: not a finite number"},
      {"a negative volume out of order", 4, 100, -2, true, false, "row 4: field volume: -2 is not a number 0 or above"},
      {"a NaN price with a trading-date column", 2, nan, 1, false, true, "row 2: field price: not a finite number"},
      {"a volume of 0", 4, 100, 0, false, false, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ticks t;
    for (std::uint32_t k = 0; k < 12; ++k) {
      // Several ticks a minute, the last one in the break after 10:15.
      const std::uint32_t time = k == 11 ? 102000 : 90000 + k / 3 * 100 + k % 3 * 10;
      t.Add(20240313, time, 100.0 + k, 1.0);
    }
    // Only the times are swapped, 09:00:00 and 09:00:10, and the bad value is written by row
    // afterwards. The message has to keep the input row even though the ticks must be put in time
    // order for the bars.
    if (c.unsorted) std::swap(t.time[0], t.time[1]);
    if (c.withTradeDate) t.tradeDate.assign(t.date.size(), 20240313);
    t.price[c.row] = c.price;
    t.volume[c.row] = c.volume;
    BarRules rules;
    rules.checkValues = true;
    // Holds the expectation once for both build calls, so the whole-history call and the one-day
    // call must report the same row in the same words.
    const auto check = [&](auto&& call) {
      if (c.message == nullptr) {
        EXPECT_NO_THROW(call());
        return;
      }
      try {
        call();
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    };
    check([&] { KUtil::BuildBars(t.Columns(), {}, sessions, {FreqMin1, false}, rules); });
    const auto dated = KUtil::GetTradingDaySessions(TradingCalendar{}, sessions, 20240313);
    check([&] { KUtil::BuildDayBars(t.Columns(), dated, {FreqMin1, false}, rules); });
    // Without the option the values are folded as they come.
    EXPECT_NO_THROW(KUtil::BuildBars(t.Columns(), {}, sessions, {FreqMin1, false}, BarRules{}));
  }
  // A bad tick is named before a fault of the template.
  Ticks t;
  t.Add(20240313, 90000, nan);
  BarRules rules;
  rules.checkValues = true;
  SessionTemplate broken = sessions;
  // The same session twice overlaps itself, so this input has two faults. The expected message is
  // that of the tick, which fixes the order: values are checked before the template.
  broken.sessionCodes = {9001015, 9001015};
  try {
    KUtil::BuildBars(t.Columns(), {}, broken, {FreqMin1, false}, rules);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "row 0: field price: not a finite number");
  }
}

}  // namespace
