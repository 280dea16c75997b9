// Calendar periods: the day-number routine over its whole range, period
// identity, the local date of a time stamp, and the decisions at the seam
// between the stored part of a series and its real-time bar.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "records/day_number.h"
#include "support/bar_expect.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::detail::DayNumber;
using KUtil::detail::DayNumberOfDate;
using KUtil::detail::FromDayNumber;
using KUtil::detail::NextDate;
using KUtil::detail::Weekday;

// Days of a month by the Gregorian leap rule, written out independently of
// the routine under test.
std::uint32_t DaysInMonth(std::int32_t year, std::uint32_t month) {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Walks every day from 0100-01-01 to 9999-12-31 with a plain day counter and
// checks the routine, NextDate, the 24:00 rule and the week rule against it.
TEST(DayNumberSweep, EveryDayFromYear100To9999) {
  std::int32_t year = 100;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::int32_t n = -657434;  // the day number of 0100-01-01
  std::uint32_t weekday = 5;  // 0100-01-01 is a Friday
  std::int64_t days = 0;
  for (;;) {
    const std::uint32_t date = static_cast<std::uint32_t>(year) * 10000u + month * 100u + day;
    ++days;
    ASSERT_EQ(DayNumber(year, month, day), n) << date;
    ASSERT_EQ(DayNumberOfDate(date), n) << date;
    const auto back = FromDayNumber(n);
    ASSERT_TRUE(back.year == year && back.month == month && back.day == day) << date;
    ASSERT_EQ(Weekday(n), weekday) << date;

    if (day < DaysInMonth(year, month)) {
      ++day;
    } else if (month < 12) {
      ++month;
      day = 1;
    } else if (year < 9999) {
      ++year;
      month = 1;
      day = 1;
    } else {
      ASSERT_EQ(NextDate(date), -10101) << "the routine ends with 9999-12-31";
      break;
    }
    const std::uint32_t next = static_cast<std::uint32_t>(year) * 10000u + month * 100u + day;
    ASSERT_EQ(NextDate(date), static_cast<std::int32_t>(next)) << date;
    ASSERT_TRUE((sec_time{date, date, 240000} == sec_time{date, next, 0})) << date;
    // Weeks run Sunday to Saturday: only a Saturday and the next day part.
    ASSERT_EQ(KUtil::IsSameWMQHY(FreqWeek, date, next), weekday != 6) << date;
    ++n;
    weekday = (weekday + 1) % 7;
  }
  EXPECT_EQ(days, 3615900);
  EXPECT_EQ(n, 2958465);  // 9999-12-31
}

TEST(DayNumberOfDate, FixedPointsAndInvalidDates) {
  const struct {
    std::uint32_t date;
    std::optional<std::int32_t> dayNumber;
  } kCases[] = {
      {18991230, 0},
      {18991229, -1},
      {19700101, 25569},
      {20240315, 45366},
      {1000101, -657434},
      {99991231, 2958465},
      {20000229, 36585},
      {20230229, std::nullopt},
      {19000229, std::nullopt},
      {21000229, std::nullopt},
      {20230230, std::nullopt},
      {20230431, std::nullopt},
      {20231301, std::nullopt},
      {20231341, std::nullopt},
      {20230001, std::nullopt},
      {20230100, std::nullopt},
      {20230132, std::nullopt},
      {991231, std::nullopt},     // year 99
      {100000101, std::nullopt},  // year 10000
      {675600315, std::nullopt},  // year 67560, which is 2024 cut to 16 bits
      {0, std::nullopt},
      {KUtil::InvalidValue, std::nullopt},
      {0xFFFFFFFFu, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(DayNumberOfDate(c.date), c.dayNumber);
    if (!c.dayNumber) {
      EXPECT_EQ(NextDate(c.date), -10101);
    }
  }
}

// Every frequency, so that each table also proves the others give false.
const FrequencyType kAllFrequencies[] = {
    FreqTick,  FreqSec1,   FreqSec5,   FreqSec10,  FreqSec15, FreqSec30,   FreqMin1,
    FreqMin3,  FreqMin5,   FreqMin10,  FreqMin15,  FreqMin30, FreqMin60,   FreqMin120,
    FreqMin240, FreqDay,   FreqWeek,   FreqMonth,  FreqQuarter, FreqHalfYear, FreqYear,
};

struct PeriodCase {
  std::uint32_t a, b;
  bool same;
};

void ExpectPeriods(FrequencyType freq, const std::vector<PeriodCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " and " + std::to_string(c.b));
    EXPECT_EQ(KUtil::IsSameWMQHY(freq, c.a, c.b), c.same);
    EXPECT_EQ(KUtil::IsSameWMQHY(freq, c.b, c.a), c.same) << "must be symmetric";
  }
}

