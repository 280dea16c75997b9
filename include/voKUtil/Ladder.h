// Price ladders: snapping and stepping integer prices on a spread table.
//
// Prices are signed 32-bit integers in units of 10^-priceDecimals. A spread
// table holds either one tick for every price (fixedTick) or up to sixteen
// bands [lowerBound, upperBound), each with its own tick, all in units of
// 10^-decimals. A table value v is v * 10^(priceDecimals - decimals) in price
// units, truncated toward zero; a tick below one price unit counts as one.
//
// Rules a reader meets here:
// - The bands are searched in index order; the first that holds the price
//   wins. upperBound 0x7FFFFFFF marks the open-ended band, which holds every
//   price the search reaches. A price no band holds gets a tick of one table
//   unit and the bounds of the sixteenth band.
// - Inside a band with bounds the grid of valid prices starts at the band's
//   lower bound; with fixedTick, or where the tick is one price unit, at 0.
//   The grid runs on below its start (the open-ended band also takes prices
//   below its lower bound), and a snap down never rises above the price.
// - Arithmetic is 32-bit and wraps as two's-complement hardware does, so a
//   result that leaves the 32-bit range comes back truncated to 32 bits.
// - A null spread table means a fixed tick of one price unit.
// - The table is taken as std::shared_ptr<SpreadInfo> (not const) for the
//   interface's sake only: no function ever writes through it.
//
// Example, table A: decimals 2, bands [0, 1000) tick 1, [1000, 5000) tick 5,
// [5000, 0x7FFFFFFF) tick 10, priceDecimals 2:
//   CheckLowerPrice(1003) == 1000, CheckUpperPrice(1003) == 1005,
//   GetUpperPrice(1000) == 1005, GetLowerPrice(1000) == 999.
#ifndef VOKUTIL_LADDER_H
#define VOKUTIL_LADDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

// One price band of a spread table, in table units.
struct SpreadBand {
  std::int32_t lowerBound = 0;  // lowest price of the band, inclusive
  std::int32_t upperBound = 0;  // end of the band, exclusive; 0x7FFFFFFF: open-ended
  std::int32_t tick = 0;        // tick size inside the band
};

// A spread table, laid out so that a table read from a binary source maps
// onto it (natural alignment: two bytes of padding before the bands).
struct SpreadInfo {
  std::uint16_t reserved = 0;  // not read by the ladder functions
  std::int16_t decimals = 0;   // decimal places of every table value
  std::int16_t fixedTick = 0;  // when not 0: the tick of every price; bands unused
  SpreadBand bands[16] = {};   // searched in index order
};

static_assert(sizeof(SpreadBand) == 12, "SpreadBand is three 32-bit fields");
static_assert(offsetof(SpreadBand, lowerBound) == 0, "SpreadBand layout");
static_assert(offsetof(SpreadBand, upperBound) == 4, "SpreadBand layout");
static_assert(offsetof(SpreadBand, tick) == 8, "SpreadBand layout");
static_assert(sizeof(SpreadInfo) == 200, "SpreadInfo is 8 bytes of head and 16 bands");
static_assert(offsetof(SpreadInfo, reserved) == 0, "SpreadInfo layout");
static_assert(offsetof(SpreadInfo, decimals) == 2, "SpreadInfo layout");
static_assert(offsetof(SpreadInfo, fixedTick) == 4, "SpreadInfo layout");
static_assert(offsetof(SpreadInfo, bands) == 8, "SpreadInfo layout");
static_assert(std::is_trivially_copyable<SpreadInfo>::value &&
                  std::is_standard_layout<SpreadInfo>::value,
              "SpreadInfo maps onto raw bytes");

