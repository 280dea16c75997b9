// What the fuzz targets share: the property check, the comparison of results
// field by field, and ways to draw frequencies and dates from the input.
#ifndef VOKUTIL_FUZZ_FUZZ_SUPPORT_H
#define VOKUTIL_FUZZ_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "support/records.h"
#include "voFreq/Freq.h"
#include "voKUtil/Records.h"

namespace fuzzsupport {

// A broken property prints what failed and aborts, so libFuzzer reports a
// crash and keeps the input that caused it.
[[noreturn]] inline void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "property failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

// Records compared field by field, a NaN equal to a NaN: two computations
// made the same way must agree even on a NaN.
using record_support::SameDouble;
using record_support::SameTime;
template <typename Record>
bool SameBar(const Record& a, const Record& b) { return record_support::Same(a, b); }

// Same time, prices, flags and sequence numbers; the volume is compared apart.
inline bool SameBarButVolume(const sec_K& a, sec_K b) {
  b.volume = a.volume;
  return SameBar(a, b);
}

inline constexpr FrequencyType kFrequencies[] = {
    FreqTick,   FreqSec1, FreqSec5,  FreqSec10, FreqSec15,   FreqSec30,    FreqMin1,
    FreqMin3,   FreqMin5, FreqMin10, FreqMin15, FreqMin30,   FreqMin60,    FreqMin120,
    FreqMin240, FreqDay,  FreqWeek,  FreqMonth, FreqQuarter, FreqHalfYear, FreqYear,
};

// Mostly one of the enumerators, sometimes any 32-bit value.
inline FrequencyType PickFrequency(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    return static_cast<FrequencyType>(in.ConsumeIntegral<std::int32_t>());
  }
  return kFrequencies[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kFrequencies) - 1)];
}

// Mostly a real yyyymmdd date, sometimes the marker or any 32-bit value.
inline std::uint32_t PickDate(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return KUtil::InvalidValue;
    case 1:
      return in.ConsumeIntegral<std::uint32_t>();
    default: {
      const auto year = in.ConsumeIntegralInRange<std::uint32_t>(1990, 2040);
      const auto month = in.ConsumeIntegralInRange<std::uint32_t>(1, 12);
      const auto day = in.ConsumeIntegralInRange<std::uint32_t>(1, 31);
      return year * 10000 + month * 100 + day;
    }
  }
}

}  // namespace fuzzsupport

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzzsupport::Fail(#condition, __FILE__, __LINE__))

#endif  // VOKUTIL_FUZZ_FUZZ_SUPPORT_H
