// BuildBars over integer columns of any width against BuildBars over the same
// ticks in uint32 columns: the same bars bit for bit, the same summary, the
// same messages, whichever chunk a tick or a fault falls in, whether the walk
// reads the columns in their own type or narrowed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/bar_expect.h"
#include "support/tick_columns.h"
#include "voKUtil/KUtil.h"

namespace {

using KUtil::BarOptions;
using KUtil::BarRules;
using KUtil::BarsResult;
using KUtil::BarsSummary;
using KUtil::IntegerColumnRef;
using KUtil::IntegerType;
using KUtil::ParseSessionTemplate;
using KUtil::SessionTemplate;
using KUtil::TradingCalendar;
using KUtil::WideTickColumns;
using tick_columns::Ticks;

// Ticks the walk takes in chunks of this many (wide_bars.cpp).
constexpr std::size_t kChunk = 32768;

// A column's values stored as integers of `type`, in memory aligned for any.
class TypedColumn {
 public:
  TypedColumn(const std::vector<std::int64_t>& values, IntegerType type) : type_(type) {
    storage_.resize(values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) Put(i, values[i]);
  }
  IntegerColumnRef Ref(std::string_view field) const { return {storage_.data(), type_, field}; }

 private:
  template <typename T>
  void Store(std::size_t i, std::int64_t v) {
    const T value = static_cast<T>(v);
    std::memcpy(reinterpret_cast<unsigned char*>(storage_.data()) + i * sizeof(T), &value, sizeof(T));
  }
  void Put(std::size_t i, std::int64_t v) {
    switch (type_) {
      case IntegerType::Int8: return Store<std::int8_t>(i, v);
      case IntegerType::Int16: return Store<std::int16_t>(i, v);
      case IntegerType::Int32: return Store<std::int32_t>(i, v);
      case IntegerType::Int64: return Store<std::int64_t>(i, v);
      case IntegerType::UInt8: return Store<std::uint8_t>(i, v);
      case IntegerType::UInt16: return Store<std::uint16_t>(i, v);
      case IntegerType::UInt32: return Store<std::uint32_t>(i, v);
      case IntegerType::UInt64: return Store<std::uint64_t>(i, v);
    }
  }
  IntegerType type_;
  std::vector<std::uint64_t> storage_;
};

const char* Name(IntegerType type) {
  static const char* const kNames[] = {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"};
  return kNames[static_cast<int>(type)];
}

// Ticks of `days` weekdays from 2024-01-02 in the session 00:00-03:00, in
// time order, their times no later than `latest` (hhmmss) so that narrow
// types hold them; some prices repeat, a few volumes are fractions.
Ticks History(std::size_t count, std::uint32_t days, std::uint32_t latest, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint32_t> dates;
  for (std::uint32_t d = 2; dates.size() < days; ++d) {
    if (d % 7 != 6 && d % 7 != 0) dates.push_back(20240100 + d);  // 2024-01-06 is a Saturday
  }
  std::vector<std::uint32_t> times;
  for (std::uint32_t t = 0; t <= latest; ++t) {
    if (t % 100 < 60 && t / 100 % 100 < 60) times.push_back(t);
  }
  Ticks ticks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * dates.size() * times.size() / count;  // in order, repeats allowed
    const double price = 100 + static_cast<int>(random() % 21) * 0.5;
    ticks.Add(dates[at / times.size()], times[at % times.size()], price, random() % 8 == 0 ? 0.5 : 1.0);
  }
  return ticks;
}

std::vector<std::int64_t> Values(const std::vector<std::uint32_t>& column) {
  return {column.begin(), column.end()};
}

struct BarCall {
  TradingCalendar calendar{};
  SessionTemplate sessions = ParseSessionTemplate("00:00-03:00");
  BarOptions options{FreqSec1, false};
  BarRules rules{};
};

void ExpectSameResult(const BarsResult& got, const BarsResult& want) {
  const std::vector<sec_K> a = KUtil::ToSecBars(got.bars);
  const std::vector<sec_K> b = KUtil::ToSecBars(want.bars);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(tick_columns::SameBits(a[i], b[i])) << "bar " << i;
  }
  ExpectSameSummary(got.summary, want.summary);
}

