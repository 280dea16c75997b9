// Generated spread tables: the band-at-a-time climb of FindLowerPrice against
// the literal one-tick-at-a-time climb, the band ranges it relies on against
// the band test, and the side each snap and step lands on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "ladder/spread_table.h"
#include "voKUtil/Ladder.h"

namespace {

using KUtil::detail::Wrap32;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kSeedBase = 20240315;

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(engine_);
  }
  bool Percent(int percent) { return Between(0, 99) < percent; }
  template <typename T, std::size_t N>
  T OneOf(const T (&values)[N]) {
    return values[Between(0, N - 1)];
  }
  std::int32_t AnyInt32() { return static_cast<std::int32_t>(Between(kMin, kMax)); }

 private:
  std::mt19937_64 engine_;
};

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kMin, kMax));
}

// A table with its decimals, and the prices to try on it. `plain` marks a
// table whose values stay far inside the 32-bit range in price units, where
// the snaps and steps have their everyday meaning.
struct GeneratedCase {
  std::shared_ptr<SpreadInfo> table;
  int priceDecimals = 0;
  bool plain = true;
  std::vector<std::int32_t> prices;
};

GeneratedCase Generate(std::uint32_t seed) {
  Random random(seed);
  GeneratedCase c;
  auto table = std::make_shared<SpreadInfo>();
  table->decimals = static_cast<std::int16_t>(random.Between(0, 4));
  std::int64_t d = random.Between(-3, 3);
  if (random.Percent(12)) {
    c.plain = false;
    d = random.OneOf({10, 11, 12, 13, 20, 31, 32, 40, -9, -10, -11, -12, -20, -31, -32, -40});
  }
  c.priceDecimals = static_cast<int>(table->decimals + d);
  if (random.Percent(2)) {
    c.plain = false;
    c.priceDecimals = random.Percent(50) ? kMin : kMax;
  }
  if (random.Percent(10)) table->fixedTick = static_cast<std::int16_t>(random.Between(-3, 40));

  const auto bandCount = random.Between(0, 16);
  std::int64_t bound = random.Between(-3000, 3000);
  for (std::int64_t i = 0; i < bandCount; ++i) {
    SpreadBand& band = table->bands[i];
    band.lowerBound = static_cast<std::int32_t>(random.Percent(80) ? bound : random.Between(-5000, 8000));
    band.upperBound = Clamp32(band.lowerBound + random.Between(-50, 2000));
    // Ticks that grow from band to band make the climbs; others mix them.
    band.tick = static_cast<std::int32_t>(random.Percent(60) && i > 0
                                              ? table->bands[i - 1].tick + random.Between(0, 25)
                                              : random.Between(0, 60));
    if (random.Percent(5)) band.tick = static_cast<std::int32_t>(random.Between(-5, -1));
    if (random.Percent(8)) band.upperBound = KUtil::detail::kOpenEnded;
    if (random.Percent(3)) {
      c.plain = false;
      band.lowerBound = random.OneOf({kMin, kMin + 1, kMax - 1, -1000000000, 1000000000});
      band.tick = random.OneOf({kMin, kMax, 1000000, 65536});
    }
    if (band.upperBound != KUtil::detail::kOpenEnded) bound = band.upperBound;
  }
  c.table = table;

  // Prices at and around every band bound in price units, anywhere in the
  // table's span, and at the ends of the 32-bit range.
  const auto toPrice = [&](std::int64_t tableValue) {
    if (d >= 0 && d <= 3) return tableValue * KUtil::detail::Pow10Wrapped(d);
    if (d < 0 && d >= -3) return tableValue / KUtil::detail::Pow10Wrapped(-d);
    return tableValue;
  };
  for (std::int64_t i = 0; i < bandCount; ++i) {
    for (const std::int32_t tableBound : {table->bands[i].lowerBound, table->bands[i].upperBound}) {
      for (const std::int64_t offset : {-61, -2, -1, 0, 1, 2, 7}) {
        c.prices.push_back(Clamp32(toPrice(tableBound) + offset));
      }
    }
  }
  for (int i = 0; i < 12; ++i) c.prices.push_back(Clamp32(toPrice(random.Between(-6000, 10000))));
  for (int i = 0; i < 3; ++i) c.prices.push_back(random.AnyInt32());
  for (const std::int32_t edge : {kMin, kMin + 1, kMax - 1, kMax, 0}) c.prices.push_back(edge);
  return c;
}