namespace KUtil {

// The valid price at or below price (price itself when it is on the grid).
VOKUTIL_API std::int32_t CheckLowerPrice(std::int32_t price,
                                         const std::shared_ptr<SpreadInfo>& spread,
                                         int priceDecimals);
// The valid price at or above price (price itself when it is on the grid).
VOKUTIL_API std::int32_t CheckUpperPrice(std::int32_t price,
                                         const std::shared_ptr<SpreadInfo>& spread,
                                         int priceDecimals);
// The next price below an on-grid price: price minus the tick of its band,
// then climbing by the ticks of the bands below while staying under price.
// Table A: FindLowerPrice(1000) == 999 (995, climbing by 1 to 999).
VOKUTIL_API std::int32_t FindLowerPrice(std::int32_t price,
                                        const std::shared_ptr<SpreadInfo>& spread,
                                        int priceDecimals);
// price plus the tick of its band.
VOKUTIL_API std::int32_t FindUpperPrice(std::int32_t price,
                                        const std::shared_ptr<SpreadInfo>& spread,
                                        int priceDecimals);
// The next price strictly below price: CheckLowerPrice when it moves the
// price, else FindLowerPrice.
VOKUTIL_API std::int32_t GetLowerPrice(std::int32_t price,
                                       const std::shared_ptr<SpreadInfo>& spread,
                                       int priceDecimals);
// The next price strictly above price: CheckUpperPrice when it moves the
// price, else FindUpperPrice.
VOKUTIL_API std::int32_t GetUpperPrice(std::int32_t price,
                                       const std::shared_ptr<SpreadInfo>& spread,
                                       int priceDecimals);
// The tick of the band of price in price units, never 0 (negative only for a
// negative table tick or a conversion that wraps). Writes the band's bounds
// in price units; with fixedTick or a null table no band exists and both come
// back as passed, so a caller must set them before the call.
// Table A: FindSpread(u, l, 1003, A, 2) == 5 with u == 5000, l == 1000.
VOKUTIL_API std::int32_t FindSpread(std::int32_t& bandUpper, std::int32_t& bandLower,
                                    std::int32_t price,
                                    const std::shared_ptr<SpreadInfo>& spread,
                                    int priceDecimals);

// The first thing wrong with a spread table, as FindSpreadTableFault finds
// it. `problem` is empty when the table is sound.
struct SpreadTableFault {
  std::int32_t band = -1;  // the band at fault; -1: the table as a whole
  std::int32_t field = 0;  // 1 lower bound, 2 upper bound, 3 tick; 0: the whole band
  std::string problem;     // what is wrong, in words that follow the value at fault
};

// A table is sound when its decimals are 0 to 9 and either its fixedTick is
// above 0, or fixedTick is 0 and it has 1 to 16 bands in use (`bandCount`),
// each with a tick above 0 and an upper bound above its lower bound, each
// starting at or above the upper bound of the band before (rising, not
// overlapping), and only the last one open-ended. The fault of a band's field
// reads after the field's value ("0 is not above 0"); that of a whole band or
// table reads alone ("a spread table holds at most 16 bands").
//   bands [0, 1000) tick 1, [500, 2000) tick 5:
//   {band 1, field 1, "lies below the upper bound of the band before; bands
//    must come in rising order and not overlap"}
VOKUTIL_API SpreadTableFault FindSpreadTableFault(const SpreadInfo& table,
                                                  std::size_t bandCount);
// Throws std::invalid_argument for the fault FindSpreadTableFault finds,
// named by band and field: "band 1: lower bound 500 lies below the upper
// bound of the band before; bands must come in rising order and not overlap".
VOKUTIL_API void CheckSpreadTable(const SpreadInfo& table, std::size_t bandCount);

// The ladder computes in 32 bits, with table values multiplied by
// 10^(priceDecimals - decimals) when the prices are finer than the table and
// prices by 10^(decimals - priceDecimals) when the table is finer; a value
// whose product leaves the 32-bit range would wrap. The band (in index
// order, of the first `bandCount`) whose bounds or tick leave it, -1 for a
// fixed tick that does, or std::nullopt when every value fits; the bound of
// the open-ended band is its marker, not a value, and is not scaled.
// std::invalid_argument when priceDecimals is not 0 to 9.
//   bands [0, 2 * 10^8) tick 1, decimals 0, priceDecimals 9: band 0
VOKUTIL_API std::optional<std::int32_t> FindSpreadScaleFault(const SpreadInfo& table,
                                                             std::size_t bandCount,
                                                             int priceDecimals);
// Whether `price` stays in the 32-bit range once scaled to the table's finer
// decimals (always, when the table is not finer than the prices).
// std::invalid_argument when priceDecimals is not 0 to 9.
VOKUTIL_API bool PriceFitsSpreadTable(std::int32_t price, const SpreadInfo& table,
                                      int priceDecimals);

}  // namespace KUtil

#endif  // VOKUTIL_LADDER_H