// The message BuildBars' call throws, or nothing.
template <typename Call>
std::optional<std::string> MessageOf(Call call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The wide call over `ticks` with the date column as `dateType`, the time
// column as `timeType` and the trading days (when given) as int64, against
// BuildBars over the uint32 columns: result or message alike. `dates` and
// `times` give the values where they differ from the ticks' own (values no
// uint32 holds).
BarsResult ExpectSameAsUint32(const Ticks& ticks, const BarCall& s, IntegerType dateType, IntegerType timeType,
                        std::vector<std::int64_t> dates = {}, std::vector<std::int64_t> times = {},
                        const std::int64_t* orderKey = nullptr,
                        IntegerType tradeDateType = IntegerType::Int64) {
  if (dates.empty()) dates = Values(ticks.date);
  if (times.empty()) times = Values(ticks.time);
  const TypedColumn date(dates, dateType);
  const TypedColumn time(times, timeType);
  const TypedColumn tradeDate(Values(ticks.tradeDate), tradeDateType);
  WideTickColumns wide;
  wide.orderKey = orderKey;
  wide.count = ticks.date.size();
  wide.calendarDate = date.Ref("date");
  wide.timeOfDay = time.Ref("time");
  if (!ticks.tradeDate.empty()) wide.tradeDate = tradeDate.Ref("tradeDate");
  wide.price = ticks.price.data();
  wide.volume = ticks.volume.data();

  // What the caller did before: each column narrowed whole, then BuildBars.
  BarsResult want;
  const auto narrowed = [&]() {
    std::vector<std::uint32_t> d(wide.count), t(wide.count), td(wide.count);
    KUtil::NarrowColumn(dates.data(), wide.count, d.data(), "date");
    KUtil::NarrowColumn(times.data(), wide.count, t.data(), "time");
    Ticks copy = ticks;
    copy.date = d;
    copy.time = t;
    KUtil::TickColumns columns = copy.Columns();
    columns.orderKey = orderKey;
    want = KUtil::BuildBars(columns, s.calendar, s.sessions, s.options, s.rules);
  };
  const std::optional<std::string> wantMessage = MessageOf(narrowed);
  BarsResult got;
  const std::optional<std::string> gotMessage =
      MessageOf([&] { got = KUtil::BuildBars(wide, s.calendar, s.sessions, s.options, s.rules); });
  EXPECT_EQ(gotMessage, wantMessage);
  if (!wantMessage) ExpectSameResult(got, want);
  return got;
}

// Date and time columns of the widths that hold dates, each narrowed, and
// one read in place beside one narrowed.
constexpr std::pair<IntegerType, IntegerType> kDateAndTimeTypes[] = {
    {IntegerType::Int64, IntegerType::Int64},
    {IntegerType::Int32, IntegerType::UInt64},
    {IntegerType::UInt64, IntegerType::Int32},
    {IntegerType::UInt32, IntegerType::Int64},
};
constexpr IntegerType kAllTypes[] = {IntegerType::Int8,  IntegerType::Int16,  IntegerType::Int32,
                                     IntegerType::Int64, IntegerType::UInt8,  IntegerType::UInt16,
                                     IntegerType::UInt32, IntegerType::UInt64};

// The latest time of day (hhmmss) a time column of `type` holds.
std::uint32_t LatestTime(IntegerType type) {
  switch (type) {
    case IntegerType::Int8: return 59;
    case IntegerType::UInt8: return 159;
    case IntegerType::Int16: return 25959;
    default: return 25959;
  }
}

// Tick nanAt's price NaN and tick badTime's time `noTime` (none for 0); with
// tradeDates, a trading-day column, one of its days wrong.
void Spoil(Ticks& ticks, std::size_t nanAt, std::size_t badTime, std::uint32_t noTime, bool tradeDates) {
  if (nanAt != 0) ticks.price[nanAt] = std::nan("");
  if (badTime != 0) ticks.time[badTime] = noTime;
  if (tradeDates) {
    ticks.tradeDate = ticks.date;
    ticks.tradeDate[kChunk + 1] = 20240105;
  }
}

TEST(WideBars, EveryWidthGivesTheUint32BarsOverInOrderAndDisorderedTicks) {
  const struct {
    const char* name;
    bool fill;
    std::size_t swapAt;   // 0: in order; else this tick and the fifth before change places
    std::size_t nanAt;    // 0: none; else this tick's price is NaN
    std::size_t badTime;  // 0: none; else this tick's time is no time of day
    bool tradeDates;      // a trading-day column, one of its days wrong
  } kCases[] = {
      {"in order", false, 0, 0, 0, false},
      {"in order, fill bars", true, 0, 0, 0, false},
      {"out of order in the last chunk", false, 2 * kChunk + 100, 0, 0, false},
      {"out of order in the first chunk", true, 7, 0, 0, false},
      {"a NaN price in the second chunk", false, 0, kChunk + 3, 0, false},
      {"an invalid time in the second chunk", false, 0, 0, kChunk + 9, false},
      {"trading days given", false, 0, 0, 0, true},
  };
  const Ticks base = History(2 * kChunk + 500, 3, 25959, 7);
  for (const auto& c : kCases) {
    Ticks ticks = base;
    if (c.swapAt != 0) {
      std::swap(ticks.time[c.swapAt], ticks.time[c.swapAt - 5]);
      std::swap(ticks.date[c.swapAt], ticks.date[c.swapAt - 5]);
    }
    Spoil(ticks, c.nanAt, c.badTime, 1960, c.tradeDates);
    BarCall s;
    s.options.fillBars = c.fill;
    for (const auto& [dateType, timeType] : kDateAndTimeTypes) {
      SCOPED_TRACE(std::string(c.name) + ", dates " + Name(dateType) + ", times " + Name(timeType));
      const BarsResult got = ExpectSameAsUint32(ticks, s, dateType, timeType);
      EXPECT_EQ(got.summary.sorted, c.swapAt == 0);
    }
  }
}

TEST(WideBars, NarrowTimeColumnsGiveTheUint32Bars) {
  for (const IntegerType timeType : kAllTypes) {
    SCOPED_TRACE(Name(timeType));
    const Ticks ticks = History(kChunk + 700, 2, LatestTime(timeType), 3);
    ExpectSameAsUint32(ticks, BarCall{}, IntegerType::Int64, timeType);
  }
}

// A value no uint32 holds is named by its row of the whole input, whichever
// chunk holds it, and the columns are checked in order (dates first) before
// anything BuildBars would refuse.
TEST(WideBars, AValueThatDoesNotFitIsNamedByItsRowOfTheWholeInput) {
  const struct {
    const char* name;
    std::size_t dateRow, timeRow;  // rows given -1; none when past the ticks
    std::size_t nanRow;            // price NaN with values checked; none when past the ticks
    bool outOfOrder;
  } kCases[] = {
      {"a time in the first chunk", ~0u, 17, ~0u, false},
      {"a time in the second chunk", ~0u, kChunk + 17, ~0u, false},
      {"a time in the last row", ~0u, 2 * kChunk + 99, ~0u, false},
      {"a date after a time: dates are checked first", kChunk + 40, 30, ~0u, false},
      {"a time after a NaN price", ~0u, kChunk + 50, 10, false},
      {"a NaN price in the second chunk", ~0u, ~0u, kChunk + 5, false},
      {"a time after ticks out of order", ~0u, kChunk + 60, ~0u, true},
  };
  const Ticks base = History(2 * kChunk + 100, 3, 25959, 11);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ticks ticks = base;
    if (c.outOfOrder) std::swap(ticks.time[3], ticks.time[300]);
    std::vector<std::int64_t> dates = Values(ticks.date), times = Values(ticks.time);
    if (c.dateRow < dates.size()) dates[c.dateRow] = -1;
    if (c.timeRow < times.size()) times[c.timeRow] = std::int64_t{1} << 40;
    BarCall s;
    if (c.nanRow < ticks.price.size()) {
      ticks.price[c.nanRow] = std::nan("");
      s.rules.checkValues = true;
    }
    ExpectSameAsUint32(ticks, s, IntegerType::Int64, IntegerType::Int64, dates, times);
  }
  // The words themselves, once.
  Ticks ticks = base;
  std::vector<std::int64_t> times = Values(ticks.time);
  times[kChunk + 17] = -3;
  const TypedColumn date(Values(ticks.date), IntegerType::Int64), time(times, IntegerType::Int64);
  WideTickColumns wide;
  wide.count = ticks.date.size();
  wide.calendarDate = date.Ref("date");
  wide.timeOfDay = time.Ref("time");
  wide.price = ticks.price.data();
  wide.volume = ticks.volume.data();
  const BarCall s;
  EXPECT_EQ(MessageOf([&] { KUtil::BuildBars(wide, s.calendar, s.sessions, s.options, s.rules); }),
            "row 32785: field time: -3 is outside 0 to 4294967295");
}

