// Bar aggregation: a second bar from ticks, a day bar from ticks or second
// bars, a day bar from one tick. Every behaviour is checked on the value and
// the shared form alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/bar_expect.h"
#include "support/merge_fixtures.h"
#include "voKUtil/KUtil.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The tests rely on this bit lying outside the low four: the tables treat flags of 0x0F as a faked
// bar, and Generator mixes random low bits into real and faked bars alike.
constexpr std::int32_t kReal = KUtil::RealBarFlag;
constexpr std::uint32_t kDay = 20240315;

// The arguments run time, calendar date, trading day, the reverse of the order in sec_time, so
// that a test names only what departs from kDay. At(210000, 20240314, 20240315) is 21:00 on the
// evening of the 14th, counted to trading day the 15th.
sec_time At(std::uint32_t timeOfDay, std::uint32_t calendarDate = kDay,
            std::uint32_t tradeDate = kDay) {
  return sec_time{tradeDate, calendarDate, timeOfDay};
}

// A tick from its named parts; the auxiliary fields carry junk that must not
// leak into any bar.
struct TickSpec {
  double price;
  double volume = 1.0;
  // Ticks built without a time share this one stamp, which suits the tests that look only at
  // volumes.
  sec_time time = At(93000);
};

tick_K Tick(const TickSpec& s) {
  tick_K t;
  t.time = s.time;
  t.auxWord1 = 0xDEAD;
  t.auxWord2 = 0xBEEF;
  t.volume = s.volume;
  t.price = s.price;
  t.auxValue1 = -7;
  t.auxValue2 = 7;
  t.auxByte = 0x10;
  t.auxWord3 = 0x10;
  t.auxWord4 = 3;
  return t;
}

std::vector<tick_K> Ticks(const std::vector<TickSpec>& specs) {
  std::vector<tick_K> ticks;
  for (const auto& s : specs) ticks.push_back(Tick(s));
  return ticks;
}

// Ticks at consecutive seconds with the given prices and volume 1.
std::vector<tick_K> TicksPriced(const std::vector<double>& prices) {
  std::vector<tick_K> ticks;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    // The index is added straight to hhmmss without a carry, so the stamps are valid times for up
    // to 60 prices: index 59 gives 93059, while index 60 would give 93060.
    ticks.push_back(Tick({.price = prices[i], .time = At(93000 + static_cast<std::uint32_t>(i))}));
  }
  return ticks;
}

// A second bar from its named parts.
struct BarSpec {
  sec_time time;
  std::int32_t flags;
  // The tables fill this struct by position as open, high, low, close, then volume. That differs
  // from the expected day_K records, which list volume, close, open, high, low after the date.
  double open, high, low, close;
  double volume = 1.0;
};

sec_K Bar(const BarSpec& s) {
  // The sequence numbers are fixed at 4 and 9 and the expected day bars have no place for them, so
  // they cannot affect a comparison.
  return sec_K{.time = s.time, .volume = s.volume, .close = s.close, .open = s.open,
               .high = s.high, .low = s.low, .flags = s.flags, .firstSeq = 4, .lastSeq = 9};
}

std::vector<sec_K> Bars(const std::vector<BarSpec>& specs) {
  std::vector<sec_K> bars;
  for (const auto& s : specs) bars.push_back(Bar(s));
  return bars;
}

using merge_test::Share;

// The two forms of input: records by value, and the same records shared.
template <typename Form>
class Aggregate : public ::testing::Test {};

using Forms = ::testing::Types<merge_test::ValueForm, merge_test::SharedForm>;
// Each TYPED_TEST below is instantiated once per form. A test builds plain vectors and passes them
// through TypeParam::Series, so one table of expected values serves both kinds of input.
TYPED_TEST_SUITE(Aggregate, Forms);

