// The seven price functions on hand-made spread tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>

#include "voKUtil/Ladder.h"

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kOpen = kMax;

std::shared_ptr<SpreadInfo> Table(std::int16_t decimals, std::initializer_list<SpreadBand> bands,
                                  std::int16_t fixedTick = 0) {
  auto table = std::make_shared<SpreadInfo>();
  table->decimals = decimals;
  table->fixedTick = fixedTick;
  std::copy(bands.begin(), bands.end(), table->bands);
  return table;
}

// Table A: [0, 1000) tick 1, [1000, 5000) tick 5, [5000, open) tick 10.
std::shared_ptr<SpreadInfo> TableA() {
  return Table(2, {{0, 1000, 1}, {1000, 5000, 5}, {5000, kOpen, 10}});
}

using PriceFunction = std::int32_t (*)(std::int32_t, const std::shared_ptr<SpreadInfo>&, int);

struct PriceCase {
  const char* what;
  PriceFunction function;
  std::int32_t price;
  int priceDecimals;
  std::int32_t expected;
};

void ExpectPrices(const std::shared_ptr<SpreadInfo>& table,
                  std::initializer_list<PriceCase> cases) {
  for (const PriceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << "(" << c.price << ", priceDecimals "
                                    << c.priceDecimals << ")");
    EXPECT_EQ(c.function(c.price, table, c.priceDecimals), c.expected);
  }
}

struct Spread {
  std::int32_t tick;
  std::int32_t upper;
  std::int32_t lower;
};

Spread FindSpreadOf(std::int32_t price, const std::shared_ptr<SpreadInfo>& table,
                    int priceDecimals, std::int32_t presetUpper = kMin,
                    std::int32_t presetLower = kMin) {
  Spread spread{0, presetUpper, presetLower};
  spread.tick = KUtil::FindSpread(spread.upper, spread.lower, price, table, priceDecimals);
  return spread;
}

void ExpectSpread(const Spread& actual, const Spread& expected) {
  EXPECT_EQ(actual.tick, expected.tick);
  EXPECT_EQ(actual.upper, expected.upper);
  EXPECT_EQ(actual.lower, expected.lower);
}

using KUtil::CheckLowerPrice;
using KUtil::CheckUpperPrice;
using KUtil::FindLowerPrice;
using KUtil::FindUpperPrice;
using KUtil::GetLowerPrice;
using KUtil::GetUpperPrice;

TEST(LadderPrice, TableAAtTheDecimalsOfTheTable) {
  ExpectPrices(TableA(), {
      {"CheckLowerPrice", CheckLowerPrice, 1003, 2, 1000},
      {"CheckUpperPrice", CheckUpperPrice, 1003, 2, 1005},
      {"CheckLowerPrice", CheckLowerPrice, 1005, 2, 1005},
      {"CheckUpperPrice", CheckUpperPrice, 1005, 2, 1005},
      {"CheckLowerPrice", CheckLowerPrice, 999, 2, 999},
      // The climb: 1000 - 5 = 995 lies in the band of tick 1 and climbs to 999.
      {"GetLowerPrice", GetLowerPrice, 1000, 2, 999},
      {"FindLowerPrice", FindLowerPrice, 1000, 2, 999},
      {"GetUpperPrice", GetUpperPrice, 1000, 2, 1005},
      {"FindUpperPrice", FindUpperPrice, 1000, 2, 1005},
      {"GetUpperPrice", GetUpperPrice, 999, 2, 1000},
      {"GetLowerPrice", GetLowerPrice, 1003, 2, 1000},
      {"GetUpperPrice", GetUpperPrice, 1003, 2, 1005},
      {"GetLowerPrice", GetLowerPrice, 5000, 2, 4995},
      {"GetUpperPrice", GetUpperPrice, 5000, 2, 5010},
      {"GetLowerPrice", GetLowerPrice, 1005, 2, 1000},
      {"GetLowerPrice", GetLowerPrice, 1, 2, 0},
      {"GetLowerPrice", GetLowerPrice, 0, 2, -1},
  });
  ExpectSpread(FindSpreadOf(1003, TableA(), 2), {5, 5000, 1000});
  ExpectSpread(FindSpreadOf(999, TableA(), 2), {1, 1000, 0});
  ExpectSpread(FindSpreadOf(5000, TableA(), 2), {10, kOpen, 5000});
}

