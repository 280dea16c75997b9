// Internals of the price ladder: 32-bit arithmetic that wraps by definition,
// the conversion of table units into price units, and the band search.
//
// The ladder computes in signed 32 bits. Every sum, difference and product
// that yields a price is formed in 64 bits and truncated to 32 bits as
// two's-complement hardware does; divisions are formed in 64 bits, so
// INT_MIN / -1 and INT_MIN % -1 are defined too. Nothing divides by 0: ticks
// are raised from 0 to 1 before they divide, and a scale that truncated to 0
// is handled on its own. Comparisons (which band holds a price, whether a
// step reaches the price) are made on the exact 64-bit values. Results that
// stay inside the 32-bit range are the plain ones.
#ifndef VOKUTIL_SRC_LADDER_SPREAD_TABLE_H
#define VOKUTIL_SRC_LADDER_SPREAD_TABLE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "voKUtil/Ladder.h"

namespace KUtil::detail {

// The low 32 bits of v as a signed number.
constexpr std::int32_t Wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// a / b truncated toward zero, truncated to 32 bits; b is not 0.
constexpr std::int32_t Div32(std::int32_t a, std::int32_t b) {
  return Wrap32(std::int64_t{a} / b);
}

// Distance of x above the grid line at or below it, for a grid of step t:
// the remainder of x / t made non-negative, in [0, |t|). For x >= 0 it is the
// plain truncating remainder; for x < 0 the truncating one would point at
// the grid line above x.
constexpr std::int32_t GridRemainder(std::int32_t x, std::int32_t t) {
  // A 32-bit division where it is defined (all but INT_MIN % -1, whose
  // remainder is 0): it costs a fraction of a 64-bit one.
  const std::int64_t r = t == -1 ? 0 : x % t;
  return static_cast<std::int32_t>(r < 0 ? r + (t < 0 ? -std::int64_t{t} : std::int64_t{t}) : r);
}

static_assert(GridRemainder(7, 5) == 2 && GridRemainder(-3, 5) == 2 && GridRemainder(-3, -5) == 2);
static_assert(GridRemainder(-1, std::numeric_limits<std::int32_t>::min()) == 2147483647);
static_assert(Wrap32(std::int64_t{2147483647} + 1) == std::numeric_limits<std::int32_t>::min());
static_assert(Div32(std::numeric_limits<std::int32_t>::min(), -1) ==
              std::numeric_limits<std::int32_t>::min());
static_assert(GridRemainder(std::numeric_limits<std::int32_t>::min(), -1) == 0);

// 10^k in 32-bit arithmetic, k >= 0. From k = 32 on the power holds the
// factor 2^32 and truncates to 0, so every larger exponent gives the value
// of 32.
inline constexpr std::array<std::int32_t, 33> kPow10Wrapped = [] {
  std::array<std::int32_t, 33> powers{};
  powers[0] = 1;
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = Wrap32(std::int64_t{powers[k - 1]} * 10);
  return powers;
}();
constexpr std::int32_t Pow10Wrapped(std::int64_t k) {
  return kPow10Wrapped[static_cast<std::size_t>(std::min<std::int64_t>(k, 32))];
}

static_assert(Pow10Wrapped(0) == 1 && Pow10Wrapped(9) == 1000000000);
static_assert(Pow10Wrapped(10) == 1410065408);   // 10^10 - 2 * 2^32
static_assert(Pow10Wrapped(12) == -727379968);   // the truncation can turn negative
static_assert(Pow10Wrapped(32) == 0 && Pow10Wrapped(100000) == 0);

// Factors between table units and price units for one call: a table value v
// is v * up / down price units. One of the two is always 1.
struct UnitScale {
  std::int32_t up = 1;
  std::int32_t down = 1;
};

// d = priceDecimals - decimals, formed exactly (the difference of an int and
// a 16-bit value never leaves 64 bits); up = 10^d for d > 0, down = 10^-d for
// d < 0.
constexpr UnitScale ScaleOf(std::int16_t decimals, int priceDecimals) {
  const std::int64_t d = std::int64_t{priceDecimals} - decimals;
  UnitScale scale;
  if (d > 0) scale.up = Pow10Wrapped(d);
  if (d < 0) scale.down = Pow10Wrapped(-d);
  return scale;
}

// v * up / down. A divisor that truncated to 0 stands for 10^32 or more:
// no table value reaches one price unit then, and the value is 0.
constexpr std::int32_t ToPriceUnits(std::int32_t tableValue, UnitScale scale) {
  const std::int32_t scaled = Wrap32(std::int64_t{tableValue} * scale.up);
  if (scale.down == 1) return scaled;  // spares a division in the common case
  return scale.down == 0 ? 0 : Div32(scaled, scale.down);
}

// A tick of 0 price units (a band tick finer than one price unit) counts as
// one unit; a negative tick stays as it is.
constexpr std::int32_t RaiseTick(std::int32_t tick) { return tick == 0 ? 1 : tick; }

inline constexpr std::int32_t kOpenEnded = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int32_t kNoBound = std::numeric_limits<std::int32_t>::min();
inline constexpr int kBandCount = 16;
// Band index of a fixed tick, and of a price that no band holds.
inline constexpr int kFixedTick = -1;
inline constexpr int kNoBand = kBandCount;

// Whether band holds price: open-ended, or lowerBound * up <= price * down <
// upperBound * up. The products are compared exactly, in 64 bits.
constexpr bool BandHolds(const SpreadBand& band, UnitScale scale, std::int32_t price) {
  if (band.upperBound == kOpenEnded) return true;
  const std::int64_t scaledPrice = std::int64_t{price} * scale.down;
  return std::int64_t{band.lowerBound} * scale.up <= scaledPrice &&
         scaledPrice < std::int64_t{band.upperBound} * scale.up;
}

// Result of the band search, in table units. index is the band found,
// kFixedTick or kNoBand; lower and upper are kNoBound with a fixed tick.
struct TableBand {
  std::int32_t tick = 1;
  std::int32_t lower = kNoBound;
  std::int32_t upper = kNoBound;
  int index = kFixedTick;
};

// The tick and bounds of the band of price: the fixed tick when there is one,
// else the first band that holds price, else a tick of 1 with the bounds of
// the sixteenth band.
constexpr TableBand LookUpBand(const SpreadInfo& spread, UnitScale scale, std::int32_t price) {
  if (spread.fixedTick != 0) return {spread.fixedTick, kNoBound, kNoBound, kFixedTick};
  if (scale.up == 1 && scale.down == 1) {
    // Table and price units are most often the same: then a band holds the
    // price by plain 32-bit comparison, tested without a branch of its own.
    for (int i = 0; i < kBandCount; ++i) {
      const SpreadBand& band = spread.bands[i];
      if ((band.upperBound == kOpenEnded) |
          ((band.lowerBound <= price) & (price < band.upperBound))) {
        return {band.tick, band.lowerBound, band.upperBound, i};
      }
    }
  } else {
    for (int i = 0; i < kBandCount; ++i) {
      const SpreadBand& band = spread.bands[i];
      if (BandHolds(band, scale, price)) return {band.tick, band.lowerBound, band.upperBound, i};
    }
  }
  const SpreadBand& last = spread.bands[kBandCount - 1];
  return {1, last.lowerBound, last.upperBound, kNoBand};
}

// Floor and ceiling of a / b; b is not 0 and a / b does not overflow.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return a / b + ((a % b != 0) && ((a < 0) == (b < 0)));
}