TYPED_TEST(Aggregate, OneTickIsItsOwnBar) {
  // The calendar date is one day after the trading day, so a merge that mixed up the two dates
  // would show here. A bar made from ticks carries flags 0 and sequence numbers -1, even for a
  // single tick.
  const std::vector<tick_K> ticks = {Tick({.price = 10.5, .volume = 3, .time = At(93005, 20240316)})};
  const sec_K bar = KUtil::MergeSecK(TypeParam::Series(ticks));
  ExpectSame(bar, sec_K{.time = At(93005, 20240316), .volume = 3, .close = 10.5, .open = 10.5,
                           .high = 10.5, .low = 10.5, .flags = 0, .firstSeq = -1, .lastSeq = -1});
}

TYPED_TEST(Aggregate, SecondBarOfTicks) {
  // The NaN rows follow from how std::minmax_element works through pairs. For {2, NaN, 1}, NaN < 2
  // is false, so 2 becomes the minimum and NaN the maximum; then 1 < 2 makes 1 the minimum,
  // leaving high NaN and low 1. Separate min and max scans, or std::min and std::max, can give
  // other answers, so a rewrite of the loop must keep the pairing.
  const struct {
    const char* name;
    std::vector<double> prices;
    double open, high, low, close;
  } kCases[] = {
      {"rising and falling", {10, 12, 9, 12, 11}, 10, 12, 9, 11},
      {"extremes at the ends", {9, 10, 11, 12}, 9, 12, 9, 12},
      {"all equal", {5, 5, 5}, 5, 5, 5, 5},
      {"negative prices", {-1, -3, -2}, -1, -1, -3, -2},
      {"the marker is just a price here", {2147483648.0, 1}, 2147483648.0, 2147483648.0, 1, 1},
      // Equal extremes: the first smallest and the last largest, which the
      // sign of zero makes visible.
      {"signed zeros", {0.0, -0.0}, 0.0, -0.0, 0.0, -0.0},
      // NaN prices: exactly what std::minmax_element with < finds.
      {"NaN first", {kNaN, 1, 2}, kNaN, 2, kNaN, 2},
      {"NaN last of an odd count", {1, 2, kNaN}, 1, kNaN, 1, kNaN},
      {"NaN in a pair", {2, kNaN, 1}, 2, kNaN, 1, 1},
      {"NaN second of two", {3, kNaN}, 3, kNaN, 3, kNaN},
      {"NaN first of two", {kNaN, 3}, kNaN, 3, kNaN, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<tick_K> ticks = TicksPriced(c.prices);
    const sec_K bar = KUtil::MergeSecK(TypeParam::Series(ticks));
    ExpectSame(bar.time, ticks.front().time);
    // A plain == would fail on the NaN rows and would accept 0.0 for -0.0, so the table needs a
    // comparison that tells both apart.
    EXPECT_SAME_DOUBLE(bar.open, c.open);
    EXPECT_SAME_DOUBLE(bar.high, c.high);
    EXPECT_SAME_DOUBLE(bar.low, c.low);
    EXPECT_SAME_DOUBLE(bar.close, c.close);
    // TicksPriced gives each tick volume 1, so the sum equals the number of prices.
    EXPECT_SAME_DOUBLE(bar.volume, static_cast<double>(c.prices.size()));
    EXPECT_EQ(bar.flags, 0);
    EXPECT_EQ(bar.firstSeq, -1);
    EXPECT_EQ(bar.lastSeq, -1);
  }
}

TYPED_TEST(Aggregate, VolumesAreSummedInOrderFromZero) {
  // 1e16 + 1 rounds back to 1e16, so only the in-order sum gives 1e16.
  const auto inOrder = Ticks({{.price = 1, .volume = 1e16}, {.price = 1, .volume = 1},
                              {.price = 1, .volume = 1}});
  // Doubles near 1e16 are 2 apart. Adding the two ones first would give 2 and then 1e16 + 2, so
  // reordering the sum, for example to vectorise it, would fail here.
  EXPECT_SAME_DOUBLE(KUtil::MergeSecK(TypeParam::Series(inOrder)).volume, 1e16);
  EXPECT_SAME_DOUBLE(KUtil::MergeDayK(TypeParam::Series(inOrder)).volume, 1e16);
  // Starting from 0.0, a -0.0 volume sums to +0.0.
  const auto negativeZero = Ticks({{.price = 1, .volume = -0.0}});
  EXPECT_SAME_DOUBLE(KUtil::MergeSecK(TypeParam::Series(negativeZero)).volume, 0.0);

  const auto bars = Bars({{At(93000), kReal, 1, 1, 1, 1, 1e16}, {At(93001), 0, 1, 1, 1, 1, 1},
                          {At(93002), kReal, 1, 1, 1, 1, 1}});
  EXPECT_SAME_DOUBLE(KUtil::MergeDayK(TypeParam::Series(bars)).volume, 1e16);
  const auto zeroBar = Bars({{At(93000), kReal, 1, 1, 1, 1, -0.0}});
  EXPECT_SAME_DOUBLE(KUtil::MergeDayK(TypeParam::Series(zeroBar)).volume, 0.0);
}

TYPED_TEST(Aggregate, DayBarOfTicksIsTheirSecondBarDatedByTheFirstTick) {
  // The ticks span two trading days on purpose. The merge does not split them: the volumes sum to
  // 2 + 3 + 4 + 5 = 14, and the date is the first tick's trading day 20240315, neither its
  // calendar date 20240314 nor the later 20240318.
  const auto ticks = Ticks({{.price = 10, .volume = 2, .time = At(210000, 20240314, 20240315)},
                            {.price = 12, .volume = 3, .time = At(10000, 20240315, 20240315)},
                            {.price = 9, .volume = 4, .time = At(93000, 20240318, 20240318)},
                            {.price = 11, .volume = 5, .time = At(93001, 20240318, 20240318)}});
  const day_K day = KUtil::MergeDayK(TypeParam::Series(ticks));
  ExpectSame(day, day_K{20240315, 14, 11, 10, 12, 9});
}

TYPED_TEST(Aggregate, DayBarOfSecondBars) {
  // Volume and close come from the whole series, while open, high and low come from the real bars
  // if there are any. In the first row the volume is 1 + 2 + 4 + 8 = 15 and the close is 41 from
  // the faked last bar, yet open 10, high 12 and low 9 are those of the one real bar. Without a
  // real bar, stamps compare by trading day, then calendar date, then time, so 20240316 00:00 is
  // later than 20240315 24:00.
  const struct {
    const char* name;
    std::vector<BarSpec> bars;
    day_K day;
  } kCases[] = {
      {"only the third bar is real",
       {{At(93000), 0, 20, 30, 1, 21, 1},
        {At(93001), 0x01, 21, 31, 2, 22, 2},
        {At(93002), kReal, 10, 12, 9, 11, 4},
        {At(93003), 0x0F, 40, 50, 0.5, 41, 8}},
       {kDay, 15, 41, 10, 12, 9}},
      {"real bars only",
       {{At(93000), kReal, 10, 15, 9, 14},
        {At(93001), kReal | 0x01, 14, 17, 8, 16},
        {At(93002), kReal | 0x08, 16, 17, 8, 15}},
       {kDay, 3, 15, 10, 17, 8}},
      {"faked bars after real ones change only the close",
       {{At(93000), kReal, 10, 12, 9, 11},
        {At(93001), 0, 99, 99, 1, 7}},
       {kDay, 2, 7, 10, 12, 9}},
      {"a real bar displaces a faked first bar",
       {{At(93005), 0, 20, 30, 1, 21},
        {At(93001), kReal, 10, 12, 9, 11}},
       {kDay, 2, 11, 10, 12, 9}},
      {"no real bar: open is the marker, high and low of the latest bar",
       {{At(93000), 0, 10, 12, 9, 11},
        {At(93010), 0, 10, 14, 8, 11},
        {At(93005), 0, 10, 20, 1, 11}},
       {kDay, 3, 11, 2147483648.0, 14, 8}},
      {"no real bar: of equal latest stamps the earlier",
       {{At(93000), 0, 10, 12, 9, 11},
        {At(93010), 0, 10, 14, 8, 11},
        {At(93010), 0, 10, 16, 7, 12}},
       {kDay, 3, 12, 2147483648.0, 14, 8}},
      {"no real bar: the trading day orders before the calendar date",
       {{At(230000, 20240316, kDay), 0, 10, 12, 9, 11},
        {At(10000, 20240315, 20240316), 0, 10, 14, 8, 11},
        {At(235959, 20240317, kDay), 0, 10, 16, 7, 12}},
       {kDay, 3, 12, 2147483648.0, 14, 8}},
      {"no real bar: 24:00 is not later than the next day's 00:00",
       {{At(0, 20240316, 20240315), 0, 10, 12, 9, 11},
        {At(240000, 20240315, 20240315), 0, 10, 14, 8, 11}},
       {kDay, 2, 11, 2147483648.0, 12, 9}},
      {"one faked bar",
       {{At(93000), 0x02, 10, 12, 9, 11, 5}},
       {kDay, 5, 11, 2147483648.0, 12, 9}},
      {"open of the first real bar",
       {{At(93000), 0, 5, 5, 5, 5},
        {At(93001), kReal, 10, 10, 10, 10},
        {At(93002), kReal, 11, 11, 11, 11}},
       {kDay, 3, 11, 10, 11, 10}},
      // Equal real extremes keep the first, which the sign of zero shows.
      {"equal highs and lows keep the first",
       {{At(93000), kReal, 1, -0.0, 0.0, 1},
        {At(93001), kReal, 1, 0.0, -0.0, 1}},
       {kDay, 2, 1, 1, -0.0, 0.0}},
      // A NaN compares false: it never displaces a choice, and a choice that
      // holds one is never displaced by a real bar.
      {"NaN high and low of a later real bar",
       {{At(93000), kReal, 10, 12, 9, 11},
        {At(93001), kReal, 10, kNaN, kNaN, 11}},
       {kDay, 2, 11, 10, 12, 9}},
      {"NaN high and low of the first real bar",
       {{At(93000), kReal, 10, kNaN, kNaN, 11},
        {At(93001), kReal, 10, 20, 1, 11}},
       {kDay, 2, 11, 10, kNaN, kNaN}},
      {"a NaN real bar still displaces a faked choice",
       {{At(93000), 0, 10, 12, 9, 11},
        {At(93001), kReal, kNaN, kNaN, kNaN, 11},
        {At(93002), kReal, 10, 20, 1, 11}},
       {kDay, 3, 11, kNaN, kNaN, kNaN}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectSame(KUtil::MergeDayK(TypeParam::Series(Bars(c.bars))), c.day);
  }
}

TYPED_TEST(Aggregate, DayBarOfSecondBarsIsDatedByTheFirstBar) {
  // The first bar is faked and the second is real, yet the date still comes from the first: the
  // real bit plays no part in dating.
  const auto bars = Bars({{At(210000, 20240314, 20240315), 0, 1, 1, 1, 1},
                          {At(93000, 20240318, 20240318), kReal, 2, 2, 2, 2}});
  EXPECT_EQ(KUtil::MergeDayK(TypeParam::Series(bars)).date, 20240315u);
}

TYPED_TEST(Aggregate, EmptyInputGivesTheDefaultRecord) {
  // The element type of the empty vector is spelled out because it alone decides which merge is
  // called.
  ExpectSame(KUtil::MergeSecK(TypeParam::Series(std::vector<tick_K>{})), sec_K{});
  ExpectSame(KUtil::MergeDayK(TypeParam::Series(std::vector<tick_K>{})), day_K{});
  ExpectSame(KUtil::MergeDayK(TypeParam::Series(std::vector<sec_K>{})), day_K{});
}

TEST(AggregateShared, AnEmptyPointerAnywhereGivesTheDefaultRecord) {
  const auto ticks = Share(TicksPriced({10, 12, 9}));
  const auto bars = Share(Bars({{At(93000), kReal, 10, 12, 9, 11},
                                           {At(93001), kReal, 10, 12, 9, 11},
                                           {At(93002), kReal, 10, 12, 9, 11}}));
  // The hole moves through the first, middle and last place, so a check of the first pointer alone
  // would not pass. One empty pointer voids the whole result; the remaining records are not merged
  // around it.
  for (std::size_t hole = 0; hole < 3; ++hole) {
    SCOPED_TRACE("empty pointer at " + std::to_string(hole));
    // This copies the vector of pointers, not the records, so each round starts from a full series
    // and has exactly one hole.
    auto holedTicks = ticks;
    holedTicks[hole] = nullptr;
    ExpectSame(KUtil::MergeSecK(holedTicks), sec_K{});
    ExpectSame(KUtil::MergeDayK(holedTicks), day_K{});
    auto holedBars = bars;
    holedBars[hole] = nullptr;
    ExpectSame(KUtil::MergeDayK(holedBars), day_K{});
  }
  // A vector built with a count value-initialises its elements, so this holds a single null
  // pointer.
  const std::vector<std::shared_ptr<const tick_K>> onlyNull(1);
  ExpectSame(KUtil::MergeSecK(onlyNull), sec_K{});
  const std::vector<std::shared_ptr<const sec_K>> onlyNullBar(1);
  ExpectSame(KUtil::MergeDayK(onlyNullBar), day_K{});
}

TEST(AggregateShared, OneRecordSharedTwiceCountsTwice) {
  const auto real = std::make_shared<const sec_K>(Bar({At(93000), kReal, 10, 12, 9, 11, 2}));
  const auto faked = std::make_shared<const sec_K>(Bar({At(93001), 0, 20, 30, 1, 21, 3}));
  const std::vector<std::shared_ptr<const sec_K>> bars = {real, faked, real};
  // The same object at both ends counts by position, not by identity: the volume is 2 + 3 + 2 = 7,
  // and the close 11 comes from its second appearance.
  ExpectSame(KUtil::MergeDayK(bars), day_K{kDay, 7, 11, 10, 12, 9});
  const auto tick = std::make_shared<const tick_K>(Tick({.price = 5, .volume = 2}));
  const std::vector<std::shared_ptr<const tick_K>> ticks = {tick, tick};
  EXPECT_SAME_DOUBLE(KUtil::MergeSecK(ticks).volume, 4.0);
}

TEST(TickK2DayK, OneTickFourTimesItsPrice) {
  // The calendar date is a day later than the trading day, and the expected record carries the
  // trading day.
  const tick_K tick = Tick({.price = 10.25, .volume = 7, .time = At(10000, 20240316, 20240315)});
  ExpectSame(KUtil::TickK2DayK(tick), day_K{20240315, 7, 10.25, 10.25, 10.25, 10.25});
  ExpectSame(KUtil::TickK2DayK(tick_K{}), day_K{});
  // NaN passes through unchanged into volume and prices; the tick is not rejected or replaced by
  // the default record.
  const tick_K nan = Tick({.price = kNaN, .volume = kNaN});
  ExpectSame(KUtil::TickK2DayK(nan), day_K{kDay, kNaN, kNaN, kNaN, kNaN, kNaN});
}

// Random prices with ties, signed zeros and NaN; random time stamps with
// ties; flags with and without the real bit.
class Generator {
 public:
  // A fixed seed makes a failure repeatable with the same standard library. The sequence of
  // std::mt19937 is standardised but that of std::uniform_int_distribution is not, so another
  // library may draw other data for the same seed.
  explicit Generator(unsigned seed) : gen_(seed) {}

  double Price() {
    switch (Pick(12)) {
      case 0: return kNaN;
      case 1: return 0.0;
      case 2: return -0.0;
      // The values are 0 to 7.5 in steps of one half, so a series of up to 24 records often has
      // ties, and the halves are exact in binary.
      default: return static_cast<double>(Pick(8)) + 0.5 * static_cast<double>(Pick(2));
    }
  }
  // Only twelve stamps are possible, six seconds on two calendar dates, which makes equal latest
  // stamps common. The trading day stays kDay.
  sec_time Time() { return At(93000 + Pick(6), kDay + Pick(2)); }
  // The size runs from 1 to 24 and is never 0, which the tests need because they call front() and
  // back() on the results.
  std::size_t Size() { return 1 + Pick(24); }

  std::vector<tick_K> MakeTicks() {
    std::vector<tick_K> ticks(Size());
    for (auto& t : ticks) t = Tick({.price = Price(), .volume = Price(), .time = Time()});
    return ticks;
  }
  std::vector<sec_K> MakeBars() {
    std::vector<sec_K> bars(Size());
    for (auto& b : bars) {
      // About two bars in three are real, and the low four bits are random noise that must not
      // count as the real bit.
      const std::int32_t flags = static_cast<std::int32_t>(Pick(3) == 0 ? 0 : kReal) |
                                 static_cast<std::int32_t>(Pick(16));
      b = Bar({Time(), flags, Price(), Price(), Price(), Price(), Price()});
    }
    return bars;
  }

 private:
  std::uint32_t Pick(std::uint32_t n) {
    // Both bounds of the distribution are inclusive, hence n - 1. n must be at least 1, since 0 -
    // 1 would wrap to the largest 32-bit value.
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(gen_);
  }
  std::mt19937 gen_;
};

TEST(AggregateForms, ValueAndSharedAgreeAndTicksMatchMinmaxElement) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    const auto ticks = gen.MakeTicks();
    const sec_K bar = KUtil::MergeSecK(ticks);
    ExpectSame(KUtil::MergeSecK(Share(ticks)), bar);
    ExpectSame(KUtil::MergeDayK(Share(ticks)), KUtil::MergeDayK(ticks));

    // The library algorithm serves as an independent reference, NaN and signed zeros included. It
    // yields the first smallest and the last largest tick, so std::max_element, which yields the
    // first largest, could not replace it here.
    const auto [lowest, highest] = std::minmax_element(
        ticks.begin(), ticks.end(),
        [](const tick_K& a, const tick_K& b) { return a.price < b.price; });
    EXPECT_SAME_DOUBLE(bar.low, lowest->price);
    EXPECT_SAME_DOUBLE(bar.high, highest->price);
    ExpectSame(KUtil::MergeDayK(ticks), day_K{ticks.front().time.tradeDate, bar.volume,
                                                 bar.close, bar.open, bar.high, bar.low});

    const auto bars = gen.MakeBars();
    ExpectSame(KUtil::MergeDayK(Share(bars)), KUtil::MergeDayK(bars));
  }
}

