// voFreq: what the bar library needs to know about a bar frequency.
//
// voKUtil never compares a FrequencyType with a constant of its own; it asks
// these seven questions. An engine may replace this library with its own
// voFreq as long as it answers them the same way.
#ifndef VOFREQ_FREQ_H
#define VOFREQ_FREQ_H

#include <cstdint>

#if defined(_WIN32)
#  if defined(VOFREQ_BUILDING)
#    define VOFREQ_API __declspec(dllexport)
#  else
#    define VOFREQ_API __declspec(dllimport)
#  endif
#else
#  define VOFREQ_API __attribute__((visibility("default")))
#endif

// A bar frequency. Plain enumeration, 32 bits wide, passed by value.
enum FrequencyType : std::int32_t {
  FreqTick = 0,
  FreqSec1 = 1,
  FreqSec5 = 2,
  FreqSec10 = 3,
  FreqSec15 = 4,
  FreqSec30 = 5,
  FreqMin1 = 10,
  FreqMin3 = 11,
  FreqMin5 = 12,
  FreqMin10 = 13,
  FreqMin15 = 14,
  FreqMin30 = 15,
  FreqMin60 = 16,
  FreqMin120 = 17,
  FreqMin240 = 18,
  FreqDay = 20,
  FreqWeek = 21,
  FreqMonth = 22,
  FreqQuarter = 23,
  FreqHalfYear = 24,
  FreqYear = 25,
};

namespace Freq {

// True for the week frequency.
VOFREQ_API bool IsWeek(FrequencyType freq);
// True for the month frequency.
VOFREQ_API bool IsMonth(FrequencyType freq);
// True for the quarter frequency.
VOFREQ_API bool IsQuarter(FrequencyType freq);
// True for the half-year frequency.
VOFREQ_API bool IsHalfYear(FrequencyType freq);
// True for the year frequency.
VOFREQ_API bool IsYear(FrequencyType freq);
// True for the tick frequency.
VOFREQ_API bool IsTick(FrequencyType freq);
// Length of one bar in seconds: the bar length for second and minute
// frequencies, 86400 for FreqDay, 0 for FreqTick, week and longer, and for
// any value that is not an enumerator.
VOFREQ_API std::uint32_t ConvertSec(FrequencyType freq);

}  // namespace Freq

#endif  // VOFREQ_FREQ_H
