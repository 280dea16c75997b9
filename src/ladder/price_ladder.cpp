#include <cstdint>
#include <memory>

#include "ladder/spread_table.h"
#include "voKUtil/Ladder.h"

namespace KUtil {

namespace {

using detail::GridRemainder;
using detail::RaiseTick;
using detail::Wrap32;

// A band as the price functions see it: its tick and the start of its grid,
// in price units.
struct PriceBand {
  detail::TableBand table;
  std::int32_t tick = 1;     // in price units, never 0
  std::int32_t origin = 0;   // where the grid of the band starts
};

// One call's view of a spread table. A null table is a fixed tick of one
// price unit, so every function works on it without a special path.
class Ladder {
 public:
  Ladder(const std::shared_ptr<SpreadInfo>& spread, int priceDecimals)
      : spread_(spread ? spread.get() : &kOneUnit),
        scale_(spread ? detail::ScaleOf(spread->decimals, priceDecimals) : detail::UnitScale{}) {}

  // The band of price with its tick, without the start of its grid, which
  // only the snaps need. A tick below one price unit converts to 0 and is
  // raised to 1 here, once for every function that steps or snaps.
  PriceBand TickAt(std::int32_t price) const {
    PriceBand band;
    band.table = detail::LookUpBand(*spread_, scale_, price);
    band.tick = RaiseTick(detail::ToPriceUnits(band.table.tick, scale_));
    return band;
  }

  PriceBand At(std::int32_t price) const {
    PriceBand band = TickAt(price);
    // The grid starts at the band's lower bound when the band has bounds and
    // the tick is not a single unit; otherwise at 0.
    const bool hasBounds =
        band.table.lower != detail::kNoBound && band.table.upper != detail::kNoBound;
    if (hasBounds && band.tick != 1) {
      band.origin = BoundToPriceUnits(band.table.lower);
    }
    return band;
  }

  std::int32_t LastPriceOfBand(std::int32_t price, const PriceBand& band) const {
    return detail::LastPriceOfBand(*spread_, scale_, price, band.table);
  }

  // A bound in price units; the no-value marker passes unconverted.
  std::int32_t BoundToPriceUnits(std::int32_t bound) const {
    return bound == detail::kNoBound ? bound : detail::ToPriceUnits(bound, scale_);
  }

 private:
  static constexpr SpreadInfo kOneUnit{0, 0, 1, {}};

  const SpreadInfo* spread_;
  detail::UnitScale scale_;
};

// The snaps and steps of one price on its band. Each Get function combines
// a snap with a step on the one lookup of the price.

// price - ((price - origin) mod t)
std::int32_t SnapDown(std::int32_t price, const PriceBand& band) {
  const std::int32_t t = band.tick;
  return Wrap32(std::int64_t{price} - GridRemainder(Wrap32(std::int64_t{price} - band.origin), t));
}

// k = (price - origin) + t - 1; origin + k - (k mod t)
std::int32_t SnapUp(std::int32_t price, const PriceBand& band) {
  const std::int32_t t = band.tick;
  const std::int32_t k = Wrap32(std::int64_t{price} - band.origin + t - 1);
  return Wrap32(std::int64_t{band.origin} + k - GridRemainder(k, t));
}

std::int32_t StepUp(std::int32_t price, const PriceBand& band) {
  return Wrap32(std::int64_t{price} + band.tick);
}

// Steps down by the tick of the band of price, then climbs by the tick of
// the band reached while the next step stays below price. A step that would
// pass the largest 32-bit price ends the climb like any step that reaches
// price. The climb is taken a band at a time: every price up to the last
// price of the band has the same tick, so the steps inside it are counted
// rather than walked, and the work is bounded by the number of bands. When
// the climb would stop inside the band, the price it stops at is the result
// without another lookup: its next step, by the same tick, reaches price.
std::int32_t StepDown(const Ladder& ladder, std::int32_t price, const PriceBand& band) {
  const std::int32_t t0 = band.tick;
  if (t0 < 0) return Wrap32(std::int64_t{price} - t0);
  std::int32_t r = Wrap32(std::int64_t{price} - t0);
  for (;;) {
    const PriceBand below = ladder.TickAt(r);
    const std::int32_t t = below.tick;
    const std::int64_t next = std::int64_t{r} + t;
    if (next >= price) return r;
    if (t < 0) return Wrap32(next);
    // r < next < price here, so both step counts are at least 1.
    const std::int64_t stepsInBand = (std::int64_t{ladder.LastPriceOfBand(r, below)} - r) / t + 1;
    const std::int64_t stepsBelowPrice = (std::int64_t{price} - 1 - r) / t;
    if (stepsBelowPrice < stepsInBand) return static_cast<std::int32_t>(r + stepsBelowPrice * t);
    r = static_cast<std::int32_t>(r + stepsInBand * t);
  }
}

}  // namespace

std::int32_t CheckLowerPrice(std::int32_t price, const std::shared_ptr<SpreadInfo>& spread,
                             int priceDecimals) {
  return SnapDown(price, Ladder(spread, priceDecimals).At(price));
}

std::int32_t CheckUpperPrice(std::int32_t price, const std::shared_ptr<SpreadInfo>& spread,
                             int priceDecimals) {
  return SnapUp(price, Ladder(spread, priceDecimals).At(price));
}

std::int32_t FindUpperPrice(std::int32_t price, const std::shared_ptr<SpreadInfo>& spread,
                            int priceDecimals) {
  return StepUp(price, Ladder(spread, priceDecimals).At(price));
}

std::int32_t FindLowerPrice(std::int32_t price, const std::shared_ptr<SpreadInfo>& spread,
                            int priceDecimals) {
  const Ladder ladder(spread, priceDecimals);
  return StepDown(ladder, price, ladder.At(price));
}

std::int32_t GetLowerPrice(std::int32_t price, const std::shared_ptr<SpreadInfo>& spread,
                           int priceDecimals) {
  const Ladder ladder(spread, priceDecimals);
  const PriceBand band = ladder.At(price);
  const std::int32_t snapped = SnapDown(price, band);
  return snapped == price ? StepDown(ladder, price, band) : snapped;
}

std::int32_t GetUpperPrice(std::int32_t price, const std::shared_ptr<SpreadInfo>& spread,
                           int priceDecimals) {
  const PriceBand band = Ladder(spread, priceDecimals).At(price);
  const std::int32_t snapped = SnapUp(price, band);
  return snapped == price ? StepUp(price, band) : snapped;
}

std::int32_t FindSpread(std::int32_t& bandUpper, std::int32_t& bandLower, std::int32_t price,
                        const std::shared_ptr<SpreadInfo>& spread, int priceDecimals) {
  const Ladder ladder(spread, priceDecimals);
  const PriceBand band = ladder.At(price);
  // Only a band search writes the bounds: with a fixed tick (or no table)
  // there is no band, and the caller's values come back as passed.
  if (band.table.index != detail::kFixedTick) {
    bandUpper = ladder.BoundToPriceUnits(band.table.upper);
    bandLower = ladder.BoundToPriceUnits(band.table.lower);
  }
  return band.tick;
}

}  // namespace KUtil
