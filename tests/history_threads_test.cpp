// BuildBars on several threads against BuildBars on one: the same bars, bit
// for bit, the same summary and the same exceptions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bar_expect.h"
#include "support/tick_columns.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::BarRules;
using KUtil::BarsResult;
using KUtil::BuildOptions;
using KUtil::ParseSessionTemplate;
using KUtil::TradingCalendar;
using tick_columns::Ticks;

struct History {
  TradingCalendar calendar;
  Ticks ticks;
};

// `days` calendar days from 2024-01-01 with holidays, early closes, nights
// left out and a weekend day that trades; each day's ticks at random times
// over the whole day (so that many fall outside the sessions), in time order,
// some at a second that does not exist, with NaN prices now and then. The
// first `quietDays` days have ticks only on weekdays that trade, between 09:30
// and 10:00, which every template here holds: no tick of theirs is left out.
History Generate(std::mt19937& rng, int days, int ticksPerDay, bool tradeDates, int quietDays = 0) {
  History h;
  const auto all = tick_columns::CalendarDays(20240101);
  for (int d = 0; d < days; ++d) {
    const std::uint32_t date = all[static_cast<std::size_t>(d)];
    const auto [weekday, roll] = tick_columns::RollDay(rng, h.calendar, date, {6, 3, 3, 4});
    const bool quiet = d < quietDays;
    if (quiet && (!weekday || roll < 6)) continue;
    std::vector<std::uint32_t> seconds;
    for (int k = 0; k < ticksPerDay; ++k) {
      seconds.push_back(quiet ? 34200 + static_cast<std::uint32_t>(rng() % 1800) : static_cast<std::uint32_t>(rng() % 86400));
    }
    std::sort(seconds.begin(), seconds.end());
    for (const std::uint32_t s : seconds) {
      std::uint32_t time = s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60;
      if (!quiet && rng() % 500 == 0) time = time / 100 * 100 + 61;  // no such second
      const double price = rng() % 300 == 0 ? std::nan("") : 100.0 + static_cast<double>(rng() % 400) / 4;
      h.ticks.Add(date, time, price, static_cast<double>(rng() % 50));
      // A trading date that is the calendar date: wrong for night ticks.
      if (tradeDates) h.ticks.tradeDate.push_back(date);
    }
  }
  return h;
}