// The date and time types: where a type holds dates, both columns of it (the
// walk reads int64, int32 and uint64 pairs in their own type), else int64
// dates beside times of the type.
std::pair<IntegerType, IntegerType> DateAndTimeOf(IntegerType type) {
  const bool holdsDates = type == IntegerType::Int32 || type == IntegerType::Int64 ||
                          type == IntegerType::UInt32 || type == IntegerType::UInt64;
  return {holdsDates ? type : IntegerType::Int64, type};
}

// Whether no tick with a valid moment comes before one given before it (by
// the order key when there is one).
bool InOrder(const Ticks& ticks, const std::int64_t* key) {
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < ticks.date.size(); ++i) {
    if (key != nullptr) {
      if (i > 0 && key[i] < key[i - 1]) return false;
      continue;
    }
    const std::uint32_t d = ticks.date[i], t = ticks.time[i];
    if (d == 20240230 || t % 100 > 59) continue;  // the cases' invalid dates and times
    const std::int64_t moment = std::int64_t{d} * 1'000'000 + t;
    if (moment < last) return false;
    last = moment;
  }
  return true;
}

TEST(WideBars, EveryWidthGivesTheUint32BarsAndSummaryOverEveryKindOfInput) {
  const struct {
    const char* name;
    bool fill;
    std::size_t backAt;   // 0: none; else this tick goes back to the time of the tick `back` before
    std::size_t back;
    std::size_t nanAt;    // 0: none; else this tick's price is NaN
    std::size_t badTime;  // 0: none; else this tick's time is no time of day
    std::size_t badDate;  // 0: none; else this tick's date is no date
    bool orderKey;        // an order key: the row number, with backAt swapped with the tick before
    bool tradeDates;      // a trading-day column, one of its days wrong
    bool checkValues;
  } kCases[] = {
      {"in order", false, 0, 0, 0, 0, 0, false, false, false},
      {"in order, fill bars, values checked", true, 0, 0, 0, 0, 0, false, false, true},
      {"late by a second, in its slot", false, kChunk + 30, 1, 0, 0, 0, false, false, false},
      {"late by many slots", true, 2 * kChunk + 400, 5000, 0, 0, 0, false, false, false},
      {"a NaN price, values not checked", false, 0, 0, kChunk + 3, 0, 0, false, false, false},
      {"a NaN price, values checked", false, 0, 0, kChunk + 3, 0, 0, false, false, true},
      {"a NaN price in a late bar", false, 700, 3, 698, 0, 0, false, false, false},
      {"an invalid time", false, 0, 0, 0, kChunk + 9, 0, false, false, false},
      {"an invalid date", true, 0, 0, 0, 0, 77, false, false, false},
      {"an invalid time among ticks out of order", false, 1000, 50, 0, 20, 0, false, false, false},
      {"an order key in order", false, 0, 0, 0, 0, 0, true, false, false},
      {"an order key that goes back", false, 500, 0, 0, 0, 0, true, false, false},
      {"trading days given", false, 0, 0, 0, 0, 0, false, true, false},
      {"trading days given, ticks out of order", false, 900, 20, 0, 0, 0, false, true, false},
  };
  for (const IntegerType type : kAllTypes) {
    const auto [dateType, timeType] = DateAndTimeOf(type);
    const Ticks base = History(2 * kChunk + 500, 3, LatestTime(timeType), 17);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", dates " + Name(dateType) + ", times " + Name(timeType));
      Ticks ticks = base;
      std::vector<std::int64_t> key(ticks.date.size());
      for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::int64_t>(i);
      if (c.backAt != 0 && c.orderKey) {
        std::swap(key[c.backAt], key[c.backAt - 1]);
      } else if (c.backAt != 0) {
        ticks.date[c.backAt] = ticks.date[c.backAt - c.back];
        ticks.time[c.backAt] = ticks.time[c.backAt - c.back];
      }
      Spoil(ticks, c.nanAt, c.badTime, 60, c.tradeDates);  // a time every type holds
      if (c.badDate != 0) ticks.date[c.badDate] = 20240230;
      BarCall s;
      s.options.fillBars = c.fill;
      s.rules.checkValues = c.checkValues;
      const BarsResult got = ExpectSameAsUint32(ticks, s, dateType, timeType, {}, {},
                                                c.orderKey ? key.data() : nullptr);
      EXPECT_EQ(got.summary.sorted, InOrder(ticks, c.orderKey ? key.data() : nullptr));
      if (c.tradeDates) {
        // The trading days read in place beside typed dates and times.
        ExpectSameAsUint32(ticks, s, dateType, timeType, {}, {}, nullptr, IntegerType::UInt32);
      }
    }
  }
}

