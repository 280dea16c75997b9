#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "voKUtil/KUtil.h"
#include "voKUtil/Zone.h"

namespace {

using KUtil::TimestampUnit;

// Fixed instants around daylight-saving changes, with the local clock that
// the zone database must give for each.
TEST(ToLocalTime, KnownInstantsAroundTransitions) {
  const struct {
    const char* zone;
    std::int64_t utcSeconds;
    std::uint32_t date, time;
  } kCases[] = {
      // Chicago springs forward at 02:00 CST on Sunday 10 March 2024.
      {"America/Chicago", 1710057599, 20240310, 15959},
      {"America/Chicago", 1710057600, 20240310, 30000},
      {"America/Chicago", 1710108000, 20240310, 170000},  // the Sunday opening, 22:00 UTC
      {"America/Chicago", 1709938800, 20240308, 170000},  // the Friday before, 23:00 UTC
      // ... and falls back at 02:00 CDT on Sunday 3 November 2024.
      {"America/Chicago", 1730617199, 20241103, 15959},
      {"America/Chicago", 1730617200, 20241103, 10000},
      // London: 01:00 GMT becomes 02:00 BST on 31 March, and back on 27 October.
      {"Europe/London", 1711846799, 20240331, 5959},
      {"Europe/London", 1711846800, 20240331, 20000},
      {"Europe/London", 1729990799, 20241027, 15959},
      {"Europe/London", 1729990800, 20241027, 10000},
      // Sydney falls back in April: 03:00 AEDT becomes 02:00 AEST.
      {"Australia/Sydney", 1712419199, 20240407, 25959},
      {"Australia/Sydney", 1712419200, 20240407, 20000},
      // Shanghai keeps UTC+8; 16:00 UTC is midnight of the next date.
      {"Asia/Shanghai", 1709856000 + 16 * 3600 - 1, 20240308, 235959},
      {"Asia/Shanghai", 1709856000 + 16 * 3600, 20240309, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utcSeconds));
    const struct {
      TimestampUnit unit;
      std::int64_t perSecond;
    } kUnits[] = {{TimestampUnit::Seconds, 1},
                  {TimestampUnit::Milliseconds, 1000},
                  {TimestampUnit::Microseconds, 1000000},
                  {TimestampUnit::Nanoseconds, 1000000000}};
    for (const auto& u : kUnits) {
      // A fraction of a second is dropped: the stamp 0.999 s later is the same second.
      for (const std::int64_t fraction : {std::int64_t{0}, u.perSecond - 1}) {
        const auto local = KUtil::ToLocalTime(c.zone, u.unit, c.utcSeconds * u.perSecond + fraction);
        EXPECT_EQ(local.calendarDate, c.date) << static_cast<int>(u.unit);
        EXPECT_EQ(local.timeOfDay, c.time) << static_cast<int>(u.unit);
      }
    }
  }
}

TEST(ToLocalTime, FloorsBeforeTheEpochAndRefusesWhatItCannotName) {
  const auto local = KUtil::ToLocalTime("UTC", TimestampUnit::Nanoseconds, -1);
  EXPECT_EQ(local.calendarDate, 19691231u);
  EXPECT_EQ(local.timeOfDay, 235959u);
  EXPECT_TRUE(KUtil::IsKnownZone("America/Chicago"));
  EXPECT_FALSE(KUtil::IsKnownZone("Mars/Olympus"));
  try {
    KUtil::ToLocalTime("Mars/Olympus", TimestampUnit::Seconds, 0);
    ADD_FAILURE() << "an unknown zone was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("\"Mars/Olympus\""), std::string::npos) << e.what();
  }
  // Year 10000 and beyond is reported, never wrapped into a date.
  EXPECT_THROW(KUtil::ToLocalTime("UTC", TimestampUnit::Seconds, 253402300800), std::out_of_range);
  EXPECT_NO_THROW(KUtil::ToLocalTime("UTC", TimestampUnit::Seconds, 253402300799));
  EXPECT_THROW(KUtil::ToLocalTime("UTC", TimestampUnit::Seconds, INT64_MIN), std::out_of_range);
  const std::vector<std::int64_t> stamps = {0, INT64_MAX};
  std::vector<std::uint32_t> dates(2), times(2);
  try {
    KUtil::ToLocalTimes("UTC", TimestampUnit::Seconds, stamps.data(), 2, dates.data(), times.data());
    ADD_FAILURE() << "a time stamp past the year 9999 was accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("at index 1"), std::string::npos) << e.what();
  }
}

