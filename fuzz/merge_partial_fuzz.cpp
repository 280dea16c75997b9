// MergePartial over arbitrary windows, for shared day bars and shared second
// bars. Only std::length_error may leave it, and only for a window whose
// clamped end lies before its clamped start; any other window gives exactly
// the slice of the merged series it names, with the stored elements as the
// very pointers of the input and firstChanged counting them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "records/day_number.h"
#include "voKUtil/Calendar.h"
#include "voKUtil/Merge.h"

namespace {

using DayBars = std::vector<std::shared_ptr<const day_K>>;
using SecBars = std::vector<std::shared_ptr<const sec_K>>;

// Near the edges of the series most of the time, anywhere in 32 bits now and then.
int PickIndex(FuzzedDataProvider& in, std::int64_t length) {
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0) return in.ConsumeIntegral<int>();
  return static_cast<int>(in.ConsumeIntegralInRange<std::int64_t>(-3, length + 3));
}

double PickPrice(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeFloatingPoint<double>();
  return in.ConsumeIntegralInRange<int>(1, 2000) / 4.0;
}

// Day bars on increasing dates, a few days apart, from a date of the input.
DayBars MakeDayBars(FuzzedDataProvider& in, std::size_t count, std::uint32_t& date) {
  DayBars bars;
  for (std::size_t i = 0; i < count; ++i) {
    for (int step = in.ConsumeIntegralInRange<int>(0, 40); step > 0; --step) {
      const std::int32_t next = KUtil::detail::NextDate(date);
      if (next > 0) date = static_cast<std::uint32_t>(next);
    }
    const day_K bar{date,          PickPrice(in), PickPrice(in),
                    PickPrice(in), PickPrice(in), PickPrice(in)};
    bars.push_back(std::make_shared<const day_K>(bar));
  }
  return bars;
}

// The bar that opens a new period: the quarter, half-year or year ends on
// the first day of its last month; any other frequency keeps the date.
day_K PeriodBar(FrequencyType freq, day_K bar) {
  const std::uint32_t year = bar.date / 10000 * 10000;
  const std::uint32_t month = bar.date / 100 % 100;
  if (Freq::IsQuarter(freq)) {
    bar.date = year + (month - 1) / 3 * 300 + 301;
  } else if (Freq::IsHalfYear(freq)) {
    bar.date = year + (month - 1) / 6 * 600 + 601;
  } else if (Freq::IsYear(freq)) {
    bar.date = year + 1201;
  }
  return bar;
}

day_K Folded(day_K target, const day_K& next) {
  target.volume += next.volume;
  target.close = next.close;
  if (next.high > target.high) target.high = next.high;
  if (next.low < target.low) target.low = next.low;
  return target;
}

// The stored slice [lo, hi) of a window, clamped as MergePartial clamps it;
// `reversed` when the clamped end lies before the clamped start.
struct StoredSlice {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  bool reversed = false;
};

StoredSlice SliceOfStored(std::int64_t n, std::int64_t windowStart, std::int64_t windowEnd) {
  StoredSlice slice;
  if (n > 0 && windowStart < n) {
    slice.lo = std::max<std::int64_t>(windowStart, 0);
    slice.hi = std::min(windowEnd, n);
    slice.reversed = slice.hi < slice.lo;
  }
  return slice;
}

void CheckDayBars(FuzzedDataProvider& in, FrequencyType freq) {
  std::uint32_t date = fuzzsupport::PickDate(in);
  const DayBars stored = MakeDayBars(in, in.ConsumeIntegralInRange<std::size_t>(0, 24), date);
  const DayBars newBars = MakeDayBars(in, in.ConsumeIntegralInRange<std::size_t>(0, 3), date);
  const std::uint32_t dbDate =
      in.ConsumeBool() || stored.empty() ? fuzzsupport::PickDate(in) : stored.back()->date;
  const std::uint32_t rtkDate = fuzzsupport::PickDate(in);
  const auto n = static_cast<std::int64_t>(stored.size());
  const int windowStart = PickIndex(in, n + 1);
  const int windowEnd = PickIndex(in, n + 1);

  const StoredSlice slice = SliceOfStored(n, windowStart, windowEnd);
  std::pair<DayBars, std::size_t> result;
  try {
    result = KUtil::MergePartial(freq, stored, dbDate, newBars, rtkDate, windowStart, windowEnd);
  } catch (const std::length_error&) {
    FUZZ_CHECK(slice.reversed);
    return;
  }
  FUZZ_CHECK(!slice.reversed);

  const auto& [window, firstChanged] = result;
  const auto storedCount = static_cast<std::size_t>(slice.hi - slice.lo);
  FUZZ_CHECK(window.size() >= storedCount);
  FUZZ_CHECK(window.size() <= storedCount + 1);
  const bool merges = !newBars.empty() && !KUtil::IsDBIncludeRTK(dbDate, rtkDate);
  const bool folds = merges && storedCount > 0 &&
                     KUtil::IsSameWMQHY(freq, stored[slice.hi - 1]->date, newBars[0]->date);
  const bool appends = merges && !folds && windowEnd > n;
  for (std::size_t i = 0; i < storedCount; ++i) {
    if (folds && i + 1 == storedCount) break;
    FUZZ_CHECK(window[i] == stored[slice.lo + i]);
  }
  if (folds) {
    FUZZ_CHECK(window.size() == storedCount && firstChanged == storedCount - 1);
    FUZZ_CHECK(window.back() != stored[slice.hi - 1] && window.back() != newBars[0]);
    FUZZ_CHECK(fuzzsupport::SameBar(*window.back(), Folded(*stored[slice.hi - 1], *newBars[0])));
  } else if (appends) {
    FUZZ_CHECK(window.size() == storedCount + 1 && firstChanged == storedCount);
    FUZZ_CHECK(window.back() != newBars[0]);
    FUZZ_CHECK(fuzzsupport::SameBar(*window.back(), PeriodBar(freq, *newBars[0])));
  } else {
    FUZZ_CHECK(window.size() == storedCount && firstChanged == storedCount);
  }
}