// Without NaN the day bar of second bars has a plain description: with any
// real bar, the first real open and the first highest high and lowest low of
// the real bars; with none, high and low of the first latest-stamped bar.
TEST(AggregateForms, DayBarOfSecondBarsMatchesItsSummary) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    auto bars = gen.MakeBars();
    for (auto& b : bars) {
      for (double* d : {&b.volume, &b.close, &b.open, &b.high, &b.low}) {
        // With NaN, < is no longer a valid ordering for the max and min searches below, so their
        // answer would prove nothing. The substitute 3.0 is itself a value Price can return, so it
        // only adds ties.
        if (std::isnan(*d)) *d = 3.0;
      }
    }
    std::vector<sec_K> real;
    std::copy_if(bars.begin(), bars.end(), std::back_inserter(real),
                 [](const sec_K& b) { return (b.flags & kReal) != 0; });
    // This holds the parts that do not depend on real bars, plus the open used when there are
    // none. The zeros for high and low are placeholders that one of the two branches below
    // overwrites.
    day_K want{bars.front().time.tradeDate, 0.0, bars.back().close, 2147483648.0, 0, 0};
    for (const auto& b : bars) want.volume += b.volume;
    if (!real.empty()) {
      want.open = real.front().open;
      // Both std::max_element and std::min_element return the first of equal elements, which
      // matches the rule that equal extremes keep the first and so settles the sign when 0.0 and
      // -0.0 tie.
      want.high = std::max_element(real.begin(), real.end(), [](const auto& a, const auto& b) {
                    return a.high < b.high;
                  })->high;
      want.low = std::min_element(real.begin(), real.end(), [](const auto& a, const auto& b) {
                   return a.low < b.low;
                 })->low;
    } else {
      // Of equal latest stamps this again finds the earliest in the series, so high and low come
      // from one and the same bar, not from the extremes of the faked bars.
      const auto latest = std::max_element(
          bars.begin(), bars.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
      want.high = latest->high;
      want.low = latest->low;
    }
    ExpectSame(KUtil::MergeDayK(bars), want);
  }
}

}  // namespace
