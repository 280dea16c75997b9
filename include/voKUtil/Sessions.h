// Trading sessions and the bar slots of a frequency over them.
//
// A session code is start hhmm * 10000 + end hhmm (9301130 is 09:30 to
// 11:30); codes that are 0 or negative are ignored. A session that runs over
// midnight is given as two codes, the first ending at 2400 and the second
// starting at 0000 (21002400, 230), and comes back as one interval. Every
// sec_time returned carries `tradeDate`; a time of day of 240000 is the
// midnight at the end of its calendar date.
#ifndef VOKUTIL_SESSIONS_H
#define VOKUTIL_SESSIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "voFreq/Freq.h"
#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

namespace KUtil {

// The sessions of a trading day as (start, end) pairs, in the order of the
// codes. The first session lies on `firstDate`; a session that starts earlier
// than the one before it ended moves one calendar day on, and once the date
// has left `firstDate` a later session that does not start earlier takes
// `resumeDate`. Empty when `tradeDate` is InvalidValue or no code is positive.
//   GetTradeTime(T, F, R, {21002400, 230, 9001015})
//     == {((T,F,210000), (T,NextDate(F),23000)), ((T,R,90000), (T,R,101500))}
VOKUTIL_API std::vector<std::pair<sec_time, sec_time>> GetTradeTime(
    std::uint32_t tradeDate, std::uint32_t firstDate, std::uint32_t resumeDate,
    const std::vector<std::int32_t>& sessionCodes);

// The bar slots of `freq` over the sessions of GetTradeTime: consecutive
// (slot start, slot end) pairs of Freq::ConvertSec(freq) seconds, the last
// slot of a session clamped at its end. A slot that reaches midnight before
// the session ends ends at 000000 of the next date, not at 240000. Empty for
// a frequency without a length in seconds (tick, week and longer).
//   GetSecTradeTime(FreqMin30, T, F, R, {9001015})
//     == {(090000, 093000), (093000, 100000), (100000, 101500)}
VOKUTIL_API std::vector<std::pair<sec_time, sec_time>> GetSecTradeTime(
    FrequencyType freq, std::uint32_t tradeDate, std::uint32_t firstDate,
    std::uint32_t resumeDate, const std::vector<std::int32_t>& sessionCodes);

// The sets of frequency names, to combine with |:
//   IntradayFrequencyNames  1s 5s 10s 15s 30s 1m 3m 5m 10m 15m 30m 60m 120m 240m
//   DayFrequencyName        day
//   PeriodFrequencyNames    week month quarter halfyear year
enum FrequencyNameSet : std::int32_t {
  IntradayFrequencyNames = 1,
  DayFrequencyName = 2,
  PeriodFrequencyNames = 4,
};

// The frequency of `name` among the sets `names`. An unknown name throws
// std::invalid_argument listing the names of the sets, in the order above:
//   ParseFrequencyName("7m", IntradayFrequencyNames | DayFrequencyName) throws
//   "unknown frequency '7m'; valid frequencies: 1s, 5s, ..., 240m, day"
VOKUTIL_API FrequencyType ParseFrequencyName(const std::string& name, std::int32_t names);

// The name ParseFrequencyName takes for `freq`: FrequencyName(FreqMin60) == "60m".
// std::invalid_argument for a frequency without a name (FreqTick).
VOKUTIL_API std::string FrequencyName(FrequencyType freq);

// A bar length: a frequency of the lists above, or (seconds 1 to 86400) slots
// of that many seconds, to give as BarRules::slotSeconds with `freq` FreqSec1.
struct BarLength {
  FrequencyType freq = FreqTick;
  std::uint32_t seconds = 0;  // 0: the length of `freq`
};

// The bar length of `text`: a name ParseFrequencyName takes from the
// intraday and day sets, or a duration as pandas and Polars write it, one or
// more parts of a whole number and a unit (ns, us, ms, s, sec, m, min, T, h,
// H, d, D; "min" alone is 1 min), in all a whole number of seconds from 1 to
// a day. A duration that the lists hold gives that frequency: "1min" and
// "60s" give FreqMin1, "1h" FreqMin60, "1d" FreqDay; any other gives
// seconds: "90s" and "1m30s" give {FreqSec1, 90}. std::invalid_argument
// naming the text for anything else (a fraction of a second, zero, more than
// a day, an unknown unit).
VOKUTIL_API BarLength ParseBarLength(const std::string& text);

// The bar slots of `length` over the sessions of GetTradeTime: those of
// GetSecTradeTime for its frequency, or with `seconds` slots of that many
// seconds cut by the same rule (from each session's start, the last slot of a
// session clamped at its end). std::invalid_argument for seconds above a day.
//   GetSecTradeTime(ParseBarLength("90s"), T, F, R, {9001015})
//     == {(090000, 090130), (090130, 090300), ..., (101400, 101500)}
VOKUTIL_API std::vector<std::pair<sec_time, sec_time>> GetSecTradeTime(
    const BarLength& length, std::uint32_t tradeDate, std::uint32_t firstDate,
    std::uint32_t resumeDate, const std::vector<std::int32_t>& sessionCodes);

}  // namespace KUtil

#endif  // VOKUTIL_SESSIONS_H