SecBars MakeSecBars(FuzzedDataProvider& in, std::size_t count) {
  SecBars bars;
  for (std::size_t i = 0; i < count; ++i) {
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      bars.push_back(nullptr);  // records are never read: a null is passed along
      continue;
    }
    sec_K bar;
    bar.time = sec_time{20240607, 20240607, static_cast<std::uint32_t>(93000 + i)};
    bar.close = PickPrice(in);
    bars.push_back(std::make_shared<const sec_K>(bar));
  }
  return bars;
}

void CheckSecBars(FuzzedDataProvider& in, FrequencyType freq) {
  const SecBars stored = MakeSecBars(in, in.ConsumeIntegralInRange<std::size_t>(0, 24));
  const SecBars newBars = MakeSecBars(in, in.ConsumeIntegralInRange<std::size_t>(0, 12));
  const std::uint32_t dbDate = fuzzsupport::PickDate(in);
  const std::uint32_t rtkDate = fuzzsupport::PickDate(in);
  const auto n = static_cast<std::int64_t>(stored.size());
  const auto m = static_cast<std::int64_t>(newBars.size());
  const int windowStart = PickIndex(in, n + m);
  const int windowEnd = PickIndex(in, n + m);

  // The window is [windowStart, windowEnd) of stored followed by newBars
  // (stored alone under the skip test), each part clamped on its own.
  const StoredSlice slice = SliceOfStored(n, windowStart, windowEnd);
  const bool skip = KUtil::IsDBIncludeRTK(dbDate, rtkDate);
  std::int64_t lo2 = 0;
  std::int64_t hi2 = 0;
  if (m > 0 && windowEnd > n && std::int64_t{windowStart} - n < m && !skip) {
    lo2 = std::max<std::int64_t>(std::int64_t{windowStart} - n, 0);
    hi2 = std::min<std::int64_t>(std::int64_t{windowEnd} - n, m);
  }
  const bool reversed = slice.reversed || hi2 < lo2;

  std::pair<SecBars, std::size_t> result;
  try {
    result = KUtil::MergePartial(freq, stored, dbDate, newBars, rtkDate, windowStart, windowEnd);
  } catch (const std::length_error&) {
    FUZZ_CHECK(reversed);
    return;
  }
  FUZZ_CHECK(!reversed);

  const auto& [window, firstChanged] = result;
  const auto storedCount = static_cast<std::size_t>(slice.hi - slice.lo);
  FUZZ_CHECK(firstChanged == storedCount);
  FUZZ_CHECK(window.size() == storedCount + static_cast<std::size_t>(hi2 - lo2));
  for (std::size_t i = 0; i < storedCount; ++i) FUZZ_CHECK(window[i] == stored[slice.lo + i]);
  for (std::int64_t j = lo2; j < hi2; ++j) {
    FUZZ_CHECK(window[storedCount + static_cast<std::size_t>(j - lo2)] == newBars[j]);
  }

  // A window over everything is the full merge, but for an empty stored
  // series under the skip test, where Merge takes the new bars.
  if (windowStart <= 0 && windowEnd > n + m && !(n == 0 && skip)) {
    const auto merged = KUtil::Merge(freq, stored, dbDate, newBars, rtkDate);
    FUZZ_CHECK(merged.first == window);
    FUZZ_CHECK(merged.second == firstChanged);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const FrequencyType freq = fuzzsupport::PickFrequency(in);
  if (in.ConsumeBool()) {
    CheckDayBars(in, freq);
  } else {
    CheckSecBars(in, freq);
  }
  return 0;
}