TEST(IsSameWMQHY, WeekRunsSundayToSaturday) {
  ExpectPeriods(FreqWeek, {
      {20240310, 20240316, true},   // Sunday, Saturday
      {20240309, 20240310, false},  // Saturday, Sunday
      {20231231, 20240106, true},   // across the year
      {20240303, 20240310, false},  // Sundays a week apart
      {20240315, 20240315, true},
      {20240225, 20240302, true},   // across a leap day
      {18991230, 18991229, true},   // before day 0: Saturday, Friday
      {18991231, 18991230, false},  // Sunday, Saturday
      {18991231, 19000106, true},
      {1000101, 1000102, true},     // the first Friday and Saturday
      {1000102, 1000103, false},
      {99991226, 99991231, true},   // the last Sunday and Friday
      // A date that is not a real day is in no week, not even its own.
      {20230229, 20230301, false},
      {20230229, 20230229, false},
      {20231341, 20231341, false},
      {0, 0, false},
      {KUtil::InvalidValue, KUtil::InvalidValue, false},
      {675600315, 20240315, false},  // year 67560, not 2024
  });
}

TEST(IsSameWMQHY, MonthIsTheYearAndMonthDigits) {
  ExpectPeriods(FreqMonth, {
      {20240131, 20240201, false},
      {20240201, 20240229, true},
      {20240115, 20230115, false},
      {20231341, 20231301, true},  // month 13 is not checked
      {20231341, 20231241, false},
      {20240001, 20240031, true},  // month 0 neither
      {20240000, 20240100, false},
      {20230230, 20230201, true},
  });
}

TEST(IsSameWMQHY, QuarterByMonthMinusOneOverThree) {
  ExpectPeriods(FreqQuarter, {
      {20240331, 20240401, false},
      {20240401, 20240630, true},
      {20230401, 20240401, false},
      {20240101, 20240331, true},
      {20240930, 20241001, false},
      {20241001, 20241231, true},
      // (13 - 1) / 3 = 4: a fifth quarter of months 13 to 15.
      {20231341, 20231301, true},
      {20231301, 20231501, true},
      {20231301, 20231215, false},
      {20231501, 20231601, false},
      // Month 0 wraps to 4294967295 and is a quarter of its own.
      {20240005, 20240010, true},
      {20240005, 20240115, false},
      {20240005, 20241205, false},
      {20230005, 20240005, false},
      {20231301, 20230101, false},  // month 13 does not wrap to January
  });
}

TEST(IsSameWMQHY, HalfYearByMonthMinusOneOverSix) {
  ExpectPeriods(FreqHalfYear, {
      {20240630, 20240701, false},
      {20240101, 20240630, true},
      {20240701, 20241231, true},
      {20230101, 20240101, false},
      {20231301, 20231801, true},  // (13 - 1) / 6 = (18 - 1) / 6 = 2
      {20231301, 20231201, false},
      {20240005, 20240006, true},  // month 0
      {20240005, 20240101, false},
      {20240005, 20241201, false},
  });
}

TEST(IsSameWMQHY, YearIsTheLeadingDigits) {
  ExpectPeriods(FreqYear, {
      {20241231, 20250101, false},
      {20240101, 20241231, true},
      {20231341, 20230101, true},
      {20240000, 20249999, true},
      {19991231, 20000101, false},
  });
}

TEST(IsSameWMQHY, FalseAtEveryOtherFrequencyEvenForEqualDates) {
  for (FrequencyType freq : kAllFrequencies) {
    if (freq == FreqWeek || freq == FreqMonth || freq == FreqQuarter ||
        freq == FreqHalfYear || freq == FreqYear) {
      continue;
    }
    SCOPED_TRACE(static_cast<int>(freq));
    EXPECT_FALSE(KUtil::IsSameWMQHY(freq, 20240315, 20240315));
    EXPECT_FALSE(KUtil::IsSameWMQHY(freq, 20240101, 20240102));
  }
  EXPECT_FALSE(KUtil::IsSameWMQHY(static_cast<FrequencyType>(99), 20240315, 20240315));
}

