/*
 * Tests how packed session codes become dated intervals (GetTradeTime), how these are cut into
 * slots of one frequency (GetSecTradeTime), and the single step from one slot boundary to the next
 * (AdvanceTime). Tables fix the treatment of midnight, resume dates and invalid input. A
 * randomised test then takes the intervals of GetTradeTime as reference and walks the slots built
 * from the same codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "records/day_number.h"
#include "sessions/sessions.h"
#include "support/session_spans.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::GetSecTradeTime;
using KUtil::GetTradeTime;
using KUtil::detail::AdvanceTime;

constexpr std::uint32_t T = 20240401;   // trading day, unlike every calendar date below
constexpr std::uint32_t F = 20240315;   // first calendar date (a Friday)
constexpr std::uint32_t NF = 20240316;  // the calendar date after F
// The weekend between NF and R makes a move to the next date distinguishable from a move to the
// resume date.
constexpr std::uint32_t R = 20240318;   // resume date (the Monday)

using session_spans::Span;

// A Span lists start date, start time, end date and end time. Comparing Spans keeps 240000 and
// 000000 of the next date apart, which the equality of sec_time would not.
std::vector<Span> Spans(const std::vector<std::pair<sec_time, sec_time>>& list,
                        std::uint32_t tradeDate = T) {
  return session_spans::Spans(list, tradeDate);
}

// Seconds since day 0 of a sec_time on a valid date (240000 counts as 86400).
std::int64_t Elapsed(const sec_time& t) {
  const auto day = KUtil::detail::DayNumberOfDate(t.calendarDate);
  EXPECT_TRUE(day.has_value()) << t.calendarDate;
  const std::uint32_t v = t.timeOfDay;
  // For 93015 this adds 9 * 3600 + 30 * 60 + 15 = 34215 seconds. The day is widened first, so that
  // the product is computed in 64 bits.
  return std::int64_t{day.value_or(0)} * 86400 + v / 10000 * 3600 + v / 100 % 100 * 60 + v % 100;
}

TEST(GetTradeTime, NoTradingDayOrNoPositiveCodeGivesNothing) {
  EXPECT_TRUE(GetTradeTime(KUtil::InvalidValue, F, R, {9301130, 13001500}).empty());
  EXPECT_TRUE(GetTradeTime(T, F, R, {}).empty());
  // Codes that are zero or negative are passed over, so a list holding nothing else acts like an
  // empty one.
  EXPECT_TRUE(GetTradeTime(T, F, R, {0, -9301130}).empty());
}

TEST(GetTradeTime, DatesAndJoins) {
  const struct {
    const char* name;
    std::uint32_t firstDate;
    // A code holds the start as hhmm times 10000 plus the end as hhmm: 9301130 runs from 09:30 to
    // 11:30, and 230 from 00:00 to 02:30. When one code ends at 2400 and the next starts at 0,
    // they join and the date advances, so 21002400 and 230 give 21:00 to 02:30 of the next date.
    std::vector<std::int32_t> codes;
    std::vector<Span> expected;
  } kCases[] = {
      {"day sessions stay on the first date", F, {9301130, 13001500},
       {{F, 93000, F, 113000}, {F, 130000, F, 150000}}},
      {"night session joined over midnight, day sessions on the resume date", F,
       {21002400, 230, 9001015, 10301130, 13301500},
       {{F, 210000, NF, 23000}, {R, 90000, R, 101500}, {R, 103000, R, 113000},
        {R, 133000, R, 150000}}},
      {"an earlier start moves one day from the current date", F,
       {21002300, 9001015, 10301130},
       {{F, 210000, F, 230000}, {NF, 90000, NF, 101500}, {R, 103000, R, 113000}}},
      {"codes 0 and below change nothing", F,
       {0, 21002400, -1, 230, 0, 9001015, -21002400},
       {{F, 210000, NF, 23000}, {R, 90000, R, 101500}}},
      {"a chain of midnight codes folds into one interval", F, {21002400, 2400, 230},
       {{F, 210000, 20240317, 23000}}},
      {"a single code ending before its start is kept as it is", F, {21000230},
       {{F, 210000, F, 23000}}},
      {"midnight at the end of a year", 20231231, {21002400, 230},
       {{20231231, 210000, 20240101, 23000}}},
      {"midnight at the end of February in a leap year", 20240228, {21002400, 2400, 100},
       {{20240228, 210000, 20240301, 10000}}},
      {"an invalid first date gives the invalid-date marker after midnight", 20230230,
       {21002400, 230},
       {{20230230, 210000, static_cast<std::uint32_t>(-10101), 23000}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Spans(GetTradeTime(T, c.firstDate, R, c.codes)), c.expected);
  }
}

TEST(GetSecTradeTime, SlotsOfOneList) {
  const struct {
    const char* name;
    FrequencyType freq;
    // In the case 21000230, 9001000 the second session stays on F, because 0900 lies after the
    // preceding end 0230; the first ends before its start and yields no slot.
    std::vector<std::int32_t> codes;
    // Midnight is written as 240000 where the session ends there and as 000000 of the next date
    // where it runs on. In the last case F at 240000 and NF at 0 are equal as sec_time values, so
    // that equality cannot serve as a sign that the walk is stuck.
    std::vector<Span> expected;
  } kCases[] = {
      {"the last slot is clamped at the session end", FreqMin30, {9001015},
       {{F, 90000, F, 93000}, {F, 93000, F, 100000}, {F, 100000, F, 101500}}},
      {"over midnight the slot that reaches midnight ends at 000000", FreqMin60, {21002400, 230},
       {{F, 210000, F, 220000}, {F, 220000, F, 230000}, {F, 230000, NF, 0}, {NF, 0, NF, 10000},
        {NF, 10000, NF, 20000}, {NF, 20000, NF, 23000}}},
      {"a session ending at 2400 ends its last slot at 240000", FreqMin60, {23002400},
       {{F, 230000, F, 240000}}},
      {"midnight inside a slot is not a boundary", FreqMin240, {22002400, 300},
       {{F, 220000, NF, 20000}, {NF, 20000, NF, 30000}}},
      {"the day frequency gives one slot per session", FreqDay, {9301130, 13001500},
       {{F, 93000, F, 113000}, {F, 130000, F, 150000}}},
      {"a session ending before its start yields no slot", FreqMin60, {21000230, 9001000},
       {{F, 90000, F, 100000}}},
      {"hours past 24 on one date are walked as they are", FreqMin60, {23002530},
       {{F, 230000, F, 240000}, {F, 240000, F, 250000}, {F, 250000, F, 253000}}},
      {"a whole-day step from 240000 to 000000 of the next date walks on", FreqDay,
       {24002400, 230}, {{F, 240000, NF, 0}, {NF, 0, NF, 23000}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Spans(GetSecTradeTime(c.freq, T, F, R, c.codes)), c.expected);
  }
}

TEST(GetSecTradeTime, FrequencyWithoutSecondsGivesNoSlots) {
  const FrequencyType kFreqs[] = {FreqTick, FreqWeek, FreqMonth, FreqQuarter,
                                  FreqHalfYear, FreqYear, static_cast<FrequencyType>(999)};
  for (const FrequencyType freq : kFreqs) {
    SCOPED_TRACE(freq);
    // A step of zero seconds stays put, so a walk with it would not end; these frequencies have to
    // be turned away beforehand.
    ASSERT_EQ(Freq::ConvertSec(freq), 0u);
    EXPECT_TRUE(GetSecTradeTime(freq, T, F, R, {21002400, 230, 9001130}).empty());
  }
}

TEST(GetSecTradeTime, NoTradingDayGivesNoSlots) {
  EXPECT_TRUE(GetSecTradeTime(FreqMin1, KUtil::InvalidValue, F, R, {9001130}).empty());
  EXPECT_TRUE(GetSecTradeTime(FreqMin1, T, F, R, {}).empty());
}

// Over random session layouts and every intraday frequency, the slots tile
// each session exactly: contiguous, full length but the last, which ends on
// the session end, and midnight inside a session is written as 000000 of the
// next date. The seed is printed on failure.
TEST(GetSecTradeTime, SlotsTileEverySession) {
  const FrequencyType kFreqs[] = {FreqSec15, FreqMin1, FreqMin3, FreqMin5, FreqMin15,
                                  FreqMin30, FreqMin60, FreqMin120, FreqMin240, FreqDay};
  std::mt19937 rng(20240315);  // fixed, so a failure repeats
  // The engine's numbers are fixed by the standard but the distribution's are not, so another
  // standard library may draw other layouts.
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 40; ++round) {
    // Times are drawn in minutes of the day and written as hhmm.
    auto hhmm = [](int minutes) { return minutes / 60 * 100 + minutes % 60; };
    std::vector<std::int32_t> codes;
    int last = 0;  // end of the last code, in minutes
    if (pick(0, 1) == 1) {
      // Half of the layouts, on average, open with a night session that starts between 19:00 and
      // 23:59 and runs on past midnight for 1 to 240 minutes.
      codes.push_back(hhmm(pick(19 * 60, 23 * 60 + 59)) * 10000 + 2400);
      last = pick(1, 4 * 60);
      codes.push_back(hhmm(last));
    }
    for (int k = pick(1, 3); k > 0; --k) {
      // Each start lies at least a minute after the previous end, so day sessions neither touch
      // nor step back. Three of them end by 480 + 3 * 270 = 1290 minutes, 21:30, and do not reach
      // midnight.
      const int from = std::max(last, 8 * 60) + pick(1, 120);
      last = from + pick(1, 150);
      codes.push_back(hhmm(from) * 10000 + hhmm(last));
    }
    const auto sessions = GetTradeTime(T, F, R, codes);
    for (const FrequencyType freq : kFreqs) {
      SCOPED_TRACE(testing::Message() << "round " << round << " freq " << freq);
      const std::int64_t length = Freq::ConvertSec(freq);
      const auto slots = GetSecTradeTime(freq, T, F, R, codes);
      // Runs through the slots of all sessions and is not reset between them, which also reveals
      // missing or extra slots.
      std::size_t k = 0;
      for (const auto& [start, end] : sessions) {
        ASSERT_LT(k, slots.size());
        EXPECT_EQ(Spans({{start, start}}), Spans({{slots[k].first, slots[k].first}}));
        for (;; ++k) {
          ASSERT_LT(k, slots.size());
          const auto& [a, b] = slots[k];
          const std::int64_t span = Elapsed(b) - Elapsed(a);
          EXPECT_GT(span, 0);
          EXPECT_LE(span, length);
          // Leaves before the length check, as the last slot may be shorter. If no slot meets the
          // session end, the bound check above stops the loop.
          if (Spans({{b, b}}) == Spans({{end, end}})) break;
          EXPECT_EQ(span, length);
          EXPECT_NE(b.timeOfDay, KUtil::EndOfDay) << "midnight inside a session is 000000";
          ASSERT_LT(k + 1, slots.size());
          EXPECT_EQ(Spans({{b, b}}), Spans({{slots[k + 1].first, slots[k + 1].first}}));
        }
        // The break left k on the session's last slot.
        ++k;
      }
      EXPECT_EQ(k, slots.size());
    }
  }
}

TEST(AdvanceTime, MovesClampsAndCrossesMidnight) {
  // Lies three dates after F, far enough not to clamp the steps that use it.
  const sec_time kFar{T, R, 235959};
  const struct {
    const char* name;
    sec_time from;
    std::uint32_t seconds;
    // Crossing midnight depends on the limit's date: 23:30 plus 1800 seconds is 000000 of the next
    // date if the limit lies on a later one, but 240000 if it lies on the same date. There the
    // hours may run past 24, so 3600 seconds give 243000 under a limit of 253000.
    sec_time limit;
    Span expected;  // from the result, startDate/startTime unused
  } kCases[] = {
      {"plain step", {T, F, 93000}, 1800, kFar, {0, 0, F, 100000}},
      {"clamped at the limit", {T, F, 100000}, 1800, {T, F, 101500}, {0, 0, F, 101500}},
      {"reaching midnight before the limit's date", {T, F, 233000}, 1800, kFar, {0, 0, NF, 0}},
      {"past midnight keeps the remainder", {T, F, 233000}, 3600, kFar, {0, 0, NF, 3000}},
      {"midnight on the limit's date is 240000", {T, F, 233000}, 1800, {T, F, 240000},
       {0, 0, F, 240000}},
      {"hours past 24 on the limit's date, then clamped", {T, F, 233000}, 3600,
       {T, F, 240000}, {0, 0, F, 240000}},
      {"hours past 24 below a later time", {T, F, 233000}, 3600, {T, F, 253000},
       {0, 0, F, 243000}},
      {"a step past the limit's date is clamped", {T, F, 230000}, 2 * 86400, {T, NF, 10000},
       {0, 0, NF, 10000}},
      {"an invalid date moves to the marker, then to the limit", {T, 20230230, 233000}, 3600,
       {T, static_cast<std::uint32_t>(-10101), 10000},
       {0, 0, static_cast<std::uint32_t>(-10101), 3000}},
      {"zero seconds stays put", {T, F, 93000}, 0, kFar, {0, 0, F, 93000}},
      {"wrapping seconds give a defined earlier time", {T, F, 235959}, 0xFFFFFFFFu,
       {T, F, 999999}, {0, 0, F, 235958}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The wrapping case adds 0xFFFFFFFF, which modulo 2^32 takes away one second and turns 235959
    // into 235958.
    const sec_time r = AdvanceTime(c.from, c.seconds, c.limit);
    // Crossing midnight moves the calendar date but must leave the trading day alone.
    EXPECT_EQ(r.tradeDate, T);
    EXPECT_EQ((Span{0, 0, r.calendarDate, r.timeOfDay}), c.expected);
  }
}

}  // namespace
