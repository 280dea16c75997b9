// Price ladders over int32 price columns, with a picklable spread table.
#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "bindings.h"
#include "columns.h"
#include "words.h"

namespace vokutil_python {
namespace {

using InputError = std::invalid_argument;
// Stands in a SpreadInfo for a band without an upper bound, which Python gives as None. TableUnits
// refuses this very number as input, so the two cannot be confused.
constexpr std::int32_t kOpenEnded = std::numeric_limits<std::int32_t>::max();
// The most bands the constructor copies; it must not exceed the length of SpreadInfo's `bands`
// array.
constexpr size_t kMaxBands = 16;

// One band as Python gives it, in table units: (lower, upper or None, tick).
using Band = std::tuple<std::int64_t, std::optional<std::int64_t>, std::int64_t>;

// Narrows a 64-bit value from Python to the table's 32 bits. It accepts -2147483648 to 2147483646;
// 2147483647 is kept for the open end. `where` opens the message and names the band and field.
std::int32_t TableUnits(std::int64_t value, const std::string& where) {
  if (value < std::numeric_limits<std::int32_t>::min() || value >= kOpenEnded) {
    throw InputError(where + ": " + std::to_string(value) +
                     " is out of the 32-bit range of price units");
  }
  return static_cast<std::int32_t>(value);
}

// A spread table, checked by the library as kutil ladder checks one.
class SpreadTable {
 public:
  // Checks what the narrow SpreadInfo fields could not hold, fills them, then leaves the rules of
  // the table to FindSpreadTableFault. A throw at any step means no object exists, so a
  // SpreadTable that Python holds has passed them all. `bands_` keeps the input as given, for the
  // property, for pickling and for the band count.
  SpreadTable(int decimals, std::optional<std::int64_t> fixedTick, const std::vector<Band>& bands)
      : info_(std::make_shared<SpreadInfo>()), bands_(bands) {
    // Passes when exactly one is given. A tick without bands compares true with false and goes on;
    // both give true and true, neither gives false and false, and these throw.
    if (fixedTick.has_value() == !bands.empty()) {
      throw InputError("give either fixed_tick or bands");
    }
    // The library judges the decimals; a number that a table cannot hold
    // at all is refused in its words here.
    if (decimals < std::numeric_limits<std::int16_t>::min() ||
        decimals > std::numeric_limits<std::int16_t>::max()) {
      // Without this test 65538 would narrow to 2 and pass for a good value. A number such as 12
      // fits 16 bits and goes on to the library's own check.
      throw InputError("decimals: " + std::to_string(decimals) + " is not within 0 to 9");
    }
    info_->decimals = static_cast<std::int16_t>(decimals);
    if (fixedTick) {
      // Tested in 64 bits before the cast, since 65537 would otherwise be stored as a tick of 1.
      if (*fixedTick <= 0 || *fixedTick > std::numeric_limits<std::int16_t>::max()) {
        throw InputError("fixed_tick: " + std::to_string(*fixedTick) +
                         " must be above 0 and at most 32767 table units");
      }
      info_->fixedTick = static_cast<std::int16_t>(*fixedTick);
      fixedTick_ = fixedTick;
    }
    // The library judges the count before it reads a band, so a table of
    // more bands than SpreadInfo holds is refused unread.
    const size_t held = fixedTick ? 0 : std::min(bands.size(), kMaxBands);
    // With 20 bands this fills entries 0 to 15, and the call below still passes 20, so the library
    // sees the true count. With a fixed tick the loop does not run.
    for (size_t i = 0; i < held; ++i) {
      const std::string where = "bands[" + std::to_string(i) + "]";
      const auto& [lower, upper, tick] = bands[i];
      SpreadBand& band = info_->bands[i];
      band.lowerBound = TableUnits(lower, where + ": field 1 (lower)");
      band.upperBound = upper ? TableUnits(*upper, where + ": field 2 (upper)") : kOpenEnded;
      band.tick = TableUnits(tick, where + ": field 3 (tick)");
    }
    const KUtil::SpreadTableFault fault =
        KUtil::FindSpreadTableFault(*info_, fixedTick ? 0 : bands.size());
    if (fault.problem.empty()) return;
    // A negative band means the fault lies with the table as a whole. This has to come before the
    // index below.
    if (fault.band < 0) throw InputError(fault.problem);
    const SpreadBand& band = info_->bands[fault.band];
    // Indexed by the fault's field number, where 0 means no single field and so has no name. A
    // tick of 0 at fault in band 2 gives "bands[2]: field 3 (tick): 0 " followed by the library's
    // problem.
    const struct {
      const char* name;
      std::int64_t value;
    } kFields[] = {{nullptr, 0},
                   {"field 1 (lower)", band.lowerBound},
                   {"field 2 (upper)", band.upperBound},
                   {"field 3 (tick)", band.tick}};
    const auto& field = kFields[fault.field];
    std::string where = "bands[" + std::to_string(fault.band) + "]: ";
    if (field.name) where += std::string(field.name) + ": " + std::to_string(field.value) + " ";
    throw InputError(where + fault.problem);
  }