TEST(IsSameWMQHY, SymmetricAndReflexiveOverGeneratedDates) {
  const unsigned seed = 20240315;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  std::uniform_int_distribution<std::uint32_t> anyBits;
  std::uniform_int_distribution<std::uint32_t> year(1890, 2110), month(0, 14), day(0, 32);
  std::vector<std::uint32_t> dates = {0, KUtil::InvalidValue, 0xFFFFFFFFu, 99991231, 1000101};
  for (int i = 0; i < 150; ++i) dates.push_back(year(gen) * 10000 + month(gen) * 100 + day(gen));
  for (int i = 0; i < 10; ++i) dates.push_back(anyBits(gen));
  for (FrequencyType freq : kAllFrequencies) {
    for (std::uint32_t a : dates) {
      const bool period = freq == FreqMonth || freq == FreqQuarter ||
                          freq == FreqHalfYear || freq == FreqYear;
      const bool week = freq == FreqWeek;
      EXPECT_EQ(KUtil::IsSameWMQHY(freq, a, a), period || (week && DayNumberOfDate(a)))
          << "freq " << freq << ", date " << a;
      for (std::uint32_t b : dates) {
        ASSERT_EQ(KUtil::IsSameWMQHY(freq, a, b), KUtil::IsSameWMQHY(freq, b, a))
            << "freq " << freq << ", dates " << a << " and " << b;
      }
    }
  }
}

// Sets TZ for the life of the object and puts back what was there before;
// TransformDate re-reads the zone itself.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// POSIX zones count west of Greenwich as positive: "UTC-8" is eight hours
// ahead of UTC, "UTC+5" five hours behind.
constexpr const char* kEast8 = "UTC-8";
constexpr const char* kWest5 = "UTC+5";
constexpr const char* kUtc = "UTC0";
constexpr std::uint32_t kFallback = 19991231;

TEST(TransformDate, LocalDateOrFallback) {
  constexpr std::int64_t k20240315 = 1710460800;  // 2024-03-15 00:00:00 UTC
  constexpr std::int64_t kLast9999 = 253402300799;  // 9999-12-31 23:59:59 UTC
  const struct {
    const char* zone;
    std::int64_t seconds;
    std::uint32_t date;
  } kCases[] = {
      {kEast8, k20240315, 20240315},
      {kWest5, k20240315, 20240314},
      {kUtc, k20240315, 20240315},
      {kWest5, k20240315 + 5 * 3600 - 1, 20240314},
      {kWest5, k20240315 + 5 * 3600, 20240315},
      {kEast8, k20240315 + 16 * 3600 - 1, 20240315},
      {kEast8, k20240315 + 16 * 3600, 20240316},
      // Not a time stamp: zero, negative, the marker.
      {kEast8, 0, kFallback},
      {kEast8, -1, kFallback},
      {kWest5, -86400 * 365, kFallback},
      {kEast8, std::numeric_limits<std::int64_t>::min(), kFallback},
      {kEast8, 2147483648, kFallback},
      {kEast8, 2147483647, 20380119},
      {kEast8, 2147483649, 20380119},
      // Whatever lands on 1970-01-01 locally.
      {kEast8, 3600, kFallback},
      {kEast8, 16 * 3600 - 1, kFallback},
      {kEast8, 16 * 3600, 19700102},
      {kUtc, 1, kFallback},
      {kUtc, 86399, kFallback},
      {kUtc, 86400, 19700102},
      {kWest5, 5 * 3600, kFallback},
      {kWest5, 5 * 3600 + 86400, 19700102},
      {kWest5, 1, 19691231},  // west of UTC the first seconds are still 1969
      // Beyond the calendar, or beyond what localtime accepts.
      {kWest5, kLast9999, 99991231},
      {kUtc, kLast9999, 99991231},
      {kEast8, kLast9999, kFallback},
      {kUtc, kLast9999 + 1, kFallback},
      {kUtc, 1000000000000000, kFallback},
      {kUtc, std::numeric_limits<std::int64_t>::max(), kFallback},
      {kEast8, std::numeric_limits<std::int64_t>::max(), kFallback},
  };
  // The rows change zone from one to the next, so a stale zone shows.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.zone) + ", " + std::to_string(c.seconds));
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(KUtil::TransformDate(c.seconds, kFallback), c.date);
  }
}

