// The checks of the fields of time bars.
#include "infobars/bar_fields.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace KUtil::detail {

void CheckBarFields(const TickColumns& ticks, const BarFieldOptions& options, const std::int8_t* sides,
                    const double* openInterest) {
  const auto refuse = [](const char* option, const std::string& what) {
    throw std::invalid_argument(std::string("BarFieldOptions.") + option + ": " + what);
  };
  if ((options.fields & ~InfoFieldAll) != 0) refuse("fields", "unknown field bits");
  if ((options.fields & InfoFieldImbalance) != 0) refuse("fields", "imbalance is a field of information bars");
  if ((options.fields & InfoFieldThreshold) != 0) refuse("fields", "threshold is a field of information bars");
  if (!(std::isfinite(options.multiplier) && options.multiplier > 0)) {
    refuse("multiplier", std::to_string(options.multiplier) + " is not a finite number above 0");
  }
  if ((options.fields & InfoFieldOpenInterest) != 0 && openInterest == nullptr && ticks.count > 0) {
    refuse("fields", "openInterest needs the open-interest column");
  }
  if (sides == nullptr) return;
  bool valid = true;
  for (std::size_t i = 0; i < ticks.count; ++i) valid &= (sides[i] >= -1) & (sides[i] <= 1);
  if (valid) return;
  for (std::size_t i = 0; i < ticks.count; ++i) {
    if (sides[i] < -1 || sides[i] > 1) {
      throw std::invalid_argument("BuildBarsWithFields: tick " + std::to_string(i) + ": side " +
                                  std::to_string(int{sides[i]}) + " is not -1, 0 or 1");
    }
  }
}

}  // namespace KUtil::detail