TEST(LadderPrice, TableAAtOtherPriceDecimals) {
  ExpectPrices(TableA(), {
      // Prices ten times finer: [10000, 50000) with tick 50.
      {"CheckLowerPrice", CheckLowerPrice, 10030, 3, 10000},
      {"CheckUpperPrice", CheckUpperPrice, 10030, 3, 10050},
      {"GetLowerPrice", GetLowerPrice, 10000, 3, 9990},
      {"GetUpperPrice", GetUpperPrice, 49950, 3, 50000},
      // Prices ten times coarser: ticks 1 and 5 become 0 and count as 1, tick
      // 10 becomes 1; every price is then on the grid.
      {"CheckLowerPrice", CheckLowerPrice, 103, 1, 103},
      {"CheckUpperPrice", CheckUpperPrice, 103, 1, 103},
      {"GetLowerPrice", GetLowerPrice, 100, 1, 99},
      {"GetUpperPrice", GetUpperPrice, 100, 1, 101},
      {"GetUpperPrice", GetUpperPrice, 500, 1, 501},
  });
  ExpectSpread(FindSpreadOf(10030, TableA(), 3), {50, 50000, 10000});
  // 10.0 lies in [1000, 5000) of the table: the price is compared in table units.
  ExpectSpread(FindSpreadOf(100, TableA(), 1), {1, 500, 100});
  ExpectSpread(FindSpreadOf(99, TableA(), 1), {1, 100, 0});
}

TEST(LadderPrice, StepDownUsesTheTickOfTheBandOfThePrice) {
  // A coarse band below a fine one: the step from 1000 takes the tick 1 of
  // the band of 1000, and 999 needs no climb although it is off the grid of
  // its own band.
  const auto table = Table(2, {{0, 1000, 5}, {1000, kOpen, 1}});
  ExpectPrices(table, {
      {"GetLowerPrice", GetLowerPrice, 1000, 2, 999},
      {"CheckLowerPrice", CheckLowerPrice, 999, 2, 995},
      {"GetUpperPrice", GetUpperPrice, 997, 2, 1000},
      {"GetLowerPrice", GetLowerPrice, 999, 2, 995},
  });
}

TEST(LadderPrice, ClimbAcrossSeveralBands) {
  const auto table = Table(0, {{0, 100, 1}, {100, 200, 10}, {200, kOpen, 1000}});
  ExpectPrices(table, {
      // 1000 - 1000 = 0 climbs by 1 to 100, by 10 to 200, and the next step
      // of 1000 would pass 1000.
      {"FindLowerPrice", FindLowerPrice, 1000, 0, 200},
      {"FindLowerPrice", FindLowerPrice, 1150, 0, 200},
      // 1100 - 1000 = 100 climbs by 10 only.
      {"FindLowerPrice", FindLowerPrice, 1100, 0, 200},
      {"FindLowerPrice", FindLowerPrice, 199, 0, 189},
      {"FindLowerPrice", FindLowerPrice, 1200, 0, 200},
      {"FindLowerPrice", FindLowerPrice, 2200, 0, 1200},
  });
  // A tick of a million above a band of tick 1: a million single steps.
  const auto wide = Table(0, {{0, 1000000, 1}, {1000000, kOpen, 1000000}});
  ExpectPrices(wide, {
      {"FindLowerPrice", FindLowerPrice, 1000000, 0, 999999},
      {"FindLowerPrice", FindLowerPrice, 2000000, 0, 1000000},
      {"GetLowerPrice", GetLowerPrice, 1000000, 0, 999999},
  });
}

TEST(LadderPrice, PriceBelowTheOpenEndedBandTakesItsTickAndGrid) {
  // No band holds 503 but the open-ended one, whose grid starts at 5000.
  const auto table = Table(2, {{1000, 5000, 5}, {5000, kOpen, 10}});
  ExpectSpread(FindSpreadOf(503, table, 2), {10, kOpen, 5000});
  // The snap follows the grid in both directions, also below its start.
  ExpectPrices(table, {
      {"CheckLowerPrice", CheckLowerPrice, 503, 2, 500},
      {"CheckUpperPrice", CheckUpperPrice, 503, 2, 510},
      {"CheckLowerPrice", CheckLowerPrice, 510, 2, 510},
      {"CheckUpperPrice", CheckUpperPrice, 510, 2, 510},
      {"GetLowerPrice", GetLowerPrice, 503, 2, 500},
      {"GetUpperPrice", GetUpperPrice, 503, 2, 510},
      {"GetLowerPrice", GetLowerPrice, 500, 2, 490},
      {"CheckLowerPrice", CheckLowerPrice, -3, 2, -10},
      {"CheckUpperPrice", CheckUpperPrice, -3, 2, 0},
  });
}

