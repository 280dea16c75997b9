// Bars of any length in seconds: the names and durations that give a bar
// length, the slot grid of such a length, and the bars cut on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/tick_columns.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::BarOptions;
using KUtil::BarRules;
using KUtil::ParseSessionTemplate;
using KUtil::SessionTemplate;
using KUtil::TradingCalendar;

using tick_columns::Ticks;

const TradingCalendar kEveryDay{0, {}, {}};
// A Monday, so under night=previous-calendar-day its night session opens on Sunday, 20240310.
constexpr std::uint32_t kDay = 20240311;

// Days from 1970-01-01 of a yyyymmdd date (the civil-calendar count).
std::int64_t DaysOf(std::uint32_t date) {
  // Signed, because the year is moved back and tested for negative values below.
  std::int64_t y = date / 10000;
  const std::int64_t m = date / 100 % 100, d = date % 100;
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end of a year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year. For 20240311, m = 3 gives (0 + 2) / 5 + 11 - 1 = 10.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // 719468 shifts the count so that 1970-01-01 is 0. For 20240311, era 5 and yoe 24 give 730485 +
  // 8760 + 6 - 0 + 10 - 719468 = 19793.
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Signed seconds from a to b. The dates count too, so 21:00 on one day to 02:30 on the next gives
// 19800 rather than a negative number.
std::int64_t SecondsBetween(const sec_time& a, const sec_time& b) {
  const auto at = [](const sec_time& t) {
    // timeOfDay is hhmmss written as a decimal number, so it must be split before it can be
    // subtracted: 101500 becomes 10 * 3600 + 15 * 60 = 36900.
    return DaysOf(t.calendarDate) * 86400 + t.timeOfDay / 10000 * 3600 + t.timeOfDay / 100 % 100 * 60 +
           t.timeOfDay % 100;
  };
  return at(b) - at(a);
}

TEST(BarLength, NamesAndDurations) {
  const struct {
    const char* text;
    FrequencyType freq;
    // 0 when freq alone names the length. Otherwise freq is FreqSec1 and this holds the length, as
    // 1h30m gives 5400.
    std::uint32_t seconds;
  } kCases[] = {
      {"1m", FreqMin1, 0},       {"1min", FreqMin1, 0},      {"min", FreqMin1, 0},
      {"60s", FreqMin1, 0},      {"1T", FreqMin1, 0},        {"5min", FreqMin5, 0},
      {"1h", FreqMin60, 0},      {"2H", FreqMin120, 0},      {"30s", FreqSec30, 0},
      {"day", FreqDay, 0},       {"1d", FreqDay, 0},         {"24h", FreqDay, 0},
      {"90s", FreqSec1, 90},     {"7m", FreqSec1, 420},      {"7min", FreqSec1, 420},
      {"1h30m", FreqSec1, 5400}, {"1m30s", FreqSec1, 90},    {"2000ms", FreqSec1, 2},
      {"90sec", FreqSec1, 90},   {"3000000us", FreqSec1, 3}, {"86399s", FreqSec1, 86399},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const KUtil::BarLength length = KUtil::ParseBarLength(c.text);
    EXPECT_EQ(length.freq, c.freq);
    EXPECT_EQ(length.seconds, c.seconds);
  }
}

TEST(BarLength, RefusedTexts) {
  const struct {
    const char* text;
    // A fragment that must occur in the message, so the rest of the wording may change without
    // breaking the test.
    const char* words;
  } kCases[] = {
      {"", "empty"},
      {"0s", "zero length"},
      {"0h0m", "zero length"},
      {"1500ms", "not a whole number of seconds"},
      {"1ns", "not a whole number of seconds"},
      {"25h", "more than a day"},
      {"86401s", "more than a day"},
      {"1d1s", "more than a day"},
      {"99999999999999999999999s", "more than a day"},
      {"7q", "unknown unit"},
      {"5", "unknown unit"},
      {"1M", "unknown unit"},
      {"-5m", "expected a number and a unit"},
      {"week", "expected a number and a unit"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    try {
      KUtil::ParseBarLength(c.text);
      // Reached only when the text was accepted. An exception of another type passes the handler
      // below, and gtest reports it as a failure.
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      // rfind with position 0 can match only at the start, so this is a prefix test: the message
      // must open by quoting the refused text.
      EXPECT_EQ(message.rfind("bar length '" + std::string(c.text) + "'", 0), 0u) << message;
      EXPECT_NE(message.find(c.words), std::string::npos) << message;
    }
  }
}

// Walks the slots and the dated sessions side by side. The sessions last 19800, 4500 and 3600
// seconds: 90 divides them all, 420 leaves short last slots of 60, 300 and 240 seconds, and 86400
// gives one clamped slot per session.
TEST(BarLength, SlotsRestartAtEachSessionAndClampToItsEnd) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30; night=previous-calendar-day");
  const struct {
    std::uint32_t seconds;
  } kCases[] = {{90}, {420}, {3600 + 7}, {86400}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    const auto dated = KUtil::GetTradingDaySessions(kEveryDay, sessions, kDay);
    const auto slots = KUtil::GetTradingDaySlots(c.seconds, kEveryDay, sessions, kDay);
    std::size_t k = 0;
    for (const auto& [start, end] : dated) {
      ASSERT_LT(k, slots.size());
      EXPECT_TRUE(slots[k].first == start);
      // Slots that end before the session does must have the full length. The bound on k stops the
      // walk if no slot ends exactly at the session's end.
      while (k < slots.size() && !(slots[k].second == end)) {
        EXPECT_EQ(SecondsBetween(slots[k].first, slots[k].second), c.seconds);
        ++k;
      }
      ASSERT_LT(k, slots.size());
      // The slot that closes the session may be shorter, but never longer.
      EXPECT_LE(SecondsBetween(slots[k].first, slots[k].second), c.seconds);
      ++k;
    }
    // No slots may be left over after the last session.
    EXPECT_EQ(k, slots.size());
  }
  // The values just outside the accepted range of 1 to 86400.
  for (const std::uint32_t seconds : {0u, 86401u}) {
    EXPECT_THROW(KUtil::GetTradingDaySlots(seconds, kEveryDay, sessions, kDay), std::invalid_argument);
  }
}

// 848 ticks from 08:00:00 to 11:59:59, so some fall before, between and after the sessions used
// below. No tick lands exactly on a session edge.
Ticks EverySeventeenSeconds() {
  Ticks t;
  double price = 100;
  for (std::uint32_t s = 8 * 3600; s < 12 * 3600; s += 17) {
    // Seconds of the day become hhmmss: 28868 gives 80000 + 100 + 8 = 80108. Volumes are whole
    // numbers from 1 to 5, so their sums in a double are exact.
    t.Add(kDay, s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60, price += (s % 7) - 3, 1 + s % 5);
  }
  return t;
}

// Builds the same bars twice, once from the frequency and once from FreqSec1 with slotSeconds set,
// and compares them bit for bit.
TEST(BarLength, ListedLengthGivesThatFrequencysBars) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  const Ticks ticks = EverySeventeenSeconds();
  const struct {
    FrequencyType freq;
    std::uint32_t seconds;
    bool fill;
  } kCases[] = {{FreqMin1, 60, false}, {FreqMin5, 300, true}, {FreqSec30, 30, false},
                {FreqMin60, 3600, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    BarRules rules;
    rules.slotSeconds = c.seconds;
    const auto want = KUtil::ToSecBars(
        KUtil::BuildBars(ticks.Columns(), kEveryDay, sessions, BarOptions{c.freq, c.fill}).bars);
    const auto got = KUtil::ToSecBars(
        KUtil::BuildBars(ticks.Columns(), kEveryDay, sessions, BarOptions{FreqSec1, c.fill}, rules).bars);
    // Stops the test on a mismatch, since the loop indexes both vectors by the size of one.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(tick_columns::SameBits(got[i], want[i])) << i;
  }
}

TEST(BarLength, BarsOfAnyLengthFollowTheSlotGrid) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  const Ticks ticks = EverySeventeenSeconds();
  // The two sessions give 50 + 40 slots at 90 seconds, 11 + 9 at 420 and 2 + 1 at 3607.
  for (const std::uint32_t seconds : {90u, 420u, 3607u}) {
    SCOPED_TRACE(seconds);
    BarRules rules;
    rules.slotSeconds = seconds;
    const auto slots = KUtil::GetTradingDaySlots(seconds, kEveryDay, sessions, kDay);
    // With fill bars every slot gives one bar, labelled by its start.
    const auto bars =
        KUtil::BuildBars(ticks.Columns(), kEveryDay, sessions, BarOptions{FreqSec1, true}, rules).bars;
    ASSERT_EQ(bars.timeOfDay.size(), slots.size());
    double volume = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(bars.timeOfDay[i], slots[i].first.timeOfDay) << i;
      volume += bars.volume[i];
    }
    // The expected total is summed straight from the ticks, independently of the bars, so a tick
    // lost, counted twice or taken from outside the sessions shows up.
    double inSessions = 0;
    for (std::size_t i = 0; i < ticks.time.size(); ++i) {
      const std::uint32_t t = ticks.time[i];
      // Sessions are half-open here: the start belongs to them, the end does not.
      if ((t >= 90000 && t < 101500) || (t >= 103000 && t < 113000)) inSessions += ticks.volume[i];
    }
    EXPECT_EQ(volume, inSessions);
  }
  BarRules tooLong;
  tooLong.slotSeconds = 86401;
  EXPECT_THROW(KUtil::BuildBars(ticks.Columns(), kEveryDay, sessions, BarOptions{FreqSec1, false}, tooLong),
               std::invalid_argument);
}