template <typename T>
bool SameColumn(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void ExpectSame(const BarsResult& got, const BarsResult& want) {
  EXPECT_TRUE(SameColumn(got.bars.tradeDate, want.bars.tradeDate));
  EXPECT_TRUE(SameColumn(got.bars.calendarDate, want.bars.calendarDate));
  EXPECT_TRUE(SameColumn(got.bars.timeOfDay, want.bars.timeOfDay));
  EXPECT_TRUE(SameColumn(got.bars.open, want.bars.open));
  EXPECT_TRUE(SameColumn(got.bars.high, want.bars.high));
  EXPECT_TRUE(SameColumn(got.bars.low, want.bars.low));
  EXPECT_TRUE(SameColumn(got.bars.close, want.bars.close));
  EXPECT_TRUE(SameColumn(got.bars.volume, want.bars.volume));
  EXPECT_TRUE(SameColumn(got.bars.flags, want.bars.flags));
  ExpectSameSummary(got.summary, want.summary);
}

// The message of the exception a call throws; empty when it throws none.
template <typename Call>
std::string Refusal(const Call& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

// A local time source over columns held whole: what a caller's conversion
// of time stamps gives, a block at a time.
struct HeldTimes {
  const std::vector<std::uint32_t>& date;
  const std::vector<std::uint32_t>& time;

  static void Fill(const void* context, std::size_t begin, std::size_t count, std::uint32_t* date,
                   std::uint32_t* time) {
    const auto& held = *static_cast<const HeldTimes*>(context);
    if (begin + count > held.date.size()) throw std::logic_error("a block past the ticks");
    std::memcpy(date, held.date.data() + begin, count * sizeof *date);
    std::memcpy(time, held.time.data() + begin, count * sizeof *time);
  }
  KUtil::LocalTimeSource Source() const { return {&HeldTimes::Fill, this}; }
};

// The ticks' columns without their dates and times, which a source gives.
KUtil::TickColumns WithoutTimes(KUtil::TickColumns columns) {
  columns.calendarDate = nullptr;
  columns.timeOfDay = nullptr;
  return columns;
}

constexpr const char* kNight = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00";
constexpr const char* kRound = "17:00-16:00; night=previous-calendar-day";
constexpr const char* kDay = "09:30-11:30,13:00-15:00";

TEST(BuildBarsOnThreads, EqualsOneThreadOnGeneratedHistories) {
  enum class Disorder { None, Swaps, Reversed, KeySwaps };
  const struct {
    const char* name;
    const char* sessions;
    FrequencyType freq;
    bool fill;
    Disorder disorder;
    bool tradeDates;
    BarRules rules;
    int quietDays = 0;
    bool orderKeys = false;  // an order key column, the ticks' order in time
  } kCases[] = {
      {"night, 1m", kNight, FreqMin1, false, Disorder::None, false, {}},
      {"night, 1m, fill", kNight, FreqMin1, true, Disorder::None, false, {}},
      {"night, 5m, fill, swaps", kNight, FreqMin5, true, Disorder::Swaps, false, {}},
      {"round the clock, 30m, fill", kRound, FreqMin30, true, Disorder::None, false, {}},
      {"round the clock, 1m, reversed", kRound, FreqMin1, false, Disorder::Reversed, false, {}},
      {"day, 60m, fill, end labels", kDay, FreqMin60, true, Disorder::None, false,
       {KUtil::BreakTicks::NextSlot, KUtil::SessionEndTicks::NextSlot, KUtil::BarLabel::SlotEnd, false, 0}},
      {"day, day bars, fill", kDay, FreqDay, true, Disorder::None, false, {}},
      {"night, 90s slots, fill, swaps", kNight, FreqMin1, true, Disorder::Swaps, false,
       {KUtil::BreakTicks::LeftOut, KUtil::SessionEndTicks::LastSlot, KUtil::BarLabel::SlotStart, false, 90}},
      {"night, 1m, trading dates, fill", kNight, FreqMin1, true, Disorder::None, true, {}},
      {"night, 1m, fill, first ticks left out late", kNight, FreqMin1, true, Disorder::None, false, {}, 300},
      {"day, 5m, swaps, first ticks left out late", kDay, FreqMin5, false, Disorder::Swaps, false, {}, 300},
      {"night, 1m, fill, order keys", kNight, FreqMin1, true, Disorder::None, false, {}, 0, true},
      {"night, 1m, fill, order keys swapped", kNight, FreqMin1, true, Disorder::KeySwaps, false, {}, 0, true},
      // Moments that go back while the keys keep their order, as time stamps
      // do when the clock falls back.
      {"night, 1m, fill, swaps, order keys in order", kNight, FreqMin1, true, Disorder::Swaps, false, {}, 0, true},
      {"day, 5m, order keys, first ticks left out late", kDay, FreqMin5, false, Disorder::None, false, {}, 300, true},
  };
  std::mt19937 rng(23);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Enough ticks that eight threads each get a piece.
    History h = Generate(rng, 400, 1500, c.tradeDates, c.quietDays);
    auto& t = h.ticks;
    if (c.disorder == Disorder::Swaps) {
      // Ticks written late, as a feed that replays some.
      for (std::size_t k = 0; k + 700 < t.date.size(); k += 997) {
        std::swap(t.date[k], t.date[k + 700]);
        std::swap(t.time[k], t.time[k + 700]);
      }
    } else if (c.disorder == Disorder::Reversed) {
      std::reverse(t.date.begin(), t.date.end());
      std::reverse(t.time.begin(), t.time.end());
    }
    // Keys in time order, a tick's key equal to the one before now and then;
    // swapped keys put ticks out of order by key alone.
    std::vector<std::int64_t> keys(t.date.size());
    for (std::size_t k = 1; k < keys.size(); ++k) keys[k] = keys[k - 1] + (k % 5 != 0);
    if (c.disorder == Disorder::KeySwaps) {
      for (std::size_t k = 0; k + 300 < keys.size(); k += 4999) std::swap(keys[k], keys[k + 300]);
    }
    KUtil::TickColumns columns = t.Columns();
    if (c.orderKeys) columns.orderKey = keys.data();
    const KUtil::SessionTemplate sessions = ParseSessionTemplate(c.sessions);
    const KUtil::BarOptions options{c.freq, c.fill};
    const BarsResult one = KUtil::BuildBars(columns, h.calendar, sessions, options, c.rules);
    ASSERT_GT(one.summary.tradingDays, 200u);
    ASSERT_GT(one.summary.outsideSessions, 0u);
    ASSERT_EQ(one.summary.sorted, c.disorder == Disorder::None);
    // With keys the ticks out of order are counted by their keys.
    if (c.disorder != Disorder::None && (!c.orderKeys || c.disorder == Disorder::KeySwaps)) {
      ASSERT_GT(one.summary.outOfOrder, 0u);
    }
    if (c.quietDays > 0) {
      ASSERT_GT(one.summary.firstLeftOut, t.date.size() / 2);
    }
    const HeldTimes held{t.date, t.time};
    for (const std::uint32_t threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      ExpectSame(KUtil::BuildBars(columns, h.calendar, sessions, options, c.rules, BuildOptions{threads}), one);
      SCOPED_TRACE("local times from a source");
      ExpectSame(KUtil::BuildBars(WithoutTimes(columns), h.calendar, sessions, options, c.rules,
                                  BuildOptions{threads}, held.Source()),
                 one);
    }
  }
}

TEST(BuildBarsOnThreads, ChecksValuesAsOneThread) {
  std::mt19937 rng(5);
  History h = Generate(rng, 300, 2000, false);
  auto& t = h.ticks;
  for (double& p : t.price) p = std::isnan(p) ? 100.0 : p;
  const KUtil::SessionTemplate sessions = ParseSessionTemplate(kNight);
  BarRules rules;
  rules.checkValues = true;
  const std::size_t late = t.price.size() - 1000;
  // Keys in time order, as time stamps are: the walks take the pass in the
  // order given, which checks the values as it folds them.
  std::vector<std::int64_t> keys(t.date.size());
  for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = static_cast<std::int64_t>(k);
  const struct {
    const char* name;
    std::size_t row;
    double price;
    double volume;
    bool reversed;
    bool orderKeys = false;
  } kCases[] = {
      {"clean", 0, 100.0, 1.0, false},
      {"NaN price late", late, std::nan(""), 1.0, false},
      {"negative volume early", 10, 100.0, -1.0, false},
      {"infinite price, reversed", late, INFINITY, 1.0, true},
      {"clean, order keys", 0, 100.0, 1.0, false, true},
      {"NaN volume late, order keys", late, 100.0, std::nan(""), false, true},
      {"negative volume early, order keys", 10, 100.0, -1.0, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ticks bad = t;
    bad.price[c.row] = c.price;
    bad.volume[c.row] = c.volume;
    if (c.reversed) {
      std::reverse(bad.date.begin(), bad.date.end());
      std::reverse(bad.time.begin(), bad.time.end());
    }
    const auto options = KUtil::BarOptions{FreqMin1, true};
    KUtil::TickColumns columns = bad.Columns();
    if (c.orderKeys) columns.orderKey = keys.data();
    const std::string want = Refusal([&] { KUtil::BuildBars(columns, h.calendar, sessions, options, rules); });
    EXPECT_EQ(want.empty(), std::string(c.name).rfind("clean", 0) == 0);
    const HeldTimes held{bad.date, bad.time};
    for (const std::uint32_t threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(Refusal([&] {
                  KUtil::BuildBars(columns, h.calendar, sessions, options, rules, BuildOptions{threads});
                }),
                want);
      EXPECT_EQ(Refusal([&] {
                  KUtil::BuildBars(WithoutTimes(columns), h.calendar, sessions, options, rules,
                                   BuildOptions{threads}, held.Source());
                }),
                want);
    }
    if (want.empty()) {
      ExpectSame(KUtil::BuildBars(columns, h.calendar, sessions, options, rules, BuildOptions{8}),
                 KUtil::BuildBars(columns, h.calendar, sessions, options, rules));
      ExpectSame(KUtil::BuildBars(columns, h.calendar, sessions, options, rules, BuildOptions{1}),
                 KUtil::BuildBars(columns, h.calendar, sessions, options, rules));
    }
  }
}

TEST(BuildBarsOnThreads, RefusesAsOneThread) {
  std::mt19937 rng(9);
  History h = Generate(rng, 200, 2000, false);
  const KUtil::TickColumns ticks = h.ticks.Columns();
  KUtil::TickColumns noPrice = ticks;
  noPrice.price = nullptr;
  const struct {
    const char* name;
    KUtil::TickColumns ticks;
    const char* sessions;
    FrequencyType freq;
  } kCases[] = {
      {"missing price", noPrice, kNight, FreqMin1},
      {"no bar length", ticks, kNight, FreqTick},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto call = [&](std::uint32_t threads) {
      return Refusal([&] {
        const auto sessions = ParseSessionTemplate(c.sessions);
        KUtil::BuildBars(c.ticks, h.calendar, sessions, {c.freq, false}, BarRules{}, BuildOptions{threads});
      });
    };
    const std::string want = call(1);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(call(0), want);
    EXPECT_EQ(call(8), want);
    // The same refusals with the local times from a source.
    const HeldTimes held{h.ticks.date, h.ticks.time};
    for (const std::uint32_t threads : {1u, 8u}) {
      EXPECT_EQ(Refusal([&] {
                  const auto sessions = ParseSessionTemplate(c.sessions);
                  KUtil::BuildBars(WithoutTimes(c.ticks), h.calendar, sessions, {c.freq, false}, BarRules{},
                                   BuildOptions{threads}, held.Source());
                }),
                want);
    }
  }
  // A source without its fill function is refused, naming it.
  const auto sessions = ParseSessionTemplate(kNight);
  EXPECT_NE(Refusal([&] {
              KUtil::BuildBars(WithoutTimes(ticks), h.calendar, sessions, {FreqMin1, false}, BarRules{},
                               BuildOptions{8}, KUtil::LocalTimeSource{});
            }).find("local time source"),
            std::string::npos);
}

}  // namespace
