// The price ladder per call on a 16-band table, and FindLowerPrice at the
// boundary under a band whose tick is a million units.
#include <mutex>
#include <string>

#include "data.h"
#include "suite.h"
#include "voKUtil/Ladder.h"

namespace bench {
namespace {

constexpr std::size_t kPrices = 1024;

// Sixteen bands of 10000 units each, ticks growing from 1 to 2000 (each
// coarser than the one below), the last one open-ended.
std::shared_ptr<SpreadInfo> SixteenBands() {
  static constexpr std::int32_t kTicks[16] = {1,  2,   5,   10,  20,  25,  50,   100,
                                              125, 200, 250, 500, 625, 1000, 1250, 2000};
  auto table = std::make_shared<SpreadInfo>();
  table->decimals = 2;
  for (int i = 0; i < 16; ++i) {
    table->bands[i] = {i * 10000, i == 15 ? 0x7FFFFFFF : (i + 1) * 10000, kTicks[i]};
  }
  return table;
}

// A fine band below a coarse one: [-10^9, 10^6) tick 1, then tick 10^6.
std::shared_ptr<SpreadInfo> MillionTick() {
  auto table = std::make_shared<SpreadInfo>();
  table->bands[0] = {-1000000000, 1000000, 1};
  table->bands[1] = {1000000, 0x7FFFFFFF, 1000000};
  return table;
}

const std::shared_ptr<SpreadInfo>& Table() {
  static const auto table = SixteenBands();
  return table;
}

// Prices spread over all sixteen bands; the on-grid ones snapped by the
// library, for the functions that step from a valid price.
const std::vector<std::int32_t>& AnyPrices() {
  static const auto prices = [] {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < kPrices; ++i) {
      out.push_back(static_cast<std::int32_t>(Mix(800, i) % 160000));
    }
    return out;
  }();
  return prices;
}
const std::vector<std::int32_t>& GridPrices() {
  static const auto prices = [] {
    std::vector<std::int32_t> out;
    for (std::int32_t p : AnyPrices()) out.push_back(KUtil::CheckLowerPrice(p, Table(), 2));
    return out;
  }();
  return prices;
}

// The least any ladder function must do: find the band of the price, a
// scan of the bands in order (the first that holds the price wins, so no
// search can skip one), here with table and price units equal.
std::int32_t LimitTick(const SpreadInfo& table, std::int32_t price) {
  if (table.fixedTick != 0) return table.fixedTick;
  for (const SpreadBand& band : table.bands) {
    if (band.upperBound == 0x7FFFFFFF || (band.lowerBound <= price && price < band.upperBound)) {
      return band.tick == 0 ? 1 : band.tick;
    }
  }
  return 1;
}

using LadderFn = std::int32_t (*)(std::int32_t, const std::shared_ptr<SpreadInfo>&, int);

std::int32_t Spread(std::int32_t price, const std::shared_ptr<SpreadInfo>& table, int decimals) {
  std::int32_t upper = static_cast<std::int32_t>(KUtil::InvalidValue);
  std::int32_t lower = upper;
  return KUtil::FindSpread(upper, lower, price, table, decimals);
}

// `lookups` band searches per call: two for the steps down (the band of the
// price and the band reached), one for the others.
void LadderCase(const std::string& name, LadderFn fn, const std::vector<std::int32_t>& (*prices)(),
                int lookups) {
  Pair(
      "Ladder/" + name + "/16_bands", kPrices,
      [fn, prices] {
        return [fn, &ps = prices(), &table = Table()] {
          for (std::int32_t p : ps) benchmark::DoNotOptimize(fn(p, table, 2));
        };
      },
      [prices, lookups] {
        static std::once_flag checked;
        std::call_once(checked, [prices] {
          for (std::int32_t p : prices()) {
            if (LimitTick(*Table(), p) != Spread(p, Table(), 2)) Disagree("band lookup");
          }
        });
        return [&ps = prices(), &table = *Table(), lookups] {
          for (std::int32_t p : ps) {
            std::int32_t t = LimitTick(table, p);
            if (lookups == 2) t = LimitTick(table, p - t);
            benchmark::DoNotOptimize(t);
          }
        };
      });
}

void Register() {
  LadderCase("CheckLowerPrice", KUtil::CheckLowerPrice, &AnyPrices, 1);
  LadderCase("CheckUpperPrice", KUtil::CheckUpperPrice, &AnyPrices, 1);
  LadderCase("FindLowerPrice", KUtil::FindLowerPrice, &GridPrices, 2);
  LadderCase("FindUpperPrice", KUtil::FindUpperPrice, &GridPrices, 1);
  LadderCase("GetLowerPrice", KUtil::GetLowerPrice, &AnyPrices, 2);
  LadderCase("GetUpperPrice", KUtil::GetUpperPrice, &AnyPrices, 1);
  LadderCase("FindSpread", Spread, &AnyPrices, 1);

  // 1000000 steps down by 10^6 to 0, then climbs by 1 to 999999: the climb
  // is counted per band, not walked.
  Pair(
      "Ladder/FindLowerPrice/million_tick", 1,
      [] {
        static const auto table = MillionTick();
        if (KUtil::FindLowerPrice(1000000, table, 0) != 999999) Disagree("FindLowerPrice");
        return [] { benchmark::DoNotOptimize(KUtil::FindLowerPrice(1000000, table, 0)); };
      },
      [] {
        static const auto table = MillionTick();
        return [&t = *table] {
          const std::int32_t step = LimitTick(t, 1000000);
          benchmark::DoNotOptimize(LimitTick(t, 1000000 - step));
        };
      });
}

Registration registration{Register};

}  // namespace
}  // namespace bench