// BuildBars works out the sessions from calendar and template, while BuildDayBars is handed them
// already dated. Both must give identical bars for the one day.
TEST(BarLength, DayBarsOfOneDayTakeTheLength) {
  const SessionTemplate sessions = ParseSessionTemplate("09:00-10:15,10:30-11:30");
  const Ticks ticks = EverySeventeenSeconds();
  BarRules rules;
  rules.slotSeconds = 420;
  const auto dated = KUtil::GetTradingDaySessions(kEveryDay, sessions, kDay);
  const auto whole = KUtil::BuildBars(ticks.Columns(), kEveryDay, sessions, BarOptions{FreqSec1, false}, rules);
  const auto day = KUtil::BuildDayBars(ticks.Columns(), dated, BarOptions{FreqSec1, false}, rules);
  const auto a = KUtil::ToSecBars(whole.bars);
  const auto b = KUtil::ToSecBars(day.bars);
  ASSERT_EQ(a.size(), b.size());
  // Two empty results would otherwise pass as equal.
  ASSERT_FALSE(a.empty());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(tick_columns::SameBits(a[i], b[i])) << i;
}

}  // namespace

namespace {

bool SameSlots(const std::vector<std::pair<sec_time, sec_time>>& a,
               const std::vector<std::pair<sec_time, sec_time>>& b) {
  // Must come first, because the loop reads b at indexes bounded by the size of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].first == b[i].first) || !(a[i].second == b[i].second)) return false;
  }
  return true;
}

}  // namespace

