// The names of the frequencies, as every face takes and writes them.
#include <stdexcept>
#include <string>

#include "records/message_text.h"
#include "voKUtil/Sessions.h"

namespace KUtil {
namespace {

// One constant table ties each frequency's text name to its FrequencyType and its set of names,
// and the functions here search it from the top. ParseFrequencyName takes exact names from the
// sets its caller picks. ParseBarLength tries the intraday and day names first, then adds up parts
// of a number and a unit, and turns the sum back into a named frequency where one has that length.
// FrequencyName goes from value to name. Input that fits nothing ends in std::invalid_argument.
struct NamedFrequency {
  const char* name;
  FrequencyType freq;
  // Tested with &, so a caller can join several sets with | in one mask.
  std::int32_t set;
};

constexpr NamedFrequency kNames[] = {
    {"1s", FreqSec1, IntradayFrequencyNames},     {"5s", FreqSec5, IntradayFrequencyNames},
    {"10s", FreqSec10, IntradayFrequencyNames},   {"15s", FreqSec15, IntradayFrequencyNames},
    {"30s", FreqSec30, IntradayFrequencyNames},   {"1m", FreqMin1, IntradayFrequencyNames},
    {"3m", FreqMin3, IntradayFrequencyNames},     {"5m", FreqMin5, IntradayFrequencyNames},
    {"10m", FreqMin10, IntradayFrequencyNames},   {"15m", FreqMin15, IntradayFrequencyNames},
    {"30m", FreqMin30, IntradayFrequencyNames},   {"60m", FreqMin60, IntradayFrequencyNames},
    {"120m", FreqMin120, IntradayFrequencyNames}, {"240m", FreqMin240, IntradayFrequencyNames},
    {"day", FreqDay, DayFrequencyName},           {"week", FreqWeek, PeriodFrequencyNames},
    {"month", FreqMonth, PeriodFrequencyNames},   {"quarter", FreqQuarter, PeriodFrequencyNames},
    {"halfyear", FreqHalfYear, PeriodFrequencyNames}, {"year", FreqYear, PeriodFrequencyNames},
};

}  // namespace

// The match is exact, including case. A name that exists but lies outside the chosen sets is
// refused like an unknown one.
FrequencyType ParseFrequencyName(const std::string& name, std::int32_t names) {
  std::string valid;
  for (const NamedFrequency& entry : kNames) {
    if ((entry.set & names) == 0) continue;
    if (name == entry.name) return entry.freq;
    valid += (valid.empty() ? "" : ", ") + std::string(entry.name);
  }
  // The list stays empty only when no entry shares a bit with the mask, as with 0, so the mask is
  // reported rather than the name.
  if (valid.empty()) throw std::invalid_argument("frequency names: no set of names chosen");
  throw std::invalid_argument("unknown frequency " + detail::QuoteText(name) +
                              "; valid frequencies: " + valid);
}

// Seconds of 0 in the result means the frequency's own length; otherwise the seconds count and
// FreqSec1 merely accompanies them. "1h30m" adds 3600 and 1800 seconds and gives {FreqSec1, 5400}.
BarLength ParseBarLength(const std::string& text) {
  std::string valid;
  for (const NamedFrequency& entry : kNames) {
    if ((entry.set & (IntradayFrequencyNames | DayFrequencyName)) == 0) continue;
    if (text == entry.name) return {entry.freq, 0};
    valid += std::string(entry.name) + ", ";
  }
  const std::string lengths = "valid frequencies: " + valid +
                              "or a whole number of seconds up to a day, as 90s, 7m, 1h30m";
  const std::string quoted = detail::QuoteText(text);
  const auto refuse = [&](const std::string& why) {
    return std::invalid_argument("bar length " + quoted + ": " + why);
  };
  if (text.empty()) throw refuse("empty; " + lengths);
  // Nanoseconds in all; a day is far inside 64 bits, so a part of more than
  // a day stops the sum long before it could overflow.
  constexpr std::uint64_t kDayNanos = 86400ULL * 1000000000ULL;
  struct Unit {
    const char* name;
    std::uint64_t nanos;
  };
  // Longer names first, so that "ms" is not read as "m".
  constexpr Unit kUnits[] = {{"ns", 1},
                             {"us", 1000},
                             {"ms", 1000000},
                             {"sec", 1000000000ULL},
                             {"min", 60000000000ULL},
                             {"s", 1000000000ULL},
                             {"m", 60000000000ULL},
                             {"T", 60000000000ULL},
                             {"h", 3600000000000ULL},
                             {"H", 3600000000000ULL},
                             {"d", kDayNanos},
                             {"D", kDayNanos}};
  std::uint64_t total = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::uint64_t count = 0;
    bool digits = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      count = count * 10 + static_cast<std::uint64_t>(text[at] - '0');
      // Checked after each digit, so count is at most a day's nanoseconds before the next
      // multiplication by 10, however many digits follow.
      if (count > kDayNanos) throw refuse("more than a day (86400 s)");
      digits = true;
      ++at;
    }
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      const std::string name = u.name;
      // After a trailing number such as "90", at equals the text's size; compare then sees an
      // empty rest, no unit matches and the text is refused.
      if (text.compare(at, name.size(), name) == 0) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) {
      throw refuse(std::string(digits ? "unknown unit" : "expected a number and a unit") + "; " +
                   lengths);
    }
    at += std::string(unit->name).size();
    if (!digits) count = 1;  // "min", "h": one of the unit, as pandas reads them
    // Dividing first keeps the product within a day: for "25h" the quotient is 24, and 25 is
    // refused.
    if (count > kDayNanos / unit->nanos) throw refuse("more than a day (86400 s)");
    total += count * unit->nanos;
    // Parts that each fit can still exceed a day together, as 23h and 120m make 90000 seconds.
    if (total > kDayNanos) throw refuse("more than a day (86400 s)");
  }
  if (total == 0) throw refuse("zero length");
  // Fractions may cancel out over the parts, so only the sum is tested: "1500ms" is refused,
  // "1500ms500ms" is 2 seconds.
  if (total % 1000000000ULL != 0) throw refuse("not a whole number of seconds");
  const auto seconds = static_cast<std::uint32_t>(total / 1000000000ULL);
  // Different spellings of one length give the same result: "1h" comes to 3600 seconds and becomes
  // the entry of 60m.
  for (const NamedFrequency& entry : kNames) {
    if ((entry.set & (IntradayFrequencyNames | DayFrequencyName)) != 0 &&
        Freq::ConvertSec(entry.freq) == seconds) {
      return {entry.freq, 0};
    }
  }
  return {FreqSec1, seconds};
}

std::string FrequencyName(FrequencyType freq) {
  for (const NamedFrequency& entry : kNames) {
    if (entry.freq == freq) return entry.name;
  }
  throw std::invalid_argument("frequency: " + std::to_string(static_cast<int>(freq)) +
                              " has no name");
}

}  // namespace KUtil