// A 17:00 to 16:00 session opening on Sunday evening in Chicago: on the
// Sunday the clocks went forward it still opens at 17:00 local, an hour
// earlier in UTC than the week before.
TEST(BuildBarsUtc, SundayOpeningOnADaylightSavingSunday) {
  const auto sessions = KUtil::ParseSessionTemplate("17:00-16:00; night=previous-calendar-day");
  const KUtil::TradingCalendar calendar;
  const std::vector<std::int64_t> stamps = {
      1709506800,  // Sunday 3 March 23:00 UTC: 17:00 CST
      1709938740,  // Friday 8 March 22:59 UTC: 16:59 CST, after the close
      1710107999,  // Sunday 10 March 21:59:59 UTC: 16:59:59 CDT, before the opening
      1710108000,  // 22:00 UTC: 17:00 CDT, the opening
      1710111599,  // 22:59:59 UTC: 17:59:59 CDT
  };
  const std::vector<double> prices = {1, 2, 3, 4, 5};
  const std::vector<double> volumes = {1, 1, 1, 1, 1};
  KUtil::UtcTickColumns ticks;
  ticks.count = stamps.size();
  ticks.timestamp = stamps.data();
  ticks.unit = TimestampUnit::Seconds;
  ticks.price = prices.data();
  ticks.volume = volumes.data();
  const auto r = KUtil::BuildBarsUtc(ticks, "America/Chicago", calendar, sessions, {FreqMin60, false});
  const auto bars = KUtil::ToSecBars(r.bars);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].time, (sec_time{20240304, 20240303, 170000}));
  EXPECT_EQ(bars[1].time, (sec_time{20240311, 20240310, 170000}));
  EXPECT_EQ(bars[1].open, 4);
  EXPECT_EQ(bars[1].close, 5);
  EXPECT_EQ(bars[1].volume, 2);
  EXPECT_EQ(r.summary.outsideSessions, 1u);  // Friday evening, after the close
  EXPECT_EQ(r.summary.nonTradingDay, 1u);    // Sunday afternoon, before the opening
}

// On the night the clocks fall back, an hour's local clock comes twice; the
// ticks of both passes fold into that hour's slot, by local time and, within
// one local second, by time stamp.
TEST(BuildBarsUtc, RepeatedHourFoldsIntoOneSlot) {
  const auto sessions = KUtil::ParseSessionTemplate("00:00-24:00");
  KUtil::TradingCalendar calendar;
  calendar.weekend = 0;
  const std::vector<std::int64_t> stamps = {
      1730615400,  // 06:30 UTC: 01:30 CDT
      1730619000,  // 07:30 UTC: 01:30 CST, an hour later
  };
  const std::vector<double> prices = {10, 20};
  const std::vector<double> volumes = {1, 2};
  KUtil::UtcTickColumns ticks;
  ticks.count = 2;
  ticks.timestamp = stamps.data();
  ticks.unit = TimestampUnit::Seconds;
  ticks.price = prices.data();
  ticks.volume = volumes.data();
  const auto bars = KUtil::ToSecBars(
      KUtil::BuildBarsUtc(ticks, "America/Chicago", calendar, sessions, {FreqMin60, false}).bars);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].time, (sec_time{20241103, 20241103, 10000}));
  EXPECT_EQ(bars[0].open, 10);
  EXPECT_EQ(bars[0].close, 20);
  EXPECT_EQ(bars[0].volume, 3);
}

}  // namespace