TEST(LadderPrice, FixedTickGridStartsAtZero) {
  const auto table = Table(2, {{0, 1000, 1}, {1000, kOpen, 7}}, 5);
  ExpectPrices(table, {
      {"CheckLowerPrice", CheckLowerPrice, 1003, 2, 1000},
      {"CheckUpperPrice", CheckUpperPrice, 1003, 2, 1005},
      {"GetLowerPrice", GetLowerPrice, 1000, 2, 995},
      {"GetUpperPrice", GetUpperPrice, 1000, 2, 1005},
      {"CheckUpperPrice", CheckUpperPrice, 1003, 3, 1050},
      // Negative prices snap to the grid line below and above as well.
      {"CheckLowerPrice", CheckLowerPrice, -3, 2, -5},
      {"CheckUpperPrice", CheckUpperPrice, -7, 2, -5},
      {"CheckLowerPrice", CheckLowerPrice, -5, 2, -5},
      {"GetLowerPrice", GetLowerPrice, -5, 2, -10},
      {"GetUpperPrice", GetUpperPrice, -5, 2, 0},
  });
  // No band is searched: the bounds come back as passed, whatever they hold.
  ExpectSpread(FindSpreadOf(1003, table, 2), {5, kMin, kMin});
  ExpectSpread(FindSpreadOf(1003, table, 2, 1234, -77), {5, 1234, -77});
  ExpectSpread(FindSpreadOf(1003, table, 3), {50, kMin, kMin});
}

TEST(LadderPrice, PriceOutsideSixteenClosedBands) {
  auto table = std::make_shared<SpreadInfo>();
  table->decimals = 2;
  for (std::int32_t i = 0; i < 16; ++i) table->bands[i] = {i * 100, i * 100 + 100, 10};
  ExpectPrices(table, {
      {"CheckLowerPrice", CheckLowerPrice, 5003, 2, 5003},
      {"CheckUpperPrice", CheckUpperPrice, 5003, 2, 5003},
      {"GetLowerPrice", GetLowerPrice, 5003, 2, 5002},
      {"GetUpperPrice", GetUpperPrice, 5003, 2, 5004},
      {"GetLowerPrice", GetLowerPrice, -20, 2, -21},
      // One table unit is ten price units, on the grid of the sixteenth band.
      {"CheckLowerPrice", CheckLowerPrice, 50003, 3, 50000},
      {"CheckUpperPrice", CheckUpperPrice, 50003, 3, 50010},
      // One table unit is a tenth of a price unit: one unit.
      {"GetUpperPrice", GetUpperPrice, 503, 1, 504},
  });
  ExpectSpread(FindSpreadOf(5003, table, 2), {1, 1600, 1500});
  ExpectSpread(FindSpreadOf(1599, table, 2), {10, 1600, 1500});
  // 1600 is where the sixteenth band ends: no band holds it.
  ExpectSpread(FindSpreadOf(1600, table, 2), {1, 1600, 1500});
}