TEST(TransformDate, SeesAZoneChangedBetweenCalls) {
  constexpr std::int64_t kEvening = 1710529200;  // 2024-03-15 19:00:00 UTC
  {
    const ScopedTimeZone zone(kWest5);
    EXPECT_EQ(KUtil::TransformDate(kEvening, kFallback), 20240315u);
  }
  {
    const ScopedTimeZone zone(kEast8);
    EXPECT_EQ(KUtil::TransformDate(kEvening, kFallback), 20240316u);
  }
  {
    const ScopedTimeZone zone(kWest5);
    EXPECT_EQ(KUtil::TransformDate(kEvening, kFallback), 20240315u);
  }
}

TEST(TransformDate, GivesTheFallbackUnchanged) {
  const ScopedTimeZone zone(kUtc);
  for (std::uint32_t fallback : {0u, KUtil::InvalidValue, 0xFFFFFFFFu, 20231341u}) {
    SCOPED_TRACE(fallback);
    EXPECT_EQ(KUtil::TransformDate(0, fallback), fallback);
    EXPECT_EQ(KUtil::TransformDate(2147483648, fallback), fallback);
    EXPECT_EQ(KUtil::TransformDate(3600, fallback), fallback);
  }
}

TEST(IsDBIncludeRTK, BothValidAndStoredReachesTheRealTimeDay) {
  const struct {
    std::uint32_t dbDate, rtkDate;
    bool included;
  } kCases[] = {
      {20240315, 20240315, true},
      {20240316, 20240315, true},
      {20240314, 20240315, false},
      {1, 1, true},
      {0x7FFFFFFFu, 20240315, true},
      {0, 20240315, false},
      {20240315, 0, false},
      {20240315, KUtil::InvalidValue, false},
      // Greater as unsigned, but 0x80000000 and above are no dates.
      {KUtil::InvalidValue, 20240315, false},
      {0xFFFFFFFFu, 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.dbDate) + " vs " + std::to_string(c.rtkDate));
    EXPECT_EQ(KUtil::IsDBIncludeRTK(c.dbDate, c.rtkDate), c.included);
  }
}

