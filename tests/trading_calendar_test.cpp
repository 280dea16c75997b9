/*
 * Checks how a calendar of weekends, holidays and dated overrides combines with a session template
 * to decide which days trade, which dated sessions a trading day has, and which trading day a
 * moment belongs to. Texts go through ParseCalendar and ParseSessionTemplate, and the parsed
 * values feed the lookups, whose results are compared with hand-written dates and times. Two
 * further tests build calendars from seeded random numbers and compare the lookups with
 * GetTradeTime, GetSecTradeTime or a separately computed list of days. The refusal tests pin the
 * error texts, so a reworded message can break them. Dates are YYYYMMDD numbers and times HHMMSS
 * numbers without leading zeros, so 23000 is 02:30:00.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/session_spans.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::InvalidValue;
using KUtil::ParseCalendar;
using KUtil::ParseSessionTemplate;
using KUtil::SessionTemplate;
using KUtil::TradingCalendar;

using session_spans::Span;
using session_spans::Spans;

// Friday night session ending before midnight; over midnight; a 17:00 to
// 16:00 session that opens on the calendar day before.
const char* const kBeforeMidnight = "21:00-23:00,09:00-10:15,10:30-11:30,13:30-15:00";
// The night is one session in the text but parses to two codes split at midnight, 21002400 and
// 230, so its nightCount is 2.
const char* const kOverMidnight = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00";
// An end earlier than the start means the session runs over midnight, so all of it counts as
// night. The option ties the opening to the calendar day before, whether or not that day trades:
// Tuesday 20240528 opens on the holiday Monday, where the default rule goes back to Friday
// 20240524.
const char* const kSundayEvening = "17:00-16:00; night=previous-calendar-day";

// March 2024: Friday the 8th, Sunday the 10th (clocks go forward in the
// United States), Monday the 11th. May 2024: Monday the 27th a holiday.
const char* const kCalendar =
    "# test calendar\n"
    "weekend,Sat,Sun\n"
    "holiday,2024-05-27,Memorial Day\n"
    "holiday,20241001\n"
    "no-night,20241002\n"
    "close,20241224,11:00\n"
    "sessions,20240316,09:00-11:30\n";

// Each expected span reads start date, start time, end date, end time. A night carries the date on
// which it opens, not the trading day it belongs to, so Monday 20240311 starts with a span dated
// Friday 20240308.
TEST(TradingDaySessions, NamedCases) {
  const TradingCalendar calendar = ParseCalendar(kCalendar);
  const struct {
    const char* name;
    const char* sessions;
    std::uint32_t tradeDate;
    // Empty when the day does not trade at all, as on a holiday or a weekend day.
    std::vector<Span> expected;
  } kCases[] = {
      {"Friday night before midnight belongs to Monday", kBeforeMidnight, 20240311,
       {{20240308, 210000, 20240308, 230000}, {20240311, 90000, 20240311, 101500},
        {20240311, 103000, 20240311, 113000}, {20240311, 133000, 20240311, 150000}}},
      {"Friday night over midnight ends on Saturday", kOverMidnight, 20240311,
       {{20240308, 210000, 20240309, 23000}, {20240311, 90000, 20240311, 101500},
        {20240311, 103000, 20240311, 113000}, {20240311, 133000, 20240311, 150000}}},
      {"midweek night", kOverMidnight, 20240313,
       {{20240312, 210000, 20240313, 23000}, {20240313, 90000, 20240313, 101500},
        {20240313, 103000, 20240313, 113000}, {20240313, 133000, 20240313, 150000}}},
      {"holiday Monday trades nothing", kBeforeMidnight, 20240527, {}},
      {"the day after a holiday Monday opens on Friday evening", kBeforeMidnight, 20240528,
       {{20240524, 210000, 20240524, 230000}, {20240528, 90000, 20240528, 101500},
        {20240528, 103000, 20240528, 113000}, {20240528, 133000, 20240528, 150000}}},
      {"no night session on the evening before a holiday", kOverMidnight, 20241002,
       {{20241002, 90000, 20241002, 101500}, {20241002, 103000, 20241002, 113000},
        {20241002, 133000, 20241002, 150000}}},
      {"early close cuts a session and drops the later one", kOverMidnight, 20241224,
       {{20241223, 210000, 20241224, 23000}, {20241224, 90000, 20241224, 101500},
        {20241224, 103000, 20241224, 110000}}},
      {"a special Saturday session", kOverMidnight, 20240316, {{20240316, 90000, 20240316, 113000}}},
      {"Sunday evening opening on a daylight-saving Sunday", kSundayEvening, 20240311,
       {{20240310, 170000, 20240311, 160000}}},
      {"Sunday evening opening after a holiday Monday opens Monday", kSundayEvening, 20240528,
       {{20240527, 170000, 20240528, 160000}}},
      {"a weekend day trades nothing", kSundayEvening, 20240310, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SessionTemplate sessions = ParseSessionTemplate(c.sessions);
    EXPECT_EQ(Spans(KUtil::GetTradingDaySessions(calendar, sessions, c.tradeDate), c.tradeDate),
              c.expected);
  }
}

// The reverse lookup: from a date and time to the trading day whose sessions hold it. Both ends of
// a session belong to it, so 230000 is inside the night and 230001 is not. The date itself need
// not trade: Saturday 20240309 at 23000 gives Monday 20240311. Breaks, closed days and impossible
// dates or times give InvalidValue.
TEST(TradingDaySessions, TradingDayOfAMoment) {
  const TradingCalendar calendar = ParseCalendar(kCalendar);
  const struct {
    const char* sessions;
    // The time may be 240000, which means the midnight that ends the given date.
    std::uint32_t date, time, expected;
  } kCases[] = {
      {kBeforeMidnight, 20240308, 220000, 20240311},  // Friday night: Monday
      {kBeforeMidnight, 20240308, 230000, 20240311},  // a session's end belongs to it
      {kBeforeMidnight, 20240308, 230001, InvalidValue},
      {kBeforeMidnight, 20240308, 150000, 20240308},
      {kBeforeMidnight, 20240308, 101500, 20240308},
      {kBeforeMidnight, 20240308, 102000, InvalidValue},  // a break
      {kBeforeMidnight, 20240308, 85959, InvalidValue},
      {kOverMidnight, 20240309, 23000, 20240311},  // Saturday morning: Monday
      {kOverMidnight, 20240309, 23001, InvalidValue},
      {kOverMidnight, 20240308, 240000, 20240311},  // midnight inside the night session
      {kBeforeMidnight, 20240527, 100000, InvalidValue},  // holiday
      {kBeforeMidnight, 20240524, 220000, 20240528},
      {kOverMidnight, 20240930, 220000, InvalidValue},  // no night before 2 October
      {kOverMidnight, 20241224, 110000, 20241224},      // early close, its end included
      {kOverMidnight, 20241224, 133000, InvalidValue},
      {kSundayEvening, 20240310, 170000, 20240311},
      {kSundayEvening, 20240310, 165959, InvalidValue},
      {kSundayEvening, 20240308, 170000, InvalidValue},  // Friday evening: no Saturday session
      {kSundayEvening, 20240311, 160000, 20240311},
      {kSundayEvening, 20240311, 170000, 20240312},
      {kSundayEvening, 20240230, 100000, InvalidValue},  // not a real date
      {kSundayEvening, 20240311, 96000, InvalidValue},   // not a real time
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.sessions) + " at " + std::to_string(c.date) + " " + std::to_string(c.time));
    EXPECT_EQ(KUtil::FindTradingDay(calendar, ParseSessionTemplate(c.sessions), c.date, c.time),
              c.expected);
  }
}

// The column form looks each date's candidate days up once; it must give
// every moment the day that a lookup of that moment alone gives, through
// night sessions, weekends, a holiday, an early close and date changes in
// either direction.
TEST(TradingDaySessions, ColumnsAgreeWithOneMomentAtATime) {
  const TradingCalendar calendar = ParseCalendar(kCalendar);
  for (const char* text : {kBeforeMidnight, kOverMidnight, kSundayEvening}) {
    SCOPED_TRACE(text);
    const SessionTemplate sessions = ParseSessionTemplate(text);
    std::vector<std::uint32_t> dates, times;
    // Three groups of dates: a Wednesday through the following Monday, the days around the Monday
    // holiday, and the early close with the day after it. The gaps between groups make the column
    // form jump as well as step from one day to the next.
    for (const std::uint32_t date : {20240306u, 20240307u, 20240308u, 20240309u, 20240310u, 20240311u,
                                     20240526u, 20240527u, 20240528u, 20241224u, 20241225u}) {
      // The bound is inclusive so that 24:00 is tried too, which makes 289 moments a date. Steps
      // of five minutes land exactly on every session boundary of the three templates, such as
      // 10:15 and 02:30.
      for (std::uint32_t minute = 0; minute <= 24 * 60; minute += 5) {
        dates.push_back(date);
        // Minute 615 becomes 10 * 10000 + 15 * 100 = 101500, and minute 1440 becomes 240000.
        times.push_back(minute / 60 * 10000 + minute % 60 * 100);
      }
    }
    // The same moments again, backwards, so every date is entered from both sides.
    dates.insert(dates.end(), dates.rbegin(), dates.rend());
    times.insert(times.end(), times.rbegin(), times.rend());
    // Sized before the call, because FindTradingDays receives a bare pointer and a count and so
    // cannot grow the output.
    std::vector<std::uint32_t> days(dates.size(), 0);
    KUtil::FindTradingDays(calendar, sessions, dates.size(), dates.data(), times.data(), days.data());
    // Counts the moments that fall in a session. Without it the test would also pass if both forms
    // answered InvalidValue everywhere.
    std::size_t traded = 0;
    for (std::size_t i = 0; i < dates.size(); ++i) {
      SCOPED_TRACE(std::to_string(dates[i]) + " " + std::to_string(times[i]));
      // Stops at the first difference, since one wrong rule could otherwise report thousands of
      // moments.
      ASSERT_EQ(days[i], KUtil::FindTradingDay(calendar, sessions, dates[i], times[i]));
      traded += days[i] != InvalidValue;
    }
    EXPECT_GT(traded, dates.size() / 8);  // sessions fill a good part of the days
  }
}

// The next and previous day are strict: the given date is not itself an answer. The range, by
// contrast, includes both of its ends.
TEST(TradingDays, NextPreviousAndRange) {
  const TradingCalendar calendar = ParseCalendar(kCalendar);
  // From Friday the search passes Saturday, Sunday and the holiday Monday, and stops at Tuesday
  // the 28th.
  EXPECT_EQ(KUtil::NextTradingDay(calendar, 20240524), 20240528u);
  EXPECT_EQ(KUtil::PreviousTradingDay(calendar, 20240528), 20240524u);
  EXPECT_EQ(KUtil::NextTradingDay(calendar, 20240315), 20240316u);  // the special Saturday
  EXPECT_EQ(KUtil::NextTradingDay(calendar, 20240230), InvalidValue);
  // The last date with a four-digit year has no day after it that the number form could hold, so
  // the search ends in InvalidValue.
  EXPECT_EQ(KUtil::NextTradingDay(calendar, 99991231), InvalidValue);
  EXPECT_EQ(KUtil::GetTradingDays(calendar, 20240524, 20240529),
            (std::vector<std::uint32_t>{20240524, 20240528, 20240529}));
  TradingCalendar everyDay;
  // The weekend is a set of weekday bits and a default calendar already has one, so it must be
  // cleared before Saturday the 9th can be followed by Sunday the 10th.
  everyDay.weekend = 0;
  EXPECT_EQ(KUtil::NextTradingDay(everyDay, 20240309), 20240310u);
}

// A code is the start as HHMM times 10000 plus the end as HHMM: 09:00-10:15 is 900 * 10000 + 1015
// = 9001015, and 00:00-02:30 is just 230. Text may give sessions as clock times or directly as
// codes. A late session counts as night when earlier hours follow it, so 21:00-24:00 alone has
// none. The nights option sets the count itself: 17:00 to 16:00 gives 1 with nights=1, where the
// unsplit form gives 2.
TEST(SessionTemplateText, ParsesNightsAndRoundTrips) {
  const struct {
    const char* text;
    std::vector<std::int32_t> codes;
    // The number of leading codes that form the night, not the number of night sessions.
    std::uint32_t nightCount;
    // Stays PreviousTradingDay when the text does not name it, even for a template without a
    // night.
    KUtil::NightOpening opening;
  } kCases[] = {
      {kOverMidnight, {21002400, 230, 9001015, 10301130, 13301500}, 2, KUtil::NightOpening::PreviousTradingDay},
      {kBeforeMidnight, {21002300, 9001015, 10301130, 13301500}, 1, KUtil::NightOpening::PreviousTradingDay},
      {kSundayEvening, {17002400, 1600}, 2, KUtil::NightOpening::PreviousCalendarDay},
      {"09:30-11:30, 13:00-15:00", {9301130, 13001500}, 0, KUtil::NightOpening::PreviousTradingDay},
      {"21002400,230,9001015", {21002400, 230, 9001015}, 2, KUtil::NightOpening::PreviousTradingDay},
      {"21:00-24:00", {21002400}, 0, KUtil::NightOpening::PreviousTradingDay},
      {"17:00-24:00,00:00-16:00; nights=1 night=previous-calendar-day", {17002400, 1600}, 1,
       KUtil::NightOpening::PreviousCalendarDay},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const SessionTemplate t = ParseSessionTemplate(c.text);
    EXPECT_EQ(t.sessionCodes, c.codes);
    EXPECT_EQ(t.nightCount, c.nightCount);
    EXPECT_EQ(t.nightOpening, c.opening);
    // The round trip compares parsed fields and not the text, because different texts can mean the
    // same template: 21:00-02:30 and 21002400,230 give the same codes.
    const SessionTemplate back = ParseSessionTemplate(KUtil::FormatSessionTemplate(t));
    EXPECT_EQ(back.sessionCodes, t.sessionCodes);
    EXPECT_EQ(back.nightCount, t.nightCount);
    EXPECT_EQ(back.nightOpening, t.nightOpening);
  }
}

// Every bad input is refused with a message that names it.
void ExpectRefused(const std::function<void()>& call, const std::string& needle) {
  try {
    call();
    // Reached when the call returns without throwing. An exception of another type is not caught
    // here and fails the test through the framework.
    ADD_FAILURE() << "accepted; expected an error naming " << needle;
  } catch (const std::invalid_argument& e) {
    // Looks for a part of the message, so a case may name just the piece that matters. The whole
    // message is printed when that piece is absent.
    EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
  }
}

// Hours that run backwards mean a night in clock form but are an error in code form, so 15000900
// is refused while 21:00-02:30 is accepted. The part after midnight takes part in the overlap
// check: 01:00-03:00 collides with the tail that ends at 02:30. The 24-hour limit runs from the
// first opening to the last close, so 13:00 to 14:00 on the next day is 25 hours and too long.
TEST(SessionTemplateText, RefusesBadTemplates) {
  const struct {
    const char* text;
    const char* needle;
  } kCases[] = {
      {"25:00-26:00", "\"25:00-26:00\""},
      {"09:00-09:00", "empty"},
      {"09:00-10:15,10:00-11:30", "10:00-11:30 overlaps"},
      {"21:00-02:30,01:00-03:00", "overlaps"},
      {"15000900", "ends before it starts"},
      {"09:00-10:00; night=tomorrow", "unknown option \"night=tomorrow\""},
      {"09:00-10:00,,10:30-11:00", "empty session"},
      {"08:00-20:00,21:00-02:30,09:00-10:00", "more than 24 hours"},
      {"21:00-23:00,22:00-23:30,09:00-10:00", "22:00-23:30 overlaps"},
      {"13:00-15:00,21:00-23:00,09:00-14:00", "more than 24 hours"},
      {"", "empty session"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ExpectRefused([&] { ParseSessionTemplate(c.text); }, c.needle);
  }
}

// Messages start with the name given to ParseCalendar and a line number counted from 1, with
// comment lines included. A date may stand once across holidays and overrides together, and the
// later mention in the file is the one reported. Saturday is a weekend day even without a weekend
// line, which is why no-night on 20240106 is refused.
TEST(CalendarFile, RefusesBadLinesNamingThem) {
  const struct {
    const char* text;
    const char* needle;
  } kCases[] = {
      {"weekend,Sat,Sunday2\n", "cal.csv:1: unknown weekday \"Sunday2\""},
      {"# c\nholiday,20240230\n", "cal.csv:2: date \"20240230\" is not a real date"},
      {"holiday,2024-13-01\n", "cal.csv:1: date"},
      {"holiday,20240101\nclose,20240101,13:00\n", "cal.csv:2: 20240101 is named twice (first on line 1)"},
      // The override stands first in the file: the later holiday's line is
      // the one told, whatever order the checks read them in.
      {"close,20240103,13:00\nholiday,20240105\nholiday,20240103\n",
       "cal.csv:3: 20240103 is named twice (first on line 1)"},
      {"holiday,20240105\nholiday,20240103\nholiday,20240104\nholiday,20240103\n",
       "cal.csv:4: 20240103 is named twice (first on line 2)"},
      {"no-night,20240102\nno-night,20240102\n", "cal.csv:2:"},
      {"sessions,20240103,09:00-10:15,10:00-11:30\n", "cal.csv:1: session template"},
      {"sessions,20240103,15000900\n", "cal.csv:1: session template \"15000900\": session 15:00-09:00 ends before it starts"},
      {"close,20240103,25:00\n", "cal.csv:1: early close \"25:00\""},
      {"no-night,20240106\n", "cal.csv:1: 20240106 is a weekend day"},
      {"weekend\nno-night,20240106\nweekend,Sat\n", "cal.csv:3: a second weekend line"},
      {"weekend,Sun,Mon,Tue,Wed,Thu,Fri,Sat\n", "cal.csv:1: every weekday"},
      {"holliday,20240101\n", "cal.csv:1: unknown line kind \"holliday\""},
      // Text of a file that is no calendar: escaped, and cut after 40 characters.
      {"root:x:0:0:root:/root:/bin/bash-and-a-long-tail-of-text\n",
       "cal.csv:1: unknown line kind \"root:x:0:0:root:/root:/bin/bash-and-a-lo...\""},
      {"wee\x1bkend\xff\n", "cal.csv:1: unknown line kind \"wee\\x1bkend\\xff\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The second argument is the name that the messages put before the line number.
    ExpectRefused([&] { ParseCalendar(c.text, "cal.csv"); }, c.needle);
  }
}

// Weekday names may be short or long and in any case, dates may have dashes or not, lines may end
// in a carriage return, and blank lines are skipped. The weekend line replaces the default
// Saturday and Sunday, so here a Friday is closed and a Sunday trades.
TEST(CalendarFile, ReadsEveryKindOfLine) {
  const TradingCalendar c = ParseCalendar("weekend,fri,Saturday\r\nholiday,2024-03-07\r\n\r\nclose,20240310,12:30\r\n");
  EXPECT_EQ(c.weekend, KUtil::WeekdayFriday | KUtil::WeekdaySaturday);
  EXPECT_EQ(c.holidays, std::vector<std::uint32_t>{20240307});
  // Must hold before the entry is read, so a failure ends the test here.
  ASSERT_EQ(c.overrides.size(), 1u);
  EXPECT_EQ(c.overrides[0].kind, KUtil::DayOverrideKind::EarlyClose);
  // The clock time 12:30 is stored with seconds, as 123000.
  EXPECT_EQ(c.overrides[0].closeTime, 123000u);
  EXPECT_FALSE(KUtil::IsTradingDay(c, 20240308));  // a Friday
  EXPECT_TRUE(KUtil::IsTradingDay(c, 20240310));   // a Sunday
}

// Where GetTradeTime's rule can express a day (a night over midnight, a
// night on the calendar day before, or none), the calendar's dated sessions
// and slots are exactly GetTradeTime's and GetSecTradeTime's with the night's
// date as firstDate and the trading day as resumeDate. Over ten years of
// days with random holidays, night drops and special sessions.
TEST(TradingDaySessions, EqualGetTradeTimeOverYears) {
  const std::uint32_t seed = 20240311;
  // Puts the seed into every failure message, so that a failing calendar can be built again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const char* const kTemplates[] = {kOverMidnight, "09:30-11:30,13:00-15:00", kSundayEvening,
                                    "21:00-23:00,09:00-10:15,10:30-11:30; night=previous-calendar-day",
                                    "20:00-24:00,00:00-01:00,09:00-11:30"};
  // The default calendar leaves out weekends, so a no-night override drawn below cannot fall on a
  // weekend day, which the calendar rules refuse.
  const auto days = KUtil::GetTradingDays(TradingCalendar{}, 20000101, 20091231);
  TradingCalendar calendar;
  for (const std::uint32_t d : days) {
    // Rolls 0 to 3 make a holiday, 4 to 6 drop the night and 7 gives special sessions; the rest
    // leave the day alone. The branches exclude each other, so no date gets two entries. Taking
    // the remainder of the raw generator output keeps the calendar the same with every standard
    // library, which a distribution object would not promise.
    const unsigned roll = rng() % 100;
    if (roll < 4) {
      calendar.holidays.push_back(d);
    } else if (roll < 7) {
      calendar.overrides.push_back({d, KUtil::DayOverrideKind::NoNight, 0, {}});
    } else if (roll < 8) {
      calendar.overrides.push_back({d, KUtil::DayOverrideKind::Sessions, 0, ParseSessionTemplate("21:00-01:00,10:00-11:00")});
    }
  }
  // Confirms that the generated calendar is valid before it is used, so that a later mismatch
  // points at the sessions and not at the input.
  KUtil::CheckCalendar(calendar);
  for (const char* text : kTemplates) {
    SCOPED_TRACE(text);
    const SessionTemplate base = ParseSessionTemplate(text);
    std::size_t compared = 0;
    // Starts at the first weekday of 2000, the 3rd; the 1st was a Saturday.
    for (const std::uint32_t day : KUtil::GetTradingDays(calendar, 20000103, 20091231)) {
      const KUtil::DayOverride* change = nullptr;
      for (const auto& o : calendar.overrides) change = o.date == day ? &o : change;
      // Works out by hand the template that holds on this day. Special sessions replace all of the
      // base template, including its night count and opening rule.
      SessionTemplate t = change && change->kind == KUtil::DayOverrideKind::Sessions ? change->sessions : base;
      if (change && change->kind == KUtil::DayOverrideKind::NoNight) {
        // Night codes stand first, so dropping the night removes the first nightCount codes. For
        // the 17:00 to 16:00 template that is both of them, and the list becomes empty.
        t.sessionCodes.erase(t.sessionCodes.begin(), t.sessionCodes.begin() + t.nightCount);
        // Must follow the erase, which uses the old count. A zero here also keeps the first date
        // below equal to the trading day.
        t.nightCount = 0;
      }
      std::uint32_t first = day;
      if (t.nightCount > 0) {
        // The two opening rules differ in the calendar searched: the real one gives the previous
        // trading day, while one with no weekend and no holidays gives the day before. For the
        // Tuesday after a holiday Monday that is Friday or Monday.
        first = t.nightOpening == KUtil::NightOpening::PreviousTradingDay
                    ? KUtil::PreviousTradingDay(calendar, day)
                    : KUtil::PreviousTradingDay(TradingCalendar{0, {}, {}}, day);
      }
      SCOPED_TRACE(day);
      // The calendar side gets the untouched base template and has to apply the override itself,
      // while GetTradeTime gets the codes already adjusted.
      ASSERT_EQ(Spans(KUtil::GetTradingDaySessions(calendar, base, day), day),
                Spans(KUtil::GetTradeTime(day, first, day, t.sessionCodes), day));
      // Repeats the comparison for 15-minute slots, which also covers how sessions are divided.
      ASSERT_EQ(Spans(KUtil::GetTradingDaySlots(FreqMin15, calendar, base, day), day),
                Spans(KUtil::GetSecTradeTime(FreqMin15, day, first, day, t.sessionCodes), day));
      ++compared;
    }
    // The ten years hold about 2,600 weekdays and roughly one in 25 is drawn as a holiday, so a
    // count of 2,000 or less would mean that days were lost.
    EXPECT_GT(compared, 2000u);
  }
}

// Among hundreds of holidays and overrides, given out of order, the days
// that trade are those the weekend rule leaves, less the holidays, and the
// weekend days an override gives sessions; and a fault is told as when it
// stands alone.
TEST(TradingDays, ManyEntriesOutOfOrder) {
  TradingCalendar calendar;
  std::vector<std::int32_t> kinds;  // per day from 2015-01-05: 0 none, 1 holiday, 2 sessions, 3 close, 4 no night
  // A calendar without weekend or holidays lists every date, so kinds gets one entry per calendar
  // day and shares its index with days.
  const auto days = KUtil::GetTradingDays(TradingCalendar{0, {}, {}}, 20150105, 20161231);
  std::mt19937 rng(5);
  for (const std::uint32_t d : days) {
    const unsigned roll = rng() % 20;
    const bool weekend = KUtil::IsTradingDay(TradingCalendar{}, d) == false;
    // Each kind is drawn for about one day in twenty. Early closes and dropped nights are kept off
    // weekend days, while special sessions may fall there and turn a closed day into a trading
    // day.
    const int kind = roll == 0 ? 1 : roll == 1 ? 2 : roll == 2 && !weekend ? 3 : roll == 3 && !weekend ? 4 : 0;
    kinds.push_back(kind);
    if (kind == 1) calendar.holidays.push_back(d);
    if (kind == 2) calendar.overrides.push_back({d, KUtil::DayOverrideKind::Sessions, 0, ParseSessionTemplate("10:00-11:00")});
    // Closing at 11:30 leaves the morning session of the template used below, so the day still
    // trades.
    if (kind == 3) calendar.overrides.push_back({d, KUtil::DayOverrideKind::EarlyClose, 113000, {}});
    if (kind == 4) calendar.overrides.push_back({d, KUtil::DayOverrideKind::NoNight, 0, {}});
  }
  // The shuffled order may differ between standard libraries. That does no harm, because the
  // expected days come from kinds and not from these lists.
  std::shuffle(calendar.holidays.begin(), calendar.holidays.end(), rng);
  std::shuffle(calendar.overrides.begin(), calendar.overrides.end(), rng);
  const SessionTemplate sessions = ParseSessionTemplate("09:00-11:30,13:30-15:00");
  ASSERT_NO_THROW(KUtil::CheckCalendar(calendar, sessions));
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i < days.size(); ++i) {
    const bool weekend = !KUtil::IsTradingDay(TradingCalendar{}, days[i]);
    // A Saturday with special sessions is in and a plain Saturday is out. An ordinary Monday stays
    // in with an early close or without its night, and drops out as a holiday.
    if (kinds[i] != 1 && (!weekend || kinds[i] == 2)) expected.push_back(days[i]);
  }
  EXPECT_EQ(KUtil::GetTradingDays(calendar, 20150105, 20161231), expected);

  // Requires the same exact message from CheckCalendar and from BuildBars, which must refuse the
  // calendar even when its other inputs are empty. Unlike ExpectRefused, it compares the full
  // text.
  const auto refused = [&](TradingCalendar faulty, const std::string& message) {
    SCOPED_TRACE(message);
    for (const auto& check : {std::function<void()>([&] { KUtil::CheckCalendar(faulty, sessions); }),
                              std::function<void()>([&] { KUtil::BuildBars({}, faulty, sessions, {}); })}) {
      try {
        check();
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), message);
      }
    }
  };
  // Moves 140 days on from the first day without an entry, which is twenty weeks and so the same
  // weekday. The date depends on the seed, since the seed decides what each day draws.
  const std::uint32_t plain = days[std::find(kinds.begin(), kinds.end(), 0) - kinds.begin() + 7 * 20];
  TradingCalendar twice = calendar;
  // The two mentions stand in different lists, one near the front of the shuffled holidays and one
  // at the end of the overrides, so comparing neighbours within a list would not find them.
  twice.holidays.insert(twice.holidays.begin() + 3, plain);
  twice.overrides.push_back({plain, KUtil::DayOverrideKind::NoNight, 0, {}});
  refused(twice, "trading calendar: " + std::to_string(plain) + " is named twice");
  TradingCalendar thrice = twice;
  // A third mention must not change the message, which still says twice.
  thrice.overrides.insert(thrice.overrides.begin(), {plain, KUtil::DayOverrideKind::NoNight, 0, {}});
  refused(thrice, "trading calendar: " + std::to_string(plain) + " is named twice");
  TradingCalendar overlapping = calendar;
  // The sessions are built directly from codes, without the parser and its own overlap check, so
  // the fault has to be found by the calendar check. The message names the date, as there is no
  // text line to point to.
  overlapping.overrides.insert(overlapping.overrides.begin() + 5,
                               {plain, KUtil::DayOverrideKind::Sessions, 0, {{9001015, 10001130}, 0}});
  refused(overlapping, "trading calendar: sessions of " + std::to_string(plain) +
                           ": session 10:00-11:30 overlaps the session 09:00-10:15 before it");
}

}  // namespace