TEST(LadderPrice, FirstMatchingBandWins) {
  // A band nested inside a later one takes its prices; the later band holds
  // the rest on both sides. A band whose bounds are reversed holds nothing.
  const auto table = Table(0, {{500, 200, 3}, {200, 300, 50}, {0, 1000, 10}, {0, kOpen, 7}});
  ExpectSpread(FindSpreadOf(250, table, 0), {50, 300, 200});
  ExpectSpread(FindSpreadOf(150, table, 0), {10, 1000, 0});
  ExpectSpread(FindSpreadOf(350, table, 0), {10, 1000, 0});
  ExpectSpread(FindSpreadOf(1000, table, 0), {7, kOpen, 0});
  ExpectPrices(table, {
      // 300 - 10 = 290 lies in the nested band (tick 50): 290 + 50 passes 300.
      {"FindLowerPrice", FindLowerPrice, 300, 0, 290},
      // 1000 - 7 = 993 is in [0, 1000) with tick 10: 993 + 10 passes 1000.
      {"FindLowerPrice", FindLowerPrice, 1000, 0, 993},
      // 200 - 50 = 150 climbs by 10 to 190.
      {"FindLowerPrice", FindLowerPrice, 200, 0, 190},
  });
  // A climb through a nested band takes its tick there: from 0 by 10 to 200,
  // by 35 to 305, by 10 again to 995 (and on to 1005 under 1100).
  const auto nested = Table(0, {{200, 300, 35}, {0, 1000, 10}, {0, kOpen, 1000}});
  ExpectPrices(nested, {
      {"FindLowerPrice", FindLowerPrice, 1000, 0, 995},
      {"FindLowerPrice", FindLowerPrice, 1100, 0, 1005},
      {"GetLowerPrice", GetLowerPrice, 305, 0, 300},
  });
}

TEST(LadderPrice, NullTableIsAFixedTickOfOneUnit) {
  const std::shared_ptr<SpreadInfo> none;
  for (const int priceDecimals : {0, 2, 40, kMin, kMax}) {
    ExpectPrices(none, {
        {"CheckLowerPrice", CheckLowerPrice, 1003, priceDecimals, 1003},
        {"CheckUpperPrice", CheckUpperPrice, -1003, priceDecimals, -1003},
        {"FindLowerPrice", FindLowerPrice, 1003, priceDecimals, 1002},
        {"FindUpperPrice", FindUpperPrice, 1003, priceDecimals, 1004},
        {"GetLowerPrice", GetLowerPrice, 1003, priceDecimals, 1002},
        {"GetUpperPrice", GetUpperPrice, 1003, priceDecimals, 1004},
        {"GetLowerPrice", GetLowerPrice, kMin, priceDecimals, kMax},
        {"GetUpperPrice", GetUpperPrice, kMax, priceDecimals, kMin},
    });
    ExpectSpread(FindSpreadOf(1003, none, priceDecimals, 17, -4), {1, 17, -4});
  }
}

// Results that leave the 32-bit range come back truncated to 32 bits, as
// two's-complement hardware gives them, and nothing traps: these cases are
// what the sanitizer build checks for undefined behaviour.
TEST(LadderPrice, ExtremeDecimalsWrapAsThirtyTwoBitArithmetic) {
  // 10^10 truncates to 1410065408, 10^12 to a negative number.
  ExpectSpread(FindSpreadOf(0, TableA(), 12), {1410065408, 1316134912, 0});
  // A negative scale turns the closed bands around: 0 falls to the open one.
  ExpectSpread(FindSpreadOf(0, TableA(), 14), {1316134912, 727379968, 937459712});
  // The open-ended bound 0x7FFFFFFF times ten truncates to -10.
  ExpectSpread(FindSpreadOf(60000, TableA(), 3), {100, -10, 50000});
  ExpectPrices(TableA(), {
      {"CheckLowerPrice", CheckLowerPrice, 5, 12, 0},
      {"CheckUpperPrice", CheckUpperPrice, 5, 12, 1410065408},
      {"FindUpperPrice", FindUpperPrice, 0, 12, 1410065408},
      // 0 - 1410065408 lies in the open-ended band, whose tick truncates to
      // 1215752192; one step of it stays below 0.
      {"FindLowerPrice", FindLowerPrice, 0, 12, -194313216},
  });
  // A fixed tick that truncates to a negative tick: one step the other way,
  // no climb.
  const auto negative = Table(2, {}, 1);
  ExpectPrices(negative, {
      {"FindLowerPrice", FindLowerPrice, 0, 14, 727379968},
      {"FindUpperPrice", FindUpperPrice, 0, 14, -727379968},
  });
  EXPECT_EQ(FindSpreadOf(0, negative, 14).tick, -727379968);

  // 10^32 and beyond truncate to 0. Scaling up by it turns every table value
  // into 0: no closed band holds a price, the open-ended one takes them all.
  for (const int priceDecimals : {2 + 32, 2 + 40, kMax}) {
    SCOPED_TRACE(priceDecimals);
    ExpectSpread(FindSpreadOf(1003, TableA(), priceDecimals), {1, 0, 0});
    EXPECT_EQ(CheckLowerPrice(1003, TableA(), priceDecimals), 1003);
    EXPECT_EQ(GetUpperPrice(1003, TableA(), priceDecimals), 1004);
    EXPECT_EQ(GetLowerPrice(1003, TableA(), priceDecimals), 1002);
  }
  // Scaling down by it: every price scales to 0, which the first band holds,
  // and every table value is 0 price units.
  for (const int priceDecimals : {2 - 32, 2 - 40, kMin}) {
    SCOPED_TRACE(priceDecimals);
    ExpectSpread(FindSpreadOf(123456, TableA(), priceDecimals), {1, 0, 0});
    EXPECT_EQ(CheckUpperPrice(123456, TableA(), priceDecimals), 123456);
    EXPECT_EQ(FindLowerPrice(123456, TableA(), priceDecimals), 123455);
  }
  // priceDecimals - decimals itself leaves the 32-bit range.
  const auto extreme = Table(-32768, {{0, 1000, 1}, {1000, kOpen, 5}});
  ExpectSpread(FindSpreadOf(77, extreme, kMax), {1, 0, 0});
  const auto fine = Table(32767, {{0, 1000, 1}, {1000, kOpen, 5}});
  ExpectSpread(FindSpreadOf(77, fine, kMin), {1, 0, 0});
}