TEST(GetDBPartOfRTK, LastStoredBarOfTheRealTimePeriod) {
  const day_K kFeb{20240229, 50.0, 9.5, 9.0, 10.0, 8.5};
  const day_K kMar{20240301, 100.0, 11.0, 10.0, 12.0, 9.0};
  const std::vector<day_K> kStored = {kFeb, kMar};
  const struct {
    const char* name;
    FrequencyType freq;
    std::vector<day_K> stored;
    std::uint32_t dbDate, rtkDate;
    bool found;
  } kCases[] = {
      {"month, stored part ends before rtk", FreqMonth, kStored, 20240314, 20240315, true},
      {"month, stored part holds rtk", FreqMonth, kStored, 20240315, 20240315, false},
      {"month, stored part beyond rtk", FreqMonth, kStored, 20240316, 20240315, false},
      {"month, stored date invalid", FreqMonth, kStored, 0, 20240315, true},
      {"month, rtk in the next month", FreqMonth, kStored, 20240314, 20240401, false},
      {"month, rtk the marker", FreqMonth, kStored, 20240314, KUtil::InvalidValue, false},
      {"quarter", FreqQuarter, kStored, 20240314, 20240331, true},
      {"half-year", FreqHalfYear, kStored, 20240314, 20240630, true},
      {"year", FreqYear, kStored, 20240314, 20241231, true},
      {"week of the same Saturday", FreqWeek, kStored, 20240301, 20240302, true},
      {"week, next Sunday", FreqWeek, kStored, 20240302, 20240303, false},
      {"day frequency", FreqDay, {kMar}, 20240229, 20240301, false},
      {"minute frequency", FreqMin1, {kMar}, 20240229, 20240301, false},
      {"only the last bar counts", FreqMonth, {kMar, kFeb}, 20240314, 20240315, false},
      {"empty series", FreqMonth, {}, 20240314, 20240315, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [bar, found] = KUtil::GetDBPartOfRTK(c.freq, c.stored, c.dbDate, c.rtkDate);
    EXPECT_EQ(found, c.found);
    ExpectSame(bar, c.found ? c.stored.back() : day_K{});
  }
}

TEST(MergeAction, DecisionTable) {
  using KUtil::MergeActionAdd;
  using KUtil::MergeActionAppend;
  using KUtil::MergeActionNone;
  using KUtil::MergeActionReplace;
  const struct {
    FrequencyType freq;
    std::uint32_t lastDate, dbDate;
    std::int16_t foldMode;
    std::uint32_t newDate, rtkDate;
    KUtil::MergeActionType action;
  } kCases[] = {
      // Same month, the stored part short of the real-time day: foldMode decides.
      {FreqMonth, 20240301, 20240314, 2, 20240315, 20240315, MergeActionAdd},
      {FreqMonth, 20240301, 20240314, 1, 20240315, 20240315, MergeActionReplace},
      {FreqMonth, 20240301, 20240314, 0, 20240315, 20240315, MergeActionNone},
      {FreqMonth, 20240301, 20240314, 3, 20240315, 20240315, MergeActionNone},
      {FreqMonth, 20240301, 20240314, -1, 20240315, 20240315, MergeActionNone},
      {FreqMonth, 20240301, 20240314, 257, 20240315, 20240315, MergeActionNone},
      // A new month is appended whatever foldMode says.
      {FreqMonth, 20240229, 20240314, 0, 20240315, 20240315, MergeActionAppend},
      {FreqMonth, 20240229, 20240314, 1, 20240315, 20240315, MergeActionAppend},
      {FreqMonth, 20240229, 20240314, 2, 20240315, 20240315, MergeActionAppend},
      {FreqMonth, 20240229, 20240314, 3, 20240315, 20240315, MergeActionAppend},
      // No last record: append, without asking about the stored part.
      {FreqMonth, KUtil::InvalidValue, 20240315, 2, 20240315, 20240315, MergeActionAppend},
      {FreqDay, KUtil::InvalidValue, 20240316, 0, 20240315, 20240315, MergeActionAppend},
      {FreqWeek, 0, 20240315, 1, 20240315, 20240315, MergeActionAppend},
      // No usable new date.
      {FreqMonth, KUtil::InvalidValue, 20240314, 2, KUtil::InvalidValue, 20240315,
       MergeActionNone},
      {FreqMonth, 0, 20240314, 2, 0, 20240315, MergeActionNone},
      {FreqMonth, 20240301, 20240314, 2, 0, 20240315, MergeActionNone},
      {FreqMonth, 20240301, 20240314, 2, 0xFFFFFFFFu, 20240315, MergeActionNone},
      // The stored part already holds the real-time day.
      {FreqMonth, 20240301, 20240315, 2, 20240315, 20240315, MergeActionNone},
      {FreqMonth, 20240229, 20240316, 2, 20240315, 20240315, MergeActionNone},
      {FreqDay, 20240314, 20240315, 2, 20240315, 20240315, MergeActionNone},
      // An invalid stored date does not hold it.
      {FreqMonth, 20240301, 0, 2, 20240315, 20240315, MergeActionAdd},
      // Without periods every valid new value is appended.
      {FreqDay, 20240315, 20240314, 2, 20240315, 20240315, MergeActionAppend},
      {FreqMin1, 20240315, 20240314, 1, 20240315, 20240315, MergeActionAppend},
      {FreqTick, 20240315, 20240314, 1, 20240315, 20240315, MergeActionAppend},
      // The other periods.
      {FreqWeek, 20240310, 20240314, 1, 20240316, 20240316, MergeActionReplace},
      {FreqWeek, 20240310, 20240314, 1, 20240317, 20240317, MergeActionAppend},
      {FreqQuarter, 20240401, 20240501, 2, 20240630, 20240630, MergeActionAdd},
      {FreqHalfYear, 20240630, 20240630, 2, 20240701, 20240701, MergeActionAppend},
      {FreqYear, 20240101, 20241230, 1, 20241231, 20241231, MergeActionReplace},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("freq " + std::to_string(c.freq) + ", last " + std::to_string(c.lastDate) +
                 ", db " + std::to_string(c.dbDate) + ", fold " + std::to_string(c.foldMode) +
                 ", new " + std::to_string(c.newDate) + ", rtk " + std::to_string(c.rtkDate));
    EXPECT_EQ(KUtil::MergeAction(c.freq, c.lastDate, c.dbDate, c.foldMode, c.newDate,
                                 c.rtkDate),
              c.action);
  }
}

}  // namespace