std::int32_t TickOf(std::int32_t price, const std::shared_ptr<SpreadInfo>& table,
                    int priceDecimals) {
  std::int32_t upper = kMin;
  std::int32_t lower = kMin;
  return KUtil::FindSpread(upper, lower, price, table, priceDecimals);
}

// FindLowerPrice the long way: step down by the tick of the band of price,
// then climb one tick at a time while the next step stays below price (a
// step past the largest price counts as reaching it). Nothing when it has
// not finished after maxSteps steps.
std::optional<std::int32_t> LiteralFindLowerPrice(std::int32_t price,
                                                  const std::shared_ptr<SpreadInfo>& table,
                                                  int priceDecimals, int maxSteps) {
  const std::int32_t t0 = TickOf(price, table, priceDecimals);  // 0 already raised to 1
  if (t0 < 0) return Wrap32(std::int64_t{price} - t0);
  std::int32_t r = Wrap32(std::int64_t{price} - t0);
  for (int step = 0; step < maxSteps; ++step) {
    const std::int32_t t = TickOf(r, table, priceDecimals);
    const std::int64_t next = std::int64_t{r} + t;
    if (next >= price) return r;
    r = Wrap32(next);
    if (t <= 0) return r;
  }
  return std::nullopt;
}

TEST(LadderClimb, FindLowerPriceMatchesTheLiteralClimb) {
  int compared = 0;
  int climbed = 0;
  int unfinished = 0;
  for (std::uint32_t n = 0; n < 3000; ++n) {
    const std::uint32_t seed = kSeedBase + n;
    const GeneratedCase c = Generate(seed);
    for (const std::int32_t price : c.prices) {
      const auto expected = LiteralFindLowerPrice(price, c.table, c.priceDecimals, 20000);
      if (!expected) {
        ++unfinished;
        continue;
      }
      ++compared;
      const std::int32_t t0 = TickOf(price, c.table, c.priceDecimals);
      if (t0 > 0 && *expected != Wrap32(std::int64_t{price} - t0)) ++climbed;
      const std::int32_t actual = KUtil::FindLowerPrice(price, c.table, c.priceDecimals);
      ASSERT_EQ(actual, *expected) << "seed " << seed << ", price " << price
                                   << ", priceDecimals " << c.priceDecimals;
    }
  }
  // The comparison must have covered real climbs, and only a few climbs too
  // long for the literal loop may have been left out.
  std::printf("%d compared, %d climbed, %d unfinished\n", compared, climbed, unfinished);
  EXPECT_GT(climbed, compared / 20) << climbed << " climbs in " << compared;
  EXPECT_LT(unfinished, compared / 100) << unfinished << " left out of " << compared;
}

// On plain tables the snaps land on the near grid line on their side, and
// the steps move strictly, wherever the band's tick is positive.
TEST(LadderClimb, SnapsAndStepsStayOnTheirSide) {
  int checked = 0;
  for (std::uint32_t n = 0; n < 3000; ++n) {
    const std::uint32_t seed = kSeedBase + n;
    const GeneratedCase c = Generate(seed);
    if (!c.plain) continue;
    for (const std::int32_t price : c.prices) {
      if (price < -(1 << 29) || price > (1 << 29)) continue;
      const std::int32_t t = TickOf(price, c.table, c.priceDecimals);
      if (t <= 0) continue;
      ++checked;
      const std::int32_t lower = KUtil::CheckLowerPrice(price, c.table, c.priceDecimals);
      const std::int32_t upper = KUtil::CheckUpperPrice(price, c.table, c.priceDecimals);
      const std::int32_t below = KUtil::GetLowerPrice(price, c.table, c.priceDecimals);
      const std::int32_t above = KUtil::GetUpperPrice(price, c.table, c.priceDecimals);
      const bool onTheirSide = lower <= price && price - lower < t && upper >= price &&
                               upper - price < t && (upper == lower || upper - lower == t) &&
                               below < price && above > price;
      ASSERT_TRUE(onTheirSide) << "seed " << seed << ", price " << price << ", tick " << t
                               << ": CheckLowerPrice " << lower << ", CheckUpperPrice " << upper
                               << ", GetLowerPrice " << below << ", GetUpperPrice " << above;
      ASSERT_EQ(KUtil::FindUpperPrice(price, c.table, c.priceDecimals), price + t);
    }
  }
  EXPECT_GT(checked, 10000);
}