  // Returns the shared pointer itself by reference, as the library's functions take it, so calling
  // them does not touch the reference count.
  const std::shared_ptr<SpreadInfo>& Info() const { return info_; }
  int Decimals() const { return info_->decimals; }
  std::optional<std::int64_t> FixedTick() const { return fixedTick_; }
  const std::vector<Band>& Bands() const { return bands_; }

 private:
  std::shared_ptr<SpreadInfo> info_;
  std::optional<std::int64_t> fixedTick_;
  std::vector<Band> bands_;
};

// The library's scaled-range rule: no table value or price may leave the
// 32-bit range once scaled to price_decimals, where the ladder's arithmetic
// would wrap it; kutil refuses the same values.
void CheckScale(const SpreadTable* table, int priceDecimals) {
  // Without a table there is nothing to scale, and price_decimals goes on to the library unjudged.
  if (table == nullptr) return;
  if (priceDecimals < 0 || priceDecimals > 9) {
    throw InputError("price_decimals: " + std::to_string(priceDecimals) +
                     " is not within 0 to 9");
  }
  const std::string scaled =
      " leaves the 32-bit range once scaled to price_decimals " + std::to_string(priceDecimals);
  // The band count is 0 for a fixed tick. A negative index in the answer points at the fixed tick,
  // any other at the band at fault.
  if (const auto band =
          KUtil::FindSpreadScaleFault(*table->Info(), table->Bands().size(), priceDecimals)) {
    if (*band < 0) throw InputError("fixed_tick" + scaled);
    throw InputError("bands[" + std::to_string(*band) + "]: the band" + scaled);
  }
}

// Goes through the whole column before the first result is computed, so one bad price fails the
// call with its row and no partial output. Callers run CheckScale first, which settles the range
// of price_decimals.
void CheckPrices(const In<std::int32_t>& prices, const SpreadTable* table, int priceDecimals) {
  if (table == nullptr) return;
  for (size_t i = 0; i < prices.shape(0); ++i) {
    if (!KUtil::PriceFitsSpreadTable(prices(i), *table->Info(), priceDecimals)) {
      throw InputError("prices[" + std::to_string(i) + "]: " + std::to_string(prices(i)) +
                       " leaves the 32-bit range once scaled to price_decimals " +
                       std::to_string(priceDecimals));
    }
  }
}

using Step = std::int32_t (*)(std::int32_t, const std::shared_ptr<SpreadInfo>&, int);

// The six functions share one signature, so a plain pointer serves. The name is looked up once per
// call, not once per price.
Step StepNamed(const std::string& name) {
  if (name == "check_lower") return &KUtil::CheckLowerPrice;
  if (name == "check_upper") return &KUtil::CheckUpperPrice;
  if (name == "find_lower") return &KUtil::FindLowerPrice;
  if (name == "find_upper") return &KUtil::FindUpperPrice;
  if (name == "get_lower") return &KUtil::GetLowerPrice;
  if (name == "get_upper") return &KUtil::GetUpperPrice;
  throw InputError("unknown ladder step " + Quote(name));
}

// Applies one named step to each price and returns an array of the same length; an empty column
// gives an empty array. The name, the table's scale and the prices are checked in that order, with
// the GIL held, so the loop has no checks of its own.
Out<std::int32_t> Ladder(const std::string& name, In<std::int32_t> prices,
                         const SpreadTable* table, int priceDecimals) {
  const Step step = StepNamed(name);
  CheckScale(table, priceDecimals);
  CheckPrices(prices, table, priceDecimals);
  std::vector<std::int32_t> out(prices.shape(0));
  {
    nb::gil_scoped_release released;
    // A null pointer tells the library that there is no table. It is a named static so that `info`
    // can bind by reference in both cases without copying a shared pointer.
    static const std::shared_ptr<SpreadInfo> kNone;
    const auto& info = table ? table->Info() : kNone;
    // Reads the caller's array in place; the running call keeps the array and the table alive
    // while the GIL is away.
    for (size_t i = 0; i < out.size(); ++i) out[i] = step(prices(i), info, priceDecimals);
  }
  return ToArray(std::move(out));
}

// The tick and band bounds of every price; a bound the library does not
// write (fixed tick, no table) comes back as InvalidValue.
nb::dict FindSpread(In<std::int32_t> prices, const SpreadTable* table, int priceDecimals) {
  // The same two checks as in Ladder and in the same order, as CheckPrices relies on the range
  // that CheckScale settled.
  CheckScale(table, priceDecimals);
  CheckPrices(prices, table, priceDecimals);
  const size_t n = prices.shape(0);
  std::vector<std::int32_t> tick(n), lower(n), upper(n);
  {
    nb::gil_scoped_release released;
    static const std::shared_ptr<SpreadInfo> kNone;
    const auto& info = table ? table->Info() : kNone;
    for (size_t i = 0; i < n; ++i) {
      // Set before each call because the vectors start out as zeros, and a bound left at 0 would
      // look like a real price.
      upper[i] = lower[i] = static_cast<std::int32_t>(KUtil::InvalidValue);
      // The library takes the upper bound first and the lower second, both by reference; swapping
      // them would compile without a word.
      tick[i] = KUtil::FindSpread(upper[i], lower[i], prices(i), info, priceDecimals);
    }
  }
  // The dict and its arrays are Python objects, so they are made after the block has taken the GIL
  // back.
  nb::dict out;
  out["tick"] = ToArray(std::move(tick));
  out["bandLower"] = ToArray(std::move(lower));
  out["bandUpper"] = ToArray(std::move(upper));
  return out;
}

}  // namespace

void AddLadder(nb::module_& m) {
  using namespace nb::literals;
  nb::class_<SpreadTable>(m, "SpreadTable")
      .def(nb::init<int, std::optional<std::int64_t>, const std::vector<Band>&>(),
           "decimals"_a, "fixed_tick"_a.none(), "bands"_a)
      .def_prop_ro("decimals", &SpreadTable::Decimals)
      .def_prop_ro("fixed_tick", &SpreadTable::FixedTick)
      .def_prop_ro("bands", &SpreadTable::Bands)
      .def("__getstate__",
           [](const SpreadTable& t) {
             // The state is the constructor's three arguments in their order, so a change to the
             // constructor's parameters changes the pickle format too.
             return std::make_tuple(t.Decimals(), t.FixedTick(), t.Bands());
           })
      .def("__setstate__",
           [](SpreadTable& t,
              const std::tuple<int, std::optional<std::int64_t>, std::vector<Band>>& state) {
             // nanobind hands over memory in which no SpreadTable has been built yet, so the
             // object is constructed in place, not assigned to. The state passes through the
             // constructor's checks again.
             new (&t) SpreadTable(std::get<0>(state), std::get<1>(state), std::get<2>(state));
           });
  // With noconvert an array of another element type is refused; otherwise int64 or float prices
  // could be converted to int32 before CheckPrices sees them. `table` may be None, which arrives
  // as a null pointer.
  m.def("ladder", &Ladder, "step"_a, "prices"_a.noconvert(), "table"_a.none(),
        "price_decimals"_a);
  m.def("find_spread", &FindSpread, "prices"_a.noconvert(), "table"_a.none(),
        "price_decimals"_a);
}

}  // namespace vokutil_python
