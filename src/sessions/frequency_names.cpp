// The names of the frequencies, as every face takes and writes them.
#include <stdexcept>
#include <string>

#include "records/message_text.h"
#include "voKUtil/Sessions.h"

namespace KUtil {
namespace {

struct NamedFrequency {
  const char* name;
  FrequencyType freq;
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

FrequencyType ParseFrequencyName(const std::string& name, std::int32_t names) {
  std::string valid;
  for (const NamedFrequency& entry : kNames) {
    if ((entry.set & names) == 0) continue;
    if (name == entry.name) return entry.freq;
    valid += (valid.empty() ? "" : ", ") + std::string(entry.name);
  }
  if (valid.empty()) throw std::invalid_argument("frequency names: no set of names chosen");
  throw std::invalid_argument("unknown frequency " + detail::QuoteText(name) +
                              "; valid frequencies: " + valid);
}

std::string FrequencyName(FrequencyType freq) {
  for (const NamedFrequency& entry : kNames) {
    if (entry.freq == freq) return entry.name;
  }
  throw std::invalid_argument("frequency: " + std::to_string(static_cast<int>(freq)) +
                              " has no name");
}

}  // namespace KUtil