// The climb counts its steps inside a band from the range of prices the band
// holds: that range must be exactly what the band test accepts, for every
// scale, including scales that truncated to 0 or to a negative number.
TEST(LadderClimb, BandRangeMatchesTheBandTest) {
  using KUtil::detail::BandHolds;
  using KUtil::detail::PricesOfBand;
  Random random(kSeedBase);
  for (int n = 0; n < 200000; ++n) {
    SpreadBand band;
    band.lowerBound = random.Percent(50) ? random.AnyInt32()
                                         : static_cast<std::int32_t>(random.Between(-3000, 3000));
    band.upperBound = random.Percent(50) ? random.AnyInt32()
                                         : Clamp32(band.lowerBound + random.Between(-100, 3000));
    const auto scale = KUtil::detail::ScaleOf(0, static_cast<int>(random.Between(-40, 40)));
    const auto range = PricesOfBand(band, scale);
    std::vector<std::int64_t> probes = {random.AnyInt32(), random.Between(-100000, 100000)};
    for (const std::int64_t edge : {range.first, range.last}) {
      const std::int64_t near = std::clamp<std::int64_t>(edge, std::int64_t{kMin} - 1, std::int64_t{kMax} + 1);
      for (const std::int64_t offset : {-1, 0, 1}) probes.push_back(near + offset);
    }
    for (const std::int64_t probe : probes) {
      if (probe < kMin || probe > kMax) continue;
      const auto price = static_cast<std::int32_t>(probe);
      ASSERT_EQ(BandHolds(band, scale, price), range.first <= price && price <= range.last)
          << "band [" << band.lowerBound << ", " << band.upperBound << "), up " << scale.up
          << ", down " << scale.down << ", price " << price;
    }
  }
}

// The last price of a band that the climb jumps to is exact: the band search
// gives the same band up to it and another one right after it.
TEST(LadderClimb, LastPriceOfBandEndsWhereTheSearchChanges) {
  using KUtil::detail::LookUpBand;
  int ends = 0;
  for (std::uint32_t n = 0; n < 3000; ++n) {
    const std::uint32_t seed = kSeedBase + n;
    const GeneratedCase c = Generate(seed);
    const auto scale = KUtil::detail::ScaleOf(c.table->decimals, c.priceDecimals);
    Random random(seed);
    for (const std::int32_t price : c.prices) {
      const auto found = LookUpBand(*c.table, scale, price);
      const std::int32_t last = KUtil::detail::LastPriceOfBand(*c.table, scale, price, found);
      // A last price below the price fails the check below; the probe must
      // not draw from a reversed range before that.
      const auto inside = static_cast<std::int32_t>(random.Between(price, std::max(price, last)));
      const bool exact = last >= price && LookUpBand(*c.table, scale, last).index == found.index &&
                         LookUpBand(*c.table, scale, inside).index == found.index &&
                         (last == kMax || LookUpBand(*c.table, scale, last + 1).index != found.index);
      ASSERT_TRUE(exact) << "seed " << seed << ", price " << price << ", last " << last
                         << ", probed " << inside;
      ends += last < kMax;
    }
  }
  EXPECT_GT(ends, 10000);
}

}  // namespace