// One day's sessions of codes, dated by the caller, cut into slots of a bar
// length: the grid the calendar's slots of that length follow, and for a
// listed length its frequency's slots.
TEST(BarLength, SlotsOfOneDaysSessionsFollowTheGrid) {
  const SessionTemplate sessions = ParseSessionTemplate("21:00-02:30,09:00-10:15; night=previous-calendar-day");
  // The codes carry times only, without the night rule of the template, which is why the dates are
  // passed separately below.
  const std::vector<std::int32_t> codes = KUtil::ParseSessionCodes("21:00-02:30,09:00-10:15");
  const std::uint32_t night = 20240310;
  const struct {
    const char* text;
    // At 1m the sessions give 330 + 75 = 405 slots. At 86399s each session is shorter than a slot,
    // so there is one for each, 2 in all.
    std::size_t slots;  // 0: not counted
  } kCases[] = {{"90s", 0}, {"7min", 0}, {"1h30m", 0}, {"1m", 405}, {"60m", 0}, {"86399s", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const KUtil::BarLength length = KUtil::ParseBarLength(c.text);
    const auto got = KUtil::GetSecTradeTime(length, kDay, night, kDay, codes);
    // The type of the first argument picks the overload: a number of seconds for an unlisted
    // length, a FrequencyType for a listed one.
    const auto grid = length.seconds != 0
                          ? KUtil::GetTradingDaySlots(length.seconds, kEveryDay, sessions, kDay)
                          : KUtil::GetTradingDaySlots(length.freq, kEveryDay, sessions, kDay);
    EXPECT_TRUE(SameSlots(got, grid));
    if (length.seconds == 0) {
      EXPECT_TRUE(SameSlots(got, KUtil::GetSecTradeTime(length.freq, kDay, night, kDay, codes)));
    }
    if (c.slots != 0) {
      EXPECT_EQ(got.size(), c.slots);
    }
  }
  // A BarLength filled in by hand never went through ParseBarLength, so GetSecTradeTime has to
  // refuse a length over a day itself.
  EXPECT_THROW(KUtil::GetSecTradeTime(KUtil::BarLength{FreqSec1, 86401}, kDay, night, kDay, codes),
               std::invalid_argument);
}
