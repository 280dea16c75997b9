// The soundness of a bar's values, judged the same for every reader.
#include <cmath>
#include <stdexcept>
#include <utility>

#include "records/message_text.h"
#include "voKUtil/Records.h"

namespace KUtil {
namespace {

// False for the no-value marker, which exempts a field from the range and sign tests; a NaN counts
// as known.
bool Known(double value) { return value != InvalidDoubleValue; }

// Returns the text of the first fault found, or an empty string for a sound bar. Only prices and
// volume are read, so date, time and flags are not judged.
template <typename Bar>
std::string PriceFault(const Bar& bar) {
  const std::pair<const char*, double> fields[] = {{"open", bar.open},   {"high", bar.high},
                                                   {"low", bar.low},     {"close", bar.close},
                                                   {"volume", bar.volume}};
  // Must precede the comparisons: a NaN makes each of them false and would pass unnoticed.
  for (const auto& [name, value] : fields) {
    if (!std::isfinite(value)) return std::string("field ") + name + ": not a finite number";
  }
  using detail::NumberText;
  if (Known(bar.high) && Known(bar.low) && bar.high < bar.low) {
    return "high " + NumberText(bar.high) + " is below low " + NumberText(bar.low);
  }
  // Each bound is tested only if known. With low 10, high unknown and open 9, the open is reported
  // as below the low; an open of exactly 10 passes.
  for (const auto& [name, value] : {std::pair{"open", bar.open}, std::pair{"close", bar.close}}) {
    if (!Known(value)) continue;
    if (Known(bar.low) && value < bar.low) {
      return std::string(name) + " " + NumberText(value) + " is below low " + NumberText(bar.low);
    }
    if (Known(bar.high) && value > bar.high) {
      return std::string(name) + " " + NumberText(value) + " is above high " +
             NumberText(bar.high);
    }
  }
  if (Known(bar.volume) && bar.volume < 0) {
    return "field volume: " + NumberText(bar.volume) + " is negative";
  }
  return {};
}

}  // namespace

std::string FindBarFault(const sec_K& bar) { return PriceFault(bar); }
std::string FindBarFault(const day_K& bar) { return PriceFault(bar); }

// Turns the fault text into an exception, for callers that cannot go on with an unsound bar.
void CheckBar(const sec_K& bar) {
  if (std::string fault = FindBarFault(bar); !fault.empty()) throw std::invalid_argument(fault);
}

void CheckBar(const day_K& bar) {
  if (std::string fault = FindBarFault(bar); !fault.empty()) throw std::invalid_argument(fault);
}

}  // namespace KUtil