TEST(LadderPrice, ExtremePricesAndTicksWrapAsThirtyTwoBitArithmetic) {
  // A tick of -1 at the lowest price: INT_MIN % -1 and INT_MIN - -1.
  const auto minusOne = Table(0, {}, -1);
  ExpectPrices(minusOne, {
      {"CheckLowerPrice", CheckLowerPrice, kMin, 0, kMin},
      {"CheckUpperPrice", CheckUpperPrice, kMin, 0, kMax - 1},
      {"FindLowerPrice", FindLowerPrice, kMin, 0, kMin + 1},
      {"FindUpperPrice", FindUpperPrice, kMin, 0, kMax},
      {"GetLowerPrice", GetLowerPrice, kMin, 0, kMin + 1},
  });
  EXPECT_EQ(FindSpreadOf(kMin, minusOne, 0).tick, -1);

  // A band tick of INT_MIN: the grid from kMin + 1 steps by 2^31, through 1.
  const auto widest = Table(0, {{kMin + 1, kOpen, kMin}});
  ExpectPrices(widest, {
      {"CheckLowerPrice", CheckLowerPrice, kMax, 0, 1},
      {"CheckLowerPrice", CheckLowerPrice, 0, 0, kMin + 1},
      {"FindLowerPrice", FindLowerPrice, 5, 0, kMin + 5},
      {"FindUpperPrice", FindUpperPrice, 5, 0, kMin + 5},
  });

  // A bound that holds the no-value marker is no bound: it is passed on
  // unconverted, and the band's grid starts at 0.
  const auto fromMarker = Table(0, {{kMin, 1000, 5}, {1000, kOpen, 7}});
  ExpectSpread(FindSpreadOf(-3, fromMarker, 1), {50, 10000, kMin});
  ExpectPrices(fromMarker, {
      {"CheckLowerPrice", CheckLowerPrice, -3, 1, -50},
      {"CheckUpperPrice", CheckUpperPrice, 77, 1, 100},
  });

  // A step below INT_MIN comes back truncated, as FindUpperPrice above INT_MAX.
  const auto five = Table(0, {}, 5);
  ExpectPrices(five, {
      {"FindLowerPrice", FindLowerPrice, kMin + 2, 0, kMax - 2},
      {"FindUpperPrice", FindUpperPrice, kMax - 2, 0, kMin + 2},
      // The grid line below INT_MIN is INT_MIN - 3, truncated to the top.
      {"CheckLowerPrice", CheckLowerPrice, kMin, 0, kMax - 1},
      {"CheckLowerPrice", CheckLowerPrice, kMin + 3, 0, kMin + 3},
  });

  // A climb step that would pass the largest price ends the climb: the
  // result stays the highest price reached below the price.
  const auto top = Table(0, {{0, 2147483640, 1000}, {0, kOpen, 7}});
  ExpectPrices(top, {
      {"FindLowerPrice", FindLowerPrice, kMax - 2, 0, kMax - 9},
      {"FindLowerPrice", FindLowerPrice, kMax, 0, 2147483640},
  });
}

}  // namespace
