#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records/day_number.h"
#include "voKUtil/KUtil.h"
#include "voKUtil/Zone.h"

namespace {

using KUtil::TimestampUnit;
namespace fs = std::filesystem;

// The zone files kept with the tests, under the names pinned/<IANA name>.
const fs::path kTzifData = fs::path(__FILE__).parent_path() / "data" / "tzif";

// A TZif file built from named fields, as zic would write it.
struct TzifFile {
  char version = '2';  // '\0' for version 1: the 32-bit block alone
  struct Type {
    std::int32_t offset;
    bool daylight;
  };
  std::vector<Type> types = {{0, false}};
  struct Transition {
    std::int64_t at;
    std::uint8_t type;
  };
  std::vector<Transition> transitions;
  std::string footer;  // the POSIX TZ rule, version 2 and later

  std::string Bytes() const {
    std::string out;
    auto put = [&out](std::uint64_t v, int bytes) {
      for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto block = [&](int timeSize) {
      out += "TZif";
      out += version;
      out += std::string(15, '\0');
      for (std::uint64_t count : {std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0},
                                  std::uint64_t{transitions.size()}, std::uint64_t{types.size()},
                                  std::uint64_t{4}}) {
        put(count, 4);
      }
      for (const auto& t : transitions) put(static_cast<std::uint64_t>(t.at), timeSize);
      for (const auto& t : transitions) put(t.type, 1);
      for (const auto& t : types) {
        put(static_cast<std::uint32_t>(t.offset), 4);
        put(t.daylight ? 1 : 0, 1);
        put(0, 1);
      }
      out += std::string("ZZZ\0", 4);
    };
    block(4);
    if (version != '\0') {
      block(8);
      out += "\n" + footer + "\n";
    }
    return out;
  }
};

// A directory of the test's own, added to the zone directories and removed
// at the end (the zones read from it stay cached).
class ZoneDirectory {
 public:
  ZoneDirectory() {
    std::string pattern = (fs::temp_directory_path() / "vokutil-zones-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    KUtil::AddZoneDirectory(root_.string());
  }
  ~ZoneDirectory() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The zone name under which `bytes` is found: test/<unique>/<name>.
  std::string Add(const std::string& name, const std::string& bytes) const {
    const std::string zone = "test/" + root_.filename().string() + "/" + name;
    const fs::path path = root_ / zone;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return zone;
  }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

std::int64_t Utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  const auto day = *KUtil::detail::DayNumber(y, m, d) - *KUtil::detail::DayNumber(1970, 1, 1);
  return std::int64_t{day} * 86400 + hh * 3600 + mm * 60 + ss;
}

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
      // After the zone file's last transition (2037) its closing rule keeps
      // daylight saving: 2050-06-28 03:33:20 UTC is 22:33:20 CDT.
      {"America/Chicago", 2540000000, 20500627, 223320},
      {"Europe/London", Utc(2080, 7, 1, 12), 20800701, 130000},
      {"Australia/Sydney", Utc(2090, 1, 1), 20900101, 110000},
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

namespace {

// Every instant of the table that Python's zoneinfo made from the kept zone
// files: seeded draws over 1970 to 2100 and both sides of each change in
// chosen years, most of them after 2037, where the files' closing rules
// (southern-hemisphere, negative daylight saving, change times of -1 and 26
// hours, 30-minute shifts) give the offset.
TEST(ToLocalTime, AgreesWithZoneinfoFrom1970To2100) {
  KUtil::AddZoneDirectory(kTzifData.string());
  const struct {
    const char* zone;
    std::int64_t utcSeconds;
    std::uint32_t date, time;
  } kCases[] = {
#include "zone_instants.inc"
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utcSeconds));
    const auto local = KUtil::ToLocalTime("pinned/" + std::string(c.zone), TimestampUnit::Seconds,
                                          c.utcSeconds);
    EXPECT_EQ(local.calendarDate, c.date);
    EXPECT_EQ(local.timeOfDay, c.time);
  }
}

// A column converted in one call gives each time stamp the local time it has
// alone: the column's conversion keeps the last offset, day and second for the
// stamps after it, so the sequences here cross midnights and clock changes
// going forward, go back across them, repeat seconds and jump by years.
TEST(ToLocalTimes, AColumnGivesEachTimeStampItsOwnLocalTime) {
  KUtil::AddZoneDirectory(kTzifData.string());
  const std::int64_t fallBack = 1730617200;  // Chicago, 2024-11-03 01:00 CST again
  std::vector<std::int64_t> forward;
  for (std::int64_t s = fallBack - 2 * 86400; s < fallBack + 2 * 86400; s += 599) {
    forward.push_back(s);
    forward.push_back(s);  // the same second twice
  }
  std::vector<std::int64_t> backward(forward.rbegin(), forward.rend());
  std::vector<std::int64_t> jumps;
  for (int k = 0; k < 400; ++k) {
    // Years apart, then a second and a day on; before the epoch as well.
    const std::int64_t at = (k % 2 == 0 ? 1 : -1) * std::int64_t{k} * 86400 * 97 + fallBack;
    for (const std::int64_t step : {std::int64_t{0}, std::int64_t{1}, std::int64_t{86400}, std::int64_t{-1}}) {
      jumps.push_back(at + step);
    }
  }
  const struct {
    const char* name;
    const std::vector<std::int64_t>& seconds;
  } kSequences[] = {{"forward", forward}, {"backward", backward}, {"jumps", jumps}};
  const struct {
    TimestampUnit unit;
    std::int64_t perSecond;
  } kUnits[] = {{TimestampUnit::Seconds, 1}, {TimestampUnit::Nanoseconds, 1000000000}};
  for (const char* zone : {"pinned/America/Chicago", "pinned/Australia/Lord_Howe", "UTC", "-05:30"}) {
    for (const auto& sequence : kSequences) {
      for (const auto& u : kUnits) {
        SCOPED_TRACE(std::string(zone) + ", " + sequence.name + ", " + std::to_string(u.perSecond));
        std::vector<std::int64_t> stamps;
        for (std::size_t k = 0; k < sequence.seconds.size(); ++k) {
          // Fractions of a second, before the epoch floored to the second below.
          stamps.push_back(sequence.seconds[k] * u.perSecond + static_cast<std::int64_t>(k % 3) * (u.perSecond / 2));
        }
        std::vector<std::uint32_t> dates(stamps.size()), times(stamps.size());
        KUtil::ToLocalTimes(zone, u.unit, stamps.data(), stamps.size(), dates.data(), times.data());
        for (std::size_t k = 0; k < stamps.size(); ++k) {
          const auto alone = KUtil::ToLocalTime(zone, u.unit, stamps[k]);
          ASSERT_EQ(dates[k], alone.calendarDate) << "stamp " << k << ": " << stamps[k];
          ASSERT_EQ(times[k], alone.timeOfDay) << "stamp " << k << ": " << stamps[k];
        }
      }
    }
  }
}

// Files built from fields: the rules of the format that the kept files do
// not show.
TEST(ToLocalTime, ReadsEveryFormOfZoneFile) {
  const ZoneDirectory dir;
  TzifFile v1;
  v1.version = '\0';
  v1.types = {{-3600, false}, {7200, true}};
  v1.transitions = {{Utc(2000, 1, 1), 1}};
  TzifFile allYear;  // on daylight time all year, written as a rule alone
  allYear.types = {{-18000, false}};
  allYear.footer = "EST5EDT,0/0,J365/25";
  TzifFile dayNumbers;  // J60 is 1 March in any year; 300 counts 29 February
  dayNumbers.footer = "AAA0BBB,J60/0,300/0";
  TzifFile fixedRule;
  fixedRule.types = {{3600, false}};
  fixedRule.transitions = {{Utc(1990, 1, 1), 0}};
  fixedRule.footer = "<+0530>-5:30";
  const struct {
    const char* what;
    std::string zone;
    std::int64_t utc;
    std::uint32_t date, time;
  } kCases[] = {
      {"version 1, before its transition", dir.Add("v1", v1.Bytes()), Utc(1999, 12, 31, 23), 19991231,
       220000},
      {"version 1, after: the last type holds", dir.Add("v1", v1.Bytes()), Utc(2080, 6, 1), 20800601,
       20000},
      {"daylight all year", dir.Add("all-year", allYear.Bytes()), Utc(2041, 1, 1, 3, 59, 59), 20401231,
       235959},
      {"daylight all year, midsummer", dir.Add("all-year", allYear.Bytes()), Utc(2041, 7, 1), 20410630,
       200000},
      {"J60 in a leap year, before", dir.Add("days", dayNumbers.Bytes()), Utc(2040, 2, 29, 23, 59, 59),
       20400229, 235959},
      {"J60 in a leap year", dir.Add("days", dayNumbers.Bytes()), Utc(2040, 3, 1), 20400301, 10000},
      {"day 300 of a leap year, before", dir.Add("days", dayNumbers.Bytes()),
       Utc(2040, 10, 26, 22, 59, 59), 20401026, 235959},
      {"day 300 of a leap year", dir.Add("days", dayNumbers.Bytes()), Utc(2040, 10, 26, 23), 20401026,
       230000},
      {"day 300 of a common year", dir.Add("days", dayNumbers.Bytes()), Utc(2041, 10, 27, 22, 59, 59),
       20411027, 235959},
      {"a rule without daylight time", dir.Add("fixed-rule", fixedRule.Bytes()), Utc(2050, 1, 1),
       20500101, 53000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto local = KUtil::ToLocalTime(c.zone, TimestampUnit::Seconds, c.utc);
    EXPECT_EQ(local.calendarDate, c.date);
    EXPECT_EQ(local.timeOfDay, c.time);
  }
}

TEST(ToLocalTime, RefusesDamagedZoneFilesNamingThem) {
  const ZoneDirectory dir;
  TzifFile good;
  good.types = {{0, false}, {3600, true}};
  good.transitions = {{100, 1}, {200, 0}};
  good.footer = "CET-1CEST,M3.5.0,M10.5.0/3";
  TzifFile badType = good;
  badType.transitions[1].type = 2;
  TzifFile unsorted = good;
  unsorted.transitions = {{200, 1}, {100, 0}};
  TzifFile farOffset = good;
  farOffset.types[1].offset = 26 * 3600;
  TzifFile badFooter = good;
  badFooter.footer = "CET-1CEST,M13.5.0,M10.5.0";
  const std::string bytes = good.Bytes();
  const struct {
    const char* what;
    std::string bytes;
    const char* because;
  } kCases[] = {
      {"cut in its header", bytes.substr(0, 30), "header"},
      {"cut in its 64-bit block", bytes.substr(0, bytes.size() - good.footer.size() - 10), "data block"},
      {"without its footer's end", bytes.substr(0, bytes.size() - 1), "footer"},
      {"a transition to a type it lacks", badType.Bytes(), "type"},
      {"transitions out of order", unsorted.Bytes(), "ascending"},
      {"an offset of 26 hours", farOffset.Bytes(), "26 hours"},
      {"a month 13 in its rule", badFooter.Bytes(), "M13.5.0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string zone = dir.Add("damaged", c.bytes);
    try {
      KUtil::ToLocalTime(zone, TimestampUnit::Seconds, 0);
      ADD_FAILURE() << "a damaged file was read";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find((dir.Root() / zone).string() + " is damaged"), std::string::npos) << message;
      EXPECT_NE(message.find(c.because), std::string::npos) << message;
    }
    EXPECT_FALSE(KUtil::IsKnownZone(zone));
  }
  // A file that is no zone file at all names no zone.
  EXPECT_FALSE(KUtil::IsKnownZone(dir.Add("notes", "zone.tab\n")));
  EXPECT_TRUE(KUtil::IsKnownZone(dir.Add("good", bytes)));
}

// A name never reaches outside the zone directories; fixed offsets as Arrow
// writes them need no file.
TEST(ToLocalTime, ChecksZoneNames) {
  const struct {
    const char* zone;
    const char* because;
  } kRefused[] = {
      {"", "is not a zone name"},
      {"../../../etc/passwd", "is not a zone name"},
      {"America/../../../etc/passwd", "is not a zone name"},
      {"/etc/passwd", "is not a zone name"},
      {"/usr/share/zoneinfo/UTC", "is not a zone name"},
      {"America//Chicago", "is not a zone name"},
      {"./UTC", "is not a zone name"},
      {"America/Chicago/", "is not a zone name"},
      {"America/Chi cago", "is not a zone name"},
      {"localtime", "this machine's own setting"},
      {"+24:00", "is not a zone name"},
      {"+08:60", "is not a zone name"},
      {"Mars/Olympus", "unknown time zone \"Mars/Olympus\" (looked in"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.zone);
    EXPECT_FALSE(KUtil::IsKnownZone(c.zone));
    try {
      KUtil::ToLocalTime(c.zone, TimestampUnit::Seconds, 0);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.because), std::string::npos) << e.what();
    }
  }
  // 2024-03-15 00:00:00 UTC.
  const struct {
    const char* zone;
    std::uint32_t date, time;
  } kFixed[] = {
      {"UTC", 20240315, 0},          {"Etc/UTC", 20240315, 0},
      {"+08:00", 20240315, 80000},   {"-05:30", 20240314, 183000},
      {"+0800", 20240315, 80000},    {"-05", 20240314, 190000},
      {"+00:00", 20240315, 0},       {"Etc/GMT+5", 20240314, 190000},  // POSIX signs: UTC-5
  };
  for (const auto& c : kFixed) {
    SCOPED_TRACE(c.zone);
    EXPECT_TRUE(KUtil::IsKnownZone(c.zone));
    const auto local = KUtil::ToLocalTime(c.zone, TimestampUnit::Seconds, 1710460800);
    EXPECT_EQ(local.calendarDate, c.date);
    EXPECT_EQ(local.timeOfDay, c.time);
  }
  EXPECT_THROW(KUtil::AddZoneDirectory("relative/zoneinfo"), std::invalid_argument);
}

// Threads converting in more zones than the cache keeps, so zones are read,
// shared and dropped at once on every thread.
TEST(ToLocalTime, ZonesAreSharedAcrossThreads) {
  const ZoneDirectory dir;
  std::vector<std::string> zones;
  for (int i = 0; i < 300; ++i) {
    TzifFile f;
    f.types = {{i * 60, false}};  // i minutes east, with no transition and no rule
    zones.push_back(dir.Add("many/Z" + std::to_string(i), f.Bytes()));
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i) {
          const int k = (i * 7 + t * 31) % 300;
          const auto local = KUtil::ToLocalTime(zones[k], TimestampUnit::Seconds, 0);
          const std::uint32_t expected = static_cast<std::uint32_t>(k / 60 * 10000 + k % 60 * 100);
          wrong[t] += local.calendarDate != 19700101 || local.timeOfDay != expected;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