// A value no uint32 holds is refused wherever the walk meets it: as the
// first tick of a slot, and inside a run of ticks of one date and minute,
// where its low 32 bits are those of the ticks around it. The row named is
// that of the whole input, far into it.
TEST(WideBars, AValueThatDoesNotFitIsRefusedInsideARunOfTicks) {
  const Ticks base = History(200'000, 3, 25959, 23);
  const std::size_t far = 150'001;
  ASSERT_EQ(base.date[far], base.date[far - 1]);
  ASSERT_EQ(base.time[far], base.time[far - 1]) << "the row lies inside a run of one second";
  constexpr std::int64_t kWrap = std::int64_t{1} << 32;
  const struct {
    const char* name;
    IntegerType type;
    bool date;            // else the time
    std::int64_t offset;  // added to the tick's own value
    bool alone;           // the value is the offset alone
  } kCases[] = {
      {"int64 time 2^32 above", IntegerType::Int64, false, kWrap, false},
      {"int64 date 2^32 above", IntegerType::Int64, true, kWrap, false},
      {"int64 time 2^32 below", IntegerType::Int64, false, -kWrap, false},
      {"int64 date -1", IntegerType::Int64, true, -1, true},
      {"int64 time the least", IntegerType::Int64, false, std::numeric_limits<std::int64_t>::min(), true},
      {"uint64 time 2^32 above", IntegerType::UInt64, false, kWrap, false},
      {"uint64 date 2^33 above", IntegerType::UInt64, true, 2 * kWrap, false},
      {"int32 time -1", IntegerType::Int32, false, -1, true},
      {"int32 date -7", IntegerType::Int32, true, -7, true},
  };
  for (const auto& c : kCases) {
    for (const std::size_t row : {far, std::size_t{0}}) {
      SCOPED_TRACE(std::string(c.name) + ", row " + std::to_string(row));
      std::vector<std::int64_t> dates = Values(base.date), times = Values(base.time);
      std::vector<std::int64_t>& column = c.date ? dates : times;
      column[row] = c.alone ? c.offset : column[row] + c.offset;
      const TypedColumn date(dates, c.type), time(times, c.type);
      WideTickColumns wide;
      wide.count = dates.size();
      wide.calendarDate = date.Ref("date");
      wide.timeOfDay = time.Ref("time");
      wide.price = base.price.data();
      wide.volume = base.volume.data();
      const BarCall s;
      const std::string want = "row " + std::to_string(row) + ": field " + (c.date ? "date" : "time") + ": " +
                               std::to_string(column[row]) + " is outside 0 to 4294967295";
      EXPECT_EQ(MessageOf([&] { KUtil::BuildBars(wide, s.calendar, s.sessions, s.options, s.rules); }), want);
      ExpectSameAsUint32(base, s, c.type, c.type, dates, times);
    }
  }
}

// Values checked by the chunk's own pass take and refuse exactly what
// BuildBars' check does, at the edges of the numbers' bits.
TEST(WideBars, CheckedValuesAreTakenAndRefusedAsByBuildBars) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const struct {
    const char* name;
    double price, volume;
  } kCases[] = {
      {"volume -0", 100, -0.0},           {"volume 0", 100, 0.0},
      {"volume below 0 by the least", 100, -tiny}, {"volume infinite", 100, inf},
      {"volume NaN", 100, nan},           {"volume -NaN", 100, -nan},
      {"price infinite", inf, 1},         {"price -infinite", -inf, 1},
      {"price below 0", -5, 1},           {"price the largest", std::numeric_limits<double>::max(), 1},
      {"price the least", tiny, 1},
  };
  const Ticks base = History(2 * kChunk + 30, 3, 25959, 13);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ticks ticks = base;
    ticks.price[kChunk + 5] = c.price;
    ticks.volume[kChunk + 5] = c.volume;
    BarCall s;
    s.rules.checkValues = true;
    ExpectSameAsUint32(ticks, s, IntegerType::Int64, IntegerType::Int64);
  }
}