// The prices [first, last] that BandHolds accepts, solved for the price: the
// scaled price is linear in the price, so they form one range (empty when
// first > last). The open-ended band holds every price.
struct PriceRange {
  std::int64_t first = 0;
  std::int64_t last = -1;
};

constexpr PriceRange PricesOfBand(const SpreadBand& band, UnitScale scale) {
  constexpr PriceRange kAll{std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max()};
  if (band.upperBound == kOpenEnded) return kAll;
  const std::int64_t lower = std::int64_t{band.lowerBound} * scale.up;  // |lower| <= 2^62
  const std::int64_t upper = std::int64_t{band.upperBound} * scale.up;
  if (scale.down == 1) return {lower, upper - 1};  // the common case, without dividing
  if (scale.down > 0) return {CeilDiv(lower, scale.down), CeilDiv(upper, scale.down) - 1};
  if (scale.down < 0) return {FloorDiv(upper, scale.down) + 1, FloorDiv(lower, scale.down)};
  return lower <= 0 && 0 < upper ? kAll : PriceRange{};
}

// The highest price q >= price such that every price in [price, q] lies in
// the same band as price, found.index being the band of price. Capped at the
// largest 32-bit price. The band search changes its answer only where a band
// up to the one found starts or ends holding prices.
constexpr std::int32_t LastPriceOfBand(const SpreadInfo& spread, UnitScale scale,
                                       std::int32_t price, const TableBand& found) {
  if (found.index == kFixedTick) return kOpenEnded;
  std::int64_t next = std::int64_t{kOpenEnded} + 1;
  for (int i = 0; i <= std::min(found.index, kBandCount - 1); ++i) {
    const PriceRange range = PricesOfBand(spread.bands[i], scale);
    if (range.first > range.last) continue;
    if (price < range.first) {
      next = std::min(next, range.first);  // band i starts holding prices
    } else if (price <= range.last) {
      // band i stops holding prices
      next = std::min(next, std::min<std::int64_t>(range.last, kOpenEnded) + 1);
    }
  }
  return static_cast<std::int32_t>(next - 1);
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_LADDER_SPREAD_TABLE_H
