// The seven price-ladder functions over a spread table and a price from the
// input, with any decimals and priceDecimals. Three kinds of table:
// - an aligned ladder (contiguous bands, each tick a multiple of the one
//   below, every band a whole number of the next band's ticks): here every
//   result must be the grid price a direct search finds, GetLowerPrice(p) <
//   p < GetUpperPrice(p), and FindSpread must report the band of p;
// - a fixed tick, or no table at all (a tick of one price unit);
// - bands of any width and tick, or any bytes at all: the functions must
//   still end, without undefined behaviour, keep the relations that tie them
//   together, and FindLowerPrice must give what its climb gives step by step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "fuzz_support.h"
#include "voKUtil/Ladder.h"

namespace {

constexpr std::int32_t kOpenEnded = 0x7FFFFFFF;
constexpr std::int32_t kNoBound = static_cast<std::int32_t>(KUtil::InvalidValue);

std::int64_t Pow10(int d) {
  std::int64_t p = 1;
  while (d-- > 0) p *= 10;
  return p;
}

// 32-bit sums as the ladder makes them: wrapped, never undefined.
std::int32_t Wrapped(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

struct Band {
  std::int64_t lower, upper, tick;  // price units; upper is open-ended when `open`
  bool open;
};

// The aligned ladder of the table in price units, and its grid.
struct Ladder {
  Band bands[16];
  int count = 0;

  const Band* Find(std::int64_t price) const {
    for (int i = 0; i < count; ++i) {
      if (price >= bands[i].lower && (bands[i].open || price < bands[i].upper)) return &bands[i];
    }
    return nullptr;
  }
  std::int64_t lowest() const { return bands[0].lower; }
  // The grid prices at or below and at or above a price inside the ladder.
  std::int64_t Floor(std::int64_t price) const {
    const Band& b = *Find(price);
    return b.lower + (price - b.lower) / b.tick * b.tick;
  }
  std::int64_t Ceil(std::int64_t price) const {
    const Band& b = *Find(price);
    return b.lower + (price - b.lower + b.tick - 1) / b.tick * b.tick;
  }
};

void CheckAligned(FuzzedDataProvider& in) {
  auto spread = std::make_shared<SpreadInfo>();
  spread->decimals = in.ConsumeIntegralInRange<std::int16_t>(0, 4);
  const int d = in.ConsumeIntegralInRange<int>(0, 3);
  const int priceDecimals = spread->decimals + d;
  const std::int64_t scale = Pow10(d);

  Ladder ladder;
  ladder.count = in.ConsumeIntegralInRange<int>(1, 16);
  constexpr std::int32_t kFirstTicks[] = {1, 2, 5, 10, 25};
  constexpr std::int32_t kSteps[] = {1, 2, 5, 10};
  std::int32_t tick = kFirstTicks[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
  std::int32_t lower = in.ConsumeIntegralInRange<std::int32_t>(0, 100) * tick;
  const bool openEnded = in.ConsumeBool();
  for (int i = 0; i < ladder.count; ++i) {
    // Ticks up to 1000 and widths up to 20 ticks keep every price of the
    // ladder, in price units, well inside 32 bits.
    const std::int32_t step = kSteps[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
    const std::int32_t nextTick = tick * step <= 1000 ? tick * step : tick;
    const bool last = i + 1 == ladder.count;
    const std::int32_t width =
        in.ConsumeIntegralInRange<std::int32_t>(1, 20) * (last ? tick : nextTick);
    SpreadBand& band = spread->bands[i];
    band = {lower, last && openEnded ? kOpenEnded : lower + width, tick};
    ladder.bands[i] = {lower * scale, (lower + width) * scale, tick * scale, last && openEnded};
    lower += width;
    tick = nextTick;
  }

  const Band& top = ladder.bands[ladder.count - 1];
  const std::int64_t highest = top.open ? top.lower + 1000 * top.tick : top.upper - 1;
  const auto price =
      static_cast<std::int32_t>(in.ConsumeIntegralInRange<std::int64_t>(ladder.lowest(), highest));
  const Band& band = *ladder.Find(price);

  FUZZ_CHECK(KUtil::CheckLowerPrice(price, spread, priceDecimals) == ladder.Floor(price));
  FUZZ_CHECK(KUtil::CheckUpperPrice(price, spread, priceDecimals) == ladder.Ceil(price));
  FUZZ_CHECK(KUtil::FindUpperPrice(price, spread, priceDecimals) == price + band.tick);
  std::int32_t upper = kNoBound;
  std::int32_t lowerBound = kNoBound;
  FUZZ_CHECK(KUtil::FindSpread(upper, lowerBound, price, spread, priceDecimals) == band.tick);
  FUZZ_CHECK(lowerBound == band.lower);
  if (!band.open) FUZZ_CHECK(upper == band.upper);

  // The neighbours on the grid, where the ladder has them.
  const std::int32_t below = KUtil::GetLowerPrice(price, spread, priceDecimals);
  const std::int32_t above = KUtil::GetUpperPrice(price, spread, priceDecimals);
  if (price > ladder.lowest()) {
    FUZZ_CHECK(below < price && below == ladder.Floor(price - 1));
    if (ladder.Floor(price) == price) {
      FUZZ_CHECK(KUtil::FindLowerPrice(price, spread, priceDecimals) == below);
    }
  }
  if (top.open || price + 1 < top.upper) {
    FUZZ_CHECK(above > price && above == ladder.Ceil(price + 1));
  }
}

void CheckFixedTick(FuzzedDataProvider& in) {
  std::shared_ptr<SpreadInfo> spread;
  std::int64_t tick = 1;
  int priceDecimals = in.ConsumeIntegralInRange<int>(-20, 20);
  if (in.ConsumeIntegralInRange<int>(0, 3) != 0) {
    spread = std::make_shared<SpreadInfo>();
    spread->decimals = in.ConsumeIntegralInRange<std::int16_t>(0, 4);
    spread->fixedTick = in.ConsumeIntegralInRange<std::int16_t>(1, 1000);
    const int d = in.ConsumeIntegralInRange<int>(0, 3);
    priceDecimals = spread->decimals + d;
    tick = spread->fixedTick * Pow10(d);
    // The bands are not consulted with a fixed tick, whatever they hold.
    for (SpreadBand& band : spread->bands) {
      band = {in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>(),
              in.ConsumeIntegral<std::int32_t>()};
    }
  }
  const std::int32_t price = in.ConsumeIntegralInRange<std::int32_t>(0, 100'000'000);
  const std::int64_t floor = price - price % tick;
  const std::int64_t ceil = (price + tick - 1) / tick * tick;
  FUZZ_CHECK(KUtil::CheckLowerPrice(price, spread, priceDecimals) == floor);
  FUZZ_CHECK(KUtil::CheckUpperPrice(price, spread, priceDecimals) == ceil);
  FUZZ_CHECK(KUtil::GetLowerPrice(price, spread, priceDecimals) ==
             (floor < price ? floor : price - tick));
  FUZZ_CHECK(KUtil::GetUpperPrice(price, spread, priceDecimals) ==
             (ceil > price ? ceil : price + tick));
  FUZZ_CHECK(KUtil::FindUpperPrice(price, spread, priceDecimals) == price + tick);
  std::int32_t upper = kNoBound;
  std::int32_t lower = kNoBound;
  FUZZ_CHECK(KUtil::FindSpread(upper, lower, price, spread, priceDecimals) == tick);
  FUZZ_CHECK(upper == kNoBound && lower == kNoBound);
}

// FindLowerPrice step by step: down by the tick of the band of the price,
// then up by the tick of the band reached while the next step stays below
// the price, each tick as FindSpread reports it. Nothing when the climb
// would take more than kMaxSteps steps.
std::optional<std::int32_t> SteppedDown(std::int32_t price,
                                        const std::shared_ptr<SpreadInfo>& spread,
                                        int priceDecimals) {
  constexpr int kMaxSteps = 1 << 10;
  const auto tickAt = [&](std::int32_t p) {
    std::int32_t upper = kNoBound;
    std::int32_t lower = kNoBound;
    return KUtil::FindSpread(upper, lower, p, spread, priceDecimals);
  };
  const std::int32_t t0 = tickAt(price);
  if (t0 < 0) return Wrapped(std::int64_t{price} - t0);
  std::int32_t r = Wrapped(std::int64_t{price} - t0);
  for (int step = 0; step < kMaxSteps; ++step) {
    const std::int32_t t = tickAt(r);
    const std::int64_t next = std::int64_t{r} + t;
    if (next >= price) return r;
    r = Wrapped(next);
    if (t <= 0) return r;
  }
  return std::nullopt;
}

// The relations that hold on any table: the Get functions are the Check
// result when it moves the price and the Find result otherwise, FindUpperPrice
// steps by the FindSpread tick, and FindLowerPrice is the stepped climb.
void CheckRelations(std::int32_t price, const std::shared_ptr<SpreadInfo>& spread,
                    int priceDecimals) {
  std::int32_t upper = kNoBound;
  std::int32_t lower = kNoBound;
  const std::int32_t tick = KUtil::FindSpread(upper, lower, price, spread, priceDecimals);
  const std::int32_t checkLower = KUtil::CheckLowerPrice(price, spread, priceDecimals);
  const std::int32_t checkUpper = KUtil::CheckUpperPrice(price, spread, priceDecimals);
  const std::int32_t findUpper = KUtil::FindUpperPrice(price, spread, priceDecimals);
  FUZZ_CHECK(findUpper == Wrapped(std::int64_t{price} + tick));
  FUZZ_CHECK(KUtil::GetUpperPrice(price, spread, priceDecimals) ==
             (checkUpper != price ? checkUpper : findUpper));
  if (checkLower != price) {
    FUZZ_CHECK(KUtil::GetLowerPrice(price, spread, priceDecimals) == checkLower);
  } else {
    FUZZ_CHECK(KUtil::GetLowerPrice(price, spread, priceDecimals) ==
               KUtil::FindLowerPrice(price, spread, priceDecimals));
  }
  if (spread->fixedTick != 0) FUZZ_CHECK(upper == kNoBound && lower == kNoBound);
  if (const auto stepped = SteppedDown(price, spread, priceDecimals)) {
    FUZZ_CHECK(KUtil::FindLowerPrice(price, spread, priceDecimals) == *stepped);
  }
}

// Bands in increasing order but of any width and tick (a few 0 or negative),
// at any priceDecimals near decimals, and a price near them.
void CheckLooseTable(FuzzedDataProvider& in) {
  auto spread = std::make_shared<SpreadInfo>();
  spread->decimals = in.ConsumeIntegralInRange<std::int16_t>(0, 4);
  const int priceDecimals = spread->decimals + in.ConsumeIntegralInRange<int>(-3, 3);
  const int count = in.ConsumeIntegralInRange<int>(1, 16);
  std::int32_t lower = in.ConsumeIntegralInRange<std::int32_t>(-1000, 1000);
  const std::int32_t lowest = lower;
  for (int i = 0; i < count; ++i) {
    const std::int32_t width = in.ConsumeIntegralInRange<std::int32_t>(1, 500);
    const std::int32_t tick = in.ConsumeIntegralInRange<int>(0, 15) == 0
                                  ? in.ConsumeIntegralInRange<std::int32_t>(-5, 0)
                                  : in.ConsumeIntegralInRange<std::int32_t>(1, 50);
    const bool open = i + 1 == count && in.ConsumeBool();
    spread->bands[i] = {lower, open ? kOpenEnded : lower + width, tick};
    lower += width;
  }
  const std::int64_t scale = Pow10(std::max(priceDecimals - spread->decimals, 0));
  const auto price = static_cast<std::int32_t>(
      in.ConsumeIntegralInRange<std::int64_t>((lowest - 100) * scale, (lower + 100) * scale));
  CheckRelations(price, spread, priceDecimals);
}

void CheckAnyTable(FuzzedDataProvider& in) {
  auto spread = std::make_shared<SpreadInfo>();
  const auto head = in.ConsumeBytes<unsigned char>(sizeof(SpreadInfo));
  if (!head.empty()) std::memcpy(spread.get(), head.data(), head.size());
  const auto price = in.ConsumeIntegral<std::int32_t>();
  const auto priceDecimals = in.ConsumeIntegral<int>();
  CheckRelations(price, spread, priceDecimals);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      CheckAligned(in);
      break;
    case 1:
      CheckFixedTick(in);
      break;
    case 2:
      CheckLooseTable(in);
      break;
    default:
      CheckAnyTable(in);
      break;
  }
  return 0;
}