// A template BuildBars refuses is refused in its words, and no column is
// mistaken for missing.
TEST(WideBars, FaultsBeyondTheColumnsAreBuildBarsOwn) {
  const Ticks ticks = History(kChunk + 10, 2, 25959, 5);
  BarCall bad;
  bad.sessions.sessionCodes = {9001500, 10001100};  // overlapping
  ExpectSameAsUint32(ticks, bad, IntegerType::Int64, IntegerType::Int64);
  BarCall day;
  day.options.freq = FreqDay;
  ExpectSameAsUint32(ticks, day, IntegerType::Int64, IntegerType::Int64);

  const TypedColumn time(Values(ticks.time), IntegerType::Int64);
  WideTickColumns noDates;
  noDates.count = ticks.date.size();
  noDates.timeOfDay = time.Ref("time");
  noDates.price = ticks.price.data();
  noDates.volume = ticks.volume.data();
  EXPECT_EQ(MessageOf([&] { KUtil::BuildBars(noDates, day.calendar, day.sessions, day.options, day.rules); }),
            "BuildBars: the calendarDate column is missing");
}

// A trading-day column of no known type is refused, after a date that does
// not fit: the columns are checked in their order whichever way the walk
// reads them.
TEST(WideBars, ATradingDayColumnOfNoTypeIsRefusedAfterTheDates) {
  const Ticks ticks = History(300, 2, 25959, 9);
  const std::vector<std::uint32_t> tradeDates = ticks.date;
  for (const bool badDate : {true, false}) {
    SCOPED_TRACE(badDate ? "a date that does not fit" : "dates that fit");
    std::vector<std::int64_t> dates = Values(ticks.date);
    if (badDate) dates[5] = -1;
    const TypedColumn date(dates, IntegerType::Int64), time(Values(ticks.time), IntegerType::Int64);
    WideTickColumns wide;
    wide.count = dates.size();
    wide.calendarDate = date.Ref("date");
    wide.timeOfDay = time.Ref("time");
    wide.tradeDate = {tradeDates.data(), static_cast<IntegerType>(42), "tradeDate"};
    wide.price = ticks.price.data();
    wide.volume = ticks.volume.data();
    const BarCall s;
    EXPECT_EQ(MessageOf([&] { KUtil::BuildBars(wide, s.calendar, s.sessions, s.options, s.rules); }),
              badDate ? "row 5: field date: -1 is outside 0 to 4294967295"
                      : "field tradeDate: integer type 42 is none");
  }
}

}  // namespace
